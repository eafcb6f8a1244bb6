// pattern_jp.txt and routes_jp.txt (the legacy GTFS-JP route file): records only; the driver records that the files
// are there, rows or not.
#include <string_view>

#include "k2_file_validation/common/cells.hpp"
#include "k2_file_validation/validators.hpp"

namespace quellard::k2 {

namespace {

// The records of a route side file whose id column is `id_column`, held in `Record::*id`. The GTFS-JP side files
// keep their route and pattern ids trimmed, unlike the GTFS files.
template <class Record>
std::vector<Record> read_jp_route_file(const TableRef& table, std::string_view id_column, std::string Record::*id) {
  using namespace common;
  std::vector<Record> records;
  records.reserve(table->rows.size());
  for_each_data_row(table, [&](RowMap row, std::uint64_t line) {
    Record r;
    r.*id = trimmed_cell(row, id_column);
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

}  // namespace

std::vector<PatternJpRecord> validate_pattern_jp(const TableRef& table) {
  return read_jp_route_file(table, "jp_pattern_id", &PatternJpRecord::jp_pattern_id);
}

std::vector<RoutesJpRecord> validate_routes_jp(const TableRef& table) {
  return read_jp_route_file(table, "route_id", &RoutesJpRecord::route_id);
}

}  // namespace quellard::k2
