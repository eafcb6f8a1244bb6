// The task "K6::route_trip_quality": what a passenger would notice about routes and trips.
#include <algorithm>
#include <array>
#include <utility>

#include <boost/unordered/unordered_flat_map.hpp>

#include "core/notice_cap.hpp"
#include "core/stage_timer.hpp"
#include "k2_file_validation/common/text_case.hpp"
#include "k6_analytics/geo_speed/geo_common.hpp"
#include "k6_analytics/k6.hpp"
#include "k6_analytics/quality/route_trip_checks.hpp"
#include "k6_analytics/quality/words.hpp"
#include "k6_analytics/entity_place.hpp"

namespace quellard::k6 {

namespace route_trip_checks {

// Checks routes and trips for things a passenger would notice and gathers the results as notices.
// The task's entry function makes the list and the sink, and the body wraps them with the feed in
// one Context that is handed to each step in turn. The per-route trip summary and the route labels
// are filled before the first check, because later steps index and search them without building
// them. Findings about a single trip go through a shared helper that adds the departure time, read
// from stop patterns fetched on first use. The maps hold views into the feed's own text, so the
// feed must outlive the Context.
std::string_view Context::route_label_of(std::string_view route_id) const {
  auto it = route_labels.find(route_id);
  return it == route_labels.end() ? route_id : it->second;
}

const StopPatterns& Context::stop_patterns() {
  // The context keeps the shared pointer, so the returned reference stays valid for as long as the
  // context does.
  if (!stop_patterns_) stop_patterns_ = stop_patterns_of(patterns, index.trip_runs);
  return *stop_patterns_;
}

// Read off the record's run, not its rows: it is asked for every finding, the cap's or not.
std::uint32_t Context::first_departure(const k2::TripRecord& trip) {
  // The position comes from pointer arithmetic, so the trip must be an element of feed.trips
  // itself; a copy of the record would give a meaningless index.
  const auto record = static_cast<std::size_t>(&trip - feed.trips.data());
  const std::uint32_t run = record < index.record_run.size() ? index.record_run[record] : K6Index::kNone;
  // The stop patterns are asked for only when the trip has a run, so a trip without one never
  // triggers their computation.
  return run == K6Index::kNone ? K6Index::kNoDeparture : stop_patterns().first_departures[run];
}

Notice* Context::raise_on_trip(const k2::TripRecord& trip, const PlacedFinding& f) {
  const std::uint32_t departure = first_departure(trip);
  // On the stack: a trip without a label can be most of trips.txt.
  std::array<LazyArg, 8> lazy_args;
  // One of the eight slots is kept for "departure", so a caller may pass at most seven lazy
  // arguments. The test comes before the copy, which would otherwise leave no room for the write
  // through end.
  if (f.lazy_args.size() >= lazy_args.size()) throw InvariantError("too many arguments for a trip's finding");
  const auto end = std::copy(f.lazy_args.begin(), f.lazy_args.end(), lazy_args.begin());
  const auto clock = [departure] {
    return departure == K6Index::kNoDeparture ? std::string() : hours_minutes_text(departure);
  };
  *end = {"departure", clock};
  // The form below is only a view of this string, so it has to be a named local that lives until
  // the sink has taken the finding. For TRP_011 it reads "TRP_011.untimed".
  const std::string untimed = departure == K6Index::kNoDeparture ? std::string(f.rule) + ".untimed" : std::string();
  return findings.add(placed_at(at_trip(trip), {.rule = f.rule,
                                                .field = f.field,
                                                .observed = f.observed,
                                                .expected = f.expected,
                                                .form = untimed.empty() ? f.rule : std::string_view(untimed),
                                                .args = std::span(f.args.begin(), f.args.size()),
                                                .lazy_args = std::span(lazy_args.data(), f.lazy_args.size() + 1)}));
}

namespace {

bool has_text(const k2::OptString& s) { return s && !s->empty(); }

void build_shared_maps(Context& ctx) {
  const k2::TripLookup& lookup = ctx.feed.trip_lookup;
  {
    StageTimer timer("K6::rtq::build_trip_maps");
    // Whether each service reference runs on a day of the calendar, looked up once per service.
    const k5::CalendarBitmap& calendar = ctx.derived.calendar_bitmap;
    std::vector<char> service_active(lookup.service_ids.size(), 0);
    for (std::size_t s = 0; s < service_active.size(); ++s) {
      auto it = calendar.find(k2::interned_text(lookup.service_ids, static_cast<std::uint32_t>(s)));
      // A service that the calendar lists with no dates counts as inactive, just like one it does
      // not list.
      service_active[s] = it != calendar.end() && !it->second.empty();
    }
    // There is one slot for each route reference, so a position in this vector is also a position
    // in route_ids; the later steps rely on that to get the id back.
    ctx.trips_by_route.assign(lookup.route_ids.size(), {});
    for (const k2::TripRecord& trip : ctx.feed.trips) {
      // A reference out of range reads as the empty text, so this skip also keeps the index on the
      // next line within bounds.
      if (k2::interned_text(lookup.route_ids, trip.route_index).empty()) continue;
      Context::RouteTrips& route = ctx.trips_by_route[trip.route_index];
      // Only the trip that finds the count at zero is stored, so first is the earliest such trip
      // in feed.trips and is set whenever count is above zero.
      if (route.count++ == 0) route.first = &trip;
      // An out-of-range service reference is the empty text, which the calendar holds only as an id of its own.
      route.active = route.active ||
                     (trip.service_index < service_active.size() ? service_active[trip.service_index] != 0
                                                                 : service_active[0] != 0);
    }
  }
  for (const k2::RouteRecord& route : ctx.feed.routes) {
    // When a route_id is repeated, the last row's label replaces the earlier ones.
    ctx.route_labels.insert_or_assign(std::string_view(route.route_id), has_text(route.route_short_name)
                                                                            ? std::string_view(*route.route_short_name)
                                                                            : std::string_view(route.route_id));
  }
}

void single_trip_routes(Context& ctx) {
  StageTimer timer("K6::rtq::trp_013");
  for (std::size_t r = 0; r < ctx.trips_by_route.size(); ++r) {
    if (ctx.trips_by_route[r].count != 1) continue;
    const std::string_view route_id = ctx.feed.trip_lookup.route_ids[r];
    const k2::TripRecord& trip = *ctx.trips_by_route[r].first;
    // The notice is about the route but points to the row of its one trip in trips.txt.
    Notice* n = raise_at(ctx.findings,
                         {.type = EntityType::Route, .id = route_id, .file = "trips.txt", .line = trip.line},
                         {.rule = "TRP_013",
                          .observed = "1",
                          .lazy_args = {{"route", [&] { return std::string(ctx.route_label_of(route_id)); }}}});
    const std::string_view service = k2::interned_text(ctx.feed.trip_lookup.service_ids, trip.service_index);
    // The notice is null when the cap only counts the finding, so it is tested before the service
    // is attached.
    if (n && !service.empty()) n->service_id = std::string(service);
  }
}

// Walks the route references made by trips, not routes.txt, so a route that no trip uses is not
// reported here. One active trip is enough to clear a route.
void routes_without_service_days(Context& ctx) {
  StageTimer timer("K6::rtq::RTS_016");
  for (std::size_t r = 0; r < ctx.trips_by_route.size(); ++r) {
    if (ctx.trips_by_route[r].count == 0 || ctx.trips_by_route[r].active) continue;
    const std::string_view route_id = ctx.feed.trip_lookup.route_ids[r];
    raise_at(ctx.findings, {.type = EntityType::Route, .id = route_id, .file = "routes.txt"},
             {.rule = "RTS_016", .lazy_args = {{"route", [&] { return std::string(ctx.route_label_of(route_id)); }}}});
  }
}

void trips_without_label(Context& ctx) {
  // route_labels cannot answer this question, since it falls back to the route_id and so hides
  // whether the route has a name. A long name alone is enough here.
  ViewMap<bool> route_named;
  for (const k2::RouteRecord& route : ctx.feed.routes) {
    route_named.insert_or_assign(std::string_view(route.route_id),
                                 has_text(route.route_short_name) || has_text(route.route_long_name));
  }
  StageTimer timer("K6::rtq::trp_011");
  const k2::TripLookup& lookup = ctx.feed.trip_lookup;
  for (const k2::TripRecord& trip : ctx.feed.trips) {
    if (!k2::interned_text(lookup.trip_headsigns, trip.headsign_index).empty() ||
        !k2::interned_text(lookup.trip_short_names, trip.short_name_index).empty()) {
      continue;
    }
    const std::string_view route_id = k2::interned_text(lookup.route_ids, trip.route_index);
    auto named = route_named.find(route_id);
    // A trip whose route_id is not in routes.txt is not excused: it has no route name to fall back
    // on and is reported.
    if (named != route_named.end() && named->second) continue;
    ctx.raise_on_trip(trip, {.rule = "TRP_011",
                             .field = "trip_headsign",
                             .lazy_args = {{"route", [&] { return std::string(ctx.route_label_of(route_id)); }}}});
  }
}

void route_url_is_agency_url(Context& ctx) {
  StageTimer timer("K6::rtq::rts_020");
  ViewMap<std::string_view> agency_urls;
  for (const k2::AgencyRecord& agency : ctx.feed.agency) {
    if (agency.agency_url.empty()) continue;
    // An agency without an agency_id is filed under the empty text.
    agency_urls.insert_or_assign(agency.agency_id ? std::string_view(*agency.agency_id) : std::string_view(),
                                 std::string_view(agency.agency_url));
  }
  std::optional<std::string_view> sole_agency_url;
  // With a single agency, its URL stands for routes that give no agency_id or one that is not
  // found. With two or more, such routes have no URL to compare with and are skipped.
  if (ctx.feed.agency.size() == 1) sole_agency_url = ctx.feed.agency.front().agency_url;

  for (const k2::RouteRecord& route : ctx.feed.routes) {
    if (route.route_id.empty() || !has_text(route.route_url)) continue;
    std::optional<std::string_view> agency_url = sole_agency_url;
    if (route.agency_id) {
      auto it = agency_urls.find(*route.agency_id);
      if (it != agency_urls.end()) agency_url = it->second;
    }
    // The texts are compared exactly, without the normalisation used for stop URLs. An empty
    // agency URL cannot match, since routes without a URL were passed over above.
    if (!agency_url || *agency_url != *route.route_url) continue;
    raise_at(ctx.findings, at_route(route),
             {.rule = "RTS_020",
              .field = "route_url",
              .observed = *route.route_url,
              .args = {{"route", ctx.route_label_of(route.route_id)}}});
  }
}

void long_name_repeats_short_name(Context& ctx) {
  StageTimer timer("K6::rtq::rts_022");
  for (const k2::RouteRecord& route : ctx.feed.routes) {
    if (route.route_id.empty() || !has_text(route.route_short_name) || !has_text(route.route_long_name)) continue;
    const std::string s = k2::common::lower_case_full(*route.route_short_name);
    const std::string l = k2::common::lower_case_full(*route.route_long_name);
    bool repeats = s == l;
    if (!repeats && k2::common::code_point_count(*route.route_short_name) >= 2) repeats = contains_whole_word(l, s);
    if (!repeats) continue;
    raise_at(ctx.findings, at_route(route),
             {.rule = "RTS_022",
              .field = "route_long_name",
              .observed = *route.route_long_name,
              .args = {{"short_name", *route.route_short_name}}});
  }
}

struct FlexWindowEntry {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::uint64_t line = 0;
  bool pickup_open = true;
  bool drop_off_open = true;
};

// The second hash is mixed with shifted copies of the first, so swapping trip and zone generally
// gives another value, which a plain XOR would not.
struct TripZoneHash {
  std::size_t operator()(const std::pair<std::string_view, std::string_view>& k) const noexcept {
    const std::size_t a = std::hash<std::string_view>{}(k.first);
    return a ^ (std::hash<std::string_view>{}(k.second) + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
  }
};

// Groups the flexible rows by trip and zone, then sweeps each group in order of start time. Rows
// lacking either end of the window, or any zone, take no part. The keys are views into the stop
// times.
void overlapping_flex_windows(Context& ctx) {
  const k2::StopTimesIndex& st = ctx.feed.stop_times;
  if (st.flex_rows.empty()) return;
  boost::unordered_flat_map<std::pair<std::string_view, std::string_view>, std::vector<FlexWindowEntry>, TripZoneHash>
      groups;
  for (const auto& [trip_id, range] : st.trip_ranges) {
    for (std::uint32_t i = range.start; i < range.end && i < st.rows.size(); ++i) {
      auto it = st.flex_rows.find(st.line(i));
      if (it == st.flex_rows.end() || !it->second) continue;
      const k2::StopTimeFlex& flex = *it->second;
      if (!flex.start_pickup_drop_off_window || !flex.end_pickup_drop_off_window) continue;
      // The location group takes precedence when a row names both.
      const std::optional<k2::CompactString>& zone = flex.location_group_id ? flex.location_group_id : flex.location_id;
      if (!zone) continue;
      // Type 1 means that no pickup or drop-off is offered; an absent type leaves the role open.
      groups[{std::string_view(trip_id), std::string_view(*zone)}].push_back(
          {flex.start_pickup_drop_off_window->total_seconds(), flex.end_pickup_drop_off_window->total_seconds(),
           st.line(i), !(flex.pickup_type && *flex.pickup_type == 1),
           !(flex.drop_off_type && *flex.drop_off_type == 1)});
    }
  }
  for (auto& [key, entries] : groups) {
    if (entries.size() < 2) continue;
    // The sweep compares a window only with those before it, so it needs ascending starts. Equal
    // starts keep their row order, which makes the later row the one reported.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const FlexWindowEntry& a, const FlexWindowEntry& b) { return a.start < b.start; });
    // The latest end among the earlier windows open for each role decides whether a window starts inside one.
    std::optional<std::uint64_t> pickup_end, drop_off_end;
    for (const FlexWindowEntry& e : entries) {
      // The comparison is strict, so windows that merely touch do not overlap. Take pickup only
      // from 28800 to 36000, then drop-off only from 32400 to 39600: no role is shared, so nothing
      // is raised. A third window open for pickup from 34200 is below 36000 and is reported; from
      // 36000 it would not be.
      const bool overlaps = (e.pickup_open && pickup_end && e.start < *pickup_end) ||
                            (e.drop_off_open && drop_off_end && e.start < *drop_off_end);
      if (overlaps) {
        raise_at(ctx.findings, {.type = EntityType::Trip, .id = key.first, .file = "stop_times.txt", .line = e.line},
                 {.rule = "PDW_006", .field = "start_pickup_drop_off_window", .args = {{"zone", key.second}}});
        // One notice is enough for a trip and zone, however many windows overlap.
        break;
      }
      if (e.pickup_open) pickup_end = std::max(pickup_end.value_or(0), e.end);
      if (e.drop_off_open) drop_off_end = std::max(drop_off_end.value_or(0), e.end);
    }
  }
}

void route_trip_quality_body(const FeedTables& feed, const DerivedData& derived, const K6Index& index,
                             NoticeSink& findings, SharedStopPatterns* patterns) {
  Context ctx{.feed = feed, .derived = derived, .index = index, .findings = findings, .patterns = patterns};
  build_shared_maps(ctx);
  single_trip_routes(ctx);
  // With an incomplete calendar, a service could look idle only because its dates are not there,
  // so the check is left out.
  if (ctx.derived.calendar_complete) routes_without_service_days(ctx);
  trips_without_label(ctx);
  headsign_intermediate_stop(ctx);
  route_url_is_agency_url(ctx);
  long_name_repeats_short_name(ctx);
  shared_stop_urls(ctx);
  overlapping_flex_windows(ctx);
}

}  // namespace

}  // namespace route_trip_checks

NoticeList route_trip_quality(const FeedTables& feed, const DerivedData& derived, const K6Index& index,
                              SharedStopPatterns* patterns) {
  StageTimer timer("K6::route_trip_quality");
  NoticeList notices;
  NoticeSink findings(kK6Findings, notices);
  route_trip_checks::route_trip_quality_body(feed, derived, index, findings, patterns);
  return notices;
}

}  // namespace quellard::k6
