// feed_info.txt: publisher, languages, validity dates, version and contacts of each row; a file of one row.
#include <tuple>

#include <fmt/format.h>

#include "core/notice_cap.hpp"
#include "core/text.hpp"
#include "k2/common/cells.hpp"
#include "k2/common/code_tables.hpp"
#include "k2/common/format_checks.hpp"
#include "k2/common/k2_notice.hpp"
#include "i18n/turkish_messages.hpp"
#include "k2/validators.hpp"

namespace quellard::k2 {

namespace {

// True for an absent column as well as for a blank cell, so a caller that must tell them apart has
// to ask the row itself.
bool is_blank(const RowMap& row, std::string_view column) {
  auto trimmed = common::get_field_trimmed(row, column);
  return !trimmed || trimmed->empty();
}

// Month and day are padded to two digits: year 2024, month 3, day 5 gives 2024-03-05.
std::string dashed(const GtfsDate& d) { return fmt::format("{}-{:02}-{:02}", d.year, d.month, d.day); }

}  // namespace

// Checks each row by itself and keeps a record of it whatever was found; the rule that the file
// holds one row is applied after the loop, when the number of records is known.
ValidatedFile<FeedInfoRecord> validate_feed_info(const TableRef& table) {
  using namespace common;
  ValidatedFile<FeedInfoRecord> out;
  out.records.reserve(table->rows.size());
  std::uint32_t counter = 0;
  NoticeBudget budget;
  const std::string& file = table->name;
  RowFindings findings{out.notices, counter, budget, file};

  for_each_data_row(table, [&](RowMap row, std::uint64_t line) {
    FeedInfoRecord r;
    // `observed`, `expected` and `message` are texts or functions that build them, called only once the cap lets
    // the finding in.
    auto notice = [&](std::string_view rule, std::optional<std::string_view> field, auto&& observed, auto&& expected,
                      auto&& message, std::string_view remediation) {
      findings.add(rule, EntityType::Feed, std::nullopt, &row, line, field, observed, expected, message, remediation);
    };

    r.feed_publisher_name = trimmed_cell(row, "feed_publisher_name");
    // Only a column that is present can be reported as empty here; the publisher URL and language
    // below are reported when their column is absent too.
    if (row.contains("feed_publisher_name") && r.feed_publisher_name.empty()) {
      notice("FIN_001", "feed_publisher_name", std::string(), std::nullopt, i18n::tr_message("FIN_001", {}),
             "feed_publisher_name alanını doldurun.");
    }

    // An absent or unfilled cell becomes empty text, so one test covers both the missing and the
    // malformed URL, and either gives a single FIN_002.
    r.feed_publisher_url = raw_if_filled(row, "feed_publisher_url").value_or(std::string());
    if (r.feed_publisher_url.empty() || !is_valid_http_url(r.feed_publisher_url)) {
      notice("FIN_002", "feed_publisher_url", r.feed_publisher_url, std::nullopt,
             i18n::tr_message("FIN_002", {}), "feed_publisher_url için geçerli bir http/https URL'si girin.");
    }
    // Comes after the check, so that the finding judges and quotes the text as it was read, before
    // kept_text chooses what the record holds.
    r.feed_publisher_url = kept_text("feed_publisher_url", r.feed_publisher_url);

    r.feed_lang = raw_if_filled(row, "feed_lang").value_or(std::string());
    if (r.feed_lang.empty() || !is_valid_language_tag(r.feed_lang)) {
      notice("FIN_003", "feed_lang", r.feed_lang, std::nullopt, i18n::tr_message("FIN_003", {}),
             "feed_lang için geçerli bir IETF BCP 47 dil etiketi girin.");
    }
    r.feed_lang = kept_text("feed_lang", r.feed_lang);

    // An unfilled default_lang is accepted without a finding. Its value is not copied to a field
    // of its own; it goes on only within the stored row.
    if (auto lang = get_field_nonempty(row, "default_lang"); lang && !is_valid_language_tag(*lang)) {
      notice("FIN_004", "default_lang", [&] { return std::string(*lang); }, std::nullopt,
             i18n::tr_message("FIN_004", {}),
             "default_lang için geçerli bir IETF BCP 47 dil etiketi girin.");
    }

    r.feed_start_date = check_service_date(row, findings, "FIN_005", "feed_start_date", line);
    r.feed_end_date = check_service_date(row, findings, "FIN_006", "feed_end_date", line);
    // One finding covers the row whether one date or both are blank. A date that is filled but
    // unreadable is not blank, so it gets FIN_005 or FIN_006 instead.
    if (is_blank(row, "feed_start_date") || is_blank(row, "feed_end_date")) {
      notice("FIN_014", std::nullopt, std::nullopt, std::nullopt,
             i18n::tr_message("FIN_014", {}),
             "feed_start_date ve feed_end_date alanlarını YYYYMMDD formatında doldurun.");
    }
    if (r.feed_start_date && r.feed_end_date) {
      const GtfsDate& s = *r.feed_start_date;
      const GtfsDate& e = *r.feed_end_date;
      // Compares year, then month, then day. A start of 20240301 with an end of 20240229 is
      // reported, as month 2 comes before month 3; equal dates pass. Both dates are needed, so an
      // unreadable one leaves the order unjudged.
      if (std::tie(e.year, e.month, e.day) < std::tie(s.year, s.month, s.day)) {
        notice("FIN_012", "feed_start_date", [&] { return dashed(s); }, [&] { return "≤ " + dashed(e); },
               [&] { return i18n::tr_message("FIN_012", {{"start", dashed(s)}, {"end", dashed(e)}}); },
               "feed_start_date'i feed_end_date'den önce veya eşit olarak ayarlayın.");
      }
    }

    r.feed_version = trimmed_if_filled(row, "feed_version");
    // Unlike the publisher name, a version is reported as missing even when its column is absent.
    if (!r.feed_version) {
      notice("FIN_007", "feed_version", std::string(), std::nullopt, i18n::tr_message("FIN_007", {}),
             "Sürüm takibi için feed_version alanını doldurun.");
    }

    r.feed_contact_email = raw_if_filled(row, "feed_contact_email");
    // The contact fields are optional: an unfilled one passes, and only a given value has to be
    // well formed.
    if (r.feed_contact_email && !is_valid_email(*r.feed_contact_email)) {
      notice("FIN_008", "feed_contact_email", *r.feed_contact_email, std::nullopt,
             i18n::tr_message("FIN_008", {}),
             "feed_contact_email için geçerli bir e-posta adresi kullanın; değerin başında veya sonunda boşluk "
             "bırakmayın.");
    }
    r.feed_contact_email = kept_text("feed_contact_email", r.feed_contact_email);
    r.feed_contact_url = raw_if_filled(row, "feed_contact_url");
    if (r.feed_contact_url && !is_valid_http_url(*r.feed_contact_url)) {
      notice("FIN_009", "feed_contact_url", *r.feed_contact_url, std::nullopt, i18n::tr_message("FIN_009", {}),
             "feed_contact_url için geçerli bir http/https URL'si kullanın.");
    }
    r.feed_contact_url = kept_text("feed_contact_url", r.feed_contact_url);

    // The row goes into the record last, since the checks above and their findings read from it.
    r.row = std::move(row);
    r.line = line;
    out.records.push_back(std::move(r));
  });

  // Built directly rather than through the row findings, so the cap does not apply, but it takes
  // the next number of the same counter. It has no row or line, being about the whole file; three
  // rows give an observed value of 3 against an expected 1.
  if (out.records.size() > 1) {
    const std::string count = std::to_string(out.records.size());
    out.notices.push_back(make_k2_notice(counter, "FIN_015", EntityType::Feed, std::nullopt, nullptr, file,
                                         std::nullopt, std::nullopt, count, std::string("1"),
                                         i18n::tr_message("FIN_015", {{"records", count}}),
                                         "feed_info.txt'de yalnızca bir kayıt bırakın."));
  }
  return out;
}

}  // namespace quellard::k2
