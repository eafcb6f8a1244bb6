// Stop-to-shape measures found through the segment grid agree with a walk over every segment.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <vector>

#include "core/segment_grid.hpp"
#include "k6_analytics/geo_speed/stop_shape_geometry.hpp"
#include "k6_analytics/geometry.hpp"

using namespace quellard;
using k6::LatLon;

namespace {

// Shapes that wander, double back, repeat points and jump, with stops near and far.
struct RandomShapes {
  std::mt19937_64 rng{20260315};

  std::vector<LatLon> shape(std::size_t n) {
    std::uniform_real_distribution<double> step(-0.004, 0.004);
    std::uniform_int_distribution<int> kind(0, 19);
    std::vector<LatLon> out{{41.0, 29.0}};
    for (std::size_t i = 1; i < n; ++i) {
      LatLon p = out.back();
      switch (kind(rng)) {
        case 0: break;                           // the same point again
        case 1: p = out[out.size() / 2]; break;  // back to an earlier point
        case 2:
          p.lat += step(rng) * 40;
          p.lon += step(rng) * 40;
          break;  // a jump
        default: p.lat += step(rng); p.lon += step(rng);
      }
      out.push_back(p);
    }
    return out;
  }
  // A line of long jumps to random points of a box 0.8 degrees wide, as a feed of random shapes has it: its
  // segments cross most of the grid's cells.
  std::vector<LatLon> scribble(std::size_t n) {
    std::uniform_real_distribution<double> at(0.0, 0.8);
    std::vector<LatLon> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back({41.0 + at(rng), 28.9 + at(rng)});
    return out;
  }
  std::vector<LatLon> shape_of(bool scribbled, std::size_t n) { return scribbled ? scribble(n) : shape(n); }
  LatLon near(const std::vector<LatLon>& shape, double spread) {
    std::uniform_int_distribution<std::size_t> pick(0, shape.size() - 1);
    std::uniform_real_distribution<double> off(-spread, spread);
    const LatLon p = shape[pick(rng)];
    return {p.lat + off(rng), p.lon + off(rng)};
  }
};

std::vector<double> cumulative(const std::vector<LatLon>& points) {
  std::vector<double> out(points.size(), 0.0);
  for (std::size_t i = 1; i < points.size(); ++i) {
    out[i] = out[i - 1] + k6::haversine_km(points[i - 1].lat, points[i - 1].lon, points[i].lat, points[i].lon);
  }
  return out;
}

// Whether the segment a-b has a point in the box, by clipping it to the box's rows and columns.
bool passes_through(const LatLon& a, const LatLon& b, double lat_lo, double lat_hi, double lon_lo, double lon_hi) {
  double t0 = 0.0;
  double t1 = 1.0;
  const auto clip = [&](double from, double delta, double lo, double hi) {
    if (delta == 0.0) return from >= lo && from <= hi;
    double u = (lo - from) / delta;
    double v = (hi - from) / delta;
    if (u > v) std::swap(u, v);
    t0 = std::max(t0, u);
    t1 = std::min(t1, v);
    return t0 <= t1;
  };
  return clip(a.lat, b.lat - a.lat, lat_lo, lat_hi) && clip(a.lon, b.lon - a.lon, lon_lo, lon_hi);
}

TEST(K6SegmentGrid, CandidatesHoldEverySegmentThroughTheBox) {
  RandomShapes r;
  std::vector<std::uint32_t> found;
  for (const bool scribbled : {false, true}) {
    const std::vector<LatLon> points = r.shape_of(scribbled, 500);
    const k6::SegmentGrid grid(points);
    ASSERT_EQ(grid.segment_count(), 499u);
    std::size_t named = 0;
    for (int q = 0; q < 300; ++q) {
      const LatLon c = r.near(points, 0.01);
      const double h = 0.0005 * (q % 7 + 1);
      grid.candidates(c.lat - h, c.lat + h, c.lon - h, c.lon + h, found);
      named += found.size();
      EXPECT_TRUE(std::adjacent_find(found.begin(), found.end(), std::greater_equal<>()) == found.end());
      for (std::uint32_t k = 0; k + 1 < points.size(); ++k) {
        if (passes_through(points[k], points[k + 1], c.lat - h, c.lat + h, c.lon - h, c.lon + h)) {
          EXPECT_TRUE(std::binary_search(found.begin(), found.end(), k)) << scribbled << " " << q << " " << k;
        }
      }
    }
    // Long jumps across the shape's box are named only where they pass, not wherever their boxes reach.
    if (scribbled) {
      EXPECT_LT(named, 300u * 499u / 4u);
    }
  }
  const std::vector<LatLon> points = r.shape(500);
  const k6::SegmentGrid grid(points);
  // A box over the whole of a long shape names each segment once, in order.
  const std::vector<LatLon> many = r.shape(3000);
  k6::SegmentGrid(many).candidates(-90, 90, -180, 180, found);
  ASSERT_EQ(found.size(), 2999u);
  for (std::uint32_t k = 0; k < found.size(); ++k) ASSERT_EQ(found[k], k);
  // Small shapes and boxes that are not numbers give every segment.
  const std::vector<LatLon> few(points.begin(), points.begin() + 10);
  k6::SegmentGrid(few).candidates(0, 0, 0, 0, found);
  EXPECT_EQ(found.size(), 9u);
  grid.candidates(NAN, 1, 1, 1, found);
  EXPECT_EQ(found.size(), 499u);
}

// The candidates of a box are the union of its cells' lists: sorted and each once, whether they lie close together
// (read back from a bitmap) or far apart (sorted).
TEST(K6SegmentGrid, DistinctSortedValuesAreTheSortedUnion) {
  std::mt19937 random(11);
  for (int k = 0; k < 4000; ++k) {
    const std::uint32_t from = k % 5 == 0 ? UINT32_MAX - 2000 : static_cast<std::uint32_t>(random() % 100000);
    const std::uint32_t spread = std::uint32_t{1} << (random() % 13);  // within one word up to far past 16
    std::vector<std::uint32_t> values(random() % 80);
    for (std::uint32_t& v : values) v = from + static_cast<std::uint32_t>(random() % spread);
    std::vector<std::uint32_t> expected = values;
    std::sort(expected.begin(), expected.end());
    expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
    geo::sort_distinct(values);
    ASSERT_EQ(values, expected) << "from " << from << " spread " << spread;
  }
}

TEST(K6SegmentGrid, LocateAgreesWithTheFullWalk) {
  RandomShapes r;
  for (std::size_t n : {2u, 20u, 200u, 2000u, 301u}) {
    const std::vector<LatLon> points = r.shape_of(n == 301, n);
    const std::vector<double> values = cumulative(points);
    const k6::SegmentGrid grid(points);
    for (int q = 0; q < 200; ++q) {
      const LatLon s = r.near(points, q % 3 == 0 ? 0.5 : 0.003);
      EXPECT_EQ(k6::locate_on_shape(points, values, grid, s.lat, s.lon),
                k6::locate_on_polyline(points, values, s.lat, s.lon))
          << n << " " << q;
    }
  }
}

TEST(K6SegmentGrid, FarFromShapeAgreesWithTheFullWalk) {
  RandomShapes r;
  for (std::size_t n : {2u, 40u, 1500u, 301u}) {
    const std::vector<LatLon> points = r.shape_of(n == 301, n);
    const k6::SegmentGrid grid(points);
    for (int q = 0; q < 300; ++q) {
      const LatLon s = r.near(points, 0.003);
      const double limit = q % 2 ? 100.0 : 200.0;
      EXPECT_EQ(k6::stop_far_from_shape(points, grid, s.lat, s.lon, limit),
                k6::stop_to_shape_m(points, s.lat, s.lon) > limit)
          << n << " " << q;
    }
  }
}

TEST(K6SegmentGrid, PositionsNearAStopAgreeWithTheFullWalk) {
  RandomShapes r;
  for (const bool scribbled : {false, true}) {
    const std::vector<LatLon> points = r.shape_of(scribbled, scribbled ? 301 : 1000);
    const std::vector<double> cum = cumulative(points);
    const k6::SegmentGrid grid(points);
    const double kx = k6::flat_frame_kx(points[0].lat);
    std::vector<double> fast;
    std::vector<double> full;
    std::size_t with_positions = 0;
    for (int q = 0; q < 300; ++q) {
      const LatLon s = r.near(points, scribbled ? 0.02 : 0.002);
      k6::positions_near_stop(points, cum, grid, kx, s.lat, s.lon, fast);
      // The same test segment by segment.
      full.clear();
      std::vector<double> one;
      for (std::size_t k = 0; k + 1 < points.size(); ++k) {
        const std::vector<LatLon> seg{points[k], points[k + 1]};
        const std::vector<double> c{cum[k], cum[k + 1]};
        k6::positions_near_stop(seg, c, k6::SegmentGrid(seg), kx, s.lat, s.lon, one);
        full.insert(full.end(), one.begin(), one.end());
      }
      EXPECT_EQ(fast, full) << q;
      with_positions += fast.empty() ? 0 : 1;
    }
    EXPECT_GT(with_positions, 50u) << scribbled;
  }
}

// A point `n` km north and `e` km east of 41 N 29 E, in the flat frame the places are measured in.
LatLon km_at(double n, double e) {
  return {41.0 + n / k6::kKmPerDegree, 29.0 + e / k6::flat_frame_kx(41.0 + n / k6::kKmPerDegree)};
}

TEST(K6SegmentGrid, PlacesOfAStopOnAShape) {
  struct Case {
    const char* name;
    std::vector<std::pair<double, double>> shape;
    std::pair<double, double> stop;
    double limit_km;
    std::vector<double> km;  // the places expected, along the shape
  };
  // Points every 10 m up a street, 3 m either side of it, as a traced line has them.
  std::vector<std::pair<double, double>> traced;
  for (int i = 0; i <= 100; ++i) traced.emplace_back(i * 0.01, i % 2 ? 0.003 : -0.003);
  const std::vector<Case> cases = {
      {"beside a street", {{0, 0}, {2, 0}}, {1, 0.03}, 0.1, {1}},
      {"out and back over one street", {{0, 0}, {2, 0}, {0, 0}}, {1, 0.01}, 0.1, {1, 3}},
      {"a parallel street beyond the limit",
       {{0, 0}, {1.5, 0}, {1.5, 0.12}, {1, 0.12}, {1, 1.5}},
       {1, 0.12},
       0.1,
       {2.12}},
      {"a parallel street within the limit",
       {{0, 0}, {1.5, 0}, {1.5, 0.12}, {1, 0.12}, {1, 1.5}},
       {1, 0.12},
       0.2,
       {1, 2.12}},
      {"a corner met from both its segments", {{0, 0}, {1, 0}, {1, 1}}, {1.05, -0.05}, 0.1, {1}},
      {"a traced line's jitter", traced, {0.49, 0.02}, 0.1, {49 * std::hypot(0.01, 0.006)}},
      {"far from the shape", {{0, 0}, {1, 0}}, {0.5, 0.3}, 0.1, {0.5}},
      {"a loop's start and end", {{0, 0}, {0, 1}, {1, 1}, {1, 0}, {0, 0}}, {0, 0}, 0.1, {0, 4}},
      {"a limit beyond the first search box", {{0, 0}, {2, 0}, {2, 0.6}, {0, 0.6}}, {1, 0.3}, 0.6, {1, 3.6}},
  };
  for (const Case& c : cases) {
    std::vector<LatLon> points;
    for (const auto& [n, e] : c.shape) points.push_back(km_at(n, e));
    std::vector<double> flat(points.size(), 0.0);
    for (std::size_t i = 1; i < points.size(); ++i) {
      flat[i] = flat[i - 1] +
                std::hypot(c.shape[i].first - c.shape[i - 1].first, c.shape[i].second - c.shape[i - 1].second);
    }
    const LatLon s = km_at(c.stop.first, c.stop.second);
    std::vector<k6::ShapePlace> places;
    k6::stop_places_on_shape(points, flat, k6::SegmentGrid(points), s.lat, s.lon, c.limit_km, places);
    ASSERT_EQ(places.size(), c.km.size()) << c.name;
    for (std::size_t i = 0; i < places.size(); ++i) EXPECT_NEAR(places[i].km, c.km[i], 0.01) << c.name << " " << i;
  }
}

TEST(K6SegmentGrid, PlacesHoldTheNearestPointExactly) {
  RandomShapes r;
  std::size_t alone = 0;
  std::size_t several = 0;
  for (std::size_t n : {2u, 60u, 800u, 301u}) {
    const std::vector<LatLon> points = r.shape_of(n == 301, n);
    const std::vector<double> cum = cumulative(points);
    const k6::SegmentGrid grid(points);
    std::vector<k6::ShapePlace> places;
    for (int q = 0; q < 300; ++q) {
      const LatLon s = r.near(points, q % 4 == 0 ? 0.01 : 0.001);
      const double limit = q % 3 == 0 ? 0.8 : 0.1;
      k6::stop_places_on_shape(points, cum, grid, s.lat, s.lon, limit, places);
      const double nearest = k6::locate_on_polyline(points, cum, s.lat, s.lon);
      ASSERT_FALSE(places.empty());
      const auto at = std::find_if(places.begin(), places.end(), [&](const auto& p) { return p.km == nearest; });
      ASSERT_NE(at, places.end()) << n << " " << q;
      for (std::size_t i = 0; i < places.size(); ++i) {
        if (i > 0) {
          EXPECT_GE(places[i].km - places[i - 1].km, 0.05) << n << " " << q;
        }
        EXPECT_GE(places[i].dist_km, at->dist_km) << n << " " << q;
        if (&places[i] != &*at) {
          EXPECT_LE(places[i].dist_km, limit) << n << " " << q;
        }
      }
      ++(places.size() == 1 ? alone : several);
    }
  }
  EXPECT_GT(alone, 100u);
  EXPECT_GT(several, 20u);
}

}  // namespace
