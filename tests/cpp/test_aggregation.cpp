/*
 * Runs lists of findings through the aggregation and compares what comes out with literal
 * expectations. A test writes findings as short Spec lists, make() turns them into notices,
 * aggregate() hands a copy to the code under test, and show() or ids() flattens the result into
 * strings that can be compared whole. The tests cover the order of the blocks, the fields an
 * aggregate gets, the choice of examples, where aggregates land in the list, and findings kept as
 * records on another notice. The environment variable GTFS_QUIET is shared by the whole process,
 * so the test that clears it puts it back.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "aggregation/aggregation.hpp"
#include "core/notice_cap.hpp"
#include "typed_feed_builder.hpp"
#include "notice_count.hpp"

using namespace quellard;
using quellard::testing::TypedFeed;

namespace {

// Short form of a notice for use with designated initialisers. C++ requires designators in
// declaration order, so moving a member here breaks the lists that name it. A member left out
// stays absent or empty, the flags stay false, and the severity is High. Tests that care whether a
// severity was kept therefore set another one.
struct Spec {
  std::string id = {};
  std::string rule = {};
  std::optional<std::string> entity_id = {};
  std::optional<std::string> file = {};
  std::optional<std::uint64_t> line = {};
  std::optional<std::string> field = {};
  std::optional<std::string> observed = {};
  std::optional<std::string> expected = {};
  Details details = {};
  bool derived = false;
  bool candidate = false;
  Severity severity = Severity::High;
};

// Fills the fields that aggregation may keep, replace or clear with recognisable values, so that a
// test can tell which of the three happened. The entity type starts as Row, hence a Feed, File,
// Trip or Pathway in the output shows that a block rewrote it.
Notice make(const Spec& s) {
  Notice n;
  n.id = s.id;
  n.rule_id = s.rule;
  n.entity_type = EntityType::Row;
  n.entity_id = s.entity_id;
  // Scope and entity start out equal, which is why untouched notices show the same text twice, as
  // in "entity=T2 scope=T2".
  n.scope_key = s.entity_id;
  n.file = s.file;
  n.line = s.line;
  n.field = s.field;
  n.observed_value = s.observed;
  n.expected_value = s.expected;
  // Empty details stay absent instead of becoming an empty map, because show() prints braces for
  // any map that is present.
  if (!s.details.empty()) n.details = s.details;
  n.whitespace_derived = s.derived;
  n.whitespace_candidate = s.candidate;
  n.severity = s.severity;
  // A value for the feed-level test, which expects the aggregate to have no service id.
  n.service_id = "WD";
  n.title = "title of " + s.id;
  n.remediation = "remedy of " + s.id;
  // Marks a notice whose message no block has replaced. The latitude test looks for this word to
  // prove that a finding stayed single.
  n.message = "single";
  return n;
}

std::vector<Notice> make_all(const std::vector<Spec>& specs) {
  std::vector<Notice> out;
  for (const Spec& s : specs) out.push_back(make(s));
  return out;
}

// Takes the list by value because the aggregation edits it in place, so the caller's list stays as
// it was and can be compared with the result. The default feed is an empty one, enough for tests
// that depend on the findings alone. It is a temporary that lives until the call has finished.
std::vector<Notice> aggregate(std::vector<Notice> notices, const TypedFeed& f = TypedFeed()) {
  // The last argument 0 keeps a value that is already set. A run started with its own GTFS_QUIET
  // is not overridden.
  setenv("GTFS_QUIET", "1", 0);
  aggregation::aggregate_notices(notices, f.feed, f.calendar);
  return notices;
}
std::vector<Notice> aggregate(const std::vector<Spec>& specs) { return aggregate(make_all(specs)); }

// The fields that the aggregation writes, present ones only.
std::string show(const Notice& n) {
  // Title, message, remediation, severity, service id and attribution are not printed, so a test
  // that depends on them has to check them separately.
  std::ostringstream s;
  s << n.id << " " << n.rule_id << " " << entity_type_name(n.entity_type);
  // Prints a field that is present but empty as a bare "obs=", while an absent field prints
  // nothing. The expectations rely on that difference, for example for a CAL_008 finding without
  // an end date.
  auto opt = [&](const char* name, std::optional<std::string_view> v) {
    if (v) s << " " << name << "=" << *v;
  };
  opt("entity", n.entity_id);
  opt("scope", n.scope_key);
  opt("file", n.file);
  if (n.line) s << " line=" << *n.line;
  opt("field", n.field);
  opt("obs", n.observed_value);
  opt("exp", n.expected_value);
  if (n.details) {
    s << " {";
    // Details come out in the iteration order of their container. The expected strings list the
    // keys in ascending order, such as affected_trips before example_trips.
    for (const auto& [k, v] : *n.details) s << k << "=" << v << ";";
    s << "}";
  }
  if (n.whitespace_derived) s << " derived";
  if (n.whitespace_candidate) s << " candidate";
  return s.str();
}

std::vector<std::string> show(const std::vector<Notice>& notices) {
  std::vector<std::string> out;
  for (const Notice& n : notices) out.push_back(show(n));
  return out;
}

std::vector<std::string> ids(const std::vector<Notice>& notices) {
  std::vector<std::string> out;
  for (const Notice& n : notices) out.push_back(n.id);
  return out;
}

// The 23 rule codes in the order in which their blocks must run. The order affects results, since
// a block sees the list as the earlier ones left it. In TripAndPathwayAggregates, running STM_047
// before STM_008 would put p1 ahead of s3.
const char* const kBlockOrder[] = {"STM_036", "DQ_021",  "ARC_012", "CLD_003", "SHP_005", "STM_008",
                                   "STM_047", "PTH_007", "TRP_003", "TRN_001", "STP_004", "STP_005",
                                   "TRF_005", "PTH_012", "STP_042", "STP_032", "TRP_005", "STM_022",
                                   "FRQ_007", "TRF_019", "CAL_008", "GGL_001", "FAR_010"};

}  // namespace

// Reads the block order from the timing lines on standard error, which also shows that a block
// writes its line when it has no findings to work on.
TEST(Aggregation, EveryBlockWritesItsTimingLineInOrderAlsoOnAnEmptyList) {
  std::optional<std::string> quiet;
  // The value is copied into a string before unsetenv, because the pointer that getenv returns
  // need not stay valid after the environment changes.
  if (const char* q = std::getenv("GTFS_QUIET")) quiet = q;
  unsetenv("GTFS_QUIET");
  ::testing::internal::CaptureStderr();
  std::vector<Notice> none;
  aggregation::aggregate_notices(none, k2::FeedTables(), k5::CalendarBitmap());
  EXPECT_TRUE(none.empty());
  std::istringstream err(::testing::internal::GetCapturedStderr());
  // Restored only if it was set before. Otherwise the variable stays unset, and the next call of
  // aggregate() sets it.
  if (quiet) setenv("GTFS_QUIET", quiet->c_str(), 1);
  std::vector<std::string> lines;
  for (std::string line; std::getline(err, line);) {
    // The name is what stands between this prefix and the next colon. The search for that colon
    // starts behind the prefix, which holds colons of its own, so "[timing] aggregate::STM_036:
    // ..." yields "STM_036".
    const std::string prefix = "[timing] aggregate::";
    if (line.rfind(prefix, 0) == 0)
      lines.push_back(line.substr(prefix.size(), line.find(':', prefix.size()) - prefix.size()));
  }
  EXPECT_EQ(lines, std::vector<std::string>(std::begin(kBlockOrder), std::end(kBlockOrder)));
}

// Rule ids must match exactly. Lower case "stp_005" and the longer "STP_0055" are not taken for
// STP_005, and the notices keep their order, their fields and their absent attribution.
TEST(Aggregation, FindingsOfOtherRulesPassUnchanged) {
  const std::vector<Spec> specs = {{.id = "a", .rule = "STP_001", .entity_id = "S1"},
                                   {.id = "b", .rule = "stp_005", .entity_id = "S1"},
                                   {.id = "c", .rule = "STP_0055", .entity_id = "S1"},
                                   {.id = "d", .rule = "XFL_003", .entity_id = "T1 "}};
  const std::vector<Notice> in = make_all(specs);
  const std::vector<Notice> out = aggregate(in);
  EXPECT_EQ(show(out), show(in));
  for (const Notice& n : out) EXPECT_FALSE(n.attribution.has_value());
}

// The trips table holds "T1 " with a trailing space and stop_times refers to "T1". The finding on
// the padded id gets the name of the file with the padded value, next to details it already had,
// and an older value under the same key is overwritten. T2 has no padding and gets no mark.
TEST(Aggregation, FindingsOfPaddedJoinsAreMarkedWithTheFile) {
  TypedFeed f;
  f.trip("T1 ").trip("T2").stop_time("T1");
  const std::vector<Spec> specs = {
      {.id = "a", .rule = "XFL_002", .entity_id = "T1 ", .details = {{"keep", "1"}}},
      {.id = "b", .rule = "XFL_002", .entity_id = "T2"},
      {.id = "c", .rule = "XFL_002", .entity_id = "T1 ", .details = {{"whitespace_join_file", "old"}}},
      {.id = "d", .rule = "XFL_003", .entity_id = "T1 "},  // outside the twelve rules
  };
  EXPECT_EQ(show(aggregate(make_all(specs), f)),
            (std::vector<std::string>{
                "a XFL_002 Row entity=T1  scope=T1  {keep=1;whitespace_join_file=trips.txt;}",
                "b XFL_002 Row entity=T2 scope=T2",
                "c XFL_002 Row entity=T1  scope=T1  {whitespace_join_file=trips.txt;}",
                "d XFL_003 Row entity=T1  scope=T1 ",
            }));
}

// The base is taken out of slot 0 and the last notice fills the gap, so nothing else has to shift:
// a, b, c, d becomes d, b, c. Code that uses the group afterwards must not count on its old order.
TEST(Aggregation, TakingTheBaseMovesTheLastNoticeIntoItsSlotAndCountsOutcomes) {
  TypedFeed f;
  f.agency("A1");
  aggregation::AgencyAttributionContext agency = aggregation::build_agency_context(f.feed);
  std::vector<Notice> group = make_all({{.id = "a", .rule = "STP_001", .entity_id = "S1"},
                                        {.id = "b", .rule = "STP_001"},
                                        {.id = "c", .rule = "STP_001", .entity_id = "S2"},
                                        {.id = "d", .rule = "STP_001", .entity_id = "S1"}});
  // Tallied before the base is built, while the group still holds its four notices. Each finding
  // adds one under its own outcome.
  std::map<AttributionOutcome, std::uint64_t> expected;
  for (const Notice& n : group) ++expected[aggregation::attribute_notice(agency, n)];
  // A stale count on the base. The result must equal the fresh tally, so the 99 has to be replaced
  // and not added to.
  group[0].attribution = std::map<AttributionOutcome, std::uint64_t>{{AttributionOutcome{}, 99}};

  Notice base = aggregation::build_aggregate_notice(group, agency);
  EXPECT_EQ(base.id, "a");
  EXPECT_EQ(ids(group), (std::vector<std::string>{"d", "b", "c"}));
  EXPECT_EQ(base.attribution, expected);

  // With one notice the base is also the last element. It must come out intact and leave the group
  // empty.
  std::vector<Notice> one = make_all({{.id = "x", .rule = "STP_001"}});
  EXPECT_EQ(aggregation::build_aggregate_notice(one, agency).id, "x");
  EXPECT_TRUE(one.empty());
}

// Runs one finding through each of the 16 feed-level blocks. Comparing input and output shows what
// a block does with the base: entity, scope and line disappear, the file becomes the rule's own
// instead of x.txt, and the detail k=v gives way to the count and the examples. The field is
// either set by the block or left as "f", as for STP_004.
TEST(Aggregation, FeedLevelBlocksWriteTheirSettings) {
  struct Case {
    const char* rule;
    const char* aggregate;  // show() of the aggregate of one notice
    const char* message;
  };
  // One finding each: entity S1, file x.txt, line 3, field f, observed O, expected E, details k=v.
  const Case cases[] = {
      {"STM_036",
       "STM_036 Feed file=stop_times.txt field=trip_id obs=1 exp=feed-level aggregate "
       "{affected_trips=1;example_trips=S1;}",
       "stop_times.txt içinde 1 seferin satırları trip_id + stop_sequence düzeninde değil."},
      {"SHP_005",
       "SHP_005 Feed file=shapes.txt field=shape_dist_traveled obs=1 exp=feed-level aggregate "
       "{affected_shapes=1;example_shapes=S1;}",
       "shapes.txt içinde 1 shape için shape_dist_traveled azalıyor."},
      {"TRP_003",
       "TRP_003 Feed file=trips.txt field=service_id obs=1 "
       "exp=service_id defined in calendar.txt or calendar_dates.txt "
       "{affected_trips=1;example_service_ids=O;example_trips=S1;}",
       "trips.txt içinde 1 seferin service_id değeri takvimde tanımlı değil."},
      {"TRN_001",
       "TRN_001 Feed file=translations.txt field=table_name obs=1 exp=supported GTFS table name "
       "{affected_rows=1;example_table_names=O;}",
       "translations.txt içinde 1 satırda table_name geçersiz."},
      {"STP_004",
       "STP_004 Feed file=stops.txt field=f obs=1 exp=valid floating-point latitude "
       "{affected_stops=1;example_stop_ids=S1;}",
       "stops.txt içinde 1 stop için stop_lat sayısal değil."},
      {"STP_005",
       "STP_005 Feed file=stops.txt field=f obs=1 exp=valid longitude in [-180, 180] "
       "{affected_stops=1;example_stop_ids=S1;}",
       "stops.txt içinde 1 stop için stop_lon geçersiz veya aralık dışında."},
      {"TRF_005",
       "TRF_005 Feed file=transfers.txt field=f obs=1 exp=non-negative integer seconds "
       "{affected_rows=1;example_transfers=S1;}",
       "transfers.txt içinde 1 satırda min_transfer_time eksik veya geçersiz."},
      {"PTH_012",
       "PTH_012 Feed file=pathways.txt field=f obs=1 exp=every platform reachable from an entrance "
       "{affected_platforms=1;example_platforms=S1;}",
       "pathways.txt grafiğinde 1 platform entrance üzerinden erişilemiyor."},
      {"STP_042",
       "STP_042 Feed file=stops.txt field=f obs=1 exp=valid http/https URL "
       "{affected_stops=1;example_stop_ids=S1;}",
       "stops.txt içinde 1 stop için stop_url geçersiz."},
      {"STP_032",
       "STP_032 Feed file=stops.txt field=f obs=1 exp=parent_station defined "
       "{affected_platforms=1;example_platforms=S1;}",
       "pathway ağına bağlı 1 platform için parent_station eksik."},
      {"TRP_005",
       "TRP_005 Feed file=trips.txt field=f obs=1 exp=direction_id 0 or 1 "
       "{affected_trips=1;example_trips=S1;}",
       "trips.txt içinde 1 seferde direction_id geçersiz."},
      {"STM_022",
       "STM_022 Feed file=stop_times.txt field=f obs=1 exp=timepoint 0 or 1 "
       "{affected_rows=1;example_trips=S1;}",
       "stop_times.txt içinde 1 satırda timepoint geçersiz."},
      {"FRQ_007",
       "FRQ_007 Feed file=frequencies.txt field=exact_times obs=1 exp=exact_times 0 or 1 "
       "{affected_trips=1;example_trips=S1;}",
       "frequencies.txt içinde 1 seferde exact_times geçersiz."},
      {"TRF_019",
       "TRF_019 Feed file=transfers.txt field=route_type obs=1 "
       "exp=from_trip_id ve to_trip_id aynı route_type {affected_transfers=1;example_route_types=O;}",
       "transfers.txt içinde 1 in-seat aktarmada route_type uyumsuz."},
      {"GGL_001",
       "GGL_001 Feed file=transfers.txt field=transfer_type obs=1 exp=0, 1, 2 veya 3 "
       "{affected_transfers=1;transfer_types=O;}",
       "transfers.txt içinde 1 kayıt Google Transit tarafından yoksayılıyor."},
      {"FAR_010", "FAR_010 Feed file=fare_rules.txt field=fare_id obs=1 {affected_rows=1;example_fares=O \u2194 E;}",
       "fare_rules.txt içinde 1 kural, aynı koşul kümesini başka bir tarifeyle çakışacak biçimde tanımlıyor."},
  };
  for (const Case& c : cases) {
    // The unrelated notice x comes first, so the aggregate must land at index 1, where its finding
    // stood, and not at the front. Severity Low differs from the default of Spec and so proves
    // that it was carried over.
    const std::vector<Notice> out = aggregate({{.id = "x", .rule = "STP_001"},
                                               {.id = "a",
                                                .rule = c.rule,
                                                .entity_id = "S1",
                                                .file = "x.txt",
                                                .line = 3,
                                                .field = "f",
                                                .observed = "O",
                                                .expected = "E",
                                                .details = {{"k", "v"}},
                                                .severity = Severity::Low}});
    // An assertion and not an expectation, since the next line reads the second element.
    ASSERT_EQ(out.size(), 2u) << c.rule;
    const Notice& a = out[1];
    EXPECT_EQ(show(a), std::string("a ") + c.aggregate) << c.rule;
    EXPECT_EQ(a.message, c.message) << c.rule;
    // Kept from the base, or cleared, in every block.
    EXPECT_EQ(a.title, "title of a");
    // Title and remediation stay those of the base, while the message is written anew.
    EXPECT_EQ(a.remediation, "remedy of a");
    EXPECT_EQ(a.severity, Severity::Low);
    EXPECT_FALSE(a.service_id.has_value());
    ASSERT_TRUE(a.attribution.has_value());
    // One finding has one outcome, so the tally holds a single entry.
    EXPECT_EQ(a.attribution->size(), 1u);
  }
}

// The affected count includes repeats and findings without an example, whereas the example list
// holds distinct values in byte order, cut to five except for the transfer types. In the first
// case S9, S10, S2, S2, S3, S4, S5 gives a count of 7 and the examples S10, S2, S3, S4, S5: S2
// appears once, and S9 sorts last and falls off.
TEST(Aggregation, ExamplesAreTheFiveSmallestDistinctValues) {
  struct Case {
    const char* what;
    std::vector<Spec> notices;
    const char* aggregate;
  };
  // Further edges in this table: "b10" sorts before "b9" because bytes are compared and not
  // numbers. Seven distinct transfer types survive uncut, and their detail is written even when
  // empty, while other example details are left out if there is no value. F3 without a partner
  // makes no fare pair but still counts as a row. Route type texts contain the separator
  // themselves, so "from=0, to=3, from=3, to=2" is two values.
  const Case cases[] = {
      {"byte order, repeats once, five kept",
       {{.id = "a", .rule = "STP_042", .entity_id = "S9"},
        {.id = "b", .rule = "STP_042", .entity_id = "S10"},
        {.id = "c", .rule = "STP_042", .entity_id = "S2"},
        {.id = "d", .rule = "STP_042", .entity_id = "S2"},
        {.id = "e", .rule = "STP_042", .entity_id = "S3"},
        {.id = "f", .rule = "STP_042", .entity_id = "S4"},
        {.id = "g", .rule = "STP_042", .entity_id = "S5"}},
       "a STP_042 Feed file=stops.txt obs=7 exp=valid http/https URL "
       "{affected_stops=7;example_stop_ids=S10, S2, S3, S4, S5;}"},
      {"no example value: no example detail",
       {{.id = "a", .rule = "STP_005"}, {.id = "b", .rule = "STP_005"}},
       "a STP_005 Feed file=stops.txt obs=2 exp=valid longitude in [-180, 180] {affected_stops=2;}"},
      {"an empty text is an example and sorts first",
       {{.id = "a", .rule = "SHP_005", .entity_id = "b10"},
        {.id = "b", .rule = "SHP_005", .entity_id = ""},
        {.id = "c", .rule = "SHP_005", .entity_id = "a"},
        {.id = "d", .rule = "SHP_005", .entity_id = "b9"},
        {.id = "e", .rule = "SHP_005", .entity_id = "b10"}},
       "a SHP_005 Feed file=shapes.txt field=shape_dist_traveled obs=5 exp=feed-level aggregate "
       "{affected_shapes=5;example_shapes=, a, b10, b9;}"},
      {"transfer types: all of them, no cut",
       {{.id = "a", .rule = "GGL_001", .observed = "5"},
        {.id = "b", .rule = "GGL_001", .observed = "4"},
        {.id = "c", .rule = "GGL_001", .observed = "5"},
        {.id = "d", .rule = "GGL_001", .observed = "9"},
        {.id = "e", .rule = "GGL_001", .observed = "8"},
        {.id = "f", .rule = "GGL_001", .observed = "7"},
        {.id = "g", .rule = "GGL_001", .observed = "6"},
        {.id = "h", .rule = "GGL_001", .observed = "10"}},
       "a GGL_001 Feed file=transfers.txt field=transfer_type obs=8 exp=0, 1, 2 veya 3 "
       "{affected_transfers=8;transfer_types=10, 4, 5, 6, 7, 8, 9;}"},
      {"transfer types written also when there is none",
       {{.id = "a", .rule = "GGL_001"}},
       "a GGL_001 Feed file=transfers.txt field=transfer_type obs=1 exp=0, 1, 2 veya 3 "
       "{affected_transfers=1;transfer_types=;}"},
      {"fare pairs need both fares; every row counts",
       {{.id = "a", .rule = "FAR_010", .observed = "F1", .expected = "F2"},
        {.id = "b", .rule = "FAR_010", .observed = "F3"},
        {.id = "c", .rule = "FAR_010", .observed = "F0", .expected = "F9"}},
       "a FAR_010 Feed file=fare_rules.txt field=fare_id obs=3 "
       "{affected_rows=3;example_fares=F0 \u2194 F9, F1 \u2194 F2;}"},
      {"trips without observed values: only the trip examples",
       {{.id = "a", .rule = "TRP_003", .entity_id = "T2"}, {.id = "b", .rule = "TRP_003", .entity_id = "T1"}},
       "a TRP_003 Feed file=trips.txt field=service_id obs=2 "
       "exp=service_id defined in calendar.txt or calendar_dates.txt {affected_trips=2;example_trips=T1, T2;}"},
      {"route types come from the observed values, the base's too",
       {{.id = "a", .rule = "TRF_019", .observed = "from=3, to=2"},
        {.id = "b", .rule = "TRF_019", .observed = "from=0, to=3"}},
       "a TRF_019 Feed file=transfers.txt field=route_type obs=2 exp=from_trip_id ve to_trip_id aynı route_type "
       "{affected_transfers=2;example_route_types=from=0, to=3, from=3, to=2;}"},
  };
  for (const Case& c : cases) {
    const std::vector<Notice> out = aggregate(c.notices);
    ASSERT_EQ(out.size(), 1u) << c.what;
    EXPECT_EQ(show(out[0]), c.aggregate) << c.what;
  }
}

// For these rules findings with different flags still merge, and each flag is combined with a
// logical and. In the first list only one of two findings is derived but both are candidates, so
// derived falls and candidate stays.
TEST(Aggregation, WhitespaceFlagsSurviveOnlyWhenEveryFindingHasThem) {
  const std::vector<Notice> mixed = aggregate({{.id = "a", .rule = "STP_005", .derived = true, .candidate = true},
                                               {.id = "b", .rule = "STP_005", .candidate = true}});
  // Guards the indexing below. Throughout these tests the number given is one more than the
  // greatest index read after it.
  ASSERT_NOTICES_UP_TO(mixed, 1);
  EXPECT_FALSE(mixed[0].whitespace_derived);
  EXPECT_TRUE(mixed[0].whitespace_candidate);
  const std::vector<Notice> both = aggregate(
      {{.id = "a", .rule = "CAL_008", .derived = true}, {.id = "b", .rule = "CAL_008", .derived = true}});
  ASSERT_NOTICES_UP_TO(both, 1);
  EXPECT_TRUE(both[0].whitespace_derived);
  EXPECT_FALSE(both[0].whitespace_candidate);
}

// Removing X1 and X2 leaves A, B, and the aggregate goes back in at index 1, where X1 stood. It
// keeps the id of X1, the first finding of its group.
TEST(Aggregation, FeedAggregateStandsWhereTheFirstFindingStood) {
  EXPECT_EQ(ids(aggregate({{.id = "A", .rule = "STP_001"},
                           {.id = "X1", .rule = "TRP_005"},
                           {.id = "B", .rule = "STP_002"},
                           {.id = "X2", .rule = "TRP_005"}})),
            (std::vector<std::string>{"A", "X1", "B"}));
}

// Some findings must not be merged: TRP_003 as soon as one of them names a whitespace_join_file,
// and STP_004 when the flags of its findings differ. They then stay single but move behind the
// other notices, in their old order.
TEST(Aggregation, PaddedTripsAndMixedLatitudeFindingsStaySingleAtTheEnd) {
  const std::vector<Spec> trips = {
      {.id = "t1", .rule = "TRP_003", .entity_id = "T1"},
      {.id = "x", .rule = "STP_001"},
      {.id = "t2", .rule = "TRP_003", .entity_id = "T2", .details = {{"whitespace_join_file", "trips.txt"}}},
      {.id = "y", .rule = "STP_002"}};
  EXPECT_EQ(ids(aggregate(trips)), (std::vector<std::string>{"x", "y", "t1", "t2"}));
  // The same list without the padded mark. Now t1 and t2 merge, and the aggregate takes the place
  // of t1 at index 0.
  std::vector<Spec> clean = trips;
  ASSERT_NOTICES_UP_TO(clean, 3);
  clean[2].details.clear();
  EXPECT_EQ(ids(aggregate(clean)), (std::vector<std::string>{"t1", "x", "y"}));

  // Both findings are derived but only s2 is a candidate, which is enough of a difference to keep
  // them apart. STP_005 would merge the same pair and drop the candidate flag.
  const std::vector<Spec> lats = {{.id = "s1", .rule = "STP_004", .derived = true},
                                  {.id = "x", .rule = "STP_001"},
                                  {.id = "s2", .rule = "STP_004", .derived = true, .candidate = true}};
  const std::vector<Notice> kept = aggregate(lats);
  EXPECT_EQ(ids(kept), (std::vector<std::string>{"x", "s1", "s2"}));
  ASSERT_NOTICES_UP_TO(kept, 2);
  EXPECT_EQ(kept[1].message, "single");
  std::vector<Spec> agreeing = lats;
  // With this flag gone the two agree, so they merge into one aggregate that counts 2 and keeps
  // the derived flag they share.
  agreeing[2].candidate = false;
  const std::vector<Notice> one = aggregate(agreeing);
  EXPECT_EQ(ids(one), (std::vector<std::string>{"s1", "x"}));
  ASSERT_NOTICES_UP_TO(one, 1);
  EXPECT_TRUE(one[0].whitespace_derived);
  EXPECT_EQ(one[0].observed_value, "2");
}

// Groups by file, and the file name becomes the entity. A finding without a file goes under
// "unknown file". Keys are joined with " | " and sorted, so S2 and S1 from stops.txt read "S1 |
// S2".
TEST(Aggregation, DuplicateKeysPerFile) {
  const std::vector<Notice> out = aggregate({{.id = "a", .rule = "DQ_021", .file = "stops.txt", .observed = "S2"},
                                             {.id = "b", .rule = "DQ_021", .file = "routes.txt", .observed = "R1"},
                                             {.id = "c", .rule = "DQ_021", .file = "stops.txt", .observed = "S1"},
                                             {.id = "d", .rule = "DQ_021", .observed = "K"}});
  EXPECT_EQ(show(out), (std::vector<std::string>{
                           "a DQ_021 File entity=stops.txt file=stops.txt obs=2 exp=file-level aggregate "
                           "{affected_duplicates=2;example_keys=S1 | S2;}",
                           "b DQ_021 File entity=routes.txt file=routes.txt obs=1 exp=file-level aggregate "
                           "{affected_duplicates=1;example_keys=R1;}",
                           "d DQ_021 File entity=unknown file file=unknown file obs=1 exp=file-level aggregate "
                           "{affected_duplicates=1;example_keys=K;}",
                       }));
  ASSERT_NOTICES_UP_TO(out, 3);
  EXPECT_EQ(out[0].message, "stops.txt içinde 2 birincil anahtar yinelenmesi tespit edildi.");
  EXPECT_EQ(out[2].message, "unknown file içinde 1 birincil anahtar yinelenmesi tespit edildi.");
}

TEST(Aggregation, ColumnCountFindingsPerFileAndSeverity) {
  using S = Severity;
  const std::vector<Notice> out = aggregate({
      {.id = "x", .rule = "STP_001"},
      {.id = "a", .rule = "ARC_012", .file = "trips.txt", .line = 12, .severity = S::Critical},
      {.id = "b", .rule = "ARC_012", .file = "trips.txt", .line = 7, .severity = S::Critical},
      {.id = "i", .rule = "ARC_012", .file = "trips.txt", .line = 100, .severity = S::Info},
      {.id = "c", .rule = "ARC_012", .file = "trips.txt", .line = 7, .severity = S::Critical},
      {.id = "d", .rule = "ARC_012", .file = "trips.txt", .line = 30, .severity = S::Critical},
      {.id = "j", .rule = "ARC_012", .file = "trips.txt", .line = 20, .severity = S::Info},
      {.id = "u", .rule = "ARC_012", .severity = S::Critical},
      {.id = "a2", .rule = "ARC_012", .file = "agency.txt", .line = 9, .severity = S::Critical},
      {.id = "a3", .rule = "ARC_012", .file = "agency.txt", .line = 4, .severity = S::Critical},
      {.id = "a4", .rule = "ARC_012", .file = "agency.txt", .line = 3, .severity = S::Critical},
      {.id = "a5", .rule = "ARC_012", .file = "agency.txt", .line = 8, .severity = S::Critical},
      {.id = "a6", .rule = "ARC_012", .file = "agency.txt", .line = 5, .severity = S::Critical},
      {.id = "a7", .rule = "ARC_012", .file = "agency.txt", .line = 6, .severity = S::Critical},
  });
  // Inserted from the greatest key down: unknown file at 7 and trips INFO at 3 (both past the end), then trips
  // at 1, then agency.txt at 8 (past the end).
  EXPECT_EQ(show(out), (std::vector<std::string>{
                           "x STP_001 Row",
                           "a ARC_012 File entity=trips.txt file=trips.txt obs=4 exp=file-level aggregate "
                           "{affected_rows=4;example_lines=7, 12, 30;}",
                           "u ARC_012 File entity=unknown file file=unknown file obs=1 exp=file-level aggregate "
                           "{affected_rows=1;}",
                           "i ARC_012 File entity=trips.txt file=trips.txt obs=2 exp=file-level aggregate "
                           "{affected_rows=2;example_lines=20, 100;}",
                           "a2 ARC_012 File entity=agency.txt file=agency.txt obs=6 exp=file-level aggregate "
                           "{affected_rows=6;example_lines=3, 4, 5, 6, 8;}",
                       }));
  ASSERT_NOTICES_UP_TO(out, 4);
  EXPECT_EQ(out[1].message, "trips.txt içinde 4 satırın sütun sayısı başlıkla uyuşmuyor.");
  // Info findings have a wording of their own, about missing optional columns at the end of a row,
  // while the Critical ones report a count that does not match the header.
  EXPECT_EQ(out[3].message, "trips.txt içinde 2 satırda sondaki isteğe bağlı sütunlar eksik.");
  EXPECT_EQ(out[3].severity, S::Info);
}

// A finding without a file is counted under calendar_dates.txt, so b joins the other six and makes
// 7. A file that is present but empty is a key of its own, with an empty name in the message. That
// finding has no line either, so no example_lines detail is written.
TEST(Aggregation, CalendarExceptionFindingsPerFile) {
  const std::vector<Notice> out = aggregate({
      {.id = "a", .rule = "CLD_003", .file = "calendar_dates.txt", .line = 120},
      {.id = "b", .rule = "CLD_003", .line = 7},
      {.id = "c", .rule = "CLD_003", .file = "calendar_dates.txt", .line = 7},
      {.id = "d", .rule = "CLD_003", .file = "calendar_dates.txt", .line = 95},
      {.id = "e", .rule = "CLD_003", .file = "calendar_dates.txt", .line = 3},
      {.id = "f", .rule = "CLD_003", .file = "calendar_dates.txt", .line = 64},
      {.id = "g", .rule = "CLD_003", .file = "calendar_dates.txt", .line = 12},
      {.id = "h", .rule = "CLD_003", .file = ""},
  });
  EXPECT_EQ(show(out), (std::vector<std::string>{
                           "a CLD_003 File entity=calendar_dates.txt file=calendar_dates.txt field=exception_type "
                           "obs=7 exp=1 or 2 {affected_rows=7;example_lines=3, 7, 12, 64, 95;}",
                           "h CLD_003 File entity= file= field=exception_type obs=1 exp=1 or 2 {affected_rows=1;}",
                       }));
  ASSERT_NOTICES_UP_TO(out, 2);
  EXPECT_EQ(out[0].message, "calendar_dates.txt içinde 7 satırda exception_type eksik veya geçersiz.");
  EXPECT_EQ(out[1].message, " içinde 1 satırda exception_type eksik veya geçersiz.");
}

// Groups by trip or pathway and differs by rule in what survives from the base. STM_008 keeps the
// line and the details and adds its count. STM_047 drops both and joins the fields of its
// findings, here to "arrival_time|departure_time". PTH_007 drops the line. Without an entity,
// STM_008 writes "unknown trip" but STM_047 an empty text.
TEST(Aggregation, TripAndPathwayAggregates) {
  const std::vector<Notice> out = aggregate({
      {.id = "s1",
       .rule = "STM_008",
       .entity_id = "T1",
       .file = "stop_times.txt",
       .line = 5,
       .field = "arrival_time",
       .details = {{"k", "v"}}},
      {.id = "s2", .rule = "STM_008", .entity_id = "T1", .line = 9},
      {.id = "s3", .rule = "STM_008"},
      {.id = "m1",
       .rule = "STM_047",
       .entity_id = "T1",
       .file = "stop_times.txt",
       .line = 4,
       .field = "arrival_time",
       .details = {{"message_variant", "missing_arrival"}}},
      {.id = "m2", .rule = "STM_047", .entity_id = "T1", .field = "arrival_time|departure_time"},
      {.id = "m3", .rule = "STM_047"},
      {.id = "p1", .rule = "PTH_007", .entity_id = "P1", .file = "pathways.txt", .line = 2, .field = "traversal_time"},
  });
  // The order follows from the blocks running one after another. STM_008 leaves s1, m1, m2, s3,
  // m3, p1. STM_047 then takes out m1, m2 and m3, puts T1 back at index 1, and appends the empty
  // key, whose first index 4 equals the length by then. PTH_007 finds p1 at index 3 and leaves it
  // there.
  EXPECT_EQ(show(out),
            (std::vector<std::string>{
                "s1 STM_008 Trip entity=T1 scope=T1 file=stop_times.txt line=5 field=arrival_time obs=2 "
                "exp=monotonic trip chronology {affected_segments=2;k=v;}",
                "m1 STM_047 Trip entity=T1 scope=T1 file=stop_times.txt field=arrival_time|departure_time obs=2 "
                "exp=filled at timepoint=1 {affected_rows=2;}",
                "s3 STM_008 Trip entity=unknown trip scope=unknown trip obs=1 exp=monotonic trip chronology "
                "{affected_segments=1;}",
                "p1 PTH_007 Pathway entity=P1 scope=P1 file=pathways.txt field=traversal_time obs=1 "
                "exp=positive integer seconds {affected_rows=1;}",
                "m3 STM_047 Trip entity= scope= obs=1 exp=filled at timepoint=1 {affected_rows=1;}",
            }));
  ASSERT_NOTICES_UP_TO(out, 5);
  EXPECT_EQ(out[0].message, "2 zaman geriye gidişi bu seferin kronolojisini bozuyor.");
  EXPECT_EQ(out[1].message, "trip_id 'T1' için 2 kesin zaman noktası satırında saat eksik.");
  EXPECT_EQ(out[3].message, "pathway_id 'P1' için 1 satırda traversal_time geçersiz.");
  EXPECT_EQ(out[4].message, "trip_id '' için 1 kesin zaman noktası satırında saat eksik.");
}

// Separates two placement rules that often agree. For a1, b1, a2, X the pathway rule keeps first
// appearances in order and gives a1, b1, X. The trip rule starts from the remaining X, inserts b
// at index 1 and then a at index 0, which pushes X forward and gives a1, X, b1.
TEST(Aggregation, PathwayAggregatesLandAtTheirFirstIndexOthersByKeyOrder) {
  struct Case {
    const char* rule;
    std::vector<std::pair<const char*, const char*>> list;  // id, entity of a finding of the rule ("" for X)
    std::vector<std::string> ids;
  };
  const Case cases[] = {
      {"PTH_007", {{"X", ""}, {"b1", "b"}, {"Y", ""}, {"a1", "a"}, {"Z", ""}}, {"X", "b1", "Y", "a1", "Z"}},
      {"PTH_007", {{"a1", "a"}, {"b1", "b"}, {"a2", "a"}, {"X", ""}}, {"a1", "b1", "X"}},
      {"PTH_007", {{"X", ""}, {"b1", "b"}, {"a1", "a"}, {"a2", "a"}, {"b2", "b"}}, {"X", "b1", "a1"}},
      {"STM_047", {{"a1", "a"}, {"b1", "b"}, {"a2", "a"}, {"X", ""}}, {"a1", "X", "b1"}},
      {"STM_047", {{"X", ""}, {"b1", "b"}, {"Y", ""}, {"a1", "a"}, {"Z", ""}}, {"X", "b1", "Y", "a1", "Z"}},
  };
  for (const Case& c : cases) {
    std::vector<Spec> specs;
    for (auto [id, entity] : c.list) {
      // Tests the first character, so the empty entity marks a finding of an unrelated rule that
      // the aggregation leaves alone.
      if (*entity) {
        specs.push_back({.id = id, .rule = c.rule, .entity_id = entity});
      } else {
        specs.push_back({.id = id, .rule = "STP_001"});
      }
    }
    EXPECT_EQ(ids(aggregate(specs)), c.ids) << c.rule << " " << c.list.size();
  }
}

// Groups by the observed end date and keeps it as the observed value instead of a count, which
// appears only in the details. The expected value comes from the base: E for the first group,
// absent for the other two. A finding without a date forms a group under the empty key and has no
// service to list.
TEST(Aggregation, ExpiringServicesPerEndDate) {
  const std::vector<Notice> out = aggregate({
      {.id = "a",
       .rule = "CAL_008",
       .entity_id = "S2",
       .file = "calendar.txt",
       .line = 3,
       .observed = "20260402",
       .expected = "E"},
      {.id = "b", .rule = "CAL_008", .entity_id = "S1", .observed = "20260401"},
      {.id = "c", .rule = "CAL_008", .entity_id = "S3", .observed = "20260402"},
      {.id = "d", .rule = "CAL_008"},
  });
  // The greatest key goes in first, at index 0; the empty key's index 3 lies past the end.
  EXPECT_EQ(show(out), (std::vector<std::string>{
                           "a CAL_008 Feed file=calendar.txt field=end_date obs=20260402 exp=E "
                           "{affected_services=2;example_services=S2, S3;}",
                           "b CAL_008 Feed file=calendar.txt field=end_date obs=20260401 "
                           "{affected_services=1;example_services=S1;}",
                           "d CAL_008 Feed file=calendar.txt field=end_date obs= {affected_services=1;}",
                       }));
  ASSERT_NOTICES_UP_TO(out, 3);
  EXPECT_EQ(out[0].message, "calendar.txt içinde 2 servisinin end_date değeri 20260402 tarihinde sona eriyor.");
  EXPECT_EQ(out[2].message, "calendar.txt içinde 1 servisinin end_date değeri  tarihinde sona eriyor.");
}

// Checks the placement of keyed aggregates against a plain model over many random lists. The model
// is slow but easy to follow, so a faster way of building the list has to give exactly the same
// order.
TEST(Aggregation, PerKeyPlacementIsThatOfInsertingFromTheGreatestKeyDown) {
  // The list that inserting one aggregate after another gives, shifting the list each time.
  auto inserted_one_by_one = [](const std::vector<Spec>& specs) {
    std::vector<std::string> kept;
    std::map<std::string, std::pair<std::size_t, std::string>> groups;  // key -> first index, base id
    for (std::size_t i = 0; i < specs.size(); ++i) {
      if (specs[i].rule != "STM_047") {
        kept.push_back(specs[i].id);
      } else {
        // Does nothing if the key is already there, so the index and the id stay those of the
        // first finding of the trip. The entity may be dereferenced because the STM_047 specs
        // generated below have one.
        groups.try_emplace(*specs[i].entity_id, i, specs[i].id);
      }
    }
    // Reverse iteration visits the greatest key first. Keys compare as text, so T2 comes before
    // T10 here.
    for (auto it = groups.rbegin(); it != groups.rend(); ++it) {
      // The index refers to the original list, while the list at hand is shorter by the findings
      // taken out. An index past the end therefore means appending. The length grows with each
      // insertion, so the limit has to be worked out anew every time.
      const std::size_t at = std::min(it->second.first, kept.size());
      kept.insert(kept.begin() + static_cast<std::ptrdiff_t>(at), it->second.second);
    }
    return kept;
  };
  // A fixed seed makes each run draw the same lists, so a round number in a failure can be
  // reproduced.
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    std::vector<Spec> specs;
    // Lengths run from 0 to 39 and include the empty list. With 1 to 12 trips and about two thirds
    // of the findings on them, both repeated and single keys turn up.
    const std::size_t size = rng() % 40;
    const unsigned keys = 1 + rng() % 12;
    for (std::size_t i = 0; i < size; ++i) {
      const std::string id = "n" + std::to_string(i);
      if (rng() % 3 == 0) {
        specs.push_back({.id = id, .rule = "STP_001"});
      } else {
        specs.push_back({.id = id, .rule = "STM_047", .entity_id = "T" + std::to_string(rng() % keys)});
      }
    }
    ASSERT_EQ(ids(aggregate(specs)), inserted_one_by_one(specs)) << "round " << round;
  }
}

namespace {

// The notices of `specs` with those from `from` on kept as records on the last notice before it, as a producer
// past the cap keeps them.
std::vector<Notice> with_records(const std::vector<Spec>& specs, std::size_t from) {
  // The value of from must be at least 1, since the last notice built here has to exist to hold
  // the records, and at most the number of specs.
  std::vector<Notice> out = make_all(std::vector<Spec>(specs.begin(), specs.begin() + from));
  Notice& holder = out.back();
  // Creates an empty record list, which is present even if no record follows.
  holder.folded_findings.emplace();
  for (std::size_t i = from; i < specs.size(); ++i) {
    const Notice n = make(specs[i]);
    // The reference holds only for this round, because the next emplace_back may move the records.
    FoldedFinding& f = holder.folded_findings->emplace_back();
    // File, observed value and rule are not copied to the record, apart from the example texts
    // below. A case that groups by file or end date must therefore choose a holder that has the
    // same one as its records.
    f.entity_id = copy_text(n.entity_id);
    f.set_scope_key(n.scope_key);
    f.line = n.line;
    f.entity_type = n.entity_type;
    f.whitespace_derived = n.whitespace_derived;
    f.whitespace_candidate = n.whitespace_candidate;
    // What the producers of the rules whose examples are no entity id keep for it.
    if (n.rule_id == "DQ_021") f.example = copy_text(n.observed_value);
    // Reads both fares without a check, so a FAR_010 spec passed as a record needs an observed and
    // an expected value.
    if (n.rule_id == "FAR_010") f.example = *n.observed_value + " \u2194 " + *n.expected_value;
  }
  return out;
}

// What the aggregation writes, without the notice ids, which follow the producer's numbering.
std::vector<std::string> shown_without_ids(const std::vector<Notice>& notices) {
  std::vector<std::string> out;
  for (const Notice& n : notices) {
    const std::string s = show(n);
    // The id is what comes before the first space in the text from show(), so ids used here must
    // not contain one.
    out.push_back(s.substr(s.find(' ') + 1));
  }
  return out;
}

}  // namespace

// Aggregates each list twice, once with every finding built as a notice and once with the later
// ones as records, and demands the same output. Counts, examples, flags and attribution must not
// depend on how a finding was stored.
TEST(Aggregation, RecordsPastTheCapAggregateAsTheNoticesTheyStandFor) {
  struct Case {
    const char* what;
    std::vector<Spec> findings;
    std::size_t records_from;
  };
  // In each case the records change the result, so ignoring them would show. In the first, S9 and
  // S8 are built and the records add S1 twice, S0, S7 and S2: the count is 7 and the examples are
  // S0, S1, S2, S7, S8. In the padded cases the holder is derived but its records are not, so
  // reading the holder's flag for them would give a wrong answer.
  const Case cases[] = {
      {"the smallest ids among the records",
       {{.id = "a", .rule = "STP_042", .entity_id = "S9"},
        {.id = "b", .rule = "STP_042", .entity_id = "S8"},
        {.id = "c", .rule = "STP_042", .entity_id = "S1"},
        {.id = "d", .rule = "STP_042", .entity_id = "S1"},
        {.id = "e", .rule = "STP_042", .entity_id = "S0"},
        {.id = "f", .rule = "STP_042", .entity_id = "S7"},
        {.id = "g", .rule = "STP_042", .entity_id = "S2"}},
       2},
      {"the smallest lines among the records",
       {{.id = "a", .rule = "CLD_003", .entity_id = "WD", .file = "calendar_dates.txt", .line = 90},
        {.id = "b", .rule = "CLD_003", .entity_id = "X", .file = "calendar_dates.txt", .line = 3},
        {.id = "c", .rule = "CLD_003", .entity_id = "Y", .file = "calendar_dates.txt", .line = 2}},
       1},
      {"records of real findings on a padded one stand alone",
       {{.id = "a", .rule = "STP_005", .entity_id = "P1"},
        {.id = "b", .rule = "STP_005", .entity_id = "P2", .derived = true},
        {.id = "c", .rule = "STP_005", .entity_id = "P3"},
        {.id = "d", .rule = "STP_005", .entity_id = "P0"}},
       2},
      {"records of real findings with only a padded one built",
       {{.id = "a", .rule = "TRP_005", .entity_id = "T1", .derived = true},
        {.id = "b", .rule = "TRP_005", .entity_id = "T2"},
        {.id = "c", .rule = "TRP_005", .entity_id = "T0"}},
       1},
      {"the smallest keys of a file among its records",
       {{.id = "a", .rule = "DQ_021", .entity_id = "routes.txt: R, 1", .file = "routes.txt", .observed = "R, 1"},
        {.id = "b", .rule = "DQ_021", .entity_id = "S9", .file = "stops.txt", .observed = "S9"},
        {.id = "c", .rule = "DQ_021", .entity_id = "stops.txt: S1, 2", .file = "stops.txt", .observed = "S1, 2"},
        {.id = "d", .rule = "DQ_021", .entity_id = "S0", .file = "stops.txt", .observed = "S0"}},
       2},
      {"the smallest services of an end date among its records",
       {{.id = "a", .rule = "CAL_008", .entity_id = "C5", .observed = "20260401"},
        {.id = "b", .rule = "CAL_008", .entity_id = "C9", .observed = "20260402"},
        {.id = "c", .rule = "CAL_008", .entity_id = "C1", .observed = "20260402"},
        {.id = "d", .rule = "CAL_008", .entity_id = "C0", .observed = "20260402"}},
       2},
      {"the smallest fare pairs among the records, one of them twice",
       {{.id = "a", .rule = "FAR_010", .entity_id = "F3", .observed = "F3", .expected = "F1"},
        {.id = "b", .rule = "FAR_010", .entity_id = "F0", .observed = "F0", .expected = "F2"},
        {.id = "c", .rule = "FAR_010", .entity_id = "F0", .observed = "F0", .expected = "F1"},
        {.id = "d", .rule = "FAR_010", .entity_id = "F0", .observed = "F0", .expected = "F1"}},
       1},
  };
  for (const Case& c : cases) {
    const std::vector<Notice> built = aggregate(make_all(c.findings));
    const std::vector<Notice> recorded = aggregate(with_records(c.findings, c.records_from));
    EXPECT_EQ(shown_without_ids(recorded), shown_without_ids(built)) << c.what;
    // The sizes are checked by an expectation that does not stop the test, so the loop is bounded
    // by both lists.
    for (std::size_t i = 0; i < built.size() && i < recorded.size(); ++i) {
      EXPECT_EQ(*recorded[i].attribution, *built[i].attribution) << c.what;
      // The records must be used up, otherwise a later step could count them a second time.
      EXPECT_FALSE(recorded[i].folded_findings) << c.what;
    }
  }
}

TEST(Aggregation, RecordsOfFindingsThatStaySingleAreLeftOutUnderTheirKeys) {
  // Latitude findings whose flags disagree stay single; a record has no place among them and is tallied as left
  // out under its duplicate key, which for this rule is the rule's alone.
  const std::vector<Spec> lats = {{.id = "s1", .rule = "STP_004", .entity_id = "P1", .candidate = true},
                                  {.id = "s2", .rule = "STP_004", .entity_id = "P2"},
                                  {.id = "s3", .rule = "STP_004", .entity_id = "P3"},
                                  {.id = "s4", .rule = "STP_004", .entity_id = "P1", .candidate = true}};
  // Opened before the aggregation, so that what gets left out during the call is in the counts
  // taken from it below.
  LeftOutScope scope;
  std::vector<Notice> out = aggregate(with_records(lats, 2));
  std::vector<std::string> listed;
  for (const Notice& n : out) {
    listed.push_back(n.id);
    EXPECT_FALSE(n.folded_findings);
  }
  EXPECT_EQ(listed, (std::vector<std::string>{"s1", "s2"}));
  // The records s3 and s4 both fall under the key STP_004, for which the expected value is 1 and
  // not 2.
  EXPECT_EQ(scope.take_counts(), (std::map<std::string, std::uint64_t>{{"STP_004", 1}}));
}

TEST(Aggregation, AFloodOfRecordsIsAttributedAsOneByOne) {
  // Once the context is only read, a flood of records is attributed in parts side by side: the counts must be those
  // of attributing the records one by one. Its examples are read in parts too; the smallest value lies in the last.
  TypedFeed f;
  f.agency("A");
  // Stops S0 to S49 exist, so a record can name a known stop, a padded form of one, or an id the
  // feed does not have.
  for (int k = 0; k < 50; ++k) f.stop("S" + std::to_string(k));
  Notice holder = make({.id = "h", .rule = "STP_005", .entity_id = "S0"});
  // Overrides the Row that make() sets, so that the holder has the same entity type as its
  // records.
  holder.entity_type = EntityType::Stop;
  holder.folded_findings.emplace();
  // The three kinds of id alternate with k % 3 while the stop number runs with k % 50. As 3 and 50
  // share no factor, every stop also turns up in its padded form.
  for (int k = 0; k < 9000; ++k) {
    FoldedFinding& r = holder.folded_findings->emplace_back();
    const std::string stop = "S" + std::to_string(k % 50);
    r.entity_id = k % 3 == 0 ? stop : k % 3 == 1 ? " " + stop : "X" + std::to_string(k);  // known, padded, unknown
    r.set_scope_key(r.entity_id);
    r.entity_type = EntityType::Stop;
    // A record can itself stand for further findings, and this is their number. Odd records count
    // for two findings, even ones for one.
    r.folded = k % 2;
  }
  // Added last on purpose. Its text sorts before all the others, since "!" is less than "S", so a
  // reader that skips the final part would miss the first example.
  FoldedFinding& last = holder.folded_findings->emplace_back();
  last.entity_id = " !";
  last.set_scope_key(last.entity_id);
  last.entity_type = EntityType::Stop;
  // The holder is copied into the list, which leaves it unchanged for the second run below.
  const std::vector<Notice> one_by_one = aggregate(std::vector<Notice>{holder}, f);
  aggregation::AgencyAttributionContext agency = aggregation::build_agency_context(f.feed);
  // Must come before the aggregation, since attribution in parts needs a context that is no longer
  // written to. The assertion after it stops the test if that is not so, because the comparison
  // would then not cover the parallel path.
  aggregation::build_row_walking_parts(agency);
  ASSERT_TRUE(aggregation::attribution_reads_only(agency));
  aggregation::SharedWhitespaceJoinContext joins(f.feed, f.calendar);
  std::vector<Notice> side_by_side{holder};
  aggregation::aggregate_notices(side_by_side, agency, joins);
  ASSERT_EQ(one_by_one.size(), 1u);
  ASSERT_EQ(side_by_side.size(), 1u);
  EXPECT_EQ(show(side_by_side[0]), show(one_by_one[0]));
  // One for the holder, 4500 for the even records, 9000 for the odd ones and one for the last
  // record make 13502.
  EXPECT_EQ(one_by_one[0].observed_value, "13502");
  // The padded values keep their leading space, which adds to the space of the separator and gives
  // two in a row. Among the padded stops the order is by bytes, so S10 and S11 come before S2.
  EXPECT_EQ(one_by_one[0].details->at("example_stop_ids"), " !,  S0,  S1,  S10,  S11");
  ASSERT_TRUE(one_by_one[0].attribution && side_by_side[0].attribution);
  EXPECT_EQ(*side_by_side[0].attribution, *one_by_one[0].attribution);
  // Known, padded and unknown ids each lead to an outcome of their own, which shows that the
  // compared tallies are not trivial.
  EXPECT_EQ(one_by_one[0].attribution->size(), 3u);
}
