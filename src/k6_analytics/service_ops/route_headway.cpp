// The task "K6::route_headway": long irregular headways (OPR_001) and bunching (OPR_003) among the first
// departures of a route's trips.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "core/text.hpp"
#include "core/stage_timer.hpp"
#include "k6_analytics/k6.hpp"
#include "k6_analytics/lookups.hpp"
#include "k6_analytics/service_ops/service_ops.hpp"
#include "k6_analytics/tasks.hpp"
#include "k6_analytics/entity_place.hpp"

namespace quellard::k6 {

namespace {

// Gathers the first departures of trips into groups and judges the gaps between neighbouring
// times. group_trips has to run first: it fills one map by route, direction and service, a finer
// one that adds the first stop and the shape or last stop, and the route lookups.
// check_long_headways reads the coarse map for OPR_001, and check_bunching the fine one for
// OPR_003. The latter moves the departures out, so it can run only once. Keys are arrays of string
// views, hashed by KeyHash, and both checks go through their groups in key order, which fixes the
// order of the notices.
template <std::size_t N>
struct KeyHash {
  std::size_t operator()(const std::array<std::string_view, N>& key) const noexcept {
    std::size_t h = 0;
    for (std::string_view part : key) {
      // Mixing the running hash into each step makes position count, so the same texts in another
      // order normally hash differently.
      h ^= std::hash<std::string_view>{}(part) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    }
    return h;
  }
};

// The keys are views, so the texts of the feed must outlive the map.
template <std::size_t N>
using GroupMap = boost::unordered_flat_map<std::array<std::string_view, N>, std::vector<std::uint32_t>, KeyHash<N>>;

// Takes a copy, so the caller's group stays as it was. Trips that leave at the same second count
// once: 28800, 28800, 29400 leave one gap of 600 s rather than gaps of 0 and 600.
std::vector<std::uint32_t> distinct_departures(std::vector<std::uint32_t> departures) {
  std::sort(departures.begin(), departures.end());
  departures.erase(std::unique(departures.begin(), departures.end()), departures.end());
  return departures;
}

// True when the gaps vary by at least a quarter of their mean (population standard deviation).
bool irregular(const std::vector<std::uint32_t>& departures) {
  // Needs at least two departures: an empty list would wrap the subtraction, and a single one
  // would divide by zero gaps. They must be in ascending order too, as the differences are
  // unsigned.
  const std::size_t gaps = departures.size() - 1;
  double sum = 0;
  for (std::size_t i = 0; i < gaps; ++i) sum += static_cast<double>(departures[i + 1] - departures[i]);
  const double mean = sum / static_cast<double>(gaps);
  if (mean <= 0) return false;
  double squares = 0;
  for (std::size_t i = 0; i < gaps; ++i) {
    const double d = static_cast<double>(departures[i + 1] - departures[i]) - mean;
    squares += d * d;
  }
  // Gaps of 600, 600 and 5400 s have a mean of 2200 and a deviation of about 2263, a ratio of
  // 1.03, so they are irregular. Gaps of 3600 and 4200 s have a mean of 3900 and a deviation of
  // 300, a ratio of 0.08, so they are regular.
  return !(std::sqrt(squares / static_cast<double>(gaps)) / mean < 0.25);
}

struct HeadwayTask {
  const k2::FeedTables& feed;
  const ValidationConfig& config;
  const K6Index& index;
  NoticeSink& findings;
  SharedStopPatterns* patterns = nullptr;

  ViewMap<std::string_view> route_labels{};
  ViewSet rail_routes{};
  ViewSet routes{};
  ViewMap<bool> trimmed_rail_ids{};  // trimmed rail route_id: whether trimming changed it
  GroupMap<3> headway_groups{};
  GroupMap<5> pattern_groups{};

  // Falls back to the route_id itself for a route that routes.txt does not list.
  std::string label(std::string_view route) const {
    auto it = route_labels.find(route);
    return std::string(it == route_labels.end() ? route : it->second);
  }

  void group_trips() {
    for (const k2::RouteRecord& r : feed.routes) {
      // A missing or empty short name gives way to the route_id. When a route_id is repeated, its
      // last record decides the label.
      route_labels[r.route_id] = r.route_short_name && !r.route_short_name->empty()
                                     ? std::string_view(*r.route_short_name)
                                     : std::string_view(r.route_id);
    }
    const k2::TripLookup& lookup = feed.trip_lookup;
    const k2::StopTimesIndex& st = feed.stop_times;
    // The trips are grouped first by the numbers of their texts, which hash in a fraction of the time of the
    // texts; groups whose texts turn out equal are joined after. A group's departures are sorted before use, so
    // the order they are joined in changes nothing.
    constexpr std::uint32_t kShape = 0x80000000u;  // beyond every stop's number but kNoStop
    // The key holds, in order, the route, direction, service and first stop, then the tagged shape
    // or the last stop.
    struct Trips {
      std::array<std::uint32_t, 5> key;
      std::vector<std::uint32_t> departures;
    };
    std::vector<Trips> groups;
    boost::unordered_flat_map<std::array<std::uint32_t, 5>, std::uint32_t> group_of;
    // A trip's departure was read when the stop patterns were numbered, and its end stops are those of its
    // pattern's first run: its own rows are not read.
    const std::shared_ptr<const StopPatterns> shared = stop_patterns_of(patterns, index.trip_runs);
    const StopPatterns& stop_patterns = *shared;
    for (std::size_t k = 0; k < feed.trips.size(); ++k) {
      const k2::TripRecord& t = feed.trips[k];
      if (trip_text(lookup.route_ids, t.route_index).empty()) continue;
      const std::uint32_t run = index.record_run[k];
      // A trip without a run in stop_times.txt has no departure to add.
      if (run == K6Index::kNone) continue;
      const std::uint32_t departure = stop_patterns.first_departures[run];
      if (departure == K6Index::kNoDeparture) continue;
      // The value is an index into kDirections below: 0 and 1 stand for themselves, and 2 for a
      // direction that is missing or something else.
      const std::uint32_t direction = t.direction_id == 0u ? 0 : t.direction_id == 1u ? 1 : 2;
      // A run with a departure has rows.
      const K6Index::Run ends = index.trip_runs[stop_patterns.first_runs[stop_patterns.of_run[run]]].second;
      const std::uint32_t first_stop = ends.front().stop_index;
      const std::uint32_t last_stop = ends.back().stop_index;
      // Without a usable shape the last stop closes the key instead, so trips are still told apart
      // by where they end.
      const bool shaped = t.shape_index != 0 && !trip_text(lookup.shape_ids, t.shape_index).empty();
      // The top bit keeps shapes and stops apart in the one slot: shape 7 becomes 0x80000007,
      // while stop 7 stays 7.
      const std::array<std::uint32_t, 5> key{t.route_index, direction, t.service_index, first_stop,
                                             shaped ? t.shape_index | kShape : last_stop};
      // groups.size() is the place the new group is about to take, so the push has to follow at
      // once whenever the key is fresh.
      const auto [at, fresh] = group_of.try_emplace(key, static_cast<std::uint32_t>(groups.size()));
      if (fresh) groups.push_back({.key = key, .departures = {}});
      groups[at->second].departures.push_back(departure);
    }
    constexpr std::string_view kDirections[] = {"0", "1", ""};
    for (Trips& group : groups) {
      const auto& [route_index, direction, service_index, first_stop, end] = group.key;
      const std::string_view route = trip_text(lookup.route_ids, route_index);
      const std::string_view service = trip_text(lookup.service_ids, service_index);
      // kNoStop is ruled out first because it has the top bit set as well and would otherwise be
      // taken for a shape.
      const std::string_view pattern_end = end != k2::kNoStop && (end & kShape)
                                               ? trip_text(lookup.shape_ids, end & ~kShape)
                                               : k2::interned_text(st.stop_intern, end);
      // Many fine groups can feed one coarse group. The times are copied here first, because the
      // move below empties the group.
      std::vector<std::uint32_t>& by_route = headway_groups[{route, kDirections[direction], service}];
      by_route.insert(by_route.end(), group.departures.begin(), group.departures.end());
      std::vector<std::uint32_t>& by_pattern = pattern_groups[{
          route, kDirections[direction], service, k2::interned_text(st.stop_intern, first_stop), pattern_end}];
      if (by_pattern.empty()) {
        by_pattern = std::move(group.departures);
      } else {
        by_pattern.insert(by_pattern.end(), group.departures.begin(), group.departures.end());
      }
    }
    for (const k2::RouteRecord& r : feed.routes) {
      routes.insert(r.route_id);
      if (!r.route_type || !is_rail_route_type(*r.route_type)) continue;
      rail_routes.insert(r.route_id);
      // Prepares for trips whose route_id matches a rail route only once trimmed: "R1 " is stored
      // under "R1" with true, a clean "R1" with false.
      const std::string_view trimmed = trim_white_space(r.route_id);
      trimmed_rail_ids[trimmed] = trimmed.size() != r.route_id.size();
    }
  }

  void check_long_headways() {
    const std::uint32_t limit = config.max_headway_warning_min * 60u;
    const std::uint32_t rail_limit = config.max_headway_warning_min_rail * 60u;
    std::vector<const GroupMap<3>::value_type*> groups;
    // Pointers are sorted so that the departures are not copied; they stay valid because the map
    // does not change during the check.
    for (const auto& entry : headway_groups) groups.push_back(&entry);
    std::sort(groups.begin(), groups.end(), [](auto* a, auto* b) { return a->first < b->first; });
    for (const auto* group : groups) {
      const auto& [route, direction, service] = group->first;
      const std::vector<std::uint32_t> departures = distinct_departures(group->second);
      if (departures.size() < 2) continue;
      std::uint32_t largest = 0;
      for (std::size_t i = 0; i + 1 < departures.size(); ++i) {
        largest = std::max(largest, departures[i + 1] - departures[i]);
      }
      // The rail limit needs an exact route_id match, so a padded id in trips.txt is held to the
      // general limit.
      const std::uint32_t bound = rail_routes.contains(route) ? rail_limit : limit;
      if (largest <= bound) continue;
      const auto& rural = config.rural_route_ids;
      if (std::find(rural.begin(), rural.end(), route) != rural.end()) continue;
      // A long but even timetable is taken as intended. Two departures make a single gap, which
      // has nothing to vary against.
      if (departures.size() == 2 || !irregular(departures)) continue;
      const std::string minutes = fmt::format("{:.0f}", static_cast<double>(largest) / 60.0);
      // Divides without remainder, as the bound was built from whole minutes.
      const std::string limit_min = std::to_string(bound / 60);
      Notice* notice = raise_at(findings, {.type = EntityType::Route, .id = route, .file = "stop_times.txt"},
                                {.rule = "OPR_001",
                                 .observed = minutes,
                                 .expected = "≤ " + limit_min,
                                 .args = {{"route", label(route)},
                                          {"direction", direction.empty() ? "-" : direction},
                                          {"service", service},
                                          {"limit_min", limit_min}}});
      // raise_at can return null, in which case there is no notice to complete.
      if (notice) {
        notice->service_id = std::string(service);
        // A padded trips.txt route_id that only trimming would join to a rail route: the rail limit might
        // have spared it.
        if (!routes.contains(route) && largest <= rail_limit) {
          auto rail = trimmed_rail_ids.find(trim_white_space(route));
          // If trimming changed the id in routes.txt, that file is named as the padded one;
          // otherwise trips.txt is.
          if (rail != trimmed_rail_ids.end())
            set_whitespace_join_file(*notice, rail->second ? "routes.txt" : "trips.txt");
        }
      }
    }
  }

  void check_bunching() {
    const std::uint32_t limit = config.bunching_threshold_min * 60u;
    std::vector<DepartureGroup> groups;
    groups.reserve(pattern_groups.size());
    // Moves only the departures, since the keys of a map are constant and are copied.
    for (auto& [key, departures] : pattern_groups) groups.push_back({key, std::move(departures)});
    if (groups.size() >= 2) sort_departure_groups(groups);
    for (const DepartureGroup& group : groups) {
      const std::vector<std::uint32_t> departures = distinct_departures(group.departures);
      if (departures.size() < 2) continue;
      // Starts from the first gap, so the loop begins at the second: 28800, 28860 and 29400 give
      // gaps of 60 and 540 s, and 60 is kept.
      std::uint32_t smallest = departures[1] - departures[0];
      for (std::size_t i = 1; i + 1 < departures.size(); ++i) {
        smallest = std::min(smallest, departures[i + 1] - departures[i]);
      }
      if (smallest == 0 || smallest >= limit) continue;
      // The two stop parts of the key are left out of the notice, so one route, direction and
      // service can get several notices, one for each pattern that bunches.
      const std::string_view route = group.key[0];
      const std::string_view direction = group.key[1];
      const std::string_view service = group.key[2];
      const std::string minutes = fmt::format("{:.0f}", static_cast<double>(smallest) / 60.0);
      const std::string limit_min = std::to_string(config.bunching_threshold_min);
      if (Notice* notice = raise_at(findings, {.type = EntityType::Route, .id = route, .file = "stop_times.txt"},
                                    {.rule = "OPR_003",
                                     .observed = minutes,
                                     .expected = "> " + limit_min,
                                     .args = {{"route", label(route)},
                                              {"direction", direction.empty() ? "-" : direction},
                                              {"service", service},
                                              {"limit_min", limit_min}}})) {
        notice->service_id = std::string(service);
      }
    }
  }
};

}  // namespace

NoticeList route_headway(const FeedTables& feed, const ValidationConfig& config, const K6Index& index,
                         SharedStopPatterns* patterns) {
  StageTimer timer("K6::route_headway");
  NoticeList notices;
  NoticeSink findings(kK6Findings, notices);
  // Holds references to the arguments and to the local sink, so it must not outlive this call.
  HeadwayTask task{.feed = feed, .config = config, .index = index, .findings = findings, .patterns = patterns};
  task.group_trips();
  task.check_long_headways();
  task.check_bunching();
  timer.end();
  return notices;
}

}  // namespace quellard::k6
