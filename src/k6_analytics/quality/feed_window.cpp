// The validity window that feed_info.txt declares, judged against today and against its own length.
#include <fmt/format.h>

#include "core/day_numbers.hpp"
#include "core/text.hpp"
#include "k6_analytics/k6.hpp"
#include "k6_analytics/quality/feed_checks.hpp"
#include "i18n/turkish_messages.hpp"

namespace quellard::k6::feed_checks {

namespace {

std::string date_text(const k2::GtfsDate& d) { return fmt::format("{}-{:02}-{:02}", d.year, d.month, d.day); }

std::uint32_t days_between(std::uint32_t from_ymd, std::uint32_t to_ymd) {
  const std::uint32_t from = ymd_to_day_number(from_ymd);
  const std::uint32_t to = ymd_to_day_number(to_ymd);
  return to > from ? to - from : 0;
}

bool has_non_blank(const k2::OptString& s) { return s && !trim_white_space(*s).empty(); }

}  // namespace

std::uint32_t ymd_to_day_number(std::uint32_t v) { return day_number_of_yyyymmdd<std::uint32_t>(v).value_or(0); }

void check_feed_window(const FeedTables& feed, const ValidationConfig& config, std::uint32_t today, bool not_in_service,
                       NoticeSink& findings) {
  if (feed.feed_info.empty()) return;
  const k2::FeedInfoRecord& info = feed.feed_info.front();
  const std::optional<k2::GtfsDate>& start = info.feed_start_date;
  const std::optional<k2::GtfsDate>& end = info.feed_end_date;

  if (today != 0) {
    if (end && end->number() < today) {
      findings.add({.rule = "FIN_010",
                    .file = "feed_info.txt",
                    .field = "feed_end_date",
                    .observed = date_text(*end),
                    .expected = "≥ today",
                    .message = i18n::tr_message("FIN_010", {{"date", date_text(*end)}})});
    }
    if (start && start->number() > today && !not_in_service) {
      findings.add({.rule = "FIN_016",
                    .file = "feed_info.txt",
                    .field = "feed_start_date",
                    .observed = date_text(*start),
                    .expected = "≤ today",
                    .message = i18n::tr_message("FIN_016", {{"date", date_text(*start)}})});
    }
    if (end && ymd_to_day_number(end->number()) > ymd_to_day_number(today) + 730) {
      findings.add({.rule = "FIN_017",
                    .file = "feed_info.txt",
                    .field = "feed_end_date",
                    .observed = date_text(*end),
                    .expected = "≤ +2 years",
                    .message = i18n::tr_message("FIN_017", {{"date", date_text(*end)}})});
    }
    if (!has_non_blank(info.feed_contact_email) && !has_non_blank(info.feed_contact_url)) {
      findings.add({.rule = "FIN_018",
                    .file = "feed_info.txt",
                    .field = "feed_contact_email",
                    .message = i18n::tr_message("FIN_018", {})});
    }
    if (end && end->number() >= today) {
      const std::uint32_t days_left = days_between(today, end->number());
      const std::uint32_t warning = config.feed_info_expiry_warning_days;
      if (days_left <= warning) {
        if (Notice* n = findings.add(
                {.rule = "FIN_019",
                 .file = "feed_info.txt",
                 .field = "feed_end_date",
                 .observed = date_text(*end),
                 .expected = "> +" + std::to_string(warning),
                 .message = i18n::tr_message("FIN_019", {{"date", date_text(*end)},
                                                         {"days_left", std::to_string(days_left)},
                                                         {"warning_days", std::to_string(warning)}})})) {
          n->set_detail("days_left", std::to_string(days_left));
          n->set_detail("warning_days", std::to_string(warning));
        }
      }
    }
  }
  if (!start || !end) return;
  const std::uint32_t window = days_between(start->number(), end->number());
  if (window < 7) {
    findings.add(
        {.rule = "FIN_020",
         .file = "feed_info.txt",
         .observed = std::to_string(window),
         .expected = "≥7",
         .message = i18n::tr_message(
             "FIN_020", {{"days", std::to_string(window)}, {"start", date_text(*start)}, {"end", date_text(*end)}})});
  }
  if (window > 1825) {
    findings.add({.rule = "CAL_020",
                  .file = "feed_info.txt",
                  .observed = std::to_string(window / 365) + " years",
                  .expected = "≤5 years",
                  .message = i18n::tr_message("CAL_020", {{"days", std::to_string(window)},
                                                          {"years", std::to_string(window / 365)}})});
  }
}

}  // namespace quellard::k6::feed_checks
