#pragma once
// The places of analytics findings on the rows of stops.txt, routes.txt and trips.txt.
#include "core/entity_place.hpp"
#include "k2_file_validation/feed_tables.hpp"

namespace quellard::k6 {

// The place of a finding on a stop's row of stops.txt.
inline EntityPlace at_stop(const k2::StopRecord& stop) {
  return {.type = EntityType::Stop, .id = stop.stop_id, .file = "stops.txt", .line = stop.line};
}

// The place of a finding on a route's row of routes.txt.
inline EntityPlace at_route(const k2::RouteRecord& route) {
  return {.type = EntityType::Route, .id = route.route_id, .file = "routes.txt", .line = route.line};
}

// The place of a finding on a trip's row of trips.txt.
inline EntityPlace at_trip(const k2::TripRecord& trip) {
  return {.type = EntityType::Trip, .id = trip.trip_id, .file = "trips.txt", .line = trip.line};
}

}  // namespace quellard::k6
