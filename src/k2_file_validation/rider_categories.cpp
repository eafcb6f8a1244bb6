// rider_categories.txt: each row's name, default flag, age bounds and eligibility URL.
#include "core/notice_cap.hpp"
#include "k2_file_validation/common/cells.hpp"
#include "k2_file_validation/common/format_checks.hpp"
#include "k2_file_validation/common/k2_notice.hpp"
#include "k2_file_validation/common/network_checks.hpp"
#include "k2_file_validation/common/row_scope.hpp"
#include "k2_file_validation/validators.hpp"
#include "i18n/turkish_values.hpp"

namespace quellard::k2 {

// Reads each data row into a RiderCategoryRecord, reporting blank names, bad default flags,
// unreadable or reversed ages and bad URLs. The findings go through one sink over out.notices,
// most of them by way of the row's RowScope. No finding stops a row: its record is added whatever
// the checks say.
ValidatedFile<RiderCategoryRecord> validate_rider_categories(const TableRef& table) {
  using namespace common;
  ValidatedFile<RiderCategoryRecord> out;
  out.records.reserve(table->rows.size());
  const std::string& file = table->name;
  NoticeSink findings(kK2Findings, out.notices, file);

  for_each_data_row(table, [&](RowMap row, std::uint64_t line) {
    RiderCategoryRecord r;
    const std::optional<std::string_view> id_cell = row.get("rider_category_id");
    r.rider_category_id = std::string(id_cell.value_or(""));
    // Presence of the cell decides here, not its content: an empty id still names the row with an
    // empty string, and only an absent one leaves the findings without an entity.
    const OptText entity = id_cell ? OptText(r.rider_category_id) : std::nullopt;
    const RowScope at(findings, EntityType::Row, entity, row, line);

    r.rider_category_name = trimmed_cell(row, "rider_category_name");
    if (row.contains("rider_category_name") && r.rider_category_name.empty()) {
      at.add({.rule = "RCT_002", .field = "rider_category_name", .expected = std::string(i18n::turkish::kFilled)});
    }

    static constexpr std::string_view kDefault[] = {"0", "1"};
    r.is_default_fare_category = check_enum_column(
        at, row, {.rule = "RCT_003", .column = "is_default_fare_category", .allowed = kDefault, .expected = "0 or 1"});

    for (std::string_view column : {std::string_view("min_age"), std::string_view("max_age")}) {
      // One pass per bound, so both ages share the same parsing and rule; the column name then
      // picks the field that takes the result.
      FieldParse<std::uint32_t> age = parse_u32_field(row, column);
      if (age.is_error()) {
        add_unreadable(at, row, "RCT_004", column, age, ">= 0");
      }
      (column == "min_age" ? r.min_age : r.max_age) = age.get();
    }
    // Judged only when both bounds were read. A min_age of 18 with a max_age of 12 is reported as
    // 12 against ">= 18"; equal bounds pass.
    if (r.min_age && r.max_age && *r.max_age < *r.min_age) {
      const std::string min_age = std::to_string(*r.min_age);
      const std::string max_age = std::to_string(*r.max_age);
      at.add({.rule = "RCT_005",
              .field = "max_age",
              .observed = max_age,
              .expected = [&] { return ">= " + min_age; },
              .args = {{"min_age", min_age}}});
    }

    // Unlike the other findings of the row, this one names the id even when the column is absent.
    r.eligibility_url = checked_text(at.naming(std::string_view(r.rider_category_id)), row, "RCT_007",
                                     "eligibility_url", is_valid_http_url);

    // Moved only after the last check has read the row.
    r.row = std::move(row);
    r.line = line;
    out.records.push_back(std::move(r));
  });
  return out;
}

}  // namespace quellard::k2
