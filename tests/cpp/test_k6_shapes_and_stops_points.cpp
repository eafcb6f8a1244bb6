// The points of a shape by themselves: SHP_015, SHP_020, SHP_009.
#include <gtest/gtest.h>

#include "shapes_and_stops_feed.hpp"

using namespace quellard;
using namespace quellard::shapes_and_stops_testing;

namespace {

using Points = std::vector<std::pair<double, double>>;

// Sequences start at 1 because of the pre-increment, and rows follow list order, so the zero-based
// indexes in the expected texts below are positions in the Points list. Numbering restarts with
// each call, so a shape should get all its points in one call.
void add_points(ShapesAndStopsFeed& f, const std::string& shape, const Points& points) {
  std::uint32_t seq = 0;
  for (const auto& [lat, lon] : points) f.point(shape, lat, lon, ++seq);
}

// SHP_015 weighs points against length: 2 points over 12 km give 2 / 12 × 10 ≈ 1.7 per 10 km,
// below the required 2, while 2 points over 9 km give 2.2 and pass. The single point has length 0,
// for which no density can be worked out, and no notice is expected.
TEST(SparseShapes, PointsPerTenKilometres) {
  struct Case {
    const char* what;
    double length_km;
    int points;
    const char* observed;  // nullptr: no notice
  };
  const Case cases[] = {
      {"2 points over 12 km", 12, 2, "2 / 12.0km"},
      {"2 points over 9 km", 9, 2, nullptr},
      {"1 km or less", 1.0, 2, nullptr},
      {"a single point", 0, 1, nullptr},
  };
  for (const Case& c : cases) {
    ShapesAndStopsFeed f;
    f.line_shape("SH", 41.0, 29.0, c.points, c.length_km);
    const auto found = f.run({"SHP_015"});
    // A quiet case has to leave the loop here, since found[0] below would read past the end of an
    // empty vector.
    if (!c.observed) {
      EXPECT_TRUE(found.empty()) << c.what;
      continue;
    }
    ASSERT_EQ(found.size(), 1u) << c.what;
    EXPECT_EQ(found[0].observed_value, c.observed);
    EXPECT_EQ(found[0].expected_value, "≥ 2/10km");
    EXPECT_EQ(found[0].message,
              "'SH' güzergahı 12.0 km uzunluğunda ancak yalnızca 2 nokta var — yoğunluk 1.7 nokta/10km.");
  }
}

TEST(RepeatedShapePoints, FirstReturnToAPlace) {
  const std::pair<double, double> a{41.0, 29.0}, b{41.01, 29.0}, c{41.01, 29.01}, d{41.0, 29.01};
  Points ring5{a, b, c, d, a};
  // Here a is at index 0, b at 1 and 3, the six fillers at 4 to 9, and a returns only at 10. That
  // return is too far away to count, so the search must move on to b and give 1/3.
  Points first_beyond{a, b, c, b};
  for (int i = 0; i < 6; ++i) first_beyond.push_back({41.02 + i * 0.001, 29.0});
  first_beyond.push_back(a);
  // Eleven points, so a returns ten places after its start and nothing is expected; in ring5 it
  // returns after four places and is reported.
  Points ring11{
      a, b, c, d, {41.0, 29.005}, {41.0, 29.004}, {41.0, 29.003}, {41.0, 29.002}, {41.0, 29.0015}, {41.0, 29.001}, a};
  struct Case {
    const char* what;
    Points points;
    const char* observed;  // nullptr: no notice
  };
  // The expected text is i/j followed by the place. A, B, A, B, A holds the pairs 0/2, 0/4, 1/3
  // and 2/4, of which only 0/2 may be named. Equal neighbours such as 0 and 1 are not a return,
  // and a difference of 2e-6 degrees already makes a separate place.
  const Case cases[] = {
      {"A, B, A", {a, b, a}, "0/2: (41.000000,29.000000)"},
      {"consecutive duplicates only", {a, a, b}, nullptr},
      {"ring of five", ring5, "0/4: (41.000000,29.000000)"},
      {"ring of eleven: beyond the window", ring11, nullptr},
      {"latitudes 2e-6 apart", {a, b, {41.000002, 29.0}}, nullptr},
      {"smallest i, then smallest j", {a, b, a, b, a}, "0/2: (41.000000,29.000000)"},
      {"the first point repeated beyond its window", first_beyond, "1/3: (41.010000,29.000000)"},
  };
  for (const Case& c : cases) {
    ShapesAndStopsFeed f;
    add_points(f, "SH", c.points);
    const auto found = f.run({"SHP_020"});
    if (!c.observed) {
      EXPECT_TRUE(found.empty()) << c.what;
      continue;
    }
    ASSERT_EQ(found.size(), 1u) << c.what;
    EXPECT_EQ(found[0].observed_value, c.observed) << c.what;
    EXPECT_EQ(details_text(found[0]), "affected_shapes=1;example_shapes=SH") << c.what;
  }
}

// S2 and S10 return to the same place and share one notice; S3 returns elsewhere and gets its own.
// S10 is the one named although S2 was added first; as text "S10" sorts before "S2", and the
// shapes list has the same order.
TEST(RepeatedShapePoints, ShapesSharingAPlace) {
  ShapesAndStopsFeed f;
  f.route("R5", "5").route("R7", "7A");
  f.trip("T1", "R5", "S10").trip("T2", "R7", "S10");
  // 41.0000001 is 1e-7 degrees away from 41.0, close enough to count as the same place, unlike the
  // 2e-6 of the previous test.
  add_points(f, "S2", {{41.0, 29.0}, {41.01, 29.0}, {41.0000001, 29.0}});
  add_points(f, "S10", {{41.5, 29.0}, {41.0, 29.0}, {41.01, 29.0}, {41.02, 29.0}, {41.0, 29.0}});
  add_points(f, "S3", {{42.0, 29.0}, {42.01, 29.0}, {42.0, 29.0}});
  const auto found = f.run({"SHP_020"});
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].entity_id, "S10");
  // The first four characters are the index pair; substr(5) below skips the blank after the colon
  // and leaves the coordinates that the message repeats.
  EXPECT_EQ(found[0].observed_value.value().substr(0, 4), "1/4:");
  EXPECT_EQ(found[0].message,
            "[5, 7A] kodlu hatlara ait 'S10' güzergahında nokta 1 ile 4 neredeyse aynı konumda " +
                found[0].observed_value.value().substr(5) +
                " — tekrarlayan nokta. Aynı konum 2 güzergah şeklinde tekrarlanıyor (istasyon/makas geometrisi).");
  EXPECT_EQ(details_text(found[0]), "affected_shapes=1;example_shapes=S10;repeated_shapes=2;shapes=S10,S2");
  EXPECT_EQ(found[1].entity_id, "S3");
  EXPECT_EQ(found[1].message,
            "'S3' güzergahında nokta 0 ile 2 neredeyse aynı konumda (42.000000,29.000000) — tekrarlayan nokta.");

  ShapesAndStopsFeed g;
  // With twelve shapes at one place the count says 12, but the list of ids stops after ten, at
  // X09.
  for (int i = 0; i < 12; ++i) add_points(g, fmt::format("X{:02}", i), {{41.0, 29.0}, {41.01, 29.0}, {41.0, 29.0}});
  const auto twelve = g.run({"SHP_020"});
  ASSERT_EQ(twelve.size(), 1u);
  EXPECT_EQ(details_text(twelve[0]),
            "affected_shapes=1;example_shapes=X00;repeated_shapes=12;shapes=X00,X01,X02,X03,X04,X05,X06,X07,X08,X09");
}

// Fifty places are still reported one by one; with 51 a single feed notice takes their place and
// names five example shapes.
TEST(RepeatedShapePoints, ManyPlacesBecomeOneFeedNotice) {
  for (int places : {50, 51}) {
    ShapesAndStopsFeed f;
    for (int i = 0; i < places; ++i) {
      // Starts lie 0.01 degrees apart, far beyond the tolerance, so no two shapes merge and there
      // are as many places as shapes.
      const double lat = 40.0 + i * 0.01;
      add_points(f, fmt::format("S{:02}", i), {{lat, 29.0}, {lat + 0.001, 29.0}, {lat, 29.0}});
    }
    const auto found = f.run({"SHP_020"});
    if (places == 50) {
      EXPECT_EQ(found.size(), 50u);
      continue;
    }
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].entity_type, EntityType::Feed);
    EXPECT_EQ(found[0].observed_value, "51");
    EXPECT_EQ(found[0].message,
              "51 güzergah şeklinde tekrarlayan (neredeyse özdeş) nokta var — üretici kaynaklı yoğun nokta gürültüsü.");
    EXPECT_EQ(details_text(found[0]), "affected_shapes=51;example_shapes=S00, S01, S02, S03, S04");
    // Numbered as raised: the places it stands for were never built and took no numbers.
    EXPECT_LE(std::stoul(found[0].id.substr(found[0].id.find('#') + 1)), f.run().size());
  }
}

TEST(SelfIntersectingShapes, ProperCrossings) {
  Points long_shape;
  for (int i = 0; i < 400; ++i) long_shape.push_back({41.0 + i * 0.001, 29.0});
  // Segment 350 swings back across segment 10.
  long_shape[351] = {41.0105, 28.99};
  // Points 351 and 352 lie on either side of the meridian at latitude 41.0105, so the edge between
  // them cuts the edge from point 10 (41.010) to point 11 (41.011). Both lie past the first 301
  // points, so the crossing is not looked for.
  long_shape[352] = {41.0105, 29.01};
  struct Case {
    const char* what;
    Points points;
    const char* observed;  // nullptr: no notice
  };
  // Segments must cut through each other to count. In the first case (0,0)-(1,1) and (1,0)-(0,1)
  // meet at (0.5,0.5), and the extra point (0,2) keeps segment 2 from being the last, which is not
  // compared with the first. In the final case segment 0 is cut at (0,5) by 3-4 and at (0,3) by
  // 5-6, and only the earlier cut is named.
  const Case cases[] = {
      {"segments 0 and 2 cross", {{0, 0}, {1, 1}, {1, 0}, {0, 1}, {0, 2}}, "segment 0-1 ∩ 2-3"},
      {"bow tie: first and last segment skipped", {{0, 0}, {1, 1}, {1, 0}, {0, 1}}, nullptr},
      {"closed ring", {{0, 0}, {0, 1}, {1, 1}, {1, 0}, {0, 0}}, nullptr},
      {"touching at an end point", {{0, 0}, {0, 2}, {1, 2}, {1, 1}, {0, 1}, {-1, 1}}, nullptr},
      {"collinear overlap", {{0, 0}, {0, 2}, {1, 2}, {1, 3}, {0, 3}, {0, 1}}, nullptr},
      {"beyond the first 301 points", long_shape, nullptr},
      {"the first crossing only",
       {{0, 0}, {0, 10}, {5, 10}, {5, 5}, {-5, 5}, {-5, 3}, {5, 3}, {6, 3}},
       "segment 0-1 ∩ 3-4"},
  };
  for (const Case& c : cases) {
    ShapesAndStopsFeed f;
    add_points(f, "SH", c.points);
    const auto found = f.run({"SHP_009"});
    if (!c.observed) {
      EXPECT_TRUE(found.empty()) << c.what;
      continue;
    }
    ASSERT_EQ(found.size(), 1u) << c.what;
    EXPECT_EQ(found[0].observed_value, c.observed) << c.what;
  }
  ShapesAndStopsFeed f;
  add_points(f, "SH", {{0, 0}, {1, 1}, {1, 0}, {0, 1}, {0, 2}});
  EXPECT_EQ(f.run({"SHP_009"}).at(0).message,
            "'SH' güzergah şekli segment 0→1 ile segment 2→3 arasında kendisiyle kesişiyor.");
}

TEST(SelfIntersectingShapes, ShapesSharingACell) {
  auto cross_at = [](double lat, double lon) {
    // The path cuts itself at (lat + 0.005, lon + 0.005), where edges 0-1 and 2-3 meet. The fifth
    // point is needed so that edge 2-3 is not the last one.
    return Points{{lat, lon}, {lat + 0.01, lon + 0.01}, {lat + 0.01, lon}, {lat, lon + 0.01}, {lat, lon + 0.02}};
  };
  ShapesAndStopsFeed f;
  // The route belongs to S2, not to S10, which the shared notice names; the expected message
  // accordingly starts without a route code.
  f.route("R5", "5").trip("T1", "R5", "S2");
  add_points(f, "S2", cross_at(41.0001, 29.0001));
  add_points(f, "S10", cross_at(41.0002, 29.0002));
  add_points(f, "N", cross_at(41.0006, 29.0002));  // the neighbouring cell
  const auto found = f.run({"SHP_009"});
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].entity_id, "S10");
  EXPECT_EQ(found[0].message,
            "'S10' güzergah şekli segment 0→1 ile segment 2→3 arasında kendisiyle kesişiyor. Aynı kesişme 2 güzergah "
            "şeklinde tekrarlanıyor (makas/istasyon yaklaşması).");
  EXPECT_EQ(details_text(found[0]), "affected_shapes=1;example_shapes=S10;repeated_shapes=2;shapes=S10,S2");
  // N comes second although its id sorts before "S10" as text, so the notices are not in order of
  // their ids.
  EXPECT_EQ(found[1].entity_id, "N");

  ShapesAndStopsFeed g;
  // Starts 0.01 degrees apart give each of the 51 shapes a cell of its own, and the result
  // collapses into one feed notice with five examples.
  for (int i = 0; i < 51; ++i) add_points(g, fmt::format("C{:02}", i), cross_at(40.0 + 0.01 * i, 29.0));
  const auto many = g.run({"SHP_009"});
  ASSERT_EQ(many.size(), 1u);
  EXPECT_EQ(many[0].observed_value, "51");
  EXPECT_EQ(
      many[0].message,
      "51 güzergah şekli kendisiyle kesişiyor — çoğu kavşak/durak geometrisindeki yakın-segment mikro-kesişmedir.");
  EXPECT_EQ(details_text(many[0]), "affected_shapes=51;example_shapes=C00, C01, C02, C03, C04");
}

}  // namespace
