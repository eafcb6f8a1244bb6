/*
 * Checks the steps between the validation stages and the report: moving early-morning stop times
 * past midnight, dropping and joining notices, removing duplicates, filling in service ids,
 * splitting findings by agency and keeping the stages' books. Many steps change a feed, a
 * stop-times index or a list of notices in place, so the tests build a small input, run one step
 * and compare what is left. Long lists are handled in parts, which is why several tests use
 * thousands of notices and compare with a plain sequential result. Where order or the choice of a
 * duplicate matters, notice ids tell the notices apart.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "k7_reporting/agency_breakdown.hpp"
#include "k7_reporting/dedup.hpp"
#include "driver/notice_filters.hpp"
#include "driver/service_day.hpp"
#include "driver/stage_bookkeeping.hpp"
#include "typed_feed_builder.hpp"

using namespace quellard;
using namespace quellard::k7;

namespace {

// The two highest 32-bit values serve as markers in the time fields, so a real time must not
// exceed 0xFFFFFFFD.
constexpr std::uint32_t kAbsent = 0xFFFFFFFFu;
constexpr std::uint32_t kUnparsable = 0xFFFFFFFEu;

using Times = std::vector<std::pair<std::uint32_t, std::uint32_t>>;  // arrival, departure

// One trip "T" holding the rows given, normalised with `hour`; returns the rewritten times.
Times normalize(const Times& rows, std::uint32_t hour = 3) {
  k2::StopTimesIndex index;
  for (auto [arr, dep] : rows) {
    k2::StopTimeRow row;
    row.arrival_time = arr;
    row.departure_time = dep;
    index.rows.push_back(row);
  }
  // Ranges are half-open: begin 0 and end rows.size() take in all rows of the one trip.
  index.trip_ranges.emplace("T", k2::TripRange{0, static_cast<std::uint32_t>(rows.size())});
  normalize_service_days(index, hour);
  Times out;
  for (const k2::StopTimeRow& r : index.rows) out.emplace_back(r.arrival_time, r.departure_time);
  return out;
}

}  // namespace

// A row starts a shift when its arrival, with the offset so far, lies before the last written time
// and its own value lies before the start hour. From then on 86400 more seconds are added to both
// times of that row and of the rows after it. A departure counts as the last time but does not
// start a shift itself.
TEST(ServiceDay, ShiftsTripsThatFallBackEarlyInTheMorning) {
  struct Case {
    const char* what;
    Times in;
    Times out;
  };
  const Case cases[] = {
      {"past midnight", {{85800, 85800}, {600, 600}, {1800, 1800}}, {{85800, 85800}, {87000, 87000}, {88200, 88200}}},
      {"falls back after the start hour", {{36000, 36000}, {32400, 32400}}, {{36000, 36000}, {32400, 32400}}},
      {"departures never start a shift", {{kAbsent, 85800}, {kAbsent, 600}}, {{kAbsent, 85800}, {kAbsent, 600}}},
      {"compared with the last written time, threshold on the own value",
       {{kAbsent, 85800}, {300, 420}, {86340, 60}},
       {{kAbsent, 85800}, {86700, 86820}, {172740, 86460}}},
      {"exactly the start hour is not shifted", {{20000, 20000}, {10800, 10800}}, {{20000, 20000}, {10800, 10800}}},
      {"one second before is", {{20000, 20000}, {10799, 10799}}, {{20000, 20000}, {97199, 97199}}},
      {"two shifts", {{82800, 82800}, {3600, 3600}, {1800, 1800}}, {{82800, 82800}, {90000, 90000}, {174600, 174600}}},
      {"single row", {{600, 600}}, {{600, 600}}},
      {"no times", {{kAbsent, kAbsent}, {kAbsent, kUnparsable}}, {{kAbsent, kAbsent}, {kAbsent, kUnparsable}}},
      // Markers stay and do not count as the last time: 600 is still compared with 85800.
      {"markers untouched",
       {{85800, 85800}, {kUnparsable, kAbsent}, {600, kUnparsable}, {kAbsent, 700}},
       {{85800, 85800}, {kUnparsable, kAbsent}, {87000, kUnparsable}, {kAbsent, 87100}}},
  };
  // The two-shift case, traced: 3600 lies before 82800 and before 10800, so it becomes 90000; 1800
  // plus 86400 is 88200, still before 90000, so a second day is added and it becomes 1800 + 172800
  // = 174600.
  for (const Case& c : cases) EXPECT_EQ(normalize(c.in), c.out) << c.what;
}

// With start hour 0 the threshold is 0 seconds and no arrival lies before it, so even 600 after
// 85800 stays.
TEST(ServiceDay, HourZeroChangesNothing) {
  const Times rows{{85800, 85800}, {600, 600}};
  EXPECT_EQ(normalize(rows, 0), rows);
}

TEST(ServiceDay, TripsAreIndependent) {
  k2::StopTimesIndex index;
  for (std::uint32_t t : {85800u, 600u, 600u, 300u}) {
    k2::StopTimeRow row;
    row.arrival_time = row.departure_time = t;
    index.rows.push_back(row);
  }
  // A takes rows 0 and 1, B rows 2 and 3. Without an offset or last time carried over, B's first
  // 600 is not compared with A's 87000, while its 300 falls behind 600 and becomes 86700.
  index.trip_ranges.emplace("A", k2::TripRange{0, 2});
  index.trip_ranges.emplace("B", k2::TripRange{2, 4});
  normalize_service_days(index, 3);
  EXPECT_EQ(index.rows[1].arrival_time, 87000u);
  EXPECT_EQ(index.rows[2].arrival_time, 600u);  // B starts afresh
  EXPECT_EQ(index.rows[3].arrival_time, 86700u);
}

TEST(ServiceDay, EveryTripOfALargeFeedAndSharedRowsShiftOnce) {
  // Starts past 65536 rows, trips entered in no particular order; then two trips naming the same rows.
  for (const bool shared : {false, true}) {
    k2::StopTimesIndex index;
    // Two rows a trip: 40000 trips fill 80000 rows, while the shared run has one trip's two rows
    // and names them again through U.
    const std::uint32_t trips = shared ? 1 : 40000;
    for (std::uint32_t t = 0; t < trips; ++t) {
      for (std::uint32_t time : {85800u, 600u}) {
        k2::StopTimeRow row;
        row.arrival_time = row.departure_time = time;
        index.rows.push_back(row);
      }
    }
    for (std::uint32_t t = 0; t < trips; ++t) {
      // 7919 shares no factor with 40000, so the remainders run through each k once, out of order.
      const std::uint32_t k = (t * 7919u) % trips;
      index.trip_ranges.emplace("T" + std::to_string(k), k2::TripRange{2 * k, 2 * k + 2});
    }
    if (shared) index.trip_ranges.emplace("U", k2::TripRange{0, 2});
    normalize_service_days(index, 3);
    for (std::size_t r = 0; r < index.rows.size(); ++r) {
      // Even rows keep 85800 and odd rows hold 600 + 86400 = 87000, also where two trips name the
      // same pair.
      ASSERT_EQ(index.rows[r].arrival_time, r % 2 ? 87000u : 85800u) << r << (shared ? " shared" : "");
    }
  }
}

TEST(ServiceDay, ShiftSaturatesBelowTheMarkers) {
  // A huge time after one shift saturates rather than wrapping or becoming the unparsable marker.
  Times big = normalize({{86000, 86000}, {100, 100}, {kUnparsable - 10, kUnparsable - 5}});
  // 100 after 86000 sets the offset to 86400, and the huge times plus that would pass 2^32. They
  // stop at kUnparsable - 1, the highest value that is not a marker.
  EXPECT_EQ(big[2], std::make_pair(kUnparsable - 1, kUnparsable - 1));

  // Every row falls back against the previous departure: 49999 shifts pass 2^32 seconds of offset.
  Times many(50000, {5000, 6000});
  // An arrival of 5000 lies before the 6000 one row up at the same offset, so a day is added per
  // row; 49999 x 86400 is 4319913600, above 4294967296.
  Times out = normalize(many);
  std::uint32_t previous = 0;
  for (const auto& [arr, dep] : out) {
    // Not strictly greater, since times that have reached the limit are equal.
    EXPECT_GE(arr, previous);
    EXPECT_LT(dep, kUnparsable);
    previous = arr;
  }
  EXPECT_EQ(out.back(), std::make_pair(kUnparsable - 1, kUnparsable - 1));
}

namespace {

Notice notice(std::string rule, std::optional<std::string> file = std::nullopt,
              std::optional<std::uint64_t> line = std::nullopt) {
  Notice n;
  n.rule_id = std::move(rule);
  n.file = std::move(file);
  n.line = line;
  // A rule id missing from the registry keeps the severity a Notice starts with, so tests may make
  // up ids.
  if (const RuleInfo* r = lookup_rule(n.rule_id)) n.severity = r->severity;
  return n;
}

std::vector<std::string> rule_ids(const std::vector<Notice>& notices) {
  std::vector<std::string> ids;
  for (const Notice& n : notices) ids.push_back(n.rule_id);
  return ids;
}

k2::FareAttributeRecord fare(std::string id, std::optional<double> price, std::string currency) {
  k2::FareAttributeRecord f;
  f.fare_id = std::move(id);
  f.price = price;
  f.currency_type = std::move(currency);
  return f;
}

k2::FareRuleRecord fare_rule(std::string fare_id, std::optional<std::string> route = std::nullopt,
                             std::optional<std::string> origin = std::nullopt) {
  k2::FareRuleRecord r;
  r.fare_id = quellard::testing::kept_text(fare_id);
  r.route_id = quellard::testing::kept_text(route);
  r.origin_id = quellard::testing::kept_text(origin);
  return r;
}

// Routes R1 and R2 in routes.txt, each with a trip, and a trip on a route that routes.txt lacks.
k2::FeedTables two_served_routes() {
  k2::FeedTables feed;
  for (const char* r : {"R1", "R2"}) quellard::testing::add_route(feed, r, {});
  // Trips name their route by position in this table, where 0 is the empty id; the loop below
  // therefore runs over 1 to 3. R9 at position 3 has no routes.txt row.
  feed.trip_lookup.route_ids = {"", "R1", "R2", "R9"};
  for (std::uint32_t i : {1u, 2u, 3u}) {
    k2::TripRecord t;
    t.route_index = i;
    feed.trips.push_back(t);
  }
  return feed;
}

}  // namespace

// Zones can be ignored when there are no fare rules, when a valid fare has a rule without any
// scope, or when each served route has a valid fare through a route-only rule. A valid fare has a
// non-empty id, a finite price of at least 0 and a known currency with minor units; JPY passes,
// XAU does not.
TEST(NoticeFilters, FaresIgnoreZones) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* what;
    std::vector<k2::FareAttributeRecord> fares;
    std::vector<k2::FareRuleRecord> rules;
    bool ignore;
  };
  const Case cases[] = {
      {"no fare rules", {fare("F", 2.5, "EUR")}, {}, true},
      {"a valid fare without any scope", {fare("F", 2.5, "EUR")}, {fare_rule("F")}, true},
      {"negative zero is a price", {fare("F", -0.0, "JPY")}, {fare_rule("F")}, true},
      {"padded currency still has minor units", {fare("F", 1, " EUR ")}, {fare_rule("F")}, true},
      {"unknown currency", {fare("F", 2.5, "ABC")}, {fare_rule("F")}, false},
      {"currency without minor units", {fare("F", 2.5, "XAU")}, {fare_rule("F")}, false},
      {"negative price", {fare("F", -1, "EUR")}, {fare_rule("F")}, false},
      {"no price", {fare("F", std::nullopt, "EUR")}, {fare_rule("F")}, false},
      {"infinite price", {fare("F", inf, "EUR")}, {fare_rule("F")}, false},
      {"empty fare id", {fare("", 1, "EUR")}, {fare_rule("")}, false},
      {"rule names an invalid fare", {fare("F", 1, "EUR"), fare("G", -1, "EUR")}, {fare_rule("G")}, false},
      {"one served route without a fare", {fare("F", 1, "EUR")}, {fare_rule("F", "R1")}, false},
      {"every served route has a route-only fare",
       {fare("F", 1, "EUR")},
       {fare_rule("F", "R1"), fare_rule("F", "R2")},
       true},
      {"zones on a route rule", {fare("F", 1, "EUR")}, {fare_rule("F", "R1", "Z"), fare_rule("F", "R2", "Z")}, false},
  };
  for (const Case& c : cases) {
    // R9 has a trip in this feed too, but being absent from routes.txt it needs no fare: rules for
    // R1 and R2 are enough.
    k2::FeedTables feed = two_served_routes();
    feed.fare_attributes = c.fares;
    feed.fare_rules.assign(c.rules.begin(), c.rules.end());
    EXPECT_EQ(fares_ignore_zones(feed), c.ignore) << c.what;
  }
}

TEST(NoticeFilters, UnservedRoutesNeedNoFare) {
  k2::FeedTables feed = two_served_routes();
  // Index 1 is R2's trip, since the helper adds the trips in the order R1, R2, R9.
  feed.trips.erase(feed.trips.begin() + 1);  // R2 keeps its routes.txt row but loses its trip
  feed.fare_attributes = {fare("F", 1, "EUR")};
  feed.fare_rules = {fare_rule("F", "R1")};
  EXPECT_TRUE(fares_ignore_zones(feed));
  feed.trips.clear();  // nothing served: the zones may still matter
  // With no route served, a check that each served route has a fare would hold with nothing behind
  // it; the answer must be false all the same.
  EXPECT_FALSE(fares_ignore_zones(feed));
}

TEST(NoticeFilters, ZoneFindingsDroppedInPlace) {
  // An empty feed has no fare rules, so zones are ignored and both STP_033 notices go; the other
  // two keep their order.
  k2::FeedTables no_rules;
  std::vector<Notice> notices{notice("STP_001"), notice("STP_033"), notice("TRP_001"), notice("STP_033")};
  drop_zone_findings_unless_fares_need_them(notices, no_rules);
  EXPECT_EQ(rule_ids(notices), (std::vector<std::string>{"STP_001", "TRP_001"}));

  k2::FeedTables zoned = two_served_routes();
  zoned.fare_attributes = {fare("F", 1, "EUR")};
  // The origin Z makes this fare depend on a zone, so the finding has to survive.
  zoned.fare_rules = {fare_rule("F", "R1", "Z")};
  notices = {notice("STP_033")};
  drop_zone_findings_unless_fares_need_them(notices, zoned);
  EXPECT_EQ(notices.size(), 1u);

  // Stage lists before their join: every list loses its own, or none does.
  using Ids = std::vector<std::string>;
  for (const k2::FeedTables* feed : {&no_rules, &zoned}) {
    std::vector<Notice> k1{notice("STP_033"), notice("ARC_001")}, k3, k4{notice("TRP_001"), notice("STP_033")};
    // The decision depends on the feed alone, so it is the same for all the lists; k3 is empty and
    // must stay a valid, empty entry.
    std::vector<Notice>* lists[] = {&k1, &k3, &k4};
    drop_zone_findings_unless_fares_need_them(lists, *feed);
    const bool dropped = feed == &no_rules;
    EXPECT_EQ(rule_ids(k1), (dropped ? Ids{"ARC_001"} : Ids{"STP_033", "ARC_001"}));
    EXPECT_TRUE(k3.empty());
    EXPECT_EQ(rule_ids(k4), (dropped ? Ids{"TRP_001"} : Ids{"TRP_001", "STP_033"}));
  }
}

TEST(NoticeFilters, DisabledRulesAndTheGtfsJpList) {
  ValidationConfig config;
  config.disabled_rule_ids = {"STP_033"};
  // This list counts only when the last argument of the call is true, and then on top of
  // disabled_rule_ids: jp loses both rules, plain only STP_033.
  config.disabled_rule_ids_gtfs_jp = {"JPN_001"};
  const std::vector<Notice> all{notice("JPN_001"), notice("STP_033"), notice("STP_001"), notice("JPN_001")};

  std::vector<Notice> plain = all;
  drop_disabled_rule_notices(plain, config, false);
  EXPECT_EQ(rule_ids(plain), (std::vector<std::string>{"JPN_001", "STP_001", "JPN_001"}));

  std::vector<Notice> jp = all;
  drop_disabled_rule_notices(jp, config, true);
  EXPECT_EQ(rule_ids(jp), (std::vector<std::string>{"STP_001"}));
}

TEST(NoticeFilters, LongListsKeepTheOrderOfWhatStays) {
  // A list of a few thousand notices is filtered in parts side by side; the notices that stay move up across the
  // parts' edges.
  struct Case {
    const char* what;
    std::size_t size;
    // Must be ascending, since the building loop walks it with one cursor, d, that moves on only
    // at a match.
    std::vector<std::size_t> dropped;
  };
  std::vector<std::size_t> most_of_two_parts, every_other, all;
  // Positions 1000 to 3499 go, so what follows must move up by 2500 places.
  for (std::size_t i = 1000; i < 3500; ++i) most_of_two_parts.push_back(i);
  for (std::size_t i = 0; i < 9000; i += 2) every_other.push_back(i);
  for (std::size_t i = 0; i < 4100; ++i) all.push_back(i);
  const Case cases[] = {
      {"none", 5000, {}},
      {"the first only", 5000, {0}},
      {"beside the edges of the parts", 6500, {2047, 2048, 4095, 4096, 6143, 6499}},
      {"most of two parts", 7000, most_of_two_parts},
      {"every other one", 9000, every_other},
      {"all", 4100, all},
  };
  ValidationConfig config;
  config.disabled_rule_ids = {"STP_033"};
  for (const Case& c : cases) {
    std::vector<Notice> notices;
    std::vector<std::string> expected;
    for (std::size_t i = 0, d = 0; i < c.size; ++i) {
      const bool dropped = d < c.dropped.size() && c.dropped[d] == i;
      d += dropped ? 1 : 0;
      notices.push_back(notice(dropped ? "STP_033" : "STP_001"));
      // The id holds the original position, so one comparison checks both which notices stayed and
      // their order.
      notices.back().id = std::to_string(i);
      if (!dropped) expected.push_back(notices.back().id);
    }
    drop_disabled_rule_notices(notices, config, false);
    std::vector<std::string> ids;
    for (const Notice& n : notices) ids.push_back(n.id);
    EXPECT_EQ(ids, expected) << c.what;
  }
}

TEST(NoticeFilters, JoinInStageOrderAndAddWithheldCounts) {
  std::vector<Notice> k1{notice("A1")}, k2{notice("B1"), notice("B2")}, k3, k4{notice("D1")};
  std::vector<Notice>* lists[] = {&k1, &k2, &k3, &k4};
  // Moves the notices out in stage order and leaves the sources empty, as k2 shows below.
  std::vector<Notice> joined = join_stage_notices(lists);
  EXPECT_EQ(rule_ids(joined), (std::vector<std::string>{"A1", "B1", "B2", "D1"}));
  EXPECT_TRUE(k2.empty());
  std::vector<Notice> a{notice("A1")}, b{notice("B1")};
  std::vector<Notice>* with_reserved[] = {&a, &b};
  // One count per list: two blank notices follow A1, and none follows B1.
  const std::size_t reserved[] = {2, 0};
  EXPECT_EQ(rule_ids(join_stage_notices(with_reserved, reserved)), (std::vector<std::string>{"A1", "", "", "B1"}));
  // A long list, moved in parts side by side, between short ones and before places reserved.
  std::vector<Notice> before{notice("A1")}, long_list, after{notice("C1")};
  std::vector<std::string> expected{"A1"};
  for (int i = 0; i < 2500; ++i) {
    long_list.push_back(notice("B" + std::to_string(i)));
    expected.push_back("B" + std::to_string(i));
  }
  // The reserved place comes after the long list, hence the blank between B2499 and C1.
  expected.insert(expected.end(), {"", "C1"});
  std::vector<Notice>* around_long[] = {&before, &long_list, &after};
  const std::size_t one_reserved[] = {0, 1, 0};
  EXPECT_EQ(rule_ids(join_stage_notices(around_long, one_reserved)), expected);
  EXPECT_TRUE(long_list.empty());

  k2::WithheldCounts into{{"fare_attributes.txt", {{"FAR_008", 2}}}, {"stops.txt", {{"STP_001", 1}}}};
  // Counts add up per file and rule, 2 + 3 = 5 for FAR_008, and new pairs are inserted, as FAR_009
  // is.
  add_withheld_counts(into, {{"fare_attributes.txt", {{"FAR_008", 3}, {"FAR_009", 1}}},
                             {"x.txt", {{"X", std::numeric_limits<std::uint64_t>::max()}}}});
  // The maximum plus 5 would wrap round to 4; the sum has to stay at the maximum instead.
  add_withheld_counts(into, {{"x.txt", {{"X", 5}}}});
  EXPECT_EQ(into["fare_attributes.txt"]["FAR_008"], 5u);
  EXPECT_EQ(into["fare_attributes.txt"]["FAR_009"], 1u);
  EXPECT_EQ(into["stops.txt"]["STP_001"], 1u);
  EXPECT_EQ(into["x.txt"]["X"], std::numeric_limits<std::uint64_t>::max());
}

namespace {

// The first rule of the registry with this de-duplication key and the given severity, if any.
std::string rule_with(DedupKey key) {
  for (const RuleInfo& r : all_rules()) {
    if (r.dedup_key == key) return std::string(r.code);
  }
  // An empty code would be keyed as an unknown rule, by file and line, so a test of the wanted key
  // would check something else; the failure makes that visible.
  ADD_FAILURE() << "no rule with that key";
  return "";
}

Notice keyed(DedupKey key, std::optional<std::string> file, std::optional<std::uint64_t> line, std::string id) {
  Notice n = notice(rule_with(key), std::move(file), line);
  n.id = std::move(id);
  return n;
}

// Duplicates can share rule, file and line, so the id is what tells which copy was kept.
std::vector<std::string> ids(const std::vector<Notice>& notices) {
  std::vector<std::string> out;
  for (const Notice& n : notices) out.push_back(n.id);
  return out;
}

}  // namespace

TEST(Dedup, KeysOfEachKind) {
  using D = DedupKey;
  struct Case {
    const char* what;
    Notice a;
    Notice b;
    bool collide;
  };
  // No file or line is set, so that the entity's type and id are what tells two of these apart.
  auto entity = [](D key, EntityType type, std::string entity_id, std::string id) {
    Notice n = keyed(key, std::nullopt, std::nullopt, std::move(id));
    n.entity_type = type;
    n.entity_id = std::move(entity_id);
    return n;
  };
  auto entity_said = [&](EntityType type, std::string entity_id, std::string message, std::string id) {
    Notice n = entity(D::RuleEntityMessage, type, std::move(entity_id), std::move(id));
    n.message = std::move(message);
    return n;
  };
  auto row = [](D key, std::string file, std::optional<std::uint64_t> line, std::string id) {
    Notice n = keyed(key, std::move(file), line, std::move(id));
    n.entity_type = EntityType::Trip;
    n.entity_id.reset();
    return n;
  };
  auto field = [](std::string file, std::uint64_t line, std::optional<std::string> f, std::string id) {
    Notice n = keyed(D::RuleFileFieldLine, std::move(file), line, std::move(id));
    n.field = std::move(f);
    return n;
  };
  // File, field and line are fixed, so only the form can keep two of these apart.
  auto in_form = [](std::string_view form, std::string id) {
    Notice n = keyed(D::RuleFileFieldLineForm, "translations.txt", 3, std::move(id));
    n.field = "translation";
    n.message_args = MessageArgs(form, {});
    return n;
  };
  std::vector<Case> cases{
      {"rule only, different files", keyed(D::RuleOnly, "a.txt", 1, "a"), keyed(D::RuleOnly, "b.txt", 9, "b"), true},
      {"rule file, absent and empty file", keyed(D::RuleFile, std::nullopt, 1, "a"), keyed(D::RuleFile, "", 2, "b"),
       true},
      {"rule file, two files", keyed(D::RuleFile, "a.txt", 1, "a"), keyed(D::RuleFile, "b.txt", 1, "b"), false},
      {"file line, same line", keyed(D::RuleFileLine, "stops.txt", 5, "a"), keyed(D::RuleFileLine, "stops.txt", 5, "b"),
       true},
      {"file line, other line", keyed(D::RuleFileLine, "stops.txt", 5, "a"),
       keyed(D::RuleFileLine, "stops.txt", 6, "b"), false},
      {"file line, no line is line 0", keyed(D::RuleFileLine, "stops.txt", std::nullopt, "a"),
       keyed(D::RuleFileLine, "stops.txt", 0, "b"), true},
      {"file line without file keeps each", keyed(D::RuleFileLine, std::nullopt, 5, "a"),
       keyed(D::RuleFileLine, std::nullopt, 5, "b"), false},
      {"field line without file keeps each", keyed(D::RuleFileFieldLine, std::nullopt, 5, "a"),
       keyed(D::RuleFileFieldLine, std::nullopt, 5, "b"), false},
      {"field line, absent and empty field", field("s.txt", 5, std::nullopt, "a"), field("s.txt", 5, "", "b"), true},
      {"field line, other field", field("s.txt", 5, "x", "a"), field("s.txt", 5, "y", "b"), false},
      {"field line form, two forms of one field", in_form("conflict", "a"), in_form("", "b"), false},
      {"field line form, one form twice", in_form("conflict", "a"), in_form("conflict", "b"), true},
      // Joined with NUL these two would read the same bytes; as tuples they differ.
      {"parts holding the separator",
       field(std::string("s.txt\0"
                         "5\0x",
                         9),
             5, "y", "a"),
       field("s.txt", 5,
             std::string("x\0"
                         "5\0y",
                         5),
             "b"),
       false},
      {"entity, same type and id", entity(D::RuleEntity, EntityType::Stop, "A", "a"),
       entity(D::RuleEntity, EntityType::Stop, "A", "b"), true},
      {"entity, stop A and route A", entity(D::RuleEntity, EntityType::Stop, "A", "a"),
       entity(D::RuleEntity, EntityType::Route, "A", "b"), false},
      {"entity, rows without the id on two lines", row(D::RuleEntity, "trips.txt", 2, "a"),
       row(D::RuleEntity, "trips.txt", 3, "b"), false},
      {"entity, a row without the id twice", row(D::RuleEntity, "trips.txt", 2, "a"),
       row(D::RuleEntity, "trips.txt", 2, "b"), true},
      {"entity, no id and no line", row(D::RuleEntity, "trips.txt", std::nullopt, "a"),
       row(D::RuleEntity, "routes.txt", std::nullopt, "b"), true},
      {"entity, empty id is an id", entity(D::RuleEntity, EntityType::Trip, "", "a"),
       entity(D::RuleEntity, EntityType::Trip, "", "b"), true},
      {"entity and message, two sources", entity_said(EntityType::Row, "S1", "x", "a"),
       entity_said(EntityType::Row, "S1", "y", "b"), false},
      {"entity and message, one source", entity_said(EntityType::Row, "S1", "x", "a"),
       entity_said(EntityType::Row, "S1", "x", "b"), true},
  };
  // A rule missing from the registry is keyed by file and line.
  Notice unknown_a = notice("ZZZ_999", "stops.txt", 5), unknown_b = notice("ZZZ_999", "stops.txt", 5),
         unknown_c = notice("ZZZ_999", "stops.txt", 6);
  cases.push_back({"unknown rule, same line", unknown_a, unknown_b, true});
  cases.push_back({"unknown rule, other line", unknown_a, unknown_c, false});
  for (const Case& c : cases) {
    std::string ka, kb;
    build_dedup_key(c.a, ka);
    build_dedup_key(c.b, kb);
    // Both directions matter: keys that wrongly match would lose a finding, and keys that wrongly
    // differ would keep a duplicate.
    EXPECT_EQ(ka == kb, c.collide) << c.what;
  }
}

TEST(Dedup, KeepsTheFirstInNoticeOrder) {
  Notice late = keyed(DedupKey::RuleOnly, "z.txt", 1, "late");
  late.entity_type = EntityType::Stop;
  late.entity_id = "B";
  Notice early = keyed(DedupKey::RuleOnly, "a.txt", 1, "early");
  early.entity_type = EntityType::Stop;
  early.entity_id = "A";
  Notice other = notice("AAA_000");  // sorts first, kept
  other.id = "other";
  // The two notices keyed by rule only collide. Input order would keep late; in notice order a.txt
  // and entity A come ahead, so early stays.
  std::vector<Notice> kept = dedup_notices({late, other, early});
  EXPECT_EQ(ids(kept), (std::vector<std::string>{"other", "early"}));
}

TEST(Dedup, ALongListKeepsTheFirstOfEachLine) {
  // Notice i sits on line 1 + i % 7001, so the repeats of a line fall in different parts of the list; the first
  // in notice order, i below 7001, stays.
  std::vector<Notice> notices;
  for (std::uint64_t i = 0; i < 20000; ++i) {
    notices.push_back(keyed(DedupKey::RuleFileLine, "stops.txt", 1 + i % 7001, "n" + std::to_string(i)));
  }
  std::vector<std::string> expected;
  // Among copies on one line the earliest in the input wins: n7 stays and not n14009.
  for (std::uint64_t i = 0; i < 7001; ++i) expected.push_back("n" + std::to_string(i));
  EXPECT_EQ(ids(dedup_notices(std::move(notices))), expected);
}

TEST(Dedup, AListOutOfOrderComesOutInNoticeOrder) {
  // Lines rotated by 7 make the reordering one cycle through all 20000 notices, cut wherever the list is split for
  // moving them side by side; lines reversed make it 10000 cycles of two.
  for (const bool rotated : {true, false}) {
    std::vector<Notice> notices;
    constexpr std::uint64_t kCount = 20000;
    for (std::uint64_t i = 0; i < kCount; ++i) {
      const std::uint64_t line = 1 + (rotated ? (i + 7) % kCount : kCount - 1 - i);
      notices.push_back(keyed(DedupKey::RuleFileLine, "stops.txt", line, "line" + std::to_string(line)));
    }
    std::vector<std::string> expected;
    for (std::uint64_t line = 1; line <= kCount; ++line) expected.push_back("line" + std::to_string(line));
    EXPECT_EQ(ids(dedup_notices(std::move(notices))), expected) << (rotated ? "rotated" : "reversed");
  }
}

TEST(Dedup, ComesOutInNoticeOrderWhateverTheIdsShare) {
  // Codes and ids that share their first bytes, run past them, hold NUL bytes or end where another goes on; rules
  // outside the registry with unique ids, so that no two notices share a key. Every fifth is left out.
  const std::vector<std::string> entities{"",
                                          "a",
                                          "ab",
                                          std::string("ab\0", 3),
                                          std::string("ab\0\0", 4),
                                          "abcdefghijklmno",
                                          "abcdefghijklmnop",
                                          "abcdefghijklmnopq",
                                          "abcdefghijklmnopr",
                                          "\xff",
                                          "b"};
  // 10 copies x 11 entity ids x 4 types x 5 rules x 2 line values make 4400 notices.
  std::vector<Notice> notices;
  for (int copy = 0; copy < 10; ++copy) {
    for (const std::string& entity : entities) {
      for (EntityType type : {EntityType::Stop, EntityType::Trip, EntityType::Feed, EntityType::Row}) {
        for (const char* rule : {"X_1", "X_10", "X_2", "X_LONGER_1", "X_LONGER_10"}) {
          for (std::optional<std::uint64_t> line : {std::optional<std::uint64_t>(), std::optional<std::uint64_t>(2)}) {
            // Unknown rules are keyed by file and line, and a notice without a file is kept on its
            // own, so none of these merges with another.
            Notice n = notice(rule, std::nullopt, line);
            n.entity_type = type;
            n.entity_id = entity;
            n.field = "f" + std::to_string(copy % 3);
            n.id = "n" + std::to_string(notices.size());
            notices.push_back(std::move(n));
          }
        }
      }
    }
  }
  // The fixed seed gives the same shuffle on each run with a given standard library, so a failure
  // can be repeated.
  std::mt19937 shuffle_with(7);
  std::shuffle(notices.begin(), notices.end(), shuffle_with);
  std::vector<std::uint8_t> left_out(notices.size(), 0);
  std::vector<Notice> expected;
  for (std::size_t i = 0; i < notices.size(); ++i) {
    // The flags go by position in the shuffled input, before any sorting. A fifth of 4400 is 880,
    // which leaves 3520 expected notices.
    left_out[i] = i % 5 == 0;
    if (!left_out[i]) expected.push_back(notices[i]);
  }
  // Stable, so notices that compare equal keep their input order, and dedup_notices has to do the
  // same.
  std::stable_sort(expected.begin(), expected.end(), notice_order_less);
  ASSERT_GT(expected.size(), 2048u);  // long enough to be sorted in runs
  // Passes a copy, because the next line still needs the list intact before it moves it away.
  EXPECT_EQ(ids(dedup_notices(notices)).size(), notices.size());
  EXPECT_EQ(ids(dedup_notices(std::move(notices), left_out)), ids(expected));
}

TEST(Dedup, KeepsTheFirstOfEachKeyAsTheKeysThemselvesTell) {
  // Rules keyed by entity and by line, entity ids short and past the keys' heads, empty or absent, severities and
  // lines mixed so that duplicates of a key lie apart in the list and in the order: the kept notices are the first
  // of each duplicate key in notice order.
  const std::vector<std::optional<std::string>> entities{
      std::nullopt, "", "S1", "S1 ", "stop_with_a_long_id_1", "stop_with_a_long_id_2"};
  std::vector<Notice> notices;
  // Two notices per copy make 1400. The remainders by 2, 3, 4, 5 and 6 mix file, type, severity,
  // line and entity id, and their combination repeats every 60 copies, so duplicates are certain.
  for (int copy = 0; copy < 700; ++copy) {
    for (DedupKey key : {DedupKey::RuleEntity, DedupKey::RuleFileLine}) {
      Notice n = notice(rule_with(key), copy % 2 ? "stops.txt" : "trips.txt", 1 + copy % 5);
      n.entity_type = copy % 3 ? EntityType::Stop : EntityType::Trip;
      n.entity_id = entities[copy % entities.size()];
      n.severity = copy % 4 ? Severity::Medium : Severity::High;
      n.id = "n" + std::to_string(notices.size());
      notices.push_back(std::move(n));
    }
  }
  std::mt19937 shuffle_with(11);
  std::shuffle(notices.begin(), notices.end(), shuffle_with);
  std::vector<Notice> sorted = notices;
  std::stable_sort(sorted.begin(), sorted.end(), notice_order_less);
  std::vector<std::string> expected;
  std::set<std::string> keys_seen;
  // One string is reused for all notices, so build_dedup_key has to replace its contents and not
  // append to them.
  std::string key;
  for (const Notice& n : sorted) {
    build_dedup_key(n, key);
    // insert reports whether the key was new, so only the first notice of a key in sorted order is
    // expected to stay.
    if (keys_seen.insert(key).second) expected.push_back(n.id);
  }
  // Guards the test itself: with no duplicates in the list the comparison would say nothing about
  // which copy is kept.
  ASSERT_LT(expected.size(), notices.size());
  EXPECT_EQ(ids(dedup_notices(std::move(notices))), expected);
}

TEST(Dedup, NeverMergesDifferentSeverities) {
  Notice critical = notice("ARC_012", "stops.txt", 3);
  critical.id = "critical";
  critical.severity = Severity::Critical;
  Notice info = notice("ARC_012", "stops.txt", 1);
  info.id = "info";
  info.severity = Severity::Info;
  Notice info2 = info;
  info2.id = "info2";
  info2.line = 7;
  EXPECT_EQ(ids(dedup_notices({critical, info, info2})), (std::vector<std::string>{"info", "critical"}));
}

TEST(FillServiceIds, TripFindingsGetTheServiceOfTheirLastRow) {
  k2::FeedTables feed;
  // Trips name their service by position here, and position 0 is the empty service; index 7 lies
  // past the three entries.
  feed.trip_lookup.service_ids = {"", "S1", "S2"};
  auto trip = [](std::string id, std::uint32_t service) {
    k2::TripRecord t;
    t.trip_id = std::move(id);
    t.service_index = service;
    return t;
  };
  auto finding = [](EntityType type, std::optional<std::string> entity, std::optional<std::string> service) {
    Notice n;
    n.entity_type = type;
    n.entity_id = std::move(entity);
    n.service_id = std::move(service);
    return n;
  };
  // Without and with many other trips between the two rows of T1, so that few findings map only their trips.
  for (const std::uint32_t others : {0u, 40000u}) {
    // T1 starts on S1 and gets S2 in a later row; the last row that names a real service wins.
    // T4's later row points at 0 and therefore does not replace S1.
    feed.trips = {trip("T1", 1)};
    // These trips have ids that no finding names, so they add bulk but must not change a result.
    for (std::uint32_t i = 0; i < others; ++i) feed.trips.push_back(trip("X" + std::to_string(i), 1));
    for (auto t : {trip("T1", 2), trip("T2", 0), trip("T3", 7), trip("T4", 1), trip("T4", 0)}) {
      feed.trips.push_back(t);
    }
    std::vector<Notice> notices{
        finding(EntityType::Trip, "T1", std::nullopt),   // S2, the later row
        finding(EntityType::Trip, "T1", "KEEP"),         // already has one
        finding(EntityType::Trip, " T1", std::nullopt),  // untrimmed: no match
        finding(EntityType::Route, "T1", std::nullopt),  // not a trip finding
        finding(EntityType::Trip, std::nullopt, std::nullopt),
        finding(EntityType::Trip, "T2", std::nullopt),  // empty service
        finding(EntityType::Trip, "T3", std::nullopt),  // service index outside the table
        finding(EntityType::Trip, "T4", std::nullopt),  // a skipped later row does not replace
    };
    fill_service_ids(notices, feed);
    const std::vector<std::optional<std::string>> want{"S2",         "KEEP",       std::nullopt, std::nullopt,
                                                       std::nullopt, std::nullopt, std::nullopt, "S1"};
    for (std::size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(notices[i].service_id, want[i]) << i << " among " << others;
    }
  }
}

TEST(FillServiceIds, TheStepAlongSeesEveryNoticeAtItsPosition) {
  // A list of several parts, with a map of every trip, without one, and with no trip finding at all.
  k2::FeedTables feed;
  feed.trip_lookup.service_ids = {"", "S1"};
  k2::TripRecord t1;
  t1.trip_id = "T1";
  t1.service_index = 1;
  feed.trips = {t1};
  TripServices every_trip;
  // emplace_back returns the new shard, which then gets the only entry, the same service that the
  // feed gives T1.
  every_trip.shards.emplace_back().emplace("T1", "S1");
  for (const bool trips : {true, false}) {
    // With a null pointer the services have to come from feed, and the result must be the same.
    // The vector type is spelled out because a pointer and nullptr in bare braces give no common
    // type to deduce.
    for (const TripServices* services : std::vector<const TripServices*>{&every_trip, nullptr}) {
      std::vector<Notice> notices(10000);
      for (Notice& n : notices) {
        n.entity_type = trips ? EntityType::Trip : EntityType::Stop;
        n.entity_id = "T1";
      }
      // The callback gets a notice and its index, and runs for stop findings too, which receive no
      // service. Writing the index into the id shows that none is skipped or numbered only within
      // its part.
      fill_service_ids(notices, feed, services, [](Notice& n, std::size_t i) { n.id = std::to_string(i); });
      for (std::size_t i = 0; i < notices.size(); ++i) {
        ASSERT_EQ(notices[i].id, std::to_string(i));
        ASSERT_EQ(notices[i].service_id, trips ? std::optional<std::string>("S1") : std::nullopt) << i;
      }
    }
  }
}

TEST(FillServiceIds, ByTheLineOfTheirRowAsByTheirTrip) {
  // Trips on lines 2.. with services S0, none, S2, ...; findings on their rows, on rows of other trips, on no row,
  // on rows past the file and of other files. Filled by their rows first, they end as filled by their trips.
  k2::FeedTables feed;
  feed.trip_lookup.service_ids = {"", "S0", "S2"};
  for (std::uint32_t k = 0; k < 30; ++k) {
    k2::TripRecord t;
    t.trip_id = "T" + std::to_string(k);
    t.line = k + 2;
    // The remainder of k by 3 decides: 0 gives S0, 1 gives no service and 2 gives S2.
    t.service_index = k % 3 == 1 ? 0 : (k % 3 == 0 ? 1 : 2);
    feed.trips.push_back(t);
  }
  std::vector<Notice> notices;
  for (std::uint32_t k = 0; k < 30; ++k) {
    for (const char* file : {"trips.txt", "stop_times.txt"}) {
      // For each trip and file: its own row, the row after it, no line, and a line past the file.
      // Only the first of these in trips.txt can be filled by line.
      for (const std::uint32_t line : {k + 2, k + 3, 0u, 99u}) {  // 0: no line
        Notice n = notice("DQ_018", file, line == 0 ? std::nullopt : std::optional<std::uint64_t>(line));
        n.entity_type = EntityType::Trip;
        n.entity_id = "T" + std::to_string(k);
        notices.push_back(n);
      }
    }
  }
  std::vector<Notice> by_trip = notices;
  fill_service_ids(by_trip, feed);
  // With unique set, a trip id stands on one row only, so that row settles the service. Otherwise
  // a later row might decide it, and nothing is filled by line.
  for (const bool unique : {true, false}) {
    std::vector<Notice> by_line = notices;
    const std::size_t left = fill_service_ids_by_line(by_line, feed, unique);
    // Only the findings on their own rows are filled first, when the ids are known to differ.
    EXPECT_EQ(left, unique ? notices.size() - 30 : notices.size()) << unique;
    // The pass by trip handles what is left and must end at the same services as that pass alone.
    fill_service_ids(by_line, feed);
    for (std::size_t i = 0; i < notices.size(); ++i) ASSERT_EQ(by_line[i].service_id, by_trip[i].service_id) << i;
  }
}

TEST(FillServiceIds, WhitespaceFlagsBecomeDetails) {
  Notice both;
  both.whitespace_derived = both.whitespace_candidate = true;
  // A value already there is overwritten: "old" has to become "true".
  both.set_detail("whitespace_derived", "old");
  // With neither flag set no details map is created, which keeps the notice as it was.
  Notice neither;
  std::vector<Notice> notices{both, neither};
  mark_whitespace_details(notices);
  ASSERT_TRUE(notices[0].details);
  EXPECT_EQ(*notices[0].details, (Details{{"whitespace_candidate", "true"}, {"whitespace_derived", "true"}}));
  EXPECT_FALSE(notices[1].details);
}

namespace {

// The three values are the tag, the kind or reason, and the index. What a tag has no use for is
// set to 0, so that equal outcomes meet as one map key.
AttributionOutcome single(std::uint32_t agency) { return {AttributionOutcome::Tag::SingleAgency, 0, agency}; }
AttributionOutcome set_outcome(AttributionIndexKind kind, std::uint32_t index) {
  return {AttributionOutcome::Tag::AgencySet, static_cast<std::uint8_t>(kind), index};
}
AttributionOutcome unattributed(UnattributedReason r) {
  return {AttributionOutcome::Tag::Unattributed, static_cast<std::uint8_t>(r), 0};
}

// Attribution by entity id: "a<N>" is agency N, "set" the stop set 0 = {0, 2}, anything else unknown stop.
class FakeAttribution : public BreakdownAttribution {
 public:
  // Agency 1 has an empty id but still holds its slot, because agencies are counted by position.
  std::vector<std::string> ids{"A0", "", "A2"};
  int set_lookups = 0;

  const std::vector<std::string>& agency_ids() const override { return ids; }
  AttributionOutcome attribute(const Notice& n) override {
    const std::string id = n.entity_id.value_or("");
    if (id == "set") return set_outcome(AttributionIndexKind::Stop, 0);
    // Turns the digit into a number, so a2 gives agency 2. The length is checked first, so id[0]
    // and id[1] exist.
    if (id.size() == 2 && id[0] == 'a') return single(static_cast<std::uint32_t>(id[1] - '0'));
    return unattributed(UnattributedReason::UnknownStop);
  }
  std::optional<std::uint32_t> route_agency(std::string_view route) override {
    if (route == "R0") return 0;
    if (route == "R2") return 2;
    return std::nullopt;
  }
  std::vector<std::uint32_t> agency_set(AttributionIndexKind kind, std::uint32_t index) override {
    ++set_lookups;
    // The one set known here spans two agencies, so a single finding has to appear in both their
    // lists.
    if (kind == AttributionIndexKind::Stop && index == 0) return {0, 2};
    return {};
  }
};

Notice about(std::string rule, std::string entity) {
  Notice n = notice(std::move(rule));
  n.entity_id = std::move(entity);
  return n;
}

k2::FeedTables three_agencies() {
  k2::FeedTables feed;
  for (const char* name : {" Metro ", "Bus", "Ferry"}) quellard::testing::add_agency(feed, {.name = name});
  feed.trip_lookup.route_ids = {"", "R0", "R2", "R9"};
  // R0 twice, R2 once, then R9, the empty route and an index past the table: only the first three
  // trips reach an agency, giving counts of 2, 0 and 1.
  for (std::uint32_t r : {1u, 1u, 2u, 3u, 0u, 40u}) {
    k2::TripRecord t;
    t.route_index = r;
    feed.trips.push_back(t);
  }
  return feed;
}

}  // namespace

TEST(AgencyBreakdown, NoFindings) {
  FakeAttribution fake;
  k2::FeedTables feed = three_agencies();
  AgencyBreakdown b = tally_agency_breakdown({}, feed, fake);
  EXPECT_EQ(b.agency_id_list, fake.ids);
  EXPECT_EQ(b.agency_name_list, (std::vector<std::string>{" Metro ", "Bus", "Ferry"}));  // untrimmed
  // Routes R9, "" and an index past the table resolve to no agency.
  EXPECT_EQ(b.trip_count_list, (std::vector<std::uint64_t>{2, 0, 1}));
  // One empty list per agency and not an empty outer vector, so indexing by agency works without
  // findings.
  EXPECT_EQ(b.notice_index_lists, (std::vector<std::vector<std::uint32_t>>(3)));
  EXPECT_TRUE(b.rules.empty());
  EXPECT_TRUE(b.agency_set_table.empty());
  EXPECT_TRUE(b.complete);
}

TEST(AgencyBreakdown, TalliesAndNoticeLists) {
  FakeAttribution fake;
  k2::FeedTables feed = three_agencies();
  Notice aggregate = notice("TRP_002");
  // An aggregate carries its own counts per outcome: 40 + 2 + 1 = 43 affected entities behind one
  // finding.
  aggregate.attribution.emplace();
  (*aggregate.attribution)[single(0)] = 40;
  (*aggregate.attribution)[single(2)] = 2;
  (*aggregate.attribution)[set_outcome(AttributionIndexKind::Stop, 0)] = 1;
  // Attribution is present but empty: it counts as a finding and adds no affected entity, so
  // TRP_002 ends at 2 findings and 43 entities.
  Notice empty_aggregate = notice("TRP_002");
  empty_aggregate.attribution.emplace();
  // Positions matter, since the agency lists hold indexes: 0 to 2 are STP_001, 3 and 4 the
  // aggregates, 5 and 6 the findings on the set.
  const std::vector<Notice> notices{about("STP_001", "a0"), about("STP_001", "x"),   about("STP_001", "a0"), aggregate,
                                    empty_aggregate,        about("STP_002", "set"), about("STP_002", "set")};
  AgencyBreakdown b = tally_agency_breakdown(notices, feed, fake);

  ASSERT_EQ(b.rules.size(), 3u);
  const RuleAttributionTally& stops = b.rules["STP_001"];
  EXPECT_EQ(stops.finding_count, 3u);
  EXPECT_EQ(stops.displayed_sample_count, 3u);
  EXPECT_EQ(stops.affected_entity_count, 3u);
  EXPECT_EQ(stops.outcome_counts, (std::map<AttributionOutcome, std::uint64_t>{
                                      {single(0), 2}, {unattributed(UnattributedReason::UnknownStop), 1}}));
  const RuleAttributionTally& trips = b.rules["TRP_002"];
  EXPECT_EQ(trips.finding_count, 2u);
  EXPECT_EQ(trips.affected_entity_count, 43u);
  EXPECT_EQ(b.rules["STP_002"].outcome_counts[set_outcome(AttributionIndexKind::Stop, 0)], 2u);
  // The set is stored once, though the aggregate and both STP_002 findings refer to it.
  EXPECT_EQ(b.agency_set_table, (std::map<std::pair<AttributionIndexKind, std::uint32_t>, std::vector<std::uint32_t>>{
                                    {{AttributionIndexKind::Stop, 0}, {0, 2}}}));

  // Fills the lists of a breakdown that has already been tallied. Position 1, which is
  // unattributed, and position 4, the empty aggregate, appear in none of them.
  list_agency_notices(b, notices, fake);
  // The aggregate (position 3) counts once per agency although the set repeats agencies 0 and 2.
  EXPECT_EQ(b.notice_index_lists, (std::vector<std::vector<std::uint32_t>>{{0, 2, 3, 5, 6}, {}, {3, 5, 6}}));
  // Listed in the tally's own walk, the lists and tallies come out the same.
  AgencyBreakdown at_once = tally_agency_breakdown(notices, feed, fake, nullptr, nullptr, true);
  EXPECT_EQ(at_once.notice_index_lists, b.notice_index_lists);
  EXPECT_EQ(at_once.rules["STP_001"].outcome_counts, stops.outcome_counts);
}

TEST(AgencyBreakdown, AttributedInPartsTalliesAlike) {
  // A list long enough to be attributed in parts: runs of rules and of outcomes that cross the parts' bounds.
  struct InParts : FakeAttribution {
    // The only change from FakeAttribution, so a difference in the results can come only from
    // attributing in parts.
    bool attributes_side_by_side() override { return true; }
  };
  const std::vector<std::string> entities{"a0", "a0", "a2", "x", "set", "a1"};
  std::vector<Notice> notices;
  for (std::size_t i = 0; i < 20000; ++i) {
    // An entity covers 7 notices in a row, so the cycle of six repeats after 42; the rule changes
    // once, at 9000.
    notices.push_back(about(i < 9000 ? "STP_001" : "STP_002", entities[(i / 7) % entities.size()]));
  }
  Notice aggregate = notice("TRP_002");
  aggregate.attribution.emplace();
  (*aggregate.attribution)[single(2)] = 5;
  // Splits the run of STP_001 into 8191 and 809 notices, so the rule's tally has to be added up
  // from two runs.
  notices.insert(notices.begin() + 8191, aggregate);
  FakeAttribution one_by_one;
  InParts in_parts;
  k2::FeedTables feed = three_agencies();
  const AgencyBreakdown want = tally_agency_breakdown(notices, feed, one_by_one, nullptr, nullptr, true);
  const AgencyBreakdown got = tally_agency_breakdown(notices, feed, in_parts, nullptr, nullptr, true);
  ASSERT_EQ(got.rules.size(), want.rules.size());
  // Walks the expected rules only: the sizes are equal and at() throws on a missing rule, so an
  // extra one cannot slip through.
  for (const auto& [rule, tally] : want.rules) {
    const RuleAttributionTally& t = got.rules.at(rule);
    EXPECT_EQ(t.finding_count, tally.finding_count) << rule;
    EXPECT_EQ(t.affected_entity_count, tally.affected_entity_count) << rule;
    EXPECT_EQ(t.outcome_counts, tally.outcome_counts) << rule;
  }
  EXPECT_EQ(got.notice_index_lists, want.notice_index_lists);
  EXPECT_EQ(got.agency_set_table, want.agency_set_table);
}

TEST(StageBookkeeping, FileStatsAndFlaggedFiles) {
  std::map<std::string, k1::ParsedTable> tables;
  for (const char* name : {"stops.txt", "stop_times.txt", "agency.txt", "calendar.txt"}) {
    k1::ParsedTable t;
    t.name = name;
    t.rows.resize(2);
    t.byte_size = 10;
    tables.emplace(name, t);
  }
  std::vector<FileStat> stats = k1_file_stats(tables);
  // A count given here replaces the one from K1, so stop_times.txt goes from 2 to 7. 2^40 does not
  // fit 32 bits and is held at UINT32_MAX, and trips.txt, which has no entry, gets none.
  apply_k2_row_counts(stats, {{"stop_times.txt", 7}, {"trips.txt", 3}, {"calendar.txt", 1ull << 40}});
  std::vector<std::string> names;
  for (const FileStat& s : stats) names.push_back(s.name);
  // The stats follow the order of the map: an underscore sorts before s, so stop_times.txt comes
  // before stops.txt.
  EXPECT_EQ(names, (std::vector<std::string>{"agency.txt", "calendar.txt", "stop_times.txt", "stops.txt"}));
  EXPECT_EQ(stats[0].rows, 2u);
  EXPECT_EQ(stats[1].rows, UINT32_MAX);
  EXPECT_EQ(stats[2].rows, 7u);
  EXPECT_EQ(stats[3].bytes, 10u);

  // A notice counts only with both rule DQ_016 and a file; the second has no file and the third
  // has another rule.
  std::vector<Notice> k1{notice("DQ_016", "stops.txt"), notice("DQ_016"), notice("DQ_015", "routes.txt"),
                         notice("DQ_016", "agency.txt")};
  EXPECT_EQ(whitespace_flagged_files(k1), (std::set<std::string>{"agency.txt", "stops.txt"}));
}

TEST(StageBookkeeping, K1FactsReachTheLaterStages) {
  k2::FeedTables feed;
  feed.file_headers["extra.txt"] = {"old"};
  feed.file_headers["stops.txt"] = {"stop_id"};
  // Headers given here replace or add entries, and stops.txt, which is not among them, keeps its
  // own.
  adopt_k1_file_facts(feed, {{"extra.txt", {"a", "b"}}, {"more.txt", {"c"}}}, true);
  EXPECT_EQ(feed.file_headers["extra.txt"], (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(feed.file_headers["more.txt"], (std::vector<std::string>{"c"}));
  EXPECT_EQ(feed.file_headers["stops.txt"], (std::vector<std::string>{"stop_id"}));
  EXPECT_TRUE(feed.has_pattern_jp);
  adopt_k1_file_facts(feed, {}, false);
  EXPECT_TRUE(feed.has_pattern_jp);  // an OR, never a reset

  k3::EntityGraph graph;
  // The stale entries show that both tables are replaced and not merged into.
  graph.geojson_location_ids = {"stale"};
  graph.geojson_polygons["stale"] = {};
  k1::GeojsonZone zone;
  zone.outer_rings = {{{1, 2}, {3, 4}}};
  // Id z comes without a zone, so it lands among the ids but gets no polygon.
  place_geojson_tables(graph, {"7", "z"}, {{"7", zone}});
  EXPECT_EQ(graph.geojson_location_ids, (std::set<std::string>{"7", "z"}));
  ASSERT_EQ(graph.geojson_polygons.size(), 1u);
  // Ring 0, second point, second coordinate: the 4 of {3, 4}.
  EXPECT_EQ(graph.geojson_polygons["7"].outer_rings[0][1][1], 4);
}

TEST(StageBookkeeping, SkippedChecksOnlyWhenK1LeftPartialInformation) {
  PartialInfo whole;
  // Nothing is partial and the flag is false, so the three lists are ignored and the information
  // stays empty.
  merge_skipped_checks(whole, false, {"K4::a"}, {"K5::b"}, {"K6::c"});
  EXPECT_TRUE(whole.empty());

  PartialInfo partial;
  partial.unavailable_files = {"shapes.txt"};
  partial.skipped_checks = {"K5::b"};
  // Names are appended in stage order and the first mention stays: K5::b is already there, and
  // K4::a is given three times but added once.
  merge_skipped_checks(partial, false, {"K4::a", "K4::a"}, {"K5::b", "K5::c"}, {"K4::a", "K6::d"});
  EXPECT_EQ(partial.skipped_checks, (std::vector<std::string>{"K5::b", "K4::a", "K5::c", "K6::d"}));

  // A check passed over for a column its header lacks is named, with every file readable.
  PartialInfo lacking;
  // The flag alone is enough to record the checks, although this PartialInfo starts empty.
  merge_skipped_checks(lacking, true, {"K4::a"}, {}, {"K6::c"});
  EXPECT_EQ(lacking.skipped_checks, (std::vector<std::string>{"K4::a", "K6::c"}));
}

TEST(StageBookkeeping, LackingColumnsAndTheirCellFindings) {
  std::vector<Notice> k1(3);
  k1[0].rule_id = "ARC_025", k1[0].file = "translations.txt", k1[0].field = "table_name";
  k1[1].rule_id = "ARC_025", k1[1].file = "translations.txt", k1[1].field = "table_name";
  k1[2].rule_id = "ARC_017", k1[2].file = "stops.txt", k1[2].field = "extra";
  // Only ARC_025 marks a lacking column here: its repeated pair comes out once, and the ARC_017
  // notice is passed over.
  const std::vector<FileColumn> lacking = lacking_required_columns(k1);
  EXPECT_EQ(lacking, (std::vector<FileColumn>{{"translations.txt", "table_name"}}));

  // Only a finding on a cell of the lacking column goes; the same column of another file stays.
  std::vector<Notice> k2(4);
  k2[0].file = "translations.txt", k2[0].field = "table_name";
  k2[1].file = "translations.txt", k2[1].field = "language";
  k2[2].file = "stops.txt", k2[2].field = "table_name";
  k2[3].file = "translations.txt";
  // File and field must both match, so index 0 goes, while a notice without a field names no cell
  // and stays. The rest move up one place, hence the indexes below.
  drop_findings_on_lacking_columns(k2, lacking);
  ASSERT_EQ(k2.size(), 3u);
  EXPECT_EQ(k2[0].field, "language");
  EXPECT_EQ(k2[1].file, "stops.txt");
  EXPECT_FALSE(k2[2].field.has_value());
}
