// K4::fare_rules over a hand-built feed: fare, route and zone references, uncovered routes, conflicting fares and
// the zone pairs that trips connect without a fare.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "core/worker_pool.hpp"
#include "k4_cross_ref/fare_rules.hpp"
#include "k4_testing.hpp"
#include "notice_count.hpp"

namespace {

using namespace quellard;
using namespace k4_testing;
using k4::format_zone_pair_examples;
using k4::with_affected_rows;
using k4::ZonePair;
using Strings = std::vector<std::string>;

// of_rules uses this list as a filter: the expected sequences put FRL_002 before FRL_001, so a
// result keeps the order in which the run emitted its notices, not the order written here. FAR_010
// is listed because the same family emits it, after the FRL notices.
const std::initializer_list<std::string> kFareRuleRules{"FRL_001", "FRL_002", "FRL_003", "FRL_004", "FRL_005",
                                                        "FRL_006", "FRL_007", "FRL_008", "FRL_009", "FAR_010"};

// Positional shorthand for one fare_rules row. The `{}` initialisers let a case stop early, so
// {"F1", "R1"} sets the fare and the route and leaves the three zone selectors as nullopt. To
// reach a later selector, the ones before it must be written out as std::nullopt.
struct Rule {
  std::string fare_id;
  std::optional<std::string> route{}, origin{}, destination{}, contains{};
};

k2::FareRuleRecord fare_rule(const Rule& r, std::uint64_t line) {
  using quellard::testing::kept_text;
  k2::FareRuleRecord f;
  f.fare_id = kept_text(r.fare_id);
  f.route_id = kept_text(r.route);
  f.origin_id = kept_text(r.origin);
  f.destination_id = kept_text(r.destination);
  f.contains_id = kept_text(r.contains);
  f.line = line;
  return f;
}

// The defaults describe a priced fare, which the zone pair check needs before it reports anything.
// Tests of unpriced fares override the price or the currency.
k2::FareAttributeRecord fare(std::string id, std::optional<double> price = 1.0, std::string currency = "TRY") {
  k2::FareAttributeRecord f;
  f.fare_id = std::move(id);
  f.price = price;
  f.currency_type = std::move(currency);
  return f;
}

k2::RouteRecord route(std::string id, std::uint64_t line = 0) {
  return quellard::testing::route_record(std::move(id), {}, line);
}

// The zone goes in exactly as written, padding included, which lets a test declare " Z2 " and see
// how it is matched.
k2::StopRecord zoned(std::string id, std::string zone) { return stop(std::move(id), 0, 0u, "", {{"zone_id", zone}}); }

void set_rules(k2::FeedTables& feed, const std::vector<Rule>& rules) {
  feed.fare_rules.clear();
  for (std::size_t i = 0; i < rules.size(); ++i) feed.fare_rules.push_back(fare_rule(rules[i], i + 2));
}

// Runs all of K4 on the feed and keeps this family's notices, so a finding of another family
// cannot disturb an exact comparison.
std::vector<Notice> fare_rule_notices(const k2::FeedTables& feed) {
  return of_rules(run_k4(feed).k4.notices, kFareRuleRules);
}

// Flattens a notice to one line for comparing whole lists, such as "FRL_001 B line=2 rows=2". A
// missing value or line becomes "-". The observed value is not trimmed, so " A" shows up as two
// spaces after the rule id.
std::string summary(const Notice& n) {
  std::string out = n.rule_id + " " + n.observed_value.value_or("-") +
                    " line=" + (n.line ? std::to_string(*n.line) : "-");
  // details is optional, so it is tested before the lookup. Notices without affected_rows, such as
  // the per-row ones, get no rows part.
  if (n.details && n.details->contains("affected_rows")) out += " rows=" + n.details->at("affected_rows");
  return out;
}

Strings summaries(const std::vector<Notice>& notices) {
  Strings out;
  for (const Notice& n : notices) out.push_back(summary(n));
  return out;
}

TEST(K4FareRules, RulesWithoutRowsAndUnknownFares) {
  k2::FeedTables feed;
  feed.fare_attributes = {fare("F1"), fare("F2"), fare("F3")};
  auto found = fare_rule_notices(feed);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].rule_id, "FRL_006");
  EXPECT_EQ(found[0].message, "fare_attributes.txt'te 3 ücret tarifesi tanımlı ama fare_rules.txt kaydı yok.");
  EXPECT_EQ(found[0].line, std::nullopt);

  // With neither fares nor rules there is nothing to miss, so an empty feed must not yield
  // FRL_006.
  EXPECT_TRUE(fare_rule_notices(k2::FeedTables{}).empty());

  feed = {};
  feed.routes = {route("R1")};
  set_rules(feed, {{"B", "R1"}, {"A", "R1"}, {"B", "R1"}, {" A", "R1"}});
  found = of_rules(run_k4(feed).k4.notices, {"FRL_001"});
  EXPECT_EQ(summaries(found),
            (Strings{"FRL_001  A line=5 rows=1", "FRL_001 A line=3 rows=1", "FRL_001 B line=2 rows=2"}));
  // This feed declares no fares at all, so the flag follows from the padding of " A" and does not
  // require the trimmed id to exist.
  EXPECT_TRUE(found[0].whitespace_candidate);
  EXPECT_EQ(found[2].entity_id, "B");
  EXPECT_EQ(found[2].message,
            "'B' ücret tarifesi fare_attributes.txt'te tanımlı değil (2 fare_rules satırında "
            "kullanılıyor).");
}

TEST(K4FareRules, RouteAndZoneReferences) {
  k2::FeedTables feed;
  feed.fare_attributes = {fare("F1")};
  feed.stops = {zoned("S1", "Z1"), zoned("S2", " Z2 ")};
  feed.routes = {route("R1", 2)};
  set_rules(feed, {
                      {"F1", "R1", "Z9"},                                      // 2
                      {"F1", std::nullopt, "Z9", "Z2"},                        // 3: Z2 is known trimmed
                      {"F1", " R1", "Z9"},                                     // 4
                      {"F1", std::nullopt, std::nullopt, "Z9"},                // 5
                      {"F1", std::nullopt, " Z1"},                             // 6
                      {"F1", std::nullopt, std::nullopt, std::nullopt, "Z8"},  // 7
                      {"F2"},                                                  // 8: no selector at all
                  });
  const auto found = fare_rule_notices(feed);
  EXPECT_EQ(summaries(found),
            (Strings{"FRL_002  R1 line=4", "FRL_007 - line=8", "FRL_001 F2 line=8 rows=1", "FRL_003  Z1 line=6 rows=1",
                     "FRL_003 Z9 line=2 rows=3", "FRL_004 Z9 line=5 rows=1", "FRL_005 Z8 line=7 rows=1"}));
  ASSERT_NOTICES_UP_TO(found, 6);
  // A route finding belongs to the fare of its row, and the scope key carries the route id as
  // written, with its space.
  EXPECT_EQ(found[0].entity_id, "F1");
  EXPECT_EQ(found[0].scope_key, " R1");
  EXPECT_EQ(found[1].field, "route_id|origin_id|destination_id|contains_id");
  EXPECT_EQ(found[1].entity_id, "F2");
  EXPECT_EQ(found[1].message,
            "'F2' ücret kuralı için route_id, origin_id, destination_id ve contains_id alanlarının "
            "tümü boş; bu kural tüm seyahatlere uygulanır.");
  EXPECT_TRUE(found[3].whitespace_candidate);
  EXPECT_EQ(found[4].field, "origin_id");
  EXPECT_EQ(found[4].message,
            "origin_id 'Z9' stops.txt'te tanımlı bir zone_id değil (3 fare_rules satırında "
            "kullanılıyor).");
  EXPECT_EQ(found[5].entity_id, "F1");
}

TEST(K4FareRules, RoutesWithoutRule) {
  // expected doubles as the switch: an empty string means that no FRL_008 may appear, otherwise it
  // is the exact joined list of routes.
  struct Case {
    std::string name;
    std::vector<Rule> rules;
    bool with_fares;
    std::string expected;  // observed value of FRL_008, empty for none
  };
  // The check needs both a declared fare and at least one rule that names a route. A rule for the
  // unknown RX is enough to switch it on, and then all the named routes are listed. Rules by zone
  // alone leave it off.
  const std::vector<Case> cases{
      {"one of three routes ruled", {{"F1", "R1"}}, true, "R2, R3, R2"},
      {"an unknown route ruled", {{"F1", "RX"}}, true, "R1, R2, R3, R2"},
      {"zones only", {{"F1", std::nullopt, "Z1"}}, true, ""},
      {"no fares", {{"F1", "R1"}}, false, ""},
      {"every route ruled", {{"F1", "R1"}, {"F1", "R2"}, {"F1", "R3"}}, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    k2::FeedTables feed;
    if (c.with_fares) feed.fare_attributes = {fare("F1")};
    // R2 stands here twice and one route has no id. The expected "R2, R3, R2" shows that the list
    // keeps feed order, repeats duplicates and drops the empty id.
    feed.routes = {route("R1"), route("R2"), route("R3"), route("R2"), route("")};
    set_rules(feed, c.rules);
    const auto found = of_rules(run_k4(feed).k4.notices, {"FRL_008"});
    if (c.expected.empty()) {
      EXPECT_TRUE(found.empty());
      continue;
    }
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].observed_value, c.expected);
    EXPECT_EQ(found[0].message, "Şu hatlar için fare_rules.txt'te ücret kuralı tanımlı değil: " + c.expected + ".");
    EXPECT_EQ(found[0].entity_type, EntityType::Feed);
  }
}

TEST(K4FareRules, FaresClaimingOneCombination) {
  k2::FeedTables feed;
  feed.fare_attributes = {fare("F1"), fare("F2"), fare("F3"), fare("X"), fare("Y"), fare("Z")};
  feed.routes = {route("R1")};
  set_rules(feed, {
                      {"F1", "R1"},                                            // 2
                      {"F2", "R1"},                                            // 3: names F1
                      {"F1", "R1", "Z1"},                                      // 4: another combination
                      {"F1", "R1"},                                            // 5: same fare
                      {"", "R1"},                                              // 6: no fare id, ignored
                      {"X"},                                                   // 7
                      {"Y"},                                                   // 8: names X
                      {"Z"},                                                   // 9: names X
                      {"F3", std::nullopt, std::nullopt, std::nullopt, "Z1"},  // 10
                      {"F3", "R1", std::nullopt, std::nullopt, "Z1"},          // 11: absent is not present
                  });
  const auto found = of_rules(run_k4(feed).k4.notices, {"FAR_010"});
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].line, 3u);
  EXPECT_EQ(found[0].observed_value, "F2");
  EXPECT_EQ(found[0].expected_value, "F1");
  EXPECT_EQ(found[0].message,
            "Ücret tarifesi 'F2' için tanımlanan kural, 'F1' ile çakışıyor — aynı koşul kümesine "
            "birden fazla tarife uygulanıyor.");
  EXPECT_EQ(found[1].line, 8u);
  EXPECT_EQ(found[1].expected_value, "X");
  EXPECT_EQ(found[2].line, 9u);
  EXPECT_EQ(found[2].expected_value, "X");
  EXPECT_EQ(of_rules(run_k4(feed).k4.notices, {"FRL_007"}).size(), 3u);
}

// One priced fare F1 on route R whose trip calls at stops in the zones given; '^' before a zone forbids boarding
// there and 'v' alighting.
k2::FeedTables zone_feed(const std::vector<Rule>& rules, const std::vector<std::vector<std::string>>& trips) {
  k2::FeedTables feed;
  feed.fare_attributes = {fare("F1")};
  // Q never gets a trip. It is there so that a rule can name a second known route, or so that a
  // route can be left without a rule.
  feed.routes = {route("R"), route("Q")};
  // One counter runs through all trips because boarding flags are looked up by stop_times line.
  // Restarting it for each trip would give a flag to the wrong stops.
  std::uint32_t line = 2;
  for (std::size_t t = 0; t < trips.size(); ++t) {
    const std::string trip_id = "T" + std::to_string(t + 1);
    add_trips_row(feed, trip_id, t + 2, "R");
    std::vector<StopTimeSpec> rows;
    for (std::size_t i = 0; i < trips[t].size(); ++i) {
      std::string zone = trips[t][i];
      std::uint8_t flags = 0;
      // The loop strips any number of markers, so both can be combined: "^A" gives 1, "vA" gives 2
      // and "^vA" gives 3. What remains is the bare zone.
      while (!zone.empty() && (zone[0] == '^' || zone[0] == 'v')) {
        flags |= zone[0] == '^' ? 1 : 2;
        zone.erase(0, 1);
      }
      // "-" leads to a stop that exists without a zone. "?" leads to an id that is never added to
      // feed.stops, so the stop time refers to nothing. Other text gets one shared stop per zone,
      // such as S_A.
      const std::string stop_id = zone == "-" ? "NOZONE" : zone == "?" ? "UNKNOWN" : "S_" + zone;
      if (zone != "-" && zone != "?" &&
          std::none_of(feed.stops.begin(), feed.stops.end(),
                       [&](const k2::StopRecord& s) { return s.stop_id == stop_id; })) {
        feed.stops.push_back(zoned(stop_id, zone));
      }
      // Must come before the row below, which advances line: the flag and the stop time have to
      // carry the same number. Stops without a marker get no entry.
      if (flags) feed.stop_times.no_pickup_drop_off[line] = flags;
      rows.emplace_back(stop_id, static_cast<std::uint32_t>(i + 1), line++);
    }
    add_trip(feed.stop_times, trip_id, rows);
  }
  // Added once after the loop, whether or not a trip uses it.
  feed.stops.push_back(stop("NOZONE", 0, 0u));
  set_rules(feed, rules);
  return feed;
}

TEST(K4FareRules, ZonePairsThatNoFareCovers) {
  struct Case {
    std::string name;
    std::vector<Rule> rules;
    std::vector<std::vector<std::string>> trips;
    std::string expected;  // observed count of FRL_009 and its examples, empty for none
  };
  // A pair runs from a stop where boarding is allowed to a later one in the same trip where
  // alighting is allowed. A A B gives A-A and A-B, and with A-B ruled one is missing; forbidding
  // boarding at the first stop, or alighting at the second, removes A-A. In the last case the
  // first trip misses A-A and B-A, and the second yields just A-A again, so the count stays at 2.
  // In the case of seven, A to D give six pairs and E-F one.
  const std::vector<Case> cases{
      {"A A B priced A to B",
       {{"F1", "R", "A", "B"}},
       {{"A", "A", "B"}},
       "1: route_id=R, origin_id=A, destination_id=A"},
      {"no boarding at the first stop", {{"F1", "R", "A", "B"}}, {{"^A", "A", "B"}}, ""},
      {"no alighting at the second", {{"F1", "R", "A", "B"}}, {{"A", "vA", "B"}}, ""},
      {"rule without route covers every route",
       {{"F1", std::nullopt, "A", "B"}},
       {{"A", "B", "C"}},
       "2: route_id=R, origin_id=A, destination_id=C; route_id=R, origin_id=B, destination_id=C"},
      {"rule without destination", {{"F1", "R", "A"}, {"F1", "R", "B", "C"}}, {{"A", "B", "C"}}, ""},
      {"route-wide rule", {{"F1", "R"}, {"F1", "Q", "A", "B"}}, {{"A", "B"}}, ""},
      {"catch-all fare", {{"F1", "R", "A", "B"}, {"F1"}}, {{"A", "C"}}, ""},
      {"zone containment without route",
       {{"F1", "R", "A", "B"}, {"F1", std::nullopt, std::nullopt, std::nullopt, "A"}},
       {{"A", "C"}},
       ""},
      {"zone containment on the route",
       {{"F1", "R", "A", "B"}, {"F1", "R", std::nullopt, std::nullopt, "A"}},
       {{"A", "C"}},
       ""},
      {"rules naming only routes", {{"F1", "R"}, {"F1", "Q"}}, {{"A", "C"}}, ""},
      {"a rule of a fare without price covers nothing",
       {{"F9", "R", "A", "B"}, {"F1", "R", "B", "A"}},
       {{"A", "B"}},
       "1: route_id=R, origin_id=A, destination_id=B"},
      {"a stop without zone spoils the route", {{"F1", "R", "A", "B"}}, {{"A", "C"}, {"A", "-"}}, ""},
      {"an unknown stop spoils the route", {{"F1", "R", "A", "B"}}, {{"?", "A"}, {"A", "C"}}, ""},
      {"a single stop adds nothing", {{"F1", "R", "A", "B"}}, {{"C"}, {}}, ""},
      {"padded origin matches no zone",
       {{"F1", "R", " A", "B"}},
       {{"A", "B"}},
       "1: route_id=R, origin_id=A, destination_id=B"},
      {"seven pairs, five shown",
       {{"F1", "R", "Z", "Z"}},
       {{"A", "B", "C", "D"}, {"E", "F"}},
       "7: route_id=R, origin_id=A, destination_id=B; route_id=R, origin_id=A, destination_id=C; "
       "route_id=R, origin_id=A, destination_id=D; route_id=R, origin_id=B, destination_id=C; "
       "route_id=R, origin_id=B, destination_id=D"},
      {"flags of each stop",
       {{"F1", "R", "A", "B"}},
       {{"A", "B", "A"}, {"A", "vB", "^A"}},
       "2: route_id=R, origin_id=A, destination_id=A; route_id=R, origin_id=B, destination_id=A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto found = of_rules(run_k4(zone_feed(c.rules, c.trips)).k4.notices, {"FRL_009"});
    if (c.expected.empty()) {
      // The streamed part of a gtest expectation is evaluated only on failure, when found has an
      // element. On success at(0) is not called and cannot throw.
      EXPECT_TRUE(found.empty()) << found.at(0).message;
      continue;
    }
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].observed_value.value() + ": " + found[0].details->at("example_pairs"), c.expected);
    // missing_pairs holds the full count even when the examples are cut off: 7 missing, five
    // shown.
    EXPECT_EQ(found[0].details->at("missing_pairs"), found[0].observed_value);
  }
}

TEST(K4FareRules, ZonePairNoticeAndItsPreconditions) {
  const std::vector<Rule> rules{{"F1", "R", "A", "B"}};
  k2::FeedTables feed = zone_feed(rules, {{"A", "A", "B"}});
  auto found = of_rules(run_k4(feed).k4.notices, {"FRL_009"});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].field, "route_id|origin_id|destination_id");
  EXPECT_EQ(found[0].expected_value, "0");
  EXPECT_EQ(found[0].entity_type, EntityType::Feed);
  EXPECT_EQ(found[0].message,
            "Seferlerin gerçekten bağladığı 1 kalkış-varış bölge çifti için ücret kuralı yok "
            "(örnekler: route_id=R, origin_id=A, destination_id=A).");

  // Fares that are not priced take no part.
  for (const auto& unpriced :
       {fare("F1", std::nullopt), fare("F1", -1.0), fare("F1", std::numeric_limits<double>::quiet_NaN()),
        fare("F1", std::numeric_limits<double>::infinity()), fare("F1", 1.0, "XYZ"), fare("F9")}) {
    k2::FeedTables f = zone_feed(rules, {{"A", "A", "B"}});
    // Replaces F1, so no rule belongs to a priced fare any more. The check then stays silent
    // instead of reporting all pairs as missing. The last variant is priced, but its id F9 is used
    // by no rule.
    f.fare_attributes = {unpriced};
    SCOPED_TRACE(unpriced.fare_id + " " + unpriced.currency_type);
    EXPECT_TRUE(of_rules(run_k4(f).k4.notices, {"FRL_009"}).empty());
  }
  k2::FeedTables free = zone_feed(rules, {{"A", "A", "B"}});
  // Negative zero compares equal to zero, so it is not a negative price. A free fare counts as
  // priced and the missing A-A pair is still reported.
  free.fare_attributes = {fare("F1", -0.0)};
  EXPECT_EQ(of_rules(run_k4(free).k4.notices, {"FRL_009"}).size(), 1u);

  k2::FeedTables no_trips = zone_feed(rules, {});
  EXPECT_TRUE(of_rules(run_k4(no_trips).k4.notices, {"FRL_009"}).empty());

  // Order of the family: per-row, grouped, FRL_008, FRL_009, FAR_010.
  k2::FeedTables all = zone_feed({{"F1", "R", "A", "B"}, {"F9", "RX", "Q1"}, {"F2", "R", "A", "B"}}, {{"A", "A", "B"}});
  EXPECT_EQ(summaries(of_rules(run_k4(all).k4.notices, kFareRuleRules)),
            (Strings{"FRL_002 RX line=3", "FRL_001 F2 line=4 rows=1", "FRL_001 F9 line=3 rows=1",
                     "FRL_003 Q1 line=3 rows=1", "FRL_008 Q line=-", "FRL_009 1 line=-", "FAR_010 F2 line=4"}));
}

TEST(K4FareRules, ZonePairExamplesFollowTheOrderOfTheTriples) {
  // The set orders its triples as text, field by field, so R10 comes before R2, and within R10
  // origin A comes before B. A limit of 2 therefore leaves out R2.
  std::set<ZonePair> pairs{{"R2", "A", "B"}, {"R10", "B", "A"}, {"R10", "A", "B"}};
  EXPECT_EQ(format_zone_pair_examples(pairs, 2),
            (Strings{"route_id=R10, origin_id=A, destination_id=B", "route_id=R10, origin_id=B, destination_id=A"}));
  EXPECT_EQ(format_zone_pair_examples(pairs, 5).size(), 3u);
  Notice n;
  with_affected_rows(&n, 3);
  // A second call overwrites the count instead of adding to it, so 4 remains and not 7.
  with_affected_rows(&n, 4);
  with_affected_rows(nullptr, 5);  // a finding past the cap: nothing to write on
  EXPECT_EQ(n.details->at("affected_rows"), "4");
}

TEST(K4FareRules, LongPatternsStayLinear) {
  // A trip through 3000 stops in three zones: the answer depends on the distinct zone pairs only.
  k2::FeedTables feed;
  feed.fare_attributes = {fare("F1")};
  feed.routes = {route("R")};
  add_trips_row(feed, "T1", 2, "R");
  std::vector<StopTimeSpec> rows;
  for (std::uint32_t i = 0; i < 3000; ++i) {
    // The zones repeat every three stops, so all nine ordered pairs occur, Z2-Z2 included, while
    // the stops themselves form 3000 * 2999 / 2 = 4,498,500 pairs. The two rules cover origins Z0
    // and Z1 to any destination, which leaves the three pairs that start at Z2.
    const std::string zone = "Z" + std::to_string(i % 3);
    const std::string id = "S" + std::to_string(i);
    feed.stops.push_back(zoned(id, zone));
    rows.emplace_back(id, i + 1, i + 2);
  }
  add_trip(feed.stop_times, "T1", rows);
  set_rules(feed, {{"F1", "R", "Z0"}, {"F1", "R", "Z1"}});
  const auto found = of_rules(run_k4(feed).k4.notices, {"FRL_009"});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].observed_value, "3");
  EXPECT_EQ(found[0].details->at("example_pairs"),
            "route_id=R, origin_id=Z2, destination_id=Z0; route_id=R, "
            "origin_id=Z2, destination_id=Z1; route_id=R, origin_id=Z2, "
            "destination_id=Z2");
}

TEST(K4FareRules, ZonePairsOfManyRoutesEachOnItsOwn) {
  // Route k runs A to B, and on to C when k is a multiple of 5; a stop without zone spoils it when k % 7 == 3.
  // Only A to B is ruled, so each unspoiled route to C misses A-C and B-C: R0, R5, R15, R20, R25, R30, R35.
  k2::FeedTables feed;
  feed.fare_attributes = {fare("F1")};
  // The list holds C strings. Taking each as a std::string is what makes "S_" + zone a string
  // concatenation.
  for (const std::string zone : {"A", "B", "C"}) feed.stops.push_back(zoned("S_" + zone, zone));
  feed.stops.push_back(stop("NOZONE", 0, 0u));
  std::uint32_t line = 2;
  for (int k = 0; k < 40; ++k) {
    const std::string route_id = "R" + std::to_string(k);
    feed.routes.push_back(route(route_id));
    for (int t = 0; t < 2; ++t) {
      const std::string trip_id = route_id + "T" + std::to_string(t);
      // The line number is taken from the current number of trips, before this row is added.
      add_trips_row(feed, trip_id, feed.trips.size() + 2, route_id);
      std::vector<StopTimeSpec> rows;
      std::vector<std::string> stops{"S_A", "S_B"};
      if (k % 5 == 0) stops.push_back("S_C");
      // Just the second trip gets the stop without a zone, so the first one alone would still
      // yield pairs. R10 is the one route to C affected (10 % 7 == 3), and it must vanish
      // entirely.
      if (k % 7 == 3 && t == 1) stops.push_back("NOZONE");
      for (std::size_t i = 0; i < stops.size(); ++i) {
        rows.emplace_back(stops[i], static_cast<std::uint32_t>(i + 1), line++);
      }
      add_trip(feed.stop_times, trip_id, rows);
    }
  }
  set_rules(feed, {{"F1", std::nullopt, "A", "B"}});
  const auto found = of_rules(run_k4(feed).k4.notices, {"FRL_009"});
  ASSERT_EQ(found.size(), 1u);
  // Eight multiples of 5 lie below 40. Without R10 seven remain, each missing two pairs, which
  // makes 14. The examples are in text order, so R15 follows R0 and R5 would come last.
  EXPECT_EQ(found[0].observed_value, "14");
  EXPECT_EQ(found[0].details->at("example_pairs"),
            "route_id=R0, origin_id=A, destination_id=C; route_id=R0, origin_id=B, destination_id=C; "
            "route_id=R15, origin_id=A, destination_id=C; route_id=R15, origin_id=B, destination_id=C; "
            "route_id=R20, origin_id=A, destination_id=C");
}

TEST(K4FareRules, ZonePricedFeedsSplitByKeyReportAsOnePass) {
  // Enough rules to be split by key: F1 prices every pair of zones Z0..Z299 on route R; F2 claims two of those
  // pairs again, F1 one of them a third time. The trip reaches a zone no rule names, between two that are ruled.
  std::vector<Rule> rules;
  for (int o = 0; o < 300; ++o) {
    for (int d = 0; d < 230; ++d) rules.push_back({"F1", "R", "Z" + std::to_string(o), "Z" + std::to_string(d)});
  }
  const std::size_t first_extra_line = rules.size() + 2;
  rules.push_back({"F2", "R", "Z5", "Z7"});
  rules.push_back({"F1", "R", "Z5", "Z7"});
  rules.push_back({"F2", "R", "Z299", "Z0"});
  // The trip connects Z1-Z300, Z1-Z2 and Z300-Z2. Z1-Z2 is ruled and the two pairs with Z300 are
  // not, hence a count of 2.
  k2::FeedTables feed = zone_feed(rules, {{"Z1", "Z300", "Z2"}});
  feed.fare_attributes.push_back(fare("F2"));
  // The pool size is shared by the whole process, so it is saved here and put back after each use;
  // otherwise later tests would run with this test's setting.
  const std::size_t workers = pool_worker_count();
  std::vector<Strings> found;
  for (std::size_t pool : {1, 4}) {
    set_pool_worker_count(pool);
    found.push_back(summaries(of_rules(run_k4(feed).k4.notices, {"FRL_009", "FAR_010"})));
  }
  set_pool_worker_count(workers);
  // The first and third extra rows are F2 claiming pairs held by F1. The second is F1 repeating
  // its own pair, which is no conflict, so the reported lines are two apart.
  EXPECT_EQ(found[0], (Strings{"FRL_009 2 line=-", "FAR_010 F2 line=" + std::to_string(first_extra_line),
                               "FAR_010 F2 line=" + std::to_string(first_extra_line + 2)}));
  EXPECT_EQ(found[1], found[0]);

  // A catch-all rule among the last rows covers every pair.
  rules.push_back({"F2"});
  k2::FeedTables covered = zone_feed(rules, {{"Z1", "Z300", "Z2"}});
  // F2 has to be priced for its catch-all rule to count, since rules of unpriced fares cover
  // nothing.
  covered.fare_attributes.push_back(fare("F2"));
  set_pool_worker_count(4);
  const auto pairs = of_rules(run_k4(covered).k4.notices, {"FRL_009"});
  set_pool_worker_count(workers);
  EXPECT_TRUE(pairs.empty());
}

}  // namespace
