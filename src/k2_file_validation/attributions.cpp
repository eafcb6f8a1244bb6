// attributions.txt: each row's name, roles, URL and e-mail; rows without id or without role are counted over the
// file and reported once.
#include "core/notice_cap.hpp"
#include "i18n/turkish_values.hpp"
#include "k2_file_validation/common/cells.hpp"
#include "k2_file_validation/common/format_checks.hpp"
#include "k2_file_validation/common/k2_notice.hpp"
#include "k2_file_validation/common/network_checks.hpp"
#include "k2_file_validation/common/row_scope.hpp"
#include "k2_file_validation/validators.hpp"

namespace quellard::k2 {

namespace {

// Rows that lack something, with the line of the first of them.
struct RowTally {
  std::uint64_t count = 0;
  std::uint64_t first_line = 0;
  void add(std::uint64_t line) {
    if (count++ == 0) first_line = line;
  }
  // One finding on the file for the rows counted, naming how many and the first of them.
  void report(NoticeSink& findings, std::string_view rule, std::string_view field, LazyText expected = {}) const {
    if (count == 0) return;
    const std::string rows = std::to_string(count);
    const std::string first = std::to_string(first_line);
    const MessageArgs::Arg args[] = {{"rows", rows}, {"first_line", first}};
    findings.add({.rule = rule,
                  .entity_type = EntityType::File,
                  .line = first_line,
                  .field = field,
                  .observed = rows + " rows",
                  .expected = expected,
                  .form = rule,
                  .args = args});
  }
};

// The value of one role column; a value other than 0 or 1, or one that does not read, adds a `rule` finding.
OptU32 check_attribution_roles(const common::RowScope& at, const RowMap& row, std::string_view rule,
                               std::string_view column) {
  static constexpr std::string_view kRoles[] = {"0", "1"};
  return common::check_enum_column(at, row, {.rule = rule, .column = column, .allowed = kRoles, .expected = "0 or 1"});
}

}  // namespace

ValidatedFile<AttributionRecord> validate_attributions(const TableRef& table) {
  using namespace common;
  ValidatedFile<AttributionRecord> out;
  out.records.reserve(table->rows.size());
  const std::string& file = table->name;
  NoticeSink findings(kK2Findings, out.notices, file);
  RowTally without_id;
  RowTally without_role;

  for_each_data_row(table, [&](RowMap row, std::uint64_t line) {
    AttributionRecord r;
    r.attribution_id = raw_if_filled(row, "attribution_id");
    const RowScope at(findings, EntityType::Attribution, r.attribution_id, row, line);
    if (!r.attribution_id) without_id.add(line);

    r.organization_name = trimmed_cell(row, "organization_name");
    if (row.contains("organization_name") && r.organization_name.empty()) {
      at.add({.rule = "ATR_002", .field = "organization_name", .observed = std::string()});
    }

    r.is_producer = check_attribution_roles(at, row, "ATR_004", "is_producer");
    r.is_operator = check_attribution_roles(at, row, "ATR_005", "is_operator");
    r.is_authority = check_attribution_roles(at, row, "ATR_006", "is_authority");
    if (r.is_producer != 1u && r.is_operator != 1u && r.is_authority != 1u) without_role.add(line);

    r.attribution_url = checked_text(at, row, "ATR_007", "attribution_url", is_valid_http_url);
    r.attribution_email = checked_text(at, row, "ATR_008", "attribution_email", is_valid_email);

    r.agency_id = raw_if_filled(row, "agency_id");
    r.route_id = raw_if_filled(row, "route_id");
    r.trip_id = raw_if_filled(row, "trip_id");
    r.row = std::move(row);
    r.line = line;
    out.records.push_back(std::move(r));
  });

  without_id.report(findings, "ATR_001", "attribution_id");
  without_role.report(findings, "ATR_003", "is_producer|is_operator|is_authority", i18n::turkish::kAtLeastOneRole);
  return out;
}

}  // namespace quellard::k2
