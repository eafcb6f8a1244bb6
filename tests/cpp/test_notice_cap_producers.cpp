// Producers that find something on every row stop building findings at the cap of their rule and file and count
// the rest, so a file of a million bad rows costs the memory of the cap, not of a million findings.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "core/notice_cap.hpp"
#include "k2_file_validation/validators.hpp"
#include "k2_step_testing.hpp"
#include "k4_testing.hpp"
#include "k6_analytics/tasks.hpp"
#include "k6_service_testing.hpp"

using namespace quellard;

namespace {

constexpr std::uint64_t kExtra = 3;

std::size_t count_of(const std::vector<Notice>& notices, std::string_view rule) {
  return std::count_if(notices.begin(), notices.end(), [&](const Notice& n) { return n.rule_id == rule; });
}

}  // namespace

TEST(NoticeCapProducers, RowChecksOfAFileReadWhole) {
  LeftOutScope left_out;
  std::vector<k1::CsvRow> rows;
  for (std::uint64_t i = 0; i < kNoticeCap + kExtra; ++i) rows.push_back({"R" + std::to_string(i), "A1", "", "3"});
  {
    const auto out = k2::validate_routes(k2_testing::make_table(
        "routes.txt", {"route_id", "agency_id", "route_short_name", "route_type"}, std::move(rows)));
    EXPECT_EQ(count_of(out.notices, "RTS_003"), kNoticeCap);
  }
  EXPECT_EQ(left_out.take_counts(), (std::map<std::string, std::uint64_t>{{"RTS_003", kExtra}}));
}

TEST(NoticeCapProducers, AnalyticsOverEveryRow) {
  LeftOutScope left_out;
  k6_service_testing::ServiceFeed f;
  for (std::uint64_t i = 0; i < kNoticeCap + kExtra; ++i) {
    k2::FrequencyRecord r;
    r.trip_id = "T" + std::to_string(i);
    r.headway_secs = 0;
    r.line = i + 2;
    f.feed.frequencies.push_back(std::move(r));
  }
  const std::vector<Notice> found = k6::frequency_headway(f.feed, f.config);
  EXPECT_EQ(count_of(found, "FRQ_010"), kNoticeCap);
  EXPECT_EQ(found.back().line, kNoticeCap + 1);
  EXPECT_EQ(left_out.take_counts(), (std::map<std::string, std::uint64_t>{{"FRQ_010", kExtra}}));
}

namespace {

// Of a rule's notices: how many were built, how many findings they and the records they hold stand for, and how
// many records they hold.
struct Kept {
  std::uint64_t built = 0;
  std::uint64_t findings = 0;
  std::uint64_t records = 0;
  friend bool operator==(const Kept&, const Kept&) = default;
  friend void PrintTo(const Kept& k, std::ostream* os) {
    *os << "built " << k.built << ", findings " << k.findings << ", records " << k.records;
  }
};

Kept kept_of(const std::vector<Notice>& notices, std::string_view rule) {
  Kept k;
  for (const Notice& n : notices) {
    if (n.rule_id != rule) continue;
    ++k.built;
    k.findings += 1 + n.folded;
    if (!n.folded_findings) continue;
    for (const FoldedFinding& f : *n.folded_findings) {
      ++k.records;
      k.findings += 1 + f.folded;
    }
  }
  return k;
}

std::string nth(std::string_view prefix, std::uint64_t i) { return std::string(prefix) + std::to_string(i); }

}  // namespace

// Findings of an aggregated rule each of an entity of its own: past the cap none is built, each is kept as a record
// of what the aggregation pass reads of it (ids the first findings do not share, so no built one stands for them).
TEST(NoticeCapProducers, AggregatedFindingsOfTheirOwnEntitiesPastTheCapAreKeptAsRecords) {
  static const std::uint64_t kAll = kNoticeCap + kExtra;
  struct Case {
    const char* rule;
    std::function<std::vector<Notice>()> run;
  };
  const Case cases[] = {
      {"PTH_012",
       [] {
         // Platforms of a station without entrance, each on a pathway.
         k6_service_testing::ServiceFeed f;
         f.stop("ST", 1u);
         for (std::uint64_t i = 0; i < kAll; ++i) {
           f.stop(nth("P", i), 0u, "ST");
           f.pathway(nth("W", i), nth("P", i), nth("P", i));
         }
         f.build_pathway_graph();
         return k6::pathway_analytics(f.feed, f.derived);
       }},
      {"CAL_008",
       [] {
         // Services that end soon after the day of the run.
         k6_service_testing::ServiceFeed f;
         for (std::uint64_t i = 0; i < kAll; ++i) f.calendar(nth("C", i), {1, 1, 1, 1, 1, 1, 1}, 20260402);
         return k6::calendar_analytics(f.feed, f.derived, f.config, 20260315);
       }},
      {"DQ_021",
       [] {
         // stop_areas.txt rows written twice.
         k6_service_testing::ServiceFeed f;
         for (std::uint64_t i = 0; i < kAll; ++i) {
           k2::StopAreaRecord a;
           a.area_id = nth("A", i);
           a.stop_id = "S";
           f.feed.stop_areas.push_back(a);
           f.feed.stop_areas.push_back(a);
         }
         const FileAvailability every_file{{}, nullptr};
         return k6::data_quality(f.feed, f.derived, f.config, 0, every_file);
       }},
      {"FAR_010",
       [] {
         // Fares each of its own id on the condition set of the first.
         k2::FeedTables feed;
         for (std::uint64_t i = 0; i <= kAll; ++i) {
           k2::FareRuleRecord r;
           r.fare_id = quellard::testing::kept_text(nth("F", i));
           r.route_id = "R";
           r.line = i + 2;
           feed.fare_rules.push_back(std::move(r));
         }
         return k4_testing::run_k4(feed).k4.notices;
       }},
      {"STP_032",
       [] {
         // Platforms without station, each on a pathway and served, in a feed of two agencies.
         k2::FeedTables feed;
         feed.agency.resize(2);
         for (std::uint64_t i = 0; i < kAll; ++i) {
           feed.stops.push_back(k4_testing::stop(nth("P", i), i + 2));
           feed.stop_times.stop_intern.emplace_back(nth("P", i));
           k2::PathwayRecord p;
           p.pathway_id = nth("W", i);
           p.from_stop_id = p.to_stop_id = nth("P", i);
           p.line = i + 2;
           feed.pathways.push_back(std::move(p));
         }
         return k4_testing::run_k4(feed).k4.notices;
       }},
  };
  for (const Case& c : cases) {
    LeftOutScope left_out;
    const Kept k = kept_of(c.run(), c.rule);
    EXPECT_EQ(k, (Kept{kNoticeCap, kAll, kExtra})) << c.rule;
    EXPECT_FALSE(left_out.take_counts().contains(c.rule)) << c.rule;
  }
}

// A FAR_010 finding past the cap that shows a new example takes the place of a built one of its fare whose example
// no longer shows: the records that the built one holds stay with the finding that replaces it.
TEST(NoticeCapProducers, AFindingThatReplacesAHolderOfRecordsKeepsThem) {
  k2::FeedTables feed;
  auto rule = [&](std::string fare, std::string route) {
    k2::FareRuleRecord r;
    r.fare_id = quellard::testing::kept_text(fare);
    r.route_id = quellard::testing::kept_text(route);
    r.line = feed.fare_rules.size() + 2;
    feed.fare_rules.push_back(std::move(r));
  };
  // The pair "second fare <-> first fare" of one condition set.
  auto overlap = [&](const std::string& second, const std::string& first, const std::string& route) {
    rule(first, route);
    rule(second, route);
  };
  // The five smallest examples, four of them of fare C.
  for (const char* first : {"A1", "A2", "A3", "A4"}) overlap("C", first, std::string("K") + first);
  overlap("B", "x", "KB");
  // Up to the cap, fares of their own; the last one built is of fare C and shows no example.
  rule("F", "KF");
  for (std::uint64_t i = 0; i + 6 < kNoticeCap; ++i) rule(nth("X", i), "KF");
  overlap("C", "Z", "KZ");
  // Past it, a fare of its own, kept as a record on the last built, then a new example of fare C.
  rule("Y", "KF");
  overlap("C", "A0", "K0");
  const Kept k = kept_of(k4_testing::run_k4(feed).k4.notices, "FAR_010");
  EXPECT_EQ(k, (Kept{kNoticeCap, kNoticeCap + 2, 1}));
}

TEST(NoticeCapProducers, TheCapIsLoweredOnlyByASettingInItsRange) {
  EXPECT_EQ(notice_cap_from_setting(std::nullopt), kDefaultNoticeCap);
  EXPECT_EQ(notice_cap_from_setting("1000"), 1000u);
  EXPECT_EQ(notice_cap_from_setting("100"), kMinNoticeCap);
  for (const char* bad : {"", "0", "99", "100001", "-5", "1e3", " 1000", "1000x"}) {
    EXPECT_EQ(notice_cap_from_setting(bad), kDefaultNoticeCap) << bad;
  }
}

TEST(NoticeCapProducers, FindingsThrownAwayLeaveNothingCountedOut) {
  // A producer read again (a streamed file, the speed walk over a flood) takes back what its first read left out:
  // counted once more when the budget ends, the report would say twice as many were not listed.
  LeftOutScope scope;
  {
    NoticeBudget thrown;
    for (std::uint64_t i = 0; i < kNoticeCap + kExtra; ++i) thrown.admit("RTS_003", "routes.txt");
    thrown.withdraw();
    NoticeBudget kept;
    for (std::uint64_t i = 0; i < kNoticeCap + kExtra; ++i) kept.admit("RTS_003", "routes.txt");
  }
  const auto counts = scope.take_counts();
  ASSERT_EQ(counts.count("RTS_003"), 1U);
  EXPECT_EQ(counts.at("RTS_003"), kExtra);
}

TEST(NoticeCapProducers, AFindingPastTheCapOnTheLineJustCountedIsNotCountedAgain) {
  // A rule keyed by line counts a finding past the cap once per key: a producer raising a line twice in a row (as
  // the last admitted finding and again past the cap, or twice past it) left out one finding, not two. The parts of
  // the key are those the rule's duplicate key reads: no line is line 0, no field the empty field.
  struct Case {
    DedupKey kind;
    std::uint64_t counted;
  };
  struct Past {
    std::optional<std::uint64_t> line;
    std::optional<std::string_view> field;
    std::string_view form;
  };
  const std::uint64_t last = kNoticeCap + 1;
  const std::vector<Past> past = {
      {last, "f", "a"},     // the last admitted one again
      {last, "g", "a"},     // another field
      {last, "g", "b"},     // another form
      {last, "g", "b"},     // the same again
      {last + 1, {}, "b"},  // another line
      {last + 1, "", "b"},  // no field is the empty one
      {{}, "", "b"},        // no line is line 0
      {0, "", "b"},
  };
  for (const Case c : {Case{DedupKey::RuleFileLine, 2}, Case{DedupKey::RuleFileFieldLine, 3},
                       Case{DedupKey::RuleFileFieldLineForm, 4}}) {
    const auto rules = all_rules();
    const auto rule = std::find_if(rules.begin(), rules.end(), [&](const RuleInfo& r) {
      return r.dedup_key == c.kind && !r.handling.aggregated && !keeps_one_per_key(r);
    });
    ASSERT_NE(rule, rules.end()) << static_cast<int>(c.kind);
    const std::string id(rule->code);
    LeftOutScope scope;
    {
      NoticeBudget budget;
      for (std::uint64_t line = 2; line <= last; ++line) {
        LeftOutKey key = left_out_key(EntityType::Trip, "T", line, "f");
        key.form = "a";
        ASSERT_TRUE(budget.admit(id, "stop_times.txt", key));
      }
      for (const Past& p : past) {
        LeftOutKey key = left_out_key(EntityType::Trip, "T", p.line, p.field);
        key.form = p.form;
        EXPECT_FALSE(budget.admit(id, "stop_times.txt", key));
      }
    }
    const auto counts = scope.take_counts();
    EXPECT_EQ(counts.count(id) ? counts.at(id) : 0, c.counted) << id;
  }
}

TEST(NoticeCapProducers, ListsCappedAsOneKeepWhatTheirJoinedListWouldKeep) {
  // Two floods of a cap and more each leave every group about half the list: K2's two lists are then cut as one,
  // the first findings of a group in the first list, the rest in the second.
  LeftOutScope scope(true);
  {
    NoticeBudget flood;
    for (std::uint64_t i = 0; i < kNoticeCap + kExtra; ++i) {
      flood.admit("RTS_003", "routes.txt");
      flood.admit("FRQ_010", "frequencies.txt");
    }
  }
  const std::uint64_t limit = notice_build_limit();
  ASSERT_LT(limit, kNoticeCap);
  const auto notice = [](std::string_view rule, std::string_view file, std::uint64_t line) {
    Notice n;
    n.rule_id = rule;
    n.file = std::string(file);
    n.line = line;
    return n;
  };
  std::vector<Notice> first, second;
  for (std::uint64_t i = 0; i + 2 < limit; ++i) first.push_back(notice("RTS_003", "routes.txt", i + 2));
  first.push_back(notice("FRQ_010", "frequencies.txt", 2));
  for (std::uint64_t i = 0; i < 5; ++i) second.push_back(notice("RTS_003", "routes.txt", limit + i));
  second.push_back(notice("FRQ_010", "frequencies.txt", 3));
  std::vector<Notice>* const lists[] = {&first, &second};
  drop_past_build_limit(lists);
  EXPECT_EQ(first.size(), limit - 1);
  ASSERT_EQ(second.size(), 3U);
  EXPECT_EQ(second[0].line, limit);
  EXPECT_EQ(second[1].line, limit + 1);
  EXPECT_EQ(second[2].rule_id, "FRQ_010");
}
