// A trip's stops fitted to its shape together: which places the fit takes and which segments it measures.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "k6_analytics/geo_speed/stop_fit.hpp"

using namespace quellard;
using k6::ShapePlace;

namespace {

constexpr double kStraight = NAN;

TEST(K6StopFit, SegmentsAlongTheTripsOwnPath) {
  struct Case {
    const char* name;
    std::vector<std::vector<ShapePlace>> rows;  // each row's places (km along, km away); none: no coordinates
    std::vector<double> along;                  // per segment; kStraight where the straight line stands
  };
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
  };
  k6::StopFitScratch scratch;
  std::vector<double> along;
  for (const Case& c : cases) {
    std::vector<std::span<const ShapePlace>> rows(c.rows.begin(), c.rows.end());
    k6::fit_stops_on_shape(rows, 0.1, scratch, along);
    ASSERT_EQ(along.size(), c.along.size()) << c.name;
    for (std::size_t i = 0; i < along.size(); ++i) {
      if (std::isnan(c.along[i])) {
        EXPECT_TRUE(std::isnan(along[i])) << c.name << " " << i << " " << along[i];
      } else {
        EXPECT_NEAR(along[i], c.along[i], 1e-9) << c.name << " " << i;
      }
    }
  }
}

}  // namespace
