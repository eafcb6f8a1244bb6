// feed_info.txt: publisher, languages, validity dates, version and contacts of each row; a file of one row.
#include <tuple>

#include <fmt/format.h>

#include "core/entity_place.hpp"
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

// A lookup that gives nothing and a cell that trims to nothing both count as blank.
bool is_blank(const RowMap& row, std::string_view column) {
  auto trimmed = common::get_field_trimmed(row, column);
  return !trimmed || trimmed->empty();
}

// Pads month and day to two digits, so year 2024, month 3, day 5 gives "2024-03-05".
std::string dashed(const GtfsDate& d) { return fmt::format("{}-{:02}-{:02}", d.year, d.month, d.day); }

}  // namespace

// Each row passed to the callback yields one record, whatever its findings: a failed check adds a
// notice but never drops the row, so the record count tested at the end is the count of those
// rows.
ValidatedFile<FeedInfoRecord> validate_feed_info(const TableRef& table) {
  using namespace common;
  ValidatedFile<FeedInfoRecord> out;
  out.records.reserve(table->rows.size());
  const std::string& file = table->name;
  NoticeSink findings(kK2Findings, out.notices, file);

  for_each_data_row(table, [&](RowMap row, std::uint64_t line) {
    FeedInfoRecord r;
    const RowScope at(findings, EntityType::Feed, std::nullopt, row, line);

    r.feed_publisher_name = trimmed_cell(row, "feed_publisher_name");
    // An absent column raises nothing here, whereas the URL and language below fall back to an
    // empty text and are reported either way.
    if (row.contains("feed_publisher_name") && r.feed_publisher_name.empty()) {
      at.add({.rule = "FIN_001", .field = "feed_publisher_name", .observed = std::string()});
    }

    r.feed_publisher_url = raw_if_filled(row, "feed_publisher_url").value_or(std::string());
    if (r.feed_publisher_url.empty() || !is_valid_http_url(r.feed_publisher_url)) {
      at.add({.rule = "FIN_002", .field = "feed_publisher_url", .observed = r.feed_publisher_url});
    }
    // Replaced only after the check, so that FIN_002 judges and shows the cell as it was read.
    r.feed_publisher_url = kept_text("feed_publisher_url", r.feed_publisher_url);

    r.feed_lang = raw_if_filled(row, "feed_lang").value_or(std::string());
    if (r.feed_lang.empty() || !is_valid_language_tag(r.feed_lang)) {
      at.add({.rule = "FIN_003", .field = "feed_lang", .observed = r.feed_lang});
    }
    r.feed_lang = kept_text("feed_lang", r.feed_lang);

    // Only a filled cell is judged, and its value goes into no field of the record.
    if (auto lang = get_field_nonempty(row, "default_lang"); lang && !is_valid_language_tag(*lang)) {
      at.add({.rule = "FIN_004", .field = "default_lang", .observed = [&] { return std::string(*lang); }});
    }

    r.feed_start_date = check_service_date(row, findings, "FIN_005", "feed_start_date", line);
    r.feed_end_date = check_service_date(row, findings, "FIN_006", "feed_end_date", line);
    // Looks at the cell texts, not the parsed dates: a filled but unreadable date does not count
    // as blank. One notice covers the row even when both are blank.
    if (is_blank(row, "feed_start_date") || is_blank(row, "feed_end_date")) {
      at.add({.rule = "FIN_014"});
    }
    if (r.feed_start_date && r.feed_end_date) {
      const GtfsDate& s = *r.feed_start_date;
      const GtfsDate& e = *r.feed_end_date;
      // Compares year, then month, then day. A start of 2024-03-05 with an end of 2024-02-28 ties
      // on the year and is reported as 2 < 3; equal dates pass.
      if (std::tie(e.year, e.month, e.day) < std::tie(s.year, s.month, s.day)) {
        at.add({.rule = "FIN_012",
                .field = "feed_start_date",
                .observed = [&] { return dashed(s); },
                .expected = [&] { return "≤ " + dashed(e); },
                .args = {{"start", dashed(s)}, {"end", dashed(e)}}});
      }
    }

    r.feed_version = trimmed_if_filled(row, "feed_version");
    if (!r.feed_version) {
      at.add({.rule = "FIN_007", .field = "feed_version", .observed = std::string()});
    }

    r.feed_contact_email = checked_text(at, row, "FIN_008", "feed_contact_email", is_valid_email);
    r.feed_contact_url = checked_text(at, row, "FIN_009", "feed_contact_url", is_valid_http_url);

    // Moved only once the checks above have read their cells, since they all look into this map.
    r.row = std::move(row);
    r.line = line;
    out.records.push_back(std::move(r));
  });

  // One notice for the whole file, not one per extra row: three records give observed "3" against
  // "1". A file without data rows raises nothing here.
  if (out.records.size() > 1) {
    const std::string count = std::to_string(out.records.size());
    raise_at(findings, {.type = EntityType::Feed},
             {.rule = "FIN_015", .observed = count, .expected = std::string("1"), .args = {{"records", count}}});
  }
  return out;
}

}  // namespace quellard::k2
