// The validity window that feed_info.txt declares, judged against today and against its own length.
#include <fmt/format.h>

#include "core/day_numbers.hpp"
#include "core/text.hpp"
#include "core/entity_place.hpp"
#include "k6_analytics/k6.hpp"
#include "k6_analytics/quality/feed_checks.hpp"

namespace quellard::k6::feed_checks {

namespace {

// Month and day are padded to two digits, the year is not: 2025, 3 and 7 give 2025-03-07.
std::string date_text(const k2::GtfsDate& d) { return fmt::format("{}-{:02}-{:02}", d.year, d.month, d.day); }

// Going through day numbers keeps month ends right: 20250228 to 20250301 is 1 day, where the raw
// numbers differ by 73. A reversed pair gives 0, since the unsigned subtraction would otherwise
// wrap to a huge count.
std::uint32_t days_between(std::uint32_t from_ymd, std::uint32_t to_ymd) {
  const std::uint32_t from = ymd_to_day_number(from_ymd);
  const std::uint32_t to = ymd_to_day_number(to_ymd);
  return to > from ? to - from : 0;
}

// An absent value, an empty one and one of white space only all count as missing.
bool has_non_blank(const k2::OptString& s) { return s && !trim_white_space(*s).empty(); }

}  // namespace

std::uint32_t ymd_to_day_number(std::uint32_t v) { return day_number_of_yyyymmdd<std::uint32_t>(v).value_or(0); }

void check_feed_window(const FeedTables& feed, const ValidationConfig& config, std::uint32_t today, bool not_in_service,
                       NoticeSink& findings) {
  if (feed.feed_info.empty()) return;
  const k2::FeedInfoRecord& info = feed.feed_info.front();
  const std::optional<k2::GtfsDate>& start = info.feed_start_date;
  const std::optional<k2::GtfsDate>& end = info.feed_end_date;

  const EntityPlace place{.file = "feed_info.txt"};
  if (today != 0) {
    // YYYYMMDD numbers sort as their dates do, so no conversion is needed to compare them. A feed
    // ending today has not expired yet.
    if (end && end->number() < today) {
      const std::string date = date_text(*end);
      raise_at(findings, place,
               {.rule = "FIN_010",
                .field = "feed_end_date",
                .observed = date,
                .expected = "≥ today",
                .args = {{"date", date}}});
    }
    if (start && start->number() > today && !not_in_service) {
      const std::string date = date_text(*start);
      raise_at(findings, place,
               {.rule = "FIN_016",
                .field = "feed_start_date",
                .observed = date,
                .expected = "≤ today",
                .args = {{"date", date}}});
    }
    // Adding 730 works only on day numbers, not on YYYYMMDD. From 20250101 the last accepted end
    // is 20270101; a leap day in between brings that limit one day forward, so from 20240101 it is
    // 20251231.
    if (end && ymd_to_day_number(end->number()) > ymd_to_day_number(today) + 730) {
      const std::string date = date_text(*end);
      raise_at(findings, place,
               {.rule = "FIN_017",
                .field = "feed_end_date",
                .observed = date,
                .expected = "≤ +2 years",
                .args = {{"date", date}}});
    }
    // Either contact is enough; the finding names the email field when both are missing.
    if (!has_non_blank(info.feed_contact_email) && !has_non_blank(info.feed_contact_url)) {
      raise_at(findings, place, {.rule = "FIN_018", .field = "feed_contact_email"});
    }
    // Ends before today belong to FIN_010. Without this guard days_between would turn them into 0
    // days left and they would be reported here as well.
    if (end && end->number() >= today) {
      const std::uint32_t days_left = days_between(today, end->number());
      const std::uint32_t warning = config.feed_info_expiry_warning_days;
      // The limit is inclusive, and an end of today leaves 0 days, which is reported even with a
      // warning period of 0.
      if (days_left <= warning) {
        const std::string date = date_text(*end);
        const std::string left = std::to_string(days_left);
        const std::string warning_days = std::to_string(warning);
        if (Notice* n = raise_at(findings, place,
                                 {.rule = "FIN_019",
                                  .field = "feed_end_date",
                                  .observed = date,
                                  .expected = "> +" + warning_days,
                                  .args = {{"date", date}, {"days_left", left}, {"warning_days", warning_days}}})) {
          n->set_detail("days_left", left);
          n->set_detail("warning_days", warning_days);
        }
      }
    }
  }
  // What follows compares the two dates with each other, so it also runs when today is 0.
  if (!start || !end) return;
  // The end day itself is not counted: 20250101 to 20250108 is 7 and passes FIN_020. An end before
  // the start gives 0 and is reported there.
  const std::uint32_t window = days_between(start->number(), end->number());
  if (window < 7) {
    const std::string days = std::to_string(window);
    raise_at(findings, place,
             {.rule = "FIN_020",
              .observed = days,
              .expected = "≥7",
              .args = {{"days", days}, {"start", date_text(*start)}, {"end", date_text(*end)}}});
  }
  // 1825 is five times 365, with no allowance for leap days: 20200101 to 20250101 is 1827 days and
  // is reported. The division drops the remainder, so that window reads as 5 years, while the days
  // argument keeps the exact count.
  if (window > 1825) {
    const std::string years = std::to_string(window / 365);
    raise_at(findings, place,
             {.rule = "CAL_020",
              .observed = years + " years",
              .expected = "≤5 years",
              .args = {{"days", std::to_string(window)}, {"years", years}}});
  }
}

}  // namespace quellard::k6::feed_checks
