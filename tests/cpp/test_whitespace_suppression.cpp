/*
 * Checks that findings which merely follow from white space around an id are removed when the file
 * at fault already has a DQ_016 finding. Compact specs become notices, the suppression runs over
 * them with a feed, its calendar and the counts withheld earlier, and what remains is rendered as
 * short strings for comparison. A removed finding is not lost: its count and rule go into the
 * details of the DQ_016 notices of that file. A second test runs a long list to check that tally
 * and the order of what is kept.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "k7_reporting/whitespace_suppression.hpp"
#include "typed_feed_builder.hpp"

using namespace quellard;
using quellard::testing::TypedFeed;

namespace {

// Each member has a default, so a case names only the fields it depends on. Designated
// initializers must follow the order of declaration, so moving a member breaks the cases that use
// it.
struct Spec {
  std::string rule = {};
  std::optional<std::string> file = {};
  std::optional<std::string> field = {};
  std::optional<std::string> observed = {};
  std::optional<std::string> entity_id = {};
  bool derived = false;
  bool candidate = false;
  Details details = {};
};

Notice make(const Spec& s) {
  Notice n;
  n.rule_id = s.rule;
  n.file = s.file;
  n.field = s.field;
  n.observed_value = s.observed;
  n.entity_id = s.entity_id;
  n.whitespace_derived = s.derived;
  n.whitespace_candidate = s.candidate;
  // Left unset when the spec has none, so that a notice without details stays distinct from one
  // with an empty set.
  if (!s.details.empty()) n.details = s.details;
  return n;
}

Spec dq016(std::optional<std::string> file) { return {.rule = "DQ_016", .file = std::move(file)}; }
// Marks the finding as derived from white space, which is enough to remove it when its own file is
// flagged, without any look at its ids.
Spec derived(std::string rule, std::string file) {
  return {.rule = std::move(rule), .file = std::move(file), .derived = true};
}

// "RULE@file" per kept notice, with its suppression details when it has them.
std::vector<std::string> show(const std::vector<Notice>& notices) {
  std::vector<std::string> out;
  for (const Notice& n : notices) {
    std::string s = n.rule_id + "@" + n.file.value_or("-");
    // The details are part of the string, so a case also fails when an annotation is added, lost
    // or left at an old value.
    if (n.details) {
      for (const auto& [k, v] : *n.details) s += " " + k + "=" + v;
    }
    out.push_back(s);
  }
  return out;
}

}  // namespace

TEST(WhitespaceSuppression, RemovesDerivativesOfFilesWithAWhitespaceFinding) {
  using Setup = std::function<void(TypedFeed&)>;
  struct Case {
    const char* what;
    // Fills the ids that observed values are tested against. Which ids count depends on the rule:
    // with "T1" in trips.txt and "T1 " in stop_times.txt, XFL_002 on T1 is removed because it
    // looks at the trips with stop times, while XFL_003 on T1 is kept because it looks at the
    // trips themselves.
    Setup setup;
    // Columns and observed values are both split at "|" and paired by position until the shorter
    // list ends. With "S1 " and "R1 " in the feed, columns stop_id|route_id and values " |R1|S1"
    // skip the blank, match R1 and ignore S1, so the finding goes. Values "S9|R9|S1" match nothing
    // in the first two pairs, so that finding stays.
    std::vector<Spec> notices;
    // Findings counted earlier without being in the list, by file and then by rule. They join the
    // tally only where the file has a DQ_016: one removed FAR_003 and two withheld FAR_008 make 3,
    // while the 5 for routes.txt appear nowhere.
    k2::WithheldCounts withheld;
    // In the order of the input. An annotated DQ_016 keeps its place and its other details, but a
    // count it already had is replaced: 99 becomes 1.
    std::vector<std::string> kept;
  };
  const Setup none = [](TypedFeed&) {};
  const std::string count = " suppressed_derivative_count=";
  // The file blamed is not always the finding's own. A whitespace_join_file detail of trips.txt
  // removes the finding when trips.txt is flagged; if it is not, the derived flag and the
  // finding's own file still decide. A clean reference S1 to a stop stored as "S1 " is tallied
  // under stops.txt. In the other direction, a padded value " R1" that names the known route R1 is
  // removed only when marked as a candidate. A key that occurs twice once trimmed is a real
  // duplicate, so its finding stays even when marked derived.
  const Case cases[] = {
      {"no DQ_016: nothing removed, nothing read",
       none,
       {derived("RTS_004", "routes.txt"),
        {.rule = "XFL_002", .file = "trips.txt", .details = {{"whitespace_join_file", "trips.txt"}}}},
       {{"routes.txt", {{"FAR_008", 2}}}},
       {"RTS_004@routes.txt", "XFL_002@trips.txt whitespace_join_file=trips.txt"}},
      {"a DQ_016 without file names no file",
       none,
       {dq016(std::nullopt), derived("RTS_004", "routes.txt")},
       {},
       {"DQ_016@-", "RTS_004@routes.txt"}},
      {"derived finding of a flagged file",
       none,
       {derived("RTS_004", "routes.txt"), dq016("routes.txt"), derived("AGN_002", "agency.txt")},
       {},
       {"DQ_016@routes.txt" + count + "1 suppressed_derivative_rules=RTS_004", "AGN_002@agency.txt"}},
      {"derived finding without file",
       none,
       {{.rule = "RTS_004", .derived = true}, dq016("routes.txt")},
       {},
       {"RTS_004@-", "DQ_016@routes.txt"}},
      {"join-file detail names the file, not the finding's own",
       none,
       {{.rule = "XFL_002", .file = "stop_times.txt", .details = {{"whitespace_join_file", "trips.txt"}}},
        dq016("trips.txt")},
       {},
       {"DQ_016@trips.txt" + count + "1 suppressed_derivative_rules=XFL_002"}},
      {"join file unflagged: the later stages still apply",
       none,
       {{.rule = "XFL_002",
         .file = "stop_times.txt",
         .derived = true,
         .details = {{"whitespace_join_file", "trips.txt"}}},
        dq016("stop_times.txt")},
       {},
       {"DQ_016@stop_times.txt" + count + "1 suppressed_derivative_rules=XFL_002"}},
      {"classified through the join context",
       [](TypedFeed& f) { f.trip("T1 ").stop_time("T1"); },
       {{.rule = "XFL_002", .file = "stop_times.txt", .entity_id = "T1 "}, dq016("trips.txt")},
       {},
       {"DQ_016@trips.txt" + count + "1 suppressed_derivative_rules=XFL_002"}},
      {"XFL_002 trip ids are tested against the trips with stop times",
       [](TypedFeed& f) { f.trip("T1").trip("T2 ").stop_time("T1 ").stop_time("T2 "); },
       {{.rule = "XFL_002", .file = "trips.txt", .field = "trip_id", .observed = "T1"},
        {.rule = "XFL_003", .file = "trips.txt", .field = "trip_id", .observed = "T1"},
        {.rule = "XFL_003", .file = "trips.txt", .field = "trip_id", .observed = "T2"},
        dq016("trips.txt")},
       {},
       {"XFL_003@trips.txt", "DQ_016@trips.txt" + count + "2 suppressed_derivative_rules=XFL_002, XFL_003"}},
      {"FRL_001 fare ids are tested against fare_attributes.txt only",
       [](TypedFeed& f) { f.fare_rule("F1 ").fare_attribute("F2 "); },
       {{.rule = "FRL_001", .file = "fare_rules.txt", .field = "fare_id", .observed = "F1"},
        {.rule = "FRL_002", .file = "fare_rules.txt", .field = "fare_id", .observed = "F1"},
        {.rule = "FRL_001", .file = "fare_rules.txt", .field = "fare_id", .observed = "F2"},
        dq016("fare_rules.txt")},
       {},
       {"FRL_001@fare_rules.txt", "DQ_016@fare_rules.txt" + count + "2 suppressed_derivative_rules=FRL_001, FRL_002"}},
      {"a candidate whose value is a known id once trimmed",
       [](TypedFeed& f) { f.route("R1"); },
       {{.rule = "XFL_001", .file = "trips.txt", .field = "route_id", .observed = " R1", .candidate = true},
        {.rule = "XFL_001", .file = "trips.txt", .field = "route_id", .observed = " R1"},
        {.rule = "XFL_001", .file = "trips.txt", .field = "route_id", .observed = "R9", .candidate = true},
        dq016("trips.txt")},
       {},
       {"XFL_001@trips.txt", "XFL_001@trips.txt",
        "DQ_016@trips.txt" + count + "1 suppressed_derivative_rules=XFL_001"}},
      {"a candidate without value",
       [](TypedFeed& f) { f.route("R1"); },
       {{.rule = "XFL_001", .file = "trips.txt", .field = "route_id", .candidate = true}, dq016("trips.txt")},
       {},
       {"XFL_001@trips.txt", "DQ_016@trips.txt"}},
      {"from and to stops are stop ids",
       [](TypedFeed& f) { f.stop("S1 ").stop("S2 "); },
       {{.rule = "TRF_002",
         .file = "transfers.txt",
         .field = "from_stop_id|to_stop_id",
         .observed = "S1|S2",
         .candidate = true},
        dq016("transfers.txt")},
       {},
       {"DQ_016@transfers.txt" + count + "1 suppressed_derivative_rules=TRF_002"}},
      {"a clean reference to a padded key counts under the key's file",
       [](TypedFeed& f) { f.stop("S1 "); },
       {{.rule = "STM_002", .file = "stop_times.txt", .field = "stop_id", .observed = "S1"},
        {.rule = "STM_002", .file = "stop_times.txt", .field = "stop_id", .observed = "S9"},
        dq016("stops.txt")},
       {},
       {"STM_002@stop_times.txt", "DQ_016@stops.txt" + count + "1 suppressed_derivative_rules=STM_002"}},
      {"a key given twice once trimmed is never the padding's",
       [](TypedFeed& f) { f.stop("S1 ").stop("S1 "); },
       {{.rule = "STP_001", .file = "stops.txt", .field = "stop_id", .observed = "S1 ", .derived = true},
        dq016("stops.txt")},
       {},
       {"STP_001@stops.txt", "DQ_016@stops.txt"}},
      {"columns that select no id set decide nothing",
       [](TypedFeed& f) { f.stop("S1 ").stop("S2 "); },
       {{.rule = "TRN_004", .file = "translations.txt", .field = "record_id", .observed = "S1", .candidate = true},
        dq016("translations.txt")},
       {},
       {"TRN_004@translations.txt", "DQ_016@translations.txt"}},
      {"pairs end with the shorter list; a blank value is skipped",
       [](TypedFeed& f) { f.stop("S1 ").route("R1 "); },
       {{.rule = "X_1", .file = "a.txt", .field = "stop_id|route_id", .observed = " |R1|S1"},
        {.rule = "X_2", .file = "a.txt", .field = "stop_id|route_id", .observed = "S9|R9|S1"},
        {.rule = "X_3", .file = "a.txt", .field = "stop_id|route_id|trip_id", .observed = "S1"},
        dq016("a.txt")},
       {},
       {"X_2@a.txt", "DQ_016@a.txt" + count + "2 suppressed_derivative_rules=X_1, X_3"}},
      {"zone ids come from the stops' zone_id cells",
       [](TypedFeed& f) { f.stop("S1", "Z1 ").stop("S2"); },
       {{.rule = "FAR_005", .file = "fare_rules.txt", .field = "origin_id", .observed = "Z1"}, dq016("fare_rules.txt")},
       {},
       {"DQ_016@fare_rules.txt" + count + "1 suppressed_derivative_rules=FAR_005"}},
      {"withheld counts join the tally of a flagged file",
       none,
       {derived("FAR_003", "fare_attributes.txt"), dq016("fare_attributes.txt")},
       {{"fare_attributes.txt", {{"FAR_008", 2}}}, {"routes.txt", {{"RTS_004", 5}}}},
       {"DQ_016@fare_attributes.txt" + count + "3 suppressed_derivative_rules=FAR_003, FAR_008"}},
      {"every DQ_016 of the file is annotated; other details stay",
       none,
       {dq016("routes.txt"),
        derived("RTS_004", "routes.txt"),
        {.rule = "DQ_016",
         .file = "routes.txt",
         .details = {{"suppressed_derivative_count", "99"}, {"affected_rows", "4"}}}},
       {},
       {"DQ_016@routes.txt" + count + "1 suppressed_derivative_rules=RTS_004",
        "DQ_016@routes.txt affected_rows=4" + count + "1 suppressed_derivative_rules=RTS_004"}},
  };
  for (const Case& c : cases) {
    // A new feed for each case, since ids left from an earlier one could make a value known and
    // change the outcome.
    TypedFeed f;
    c.setup(f);
    std::vector<Notice> notices;
    for (const Spec& s : c.notices) notices.push_back(make(s));
    // The list is handed over by move and the result is a new list, so the notices are built from
    // the specs again for each case.
    EXPECT_EQ(show(k7::suppress_whitespace_derivatives(std::move(notices), f.feed, f.calendar, c.withheld)), c.kept)
        << c.what;
  }
}

TEST(WhitespaceSuppression, ALongListIsTalliedAcrossItsParts) {
  // Derivatives of two rules in every part of a list walked in parts, findings of an unflagged file between them,
  // and a DQ_016 at each end: every derivative counts once, and the rest keeps its order.
  std::vector<Notice> notices{make(dq016("a.txt"))};
  // Of the 9000 findings, every third is X_2 in b.txt and stays. The other 6000 are split evenly
  // between X_1 and X_3 in a.txt and are removed.
  std::vector<std::string> kept{"DQ_016@a.txt suppressed_derivative_count=6000 suppressed_derivative_rules=X_1, X_3"};
  for (int i = 0; i < 9000; ++i) {
    if (i % 3 == 1) {
      // Derived as well, but b.txt has no DQ_016, so these must survive. The entity id records the
      // position in the input, for the order check at the end.
      notices.push_back(make({.rule = "X_2", .file = "b.txt", .entity_id = std::to_string(i), .derived = true}));
      kept.push_back("X_2@b.txt");
    } else {
      notices.push_back(make(derived(i % 3 == 0 ? "X_1" : "X_3", "a.txt")));
    }
  }
  notices.push_back(make(dq016("a.txt")));
  // The closing DQ_016 must carry the same totals as the opening one, including derivatives that
  // come before it in the list.
  kept.push_back(kept.front());
  TypedFeed f;
  std::vector<Notice> left = k7::suppress_whitespace_derivatives(std::move(notices), f.feed, f.calendar, {});
  EXPECT_EQ(show(left), kept);
  // The bounds leave out the DQ_016 at each end, which has no entity id. The kept finding at
  // position i came from input number 3 * (i - 1) + 1 = 3i - 2: position 1 holds "1", and position
  // 3000 holds "8998".
  for (std::size_t i = 1; i + 1 < left.size(); ++i) ASSERT_EQ(*left[i].entity_id, std::to_string(3 * i - 2));
}
