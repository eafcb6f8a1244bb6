/*
 * Exercises the k4 cross-reference checks: first the small operations they are built from, then
 * the driver, then the stop_times family. Most driver tests build a k2::FeedTables in memory, pass
 * it to run_k4 with the names of unavailable files, and compare the notices and skipped_checks
 * that come back. The order of both lists is asserted, so reordering checks or index iteration
 * fails here. Tests of the notice cap open a LeftOutScope before any list is filled and read its
 * counts after join_family_notices.
 */
#include <gtest/gtest.h>

#include <map>
#include <tuple>

#include "core/notice_cap.hpp"
#include "k4_cross_ref/families.hpp"
#include "k4_cross_ref/k4_ops.hpp"
#include "k4_testing.hpp"
#include "turkish_report.hpp"
#include "notice_count.hpp"

namespace {

using namespace quellard;
using namespace k4_testing;
using k2_testing::brief;
using k2_testing::briefs;
using quellard::testing::add_calendar;
using quellard::testing::add_calendar_date;
using Strings = std::vector<std::string>;

TEST(K4Ops, WhitespaceCandidateLooksAtEveryPieceOfTheObservedValue) {
  // The observed text is taken apart at '|', and a piece with a space or tab at either end makes
  // the notice a candidate. " A" shows that a value without a separator is one piece. The empty
  // middle piece of "A||B" and the inner space of "A B" do not count, nor does an absent value.
  const std::vector<std::pair<std::optional<std::string>, bool>> cases{
      {"A| B", true}, {"A||B", false}, {std::nullopt, false}, {"A B", false}, {" A", true}, {"A|B\t", true}};
  for (const auto& [observed, expected] : cases) {
    // A fresh list and sink per case, so the number in the id starts at 1 again and the list ends
    // with exactly one notice.
    std::vector<Notice> out;
    NoticeSink findings(k4::kK4Findings, out);
    const Notice& n = *findings.add({.rule = "STP_009",
                                     .entity_type = EntityType::Stop,
                                     .entity_id = "S",
                                     .scope_key = "S",
                                     .file = "stops.txt",
                                     .line = 3,
                                     .field = "parent_station",
                                     .observed = observed,
                                     .message = "m"});
    EXPECT_EQ(n.whitespace_candidate, expected) << observed.value_or("(absent)");
    EXPECT_EQ(n.id, "k4/STP_009#1");
    // Being a candidate does not imply whitespace_derived: it is still false right after the add,
    // even for " A".
    EXPECT_FALSE(n.whitespace_derived);
    EXPECT_EQ(out.size(), 1u);
  }
}

// Past the cap a finding is counted under the key it would have had and none of its texts is made.
TEST(K4Ops, FindingsPastTheCapMakeNoTexts) {
  // The scope is opened before the families and outlives them, since it gathers the counts of what
  // they leave out.
  LeftOutScope scope;
  std::size_t texts = 0;
  std::size_t returned = 0;
  {
    std::vector<k4::FamilyNotices> families(1);
    k4::FamilyNotices& family = families.front();
    // Five adds lie past the cap. With a cap of 100000, i runs to 100004 and the last two adds
    // both use "S100003", so the distinct keys left out are S100000 to S100003, the 4 expected
    // below.
    for (std::uint64_t i = 0; i < kNoticeCap + 5; ++i) {
      // The last two repeat a key, which de-duplication would merge: one of them is lost, not two.
      const std::string id = "S" + std::to_string(std::min<std::uint64_t>(i, kNoticeCap + 3));
      // The observed value is given as a callable so that the sink can decide first whether the
      // finding is kept. It captures id by reference, and id dies with the loop pass, so the sink
      // has to run it during add and must not store it for later.
      const Notice* n = family.findings.add({.rule = "STP_009",
                                             .entity_type = EntityType::Stop,
                                             .entity_id = id,
                                             .scope_key = id,
                                             .file = "stops.txt",
                                             .line = 7,
                                             .field = "parent_station",
                                             .observed =
                                                 [&] {
                                                   ++texts;
                                                   return id;
                                                 },
                                             .message = "m"});
      // Past the cap add returns null, so a caller that wants to touch the notice has to test the
      // pointer first.
      returned += n != nullptr;
    }
    EXPECT_EQ(family.notices.size(), kNoticeCap);
    k4::join_family_notices(families);
  }
  EXPECT_EQ(texts, kNoticeCap);
  EXPECT_EQ(returned, kNoticeCap);
  EXPECT_EQ(scope.take_counts(), (std::map<std::string, std::uint64_t>{{"STP_009", 4}}));
}

TEST(K4Ops, StationResolutionFollowsAtMostEightParents) {
  k4::IdMap<std::string_view> parents{{"A", "B"}, {"B", "A"}, {"P", "ST"}};
  // ST has type 1 and resolves to itself. N has type 3 and Q has a row without a type, and neither
  // has a parent, so both give nullopt. P has no entry here at all: its parent link is enough to
  // resolve it.
  k4::IdMap<std::optional<std::uint32_t>> types{{"ST", 1u}, {"N", 3u}, {"Q", std::nullopt}};
  EXPECT_EQ(k4::resolve_id_alias("A", parents, types), "A");  // eight steps round the cycle
  EXPECT_EQ(k4::resolve_id_alias("B", parents, types), "B");
  EXPECT_EQ(k4::resolve_id_alias("P", parents, types), "ST");
  EXPECT_EQ(k4::resolve_id_alias("ST", parents, types), "ST");
  EXPECT_EQ(k4::resolve_id_alias("N", parents, types), std::nullopt);
  EXPECT_EQ(k4::resolve_id_alias("Q", parents, types), std::nullopt);
  EXPECT_EQ(k4::resolve_id_alias("unknown", {}, {}), std::nullopt);

  // A chain longer than eight links stops at the ninth id.
  std::vector<std::string> chain;
  for (int i = 0; i < 12; ++i) chain.push_back("C" + std::to_string(i));
  k4::IdMap<std::string_view> long_chain;
  // The map's values are views into the strings of chain, so chain is filled completely first. A
  // push_back after this point could reallocate it and leave the views dangling.
  for (int i = 0; i + 1 < 12; ++i) long_chain.emplace(chain[i], chain[i + 1]);
  // Twelve ids give eleven links, and eight steps from C0 end at C8. C8 has no entry in types, so
  // an id reached through parents is returned without needing a type.
  EXPECT_EQ(k4::resolve_id_alias("C0", long_chain, types), "C8");
}

TEST(K4Ops, RecordLookupByTableName) {
  k2::FeedTables feed;
  add_calendar(feed, "WK");
  add_calendar_date(feed, "HOL", 20260101);
  k2::FareMediaRecord m;
  m.fare_media_id = "CARD";
  // The second record has no id set and must not become an entry, which is why the fare_media set
  // has size 1 below.
  feed.fare_media = {m, k2::FareMediaRecord{}};
  const auto graph = k3::k3_entity_map(feed).graph;
  // The sets exist even for tables without rows. That is what lets "areas" answer Missing below
  // instead of NotCheckable.
  const auto sets = k4::build_optional_id_sets(feed);
  EXPECT_EQ(sets.size(), 7u);
  for (const char* name :
       {"attributions", "location_groups", "booking_rules", "areas", "networks", "fare_media", "rider_categories"}) {
    EXPECT_TRUE(sets.contains(name)) << name;
  }
  EXPECT_EQ(sets.at("fare_media").size(), 1u);
  using P = k4::RecordPresence;
  // The two calendar tables share one space of service ids: WK is only in calendar and HOL only in
  // calendar_dates, yet each is found under the other table's name.
  EXPECT_EQ(k4::record_exists_in_table(graph, sets, "calendar_dates", "WK"), P::Found);
  EXPECT_EQ(k4::record_exists_in_table(graph, sets, "calendar", "HOL"), P::Found);
  // NotCheckable is kept apart from Missing: it says that the lookup has no answer for this table.
  // A caller that treated the two alike would report records as absent without having looked for
  // them.
  EXPECT_EQ(k4::record_exists_in_table(graph, sets, "shapes", "SH"), P::NotCheckable);
  EXPECT_EQ(k4::record_exists_in_table(graph, sets, "stop_times", "T"), P::NotCheckable);
  EXPECT_EQ(k4::record_exists_in_table(graph, sets, "areas", "A"), P::Missing);
  EXPECT_EQ(k4::record_exists_in_table(graph, sets, "stops", "S"), P::Missing);
  EXPECT_EQ(k4::record_exists_in_table(graph, sets, "fare_media", "CARD"), P::Found);
  // Ids are compared with case, so "card" does not match "CARD".
  EXPECT_EQ(k4::record_exists_in_table(graph, sets, "fare_media", "card"), P::Missing);
}

TEST(K4Ops, TrimmedValueAndTripStops) {
  const auto row = row_of({"stop_access"}, {" 1 "});
  EXPECT_EQ(k4::get_trimmed_value(row, "stop_access"), "1");
  // A column the row does not have gives an empty string, so this value alone cannot tell an
  // absent column from a blank cell.
  EXPECT_EQ(k4::get_trimmed_value(row, "zone_id"), "");
  k2::StopTimesIndex st;
  // In each row the third item is the line in stop_times.txt; later tests expect it back as the
  // line of a notice.
  add_trip(st, "T1", {{"S1", 1, 2}, {"S2", 2, 3}});
  add_trip(st, "T3", {{"S3", 1, 4}});
  EXPECT_EQ(k4::trip_rows(st, "T1").size(), 2u);
  EXPECT_TRUE(k4::trip_rows(st, "T2").empty());
  EXPECT_TRUE(k4::trip_serves_stop(k4::trip_rows(st, "T1"), st.stop_indices.at("S2")));
  // Another trip's stop, and a row's missing stop, are served by no trip.
  EXPECT_FALSE(k4::trip_serves_stop(k4::trip_rows(st, "T1"), st.stop_indices.at("S3")));
  EXPECT_FALSE(k4::trip_serves_stop(k4::trip_rows(st, "T1"), k2::kNoStop));
}

// Families that fill lists of their own and are joined in order give the notices, numbers and left-out counts
// of one list filled family after family: the cap of a rule and file counts across the families.
TEST(K4Driver, JoinedFamilyListsMatchOneListFilledInOrder) {
  // Each family: (rule, file, count) in the order it makes them; TRN_007 stands for a finding made aside and moved
  // into the family's list afterwards.
  using Batch = std::tuple<std::string, std::string, std::size_t>;
  // XFL_002 in trips.txt adds up to 60000 + 50000 + 4 + 3 = 110007. No family reaches the cap of
  // 100000 alone, so with separate lists the cap can only take effect at the join: the second
  // family keeps 40000 of its 50000, and everything after that is left out. The routes.txt batch
  // falls under a cap of its own and is kept whole.
  const std::vector<std::vector<Batch>> families{
      {{"XFL_002", "trips.txt", 60000}, {"STP_016", "stops.txt", 2}},
      {{"STP_016", "stops.txt", 3},
       {"XFL_002", "trips.txt", 50000},
       {"STM_036", "stop_times.txt", 2},
       {"TRN_007", "translations.txt", 2},
       {"XFL_002", "trips.txt", 4},
       {"XFL_002", "routes.txt", 2}},
      {{"XFL_002", "trips.txt", 3}, {"STP_016", "stops.txt", 1}},
  };
  auto fill = [](k4::FamilyNotices& family, const std::vector<Batch>& batches) {
    for (const auto& [rule, file, count] : batches) {
      HeldFindings aside;  // TRN_007's, placed after their batch
      // While the rule is folded its findings go to aside instead of the family's list, so aside
      // must outlive the adds below.
      if (rule == "TRN_007") family.findings.fold(rule, aside);
      for (std::size_t i = 0; i < count; ++i) {
        family.findings.add({.rule = rule,
                             .entity_type = EntityType::Trip,
                             .entity_id = std::to_string(i),
                             .file = file,
                             .line = i,
                             .message = "m"});
      }
      // Unfolding comes before aside goes out of scope, so the sink is not left pointing at a dead
      // object. For other rules aside is empty and placing it adds nothing.
      if (rule == "TRN_007") family.findings.unfold(rule);
      aside.place(family.notices);
    }
  };
  auto run = [&](bool one_list) {
    LeftOutScope scope;
    std::vector<k4::FamilyNotices> lists(one_list ? 1 : families.size());
    // The same batches in the same order either way; only the list they land in differs.
    for (std::size_t f = 0; f < families.size(); ++f) fill(lists[one_list ? 0 : f], families[f]);
    std::vector<Notice> joined = k4::join_family_notices(lists);
    std::vector<std::string> ids;
    // The id holds the rule and its running number, so equal strings prove equal numbering as well
    // as equal order.
    for (const Notice& n : joined) ids.push_back(n.id + " " + *n.file + " " + *n.entity_id);
    return std::pair{ids, scope.take_counts()};
  };
  const auto [ids, left_out] = run(true);
  const auto [joined_ids, joined_left_out] = run(false);
  // 10,007 left out, of which the last two batches repeat the trips "0".."2" that they both name.
  EXPECT_EQ(left_out, (std::map<std::string, std::uint64_t>{{"XFL_002", 10004}}));
  // The kept notices are the full cap, then STP_016 (2 + 3 + 1), STM_036, TRN_007 and XFL_002 in
  // routes.txt.
  EXPECT_EQ(ids.size(), 100000u + 6 + 2 + 2 + 2);
  EXPECT_EQ(joined_left_out, left_out);
  EXPECT_EQ(joined_ids, ids);
}

TEST(K4Driver, SkippedFamiliesInOrder) {
  const k2::FeedTables feed;
  // The feed has no rows, so these skips follow from the file names alone. The fare_media.txt
  // cases show that fares_v2 is not skipped for that file by itself, but is once fare_products.txt
  // and fare_leg_rules.txt are gone too. Names must match exactly: other case or a trailing space
  // skips nothing.
  const std::vector<std::pair<Strings, Strings>> cases{
      {{}, {}},
      {{"stop_times.txt"},
       {"K4::stop_times", "K4::stops", "K4::routes", "K4::transfers", "K4::flex_zone_overlap", "K4::xfl",
        "K4::stm_shape_dist"}},
      {{"fare_media.txt"}, {}},
      {{"fare_products.txt", "fare_media.txt", "fare_leg_rules.txt"}, {"K4::fares_v2"}},
      {{"fare_products.txt", "fare_media.txt", "fare_leg_rules.txt", "fare_leg_join_rules.txt"},
       {"K4::fares_v2", "K4::fare_leg_join_rules"}},
      {{"feed_info.txt"}, {"K4::translations"}},
      {{"Stops.txt", "stops.txt "}, {}},
      {{"pathways.txt"}, {"K4::pathways", "K4::levels"}},
      {{"shapes.txt"}, {"K4::stm_shape_dist"}},
      {{"trips.txt"},
       {"K4::stop_times::trip_cross_reference", "K4::routes", "K4::trips", "K4::frequencies", "K4::transfers",
        "K4::xfl"}},
  };
  for (const auto& [unavailable, expected] : cases) {
    SCOPED_TRACE(::testing::PrintToString(unavailable));
    EXPECT_EQ(run_k4(feed, unavailable).k4.skipped_checks, expected);
  }
}

// A family's checks that read an unavailable file are named in the family's place among the skipped ones.
TEST(K4Driver, SkippedSubChecksInFamilyOrder) {
  k2::FeedTables feed;
  // The calendar and the attribution are what bring the two extra sub-checks into the list; with
  // an empty feed, an unavailable trips.txt does not name them.
  add_calendar(feed, "WD", {}, 2);
  k2::AttributionRecord attribution;
  attribution.trip_id = "T9";
  attribution.line = 2;
  feed.attributions.push_back(attribution);
  const auto r = run_k4(feed, {"trips.txt"});
  EXPECT_EQ(r.k4.skipped_checks,
            (Strings{"K4::stop_times::trip_cross_reference", "K4::routes", "K4::trips", "K4::calendar::service_usage",
                     "K4::frequencies", "K4::transfers", "K4::attributions::trip_reference", "K4::xfl"}));
  EXPECT_TRUE(of_rules(r.k4.notices, {"CAL_011", "ATR_012"}).empty());
  // The same feed with trips.txt available does give both findings, which proves that their
  // absence above comes from the skip and not from the data.
  EXPECT_EQ(of_rules(run_k4(feed).k4.notices, {"CAL_011", "ATR_012"}).size(), 2u);
}

k2::FeedTables feed_with_unknown_trip_and_stop() {
  k2::FeedTables feed;
  feed.stops = {stop("S1", 2)};
  add_trips_row(feed, "T1", 2);
  add_trip(feed.stop_times, "T1", {{"S1", 1, 2}, {"S9", 2, 3}});
  add_trip(feed.stop_times, "T9", {{"S1", 1, 4}});
  return feed;
}

TEST(K4StopTimes, UnknownTripsAndStopsOncePerIdAtTheirFirstLine) {
  const auto r = run_k4(feed_with_unknown_trip_and_stop());
  EXPECT_EQ(briefs(of_rules(r.k4.notices, {"STM_001", "STM_002"})),
            (Strings{"STM_001 field=trip_id observed=T9 expected=- line=4",
                     "STM_002 field=stop_id observed=S9 expected=- line=3"}));
  const Notice& n = r.k4.notices.front();
  EXPECT_EQ(n.id, "k4/STM_001#1");
  EXPECT_EQ(n.message, "'T9' sefer kodu trips.txt'te tanımlı değil.");
  EXPECT_EQ(turkish_remedy(n), "Geçerli bir trip_id kullanın.");
  EXPECT_EQ(n.entity_type, EntityType::Trip);
  EXPECT_EQ(n.entity_id, "T9");
  EXPECT_EQ(n.scope_key, "T9");
  EXPECT_EQ(n.file, "stop_times.txt");
  ASSERT_NOTICES_UP_TO(r.k4.notices, 2);
  EXPECT_EQ(r.k4.notices[1].message, "'S9' durağı stops.txt'te tanımlı değil.");
}

TEST(K4StopTimes, UnavailableOtherFileSkipsOnlyItsSubCheck) {
  const auto r = run_k4(feed_with_unknown_trip_and_stop(), {"stops.txt"});
  EXPECT_EQ(briefs(of_rules(r.k4.notices, {"STM_001", "STM_002"})),
            (Strings{"STM_001 field=trip_id observed=T9 expected=- line=4"}));
  EXPECT_EQ(r.k4.skipped_checks.front(), "K4::stop_times::stop_cross_reference");
}

TEST(K4StopTimes, EmptyTripsFileMakesEveryTripUnknownAndAMissingLineStaysAbsent) {
  k2::FeedTables feed;
  add_trip(feed.stop_times, "T1", {{"S1", 1, 2}});
  feed.stop_times.trip_ranges.at("T1").first_line = 0;
  const auto r = run_k4(feed);
  EXPECT_EQ(briefs(of_rules(r.k4.notices, {"STM_001"})),
            (Strings{"STM_001 field=trip_id observed=T1 expected=- line=-"}));
}

// Builds the flexible part of a row. nullopt and "" are both accepted for the ids because the
// checks have to ignore either one. Setting the start of the window alone is enough for a trip to
// count among flex_window_trips.
k2::StopTimeFlex flex(std::optional<std::string> group, std::optional<std::string> location, bool window = false) {
  k2::StopTimeFlex f;
  f.location_group_id = std::move(group);
  f.location_id = std::move(location);
  if (window) f.start_pickup_drop_off_window = k2::HmsTime{8, 0, 0};
  return f;
}

TEST(K4StopTimes, FlexibleLocationsReportedOncePerIdInIndexOrder) {
  k2::FeedTables feed;
  feed.location_groups = {{"G1", 2}};
  // Index order: trip A before trip B, although B's rows come first in the file.
  add_trip(feed.stop_times, "A", {{"S", 1, 9, flex("G9", "L9")}, {"S", 2, 10, flex("G9", "")}});
  add_trip(feed.stop_times, "B",
           {{"S", 1, 2, flex("G9", "L8")}, {"S", 2, 3, flex("", "L1")}, {"S", 3, 4, flex("G1", std::nullopt)}});
  // The callback edits the entity graph before the checks run, which makes L1 a known location. G1
  // is known from the feed, so only G9, L9 and L8 are left to report.
  const auto r = run_k4(feed, {}, 0, {}, [](k3::EntityGraph& g) { g.geojson_location_ids = {"L1"}; });
  EXPECT_EQ(briefs(of_rules(r.k4.notices, {"XFL_024", "XFL_025"})),
            (Strings{"XFL_024 field=location_group_id observed=G9 expected=- line=9",
                     "XFL_025 field=location_id observed=L9 expected=- line=9",
                     "XFL_025 field=location_id observed=L8 expected=- line=2"}));
  const auto xfl = of_rules(r.k4.notices, {"XFL_024", "XFL_025"});
  ASSERT_NOTICES_UP_TO(xfl, 2);
  EXPECT_EQ(xfl[0].message, "'G9' konum grubu location_groups.txt'te tanimli degil.");
  EXPECT_EQ(xfl[1].message, "'L9' konum locations.geojson'da tanimli degil.");
  EXPECT_EQ(xfl[0].entity_type, EntityType::Row);
}

TEST(K4StopTimes, UnavailableLocationFilesAreRecordedOnlyWhenSomeRowIsFlexible) {
  k2::FeedTables feed;
  add_trip(feed.stop_times, "A", {{"S", 1, 2}});
  const auto plain = run_k4(feed, {"location_groups.txt", "locations.geojson"});
  // Without flexible rows there is nothing to look up, so neither location cross-reference is
  // listed as skipped.
  EXPECT_EQ(plain.k4.skipped_checks, Strings{"K4::flex_zone_overlap"});

  // Five flexible trips, so the single skipped entry and the single XFL_025 below show that both
  // are given once and not per row.
  for (std::uint32_t line = 3; line < 8; ++line) {
    add_trip(feed.stop_times, "F" + std::to_string(line), {{"S", 1, line, flex("G1", "L1")}});
  }
  const auto r = run_k4(feed, {"location_groups.txt"});
  EXPECT_EQ(r.k4.skipped_checks, Strings{"K4::stop_times::location_group_cross_reference"});
  EXPECT_EQ(of_rules(r.k4.notices, {"XFL_024"}).size(), 0u);
  EXPECT_EQ(of_rules(r.k4.notices, {"XFL_025"}).size(), 1u);  // locations are still looked up
}

TEST(K4StopTimes, DerivedSets) {
  k2::FeedTables feed;
  add_trip(feed.stop_times, "PLAIN", {{"S1", 1, 2}, {"S2", 2, 3}});
  add_trip(feed.stop_times, "NO_WINDOW", {{"S1", 1, 4, flex("G1", std::nullopt)}});
  add_trip(feed.stop_times, "WINDOW", {{"S1", 1, 5}, {"S3", 2, 6, flex(std::nullopt, "L1", true)}});
  // Equal bounds make a trip with no rows. It still belongs to the set with a row_count of 0,
  // while an id without a range gives nullopt, so callers can tell the two apart.
  feed.stop_times.trip_ranges["EMPTY"] = {7, 7};
  feed.stop_times.continuous.insert("PLAIN");
  const auto graph = k3::k3_entity_map(feed).graph;
  const std::vector<std::string> none;
  std::vector<k4::FamilyNotices> family(1);
  std::vector<std::string> skipped;
  // Called directly rather than through run_k4, with the graph, the family's list and the skipped
  // names supplied here, so that the returned sets can be inspected.
  const k4::DerivedSets d = k4::check_stop_times(feed, graph, {none, nullptr}, family.front(), skipped);
  EXPECT_EQ(d.trips_with_stop_times.size(), 4u);  // the trips of the ranges, EMPTY among them
  EXPECT_EQ(d.stops_in_stop_times.size(), 3u);
  EXPECT_EQ(d.continuous_trips.size(), 1u);
  EXPECT_EQ(d.trips_with_stop_times.row_count("PLAIN"), 2u);
  EXPECT_EQ(d.trips_with_stop_times.row_count("EMPTY"), 0u);
  EXPECT_EQ(d.trips_with_stop_times.row_count("UNKNOWN"), std::nullopt);
  EXPECT_TRUE(d.stops_in_stop_times.contains("S3"));
  EXPECT_TRUE(d.continuous_trips.contains("PLAIN"));
  EXPECT_FALSE(d.continuous_trips.contains("WINDOW"));
  // NO_WINDOW is flexible but has no window, so it stays out. WINDOW is in although only its
  // second row has one: a single such row is enough.
  EXPECT_EQ(d.flex_window_trips.size(), 1u);
  EXPECT_TRUE(d.flex_window_trips.contains("WINDOW"));
}

}  // namespace
