// Routes, trips and transfers as operated: OPR_005, OPR_013, RTS_017, TRP_012, DQ_005b, DQ_005c, DQ_010, TRP_015,
// OPR_009, OPR_017, OPR_010, OPR_014, TRF_011.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "shapes_and_stops_feed.hpp"
#include "notice_count.hpp"

using namespace quellard;
using namespace quellard::shapes_and_stops_testing;

namespace {

// Trips of one route, direction and service departing every `headway` seconds from 08:00.
void add_headway_group(ShapesAndStopsFeed& f, const std::string& route, std::uint32_t headway, int trips = 2,
                       const std::string& service = "WD", std::optional<std::uint32_t> direction = std::nullopt) {
  // The direction is part of the trip id, with 9 standing in for none, so groups that differ in
  // route, service or direction never share ids. With the default two trips there is a single gap,
  // so the group's mean headway is exactly the value passed in.
  for (int k = 0; k < trips; ++k) {
    const std::string trip = fmt::format("{}-{}-{}-{}", route, service, direction ? *direction : 9, k);
    f.trip(TripSpec{trip, route, service, "", direction}).rows(trip, {{"A", hms(8, 0) + headway * k}});
  }
}

// A missing id or value becomes empty text, so an entry that starts with ':' has no id to show.
std::vector<std::string> observed_of(const std::vector<Notice>& found) {
  std::vector<std::string> out;
  for (const Notice& n : found) out.push_back(n.entity_id.value_or("") + ":" + n.observed_value.value_or(""));
  return out;
}

// Each route forms one group, and R5 is the fifth headway in the row. Against a median of 600 s,
// 1500 s is 2.5 times as long and is reported, 1200 s is exactly twice and is not, and 290 s is
// just under half. In the spread row 300 s is a third of the median 900 s and still passes, so the
// ratio alone does not decide when headways vary widely. Fewer than five groups give no finding.
TEST(HeadwayOutliers, AgainstTheMedianOfTheRouteType) {
  struct Case {
    const char* what;
    std::vector<std::uint32_t> headways;
    std::vector<std::string> reported;
  };
  const Case cases[] = {
      {"ratio above 2", {600, 600, 600, 600, 1500}, {"R5:25"}},
      {"ratio of exactly 2", {600, 600, 600, 600, 1200}, {}},
      {"ratio below one half", {600, 600, 600, 600, 290}, {"R5:5"}},
      {"spread test", {300, 600, 900, 1200, 5000}, {"R5:83"}},
      {"four groups are too few", {600, 600, 600, 5000}, {}},
      {"six groups: median at position 3", {100, 200, 300, 400, 500, 5000}, {"R6:83"}},
  };
  for (const Case& c : cases) {
    ShapesAndStopsFeed f;
    for (std::size_t i = 0; i < c.headways.size(); ++i) {
      const std::string route = "R" + std::to_string(i + 1);
      f.route(route);
      add_headway_group(f, route, c.headways[i]);
    }
    EXPECT_EQ(observed_of(f.run({"OPR_005"})), c.reported) << c.what;
  }
  // With six groups the median is the sorted value at position 3 counted from zero, here 400 s.
  // The message shows it as 7 minutes (6.67 rounded); the mean of the two middle values, 350 s,
  // would show 6.
  ShapesAndStopsFeed f;
  for (std::uint32_t h : {100, 200, 300, 400, 500, 5000}) {
    const std::string route = "R" + std::to_string(h);
    f.route(route, h == 5000 ? std::optional<std::string>("Hızlı") : std::nullopt);
    add_headway_group(f, route, h);
  }
  const auto found = f.run({"OPR_005"});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].message,
            "'Hızlı' hattının - yönünde WD takviminde ortalama sefer aralığı 83dk — aynı tür hatların feed medyanı 7dk "
            "(sıradışı seyrek).");
  EXPECT_EQ(found[0].service_id, "WD");
  EXPECT_EQ(found[0].file, "stop_times.txt");
}

TEST(HeadwayOutliers, Groups) {
  ShapesAndStopsFeed f;
  // Four ordinary bus groups, on two services and both directions.
  f.route("R1").route("R2");
  // These calls make four groups of 600 s, and RX below is the fifth, which is just enough for the
  // test to run.
  add_headway_group(f, "R1", 600, 2, "WD", 0);
  add_headway_group(f, "R1", 600, 2, "WD", 1);
  add_headway_group(f, "R1", 600, 2, "SAT", 0);
  add_headway_group(f, "R2", 600);
  // A route missing from routes.txt counts as a bus route; repeated departures count once; direction 2 and no
  // direction share the group "-"; a trip whose first row has no time adds nothing.
  f.trip(TripSpec{"X1", "RX", "WD", "", 2u}).rows("X1", {{"A", hms(8, 0)}});
  // X1 and X2 both leave at 08:00 and X3 at 08:30. Counted once, they give one gap of 30 minutes,
  // three times the median; counting the repeat would give a mean of 15 minutes and no finding.
  f.trip(TripSpec{"X2", "RX", "WD"}).rows("X2", {{"A", hms(8, 0)}});
  f.trip(TripSpec{"X3", "RX", "WD"}).rows("X3", {{"A", hms(8, 30)}});
  // Only the first row supplies the departure. Taking 08:01 from the second row would add a
  // departure to RX and halve its mean to 15 minutes.
  f.trip(TripSpec{"X4", "RX", "WD"}).rows("X4", {{"A"}, {"B", hms(8, 1)}});
  // Another route type is its own population, too small to test.
  f.route("TRAM", std::nullopt, 0u);
  add_headway_group(f, "TRAM", 60);
  const auto found = f.run({"OPR_005"});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].entity_id, "RX");
  EXPECT_EQ(found[0].observed_value, "30");
  EXPECT_EQ(found[0].message,
            "'RX' hattının - yönünde WD takviminde ortalama sefer aralığı 30dk — aynı tür hatların feed medyanı 10dk "
            "(sıradışı seyrek).");

  // The findings come by route, direction and service.
  ShapesAndStopsFeed g;
  // Four B groups at 10 minutes hold the median while the three A groups run every 100 minutes.
  // The A groups are added out of order, and S9 in direction 0 must still come before S1 and S2 in
  // direction 1, so direction sorts ahead of service.
  g.route("A").route("B");
  for (const char* s : {"S1", "S2", "S3", "S4"}) add_headway_group(g, "B", 600, 2, s);
  add_headway_group(g, "A", 6000, 2, "S2", 1);
  add_headway_group(g, "A", 6000, 2, "S1", 1);
  add_headway_group(g, "A", 6000, 2, "S9", 0);
  std::vector<std::string> keys;
  for (const Notice& n : g.run({"OPR_005"})) keys.push_back(*n.entity_id + "/" + *n.service_id);
  EXPECT_EQ(keys, (std::vector<std::string>{"A/S9", "A/S1", "A/S2"}));
}

TEST(RouteDirections, OneDirectionAndMissingDirections) {
  ShapesAndStopsFeed f;
  // HALF has one direction plus a trip without any, and still counts as one-way; NONE has no
  // direction at all and is not reported. Missing directions are reported just for routes that run
  // both ways, so HALF stays out of TRP_012.
  f.route("ONLY1", "1").route("ONLY0").route("BOTH", "B2").route("HALF").route("NONE").route("R10").route("R2");
  f.trip(TripSpec{"a1", "ONLY1", "WD", "", 1u}).trip(TripSpec{"a2", "ONLY1", "WD", "", 1u});
  f.trip(TripSpec{"b1", "ONLY0", "WD", "", 0u});
  f.trip(TripSpec{"c1", "BOTH", "WD", "", 0u})
      .trip(TripSpec{"c2", "BOTH", "WD"})
      .trip(TripSpec{"c3", "BOTH", "WD", "", 1u});
  f.trip(TripSpec{"c4", "BOTH", "WD"}).trip(TripSpec{"c5", "BOTH", "WD"});
  f.trip(TripSpec{"d1", "HALF", "WD", "", 0u}).trip(TripSpec{"d2", "HALF", "WD"});
  f.trip(TripSpec{"e1", "NONE", "WD"});
  f.trip(TripSpec{"r1", "R2", "WD", "", 0u}).trip(TripSpec{"r2", "R2", "WD", "", 1u}).trip(TripSpec{"r3", "R2", "WD"});
  f.trip(TripSpec{"s1", "R10", "WD", "", 0u})
      .trip(TripSpec{"s2", "R10", "WD", "", 1u})
      .trip(TripSpec{"s3", "R10", "WD"});

  std::map<std::string, const Notice*> one_way;
  const auto opr = f.run({"OPR_013"});
  // The map points into opr, so opr must outlive it and stay unchanged.
  for (const Notice& n : opr) one_way[*n.entity_id] = &n;
  ASSERT_EQ(one_way.size(), 3u);
  EXPECT_EQ(one_way.at("ONLY1")->observed_value, "direction_id=1");
  EXPECT_EQ(one_way.at("ONLY1")->message,
            "'1' kodlu hatta yalnızca dönüş yönlü seferler var — karşı yön tanımlı değil.");
  EXPECT_EQ(details_text(*one_way.at("ONLY1")), "route_label=1");
  EXPECT_TRUE(one_way.at("ONLY0")->message.find("yalnızca gidiş yönlü") != std::string::npos);
  EXPECT_TRUE(one_way.contains("HALF"));

  const auto missing = f.run({"TRP_012"});
  ASSERT_EQ(missing.size(), 3u);
  EXPECT_EQ(missing[0].entity_id, "BOTH");
  EXPECT_EQ(missing[0].observed_value, "3");
  EXPECT_EQ(missing[0].line, 6u);
  EXPECT_EQ(missing[0].message,
            "'B2' kodlu hattın 3 seferinde yön bilgisi (direction_id) girilmemiş — hat çift yönlü.");
  // R10 precedes R2 although R2's trips were added first, so the findings do not follow trip
  // order.
  EXPECT_EQ(missing[1].entity_id, "R10");
  EXPECT_EQ(missing[2].entity_id, "R2");
}

TEST(RoutesWithoutShapes, EveryTripLacksAShape) {
  ShapesAndStopsFeed f;
  f.route("R1", "1").route("R2").route("R3").route("R4").route("R1", "1");
  f.trip("a1", "R1").trip("a2", "R1");
  // One trip with a shape_id is enough to keep R2 quiet, even though SH has no points in this
  // feed.
  f.trip("b1", "R2").trip("b2", "R2", "SH");
  // R3's only trip has location rows in place of stops, so its lack of a shape is not reported.
  f.trip("c1", "R3").location_rows("c1", 2);
  const auto found = f.run({"RTS_017"});
  ASSERT_EQ(found.size(), 2u);  // once per routes.txt record of R1
  EXPECT_EQ(found[0].line, 2u);
  EXPECT_EQ(found[1].line, 6u);
  EXPECT_EQ(found[0].field, "route_id");
  EXPECT_EQ(found[0].message, "'1' hattının hiçbir seferinde shape_id tanımlı değil — harita gösterimi kısıtlı.");
}

TEST(FeedCompleteness, TripsWithoutStopTimes) {
  ShapesAndStopsFeed f;
  // stop_times has a row here, but for a trip that trips.txt does not list, so it does not count.
  // One row for T1 ends the finding, and a feed with no trips gives none.
  f.trip("T1", "R1").rows("OTHER", {{"A"}});
  ASSERT_EQ(f.run({"DQ_005b"}).size(), 1u);
  EXPECT_EQ(f.run({"DQ_005b"})[0].message, "Feed'deki hiçbir sefer için stop_times kaydı bulunamadı.");
  f.rows("T1", {{"A"}});
  EXPECT_TRUE(f.run({"DQ_005b"}).empty());
  ShapesAndStopsFeed none;
  EXPECT_TRUE(none.run({"DQ_005b"}).empty());
}

TEST(FeedCompleteness, StopsWithoutCoordinates) {
  ShapesAndStopsFeed f;
  // A stop lacking either coordinate counts as lacking both. S2 and S3 make two of three, above
  // the limit; adding S4 makes two of four, and the limit itself is allowed.
  f.stop(StopSpec{"S1", 41.0, 29.0}).stop(StopSpec{"S2", 41.0, std::nullopt});
  f.stop(StopSpec{"S3", std::nullopt, 29.0, {}, {}, {}, "41.0"});  // a raw latitude alone does not count
  EXPECT_EQ(f.run({"DQ_005c"}).size(), 1u);
  f.stop(StopSpec{"S4", 41.0, 29.0});
  EXPECT_TRUE(f.run({"DQ_005c"}).empty());  // exactly half
  ShapesAndStopsFeed g;
  g.stop(StopSpec{"S1", 41.0, 29.0});
  for (const char* id : {"S2", "S3", "S4"}) g.stop(StopSpec{id, 41.0, std::nullopt});
  const auto found = g.run({"DQ_005c"});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].observed_value, "75%");
  EXPECT_EQ(found[0].expected_value, "≤ %50");
  EXPECT_EQ(found[0].message, "Duraksaların %75'ında koordinat eksik — coğrafi analiz kısıtlı.");
}

TEST(FeedCompleteness, UnusedAgencies) {
  ShapesAndStopsFeed f;
  // B and C are unused. C has an empty name, so its message falls back to the id, and the agency
  // without an id is passed over.
  f.agency("A", "Kent").agency("B", "Liman").agency("C", "").agency(std::nullopt, "Adsız");
  f.route("R1", {}, 3u, "A");
  const auto found = f.run({"DQ_010"});
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].entity_id, "B");
  EXPECT_EQ(found[0].line, 3u);
  EXPECT_EQ(found[0].observed_value, "B");
  EXPECT_EQ(found[0].message, "'Liman' işleticisi hiçbir hatta kullanılmıyor.");
  EXPECT_EQ(found[1].message, "'C' işleticisi hiçbir hatta kullanılmıyor.");

  // A single agency serves routes that name none, even when other routes name another agency.
  for (std::optional<std::string> blank : {std::optional<std::string>(), std::optional<std::string>(" ")}) {
    ShapesAndStopsFeed g;
    // An agency_id of spaces is treated like a missing one, so R2 falls to agency A in both
    // rounds.
    g.agency("A").route("R1", {}, 3u, "Z").route("R2", {}, 3u, blank);
    EXPECT_TRUE(g.run({"DQ_010"}).empty());
  }
}

// Blocks are counted per service, so B1 on WD and B1 on SAT are two blocks of one trip each. Trips
// with an empty block are not counted, which is why six trips give 5. A single block shared by two
// trips silences the finding for the whole feed, even with B2 still alone. A null observed value
// means no finding is expected.
TEST(SingleTripBlocks, BlocksThatGroupNothing) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> trips;  // (block, service)
    const char* observed;
  };
  const Case cases[] = {
      {"each trip its own block",
       {{"B1", "WD"}, {"B2", "WD"}, {"B3", "WD"}, {"B4", "WD"}, {"B5", "WD"}, {"", "WD"}},
       "5"},
      {"two trips share a block", {{"B1", "WD"}, {"B1", "WD"}, {"B2", "WD"}}, nullptr},
      {"the same block on two services", {{"B1", "WD"}, {"B1", "SAT"}}, "2"},
      {"no block at all", {{"", "WD"}}, nullptr},
  };
  for (const Case& c : cases) {
    ShapesAndStopsFeed f;
    int k = 0;
    for (const auto& [block, service] : c.trips) {
      TripSpec s{"T" + std::to_string(++k), "R1", service};
      s.block = block;
      f.trip(s);
    }
    const auto found = f.run({"TRP_015"});
    if (!c.observed) {
      EXPECT_TRUE(found.empty()) << c.what;
      continue;
    }
    ASSERT_EQ(found.size(), 1u) << c.what;
    EXPECT_EQ(found[0].observed_value, c.observed) << c.what;
    EXPECT_EQ(details_text(found[0]), std::string("trips_with_block=") + c.observed) << c.what;
    EXPECT_EQ(found[0].message,
              fmt::format("block_id taşıyan {0} seferin her biri kendi bloğunda tek — {0} blok kodunun hiçbiri iki "
                          "seferi gruplamıyor, alan fiilen trip_id kopyası.",
                          c.observed));
  }
}

TEST(LateNightDepartures, SummaryPerRoute) {
  ShapesAndStopsFeed f;
  f.route("R1");
  // The window opens at 23:00 and closes before 03:00, judged by the first row's departure. For R1
  // it takes a, b and c; d is one second early, and e has no time on its first row, so its later
  // 23:30 is not used. Times past midnight stay on the 24-hour-plus scale, so 24:20 is the latest
  // of the range.
  f.trip("a", "R1").rows("a", {{"A", hms(23, 10)}});
  f.trip("b", "R1").rows("b", {{"A", hms(24, 20)}});
  f.trip("c", "R1").rows("c", {{"A", hms(23, 50)}});
  f.trip("d", "R1").rows("d", {{"A", hms(22, 59, 59)}});
  f.trip("e", "R1").rows("e", {{"A"}, {"B", hms(23, 30)}});
  f.trip("g", "R0").rows("g", {{"A", hms(2, 59, 59)}});
  f.trip("h", "R0").rows("h", {{"A", hms(3, 0)}});
  f.trip("x", "").rows("x", {{"A", hms(23, 0)}});
  // Trip x has no route id and an index far beyond the single route of this feed; it must still be
  // reported, under an empty id. Since rows() adds no trips, back() is still x.
  f.feed.trips.back().route_index = 77;
  // A row whose trip is not in trips.txt is reported under the trip id instead of a route id.
  f.rows("ORPHAN", {{"A", hms(1, 0)}});
  const auto found = f.run({"OPR_009"});
  EXPECT_EQ(observed_of(found), (std::vector<std::string>{":1 trips, 23:00-23:00", "ORPHAN:1 trips, 01:00-01:00",
                                                          "R0:1 trips, 02:59-02:59", "R1:3 trips, 23:10-24:20"}));
  ASSERT_NOTICES_UP_TO(found, 4);
  EXPECT_EQ(found[3].message, "'R1' hattında 3 gece seferi var (ilk kalkış aralığı 23:10-24:20).");
  EXPECT_EQ(found[3].field, "departure_time");

  // With the service day starting at hour 0 no early-morning window is left, so ORPHAN at 01:00
  // and R0 at 02:59 drop out, and the empty id and R1 remain.
  f.config.service_day_start_hour = 0;
  EXPECT_EQ(f.run({"OPR_009"}).size(), 2u);
}

TEST(VeryShortTrips, LengthFromTheShapeOrTheStops) {
  ShapesAndStopsFeed f;
  f.route("R1", "1");
  f.stop("FAR1", 41.0, 29.0).stop("FAR2", 42.0, 29.0).stop("N1", 41.0, 29.0).stop("N2", lat_plus(41.0, 60), 29.0);
  f.point("TINY", 41.0, 29.0, 1).point("TINY", lat_plus(41.0, 50), 29.0, 2);
  // The shape takes precedence over the stops: TINY is 50 m long, while the two stops lie a whole
  // degree of latitude apart.
  f.trip("T1", "R1", "TINY").rows("T1", {{"FAR1"}, {"FAR2"}});
  f.trip("T2", "R1").rows("T2", {{"N1"}, {"N2"}});
  // T3 has a stop with no known position and T4 visits one stop twice for a length of zero;
  // neither is reported as short.
  f.trip("T3", "R1").rows("T3", {{"N1"}, {"NOCOORDS"}});
  f.trip("T4", "R1").rows("T4", {{"N1"}, {"N1"}});
  // A trip that names a shape without points is not measured by its stops instead, although these
  // are only 60 m apart.
  f.trip("T5", "R1", "NOGEOMETRY").rows("T5", {{"N1"}, {"N2"}});
  f.trip("T6", "R1").rows("T6", {{"N1"}, {"FAR2"}});
  std::map<std::string, const Notice*> by_trip;
  const auto found = f.run({"OPR_017"});
  for (const Notice& n : found) by_trip[*n.entity_id] = &n;
  ASSERT_EQ(by_trip.size(), 2u);
  EXPECT_EQ(by_trip.at("T1")->observed_value, "50m");
  EXPECT_EQ(by_trip.at("T1")->expected_value, "> 100m");
  EXPECT_EQ(by_trip.at("T2")->observed_value, "60m");
  EXPECT_EQ(by_trip.at("T2")->message, "'R1' hattının seferi yalnızca 60m mesafe kapsıyor.");
}

TEST(RoutePolicyConflicts, WheelchairAndBikes) {
  ShapesAndStopsFeed f;
  f.route("R1", "1").route("R2").route("R3");
  auto trip = [&](const char* id, const char* route, std::optional<std::uint32_t> wheelchair,
                  std::optional<std::uint32_t> bikes) {
    TripSpec s{id, route};
    s.wheelchair = wheelchair;
    s.bikes = bikes;
    f.trip(s);
  };
  // A conflict needs both a 1 and a 2 on the same route; 0 and a missing value side with neither.
  // R1 conflicts in both fields, while R2 and R3 each have one definite value.
  trip("a", "R1", 1, 2);
  trip("b", "R1", 2, 1);
  trip("c", "R1", 0, std::nullopt);
  trip("d", "R2", 1, std::nullopt);
  trip("e", "R2", 0, std::nullopt);
  trip("f", "R3", 2, std::nullopt);
  trip("g", "R3", std::nullopt, std::nullopt);
  // R9 is missing from routes.txt but is still checked, with its id as the label. Trips with an
  // empty route id are not pooled into a route, so j and k give nothing.
  trip("h", "R9", 1, std::nullopt);
  trip("i", "R9", 2, std::nullopt);
  trip("j", "", 1, std::nullopt);
  trip("k", "", 2, std::nullopt);
  const auto found = f.run({"OPR_010"});
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[2].field, "bikes_allowed");
  EXPECT_EQ(found[2].message, "'1' kodlu hatta bazı seferler bisiklete izin veriyor (1), bazıları vermiyor (2).");
  // The two wheelchair findings are compared as a set, which leaves their order open; the bicycle
  // finding must come last.
  std::set<std::string> wheelchair{*found[0].entity_id, *found[1].entity_id};
  EXPECT_EQ(wheelchair, (std::set<std::string>{"R1", "R9"}));
  for (const Notice& n : found) {
    if (n.entity_id == "R9") {
      EXPECT_EQ(n.message,
                "'R9' kodlu hatta bazı seferler tekerlekli sandalye erişimli (1), bazıları erişimsiz (2) olarak "
                "işaretlenmiş.");
      EXPECT_EQ(details_text(n), "route_label=R9");
    }
  }
}

TEST(LongTransferTimes, MeanOfTimedTransfers) {
  ShapesAndStopsFeed f;
  // Only transfers of type 2 with a time enter the mean: (600 + 602) / 2 = 601. The 5000 s of type
  // 1 and the transfer to E without a time are left out.
  f.transfer("A", "B", 2u, 600).transfer("A", "C", 2u, 602).transfer("A", "D", 1u, 5000).transfer("A", "E", 2u);
  const auto found = f.run({"OPR_014"});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].observed_value, "601s (2)");
  EXPECT_EQ(found[0].expected_value, "≤ 600s");
  EXPECT_EQ(found[0].message,
            "Feed genelinde 2 zamanlı aktarmanın ortalama min_transfer_time değeri 601s (10.0 dakika).");
  ShapesAndStopsFeed g;
  // The mean is 600.5 s and gives no finding, whereas 601 s above does, so a fraction over the
  // limit is not enough.
  g.transfer("A", "B", 2u, 600).transfer("A", "C", 2u, 601).transfer("A", "D", 3u, 9000);
  EXPECT_TRUE(g.run({"OPR_014"}).empty());
}

TEST(DistantTransfers, OneNoticePerPair) {
  ShapesAndStopsFeed f;
  // C lies 1 m inside the 2000 m limit and B lies 500 m beyond it.
  f.stop("A", 41.0, 29.0).stop("B", lat_plus(41.0, 2500), 29.0).stop("C", lat_plus(41.0, 1999), 29.0);
  // Z, close to latitude and longitude zero, is not measured as a real position, whereas Z2 at
  // longitude 0.5 is, so only Z2 gives a finding.
  f.stop("Z", 0.05, 0.05).stop("Z2", 0.05, 0.5).stop("AA", lat_plus(41.0, 3000), 29.0);
  f.transfer("B", "A").transfer("A", "B").transfer("A", "B").transfer("A", "C").transfer("A", "A");
  f.transfer("A", "NOWHERE").transfer("", "B").transfer("Z", "A").transfer("Z2", "A").transfer("AA", "A");
  const auto found = f.run({"TRF_011"});
  ASSERT_EQ(found.size(), 4u);
  EXPECT_EQ(found[0].entity_id, "A|B");
  EXPECT_EQ(found[0].line, 3u);
  EXPECT_EQ(found[0].observed_value, "2500m");
  EXPECT_EQ(found[0].expected_value, "≤ 2000m");
  EXPECT_EQ(found[0].field, "from_stop_id|to_stop_id");
  EXPECT_EQ(found[0].message,
            "'A' → 'B' aktarması 2500m uzaklıkta — yürüyüş mesafesi 2000m eşiğini aşıyor. Bu çift 2 aktarma satırında "
            "tekrarlanıyor.");
  EXPECT_EQ(details_text(found[0]), "transfer_rows=2");
  // Pairs sort by the first stop and then the second. Sorting the joined text would put 'AA|A'
  // ahead of 'A|B', since '|' comes after the letters.
  EXPECT_EQ(found[1].entity_id, "AA|A");
  EXPECT_EQ(found[2].entity_id, "B|A");
  // The row count is added only when a pair repeats, so a pair on one row has no details and a
  // shorter message.
  EXPECT_FALSE(found[2].details);
  EXPECT_EQ(found[2].message, "'B' → 'A' aktarması 2500m uzaklıkta — yürüyüş mesafesi 2000m eşiğini aşıyor.");
  EXPECT_EQ(found[3].entity_id, "Z2|A");
}

}  // namespace
