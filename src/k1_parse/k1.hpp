#pragma once
// K1: archive intake.
#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/column_names.hpp"
#include "core/fatal.hpp"
#include "core/notice.hpp"
#include "core/partial_info.hpp"
#include "k1_parse/table_rows.hpp"

namespace quellard::k1 {

class ByteBuffer;
class StreamedText;

// One CSV file in memory.
struct ParsedTable {
  std::string name;
  ColumnNames headers;
  TableRows rows;
  std::optional<std::string> entry_name;
  std::uint64_t byte_size = 0;  // a streamed file's declared size, else the bytes of its text
  // The file line of each kept row; filled only when blank or repeated-header records were dropped among them.
  std::vector<std::uint64_t> row_lines;

  // A streamed file's whole text as K1 inflated and verified it (byte-order mark included); its reader in K2 takes
  // it over, so that it is inflated once and held once.
  std::shared_ptr<ByteBuffer> content;
  // stop_times.txt's text still being inflated in pieces instead; the run ends with its fatal error when its read
  // fails at the end.
  std::shared_ptr<StreamedText> stream;

  // The line of kept row i in the file, the header being line 1.
  std::uint64_t line_of(std::size_t i) const { return row_lines.empty() ? i + 2 : row_lines[i]; }
};

// A point of a zone ring: longitude, then latitude.
using GeoPoint = std::array<double, 2>;

// The outer rings of one location's polygons with their bounding box.
struct GeojsonZone {
  std::vector<std::vector<GeoPoint>> outer_rings;
  GeoPoint bbox_min{std::numeric_limits<double>::max(), std::numeric_limits<double>::max()};
  GeoPoint bbox_max{-std::numeric_limits<double>::max(), -std::numeric_limits<double>::max()};
};

// A finding of K1 that waits for the start of stop_times.txt, which the run goes on without: whether the start holds
// a CR not followed by LF. The place the finding takes among the notices and its number, should it be raised.
struct PendingLineEnds {
  std::shared_ptr<StreamedText> stream;
  std::size_t at = 0;
  std::uint32_t number = 0;
  std::string file;
};

struct K1Output {
  std::vector<Notice> notices;
  PartialInfo partial;
  std::map<std::string, ParsedTable> tables;
  std::set<std::string> present_files;
  std::set<std::string> geojson_location_ids;
  std::map<std::string, GeojsonZone> geojson_polygons;
  std::map<std::string, std::vector<std::string>> row_columns;
  bool geojson_ok = false;
  std::optional<PendingLineEnds> pending_line_ends;
};

// Opens the archive and reads every recognised file, or the fatal error that stops the run. The output borrows
// `feed`, which stop_times.txt may still be inflating from: the bytes must outlive it.
std::variant<K1Output, FatalError> k1_parse(std::string_view feed, std::uint32_t max_file_rows);
// k1_parse without waiting for the start of stop_times.txt beyond its header, so that its parse starts sooner;
// settle_k1_findings raises what K1 would have found in the rest of that start, and a failed read of stop_times.txt
// ends the run where its reader learns of it.
std::variant<K1Output, FatalError> k1_parse_unsettled(std::string_view feed, std::uint32_t max_file_rows);
// Raises the findings `out` still waits for, in their places among K1's notices, waiting for what they need.
void settle_k1_findings(K1Output& out);

}  // namespace quellard::k1
