#pragma once
// Which feed files later stages may rely on, as K1 left them, and what a check reads of them.
#include <array>
#include <atomic>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quellard {

// A file and a column of it.
using FileColumn = std::pair<std::string, std::string>;

// Borrowed from the driver: its copy of K1's unavailable files, K1's set of files present in the archive, and the
// required columns missing from the files' headers.
struct FileAvailability {
  std::span<const std::string> unavailable_files;
  const std::set<std::string>* present_files = nullptr;
  std::span<const FileColumn> lacking_columns = {};
  // Set when a check was passed over for a column its file's header lacks; the driver's, so that a feed whole but
  // for columns no check reads stays complete.
  std::atomic<bool>* column_skip_seen = nullptr;

  // True when `file` is present but unreadable, or required and missing.
  bool unavailable(std::string_view file) const;
  // True when the file's header lacks a column every record of it needs.
  bool lacks_required_column(std::string_view file) const;
  // True when the file's header lacks that required column.
  bool lacks_column(std::string_view file, std::string_view column) const;
  // True when the file's records can be read: it is not unavailable and its header has its required columns. An
  // optional file that is absent reads as no records.
  bool readable(std::string_view file) const { return !unavailable(file) && !lacks_required_column(file); }
  // True when the archive holds the file, or when that is not known.
  bool present(std::string_view file) const;
};

// One file a check reads, as declared: "stops.txt" reads every required column of it,
// "stops.txt:stop_id,parent_station" only those, so that a header lacking another required column leaves the check
// running.
struct FileRead {
  std::string_view file;
  std::string_view columns;  // comma-separated; empty for every required column
};
constexpr FileRead parse_file_read(std::string_view entry) {
  const std::size_t colon = entry.find(':');
  if (colon == std::string_view::npos) return {entry, {}};
  return {entry.substr(0, colon), entry.substr(colon + 1)};
}

// Why a read cannot be made: its file is unavailable, or its header lacks a column the read needs.
enum class ReadBlock { None, File, Column };
ReadBlock read_block(const FileAvailability& availability, std::string_view entry);

// What one check reads, declared where the check is: the files whose records it needs, each as a FileRead entry.
// `name` is the skipped-check name the report gives when one of them cannot be read ("K4::family::check",
// "K6::RULE"); it is output.
struct CheckInputs {
  std::string_view name;
  std::array<std::string_view, 6> files{};
  // A check of a file's content, which has nothing to judge of one the archive does not hold either.
  bool needs_presence = false;
};

// True when every file the check reads can be read (and is present, when it needs that).
bool can_run(const FileAvailability& availability, const CheckInputs& check);

// can_run; when false, the check's name is added to `skipped` unless already there.
bool runs_or_records(const FileAvailability& availability, const CheckInputs& check, std::vector<std::string>& skipped);

// To be called for a check being passed over, with the reads it declares: notes in the availability when a lacking
// column is a cause.
void note_skip_cause(const FileAvailability& availability, std::span<const std::string_view> entries);

}  // namespace quellard
