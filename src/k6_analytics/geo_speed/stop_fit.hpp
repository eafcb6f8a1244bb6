#pragma once
// The stops of a trip located on its shape together, along the trip's own path: of each stop's places on the
// shape, the one sequence that never goes back along the shape and lies nearest to the stops.
#include <cstdint>
#include <span>
#include <vector>

#include "k6_analytics/geo_speed/stop_shape_geometry.hpp"

namespace quellard::k6 {

// Working room of fit_stops_on_shape, reused from one call to the next.
struct StopFitScratch {
  struct State {
    std::uint32_t row;
    double km;  // along the shape, negated for a fit against the shape's direction
    std::uint32_t placed;
    std::int64_t cost;  // centimetres from the stops to their places
    std::uint32_t before;
  };
  std::vector<State> states;
  std::vector<double> order;
  std::vector<std::uint32_t> tree;
  std::vector<double> fitted[2];
};

// The km along the shape of each vertex where it turns back on itself, ascending: a turn of more than 150 degrees
// between legs longer than 0.2 km each, a run of repeated points taken as one. No vehicle drives such a spike (a
// coarse shape doubling back past a stop, a traced point jumped to and back), so no segment is measured across one.
// `cum_km` holds the km from the first point to each point.
void shape_turn_backs(std::span<const LatLon> points, std::span<const double> cum_km, std::vector<double>& out);

// The length along the shape of each segment between consecutive rows (rows.size() - 1 values; NaN where the
// straight line stands). `rows` holds each row's places from stop_places_on_shape, none for a row without
// coordinates; `limit_km` is the distance a stop may lie from its shape; `turn_backs` the shape's from
// shape_turn_backs.
//
// The rows are fitted with the shape's direction and against it (a trip may run a shape drawn the other way);
// of the two, the fit that places more rows wins, then the one nearer to its stops, then the one with the shape.
// A fit places as many rows as any order-keeping choice can, then the least total distance, then the tightest
// path. A segment is measured along the shape only between two placed rows, only when the shape between them does
// not pass within the limit of a stop the fit left out (the trip serves it in another order), and only when it
// passes no turn-back strictly between them (a stop at the tip keeps both its segments).
void fit_stops_on_shape(std::span<const std::span<const ShapePlace>> rows, double limit_km,
                        std::span<const double> turn_backs, StopFitScratch& scratch, std::vector<double>& along);

}  // namespace quellard::k6
