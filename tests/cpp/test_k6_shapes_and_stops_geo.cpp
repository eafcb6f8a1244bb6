// Where stops and shapes lie: GEO_007, GEO_009, GEO_012, GEO_013, STP_020, STP_029, STP_030.
#include <gtest/gtest.h>

#include <map>

#include "shapes_and_stops_feed.hpp"

using namespace quellard;
using namespace quellard::shapes_and_stops_testing;

namespace {

TEST(CriticalShapeJumps, LimitIsThreeTimesTheJumpLimit) {
  struct Case {
    const char* what;
    std::vector<double> segments;
    bool rail;
    double jump_km;
    std::vector<std::string> observed;
    // This is null just where observed is empty, and then no notice reaches the comparison.
    const char* expected;
  };
  // A jump limit of 10 km gives 30 km, and 90 km for rail. A segment must exceed it: 30.0 passes
  // and 30.01 is reported. With 12.2 the limit is 36.6, so 36.7 is reported while the text rounds
  // the limit to 37. Points are counted from 0 in the segment text.
  const Case cases[] = {
      {"equal to the limit", {30.0}, false, 10, {}, nullptr},
      {"just above", {1.0, 30.01}, false, 10, {"30.01 km (segment 1→2)"}, "≤ 30 km"},
      {"every critical segment",
       {31.456, 1, 2, 3, 40},
       false,
       10,
       {"31.46 km (segment 0→1)", "40.00 km (segment 4→5)"},
       "≤ 30 km"},
      {"rail limit", {89.0}, true, 10, {}, nullptr},
      {"above the rail limit", {90.5}, true, 10, {"90.50 km (segment 0→1)"}, "≤ 90 km"},
      {"limit written without decimals", {36.7}, false, 12.2, {"36.70 km (segment 0→1)"}, "≤ 37 km"},
      {"not a number", {std::nan("")}, false, 10, {}, nullptr},
      {"no segments", {}, false, 10, {}, nullptr},
  };
  for (const Case& c : cases) {
    ShapesAndStopsFeed f;
    // With derivation off, the check reads the geometry stored by hand below, so segment lengths,
    // NaN among them, can be set without drawing points.
    f.derive_shape_geometry = false;
    f.config.max_shape_jump_km = c.jump_km;
    k5::ShapeGeometry g;
    g.own_segments = c.segments;
    f.derived.shape_geometry.emplace("SH", g);
    // The shape is rail when any rail trip uses it, whatever its other trips.
    f.route("BUS").trip("T1", "BUS", "SH");
    if (c.rail) f.route("TRAIN", std::nullopt, 2u).trip("T2", "TRAIN", "SH");
    const auto found = f.run({"GEO_007"});
    ASSERT_EQ(found.size(), c.observed.size()) << c.what;
    for (std::size_t i = 0; i < found.size(); ++i) {
      EXPECT_EQ(found[i].observed_value, c.observed[i]) << c.what;
      EXPECT_EQ(found[i].expected_value, c.expected) << c.what;
      EXPECT_EQ(found[i].field, "shape_pt_lat|shape_pt_lon");
    }
  }
  // No trip uses this shape, and it is still judged, by the limit for shapes that are not rail.
  ShapesAndStopsFeed f;
  f.derive_shape_geometry = false;
  k5::ShapeGeometry g;
  g.own_segments = {31.456};
  f.derived.shape_geometry.emplace("SH", g);
  EXPECT_EQ(f.run({"GEO_007"}).at(0).message, "'SH' güzergahının 0→1. segmentinde 31.46km kritik atlama (3× eşik).");
}

// A stop or platform at `metres` north of 41.2 (inside one half-degree cell).
StopSpec platform(std::string id, double metres, std::optional<std::string> parent = std::nullopt,
                  std::optional<std::uint32_t> type = std::nullopt) {
  return StopSpec{std::move(id), lat_plus(41.2, metres), 29.2, std::nullopt, type, std::move(parent)};
}

// The count of 3 includes the anchor P1. P2 and P3 also have two neighbours within 5 m, yet the
// group gives one notice.
TEST(StopClusters, AnchorAndItsCloseNeighbours) {
  ShapesAndStopsFeed f;
  f.stop(StopSpec{"P1", lat_plus(41.2, 0), 29.2, "Meydan"}).stop(platform("P2", 1)).stop(platform("P3", 2));
  auto found = f.run({"GEO_012"});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].entity_id, "P1");
  EXPECT_EQ(found[0].line, 2u);
  EXPECT_EQ(found[0].observed_value, "3");
  EXPECT_EQ(found[0].field, "stop_lat|stop_lon");
  EXPECT_EQ(found[0].message, "'Meydan' durağu (kod: 'P1') çevresinde 3 durak 5m içinde kümelenmiş.");
}

TEST(StopClusters, WhatDoesNotCount) {
  struct Case {
    const char* what;
    std::vector<StopSpec> stops;
  };
  const Case cases[] = {
      {"5.5 m away is not close", {platform("P1", 0), platform("P2", 1), platform("P3", 5.5)}},
      {"the group is not tested from its own members",
       {platform("FAR", 0), platform("P1", 100), platform("P2", 101), platform("P3", 102)}},
      {"children of the same parent", {platform("P1", 0, "ST"), platform("P2", 1, "ST"), platform("P3", 2)}},
      {"a child of the anchor", {platform("P1", 0), platform("P2", 1, "P1"), platform("P3", 2)}},
      {"the anchor's own parent", {platform("P1", 0, "P2"), platform("P2", 1), platform("P3", 2)}},
      {"a station is never counted", {platform("P1", 0), platform("P2", 1, std::nullopt, 1), platform("P3", 2)}},
      {"an entrance is never counted", {platform("P1", 0), platform("P2", 1), platform("P3", 2, std::nullopt, 2)}},
      {"two stops only", {platform("P1", 0), platform("P2", 1)}},
      {"across a grid line",
       {StopSpec{"P1", 40.4999999, 29.2}, StopSpec{"P2", 40.5000001, 29.2}, StopSpec{"P3", 40.49999995, 29.2}}},
      {"no anchor near the null point",
       {StopSpec{"P1", 0.05, 0.05}, StopSpec{"P2", 0.05, 0.05}, StopSpec{"P3", 0.05, 0.05}}},
  };
  for (const Case& c : cases) {
    ShapesAndStopsFeed f;
    for (const StopSpec& s : c.stops) f.stop(s);
    EXPECT_TRUE(f.run({"GEO_012"}).empty()) << c.what;
  }
  // Parents are compared trimmed.
  ShapesAndStopsFeed f;
  f.stop(platform("P1", 0, " X ")).stop(platform("P2", 1, "X")).stop(platform("P3", 2, "X"));
  EXPECT_TRUE(f.run({"GEO_012"}).empty());
  // Only the anchor must lie away from the null point; its neighbours may lie near it.
  ShapesAndStopsFeed g;
  // The bound lies at 0.1 degrees: N1 and N2 are just inside it and P1 just outside, about 2 cm
  // away. P1 is therefore the anchor although it is added last.
  g.stop(StopSpec{"N1", 0.05, 0.0999999}).stop(StopSpec{"N2", 0.05, 0.0999999}).stop(StopSpec{"P1", 0.05, 0.1000001});
  const auto found = g.run({"GEO_012"});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].entity_id, "P1");
}

TEST(CoordinateCoverage, CountsStopsWithLatitude) {
  ShapesAndStopsFeed f;
  for (int i = 0; i < 120; ++i) f.stop("S" + std::to_string(i), 41.0 + i * 0.01, 29.0);
  // The 120 stops and NOLON make 121: latitude alone decides whether a stop is counted, so NOLAT
  // is left out.
  f.stop(StopSpec{"NOLAT", std::nullopt, 29.0}).stop(StopSpec{"NOLON", 41.0, std::nullopt});
  const auto found = f.run({"GEO_013"});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].entity_type, EntityType::Feed);
  EXPECT_EQ(found[0].observed_value, "121");
  EXPECT_EQ(found[0].message, "Feed 121 koordinatlı durak içeriyor.");
  ShapesAndStopsFeed none;
  // With no stop to count there is no notice at all, rather than one saying 0.
  none.stop(StopSpec{"S1", std::nullopt, 29.0});
  EXPECT_TRUE(none.run({"GEO_013"}).empty());
}

// T1 visits USED and a location group holds GROUP, so both are in use. EN is in no trip but is an
// entrance and is not reported. An explicit type 0 and an absent type both count as a stop. The
// two NONAME records get a notice each, the empty id none.
TEST(UnusedStops, StopsAndPlatformsNoTripVisits) {
  ShapesAndStopsFeed f;
  f.stop(StopSpec{"USED", 41.0, 29.0, "Kullanılan"});
  f.stop(StopSpec{"GROUP", 41.0, 29.0});
  f.stop(StopSpec{"ST", 41.0, 29.0, "İstasyon", 1u});
  f.stop(StopSpec{"EN", 41.0, 29.0, "Giriş", 2u});
  f.stop(StopSpec{"IDLE", 41.0, 29.0, "Boş", 0u});
  f.stop(StopSpec{"NONAME", 41.0, 29.0});
  f.stop(StopSpec{"NONAME", 41.0, 29.0});
  f.stop(StopSpec{"", 41.0, 29.0});
  f.trip("T1", "R1").rows("T1", {{"USED"}, {"ST"}});
  f.location_group_stop("GROUP").location_group_stop("");
  const auto found = f.run({"STP_020"});
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].entity_id, "IDLE");
  EXPECT_EQ(found[0].line, 6u);
  EXPECT_EQ(found[0].message, "'Boş' durağı (kod: 'IDLE') hiçbir seferde kullanılmıyor.");
  EXPECT_EQ(found[1].message, "'NONAME' durağı (kod: 'NONAME') hiçbir seferde kullanılmıyor.");
  EXPECT_EQ(found[2].line, 8u);
}

// A north-running 2 km shape at longitude 29.0 from latitude 41.0, used by trip `trip` of `route` stopping at ST.
void add_shape_trip(ShapesAndStopsFeed& f, const std::string& shape, const std::string& trip, const std::string& route,
                    std::vector<RowSpec> rows = {{"ST"}}) {
  // A second call with the same shape must not add its points again, so that the trips share one
  // line. Both the fixture's shapes and the feed's shape ids are searched.
  if (!f.shapes.contains(shape) &&
      std::none_of(f.feed.shape_ids.begin(), f.feed.shape_ids.end(), [&](const auto& s) { return s == shape; })) {
    f.line_shape(shape, 41.0, 29.0, 3, 1.0);
  }
  f.trip(trip, route, shape).rows(trip, rows);
}

TEST(StopsFarFromShapes, OneNoticePerFarShape) {
  ShapesAndStopsFeed f;
  f.route("R1", "34");
  f.stop(StopSpec{"ST", lat_plus(41.0, 500), lon_plus(lat_plus(41.0, 500), 29.0, 150), "Çarşı"});
  // T1 is at ST at 07:05:40 and T2 at 06:59:59. The example is T2's time with its seconds cut, not
  // the 06:00 at which T1 leaves A. Both trips share one notice.
  add_shape_trip(f, "SH", "T1", "R1", {{"A", hms(6, 0)}, {"ST", hms(7, 5, 40)}});
  add_shape_trip(f, "SH", "T2", "R1", {{"ST", hms(6, 59, 59)}});
  // add_shape_trip sets no direction, so it is filled in afterwards by position. Direction 0 on
  // both trips puts "gidiş yönü" in the message.
  f.feed.trips[0].direction_id = 0;
  f.feed.trips[1].direction_id = 0;
  auto found = f.run({"GEO_009"});
  ASSERT_EQ(found.size(), 1u);
  const Notice& n = found[0];
  EXPECT_EQ(n.entity_id, "ST");
  EXPECT_EQ(n.line, 2u);
  EXPECT_EQ(n.observed_value, "150.0m (shape 'SH')");
  EXPECT_EQ(n.expected_value, "≤ 100m");
  EXPECT_EQ(n.message,
            "'ST' kodlu 'Çarşı' durağı '34' hattının gidiş yönü güzergahından 150.0m uzakta, örn. 06:59 kalkışlı sefer "
            "(eşik: 100m).");
  EXPECT_EQ(details_text(n), "example_dep=06:59;shape_id=SH");
}

TEST(StopsFarFromShapes, SharedRouteExemptionAndLimits) {
  const double lat = lat_plus(41.0, 500);
  struct Case {
    const char* what;
    double off_m;            // of the stop from SH
    const char* near_route;  // route of a second shape NEAR passing 20 m from the stop, or nullptr
    std::uint32_t type;
    std::size_t notices;
  };
  // A stop 150 m away is beyond the 100 m limit but within the 200 m for rail. NEAR exempts the
  // stop when it belongs to the same route, R1; on R2 it changes nothing.
  const Case cases[] = {
      {"near another shape of the same route", 150, "R1", 3, 0},
      {"near a shape of another route only", 150, "R2", 3, 1},
      {"rail shape measured against 200 m", 150, nullptr, 2, 0},
      {"beyond the rail limit", 250, nullptr, 2, 1},
      {"beyond the limit by a box distance", 5000, nullptr, 3, 1},
  };
  for (const Case& c : cases) {
    ShapesAndStopsFeed f;
    f.route("R1", std::nullopt, c.type).route("R2");
    f.stop(StopSpec{"ST", lat, lon_plus(lat, 29.0, c.off_m)});
    add_shape_trip(f, "SH", "T1", "R1");
    if (c.near_route) {
      // ST lies off_m east of SH, so a line at 150 - 20 = 130 m passes 20 m from it. NEAR runs
      // about 1.1 km north from 41.0 and so passes ST, which is at 500 m.
      const double near_lon = lon_plus(lat, 29.0, c.off_m - 20);
      f.point("NEAR", 41.0, near_lon, 1).point("NEAR", 41.01, near_lon, 2);
      f.trip("T2", c.near_route, "NEAR").rows("T2", {{"ST"}});
    }
    EXPECT_EQ(f.run({"GEO_009"}).size(), c.notices) << c.what;
  }
  // Trips whose route reference does not resolve share the empty route text.
  ShapesAndStopsFeed f;
  f.stop(StopSpec{"ST", lat, lon_plus(lat, 29.0, 150)});
  add_shape_trip(f, "SH", "T1", "");
  const double near_lon = lon_plus(lat, 29.0, 130);
  f.point("NEAR", 41.0, near_lon, 1).point("NEAR", 41.01, near_lon, 2);
  f.trip("T2", "", "NEAR").rows("T2", {{"ST"}});
  // The two indexes differ, and neither points to a route, as this feed has none. Both read as the
  // empty text, so the two shapes count as one route's and NEAR exempts ST.
  f.feed.trips[0].route_index = 50;
  f.feed.trips[1].route_index = 51;
  EXPECT_TRUE(f.run({"GEO_009"}).empty());
}

// The distance written is the one to the shape's line, wherever the stop lies against the shape's box.
TEST(StopsFarFromShapes, DistanceToTheLine) {
  struct Case {
    const char* what;
    std::vector<std::pair<double, double>> shape;  // metres east and north of 52.0 N 20.0 E
    std::pair<double, double> stop;
    const char* observed;
  };
  // In the second case the nearest point is the line's end, 1500 - 1000 = 500 m away. In the third
  // it is (500, 500), 700 m off on both axes, which gives 989.9 m; the box's nearest corner is
  // only about 283 m away, so a box distance would show up here.
  const Case cases[] = {
      {"inside the box, beside the line", {{0, 0}, {0, 1000}}, {150, 500}, "150.0m (shape 'SH')"},
      {"outside the box, beyond the line's end", {{0, 0}, {0, 1000}}, {0, 1500}, "500.0m (shape 'SH')"},
      {"outside the box, off a diagonal line", {{0, 0}, {500, 500}, {1000, 1000}}, {1200, -200}, "989.9m (shape 'SH')"},
  };
  // The pair is metres east, then north, but the latitude must be worked out first because the
  // longitude step depends on it.
  const auto at = [](std::pair<double, double> m) {
    const double lat = lat_plus(52.0, m.second);
    return std::pair{lat, lon_plus(lat, 20.0, m.first)};
  };
  for (const Case& c : cases) {
    ShapesAndStopsFeed f;
    f.route("R1");
    for (std::uint32_t i = 0; i < c.shape.size(); ++i)
      f.point("SH", at(c.shape[i]).first, at(c.shape[i]).second, i + 1);
    // P and R sit on the shape's end points, at no distance from it, which leaves Q as the one
    // stop to report.
    f.stop(StopSpec{"P", at(c.shape.front()).first, at(c.shape.front()).second});
    f.stop(StopSpec{"Q", at(c.stop).first, at(c.stop).second});
    f.stop(StopSpec{"R", at(c.shape.back()).first, at(c.shape.back()).second});
    f.trip("T1", "R1", "SH").rows("T1", {{"P"}, {"Q"}, {"R"}});
    const auto found = f.run({"GEO_009"});
    ASSERT_EQ(found.size(), 1u) << c.what;
    EXPECT_EQ(found[0].entity_id, "Q") << c.what;
    EXPECT_EQ(found[0].observed_value, c.observed) << c.what;
  }
}

TEST(StopsFarFromShapes, RoutePartAndExampleDeparture) {
  const double lat = lat_plus(41.0, 500);
  ShapesAndStopsFeed f;
  f.route("R1").route("R2", "7");
  f.stop(StopSpec{"ST", lat, lon_plus(lat, 29.0, 150)});
  // Two routes on SH: the shape's own id names it; one trip reaches ST first without a usable time.
  add_shape_trip(f, "SH", "T1", "R1", {{"ST", k2::common::kTimeUnparsable}, {"ST", hms(5, 0)}});
  add_shape_trip(f, "SH", "T2", "R2", {{"A", hms(6, 0)}});
  // One route in both directions on SH2, departing after midnight.
  f.point("SH2", 41.0, 29.0, 1).point("SH2", 41.02, 29.0, 2);
  // Hours are not wrapped at midnight, so 25:10:30 is shown as 25:10. U2 runs in the other
  // direction, which removes the direction from the message.
  f.trip(TripSpec{"U1", "R2", "WD", "SH2", 0}).rows("U1", {{"ST", hms(25, 10, 30)}});
  f.trip(TripSpec{"U2", "R2", "WD", "SH2", 1}).rows("U2", {{"A"}});
  // One route, direction 1, on SH3.
  f.point("SH3", 41.0, 29.0, 1).point("SH3", 41.02, 29.0, 2);
  // V1 has no time, so its message ends without an example; direction 1 reads "dönüş yönü".
  f.trip(TripSpec{"V1", "R2", "WD", "SH3", 1}).rows("V1", {{"ST"}});
  const auto found = f.run({"GEO_009"});
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].message, "'ST' kodlu 'ST' durağı 'SH' no'lu güzergahtan 150.0m uzakta (eşik: 100m).");
  EXPECT_EQ(details_text(found[0]), "shape_id=SH");
  EXPECT_EQ(found[1].message,
            "'ST' kodlu 'ST' durağı '7' hattının güzergahından 150.0m uzakta, örn. 25:10 kalkışlı sefer (eşik: 100m).");
  EXPECT_EQ(found[2].message,
            "'ST' kodlu 'ST' durağı '7' hattının dönüş yönü güzergahından 150.0m uzakta (eşik: 100m).");
}

TEST(StopsFarFromShapes, NothingWithoutCoordinatesOrPoints) {
  ShapesAndStopsFeed f;
  f.route("R1");
  f.stop(StopSpec{"ST", std::nullopt, std::nullopt});
  add_shape_trip(f, "SH", "T1", "R1");
  // S2 has coordinates but its shape has no points to measure to, while ST has a line but no
  // coordinates. Either gap ends the check without a notice.
  f.stop(StopSpec{"S2", 45.0, 29.0});
  f.trip("T2", "R1", "NOPOINTS").rows("T2", {{"S2"}});
  EXPECT_TRUE(f.run({"GEO_009"}).empty());
}

TEST(StopsFarFromParent, DistanceToTheParent) {
  struct Case {
    const char* what;
    StopSpec child;
    StopSpec parent;
    const char* observed;  // nullptr: no notice
  };
  auto at = [](std::string id, double m, std::optional<std::string> parent = std::nullopt,
               std::optional<std::uint32_t> type = std::nullopt) {
    return StopSpec{std::move(id), lat_plus(41.0, m), 29.0, "Peron", type, std::move(parent)};
  };
  // The limit is compared with the unrounded distance: 150.4 m is beyond 150 m although it is
  // written as "150m", and 1234.6 m becomes "1235m". In the last case the child has both
  // coordinates as text only, with spaces around the longitude, and the parent lacks just the
  // numeric latitude.
  const Case cases[] = {
      {"within the threshold", at("P", 149.5, "ST"), at("ST", 0, {}, 1u), nullptr},
      {"just beyond", at("P", 150.4, "ST"), at("ST", 0, {}, 1u), "150m"},
      {"far", at("P", 1234.6, "ST"), at("ST", 0, {}, 1u), "1235m"},
      {"parent of a plain stop", at("P", 500, "ST"), at("ST", 0), "500m"},
      {"an entrance is not checked", at("P", 500, "ST", 2u), at("ST", 0, {}, 1u), nullptr},
      {"parent unknown", at("P", 500, "XX"), at("ST", 0, {}, 1u), nullptr},
      {"parent without coordinates", at("P", 500, "ST"), StopSpec{"ST", std::nullopt, std::nullopt}, nullptr},
      {"raw coordinates serve",
       StopSpec{"P", std::nullopt, std::nullopt, {}, {}, "ST", fmt::format("{}", lat_plus(41.0, 500)), " 29.0 "},
       StopSpec{"ST", std::nullopt, 29.0, {}, 1u, {}, "41.0"}, "500m"},
  };
  for (const Case& c : cases) {
    ShapesAndStopsFeed f;
    f.stop(c.parent).stop(c.child);
    const auto found = f.run({"STP_029"});
    if (!c.observed) {
      EXPECT_TRUE(found.empty()) << c.what;
      continue;
    }
    ASSERT_EQ(found.size(), 1u) << c.what;
    EXPECT_EQ(found[0].observed_value, c.observed) << c.what;
    EXPECT_EQ(found[0].expected_value, "≤ 150m") << c.what;
    EXPECT_EQ(found[0].line, 3u) << c.what;
  }
  ShapesAndStopsFeed f;
  // The spaces around ST1 are trimmed for the lookup and also in the message and the details. P
  // has no location_type and is checked like a stop.
  f.stop(StopSpec{"ST1", 41.0, 29.0, "Gar", 1u}).stop(StopSpec{"P", lat_plus(41.0, 400), 29.0, "Peron 1", {}, " ST1 "});
  const auto found = f.run({"STP_029"});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].field, "parent_station");
  EXPECT_EQ(found[0].message, "'P' kodlu 'Peron 1' durağı üst istasyonundan (ST1) 400m uzakta (eşik: 150m).");
  EXPECT_EQ(details_text(found[0]), "parent_id=ST1");
}

// A station is cleared by a stop that names it as parent, even with spaces around the id, but not
// by an entrance. The two ST3 records give a notice each, and the record with an empty id gives
// none.
TEST(ChildlessStations, StationsNoPlatformNames) {
  ShapesAndStopsFeed f;
  f.stop(StopSpec{"ST1", 41.0, 29.0, "Gar", 1u});  // only an entrance names it
  f.stop(StopSpec{"EN", 41.0, 29.0, {}, 2u, "ST1"});
  f.stop(StopSpec{"ST2", 41.0, 29.0, {}, 1u});  // a platform names it, padded
  f.stop(StopSpec{"P2", 41.0, 29.0, {}, 0u, " ST2 "});
  f.stop(StopSpec{"ST3", 41.0, 29.0, {}, 1u});  // no name, twice
  f.stop(StopSpec{"ST3", 41.0, 29.0, {}, 1u});
  f.stop(StopSpec{"ST4", 41.0, 29.0, {}, std::nullopt});  // empty location_type: not a station
  f.stop(StopSpec{"", 41.0, 29.0, {}, 1u});
  const auto found = f.run({"STP_030"});
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].entity_id, "ST1");
  EXPECT_EQ(found[0].message,
            "'ST1' kodlu 'Gar' istasyonunun hiç peronu yok — hiçbir durak (location_type=0) onu parent_station olarak "
            "kullanmıyor; yalnız giriş/düğüm kayıtları bağlı olabilir.");
  EXPECT_EQ(found[1].line, 6u);
  // ST3 has no name, so its id takes the name's place in the message.
  EXPECT_TRUE(found[1].message.starts_with("'ST3' kodlu 'ST3' istasyonunun"));
  EXPECT_EQ(found[2].line, 7u);
}

}  // namespace
