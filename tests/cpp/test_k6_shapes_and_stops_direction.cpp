// Shapes against their trips' stops: SHP_016 (drawn backwards), SHP_017 (stops stepping back), SHP_014 (shape ends
// away from the terminal stops).
#include <gtest/gtest.h>

#include "shapes_and_stops_feed.hpp"

using namespace quellard;
using namespace quellard::shapes_and_stops_testing;

namespace {

// Stop "K<km>" on the meridian 29.0, `km` north of 41.0.
std::string km_stop(ShapesAndStopsFeed& f, double km, double east_m = 0) {
  // The east offset joins the id only when it is not zero, and fmt writes whole doubles without
  // decimals: 9 km and 400 m give "K9E400", 10 km gives "K10". The expected texts below rely on
  // these ids.
  const std::string id = fmt::format("K{}{}", km, east_m != 0 ? fmt::format("E{}", east_m) : "");
  // Latitude comes first because a degree of longitude shrinks northwards, so lon_plus needs it to
  // turn metres into degrees.
  const double lat = lat_plus(41.0, km * 1000);
  f.stop(id, lat, lon_plus(lat, 29.0, east_m));
  return id;
}

// A straight 10 km shape drawn from 41.0 northwards, one point per km.
void ten_km_shape(ShapesAndStopsFeed& f, const std::string& shape = "SH") { f.line_shape(shape, 41.0, 29.0, 11, 1.0); }

TEST(ReversedShapes, FirstStopNearTheEnd) {
  ShapesAndStopsFeed f;
  f.route("R1", "34");
  ten_km_shape(f);
  f.trip("T1", "R1", "SH").rows("T1", {{km_stop(f, 10)}, {km_stop(f, 0)}});
  const auto found = f.run({"SHP_016"});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].entity_id, "SH");
  EXPECT_EQ(found[0].observed_value, "SH");
  EXPECT_EQ(found[0].file, "trips.txt");
  // The two figures are the first stop's position along the shape and the shape's length, equal
  // here because K10 is the end point.
  EXPECT_EQ(found[0].message,
            "'R1' hattının 'SH' güzergahı ters yönde çizilmiş — bu shape'i kullanan tüm seferlerin ilk durağı "
            "shape'in başından değil sonuna yakın projekte oluyor (en yakını 10000m / 10000m).");
  EXPECT_EQ(details_text(found[0]), "first_stop=K10;trip_id=T1");
}

// Each trip goes from its listed first stop to K0. The notice names the candidate with the
// smallest position: with first stops at 9 and 7 km it is T2 and K7.
TEST(ReversedShapes, WhichTripNamesTheShapeAndWhatClearsIt) {
  struct Case {
    const char* what;
    std::vector<std::pair<double, double>> first_stops;  // (km along, metres east) per trip T1, T2, ...
    const char* details;                                 // nullptr: no notice
  };
  // Half of the shape is 5 km: a lone trip from 4.5 km gives nothing although it runs backwards,
  // one from 5.5 km is reported. Sideways, a first stop 400 m from the line still counts and one
  // at 600 m does not.
  const Case cases[] = {
      {"earliest candidate named", {{9, 0}, {7, 0}}, "first_stop=K7;trip_id=T2"},
      {"equal positions: smaller trip_id", {{8, 0}, {8, 0}}, "first_stop=K8;trip_id=T1"},
      {"a trip starting at the start clears it", {{9, 0}, {0, 0}}, nullptr},
      {"a trip starting 600 m away clears it", {{9, 0}, {9, 600}}, nullptr},
      {"400 m away still judged", {{9, 400}}, "first_stop=K9E400;trip_id=T1"},
      {"earliest before half", {{4.5, 0}}, nullptr},
      {"earliest beyond half", {{5.5, 0}}, "first_stop=K5.5;trip_id=T1"},
  };
  for (const Case& c : cases) {
    ShapesAndStopsFeed f;
    f.route("R1");
    ten_km_shape(f);
    int k = 0;
    for (const auto& [km, east] : c.first_stops) {
      const std::string trip = "T" + std::to_string(++k);
      f.trip(trip, "R1", "SH").rows(trip, {{km_stop(f, km, east)}, {km_stop(f, 0)}});
    }
    const auto found = f.run({"SHP_016"});
    if (!c.details) {
      EXPECT_TRUE(found.empty()) << c.what;
      continue;
    }
    // ASSERT leaves the whole test on failure, so found[0] is not read from an empty list, but the
    // remaining cases are then skipped.
    ASSERT_EQ(found.size(), 1u) << c.what;
    EXPECT_EQ(details_text(found[0]), c.details) << c.what;
  }
}

TEST(ReversedShapes, ShapesThatCannotBeJudged) {
  // A U-shaped line whose ends lie 800 m apart: closed at 12 km, judged at 6 km.
  for (double leg_km : {5.6, 2.6}) {
    ShapesAndStopsFeed f;
    f.route("R1");
    const double top = lat_plus(41.0, leg_km * 1000);
    // One longitude serves both right-hand corners, so the second leg runs straight south. The
    // lengths are 5.6 + 0.8 + 5.6 = 12 km and 2.6 + 0.8 + 2.6 = 6 km.
    const double east = lon_plus(41.0, 29.0, 800);
    f.point("U", 41.0, 29.0, 1).point("U", top, 29.0, 2).point("U", top, east, 3).point("U", 41.0, east, 4);
    f.stop("END", 41.0, east).stop("START", 41.0, 29.0);
    f.trip("T1", "R1", "U").rows("T1", {{"END"}, {"START"}});
    // The 800 m gap is about 6.7% of 12 km and 13.3% of 6 km, so the same gap closes the longer
    // line and leaves the shorter one open.
    EXPECT_EQ(f.run({"SHP_016"}).size(), leg_km < 3 ? 1u : 0u) << leg_km;
  }
  // 100 m or less, or one point: never.
  ShapesAndStopsFeed f;
  f.route("R1");
  f.line_shape("SHORT", 41.0, 29.0, 2, 0.09);
  f.trip("T1", "R1", "SHORT").rows("T1", {{km_stop(f, 0.09)}});
  f.point("ONE", 41.0, 29.0, 1);
  f.trip("T2", "R1", "ONE").rows("T2", {{km_stop(f, 0)}});
  EXPECT_TRUE(f.run({"SHP_016"}).empty());
}

// B is added before A, both as a shape and by its trips, while the notices come back as A, then B:
// they follow the shape id.
TEST(ReversedShapes, TripsThatDoNotCountAndOrder) {
  ShapesAndStopsFeed f;
  f.route("R1");
  ten_km_shape(f, "B");
  ten_km_shape(f, "A");
  f.trip("T1", "R1", "B").rows("T1", {{km_stop(f, 10)}, {km_stop(f, 1)}});
  f.trip("T2", "R1", "B").rows("T2", {{"NOCOORDS"}});     // neither clears nor names the shape
  f.trip("T3", "R1", "B");                                // no stop_times rows
  f.trip("T5", "R1", "B").rows("T5", {{km_stop(f, 8)}});  // one stop: no direction either way
  f.trip("T4", "", "A").rows("T4", {{km_stop(f, 9)}, {km_stop(f, 1)}});
  // This changes the last trip added, so it must directly follow T4. The feed has one route, so 40
  // points to none and the message shows an empty route text.
  f.feed.trips.back().route_index = 40;
  const auto found = f.run({"SHP_016"});
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].entity_id, "A");
  EXPECT_TRUE(found[0].message.starts_with("'' hattının 'A' güzergahı")) << found[0].message;
  EXPECT_EQ(found[1].entity_id, "B");
}

// A trip counts against its shape only when its stops run backwards along it, not for where its first stop lies.
TEST(ReversedShapes, TheTripsDirectionDecides) {
  struct Case {
    const char* what;
    std::vector<std::vector<std::pair<double, double>>> trips;  // per trip T1, T2, ...: (km along, metres east)
    bool reported;
  };
  // Steps between neighbouring stops are weighed. 9, 8, 2, 7, 6 has three back and one forward; 9,
  // 1, 2, 3 has one back and two forward. 9, 2, 8 has one each, and its ends, 9 and 8, give
  // backwards. If stops 600 m away voted, 9, 9.9, 9.95, 8 would count two forward against one
  // back; without them 9 to 8 remains.
  const Case cases[] = {
      {"runs backwards", {{{10, 0}, {6, 0}, {0, 0}}}, true},
      {"short working runs forward from the second half", {{{7.5, 0}, {8.5, 0}, {10, 0}}}, false},
      {"a forward short working clears a backward trip", {{{9, 0}, {1, 0}}, {{7.5, 0}, {10, 0}}}, false},
      {"one stop alone says nothing", {{{9, 0}}}, false},
      {"one stop out of place among backward steps", {{{9, 0}, {8, 0}, {2, 0}, {7, 0}, {6, 0}}}, true},
      {"first stop out of place, then forward", {{{9, 0}, {1, 0}, {2, 0}, {3, 0}}}, false},
      {"as many steps each way: the ends decide", {{{9, 0}, {2, 0}, {8, 0}}}, true},
      {"stops far from the shape do not vote", {{{9, 0}, {9.9, 600}, {9.95, 600}, {8, 0}}}, true},
      {"no stop but the first on the shape", {{{9, 0}, {5, 600}, {1, 600}}}, false},
  };
  for (const Case& c : cases) {
    ShapesAndStopsFeed f;
    f.route("R1");
    ten_km_shape(f);
    int k = 0;
    for (const auto& stops : c.trips) {
      const std::string trip = "T" + std::to_string(++k);
      std::vector<RowSpec> rows;
      for (const auto& [km, east] : stops) rows.push_back({km_stop(f, km, east)});
      f.trip(trip, "R1", "SH").rows(trip, rows);
    }
    EXPECT_EQ(f.run({"SHP_016"}).size(), c.reported ? 1u : 0u) << c.what;
  }
}

// The short working of a 2 km line, and the same line run backwards.
TEST(ReversedShapes, ShortWorkingOfALine) {
  for (const bool backwards : {false, true}) {
    ShapesAndStopsFeed f;
    f.route("R1");
    // A step of 0.008993 degrees of latitude is about 1 km, so the line is 2 km long. X lies at
    // about 1.5 km and Y at the end: either trip starts in the second half, and direction alone
    // separates them.
    f.point("SH", 52.0, 20.0, 1).point("SH", 52.008993, 20.0, 2).point("SH", 52.017986, 20.0, 3);
    f.stop("X", 52.01349, 20.0).stop("Y", 52.017986, 20.0);
    std::vector<RowSpec> rows{{"X", hms(8, 0, 0)}, {"Y", hms(8, 2, 0)}};
    if (backwards) rows = {{"Y", hms(8, 0, 0)}, {"X", hms(8, 2, 0)}};
    f.trip("T1", "R1", "SH").rows("T1", rows);
    EXPECT_EQ(f.run({"SHP_016"}).size(), backwards ? 1u : 0u) << backwards;
  }
}

// A 3 km shape from 41.0 northwards and trip T1 of route R1 with these rows.
ShapesAndStopsFeed three_km_trip(const std::vector<RowSpec>& rows) {
  ShapesAndStopsFeed f;
  f.route("R1");
  f.line_shape("SH", 41.0, 29.0, 4, 1.0);
  f.trip("T1", "R1", "SH").rows("T1", rows);
  return f;
}

// Distances are in metres here and in kilometres in the next test, for the same 3 km shape. D at
// 800 lies behind C at 2000, and neither E at 900 nor F at 1100 passes C again. E and F get no
// notices of their own.
TEST(StopOrderAlongShapes, DistanceMode) {
  ShapesAndStopsFeed f = three_km_trip({{"A", hms(7, 5, 30), 0},
                                        {"B", kAbsent, 1000},
                                        {"C", kAbsent, 2000},
                                        {"D", kAbsent, 800},
                                        {"E", kAbsent, 900},
                                        {"F", kAbsent, 1100}});
  // D gets a stop record for its name in the message. The other ids have none, which does no harm
  // while positions come from the rows' distances.
  f.stop(StopSpec{"D", 41.0, 29.0, "Dere"});
  const auto found = f.run({"SHP_017"});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].entity_id, "T1");
  EXPECT_EQ(found[0].scope_key, "SH");
  EXPECT_EQ(found[0].line, 5u);
  EXPECT_EQ(found[0].observed_value, "4");
  EXPECT_EQ(found[0].message,
            "'R1' hattının 07:05 seferinde 'Dere' (kod: 'D') 4. sıradaki durak güzergah sırası bozuk — başlangıca "
            "uzaklığı önceki durağın gerisinde (800m < 2000m).");
  EXPECT_EQ(details_text(found[0]), "bad_stop=D;ctx_a=E,F;ctx_b=A,B,C;seq_a=5,6;seq_b=1,2,3;shape_id=SH");
}

TEST(StopOrderAlongShapes, WhenARowCountsAsBackward) {
  struct Case {
    const char* what;
    std::vector<double> dists;
    const char* details;  // nullptr: no notice
  };
  // In the first two cases the distance drops from 2.0 to 1.2. A 2.5 in the next row puts the trip
  // ahead again, but after 1.3, 1.4 and 1.5 the 2.5 comes one row too late. A drop to 1.5 is
  // exactly 0.5 and passes; to 1.49 it is 0.51 and is reported, even with no rows after it.
  const Case cases[] = {
      {"comes back ahead within three rows", {0, 1.0, 2.0, 1.2, 2.5}, nullptr},
      {"stays behind for three rows",
       {0, 1.0, 2.0, 1.2, 1.3, 1.4, 1.5, 2.5},
       "bad_stop=S4;ctx_a=S5,S6,S7;ctx_b=S1,S2,S3;seq_a=5,6,7;seq_b=1,2,3;shape_id=SH"},
      {"exactly half a km back", {0, 2.0, 1.5}, nullptr},
      {"beyond half a km back, last row",
       {0, 2.0, 1.49},
       "bad_stop=S3;ctx_a=;ctx_b=S1,S2;seq_a=;seq_b=1,2;shape_id=SH"},
      {"some rows without distance", {0, 2.0, kNoValue, 1.0}, nullptr},
  };
  for (const Case& c : cases) {
    std::vector<RowSpec> rows;
    for (std::size_t i = 0; i < c.dists.size(); ++i) rows.push_back({"S" + std::to_string(i + 1), kAbsent, c.dists[i]});
    ShapesAndStopsFeed f = three_km_trip(rows);
    const auto found = f.run({"SHP_017"});
    if (!c.details) {
      EXPECT_TRUE(found.empty()) << c.what;
      continue;
    }
    ASSERT_EQ(found.size(), 1u) << c.what;
    EXPECT_EQ(details_text(found[0]), c.details) << c.what;
  }
}

TEST(StopOrderAlongShapes, ProjectionMode) {
  ShapesAndStopsFeed f;
  f.route("R1");
  f.line_shape("SH", 41.0, 29.0, 4, 1.0);
  const std::string a = km_stop(f, 0), b = km_stop(f, 2), c = km_stop(f, 1), d = km_stop(f, 1.2);
  // Passed over in the scan, position 0 in the look-ahead.
  f.trip("T1", "R1", "SH").rows("T1", {{a}, {"NOCOORDS"}, {b}, {c}, {"NOCOORDS"}, {d}});
  // The same backward stop on a later trip of the shape is not reported again.
  f.trip("T2", "R1", "SH").rows("T2", {{a}, {b}, {c}});
  // An absent stop_sequence sorts first and is shown as 0 (stop_times.txt keeps its row last).
  ten_km_shape(f, "SH2");
  // T3 sorts as K2, K0 and so steps back 2 km. It starts at 2 km of SH2's 10, before the half, so
  // the shape does not count as reversed, which would leave it out of this check.
  f.trip("T3", "R1", "SH2").rows("T3", {{a, kAbsent, kNoValue, 2}, {b, kAbsent, kNoValue, k2::kNoSequence}});
  // Its rows lie as those of an earlier trip that runs forward, which does not stand for it.
  f.trip("T2b", "R1", "SH2").rows("T2b", {{a, kAbsent, kNoValue, 2}, {b, kAbsent, kNoValue, 3}});
  // As stop_times.txt leaves them when no row gives a distance.
  f.feed.stop_times.shape_dists = RowArray<float>();
  const auto found = f.run({"SHP_017"});
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].entity_id, "T1");
  EXPECT_EQ(found[0].observed_value, "4");
  // No row has a departure time, so the message leaves out the time after the route.
  EXPECT_EQ(found[0].message,
            "'R1' hattının seferinde 'K1' (kod: 'K1') 4. sıradaki durak güzergah sırası bozuk — başlangıca uzaklığı "
            "önceki durağın gerisinde (1000m < 2000m).");
  EXPECT_EQ(details_text(found[0]),
            "bad_stop=K1;ctx_a=NOCOORDS,K1.2;ctx_b=K0,NOCOORDS,K2;seq_a=5,6;seq_b=1,2,3;shape_id=SH");
  EXPECT_EQ(found[1].entity_id, "T3");
  EXPECT_EQ(found[1].observed_value, "2");
  EXPECT_EQ(details_text(found[1]), "bad_stop=K0;ctx_a=;ctx_b=K2;seq_a=;seq_b=0;shape_id=SH2");
}

TEST(StopOrderAlongShapes, ShapesLeftOut) {
  // A shape reported as reversed, and a closed one.
  ShapesAndStopsFeed f;
  f.route("R1");
  ten_km_shape(f);
  // One step back and one forward, ending behind the start, make the shape reversed. K2 is also 7
  // km behind K9 and K8 does not pass K9, which SHP_017 would report on a shape it keeps.
  f.trip("T1", "R1", "SH").rows("T1", {{km_stop(f, 9)}, {km_stop(f, 2)}, {km_stop(f, 8)}});
  ASSERT_EQ(f.run({"SHP_016"}).size(), 1u);
  // SHP_017 is asked for alone, so leaving the shape out does not depend on SHP_016 being among
  // the requested codes.
  EXPECT_TRUE(f.run({"SHP_017"}).empty());
  ShapesAndStopsFeed g;
  g.route("R1");
  const double top = lat_plus(41.0, 5000);
  // LOOP goes 5 km north and returns to about 8 m from its start. On an open shape, C at 1.0 after
  // B at 5.0 would be a step back of 4 km.
  g.point("LOOP", 41.0, 29.0, 1).point("LOOP", top, 29.0, 2).point("LOOP", 41.0, 29.0001, 3);
  g.trip("T1", "R1", "LOOP").rows("T1", {{"A", kAbsent, 0}, {"B", kAbsent, 5.0}, {"C", kAbsent, 1.0}});
  EXPECT_TRUE(g.run({"SHP_017"}).empty());
}

TEST(ShapeEnds, TerminalStopsAwayFromTheEnds) {
  ShapesAndStopsFeed f;
  f.route("R5", "5").route("R7", "7");
  f.line_shape("SH", 41.0, 29.0, 3, 1.0);  // 0 to 2 km
  f.stop(StopSpec{"FIRST", lat_plus(41.0, 150), 29.0, "İlk"});
  // LAST is 300 m short of the 2 km end and LAST2 400 m; the nearer one is measured and named.
  // LAST has no name, so the message gives its id twice.
  f.stop(StopSpec{"LAST", lat_plus(41.0, 1700), 29.0});
  f.stop(StopSpec{"LAST2", lat_plus(41.0, 1600), 29.0});
  f.trip("T1", "R5", "SH").rows("T1", {{"FIRST"}, {"LAST"}});
  // NOCOORDS has no stop record, so T2 offers nothing for the start; its route still appears in
  // "[5, 7]".
  f.trip("T2", "R7", "SH").rows("T2", {{"NOCOORDS"}, {"LAST2"}});
  const auto found = f.run({"SHP_014"});
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].observed_value, "150m");
  EXPECT_EQ(found[0].expected_value, "≤ 100m");
  EXPECT_EQ(found[0].field, "shape_pt_sequence");
  EXPECT_EQ(found[0].message,
            "[5, 7] kodlu hatlara ait 'SH' güzergah şeklinin başlangıç noktası, en yakın seferin ilk durağı 'İlk' "
            "(kod: 'FIRST') konumundan 150m uzakta.");
  EXPECT_EQ(details_text(found[0]), "endpoint=start;problem_stop=FIRST;trip_id=T1");
  EXPECT_EQ(found[1].observed_value, "300m");
  EXPECT_EQ(found[1].message,
            "[5, 7] kodlu hatlara ait 'SH' güzergah şeklinin bitiş noktası, en yakın seferin son durağı 'LAST' (kod: "
            "'LAST') konumundan 300m uzakta.");
  EXPECT_EQ(details_text(found[1]), "endpoint=end;problem_stop=LAST;trip_id=T1");
}

TEST(ShapeEnds, LimitsAndNearestStop) {
  struct Case {
    const char* what;
    std::vector<double> first_stop_m;
    std::uint32_t route_type;
    std::size_t notices;
  };
  // Route type 3 is bus and 2 is rail in GTFS, and rail has the wider limit. With first stops at
  // 300 and 50 m, the one at 50 m satisfies the limit for the whole shape.
  const Case cases[] = {
      {"150 m on a bus shape", {150}, 3, 1},
      {"150 m on a rail shape", {150}, 2, 0},
      {"the nearest first stop counts", {300, 50}, 3, 0},
      {"within the limit", {99}, 3, 0},
  };
  for (const Case& c : cases) {
    ShapesAndStopsFeed f;
    f.route("R1", "1", c.route_type);
    f.line_shape("SH", 41.0, 29.0, 3, 1.0);
    // END sits on the shape's last point, so a notice here can come from the start alone.
    f.stop("END", lat_plus(41.0, 2000), 29.0);
    int k = 0;
    for (double m : c.first_stop_m) {
      const std::string trip = "T" + std::to_string(++k), stop = "S" + std::to_string(k);
      f.stop(stop, lat_plus(41.0, m), 29.0);
      f.trip(trip, "R1", "SH").rows(trip, {{stop}, {"END"}});
    }
    const auto found = f.run({"SHP_014"});
    EXPECT_EQ(found.size(), c.notices) << c.what;
    // The size test guards found[0], because the EXPECT above does not stop the test. With one
    // route the message takes the singular form.
    if (found.size() == 1) {
      EXPECT_TRUE(found[0].message.starts_with("[1] kodlu hatta ait 'SH'")) << c.what;
    }
  }
}

}  // namespace
