// JPN_005, JPN_012, JPN_013, JPN_014, JPN_020: the rows of agency_jp.txt and office_jp.txt.
#include <algorithm>

#include <fmt/format.h>
#include "core/entity_place.hpp"

#include "core/text.hpp"
#include "i18n/turkish_values.hpp"
#include "k2_file_validation/common/format_checks.hpp"
#include "k4_cross_ref/gtfs_jp/gtfs_jp.hpp"

namespace quellard::k4::gtfs_jp {

namespace {

// A plain comparison that depends on no locale and is defined for negative char values, so the
// bytes of UTF-8 text can be passed to it.
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Takes the seven digits without a hyphen: "1000001" passes, "100-0001" has eight characters and
// fails.
bool is_postal_code(std::string_view zip) {
  return zip.size() == 7 && std::all_of(zip.begin(), zip.end(), is_ascii_digit);
}

// Three digits or more, with only spaces, brackets, "+" and "-" between them.
bool looks_like_phone(std::string_view phone) {
  // "+81 (3) 1234-5678" passes. "03.1234.5678" fails because of the dots, and "12-" has allowed
  // characters only but too few digits.
  const bool allowed = std::all_of(phone.begin(), phone.end(), [](char c) {
    return is_ascii_digit(c) || c == ' ' || c == '(' || c == ')' || c == '+' || c == '-';
  });
  return allowed && std::count_if(phone.begin(), phone.end(), is_ascii_digit) >= 3;
}

// The trimmed cell of a row that has columns; empty for a row without any.
std::string_view column_value(const k2::common::RowMap& row, std::string_view column) {
  return row.empty() ? std::string_view() : get_trimmed_value(row, column);
}

}  // namespace

void check_office_names(JpRun& run) {
  for (const k2::OfficeJpRecord& office : run.feed.office_jp) {
    // An office without id is JPN_014's finding.
    if (office.office_id.empty()) continue;
    // An absent name and one of white space only are reported alike.
    if (office.office_name && !trim_white_space(*office.office_name).empty()) continue;
    raise_at(run.family.findings,
             {.type = EntityType::Agency, .id = office.office_id, .file = "office_jp.txt", .line = office.line},
             {.rule = "JPN_005", .field = "office_name"});
  }
}

void check_agency_jp_ids(JpRun& run) {
  for (const k2::AgencyJpRecord& row : run.feed.agency_jp) {
    // With no id to show, the finding is placed by its line number alone.
    if (row.agency_id && !trim_white_space(*row.agency_id).empty()) continue;
    raise_at(run.family.findings, {.type = EntityType::Agency, .file = "agency_jp.txt", .line = row.line},
             {.rule = "JPN_012",
              .field = "agency_id",
              .observed = [&] { return std::string(); },
              .expected = i18n::turkish::kFilled});
  }
}

void check_agency_zip_numbers(JpRun& run) {
  for (const k2::AgencyJpRecord& row : run.feed.agency_jp) {
    const std::string_view zip = column_value(row.row, "agency_zip_number");
    // The postal code is optional, so an empty cell or a missing column is no finding. The value
    // is trimmed before it is judged, so outer spaces do not make a good code fail.
    if (zip.empty() || is_postal_code(zip)) continue;
    raise_at(run.family.findings,
             {.type = EntityType::Agency, .id = row.agency_id, .file = "agency_jp.txt", .line = row.line},
             {.rule = "JPN_013",
              .field = "agency_zip_number",
              .observed = [&] { return std::string(zip); },
              .expected = i18n::turkish::kSevenAsciiDigits});
  }
}

void check_office_ids(JpRun& run) {
  // Missing and repeated office ids share the same expected text and differ only in the form. The
  // check works on trimmed ids, so "A1" and "A1 " are repeats of each other.
  const SideFileIdColumn column{.rule = "JPN_014",
                                .entity_type = EntityType::Agency,
                                .file = "office_jp.txt",
                                .field = "office_id",
                                .missing_expected = i18n::turkish::kFilledAndUnique,
                                .missing_form = "JPN_014.missing",
                                .repeated_form = "JPN_014"};
  // The map starts empty for each run and lives across the whole loop, which is what lets a later
  // row find the line of the first.
  IdMap<std::uint64_t> first_lines;
  for (const k2::OfficeJpRecord& office : run.feed.office_jp) {
    check_side_file_id(run, column, first_lines, office.office_id, office.line);
  }
}

void check_office_contacts(JpRun& run) {
  for (const k2::OfficeJpRecord& office : run.feed.office_jp) {
    // JPN_020 on a filled contact cell of `field` that fails `valid`, worded in `form`.
    auto check = [&](std::string_view field, bool (*valid)(std::string_view), std::string_view expected,
                     std::string_view form) {
      const std::string_view value = column_value(office.row, field);
      // Contacts are optional, so only a filled cell is judged.
      if (value.empty() || valid(value)) return;
      raise_at(run.family.findings,
               {.type = EntityType::Agency, .id = office.office_id, .file = "office_jp.txt", .line = office.line},
               {.rule = form, .field = field, .observed = [&] { return std::string(value); }, .expected = expected});
    };
    // Each cell is checked by itself, so an office with a bad address and a bad phone number gives
    // two findings, told apart by field and form.
    check("office_url", k2::common::is_valid_http_url, i18n::turkish::kHttpUrl, "JPN_020");
    check("office_phone", looks_like_phone, i18n::turkish::kPhoneNumber, "JPN_020.phone");
  }
}

}  // namespace quellard::k4::gtfs_jp
