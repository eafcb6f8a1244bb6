// Route headways (long irregular gaps, bunching), the order of their departure groups, and the headways of
// frequencies.txt.
#include <gtest/gtest.h>

#include "k6_analytics/tasks.hpp"
#include "k6_service_testing.hpp"
#include "turkish_report.hpp"

namespace {

using namespace quellard;
using namespace k6_service_testing;
using Strings = std::vector<std::string>;

// Trips are grouped by route, direction, service, first stop and a fifth key, and these tests pin
// how the groups are sorted and what their departure gaps report. Small feeds are filled with
// departures a chosen number of minutes or seconds apart, indexed, and passed to
// k6::route_headway; the notices are compared as short strings. Long gaps give OPR_001 and very
// short ones OPR_003. The frequencies.txt check works without an index: it judges each row's
// headway_secs by itself.
TEST(K6DepartureGroups, KeyOrder) {
  // Service and first stop are the same in each group, so only route, direction and the fifth key
  // can decide the order.
  auto group = [](std::string_view route, std::string_view direction = "", std::string_view fifth = "") {
    return k6::DepartureGroup{{route, direction, "WK", "S1", fifth}, {}};
  };
  auto order = [](std::vector<k6::DepartureGroup> groups) {
    k6::sort_departure_groups(groups);
    Strings out;
    for (const auto& g : groups)
      out.push_back(std::string(g.key[0]) + "|" + std::string(g.key[1]) + "|" + std::string(g.key[4]));
    return out;
  };
  // The keys compare as bytes, not as numbers or by alphabet: R10 comes before R2, Z1 before a1,
  // and an empty direction before "0". "Ç" starts with a byte above 127 in UTF-8 and must follow
  // "~"; with signed characters it would come first.
  EXPECT_EQ(order({}), Strings{});
  EXPECT_EQ(order({group("R")}), Strings{"R||"});
  EXPECT_EQ(order({group("R", "1"), group("R", "0"), group("R")}), (Strings{"R||", "R|0|", "R|1|"}));
  EXPECT_EQ(order({group("R2"), group("R10")}), (Strings{"R10||", "R2||"}));
  EXPECT_EQ(order({group("a1"), group("Z1")}), (Strings{"Z1||", "a1||"}));
  EXPECT_EQ(order({group("AB"), group("A")}), (Strings{"A||", "AB||"}));
  EXPECT_EQ(order({group("Ç"), group("z"), group("~")}), (Strings{"z||", "~||", "Ç||"}));
  EXPECT_EQ(order({group("R", "", "SHAPE"), group("R", "", "LAST_STOP")}), (Strings{"R||LAST_STOP", "R||SHAPE"}));
}

// Trips of route R (or another) in direction 0 on service WK, first departures at the given minutes.
void departures(ServiceFeed& f, const std::string& route, std::initializer_list<std::uint32_t> minutes,
                std::optional<std::uint32_t> direction = 0u, const std::string& first_stop = "S1") {
  for (std::uint32_t m : minutes) {
    // The current number of trips goes into the id, so repeated calls, even for equal minutes,
    // give distinct trips.
    const std::string trip = route + "_" + std::to_string(f.feed.trips.size());
    f.trip(trip, {.route = route, .service = "WK", .direction = direction});
    // The first stop has a departure and no arrival, the last one the reverse, ten minutes later.
    // Gaps are thus measured between first departures.
    f.rows(trip, {{first_stop, kAbsent, m * 60}, {"S9", m * 60 + 600, kAbsent}});
  }
}

// The index is built from the feed at the time of the call, so trips and rows have to be added
// before it.
std::vector<Notice> run_route_headway(const ServiceFeed& f) { return k6::route_headway(f.feed, f.config, f.index()); }

TEST(K6RouteHeadway, LongIrregularHeadways) {
  struct Case {
    const char* what;
    std::function<void(ServiceFeed&)> build;
    Strings found;
  };
  // A finding needs at least two gaps, unequal ones, and a largest gap beyond the limit: 400
  // minutes is reported, 240 is not, nor are two equal gaps of 300. Route types 2 and 109 have a
  // limit of 720 minutes, so 400 passes and 880 does not.
  const std::vector<Case> cases = {
      {"gaps of 10, 10 and 400 minutes",
       [](ServiceFeed& f) {
         departures(f, "R", {0, 10, 20, 420});
       },
       {"OPR_001 R 400 [≤ 240]"}},
      {"equal long gaps",
       [](ServiceFeed& f) {
         departures(f, "R", {0, 300, 600});
       },
       {}},
      {"a gap at the limit",
       [](ServiceFeed& f) {
         departures(f, "R", {0, 10, 250});
       },
       {}},
      {"one gap only",
       [](ServiceFeed& f) {
         departures(f, "R", {0, 500});
       },
       {}},
      {"repeated departures count once",
       [](ServiceFeed& f) {
         departures(f, "R", {0, 0, 500, 500});
       },
       {}},
      {"a rural route",
       [](ServiceFeed& f) {
         departures(f, "R", {0, 10, 20, 420});
         f.config.rural_route_ids = {"Q", "R"};
       },
       {}},
      {"a rail route within its own limit",
       [](ServiceFeed& f) {
         f.route("R", 2u);
         departures(f, "R", {0, 10, 20, 420});
       },
       {}},
      {"a rail route beyond its own limit",
       [](ServiceFeed& f) {
         f.route("R", 109u);
         departures(f, "R", {0, 10, 20, 900});
       },
       {"OPR_001 R 880 [≤ 720]"}},
      {"a half minute goes to the even neighbour",
       [](ServiceFeed& f) {
         f.trip("A", {.route = "R", .service = "WK"});
         f.rows("A", {{"S1", kAbsent, 0}});
         f.trip("B", {.route = "R", .service = "WK"});
         f.rows("B", {{"S1", kAbsent, 60}});
         f.trip("C", {.route = "R", .service = "WK"});
         // The gap is judged before rounding: 240.5 minutes is over the limit although the text
         // then shows 240.
         f.rows("C", {{"S1", kAbsent, 60 + 14430}});  // 240.5 minutes
       },
       {"OPR_001 R 240 [≤ 240]"}},
      {"no usable first departure",
       [](ServiceFeed& f) {
         departures(f, "R", {0, 10});
         f.trip("X", {.route = "R", .service = "WK", .direction = 0u});
         // The arrival at 7:00 must not stand in for the unreadable departure. At minute 420 it
         // would open a gap of 410 minutes and cause a finding.
         f.rows("X", {{"S1", hms(7, 0), kUnparsable}});
       },
       {}},
  };
  for (const Case& c : cases) {
    ServiceFeed f;
    c.build(f);
    EXPECT_EQ(summaries(with_rule(run_route_headway(f), "OPR_001")), c.found) << c.what;
  }
}

TEST(K6RouteHeadway, LongHeadwayTexts) {
  ServiceFeed f;
  // The message uses the route's name "7", while entity and scope keep the id R.
  f.route("R", 3u, "7");
  departures(f, "R", {0, 10, 20, 420}, std::nullopt);
  departures(f, "R", {430}, 2u);  // direction 2 joins the trips without direction
  const std::vector<Notice> found = run_route_headway(f);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].message,
            "'7' kodlu hattın - yönünde WK çalışma takviminde maksimum sefer aralığı 400dk — eşik "
            "240dk.");
  EXPECT_EQ(turkish_remedy(found[0]), "Pik/saatdışı sefer sayısını artırın ya da büyük boşlukları kapatın.");
  EXPECT_EQ(found[0].service_id, "WK");
  EXPECT_EQ(found[0].entity_id, "R");
  EXPECT_EQ(found[0].scope_key, "R");
  EXPECT_EQ(found[0].file, "stop_times.txt");
  EXPECT_FALSE(found[0].details);
}

// With padding in one file the ids do not join, so the route's rail type is missed and the
// 400-minute gap is judged by the 240-minute limit. The finding stays, and its details name the
// file that holds the padded id.
TEST(K6RouteHeadway, PaddedRouteIdsOfRailRoutes) {
  struct Case {
    const char* what;
    std::string routes_id, trips_id;
    // No value means that no finding is expected at all.
    std::optional<std::string> join_file;
  };
  const std::vector<Case> cases = {
      {"padded in trips.txt", "RAIL", " RAIL ", "trips.txt"},
      {"padded in routes.txt", " RAIL\t", "RAIL", "routes.txt"},
      {"both ids match", "RAIL", "RAIL", std::nullopt},
  };
  for (const Case& c : cases) {
    ServiceFeed f;
    f.route(c.routes_id, 2u);
    departures(f, c.trips_id, {0, 10, 20, 420});
    const std::vector<Notice> found = run_route_headway(f);
    if (!c.join_file) {
      EXPECT_TRUE(found.empty()) << c.what;  // the rail limit holds
      continue;
    }
    ASSERT_EQ(found.size(), 1u) << c.what;
    EXPECT_EQ(found[0].details, (Details{{"whitespace_join_file", *c.join_file}})) << c.what;
  }
  // Beyond the rail limit the padding changes nothing.
  ServiceFeed f;
  f.route("RAIL", 2u);
  // The gap of 880 minutes breaks both limits, so the padding did not cause the finding and is not
  // mentioned.
  departures(f, " RAIL ", {0, 10, 20, 900});
  EXPECT_FALSE(run_route_headway(f).at(0).details);
}

TEST(K6RouteHeadway, Bunching) {
  struct Case {
    const char* what;
    std::function<void(ServiceFeed&)> build;
    Strings found;
  };
  // Starts are seconds after 8:00. The trips have no direction and share first and last stop, so
  // they fall into one group.
  auto seconds = [](ServiceFeed& f, std::initializer_list<std::uint32_t> starts) {
    for (std::uint32_t s : starts) {
      const std::string trip = "T" + std::to_string(f.feed.trips.size());
      f.trip(trip, {.route = "R", .service = "WK"});
      f.rows(trip, {{"S1", kAbsent, hms(8, 0) + s}, {"S2"}});
    }
  };
  // A single gap is enough here, unlike for OPR_001. It has to be shorter than the threshold: 120
  // seconds under 2 minutes gives nothing. Half minutes print as the even neighbour, so 90 and 150
  // seconds both show 2, and 30 seconds shows 0.
  const std::vector<Case> cases = {
      {"90 seconds",
       [&](ServiceFeed& f) {
         seconds(f, {0, 90, 600});
       },
       {"OPR_003 R 2 [> 2]"}},
      {"30 seconds",
       [&](ServiceFeed& f) {
         seconds(f, {0, 30});
       },
       {"OPR_003 R 0 [> 2]"}},
      {"150 seconds under a 3-minute threshold",
       [&](ServiceFeed& f) {
         seconds(f, {0, 150});
         f.config.bunching_threshold_min = 3;
       },
       {"OPR_003 R 2 [> 3]"}},
      {"exactly the threshold",
       [&](ServiceFeed& f) {
         seconds(f, {0, 120});
       },
       {}},
      {"equal departures are one",
       [&](ServiceFeed& f) {
         seconds(f, {0, 0, 0});
       },
       {}},
      {"different first stops",
       [&](ServiceFeed& f) {
         departures(f, "R", {0}, 0u, "S1");
         departures(f, "R", {1}, 0u, "S7");
       },
       {}},
      {"a shape and a last stop of one id are one pattern",
       [&](ServiceFeed& f) {
         // The fifth key is the shape or, without one, the last stop. Both trips get "X" there and
         // form one group with a gap of 60 seconds.
         f.trip("A", {.route = "R", .service = "WK", .shape = "X"});
         f.rows("A", {{"S1", kAbsent, hms(8, 0)}, {"S2"}});
         f.trip("B", {.route = "R", .service = "WK"});
         f.rows("B", {{"S1", kAbsent, hms(8, 0) + 60}, {"X"}});
       },
       {"OPR_003 R 1 [> 2]"}},
      {"a rural route is still judged",
       [&](ServiceFeed& f) {
         seconds(f, {0, 60});
         f.config.rural_route_ids = {"R"};
       },
       {"OPR_003 R 1 [> 2]"}},
  };
  for (const Case& c : cases) {
    ServiceFeed f;
    c.build(f);
    EXPECT_EQ(summaries(with_rule(run_route_headway(f), "OPR_003")), c.found) << c.what;
  }
}

// R2 is added first, but R10 is reported first: notices follow the sorted group keys, not the
// feed.
TEST(K6RouteHeadway, BunchingGroupsAndTexts) {
  ServiceFeed f;
  f.route("R2", 3u, "İki");
  // Same first stop and shape: one group; the same trips without shape end at different stops: two groups.
  for (const char* route : {"R2", "R10"}) {
    for (std::uint32_t s : {0u, 60u}) {
      const std::string trip = std::string(route) + "_" + std::to_string(s);
      f.trip(trip, {.route = route, .service = "WK", .shape = "SH", .direction = 1u});
      // The two trips of a route end at different stops, so only the shared shape keeps them
      // together.
      f.rows(trip, {{"S1", kAbsent, hms(8, 0) + s}, {s ? "S3" : "S2"}});
    }
  }
  f.trip("U1", {.route = "R2", .service = "SA"});
  f.rows("U1", {{"S1", kAbsent, hms(9, 0)}, {"S2"}});
  f.trip("U2", {.route = "R2", .service = "SA"});
  // One minute after U1, but the last stops S2 and S3 put the trips into different groups, and SA
  // yields no finding.
  f.rows("U2", {{"S1", kAbsent, hms(9, 1)}, {"S3"}});
  const std::vector<Notice> found = run_route_headway(f);
  ASSERT_EQ(summaries(found), (Strings{"OPR_003 R10 1 [> 2]", "OPR_003 R2 1 [> 2]"}));
  EXPECT_EQ(found[1].message,
            "'İki' kodlu hattın 1 yönünde WK çalışma takviminde minimum sefer aralığı 1dk ≤ "
            "sıkışma eşiği 2dk.");
  EXPECT_EQ(turkish_remedy(found[1]), "Sefer programını düzenleyin; çok sık gelen seferler sıkışmaya yol açabilir.");
  EXPECT_EQ(found[1].service_id, "WK");
  EXPECT_EQ(found[0].id, "k6/OPR_003#1");
}

TEST(K6RouteHeadway, LongHeadwaysComeFirst) {
  ServiceFeed f;
  // The gaps are 1, 19 and 400 minutes, so one group breaks both rules at once.
  departures(f, "R", {0, 1, 20, 420});
  EXPECT_EQ(rule_ids(run_route_headway(f)), (Strings{"OPR_001", "OPR_003"}));
}

TEST(K6FrequencyHeadway, HeadwaySecs) {
  struct Case {
    std::string trip;
    std::optional<std::uint32_t> headway;
    Strings found;
  };
  // Both limits are applied in seconds: 14400 passes and 14401 does not, although the text shows
  // 240 minutes for it. At the lower end 120 itself is reported, unlike a gap of 120 seconds
  // between trips. Rows without a trip id or headway are passed over.
  const std::vector<Case> cases = {
      {"T1", 14400u, {}},
      {"T1", 14401u, {"FRQ_006 T1 14401s (240dk) [≤ 14400s]"}},
      {"T1", 121u, {}},
      {"T1", 120u, {"FRQ_010 T1 120s [> 120s]"}},
      {"T1", 0u, {"FRQ_010 T1 0s [> 120s]"}},
      {"", 0u, {}},
      {"T1", std::nullopt, {}},
  };
  ServiceFeed f;
  Strings expected;
  for (const Case& c : cases) {
    k2::FrequencyRecord r;
    r.trip_id = c.trip;
    r.headway_secs = c.headway;
    r.line = f.feed.frequencies.size() + 2;
    f.feed.frequencies.push_back(r);
    // All rows go into one feed, so the expected findings are collected in row order.
    expected.insert(expected.end(), c.found.begin(), c.found.end());
  }
  const std::vector<Notice> found = k6::frequency_headway(f.feed, f.config);
  EXPECT_EQ(summaries(found), expected);
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].line, 3u);
  EXPECT_EQ(found[0].field, "headway_secs");
  EXPECT_EQ(found[0].message, "'T1' seferinde sefer aralığı 14401sn — eşik 14400sn (240 dk).");
  EXPECT_EQ(turkish_remedy(found[0]), "Seferler arası süreyi azaltın veya ek sefer ekleyin.");
  EXPECT_EQ(found[1].message, "'T1' seferinde sefer aralığı 120sn ≤ sıkışma eşiği 120sn — sıkışma riski.");
  EXPECT_EQ(turkish_remedy(found[1]),
            "Sefer programını gözden geçirin; bu headway gerçekten isteniyorsa dikkate almayın.");

  f.config.max_headway_warning_min = 60;
  f.config.bunching_threshold_min = 10;
  // The row is copied into the braced list before the assignment replaces the old rows, so reading
  // from the same vector works.
  f.feed.frequencies = {f.feed.frequencies[1]};
  // The limit is now 3600 seconds. 60.5 minutes is over it and prints as 60, the even neighbour.
  f.feed.frequencies[0].headway_secs = 3630;  // 60.5 minutes
  EXPECT_EQ(summaries(k6::frequency_headway(f.feed, f.config)), Strings{"FRQ_006 T1 3630s (60dk) [≤ 3600s]"});
}

}  // namespace
