// location_groups.txt: records only, without their rows; the driver sets the column flag from the header.
#include "k2_file_validation/common/cells.hpp"
#include "k2_file_validation/validators.hpp"

namespace quellard::k2 {

std::vector<LocationGroupRecord> validate_location_groups(const TableRef& table) {
  using namespace common;
  std::vector<LocationGroupRecord> records;
  records.reserve(table->rows.size());
  for_each_data_row(table, [&](const RowMap& row, std::uint64_t line) {
    records.push_back(LocationGroupRecord{raw_cell(row, "location_group_id"), line});
  });
  return records;
}

}  // namespace quellard::k2
