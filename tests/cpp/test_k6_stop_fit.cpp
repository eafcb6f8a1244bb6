// A trip's stops fitted to its shape together: which places the fit takes and which segments it measures.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/geometry.hpp"
#include "k6_analytics/geo_speed/stop_fit.hpp"

using namespace quellard;
using k6::ShapePlace;

namespace {

// Two table-driven tests drive the stop fit with small hand-made shapes. The first passes
// candidate places for each row to the fit and checks the length it gives each segment between
// neighbouring rows, with NaN marking a segment that gets no length along the shape. The second
// builds coordinates from kilometre offsets, measures them, and checks which points are reported
// as turn-backs, the same kind of distances the first test hands to the fit.
constexpr double kStraight = NAN;

TEST(K6StopFit, SegmentsAlongTheTripsOwnPath) {
  struct Case {
    const char* name;
    std::vector<std::vector<ShapePlace>> rows;  // each row's places (km along, km away); none: no coordinates
    // One entry fewer than rows. Lengths are positive even when the trip runs against the shape:
    // places 2.5, 1, 0 give 1.5 and 1.
    std::vector<double> along;                  // per segment; kStraight where the straight line stands
    // A segment with such a point strictly between its places expects kStraight, as 0.5 to 4.9
    // does across 2.7. A stop exactly on the point keeps both its segments.
    std::vector<double> turn_backs{};           // km along the shape where it turns back on itself
  };
  // Where a row has several places, its neighbours decide. The spur's junction could be at 1.01 or
  // 1.99; after 1.5 and before 3.5 only 1.99 keeps the order, giving 1.5, 0.49 and 1.51.
  const std::vector<Case> cases = {
      {"passed once, in order", {{{0, 0}}, {{1, 0.01}}, {{2.5, 0}}}, {1, 1.5}},
      {"against a shape drawn the other way", {{{2.5, 0}}, {{1, 0}}, {{0, 0}}}, {1.5, 1}},
      {"a spur's junction served on the way back",
       {{{0, 0}}, {{1.5, 0}}, {{1.01, 0.005}, {1.99, 0.005}}, {{3.5, 0}}},
       {1.5, 1.99 - 1.5, 1.51}},
      {"a nearer pass ahead, the other one on a parallel street",
       {{{0, 0}}, {{1, 0.09}, {2.12, 0}}, {{3.5, 0}}},
       {2.12, 3.5 - 2.12}},
      {"a shape drawn for both directions, the trip on its later pass", {{{1, 0}, {3, 0}}, {{0, 0}, {4, 0}}}, {1}},
      {"the same, stops on the later pass's side", {{{1, 0.02}, {3, 0.005}}, {{0, 0.02}, {4, 0.005}}}, {1}},
      {"a loop's depot served at both ends",
       {{{0, 0}, {4, 0}}, {{1, 0}}, {{2, 0}}, {{3, 0}}, {{0, 0}, {4, 0}}},
       {1, 1, 1, 1}},
      {"two stops served in the opposite order to the shape",
       {{{0, 0}}, {{2, 0}}, {{1, 0}}, {{3, 0}}},
       {kStraight, kStraight, kStraight}},
      {"stops a little out of line with the street", {{{0, 0}}, {{1, 0}}, {{0.98, 0}}, {{2, 0}}}, {1, 0.02, 1.02}},
      {"a row without coordinates", {{{0, 0}}, {}, {{2, 0}}}, {kStraight, kStraight}},
      {"a stop far from the shape keeps its nearest point", {{{0, 0}}, {{1, 0.3}}, {{2, 0}}}, {1, 1}},
      {"a trip past the end of its shape's one loop",
       {{{1, 0}}, {{2, 0}}, {{3, 0}}, {{0, 0}, {4, 0}}, {{1, 0}}},
       {1, 1, 1, kStraight}},
      {"a segment across a turn-back spike", {{{0.5, 0}}, {{4.9, 0.01}}, {{6.25, 0}}}, {kStraight, 1.35}, {2.7}},
      {"a stop at the tip of a turn-back", {{{0, 0}}, {{1, 0}}, {{2, 0}}}, {1, 1}, {1}},
      {"against the shape, across a turn-back", {{{3, 0}}, {{2, 0}}, {{0, 0}}}, {1, kStraight}, {1.5}},
  };
  k6::StopFitScratch scratch;
  std::vector<double> along;
  for (const Case& c : cases) {
    // The spans only view the case's rows, so the case must outlive the call.
    std::vector<std::span<const ShapePlace>> rows(c.rows.begin(), c.rows.end());
    k6::fit_stops_on_shape(rows, 0.1, c.turn_backs, scratch, along);
    // Stops the test on a size mismatch, since the loop below indexes both vectors.
    ASSERT_EQ(along.size(), c.along.size()) << c.name;
    for (std::size_t i = 0; i < along.size(); ++i) {
      // NaN compares unequal even to itself, so it needs its own check.
      if (std::isnan(c.along[i])) {
        EXPECT_TRUE(std::isnan(along[i])) << c.name << " " << i << " " << along[i];
      } else {
        EXPECT_NEAR(along[i], c.along[i], 1e-9) << c.name << " " << i;
      }
    }
  }
}

// Points `km` east and north of 1.266 S 36.823 E, in degrees.
std::vector<k6::LatLon> near_nairobi(const std::vector<std::pair<double, double>>& km) {
  constexpr double kKmPerDegree = 111.19492664455873;
  std::vector<k6::LatLon> out;
  for (const auto& [east, north] : km) {
    // A degree of longitude shrinks with the cosine of the latitude, so east offsets are divided
    // by it. The base latitude serves for all points, which is close enough over a few kilometres.
    out.push_back({-1.266 + north / kKmPerDegree, 36.823 + east / (kKmPerDegree * std::cos(-1.266 * geo::kDegToRad))});
  }
  return out;
}

TEST(K6StopFit, TurnBacksOfAShape) {
  struct Case {
    const char* name;
    std::vector<std::pair<double, double>> km;  // east, north
    // Indices into km, turned into distances along the shape before comparing. A repeated tip is
    // expected once, not once per copy.
    std::vector<std::size_t> at;                // the points where the shape turns back
  };
  const std::vector<Case> cases = {
      {"a traced spike",
       {{0, 0.5}, {0, 0}, {0.15, -0.87}, {1.22, -0.06}, {-0.05, -1.14}, {-0.07, -1.65}, {0, -3}},
       {3}},
      {"its point repeated",
       {{0, 0.5}, {0, 0}, {0.15, -0.87}, {1.22, -0.06}, {1.22, -0.06}, {1.22, -0.06}, {-0.05, -1.14}, {0, -3}},
       {3}},
      {"out and back, twice", {{0, 0}, {1, 0}, {0, 0}, {0.5, 0}}, {1, 2}},
      {"a turn of 140 degrees", {{0, 0}, {1, 0}, {1 - 0.766, 0.643}}, {}},
      {"a leg of 0.2 km or less", {{0, 0}, {1, 0}, {0.85, 0.001}, {0.85, 1}}, {}},
      {"a U-turn of two right angles", {{0, 0}, {2, 0}, {2, 0.3}, {0, 0.3}}, {}},
      {"a shape of one point", {{0, 0}}, {}},
  };
  // Reused between cases, so entries left from an earlier case would fail the ones expecting none.
  std::vector<double> turn_backs;
  for (const Case& c : cases) {
    const std::vector<k6::LatLon> points = near_nairobi(c.km);
    std::vector<double> segment_km, cum_km;
    geo::measure_polyline(points, segment_km, cum_km);
    k6::shape_turn_backs(points, cum_km, turn_backs);
    std::vector<double> expected;
    for (std::size_t k : c.at) expected.push_back(cum_km[k]);
    // Exact equality works because the expected values are read from the same cum_km passed to the
    // call.
    EXPECT_EQ(turn_backs, expected) << c.name;
  }
}

}  // namespace
