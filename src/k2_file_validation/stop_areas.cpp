// stop_areas.txt: records only; references are judged later.
#include "k2_file_validation/common/cells.hpp"
#include "k2_file_validation/validators.hpp"

namespace quellard::k2 {

// Turns each row that for_each_data_row hands over into one record, in the order they come,
// holding the two ids, the row itself and its line.
std::vector<StopAreaRecord> validate_stop_areas(const TableRef& table) {
  using namespace common;
  std::vector<StopAreaRecord> records;
  records.reserve(table->rows.size());
  for_each_data_row(table, [&](RowMap row, std::uint64_t line) {
    StopAreaRecord r;
    r.area_id = raw_cell(row, "area_id");
    r.stop_id = raw_cell(row, "stop_id");
    // Moved only after both ids are read from it: a moved-from row may no longer hold its cells.
    r.row = std::move(row);
    r.line = line;
    records.push_back(std::move(r));
  });
  return records;
}

}  // namespace quellard::k2
