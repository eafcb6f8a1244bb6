// pattern_jp.txt: records only; the driver records that the file is there, rows or not.
#include "k2_file_validation/common/cells.hpp"
#include "k2_file_validation/validators.hpp"

namespace quellard::k2 {

// The GTFS-JP side files keep their route and pattern ids trimmed, unlike the GTFS files.
std::vector<PatternJpRecord> validate_pattern_jp(const TableRef& table) {
  using namespace common;
  std::vector<PatternJpRecord> records;
  records.reserve(table->rows.size());
  for_each_data_row(table, [&](RowMap row, std::uint64_t line) {
    PatternJpRecord r;
    r.jp_pattern_id = trimmed_cell(row, "jp_pattern_id");
    // Kept as stored: the date is judged with its padding.
    r.route_update_date = raw_if_filled(row, "route_update_date");
    r.origin_stop = trimmed_if_filled(row, "origin_stop");
    r.via_stop = trimmed_if_filled(row, "via_stop");
    r.destination_stop = trimmed_if_filled(row, "destination_stop");
    r.row = std::move(row);
    r.line = line;
    records.push_back(std::move(r));
  });
  return records;
}

}  // namespace quellard::k2
