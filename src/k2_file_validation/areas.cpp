// areas.txt: records only; ids and references are judged later.
#include "k2_file_validation/common/cells.hpp"
#include "k2_file_validation/validators.hpp"

namespace quellard::k2 {

// Turns each data row into one record without raising a finding, keeping area_id as the raw cell
// gives it, even when empty, while an unfilled area_name stays absent instead of becoming empty
// text.
std::vector<AreaRecord> validate_areas(const TableRef& table) {
  using namespace common;
  std::vector<AreaRecord> records;
  records.reserve(table->rows.size());
  for_each_data_row(table, [&](RowMap row, std::uint64_t line) {
    AreaRecord r;
    r.area_id = raw_cell(row, "area_id");
    r.area_name = trimmed_if_filled(row, "area_name");
    r.row = std::move(row);
    r.line = line;
    records.push_back(std::move(r));
  });
  return records;
}

}  // namespace quellard::k2
