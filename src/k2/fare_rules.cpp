// fare_rules.txt: records only; every judgement of fare rules needs other files and is made later.
#include "k2/common/cells.hpp"
#include "k2/validators.hpp"

namespace quellard::k2 {

std::vector<FareRuleRecord> validate_fare_rules(const TableRef& table) {
  using namespace common;
  std::vector<FareRuleRecord> records;
  records.reserve(table->rows.size());
  for_each_data_row(table, [&](RowMap row, std::uint64_t line) {
    FareRuleRecord r;
    r.fare_id = raw_cell(row, "fare_id");
    r.route_id = raw_if_filled(row, "route_id");
    r.origin_id = raw_if_filled(row, "origin_id");
    r.destination_id = raw_if_filled(row, "destination_id");
    r.contains_id = raw_if_filled(row, "contains_id");
    r.row = std::move(row);
    r.line = line;
    records.push_back(std::move(r));
  });
  return records;
}

}  // namespace quellard::k2
