// networks.txt: records only; ids are judged later.
#include "k2_file_validation/common/cells.hpp"
#include "k2_file_validation/validators.hpp"

namespace quellard::k2 {

// Makes one NetworkRecord per data row and raises no findings; id and name are read before the row
// is moved into the record, because the moved-from row can no longer supply them.
std::vector<NetworkRecord> validate_networks(const TableRef& table) {
  using namespace common;
  std::vector<NetworkRecord> records;
  records.reserve(table->rows.size());
  for_each_data_row(table, [&](RowMap row, std::uint64_t line) {
    NetworkRecord r;
    r.network_id = raw_cell(row, "network_id");
    r.network_name = trimmed_if_filled(row, "network_name");
    r.row = std::move(row);
    r.line = line;
    records.push_back(std::move(r));
  });
  return records;
}

}  // namespace quellard::k2
