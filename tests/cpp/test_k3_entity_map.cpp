/*
 * Checks k3_entity_map, which turns the typed tables of a feed into a graph of ids and raises
 * notices for repeated keys. The tests fill a k2::FeedTables by hand, pass it in and read two
 * results: out.notices and out.graph. The graph maps an id to a position, counted from 0 in the
 * record vector, whereas notices cite file lines, so the two numbers differ even for the same
 * record. Ids that are merely collected, such as zones, services and group ids, go into the graph
 * without any duplicate check.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <string>
#include <vector>

#include "k2_file_validation/common/row_map.hpp"
#include "k3_entity_graph/k3.hpp"
#include "k2_step_testing.hpp"
#include "typed_feed_builder.hpp"
#include "notice_count.hpp"

namespace {

using namespace quellard;
using k2_testing::brief;
using k2_testing::briefs;
using quellard::testing::add_agency;
using quellard::testing::add_calendar;
using quellard::testing::add_calendar_date;
using quellard::testing::add_route;
using quellard::testing::add_trip;
using quellard::testing::stop_record;

// The zone is passed as a zone_id cell of the stop's row, exactly as given, so the tests can see
// how k3_entity_map trims it.
k2::StopRecord stop(std::string id, std::uint64_t line, std::string zone = "") {
  return stop_record(std::move(id), {.cells = {{"zone_id", std::move(zone)}}}, line);
}

// A repeat is judged on the trimmed id ("S1 " repeats S1), never case-folded; the map keeps every id as stored.
TEST(K3EntityMap, RepeatedStopPointsToFirstRowAndIdsAreComparedTrimmed) {
  k2::FeedTables feed;
  feed.stops = {stop("S1", 2), stop("", 3), stop("S1 ", 4), stop("S1", 5), stop("s1", 6), stop("S2", 7), stop("S1", 9)};
  const k3::K3Output out = k3::k3_entity_map(feed);
  ASSERT_EQ(out.notices.size(), 3u);
  const std::string_view stored[] = {"S1 ", "S1", "S1"};
  const std::uint64_t lines[] = {4, 5, 9};
  for (std::size_t i = 0; i < out.notices.size(); ++i) {
    const Notice& n = out.notices[i];
    EXPECT_EQ(n.rule_id, "STP_001");
    EXPECT_EQ(n.message, fmt::format("'{}' durağı tekrarlanıyor (ilk görünüm: satır 2).", stored[i]));
    EXPECT_EQ(n.entity_id, stored[i]);
    EXPECT_EQ(n.scope_key, stored[i]);
    EXPECT_EQ(n.observed_value, stored[i]);
    EXPECT_EQ(n.expected_value, "unique");
    EXPECT_EQ(n.file, "stops.txt");
    EXPECT_EQ(n.field, "stop_id");
    EXPECT_EQ(n.entity_type, EntityType::Stop);
    EXPECT_EQ(n.line, lines[i]);
    EXPECT_EQ(n.id, fmt::format("k3/STP_001#{}", i + 1));
  }
  const auto& ids = out.graph.stop_ids;
  // The map is stricter about spelling than the duplicate check: "S1 " is reported as a repeat of
  // S1 and still has its own entry, at position 2. For S1 the first row wins, so the later ones at
  // positions 3 and 6 do not replace 0.
  EXPECT_EQ(ids.size(), 4u);  // S1, "S1 ", s1, S2
  EXPECT_EQ(ids.at("S1"), 0u);
  EXPECT_EQ(ids.at("S1 "), 2u);
  EXPECT_EQ(ids.at("S2"), 5u);  // the blank row still counts for positions
  EXPECT_FALSE(ids.contains(""));
}

TEST(K3EntityMap, ZonesAreTrimmedAndSkipOnlyStopsWithoutId) {
  k2::FeedTables feed;
  // " Z1 " is stored as Z1 and the blank zone of S4 adds nothing. Z2 is lost because its stop has
  // no id, while Z3 counts even though its stop repeats S1, which leaves two zones.
  feed.stops = {stop("S1", 2, " Z1 "), stop("", 3, "Z2"), stop("S1", 4, "Z3"), stop("S4", 5, "  ")};
  const k3::EntityGraph g = k3::k3_entity_map(feed).graph;
  EXPECT_EQ(g.zone_ids.size(), 2u);
  EXPECT_TRUE(g.zone_ids.contains("Z1"));
  EXPECT_TRUE(g.zone_ids.contains("Z3"));  // a duplicate stop still brings its zone
}

// Two records with the same key give one notice; each rule's texts as its file states them.
struct DuplicateCase {
  std::string rule;
  std::function<void(k2::FeedTables&)> fill;  // key "X" on lines 2 and 3
  std::string expected;                       // brief() of the notice
  std::string message;
};

// Takes the record by value, so one prototype can be given several lines without changing the
// original.
template <class R>
R with_line(R r, std::uint64_t line) {
  r.line = line;
  return r;
}

TEST(K3EntityMap, EveryDuplicateRuleWithItsFileFieldAndMessage) {
  // The texts are not uniform, so each is written out: NET_001 and RCT_001 do not name the first
  // row, the others do. FPD_001 has a key of three columns, listed in its field with "|", but
  // observes only the product id.
  const std::vector<DuplicateCase> cases{
      {"AGN_010",
       [](k2::FeedTables& f) {
         for (std::uint64_t line : {2, 3}) add_agency(f, {.id = "X"}, line);
       },
       "AGN_010 field=agency_id observed=X expected=unique line=3",
       "agency_id 'X' tekrarlanıyor (ilk görünüm: satır 2)."},
      {"RTS_001",
       [](k2::FeedTables& f) {
         for (std::uint64_t line : {2, 3}) add_route(f, "X", {}, line);
       },
       "RTS_001 field=route_id observed=X expected=unique line=3", "'X' hattı tekrarlanıyor (ilk görünüm: satır 2)."},
      {"TRP_001",
       [](k2::FeedTables& f) {
         for (std::uint64_t line : {2, 3}) add_trip(f, "X", {}, line);
       },
       "TRP_001 field=trip_id observed=X expected=unique line=3",
       "'X' sefer kodu tekrarlanıyor (ilk görünüm: satır 2)."},
      {"CAL_001",
       [](k2::FeedTables& f) {
         for (std::uint64_t line : {2, 3}) add_calendar(f, "X", {}, line);
       },
       "CAL_001 field=service_id observed=X expected=unique line=3",
       "'X' takvim kodu tekrarlanıyor (ilk görünüm: satır 2)."},
      {"PTH_001",
       [](k2::FeedTables& f) {
         k2::PathwayRecord p;
         p.pathway_id = "X";
         f.pathways = {with_line(p, 2), with_line(p, 3)};
       },
       "PTH_001 field=pathway_id observed=X expected=unique line=3",
       "pathway_id 'X' tekrarlanıyor (ilk görünüm: satır 2)."},
      {"LVL_001",
       [](k2::FeedTables& f) {
         k2::LevelRecord l;
         l.level_id = "X";
         f.levels = {with_line(l, 2), with_line(l, 3)};
       },
       "LVL_001 field=level_id observed=X expected=unique line=3",
       "level_id 'X' tekrarlanıyor (ilk görünüm: satır 2)."},
      {"FAR_001",
       [](k2::FeedTables& f) {
         k2::FareAttributeRecord r;
         r.fare_id = "X";
         f.fare_attributes = {with_line(r, 2), with_line(r, 3)};
       },
       "FAR_001 field=fare_id observed=X expected=unique line=3",
       "'X' ücret tarifesi tekrarlanıyor (ilk görünüm: satır 2)."},
      {"ARS_001",
       [](k2::FeedTables& f) {
         k2::AreaRecord r;
         r.area_id = "X";
         f.areas = {with_line(r, 2), with_line(r, 3)};
       },
       "ARS_001 field=area_id observed=X expected=unique line=3",
       "'X' alan kodu tekrarlanıyor (ilk görünüm: satır 2)."},
      {"NET_001",
       [](k2::FeedTables& f) {
         k2::NetworkRecord r;
         r.network_id = "X";
         f.networks = {with_line(r, 2), with_line(r, 3)};
       },
       "NET_001 field=network_id observed=X expected=unique line=3", "'X' ağ kodu tekrarlanıyor."},
      {"RCT_001",
       [](k2::FeedTables& f) {
         k2::RiderCategoryRecord r;
         r.rider_category_id = "X";
         f.rider_categories = {with_line(r, 2), with_line(r, 3)};
       },
       "RCT_001 field=rider_category_id observed=X expected=unique line=3", "'X' yolcu kategorisi tekrarlanıyor."},
      {"FMD_001",
       [](k2::FeedTables& f) {
         k2::FareMediaRecord r;
         r.fare_media_id = "X";
         f.fare_media = {with_line(r, 2), with_line(r, 3)};
       },
       "FMD_001 field=fare_media_id observed=X expected=unique line=3",
       "'X' ödeme aracı tekrarlanıyor (ilk görünüm: satır 2)."},
      {"FPD_001",
       [](k2::FeedTables& f) {
         k2::FareProductRecord r;
         r.fare_product_id = "X";
         r.rider_category_id = "";  // absent and empty are the same part of the key
         k2::FareProductRecord s = r;
         s.rider_category_id.reset();
         f.fare_products = {with_line(r, 2), with_line(s, 3)};
       },
       "FPD_001 field=fare_product_id|rider_category_id|fare_media_id observed=X expected=unique line=3",
       "'X' ücret ürünü aynı (rider_category_id, fare_media_id) kombinasyonuyla tekrarlanıyor (ilk görünüm: satır "
       "2)."},
  };
  for (const DuplicateCase& c : cases) {
    SCOPED_TRACE(c.rule);
    k2::FeedTables feed;
    c.fill(feed);
    const auto out = k3::k3_entity_map(feed);
    // ASSERT leaves the whole test, so the remaining rules are not tried after a wrong count. It
    // has to stop here, because the lines below read notices[0].
    ASSERT_EQ(out.notices.size(), 1u);
    EXPECT_EQ(brief(out.notices[0]), c.expected);
    EXPECT_EQ(out.notices[0].message, c.message);
    EXPECT_EQ(out.notices[0].entity_id, "X");
    EXPECT_EQ(out.notices[0].scope_key, "X");
    // Each case builds a fresh feed and calls k3_entity_map again, so the counter starts at 1 for
    // every rule.
    EXPECT_EQ(out.notices[0].id, "k3/" + c.rule + "#1");
  }
}

TEST(K3EntityMap, NoticesFollowTheBuildOrderWithOneCounter) {
  k2::FeedTables feed;
  k2::LevelRecord l;
  l.level_id = "L";
  // The levels are filled first on purpose: the agency notices must still come before them, as the
  // build order decides and not the order in which a feed was put together.
  feed.levels = {with_line(l, 2), with_line(l, 3)};
  for (std::uint64_t line : {2, 3, 4}) add_agency(feed, {.id = "A"}, line);
  const auto out = k3::k3_entity_map(feed);
  std::vector<std::string> ids;
  for (const Notice& n : out.notices) ids.push_back(n.id);
  // The counter runs on across rules. Agencies take #1 and #2, so the first level notice is #3 and
  // not #1.
  EXPECT_EQ(ids, (std::vector<std::string>{"k3/AGN_010#1", "k3/AGN_010#2", "k3/LVL_001#3"}));
  ASSERT_NOTICES_UP_TO(out.notices, 2);
  EXPECT_EQ(out.notices[1].message, "agency_id 'A' tekrarlanıyor (ilk görünüm: satır 2).");
}

TEST(K3EntityMap, ServiceIdsJoinCalendarAndCalendarDatesWithoutDuplicateFindings) {
  k2::FeedTables feed;
  add_calendar(feed, "WK", {}, 2);
  // calendar_dates has a row per service and date, so a service id that comes back there is
  // normal. WK also stands in calendar, and the five rows add only HOL to the set.
  for (const char* service : {"WK", "WK", "HOL", "HOL", "HOL"}) add_calendar_date(feed, service, 20260101);
  const auto out = k3::k3_entity_map(feed);
  EXPECT_TRUE(out.notices.empty());
  EXPECT_EQ(out.graph.service_ids.size(), 2u);
  EXPECT_TRUE(out.graph.service_ids.contains("HOL"));
}

TEST(K3EntityMap, NetworksDefinedOrReferencedAndProductsKeepTheirFirstRow) {
  k2::FeedTables feed;
  // Network ids come from three places: the route gives N_ROUTE, route_networks gives N_RN and
  // networks gives N_ROUTE again. The set therefore holds two.
  add_route(feed, "R", {.network = "N_ROUTE"});
  k2::RouteNetworkRecord rn;
  rn.network_id = "N_RN";
  feed.route_networks = {rn};
  k2::NetworkRecord n;
  n.network_id = "N_ROUTE";  // defined once only: the route's reference is no duplicate
  feed.networks = {with_line(n, 2)};
  k2::FareProductRecord p;
  p.fare_product_id = "P";
  p.rider_category_id = "ADULT";
  k2::FareProductRecord q = p;
  // The rider category is part of the product's key, so ADULT and CHILD are two valid rows of P.
  // The graph has one entry for P and keeps position 0, that of the ADULT row.
  q.rider_category_id = "CHILD";
  feed.fare_products = {with_line(p, 2), with_line(q, 3)};
  const auto out = k3::k3_entity_map(feed);
  EXPECT_TRUE(out.notices.empty()) << ::testing::PrintToString(briefs(out.notices));
  EXPECT_EQ(out.graph.network_ids.size(), 2u);
  EXPECT_TRUE(out.graph.network_ids.contains("N_RN"));
  EXPECT_EQ(out.graph.fare_product_ids.at("P"), 0u);
}

TEST(K3EntityMap, ShapePointsInSequenceOrderKeepingFileOrderOfTies) {
  k2::FeedTables feed;
  // A shape point holds an index into this list instead of the id itself. Index 0 is the empty id,
  // so the point at position 3 belongs to no shape and is left out of the result.
  feed.shape_ids = {"", "SH1", "SH2"};
  auto point = [](std::uint32_t shape, std::uint32_t seq, bool at_top = false) {
    k2::ShapePoint p;
    p.shape = shape;
    p.shape_pt_sequence = seq;
    p.sequence_at_top = at_top;
    return p;
  };
  // A point without a sequence comes where K5's shape line puts it, as sequence 0; one read as 4294967295 last.
  const std::uint32_t none = k2::kNoSequence;
  feed.shapes = {point(1, 30), point(2, 1),    point(1, 20), point(0, 5),          point(1, 20),
                 point(1, 10), point(1, none), point(1, 0),  point(1, none, true), point(1, 4294967294u)};
  const auto g = k3::k3_entity_map(feed).graph;
  EXPECT_EQ(g.shape_points.size(), 2u);
  // Traced by position: 6 has no sequence and sorts as 0, ahead of 7, which really is 0 but comes
  // later in the file. Then come 5 with 10, 2 and 4 tied at 20 in file order, 0 with 30 and 9 with
  // 4294967294. Position 8 is last; it holds the same kNoSequence as 6, and only sequence_at_top
  // tells them apart.
  EXPECT_EQ(g.shape_points.at("SH1"), (std::vector<std::uint64_t>{6, 7, 5, 2, 4, 0, 9, 8}));
  EXPECT_EQ(g.shape_points.at("SH2"), (std::vector<std::uint64_t>{1}));
}

TEST(K3EntityMap, GroupIdSetsAndEmptyGeojsonTables) {
  k2::FeedTables feed;
  k2::FareLegRuleRecord leg;
  leg.leg_group_id = "LG";
  k2::FareLegRuleRecord no_group;
  // Each table pairs a record that has a group id with one that has none. The second adds nothing,
  // so every set ends with one entry and no empty string.
  feed.fare_leg_rules = {leg, no_group};
  k2::TimeframeRecord tf;
  tf.timeframe_group_id = "TF";
  feed.timeframes = {tf, k2::TimeframeRecord{}};
  feed.location_groups = {{"G1", 2}, {"", 3}};
  const auto g = k3::k3_entity_map(feed).graph;
  EXPECT_EQ(g.leg_group_ids.size(), 1u);
  EXPECT_EQ(g.timeframe_group_ids.size(), 1u);
  EXPECT_EQ(g.location_group_ids.size(), 1u);
  EXPECT_TRUE(g.geojson_location_ids.empty());
  EXPECT_TRUE(g.geojson_polygons.empty());
}

}  // namespace
