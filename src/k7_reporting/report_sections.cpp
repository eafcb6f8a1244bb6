#include "k7_reporting/report_sections.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <charconv>
#include <iterator>

#include <boost/unordered/unordered_flat_set.hpp>

#include "core/stage_timer.hpp"
#include "core/worker_pool.hpp"
#include "k7_reporting/scores.hpp"

namespace quellard::k7 {

namespace {

// `expected` is the capacity to reserve up front: the report of every notice would otherwise be copied as it grows.
std::vector<ReportItem> list_report(std::span<const Notice> notices, ReportId id, auto&& admits,
                                    std::size_t expected = 0) {
  std::vector<ReportItem> items;
  items.reserve(expected);
  for (const Notice& n : notices) {
    if (admits(n)) items.push_back(ReportItem{n.id, id, n.rule_id, true});
  }
  return items;
}

bool unranked_at_info(std::string_view rule_id) {
  const RuleInfo* rule = lookup_rule(rule_id);
  return rule && rule->handling.unranked_at_info;
}

bool rule_feeds(const Notice& n, ReportId report) {
  const RuleInfo* rule = lookup_rule(n.rule_id);
  return rule && std::find(rule->reports.begin(), rule->reports.end(), report) != rule->reports.end();
}

// The non-symptom notices of each rule, rules in order of first appearance, without the INFO findings of rules
// whose rows leave those unranked. Notices of one rule come in runs, which find their group once.
std::vector<PriorityGroup> priority_groups(std::span<const Notice> notices, const SymptomIndex& symptoms) {
  std::vector<PriorityGroup> groups;
  boost::unordered_flat_map<std::string_view, std::size_t> group_of;
  constexpr std::size_t kNone = SIZE_MAX;
  const std::string* run = nullptr;
  bool unranked = false;
  std::size_t group = kNone;
  for (std::size_t i = 0; i < notices.size(); ++i) {
    const Notice& n = notices[i];
    if (!run || n.rule_id != *run) {
      run = &n.rule_id;
      unranked = unranked_at_info(n.rule_id);
      group = kNone;
    }
    if (n.severity == Severity::Info && unranked) continue;
    if (symptoms.is_symptom[i]) continue;
    if (group == kNone) {
      auto [it, inserted] = group_of.try_emplace(n.rule_id, groups.size());
      if (inserted) groups.push_back(PriorityGroup{n.rule_id, {}});
      group = it->second;
    }
    groups[group].positions.push_back(static_cast<std::uint32_t>(i));
  }
  return groups;
}

}  // namespace

const std::vector<std::uint32_t>* SymptomIndex::positions(std::string_view code, const ScopeKey& scope) const {
  auto rule = notices_by_rule.find(code);
  if (rule == notices_by_rule.end()) return nullptr;
  auto list = rule->second.find(scope);
  return list == rule->second.end() ? nullptr : &list->second;
}

void renumber_notice_id(Notice& n, std::size_t position) {
  // Written over its old text past the prefix, whose capacity mostly holds it.
  char digits[24];
  char* end = std::to_chars(digits, digits + sizeof digits, position + 1).ptr;
  n.id.resize(std::min(n.id.find('/'), n.id.size()));
  n.id.append("/").append(n.rule_id).append("#").append(digits, end);
}

void renumber_notice_ids(std::vector<Notice>& notices) {
  constexpr std::size_t kPart = 16384;
  run_on_pool((notices.size() + kPart - 1) / kPart, [&](std::size_t part) {
    const std::size_t last = std::min(notices.size(), (part + 1) * kPart);
    for (std::size_t i = part * kPart; i < last; ++i) renumber_notice_id(notices[i], i);
  });
}

SymptomIndex resolve_symptoms(std::span<const Notice> notices) {
  SymptomIndex index;
  index.is_symptom.assign(notices.size(), 0);
  // Only the rules some notice blocks are ever looked up: tens of thousands of findings of a rule nothing blocks
  // are not filed.
  boost::unordered_flat_set<std::string_view> blocked;
  for (const Notice& n : notices) blocked.insert(n.blocks.begin(), n.blocks.end());
  if (!blocked.empty()) {
    for (std::size_t i = 0; i < notices.size(); ++i) {
      const Notice& n = notices[i];
      if (!blocked.contains(std::string_view(n.rule_id))) continue;
      ScopeKey scope = n.scope_key ? ScopeKey(*n.scope_key) : std::nullopt;
      index.notices_by_rule[n.rule_id][scope].push_back(static_cast<std::uint32_t>(i));
    }
  }
  // Marking is idempotent, so a list marked once is skipped: many blockers of one rule stay linear.
  boost::unordered_flat_set<std::string_view> rules_marked_whole;
  boost::unordered_flat_set<const std::vector<std::uint32_t>*> lists_marked;
  auto mark = [&](const std::vector<std::uint32_t>& list) {
    if (!lists_marked.insert(&list).second) return;
    for (std::uint32_t p : list) index.is_symptom[p] = 1;
  };
  for (const Notice& blocker : notices) {
    for (std::string_view code : blocker.blocks) {
      auto rule = index.notices_by_rule.find(std::string_view(code));
      if (rule == index.notices_by_rule.end() || rules_marked_whole.contains(rule->first)) continue;
      if (!blocker.scope_key) {
        rules_marked_whole.insert(rule->first);
        for (const auto& [scope, list] : rule->second) mark(list);
      } else if (auto list = rule->second.find(ScopeKey(std::string_view(*blocker.scope_key)));
                 list != rule->second.end()) {
        mark(list->second);
      }
    }
  }
  return index;
}

std::uint64_t lost_of(const LostCounts* lost, std::string_view rule) {
  if (!lost) return 0;
  auto it = lost->find(rule);
  return it == lost->end() ? 0 : it->second.count;
}

ReportSections build_reports(std::span<const Notice> notices, const SymptomIndex& symptoms, bool coverage_complete,
                             const LostCounts* lost) {
  ReportSections r;
  double spec = 0, interop = 0, quality = 0, analytics = 0, penalty = 0;
  // The sections read the notices only and fill parts of their own, so they are built at once on the pool; their
  // timer lines are written afterwards in this order.
  run_timed_side_by_side({
      {"K7::r1",
       [&] {
         for (const Notice& n : notices) {
           if (n.severity == Severity::Critical && n.rule_class == RuleClass::Spec) {
             r.r1.blocker_notice_ids.push_back(n.id);
           }
         }
         // Blockers the bound left out are counted in capped_totals, and block all the same.
         r.r1.publishable = r.r1.blocker_notice_ids.empty() && !lost_blocks_publication(lost) && coverage_complete;
         r.r1.coverage_complete = coverage_complete;
       }},
      {"K7::r2",
       [&] {
         // An item per notice, made in parts side by side: tens of thousands of findings take milliseconds.
         constexpr std::size_t kPart = 8192;
         r.r2.resize(notices.size());
         run_on_pool((notices.size() + kPart - 1) / kPart, [&](std::size_t part) {
           const std::size_t last = std::min(notices.size(), (part + 1) * kPart);
           for (std::size_t i = part * kPart; i < last; ++i) {
             r.r2[i] = ReportItem{notices[i].id, ReportId::R2, notices[i].rule_id, true};
           }
         });
       }},
      {"K7::r3",
       [&] {
         r.r3 = list_report(notices, ReportId::R3,
                            [](const Notice& n) { return n.rule_class == RuleClass::Analytics; });
       }},
      {"K7::r4",
       [&] {
         std::size_t cursor = 0;
         while (auto item = next_r4_item(notices, cursor)) r.r4.push_back(std::move(*item));
       }},
      {"K7::r5",
       [&] {
         const ScoreSums sums = score_sums(notices, weight_flags(notices), lost);
         spec = sums.class_scores[static_cast<std::size_t>(RuleClass::Spec)];
         interop = sums.class_scores[static_cast<std::size_t>(RuleClass::Interop)];
         quality = sums.class_scores[static_cast<std::size_t>(RuleClass::Quality)];
         analytics = sums.class_scores[static_cast<std::size_t>(RuleClass::Analytics)];
         penalty = sums.publication_penalty;
       }},
      {"K7::r7",
       [&] { r.r7 = list_report(notices, ReportId::R7, [](const Notice& n) { return rule_feeds(n, ReportId::R7); }); }},
      {"K7::r8",
       [&] {
         r.r8 = list_report(notices, ReportId::R8, [](const Notice& n) { return n.rule_class == RuleClass::Interop; });
       }},
      {"K7::r9",
       [&] {
         PriorityInputs inputs{.notices = notices, .symptoms = symptoms, .flags = weight_flags(notices), .lost = lost};
         weigh_notices(inputs);
         std::vector<PriorityGroup> groups = priority_groups(notices, symptoms);
         r.r9 = build_priority_items(groups, inputs);
         sort_priority_items(r.r9);
       }},
  });
  // The overall score is summed from the unrounded class scores, in this order.
  r.r5.score = round1(((0.3 * interop + 0.4 * spec) + 0.2 * quality) + 0.1 * analytics);
  r.r5.pub_score = round1(5000.0 / (penalty + 50.0));
  r.r5.spec_score = round1(spec);
  r.r5.interop_score = round1(interop);
  r.r5.quality_score = round1(quality);
  r.r5.analytics_score = round1(analytics);
  return r;
}

ReportSectionsResult build_report_sections(std::vector<Notice> notices, const k2::FeedTables* feed,
                                           const k5::DerivedData* derived, std::vector<FileStat> file_stats,
                                           bool coverage_complete) {
  return build_report_sections(std::move(notices), build_feed_metrics(feed, derived), std::move(file_stats),
                               coverage_complete);
}

ReportSectionsResult build_report_sections(std::vector<Notice> notices, ReportMetrics feed_metrics,
                                           std::vector<FileStat> file_stats, bool coverage_complete,
                                           const LostCounts* lost, bool renumbered) {
  ReportSectionsResult out;
  if (!renumbered) renumber_notice_ids(notices);
  {
    SymptomIndex symptoms;
    {
      StageTimer t("K7::resolve_symptoms");
      symptoms = resolve_symptoms(notices);
    }
    StageTimer t("K7::build_reports");
    out.reports = build_reports(notices, symptoms, coverage_complete, lost);
  }
  {
    StageTimer t("K7::build_metrics");
    out.metrics = complete_metrics(std::move(feed_metrics), notices, std::move(file_stats), coverage_complete,
                                   out.reports.r5.score, lost);
  }
  out.notices = std::move(notices);
  return out;
}

}  // namespace quellard::k7
