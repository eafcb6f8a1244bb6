// shape_dist_traveled in shapes.txt and stop_times.txt: SHP_023, SHP_028, SHP_029, STM_017, SHP_030, SHP_024,
// SHP_025.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "shapes_and_stops_feed.hpp"

using namespace quellard;
using namespace quellard::shapes_and_stops_testing;

namespace {

// Metres north of 41.0 as a latitude.
double north(double m) { return 41.0 + lat_degrees(m / 1000.0); }

// Each case has a single pair of points. When the distance does not grow, the gap on the ground
// picks the code: no gap gives SHP_023, 0.5 m gives SHP_029 and 5 m gives SHP_028. Distances count
// as equal within a small tolerance: 5e-10 more is still a stall, 2e-6 more is growth.
TEST(ShapeDistStalls, OneNoticePerCodeAndShape) {
  struct Case {
    const char* what;
    double lat_b;
    double dist_b;
    const char* rule;  // nullptr: no notice
    const char* observed;
  };
  const Case cases[] = {
      {"same place", 41.0, 100.0000000005, "SHP_023", "dist=100.0000, (41.000000,29.000000)"},
      {"half a metre apart", north(0.5), 100.0, "SHP_029", "dist=100.0000, Δ≈0.50m"},
      {"five metres apart", north(5), 100.0, "SHP_028", nullptr},
      {"distance still grows", 41.0, 100.000002, nullptr, nullptr},
      {"second point without distance", 41.0, kNoValue, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    ShapesAndStopsFeed f;
    f.point("SH", 41.0, 29.0, 1, 100.0).point("SH", c.lat_b, 29.0, 2, c.dist_b);
    // The three codes run together, so a pair reported under two of them would fail the size check
    // below.
    const auto found = f.run({"SHP_023", "SHP_028", "SHP_029"});
    if (!c.rule) {
      EXPECT_TRUE(found.empty()) << c.what;
      continue;
    }
    ASSERT_EQ(found.size(), 1u) << c.what;
    EXPECT_EQ(found[0].rule_id, c.rule) << c.what;
    EXPECT_EQ(found[0].entity_id, "SH");
    EXPECT_EQ(found[0].field, "shape_dist_traveled");
    // A null observed next to a rule means that the text is not compared here; the next test
    // checks the SHP_028 text.
    if (c.observed) {
      EXPECT_EQ(found[0].observed_value, c.observed) << c.what;
    }
  }
}

// In sequence order the usable points are 1, 2, 4, 5, 6 and 7. The first five are identical and
// form four stalled pairs, yet SHP_023 is raised once; the step from 6 to 7 keeps 152.5 over 5 m
// and adds SHP_028.
TEST(ShapeDistStalls, TextsAndWalkOrder) {
  ShapesAndStopsFeed f;
  f.route("A", "10").route("B", "10A").trip("T1", "A", "S7").trip("T2", "B", "S7");
  // Rows out of sequence in the file, five repeated points, then a stall 5 m apart; a point without coordinates
  // between two repeated ones drops out before pairing.
  f.point("S7", north(5), 29.0, 7, 152.5)
      .point("S7", 41.0, 29.0, 1, 152.5)
      .point("S7", 41.0, 29.0, 2, 152.5)
      .point("S7", kNoValue, 29.0, 3, 999.0)
      .point("S7", 41.0, 29.0, 4, 152.5)
      .point("S7", 41.0, 29.0, 5, 152.5)
      .point("S7", 41.0, 29.0, 6, 152.5);
  const auto found = f.run({"SHP_023", "SHP_028", "SHP_029"});
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].rule_id, "SHP_023");
  EXPECT_EQ(found[0].message,
            "[10, 10A] kodlu hatlara ait 'S7' şeklinde art arda iki noktanın shape_dist_traveled (152.5000) ve "
            "koordinatları aynı — tekrar eden nokta.");
  // A repeated point has no better value to suggest, so the field stays empty, while SHP_028 below
  // asks for a growing distance.
  EXPECT_FALSE(found[0].expected_value);
  EXPECT_EQ(found[1].rule_id, "SHP_028");
  EXPECT_EQ(found[1].observed_value, fmt::format("dist=152.5000, (41.000000,29.000000)→({:.6f},29.000000)", north(5)));
  EXPECT_EQ(found[1].expected_value, "artan dist");
}

// T1..Tn on route R1 with shape `shape` and rows without shape_dist_traveled.
void add_trips_without_dist(ShapesAndStopsFeed& f, std::initializer_list<std::pair<const char*, const char*>> trips) {
  // Both rows have a time but no distance, which is what makes a trip affected. The first
  // departure, 07:05:30, shows up in messages as 07:05.
  for (const auto& [trip, shape] : trips) {
    f.trip(trip, "R1", shape).rows(trip, {{"A", hms(7, 5, 30)}, {"B", hms(7, 10)}});
  }
}

// T3 carries distances, which keeps the finding from becoming feed-wide, so T1 and T2 are named
// one by one. T2 has no departure time, and its message leaves the clock part out instead of
// printing a blank one.
TEST(TripsMissingShapeDist, PerTripNotices) {
  ShapesAndStopsFeed f;
  f.route("R1", "1");
  add_trips_without_dist(f, {{"T1", "X"}});
  f.trip("T2", "R1", "X").rows("T2", {{"A"}, {"B"}});                                  // no first departure
  f.trip("T3", "R1", "X").rows("T3", {{"A", hms(9, 0), 0.0}, {"B", hms(9, 5), 1.0}});  // fully measured
  const auto found = f.run({"STM_017"});
  ASSERT_EQ(found.size(), 2u);
  std::map<std::string, const Notice*> by_trip;
  // The map holds pointers into found, so found must stay alive and unchanged for as long as
  // by_trip is used.
  for (const Notice& n : found) by_trip[*n.entity_id] = &n;
  const Notice& t1 = *by_trip.at("T1");
  EXPECT_EQ(t1.entity_type, EntityType::Trip);
  EXPECT_EQ(t1.line, 2u);
  EXPECT_EQ(t1.message,
            "'R1' hattının 07:05 seferinde güzergah mesafe bilgisi (shape_dist_traveled) eksik — durak konumları "
            "doğrulanamıyor.");
  EXPECT_TRUE(by_trip.at("T2")->message.starts_with("'R1' hattının seferinde güzergah")) << by_trip.at("T2")->message;
}

// One affected trip is not gathered into a feed notice even though no row of the feed has a
// distance; two trips are enough for that in FeedWideShapeOfATripGivenTwiceIsItsLastRecordWithOne.
TEST(TripsMissingShapeDist, OneAffectedTripStaysPerTripEvenWithoutAnyDistance) {
  ShapesAndStopsFeed f;
  f.route("R1");
  add_trips_without_dist(f, {{"T1", "X"}});
  const auto found = f.run({"STM_017"});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].entity_type, EntityType::Trip);
}

TEST(TripsMissingShapeDist, FeedWideWhenNoRowHasDistance) {
  ShapesAndStopsFeed f;
  f.route("R1");
  add_trips_without_dist(f, {{"T1", "X"}, {"T2", "X"}, {"T3", "Y"}});
  const auto found = f.run({"STM_017"});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].entity_type, EntityType::Feed);
  EXPECT_FALSE(found[0].entity_id);
  EXPECT_FALSE(found[0].line);
  // The observed value counts trips. The 2 in the message counts distinct shapes, X and Y, as all
  // three trips run on the single route R1.
  EXPECT_EQ(found[0].observed_value, "3");
  EXPECT_EQ(found[0].message,
            "Feed genelinde shape_dist_traveled hiç kullanılmamış: 2 güzergaha ait 3 sefer etkileniyor — durak "
            "konumları güzergah üzerinde doğrulanamıyor.");

  // Once another trip's rows carry distances, each affected trip is named.
  f.trip("T4", "R1", "Y").rows("T4", {{"A", hms(9, 0), 0.0}});
  // T4 is measured and therefore not affected itself, which leaves T1, T2 and T3.
  EXPECT_EQ(f.run({"STM_017"}).size(), 3u);
}

// T2 has three records, with shape X, with Y and with none. Its last record that has a shape gives
// Y, so the shapes are X from T1 and Y from T2. Going by T2's first record would leave X alone and
// a count of 1. The repeated records do not raise the trip count, which stays at 2.
TEST(TripsMissingShapeDist, FeedWideShapeOfATripGivenTwiceIsItsLastRecordWithOne) {
  ShapesAndStopsFeed f;
  f.route("R1");
  add_trips_without_dist(f, {{"T1", "X"}, {"T2", "X"}});
  f.trip("T2", "R1", "Y").trip("T2", "R1", "");
  const auto found = f.run({"STM_017"});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].observed_value, "2");
  EXPECT_NE(found[0].message.find(": 2 güzergaha ait 2 sefer"), std::string::npos) << found[0].message;
}

TEST(TripsMissingShapeDist, RailRoutesLeftOut) {
  // Types 2, 12 and the range from 100 up to 117 are left out as rail. The second loop covers the
  // other side of the edge: 118 and a route without a type are still checked.
  for (std::uint32_t type : {2u, 12u, 100u, 109u, 117u}) {
    ShapesAndStopsFeed f;
    f.route("R1", std::nullopt, type);
    add_trips_without_dist(f, {{"T1", "X"}});
    EXPECT_TRUE(f.run({"STM_017"}).empty()) << type;
  }
  for (std::optional<std::uint32_t> type : {std::optional<std::uint32_t>(118), std::optional<std::uint32_t>()}) {
    ShapesAndStopsFeed f;
    f.route("R1", std::nullopt, type);
    add_trips_without_dist(f, {{"T1", "X"}});
    EXPECT_EQ(f.run({"STM_017"}).size(), 1u);
  }
}

TEST(ShapePointsMissingDist, CountsAndExamples) {
  ShapesAndStopsFeed f;
  f.route("R1");
  // Points 0, 1 and 2 get the distances 0, 100 and 200 and the other seven get none, hence 3/10 in
  // the observed value and 7/10 in the message.
  for (int i = 0; i < 10; ++i) f.point("S2", 41.0 + i * 0.001, 29.0, i + 1, i < 3 ? i * 100.0 : kNoValue);
  // The ids are out of text order to show that the examples keep the order of entry and stop after
  // three: T5, T1, T4.
  for (const char* trip : {"T5", "T1", "T4", "T2", "T3"}) {
    f.trip(trip, "R1", "S2").rows(trip, {{"A", kAbsent, 0.0}, {"B", kAbsent, 200.0}});
  }
  // No distances at all on S10: reported once one trip gives distances; S3 has every distance.
  f.point("S10", 41.0, 29.0, 1).point("S10", 41.1, 29.0, 2);
  f.point("S3", 41.0, 29.0, 1, 0.0).point("S3", 41.1, 29.0, 2, 5.0);
  // One measured row out of two is enough for U1 to count as a trip that gives distances.
  f.trip("U1", "R1", "S10").rows("U1", {{"A"}, {"B", kAbsent, 3.0}});
  f.trip("U2", "R1", "S3").rows("U2", {{"A", kAbsent, 0.0}});
  // Trips that give no distances, or name a shape without points, add nothing.
  f.trip("U3", "R1", "S2").rows("U3", {{"A"}});
  f.trip("U4", "R1", "NOPOINTS").rows("U4", {{"A", kAbsent, 1.0}});
  const auto found = f.run({"SHP_030"});
  ASSERT_EQ(found.size(), 2u);
  // S2 was entered first, but "S10" sorts before "S2" as text.
  EXPECT_EQ(found[0].entity_id, "S10");
  EXPECT_EQ(found[0].observed_value, "0/2 shape noktası");
  EXPECT_EQ(found[1].entity_id, "S2");
  EXPECT_EQ(found[1].observed_value, "3/10 shape noktası");
  EXPECT_EQ(found[1].expected_value, "tüm shape noktalarında değer");
  EXPECT_EQ(found[1].message,
            "'S2' shape'i kullanan 5 trip stop_times.txt'te shape_dist_traveled kullanıyor, ancak shape noktalarının "
            "7/10 tanesinde shapes.txt shape_dist_traveled değeri eksik.");
  EXPECT_EQ(details_text(found[1]),
            "affected_trip_count=5;representative_trip_ids=T5,T1,T4;shape_point_count=10;"
            "shape_points_missing_dist=7;shape_points_with_dist=3");
}

// A north-running shape of 1 km measured in metres, and one trip on it with a single row.
ShapesAndStopsFeed measured_line(double stop_lat, double row_dist, std::uint32_t route_type = 3) {
  ShapesAndStopsFeed f;
  f.route("R1", std::nullopt, route_type);
  // Distances equal metres north of the first point, so the gap to expect is the difference
  // between the stop's metres and row_dist.
  f.point("SH", 41.0, 29.0, 1, 0.0).point("SH", north(1000), 29.0, 2, 1000.0);
  f.stop("ST", stop_lat, 29.0, "Çarşı");
  f.trip("T1", "R1", "SH").rows("T1", {{"ST", kAbsent, row_dist}});
  return f;
}

TEST(StopTimesDistPosition, StopFarFromItsDistance) {
  // The stop stands 800 m along the line and its row says 500, so it is 300 m off, beyond the
  // limit of 100 m.
  ShapesAndStopsFeed f = measured_line(north(800), 500.0);
  auto found = f.run({"SHP_024"});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].entity_id, "ST");
  EXPECT_EQ(found[0].file, "stop_times.txt");
  EXPECT_EQ(found[0].line, 2u);
  EXPECT_EQ(found[0].observed_value, "300.0m shape 'SH'daki sdt=500.000");
  EXPECT_EQ(found[0].expected_value, "≤ 100m");
  EXPECT_EQ(found[0].message,
            "'Çarşı' durağı (shape_dist_traveled=500.000) shape_dist_traveled konumundan 300.0m uzakta (eşik: 100m).");

  // A second trip over the same shape and stop adds nothing; the stop on another far shape is named again.
  f.trip("T2", "R1", "SH").rows("T2", {{"ST", kAbsent, 500.0}});
  f.point("SH2", 41.0, 29.0, 1, 0.0).point("SH2", north(1000), 29.0, 2, 1000.0);
  // SH2 has the same geometry as SH under another id. The row puts the stop at 100 m while it
  // stands at 800 m, hence 700.0m.
  f.trip("T3", "R1", "SH2").rows("T3", {{"ST", kAbsent, 100.0}});
  found = f.run({"SHP_024"});
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[1].observed_value, "700.0m shape 'SH2'daki sdt=100.000");
}

TEST(StopTimesDistPosition, Placement) {
  struct Case {
    const char* what;
    double stop_m;
    double dist;
    std::uint32_t route_type;
    bool reported;
  };
  // Distances outside the shape are held at its ends: -50 lands on the first point and 5000 on the
  // last, each time exactly where the stop is. The other gaps are 90 m against 100, then 150 m and
  // 250 m against the rail limit of 200.
  const Case cases[] = {
      {"before the first point sits on it", 0.0, -50.0, 3, false},
      {"beyond the last point sits on it", 1000.0, 5000.0, 3, false},
      {"within the limit", 590.0, 500.0, 3, false},
      {"rail limit 200 m", 650.0, 500.0, 2, false},
      {"beyond the rail limit", 750.0, 500.0, 2, true},
  };
  for (const Case& c : cases) {
    ShapesAndStopsFeed f = measured_line(north(c.stop_m), c.dist, c.route_type);
    EXPECT_EQ(f.run({"SHP_024"}).size(), c.reported ? 1u : 0u) << c.what;
  }
  // Two points whose distances differ by less than 1e-9 place the row on the earlier one.
  ShapesAndStopsFeed f;
  f.route("R1");
  // The row's 500.0 falls between two points that are 9e-10 apart in distance but 900 m apart on
  // the ground. Interpolation would put it about 500 m north and raise a notice, so an empty
  // result shows that the earlier point was used.
  f.point("SH", 41.0, 29.0, 1, 500.0 - 5e-10).point("SH", north(900), 29.0, 2, 500.0 + 4e-10);
  f.stop("ST", 41.0, 29.0).trip("T1", "R1", "SH").rows("T1", {{"ST", kAbsent, 500.0}});
  EXPECT_TRUE(f.run({"SHP_024"}).empty());
  // A shape with one measured point gives nothing.
  ShapesAndStopsFeed g;
  // Only the first point has a distance. The stop lies a whole degree of latitude north of it, so
  // placing the row on that point would have raised a notice.
  g.route("R1").point("SH", 41.0, 29.0, 1, 0.0).point("SH", 41.5, 29.0, 2);
  g.stop("ST", 42.0, 29.0).trip("T1", "R1", "SH").rows("T1", {{"ST", kAbsent, 0.0}});
  EXPECT_TRUE(g.run({"SHP_024"}).empty());
}

TEST(StopTimesDistBeyondShape, Cases) {
  struct Case {
    const char* what;
    std::vector<double> point_dists;
    double row_max;
    const char* expected;  // nullptr: no notice
  };
  // The margin is a thousandth of the greatest distance, and the expected text shows that distance
  // without the margin. One unmeasured point silences the rule for the whole shape, even with a
  // row at 5000. If all distances are negative the greatest is taken as 0, so 0.5 lies beyond it.
  const Case cases[] = {
      {"within the margin", {0, 500, 1000}, 1000.5, nullptr},
      {"beyond 1000 × 1.001", {0, 500, 1000}, 1001, "≤ 1000.000"},
      {"a point without distance", {0, kNoValue, 1000}, 5000, nullptr},
      {"all negative distances: the greatest is 0", {-30, -20, -10}, 0.5, "≤ 0.000"},
  };
  for (const Case& c : cases) {
    ShapesAndStopsFeed f;
    f.route("R1", "1");
    for (std::size_t i = 0; i < c.point_dists.size(); ++i) {
      f.point("SH", 41.0 + 0.01 * i, 29.0, static_cast<std::uint32_t>(i + 1), c.point_dists[i]);
    }
    // Row C has no distance; it must neither hide the trip nor change the greatest value, which
    // comes from B.
    f.trip("T1", "R1", "SH").rows("T1", {{"A", kAbsent, 0.0}, {"B", kAbsent, c.row_max}, {"C"}});
    const auto found = f.run({"SHP_025"});
    if (!c.expected) {
      EXPECT_TRUE(found.empty()) << c.what;
      continue;
    }
    ASSERT_EQ(found.size(), 1u) << c.what;
    EXPECT_EQ(found[0].expected_value, c.expected) << c.what;
    EXPECT_EQ(found[0].entity_id, "T1");
  }
  ShapesAndStopsFeed f;
  f.route("R1").point("SH", 41.0, 29.0, 1, 0.0).point("SH", 41.1, 29.0, 2, 1000.0);
  // T1 has two records in trips.txt but one set of rows; a notice is expected for each record,
  // hence two.
  f.trip("T1", "R1", "SH").trip("T1", "R1", "SH").rows("T1", {{"A", kAbsent, 1001.0}});
  const auto twice = f.run({"SHP_025"});
  ASSERT_EQ(twice.size(), 2u);
  EXPECT_EQ(twice[0].observed_value, "1001.000");
  EXPECT_EQ(twice[0].message,
            "'R1' hattının seferinde stop_times shape_dist_traveled (1001.000) şeklin maksimum değerini (1000.000) "
            "aşıyor.");
  // A trip without distances in its rows is never reported.
  ShapesAndStopsFeed g;
  g.route("R1").point("SH", 41.0, 29.0, 1, 0.0).point("SH", 41.1, 29.0, 2, 10.0);
  g.trip("T1", "R1", "SH").rows("T1", {{"A"}});
  EXPECT_TRUE(g.run({"SHP_025"}).empty());
}

TEST(StopTimesDistBeyondShape, RunsReadInPartsKeepTripOrder) {
  // More runs than one part reads: the trips beyond the shape are found in every part and reported in trips.txt's
  // order.
  ShapesAndStopsFeed f;
  f.route("R1").point("SH", 41.0, 29.0, 1, 0.0).point("SH", 41.1, 29.0, 2, 1000.0);
  // An early, a middle and the very last trip are beyond the shape, so findings lost in a part or
  // parts joined in the wrong order would show in the ids below.
  const std::set<int> beyond = {3, 4100, 9000};
  for (int k = 0; k < 9001; ++k) {
    const std::string trip = "T" + std::to_string(k);
    // The shape ends at 1000: a trip reaching 1500 is beyond it, one reaching 900 is not.
    f.trip(trip, "R1", "SH").rows(trip, {{"A", kAbsent, 0.0}, {"B", kAbsent, beyond.contains(k) ? 1500.0 : 900.0}});
  }
  const auto found = f.run({"SHP_025"});
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].entity_id, "T3");
  EXPECT_EQ(found[1].entity_id, "T4100");
  EXPECT_EQ(found[2].entity_id, "T9000");
}

}  // namespace
