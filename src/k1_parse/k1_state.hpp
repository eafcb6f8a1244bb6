#pragma once
// The state of one K1 run, shared by the archive intake and the reading of each feed file.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <set>
#include <string>
#include <string_view>

#include "core/fatal.hpp"
#include "core/notice_cap.hpp"
#include "core/notice_sink.hpp"
#include "k1_parse/csv_findings.hpp"
#include "k1_parse/entry_inflate.hpp"
#include "k1_parse/k1.hpp"
#include "k1_parse/streamed_text.hpp"
#include "k1_parse/zip_reader.hpp"

namespace quellard::k1 {

// What a read of an unknown file on its own found: its size, line ends, encoding and header.
struct UnknownEntryScan;
// A known file read and checked ahead of the scan, into a state of its own.
struct KnownEntryRead;

struct K1State {
  const ZipArchive& archive;
  std::uint32_t max_file_rows = 0;
  K1Output out;                                // notices, partial info, tables, present files, geojson data
  NoticeSink findings;                         // of every K1 finding of the run, into out.notices
  std::set<std::string> empty_files;           // root-level .txt files without data rows
  std::uint64_t archive_total = 0;             // decompressed bytes of every guarded read of the run
  std::map<std::size_t, WholeEntry> inflated;  // streamed files inflated ahead of the scan, by entry index
  // stop_times.txt (the copy whose table stands) inflating in pieces from before the scan, and its entry index.
  std::shared_ptr<StreamedText> stop_times_stream;
  std::size_t stop_times_index = 0;
  // Unknown files read ahead of the scan, by entry index; the scan takes each one's result while the archive
  // total stays within its cap, and reads the entry again through its guard otherwise.
  std::map<std::size_t, std::shared_ptr<const UnknownEntryScan>> unknown_scans;
  // Known files that are not streamed, read and checked ahead of the scan side by side, by entry index; the scan
  // takes each one's findings and table in its turn while the archive total stays within its cap.
  std::map<std::size_t, std::shared_ptr<KnownEntryRead>> known_ahead;
  bool calendar_has_data = false;
  bool calendar_dates_has_data = false;

  K1State(const ZipArchive& a, std::uint32_t rows)
      : archive(a), max_file_rows(rows), findings(kK1Findings, out.notices) {
    fold_field_counts(findings);
  }
};

// Reads one root-level .txt entry (archive entry `index`) into the run state; the fatal error of a failed read ends
// K1. `name` is the file's name at the feed root, `entry_name` the name stored in the archive.
std::optional<FatalError> read_feed_file(ZipEntryReader& entry, std::size_t index, std::string_view name,
                                         std::string_view entry_name, K1State& state);

// Reads the unknown files at `indices` side by side on the pool, each through a guard of its own, into
// `state.unknown_scans`.
void scan_unknown_entries(std::span<const std::size_t> indices, K1State& state);

// A root-level entry of a known file that is not streamed and whose name no other entry shares.
struct KnownEntry {
  std::size_t index = 0;
  std::string name;        // at the feed root
  std::string entry_name;  // as stored in the archive
};

// Reads and checks the files of `entries` side by side on the pool, each into a state of its own, into
// `state.known_ahead`.
void read_known_files_ahead(std::span<const KnownEntry> entries, K1State& state);

// The names of the four files that K1 inflates whole and K2 reads from those bytes.
bool is_streamed_file(std::string_view name);

}  // namespace quellard::k1
