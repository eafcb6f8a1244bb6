// fare_leg_rules.txt: the ids of each rule as written and its priority; only the priority's syntax is judged
// here, every reference is looked up later.
#include "core/notice_cap.hpp"
#include "k2_file_validation/common/cells.hpp"
#include "k2_file_validation/common/k2_notice.hpp"
#include "k2_file_validation/common/row_scope.hpp"
#include "k2_file_validation/validators.hpp"

namespace quellard::k2 {

// Turns each row it is handed into one record, in the order given. No branch leaves the row early,
// so a row with an unreadable priority gets a notice and still keeps its record.
ValidatedFile<FareLegRuleRecord> validate_fare_leg_rules(const TableRef& table) {
  using namespace common;
  ValidatedFile<FareLegRuleRecord> out;
  out.records.reserve(table->rows.size());
  const std::string& file = table->name;
  // The sink writes into out.notices, so out must exist first and stay where it is until the last
  // row is read.
  NoticeSink findings(kK2Findings, out.notices, file);

  for_each_data_row(table, [&](RowMap row, std::uint64_t line) {
    FareLegRuleRecord r;
    r.leg_group_id = raw_if_filled(row, "leg_group_id");

    FieldParse<std::uint32_t> priority = parse_u32_field(row, "rule_priority");
    if (priority.is_error()) {
      const ParseFailure& failure = priority.failure();
      // The notice names the leg group as written, or nothing when the group is blank, which is
      // why leg_group_id is read before the priority.
      const auto id = r.leg_group_id ? std::optional<std::string_view>(*r.leg_group_id) : std::nullopt;
      RowScope(findings, EntityType::Row, id, row, line)
          .add({.rule = failure.form("FLG_007"),
                .field = "rule_priority",
                .observed = [&] { return trimmed_cell(row, "rule_priority"); },
                .expected = ">= 0",
                .args = {{"column", failure.column}, {"value", failure.cell}}});
    }
    r.rule_priority = priority.get();

    r.network_id = raw_if_filled(row, "network_id");
    r.from_area_id = raw_if_filled(row, "from_area_id");
    r.to_area_id = raw_if_filled(row, "to_area_id");
    r.from_timeframe_group_id = raw_if_filled(row, "from_timeframe_group_id");
    r.to_timeframe_group_id = raw_if_filled(row, "to_timeframe_group_id");
    r.fare_product_id = raw_cell(row, "fare_product_id");
    // The row's cells go to the record here, so every read from row has to stand above.
    r.row = std::move(row);
    r.line = line;
    out.records.push_back(std::move(r));
  });
  return out;
}

}  // namespace quellard::k2
