// The shape tasks and the stop_times derived checks: jumps and Null Island points, degenerate shapes, shared stop
// coordinates, size limits and the service-day window, missing end arrivals, stops far from their shape and stops
// whose place on the shape is ambiguous.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "k6_analytics/geometry.hpp"
#include "k6_analytics/tasks.hpp"
#include "k6_geo_feed.hpp"
#include "notice_count.hpp"

using namespace quellard;
using namespace quellard::testing::geo;

namespace {

// Flattens each notice to "rule entity observed", with "-" for a missing optional, so a feed-wide
// finding without an entity reads "STM_044 - 2000001". The order of the notices is kept, so
// comparing without sorted() also checks the order.
std::vector<std::string> summary(const std::vector<Notice>& notices) {
  std::vector<std::string> out;
  for (const Notice& n : notices) {
    out.push_back(n.rule_id + " " + n.entity_id.value_or("-") + " " + n.observed_value.value_or("-"));
  }
  return out;
}

// Takes its argument by value, so the caller's list stays as it was. Used on both sides of a
// comparison where the order of the findings is left open.
std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// ---- geo_shapes ----

std::vector<Notice> shapes_task(const GeoFeed& f, const k5::DerivedData& derived, const ValidationConfig& c = {}) {
  // The indexes are built anew on each call, after the test has finished filling the feed.
  const GeoIndexes ix(f.feed);
  return k6::geo_shapes(f.feed, derived, c, ix.rail);
}

TEST(K6GeoShapes, LongJumps) {
  GeoFeed f;
  f.route("RAIL", 2u).trip("T1", "RAIL", "R1");
  k5::DerivedData d;
  // Entry i is the length of segment i→i+1. On S1 both ends of the band show: 10.0 is not yet a
  // jump, 30.0 still is, 30.01 no longer is, and NaN is passed over.
  d.shape_geometry["S1"].own_segments = {10.5, 10.0, 30.0, 30.01, std::nan("")};
  // R1 belongs to a rail trip and has a wider band: 25 km is accepted although it would be a jump
  // on S1, 31 km is reported, and 91 km is again left out.
  d.shape_geometry["R1"].own_segments = {25.0, 31.0, 91.0};
  const auto notices = shapes_task(f, d);
  EXPECT_EQ(sorted(summary(notices)), sorted({"GEO_006 S1 10.50 km (segment 0→1)", "GEO_006 S1 30.00 km (segment 2→3)",
                                              "GEO_006 R1 31.00 km (segment 1→2)"}));
  ASSERT_NOTICES_UP_TO(notices, 1);
  // Picks the 10.50 km finding of S1 whichever shape comes first: R1 has a single finding, so if
  // it leads, the first one of S1 is at index 1.
  const Notice first = of_rule(notices, "GEO_006").at(*notices[0].entity_id == "S1" ? 0 : 1);
  EXPECT_EQ(first.expected_value, "≤ 10 km");
  EXPECT_EQ(first.message, "'S1' güzergahının 0→1. segmentinde 10.50km atlama — eşik 10km.");
  ValidationConfig c;
  c.max_shape_jump_km = 12.5;
  // The limit text follows the configuration and shows a fraction only when there is one: "10"
  // above, "12.5" here.
  EXPECT_EQ(of_rule(shapes_task(f, d, c), "GEO_006").at(0).expected_value, "≤ 12.5 km");
}

TEST(K6GeoShapes, NullIslandPoints) {
  GeoFeed f;
  f.shape("A", {{0.0, 0.0}, {0.0, 0.0}});
  // The bound is strict and applies to the absolute value of both coordinates: 0.1 is already
  // outside, while 0.0999 and -0.0999 are inside. The finding therefore names the second point.
  f.shape("B", {{0.1, 0.05}, {0.0999, -0.0999}, {41.0, 29.0}});
  // A NaN latitude must not pass as near zero, so C has no finding.
  f.shape("C", {{std::nan(""), 0.0}, {41.0, 29.0}});
  k5::DerivedData d;
  d.shape_geometry["A"].own_segments = {20.0};  // GEO_006 first, whatever the order of the points
  const auto notices = shapes_task(f, d);
  // A has two points at the origin but a single GEO_017: the first matching point of a shape is
  // reported and the rest are not.
  EXPECT_EQ(summary(notices),
            (std::vector<std::string>{"GEO_006 A 20.00 km (segment 0→1)", "GEO_017 A 0.000000,0.000000",
                                      "GEO_017 B 0.099900,-0.099900"}));
  ASSERT_NOTICES_UP_TO(notices, 3);
  EXPECT_EQ(notices[1].line, 2u);
  EXPECT_EQ(notices[2].message,
            "'B' şeklinde Null Island yakınında nokta bulundu (0.099900,-0.099900) — GPS veri "
            "hatası olabilir.");
}

// ---- geo_shape_trips ----

std::vector<Notice> shape_trips_task(const GeoFeed& f, const ValidationConfig& c = {}) {
  // Indexing on each call lets a test change the feed and run the task again, as SizeLimits does
  // with row_count.
  const GeoIndexes ix(f.feed);
  return k6::geo_shape_trips(f.feed, c, ix.rail);
}

TEST(K6GeoShapeTrips, DegenerateShapes) {
  GeoFeed f;
  // A single point is not degenerate here; at least two valid points have to coincide.
  f.shape("one", {{41.0, 29.0}});
  f.shape("b", {{41.0, 29.0}, {41.0, 29.0}, {41.0, 29.0}});
  // The NaN point is left out and the other two differ by only 0.000000005 degree, which counts as
  // the same place. The message therefore speaks of 2 points, not 3.
  f.shape("B", {{41.0, 29.0}, {std::nan(""), 29.0}, {41.000000005, 29.000000005}});
  f.shape("A", {{41.0, 29.0}, {41.0, 29.0}});
  // A difference of 0.0000001 degree is enough to make the points distinct, although both print as
  // 29.000000.
  f.shape("spread", {{41.0, 29.0}, {41.0, 29.0000001}});
  // Coinciding points near Null Island give no GEO_020.
  f.shape("null", {{0.05, 0.05}, {0.05, 0.05}});
  const auto found = of_rule(shape_trips_task(f), "GEO_020");
  // The findings come in byte order of shape_id, capitals first, and not in the feed's order of b,
  // B, A.
  EXPECT_EQ(summary(found), (std::vector<std::string>{"GEO_020 A 41.000000,29.000000", "GEO_020 B 41.000000,29.000000",
                                                      "GEO_020 b 41.000000,29.000000"}));
  ASSERT_NOTICES_UP_TO(found, 3);
  EXPECT_EQ(found[1].message, "'B' şeklinin tüm 2 noktası (41.000000,29.000000) koordinatında — dejenere geometri.");
  EXPECT_EQ(found[2].message, "'b' şeklinin tüm 3 noktası (41.000000,29.000000) koordinatında — dejenere geometri.");
}

TEST(K6GeoShapeTrips, SharedStopCoordinates) {
  struct Case {
    int stops;
    int sharing;  // how many of them stand at one place
    std::string observed;
  };
  // 4 of 10 is 40% and over the limit; 3 of 10 is exactly 30% and allowed; 2 of 8 is 25%. 4 of 4
  // is 100% but too few stops to judge, whereas the five stops in BlockOrder are enough.
  for (const Case& c : std::vector<Case>{{10, 4, "40%"}, {10, 3, ""}, {4, 4, ""}, {8, 2, ""}}) {
    GeoFeed f;
    for (int i = 0; i < c.stops; ++i) {
      // The stops past the sharing group each get a latitude of their own, since i is at least 2
      // there and never gives 41.0 again.
      const double lat = i < c.sharing ? 41.0 : 41.0 + i * 0.01;
      f.stop(fmt::format("S{}", i), lat, 29.0);
    }
    const auto found = of_rule(shape_trips_task(f), "GEO_021");
    if (c.observed.empty()) {
      EXPECT_TRUE(found.empty()) << c.stops << " " << c.sharing;
      continue;
    }
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].observed_value, c.observed);
    EXPECT_EQ(found[0].expected_value, "≤30%");
    // The text is fixed to 4 of 10, the one case that reaches this line. Another case with a
    // finding would need its own message.
    EXPECT_EQ(found[0].message,
              "4/10 durak (40%) koordinatını başka bir durakla paylaşıyor — sistematik koordinat "
              "sorunu.");
  }
  // Two pairs among eight, the second pair within a millionth of a degree; a station never counts.
  GeoFeed f;
  f.stop("A", 41.0000001, 29.0).stop("B", 41.0000002, 29.0).stop("C", 42.0, 29.0).stop("D", 42.0, 29.0);
  // The station stands where A and B do. If it counted, the result would be 5 of 9 instead of 4 of
  // 8.
  f.stop("ST", 41.0, 29.0, {}, 1u);
  for (int i = 0; i < 4; ++i) f.stop(fmt::format("X{}", i), 43.0 + i, 29.0);
  EXPECT_EQ(of_rule(shape_trips_task(f), "GEO_021").at(0).message.substr(0, 15), "4/8 durak (50%)");
}

TEST(K6GeoShapeTrips, SizeLimits) {
  GeoFeed f;
  f.route("BUS", 3u).route("RAIL", 2u);
  f.trip("LONG", "BUS").trip("EXACT", "BUS").trip("LATE_RAIL", "RAIL");
  // Each limit is tried at its value and one above: 200 and 201 rows, 5000 and 5001 points,
  // 2000000 and 2000001 stop_times. The 06:30 departure is there to appear in the message of
  // STM_043.
  std::vector<StopTimeSpec> many(201, StopTimeSpec{"A", hms(6, 30), hms(6, 30)});
  f.rows("LONG", many);
  f.rows("EXACT", std::vector<StopTimeSpec>(200, StopTimeSpec{"A"}));
  // A trip_id that is only in stop_times, with no trip of its own, is not reported even with 201
  // rows.
  f.rows("UNLISTED", std::vector<StopTimeSpec>(201, StopTimeSpec{"A"}));
  f.rows("LATE_RAIL", {{"A", kNoTime, hms(30, 0)}});
  std::vector<k6::LatLon> points(5001, k6::LatLon{41.0, 29.0});
  points[7].lat = std::nan("");
  f.shape("BIG", points);
  f.shape("FULL", std::vector<k6::LatLon>(5000, k6::LatLon{41.0, 29.1}));
  // Only the count is raised, so the table limit can be tested without building two million rows.
  f.feed.stop_times.row_count = 2000001;
  const auto notices = shape_trips_task(f);
  EXPECT_EQ(summary(of_rule(notices, "STM_044")), (std::vector<std::string>{"STM_044 - 2000001"}));
  EXPECT_EQ(summary(of_rule(notices, "STM_043")), (std::vector<std::string>{"STM_043 LONG 201"}));
  EXPECT_EQ(of_rule(notices, "STM_043").at(0).message,
            "'LONG' 06:30 kalkışlı seferinde 201 durak var — olası veri "
            "birleştirme hatası.");
  // The point with the NaN latitude is included in 5001, unlike in GEO_020, where such points are
  // not counted.
  EXPECT_EQ(summary(of_rule(notices, "SHP_026")), (std::vector<std::string>{"SHP_026 BIG 5001"}));
  // LATE_RAIL departs at 30:00, which is past the bus window of 27:00 but within the one for rail.
  EXPECT_TRUE(of_rule(notices, "STM_045").empty());
  f.feed.stop_times.row_count = 2000000;
  EXPECT_TRUE(of_rule(shape_trips_task(f), "STM_044").empty());
}

// Hours are not wrapped at 24, as service-day times run past midnight: 97201 seconds gives
// 27:00:01.
std::string clock(std::uint32_t s) { return fmt::format("{:02}:{:02}:{:02}", s / 3600, s % 3600 / 60, s % 60); }

TEST(K6GeoShapeTrips, ServiceDayWindow) {
  struct Case {
    std::uint32_t start_hour;
    bool rail;
    std::vector<std::uint32_t> departures;
    std::string expected;  // observed value of the notice, empty for none
  };
  // For a bus the window ends 24 hours after the start hour, so 3 gives 27:00:00, but not before
  // 26:00:00, as start hour 0 shows. For rail it ends at 48:00:00. The last second itself is still
  // allowed.
  const std::vector<Case> cases = {
      {3, false, {hms(27, 0)}, ""},
      {3, false, {hms(8, 0), hms(27, 0, 1), hms(28, 0)}, "27:00:01"},
      {0, false, {hms(25, 59, 59), hms(26, 0)}, ""},
      {0, false, {hms(26, 0, 1)}, "26:00:01"},
      {3, true, {hms(30, 0)}, ""},
      {3, true, {hms(48, 0, 1)}, "48:00:01"},
  };
  for (const Case& c : cases) {
    GeoFeed f;
    f.route("R", c.rail ? 2u : 3u).trip("T1", "R");
    std::vector<StopTimeSpec> rows{{"A", kNoTime, kNoTime}};
    for (std::uint32_t d : c.departures) rows.push_back({"A", kNoTime, d});
    f.rows("T1", rows);
    ValidationConfig config;
    config.service_day_start_hour = c.start_hour;
    const auto found = of_rule(shape_trips_task(f, config), "STM_045");
    if (c.expected.empty()) {
      EXPECT_TRUE(found.empty()) << c.departures.back();
      continue;
    }
    // One finding per trip: in the second case 28:00 is late as well, but only 27:00:01 is
    // reported.
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].observed_value, c.expected);
    // The first late row: row 0 has no departure, the departures follow from row 1.
    const std::size_t late = std::find_if(c.departures.begin(), c.departures.end(),
                                          [&](std::uint32_t d) { return clock(d) == c.expected; }) -
                             c.departures.begin();
    EXPECT_EQ(found[0].line, f.feed.stop_times.line(late + 1));
  }
  GeoFeed f;
  f.route("R", 3u).trip("T1", "R");
  f.rows("T1", {{"A", kNoTime, hms(27, 0, 1)}});
  const Notice n = of_rule(shape_trips_task(f), "STM_045").at(0);
  // The default configuration gives the same 27 hour window as start hour 3.
  EXPECT_EQ(n.expected_value, "≤27:00:00");
  EXPECT_EQ(n.message, "'T1' seferinde 27:00:01 kalkış saati — servis günü penceresini (27 saat) aşıyor.");
}

TEST(K6GeoShapeTrips, BlockOrder) {
  GeoFeed f;
  f.shape("D", {{41.0, 29.0}, {41.0, 29.0}});
  for (int i = 0; i < 5; ++i) f.stop(fmt::format("S{}", i), 41.0, 29.0);
  f.route("R", 3u).trip("T1", "R");
  // This one trip sets off both STM_045 and STM_043, and its 201 late rows still give a single
  // STM_045.
  f.rows("T1", std::vector<StopTimeSpec>(201, StopTimeSpec{"S0", kNoTime, hms(28, 0)}));
  f.feed.stop_times.row_count = 2000001;
  std::vector<std::string> order;
  for (const Notice& n : shape_trips_task(f)) order.push_back(n.rule_id);
  // Findings are grouped by check, not by number: the late departure comes before the row count of
  // the same trip.
  EXPECT_EQ(order, (std::vector<std::string>{"GEO_020", "GEO_021", "STM_044", "STM_045", "STM_043"}));
}

// ---- stoptimes_derived ----

TEST(K6StoptimesDerived, MissingFirstAndLastArrival) {
  // A trip with one row has its first and last stop in that row, so both rules report it.
  GeoFeed f;
  f.rows("ONE", {{"A", kNoTime, hms(8, 0)}});
  // B has no arrival either, but a stop in the middle may lack one; only C is reported.
  f.rows("T1", {{"A", hms(25, 7), hms(25, 7)}, {"B", kNoTime, kNoTime}, {"C", kNoTime, kNoTime}});
  // An arrival that is present but unparsable is not a missing one, so T2 is reported for its
  // first stop only.
  f.rows("T2", {{"A", kNoTime, kNoTime}, {"B", hms(8, 0), hms(8, 0)}, {"C", k2::common::kTimeUnparsable, kNoTime}});
  // rows() gives the index of the trip's first row, which is the key for flex_rows below.
  const std::uint32_t flex = f.rows("FLEX", {{"A", kNoTime, kNoTime}, {"B", kNoTime, kNoTime}});
  auto window = std::make_unique<k2::StopTimeFlex>();
  // One end of a pickup window is enough to excuse the first row from having an arrival.
  window->end_pickup_drop_off_window = k2::HmsTime{};
  f.feed.stop_times.flex_rows[flex] = std::move(window);
  auto no_window = std::make_unique<k2::StopTimeFlex>();
  // A flex record without a window excuses nothing, so the last row is still reported.
  no_window->pickup_type = 1;
  f.feed.stop_times.flex_rows[flex + 1] = std::move(no_window);
  const GeoIndexes ix(f.feed);
  const auto notices = k6::stoptimes_derived(ix.index);
  EXPECT_EQ(sorted(summary(notices)),
            sorted({"STM_015 ONE -", "STM_016 ONE -", "STM_016 T1 -", "STM_015 T2 -", "STM_016 FLEX -"}));
  for (const Notice& n : notices) {
    EXPECT_EQ(n.expected_value, "HH:MM:SS");
    if (n.entity_id == "ONE") {
      EXPECT_EQ(n.line, 2u);
    }
    if (n.entity_id == "T1") {
      // The departure in the message is that of the trip's first row, with hours past 24 kept.
      // FLEX has no departure there, so its message leaves the phrase out.
      EXPECT_EQ(n.message, "trip_id 'T1' 25:07 kalkışlı seferinin son durağında arrival_time eksik.");
    }
    if (n.entity_id == "FLEX") {
      EXPECT_EQ(n.message, "trip_id 'FLEX' seferinin son durağında arrival_time eksik.");
    }
  }
}

// ---- shapes far from the stops of their trips ----

std::vector<Notice> far_task(const GeoFeed& f, const ValidationConfig& c = {}) {
  const GeoIndexes ix(f.feed);
  return k6::shapes_far_from_stops(f.feed, c, ix.index, ix.shapes, ix.rail.rail_shape_ids);
}

// A shape of two points 1 km apart along the meridian and trips of `route_type` calling at the given stops.
GeoFeed meridian_shape(std::uint32_t route_type, const std::vector<std::pair<std::string, k6::LatLon>>& stops) {
  GeoFeed f;
  f.shape("S1", {{north(0), kBaseLon}, {north(1), kBaseLon}});
  // Both trips call at the same stops on the same shape, so a far stop must be counted once and
  // not once per trip.
  f.route("R", route_type).trip("T1", "R", "S1").trip("T2", "R", "S1");
  std::vector<StopTimeSpec> rows;
  for (const auto& [id, at] : stops) {
    f.stop(id, at.lat, at.lon);
    rows.push_back({nullptr});
  }
  f.rows("T1", rows);
  f.rows("T2", rows);
  // The rows were written without a stop and get their stop_index here. This relies on the table
  // holding only these rows, T1's first and T2's directly after them.
  for (std::size_t i = 0; i < stops.size(); ++i) {
    f.feed.stop_times.rows[i].stop_index = f.stop_index(stops[i].first.c_str());
    f.feed.stop_times.rows[i + stops.size()].stop_index = f.stop_index(stops[i].first.c_str());
  }
  return f;
}

TEST(K6Shp012, StopsFarFromTheShape) {
  struct Case {
    std::string name;
    std::uint32_t route_type;
    k6::LatLon stop;
    std::string expected;
  };
  // Degrees of latitude in one metre, so 101 * metre_lat below is 101 m along the meridian.
  const double metre_lat = 0.001 / kKmPerMeridianDegree;
  const std::vector<Case> cases = {
      {"150 m east", 3, {north(0.5), east(0.15)}, "1 (>100m)"},
      {"150 m east on rail", 2, {north(0.5), east(0.15)}, ""},
      {"90 m east", 3, {north(0.5), east(0.09)}, ""},
      {"km away, measured to the box", 3, {north(0.5), east(5)}, "1 (>100m)"},
      {"just past the box margin", 3, {north(1) + 0.000899, kBaseLon}, ""},
      {"101 m past the end", 3, {north(1) + 101 * metre_lat, kBaseLon}, "1 (>100m)"},
  };
  for (const Case& c : cases) {
    // A lies on the start of the shape and is never far, which leaves X to decide the result.
    GeoFeed f = meridian_shape(c.route_type, {{"A", {north(0), kBaseLon}}, {"X", c.stop}});
    const auto found = far_task(f);
    if (c.expected.empty()) {
      EXPECT_TRUE(found.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(found.size(), 1u) << c.name;
    EXPECT_EQ(found[0].observed_value, c.expected) << c.name;
    EXPECT_EQ(detail(found[0], "far_stops"), "X");
    EXPECT_EQ(found[0].message, "'S1' güzergah şekli 1 duraktan >100m uzakta — güzergah doğru çizilmemiş olabilir.");
  }
}

TEST(K6Shp012, ListsAndOrder) {
  GeoFeed f;
  f.shape("b", {{41.0, 29.0}}).shape("B", {{41.0, 29.0}, {41.0, 29.0}}).shape("A", {{41.0, 29.0}, {41.1, 29.0}});
  f.route("R", 3u).trip("Tb", "R", "b").trip("TB", "R", "B").trip("TA", "R", "A").trip("TA2", "R", "A");
  std::vector<StopTimeSpec> rows;
  static std::vector<std::string> ids;
  ids.clear();
  // The ids run from F29 down to F00, the reverse of the order expected in the list. All are built
  // before c_str() is taken below, since growing the vector can move the strings and invalidate
  // earlier pointers.
  for (int i = 0; i < 30; ++i) ids.push_back(fmt::format("F{:02}", 29 - i));
  for (int i = 0; i < 30; ++i) {
    f.stop(ids[i], 42.0 + i * 0.001, 29.0);
    rows.push_back({ids[i].c_str()});
  }
  f.stop("NEAR", 41.0, 29.0);
  // NEAR lies on all three shapes, and the next two rows have an unknown stop and none at all.
  // None of them adds to the count of 30.
  rows.push_back({"NEAR"});
  rows.push_back({"UNKNOWN"});
  rows.push_back({nullptr});
  for (const char* trip : {"Tb", "TB", "TA", "TA2"}) f.rows(trip, rows);
  const auto found = far_task(f);
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].entity_id, "A");
  EXPECT_EQ(found[1].entity_id, "B");
  EXPECT_EQ(found[2].entity_id, "b");
  EXPECT_EQ(found[0].observed_value, "30 (>100m)");
  std::string first25;
  // The list is sorted by stop id and cut at 25, so it ends with F24 while the observed value
  // still says 30.
  for (int i = 0; i < 25; ++i) first25 += (i ? "," : "") + fmt::format("F{:02}", i);
  EXPECT_EQ(detail(found[0], "far_stops"), first25);
}

// ---- ambiguous stop positions along a shape ----

std::vector<Notice> ambiguity_task(const GeoFeed& f) {
  const GeoIndexes ix(f.feed);
  return k6::ambiguous_stop_positions(f.feed, ix.index, ix.shapes);
}

// A street run out and back: out 2 km north 20 m east of the stops' meridian, back 20 m west.
std::vector<k6::LatLon> out_and_back() {
  // A stop on the meridian is 20 m from either leg. At 1 km north the two places are about 1 +
  // 0.04 + 1 = 2.04 km apart along the line; at 1.9 km only about 0.24 km, which counts as one
  // place.
  return {{north(0), east(0.02)}, {north(2), east(0.02)}, {north(2), east(-0.02)}, {north(0), east(-0.02)}};
}

TEST(K6Shp022, AmbiguousStops) {
  struct Case {
    std::string name;
    std::vector<k6::LatLon> shape;
    double stop_km;
    std::vector<std::uint32_t> sequences;  // of the trip's two rows
    float dist = std::numeric_limits<float>::quiet_NaN();
    std::string expected;
  };
  // A finding needs two separate passes and nothing to tell them apart: rising stop_sequence
  // values or distances on the rows settle the matter. The bend passes the stop only once.
  const std::vector<Case> cases = {
      {"out and back", out_and_back(), 1.0, {1, 1}, NAN, "2"},
      {"sequence increasing", out_and_back(), 1.0, {1, 2}, NAN, ""},
      {"distances everywhere", out_and_back(), 1.0, {1, 1}, 1.0f, ""},
      {"near the turn", out_and_back(), 1.9, {1, 1}, NAN, ""},
      {"a bend", {{north(0), kBaseLon}, {north(1), east(0.05)}, {north(2), kBaseLon}}, 1.0, {1, 1}, NAN, ""},
      {"single point", {{north(1), kBaseLon}}, 1.0, {1, 1}, NAN, ""},
  };
  for (const Case& c : cases) {
    GeoFeed f;
    f.shape("S1", c.shape);
    // Y is about 48 km beyond the shape and only supplies the second row, whose sequence and
    // distance the cases vary.
    f.stop("X", north(c.stop_km), kBaseLon, "Çarşı").stop("Y", north(50), kBaseLon);
    f.route("R", 3u).trip("T1", "R", "S1");
    f.rows("T1", {{"X", kNoTime, kNoTime, c.sequences[0], c.dist}, {"Y", kNoTime, kNoTime, c.sequences[1], c.dist}});
    const auto found = ambiguity_task(f);
    if (c.expected.empty()) {
      EXPECT_TRUE(found.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(found.size(), 1u) << c.name;
    EXPECT_EQ(found[0].entity_id, "X");
    EXPECT_EQ(found[0].observed_value, "X");
    EXPECT_EQ(found[0].line, 2u);
    EXPECT_EQ(detail(found[0], "shape_id"), "S1");
    EXPECT_EQ(found[0].message,
              "'Çarşı' (kod: 'X') durağı 'S1' güzergah şeklinin 2 ayrı bölümüne yakın — "
              "shape_dist_traveled eksikken hangi bölümle eşleşeceği belirsiz.");
  }
}

TEST(K6Shp022, OneFindingPerStop) {
  // The stop is ambiguous on S1 and S2; the finding on the smaller line wins, then the smaller shape_id.
  for (bool s2_first : {true, false}) {
    GeoFeed f;
    f.shape("S1", out_and_back()).shape("S2", out_and_back());
    f.stop("X", north(1), kBaseLon);
    f.route("R", 3u).trip("T1", "R", "S1").trip("T2", "R", "S2");
    const std::string first = s2_first ? "T2" : "T1";
    const std::string second = s2_first ? "T1" : "T2";
    f.rows(first, {{"X", kNoTime, kNoTime, 1}, {"X", kNoTime, kNoTime, 1}});
    f.rows(second, {{"X", kNoTime, kNoTime, 1}, {"X", kNoTime, kNoTime, 1}});
    const auto found = ambiguity_task(f);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(detail(found[0], "shape_id"), s2_first ? "S2" : "S1");
    EXPECT_EQ(found[0].line, 2u);
  }
  GeoFeed f;
  f.shape("S1", out_and_back()).shape("S2", out_and_back());
  f.stop("X", north(1), kBaseLon, "");
  f.route("R", 3u).trip("T1", "R", "S1").trip("T2", "R", "S2");
  f.rows("T2", {{"X", kNoTime, kNoTime, 1}});
  // A missing sequence also leaves the position open. It has to be set before the next rows()
  // call, as back() would then be a row of T1.
  f.feed.stop_times.rows.back().stop_sequence = k2::kNoSequence;
  f.rows("T1", {{"X", kNoTime, kNoTime, 1}});
  f.feed.stop_times.rows.back().stop_sequence = k2::kNoSequence;
  quellard::testing::set_stop_time_line(f.feed.stop_times, f.feed.stop_times.rows.size() - 1, 2);  // T2's row's line
  const auto found = ambiguity_task(f);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(detail(found[0], "shape_id"), "S1");
  EXPECT_TRUE(found[0].message.starts_with("'' (kod: 'X')")) << found[0].message;
}

}  // namespace
