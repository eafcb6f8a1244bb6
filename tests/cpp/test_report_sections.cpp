/*
 * Checks how a list of notices turns into report sections, scores and a ranked list of fixes.
 * Small builders make notices either from free values or from a registry rule, and most report and
 * priority tests pass them through one helper that runs the full build and returns the renumbered
 * notices, the reports and the metrics together. Other tests call a single stage directly:
 * renumbering, symptom lookup, weights, class scores, sorting or item building. Stages refer to
 * notices by their position in the list, so a symptom index belongs to the exact list it was
 * resolved from. Expected scores are mostly written as 5000 / (sum + 50), which is 100 for an
 * empty sum and falls as weight is added.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <cmath>
#include <map>
#include <random>

#include "k7_reporting/json_writer.hpp"
#include "k7_reporting/report_sections.hpp"
#include "k7_reporting/scores.hpp"
#include "notice_count.hpp"

using namespace quellard;
using namespace quellard::k7;

namespace {

using OptKey = std::optional<std::string>;

// Notices borrow their block list from the rule table; the lists made here are kept for the life of the program.
std::span<const std::string_view> lasting_blocks(const std::vector<std::string>& blocks) {
  // A deque leaves its elements in place when it grows at the end, so views into earlier texts
  // stay valid. In a vector, growth would move the strings, and short ones carry their characters
  // with them.
  static std::deque<std::string> texts;
  static std::deque<std::vector<std::string_view>> lists;
  // Each call gets a list of its own that is not touched after the return, so the span handed out
  // keeps pointing at the same elements.
  auto& list = lists.emplace_back();
  // The view is taken of the stored copy, not of the caller's string, which may be a temporary.
  for (const std::string& b : blocks) list.push_back(texts.emplace_back(b));
  return list;
}

// A notice of a code the registry may not know; class, severity and effort as given.
Notice make(std::string rule, Severity severity, RuleClass rule_class, OptKey scope = std::nullopt,
            std::vector<std::string> blocks = {}, std::uint8_t base_effort = 1) {
  Notice n;
  // The id is built before rule is moved from. Its number is arbitrary: the full report build
  // replaces it with the notice's place in the list.
  n.id = "k4/" + rule + "#99";
  n.rule_id = std::move(rule);
  n.severity = severity;
  n.rule_class = rule_class;
  n.scope_key = std::move(scope);
  n.blocks = lasting_blocks(blocks);
  n.base_effort = base_effort;
  return n;
}

// A notice of a registry rule, with the registry's severity, class, blocks and effort.
Notice registered(std::string rule, OptKey scope = std::nullopt) {
  // The code has to be one the registry holds, because its entry is read right after this check.
  const RuleInfo* info = lookup_rule(rule);
  EXPECT_NE(info, nullptr) << rule;
  std::vector<std::string> blocks(info->blocks.begin(), info->blocks.end());
  return make(std::move(rule), info->severity, info->rule_class, std::move(scope), std::move(blocks),
              info->base_effort);
}

// The copies are identical, id and scope included, so they count as several findings of one rule
// in one scope.
std::vector<Notice> repeat(const Notice& n, int count) { return std::vector<Notice>(count, n); }

std::vector<Notice> join(std::initializer_list<std::vector<Notice>> parts) {
  std::vector<Notice> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Runs the full build with the notices and the coverage flag as the only varying inputs. The list
// is taken by value, so a caller's own vector keeps its old ids; read the new ones from the
// result.
ReportSectionsResult sections(std::vector<Notice> notices, bool coverage = true) {
  return build_report_sections(std::move(notices), nullptr, nullptr, {}, coverage);
}

// Gives the marked notices in list order as rule@scope. An absent scope prints as "-" and an empty
// one as nothing, so "X_001@-" and "X_001@" stay distinct.
std::vector<std::string> symptom_ids(const std::vector<Notice>& notices) {
  SymptomIndex index = resolve_symptoms(notices);
  std::vector<std::string> out;
  for (std::size_t i = 0; i < notices.size(); ++i) {
    if (index.is_symptom[i]) out.push_back(notices[i].rule_id + "@" + notices[i].scope_key.value_or("-"));
  }
  return out;
}

// The pointer leads into r.r9, so the sections must outlive it. Null means the rule got no item,
// as happens when all its notices are symptoms.
const PriorityItem* item_of(const ReportSections& r, std::string_view rule) {
  for (const auto& item : r.r9) {
    if (item.rule_id == rule) return &item;
  }
  return nullptr;
}

// Keeps the order in which the labels were assigned; some tests rely on the first one.
std::vector<std::string> labels(const PriorityItem& item) {
  std::vector<std::string> out;
  for (auto l : item.labels) out.emplace_back(priority_label_name(l));
  return out;
}

std::vector<std::string> ids(const std::vector<ReportItem>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i.notice_id);
  return out;
}

constexpr auto C = Severity::Critical;
constexpr auto H = Severity::High;
constexpr auto M = Severity::Medium;
constexpr auto L = Severity::Low;
constexpr auto I = Severity::Info;
constexpr auto SPEC = RuleClass::Spec;
constexpr auto INTEROP = RuleClass::Interop;
constexpr auto QUALITY = RuleClass::Quality;
constexpr auto ANALYTICS = RuleClass::Analytics;

}  // namespace

TEST(ReportSections, RenumberingKeepsThePrefixAndCountsTheWholeList) {
  std::vector<Notice> notices = {make("ARC_001", C, SPEC), make("STP_001", C, SPEC), make("CAL_015", I, ANALYTICS),
                                 make("X_001", L, QUALITY)};
  notices[0].id = "k1/ARC_001#7";
  // An id without a slash is kept whole as the prefix, so "plain" becomes "plain/STP_001#2".
  notices[1].id = "plain";
  notices[2].id = "k6/CAL_015#40";
  // Only the text before the first slash survives. The rest is rebuilt from rule_id and the
  // position, which turns "k2/a/b#1" into "k2/X_001#4".
  notices[3].id = "k2/a/b#1";
  renumber_notice_ids(notices);
  EXPECT_EQ(notices[0].id, "k1/ARC_001#1");
  EXPECT_EQ(notices[1].id, "plain/STP_001#2");
  EXPECT_EQ(notices[2].id, "k6/CAL_015#3");
  EXPECT_EQ(notices[3].id, "k2/X_001#4");
}

TEST(ReportSections, SymptomsFollowScopeKeys) {
  struct Case {
    const char* name;
    std::vector<Notice> notices;
    std::vector<std::string> symptoms;
  };
  const std::vector<std::string> blocks_x = {"X_001"};
  // In most rows Y_001 blocks X_001, and the scopes decide which X_001 notices are marked. A
  // blocker with a scope reaches equal scopes only, while one without a scope reaches them all.
  const Case cases[] = {
      {"scoped blocker marks its scope only",
       {make("X_001", H, QUALITY, "A"), make("X_001", H, QUALITY, "B"), make("X_001", H, QUALITY),
        make("Y_001", C, SPEC, "A", blocks_x)},
       {"X_001@A"}},
      {"unscoped blocker marks every notice of the rule",
       {make("X_001", H, QUALITY, "A"), make("X_001", H, QUALITY, "B"), make("X_001", H, QUALITY),
        make("Y_001", C, SPEC, std::nullopt, blocks_x)},
       {"X_001@A", "X_001@B", "X_001@-"}},
      {"scoped blocker leaves an unscoped notice alone",
       {make("X_001", H, QUALITY), make("Y_001", C, SPEC, "A", blocks_x)},
       {}},
      {"the empty scope key is not an absent one",
       {make("X_001", H, QUALITY, ""), make("X_001", H, QUALITY), make("Y_001", C, SPEC, "", blocks_x)},
       {"X_001@"}},
      {"a rule blocking itself marks its own scope",
       {make("X_001", H, QUALITY, "A", blocks_x), make("X_001", H, QUALITY, "B")},
       {"X_001@A"}},
      {"symptoms block too, but only directly",
       {make("Z_001", H, QUALITY, "A"), make("X_001", H, QUALITY, "A", {"Z_001"}),
        make("Y_001", C, SPEC, "B", blocks_x)},
       {"Z_001@A"}},
      {"a blocked code without notices marks nothing", {make("Y_001", C, SPEC, "A", {"Q_404"})}, {}},
      {"empty list", {}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(symptom_ids(c.notices), c.symptoms) << c.name;
  }
}

TEST(ReportSections, SymptomIndexGroupsPositionsByRuleAndScope) {
  std::vector<Notice> notices = {make("X_001", H, QUALITY, "A"), make("Y_001", H, QUALITY, "B", {"X_001"}),
                                 make("X_001", H, QUALITY, "A"), make("X_001", H, QUALITY)};
  SymptomIndex index = resolve_symptoms(notices);
  // Only the rules that some notice blocks are filed.
  EXPECT_EQ(index.positions("Y_001", std::string_view("B")), nullptr);
  // Positions come back through a pointer that is null when nothing is filed, so it is checked
  // before it is dereferenced.
  ASSERT_NE(index.positions("X_001", std::string_view("A")), nullptr);
  // Positions are zero-based and ascending: the two X_001 notices in scope A are the first and
  // third of the list.
  EXPECT_EQ(*index.positions("X_001", std::string_view("A")), (std::vector<std::uint32_t>{0, 2}));
  EXPECT_EQ(*index.positions("X_001", std::nullopt), (std::vector<std::uint32_t>{3}));
  // An X_001 notice without a scope is filed, yet asking for the empty scope finds nothing, since
  // the two are separate keys.
  EXPECT_EQ(index.positions("X_001", std::string_view("")), nullptr);
  EXPECT_EQ(index.positions("Z_001", std::nullopt), nullptr);
}

TEST(Scores, WeightsAndMultipliers) {
  // The pairs sit on both sides of each step: up to 5 findings count once, 6 to 50 count 1.5
  // times, and from 51 on they count double.
  for (auto [n, m] : {std::pair{0u, 1.0}, {5u, 1.0}, {6u, 1.5}, {50u, 1.5}, {51u, 2.0}}) {
    EXPECT_EQ(count_multiplier(n), m) << n;
  }
  // Halves round away from zero. 0.25 and 0.125 are exact in binary, so these are true ties: 2.5
  // tenths become 3, where rounding to even would give 0.2.
  EXPECT_EQ(round1(0.25), 0.3);
  EXPECT_EQ(round1(-0.25), -0.3);
  EXPECT_EQ(round2(0.125), 0.13);

  const Notice trp = registered("TRP_026");
  const Notice opr006 = registered("OPR_006");
  // Flags are gathered from a list of notices beforehand, because the weight of one rule can
  // depend on another rule being present.
  const WeightFlags beside_opr011 = weight_flags(std::vector<Notice>{registered("OPR_011")});
  const WeightFlags beside_stm033 = weight_flags(std::vector<Notice>{registered("STM_033")});
  EXPECT_EQ(score_weight(trp, {}), 2.0);
  EXPECT_EQ(score_weight(trp, beside_opr011), 0.0);
  EXPECT_EQ(score_weight(opr006, beside_stm033), 0.0);
  // Each flag acts on its own rule: OPR_011 silences TRP_026 but leaves OPR_006 at 3.0, and
  // STM_033 is what silences OPR_006.
  EXPECT_EQ(score_weight(opr006, beside_opr011), 3.0);
  EXPECT_EQ(score_weight(registered("CAL_015"), {}), 0.0);        // INFO
  EXPECT_EQ(score_weight(make("GEO_009", H, QUALITY), {}), 0.0);  // registry weight 0
  EXPECT_EQ(score_weight(make("Q_404", H, QUALITY), {}), 3.0);    // unknown code: bare severity weight
}

TEST(Scores, ClassScoreCountsEachRuleThroughTheMultiplier) {
  const Notice stp = registered("STP_001");  // CRITICAL SPEC, weight 1
  // A CRITICAL finding weighs 4, so the sums are 4 x 1, 4 x 1.5 twice and 4 x 2. Six findings give
  // 5000 / 56, about 89.3.
  for (auto [count, sum] : {std::pair{5, 4.0}, {6, 6.0}, {50, 6.0}, {51, 8.0}}) {
    EXPECT_DOUBLE_EQ(class_score(repeat(stp, count), SPEC), 5000.0 / (sum + 50.0)) << count;
    EXPECT_EQ(publication_penalty(repeat(stp, count)), sum) << count;
  }
  EXPECT_EQ(class_score({}, SPEC), 100.0);
  EXPECT_EQ(class_score(repeat(stp, 3), QUALITY), 100.0);
  // The penalty is made of CRITICAL SPEC notices alone, so HIGH ones add nothing.
  EXPECT_EQ(publication_penalty(repeat(make("X_001", H, SPEC), 3)), 0.0);
  // Two HIGH rules of three notices each.
  auto two_rules = join({repeat(make("A_001", H, QUALITY), 3), repeat(make("B_001", H, QUALITY), 3)});
  // The multiplier is applied per rule. Neither rule reaches six findings, so the sum is 3 + 3 =
  // 6, although six notices are listed.
  EXPECT_DOUBLE_EQ(class_score(two_rules, QUALITY), 5000.0 / 56.0);
  // The first notice of a rule fixes its weight.
  auto mixed = std::vector<Notice>{make("A_001", L, QUALITY), make("A_001", C, QUALITY)};
  // The LOW notice comes first and sets the weight to 1. Two findings keep the multiplier at 1, so
  // the sum is 1 and the later CRITICAL changes nothing.
  EXPECT_DOUBLE_EQ(class_score(mixed, QUALITY), 5000.0 / 51.0);
  // OPR_011 of any class zeroes TRP_026.
  Notice opr011 = registered("OPR_011");
  // With its class changed, OPR_011 is no longer part of the analytics sum, so the score of 100
  // shows that the flag is read from the whole list and not from one class.
  opr011.rule_class = QUALITY;
  EXPECT_EQ(class_score(std::vector<Notice>{registered("TRP_026"), opr011}, ANALYTICS), 100.0);
  EXPECT_DOUBLE_EQ(class_score(std::vector<Notice>{registered("TRP_026")}, ANALYTICS), 5000.0 / 52.0);
  // The penalty ignores rule weights and adds per rule.
  auto crit = join({repeat(make("A_001", C, SPEC), 2), repeat(make("GEO_009", C, SPEC), 7)});
  // A_001 adds 4 x 1 and GEO_009 adds 4 x 1.5, even though the registry gives GEO_009 weight 0.
  EXPECT_EQ(publication_penalty(crit), 10.0);
}

TEST(Scores, FindingsLeftOutWeighWhetherOrNotTheirRuleIsListed) {
  // STP_001 is CRITICAL SPEC; TRP_026 is not. What the bound left out counts as the listed findings would.
  const Notice stp = registered("STP_001");
  // Left-out findings are given per rule, as a count and a severity, without any notice to point
  // to.
  const LostCounts two_left_out{{"STP_001", {.count = 2, .severity = Severity::Critical}}};
  EXPECT_EQ(publication_penalty(repeat(stp, 3), &two_left_out), publication_penalty(repeat(stp, 5)));
  // None listed: it weighs and blocks all the same.
  const LostCounts five_left_out{{"STP_001", {.count = 5, .severity = Severity::Critical}}};
  // No notices and five left out give the same 4.0 as five listed ones. The class score follows
  // the same path: 5000 / 54.
  EXPECT_EQ(publication_penalty({}, &five_left_out), publication_penalty(repeat(stp, 5)));
  EXPECT_DOUBLE_EQ(class_score({}, SPEC, &five_left_out), class_score(repeat(stp, 5), SPEC));
  EXPECT_TRUE(lost_blocks_publication(&five_left_out));
  // Left out only at a lower severity (a finding its producer made a note of), it does not block.
  const LostCounts noted{{"STP_001", {.count = 5, .severity = Severity::Info}}};
  EXPECT_FALSE(lost_blocks_publication(&noted));
  EXPECT_EQ(publication_penalty({}, &noted), 0.0);
  const LostCounts other{{"TRP_026", {.count = 5, .severity = Severity::Critical}}};
  // CRITICAL alone is not enough to block: TRP_026 is an ANALYTICS rule.
  EXPECT_FALSE(lost_blocks_publication(&other));
  EXPECT_FALSE(lost_blocks_publication(nullptr));
}

TEST(Reports, LeftOutBlockersMakeTheFeedUnpublishable) {
  const LostCounts left_out{{"STP_001", {.count = 1, .severity = Severity::Critical}}};
  const std::vector<Notice> none;
  const ReportSections r = build_reports(none, resolve_symptoms(none), true, &left_out);
  EXPECT_FALSE(r.r1.publishable);
  // The feed is blocked although no id can be named, so an empty blocker list must not be read as
  // publishable.
  EXPECT_TRUE(r.r1.blocker_notice_ids.empty());
  EXPECT_LT(r.r5.pub_score, 100.0);
  // The same empty list without left-out counts is publishable, which ties the result above to
  // those counts alone.
  EXPECT_TRUE(build_reports(none, resolve_symptoms(none), true).r1.publishable);
}

TEST(Reports, NoNotices) {
  for (bool coverage : {true, false}) {
    auto out = sections({}, coverage);
    const ReportSections& r = out.reports;
    // Incomplete coverage is enough to withhold publication, even with no blocker. The scores
    // below stay at 100 either way.
    EXPECT_EQ(r.r1.publishable, coverage);
    EXPECT_EQ(r.r1.coverage_complete, coverage);
    EXPECT_TRUE(r.r1.blocker_notice_ids.empty());
    EXPECT_TRUE(r.r2.empty() && r.r3.empty() && r.r4.empty() && r.r7.empty() && r.r8.empty() && r.r9.empty());
    for (double s :
         {r.r5.score, r.r5.pub_score, r.r5.spec_score, r.r5.interop_score, r.r5.quality_score, r.r5.analytics_score}) {
      EXPECT_EQ(s, 100.0);
    }
    EXPECT_EQ(out.metrics.overall_score, 100.0);
    EXPECT_EQ(out.metrics.coverage_complete, coverage);
  }
}

TEST(Reports, ListReportsTakeTheirNoticesInOrder) {
  std::vector<Notice> notices = {
      registered("STP_001", "S1"),   // CRITICAL SPEC blocker
      registered("SHP_014", "SH1"),  // ANALYTICS, feeds R4 as GEO_010
      registered("STM_033", "T1"),   // INTEROP
      registered("SHP_016", "SH2"),  // QUALITY, feeds R4 as GEO_011
      registered("STP_013", "S2"),   // feeds R7
      registered("GEO_002", "S3"),   // feeds R4 under its own code
      registered("STP_009", "S1"),   // CRITICAL SPEC, a symptom of STP_001 but still a blocker
      make("Q_404", C, SPEC),        // unknown to the registry: in r1 and r2, never in r4 or r7
  };
  auto out = sections(notices);
  const auto& n = out.notices;
  const ReportSections& r = out.reports;
  ASSERT_NOTICES_UP_TO(n, 8);
  EXPECT_EQ(n[2].id, "k4/STM_033#3");
  // Blockers are picked by CRITICAL severity and SPEC class. Q_404 qualifies through the values on
  // the notice itself, without a registry entry.
  EXPECT_EQ(r.r1.blocker_notice_ids, (std::vector<std::string>{n[0].id, n[6].id, n[7].id}));
  EXPECT_FALSE(r.r1.publishable);
  EXPECT_EQ(r.r2.size(), n.size());
  EXPECT_EQ(r.r2[1].display_label, "SHP_014");
  EXPECT_EQ(r.r2[1].report_id, ReportId::R2);
  EXPECT_EQ(ids(r.r3), (std::vector<std::string>{n[1].id, n[5].id}));
  EXPECT_EQ(r.r3[0].report_id, ReportId::R3);
  ASSERT_EQ(r.r4.size(), 3u);
  EXPECT_EQ(ids(r.r4), (std::vector<std::string>{n[1].id, n[3].id, n[5].id}));
  // R4 shows a label of its own for some rules, while R2 lists the same notice under its plain
  // code, SHP_014.
  EXPECT_EQ(r.r4[0].display_label, "GEO_010");
  EXPECT_EQ(r.r4[1].display_label, "GEO_011");
  EXPECT_EQ(r.r4[2].display_label, "GEO_002");
  EXPECT_EQ(r.r4[0].report_id, ReportId::R4);
  EXPECT_EQ(ids(r.r7), (std::vector<std::string>{n[4].id}));
  EXPECT_EQ(r.r7[0].report_id, ReportId::R7);
  EXPECT_EQ(ids(r.r8), (std::vector<std::string>{n[2].id}));
  EXPECT_EQ(r.r8[0].report_id, ReportId::R8);
  for (const auto* list : {&r.r2, &r.r3, &r.r4, &r.r7, &r.r8}) {
    for (const auto& item : *list) EXPECT_TRUE(item.is_primary);
  }
  // The symptom is left out of r9, its blocker is not.
  EXPECT_NE(item_of(r, "STP_001"), nullptr);
  EXPECT_EQ(item_of(r, "STP_009"), nullptr);
  // The four counts add up to the eight notices, so a symptom such as STP_009 is still counted
  // here although it has no priority item.
  EXPECT_EQ(out.metrics.spec_notice_count, 4u);
  EXPECT_EQ(out.metrics.interop_notice_count, 1u);
  EXPECT_EQ(out.metrics.quality_notice_count, 1u);
  EXPECT_EQ(out.metrics.analytics_notice_count, 2u);
}

TEST(Reports, ScoresRecomputedFromTheNoticesAndTheRegistry) {
  std::vector<Notice> notices = join({
      repeat(registered("STP_001", "S1"), 7),
      repeat(registered("AGN_006", "A1"), 2),
      repeat(registered("STM_033", "T1"), 60),
      {registered("TRP_026", "T2"), registered("OPR_011", "WD"), registered("CAL_015")},
      repeat(registered("DQ_005"), 3),
      {registered("GEO_009", "S4"), make("Q_404", M, QUALITY)},
  });
  // The list mixes the special cases: counts in each multiplier step, the TRP_026 and OPR_011
  // pair, an INFO notice, a rule of registry weight 0 and a code the registry lacks.
  auto out = sections(notices);
  // An independent tally: per class and rule, the first notice's weight and the count.
  std::map<int, std::map<std::string, std::pair<double, int>>> tally;
  std::map<std::string, int> critical_spec;
  bool opr011 = false;
  // This needs a pass of its own, since TRP_026 stands before OPR_011 in the list and its weight
  // must already be known when it is tallied.
  for (const auto& n : out.notices) opr011 |= n.rule_id == "OPR_011";
  for (const auto& n : out.notices) {
    const RuleInfo* info = lookup_rule(n.rule_id);
    // Severities are numbered from CRITICAL at 0 to INFO at 4, so they weigh 4 down to 0 before
    // the registry weight is applied. An unknown rule keeps the bare value.
    double w = (4.0 - static_cast<int>(n.severity)) * (info ? info->weight : 1.0);
    if (n.rule_id == "TRP_026" && opr011) w = 0.0;
    auto& entry = tally[static_cast<int>(n.rule_class)][n.rule_id];
    // The count goes up for each notice, but the weight is stored only when the count was still
    // zero, that is, at the rule's first notice.
    if (entry.second++ == 0) entry.first = w;
    if (n.severity == C && n.rule_class == SPEC) ++critical_spec[n.rule_id];
  }
  auto mult = [](int c) { return c < 6 ? 1.0 : c <= 50 ? 1.5 : 2.0; };
  // Indexed by the numeric value of the rule class: spec, interop, quality, analytics. A class
  // without notices keeps a sum of 0 and scores 100.
  double cls[4];
  for (int c = 0; c < 4; ++c) {
    double sum = 0;
    for (const auto& [rule, e] : tally[c]) sum += mult(e.second) * e.first;
    cls[c] = 5000.0 / (sum + 50.0);
  }
  double p = 0;
  // Uses a flat 4 per CRITICAL SPEC rule, with no registry weight. The seven STP_001 notices add
  // 1.5 x 4 = 6.
  for (const auto& [rule, count] : critical_spec) p += mult(count) * 4.0;
  const ScoreReport& r5 = out.reports.r5;
  EXPECT_EQ(r5.spec_score, std::round(cls[0] * 10) / 10);
  EXPECT_EQ(r5.interop_score, std::round(cls[1] * 10) / 10);
  EXPECT_EQ(r5.quality_score, std::round(cls[2] * 10) / 10);
  EXPECT_EQ(r5.analytics_score, std::round(cls[3] * 10) / 10);
  // Spec counts 0.4, interop 0.3, quality 0.2 and analytics 0.1, taken from the unrounded class
  // scores and rounded once at the end.
  EXPECT_EQ(r5.score, std::round((0.3 * cls[1] + 0.4 * cls[0] + 0.2 * cls[2] + 0.1 * cls[3]) * 10) / 10);
  EXPECT_EQ(r5.pub_score, std::round(5000.0 / (p + 50.0) * 10) / 10);
  EXPECT_EQ(out.metrics.overall_score, r5.score);
  EXPECT_LT(r5.spec_score, 100.0);
  EXPECT_LT(r5.interop_score, 100.0);
}

TEST(Reports, OverallScoreFromUnroundedClassScores) {
  // 25 MEDIUM quality rules make the quality sum 50: class scores 100, 100, 50, 100 give 90.0.
  std::vector<Notice> notices;
  // Every notice has a code of its own, so each adds its full 2 and the sum is 50. Twenty-five
  // notices of a single rule would add only 2 x 1.5 = 3.
  for (int i = 0; i < 25; ++i) notices.push_back(make("Q_" + std::to_string(100 + i), M, QUALITY));
  auto out = sections(notices);
  EXPECT_EQ(out.reports.r5.quality_score, 50.0);
  EXPECT_EQ(out.reports.r5.score, 90.0);
  // One LOW quality notice: 5000/51 = 98.039..., the overall score rounds the weighted unrounded sum.
  const ScoreReport one = sections({make("Q_001", L, QUALITY)}).reports.r5;
  EXPECT_EQ(one.quality_score, 98.0);
  // 30 + 40 + 19.608 + 10 = 99.608, which rounds to 99.6.
  EXPECT_EQ(one.score, std::round((0.3 * 100 + 0.4 * 100 + 0.2 * (5000.0 / 51) + 0.1 * 100) * 10) / 10);
}

TEST(PriorityItems, WorkedExample) {
  auto out = sections({registered("STP_001", "S1")});
  ASSERT_EQ(out.reports.r9.size(), 1u);
  const PriorityItem& item = out.reports.r9[0];
  EXPECT_EQ(item.rule_id, "STP_001");
  EXPECT_EQ(labels(item), (std::vector<std::string>{"blocker", "quick-win", "single", "high-impact"}));
  EXPECT_EQ(item.priority_score, 4.0);
  // Removing the only notice lifts the spec score from 5000 / 54 = 92.59 to 100. At the spec share
  // of 0.4 that gives 2.96, rounded to 3.0; the publication score has no share and gains the full
  // 7.4.
  EXPECT_EQ(item.score_delta, 3.0);
  EXPECT_EQ(item.pub_score_delta, 7.4);
  EXPECT_EQ(item.fix_effort, 1.0);
  EXPECT_EQ(item.base_effort, 1);
  EXPECT_EQ(item.affected_instance_count, 1u);
  EXPECT_EQ(item.realized_dependent_count, 0u);
  EXPECT_EQ(item.notice_ids, (std::vector<std::string>{"k4/STP_001#1"}));
}

TEST(PriorityItems, LabelsAndEffort) {
  struct Case {
    const char* name;
    Notice notice;
    int count;
    std::vector<std::string> labels;
    double fix_effort;
  };
  // The expected effort is the base effort times the count multiplier, for instance 3 x 1.5 = 4.5
  // for 20 notices and 2 x 2 = 4 for 51. Labels are compared in order.
  const Case cases[] = {
      {"21 notices are widespread",
       make("Z_001", L, QUALITY, {}, {}, 3),
       21,
       {"widespread", "hard", "high-impact"},
       4.5},
      {"20 notices are neither widespread nor single",
       make("Z_001", L, QUALITY, {}, {}, 3),
       20,
       {"hard", "high-impact"},
       4.5},
      {"base 1 with 6 notices is a quick win", make("Z_001", L, QUALITY, {}, {}, 1), 6, {"quick-win"}, 1.5},
      {"base 2 with 51 notices is hard",
       make("Z_001", L, QUALITY, {}, {}, 2),
       51,
       {"widespread", "hard", "high-impact"},
       4.0},
      {"INFO never a quick win", make("Z_001", I, QUALITY, {}, {}, 1), 1, {"single"}, 1.0},
      {"CRITICAL quality", make("Z_001", C, QUALITY, {}, {}, 2), 1, {"quality", "single"}, 2.0},
      {"LOW quality has no class label", make("Z_001", L, QUALITY, {}, {}, 2), 1, {"single"}, 2.0},
      {"HIGH spec is no blocker", make("Z_001", H, SPEC, {}, {}, 2), 1, {"single"}, 2.0},
      {"interop", make("Z_001", M, INTEROP, {}, {}, 2), 1, {"interop", "single"}, 2.0},
      {"analytics", make("Z_001", L, ANALYTICS, {}, {}, 2), 1, {"analytics", "single"}, 2.0},
  };
  for (const Case& c : cases) {
    auto out = sections(repeat(c.notice, c.count));
    ASSERT_EQ(out.reports.r9.size(), 1u) << c.name;
    const PriorityItem& item = out.reports.r9[0];
    EXPECT_EQ(labels(item), c.labels) << c.name;
    EXPECT_EQ(item.fix_effort, c.fix_effort) << c.name;
    EXPECT_EQ(item.affected_instance_count, static_cast<std::uint32_t>(c.count)) << c.name;
    if (c.notice.severity == I) {
      // INFO weighs nothing, so the item is listed but has no priority.
      EXPECT_EQ(item.priority_score, 0.0);
    }
  }
  // Class and base effort come from the registry when it knows the rule, not from the notice.
  Notice stp = registered("STP_001", "S1");
  // The notice is made to contradict the registry in both fields; the item must still show effort
  // 1 and the blocker label.
  stp.rule_class = QUALITY;
  stp.base_effort = 3;
  auto out = sections({stp});
  EXPECT_EQ(out.reports.r9[0].base_effort, 1);
  EXPECT_EQ(labels(out.reports.r9[0])[0], "blocker");
}

TEST(PriorityItems, RealizedDependentsFollowScopeKeys) {
  const std::vector<std::string> blocks = {"A_001", "A_002", "A_003"};
  // Blocked notices in the group's scope count; another scope does not.
  auto scoped = sections({make("Z_001", H, QUALITY, "s", blocks), make("A_001", L, QUALITY, "s"),
                          make("A_002", L, QUALITY, "s"), make("A_003", L, QUALITY, "t")});
  const PriorityItem* z = item_of(scoped.reports, "Z_001");
  ASSERT_NE(z, nullptr);
  // The count is of blocked rules present in the group's scopes: A_001 and A_002 in "s", but not
  // A_003 in "t". Two are still too few for the propagation label, which appears below with three.
  EXPECT_EQ(z->realized_dependent_count, 2u);
  EXPECT_EQ(std::count(z->labels.begin(), z->labels.end(), PriorityLabel::Propagation), 0);
  // A_003 lies outside the blocker's scope, so it is no symptom and keeps an item of its own.
  EXPECT_NE(item_of(scoped.reports, "A_003"), nullptr);
  EXPECT_EQ(item_of(scoped.reports, "A_001"), nullptr);

  // A second group notice in scope t makes the third count: the test spans all the group's keys.
  auto spanning = sections({make("Z_001", H, QUALITY, "s", blocks), make("Z_001", H, QUALITY, "t"),
                            make("A_001", L, QUALITY, "s"), make("A_002", L, QUALITY, "s"),
                            make("A_003", L, QUALITY, "t")});
  z = item_of(spanning.reports, "Z_001");
  EXPECT_EQ(z->realized_dependent_count, 3u);
  EXPECT_EQ(labels(*z)[0], "propagation");

  // One group notice without a scope key: every blocked rule with any notice counts.
  auto unscoped = sections({make("Z_001", H, QUALITY, std::nullopt, blocks), make("A_001", L, QUALITY, "x"),
                            make("A_002", L, QUALITY), make("A_003", L, QUALITY, "y")});
  EXPECT_EQ(item_of(unscoped.reports, "Z_001")->realized_dependent_count, 3u);
  // The blocker without a scope turns all three others into symptoms, which leaves it as the only
  // item.
  EXPECT_EQ(unscoped.reports.r9.size(), 1u);
}

TEST(PriorityItems, RemovalSetFollowsChainsOfBlocks) {
  // A blocks B blocks C in one scope; weights 4 + 3 + 2 = 9 of the quality class.
  auto chain = sections({make("A_001", C, QUALITY, "s", {"B_001"}), make("B_001", H, QUALITY, "s", {"C_001"}),
                         make("C_001", M, QUALITY, "s"), make("C_001", M, QUALITY, "other")});
  ASSERT_EQ(chain.reports.r9.size(), 2u);  // B is a symptom; C in scope "other" is not
  const PriorityItem* a = item_of(chain.reports, "A_001");
  // W = 4 + 3 + 2 + 2 = 11; removal {A, B, C@s} = 9.
  EXPECT_EQ(a->score_delta, std::round(10 * 0.2 * (5000.0 / 52 - 5000.0 / 61)) / 10);
  // Only directly blocked rules are counted, so this is 1 for B, although the score gain above
  // also includes C, reached through B.
  EXPECT_EQ(a->realized_dependent_count, 1u);
  const PriorityItem* c = item_of(chain.reports, "C_001");
  // The C_001 notice in scope "s" is a symptom and not part of this group. The remaining one keeps
  // its number from the full list, 4.
  EXPECT_EQ(c->notice_ids, (std::vector<std::string>{"k4/C_001#4"}));
  // The sums behind score_delta add the weight of each notice, so the two C_001 notices make 4
  // here, whereas class_score would count the rule once. Removing the one in "other" takes 11 down
  // to 9.
  EXPECT_EQ(c->score_delta, std::round(10 * 0.2 * (5000.0 / 59 - 5000.0 / 61)) / 10);

  // The publication delta counts the CRITICAL SPEC notices removed along the chain.
  auto pub = sections({make("A_001", H, QUALITY, std::nullopt, {"B_001"}), make("B_001", C, SPEC, "s"),
                       make("B_001", C, SPEC, "t"), make("D_001", C, SPEC)});
  const PriorityItem* pa = item_of(pub.reports, "A_001");
  // P = 4 (B, two notices) + 4 (D); removing both B notices leaves 4.
  EXPECT_EQ(pa->pub_score_delta, std::round(10 * (5000.0 / 54 - 5000.0 / 58)) / 10);
  EXPECT_EQ(pa->score_delta,
            std::round(10 * (0.4 * (5000.0 / 54 - 5000.0 / 62) + 0.2 * (5000.0 / 50 - 5000.0 / 53))) / 10);
  EXPECT_EQ(item_of(pub.reports, "B_001"), nullptr);
}

TEST(PriorityItems, GroupsLeaveOutSymptomsAndInfoCal015) {
  Notice cal = registered("CAL_015");
  Notice cal_low = cal;
  // Raised from INFO to LOW, to show that the exclusion depends on the severity as well as on the
  // code.
  cal_low.severity = L;
  auto info_only = sections({cal, cal});
  EXPECT_TRUE(info_only.reports.r9.empty());
  auto mixed = sections({cal, cal_low, cal});
  ASSERT_EQ(mixed.reports.r9.size(), 1u);
  // Only the LOW notice in the middle forms the group; its number 2 counts the INFO notices around
  // it.
  EXPECT_EQ(mixed.reports.r9[0].notice_ids, (std::vector<std::string>{"k4/CAL_015#2"}));
  EXPECT_EQ(mixed.reports.r9[0].affected_instance_count, 1u);
}

TEST(PriorityItems, OrderByTierScoreAndCode) {
  auto out = sections({
      make("ZZ_001", L, ANALYTICS, {}, {}, 3),  // analytics, single: last tier
      make("QQ_006", L, QUALITY, {}, {}, 1),    // quick-win
      make("QQ_005b", L, QUALITY, {}, {}, 1),   // quick-win, same score
      make("QQ_005", L, QUALITY, {}, {}, 1),    // quick-win, same score
      make("AA_001", M, QUALITY, {}, {}, 1),    // quick-win, higher score
      make("XX_001", C, SPEC, {}, {}, 3),       // blocker
      make("YY_001", M, INTEROP, {}, {}, 3),    // interop
  });
  std::vector<std::string> order;
  for (const auto& item : out.reports.r9) order.push_back(item.rule_id);
  // The tier comes first, then the higher score, then the code as text. The three QQ rules tie on
  // score and are given out of order, so only the code comparison can sort them; QQ_005 precedes
  // QQ_005b as its prefix.
  EXPECT_EQ(order, (std::vector<std::string>{"XX_001", "YY_001", "AA_001", "QQ_005", "QQ_005b", "QQ_006", "ZZ_001"}));
}

TEST(PriorityItems, LongListsSortLikeShortOnes) {
  std::mt19937 rng(7);
  std::vector<PriorityItem> items;
  const PriorityLabel tier_labels[] = {PriorityLabel::Blocker, PriorityLabel::Interop, PriorityLabel::Hard};
  for (int i = 0; i < 45; ++i) {
    PriorityItem item;
    item.rule_id = "R_" + std::to_string(100 + i);
    item.labels = {tier_labels[rng() % 3]};
    // Three tiers and four scores give at most twelve combinations for 45 items, so ties are
    // certain and the code has to settle them. The codes are distinct, so there is exactly one
    // right order.
    item.priority_score = static_cast<double>(rng() % 4);
    items.push_back(item);
  }
  std::shuffle(items.begin(), items.end(), rng);
  std::vector<PriorityItem> expected = items;
  std::stable_sort(expected.begin(), expected.end(), priority_item_less);
  sort_priority_items(items);
  for (std::size_t i = 0; i < items.size(); ++i) EXPECT_EQ(items[i].rule_id, expected[i].rule_id) << i;

  // NaN scores compare equal: the sort neither crashes nor loses items.
  std::vector<PriorityItem> with_nan(items.begin(), items.begin() + 30);
  // Every third item gets a NaN score. As NaN ties with any score, the order within a tier is not
  // well defined, and only the size and the tier order are checked afterwards.
  for (std::size_t i = 0; i < with_nan.size(); i += 3) with_nan[i].priority_score = std::nan("");
  sort_priority_items(with_nan);
  EXPECT_EQ(with_nan.size(), 30u);
  for (std::size_t i = 1; i < with_nan.size(); ++i) {
    EXPECT_LE(priority_tier(with_nan[i - 1]), priority_tier(with_nan[i]));
  }
}

TEST(PriorityItems, ALargeGroupListsItsIdsInItsOrder) {
  // Every other notice of a long list in one group, long enough for its ids to be copied in parts.
  std::vector<Notice> notices(40000);
  PriorityGroup group{"X_001", {}};
  for (std::size_t i = 0; i < notices.size(); ++i) {
    notices[i].rule_id = "X_001";
    notices[i].id = "n" + std::to_string(i);
    // Takes the odd positions, so the group holds 20000 of the 40000 notices and its k-th entry is
    // position 2k + 1.
    if (i % 2 == 1) group.positions.push_back(static_cast<std::uint32_t>(i));
  }
  const SymptomIndex symptoms;
  const PriorityInputs inputs{.notices = notices, .symptoms = symptoms, .flags = {}};
  // Items are built directly, without the renumbering of the full build, so the ids stay "n1",
  // "n3" and so on up to "n39999".
  const std::vector<PriorityItem> items = build_priority_items(std::span<const PriorityGroup>(&group, 1), inputs);
  ASSERT_EQ(items.size(), 1u);
  // The sizes must match before the loop, which indexes notice_ids by the group's positions.
  ASSERT_EQ(items[0].notice_ids.size(), group.positions.size());
  for (std::size_t k = 0; k < group.positions.size(); ++k) {
    ASSERT_EQ(items[0].notice_ids[k], "n" + std::to_string(2 * k + 1)) << k;
  }
}
