// rider_categories.txt: each row's name, default flag, age bounds and eligibility URL.
#include "core/notice_cap.hpp"
#include "k2/common/cells.hpp"
#include "k2/common/format_checks.hpp"
#include "k2/common/k2_notice.hpp"
#include "k2/validators.hpp"
#include "i18n/turkish_messages.hpp"

namespace quellard::k2 {

// Turns each data row into one record and collects findings beside it; a row with findings is
// still kept. The cells are handled in a fixed order (id, name, default flag, ages, URL), which is
// also the order of a row's notices. The counter and the cap's budget live outside the row
// callback, so numbering and limits run through the whole file. Notices read the row, so it is
// moved into the record only after the last check.
ValidatedFile<RiderCategoryRecord> validate_rider_categories(const TableRef& table) {
  using namespace common;
  ValidatedFile<RiderCategoryRecord> out;
  out.records.reserve(table->rows.size());
  std::uint32_t counter = 0;
  NoticeBudget budget;
  const std::string& file = table->name;
  RowFindings findings{out.notices, counter, budget, file};

  for_each_data_row(table, [&](RowMap row, std::uint64_t line) {
    RiderCategoryRecord r;
    const std::optional<std::string_view> id_cell = row.get("rider_category_id");
    r.rider_category_id = std::string(id_cell.value_or(""));
    // Without an id cell the entity stays null; a cell that is present but empty gives an empty id
    // instead.
    const OptText entity = id_cell ? OptText(r.rider_category_id) : std::nullopt;
    // `observed`, `expected`, `message` and `remediation` are texts or functions that build them, called only once
    // the cap lets the finding in.
    auto notice = [&](std::string_view rule, const OptText& entity_id, std::string_view field, auto&& observed,
                      auto&& expected, auto&& message, auto&& remediation) {
      findings.add(rule, EntityType::Row, entity_id, &row, line, field, observed, expected, message, remediation);
    };
    // The column is captured by value because the returned function outlives this call's
    // parameter.
    auto trimmed = [&](std::string_view column) { return [&row, column] { return trimmed_cell(row, column); }; };

    r.rider_category_name = trimmed_cell(row, "rider_category_name");
    if (row.contains("rider_category_name") && r.rider_category_name.empty()) {
      notice("RCT_002", entity, "rider_category_name", std::nullopt, std::string("dolu"),
             i18n::tr_message("RCT_002", {}), "Her yolcu kategorisi için bir isim girin.");
    }

    FieldParse<std::uint32_t> is_default = parse_u32_field(row, "is_default_fare_category");
    if (is_default.is_error()) {
      notice("RCT_003", entity, "is_default_fare_category", trimmed("is_default_fare_category"),
             "0 or 1", [&] { return is_default.message("RCT_003"); }, "0 veya 1 kullanın.");
    }
    // A cell such as 2 parses without error, so the range needs a test of its own.
    if (is_default.has_value() && is_default.value() > 1) {
      notice("RCT_003", entity, "is_default_fare_category", [&] { return std::to_string(is_default.value()); },
             "0 or 1", i18n::tr_message("RCT_003", {}),
             "0 (varsayılan değil) veya 1 (varsayılan) kullanın.");
    }
    // Nothing is clamped: a 2 is reported above and still stored.
    r.is_default_fare_category = is_default.get();

    // Each bound is reported under its own column name, and an unreadable one does not stop the
    // other from being read.
    for (std::string_view column : {std::string_view("min_age"), std::string_view("max_age")}) {
      FieldParse<std::uint32_t> age = parse_u32_field(row, column);
      if (age.is_error()) {
        notice(
            "RCT_004", entity, column, trimmed(column), ">= 0", [&] { return age.message("RCT_004"); },
            [&] {
              return i18n::tr_remedy("RCT_004", {{"field", column}});
            });
      }
      (column == "min_age" ? r.min_age : r.max_age) = age.get();
    }
    // Needs both bounds. Equal ones pass: 12 and 12 is fine, while min 18 with max 12 reports "12"
    // against ">= 18".
    if (r.min_age && r.max_age && *r.max_age < *r.min_age) {
      const std::string min_age = std::to_string(*r.min_age);
      const std::string max_age = std::to_string(*r.max_age);
      notice("RCT_005", entity, "max_age", max_age, [&] { return ">= " + min_age; },
             [&] { return i18n::tr_message("RCT_005", {{"observed_value", max_age}, {"min_age", min_age}}); },
             "max_age değerini min_age'e eşit veya daha büyük yapın.");
    }

    r.eligibility_url = raw_if_filled(row, "eligibility_url");
    if (r.eligibility_url && !is_valid_http_url(*r.eligibility_url)) {
      // Unlike the other findings of the row, this one names the id even when the column is absent.
      notice("RCT_007", OptText(r.rider_category_id), "eligibility_url", *r.eligibility_url, std::nullopt,
             i18n::tr_message("RCT_007", {}), "eligibility_url için geçerli bir http/https URL'si kullanın.");
    }
    // Comes after the URL check, which has to judge the text before kept_text handles it.
    r.eligibility_url = kept_text("eligibility_url", r.eligibility_url);

    r.row = std::move(row);
    r.line = line;
    out.records.push_back(std::move(r));
  });
  return out;
}

}  // namespace quellard::k2
