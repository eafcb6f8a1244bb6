#pragma once
// The steps of the route and trip quality task and the maps they share; internal to the task.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/entity_place.hpp"
#include "k6_analytics/tasks.hpp"

namespace quellard::k6::route_trip_checks {

// The routes whose trips run on no day (routes_without_service_days).
inline constexpr SubCheck kRouteServiceDays[] = {{service_days_known("K6::RTS_016")}};

// What every step reads, the task's sink included.
struct Context {
  const FeedTables& feed;
  const DerivedData& derived;
  const K6Index& index;
  NoticeSink& findings;
  // The runs' stop patterns, shared with the other tasks that read them.
  SharedStopPatterns* patterns = nullptr;
  // What TRP_013 and RTS_016 need of the trips of each route reference: the first trip, how many there are, and
  // whether one of them runs on a day of the calendar. Indexed by reference, so that a route_id of its own on every
  // trip costs a few bytes, not a list and a hash entry.
  struct RouteTrips {
    const k2::TripRecord* first = nullptr;
    std::uint32_t count = 0;
    bool active = false;
  };
  std::vector<RouteTrips> trips_by_route{};
  // route_id to route_short_name, or to the route_id when the short name is absent or empty.
  ViewMap<std::string_view> route_labels{};

  // The runs' stop patterns, asked for once by the first step that reads them.
  const StopPatterns& stop_patterns();
  // The route's label, or the route_id itself when routes.txt does not name it.
  std::string_view route_label_of(std::string_view route_id) const;
  // The first departure of a trip (a record of feed.trips) in seconds, else K6Index::kNoDeparture.
  std::uint32_t first_departure(const k2::TripRecord& trip);
  // Raises `finding` on the trip's row of trips.txt, its message worded with the trip's departure as "departure"; a
  // trip without one takes the form "<rule>.untimed". Null when the cap only counts it.
  Notice* raise_on_trip(const k2::TripRecord& trip, const PlacedFinding& finding);

  // What stop_patterns() holds once asked.
  std::shared_ptr<const StopPatterns> stop_patterns_{};
};

// TRP_020: trips whose headsign names a stop passed on the way.
void headsign_intermediate_stop(Context& ctx);
// STP_034 and STP_035: stops whose stop_url is an agency's or a route's URL, one notice per shared URL.
void shared_stop_urls(Context& ctx);

}  // namespace quellard::k6::route_trip_checks
