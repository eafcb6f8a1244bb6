#pragma once
// Class scores, the publication penalty, r4 items and the fix-priority items of r9.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/notice.hpp"
#include "k7_reporting/report.hpp"
#include "k7_reporting/report_sections.hpp"

namespace quellard::k7 {

// 4.0, 3.0, 2.0, 1.0 or 0.0 for CRITICAL to INFO.
double severity_weight(Severity s);
// 1.0 below 6, 1.5 from 6 to 50, 2.0 from 51.
double count_multiplier(std::uint32_t n);
// Halfway cases away from zero: round(10x)/10 and round(100x)/100.
double round1(double x);
double round2(double x);

// The rules of a notice list whose findings make those of another rule weigh nothing (the other rule's row names
// them as weightless_beside).
struct WeightFlags {
  std::vector<std::string_view> present;
  bool holds(std::string_view rule_id) const;
};
// The flags of a whole notice list.
WeightFlags weight_flags(std::span<const Notice> notices);
// A notice's score weight: severity weight times the rule's registry weight; nothing beside the rule its row names.
double score_weight(const Notice& notice, const WeightFlags& flags);
// True when the bound left out a CRITICAL finding of a SPEC rule: the feed is not publishable, listed or not.
bool lost_blocks_publication(const LostCounts* lost);

// The four class scores (class_score, by RuleClass) and the publication penalty of one notice list, in one walk.
struct ScoreSums {
  std::array<double, 4> class_scores{};
  double publication_penalty = 0.0;
};
ScoreSums score_sums(std::span<const Notice> notices, const WeightFlags& flags, const LostCounts* lost = nullptr);
// 5000 / (S + 50) over the class's rules, each counted once with its first notice's weight and multiplied by
// the count of its findings, those `lost` holds included (a rule `lost` alone holds weighs at its gravest severity
// left out); unrounded.
double class_score(std::span<const Notice> notices, RuleClass rule_class, const LostCounts* lost = nullptr);
// The penalty of the CRITICAL SPEC findings: per rule, count_multiplier(count) times 4.0, the rule's findings that
// `lost` holds counted with it, listed or not.
double publication_penalty(std::span<const Notice> notices, const LostCounts* lost = nullptr);

// The r4 item of the next notice at or after `cursor` whose rule feeds R4, advancing `cursor` past it.
std::optional<ReportItem> next_r4_item(std::span<const Notice> notices, std::size_t& cursor);

// What every priority item is computed against.
struct PriorityInputs {
  std::span<const Notice> notices;
  const SymptomIndex& symptoms;
  WeightFlags flags;
  std::array<double, 4> class_weight_totals{};  // by RuleClass; 0 for a class without notices
  double publication_penalty = 0.0;
  const LostCounts* lost = nullptr;  // counted with each rule's group
};

// Sets the class weight totals of the inputs' notices, each notice's score weight added to its class's in list order
// and, once per rule, its findings left out weighed as its first listed one; and the publication penalty. One walk.
void weigh_notices(PriorityInputs& inputs);

// One rule's group of notice positions (list order, at least one).
struct PriorityGroup {
  std::string_view rule_id;
  std::vector<std::uint32_t> positions;
};

// The priority item of every group, in group order.
std::vector<PriorityItem> build_priority_items(std::span<const PriorityGroup> groups, const PriorityInputs& inputs);
// 0 for "blocker", then "interop", "propagation", "quick-win", "quality", "widespread"; 6 for none of them.
int priority_tier(const PriorityItem& item);
// Tier ascending, priority score descending (NaN compares equal), rule code ascending by bytes.
bool priority_item_less(const PriorityItem& a, const PriorityItem& b);
// Sorts stably by priority_item_less: insertion for short lists, a merge with one scratch buffer otherwise.
void sort_priority_items(std::vector<PriorityItem>& items);

}  // namespace quellard::k7
