// K4::transfers over a hand-built feed: references, transfer times, linked trips and repeated rows.
#include <gtest/gtest.h>

#include "k4_testing.hpp"

namespace {

using namespace quellard;
using namespace k4_testing;
using Strings = std::vector<std::string>;

// The tests run K4 over a small feed in memory and compare the transfer findings with exact
// expected lists. Each test writes its transfers as Row values, base_feed puts them beside a fixed
// set of stops, routes, trips and stop times, and run_k4 produces the notices. transfer_findings
// keeps the rules listed here and flattens each notice to one string, while tests that need
// message, line or scope key read the notices directly. Findings are compared in the order they
// were emitted, so the lists pin the order of the checks as well as their results.
const std::initializer_list<std::string> kTransferRules{"TRF_003", "TRF_006", "TRF_007", "TRF_008", "TRF_009",
                                                        "TRF_010", "TRF_012", "TRF_013", "TRF_014", "TRF_015",
                                                        "TRF_016", "TRF_017", "TRF_018", "TRF_019", "TRF_020",
                                                        "TRF_021", "XFL_020", "XFL_021"};

// No observed value is set for this finding, hence the "-" before the arrow.
const std::string kTrf013 = "TRF_013 from_trip_id|to_trip_id - -> both trip_id values are required for type 4/5";

// The defaults describe a transfer from S1 to S2 that raises no finding, so a test names only the
// columns it changes. Designated initializers must follow the declaration order, so reordering
// these members breaks the rows below.
struct Row {
  std::string from = "S1", to = "S2";
  std::optional<std::string> from_trip{}, to_trip{}, from_route{}, to_route{};
  std::optional<std::uint32_t> type{}, min_time{};
};

// Values are copied as written, padding included, which lets a row such as " S1 " reach the check
// untrimmed.
k2::TransferRecord transfer(const Row& r, std::uint64_t line) {
  k2::TransferRecord t;
  t.from_stop_id = r.from;
  t.to_stop_id = r.to;
  t.from_trip_id = r.from_trip;
  t.to_trip_id = r.to_trip;
  t.from_route_id = r.from_route;
  t.to_route_id = r.to_route;
  t.transfer_type = r.type;
  t.min_transfer_time = r.min_time;
  t.line = line;
  return t;
}

// Works on its own copy of the stop. In base_feed only S1 and S2 go through here, so walking speed
// can be judged only between those two.
k2::StopRecord at(k2::StopRecord s, double lat, double lon) {
  s.stop_lat = lat;
  s.stop_lon = lon;
  return s;
}

k2::RouteRecord route(std::string id, std::optional<std::uint32_t> type) {
  return quellard::testing::route_record(std::move(id), {.type = type});
}

// S1 and S2 share a longitude 0.01 degree of latitude apart (about 1112 m). T1 (R1, bus) calls at S1 and S2,
// T2 (R2, tram) at S2; T3 (R1) has no stop times; T4's route R3 has no route_type; T5 has no route; T6 (R1)
// calls at S2.
k2::FeedTables base_feed(const std::vector<Row>& rows) {
  k2::FeedTables feed;
  // The last argument is the location_type: ST is a station (1), EN an entrance (2), S7 has the
  // out-of-range value 7, and NC is an ordinary stop left without coordinates.
  feed.stops = {at(stop("S1", 2, 0u), 41.0, 29.0),
                at(stop("S2", 3, 0u), 41.01, 29.0),
                stop("ST", 4, 1u),
                stop("EN", 5, 2u),
                stop("S7", 6, 7u),
                stop("NC", 7, 0u)};
  feed.routes = {route("R1", 3u), route("R2", 2u), route("R3", std::nullopt)};
  add_trips_row(feed, "T1", 2, "R1");
  add_trips_row(feed, "T2", 3, "R2");
  add_trips_row(feed, "T3", 4, "R1");
  add_trips_row(feed, "T4", 5, "R3");
  add_trips_row(feed, "T5", 6, "");
  add_trips_row(feed, "T6", 7, "R1");
  add_trip(feed.stop_times, "T1", {{"S1", 1, 2}, {"S2", 2, 3}});
  // S9 is not among the stops above. S2 is the only known stop T2 calls at, which the cases about
  // T2 rely on.
  add_trip(feed.stop_times, "T2", {{"S2", 1, 4}, {"S9", 2, 5}});
  add_trip(feed.stop_times, "T4", {{"S1", 1, 6}});
  add_trip(feed.stop_times, "T5", {{"S1", 1, 7}});
  add_trip(feed.stop_times, "T6", {{"S2", 1, 8}});
  for (std::size_t i = 0; i < rows.size(); ++i) feed.transfers.push_back(transfer(rows[i], i + 2));
  return feed;
}

// Gives "rule field observed", with "-" for a missing field or value. The arrow appears whenever
// an expected value is set, even an empty one, so a trip without a route yields "TRF_017
// from_route_id R1 -> " with a trailing space.
std::string describe(const Notice& n) {
  auto opt = [](std::optional<std::string_view> v) { return std::string(v.value_or("-")); };
  std::string out = n.rule_id + " " + opt(n.field) + " " + opt(n.observed_value);
  if (n.expected_value) out += " -> " + *n.expected_value;
  return out;
}

// Notices of other rules are dropped, so whatever else K4 says about the base feed cannot disturb
// a comparison.
Strings transfer_findings(const k2::FeedTables& feed) {
  Strings out;
  for (const Notice& n : of_rules(run_k4(feed).k4.notices, kTransferRules)) out.push_back(describe(n));
  return out;
}

// Pins the limits from both sides. An hour (3600 s) passes and 3601 s does not. For walking, about
// 1112 m in 555 s is 2.004 m/s, which is reported although it prints as 2.00, while 556 s stays
// just under 2 m/s. The comparison therefore has to use the unrounded speed.
TEST(K4Transfers, FindingsOfOneRow) {
  struct Case {
    std::string name;
    Row row;
    // In order of emission; an empty list means the row must raise none of the transfer rules.
    Strings expected;
  };
  // Several rows are shaped to isolate one rule. The T4 case ends at S1 because T4 calls only
  // there; ending at S2 would add an XFL_021. The last two cases differ only in type: 4 adds
  // TRF_015 for the station, 2 does not, and XFL_021 stays in both because T1 does not call at ST.
  // An empty to stop raises no TRF_003, whereas an unknown one does.
  const std::vector<Case> cases{
      {"padded from stop", {.from = " S1 "}, {"TRF_003 from_stop_id  S1 "}},
      {"unknown from stop, empty to stop", {.from = "X", .to = ""}, {"TRF_003 from_stop_id X"}},
      {"an hour exactly", {.min_time = 3600u}, {}},
      {"an hour and a second", {.min_time = 3601u}, {"TRF_010 min_transfer_time 3601s -> ≤ 3600s"}},
      {"walking 3.71 m/s", {.min_time = 300u}, {"TRF_020 min_transfer_time 3.71 m/s -> ≤ 2.00 m/s"}},
      {"walking just over 2 m/s", {.min_time = 555u}, {"TRF_020 min_transfer_time 2.00 m/s -> ≤ 2.00 m/s"}},
      {"walking just under 2 m/s", {.min_time = 556u}, {}},
      {"no time to walk", {.min_time = 0u}, {}},
      {"an end without coordinates", {.to = "NC", .min_time = 1u}, {}},
      {"same unknown trip twice",
       {.from_trip = "TX", .to_trip = "TX"},
       {"TRF_018 from_trip_id TX", "TRF_006 from_trip_id TX", "TRF_007 to_trip_id TX"}},
      {"four unknown references",
       {.from_trip = "TX", .to_trip = "TY", .from_route = "RX", .to_route = "RY"},
       {"TRF_006 from_trip_id TX", "TRF_007 to_trip_id TY", "TRF_008 from_route_id RX", "TRF_009 to_route_id RY"}},
      {"an entrance and a station",
       {.from = "EN", .to = "ST", .type = 0u},
       {"TRF_021 from_stop_id EN -> location_type 0 or 1"}},
      {"location type 7", {.from = "S7"}, {}},
      {"linked, one trip that runs", {.from_trip = "T1", .type = 4u}, {kTrf013}},
      {"linked, one trip without stop times",
       {.from_trip = "T3", .type = 4u},
       {kTrf013, "TRF_014 from_trip_id T3", "XFL_021 from_stop_id S1"}},
      {"linked, bus to tram", {.from_trip = "T1", .to_trip = "T2", .type = 5u}, {"TRF_019 from_trip_id from=3, to=2"}},
      {"not linked, bus to tram", {.from_trip = "T1", .to_trip = "T2", .type = 1u}, {}},
      {"linked, a route without type", {.to = "S1", .from_trip = "T1", .to_trip = "T4", .type = 4u}, {}},
      {"route beside a trip is not its own",
       {.from_trip = "T1", .from_route = "R2"},
       {"TRF_017 from_route_id R2 -> R1", "XFL_020 from_route_id R2 -> R1"}},
      {"route beside a trip is its own", {.from_trip = "T1", .from_route = "R1"}, {}},
      {"unknown trip beside a known route", {.from_trip = "TX", .from_route = "R2"}, {"TRF_006 from_trip_id TX"}},
      {"trip without route",
       {.to = "S1", .from_trip = "T5", .from_route = "R1"},
       {"TRF_017 from_route_id R1 -> ", "XFL_020 from_route_id R1 -> "}},
      {"stop the trip never calls at", {.from = "ST", .from_trip = "T1", .type = 0u}, {"XFL_021 from_stop_id ST"}},
      {"stop no trip calls at", {.from = "NC", .from_trip = "T1"}, {"XFL_021 from_stop_id NC"}},
      {"linked at a station",
       {.from = "ST", .from_trip = "T1", .to_trip = "T6", .type = 4u},
       {"XFL_021 from_stop_id ST", "TRF_015 from_stop_id ST -> location_type != 1"}},
      {"station, not linked",
       {.from = "ST", .from_trip = "T1", .to_trip = "T6", .type = 2u},
       {"XFL_021 from_stop_id ST"}},
  };
  for (const Case& c : cases) {
    // Names the case in a failure, since all cases share one assertion.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(transfer_findings(base_feed({c.row})), c.expected);
  }
}

TEST(K4Transfers, NoticeFieldsAndMessages) {
  const auto notices = run_k4(base_feed({{.from = " S1 ", .min_time = 3630u},
                                         {.from = "X", .to = ""},
                                         {.min_time = 300u},
                                         {.min_time = 5430u}}))
                           .k4.notices;
  // The scope key holds the trimmed stop ids, while the message quotes the padded value as it was
  // read. An empty to stop still keeps its place in the key, giving "X|".
  const auto trf003 = of_rules(notices, {"TRF_003"});
  // Stops the test here on a wrong count, because the indexing that follows would run past the
  // end.
  ASSERT_EQ(trf003.size(), 2u);
  EXPECT_EQ(trf003[0].scope_key, "S1|S2");
  EXPECT_TRUE(trf003[0].whitespace_candidate);
  EXPECT_EQ(trf003[0].entity_id, std::nullopt);
  EXPECT_EQ(trf003[0].entity_type, EntityType::Transfer);
  EXPECT_EQ(trf003[0].message, "from_stop_id ' S1 ' stops.txt'te tanımlı değil.");
  EXPECT_EQ(trf003[1].scope_key, "X|");
  EXPECT_EQ(trf003[1].line, 3u);

  // 3630 s is 60.5 minutes and 5430 s is 90.5, yet the messages must say 60 and 90, not 61 and 91.
  const auto trf010 = of_rules(notices, {"TRF_010"});
  ASSERT_EQ(trf010.size(), 2u);
  EXPECT_EQ(trf010[0].message, "' S1 ' → 'S2' aktarmasının min_transfer_time değeri 3630s (60 dakika) çok uzun.");
  EXPECT_NE(trf010[1].message.find("5430s (90 dakika)"), std::string::npos);

  const auto trf020 = of_rules(notices, {"TRF_020"});
  ASSERT_EQ(trf020.size(), 1u);
  EXPECT_EQ(trf020[0].message, "'S1' → 'S2' aktarması 1112m mesafeyi 300s içinde yürümeyi gerektiriyor (3.71 m/s).");
  EXPECT_EQ(trf020[0].scope_key, std::nullopt);

  // The entity is the trip here, unlike the TRF_003 above, which has no entity id.
  const auto same = of_rules(run_k4(base_feed({{.from_trip = "T1", .to_trip = "T1"}})).k4.notices, {"TRF_018"});
  ASSERT_EQ(same.size(), 1u);
  EXPECT_EQ(same[0].entity_id, "T1");
  EXPECT_EQ(same[0].message, "from_trip_id ve to_trip_id aynı sefer ('T1'); aktarmanın bir anlamı yok.");

  const auto linked = run_k4(base_feed({{.from_trip = "T1", .to_trip = "T2", .type = 5u}})).k4.notices;
  // at(0) throws when the rule raised nothing, so a missing notice fails the test instead of
  // reading past the end.
  EXPECT_EQ(of_rules(linked, {"TRF_019"}).at(0).message,
            "In-seat aktarma: from_trip_id 'T1' route_type=3, to_trip_id 'T2' route_type=2 — uyumsuz.");
  // T1 belongs to R1, so naming R2 beside it is reported by two rules, each with its own wording.
  // This covers the to side; the table above covers the from side.
  const auto mismatch = run_k4(base_feed({{.to = "S2", .to_trip = "T1", .to_route = "R2"}})).k4.notices;
  EXPECT_EQ(of_rules(mismatch, {"TRF_017"}).at(0).message,
            "to_trip_id 'T1' route_id 'R1' ile ilişkili, ancak to_route_id 'R2' belirtilmiş.");
  EXPECT_EQ(of_rules(mismatch, {"XFL_020"}).at(0).message,
            "to_trip_id 'T1' seferinin gerçek hattı 'R1', ancak to_route_id 'R2' belirtilmiş.");
}

// Fixes the sequence in which one row's checks report, and that a row is finished before the next
// one starts.
TEST(K4Transfers, OrderWithinALinkedRowAndAcrossRows) {
  // Everything at once: a one-trip linked transfer on a station, its route not the trip's, an entrance at the end.
  Row all{.from = "ST", .to = "EN", .from_trip = "T3", .from_route = "R2", .to_route = "R9", .type = 4u};
  const Strings got = transfer_findings(base_feed({all, {.from = "X"}}));
  // R9 is unknown, T3 has no stop times and belongs to R1 rather than R2, and it therefore never
  // calls at ST. The second row's TRF_003 comes last, although reference checks come first within
  // a row.
  EXPECT_EQ(got, (Strings{"TRF_009 to_route_id R9", kTrf013, "TRF_014 from_trip_id T3",
                          "TRF_017 from_route_id R2 -> R1", "XFL_021 from_stop_id ST", "XFL_020 from_route_id R2 -> R1",
                          "TRF_021 to_stop_id EN -> location_type 0 or 1",
                          "TRF_015 from_stop_id ST -> location_type != 1", "TRF_003 from_stop_id X"}));
}

TEST(K4Transfers, ConflictingAndDuplicateRows) {
  const std::vector<Row> rows{
      {},                                                // 2: duplicate pass
      {.from_trip = "T1"},                               // 3: conflict pass
      {},                                                // 4: TRF_012, first line 2
      {.from = "S2", .to = "S1"},                        // 5: other direction
      {.from_trip = "T1", .to_trip = "T2", .type = 4u},  // 6
      {.from_trip = "T1", .to_trip = "T2", .type = 1u},  // 7: TRF_016, first line 6
      {.from_route = "R1"},                              // 8
      {.from_route = "R1", .to_route = "R2"},            // 9: another key
      {},                                                // 10: TRF_012, first line 2
      {.from = " S1"},                                   // 11: judged trimmed, TRF_012, first line 2
      {.from_trip = "a|b", .to_trip = "c"},              // 12
      {.from_trip = "a", .to_trip = "b|c"},              // 13: joined alike, still another key
  };
  const auto notices = of_rules(run_k4(base_feed(rows)).k4.notices, {"TRF_012", "TRF_016"});
  ASSERT_EQ(notices.size(), 4u);
  EXPECT_EQ(notices[0].rule_id, "TRF_016");
  EXPECT_EQ(notices[0].line, 7u);
  EXPECT_EQ(notices[0].observed_value, "S1|S2|T1|T2||");
  EXPECT_EQ(notices[0].field, "from_stop_id|to_stop_id|from_trip_id|to_trip_id|from_route_id|to_route_id");
  EXPECT_EQ(notices[0].message,
            "Aynı (from_stop, to_stop, trip, route) kombinasyonunda çakışan transfer kaydı (ilk görünüm: satır 6); "
            "öncelik belirsiz.");
  EXPECT_EQ(notices[1].rule_id, "TRF_012");
  EXPECT_EQ(notices[1].line, 4u);
  EXPECT_EQ(notices[1].observed_value, "S1|S2");
  EXPECT_EQ(notices[1].message, "'S1' → 'S2' aktarma çifti yineleniyor (ilk görünüm: satır 2).");
  // A third repeat still points back to the first row of the pair, not to the previous repeat.
  EXPECT_EQ(notices[2].line, 10u);
  EXPECT_EQ(notices[3].line, 11u);

  // The two repeat passes follow every per-row finding.
  const auto all = of_rules(run_k4(base_feed({{}, {}, {.from = "X"}})).k4.notices, kTransferRules);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].rule_id, "TRF_003");
  EXPECT_EQ(all[1].rule_id, "TRF_012");
}

// Neighbouring rows share a stop, trip or route but need different answers, so a result carried
// over from the row before would show up as a missing or extra finding.
TEST(K4Transfers, EachRowJudgedAloneAfterOneAboutTheSameStopOrTrip) {
  struct Case {
    std::string name;
    std::vector<Row> rows;
    Strings expected;
  };
  // Some rows end at S1 only to keep their keys distinct; otherwise a TRF_016 would join the
  // expected list. The last case wants the unknown route reported for both rows, not just at its
  // first use.
  const std::vector<Case> cases{
      {"one stop, then a trip that does not call there",
       {{.from_trip = "T1"}, {.from_trip = "T6"}, {.to = "S1", .from_trip = "T1"}},
       {"XFL_021 from_stop_id S1"}},
      {"one trip, then a stop it does not call at",
       {{.from = "S2", .from_trip = "T2"},
        {.from = "S1", .from_trip = "T2"},
        {.from = "S2", .to = "S1", .from_trip = "T2"}},
       {"XFL_021 from_stop_id S1"}},
      {"one trip, then an unknown stop",
       {{.from_trip = "T1"}, {.from = "X", .from_trip = "T1"}},
       {"TRF_003 from_stop_id X", "XFL_021 from_stop_id X"}},
      {"a trip without stop times after one with",
       {{.from_trip = "T1", .to_trip = "T6", .type = 4u}, {.from_trip = "T3", .to_trip = "T6", .type = 4u}},
       {"TRF_014 from_trip_id T3", "XFL_021 from_stop_id S1"}},
      {"an unknown trip after a known one", {{.from_trip = "T1"}, {.from_trip = "TX"}}, {"TRF_006 from_trip_id TX"}},
      {"an unknown route after a known one, twice",
       {{.from_route = "R1"}, {.from_route = "RX"}, {.to = "S1", .from_route = "RX"}},
       {"TRF_008 from_route_id RX", "TRF_008 from_route_id RX"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(transfer_findings(base_feed(c.rows)), c.expected);
  }
}

// A repeat must be found however far back its first row lies. Each filler row has its own from
// stop, so only the four rows set by hand can repeat an earlier one.
TEST(K4Transfers, RepeatsThousandsOfRowsApart) {
  std::vector<Row> rows;
  for (int i = 0; i < 9000; ++i) rows.push_back({.from = "A" + std::to_string(i)});
  rows[100] = {.from_trip = "T1"};   // line 102
  rows[8500] = {.from_trip = "T1"};  // line 8502: TRF_016, first line 102
  rows[8600] = {.from = "A7"};       // line 8602: TRF_012, first line 9
  rows.push_back({.from = "A0"});    // line 9002: TRF_012, first line 2
  // The filler stops are unknown too, and this filter removes their thousands of TRF_003 notices.
  const auto notices = of_rules(run_k4(base_feed(rows)).k4.notices, {"TRF_012", "TRF_016"});
  Strings got;
  for (const Notice& n : notices) {
    const std::string message(n.message);
    // Keeps the message from "satır" on, which holds the line of the first occurrence. If the word
    // were missing, substr would throw and fail the test.
    got.push_back(n.rule_id + " " + std::to_string(n.line.value_or(0)) + " " + message.substr(message.find("satır")));
  }
  EXPECT_EQ(
      got, (Strings{"TRF_016 8502 satır 102); öncelik belirsiz.", "TRF_012 8602 satır 9).", "TRF_012 9002 satır 2)."}));
}

TEST(K4Transfers, EmptyTablesAndSkips) {
  EXPECT_TRUE(transfer_findings(base_feed({})).empty());
  k2::FeedTables feed = base_feed({{.from = "S1", .to = "EN", .min_time = 4000u}});
  // With no stops both ends become unknown. EN no longer has a location type to judge, so TRF_021
  // is absent, while the time limit needs no stop and still applies.
  feed.stops.clear();
  EXPECT_EQ(transfer_findings(feed), (Strings{"TRF_003 from_stop_id S1", "TRF_003 to_stop_id EN",
                                              "TRF_010 min_transfer_time 4000s -> ≤ 3600s"}));
  // Naming stop_times.txt here skips the check as a whole: even the unknown stop X, which needs no
  // stop times to detect, goes unreported, and the skip is recorded under the check's name.
  const auto r = run_k4(base_feed({{.from = "X"}}), {"stop_times.txt"});
  EXPECT_TRUE(of_rules(r.k4.notices, kTransferRules).empty());
  EXPECT_NE(std::find(r.k4.skipped_checks.begin(), r.k4.skipped_checks.end(), "K4::transfers"),
            r.k4.skipped_checks.end());
}

}  // namespace
