// attributions.txt: each row's name, roles, URL and e-mail; rows without id or without role are counted over the
// file and reported once.
#include "core/notice_cap.hpp"
#include "k2/common/cells.hpp"
#include "k2/common/format_checks.hpp"
#include "k2/common/k2_notice.hpp"
#include "k2/validators.hpp"
#include "i18n/turkish_messages.hpp"

namespace quellard::k2 {

namespace {

constexpr std::string_view kRoleRemediation = "Her attribution rol alanını 0 veya 1 olarak ayarlayın.";

// Rows that lack something, with the line of the first of them.
struct RowTally {
  std::uint64_t count = 0;
  // Stays 0 until the first add, so it means something only when count is above 0; both file
  // notices test that first.
  std::uint64_t first_line = 0;
  void add(std::uint64_t line) {
    if (count++ == 0) first_line = line;
  }
};

// The value of one role column; a value other than 0 or 1, or one that does not read, adds a `rule` finding.
OptU32 check_attribution_roles(const RowMap& row, common::RowFindings& findings, std::string_view rule,
                               std::string_view column, const OptText& attribution_id, std::uint64_t line) {
  using namespace common;
  FieldParse<std::uint32_t> role = parse_u32_field(row, column);
  // A cell that gives neither an error nor a value passes both tests and adds no finding.
  if (role.is_error()) {
    findings.add(
        rule, EntityType::Attribution, attribution_id, &row, line, column, [&] { return trimmed_cell(row, column); },
        "0 or 1", [&] { return role.message(rule); }, kRoleRemediation);
  }
  // The number is unsigned, so above 1 is the whole wrong range.
  if (role.has_value() && role.value() > 1) {
    findings.add(
        rule, EntityType::Attribution, attribution_id, &row, line, column,
        [&] { return std::to_string(role.value()); }, "0 or 1",
        [&] { return i18n::tr_message(rule, {}); }, kRoleRemediation);
  }
  return role.get();
}

}  // namespace

// Goes over the rows once. A fault in a single cell is reported on its row at once, while missing
// ids and missing roles are only tallied and become at most one notice each after the last row.
ValidatedFile<AttributionRecord> validate_attributions(const TableRef& table) {
  using namespace common;
  ValidatedFile<AttributionRecord> out;
  out.records.reserve(table->rows.size());
  std::uint32_t counter = 0;
  NoticeBudget budget;
  const std::string& file = table->name;
  RowFindings findings{out.notices, counter, budget, file};
  RowTally without_id;
  RowTally without_role;

  for_each_data_row(table, [&](RowMap row, std::uint64_t line) {
    AttributionRecord r;
    r.attribution_id = raw_if_filled(row, "attribution_id");
    if (!r.attribution_id) without_id.add(line);
    // Holds r by reference and reads r.attribution_id at each call, so the id must be filled in
    // before the first use.
    auto notice = [&](std::string_view rule, std::string_view field, const auto& observed, const char* remediation) {
      findings.add(rule, EntityType::Attribution, r.attribution_id, &row, line, field, observed, std::nullopt,
                   [&] { return i18n::tr_message(rule, {}); }, remediation);
    };

    r.organization_name = trimmed_cell(row, "organization_name");
    // A table without the column gives no ATR_002 on its rows.
    if (row.contains("organization_name") && r.organization_name.empty()) {
      notice("ATR_002", "organization_name", std::string(), "organization_name alanını doldurun.");
    }

    r.is_producer = check_attribution_roles(row, findings, "ATR_004", "is_producer", r.attribution_id, line);
    r.is_operator = check_attribution_roles(row, findings, "ATR_005", "is_operator", r.attribution_id, line);
    r.is_authority = check_attribution_roles(row, findings, "ATR_006", "is_authority", r.attribution_id, line);
    // An optional without a value differs from 1u, so an empty role counts as not set. A row with
    // is_producer 2 and the other two empty is reported under ATR_004 and also tallied here.
    if (r.is_producer != 1u && r.is_operator != 1u && r.is_authority != 1u) without_role.add(line);

    r.attribution_url = raw_if_filled(row, "attribution_url");
    // The check and its notice need the text as it was read, so both come before kept_text
    // replaces the field.
    if (r.attribution_url && !is_valid_http_url(*r.attribution_url)) {
      notice("ATR_007", "attribution_url", *r.attribution_url,
             "attribution_url için geçerli bir http/https URL'si kullanın.");
    }
    r.attribution_url = kept_text("attribution_url", r.attribution_url);
    r.attribution_email = raw_if_filled(row, "attribution_email");
    if (r.attribution_email && !is_valid_email(*r.attribution_email)) {
      notice("ATR_008", "attribution_email", *r.attribution_email,
             "attribution_email için geçerli bir e-posta adresi kullanın.");
    }
    r.attribution_email = kept_text("attribution_email", r.attribution_email);

    r.agency_id = raw_if_filled(row, "agency_id");
    r.route_id = raw_if_filled(row, "route_id");
    r.trip_id = raw_if_filled(row, "trip_id");
    // Moved last, because the cells above are read from row and the findings are given its
    // address.
    r.row = std::move(row);
    r.line = line;
    out.records.push_back(std::move(r));
  });

  // Pushed without asking budget, as there is at most one per file. It names no entity, only the
  // first line concerned.
  if (without_id.count > 0) {
    const std::string count = std::to_string(without_id.count);
    out.notices.push_back(make_k2_notice(
        counter, "ATR_001", EntityType::File, std::nullopt, nullptr, file, without_id.first_line, "attribution_id",
        count + " rows", std::nullopt,
        i18n::tr_message("ATR_001", {{"rows", count}, {"first_line", std::to_string(without_id.first_line)}}),
        "Her attribution kaydına benzersiz bir attribution_id atayın."));
  }
  // Tallied apart from the ids, so a row lacking both an id and a role is in both totals.
  if (without_role.count > 0) {
    const std::string count = std::to_string(without_role.count);
    out.notices.push_back(make_k2_notice(
        counter, "ATR_003", EntityType::File, std::nullopt, nullptr, file, without_role.first_line,
        "is_producer|is_operator|is_authority", count + " rows", std::string("en az bir rol = 1"),
        i18n::tr_message("ATR_003", {{"rows", count}, {"first_line", std::to_string(without_role.first_line)}}),
        "is_producer, is_operator veya is_authority değerinden en az birini 1 olarak ayarlayın."));
  }
  return out;
}

}  // namespace quellard::k2
