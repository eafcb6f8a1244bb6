// The network-structure task: duplicate routes, hubs and termini without transfers, duration outliers,
// isolated clusters, service concentration, trip volume, feed trip duration and shared shapes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include "k6_analytics/geometry.hpp"
#include "k6_analytics/tasks.hpp"
#include "k6_quality_feed.hpp"

using namespace quellard;
using namespace quellard::testing;

namespace {

// Indexes the feed in its present state and runs the whole task, so a test has to finish changing
// f before the call, and of_rule then picks one rule's notices out of the mixed result. Because
// the index is rebuilt here, a test may alter the same feed and call again without stale rows.
std::vector<Notice> run(const QualityFeed& f, const ValidationConfig& config = {}) {
  const k6::K6Index index = f.index();
  return k6::network_structure(f.feed, f.derived, config, index);
}

// A trip of the route over the stops, with its route and service.
void trip_over(QualityFeed& f, const std::string& trip, const std::string& route, const std::vector<std::string>& stops,
               const std::string& service = "") {
  f.trip({trip, route, service});
  f.stops_of(trip, stops);
}

// The range is half open: numbered("S", 0, 5) gives S0 to S4, five names. Two lists with the same
// prefix overlap from their lower ends, which is how the cases below set the number of shared
// stops.
std::vector<std::string> numbered(const std::string& prefix, int from, int to) {
  std::vector<std::string> out;
  for (int i = from; i < to; ++i) out.push_back(prefix + std::to_string(i));
  return out;
}

// Degrees of latitude that make `metres` on the meridian.
double lat_degrees(double metres) { return metres / 1000.0 / (k6::kEarthDiameterKm / 2) / k6::kDegToRad; }

// The measure is shared stops over the union of both routes' stops. Seven against six of the same
// stops give 6/7 = 85.7%, shown as 86 and reported; six against five give 5/6 = 83.3%, which is
// not. Four stops in common are too few even when the lists are identical.
TEST(NetworkStructure, RouteSimilarity) {
  struct Case {
    const char* what;
    std::vector<std::string> a, b;
    std::uint32_t type_b;
    const char* percent;  // nullptr: no notice
  };
  const auto five = numbered("S", 0, 5);
  const Case cases[] = {
      {"identical five stops", five, five, 3, "100"},
      {"four stops are too few", numbered("S", 0, 4), numbered("S", 0, 4), 3, nullptr},
      {"another route type", five, five, 0, nullptr},
      {"6 shared of 7", numbered("S", 0, 7), numbered("S", 0, 6), 3, "86"},
      {"5 shared of 6", numbered("S", 0, 6), five, 3, nullptr},
  };
  for (const Case& c : cases) {
    QualityFeed f;
    // R1 has a short name and R2 has none, so the message must show '10' with its route_id for the
    // first and the bare id for the second.
    f.route({"R1", "10"}).route({"R2", std::nullopt, std::nullopt, c.type_b});
    trip_over(f, "T1", "R1", c.a);
    trip_over(f, "T2", "R2", c.b);
    const auto found = of_rule(run(f), "VAT_001");
    // ASSERT and not EXPECT, because found[0] is read below and would be out of range if the
    // notice were missing.
    ASSERT_EQ(found.size(), c.percent ? 1u : 0u) << c.what;
    if (!c.percent) continue;
    const Notice& n = found[0];
    EXPECT_EQ(n.entity_id, "R1");
    EXPECT_EQ(n.observed_value, std::string("Jaccard=") + c.percent + "%");
    EXPECT_EQ(n.message, std::string("'10' (route_id 'R1') ve 'R2' hatları %") + c.percent +
                             " oranda aynı durağı paylaşıyor — muhtemel kopya hat.");
    EXPECT_EQ(detail(n, "routes"), "R1,R2");
    EXPECT_EQ(detail(n, "route_b"), "R2");
  }
}

// Both routes share five stops, so without the calendar the pair would be reported in all three
// cases. Disjoint dates suppress it, one shared date is enough to keep it, and a route without
// active dates does not count as disjoint.
TEST(NetworkStructure, RouteSimilarityNeedsACommonDay) {
  struct Case {
    const char* what;
    std::vector<std::uint32_t> a_dates, b_dates;
    bool reported;
  };
  const Case cases[] = {
      {"disjoint dates", {20250101}, {20250102}, false},
      {"a shared date", {20250101, 20250105}, {20250105}, true},
      {"only one route active", {20250101}, {}, true},
  };
  for (const Case& c : cases) {
    QualityFeed f;
    f.route({"A"}).route({"B"});
    trip_over(f, "TA", "A", numbered("S", 0, 5), "SA");
    trip_over(f, "TB", "B", numbered("S", 0, 5), "SB");
    f.trip({"TA2", "A", "SA2"});  // a second service of A, without stop_times
    // The dates of A hang on SA2, whose trip has no stop rows. The disjoint case therefore shows
    // that a route's days are collected from its trips in trips.txt, not just from those with
    // stop_times.
    auto& a = f.derived.calendar_bitmap["SA2"];
    a.insert(c.a_dates.begin(), c.a_dates.end());
    // The subscript creates the entry for SB even when the date list is empty, so the last case
    // tests a service that is present but has no day.
    auto& b = f.derived.calendar_bitmap["SB"];
    b.insert(c.b_dates.begin(), c.b_dates.end());
    EXPECT_EQ(of_rule(run(f), "VAT_001").size(), c.reported ? 1u : 0u) << c.what;
  }
}

TEST(NetworkStructure, RouteSimilarityCandidateLimit) {
  // Pairs are compared up to 300 candidate routes; at 301 the comparison yields nothing, even for
  // the identical pair R0 and R1. Both sizes are tested to pin the boundary.
  for (int routes : {300, 301}) {
    QualityFeed f;
    for (int r = 0; r < routes; ++r) {
      const std::string id = "R" + std::to_string(r);
      f.route({id});
      // Routes 0 and 1 share their stops; every other route has its own.
      trip_over(f, "T" + std::to_string(r), id, numbered(r < 2 ? "S" : id + "_", 0, 5));
    }
    EXPECT_EQ(of_rule(run(f), "VAT_001").size(), routes == 300 ? 1u : 0u) << routes;
  }
  QualityFeed f;
  for (const char* id : {"A", "B", "C"}) {
    f.route({id});
    trip_over(f, std::string("T") + id, id, numbered("S", 0, 5));
  }
  // Notices are given per pair, not per cluster of similar routes: three identical routes make
  // A-B, A-C and B-C.
  EXPECT_EQ(of_rule(run(f), "VAT_001").size(), 3u);
}

// Stop H served by four routes; N 100 m away served by a fifth one.
QualityFeed hub_feed(int hub_routes = 4) {
  // The order of these calls matters to the tests: H is stops[0], N is stops[1], and the trip of X
  // is added last, so that it is trips.back(). The cases below change the feed through those
  // positions.
  QualityFeed f;
  f.stop_at("H", 41.0, 29.0, "Merkez").stop_at("N", 41.0 + lat_degrees(100), 29.0);
  // One degree north of H is about 111 km, so FAR lies outside the transfer distances used here.
  // It gives the trips a second stop without becoming a neighbour of H.
  f.stop_at("FAR", 42.0, 29.0);
  for (int r = 0; r < hub_routes; ++r) {
    const std::string id = "R" + std::to_string(r);
    // R0 alone gets a short name, which makes the message list a label next to plain ids (1, R1,
    // R2, R3) while the details keep the route ids.
    f.route({id, r == 0 ? Opt("1") : Opt()});
    trip_over(f, "T" + id, id, {"FAR", "H"});
  }
  f.route({"X"});
  trip_over(f, "TX", "X", {"N", "FAR"});
  return f;
}

TEST(NetworkStructure, TransferHubs) {
  std::vector<Notice> out = run(hub_feed());
  auto found = of_rule(out, "VAT_002");
  ASSERT_EQ(found.size(), 1u);
  const Notice& n = found[0];
  EXPECT_EQ(n.entity_id, "H");
  EXPECT_EQ(n.observed_value, "4 routes");
  EXPECT_EQ(n.message,
            "'Merkez' (kod: 'H') durağından 4 hat geçiyor (1, R1, R2, R3); transfers.txt'te aktarma tanımlı değil.");
  EXPECT_EQ(detail(n, "routes"), "R0,R1,R2,R3");

  // Three routes are one short of a hub; the fourth makes the difference.
  EXPECT_TRUE(of_rule(run(hub_feed(3)), "VAT_002").empty());

  struct Case {
    const char* what;
    std::function<void(QualityFeed&)> change;
    bool reported;
  };
  // Each case makes one change to a feed that is reported as it stands, so a missing notice can be
  // laid to that change. The pair at 499 m and 501 m brackets the default transfer distance.
  const Case cases[] = {
      {"named in transfers.txt",
       [](QualityFeed& f) {
         // H is the target here and not the source: being named at either end of a transfer is
         // enough to count as covered. The terminus test uses the other end.
         k2::TransferRecord t;
         t.from_stop_id = "OTHER";
         t.to_stop_id = "H";
         f.feed.transfers.push_back(t);
       },
       false},
      {"a station", [](QualityFeed& f) { f.feed.stops[0].location_type = 1; }, false},
      {"a child of a station",
       [](QualityFeed& f) {
         f.stop({"H", "Merkez", 41.0, 29.0, " P "});
       },
       false},
      {"a parent_station of blanks",
       [](QualityFeed& f) {
         // A parent_station made of blanks is the same as none once trimmed, so H is still a
         // free-standing stop and the notice stays.
         f.stop({"H", "Merkez", 41.0, 29.0, "  "});
       },
       true},
      {"the neighbour's routes are the stop's own",
       [](QualityFeed& f) { f.feed.trips.back().route_index = f.feed.trips.front().route_index; }, false},
      {"the neighbour 501 m away", [](QualityFeed& f) { f.feed.stops[1].stop_lat = 41.0 + lat_degrees(501); }, false},
      {"the neighbour 499 m away", [](QualityFeed& f) { f.feed.stops[1].stop_lat = 41.0 + lat_degrees(499); }, true},
      {"no coordinates", [](QualityFeed& f) { f.feed.stops[0].stop_lat = std::nullopt; }, false},
      // A repeated stop_id is measured from its northernmost pair, wherever its records lie in the file.
      {"repeated 10 km south", [](QualityFeed& f) { f.stop_at("H", 41.0 - lat_degrees(10000), 29.0, "Merkez"); }, true},
      {"repeated 10 km north", [](QualityFeed& f) { f.stop_at("H", 41.0 + lat_degrees(10000), 29.0, "Merkez"); },
       false},
      {"coordinates in the raw columns only",
       [](QualityFeed& f) {
         // The first record of H is blanked so that its parsed coordinates cannot answer. What is
         // left is the cell text, padded with blanks on one side, which must still be read as 41.0
         // and 29.
         f.feed.stops[0] = {};
         f.stop({"H", "Merkez", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, " 41.0 ", "29"});
       },
       true},
  };
  for (const Case& c : cases) {
    QualityFeed f = hub_feed();
    c.change(f);
    EXPECT_EQ(of_rule(run(f), "VAT_002").size(), c.reported ? 1u : 0u) << c.what;
  }
  // A larger transfer distance reaches a farther neighbour.
  QualityFeed f = hub_feed();
  // 900 m lies between the default distance and the 1000 m set below, so the same feed goes from
  // no notice to one through the configuration alone.
  f.feed.stops[1].stop_lat = 41.0 + lat_degrees(900);
  ValidationConfig config;
  EXPECT_TRUE(of_rule(run(f, config), "VAT_002").empty());
  config.max_transfer_distance_m = 1000;
  EXPECT_EQ(of_rule(run(f, config), "VAT_002").size(), 1u);
}

TEST(NetworkStructure, TerminusTransfers) {
  // Trips of three routes end at E; a stop of a fourth route lies 100 m away.
  auto feed = [] {
    QualityFeed f;
    f.stop_at("E", 41.0, 29.0).stop_at("N", 41.0 + lat_degrees(100), 29.0).stop_at("A", 41.5, 29.0);
    // The routes are added as R3, R1, R2 so that the sorted lists expected below (LR1, LR2, LR3
    // and R1,R2,R3) cannot come from the file order.
    for (const char* r : {"R3", "R1", "R2"}) {
      f.route({r, std::string("L") + r});
      trip_over(f, std::string("T") + r, r, {"A", "E"});
    }
    f.route({"X"});
    trip_over(f, "TX", "X", {"N", "A"});
    return f;
  };
  QualityFeed f = feed();
  auto found = of_rule(run(f), "VAT_007");
  ASSERT_EQ(found.size(), 1u);  // A starts trips of all four routes, but no other stop is near it
  const Notice& e = found[0];
  EXPECT_EQ(e.entity_id, "E");
  EXPECT_EQ(e.observed_value, "3");
  EXPECT_EQ(e.message,
            "'E' (kod: 'E') 3 hattın terminal durağı; transfers.txt'te aktarma tanımlı değil. Hatlar: LR1, LR2, LR3.");
  EXPECT_EQ(detail(e, "routes"), "R1,R2,R3");

  f = feed();
  k2::TransferRecord t;
  t.from_stop_id = "E";
  f.feed.transfers.push_back(t);
  EXPECT_TRUE(of_rule(run(f), "VAT_007").empty());
  f = feed();
  // A second record for E brings the parent station, with blanks around the id. A stop that
  // belongs to a station is left out, as in the hub rule.
  f.stop({"E", std::nullopt, 41.0, 29.0, " PS "});
  EXPECT_TRUE(of_rule(run(f), "VAT_007").empty());
  f = feed();
  f.feed.trips.back().route_index = f.feed.trips.front().route_index;  // the neighbour's route ends at E too
  EXPECT_TRUE(of_rule(run(f), "VAT_007").empty());

  // Seven routes: the first five route ids, by label; all seven ids in the details.
  QualityFeed g;
  g.stop_at("E", 41.0, 29.0).stop_at("N", 41.0 + lat_degrees(100), 29.0).stop_at("A", 41.5, 29.0);
  // The labels run against the ids. The first five ids R0 to R4 carry g, f, e, d, c, and the
  // message sorts those to c, d, e, f, g. Sorting by label before cutting to five would give a to
  // e instead.
  const char* labels[] = {"g", "f", "e", "d", "c", "b", "a"};
  for (int i = 0; i < 7; ++i) {
    const std::string id = "R" + std::to_string(i);
    g.route({id, labels[i]});
    // The trip has one row, so E is both its first and its last stop; that still makes E a
    // terminus of the route.
    trip_over(g, "T" + id, id, {"E"});
  }
  g.route({"X"});
  trip_over(g, "TX", "X", {"N", "A"});
  found = of_rule(run(g), "VAT_007");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].message,
            "'E' (kod: 'E') 7 hattın terminal durağı; transfers.txt'te aktarma tanımlı değil. Hatlar: c, d, e, f, g.");
  EXPECT_EQ(detail(found[0], "routes"), "R0,R1,R2,R3,R4,R5,R6");
}

// A trip of route R over K, M, N leaving at `departure` and taking `minutes`.
void timed_trip(QualityFeed& f, const std::string& id, std::uint32_t departure, std::uint32_t minutes,
                const std::string& shape = "") {
  f.trip({id, "R", "", shape});
  // The middle row has no times, so the duration must come from the two ends: the last arrival
  // less the first departure. The values after the stop are arrival, then departure.
  f.rows(id, {{"K", departure, departure}, {"M"}, {"N", departure + minutes * 60, departure + minutes * 60}});
}

TEST(NetworkStructure, TripDurationOutliers) {
  QualityFeed f;
  f.route({"R", "5"});
  // Departures are 06:00, 06:10 and so on to 06:40. The durations are 10, 10, 10, 10 and 20
  // minutes, so the median is 10 and T4 is 10 minutes over it.
  for (int i = 0; i < 5; ++i) timed_trip(f, "T" + std::to_string(i), hms(6, 10 * i), i == 4 ? 20 : 10);
  std::vector<Notice> out = run(f);
  auto found = of_rule(out, "VAT_003");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].entity_id, "T4");
  EXPECT_EQ(found[0].observed_value, "20min (hour-based expected 10min)");
  EXPECT_EQ(found[0].message,
            "'5' hattının 'T4' 06:40 kalkışlı seferinin süresi 20dk — bu saatte beklenen ~10dk (+10dk, beklenenden "
            "uzun).");
  // The details stay empty when the timetable entry belongs to a single trip; the repeated entry
  // further down is what adds duplicate_trips.
  EXPECT_FALSE(found[0].details);

  // Four distinct timetable entries are never evaluated.
  QualityFeed few;
  few.route({"R"});
  for (int i = 0; i < 4; ++i) timed_trip(few, "T" + std::to_string(i), hms(6, 10 * i), i == 3 ? 20 : 10);
  timed_trip(few, "T9", hms(6, 30), 20);  // the same entry as T3
  EXPECT_TRUE(of_rule(run(few), "VAT_003").empty());

  // Ten trips with one timetable: one entry, named by its smallest trip_id.
  QualityFeed dup;
  dup.route({"R"});
  for (int i = 0; i < 4; ++i) timed_trip(dup, "A" + std::to_string(i), hms(7, 10 * i), 10);
  // The ids are added from Z9 down to Z0, so reporting Z0 shows the smallest id was chosen and not
  // the first in the file. Counted one by one, the ten copies would outnumber the four A trips and
  // pull the median to 20 minutes; counted as one entry they leave it at 10.
  for (int i = 0; i < 10; ++i) timed_trip(dup, "Z" + std::to_string(9 - i), hms(7, 45), 20);
  found = of_rule(run(dup), "VAT_003");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].entity_id, "Z0");
  EXPECT_EQ(detail(found[0], "duplicate_trips"), "10");
  EXPECT_TRUE(found[0].message.ends_with("(+10dk, beklenenden uzun). Aynı tarife 10 sefer kaydında tekrarlanıyor."));
}

// The groups are judged in an order that follows the stop_id texts of their patterns, not the numbers the stops
// happen to get: the same trips over stops numbered the other way round report in the same order.
TEST(NetworkStructure, TripDurationOrderFollowsTheTexts) {
  auto findings = [](bool reversed) {
    QualityFeed f;
    f.route({"R"});
    const auto stops = numbered("P", 0, 12);
    if (reversed) {
      // Asking for the indexes before any row exists fixes the numbering: P11 gets the first
      // number and P0 the last. In the other run the stops are numbered as the rows bring them in.
      for (auto it = stops.rbegin(); it != stops.rend(); ++it) f.stop_index(*it);
    }
    for (int g = 0; g < 24; ++g) {
      std::vector<RowSpec> pattern;
      // Groups 0 to 11 have three rows and 12 to 23 have four. Group 13 begins with the three
      // stops of group 1 (P1, P6, P11) and adds P4, so the order must also settle patterns where
      // one is the start of the other.
      for (int i = 0; i < 3 + g / 12; ++i) {
        // Groups 0, 5, 10, 15 and 20 have a row without a stop in second place, so the ordering
        // has to handle a missing stop_id as well.
        if (g % 5 == 0 && i == 1) {
          pattern.push_back({std::nullopt});
        } else {
          pattern.push_back({stops[(g + i * 5) % stops.size()]});
        }
      }
      for (int t = 0; t < 5; ++t) {
        const std::string id = "T" + std::to_string(g) + "_" + std::to_string(t);
        f.trip({id, "R", "", g % 4 == 0 ? "SH" : ""});
        // In each group four trips take 10 minutes and the fifth takes 30, which gives one outlier
        // per group.
        const std::uint32_t departure = hms(6, 10 * t), arrival = departure + (t == 4 ? 1800 : 600);
        std::vector<RowSpec> rows = pattern;
        rows.front().departure = departure;
        rows.back().arrival = arrival;
        f.rows(id, rows);
      }
    }
    std::vector<std::string> ids;
    for (const Notice& n : of_rule(run(f), "VAT_003")) ids.push_back(*n.entity_id);
    return ids;
  };
  const auto natural = findings(false);
  // The count of 24 proves that every group reported. Without it, two empty or shortened lists
  // could compare equal and the test would say nothing about order.
  EXPECT_EQ(natural.size(), 24u);
  EXPECT_EQ(findings(true), natural);
}

TEST(NetworkStructure, TripDurationStatistics) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> trips;  // departure, duration in seconds
    double sigma;
    const char* deviation;  // nullptr: no notice
  };
  auto at = [](std::uint32_t h, std::uint32_t m) { return hms(h, m); };
  // The spread cases work out as follows. The durations 480, 540, 600, 660, 720 and 1000 have
  // median 630 and a median absolute deviation of 90, which scales by 1.4826 to about 133 s. The
  // last trip is 370 s over: less than 3.5 * 133 = 467, but above both 1.0 * 133 and the 300 s
  // floor. 370 / 133 is the 2.8σ in the text.
  const Case cases[] = {
      {"group median 119 s",
       {{at(6, 0), 119}, {at(6, 1), 119}, {at(6, 2), 119}, {at(6, 3), 119}, {at(6, 4), 600}},
       3.5,
       nullptr},
      {"group median 120 s",
       {{at(6, 0), 120}, {at(6, 1), 120}, {at(6, 2), 120}, {at(6, 3), 120}, {at(6, 4), 600}},
       3.5,
       "+8dk, beklenenden uzun"},
      {"a 300 s floor when the spread is small",
       {{at(6, 0), 600}, {at(6, 1), 600}, {at(6, 2), 600}, {at(6, 3), 600}, {at(6, 4), 300}},
       3.5,
       "-5dk, beklenenden kısa"},
      {"299 s is below the floor",
       {{at(6, 0), 600}, {at(6, 1), 600}, {at(6, 2), 600}, {at(6, 3), 600}, {at(6, 4), 301}},
       3.5,
       nullptr},
      {"a band of four uses the group median",
       {{at(1, 0), 600},
        {at(1, 1), 600},
        {at(1, 2), 600},
        {at(1, 3), 600},
        {at(1, 4), 600},
        {at(12, 0), 1000},
        {at(12, 1), 1000},
        {at(12, 2), 1000},
        {at(12, 3), 1000}},
       3.5,
       "+7dk, beklenenden uzun"},
      {"a band of five has its own median",
       {{at(1, 0), 600},
        {at(1, 1), 600},
        {at(1, 2), 600},
        {at(1, 3), 600},
        {at(1, 4), 600},
        {at(12, 0), 1000},
        {at(12, 1), 1000},
        {at(12, 2), 1000},
        {at(12, 3), 1000},
        {at(12, 4), 1000}},
       3.5,
       nullptr},
      {"within sigma times the spread",
       {{at(6, 0), 600}, {at(6, 1), 660}, {at(6, 2), 540}, {at(6, 3), 720}, {at(6, 4), 480}, {at(6, 5), 1000}},
       3.5,
       nullptr},
      {"beyond it, shown in sigmas",
       {{at(6, 0), 600}, {at(6, 1), 660}, {at(6, 2), 540}, {at(6, 3), 720}, {at(6, 4), 480}, {at(6, 5), 1000}},
       1.0,
       "+2.8σ, beklenenden uzun"},
      {"a band by the hour past midnight",
       {{at(25, 0), 600}, {at(25, 1), 600}, {at(25, 2), 600}, {at(25, 3), 600}, {at(25, 40), 1200}},
       3.5,
       "+10dk, beklenenden uzun"},
  };
  for (const Case& c : cases) {
    QualityFeed f;
    f.route({"R"});
    for (std::size_t i = 0; i < c.trips.size(); ++i) {
      const auto [dep, seconds] = c.trips[i];
      const std::string id = "T" + std::string(1, static_cast<char>('a' + i));
      f.trip({id, "R"});
      f.rows(id, {{"K", dep, dep}, {"N", dep + seconds, dep + seconds}});
    }
    ValidationConfig config;
    config.duration_outlier_sigma = c.sigma;
    const auto found = of_rule(run(f, config), "VAT_003");
    // One notice is expected even in the band of four, where four trips are each 400 s over the
    // group median of 600. A group reports one outlier, not one per deviating trip.
    ASSERT_EQ(found.size(), c.deviation ? 1u : 0u) << c.what;
    if (c.deviation) {
      // The bracket and the closing full stop are part of the search, so the deviation has to
      // match whole; the sign or unit cannot differ unnoticed.
      EXPECT_NE(found[0].message.find(std::string("(") + c.deviation + ")."), std::string::npos)
          << c.what << ": " << found[0].message;
    }
  }
  QualityFeed f;
  f.route({"R"});
  for (int i = 0; i < 4; ++i) {
    const std::string id = "T" + std::to_string(i);
    f.trip({id, "R"});
    f.rows(id, {{"K", hms(25, i), hms(25, i)}, {"N", hms(25, i) + 600, hms(25, i) + 600}});
  }
  f.trip({"T9", "R"});
  // This trip leaves at 25:40 and takes 20 minutes against 10 for the others. The message must
  // keep the service-day hour as written and not fold it to 01:40.
  f.rows("T9", {{"K", hms(25, 40), hms(25, 40)}, {"N", hms(26, 0), hms(26, 0)}});
  const auto found = of_rule(run(f), "VAT_003");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_NE(found[0].message.find("'T9' 25:40 kalkışlı"), std::string::npos);
}

TEST(NetworkStructure, TripDurationGroups) {
  // Trips form one group by shape and stop sequence, or by route and stop sequence without a shape.
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> route_shape;  // of the four usual trips; the fifth is R, S
    bool reported;
  };
  // Five distinct entries are needed before a group is judged, so the four usual trips and T9
  // report only if they fall into one group. In the second and third cases they split into four
  // and one, and both parts are too small.
  const Case cases[] = {
      {"one shape, several routes", {{"R", "S"}, {"Q", "S"}, {"Q", "S"}, {"P", "S"}}, true},
      {"no shape, one route", {{"R", ""}, {"R", ""}, {"R", ""}, {"R", ""}}, false},  // the fifth has a shape
      {"another shape", {{"R", "S2"}, {"R", "S2"}, {"R", "S2"}, {"R", "S2"}}, false},
  };
  for (const Case& c : cases) {
    QualityFeed f;
    for (const char* r : {"R", "Q", "P"}) f.route({r});
    for (std::size_t i = 0; i < 4; ++i) {
      const std::string id = "T" + std::to_string(i);
      f.trip({id, c.route_shape[i].first, "", c.route_shape[i].second});
      f.rows(id, {{"K", hms(6, i), hms(6, i)}, {"M"}, {"N", hms(6, i) + 600, hms(6, i) + 600}});
    }
    f.trip({"T9", "R", "", "S"});
    f.rows("T9", {{"K", hms(6, 9), hms(6, 9)}, {"M"}, {"N", hms(6, 9) + 1200, hms(6, 9) + 1200}});
    // T9 takes 20 minutes against 10, so a wrongly merged group would show up here as an extra
    // notice.
    EXPECT_EQ(of_rule(run(f), "VAT_003").size(), c.reported ? 1u : 0u) << c.what;
  }
  // Another stop sequence is another group.
  QualityFeed f;
  f.route({"R"});
  for (int i = 0; i < 5; ++i) {
    const std::string id = "T" + std::to_string(i);
    const std::uint32_t dep = hms(6, i);
    f.trip({id, "R"});
    // The stop X in place of M puts the fifth trip in a pattern of its own, although route, ends
    // and hour agree. Its 20 minutes would be an outlier if the middle stop were ignored.
    f.rows(id, {{"K", dep, dep}, {i == 4 ? "X" : "M"}, {"N", dep + (i == 4 ? 1200u : 600u), dep + 600}});
  }
  EXPECT_TRUE(of_rule(run(f), "VAT_003").empty());
}

// A chain trip over the stops, each stop placed 100 m north of the previous one from (lat, lon).
void chain(QualityFeed& f, const std::string& trip, const std::vector<std::string>& stops, double lat, double lon,
           bool with_coordinates = true) {
  for (std::size_t i = 0; i < stops.size(); ++i) {
    // Without coordinates the stops still get records, so a caller can test clusters whose
    // distance to the main network cannot be measured.
    if (with_coordinates) {
      f.stop_at(stops[i], lat + lat_degrees(100.0 * static_cast<double>(i)), lon);
    } else {
      f.stop({stops[i]});
    }
  }
  f.trip({trip, "R"});
  f.stops_of(trip, stops);
}

TEST(NetworkStructure, IsolatedClusters) {
  struct Case {
    const char* what;
    int main_stops;
    int group_stops;
    double group_distance_m;  // from the first main stop, southwards
    bool reported;
  };
  // A group counts as isolated when its share of the stops is small: 3 of 60 is 5% and is
  // reported, 3 of 43 is 7% and is not. The last two cases bracket a distance of 200 m from the
  // main network, within which a group is taken as belonging to it.
  const Case cases[] = {
      {"four stops in all", 2, 2, 50000, false},
      {"two lines of three", 3, 3, 50000, false},
      {"100 and 4 far away", 100, 4, 50000, true},
      {"40 and 3: too large to count", 40, 3, 50000, false},
      {"57 and 3", 57, 3, 50000, true},
      {"199.5 m from the main network", 100, 4, 199.5, false},
      {"200.5 m from the main network", 100, 4, 200.5, true},
  };
  for (const Case& c : cases) {
    QualityFeed f;
    f.route({"R"});
    chain(f, "MAIN", numbered("M", 0, c.main_stops), 41.0, 29.0);
    // The group runs south from its first stop, so only that stop is near the main network.
    std::vector<std::string> group = numbered("G", 0, c.group_stops);
    for (std::size_t i = 0; i < group.size(); ++i) {
      f.stop_at(group[i], 41.0 - lat_degrees(c.group_distance_m + 100.0 * static_cast<double>(i)), 29.0);
    }
    // The group runs on the same route as the main line, which does not connect them: stops are
    // joined by following each other on a trip.
    f.trip({"GROUP", "R"});
    f.stops_of("GROUP", group);
    const auto found = of_rule(run(f), "VAT_005");
    ASSERT_EQ(found.size(), c.reported ? 1u : 0u) << c.what;
    if (!c.reported) continue;
    // The value reads stops, then clusters.
    EXPECT_EQ(found[0].observed_value, std::to_string(c.group_stops) + " / 1") << c.what;
    EXPECT_EQ(found[0].file, "stop_times.txt");
  }
}

TEST(NetworkStructure, IsolatedClusterDetails) {
  QualityFeed f;
  f.route({"R"});
  chain(f, "MAIN", numbered("M", 0, 2000), 41.0, 29.0);
  for (int g = 0; g < 50; ++g) {
    // Group 0 is built without coordinates and is still counted among the 50, so an unmeasurable
    // distance does not clear a cluster.
    chain(f, "G" + std::to_string(g), numbered("G" + std::to_string(g) + "_", 0, 5), 50.0 + g, 29.0, g != 0);
  }
  auto found = of_rule(run(f), "VAT_005");
  ASSERT_EQ(found.size(), 1u);
  // The 50 groups hold 250 stops, but the stop figure ends at 200, as does the list below (199
  // commas). The number of clusters is not cut.
  EXPECT_EQ(found[0].observed_value, "200 / 50");
  const std::string listed = detail(found[0], "isolated_stops");
  EXPECT_EQ(std::count(listed.begin(), listed.end(), ','), 199);
  EXPECT_NE(found[0].message.find("kopuk 50 izole durak kümesi var (200 durak)"), std::string::npos);

  // A row without a stop breaks the chain; the sample without a name shows its id twice.
  QualityFeed g;
  g.route({"R"});
  chain(g, "MAIN", numbered("M", 0, 100), 41.0, 29.0);
  g.stop_at("X", 45.0, 29.0).stop_at("Y", 45.001, 29.0);
  g.trip({"T", "R"});
  // M0 and X are not neighbours here, since the row between them names no stop. X and Y therefore
  // form a cluster of two instead of joining the main line.
  g.rows("T", {{"M0"}, {std::nullopt}, {"X"}, {"Y"}});
  found = of_rule(run(g), "VAT_005");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].observed_value, "2 / 1");
  const std::string sample = found[0].message.substr(found[0].message.find("Örnek:"));
  // Either stop is accepted, because the sample depends on where the walk of the graph enters the
  // cluster.
  EXPECT_TRUE(sample == "Örnek: 'X' ('X')." || sample == "Örnek: 'Y' ('Y').") << sample;

  // Coordinates read from the raw columns put the group next to the main network.
  QualityFeed h;
  h.route({"R"});
  chain(h, "MAIN", numbered("M", 0, 100), 41.0, 29.0);
  // 0.001 degrees of longitude at latitude 41 is about 84 m from M0, inside the 200 m limit. Y has
  // no position, so one near stop is enough to attach the group.
  h.stop({"X", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, "41.0", "29.001"});
  h.stop({"Y"});
  h.trip({"T", "R"});
  h.stops_of("T", {"X", "Y"});
  EXPECT_TRUE(of_rule(run(h), "VAT_005").empty());
  // Index 100 is X because M0 to M99 were added before it. With its record blanked, nothing ties
  // the group to the main line and the notice appears.
  h.feed.stops[100] = {};  // X without coordinates
  EXPECT_EQ(of_rule(run(h), "VAT_005").size(), 1u);
}

namespace {

// Builds one main line of 1200 stops and 14 small clusters, lists the clusters' stops by a plain
// graph walk, and demands the same list in the same order from the task. shuttles adds two-stop
// trips along the main line: they repeat its pairs and leave the clusters as they are, so the
// expected counts hold for any number.
void isolated_cluster_order(int shuttles) {
  QualityFeed f;
  f.route({"R"});
  trip_over(f, "MAIN", "R", numbered("M", 0, 1200));
  for (int i = 0; i < shuttles; ++i) {
    // Steps of 7 modulo 1199 spread the trips over the line. The result is at most 1198, so at + 1
    // stays within M0 to M1199 and no new stop appears.
    const int at = (i * 7) % 1199;
    trip_over(f, "SH" + std::to_string(i), "R", {"M" + std::to_string(at), "M" + std::to_string(at + 1)});
  }
  for (int i = 0; i < 40; ++i) {
    const std::string leaf = "L" + std::to_string(i);
    // One leaf in three comes before C and the others after it, so the centre gathers its
    // neighbours from both sides of a pair.
    trip_over(f, "STAR" + std::to_string(i), "R",
              i % 3 ? std::vector<std::string>{"C", leaf} : std::vector<std::string>{leaf, "C"});
  }
  trip_over(f, "CYCLE", "R", {"Y0", "Y1", "Y2", "Y3", "Y0"});
  // This trip runs against CYCLE and has Y1 twice in a row, which makes a stop its own neighbour.
  // Neither may add a stop to the count or list one twice.
  trip_over(f, "BACK", "R", {"Y2", "Y1", "Y1", "Y0"});
  for (int g = 0; g < 12; ++g) {
    const auto group = numbered("G" + std::to_string(g) + "_", 0, 2 + g % 4);
    trip_over(f, "G" + std::to_string(g), "R", group);
    trip_over(f, "H" + std::to_string(g), "R", {group.rbegin(), group.rend()});
  }

  const k6::K6Index index = f.index();
  const auto& intern = f.feed.stop_times.stop_intern;
  // The reference uses the same map and set types as the expected order is defined by. Their
  // iteration order depends on how they are filled, so the edges go in run by run, a before b;
  // another container or filling order could change the list.
  k6::ViewMap<k6::ViewSet> graph;
  for (const auto& [trip, rows] : index.trip_runs) {
    for (std::size_t i = 1; i < rows.size(); ++i) {
      // Indexing the interned names directly is valid because every row built above names a stop;
      // a row without one would carry an index outside the table.
      const std::string_view a = intern[rows[i - 1].stop_index], b = intern[rows[i].stop_index];
      graph[a].insert(b);
      graph[b].insert(a);
    }
  }
  std::vector<std::vector<std::string_view>> components;
  k6::ViewSet visited;
  for (const auto& [start, unused] : graph) {
    if (!visited.insert(start).second) continue;
    std::vector<std::string_view> component, stack{start};
    while (!stack.empty()) {
      const std::string_view stop = stack.back();
      stack.pop_back();
      component.push_back(stop);
      for (std::string_view next : graph.find(stop)->second) {
        // A stop is marked when it is pushed, not when it is taken off, so one reached from two
        // neighbours does not enter the stack twice.
        if (visited.insert(next).second) stack.push_back(next);
      }
    }
    components.push_back(std::move(component));
  }
  std::string expected;
  std::size_t listed = 0;
  for (const auto& component : components) {
    // The main network is recognised by its size. No other component comes near 1200 stops, the
    // largest being the star with 41.
    if (component.size() == 1200) continue;
    for (std::string_view stop : component) {
      if (listed++ == 200) break;
      expected += (expected.empty() ? "" : ",") + std::string(stop);
    }
  }

  // The task gets the very index the reference walked, so both see the runs in the same order.
  const auto found = of_rule(k6::network_structure(f.feed, f.derived, {}, index), "VAT_005");
  ASSERT_EQ(found.size(), 1u);
  // The star has 41 stops, the cycle 4, and the twelve lines of 2 to 5 stops add 42, which makes
  // 87 in 1 + 1 + 12 = 14 clusters. That stays below the 200 listed at most, so the whole order is
  // compared.
  EXPECT_EQ(found[0].observed_value, "87 / 14");
  EXPECT_EQ(detail(found[0], "isolated_stops"), expected);
}

}  // namespace

// The stops are listed as a walk of the graph kept as a map from stop_id to the set of its neighbours' ids would
// list them, with every cluster far from the main network: a star wider than a small set, a cycle, trips run both
// ways and a repeated stop. With thousands of short trips along the main line too, the pairs are gathered in parts.
TEST(NetworkStructure, IsolatedClusterOrder) {
  for (const int shuttles : {0, 6000}) {
    SCOPED_TRACE(shuttles);
    isolated_cluster_order(shuttles);
  }
}

TEST(NetworkStructure, ServiceConcentration) {
  struct Case {
    std::vector<int> trips;
    std::vector<std::string> observed;
  };
  // Each limit is missed by one case: 90 of 100 trips with just two routes, 20 of 49 trips (41%)
  // in too small a feed, and 39% of 100. With 50 trips on three routes a share of exactly 40% is
  // enough, and two routes can both reach it.
  const Case cases[] = {
      {{90, 10}, {}},
      {{20, 15, 14}, {}},
      {{20, 20, 10}, {"20/50 (%40)", "20/50 (%40)"}},
      {{39, 31, 30}, {}},
  };
  for (const Case& c : cases) {
    QualityFeed f;
    for (std::size_t r = 0; r < c.trips.size(); ++r) {
      const std::string route = "R" + std::to_string(r);
      f.route({route});
      for (int t = 0; t < c.trips[r]; ++t) trip_over(f, route + "_" + std::to_string(t), route, {"A", "B"});
    }
    std::vector<std::string> got;
    for (const Notice& n : of_rule(run(f), "VAT_006")) got.push_back(*n.observed_value);
    EXPECT_EQ(got, c.observed) << c.trips.size();
  }
  QualityFeed f;
  f.route({"R0", "Bir"}).route({"R1"}).route({"R2"});
  for (int t = 0; t < 30; ++t) trip_over(f, "A" + std::to_string(t), "R0", {"A", "B"});
  // The other 20 trips are split 10 and 10, so R1 and R2 hold 20% each and R0 with 60% is the sole
  // finding.
  for (int t = 0; t < 20; ++t) trip_over(f, "B" + std::to_string(t), t < 10 ? "R1" : "R2", {"A", "B"});
  const auto found = of_rule(run(f), "VAT_006");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].message, "'Bir' hattı feed'deki 50 seferin 30'ini (%60) oluşturuyor — hizmet yoğunluğu dengesiz.");
}

TEST(NetworkStructure, TripVolume) {
  QualityFeed f;
  // A10 is the one route with a record and a name. B, C and D exist only through their trips, so
  // the label has to fall back to the route id.
  f.route({"A10", "On"});
  auto trips = [&](const std::string& route, const std::string& service, int n) {
    for (int i = 0; i < n; ++i) f.trip({route + service + std::to_string(i), route, service});
  };
  // Trips are counted per route and service: A10 has 102 in total but is reported once for WD and
  // once for WE. B and WE are added first, so the expected order by route and then service cannot
  // be the file order.
  trips("B", "X", 51);
  trips("A10", "WE", 51);
  trips("A10", "WD", 51);
  trips("C", "X", 50);  // at the limit
  trips("D", "", 51);   // no service
  ValidationConfig config;
  config.max_trips_per_route = 50;
  const auto found = of_rule(run(f, config), "OPR_024");
  ASSERT_EQ(found.size(), 4u);
  EXPECT_EQ(found[0].entity_id, "A10");
  EXPECT_EQ(found[0].service_id, "WD");
  EXPECT_EQ(found[0].observed_value, "51");
  EXPECT_EQ(found[0].expected_value, "≤50");
  EXPECT_EQ(found[0].message,
            "'On' kodlu hat 'WD' çalışma takviminde 51 sefer içeriyor — veri birleştirme sorunu olabilir.");
  EXPECT_EQ(detail(found[0], "route_label"), "On");
  EXPECT_EQ(found[1].service_id, "WE");
  EXPECT_EQ(found[2].entity_id, "B");
  EXPECT_EQ(detail(found[2], "route_label"), "B");
  EXPECT_EQ(found[3].entity_id, "D");
  // An empty service_id is a group like the others and is reported with an empty value.
  EXPECT_EQ(found[3].service_id, "");
}

TEST(NetworkStructure, FeedTripDuration) {
  struct Case {
    std::vector<std::uint32_t> durations;
    const char* observed;
  };
  // At least five trips are needed, and a typical duration of 60 s or of 0 is not reported. In the
  // second case the median is 59 while the mean is 59.8.
  const Case cases[] = {
      {{50, 50, 50, 50, 50}, "50s"}, {{59, 59, 59, 59, 63}, "59s"},   {{50, 50, 50, 50}, nullptr},
      {{0, 0, 0, 0, 0, 0}, nullptr}, {{60, 60, 60, 60, 60}, nullptr},
  };
  for (const Case& c : cases) {
    QualityFeed f;
    for (std::size_t i = 0; i < c.durations.size(); ++i) {
      // The trips get stop rows but no trips.txt record or route, so the figure must come from
      // stop_times alone.
      const std::string id = "T" + std::to_string(i);
      // Departures only count; the absent one in the middle is passed over.
      f.rows(id, {{"A", 0, hms(8, 0)}, {"B"}, {"C", 0, hms(8, 0) + c.durations[i]}});
    }
    const auto found = of_rule(run(f), "OPR_025");
    ASSERT_EQ(found.size(), c.observed ? 1u : 0u) << c.durations.size();
    if (c.observed) {
      EXPECT_EQ(found[0].observed_value, c.observed);
    }
  }
}

TEST(NetworkStructure, SharedShapes) {
  struct Case {
    int routes;
    int using_shape;
    const char* observed;
    const char* expected;
  };
  // Routes are counted, not trips. The limit grows with the number of routes: 4 of 10 is over it,
  // 4 of 11 is not. A feed of two routes is too small to judge, though both use the same shape.
  const Case cases[] = {
      {10, 3, nullptr, nullptr},
      {10, 4, "40% (4 routes)", "≤3 routes"},
      {3, 3, "100% (3 routes)", "≤1 routes"},
      {2, 2, nullptr, nullptr},
      {11, 4, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    QualityFeed f;
    for (int r = 0; r < c.routes; ++r) {
      const std::string id = "R" + std::to_string(r);
      f.route({id});
      // The routes outside the shared group get a shape each, so SH is the one shape used by more
      // than one route.
      f.trip({"T" + id, id, "", r < c.using_shape ? "SH" : "own" + id});
      // These trips without a shape belong to all the routes; grouping them under an empty shape
      // id would give an extra notice at 100%.
      f.trip({"U" + id, id, "", ""});  // no shape
    }
    const auto found = of_rule(run(f), "VAT_008");
    ASSERT_EQ(found.size(), c.observed ? 1u : 0u) << c.routes << "/" << c.using_shape;
    if (!c.observed) continue;
    EXPECT_EQ(found[0].entity_id, "SH");
    EXPECT_EQ(found[0].entity_type, EntityType::Shape);
    EXPECT_EQ(found[0].observed_value, c.observed);
    EXPECT_EQ(found[0].expected_value, c.expected);
  }
}

TEST(NetworkStructure, RuleOrder) {
  // Every rule of the task finds something, in the body's order.
  QualityFeed f = hub_feed();
  for (int r = 0; r < 4; ++r) f.feed.routes[r].route_type = 3;
  // A duplicate of R1 (same stops), trips enough for concentration, and a shared shape.
  f.route({"R1B"});
  trip_over(f, "TD", "R1B", {"FAR", "H"});
  for (int i = 0; i < 60; ++i) trip_over(f, "BULK" + std::to_string(i), "R0", {"FAR", "H"});
  // Makes sure the run has findings to order, since the comparison loop below passes on an empty
  // list.
  EXPECT_FALSE(of_rule(run(f), "VAT_002").empty());
  std::vector<std::string> order;
  for (const Notice& n : run(f)) {
    // Consecutive notices of one rule shrink to a single entry. A rule that came back after
    // another would appear twice in the list and fail the strict comparison below.
    if (order.empty() || order.back() != n.rule_id) order.push_back(n.rule_id);
  }
  const std::vector<std::string> rank = {"VAT_001", "VAT_002", "VAT_003", "VAT_005", "VAT_006",
                                         "VAT_007", "OPR_024", "OPR_025", "VAT_008"};
  // Neighbours are compared by their place in rank, so a rule without a notice in this feed is
  // simply passed over.
  for (std::size_t i = 1; i < order.size(); ++i) {
    EXPECT_LT(std::find(rank.begin(), rank.end(), order[i - 1]), std::find(rank.begin(), rank.end(), order[i]));
  }
}

}  // namespace
