// agency.txt: each row's required fields, URLs, placeholder phone, time zone, language, phone, e-mail and cEMV
// support. Duplicates and disagreements between agencies are judged later, on the records.
#include "core/notice_cap.hpp"
#include "core/text.hpp"
#include "k2_file_validation/common/cells.hpp"
#include "k2_file_validation/common/code_tables.hpp"
#include "k2_file_validation/common/format_checks.hpp"
#include "k2_file_validation/common/k2_notice.hpp"
#include "k2_file_validation/common/network_checks.hpp"
#include "k2_file_validation/common/row_scope.hpp"
#include "k2_file_validation/validators.hpp"

namespace quellard::k2 {

namespace {

// A toll-free directory number that turns up in feeds in place of a real contact; with or without country code 1.
constexpr std::string_view kPlaceholderPhoneDigits = "8005551212";

bool is_placeholder_phone(std::string_view trimmed) {
  std::string digits;
  for (char c : trimmed)
    if (c >= '0' && c <= '9') digits.push_back(c);
  if (digits.size() == kPlaceholderPhoneDigits.size() + 1 && digits.front() == '1') digits.erase(0, 1);
  return digits == kPlaceholderPhoneDigits;
}

}  // namespace

ValidatedFile<AgencyRecord> validate_agency(const TableRef& table) {
  using namespace common;
  ValidatedFile<AgencyRecord> out;
  out.records.reserve(table->rows.size());
  const std::string& file = table->name;
  NoticeSink findings(kK2Findings, out.notices, file);
  const bool several_rows = table->rows.size() > 1;

  for_each_data_row(table, [&](RowMap row, std::uint64_t line) {
    AgencyRecord r;
    OptText label;
    RowScope at(findings, EntityType::Agency, std::nullopt, row, line);

    r.agency_id = raw_if_filled(row, "agency_id");
    if (!r.agency_id && several_rows) {
      at.add({.rule = "AGN_014", .field = "agency_id", .observed = std::string()});
    }

    r.agency_name = trimmed_cell(row, "agency_name");
    if (r.agency_id) {
      label = r.agency_id;
    } else if (!r.agency_name.empty()) {
      label = r.agency_name;
    }
    at = at.naming(label);
    if (row.contains("agency_name") && r.agency_name.empty()) {
      at.add({.rule = "AGN_002", .field = "agency_name", .observed = std::string()});
    }

    r.agency_url = raw_if_filled(row, "agency_url").value_or(std::string());
    if (row.contains("agency_url")) {
      if (r.agency_url.empty()) {
        at.add({.rule = "AGN_003.missing", .field = "agency_url", .observed = std::string()});
      } else if (!is_valid_http_url(r.agency_url)) {
        at.add({.rule = "AGN_003", .field = "agency_url", .observed = r.agency_url});
      }
    }
    // The insecure scheme is judged on the stored text, so " http://" is not reported. A trailing pad leaves the
    // trimmed URL just as insecure: the finding is not the padding's and is never marked as derived from it.
    if (r.agency_url.starts_with("http://")) {
      if (Notice* n = at.add(
              {.rule = "AGN_015", .field = "agency_url", .observed = r.agency_url, .expected = "https://"})) {
        n->whitespace_derived = false;
      }
    }
    r.agency_url = kept_text("agency_url", r.agency_url);

    r.agency_phone = trimmed_if_filled(row, "agency_phone");
    if (r.agency_phone && is_placeholder_phone(*r.agency_phone)) {
      at.add({.rule = "AGN_016",
              .field = "agency_phone",
              .observed = *r.agency_phone,
              .args = {{"phone", *r.agency_phone}}});
    }

    r.agency_timezone = trimmed_cell(row, "agency_timezone");
    if (row.contains("agency_timezone")) {
      if (r.agency_timezone.empty()) {
        at.add({.rule = "AGN_004.missing", .field = "agency_timezone", .observed = std::string()});
      } else if (!lookup_iana_timezone(r.agency_timezone)) {
        at.add({.rule = "AGN_004",
                .field = "agency_timezone",
                .observed = r.agency_timezone,
                .args = {{"timezone", r.agency_timezone}}});
      }
    }

    r.agency_lang = raw_if_filled(row, "agency_lang");
    if (r.agency_lang && !is_valid_language_tag(*r.agency_lang)) {
      at.add(
          {.rule = "AGN_006", .field = "agency_lang", .observed = *r.agency_lang, .args = {{"lang", *r.agency_lang}}});
    }
    r.agency_lang = kept_text("agency_lang", r.agency_lang);

    if (r.agency_phone && !check_phone_number(*r.agency_phone)) {
      at.add({.rule = "AGN_007",
              .field = "agency_phone",
              .observed = *r.agency_phone,
              .args = {{"phone", *r.agency_phone}}});
    }

    r.agency_fare_url = checked_text(at, row, "AGN_008", "agency_fare_url", is_valid_http_url);
    r.agency_email = checked_text(at, row, "AGN_009", "agency_email", is_valid_email);

    r.cemv_support = check_cemv_support(at, row, "AGN_012");

    r.row = std::move(row);
    r.line = line;
    out.records.push_back(std::move(r));
  });
  return out;
}

}  // namespace quellard::k2
