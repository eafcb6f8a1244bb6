/*
 * Checks how findings are assigned to the agencies of a feed. FeedBuilder makes the tables,
 * build_agency_context() prepares the lookups, and each question, asked by key column and id or by
 * a whole notice, yields an outcome that show() turns into short text for comparison with a table
 * of cases. Several tests share the feed of two_operators(), so a row changed there can alter
 * expected values in each of them. The last tests cover which lookups are built when, and the
 * breakdown per agency with its JSON.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "k7_reporting/agency_breakdown.hpp"
#include "k2_file_validation/common/row_map.hpp"
#include "aggregation/agency_attribution.hpp"
#include "k6_analytics/indexes.hpp"
#include "k7_reporting/json_writer.hpp"
#include "typed_feed_builder.hpp"

using namespace quellard;
using namespace quellard::k7;
using aggregation::AgencyAttributionContext;

namespace {

// Indexed by the payload of an unattributed outcome, so the order must follow the numbering of the
// reasons: payload 4 prints "UnknownTrip".
constexpr const char* kReasonNames[] = {"MissingScopeKey",  "FeedLevelSummary",   "UnknownAgency", "UnknownRoute",
                                        "UnknownTrip",      "RouteWithoutAgency", "UnknownFare",   "UnknownStop",
                                        "UnknownShape",     "UnknownService",     "UnusedEntity",  "FareWithoutAgency",
                                        "AmbiguousPaddedId"};
// Indexed by the payload of an agency set, which tells the kind of entity the set belongs to.
constexpr const char* kKindNames[] = {"Stop", "Shape", "Service"};

// "by-id 0", "agency 1 trimmed", "set Stop 0", "UnknownStop", "unsupported", "n/a".
std::string show(const AttributionOutcome& o) {
  using Tag = AttributionOutcome::Tag;
  // The payload is read differently for each tag: as a flag that trimming was needed, as the kind
  // of a set, or as a reason. The value is the agency's row counted from 0, or the number of a
  // set, so "by-id 1" means the second agency row.
  switch (o.tag) {
    case Tag::AgencyById:
    case Tag::SingleAgency:
      return std::string(o.tag == Tag::AgencyById ? "by-id " : "agency ") + std::to_string(o.value) +
             (o.payload ? " trimmed" : "");
    case Tag::AgencySet: return std::string("set ") + kKindNames[o.payload] + " " + std::to_string(o.value);
    case Tag::Unattributed: return kReasonNames[o.payload];
    case Tag::Unsupported: return "unsupported";
    case Tag::NotApplicable: return "n/a";
  }
  return "?";
}

// Typed feeds built by hand, as K2 would leave them.
struct FeedBuilder {
  k2::FeedTables feed;
  // Numbers the stop_times rows over all trips. The numbers must not repeat, because rows with a
  // location group are found by their line.
  std::uint32_t next_line = 2;

  FeedBuilder& agency(std::optional<std::string> id) {
    // The name comes from the number of agencies so far, so the first one is "Agency 0".
    quellard::testing::add_agency(feed, {.id = std::move(id), .name = "Agency " + std::to_string(feed.agency.size())});
    return *this;
  }
  FeedBuilder& route(std::string id, std::optional<std::string> agency) {
    quellard::testing::add_route(feed, std::move(id), {.agency_id = std::move(agency)});
    return *this;
  }
  FeedBuilder& fare(std::string id, std::optional<std::string> agency) {
    k2::FareAttributeRecord f;
    f.fare_id = std::move(id);
    f.agency_id = std::move(agency);
    feed.fare_attributes.push_back(f);
    return *this;
  }
  FeedBuilder& trip(std::string id, const std::string& route, const std::string& service = "",
                    const std::string& shape = "") {
    quellard::testing::add_trip(feed, std::move(id), {.route = route, .service = service, .shape = shape});
    return *this;
  }
  // A stops.txt row; without a parent the parent_station cell is empty.
  FeedBuilder& stop(std::string id, std::string parent = "") {
    quellard::testing::add_stop(feed, std::move(id), {.cells = {{"parent_station", std::move(parent)}}});
    return *this;
  }
  // The stop_times rows of one trip; a stop written "@G" is a row with location group G and no stop.
  FeedBuilder& stop_times(const std::string& trip, const std::vector<std::string>& stops) {
    k2::StopTimesIndex& st = feed.stop_times;
    const auto start = static_cast<std::uint32_t>(st.rows.size());
    for (const std::string& s : stops) {
      k2::StopTimeRow row;
      // Taken for both sorts of row, so that rows, lines and flexible parts stay in step.
      const std::uint32_t line = next_line++;
      if (!s.empty() && s[0] == '@') {
        auto flex = std::make_unique<k2::StopTimeFlex>();
        // Drops the marker, so "@LG1" refers to group LG1; the row's own stop index keeps its
        // default.
        flex->location_group_id = s.substr(1);
        st.flex_rows.emplace(line, std::move(flex));
      } else {
        row.stop_index = quellard::testing::stop_time_stop(st, s);
      }
      st.rows.push_back(row);
      st.lines.push_back(line);
    }
    // emplace keeps the first range if the same trip is given twice, so all stops of a trip belong
    // in one call.
    st.trip_ranges.emplace(trip, k2::TripRange{start, static_cast<std::uint32_t>(st.rows.size())});
    return *this;
  }
  FeedBuilder& group_member(std::string group, std::string stop) {
    feed.location_group_stops.push_back({std::move(group), std::move(stop), 0});
    return *this;
  }
  FeedBuilder& shape(std::string id) {
    // Only the id is recorded, as an entry of shapes.txt without any points.
    feed.shape_ids.push_back(std::move(id));
    return *this;
  }
  FeedBuilder& calendar(std::string service) {
    quellard::testing::add_calendar(feed, std::move(service));
    return *this;
  }
};

// Two operators A1 and A2, with the references that attribution has to follow or give up on.
k2::FeedTables two_operators() {
  // A1 becomes agency 0 and A2 agency 1; the expected outcomes of the tests use these numbers.
  FeedBuilder b;
  b.agency("A1").agency("A2");
  b.route("R1", "A1")
      .route("R2", " A2")  // agency found only once trimmed
      .route("R3", std::nullopt)
      .route("R4", "A9")
      .route(" R5 ", "A1")
      .route("R6", "A2")
      .route("R6 ", "A2")  // "R6" and "R6 " trim alike
      .route("R1", "A2")   // a repeated route_id: the first row stays
      .route("", "A2")     // a row without route_id is no target for trips without one
      .route("R7", "  ");  // blank agency
  // One fare for each way an agency can be named: exactly, not at all, with padding, and by an id
  // that no agency has.
  b.fare("F1", "A2").fare("F2", std::nullopt).fare("F3", "A1 ").fare("F4", "X");
  // T1 and T2 give service WD both agencies. SAT is used only by T3, whose route has no agency,
  // and T4, whose route does not exist, so SAT ends up with none.
  b.trip("T1", "R1", "WD", "SH1")
      .trip("T2", "R2", "WD", "SH2")  // SH2 is not in shapes.txt
      .trip("T3", "R3", "SAT", "SH3")
      .trip("T4", "RX", "SAT")
      .trip(" T5", "R1")
      .trip("T6", " R1 ")
      .trip("T7", "R1")
      .trip("T7", "R2")  // repeated: the trip map keeps the first, the stops take the later agency
      .trip("T8", "")
      .trip("T9", "R7");
  // BA, P and STN form a chain of parents two levels deep, to show that an agency climbs beyond
  // the direct parent.
  b.stop("STN")
      .stop("P", "STN")
      .stop("BA", "P")
      .stop("STN1")
      .stop("S1", "STN1")
      .stop("S2")
      .stop("S3")
      .stop("S4")
      .stop("S7")
      .stop("S7 ")
      .stop("S8")
      .stop("S9")
      .stop("S10", " ")     // blank parent
      .stop("S11", "NOPE")  // parent not a stop
      .stop("S12", "S2 ");  // parent matches only once trimmed: not followed
  // S1 is served by trips of both agencies. T2 also reaches S8, but only through the group LG1.
  b.stop_times("T1", {"S1", "S2", "BA"})
      .stop_times("T2", {"S1", "@LG1", "S10", "S11", "S12"})
      .stop_times("T3", {"S4"})
      .stop_times("T7", {"S9"})
      .stop_times("TX", {"S3"});  // no such trip
  // No row names LG9, so its member S3 gains nothing from it.
  b.group_member("LG1", "S8").group_member("LG9", "S3");
  b.shape("SH1").shape("SH3");
  b.calendar("WD").calendar("SAT");
  // HOL appears in calendar_dates alone, which is enough to make it a known service, though no
  // trip uses it.
  quellard::testing::add_calendar_date(b.feed, "HOL", 20260101, 1);
  quellard::testing::add_calendar_date(b.feed, "WD", 20260102, 2);
  // The member has to be moved explicitly, since returning a part of a local object would copy it,
  // and the tables cannot be copied: their flexible rows are held by unique_ptr.
  return std::move(b.feed);
}

// One question and the text expected from show(). The entity type comes last with a default,
// because the cases give it only where the id is missing or empty.
struct KeyCase {
  const char* column;
  std::optional<std::string> id;
  const char* expected;
  EntityType type = EntityType::Row;
};

void expect_cases(const k2::FeedTables& feed, const std::vector<KeyCase>& cases,
                  std::optional<k2::RecordRuns> record_runs = std::nullopt) {
  // All cases of one call share this context, so a lookup built for one case also serves the cases
  // after it.
  AgencyAttributionContext context = aggregation::build_agency_context(feed);
  // Must be set before the first question: the index of stops is built on demand, at the first
  // question about a stop.
  context.record_runs = std::move(record_runs);
  for (const KeyCase& c : cases) {
    std::optional<std::string_view> id;
    // The view points into the case, which outlives the call, so no copy is needed.
    if (c.id) id = *c.id;
    EXPECT_EQ(show(aggregation::attribute_by_key(context, c.type, c.column, id)), c.expected)
        << c.column << " = '" << c.id.value_or("<none>") << "'";
  }
}

Notice notice(std::string rule, EntityType type, std::optional<std::string> entity_id,
              std::optional<std::string> scope_key) {
  // Sets just the fields that the attribution cases vary; the rest keep their defaults.
  Notice n;
  n.rule_id = std::move(rule);
  n.entity_type = type;
  n.entity_id = std::move(entity_id);
  n.scope_key = std::move(scope_key);
  return n;
}

}  // namespace

TEST(AgencyAttribution, AgenciesRoutesFaresAndTrips) {
  // The trimmed mark is passed on along the references. Route R2 is found exactly but its agency
  // only after trimming, so R2 and its trip T2 are both marked. T5 is marked because its own id is
  // padded, and T6 because its route id is. A failure is passed on as well: T3 exists, yet reports
  // that its route has no agency. T8 has an empty route id and stays at UnknownRoute, although a
  // route row with an empty id exists.
  expect_cases(two_operators(), {
                                    {"agency_id", "A2", "by-id 1"},
                                    {"agency_id", " A1\t", "by-id 0 trimmed"},
                                    {"agency_id", "A9", "UnknownAgency"},
                                    {"route_id", "R1", "agency 0"},
                                    {"route_id", "R2", "agency 1 trimmed"},  // the route's agency_id was padded
                                    {"route_id", "R3", "RouteWithoutAgency"},
                                    {"route_id", "R7", "RouteWithoutAgency"},
                                    {"route_id", "R4", "UnknownAgency"},
                                    {"route_id", "R5", "agency 0 trimmed"},
                                    {"route_id", " R6", "AmbiguousPaddedId"},
                                    {"route_id", "R6", "agency 1"},  // an exact hit never asks the trimmed ids
                                    {"route_id", "RX", "UnknownRoute"},
                                    {"route_id", " ", "UnknownRoute"},
                                    {"fare_id", "F1", "agency 1"},
                                    {"fare_id", "F2", "FareWithoutAgency"},
                                    {"fare_id", "F3", "agency 0 trimmed"},
                                    {"fare_id", "F4", "UnknownAgency"},
                                    {"fare_id", "FX", "UnknownFare"},
                                    {"trip_id", "T1", "agency 0"},
                                    {"trip_id", "T2", "agency 1 trimmed"},
                                    {"trip_id", "T3", "RouteWithoutAgency"},
                                    {"trip_id", "T4", "UnknownRoute"},  // not UnknownTrip
                                    {"trip_id", "T5", "agency 0 trimmed"},
                                    {"trip_id", "T6", "agency 0 trimmed"},
                                    {"trip_id", "T7", "agency 0"},
                                    {"trip_id", "T8", "UnknownRoute"},
                                    {"trip_id", "TX", "UnknownTrip"},
                                });
}

// The stops are reached by the rows of the trips, joined here by trip_id or handed over as K6's index joined them.
class StopsShapesAndServices : public ::testing::TestWithParam<bool> {};

TEST_P(StopsShapesAndServices, ByTheTripsThatReachThem) {
  const k2::FeedTables feed = two_operators();
  std::optional<k2::RecordRuns> record_runs;
  // The parameter chooses between the two ways of joining. Both are held to the same expected
  // outcomes, so a difference between them fails one of the two runs.
  if (GetParam()) {
    k6::K6Index index = k6::build_k6_index(feed, k6::build_trip_shape_ids(feed));
    // The index ends with this block; what is taken from it here goes on to the context.
    record_runs = k6::take_record_runs(index, feed.stop_times);
  }
  // S1 is served by T1 of agency 0 and T2 of agency 1, so it gets the set {0, 1}, and its parent
  // STN1 gets the same set. BA is served by T1 alone and hands agency 0 up to P and STN. An id
  // that exists but is reached by no agency is UnusedEntity, while an id that does not exist is
  // reported as unknown. Sets are numbered for each kind separately, so Stop and Service both
  // start at 0.
  expect_cases(feed,
               {
                   {"stop_id", "S1", "set Stop 0"},
                   {"stop_id", "S2", "agency 0"},  // S12 of agency 1 names it as "S2 ", which is no stop_id
                   {"stop_id", " S2 ", "agency 0 trimmed"},
                   {"stop_id", "STN1", "set Stop 0"},  // parent of S1
                   {"stop_id", "BA", "agency 0"},
                   {"stop_id", "P", "agency 0"},
                   {"stop_id", "STN", "agency 0"},  // two levels above BA
                   {"stop_id", "S10", "agency 1"},
                   {"stop_id", "S12", "agency 1"},
                   {"stop_id", "S8", "agency 1"},      // member of a group served by T2
                   {"stop_id", "LG1", "UnknownStop"},  // the group itself is no stop
                   {"stop_id", "S3", "UnusedEntity"},  // only on an unknown trip, in an unserved group
                   {"stop_id", "S4", "UnusedEntity"},  // only on a trip whose route has no agency
                   {"stop_id", "S9", "agency 1"},      // the later T7
                   {"stop_id", "S11", "agency 1"},
                   {"stop_id", " S7", "AmbiguousPaddedId"},  // S7 and "S7 "
                   {"stop_id", "S7 ", "UnusedEntity"},
                   {"stop_id", "S99", "UnknownStop"},
                   {"stop_id", " ", "UnknownStop"},  // white space only is looked up, not missing
                   {"shape_id", "SH1", "agency 0"},
                   {"shape_id", "SH2", "agency 1"},  // referenced by a trip, absent from shapes.txt
                   {"shape_id", "SH3", "UnusedEntity"},
                   {"shape_id", "SHX", "UnknownShape"},
                   {"service_id", "WD", "set Service 0"},
                   {"service_id", "SAT", "UnusedEntity"},
                   {"service_id", "HOL", "UnusedEntity"},
                   {"service_id", "XX", "UnknownService"},
               },
               std::move(record_runs));
}

// Bool() runs the test with false and with true.
INSTANTIATE_TEST_SUITE_P(AgencyAttribution, StopsShapesAndServices, ::testing::Bool());

TEST(AgencyAttribution, KeyColumnsAndMissingKeys) {
  // Column names must match exactly, so a capital letter or a trailing space makes them
  // unsupported. The column is judged before the id: a pair of columns stays unsupported even when
  // the id is missing. For a supported column a missing id and an empty one count alike, and the
  // entity type picks the reason: a summary for the feed, a missing key for a stop.
  expect_cases(two_operators(), {
                                    {"from_stop_id|to_stop_id", "S1|S2", "unsupported"},
                                    {"pathway_id", "P1", "unsupported"},
                                    {"Stop_id", "S1", "unsupported"},
                                    {"stop_id ", "S1", "unsupported"},
                                    {"from_stop_id|to_stop_id", std::nullopt, "unsupported", EntityType::Feed},
                                    {"stop_id", std::nullopt, "MissingScopeKey", EntityType::Stop},
                                    {"stop_id", "", "MissingScopeKey", EntityType::Stop},
                                    {"route_id", std::nullopt, "FeedLevelSummary", EntityType::Feed},
                                    {"agency_id", "", "FeedLevelSummary", EntityType::Feed},
                                });
}

TEST(AgencyAttribution, OneAgencyRowOwnsWhatNobodyClaims) {
  FeedBuilder b;
  b.agency(std::nullopt);  // counted as a row although it has no id
  // R1 names no agency and F1 a blank one, so both fall to the only agency. R2 names A9, which
  // does not exist, and is not handed over.
  b.route("R1", std::nullopt).route("R2", "A9").fare("F1", " ");
  b.trip("T1", "R1", "WD", "SH1");
  // S2, SH2 and SAT are used by no trip. With two agencies they would be UnusedEntity; here they
  // go to agency 0. An id that is not in the feed, such as S9, remains unknown.
  b.stop("S1").stop("S2").shape("SH2").calendar("SAT");
  b.stop_times("T1", {"S1"});
  expect_cases(b.feed, {
                           {"route_id", "R1", "agency 0"},
                           {"route_id", "R2", "UnknownAgency"},
                           {"fare_id", "F1", "agency 0"},
                           {"trip_id", "T1", "agency 0"},
                           {"stop_id", "S2", "agency 0"},
                           {"shape_id", "SH2", "agency 0"},
                           {"service_id", "SAT", "agency 0"},
                           {"stop_id", "S9", "UnknownStop"},
                           {"agency_id", "A1", "UnknownAgency"},
                       });

  // With no agency row at all there is nobody to fall back on, so the reasons are the same as in a
  // feed with several agencies.
  FeedBuilder none;
  none.route("R1", "A1").route("R2", std::nullopt).fare("F1", std::nullopt).stop("S1");
  expect_cases(none.feed, {
                              {"route_id", "R1", "UnknownAgency"},
                              {"route_id", "R2", "RouteWithoutAgency"},
                              {"fare_id", "F1", "FareWithoutAgency"},
                              {"stop_id", "S1", "UnusedEntity"},
                          });
}

TEST(AgencyAttribution, AgencyIdsThatTrimAlike) {
  FeedBuilder b;
  // The rows are 0 "B", 1 "B ", 2 "B" and 3 "C". The first three are alike once trimmed.
  b.agency("B").agency("B ").agency("B").agency("C");
  // " B" matches no id exactly, and trimmed it fits both "B" and "B ", so R1 is ambiguous. "B "
  // and "B" are found exactly, and the likeness does not matter for them.
  b.route("R1", " B").route("R2", "B ").route("R3", "B");
  // The padded C is written as two literals because C is also a hex digit and would be read as
  // part of the escape before it. The case shows that trimming covers Unicode spaces and not just
  // ASCII ones.
  expect_cases(b.feed, {
                           {"route_id", "R1", "AmbiguousPaddedId"},
                           {"route_id", "R2", "agency 1"},
                           {"route_id", "R3", "agency 0"},  // the first of the repeated ids
                           {"agency_id",
                            "\xE3\x80\x80"
                            "C",
                            "by-id 3 trimmed"},  // ideographic space
                           {"agency_id", "B\t", "AmbiguousPaddedId"},
                       });
}

TEST(AgencyAttribution, AgencySetsAreSortedAndShared) {
  FeedBuilder b;
  b.agency("A").agency("B").agency("C");
  b.route("RA", "A").route("RB", "B").route("RC", "C");
  b.trip("TA", "RA").trip("TB", "RB").trip("TC", "RC");
  b.stop("AC").stop("AB").stop("AC2").stop("ABC");
  // This gives AC and AC2 the agencies {0, 2}, AB {0, 1} and ABC {0, 1, 2}.
  b.stop_times("TA", {"AC", "AB", "AC2", "ABC"}).stop_times("TB", {"AB", "ABC"}).stop_times("TC", {"AC", "AC2", "ABC"});
  AgencyAttributionContext context = aggregation::build_agency_context(b.feed);
  // Sets are numbered by their sorted contents and not by the order of the stops: AC is the first
  // stop but its set comes last, as number 2. Equal sets are stored once, so AC2 gets the same
  // number.
  EXPECT_EQ(show(aggregation::attribute_by_key(context, EntityType::Stop, "stop_id", "AB")), "set Stop 0");
  EXPECT_EQ(show(aggregation::attribute_by_key(context, EntityType::Stop, "stop_id", "ABC")), "set Stop 1");
  EXPECT_EQ(show(aggregation::attribute_by_key(context, EntityType::Stop, "stop_id", "AC")), "set Stop 2");
  EXPECT_EQ(show(aggregation::attribute_by_key(context, EntityType::Stop, "stop_id", "AC2")), "set Stop 2");
  // Reading the index directly works only after the questions above, which caused it to be built.
  EXPECT_EQ(context.stop_attribution_index->sets, (std::vector<std::vector<std::uint32_t>>{{0, 1}, {0, 1, 2}, {0, 2}}));
}

TEST(AgencyAttribution, NoticesByRuleKeyElseByEntity) {
  k2::FeedTables feed = two_operators();
  AgencyAttributionContext context = aggregation::build_agency_context(feed);
  struct Case {
    Notice n;
    const char* expected;
  };
  // A rule with a key column is judged by the scope key alone, so AGN_002 finds A2 without any
  // entity id. The other rules use entity type and id and ignore the scope key: T1 is found
  // despite the key "ignored", and the last case is n/a although its scope key names a real stop.
  // An empty id, or a type without an agency such as Transfer, is n/a as well.
  const Case cases[] = {
      {notice("DQ_003", EntityType::Route, "R2", "R2"), "agency 1 trimmed"},
      // The rule's key decides: its scope key is missing, the entity id is not consulted.
      {notice("DQ_003", EntityType::Route, "R1", std::nullopt), "MissingScopeKey"},
      {notice("DQ_003", EntityType::Feed, "R1", std::nullopt), "FeedLevelSummary"},
      {notice("TRF_003", EntityType::Transfer, "S1", "S1|S2"), "unsupported"},
      {notice("PTH_001", EntityType::Pathway, "P1", "P1"), "unsupported"},
      {notice("STP_001", EntityType::Stop, "S1", "S1"), "set Stop 0"},
      {notice("AGN_002", EntityType::Agency, std::nullopt, "A2"), "by-id 1"},
      // Rules without key, and codes the registry does not know, go by entity type and id.
      {notice("ARC_001", EntityType::Stop, "S2", std::nullopt), "agency 0"},
      {notice("ARC_001", EntityType::Trip, "T1", "ignored"), "agency 0"},
      {notice("ARC_001", EntityType::Shape, "SH2", std::nullopt), "agency 1"},
      {notice("ARC_001", EntityType::Service, "SAT", std::nullopt), "UnusedEntity"},
      {notice("ARC_001", EntityType::Fare, "F1", std::nullopt), "agency 1"},
      {notice("ARC_001", EntityType::Agency, "A1", std::nullopt), "by-id 0"},
      {notice("XYZ_999", EntityType::Route, "R1", std::nullopt), "agency 0"},
      {notice("ARC_001", EntityType::Transfer, "S1", std::nullopt), "n/a"},
      {notice("ARC_001", EntityType::Feed, "R1", std::nullopt), "n/a"},
      {notice("ARC_001", EntityType::Stop, "", std::nullopt), "n/a"},
      {notice("ARC_001", EntityType::Stop, std::nullopt, "S1"), "n/a"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(show(aggregation::attribute_notice(context, c.n)), c.expected)
        << c.n.rule_id << " " << c.n.entity_id.value_or("<none>");
  }
}

TEST(AgencyAttribution, LazyPartsAreBuiltOnFirstNeedOnly) {
  k2::FeedTables feed = two_operators();
  AgencyAttributionContext context = aggregation::build_agency_context(feed);
  // Mostly called for its effect on the context, which it holds by reference; the returned text is
  // not used.
  auto ask = [&](const char* column, const char* id) {
    return show(aggregation::attribute_by_key(context, EntityType::Row, column, std::string_view(id)));
  };
  // Building the route map needed the trimmed agencies once (route R2's " A2").
  EXPECT_TRUE(context.agency_index.trimmed_index_built());
  EXPECT_FALSE(context.route_outcomes.trimmed_index_built());

  ask("route_id", "R1");
  EXPECT_FALSE(context.route_outcomes.trimmed_index_built());
  // The route is stored as " R5 ", so the exact lookup misses and the trimmed ids are needed for
  // the first time.
  ask("route_id", "R5");
  EXPECT_TRUE(context.route_outcomes.trimmed_index_built());
  // Questions about routes are answered from the route outcomes and leave the indexes of trips,
  // stops, shapes and services unbuilt.
  EXPECT_FALSE(context.trip_routes || context.stop_attribution_index || context.shape_attribution_index ||
               context.service_attribution_index);

  ask("stop_id", "S1");
  ASSERT_TRUE(context.stop_attribution_index);
  const aggregation::AttributionIndex* stops = &*context.stop_attribution_index;
  EXPECT_FALSE(stops->entries.trimmed_index_built());
  // Although stops are reached through trips, the lookup from trips to routes is not built for
  // them; it waits for a question about a trip.
  EXPECT_FALSE(context.trip_routes || context.shape_attribution_index || context.service_attribution_index);
  // No stop is called "S1 ", so this lookup has to go through the trimmed ids.
  ask("stop_id", "S1 ");
  EXPECT_TRUE(stops->entries.trimmed_index_built());
  ask("stop_id", "S2");
  EXPECT_EQ(&*context.stop_attribution_index, stops);  // not rebuilt

  ask("trip_id", "T1");
  ASSERT_TRUE(context.trip_routes);
  EXPECT_FALSE(context.trip_routes->trimmed_index_built());
  // No question about a fare has been asked, so the trimmed fare ids are still not built.
  EXPECT_FALSE(context.fare_outcomes.trimmed_index_built());

  std::optional<int> cell;
  // The cell is empty when the call starts but already holds 1 when the builder returns 2. This
  // must end in an error instead of one value silently replacing the other.
  EXPECT_THROW(aggregation::get_or_init(cell,
                                        [&] {
                                          cell = 1;  // the builder reaches its own cell
                                          return 2;
                                        }),
               InvariantError);
}

TEST(AgencyAttribution, BreakdownOfTheFeed) {
  k2::FeedTables feed = two_operators();
  // The positions matter for the lists below: 0 is R1 of A1, 1 is R2 of A2, 2 is R3 without an
  // agency, 3 is S1 of both, 4 is S2 of A1, and 5 has a key of two stops, which is unsupported.
  std::vector<Notice> notices{
      notice("DQ_003", EntityType::Route, "R1", "R1"), notice("DQ_003", EntityType::Route, "R2", "R2"),
      notice("DQ_003", EntityType::Route, "R3", "R3"), notice("STP_001", EntityType::Stop, "S1", "S1"),
      notice("STP_001", EntityType::Stop, "S2", "S2"), notice("TRF_003", EntityType::Transfer, "", "S1|S2")};
  AgencyBreakdown b = tally_agency_breakdown(notices, feed, *make_breakdown_attribution(feed));
  EXPECT_EQ(b.agency_id_list, (std::vector<std::string>{"A1", "A2"}));
  // T1, " T5", T6 (route " R1 "), T7; T2 and the later T7; T3, T4, T8 and T9 reach no agency.
  EXPECT_EQ(b.trip_count_list, (std::vector<std::uint64_t>{4, 2}));
  // Only the set that a notice refers to is listed. Service WD has two agencies as well, but no
  // notice is about it.
  EXPECT_EQ(b.agency_set_table, (std::map<std::pair<AttributionIndexKind, std::uint32_t>, std::vector<std::uint32_t>>{
                                    {{AttributionIndexKind::Stop, 0}, {0, 1}}}));
  // Notice 3 belongs to both agencies and stands in both lists, while 2 and 5 stand in neither.
  list_agency_notices(b, notices, *make_breakdown_attribution(feed));
  EXPECT_EQ(b.notice_index_lists, (std::vector<std::vector<std::uint32_t>>{{0, 3, 4}, {1, 3}}));

  std::string json;
  write_agency_breakdown_json(b, json);
  // R2 counts under A2 with one trim fallback because its agency id is padded, and R3 appears
  // under its reason. Searching for a part of the text keeps the check apart from other rules, but
  // the order of the fields must match exactly.
  EXPECT_NE(json.find("\"DQ_003\":{\"finding_count\":3,\"affected_entity_count\":3,\"displayed_sample_count\":3,"
                      "\"agency_sets\":[{\"agency_ids\":[\"A1\"],\"affected_entity_count\":1,"
                      "\"trim_fallback_count\":0},{\"agency_ids\":[\"A2\"],\"affected_entity_count\":1,"
                      "\"trim_fallback_count\":1}],\"unattributed\":{\"RouteWithoutAgency\":1},"
                      "\"unsupported\":0,\"not_applicable\":0}"),
            std::string::npos)
      << json;
  // S2 counts for A1 alone and S1 for the pair, so a finding shared by two agencies is counted
  // once under their set and not once for each agency.
  EXPECT_NE(json.find("\"STP_001\":{\"finding_count\":2,\"affected_entity_count\":2,\"displayed_sample_count\":2,"
                      "\"agency_sets\":[{\"agency_ids\":[\"A1\"],\"affected_entity_count\":1,"
                      "\"trim_fallback_count\":0},{\"agency_ids\":[\"A1\",\"A2\"],\"affected_entity_count\":1,"
                      "\"trim_fallback_count\":0}]"),
            std::string::npos)
      << json;
}
