// agency_jp.txt: records only; the GTFS-JP checks read them later.
#include "k2_file_validation/common/cells.hpp"
#include "k2_file_validation/validators.hpp"

namespace quellard::k2 {

// Turns each data row into one record without raising a finding, reading agency_id before the row
// itself is moved into the record, since a moved-from row can't be relied on for lookups.
std::vector<AgencyJpRecord> validate_agency_jp(const TableRef& table) {
  using namespace common;
  std::vector<AgencyJpRecord> records;
  records.reserve(table->rows.size());
  for_each_data_row(table, [&](RowMap row, std::uint64_t line) {
    AgencyJpRecord r;
    r.agency_id = raw_if_filled(row, "agency_id");
    r.row = std::move(row);
    r.line = line;
    records.push_back(std::move(r));
  });
  return records;
}

}  // namespace quellard::k2
