// fare_leg_join_rules.txt: read only; every finding about these rows is made where the networks and stops are
// known.
#include "k2_file_validation/common/cells.hpp"
#include "k2_file_validation/validators.hpp"

namespace quellard::k2 {

std::vector<FareLegJoinRuleRecord> read_fare_leg_join_rules(const TableRef& table) {
  using namespace common;
  std::vector<FareLegJoinRuleRecord> records;
  records.reserve(table->rows.size());
  for_each_data_row(table, [&](RowMap row, std::uint64_t line) {
    FareLegJoinRuleRecord r;
    r.from_network_id = trimmed_cell(row, "from_network_id");
    r.to_network_id = trimmed_cell(row, "to_network_id");
    r.from_stop_id = trimmed_cell(row, "from_stop_id");
    r.to_stop_id = trimmed_cell(row, "to_stop_id");
    r.row = std::move(row);
    r.line = line;
    records.push_back(std::move(r));
  });
  return records;
}

}  // namespace quellard::k2
