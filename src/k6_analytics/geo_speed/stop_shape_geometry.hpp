#pragma once
// Where a stop lies against one shape, in the flat frames the shape tasks measure in. Each function reads only
// the segments that the shape's SegmentGrid names near the stop and gives the result a walk over every segment
// would give.
#include <cstdint>
#include <span>
#include <vector>

#include "core/segment_grid.hpp"
#include "k6_analytics/indexes.hpp"

namespace quellard::k6 {

using geo::SegmentGrid;

// The first segment of a polyline nearest to a location in a flat frame, and where along it.
struct NearestSegment {
  std::size_t segment;
  double t;
  double dist_sq;
};

// The first nearest segment to (lat, lon) in the flat frame of `kx`, as a walk over every segment finds it.
// `points` has at least two.
NearestSegment nearest_on_shape(std::span<const LatLon> points, const SegmentGrid& grid, double lat, double lon,
                                double kx);

// The value interpolated at the point of the polyline nearest to (lat, lon): locate_on_polyline's result, found
// through the grid. `values` holds one value per point; `points` has at least two.
double locate_on_shape(std::span<const LatLon> points, std::span<const double> values, const SegmentGrid& grid,
                       double lat, double lon);

// A place where a shape comes locally closest to a stop: km along the shape and km from the stop.
struct ShapePlace {
  double km;
  double dist_km;
};

// The places of the stop on the shape, ascending along it: every place where the shape comes locally closest to
// the stop within `limit_km` (of places less than 50 m apart along the shape, the nearer), and the nearest point of
// the whole shape, at locate_on_shape's position, however far. `values` holds one value per point; `points` has
// at least two.
void stop_places_on_shape(std::span<const LatLon> points, std::span<const double> values, const SegmentGrid& grid,
                          double lat, double lon, double limit_km, std::vector<ShapePlace>& out);

// Metres from a stop to the nearest segment, each measured in the frame of 111320 m per degree around the stop
// (longitude scaled by the cosine of the stop's latitude); a segment shorter than 1e-3 m counts as its first
// point. `points` has at least two.
double stop_to_shape_m(std::span<const LatLon> points, double lat, double lon);

// True when stop_to_shape_m would exceed `limit_m`.
bool stop_far_from_shape(std::span<const LatLon> points, const SegmentGrid& grid, double lat, double lon,
                         double limit_m);

// distance_to_polyline_km's result, found through the grid.
double distance_to_shape_km(std::span<const LatLon> points, const SegmentGrid& grid, double lat, double lon, double kx,
                            double near_sq);

// The positions along the shape (km, read from `cumulative_km`) of every segment that passes within 150 m of the
// stop in the shape's km frame of `kx`, in segment order.
void positions_near_stop(std::span<const LatLon> points, std::span<const double> cumulative_km, const SegmentGrid& grid,
                         double kx, double lat, double lon, std::vector<double>& out);

}  // namespace quellard::k6
