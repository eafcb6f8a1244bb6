// The speed-and-duration analytics task: order, duration, segment, summary and route-level rules.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "aggregation/aggregation.hpp"
#include "k6_analytics/geo_speed/geo_common.hpp"
#include "k6_analytics/geo_speed/speed_and_duration_model.hpp"
#include "k6_analytics/tasks.hpp"
#include "k6_geo_feed.hpp"

using namespace quellard;
using namespace quellard::testing::geo;

namespace {

// The indexes are built from the feed as it stands at the call, so a test must finish its routes,
// trips, stops and rows first. Calling it again after a change builds them anew. The result holds
// the notices of the whole task, which is why the tests filter by rule.
std::vector<Notice> speed(const GeoFeed& f, const ValidationConfig& config = {}) {
  GeoIndexes ix(f.feed);
  return k6::speed_and_duration(f.feed, config, ix.index, ix.shapes, ix.rail.rail_shape_ids);
}

// Ids keep the order of the notices and repeat where a rule fires twice, so a comparison with the
// result checks order and number as well.
std::vector<std::string> rules(const std::vector<Notice>& notices) {
  std::vector<std::string> out;
  for (const Notice& n : notices) out.push_back(n.rule_id);
  return out;
}

// A bus route R1 and stops A.. on one meridian at the given kilometres north of the base point.
GeoFeed line_feed(const std::vector<std::pair<std::string, double>>& stops, std::uint32_t route_type = 3) {
  GeoFeed f;
  f.route("R1", route_type, "1");
  // The stops share one longitude, so the straight distance between two of them is simply the
  // difference of their kilometre figures; the expected speeds in the tests below rest on this.
  for (const auto& [id, km] : stops) f.stop(id, north(km), kBaseLon, "Durak " + id);
  return f;
}

TEST(K6SpeedDuration, ClockTexts) {
  // At least two digits of hours, never reduced modulo 24, as fmt's "{:02}" writes them.
  for (std::uint32_t seconds : {0u, 59u, 61u, 3599u, 36000u, 86399u, 90061u, 359999u, 360000u, 4294967295u}) {
    EXPECT_EQ(k6::clock_text(seconds),
              fmt::format("{:02}:{:02}:{:02}", seconds / 3600, seconds % 3600 / 60, seconds % 60));
    EXPECT_EQ(k6::hours_minutes_text(seconds), fmt::format("{:02}:{:02}", seconds / 3600, seconds % 3600 / 60));
  }
  // 90061 is 25 × 3600 + 61, which gives 25 hours, 1 minute and 1 second. A fixed text guards
  // against an error shared by both sides of the loop's comparison.
  EXPECT_EQ(k6::clock_text(90061), "25:01:01");
}

// Each limit gets its own small number, so the value returned tells which setting was picked. The
// list takes the ends of the type ranges together with the first value past them: 906 is still
// tram and 907 falls to the bus limit, as do 118, 1022, 1308 and the unknown 99999.
TEST(K6SpeedDuration, SpeedLimitPerRouteType) {
  ValidationConfig c;
  c.max_speed_bus_kmh = 1;
  c.max_speed_tram_kmh = 2;
  c.max_speed_metro_kmh = 3;
  c.max_speed_rail_kmh = 4;
  c.max_speed_ferry_kmh = 5;
  c.max_speed_cablecar_kmh = 6;
  const std::vector<std::pair<std::uint32_t, double>> cases = {
      {0, 2},    {900, 2}, {906, 2},  {1, 3},    {400, 3},  {405, 3}, {2, 4},    {12, 4},   {100, 4},  {109, 4},
      {117, 4},  {4, 5},   {1000, 5}, {1021, 5}, {1200, 5}, {5, 6},   {6, 6},    {7, 6},    {1300, 6}, {1307, 6},
      {1400, 6}, {3, 1},   {11, 1},   {715, 1},  {118, 1},  {907, 1}, {1022, 1}, {1308, 1}, {99999, 1}};
  for (const auto& [type, expected] : cases)
    EXPECT_EQ(k6::speed_duration::max_speed_for_route_type(type, c), expected) << type;
}

// A trip is scattered when its rows do not stand on consecutive lines. T1 on 10 to 12 is whole,
// while T3 (20, 21, 40) and T2 (500, 501, 900) have gaps. T4 has a gap too but is already listed
// in unsorted_seq, so it is not reported a second time.
TEST(K6SpeedDuration, ScatteredTrips) {
  GeoFeed f = line_feed({{"A", 0}, {"B", 1}});
  f.trip("T1", "R1").trip("T2", "R1").trip("T3", "R1").trip("T4", "R1").trip("T5", "R1");
  auto lines = [&](const std::string& trip, std::vector<std::uint32_t> at) {
    // Only the number of rows and their line numbers matter here, so every row uses stop A without
    // times.
    std::vector<StopTimeSpec> specs(at.size(), StopTimeSpec{"A"});
    f.rows(trip, specs);
    // The trip's rows are contiguous in memory from range.start on, whatever line they claim; just
    // the recorded line of each is overwritten, which imitates a scattered file without writing
    // one.
    auto range = f.feed.stop_times.trip_ranges[trip];
    for (std::size_t i = 0; i < at.size(); ++i)
      quellard::testing::set_stop_time_line(f.feed.stop_times, range.start + i, at[i]);
  };
  lines("T1", {10, 11, 12});
  lines("T2", {500, 501, 900});
  lines("T3", {20, 21, 40});
  lines("T4", {60, 62});  // listed by the stop_times validation itself
  lines("T5", {70});      // one row only
  f.feed.stop_times.unsorted_seq.push_back({"T4", 2, 1, 62});

  const auto found = of_rule(speed(f), "STM_036");
  ASSERT_EQ(found.size(), 2u);
  // T3 comes before T2 although T2 was entered first. The notice points to the trip's first line,
  // 20, and its message spans 20 to 40.
  EXPECT_EQ(found[0].entity_id, "T3");
  EXPECT_EQ(found[0].line, 20u);
  EXPECT_EQ(found[0].field, "stop_sequence");
  EXPECT_EQ(found[0].message,
            "'T3' seferinin stop_times satırları dosyada dağınık (trip_id'ye göre gruplu değil); 20–40 arasına "
            "yayılmış.");
  EXPECT_EQ(found[1].entity_id, "T2");
}

// A is left at 08:05 after an arrival at 08:10. The times run arrival, then departure, and the 4
// is the row's stop_sequence, which must reach both the message and the details. Direction and
// service come from the trip's record.
TEST(K6SpeedDuration, DepartureBeforeArrival) {
  GeoFeed f = line_feed({{"A", 0}, {"B", 1}});
  f.trip("T1", "R1", "", 1u, "WD");
  f.rows("T1", {{"A", hms(8, 10), hms(8, 5), 4}, {"B", hms(8, 20), hms(8, 20)}});
  const auto notices = speed(f);
  const auto found = of_rule(notices, "STM_007");
  ASSERT_EQ(found.size(), 1u);
  const Notice& n = found[0];
  EXPECT_EQ(n.observed_value, "08:05:00 < 08:10:00");
  EXPECT_EQ(n.expected_value, ">= 08:10:00");
  EXPECT_EQ(n.message,
            "'1' hattı 'T1' 08:05 kalkışlı seferi: Durak A durağında (sıra 4) kalkış 08:05:00 < varış "
            "08:10:00 — kalkış varıştan önce. (yön 1)");
  EXPECT_EQ(n.service_id, "WD");
  EXPECT_EQ(detail(n, "seq"), "4");
  EXPECT_EQ(detail(n, "affected_rows"), "1");
  EXPECT_EQ(detail(n, "example_trips"), "T1");
  // The per-row notices come after every other notice of the task.
  EXPECT_EQ(notices.back().rule_id, "STM_007");
}

// Leaving at 00:10 after arriving at 23:59 can be a stop across midnight with the hours written
// modulo 24: 86400 + 600 - 86340 = 660 s, short enough to be taken as such under the default
// configuration. With the service day starting at hour 0 that reading is dropped and the row is
// reported.
TEST(K6SpeedDuration, DepartureBeforeArrivalAcrossMidnight) {
  GeoFeed f = line_feed({{"A", 0}, {"B", 1}});
  f.trip("T1", "R1");
  f.rows("T1", {{"A", hms(23, 59), hms(0, 10)}, {"B", hms(24, 20), hms(24, 20)}});
  ValidationConfig c;
  EXPECT_TRUE(of_rule(speed(f, c), "STM_007").empty());  // 660 s <= 3 hours
  c.service_day_start_hour = 0;
  const auto found = of_rule(speed(f, c), "STM_007");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].observed_value, "00:10:00 < 23:59:00");
}

// Fifty faulty rows are still reported singly; with 51 a single feed notice takes over, and it has
// neither a line nor a service, since it stands for many rows.
TEST(K6SpeedDuration, DepartureBeforeArrivalInBulkBecomesOneFeedNotice) {
  for (std::uint32_t rows : {50u, 51u}) {
    GeoFeed f = line_feed({{"A", 0}, {"B", 1}});
    for (std::uint32_t t = 0; t < rows; ++t) {
      const std::string id = fmt::format("T{:02}", t % 26);  // trips with several such rows repeat
      if (t < 26) f.trip(id, "R1");
      // From row 26 on the id gets an "x", so each row belongs to a trip of its own: T00 to T25
      // are listed in trips.txt, and the ids with "x" occur in stop_times only.
      f.rows(id + (t >= 26 ? "x" : ""), {{"A", hms(8, 10), hms(8, 5)}, {"B", hms(8, 20), hms(8, 20)}});
    }
    const auto found = of_rule(speed(f), "STM_007");
    if (rows == 50) {
      EXPECT_EQ(found.size(), 50u);
      continue;
    }
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].entity_type, EntityType::Feed);
    EXPECT_EQ(found[0].observed_value, "51");
    EXPECT_FALSE(found[0].line);
    EXPECT_FALSE(found[0].service_id);
    EXPECT_EQ(detail(found[0], "affected_rows"), "51");
    // The five examples are the first in text order, where "T00x" falls between "T00" and "T01";
    // order of entry would have given T00 to T04.
    EXPECT_EQ(detail(found[0], "example_trips"), "T00, T00x, T01, T01x, T02");
  }
}

TEST(K6SpeedDuration, TimeRunningBackwards) {
  GeoFeed f = line_feed({{"A", 0}, {"B", 1}, {"C", 2}, {"D", 3}});
  // All three steps go back: B arrives at 07:58 after 08:00, C at 08:01 after 08:02, and D at
  // 08:01:30, again after B's 08:02. T1 also has a headsign, which selects the longer form of the
  // text checked below.
  f.trip("T1", "R1", "", 0u, "WD", "Liman");
  f.rows("T1", {{"A", kNoTime, hms(8, 0)},
                {"B", hms(7, 58), hms(8, 2)},
                {"C", hms(8, 1), kNoTime},
                {"D", hms(8, 1, 30), hms(8, 3)}});
  // C has no departure, so D is compared with B's; its only backward step is that one.
  f.trip("T2", "R1");
  // C's arrival at 08:02:30 follows B's departure at 08:02, so that step is fine. D at 08:01:30 is
  // then measured against B, which is why stop_a is B and not C.
  f.rows("T2", {{"A", hms(8, 0), hms(8, 0)},
                {"B", hms(8, 1), hms(8, 2)},
                {"C", hms(8, 2, 30), kNoTime},
                {"D", hms(8, 1, 30), hms(8, 3)}});
  // A trip's first step is built and its later ones are counted on it; the report shows one aggregate a trip.
  std::vector<Notice> notices = speed(f);
  // Without this call the notices would still have the form in which the task raises them, with
  // the first step's own text instead of the count per trip. No calendar is needed, so an empty
  // one is passed.
  aggregation::aggregate_notices(notices, f.feed, k5::CalendarBitmap());
  const auto found = of_rule(notices, "STM_008");
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].entity_id, "T1");
  EXPECT_EQ(found[0].observed_value, "3");
  EXPECT_EQ(found[0].expected_value, "monotonic trip chronology");
  EXPECT_EQ(found[0].message, "3 zaman geriye gidişi bu seferin kronolojisini bozuyor.");
  EXPECT_EQ(detail(found[0], "affected_segments"), "3");
  // Though the notice now speaks for three steps, its details still describe the first: A left at
  // 08:00, B reached at 07:58.
  EXPECT_EQ(detail(found[0], "stop_a"), "A");
  // The separator is present only with a headsign: T1 has ", " and T2, which has none, an empty
  // text.
  EXPECT_EQ(detail(found[0], "stop_b"), "B");
  EXPECT_EQ(detail(found[0], "hs_sep"), ", ");
  EXPECT_EQ(detail(found[0], "dep"), "08:00:00");
  EXPECT_EQ(detail(found[0], "arr"), "07:58:00");
  // The remedy is that of the first step's form.
  EXPECT_EQ(found[0].message_args.remedy_form(), "row_headsign");
  EXPECT_EQ(found[1].entity_id, "T2");
  EXPECT_EQ(found[1].observed_value, "1");
  EXPECT_EQ(detail(found[1], "stop_a"), "B");
  EXPECT_EQ(detail(found[1], "stop_b"), "D");
  EXPECT_EQ(detail(found[1], "hs_sep"), "");
  EXPECT_EQ(found[1].message_args.remedy_form(), "row");
}

// The duration runs from the first departure to the last arrival. The cases lie on both sides of
// each limit: 45 s and 60 s, then 24:00:00 and 24:00:01. Type 109 is allowed 48 hours, so 30 pass
// and 50 do not. A missing first departure, or an arrival before the departure, gives no duration
// and no notice.
TEST(K6SpeedDuration, TripDuration) {
  struct Case {
    std::uint32_t route_type;
    std::uint32_t first_departure;
    std::uint32_t last_arrival;
    std::vector<std::string> expected;
    std::string observed;
    std::string expected_value;
  };
  const std::vector<Case> cases = {
      {3, hms(8, 0), hms(8, 0, 45), {"STM_029"}, "45s", "≥ 60s"},
      {3, hms(8, 0), hms(8, 0), {"STM_029"}, "0s", "≥ 60s"},
      {3, hms(8, 0), hms(8, 1), {}, "", ""},
      {3, hms(0, 0), hms(24, 0), {}, "", ""},
      {3, hms(0, 0), hms(24, 0, 1), {"STM_028"}, "24:00:01", "24:00:00"},
      {109, hms(0, 0), hms(30, 0), {}, "", ""},
      {109, hms(0, 0), hms(50, 0), {"STM_028"}, "50:00:00", "48:00:00"},
      {3, kNoTime, hms(8, 0), {}, "", ""},
      {3, hms(9, 0), hms(8, 0), {}, "", ""},
  };
  for (const Case& c : cases) {
    // One metre between the stops keeps the speeds negligible, so that only the duration is at
    // stake.
    GeoFeed f = line_feed({{"A", 0}, {"B", 0.001}}, c.route_type);
    f.trip("T1", "R1");
    // The first row's arrival and the last row's departure are left empty on purpose: the result
    // must not depend on them.
    f.rows("T1", {{"A", kNoTime, c.first_departure}, {"B", c.last_arrival, kNoTime}});
    std::vector<Notice> found;
    for (const Notice& n : speed(f)) {
      if (n.rule_id == "STM_028" || n.rule_id == "STM_029") found.push_back(n);
    }
    ASSERT_EQ(rules(found), c.expected) << c.last_arrival;
    if (found.empty()) continue;
    EXPECT_EQ(found[0].observed_value, c.observed);
    EXPECT_EQ(found[0].expected_value, c.expected_value);
    // Each trip has two rows, and the notice points to the last one, where the trip ends.
    EXPECT_EQ(found[0].line, f.feed.stop_times.line(f.feed.stop_times.rows.size() - 1));
    // Comparing two conditions checks both directions at once: severity is Info for type 109 and
    // must not be Info for the bus cases.
    EXPECT_EQ(found[0].severity == Severity::Info, c.route_type == 109);
  }
  GeoFeed f = line_feed({{"A", 0}, {"B", 0.001}});
  f.trip("T1", "R1");
  f.rows("T1", {{"A", kNoTime, hms(8, 0)}, {"B", hms(8, 0, 45), kNoTime}});
  EXPECT_EQ(of_rule(speed(f), "STM_029").at(0).message,
            "'R1' hattının 08:00 seferinin toplam süresi 45sn — eşik 60sn.");
}

TEST(K6SpeedDuration, SegmentRules) {
  struct Case {
    std::string name;
    double km_b;               // B's distance north of A
    std::uint32_t seconds;     // from A's departure at 08:00:00 + offset to B's arrival
    std::uint32_t offset = 0;  // seconds past 08:00:00 of A's departure
    std::uint32_t route_type = 3;
    std::vector<std::string> expected;
  };
  // Speeds behind the cases: 0.5 km in 1 s is 1800 km/h, which is impossible and also too short a
  // time, so two rules fire. 2.5 km in 60 s is 150 km/h, over the bus limit but not impossible.
  // Zero time at a whole minute is judged by distance, where 2.1 km is too far and 1.9 km is not.
  // With seconds in the times it becomes STM_020.
  const std::vector<Case> cases = {
      {"short time", 0.3, 9, 0, 3, {"STM_025"}},
      {"ten seconds", 0.3, 10, 0, 3, {}},
      {"far apart", 60, 3600, 0, 3, {"STM_026"}},
      {"far apart on rail", 60, 3600, 0, 2, {}},
      {"impossible", 0.5, 1, 0, 3, {"STM_025", "STM_012"}},
      {"same minute far", 2.1, 0, 0, 3, {"STM_012"}},
      {"same minute near", 1.9, 0, 0, 3, {}},
      {"zero time with seconds", 2.1, 0, 30, 3, {"STM_020"}},
      {"over the limit only", 2.5, 60, 0, 3, {}},
  };
  for (const Case& c : cases) {
    GeoFeed f = line_feed({{"A", 0}, {"B", c.km_b}}, c.route_type);
    f.trip("T1", "R1");
    const std::uint32_t dep = hms(8, 0) + c.offset;
    f.rows("T1", {{"A", dep, dep}, {"B", dep + c.seconds, dep + c.seconds}});
    std::vector<Notice> found;
    for (const Notice& n : speed(f)) {
      // Both rules are out of scope here: STM_014 reports speeds per route segment, and STM_029
      // fires because several of these two-stop trips last less than a minute.
      if (n.rule_id != "STM_014" && n.rule_id != "STM_029") found.push_back(n);
    }
    EXPECT_EQ(rules(found), c.expected) << c.name;
  }
}

TEST(K6SpeedDuration, SegmentNoticeTexts) {
  // Four segments, one for each text: 0.3 km in 9 s, 2.1 km in no time, 60 km in an hour, and 0.5
  // km in one second.
  GeoFeed f = line_feed({{"A", 0}, {"B", 0.3}, {"C", 2.4}, {"D", 62.4}, {"E", 62.9}});
  f.trip("T1", "R1");
  f.rows("T1", {{"A", hms(8, 0), hms(8, 0)},
                {"B", hms(8, 0, 9), hms(8, 1)},
                {"C", hms(8, 1), hms(9, 0)},
                {"D", hms(10, 0), hms(10, 0)},
                {"E", hms(10, 0, 1), hms(10, 0, 1)}});
  const auto notices = speed(f);
  const Notice short_time = of_rule(notices, "STM_025").at(0);
  EXPECT_EQ(short_time.observed_value, "9s");
  EXPECT_EQ(short_time.expected_value, "inceleyin");
  EXPECT_EQ(short_time.message,
            "trip_id 'T1' 08:00 kalkışlı stop_sequence 1-2 arası planlı süre 9s — kısa zamanlama sinyali.");
  EXPECT_EQ(detail(short_time, "stop_b"), "B");

  const auto impossible = of_rule(notices, "STM_012");
  ASSERT_EQ(impossible.size(), 2u);
  // B is left and C reached at 08:01. A full minute for the 2.1 km would still mean 2.1 × 60 = 126
  // km/h, the figure given in the message, against a limit of 120.
  EXPECT_EQ(impossible[0].observed_value, "sıfır süre, 2.1 km");
  EXPECT_EQ(impossible[0].expected_value, "< 2.0 km (within the same minute)");
  EXPECT_EQ(impossible[0].message,
            "trip_id 'T1' 08:00 kalkışlı stop_sequence 2-3 arası geçiş süresi sıfır ama mesafe 2.1 km — aynı dakika "
            "içinde kapatılamaz (≥ 126 km/h gerekirdi, eşik 120 km/h).");
  EXPECT_EQ(impossible[1].observed_value, "1800 km/h");
  EXPECT_EQ(impossible[1].expected_value, "<= 700 km/h");
  // Row 4 is E: the notice points to the row where the segment ends, not to the one where it
  // starts.
  EXPECT_EQ(impossible[1].line, f.feed.stop_times.line(4));

  const Notice far = of_rule(notices, "STM_026").at(0);
  EXPECT_EQ(far.observed_value, "60.0 km");
  EXPECT_EQ(far.expected_value, "<= 50 km");
  EXPECT_EQ(far.message, "trip_id 'T1' 08:00 kalkışlı stop_sequence 3-4 arası mesafe 60.0 km.");
}

TEST(K6SpeedDuration, ZeroLengthSegments) {
  GeoFeed f = line_feed({{"A", 0}, {"B", 1}});
  f.stop("A2", north(0), kBaseLon);
  f.stop("NOWHERE", std::nullopt, std::nullopt);
  f.trip("T1", "R1").trip("T2", "R1").trip("T3", "R1");
  // A to A with time passing is a repeated stop, STM_035. A to A2 is a move between two stops at
  // the same coordinates, STM_021. Each rule must leave the other's segment alone.
  f.rows("T1", {{"A", hms(8, 0), hms(8, 0)}, {"A", hms(8, 5), hms(8, 5)}, {"A2", hms(8, 7), hms(8, 7)}});
  f.rows("T2", {{"A", hms(8, 0), hms(8, 0)}, {"A", hms(8, 0), hms(8, 0)}});  // equal times: nothing
  // The repeated stop has no coordinates, and no notice is expected for it even though time
  // passes.
  f.rows("T3", {{"NOWHERE", hms(8, 0), hms(8, 0)}, {"NOWHERE", hms(8, 5), hms(8, 5)}});
  const auto notices = speed(f);
  const auto repeated = of_rule(notices, "STM_035");
  ASSERT_EQ(repeated.size(), 1u);
  EXPECT_EQ(repeated[0].observed_value, "A");
  EXPECT_FALSE(repeated[0].expected_value);
  EXPECT_FALSE(repeated[0].details);
  const auto shared = of_rule(notices, "STM_021");
  ASSERT_EQ(shared.size(), 1u);
  EXPECT_EQ(shared[0].observed_value, "A → A2");
  EXPECT_EQ(shared[0].expected_value, "> 0 m");
}

TEST(K6SpeedDuration, SegmentLengthAlongTheShape) {
  // A and B 1 km apart on a meridian; the shape runs out east and back, so the stops lie further apart along it.
  for (double detour_km : {1.25, 1.75}) {
    GeoFeed f = line_feed({{"A", 0}, {"B", 1}});
    const std::vector<k6::LatLon> shape = {
        {north(0), kBaseLon}, {north(0), east(detour_km)}, {north(1), east(detour_km)}, {north(1), kBaseLon}};
    f.shape("S1", shape);
    f.trip("T1", "R1", "S1");
    f.rows("T1", {{"A", hms(8, 0), hms(8, 0)}, {"B", hms(8, 1), hms(8, 1)}});
    // The length is summed with the task's own distance function instead of written as 3.5,
    // because the eastern leg at the higher latitude is slightly shorter and the text is compared
    // to a tenth.
    double along = 0;
    for (std::size_t i = 1; i < shape.size(); ++i) {
      along += k6::haversine_km(shape[i - 1].lat, shape[i - 1].lon, shape[i].lat, shape[i].lon);
    }
    const auto found = of_rule(speed(f), "STM_014");
    if (along > 4.0) {  // more than four times the straight line: the straight line counts, 60 km/h
      EXPECT_TRUE(found.empty()) << along;
      continue;
    }
    ASSERT_EQ(found.size(), 1u) << along;
    EXPECT_EQ(found[0].observed_value, fmt::format("{:.1f} km/h (A → B)", along * 60.0));
  }
}

// Bus route R1 with stops 2.5 km apart: 60 seconds between them is 150 km/h.
GeoFeed fast_feed() {
  GeoFeed f = line_feed({{"A", 0}, {"B", 2.5}, {"C", 5}, {"D", 7.5}, {"E", 10}});
  return f;
}

TEST(K6SpeedDuration, BadSegmentSummary) {
  GeoFeed f = fast_feed();
  f.trip("T1", "R1", "", 0u, "WD").trip("T2", "R1");
  // 150 km/h, then 160 km/h (2.5 km in 56.25 s), then a slow segment.
  f.rows("T1", {{"A", hms(7, 45), hms(7, 45)},
                {"B", hms(7, 46), hms(7, 46)},
                {"C", hms(7, 46, 56), hms(7, 46, 56)},
                {"D", hms(7, 56), hms(7, 56)}});
  // T2 covers its first 2.5 km in one minute, 150 km/h, and the next in four, 37.5 km/h. A single
  // bad segment does not make a summary.
  f.rows("T2", {{"A", hms(9, 0), hms(9, 0)}, {"B", hms(9, 1), hms(9, 1)}, {"C", hms(9, 5), hms(9, 5)}});
  const auto found = of_rule(speed(f), "OPR_008");
  ASSERT_EQ(found.size(), 1u);  // T2 has one fast segment only
  const Notice& n = found[0];
  // B to C takes 56 s, which gives about 160.7 km/h and makes it the fastest of the two bad
  // segments; the line checked below is that of C, where it ends.
  const double fastest = 2.5 / (56.0 / 3600.0);
  EXPECT_EQ(n.observed_value, fmt::format("{:.1f} km/h", fastest));
  EXPECT_EQ(n.expected_value, "≤ 120 km/h");
  EXPECT_EQ(n.line, f.feed.stop_times.line(2));
  EXPECT_EQ(n.message, fmt::format("'1' kodlu hattın 0 yönünde WD çalışma takviminde 'T1' 07:45 kalkışlı seferindeki "
                                   "2 bozuk segmentte en yüksek hız {:.1f} km/h — eşik 120 km/h.",
                                   fastest));
  // The details number the bad segments in travel order, not by speed, so the slower A to B comes
  // first. The departure is that of the whole trip, 07:45.
  const Details expected = {{"bad_seg_0_a", "A"}, {"bad_seg_0_b", "B"},   {"bad_seg_1_a", "B"},
                            {"bad_seg_1_b", "C"}, {"departure", "07:45"}, {"dep_suffix", " (07:45)"}};
  EXPECT_EQ(n.details, expected);
}

// GHOST has rows but no record in trips.txt. Its own id takes the place of the route, direction
// and service become "-", and the limit is that for buses. Its first row has no times, so the two
// bad segments are B to C and C to D, and the message leaves out the departure.
TEST(K6SpeedDuration, BadSegmentSummaryOfAnUnlistedTrip) {
  GeoFeed f = fast_feed();
  f.rows(
      "GHOST",
      {{"A", kNoTime, kNoTime}, {"B", hms(9, 1), hms(9, 1)}, {"C", hms(9, 2), hms(9, 2)}, {"D", hms(9, 3), hms(9, 3)}});
  const auto found = of_rule(speed(f), "OPR_008");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].message,
            "'GHOST' kodlu hattın - yönünde - çalışma takviminde 'GHOST' seferindeki 2 bozuk segmentte en yüksek hız "
            "150.0 km/h — eşik 120 km/h.");
  // The keys are present but empty, unlike a missing key, which the helper returns as "<absent>".
  EXPECT_EQ(detail(found[0], "departure"), "");
  EXPECT_EQ(detail(found[0], "dep_suffix"), "");
}

// 2.5 km in 5 s is 1800 km/h and in 4 s 2250 km/h, both above the 700 km/h that counts as
// impossible.
TEST(K6SpeedDuration, BadSegmentSummaryOfImpossibleSegmentsOnly) {
  GeoFeed f = fast_feed();
  f.trip("T1", "R1");
  f.rows("T1", {{"A", hms(9, 0), hms(9, 0)}, {"B", hms(9, 0, 5), hms(9, 0, 5)}, {"C", hms(9, 0, 9), hms(9, 0, 9)}});
  const auto found = of_rule(speed(f), "OPR_008");
  ASSERT_EQ(found.size(), 1u);
  // No over-limit segment to show: the fastest impossible one stands in.
  EXPECT_EQ(found[0].observed_value, fmt::format("{:.1f} km/h", 2.5 / (4.0 / 3600.0)));
  // The faster segment, B to C, is the one shown, and row 2 is its end.
  EXPECT_EQ(found[0].line, f.feed.stop_times.line(2));
  // The segment details list over-limit segments, and here there are none, so not even the first
  // key is set.
  EXPECT_EQ(detail(found[0], "bad_seg_0_a"), "<absent>");
}

// Route " R1" (padded, rail) reached by trip T1 through "R1"; segments at the given speeds against the bus limit.
std::vector<Notice> whitespace_trip(const std::vector<double>& speeds_kmh) {
  GeoFeed f;
  f.route(" R1", 2u);
  f.trip("T1", "R1");
  std::vector<StopTimeSpec> rows;
  double km = 0;
  std::uint32_t t = hms(8, 0);
  // The rows take c_str() pointers, so all ids are made before the first pointer is taken: growing
  // the vector later could move the strings and leave earlier pointers dangling. A segment needs
  // two ends, so there is one id more than there are speeds.
  static std::vector<std::string> names;
  names.clear();
  for (std::size_t i = 0; i <= speeds_kmh.size(); ++i) names.push_back(fmt::format("S{}", i));
  for (std::size_t i = 0; i <= speeds_kmh.size(); ++i) {
    f.stop(names[i], north(km), kBaseLon);
    rows.push_back({names[i].c_str(), t, t});
    if (i < speeds_kmh.size()) {
      // At one minute a segment, the distance in kilometres is the speed divided by 60: 200 km/h
      // puts the next stop about 3.33 km further north.
      km += speeds_kmh[i] / 60.0;  // one minute per segment
      t += 60;
    }
  }
  f.rows("T1", rows);
  return speed(f);
}

// The trip's "R1" equals the route's " R1" only after trimming, so the bus limit is applied to
// what is a rail route. Segments at 200 km/h would be fine for rail and are excused, while those
// at 350 are not. With one segment at 350 the summary is still marked, with two it is not.
TEST(K6SpeedDuration, WhitespaceJoinedRouteExcusesSegments) {
  struct Case {
    std::vector<double> speeds;
    bool marked;
  };
  for (const Case& c : std::vector<Case>{{{200, 200, 200}, true}, {{350, 200, 200}, true}, {{350, 350, 200}, false}}) {
    const auto notices = whitespace_trip(c.speeds);
    const auto summary = of_rule(notices, "OPR_008");
    ASSERT_EQ(summary.size(), 1u);
    // Testing for equality with c.marked covers both outcomes: the file name must be there when
    // expected and missing otherwise.
    EXPECT_EQ(detail(summary[0], "whitespace_join_file") == "routes.txt", c.marked) << c.speeds[0] << c.speeds[1];
    EXPECT_EQ(summary[0].expected_value, "≤ 120 km/h");
    // STM_014 marks a route segment only when all its recorded trips are excused.
    for (const Notice& n : of_rule(notices, "STM_014")) {
      // The rows have one trip, so each route segment is marked or not by its own speed: the text
      // starting with 200.0 tells the excused ones apart.
      const bool excused = n.observed_value->starts_with("200.0");
      EXPECT_EQ(detail(n, "whitespace_join_file") == "routes.txt", excused) << *n.observed_value;
    }
  }
}

TEST(K6SpeedDuration, WhitespaceJoinThroughPaddedIds) {
  struct Case {
    std::string route_in_routes;
    std::string route_in_trips;
    std::string trip_in_trips;
    std::string trip_in_stop_times;
    std::string file;
  };
  // The blank moves through the four places where an id is joined: route id in routes.txt and in
  // trips.txt, trip id in stop_times.txt and in trips.txt. In each case the file to name is the
  // one that holds the padded id.
  const std::vector<Case> cases = {{" R1", "R1", "T1", "T1", "routes.txt"},
                                   {"R1", " R1", "T1", "T1", "trips.txt"},
                                   {"R1", "R1", "T1", "T1 ", "stop_times.txt"},
                                   {"R1", "R1", " T1", "T1", "trips.txt"}};
  for (const Case& c : cases) {
    GeoFeed f;
    // Type 2 matters: the segments run at 150 km/h, over the bus limit that applies while the join
    // fails, but within the limit of the route that the trimmed id leads to.
    f.route(c.route_in_routes, 2u);
    f.trip(c.trip_in_trips, c.route_in_trips);
    f.stop("A", north(0), kBaseLon).stop("B", north(2.5), kBaseLon).stop("C", north(5), kBaseLon);
    f.rows(c.trip_in_stop_times,
           {{"A", hms(8, 0), hms(8, 0)}, {"B", hms(8, 1), hms(8, 1)}, {"C", hms(8, 2), hms(8, 2)}});
    const auto found = of_rule(speed(f), "OPR_008");
    ASSERT_EQ(found.size(), 1u) << c.file;
    EXPECT_EQ(detail(found[0], "whitespace_join_file"), c.file);
  }
  // The stop_times trip that trips.txt lists only unpadded is labelled by its own padded id.
  GeoFeed f;
  f.route("R1", 3u, "1");
  f.trip("T1", "R1");
  f.stop("A", north(0), kBaseLon).stop("B", north(2.5), kBaseLon).stop("C", north(5), kBaseLon);
  // The id in stop_times ends in a blank and "T1" in trips.txt does not, so the join fails. The
  // message must show 'T1 ' with its blank and "-" for direction and service, not the values of
  // T1.
  f.rows("T1 ", {{"A", hms(8, 0), hms(8, 0)}, {"B", hms(8, 1), hms(8, 1)}, {"C", hms(8, 2), hms(8, 2)}});
  const auto found = of_rule(speed(f), "OPR_008");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_TRUE(found[0].message.starts_with("'T1 ' kodlu hattın - yönünde - çalışma")) << found[0].message;
}

// T1 and T4 are reported, each once. T2 is left out because its times are whole minutes, where
// zero may come from rounding, and T3 because its 150 m are too short; T1's 250 m are enough.
TEST(K6SpeedDuration, ZeroTravelTime) {
  GeoFeed f = line_feed({{"A", 0}, {"B", 0.25}, {"C", 0.4}, {"D", 1.6}, {"E", 2.8}});
  f.stop("X", std::nullopt, std::nullopt);
  f.trip("T1", "R1").trip("T2", "R1").trip("T3", "R1").trip("T4", "R1");
  f.rows("T1", {{"A", kNoTime, hms(8, 0, 30)}, {"B", hms(8, 0, 30), hms(8, 0, 30)}});
  f.rows("T2", {{"A", hms(8, 0), hms(8, 0)}, {"B", hms(8, 0), hms(8, 0)}});                  // a whole minute
  f.rows("T3", {{"B", hms(8, 0, 30), hms(8, 0, 30)}, {"C", hms(8, 0, 30), hms(8, 0, 30)}});  // 150 m
  // Pairs of 1.2 km each: the earlier one stays.
  f.rows("T4", {{"C", hms(8, 0, 30), hms(8, 0, 30)},
                {"D", hms(8, 0, 30), hms(8, 1, 30)},
                {"E", hms(8, 1, 30), hms(8, 1, 30)},
                {"X", hms(8, 1, 30), hms(8, 1, 30)}});
  const auto found = of_rule(speed(f), "STM_020");
  ASSERT_EQ(found.size(), 2u);
  // Either order of the two notices is accepted; the references are bound by trip id, and the
  // second takes whichever notice the first did not.
  const Notice& t1 = *found[0].entity_id == "T1" ? found[0] : found[1];
  const Notice& t4 = &t1 == &found[0] ? found[1] : found[0];
  EXPECT_EQ(t1.observed_value, "0s (250m mesafe)");
  EXPECT_EQ(t1.expected_value, "> 0s");
  // Row 1 is B, the end of the pair, while the 08:00 in the message is the trip's first departure.
  EXPECT_EQ(t1.line, f.feed.stop_times.line(1));
  EXPECT_EQ(t1.message,
            "'R1' hattının 08:00 seferinde 1. ve 2. duraklar arası 250m mesafe var ama geçiş süresi 0 "
            "girilmiş.");
  EXPECT_EQ(detail(t1, "stop_b"), "B");
  EXPECT_EQ(detail(t4, "stop_a"), "C");
  EXPECT_EQ(t4.observed_value, "0s (1200m mesafe)");
}

// Three or more stops in a row with the same time make a run. R1 has T9 with three and T1 with
// four, so it gets one notice with 2 trips and a longest run of 4. Route B stays out: T7 has two
// runs of two.
TEST(K6SpeedDuration, RepeatedTimesPerRoute) {
  GeoFeed f = line_feed({{"A", 0}, {"B", 0.1}, {"C", 0.2}, {"D", 0.3}});
  f.route("A10", 3u).route("A2", 3u).route("B", 3u);
  f.trip("T9", "R1").trip("T1", "R1").trip("T5", "A2").trip("T6", "A10").trip("T7", "B").trip("T8", "B");
  const std::uint32_t t = hms(8, 0);
  f.rows("T9", {{"A", t, t}, {"B", t, t}, {"C", t, t}});
  f.rows("T1", {{"A", t, t}, {"B", t, t}, {"C", t, t}, {"D", t, t}});
  f.rows("T5", {{"A", t, t}, {"B", kNoTime, t}, {"C", t, t}});  // the departure stands in for the arrival
  f.rows("T6", {{"A", t, t}, {"B", t, t}, {"C", t, t}});
  f.rows("T7", {{"A", t, t}, {"B", t, t}, {"C", t + 60, t + 60}, {"D", t + 60, t + 60}});  // runs of two
  // C has no times and breaks the run. If it were skipped instead, A, B and D would make a run of
  // three and route B would be reported.
  f.rows("T8", {{"A", t, t}, {"B", t, t}, {"C", kNoTime, kNoTime}, {"D", t, t}});
  const auto found = of_rule(speed(f), "STM_053");
  ASSERT_EQ(found.size(), 3u);
  // Routes come in text order, where "A10" precedes "A2", and not in the order in which they were
  // entered.
  EXPECT_EQ(found[0].entity_id, "A10");
  EXPECT_EQ(found[1].entity_id, "A2");
  const Notice& r1 = found[2];
  EXPECT_EQ(*r1.entity_id, "R1");
  EXPECT_EQ(r1.observed_value, "2 trips; max 4 consecutive stops");
  // Line and example come from the first affected trip in the file, T9, not from T1 with the
  // longer run.
  EXPECT_EQ(r1.line, f.feed.stop_times.line(0));
  EXPECT_EQ(r1.message,
            "route_id 'R1' içinde 2 seferde ardışık duraklar aynı zaman değerini kullanıyor (en uzun seri: "
            "4; örnek: 'T9').");
}

// Notices are grouped by route, direction and pair of stops. Trips with direction 0, with
// direction 1 and without any each form a group on A→B, and R10 runs the pair the other way.
TEST(K6SpeedDuration, RouteSegmentSpeeds) {
  GeoFeed f = fast_feed();
  f.route("R10", 3u);
  // 150 km/h on A→B for three trips of direction 0, two of direction 1 at about 130, a loop trip running A→B twice.
  auto run = [&](const std::string& trip, const std::string& route, std::optional<std::uint32_t> dir,
                 std::vector<StopTimeSpec> rows) {
    f.trip(trip, route, "", dir);
    f.rows(trip, rows);
  };
  const std::uint32_t t = hms(8, 0);
  run("T3", "R1", 0u, {{"A", t, t}, {"B", t + 60, t + 60}});
  run("T1", "R1", 0u, {{"A", t, t}, {"B", t + 60, t + 60}});
  run("T2", "R1", 0u, {{"A", t, t}, {"B", t + 60, t + 60}});
  run("T4", "R1", 1u, {{"A", t, t}, {"B", t + 69, t + 69}});  // about 130 km/h
  run("T5", "R1", 1u, {{"A", t, t}, {"B", t + 69, t + 69}});
  run("T6", "R10", 0u, {{"B", t, t}, {"A", t + 69, t + 69}});  // 130 km/h: single trip
  run("L1", "R1", std::nullopt,
      {{"A", t, t},
       {"B", t + 60, t + 60},
       {"C", t + 600, t + 600},
       {"A", t + 1200, t + 1200},
       {"B", t + 1260, t + 1260}});
  const auto found = of_rule(speed(f), "STM_014");
  ASSERT_EQ(found.size(), 4u);
  std::vector<std::string> ids;
  for (const Notice& n : found) ids.push_back(*n.entity_id);
  // The order goes by route first, then direction, with "-" before the digits. Sorting the joined
  // ids as text would put "R10:0" before "R1:-", because '0' comes before ':'.
  EXPECT_EQ(ids, (std::vector<std::string>{"R1:-:A→B", "R1:0:A→B", "R1:1:A→B", "R10:0:B→A"}));

  const Notice& loop = found[0];
  // L1 runs A→B twice at 150 km/h. The details count distinct trips, so 1, while the number in the
  // message counts the runs, so 2.
  EXPECT_EQ(detail(loop, "trip_count"), "1");
  EXPECT_EQ(detail(loop, "trips"), "L1");
  EXPECT_TRUE(loop.message.find("2 seferde") != std::string::npos) << loop.message;

  const Notice& three = found[1];
  // All three trips have the same speed, and the observed value shows it once, whereas the message
  // still writes both ends of the range.
  EXPECT_EQ(three.observed_value, "150.0 km/h (A → B)");
  EXPECT_EQ(three.expected_value, "≤ 120 km/h");
  EXPECT_EQ(three.scope_key, "R1");
  EXPECT_EQ(three.message,
            "'1' kodlu hattın 0 yönünde durak sırası 1-2 arası hız eşiği 3 seferde aşılıyor — "
            "150.0-150.0 km/h, eşik 120 km/h. Tek segment, tek kök neden: seferler ayrı ayrı "
            "listelenmez.");
  // The line is the end of the segment in T3, the first trip entered, even though the trip list
  // below is sorted and starts with T1.
  EXPECT_EQ(three.line, f.feed.stop_times.line(1));
  EXPECT_EQ(detail(three, "trips"), "T1,T2,T3");
  EXPECT_EQ(detail(three, "trip_count"), "3");

  const Notice& single = found[3];
  // 2.5 km in 69 s is about 130.4 km/h. With a single trip in the group the message names that
  // trip and one speed instead of a range.
  const double kmh = 2.5 / (69.0 / 3600.0);
  EXPECT_EQ(single.observed_value, fmt::format("{:.1f} km/h (B → A)", kmh));
  EXPECT_EQ(single.message, fmt::format("'R10' kodlu hattın 0 yönünde 'T6' seferinde durak sırası 1-2 arası hız {:.1f} "
                                        "km/h — eşik 120 km/h.",
                                        kmh));
}

TEST(K6SpeedDuration, RouteSegmentSpeedSpreadAndTripList) {
  GeoFeed f = fast_feed();
  const std::uint32_t t = hms(8, 0);
  // Thirteen trips; one at 2.5 km in 62 s, the others 60 s.
  for (int i = 0; i < 13; ++i) {
    const std::string id = fmt::format("T{:02}", i);
    f.trip(id, "R1", "", 0u);
    // 62 s make about 145.2 km/h against 150 for the others. The speeds now differ, so the
    // observed value becomes a range from slowest to fastest.
    const std::uint32_t s = i == 12 ? 62 : 60;
    f.rows(id, {{"A", t, t}, {"B", t + s, t + s}});
  }
  const auto found = of_rule(speed(f), "STM_014");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].observed_value, fmt::format("{:.1f}-150.0 km/h (A → B)", 2.5 / (62.0 / 3600.0)));
  EXPECT_EQ(detail(found[0], "trip_count"), "13");
  // The count gives all 13 trips, but the list stops after twelve, so T12, the slower one, sets
  // the lower end of the range without being listed.
  EXPECT_EQ(detail(found[0], "trips"), "T00,T01,T02,T03,T04,T05,T06,T07,T08,T09,T10,T11");
}

// A to C is 30 km. T1 and T3 cover it in 300 s, 360 km/h, and T2 in 360 s, 300 km/h. T4 takes 1200
// s, which is 90 km/h and within the limit of 120.
TEST(K6SpeedDuration, DistantPairs) {
  // A, B 1 km apart, C 30 km from A: each segment may look fine, A to C does not.
  GeoFeed f = line_feed({{"A", 0}, {"B", 1}, {"C", 30}, {"D", 31}});
  f.route("R2", 3u);
  const std::uint32_t t = hms(8, 0);
  // T2 and T3 share a route and a direction and are gathered into one notice; T1 is the only
  // offender of its group, as T4 runs in the other direction.
  f.trip("T1", "R1", "", 0u).trip("T2", "R2", "", 0u).trip("T3", "R2", "", 0u).trip("T4", "R1", "", 1u);
  f.rows("T1", {{"A", t, t}, {"B", t + 120, t + 120}, {"C", t + 300, t + 300}});
  f.rows("T2", {{"A", t, t}, {"B", t + 120, t + 120}, {"C", t + 360, t + 360}});
  f.rows("T3", {{"A", t, t}, {"B", t + 120, t + 120}, {"C", t + 300, t + 300}});
  // Within the limit: 30 km in 20 minutes.
  f.rows("T4", {{"A", t, t}, {"B", t + 120, t + 120}, {"C", t + 1200, t + 1200}});
  const auto found = of_rule(speed(f), "STM_061");
  ASSERT_EQ(found.size(), 2u);
  const Notice& single = found[0];
  EXPECT_EQ(*single.entity_id, "R1:0:A→C");
  EXPECT_EQ(single.observed_value, "360 km/h (30.0 km)");
  EXPECT_EQ(single.expected_value, "<= 120 km/h");
  // Row 2 is C in T1, the far end of the pair.
  EXPECT_EQ(single.line, f.feed.stop_times.line(2));
  EXPECT_EQ(single.message,
            "'1' kodlu hattın 0 yönünde 'T1' seferi: stop_sequence 1 ile 3 arası 30.0 km kuş uçuşu mesafeyi 360 km/h "
            "ile kapatıyor (eşik 120 km/h) — duraklar ardışık değil, ara segmentler tek tek makul görünse de bütün "
            "imkânsız.");
  EXPECT_EQ(detail(single, "dist_km"), "30.0");
  const Notice& multi = found[1];
  EXPECT_EQ(*multi.entity_id, "R2:0:A→C");
  // The range runs from T2's 300 to T3's 360 km/h, with the distance they share.
  EXPECT_EQ(multi.observed_value, "300-360 km/h (30.0 km)");
  EXPECT_EQ(detail(multi, "trip_count"), "2");
  EXPECT_EQ(detail(multi, "trips"), "T2,T3");
  EXPECT_TRUE(multi.message.find("2 seferde imkânsız hızla") != std::string::npos);
}

// Each case lacks one condition of STM_061, except the last. Ten kilometres in 20 s would be 1800
// km/h but are not far enough; two rows have no stop in between; and three equal times leave no
// travel time to divide by.
TEST(K6SpeedDuration, DistantPairsNeedExtentAndDistance) {
  struct Case {
    std::string name;
    double km_c;
    std::vector<StopTimeSpec> rows;
    bool found;
  };
  const std::uint32_t t = hms(8, 0);
  const std::vector<Case> cases = {
      {"ten km", 10, {{"A", t, t}, {"B", t + 10, t + 10}, {"C", t + 20, t + 20}}, false},
      {"two rows", 30, {{"A", t, t}, {"C", t + 20, t + 20}}, false},
      {"arrival equal to the departure", 30, {{"A", t, t}, {"B", t, t}, {"C", t, t}}, false},
      {"same times then a late one", 30, {{"A", t, t}, {"B", t, t}, {"C", t, t}, {"D", t + 60, t + 60}}, true},
  };
  for (const Case& c : cases) {
    // The distances hang on the case: C moves between 10 and 30 km, and D stays half a kilometre
    // past it, so that the step from C to D is never a long one.
    GeoFeed f = line_feed({{"A", 0}, {"B", 0.5}, {"C", c.km_c}, {"D", c.km_c + 0.5}});
    f.trip("T1", "R1");
    f.rows("T1", c.rows);
    EXPECT_EQ(of_rule(speed(f), "STM_061").size(), c.found ? 1u : 0u) << c.name;
  }
}

}  // namespace
