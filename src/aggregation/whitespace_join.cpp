/*
 * Finds the file whose padded id broke a cross-file join, for findings that would not exist had
 * both sides been trimmed. build_whitespace_join_context gathers the ids of the feed and the
 * calendar as written, with trimmed sets and maps beside them, and find_whitespace_join_file tests
 * a notice's entity id against those. The test has two halves: the lookup as written must miss,
 * and the lookup with both sides trimmed must hit. The context keeps views and pointers into the
 * feed, so the feed's records and tables must stay in place while it is used.
 */
#include "aggregation/whitespace_join.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "core/day_numbers.hpp"
#include "core/text.hpp"

namespace quellard::aggregation {

namespace {

constexpr std::string_view kCalendar = "calendar.txt";
constexpr std::string_view kCalendarDates = "calendar_dates.txt";
constexpr std::string_view kTrips = "trips.txt";
constexpr std::string_view kStopTimes = "stop_times.txt";

bool padded(std::string_view s) { return has_surrounding_white_space(s); }

// The ids of `set` trimmed; left empty when none is padded, since it would equal `set` (see holds_trimmed).
template <class Set>
IdSet trimmed_set(const Set& set) {
  IdSet out;
  // An empty set gives an empty result too, which is right, as it holds no id either way.
  if (std::none_of(set.begin(), set.end(), [](std::string_view s) { return padded(s); })) return out;
  out.reserve(set.size());
  for (std::string_view s : set) out.insert(trim_white_space(s));
  return out;
}

bool holds(const IdSet& set, std::string_view s) { return set.contains(s); }
// An index set that was not given, like an absent key view below, holds nothing.
bool holds(const k2::TextSet* set, std::string_view s) { return set && set->contains(s); }
bool holds(const std::optional<k2::KeysOf<k2::TextMap<k2::TripRange>>>& keys, std::string_view s) {
  return keys && keys->contains(s);
}

// Whether the trimmed text `t` is among the ids of `raw` once trimmed, `trimmed` being their trimmed_set.
template <class Set>
bool holds_trimmed(const Set& raw, const IdSet& trimmed, std::string_view t) {
  // Emptiness is a reliable sign here: a set with a padded id gives at least one trimmed entry, if
  // only the empty text for an id of nothing but white space.
  return trimmed.empty() ? holds(raw, t) : trimmed.contains(t);
}

const ServiceJoinEntry* service_entry(const WhitespaceJoinContext& c, std::string_view trimmed) {
  auto it = c.service_by_trimmed_id.find(trimmed);
  return it == c.service_by_trimmed_id.end() ? nullptr : &it->second;
}

// The trip's id has stop_times only once both sides are trimmed.
bool stop_times_only_trimmed(const WhitespaceJoinContext& c, std::string_view trip_id) {
  // With "T1 " in trips.txt and "T1" in stop_times.txt the first test misses and the second finds
  // "T1", so this is true; with "T1 " in both files the first test already hits and it is false.
  return !holds(c.stop_times_trip_ids, trip_id) &&
         holds_trimmed(c.stop_times_trip_ids, c.stop_times_trip_ids_trimmed, trim_white_space(trip_id));
}

// For the service rules: the trips file when the trip carries a padded id that no calendar defines, otherwise
// the calendar file of the padded id on the other side.
std::string_view service_side(const WhitespaceJoinContext& c, std::string_view service, const ServiceJoinEntry& v) {
  // A trip's "WK " against a calendar's "WK" gives trips.txt; a trip's "WK" against a calendar's "
  // WK" gives the entry's calendar file. A padded id that a calendar defines as written joins
  // already, so the trips file is not named for it.
  if (padded(service) && !holds(c.defined_service_ids, service)) return kTrips;
  return v.calendar_file;
}

// Looks the route up as written and returns null when no trip names it.
const std::vector<const k2::TripRecord*>* route_trips(const WhitespaceJoinContext& c, std::string_view route) {
  auto it = c.trips_by_route_id.find(route);
  return it == c.trips_by_route_id.end() ? nullptr : &it->second;
}

}  // namespace

std::string_view WhitespaceJoinContext::route_of(const k2::TripRecord& trip) const {
  return trip_id_tables ? k2::interned_text(trip_id_tables->route_ids, trip.route_index) : std::string_view();
}

std::string_view WhitespaceJoinContext::service_of(const k2::TripRecord& trip) const {
  return trip_id_tables ? k2::interned_text(trip_id_tables->service_ids, trip.service_index) : std::string_view();
}

bool is_weekend_date(std::uint32_t date) {
  // A date without a day number is no weekend date.
  const std::optional<std::int64_t> day = day_number_of_yyyymmdd(date);
  return day && *day % 7 >= 5;  // 0 is Monday
}

// Works in an order the later steps rely on: trips, routes, defined services, active services,
// then the entries by trimmed id, which read both service sets, and last the trimmed copies of the
// finished sets.
WhitespaceJoinContext build_whitespace_join_context(const k2::FeedTables& feed, const k5::CalendarBitmap& calendar) {
  WhitespaceJoinContext c;
  c.trip_id_tables = &feed.trip_lookup;
  const std::vector<k2::CompactString>& shape_table = feed.trip_lookup.shape_ids;

  // Each distinct route, service and shape of the trips is hashed once, by its interned index; the lists keep the
  // trips' order. An index past its table names the empty text, as route_of and service_of read it.
  const k2::TripLookup& lookup = feed.trip_lookup;
  const std::size_t routes = lookup.route_ids.size(), services = lookup.service_ids.size();
  // The used lists have one slot more than their table for indexes past its end: with 3 routes,
  // index 7 goes to slot 3, which reads as the empty text.
  auto slot = [](std::uint32_t index, std::size_t table_size) { return std::min<std::size_t>(index, table_size); };
  // Shapes get no such extra slot, since index 0 or one past the table counts as no shape and is
  // skipped.
  std::vector<char> route_used(routes + 1), service_used(services + 1), shape_used(shape_table.size());
  c.trip_by_id.reserve(feed.trips.size());
  for (const k2::TripRecord& trip : feed.trips) {
    // Assigning over an earlier entry is what makes the last trip of a repeated id the one found.
    c.trip_by_id.insert_or_assign(std::string_view(trip.trip_id), &trip);
    route_used[slot(trip.route_index, routes)] = 1;
    service_used[slot(trip.service_index, services)] = 1;
    if (trip.shape_index != 0 && trip.shape_index < shape_table.size()) shape_used[trip.shape_index] = 1;
  }
  for (std::size_t i = 0; i <= services; ++i) {
    if (service_used[i]) c.trip_service_ids.insert(k2::interned_text(lookup.service_ids, std::uint32_t(i)));
  }
  for (std::size_t i = 0; i <= routes; ++i) {
    if (route_used[i]) c.trips_by_route_id.try_emplace(k2::interned_text(lookup.route_ids, std::uint32_t(i)));
  }
  for (std::size_t i = 1; i < shape_table.size(); ++i) {
    if (!shape_used[i]) continue;
    c.trip_shape_ids.insert(shape_table[i]);
    c.trips_by_shape_id.try_emplace(shape_table[i]);
  }
  // The maps are complete: their entries stay where they are from here on.
  std::vector<std::vector<const k2::TripRecord*>*> route_lists(routes + 1);
  // Pointers are taken in a second loop because a flat map moves its entries when it grows. Each
  // key is already present, so the lookup inserts nothing.
  for (std::size_t i = 0; i <= routes; ++i) {
    if (route_used[i]) route_lists[i] = &c.trips_by_route_id[k2::interned_text(lookup.route_ids, std::uint32_t(i))];
  }
  // The pointer of an unused shape stays null; the walk below never reads one, as it repeats the
  // condition under which shape_used was set.
  std::vector<std::vector<std::string_view>*> shape_lists(shape_table.size());
  for (std::size_t i = 1; i < shape_table.size(); ++i) {
    if (shape_used[i]) shape_lists[i] = &c.trips_by_shape_id[shape_table[i]];
  }
  // A second walk in feed order, which decides the trip that answers where
  // find_whitespace_join_file stops at the first match.
  for (const k2::TripRecord& trip : feed.trips) {
    route_lists[slot(trip.route_index, routes)]->push_back(&trip);
    if (trip.shape_index != 0 && trip.shape_index < shape_table.size()) {
      shape_lists[trip.shape_index]->push_back(trip.trip_id);
    }
  }

  for (const k2::RouteRecord& route : feed.routes) c.route_ids.insert(route.route_id);
  for (const k2::RouteRecord& route : feed.routes) {
    // Routes whose ids differ only in padding share one entry, and one name among them is enough:
    // a nameless "R1" and a named "R1 " leave "R1" true. The false given here never overwrites a
    // true.
    bool& named = c.route_has_name_by_trimmed_id.try_emplace(trim_white_space(route.route_id), false).first->second;
    auto filled = [](const k2::OptString& s) { return s && !s->empty(); };
    if (filled(route.route_short_name) || filled(route.route_long_name)) named = true;
  }

  // Kept apart from defined_service_ids so that the loop over the defined ids can still tell which
  // file an id comes from.
  IdSet calendar_ids;
  for (const k2::CalendarRecord& record : feed.calendar) calendar_ids.insert(record.service_id);
  c.defined_service_ids = calendar_ids;
  for (const auto& entry : feed.calendar_dates.exception_counts) c.defined_service_ids.insert(entry.first);

  for (const auto& [service, dates] : calendar) {
    // A service without dates may be defined, but it does not count as active.
    if (dates.empty()) continue;
    c.active_service_ids.insert(service);
    const std::span<const std::uint32_t> outsiders = dates.outsiders();
    // Bits 5 and 6 of the mask match the numbers is_weekend_date gives Saturday and Sunday; the
    // outsiders are dates tested one by one.
    if (dates.any_weekday(0b1100000) || std::any_of(outsiders.begin(), outsiders.end(), is_weekend_date)) {
      c.weekend_service_ids.insert(service);
    }
  }

  for (std::string_view s : c.defined_service_ids) {
    // An id that both files define counts as one of calendar.txt.
    const std::string_view file = calendar_ids.contains(s) ? kCalendar : kCalendarDates;
    ServiceJoinEntry& v =
        c.service_by_trimmed_id.try_emplace(trim_white_space(s), ServiceJoinEntry{false, file}).first->second;
    if (c.active_service_ids.contains(s)) v.active = true;
    // The first id seen sets the file and a padded one replaces it, so the order of the set does
    // not matter between the two: "WK" in calendar.txt and "WK " in calendar_dates.txt give
    // calendar_dates.txt either way.
    if (padded(s)) v.calendar_file = file;
  }

  c.stop_times_stop_ids = &feed.stop_times.stop_id_set;
  c.stop_times_trip_ids = feed.stop_times.trip_ids();

  // Trimmed last, since each copy must see its set complete.
  c.weekend_service_ids_trimmed = trimmed_set(c.weekend_service_ids);
  c.trip_service_ids_trimmed = trimmed_set(c.trip_service_ids);
  c.stop_times_stop_ids_trimmed = trimmed_set(*c.stop_times_stop_ids);
  c.trip_shape_ids_trimmed = trimmed_set(c.trip_shape_ids);
  c.stop_times_trip_ids_trimmed = trimmed_set(*c.stop_times_trip_ids);
  return c;
}

// Reads the ids without hashing them and stops at the first padded one. The interned tables stand
// in for the trips' route, service and shape ids, so a text that many trips share is looked at
// once.
bool any_joined_id_padded(const k2::FeedTables& feed, const k5::CalendarBitmap& calendar) {
  auto any = [](const auto& ids, auto id_of) {
    return std::any_of(ids.begin(), ids.end(), [&](const auto& v) { return padded(id_of(v)); });
  };
  const auto self = [](std::string_view id) { return id; };
  const k2::TripLookup& lookup = feed.trip_lookup;
  return any(feed.trips, [](const k2::TripRecord& t) { return std::string_view(t.trip_id); }) ||
         any(lookup.route_ids, self) || any(lookup.service_ids, self) || any(lookup.shape_ids, self) ||
         any(feed.routes, [](const k2::RouteRecord& r) { return std::string_view(r.route_id); }) ||
         any(feed.calendar, [](const k2::CalendarRecord& r) { return std::string_view(r.service_id); }) ||
         any(feed.calendar_dates.exception_counts, [](const auto& e) { return std::string_view(e.first); }) ||
         any(calendar, [](const auto& e) { return std::string_view(e.first); }) ||
         any(feed.stop_times.stop_id_set, self) || any(feed.stop_times.trip_ids(), self);
}

WhitespaceJoinKind whitespace_join_of(std::string_view rule_id) {
  // A rule that is not found has no join, so its findings are never put down to padding.
  const RuleInfo* rule = lookup_rule(rule_id);
  return rule ? rule->handling.whitespace_join : WhitespaceJoinKind::None;
}

// The text returned views a constant file name, so it stays valid after the context is gone.
std::optional<std::string_view> find_whitespace_join_file(const WhitespaceJoinContext& c, const Notice& notice) {
  if (!notice.entity_id) return std::nullopt;
  const WhitespaceJoinKind join = whitespace_join_of(notice.rule_id);
  const std::string_view e = *notice.entity_id;
  const std::string_view t = trim_white_space(e);
  // Trimming only takes characters off the ends, so comparing sizes is enough.
  const bool e_padded = e.size() != t.size();

  const k2::TripRecord* trip = nullptr;
  const std::vector<const k2::TripRecord*>* trips_of_route = nullptr;
  using enum WhitespaceJoinKind;
  // For these rules the entity is a trip. It is looked up as written, so an id that no trip has
  // gives no file.
  if (join == TripRoute || join == TripActiveService || join == TripService) {
    auto it = c.trip_by_id.find(e);
    if (it == c.trip_by_id.end()) return std::nullopt;
    trip = it->second;
  }
  // For these rules the entity is a route, judged through the trips that name it exactly as
  // written.
  if (join == RouteTripInStopTimes || join == RouteTripActiveService || join == RouteTripWeekendService) {
    trips_of_route = route_trips(c, e);
    if (!trips_of_route) return std::nullopt;
  }

  switch (join) {
    case None: return std::nullopt;
    case TripInStopTimes:
      // A hit as written means padding did not cause the finding, and a miss after trimming means
      // padding is not all that is wrong. Past both tests an unpadded entity id proves the other
      // side padded, which is how the file is chosen here and in the next two cases.
      if (holds(c.stop_times_trip_ids, e) || !holds_trimmed(c.stop_times_trip_ids, c.stop_times_trip_ids_trimmed, t)) {
        return std::nullopt;
      }
      return e_padded ? kTrips : kStopTimes;
    case StopInStopTimes:
      if (holds(c.stop_times_stop_ids, e) || !holds_trimmed(c.stop_times_stop_ids, c.stop_times_stop_ids_trimmed, t)) {
        return std::nullopt;
      }
      return e_padded ? std::string_view("stops.txt") : kStopTimes;
    case ShapeUsedByTrip:
      if (holds(c.trip_shape_ids, e) || !holds_trimmed(c.trip_shape_ids, c.trip_shape_ids_trimmed, t)) {
        return std::nullopt;
      }
      return e_padded ? std::string_view("shapes.txt") : kTrips;
    case ShapeTripsInStopTimes: {
      auto it = c.trips_by_shape_id.find(e);
      if (it == c.trips_by_shape_id.end() || it->second.empty()) return std::nullopt;
      bool any_padded = false;
      // Every trip of the shape must join only once trimmed. One that joins as written, or not
      // even trimmed, rules padding out as the sole cause. A single padded trip id is then enough
      // to name trips.txt.
      for (std::string_view trip_id : it->second) {
        if (!stop_times_only_trimmed(c, trip_id)) return std::nullopt;
        any_padded = any_padded || padded(trip_id);
      }
      return any_padded ? kTrips : kStopTimes;
    }
    case ServiceUsedByTrip:
      if (holds(c.trip_service_ids, e) || !holds_trimmed(c.trip_service_ids, c.trip_service_ids_trimmed, t)) {
        return std::nullopt;
      }
      if (!e_padded) return kTrips;
      // The service may stand in either calendar file, so the notice's own file decides, with
      // calendar.txt for a notice that names none.
      return notice.file && *notice.file == kCalendarDates ? kCalendarDates : kCalendar;
    case ActiveService: {
      if (holds(c.active_service_ids, e)) return std::nullopt;
      // The entry is active when any id with this trimmed form is, so "WK" without dates beside an
      // active "WK " passes.
      const ServiceJoinEntry* v = service_entry(c, t);
      if (!v || !v->active) return std::nullopt;
      return service_side(c, e, *v);
    }
    case TripRoute: {
      const std::string_view r = c.route_of(*trip);
      if (holds(c.route_ids, r)) return std::nullopt;
      auto it = c.route_has_name_by_trimmed_id.find(trim_white_space(r));
      // Reaching a route once trimmed is not enough: one of the routes with that trimmed id must
      // also have a name.
      if (it == c.route_has_name_by_trimmed_id.end() || !it->second) return std::nullopt;
      return padded(r) ? kTrips : std::string_view("routes.txt");
    }
    case TripActiveService:
    case TripService: {
      const std::string_view s = c.service_of(*trip);
      const ServiceJoinEntry* v = service_entry(c, trim_white_space(s));
      if (!v) return std::nullopt;
      // The first rule needs a service that is active only through its trimmed id, the second one
      // that is defined only through it. Unlike service_side, the return below names trips.txt for
      // a padded id even when a calendar defines it.
      if (join == TripActiveService ? (!v->active || holds(c.active_service_ids, s))
                                    : holds(c.defined_service_ids, s)) {
        return std::nullopt;
      }
      return padded(s) ? kTrips : v->calendar_file;
    }
    case RouteTripInStopTimes:
      // One trip is enough here, where a shape needs all of its trips to match.
      for (const k2::TripRecord* r : *trips_of_route) {
        if (stop_times_only_trimmed(c, r->trip_id)) return padded(r->trip_id) ? kTrips : kStopTimes;
      }
      return std::nullopt;
    case RouteTripActiveService:
      for (const k2::TripRecord* r : *trips_of_route) {
        const std::string_view s = c.service_of(*r);
        // A trip whose service is active as written is passed over, and the search goes on to the
        // next one.
        if (holds(c.active_service_ids, s)) continue;
        const ServiceJoinEntry* v = service_entry(c, trim_white_space(s));
        if (v && v->active) return service_side(c, s, *v);
      }
      return std::nullopt;
    case RouteTripWeekendService:
      for (const k2::TripRecord* r : *trips_of_route) {
        const std::string_view s = c.service_of(*r);
        const std::string_view ts = trim_white_space(s);
        if (holds(c.weekend_service_ids, s) ||
            !holds_trimmed(c.weekend_service_ids, c.weekend_service_ids_trimmed, ts)) {
          continue;
        }
        // Only the first matching trip counts, even when its service has no entry.
        const ServiceJoinEntry* v = service_entry(c, ts);
        // The weekend ids come from the calendar but the entries from the feed's two calendar
        // files, so an entry is not certain.
        if (!v) return std::nullopt;
        return service_side(c, s, *v);
      }
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace quellard::aggregation
