// Whether the services that trips use can ever run, and whether anything runs in the coming week.
#include <algorithm>
#include <map>

#include "core/notice_cap.hpp"
#include "k6_analytics/k6.hpp"
#include "k6_analytics/service_ops/service_ops.hpp"
#include "k6_analytics/entity_place.hpp"

namespace quellard::k6 {

namespace {

// Judges each service by the set of dates the calendar holds for it, and raises findings for those
// that never run or do not run in the seven days from today. Two entry points share the context:
// check_service_activity needs no current date, while check_upcoming_service turns today into a
// WeekWindow and passes it to the weekly checks. A service missing from the calendar counts the
// same as one with an empty date set, so has_dates gives false for both.
bool has_dates(const k5::CalendarBitmap& calendar, std::string_view service) {
  const ServiceDates* dates = service_dates(calendar, service);
  return dates && !dates->empty();
}

// Today and the six days after it, by day number.
struct WeekWindow {
  std::uint32_t first = 0;
  // The date is YYYYMMDD and must be converted first, since subtracting such numbers goes wrong
  // across a month end: with today 20240129, the window still holds 20240204 but not 20240205.
  bool holds(std::uint32_t date) const {
    const std::uint32_t day = day_number(date);
    return first <= day && day < first + 7u;
  }
  // The range query takes day numbers with both ends included, hence + 6; outsiders are YYYYMMDD
  // dates, tested one by one through holds.
  bool meets(const ServiceDates& dates) const {
    const std::span<const std::uint32_t> outsiders = dates.outsiders();
    return dates.any_day_between(first, std::int64_t{first} + 6) ||
           std::any_of(outsiders.begin(), outsiders.end(), [&](std::uint32_t d) { return holds(d); });
  }
};

// One running service is enough to stay silent; an empty calendar never returns early and so
// raises the finding.
void check_no_service_this_week(OperationalContext& c, const WeekWindow& week) {
  for (const auto& [service, dates] : c.derived.calendar_bitmap) {
    if (week.meets(dates)) return;
  }
  raise_at(c.findings, {.file = "calendar.txt"}, {.rule = "TRP_023", .observed = "0"});
}

void check_services_idle_this_week(OperationalContext& c, const WeekWindow& week) {
  // A service idle this week, unless all of its dates are still to come.
  auto idle = [&](std::string_view service) {
    const ServiceDates* dates = service_dates(c.derived.calendar_bitmap, service);
    if (!dates || dates->empty()) return true;
    if (week.meets(*dates)) return false;
    // Both sides are YYYYMMDD here, not day numbers. With today 20240110, a service whose only
    // date is 20240105 is idle, while one that starts on 20240120 is not. The empty check above
    // must come first, as front() needs a date.
    return dates->front() <= c.today;
  };
  struct Affected {
    std::uint32_t trips = 0;
    std::uint64_t first_line = 0;
  };
  ViewMap<bool> idle_by_service;
  // Ordered by service text, so findings come out in the same order however the trips are listed.
  std::map<std::string_view, Affected> affected;
  for (const k2::TripRecord& t : c.feed.trips) {
    if (t.trip_id.empty()) continue;
    const std::string_view service = trip_text(c.feed.trip_lookup.service_ids, t.service_index);
    auto known = idle_by_service.find(service);
    // The verdict is worked out once per service, since many trips can share one.
    if (known == idle_by_service.end()) known = idle_by_service.emplace(service, idle(service)).first;
    if (!known->second) continue;
    auto [entry, inserted] = affected.try_emplace(service);
    if (inserted) entry->second.first_line = t.line;
    ++entry->second.trips;
  }
  for (const auto& [service, a] : affected) {
    const std::string trips = std::to_string(a.trips);
    raise_at(c.findings, {.type = EntityType::Service, .id = service, .file = "trips.txt", .line = a.first_line},
             {.rule = "CAL_024", .field = "service_id", .observed = trips});
  }
}

void check_trips_never_running(OperationalContext& c) {
  for (const k2::TripRecord& t : c.feed.trips) {
    if (t.trip_id.empty()) continue;
    const std::string_view service = trip_text(c.feed.trip_lookup.service_ids, t.service_index);
    if (has_dates(c.derived.calendar_bitmap, service)) continue;
    raise_at(c.findings, at_trip(t),
             {.rule = "TRP_026", .field = "service_id", .observed = [&] { return std::string(service); }});
  }
}

}  // namespace

void check_service_activity(OperationalContext& c) {
  const k5::CalendarBitmap& calendar = c.derived.calendar_bitmap;
  ViewSet reported;
  for (const k2::TripRecord& t : c.feed.trips) {
    const std::string_view service = trip_text(c.feed.trip_lookup.service_ids, t.service_index);
    // A service is reported once, at its first trip; unlike the other trip loops, this one does
    // not skip trips with an empty id.
    if (reported.contains(service) || has_dates(calendar, service)) continue;
    reported.insert(service);
    raise_at(c.findings, {.type = EntityType::Service, .id = service, .file = "calendar.txt"},
             {.rule = "OPR_011", .field = "service_id", .observed = "0", .expected = "≥ 1"});
  }
  if (c.feed.trips.empty()) return;
  // Any dated service in the calendar counts, even one that no trip uses.
  if (std::any_of(calendar.begin(), calendar.end(), [](const auto& entry) { return !entry.second.empty(); })) return;
  raise_at(c.findings, {.file = "calendar.txt"}, {.rule = "OPR_016", .observed = "0", .expected = "≥ 1"});
}

void check_upcoming_service(OperationalContext& c) {
  if (c.today == 0 || c.feed.trips.empty()) return;
  const WeekWindow week{day_number(c.today)};
  // Before the feed starts, a week without service is expected, so only the check that does not
  // depend on the week runs.
  if (!c.feed_not_started) {
    check_no_service_this_week(c, week);
    check_services_idle_this_week(c, week);
  }
  check_trips_never_running(c);
}

}  // namespace quellard::k6
