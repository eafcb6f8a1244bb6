#include <algorithm>
#include <initializer_list>

#include "core/stage_timer.hpp"
#include "k4_cross_ref/families.hpp"
#include "k4_cross_ref/k4.hpp"

namespace quellard::k4 {

bool is_unavailable(const FileAvailability& availability, std::string_view file) {
  return std::find(availability.unavailable_files.begin(), availability.unavailable_files.end(), file) !=
         availability.unavailable_files.end();
}

void record_skipped(std::vector<std::string>& skipped, std::string_view name) {
  if (std::find(skipped.begin(), skipped.end(), name) == skipped.end()) skipped.emplace_back(name);
}

CrossRefResult k4_cross_ref(const k2::FeedTables& feed, const k3::EntityGraph& graph, std::uint32_t today,
                            const FileAvailability& availability,
                            const std::set<std::string>& whitespace_flagged_files) {
  CrossRefResult result;
  std::vector<Notice>& notices = result.notices;
  std::vector<std::string>& skipped = result.skipped_checks;
  std::uint32_t counter = 0;

  enum class Kind { Any, All };
  // False, with the family's name recorded, when its files are unavailable.
  auto runs = [&](std::string_view name, std::initializer_list<std::string_view> files, Kind kind = Kind::Any) {
    auto missing = [&](std::string_view f) { return is_unavailable(availability, f); };
    const bool skip = kind == Kind::Any ? std::any_of(files.begin(), files.end(), missing)
                                        : std::all_of(files.begin(), files.end(), missing);
    if (skip) record_skipped(skipped, name);
    return !skip;
  };

  DerivedSets derived;
  const bool stop_times_checked = runs("K4::stop_times", {"stop_times.txt"});
  if (stop_times_checked) {
    StageTimer timer("K4::stop_times");
    derived = check_stop_times(feed, graph, availability, notices, counter, skipped);
  }
  if (runs("K4::agency", {"agency.txt"})) check_agency(feed, notices, counter);
  if (runs("K4::stops", {"stops.txt", "stop_times.txt"})) {
    check_stops(feed, graph, notices, counter, derived.stops_in_stop_times);
  }
  if (runs("K4::routes", {"routes.txt", "trips.txt", "stop_times.txt"})) {
    check_routes(feed, graph, notices, counter, derived.flex_window_trips);
  }
  if (runs("K4::trips", {"trips.txt", "routes.txt"})) {
    check_trips(feed, graph, notices, counter, derived.continuous_trips, is_unavailable(availability, "shapes.txt"));
  }
  if (runs("K4::pathways", {"pathways.txt", "stops.txt"})) check_pathways(feed, notices, counter);
  if (runs("K4::booking_rules", {"booking_rules.txt"})) check_booking_rules(feed, graph, notices, counter);
  if (runs("K4::calendar", {"calendar.txt"})) check_calendar(feed, today, notices, counter);
  if (runs("K4::calendar_dates", {"calendar_dates.txt"})) check_calendar_dates(feed, notices, counter);
  if (runs("K4::frequencies", {"frequencies.txt", "trips.txt"})) {
    check_frequencies(feed, graph, notices, counter, derived.trips_with_stop_times, stop_times_checked);
  }
  if (runs("K4::transfers", {"transfers.txt", "stops.txt", "trips.txt", "stop_times.txt"})) {
    check_transfers(feed, graph, notices, counter, derived.trips_with_stop_times, feed.stop_times.trip_stop_set,
                    feed.stop_times.stop_indices);
  }
  if (runs("K4::fare_attributes", {"fare_attributes.txt"})) {
    check_fare_attributes(feed, graph, notices, counter, whitespace_flagged_files.count("fare_attributes.txt") > 0,
                          result.withheld);
  }
  if (runs("K4::fare_rules", {"fare_rules.txt", "stops.txt"})) check_fare_rules(feed, graph, notices, counter);
  if (runs("K4::fares_v2", {"fare_products.txt", "fare_media.txt", "fare_leg_rules.txt"}, Kind::All)) {
    check_fares_v2(feed, graph, notices, counter);
  }
  if (runs("K4::levels", {"levels.txt", "stops.txt", "pathways.txt"})) check_levels(feed, notices, counter);
  if (runs("K4::translations", {"translations.txt", "feed_info.txt"})) {
    check_translations(feed, graph, notices, counter);
  }
  {
    StageTimer timer("K4::gtfs_jp");
    check_gtfs_jp(feed, graph, notices, counter, availability);
  }
  if (runs("K4::attributions", {"attributions.txt"})) check_attributions(feed, graph, notices, counter);
  if (runs("K4::route_networks", {"routes.txt", "networks.txt", "route_networks.txt"})) {
    check_route_networks(feed, graph, notices, counter);
  }
  if (runs("K4::flex_zone_overlap", {"stop_times.txt", "locations.geojson"})) {
    check_flex_zone_overlap(feed, graph, notices, counter);
  }
  if (runs("K4::fare_leg_join_rules", {"fare_leg_join_rules.txt", "fare_leg_rules.txt"}, Kind::All)) {
    check_fare_leg_join_rules(feed, graph, notices, counter);
  }
  if (runs("K4::xfl", {"routes.txt", "trips.txt", "stop_times.txt"})) {
    check_xfl(feed, graph, notices, counter, derived.trips_with_stop_times, derived.stop_time_count_by_trip);
  }
  if (runs("K4::stm_shape_dist", {"stop_times.txt", "shapes.txt"})) check_stm_shape_dist(feed, notices, counter);
  {
    StageTimer timer("K4::cemv_fares");
    check_cemv_fares(feed, notices, counter);
  }
  return result;
}

}  // namespace quellard::k4
