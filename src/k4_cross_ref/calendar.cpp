// K4::calendar and K4::calendar_dates: an expired calendar, services no trip uses, services that never run, and
// services used by trips without any added day.
#include <algorithm>

#include <fmt/format.h>

#include "core/entity_place.hpp"
#include "k4_cross_ref/families.hpp"

namespace quellard::k4 {

namespace {

// Judges services from two sides: calendar.txt rows by end date, use and weekdays, and trips by
// whether calendar_dates.txt adds a day for their service. check_calendar raises findings only
// when calendar records exist and check_calendar_dates only when none do, so one feed never gets
// both kinds. The helpers build id sets from the feed tables, and the checks call them after
// asking about unavailable files, because a set built from an unread table would make used or
// running services look otherwise.
IdSet trip_service_ids(const k2::FeedTables& feed) {
  IdSet ids;
  for (const k2::TripRecord& t : feed.trips) {
    ids.insert(k2::interned_text(feed.trip_lookup.service_ids, t.service_index));
  }
  return ids;
}

// A service the fares or a booking rule name is in use: deleting it, as CAL_011's remedy says, would break them.
IdSet service_ids_in_use(const k2::FeedTables& feed) {
  IdSet ids = trip_service_ids(feed);
  for (const k2::TimeframeRecord& t : feed.timeframes) {
    if (!t.service_id.empty()) ids.insert(t.service_id);
  }
  for (const k2::BookingRuleRecord& b : feed.booking_rules) {
    if (b.prior_notice_service_id) ids.insert(*b.prior_notice_service_id);
  }
  return ids;
}

IdSet services_with_added_dates(const k2::FeedTables& feed) {
  IdSet ids;
  // Only the keys matter: one added date is as good as many.
  for (const auto& [service_id, dates] : feed.calendar_dates.added_dates) ids.insert(service_id);
  return ids;
}

}  // namespace

void check_calendar(const k2::FeedTables& feed, std::uint32_t today, FamilyNotices& family) {
  constexpr std::string_view kFile = "calendar.txt";
  const std::vector<k2::CalendarRecord>& calendar = feed.calendar;
  // The empty test is needed because all_of is true for an empty range. A row without an end date
  // counts as not ended, and so does one that ends today, since the comparison is strict. The
  // value of today must use the same number form as end_date.
  const bool all_ended = !calendar.empty() && std::all_of(calendar.begin(), calendar.end(), [&](const auto& c) {
    return c.end_date && c.end_date->number() < today;
  });
  if (all_ended) {
    // Rows without a service id still take part in the test above but are not counted here.
    const auto services = std::count_if(calendar.begin(), calendar.end(),
                                        [](const auto& c) { return !c.service_id.empty(); });
    raise_at(family.findings, {.type = EntityType::Feed, .file = kFile},
             {.rule = "CAL_009", .observed = [&] { return std::to_string(services); }});
  }

  if (calendar.empty()) return;
  // Asked once for the whole table. A true answer silences CAL_011 only; the check for services
  // that never run needs other data and still goes ahead.
  const bool uses_unknown = family.skips_for_unavailable(
      "K4::calendar::service_usage", {"trips.txt:service_id", "timeframes.txt", "booking_rules.txt"});
  const IdSet used = uses_unknown ? IdSet() : service_ids_in_use(feed);
  for (const k2::CalendarRecord& c : calendar) {
    if (uses_unknown || c.service_id.empty() || used.contains(c.service_id)) continue;
    raise_at(family.findings, {.type = EntityType::Service, .id = c.service_id, .file = kFile, .line = c.line},
             {.rule = "CAL_011", .field = "service_id", .observed = c.service_id});
  }

  // Without the added dates, a service with no weekday cannot be told from one that runs on single
  // dates.
  if (family.skips_for_unavailable("K4::calendar::never_running", {"calendar_dates.txt"})) return;
  const IdSet added = services_with_added_dates(feed);
  for (const k2::CalendarRecord& c : calendar) {
    if (c.service_id.empty()) continue;
    // A missing day value counts like 0. Seven zeros and no added date raise CAL_018, while seven
    // zeros with one added date do not.
    const bool some_day = std::any_of(c.days.begin(), c.days.end(), [](const auto& d) { return d && *d != 0; });
    constexpr std::string_view kDays = "monday|tuesday|wednesday|thursday|friday|saturday|sunday";
    if (some_day || added.contains(c.service_id)) continue;
    raise_at(family.findings, {.type = EntityType::Service, .id = c.service_id, .file = kFile, .line = c.line},
             {.rule = "CAL_018", .field = kDays});
  }
}

void check_calendar_dates(const k2::FeedTables& feed, FamilyNotices& family) {
  const k2::CalendarDatesIndex& dates = feed.calendar_dates;
  // An unreadable calendar.txt is not an absent one, and unread trips use no service.
  if (dates.exception_counts.empty()) return;
  if (family.skips_for_unavailable("K4::calendar_dates::trip_services",
                                   {"calendar.txt:service_id", "trips.txt:service_id"}))
    return;
  // Once calendar.txt has rows, weekday patterns can also give a service its days, so a lack of
  // added dates proves nothing.
  if (!feed.calendar.empty() || feed.trips.empty()) return;
  const IdSet added = services_with_added_dates(feed);
  // Going through the set, not the trips, gives one finding per service however many trips share
  // it.
  for (std::string_view s : trip_service_ids(feed)) {
    if (added.contains(s)) continue;
    // A trip can name a service that has no entry here; the finding then carries no line.
    auto first = dates.service_first_lines.find(s);
    const std::optional<std::uint64_t> line = first == dates.service_first_lines.end()
                                                  ? std::nullopt
                                                  : std::optional<std::uint64_t>(first->second);
    const std::string id(s);
    raise_at(family.findings, {.type = EntityType::Service, .id = id, .file = "calendar_dates.txt", .line = line},
             {.rule = "CLD_004", .field = "service_id", .observed = id});
  }
}

}  // namespace quellard::k4
