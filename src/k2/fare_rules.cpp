// fare_rules.txt: records only; every judgement of fare rules needs other files and is made later.
#include "k2/common/cells.hpp"
#include "k2/validators.hpp"

namespace quellard::k2 {

std::vector<FareRuleRecord> validate_fare_rules(const TableRef& table) {
  using namespace common;
  // Tens of thousands of rows in a zone-priced feed: each column is found once, not once per row.
  const TableColumn fare_id(table, "fare_id"), route_id(table, "route_id"), origin_id(table, "origin_id"),
      destination_id(table, "destination_id"), contains_id(table, "contains_id");
  std::vector<FareRuleRecord> records;
  records.reserve(table->rows.size());
  for (std::size_t i = 0; i < table->rows.size(); ++i) {
    FareRuleRecord& r = records.emplace_back();
    r.fare_id = raw_cell(fare_id, i);
    r.route_id = raw_if_filled(route_id, i);
    r.origin_id = raw_if_filled(origin_id, i);
    r.destination_id = raw_if_filled(destination_id, i);
    r.contains_id = raw_if_filled(contains_id, i);
    r.row = build_row_map(table, i);
    r.line = table->line_of(i);
  }
  return records;
}

}  // namespace quellard::k2
