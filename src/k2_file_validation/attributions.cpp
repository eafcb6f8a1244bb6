// attributions.txt: each row's name, roles, URL and e-mail; rows without id or without role are counted over the
// file and reported once.
#include "core/notice_cap.hpp"
#include "k2_file_validation/common/cells.hpp"
#include "k2_file_validation/common/format_checks.hpp"
#include "k2_file_validation/common/k2_notice.hpp"
#include "k2_file_validation/common/row_scope.hpp"
#include "k2_file_validation/validators.hpp"
#include "i18n/turkish_messages.hpp"

namespace quellard::k2 {

namespace {

// Rows that lack something, with the line of the first of them.
struct RowTally {
  std::uint64_t count = 0;
  std::uint64_t first_line = 0;
  void add(std::uint64_t line) {
    if (count++ == 0) first_line = line;
  }
};

// The value of one role column; a value other than 0 or 1, or one that does not read, adds a `rule` finding.
OptU32 check_attribution_roles(const RowMap& row, NoticeSink& findings, std::string_view rule, std::string_view column,
                               const OptText& attribution_id, std::uint64_t line) {
  using namespace common;
  FieldParse<std::uint32_t> role = parse_u32_field(row, column);
  if (role.is_error()) {
    findings.add({.rule = rule,
                  .entity_type = EntityType::Attribution,
                  .entity_id = attribution_id,
                  .row = &row,
                  .line = line,
                  .field = column,
                  .observed = [&] { return trimmed_cell(row, column); },
                  .expected = "0 or 1",
                  .message = [&] { return role.message(rule); }});
  }
  if (role.has_value() && role.value() > 1) {
    findings.add({.rule = rule,
                  .entity_type = EntityType::Attribution,
                  .entity_id = attribution_id,
                  .row = &row,
                  .line = line,
                  .field = column,
                  .observed = [&] { return std::to_string(role.value()); },
                  .expected = "0 or 1",
                  .message = [&] { return i18n::tr_message(rule, {}); }});
  }
  return role.get();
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

    r.is_producer = check_attribution_roles(row, findings, "ATR_004", "is_producer", r.attribution_id, line);
    r.is_operator = check_attribution_roles(row, findings, "ATR_005", "is_operator", r.attribution_id, line);
    r.is_authority = check_attribution_roles(row, findings, "ATR_006", "is_authority", r.attribution_id, line);
    if (r.is_producer != 1u && r.is_operator != 1u && r.is_authority != 1u) without_role.add(line);

    r.attribution_url = raw_if_filled(row, "attribution_url");
    if (r.attribution_url && !is_valid_http_url(*r.attribution_url)) {
      at.add({.rule = "ATR_007", .field = "attribution_url", .observed = *r.attribution_url});
    }
    r.attribution_url = kept_text("attribution_url", r.attribution_url);
    r.attribution_email = raw_if_filled(row, "attribution_email");
    if (r.attribution_email && !is_valid_email(*r.attribution_email)) {
      at.add({.rule = "ATR_008", .field = "attribution_email", .observed = *r.attribution_email});
    }
    r.attribution_email = kept_text("attribution_email", r.attribution_email);

    r.agency_id = raw_if_filled(row, "agency_id");
    r.route_id = raw_if_filled(row, "route_id");
    r.trip_id = raw_if_filled(row, "trip_id");
    r.row = std::move(row);
    r.line = line;
    out.records.push_back(std::move(r));
  });

  if (without_id.count > 0) {
    const std::string count = std::to_string(without_id.count);
    findings.add({.rule = "ATR_001",
                  .entity_type = EntityType::File,
                  .line = without_id.first_line,
                  .field = "attribution_id",
                  .observed = count + " rows",
                  .message = i18n::tr_message("ATR_001", {{"rows", count},
                                                          {"first_line", std::to_string(without_id.first_line)}})});
  }
  if (without_role.count > 0) {
    const std::string count = std::to_string(without_role.count);
    findings.add({.rule = "ATR_003",
                  .entity_type = EntityType::File,
                  .line = without_role.first_line,
                  .field = "is_producer|is_operator|is_authority",
                  .observed = count + " rows",
                  .expected = std::string("en az bir rol = 1"),
                  .message = i18n::tr_message("ATR_003", {{"rows", count},
                                                          {"first_line", std::to_string(without_role.first_line)}})});
  }
  return out;
}

}  // namespace quellard::k2
