// The task "K6::calendar_analytics": the service calendar against the day of the run and the configuration.
// Blocks in notice order: per-service days (CAL_010, CAL_021), gaps (CAL_012, CAL_007), calendar end dates
// (CAL_023, CAL_008), the feed_info window (CAL_014), exception load (CLD_007), start and end of service
// (CAL_015, CAL_017, CAL_013, CAL_016).
#include <algorithm>
#include <map>

#include <boost/unordered/unordered_flat_map.hpp>
#include <fmt/format.h>

#include "core/notice_cap.hpp"
#include "core/stage_timer.hpp"
#include "k2_file_validation/common/folded_findings.hpp"
#include "k5_derived/calendar_bitmap.hpp"
#include "k6_analytics/entity_place.hpp"
#include "k6_analytics/k6.hpp"
#include "k6_analytics/lookups.hpp"
#include "k6_analytics/service_ops/service_ops.hpp"
#include "k6_analytics/tasks.hpp"

namespace quellard::k6 {

namespace {

// CAL_012 replaces CAL_007 when a gap's idle days reach into the span from today to this many days
// ahead; the choice is made in report_gaps.
constexpr std::uint32_t kNearFutureDays = 30;
// Compared with the last service date of the feed for CAL_016: day 730 after today still passes,
// day 731 is reported.
constexpr std::uint32_t kFarFutureDays = 730;

// Whole days strictly between two dates.
std::uint32_t inactive_days_between(std::uint32_t earlier, std::uint32_t later) {
  // The day numbers differ by the days from one date to the other, and the outer subtraction takes
  // off the later date itself. 20240105 and 20240108 are 3 apart, so 2 idle days, the 6th and the
  // 7th; neighbouring dates give 0.
  return floored_difference(floored_difference(day_number(later), day_number(earlier)), 1);
}

// Takes the ids by value, so sorting and erasing leave the caller's list as it was. The reports
// rely on this: they join the same list twice, once with ", " for the message and once with ","
// for the details. When count is given it receives the number of distinct ids, not the length of
// the list.
std::string joined_sorted_unique(std::vector<std::string_view> ids, std::string_view separator,
                                 std::size_t* count = nullptr) {
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  if (count) *count = ids.size();
  return join_texts(ids, separator);
}

// The state of one run. prepare fills the derived fields, per_service_pass raises the per-service
// findings and gathers the gaps, and the later checks read what these left behind. A today of 0
// stands for no date: the checks that measure against today then return without a finding. The
// string views held here point into the feed and the calendar, which must outlive the task.
struct CalendarTask {
  const k2::FeedTables& feed;
  const k5::CalendarBitmap& calendar;
  const ValidationConfig& config;
  std::uint32_t today = 0;
  NoticeSink& findings;

  // Whether earliest_date_after found a date, and that date. The flag alone silences CAL_017;
  // CAL_015 is softened only when the date is also the first date of the feed.
  std::pair<bool, std::uint32_t> jp_future{false, 0};
  // Trips per service_id, without the trips that have no service. A service absent from here has
  // no trips, and CAL_021 and CAL_014 pass it over.
  ViewMap<std::uint64_t> service_trip_counts{};
  std::uint32_t today_day = 0;
  // Days from the earliest to the latest date of the whole calendar, both counted; stays 0 when no
  // service has a date.
  std::uint32_t feed_window_days = 0;
  std::uint32_t upcoming_end = 0;
  // Keyed by the active dates on either side of a gap, so services that pause over the same days
  // share one notice. The ordered map makes the notices come out by date.
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::vector<std::string_view>> service_gaps{};

  void prepare() {
    jp_future = earliest_date_after(feed.is_gtfs_jp.value_or(false), calendar, today);
    for (const k2::TripRecord& t : feed.trips) {
      const std::string_view service = trip_text(feed.trip_lookup.service_ids, t.service_index);
      if (!service.empty()) ++service_trip_counts[service];
    }
    today_day = day_number(today);
    std::optional<std::uint32_t> earliest;
    std::optional<std::uint32_t> latest;
    for (const auto& [service, dates] : calendar) {
      if (dates.empty()) continue;
      // The dates of a service ascend, so its first and last are enough; as yyyymmdd numbers they
      // compare in calendar order.
      if (!earliest || dates.front() < *earliest) earliest = dates.front();
      if (!latest || dates.back() > *latest) latest = dates.back();
    }
    // One is added because both ends count: 20240101 to 20240107 is a window of 7 days. latest is
    // set whenever earliest is, since both come from the same non-empty services.
    if (earliest) feed_window_days = floored_difference(day_number(*latest), day_number(*earliest)) + 1;
    // Both ends of the range count in the test of the outsiders, so a setting of 7 covers today
    // and the seven days after it.
    upcoming_end = today_day + config.upcoming_service_days;
  }

  // The sink may give back no notice, so the details are attached only when there is one to hold
  // them.
  void emit(const Finding& finding, Details details = {}) {
    Notice* notice = findings.add(finding);
    if (notice && !details.empty()) notice->details = std::move(details);
  }
  void emit(const EntityPlace& place, const PlacedFinding& finding, Details details = {}) {
    Notice* notice = raise_at(findings, place, finding);
    if (notice && !details.empty()) notice->details = std::move(details);
  }
  static EntityPlace at_service(std::string_view service, std::string_view file = "calendar.txt") {
    return {.type = EntityType::Service, .id = service, .file = file};
  }

  // Judges the number of active days in one of two ways, by the length of the feed window: a share
  // of the window when it is short, a fixed number of days otherwise.
  void check_short_service(const std::string& service, std::size_t n) {
    const std::uint32_t w = feed_window_days;
    if (w == 0) return;
    // In a window of up to 29 days a service must run on a fifth of the days. With 20 days the
    // limit is 4: 3 active days are reported as "3/20 days (15%)", 4 are not.
    if (w <= 29) {
      if (!(static_cast<double>(n) < 0.2 * static_cast<double>(w))) return;
      const double p = static_cast<double>(n) * 100.0 / static_cast<double>(w);
      emit(at_service(service), {.rule = "CAL_010.window",
                                 .observed = fmt::format("{}/{} days ({:.0f}%)", n, w, p),
                                 .expected = fmt::format("≥ %{:.0f}", 20.0),
                                 .args = {{"service", service},
                                          {"window_days", std::to_string(w)},
                                          {"active_days", std::to_string(n)},
                                          {"percent", fmt::format("{:.0f}", p)}}});
      return;
    }
    // Here service_gap_days is a limit on active days, not on idle ones. A service with exactly
    // that many is still reported, which is why the notice expects more than the limit.
    if (n > config.service_gap_days) return;
    const std::string active_days = std::to_string(n);
    emit(at_service(service), {.rule = "CAL_010",
                               .observed = active_days,
                               .expected = fmt::format("> {}", config.service_gap_days),
                               .args = {{"service", service}, {"active_days", active_days}}});
  }

  // Needs the dates in ascending order. A gap of exactly big_gap_days counts: with a setting of
  // 14, 20240101 followed by 20240116 has 14 idle days and is kept, followed by 20240115 it has 13
  // and is not.
  void collect_gaps(std::string_view service, const std::vector<std::uint32_t>& dates) {
    for (std::size_t i = 0; i + 1 < dates.size(); ++i) {
      if (inactive_days_between(dates[i], dates[i + 1]) >= config.big_gap_days) {
        service_gaps[{dates[i], dates[i + 1]}].push_back(service);
      }
    }
  }

  void check_no_upcoming_day(const std::string& service, const ServiceDates& dates) {
    // Only a service whose dates enclose today is judged; one yet to start or already over belongs
    // to check_against_today. front and back need a non-empty set, which per_service_pass makes
    // sure of.
    if (today == 0 || dates.front() > today || dates.back() < today) return;
    const std::span<const std::uint32_t> outsiders = dates.outsiders();
    const bool upcoming = dates.any_day_between(today_day, upcoming_end) ||
                          std::any_of(outsiders.begin(), outsiders.end(), [&](std::uint32_t d) {
                            const std::uint32_t day = day_number(d);
                            return today_day <= day && day <= upcoming_end;
                          });
    if (upcoming) return;
    // An idle stretch matters only to a service that carries trips, and the notice gives their
    // number.
    auto trips = service_trip_counts.find(std::string_view(service));
    if (trips == service_trip_counts.end()) return;
    const std::uint32_t days = config.upcoming_service_days;
    emit(at_service(service),
         {.rule = "CAL_021",
          .observed = fmt::format("0 / {}", days),
          .expected = fmt::format("≥ 1 / {}", days),
          .args = {{"service", service}, {"days", std::to_string(days)}, {"trips", std::to_string(trips->second)}}});
  }

  // Visits each service with dates once. The gaps are only collected here, since a gap can be
  // reported only when the services that share it are known.
  void per_service_pass() {
    for (const auto& [service, set] : calendar) {
      if (set.empty()) continue;
      check_short_service(service, set.size());
      if (set.outsiders().empty()) {
        // Only days of the calendar: the gaps are read off the bits, with no date made for the days between.
        set.for_each_gap(config.big_gap_days, [&](std::int64_t day, std::int64_t next) {
          service_gaps[{date_of_day_number(static_cast<std::uint32_t>(day)),
                        date_of_day_number(static_cast<std::uint32_t>(next))}]
              .push_back(service);
        });
      } else {
        // A date outside the bits may fall inside what the bits alone show as a gap, so the dates
        // are merged in order first. The keys have the same form as in the other branch, and
        // services from both branches meet in one entry.
        collect_gaps(service, sorted_dates(set));
      }
      check_no_upcoming_day(service, set);
    }
  }

  void report_gaps() {
    for (const auto& [pair, ids] : service_gaps) {
      const auto [d1, d2] = pair;
      std::size_t k = 0;
      const std::string listed = joined_sorted_unique(ids, ", ", &k);
      // One service is named in its own form, several are counted and listed.
      const std::string_view form = k == 1 ? "" : ".services";
      const std::string from = std::to_string(d1);
      const std::string to = std::to_string(d2);
      const std::string count = std::to_string(k);
      // The same count that admitted the gap, so the number shown is never below big_gap_days.
      const std::uint32_t g = inactive_days_between(d1, d2);
      const std::string days = std::to_string(g);
      // The idle days run from d1 + 1 to d2 - 1, and the gap is near when they overlap today to
      // today + 30. With today as day 1000, a gap between days 1020 and 1040 is near, since 1039
      // >= 1000 and 1021 <= 1030; one that opens after day 1030 is far, as is one whose last idle
      // day is before today.
      const bool near = floored_difference(day_number(d2), 1) >= today_day &&
                        day_number(d1) + 1u <= today_day + kNearFutureDays;
      Details details{{"services", joined_sorted_unique(ids, ",")}};
      const std::string entity = fmt::format("{}-{}", d1, d2);
      // A gap near today is a rule of its own, worded and raised as the far one.
      const std::string_view rule = near ? "CAL_012" : "CAL_007";
      const std::string form_key = std::string(rule) + std::string(form);
      const MessageArgs::Arg args[] = {
          {"from", from}, {"to", to}, {"days", days}, {"count", count}, {"services", listed}};
      emit({.rule = rule,
            .entity_id = entity,
            .file = "calendar.txt",
            .observed = days,
            .expected = fmt::format("< {}", config.big_gap_days),
            .form = form_key,
            .args = args},
           std::move(details));
    }
  }

  // Reads the rows of calendar.txt themselves, not the resolved dates, so each finding can point
  // to its line. The two tests are independent of each other.
  void check_end_dates() {
    if (today == 0) return;
    // The first year that is too far: today 20240615 with a setting of 5 gives 2029, so an end
    // date of 20281231 passes and 20290101 is reported.
    const std::uint32_t threshold_year = today / 10000 + config.max_calendar_future_years;
    // Past the cap a finding is kept as a record of its service and line on a built one of the same end date,
    // whose aggregate reads no more of it; only the first of an end date is built.
    k2::common::ObservedHolderFolding by_end_date;
    findings.fold("CAL_008", by_end_date);
    for (const k2::CalendarRecord& r : feed.calendar) {
      if (!r.end_date) continue;
      const std::uint32_t end = r.end_date->number();
      const EntityPlace service_row{
          .type = EntityType::Service, .id = r.service_id, .file = "calendar.txt", .line = r.line};
      if (r.end_date->year >= threshold_year) {
        const std::string end_date = std::to_string(end);
        emit(service_row, {.rule = "CAL_023",
                           .field = "end_date",
                           .observed = end_date,
                           .expected = fmt::format("< {}0101", threshold_year),
                           .args = {{"service", r.service_id},
                                    {"end_date", end_date},
                                    {"years", std::to_string(config.max_calendar_future_years)}}});
      }
      const std::uint32_t end_day = day_number(end);
      const std::uint32_t left = end_day - today_day;
      // The subtraction is unsigned and wraps for an end date in the past, so left means something
      // only once end_day > today_day holds. An end date of today is not reported; tomorrow's is,
      // with 1 day left, if the setting is at least 1.
      if (end_day > today_day && left <= config.feed_expiry_warning_days) {
        const std::string end_date = std::to_string(end);
        emit(service_row, {.rule = "CAL_008.service",
                           .field = "end_date",
                           .observed = end_date,
                           .expected = fmt::format("> {}", config.feed_expiry_warning_days),
                           .args = {{"end_date", end_date}, {"days_left", std::to_string(left)}}});
      }
    }
    // Closes the folding opened before the loop. The loop only skips rows and never returns, so
    // this call is reached for each fold.
    findings.unfold("CAL_008");
  }

  // Compares the services that have trips with the window of the first feed_info row. Without both
  // of its dates there is no window, and nothing is checked.
  void check_feed_info_window() {
    if (feed.feed_info.empty() || calendar.empty()) return;
    const k2::FeedInfoRecord& info = feed.feed_info.front();
    if (!info.feed_start_date || !info.feed_end_date) return;
    const std::uint32_t start = info.feed_start_date->number();
    const std::uint32_t end = info.feed_end_date->number();
    std::vector<std::string_view> used;
    for (const auto& entry : service_trip_counts) used.push_back(entry.first);
    // Sorted so that the notices follow the byte order of the service ids rather than the order of
    // the map.
    std::sort(used.begin(), used.end());
    for (std::string_view service : used) {
      const ServiceDates* set = service_dates(calendar, service);
      if (!set || set->empty()) continue;
      const std::uint32_t first = set->front(), last = set->back();
      // The dates are compared before the unsigned subtraction so that it cannot wrap. A window
      // from 20240110 and a first service date of 20240107 give 3 days before; either side alone
      // is enough for a notice.
      const std::uint32_t before = first >= start ? 0 : day_number(start) - day_number(first);
      const std::uint32_t after = last <= end ? 0 : day_number(last) - day_number(end);
      if (before == 0 && after == 0) continue;
      const std::string days_before = std::to_string(before);
      const std::string days_after = std::to_string(after);
      emit(at_service(service),
           {.rule = "CAL_014",
            .field = "feed_start_date|feed_end_date",
            .observed = fmt::format("{}..{}", first, last),
            .expected = fmt::format("{}..{}", start, end),
            .args = {{"service", service},
                     {"first", std::to_string(first)},
                     {"last", std::to_string(last)},
                     {"start", std::to_string(start)},
                     {"end", std::to_string(end)},
                     {"before", days_before},
                     {"after", days_after}}},
           Details{{"days_after", days_after}, {"days_before", days_before}});
    }
  }

  void check_exception_load() {
    if (feed.calendar.empty()) return;
    ViewMap<const k2::CalendarRecord*> first_record;
    // try_emplace keeps the first row of a service_id that is repeated, so the weekdays are read
    // from that one.
    for (const k2::CalendarRecord& r : feed.calendar) first_record.try_emplace(r.service_id, &r);
    for (const auto& [service, count] : feed.calendar_dates.exception_counts) {
      const ServiceDates* set = service_dates(calendar, service);
      const std::size_t active = set ? set->size() : 0;
      auto record = first_record.find(std::string_view(service));
      // A service named only in calendar_dates.txt has no weekly pattern for its exceptions to
      // outweigh.
      if (record == first_record.end()) continue;
      const auto& days = record->second->days;
      const bool weekly = std::any_of(days.begin(), days.end(), [](const k2::OptU32& d) { return d == 1u; });
      // The halving is in whole numbers: with 7 active days the limit is 3, so 4 exceptions are
      // reported and 3 are not.
      if (active == 0 || !weekly || !(count > active / 2)) continue;
      emit(at_service(service, "calendar_dates.txt"),
           {.rule = "CLD_007",
            .observed = fmt::format("{} exception", count),
            .args = {{"service", service}, {"exception_days", std::to_string(count)}}});
    }
  }

  // Reduces each service to its first and last date, then compares these with today. A service
  // that spans today raises nothing of its own here.
  void check_against_today() {
    if (today == 0 || calendar.empty()) return;
    struct Span {
      std::string_view service;
      std::uint32_t first = 0;
      std::uint32_t last = 0;
    };
    std::vector<Span> spans;
    for (const auto& [service, set] : calendar) {
      if (set.empty()) continue;
      spans.push_back({service, set.front(), set.back()});
    }
    if (spans.empty()) return;
    std::uint32_t feed_first = spans.front().first;
    std::uint32_t feed_last = spans.front().last;
    for (const Span& s : spans) {
      feed_first = std::min(feed_first, s.first);
      feed_last = std::max(feed_last, s.last);
    }
    if (feed_first > today) report_future_feed(feed_first);

    // Once one service has begun, later starts are not reported. CAL_017 therefore appears only
    // beside CAL_015, when the whole feed lies ahead.
    const bool started = std::any_of(spans.begin(), spans.end(), [&](const Span& s) { return s.first <= today; });
    std::vector<std::pair<std::string_view, std::uint32_t>> not_started;
    std::map<std::uint32_t, std::vector<std::string_view>> expired;
    for (const Span& s : spans) {
      if (s.first > today) {
        if (!started) not_started.emplace_back(s.service, s.first);
      } else if (s.last < today) {
        // Grouped by last date, so the services that ended on one day share a single CAL_013, and
        // the ordered map reports the oldest end first.
        expired[s.last].push_back(s.service);
      }
    }
    if (!jp_future.first) {
      std::sort(not_started.begin(), not_started.end());
      for (const auto& [service, first] : not_started) {
        const std::string first_date = std::to_string(first);
        emit(at_service(service), {.rule = "CAL_017",
                                   .field = "start_date",
                                   .observed = first_date,
                                   .expected = fmt::format("≤ {}", today),
                                   .args = {{"service", service}, {"first_date", first_date}}});
      }
    }
    for (const auto& [last, ids] : expired) {
      std::size_t k = 0;
      const std::string listed = joined_sorted_unique(ids, ", ", &k);
      const std::string last_date = std::to_string(last);
      const std::string count = std::to_string(k);
      const MessageArgs::Arg args[] = {{"services", listed}, {"last_date", last_date}, {"count", count}};
      emit({.rule = "CAL_013",
            .entity_id = last_date,
            .file = "calendar.txt",
            .field = "end_date",
            .observed = last_date,
            .expected = fmt::format("≥ {}", today),
            .form = k == 1 ? "CAL_013" : "CAL_013.services",
            .args = args},
           Details{{"services", joined_sorted_unique(ids, ",")}});
    }
    // The latest date of a calendar seen through a window is the window's end, not the calendar's.
    if (!k5::calendar_kept_whole(feed)) feed_last = k5::service_day_union(feed).last.value_or(feed_last);
    if (day_number(feed_last) != 0 && day_number(feed_last) > today_day + kFarFutureDays) {
      const std::string last_date = std::to_string(feed_last);
      emit({.file = "calendar.txt"},
           {.rule = "CAL_016", .observed = last_date, .expected = "≤ +2 years", .args = {{"last_date", last_date}}});
    }
  }

  // Raises CAL_015 in its ordinary form, then rewrites that notice in place for the GTFS-JP case.
  // Severity, message, arguments and details change together so that they keep telling the same
  // story; if the sink gave no notice, there is nothing to rewrite.
  void report_future_feed(std::uint32_t feed_first) {
    Notice* notice = raise_at(
        findings, {.file = "calendar.txt"},
        {.rule = "CAL_015", .observed = std::to_string(feed_first), .expected = fmt::format("≤ {}", today)});
    // A GTFS-JP data set is published ahead of its service: expected, so only a note.
    if (notice && jp_future.first && jp_future.second == feed_first) {
      notice->severity = Severity::Info;
      MessageText made = worded(*notice, "CAL_015.future_only_jp");
      notice->message = std::move(made.text);
      notice->message_args = std::move(made.args);
      notice->details = Details{{"first_service_date", std::to_string(feed_first)},
                                {"message_variant", "future_only_jp"}};
    }
  }

  // prepare must come first, since the checks read its counts and day numbers, and
  // per_service_pass must precede report_gaps, which reads the gaps it gathered. The remaining
  // order decides only the order of the notices.
  void run() {
    prepare();
    per_service_pass();
    report_gaps();
    check_end_dates();
    check_feed_info_window();
    check_exception_load();
    check_against_today();
  }
};

}  // namespace

NoticeList calendar_analytics(const FeedTables& feed, const DerivedData& derived, const ValidationConfig& config,
                              const std::uint32_t& today) {
  StageTimer timer("K6::calendar_analytics");
  NoticeList notices;
  // The sink is built on the list that is returned, so what the task raises through it ends up in
  // the result.
  NoticeSink findings(kK6Findings, notices);
  CalendarTask task{
      .feed = feed, .calendar = derived.calendar_bitmap, .config = config, .today = today, .findings = findings};
  task.run();
  timer.end();
  return notices;
}

}  // namespace quellard::k6
