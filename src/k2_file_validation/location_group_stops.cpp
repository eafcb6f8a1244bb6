// location_group_stops.txt: records only, without their rows; the driver sets the column flags from the header.
#include "k2_file_validation/common/cells.hpp"
#include "k2_file_validation/validators.hpp"

namespace quellard::k2 {

std::vector<LocationGroupStopRecord> validate_location_group_stops(const TableRef& table) {
  using namespace common;
  std::vector<LocationGroupStopRecord> records;
  records.reserve(table->rows.size());
  for_each_data_row(table, [&](const RowMap& row, std::uint64_t line) {
    records.push_back(LocationGroupStopRecord{raw_cell(row, "location_group_id"), raw_cell(row, "stop_id"), line});
  });
  return records;
}

}  // namespace quellard::k2
