// office_jp.txt: records only; the GTFS-JP checks read them later.
#include "k2_file_validation/common/cells.hpp"
#include "k2_file_validation/validators.hpp"

namespace quellard::k2 {

// Makes one OfficeJpRecord per data row without judging it; the row, moved in after its id and
// name are read, stays with the record together with its line number.
std::vector<OfficeJpRecord> validate_office_jp(const TableRef& table) {
  using namespace common;
  std::vector<OfficeJpRecord> records;
  records.reserve(table->rows.size());
  for_each_data_row(table, [&](RowMap row, std::uint64_t line) {
    OfficeJpRecord r;
    r.office_id = raw_cell(row, "office_id");
    r.office_name = trimmed_if_filled(row, "office_name");
    r.row = std::move(row);
    r.line = line;
    records.push_back(std::move(r));
  });
  return records;
}

}  // namespace quellard::k2
