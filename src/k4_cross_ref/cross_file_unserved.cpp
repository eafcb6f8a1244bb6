// Cross-file checks: shapes, services and routes that no trip with stop times can serve, and shapes shared by the two
// directions of travel.
#include <algorithm>
#include <array>
#include <atomic>
#include <limits>

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/entity_place.hpp"
#include "core/worker_pool.hpp"
#include "k2_file_validation/common/typed_parsers.hpp"
#include "k4_cross_ref/cross_file.hpp"

namespace quellard::k4 {

namespace {

// The keys are borrowed, so the text behind them must outlive the map. Here they point into the
// feed's own tables.
template <class V>
using ViewMap = boost::unordered_flat_map<std::string_view, V>;

// Stops at the first trip that has stop times. When no trip has any, it answers without walking
// the list.
bool any_served(const CrossFileContext& c, const std::vector<std::string_view>& trip_ids) {
  if (c.trips_with_stop_times.empty()) return false;
  return std::any_of(trip_ids.begin(), trip_ids.end(),
                     [&](std::string_view t) { return c.trips_with_stop_times.contains(t); });
}

// Groups the trips by shape and reports a shape when none of its trips has stop times. A shape
// that no trip names never enters the map, so it is not reported here.
void check_unserved_shapes(CrossFileContext& c) {
  const k2::FeedTables& feed = c.feed;
  ViewMap<std::vector<std::string_view>> shape_trips;
  std::vector<std::string_view> shape_order;  // first use in trips.txt, so that runs agree
  for (const k2::TripRecord& t : feed.trips) {
    const std::string_view shape = k2::interned_text(feed.trip_lookup.shape_ids, t.shape_index);
    if (shape.empty()) continue;
    // The flat map gives no usable iteration order, so a shape is added to shape_order at the
    // moment its map entry is created, which also lists it only once.
    auto [it, inserted] = shape_trips.try_emplace(shape);
    if (inserted) shape_order.push_back(shape);
    it->second.push_back(t.trip_id);
  }
  // First line of each shape in shapes.txt, built on the first reported shape: one walk of the points in all.
  std::optional<ViewMap<std::uint64_t>> first_lines;
  for (std::string_view shape : shape_order) {
    const std::vector<std::string_view>& trips = shape_trips.at(shape);
    if (any_served(c, trips)) continue;
    if (!first_lines) {
      first_lines.emplace();
      for (const k2::ShapePoint& p : feed.shapes) {
        // try_emplace leaves an existing entry untouched, so later points of a shape do not
        // replace the line of the first one met.
        first_lines->try_emplace(k2::interned_text(feed.shape_ids, p.shape), p.line);
      }
    }
    // A shape that trips use but shapes.txt lacks is still reported, just without a line.
    auto first = first_lines->find(shape);
    const std::optional<std::uint64_t> line = first == first_lines->end() ? std::nullopt
                                                                          : std::optional<std::uint64_t>(first->second);
    const std::string id(shape);
    raise_at(c.family.findings, {.type = EntityType::Shape, .id = id, .file = "shapes.txt", .line = line},
             {.rule = "SHP_019", .field = "shape_id", .observed = [&] { return std::to_string(trips.size()); }});
  }
}

// Finds services that have removed dates but neither an added date nor a calendar.txt row, so no
// date is left on which they could run. They are joined into one finding, not raised one by one.
void check_removal_only_services(CrossFileContext& c) {
  const k2::FeedTables& feed = c.feed;
  IdSet calendar_services;
  for (const k2::CalendarRecord& r : feed.calendar) calendar_services.insert(r.service_id);
  std::vector<std::string_view> removal_only;
  // Example: service "H" with two removed dates is listed, unless calendar.txt has a row for "H"
  // or another calendar_dates.txt row adds a date for it.
  for (const auto& [service, dates] : feed.calendar_dates.removed_dates) {
    if (calendar_services.contains(std::string_view(service))) continue;
    if (feed.calendar_dates.added_dates.contains(service)) continue;
    removal_only.push_back(service);
  }
  if (removal_only.empty()) return;
  // An unread calendar.txt may define them.
  if (c.family.skips_for_unavailable("K4::xfl::removal_only_services", {"calendar.txt:service_id"})) return;
  // Sorted so that the joined text does not hang on the iteration order of removed_dates.
  std::sort(removal_only.begin(), removal_only.end());
  std::string joined = fmt::format("{}", fmt::join(removal_only, ", "));
  raise_at(c.family.findings, {.type = EntityType::Service, .file = "calendar_dates.txt"},
           {.rule = "XFL_006", .field = "service_id", .observed = joined});
}

void check_unserved_routes(CrossFileContext& c) {
  const k2::FeedTables& feed = c.feed;
  // Whether any trip of each route is served, decided once per route: a route listed many times is not asked
  // again for each of its records.
  ViewMap<bool> route_served;
  for (const k2::TripRecord& t : feed.trips) {
    const std::string_view route = k2::interned_text(feed.trip_lookup.route_ids, t.route_index);
    // A trip without an id cannot be matched to stop times, so it says nothing about its route. A
    // route with only such trips stays out of the map and is not reported.
    if (route.empty() || t.trip_id.empty()) continue;
    // The first trip of a route creates its entry as false and later trips can only turn it to
    // true. If R1 has T1 without stop times and T2 with them, the entry goes from false to true
    // and R1 is not reported; further trips of R1 skip the lookup.
    bool& served = route_served[route];
    if (!served) served = c.trips_with_stop_times.contains(t.trip_id);
  }
  if (route_served.empty()) return;
  for (const k2::RouteRecord& r : feed.routes) {
    if (r.route_id.empty()) continue;
    auto served = route_served.find(std::string_view(r.route_id));
    // A route with no entry has no usable trip at all, which is not what this rule reports: it
    // needs trips of which none is served.
    if (served == route_served.end() || served->second) continue;
    raise_at(c.family.findings, {.type = EntityType::Route, .id = r.route_id, .file = "routes.txt", .line = r.line},
             {.rule = "XFL_012", .field = "route_id", .observed = r.route_id});
  }
}

// Routes and services (interned positions) and first departures (minutes) of the trips of one direction; turned
// into texts only for the shapes that are reported.
struct DirectionHalf {
  boost::unordered_flat_set<std::uint32_t> routes, services, departures;
  // A trip with neither route, service nor departure leaves its half empty, so it does not make
  // the direction count as used.
  bool used() const { return !routes.empty() || !services.empty() || !departures.empty(); }
};

// The ordered set sorts the texts and merges two numbers that stand for the same text, so the
// summary names it once.
OrderedTexts interned_texts(const std::vector<k2::CompactString>& table,
                            const boost::unordered_flat_set<std::uint32_t>& indices) {
  OrderedTexts out;
  for (std::uint32_t i : indices) out.emplace(k2::interned_text(table, i));
  return out;
}

// Hours are not wrapped at 24, as GTFS times may run past midnight: 475 becomes "07:55" and 1510
// becomes "25:10". The zero padding lets text order follow time order up to 99 hours.
OrderedTexts departure_texts(const boost::unordered_flat_set<std::uint32_t>& minutes) {
  OrderedTexts out;
  for (std::uint32_t m : minutes) out.emplace(fmt::format("{:02}:{:02}", m / 60, m % 60));
  return out;
}

}  // namespace

std::string join_set_head(const OrderedTexts& set, std::size_t limit) {
  if (set.empty()) return "—";
  std::string out;
  std::size_t taken = 0;
  for (const std::string& text : set) {
    if (taken == limit) break;
    if (taken++ > 0) out += ", ";
    out += text;
  }
  // The remainder comes from the full size, not from the loop: {"A", "B", "C"} with a limit of 2
  // gives "A, B (+1)".
  if (set.size() > limit) out += fmt::format(" (+{})", set.size() - limit);
  return out;
}

// The three checks share no state; their order only sets the order of the findings.
void check_unserved_entities(CrossFileContext& c) {
  check_unserved_shapes(c);
  check_removal_only_services(c);
  check_unserved_routes(c);
}

// Works in three phases: the pool reads the first departures, a serial loop groups routes,
// services and departures by shape and direction, and a last pass sorts, joins equal shapes and
// reports those used both ways.
void check_shapes_in_both_directions(CrossFileContext& c) {
  const k2::FeedTables& feed = c.feed;
  const k2::StopTimesIndex& st = feed.stop_times;
  // The first departure of each trip (in minutes, or none) is read on the pool.
  constexpr std::uint32_t kNoDeparture = std::numeric_limits<std::uint32_t>::max();
  // Sized up front with one element per trip, so the parts write to separate elements and need no
  // lock.
  std::vector<std::uint32_t> first_departures(feed.trips.size(), kNoDeparture);
  std::atomic<bool> broken_range{false};
  constexpr std::size_t kTripsPerPart = 4096;
  // The division rounds up: 5000 trips make 2 parts, trips 0 to 4095 and 4096 to 4999, and no
  // trips make no parts. The min below keeps the last part inside the table.
  run_on_pool((feed.trips.size() + kTripsPerPart - 1) / kTripsPerPart, [&](std::size_t part) {
    const std::size_t last = std::min(feed.trips.size(), (part + 1) * kTripsPerPart);
    for (std::size_t k = part * kTripsPerPart; k < last; ++k) {
      const k2::TripRecord& t = feed.trips[k];
      // The grouping loop applies the same direction and shape conditions, so no departure it
      // needs is left unread.
      if (!t.direction_id || *t.direction_id > 1) continue;
      if (k2::interned_text(feed.trip_lookup.shape_ids, t.shape_index).empty()) continue;
      const k2::TripRange* range = c.stop_times_sets.range_of_record(k);
      if (!range || range->start >= range->end) continue;
      // The worker only raises a flag and goes on; the exception is thrown by the calling thread
      // once the pool is done.
      if (range->start >= st.rows.size()) {
        broken_range = true;
        continue;
      }
      const std::uint32_t departure = st.rows[range->start].departure_time;
      // These two markers stand for an absent or unreadable time and must be sorted out before the
      // division, which would turn them into ordinary-looking minutes.
      if (departure == k2::common::kTimeAbsent || departure == k2::common::kTimeUnparsable) continue;
      // Seconds are cut off, not rounded: 28859 becomes 480, shown later as 08:00.
      first_departures[k] = departure / 60;
    }
  });
  if (broken_range) throw InvariantError("stop_times trip range outside its rows");
  // Each shape's usage, found by the shape's interned number (no text hashed per trip), in the order shapes are
  // first used; a text interned under two numbers has their usages joined below.
  const std::vector<k2::CompactString>& shape_ids = feed.trip_lookup.shape_ids;
  constexpr std::uint32_t kUnused = std::numeric_limits<std::uint32_t>::max();
  std::vector<std::uint32_t> slot_of_shape(shape_ids.size(), kUnused);
  std::vector<std::pair<std::string_view, std::array<DirectionHalf, 2>>> usages;
  for (std::size_t k = 0; k < feed.trips.size(); ++k) {
    const k2::TripRecord& t = feed.trips[k];
    const std::string_view shape = k2::interned_text(shape_ids, t.shape_index);
    if (shape.empty() || !t.direction_id || *t.direction_id > 1) continue;
    // slot_of_shape has the size of shape_ids, so the shape's number indexes both.
    std::uint32_t& slot = slot_of_shape[t.shape_index];
    if (slot == kUnused) {
      // The slot is the position the new entry is about to take, so it must be read before
      // emplace_back.
      slot = static_cast<std::uint32_t>(usages.size());
      usages.emplace_back(shape, std::array<DirectionHalf, 2>{});
    }
    // This reference is taken after a possible emplace_back, which may move the elements of
    // usages.
    DirectionHalf& half = usages[slot].second[*t.direction_id];
    // Empty texts are kept out, so the summaries never list a blank route or service.
    if (!k2::interned_text(feed.trip_lookup.route_ids, t.route_index).empty()) half.routes.insert(t.route_index);
    if (!k2::interned_text(feed.trip_lookup.service_ids, t.service_index).empty()) {
      half.services.insert(t.service_index);
    }
    if (first_departures[k] != kNoDeparture) half.departures.insert(first_departures[k]);
  }
  // Brings equal texts next to each other for the joining below. The slots no longer match the
  // positions afterwards and must not be used past this point.
  std::sort(usages.begin(), usages.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (std::size_t k = 0; k < usages.size(); ++k) {
    const std::string_view shape = usages[k].first;
    // Passes the usages forward through a run of equal texts and leaves k on its last entry, which
    // then holds the union. For a run at 2, 3 and 4, entry 2 goes into 3 and 3 into 4, and k ends
    // at 4.
    for (; k + 1 < usages.size() && usages[k + 1].first == shape; ++k) {
      for (int d = 0; d < 2; ++d) {
        DirectionHalf& from = usages[k].second[d];
        DirectionHalf& into = usages[k + 1].second[d];
        into.routes.insert(from.routes.begin(), from.routes.end());
        into.services.insert(from.services.begin(), from.services.end());
        into.departures.insert(from.departures.begin(), from.departures.end());
      }
    }
    const auto& [outbound, inbound] = usages[k].second;
    // Must come after the joining: one number of a shape may be used in direction 0 only and its
    // twin in direction 1 only, and just the union shows both.
    if (!outbound.used() || !inbound.used()) continue;
    const k2::TripLookup& lookup = feed.trip_lookup;
    // Made before the raise: only a shape past the cap pays for it for nothing.
    const std::array<std::string, 6> summary = {join_set_head(interned_texts(lookup.route_ids, outbound.routes), 5),
                                                join_set_head(interned_texts(lookup.service_ids, outbound.services), 5),
                                                join_set_head(departure_texts(outbound.departures), 6),
                                                join_set_head(interned_texts(lookup.route_ids, inbound.routes), 5),
                                                join_set_head(interned_texts(lookup.service_ids, inbound.services), 5),
                                                join_set_head(departure_texts(inbound.departures), 6)};
    const std::string_view id = shape;
    Notice* n = raise_at(c.family.findings, {.type = EntityType::Shape, .id = id, .file = "trips.txt"},
                         {.rule = "XFL_013",
                          .field = "shape_id",
                          .observed = id,
                          .args = {{"fwd_routes", summary[0]},
                                   {"fwd_services", summary[1]},
                                   {"fwd_deps", summary[2]},
                                   {"bwd_routes", summary[3]},
                                   {"bwd_services", summary[4]},
                                   {"bwd_deps", summary[5]}}});
    // A shape past the cap gets no notice, so it has no details to fill; the loop goes on to the
    // next shape.
    if (!n) continue;
    n->set_detail("fwd_routes", summary[0]);
    n->set_detail("fwd_services", summary[1]);
    n->set_detail("fwd_deps", summary[2]);
    n->set_detail("bwd_routes", summary[3]);
    n->set_detail("bwd_services", summary[4]);
    n->set_detail("bwd_deps", summary[5]);
  }
}

}  // namespace quellard::k4
