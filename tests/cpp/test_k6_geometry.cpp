// Great-circle and polyline distances shared by K5 and the analytics tasks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/notice.hpp"
#include "k6_analytics/geometry.hpp"

using namespace quellard;
using k6::LatLon;

namespace {

// Distances are checked against values worked out independently: closed formulas on a sphere of
// diameter 12742 km, or points whose nearest spot on a line is plain to see. The tests build on
// each other: great-circle length first, then the flat frame that scales longitude, then position
// on and distance to a polyline in that frame, then the cursor that walks a list of shapes for one
// stop. The last test compares a quick upper bound with the exact length on many generated pairs.
// Coordinates are degrees and lengths kilometres.
const double kOneDegreeKm = 12742.0 * std::asin(std::sin(M_PI / 360.0));

TEST(Haversine, Distances) {
  struct Case {
    const char* what;
    double lat1, lon1, lat2, lon2, km;
  };
  // Half the sphere's circumference, 12742 * pi / 2 or about 20015 km, is the greatest possible
  // distance and appears for both antipodal pairs.
  const Case cases[] = {
      {"one degree along a meridian", 0, 0, 1, 0, kOneDegreeKm},
      {"one degree along the equator", 0, 10, 0, 11, kOneDegreeKm},
      {"same point", 41.0, 29.0, 41.0, 29.0, 0.0},
      {"pole to pole", 90, 0, -90, 0, 12742.0 * M_PI / 2},
      {"antipodes on the equator", 0, 0, 0, 180, 12742.0 * M_PI / 2},
  };
  for (const Case& c : cases) {
    // The tolerance of 1e-9 km is a micrometre, enough for rounding in the trigonometry and
    // nothing more.
    EXPECT_NEAR(k6::haversine_km(c.lat1, c.lon1, c.lat2, c.lon2), c.km, 1e-9) << c.what;
    // With the latitudes' cosines given, the very same value: the walks that give them compare with both.
    const double cos1 = std::cos(c.lat1 * geo::kDegToRad), cos2 = std::cos(c.lat2 * geo::kDegToRad);
    EXPECT_EQ(geo::haversine_km(c.lat1, c.lon1, cos1, c.lat2, c.lon2, cos2),
              k6::haversine_km(c.lat1, c.lon1, c.lat2, c.lon2))
        << c.what;
  }
  // The constant comes from the haversine formula itself, so a plain number checks it from
  // outside.
  EXPECT_NEAR(kOneDegreeKm, 111.19, 0.01);
  // Uneven coordinates, where rounding would show a difference in the order of operations. The
  // last pair has a latitude past the pole, whose cosine is negative.
  for (const auto& [a, b] : {std::pair{geo::LatLon{41.055287, 29.022453}, geo::LatLon{41.061903, 28.994517}},
                             std::pair{geo::LatLon{-33.8688, 151.2093}, geo::LatLon{35.6762, 139.6503}},
                             std::pair{geo::LatLon{95.0, 10.0}, geo::LatLon{0.0, 170.0}}}) {
    EXPECT_EQ(geo::haversine_km(a.lat, a.lon, std::cos(a.lat * geo::kDegToRad), b.lat, b.lon,
                                std::cos(b.lat * geo::kDegToRad)),
              geo::haversine_km(a.lat, a.lon, b.lat, b.lon));
  }
}

TEST(Haversine, NeverNaNForNumbers) {
  // A latitude beyond the pole (stops may carry one) must still measure as a length.
  for (double lat : {95.0, -120.0, 180.0, 270.0}) {
    // Past 90 degrees the cosine turns negative and the longitude term is subtracted. At 95
    // degrees the value under the root is about 0.544 - 0.085; were it to leave the range 0 to 1,
    // the root or the arcsine would give NaN.
    const double d = k6::haversine_km(lat, 10.0, 0.0, 170.0);
    EXPECT_FALSE(std::isnan(d)) << lat;
    EXPECT_GE(d, 0.0) << lat;
    EXPECT_LE(d, 12742.0 * M_PI / 2 + 1e-9) << lat;
  }
}

// A degree of longitude is 111 km times the cosine of the latitude: 55.5 km at 60 degrees. The
// cosine is held at 0.001 or more, so at the pole 0.111 km remains and a division by this factor
// stays finite.
TEST(FlatFrame, KxShrinksWithLatitudeButNotToZero) {
  EXPECT_DOUBLE_EQ(k6::flat_frame_kx(0.0), 111.0);
  EXPECT_NEAR(k6::flat_frame_kx(60.0), 55.5, 1e-9);
  EXPECT_DOUBLE_EQ(k6::flat_frame_kx(90.0), 111.0 * 0.001);
}

// The result is the value interpolated at the nearest spot of the line. On the line from 0 to 10,
// the point at longitude 0.25 gives 2.5 whatever its offset to the side.
TEST(LocateOnPolyline, Cases) {
  const std::vector<LatLon> line = {{0, 0}, {0, 1}};
  const std::vector<double> values = {0, 10};
  // A segment of two equal points stands for its first point (no division by its zero length).
  const std::vector<LatLon> repeated = {{0, 0}, {0, 0}};
  const std::vector<double> repeated_values = {7, 9};
  // (0, 0) is exactly 111 km from both legs of the hook; the first leg's value wins.
  const std::vector<LatLon> hook = {{1, -1}, {1, 1}, {-1, 1}};
  // The nearest spots are the middles of both legs, with values 150 and 250; the case expects 150.
  const std::vector<double> hook_values = {100, 200, 300};
  struct Case {
    const char* what;
    // The cases hold references, so the vectors have to be declared before the table and outlive
    // it.
    const std::vector<LatLon>& points;
    const std::vector<double>& values;
    double lat, lon, expected;
  };
  const Case cases[] = {
      {"middle of the segment", line, values, 0, 0.5, 5},
      {"beyond the end clamps to it", line, values, 0, 2, 10},
      {"before the start clamps to it", line, values, 0, -3, 0},
      {"off to the side projects onto it", line, values, 0.2, 0.25, 2.5},
      {"degenerate segment is its first point", repeated, repeated_values, 0.3, 0.2, 7},
      {"a tie goes to the first segment", hook, hook_values, 0, 0, 150},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(k6::locate_on_polyline(c.points, c.values, c.lat, c.lon), c.expected, 1e-9) << c.what;
  }
  const std::vector<LatLon> one = {{5, 5}};
  const std::vector<double> one_value = {42};
  // A single point makes no segment: the result is 0, not the point's own value 42.
  EXPECT_EQ(k6::locate_on_polyline(one, one_value, 0, 0), 0.0);
}

// Two points with one value must throw; reading on would go past the end of the values.
TEST(LocateOnPolyline, TooFewValuesIsABrokenInvariant) {
  const std::vector<LatLon> line = {{0, 0}, {0, 1}};
  const std::vector<double> values = {0};
  EXPECT_THROW(k6::locate_on_polyline(line, values, 0, 0.5), InvariantError);
}

// The near distance is passed squared and in kilometres. An offset of 0.001 degrees is 0.111 km,
// below the 0.2 km given, and counts as 0. Beyond that distance the result is the great-circle
// length to the nearest spot.
TEST(DistanceToPolyline, Cases) {
  const std::vector<LatLon> line = {{0, 0}, {0, 1}};
  const double kx = k6::flat_frame_kx(0.0);
  struct Case {
    const char* what;
    double lat, lon, near_sq, expected;
  };
  const Case cases[] = {
      {"on the polyline", 0, 0.5, 0.0, 0.0},
      {"within the near distance", 0.001, 0.5, 0.2 * 0.2, 0.0},
      {"beside it, measured to the projection", 0.01, 0.5, 0.0, k6::haversine_km(0.01, 0.5, 0, 0.5)},
      {"beyond the end, measured to the end point", 0, 1.5, 0.01, k6::haversine_km(0, 1.5, 0, 1)},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(k6::distance_to_polyline_km(line, c.lat, c.lon, kx, c.near_sq), c.expected, 1e-9) << c.what;
  }
  // One point is always measured, however near.
  const std::vector<LatLon> one = {{0, 0}};
  // The point is only 11 m away and the near distance is 1 km, yet the length is returned instead
  // of 0.
  EXPECT_NEAR(k6::distance_to_polyline_km(one, 0.0001, 0, kx, 1.0), k6::haversine_km(0.0001, 0, 0, 0), 1e-12);
  EXPECT_GT(k6::distance_to_polyline_km(one, 0.0001, 0, kx, 1.0), 0.0);
}

// Holds what the cursor reads: the polylines, their boxes, the set of rail shapes and the limits
// in the configuration. A shape missing from the rail set gets the ordinary limit.
struct ShapeFixture {
  k6::ViewMap<std::vector<LatLon>> polylines;
  k6::ViewMap<k6::BoundingBox> boxes;
  k6::ViewSet rail;
  ValidationConfig config;

  void add(std::string_view id, std::vector<LatLon> points, bool with_box = true) {
    if (with_box && !points.empty()) {
      // The box starts at the first point. Starting from zeros would stretch each box to latitude
      // and longitude 0.
      k6::BoundingBox b{points[0].lat, points[0].lat, points[0].lon, points[0].lon};
      for (const LatLon& p : points) {
        b.min_lat = std::min(b.min_lat, p.lat);
        b.max_lat = std::max(b.max_lat, p.lat);
        b.min_lon = std::min(b.min_lon, p.lon);
        b.max_lon = std::max(b.max_lon, p.lon);
      }
      boxes.emplace(id, b);
    }
    // The points are moved away here, so the box has to be computed first.
    polylines.emplace(id, std::move(points));
  }

  // Drains the cursor until it returns nothing. Each call builds a new one, with the longitude
  // scale taken at the stop's latitude.
  std::vector<k6::ShapeDistance> all(std::span<const std::string_view> ids, double lat, double lon) {
    k6::ShapeDistanceCursor cursor{ids, polylines, rail, config, k6::flat_frame_kx(lat), boxes, lat, lon};
    std::vector<k6::ShapeDistance> out;
    while (auto d = k6::next_shape_distance(cursor)) out.push_back(*d);
    return out;
  }
};

TEST(NextShapeDistance, LimitsBoxesAndMissingPolylines) {
  ShapeFixture f;
  f.add("BUS", {{0, 0}, {0, 0.1}});
  f.add("RAIL", {{0, 0}, {0, 0.1}});
  f.add("NOBOX", {{0, 0}, {0, 0.1}}, false);
  f.add("EMPTY", {}, false);
  f.rail.insert("RAIL");
  // GONE has no polyline and EMPTY has no points; both are skipped, and the other three come back
  // in the order of this list.
  const std::string_view ids[] = {"GONE", "BUS", "EMPTY", "RAIL", "NOBOX"};

  // A stop 50 m off the line: within both limits, so every measured shape is at distance 0.
  const auto near = f.all(ids, 0.00045, 0.05);
  ASSERT_EQ(near.size(), 3u);
  EXPECT_EQ(near[0].shape_id, "BUS");
  EXPECT_DOUBLE_EQ(near[0].limit_km, 0.1);
  EXPECT_EQ(near[0].distance_km, 0.0);
  EXPECT_EQ(near[1].shape_id, "RAIL");
  EXPECT_DOUBLE_EQ(near[1].limit_km, 0.2);
  EXPECT_EQ(near[2].shape_id, "NOBOX");
  EXPECT_EQ(near[2].distance_km, 0.0);

  // 150 m off: beyond the bus limit, within the rail one.
  const auto mid = f.all(ids, 0.00135, 0.05);
  EXPECT_NEAR(mid[0].distance_km, k6::haversine_km(0.00135, 0.05, 0, 0.05), 1e-9);
  EXPECT_EQ(mid[1].distance_km, 0.0);

  // 5 km away and outside the widened box: measured to the shape, not to the box's nearest edge point.
  const std::string_view boxed[] = {"BUS"};
  f.add("DIAG", {{0, 0}, {0.1, 0.1}});
  const std::string_view diag[] = {"DIAG"};
  // The nearest corner of the box, (0.1, 0), is 5 km away. The diagonal itself is nearest at
  // (0.0725, 0.0725), about 11.4 km off, which is why the result must exceed the box distance by
  // more than 5 km.
  const auto far = f.all(diag, 0.145, 0.0);
  ASSERT_EQ(far.size(), 1u);
  EXPECT_NEAR(far[0].distance_km,
              k6::distance_to_polyline_km(f.polylines.at("DIAG"), 0.145, 0.0, k6::flat_frame_kx(0.145), 0.0), 1e-9);
  EXPECT_GT(far[0].distance_km, k6::haversine_km(0.145, 0.0, 0.1, 0.0) + 5.0);
  EXPECT_DOUBLE_EQ(f.all(boxed, 0, 0.2)[0].distance_km, k6::haversine_km(0, 0.2, 0, 0.1));
}

// The bound that lets the distant-pair search skip a pair must never fall below the distance it stands for.
TEST(HaversineBound, NeverBelowTheDistance) {
  struct Box {
    const char* what;
    double min_lat, max_lat, min_lon, max_lon;
  };
  const Box boxes[] = {
      {"a city at mid latitude", 40.9, 41.2, 28.7, 29.3}, {"a southern city", -34.0, -33.7, 150.9, 151.3},
      {"across the equator", -0.5, 0.5, 36.6, 37.0},      {"near a pole", 88.0, 90.0, -180.0, 180.0},
      {"a whole hemisphere", 0.0, 90.0, -180.0, 180.0},   {"a date-line crossing", 60.0, 61.0, 179.5, 180.0},
  };
  std::uint64_t state = 12345;
  // A linear congruential step that wraps at 64 bits. The top 53 bits divided by 2^53 give a
  // number from 0 up to but not including 1, the same on each platform, so a failing pair can be
  // reproduced.
  auto next = [&] {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<double>(state >> 11) / static_cast<double>(1ull << 53);
  };
  for (const Box& b : boxes) {
    // The bound is built once per box and then asked about points inside that box.
    const k6::HaversineBound bound(k6::BoundingBox{b.min_lat, b.max_lat, b.min_lon, b.max_lon});
    for (int i = 0; i < 20000; ++i) {
      const LatLon p{b.min_lat + next() * (b.max_lat - b.min_lat), b.min_lon + next() * (b.max_lon - b.min_lon)};
      const LatLon q{b.min_lat + next() * (b.max_lat - b.min_lat), b.min_lon + next() * (b.max_lon - b.min_lon)};
      // The comparison has no tolerance: a bound lower by one rounding step could already drop a
      // pair wrongly. The assertion stops at the first failure instead of printing thousands.
      ASSERT_GE(bound.km(p, q), k6::haversine_km(p.lat, p.lon, q.lat, q.lon)) << b.what << " " << i;
    }
    // Close to the points it bounds where it matters: a few kilometres apart in a city.
    if (std::string_view(b.what) == "a city at mid latitude") {
      const LatLon p{41.0, 29.0}, q{41.05, 29.05};
      // The points are about 7 km apart. A bound that is merely huge would pass the check above
      // but skip nothing, so 5 percent is the most it may add here.
      EXPECT_LT(bound.km(p, q), 1.05 * k6::haversine_km(p.lat, p.lon, q.lat, q.lon));
    }
  }
  const k6::HaversineBound any(k6::BoundingBox{40.0, 41.0, 28.0, 29.0});
  // Where no finite bound can be given, for NaN or for a longitude far outside the box, the answer
  // is infinity. No pair is skipped on that account.
  EXPECT_TRUE(std::isinf(any.km(LatLon{40.0, 28.0}, LatLon{std::nan(""), 28.0})));
  EXPECT_TRUE(std::isinf(any.km(LatLon{40.0, 28.0}, LatLon{40.0, 28.0 + 170.0})));
}

}  // namespace
