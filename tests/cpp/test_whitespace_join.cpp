/*
 * Checks how a finding about an id is traced to the file whose white space around that id keeps a
 * join from matching. Each test fills a typed feed in memory; most then build a context of id sets
 * and maps from the feed and its calendar. The first tests look at the contents of that context,
 * and a table of cases then looks notices up in it, expecting a file name or nothing. The last
 * test covers the separate check that tells whether any joined id is padded at all.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "aggregation/whitespace_join.hpp"
#include "typed_feed_builder.hpp"

using namespace quellard;
using quellard::testing::TypedFeed;

namespace {

// Four days in a row across one weekend, so a test can pick a service that runs on a weekend or
// one that does not.
constexpr std::uint32_t kFriday = 20260313;
constexpr std::uint32_t kSaturday = 20260314;
constexpr std::uint32_t kSunday = 20260315;
constexpr std::uint32_t kMonday = 20260316;

// Sets just the three fields the cases vary. The entity id has no default, so a case has to say
// std::nullopt when it wants a finding without one.
Notice finding(std::string rule, std::optional<std::string> entity_id, std::optional<std::string> file = {}) {
  Notice n;
  n.rule_id = std::move(rule);
  n.entity_id = std::move(entity_id);
  n.file = std::move(file);
  return n;
}

// Lets a list of record pointers be compared by id. The views borrow the text of the records, so
// the feed must outlive the result.
std::vector<std::string_view> trip_ids(const std::vector<const k2::TripRecord*>& trips) {
  std::vector<std::string_view> out;
  for (const k2::TripRecord* t : trips) out.push_back(t->trip_id);
  return out;
}

}  // namespace

TEST(WhitespaceJoin, WeekendDatesByTheProlepticGregorianCalendar) {
  // The last row holds numbers that are no dates: day 0, month 0 and month 99 among them. They
  // must come back as no weekend instead of being carried over into a neighbouring month.
  const std::pair<std::uint32_t, bool> cases[] = {
      {kFriday, false},  {kSaturday, true}, {kSunday, true}, {kMonday, false}, {20000101, true},  // a Saturday
      {16000302, false},  // a Thursday, before any calendar reform
      {20260300, false}, {20260014, false}, {9999, false},   {114, false},
  };
  for (auto [date, weekend] : cases) EXPECT_EQ(aggregation::is_weekend_date(date), weekend) << date;
}

TEST(WhitespaceJoin, ContextOfTripsRoutesAndServices) {
  TypedFeed f;
  // Trimmed, the first two routes share the id R1, and only the second has a name, a long one. The
  // others trim to R2, whose short name is present but empty, and to the empty text.
  f.route("R1 ").route("R1", std::nullopt, "Long").route("R2 ", std::string()).route("\t");
  // T1 appears twice, with different routes and services but the same shape, to show which of the
  // context's members keep both records and which keep one.
  f.trip("T1", "R1", "WD", "SH1").trip("T2", "R1", "WD").trip("T1", "R2", "SA", "SH1");
  f.feed.trips[1].route_index = 99;    // names no route: listed under the empty id
  f.feed.trips[1].service_index = 99;  // names no service: adds the empty text
  // These rows define services in the calendar files, while runs() gives a service its dates. The
  // two are independent: WD gets dates without a row, and the id of one space gets a row without
  // dates.
  f.calendar_row("S1").calendar_date("S1 ").calendar_date(" ");
  f.runs("S1 ", {kMonday}).runs("WD", {kFriday, kSaturday}).runs("EMPTY", {});
  const aggregation::WhitespaceJoinContext c = aggregation::build_whitespace_join_context(f.feed, f.calendar);

  // The last trip of a repeated id wins the id map; both stay in the route and shape lists.
  EXPECT_EQ(c.trip_by_id.at("T1"), &f.feed.trips[2]);
  // Only the first T1 is listed here, because the second names R2 and T2 lost its route through
  // the index of 99.
  EXPECT_EQ(trip_ids(c.trips_by_route_id.at("R1")), (std::vector<std::string_view>{"T1"}));
  EXPECT_EQ(trip_ids(c.trips_by_route_id.at("")), (std::vector<std::string_view>{"T2"}));
  EXPECT_EQ(c.trips_by_shape_id.at("SH1"), (std::vector<std::string_view>{"T1", "T1"}));
  EXPECT_EQ(c.trip_shape_ids, (aggregation::IdSet{"SH1"}));  // shape index 0 adds nothing
  // WD comes from the first trip alone, since the service index of T2 was overwritten. SA comes
  // from the second T1, so a repeated trip id does not drop its service.
  EXPECT_EQ(c.trip_service_ids, (aggregation::IdSet{"WD", "", "SA"}));

  EXPECT_TRUE(c.route_has_name_by_trimmed_id.at("R1"));   // a padded unnamed twin does not hide the name
  EXPECT_FALSE(c.route_has_name_by_trimmed_id.at("R2"));  // an empty name is no name
  EXPECT_FALSE(c.route_has_name_by_trimmed_id.at(""));    // an id of white space only trims to the empty text

  // The ids stand as written, so "S1" and "S1 " are two entries. WD and EMPTY are absent because
  // no calendar row names them, even though both were passed to runs().
  EXPECT_EQ(c.defined_service_ids, (aggregation::IdSet{"S1", "S1 ", " "}));
  const aggregation::ServiceJoinEntry& s1 = c.service_by_trimmed_id.at("S1");
  EXPECT_EQ(s1.calendar_file, "calendar_dates.txt");  // the file of the padded id
  EXPECT_TRUE(s1.active);                             // the padded id has dates
  EXPECT_FALSE(c.service_by_trimmed_id.at("").active);

  EXPECT_EQ(c.active_service_ids, (aggregation::IdSet{"S1 ", "WD"}));  // an empty date set is not active
  // One weekend date is enough: WD runs on Friday and Saturday. "S1 " runs on Monday only and
  // stays out.
  EXPECT_EQ(c.weekend_service_ids, (aggregation::IdSet{"WD"}));
  EXPECT_TRUE(c.weekend_service_ids_trimmed.empty());  // no weekend id is padded: the set as written answers
}

TEST(WhitespaceJoin, TrimmedSetsHoldTheEmptyTextForBlankIds) {
  TypedFeed f;
  // Every set checked below gets at least one padded id. A blank id must not vanish when trimmed:
  // " " as the service, two spaces as the trip and a tab as the stop each become the empty text,
  // beside "T2" and "S2".
  f.trip("T1", "", " ").stop_time("  ", "\t").stop_time("T2 ", " S2");
  const aggregation::WhitespaceJoinContext c = aggregation::build_whitespace_join_context(f.feed, f.calendar);
  EXPECT_EQ(c.trip_service_ids_trimmed, (aggregation::IdSet{""}));
  EXPECT_EQ(c.stop_times_trip_ids_trimmed, (aggregation::IdSet{"", "T2"}));
  EXPECT_EQ(c.stop_times_stop_ids_trimmed, (aggregation::IdSet{"", "S2"}));
}

TEST(WhitespaceJoin, ClassifiesTheFileThatCarriesThePaddedId) {
  using Setup = std::function<void(TypedFeed&)>;
  // Rules about a shape or a route are decided through its trips. For SHP_019, one trip that joins
  // stop_times.txt exactly rules white space out, so "T1 " against "T1" gives nothing when T2
  // matches as written. For XFL_012 the trips are taken in order and an exact join is passed over:
  // T1 matches, "T2 " matches only trimmed, so the answer is trips.txt.
  struct Case {
    const char* what;
    // For STP_020 and SHP_018 the setup adds only the referring side, and the entity id of the
    // notice stands for the other. A finding on "S1 " with "S1" in stop_times.txt gives stops.txt;
    // a finding on "S1" with the id padded there gives stop_times.txt. The ideographic space
    // U+3000 counts as white space too.
    Setup setup;
    // The notice's own file matters for CAL_011: with "WD " padded, the answer is the file the
    // notice names, and calendar.txt when it names none. When the notice's id is clean and the
    // trip's is padded, the answer is trips.txt whatever file the notice names.
    Notice notice;
    // Empty when the ids join exactly, when they differ even once trimmed, when the notice has no
    // entity id, or when the rule is not one of those handled. Rule codes are compared with their
    // case.
    std::optional<std::string_view> file;
  };
  // The side that carries the padding is named. For XFL_002, "T1 " in trips.txt against "T1" in
  // stop_times.txt gives trips.txt, and the reverse gives stop_times.txt. OPR_011 needs some form
  // of the service to be active: a finding on "WD" gives calendar_dates.txt when "WD " is defined
  // there and runs on Monday, but nothing when no form has dates. The TRP rules find the trip by
  // its id as written, so a finding on "T1" gets no answer when the feed holds only "T1 ".
  const Case cases[] = {
      {"trip id padded in trips.txt", [](TypedFeed& f) { f.trip("T1 ").stop_time("T1"); }, finding("XFL_002", "T1 "),
       "trips.txt"},
      {"trip id padded in stop_times.txt", [](TypedFeed& f) { f.trip("T1").stop_time("T1 "); },
       finding("XFL_002", "T1"), "stop_times.txt"},
      {"trip in no stop_times form", [](TypedFeed& f) { f.trip("T1").stop_time("T9"); }, finding("XFL_002", "T1"),
       std::nullopt},
      {"trip that joins exactly", [](TypedFeed& f) { f.trip("T1 ").stop_time("T1 "); }, finding("XFL_002", "T1 "),
       std::nullopt},
      {"stop padded in stops.txt", [](TypedFeed& f) { f.stop_time("T1", "S1"); }, finding("STP_020", "S1 "),
       "stops.txt"},
      {"stop padded in stop_times.txt", [](TypedFeed& f) { f.stop_time("T1", "\u3000S1"); }, finding("STP_020", "S1"),
       "stop_times.txt"},
      {"shape padded in shapes.txt", [](TypedFeed& f) { f.trip("T1", "", "", "SH1"); }, finding("SHP_018", "SH1 "),
       "shapes.txt"},
      {"shape padded in trips.txt", [](TypedFeed& f) { f.trip("T1", "", "", "SH1 "); }, finding("SHP_018", "SH1"),
       "trips.txt"},
      {"shape whose trips all join only trimmed, one padded",
       [](TypedFeed& f) { f.trip("T1 ", "", "", "SH1").trip("T2", "", "", "SH1").stop_time("T1").stop_time("T2 "); },
       finding("SHP_019", "SH1"), "trips.txt"},
      {"shape whose trips are clean, stop_times padded",
       [](TypedFeed& f) { f.trip("T1", "", "", "SH1").stop_time("T1 "); }, finding("SHP_019", "SH1"), "stop_times.txt"},
      {"shape with one trip that joins exactly",
       [](TypedFeed& f) { f.trip("T1 ", "", "", "SH1").trip("T2", "", "", "SH1").stop_time("T1").stop_time("T2"); },
       finding("SHP_019", "SH1"), std::nullopt},
      {"shape that no trip names", [](TypedFeed& f) { f.trip("T1", "", "", "SH1").stop_time("T1 "); },
       finding("SHP_019", "SH2"), std::nullopt},
      {"service padded in calendar_dates.txt", [](TypedFeed& f) { f.trip("T1", "", "WD"); },
       finding("CAL_011", "WD ", "calendar_dates.txt"), "calendar_dates.txt"},
      {"service padded in calendar.txt", [](TypedFeed& f) { f.trip("T1", "", "WD"); },
       finding("CAL_011", "WD ", "calendar.txt"), "calendar.txt"},
      {"padded service of a finding without file", [](TypedFeed& f) { f.trip("T1", "", "WD"); },
       finding("CAL_011", "WD "), "calendar.txt"},
      {"service padded in trips.txt", [](TypedFeed& f) { f.trip("T1", "", " WD"); },
       finding("CAL_011", "WD", "calendar.txt"), "trips.txt"},
      {"inactive service only trips.txt pads",
       [](TypedFeed& f) { f.calendar_row("WD").runs("WD", {kMonday}).trip("T1", "", "WD "); },
       finding("OPR_011", "WD "), "trips.txt"},
      {"inactive clean service, calendar_dates pads it",
       [](TypedFeed& f) { f.calendar_date("WD ").runs("WD ", {kMonday}); }, finding("OPR_011", "WD"),
       "calendar_dates.txt"},
      {"padded id that calendar.txt defines itself",
       [](TypedFeed& f) { f.calendar_row("WD ").calendar_date("WD").runs("WD", {kMonday}); }, finding("OPR_011", "WD "),
       "calendar.txt"},
      {"service that no form makes active", [](TypedFeed& f) { f.calendar_row("WD").runs("WD", {}); },
       finding("OPR_011", "WD "), std::nullopt},
      {"headsign route padded in routes.txt", [](TypedFeed& f) { f.route("R1 ", "1").trip("T1", "R1"); },
       finding("TRP_011", "T1"), "routes.txt"},
      {"headsign route padded in trips.txt", [](TypedFeed& f) { f.route("R1", std::nullopt, "L").trip("T1", "R1 "); },
       finding("TRP_011", "T1"), "trips.txt"},
      {"padded route without names", [](TypedFeed& f) { f.route("R1 ").trip("T1", "R1"); }, finding("TRP_011", "T1"),
       std::nullopt},
      {"service of the trip padded in trips.txt",
       [](TypedFeed& f) { f.calendar_row("WD").runs("WD", {kMonday}).trip("T1", "", "WD "); }, finding("TRP_026", "T1"),
       "trips.txt"},
      {"service of the trip padded in calendar.txt",
       [](TypedFeed& f) { f.calendar_row("WD ").runs("WD ", {kMonday}).trip("T1", "", "WD"); },
       finding("TRP_026", "T1"), "calendar.txt"},
      {"trip whose service is itself active",
       [](TypedFeed& f) { f.calendar_row("WD").runs("WD", {kMonday}).trip("T1", "", "WD"); }, finding("TRP_026", "T1"),
       std::nullopt},
      {"undefined padded service of a trip", [](TypedFeed& f) { f.calendar_date("WD").trip("T1", "", "WD "); },
       finding("TRP_003", "T1"), "trips.txt"},
      {"undefined service, calendar_dates pads it", [](TypedFeed& f) { f.calendar_date("WD ").trip("T1", "", "WD"); },
       finding("TRP_003", "T1"), "calendar_dates.txt"},
      {"trip found only once trimmed", [](TypedFeed& f) { f.calendar_date("WD").trip("T1 ", "", "WD "); },
       finding("TRP_003", "T1"), std::nullopt},
      {"first route trip with trimmed-only stop_times, padded in trips.txt",
       [](TypedFeed& f) { f.trip("T1", "R1").trip("T2 ", "R1").trip("T3", "R1").stop_time("T1").stop_time("T2"); },
       finding("XFL_012", "R1"), "trips.txt"},
      {"first route trip with trimmed-only stop_times, padded in stop_times.txt",
       [](TypedFeed& f) { f.trip("T1", "R1").trip("T2 ", "R1").stop_time("T1 ").stop_time("T2"); },
       finding("XFL_012", "R1"), "stop_times.txt"},
      {"route that no trip names", [](TypedFeed& f) { f.trip("T1", "R1").stop_time("T1 "); }, finding("XFL_012", "R2"),
       std::nullopt},
      {"route whose trip service is padded in trips.txt",
       [](TypedFeed& f) { f.calendar_row("WD").runs("WD", {kMonday}).trip("T1", "R1", "WD "); },
       finding("RTS_016", "R1"), "trips.txt"},
      {"route whose trip service is padded in calendar_dates.txt",
       [](TypedFeed& f) { f.calendar_date("WD ").runs("WD ", {kMonday}).trip("T1", "R1", "WD"); },
       finding("RTS_016", "R1"), "calendar_dates.txt"},
      {"route with no active service in any form", [](TypedFeed& f) { f.calendar_row("WD").trip("T1", "R1", "WD "); },
       finding("RTS_016", "R1"), std::nullopt},
      {"weekend service padded in trips.txt",
       [](TypedFeed& f) {
         // WD runs on Monday only, so T1 joins exactly but has no weekend service and is passed
         // over. T2 names "SA ", which matches the weekend service SA once trimmed, and the
         // padding is in trips.txt.
         f.calendar_row("WD").runs("WD", {kMonday}).calendar_row("SA").runs("SA", {kSaturday});
         f.trip("T1", "R1", "WD").trip("T2", "R1", "SA ");
       },
       finding("OPR_004", "R1"), "trips.txt"},
      {"only the first matching trip counts, even when its service has no entry",
       [](TypedFeed& f) {
         // SA has a Saturday but no calendar row. T1 is the first trip to match a weekend service,
         // through "SA ", and with no entry to consult the search ends empty. T2 alone, with "SU "
         // and a proper row, would have given trips.txt.
         f.runs("SA", {kSaturday}).calendar_row("SU").runs("SU", {kSunday});
         f.trip("T1", "R1", "SA ").trip("T2", "R1", "SU ");
       },
       finding("OPR_004", "R1"), std::nullopt},
      {"finding without entity id", [](TypedFeed& f) { f.trip("T1 ").stop_time("T1"); },
       finding("XFL_002", std::nullopt), std::nullopt},
      {"rule outside the twelve", [](TypedFeed& f) { f.trip("T1 ").stop_time("T1"); }, finding("XFL_003", "T1 "),
       std::nullopt},
      {"rule code in another case", [](TypedFeed& f) { f.trip("T1 ").stop_time("T1"); }, finding("xfl_002", "T1 "),
       std::nullopt},
  };
  for (const Case& c : cases) {
    TypedFeed f;
    c.setup(f);
    // Built only after the setup has filled the feed, because the context points at the feed's own
    // trip records.
    const aggregation::WhitespaceJoinContext context = aggregation::build_whitespace_join_context(f.feed, f.calendar);
    EXPECT_EQ(aggregation::find_whitespace_join_file(context, c.notice), c.file) << c.what;
  }
}

TEST(WhitespaceJoin, PaddedJoinedIdsAreFoundOnEverySide) {
  // Without a padded id on either side of a join, no finding on an unpadded id of its own can follow from one, and
  // the context is never built; each id the context holds, padded alone, must be seen.
  const std::vector<std::pair<const char*, std::function<void(TypedFeed&)>>> cases = {
      {"nothing padded", [](TypedFeed&) {}},
      {"a trip id", [](TypedFeed& f) { f.trip("T9 ", "R1", "WD"); }},
      {"a route a trip names", [](TypedFeed& f) { f.trip("T9", " RX", "WD"); }},
      {"a service a trip names", [](TypedFeed& f) { f.trip("T9", "R1", "WD\t"); }},
      {"a shape a trip names", [](TypedFeed& f) { f.trip("T9", "R1", "WD", "SH "); }},
      {"a route id", [](TypedFeed& f) { f.route(" R1"); }},
      {"a calendar service", [](TypedFeed& f) { f.calendar_row("WD "); }},
      {"a calendar_dates service", [](TypedFeed& f) { f.calendar_date(" HOL"); }},
      {"a service of the calendar", [](TypedFeed& f) { f.runs("SA ", {kSaturday}); }},
      {"a trip of stop_times.txt", [](TypedFeed& f) { f.stop_time(" T1", "S1"); }},
      {"a stop of stop_times.txt", [](TypedFeed& f) { f.stop_time("T1", "S1 "); }},
  };
  for (const auto& [name, pad] : cases) {
    TypedFeed f;
    // A base in which every joined id is clean, so that a true result can come only from the
    // single id the case adds.
    f.route("R1").trip("T1", "R1", "WD", "SH1").calendar_row("WD").runs("WD", {kMonday}).stop_time("T1", "S1");
    pad(f);
    // Compared as text through string_view, since the names are char pointers. Only the case that
    // pads nothing expects false.
    EXPECT_EQ(aggregation::any_joined_id_padded(f.feed, f.calendar), std::string_view(name) != "nothing padded")
        << name;
  }
}
