// The stop-to-shape distance and position found through the segment grid are what the plain walk over every
// segment gives.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "k6_analytics/geometry.hpp"
#include "k6_analytics/geo_speed/stop_shape_geometry.hpp"

using namespace quellard;
using k6::LatLon;

namespace {

// A wandering line with repeated points, a doubling back and a stretch along itself, as real shapes have.
std::vector<LatLon> wandering_shape(std::mt19937& rng, std::size_t n) {
  std::uniform_real_distribution<double> u(-1, 1);
  std::vector<LatLon> points;
  double lat = 41.0 + u(rng), lon = 29.0 + u(rng), dlat = 0, dlon = 0;
  while (points.size() < n) {
    dlat += u(rng) * 0.0005;
    dlon += u(rng) * 0.0005;
    lat += dlat;
    lon += dlon;
    points.push_back({lat, lon});
    if (u(rng) > 0.9) points.push_back({lat, lon});
    if (u(rng) > 0.97 && points.size() > 10) {
      for (std::size_t k = points.size() - 2; k > points.size() - 8; --k) points.push_back(points[k]);
    }
  }
  points.resize(n);
  return points;
}

TEST(ShapeDistance, SameAnswersAsThePlainWalk) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(-1, 1);
  for (std::size_t n : {2u, 32u, 33u, 34u, 300u, 2000u}) {
    const std::vector<LatLon> points = wandering_shape(rng, n);
    std::vector<double> cum(n, 0.0);
    for (std::size_t i = 1; i < n; ++i) {
      cum[i] = cum[i - 1] + k6::haversine_km(points[i - 1].lat, points[i - 1].lon, points[i].lat, points[i].lon);
    }
    const k6::SegmentGrid grid(points);
    for (int q = 0; q < 400; ++q) {
      // Queries on points, on segments, near the line and far from it.
      const LatLon& p = points[static_cast<std::size_t>(rng() % n)];
      const double spread = q % 4 == 0 ? 0.0 : q % 4 == 1 ? 0.0005 : q % 4 == 2 ? 0.01 : 1.0;
      const double lat = p.lat + u(rng) * spread, lon = p.lon + u(rng) * spread;
      const double kx = k6::flat_frame_kx(lat);
      for (double limit_km : {0.0, 0.05, 0.1, 0.2}) {
        const double near_sq = limit_km * limit_km * 0.98;
        EXPECT_EQ(k6::distance_to_shape_km(points, grid, lat, lon, kx, near_sq),
                  k6::distance_to_polyline_km(points, lat, lon, kx, near_sq))
            << n << " " << q << " " << limit_km;
      }
      EXPECT_EQ(k6::locate_on_shape(points, cum, grid, lat, lon), k6::locate_on_polyline(points, cum, lat, lon))
          << n << " " << q;
    }
  }
}

TEST(ShapeDistance, TiesGoToTheFirstSegment) {
  // A line that runs north and comes back south over itself: every query lies equally near both passes.
  std::vector<LatLon> points;
  for (int i = 0; i <= 100; ++i) points.push_back({41.0 + i * 0.001, 29.0});
  for (int i = 99; i >= 0; --i) points.push_back({41.0 + i * 0.001, 29.0});
  std::vector<double> values(points.size());
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<double>(i);
  const k6::SegmentGrid grid(points);
  for (double lat : {41.0, 41.0205, 41.05, 41.1}) {
    for (double lon : {29.0, 29.001, 28.9}) {
      const double at = k6::locate_on_shape(points, values, grid, lat, lon);
      EXPECT_EQ(at, k6::locate_on_polyline(points, values, lat, lon)) << lat << " " << lon;
      EXPECT_LT(at, 100.5);
    }
  }
}

TEST(ShapeDistance, CoordinatesBeyondTheUsualRangeGiveThePlainWalksAnswer) {
  std::mt19937 rng(11);
  std::vector<LatLon> points = wandering_shape(rng, 200);
  points[50] = {5000.0, 29.0};  // out of range, kept as it comes
  std::vector<double> cum(points.size());
  for (std::size_t i = 0; i < cum.size(); ++i) cum[i] = static_cast<double>(i);
  const k6::SegmentGrid grid(points);
  for (const LatLon& q : {points[10], points[120], LatLon{5000.0, 29.0}, LatLon{-3000.0, 29.0}}) {
    const double kx = k6::flat_frame_kx(q.lat);
    EXPECT_EQ(k6::distance_to_shape_km(points, grid, q.lat, q.lon, kx, 0.01),
              k6::distance_to_polyline_km(points, q.lat, q.lon, kx, 0.01));
    EXPECT_EQ(k6::locate_on_shape(points, cum, grid, q.lat, q.lon), k6::locate_on_polyline(points, cum, q.lat, q.lon));
  }
}

}  // namespace
