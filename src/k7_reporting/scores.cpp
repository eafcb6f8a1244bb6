#include "k7_reporting/scores.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <set>

#include <boost/unordered/unordered_flat_set.hpp>

#include "core/worker_pool.hpp"

namespace quellard::k7 {

namespace {

constexpr std::array<double, 4> kClassFactors{0.4, 0.3, 0.2, 0.1};  // SPEC, INTEROP, QUALITY, ANALYTICS

bool is_critical_spec(const Notice& n) { return n.severity == Severity::Critical && n.rule_class == RuleClass::Spec; }

double score_curve(double sum) { return 5000.0 / (sum + 50.0); }

// The rules the bound left out findings of, none of which is listed, with their rows: what the list alone would
// never weigh.
template <class Listed>
void for_each_unlisted(const LostCounts* lost, const Listed& listed,
                       const std::function<void(std::string_view, const RuleInfo&, const LostFindings&)>& f) {
  if (!lost) return;
  for (const auto& [rule_id, found] : *lost) {
    const RuleInfo* rule = lookup_rule(rule_id);
    if (rule && !listed(std::string_view(rule_id))) f(rule_id, *rule, found);
  }
}

// The weight of a finding of `rule` at `severity`, as score_weight gives a listed one.
double weight_at(const RuleInfo& rule, Severity severity, const WeightFlags& flags) {
  if (!rule.handling.weightless_beside.empty() && flags.holds(rule.handling.weightless_beside)) return 0.0;
  return severity_weight(severity) * rule.weight;
}

bool blocks_publication(const RuleInfo& rule, Severity severity) {
  return severity == Severity::Critical && rule.rule_class == RuleClass::Spec;
}

// A count of findings as the 32-bit counts take it.
std::uint32_t saturated(std::uint64_t n) { return static_cast<std::uint32_t>(std::min<std::uint64_t>(n, UINT32_MAX)); }

// Sum over rules of count_multiplier(count) * 4.0 for the CRITICAL SPEC notices at `positions`, each rule's lost
// findings counted with them.
using CriticalCounts = boost::unordered_flat_map<std::string_view, std::uint64_t>;

double penalty_of(const CriticalCounts& counts, const LostCounts* lost) {
  double p = 0.0;
  for (const auto& [rule, count] : counts) p += count_multiplier(saturated(count + lost_of(lost, rule))) * 4.0;
  return p;
}

// The codes of `blocked` with a notice that some notice of the group blocks: a notice without scope key blocks
// every one of the code, one with a key those of its key. The group's keys are gathered only when it blocks some:
// a rule that blocks nothing can have tens of thousands of findings.
std::uint32_t realized_dependents(const PriorityGroup& group, std::span<const Notice> notices,
                                  const SymptomIndex& symptoms, const std::vector<std::string_view>& blocked) {
  boost::unordered_flat_set<std::string_view> scope_keys;
  bool unscoped = false;
  if (!blocked.empty()) {
    for (std::uint32_t i : group.positions) {
      const Notice& m = notices[i];
      if (m.scope_key) scope_keys.insert(*m.scope_key);
      else unscoped = true;
    }
  }
  std::uint32_t dependents = 0;
  for (std::string_view c : blocked) {
    auto it = symptoms.notices_by_rule.find(c);
    if (it == symptoms.notices_by_rule.end()) continue;
    bool counts = unscoped;
    if (!counts) {
      // Walk whichever side is smaller: the group's keys or the blocked rule's keys.
      if (scope_keys.size() <= it->second.size()) {
        for (std::string_view s : scope_keys) {
          auto list = it->second.find(ScopeKey(s));
          if (list != it->second.end() && !list->second.empty()) {
            counts = true;
            break;
          }
        }
      } else {
        for (const auto& [s, list] : it->second) {
          if (s && !list.empty() && scope_keys.contains(*s)) {
            counts = true;
            break;
          }
        }
      }
    }
    if (counts) ++dependents;
  }
  return dependents;
}

PriorityItem build_priority_item(const PriorityGroup& group, const PriorityInputs& in,
                                 std::vector<std::uint32_t>& stamps, std::uint32_t stamp) {
  const auto& notices = in.notices;
  const SymptomIndex& symptoms = in.symptoms;
  const Notice& first = notices[group.positions.front()];
  const std::uint32_t n = saturated(group.positions.size() + lost_of(in.lost, group.rule_id));
  const Severity severity = first.severity;
  const RuleInfo* rule = lookup_rule(group.rule_id);
  const RuleClass rule_class = rule ? rule->rule_class : first.rule_class;
  const std::uint8_t base_effort = rule ? rule->base_effort : first.base_effort;
  const double fix_effort = base_effort * count_multiplier(n);

  // The removal set begins with the group, every position stamped before any is walked, so that a notice the
  // group blocks is never taken twice.
  std::vector<std::uint32_t> removal;
  removal.reserve(group.positions.size());
  auto add = [&](std::uint32_t p) {
    if (stamps[p] != stamp) {
      stamps[p] = stamp;
      removal.push_back(p);
    }
  };
  for (std::uint32_t p : group.positions) add(p);
  // A (rule, scope) list already taken adds nothing new; skipping it keeps chains of blockers linear.
  boost::unordered_flat_set<std::string_view> rules_taken_whole;
  boost::unordered_flat_set<const std::vector<std::uint32_t>*> lists_taken;
  const auto take_blocked_by = [&](const Notice& m) {
    for (std::string_view c : m.blocks) {
      auto it = symptoms.notices_by_rule.find(std::string_view(c));
      if (it == symptoms.notices_by_rule.end()) continue;
      if (!m.scope_key) {
        if (!rules_taken_whole.insert(it->first).second) continue;
        for (const auto& [s, list] : it->second) {
          if (!lists_taken.insert(&list).second) continue;
          for (std::uint32_t p : list) add(p);
        }
      } else {
        if (rules_taken_whole.contains(it->first)) continue;
        auto list = it->second.find(ScopeKey(std::string_view(*m.scope_key)));
        if (list == it->second.end() || !lists_taken.insert(&list->second).second) continue;
        for (std::uint32_t p : list->second) add(p);
      }
    }
  };
  // What the removal set weighs and its CRITICAL SPEC findings, notice by notice in its order. A notice's weight
  // depends only on its rule and severity, which runs of the set share.
  std::array<double, 4> removed{};
  std::array<bool, 4> present{};
  CriticalCounts critical;
  const Notice* weighed = nullptr;
  double weight = 0.0;
  const auto weigh = [&](const Notice& m) {
    auto c = static_cast<std::size_t>(m.rule_class);
    if (!weighed || m.severity != weighed->severity || m.rule_id != weighed->rule_id) {
      weighed = &m;
      weight = score_weight(m, in.flags);
    }
    removed[c] += weight;
    present[c] = true;
    if (is_critical_spec(m)) ++critical[m.rule_id];
  };

  // One walk of the group: the codes it blocks, what it blocks, its weights and its ids; then what it blocks in turn.
  PriorityItem item;
  // The ids of a large group are copied in parts side by side after the walk.
  constexpr std::size_t kIdsPerPart = 8192;
  const bool ids_in_parts = group.positions.size() >= 2 * kIdsPerPart;
  if (!ids_in_parts) item.notice_ids.reserve(group.positions.size());
  std::vector<std::string_view> blocked;
  std::span<const std::string_view> blocks_seen;
  for (std::uint32_t i : group.positions) {
    const Notice& m = notices[i];
    if (m.blocks.data() != blocks_seen.data() || m.blocks.size() != blocks_seen.size()) {
      blocks_seen = m.blocks;
      for (std::string_view c : m.blocks) {
        if (std::find(blocked.begin(), blocked.end(), c) == blocked.end()) blocked.push_back(c);
      }
    }
    take_blocked_by(m);
    weigh(m);
    if (!ids_in_parts) item.notice_ids.push_back(m.id);
  }
  if (ids_in_parts) {
    item.notice_ids.resize(group.positions.size());
    run_on_pool((group.positions.size() + kIdsPerPart - 1) / kIdsPerPart, [&](std::size_t part) {
      const std::size_t last = std::min(group.positions.size(), (part + 1) * kIdsPerPart);
      for (std::size_t k = part * kIdsPerPart; k < last; ++k) item.notice_ids[k] = notices[group.positions[k]].id;
    });
  }
  for (std::size_t k = group.positions.size(); k < removal.size(); ++k) {
    const Notice& m = notices[removal[k]];
    take_blocked_by(m);
    weigh(m);
  }
  const std::uint32_t dependents = realized_dependents(group, notices, symptoms, blocked);

  item.rule_id = std::string(group.rule_id);
  if (rule_class == RuleClass::Spec && severity == Severity::Critical) item.labels.push_back(PriorityLabel::Blocker);
  else if (rule_class == RuleClass::Interop) item.labels.push_back(PriorityLabel::Interop);
  else if (rule_class == RuleClass::Analytics) item.labels.push_back(PriorityLabel::Analytics);
  if (dependents > 2) item.labels.push_back(PriorityLabel::Propagation);
  if (severity != Severity::Info && fix_effort <= 1.5) item.labels.push_back(PriorityLabel::QuickWin);
  if (rule_class == RuleClass::Quality &&
      (severity == Severity::Critical || severity == Severity::High || severity == Severity::Medium)) {
    item.labels.push_back(PriorityLabel::Quality);
  }
  if (n > 20) item.labels.push_back(PriorityLabel::Widespread);
  else if (n == 1) item.labels.push_back(PriorityLabel::Single);
  if (fix_effort >= 4.0) item.labels.push_back(PriorityLabel::Hard);

  item.priority_score = round2(std::log2(static_cast<double>(n) + 1.0) *
                               ((dependents + 1.0) * severity_weight(severity)) / fix_effort);

  // The group's findings the bound left out go with it.
  if (const std::uint64_t left_out = lost_of(in.lost, group.rule_id)) {
    removed[static_cast<std::size_t>(first.rule_class)] += static_cast<double>(left_out) *
                                                           score_weight(first, in.flags);
  }
  double delta = 0.0;
  for (std::size_t c = 0; c < 4; ++c) {
    if (!present[c]) continue;
    double total = in.class_weight_totals[c];
    delta += kClassFactors[c] * (score_curve(std::max(total - removed[c], 0.0)) - score_curve(total));
  }
  item.score_delta = round1(delta);
  const double p = in.publication_penalty;
  const double q = penalty_of(critical, in.lost);
  item.pub_score_delta = round1(score_curve(std::max(p - q, 0.0)) - score_curve(p));
  if (item.score_delta >= 5.0 || item.pub_score_delta >= 3.0) item.labels.push_back(PriorityLabel::HighImpact);

  item.affected_instance_count = n;
  item.realized_dependent_count = dependents;
  item.base_effort = base_effort;
  item.fix_effort = fix_effort;
  return item;
}

void merge_sort(std::vector<PriorityItem>& items, std::vector<PriorityItem>& scratch, std::size_t lo, std::size_t hi) {
  if (hi - lo < 2) return;
  std::size_t mid = lo + (hi - lo) / 2;
  merge_sort(items, scratch, lo, mid);
  merge_sort(items, scratch, mid, hi);
  std::size_t a = lo, b = mid, o = lo;
  // Ties take the left run first, which keeps the sort stable.
  while (a < mid && b < hi) {
    if (priority_item_less(items[b], items[a])) scratch[o++] = std::move(items[b++]);
    else scratch[o++] = std::move(items[a++]);
  }
  while (a < mid) scratch[o++] = std::move(items[a++]);
  while (b < hi) scratch[o++] = std::move(items[b++]);
  for (std::size_t k = lo; k < hi; ++k) items[k] = std::move(scratch[k]);
}

}  // namespace

double severity_weight(Severity s) {
  switch (s) {
    case Severity::Critical: return 4.0;
    case Severity::High: return 3.0;
    case Severity::Medium: return 2.0;
    case Severity::Low: return 1.0;
    case Severity::Info: return 0.0;
  }
  return 0.0;
}

double count_multiplier(std::uint32_t n) {
  if (n < 6) return 1.0;
  if (n <= 50) return 1.5;
  return 2.0;
}

double round1(double x) { return std::round(10.0 * x) / 10.0; }
double round2(double x) { return std::round(100.0 * x) / 100.0; }

bool WeightFlags::holds(std::string_view rule_id) const {
  return std::find(present.begin(), present.end(), rule_id) != present.end();
}

WeightFlags weight_flags(std::span<const Notice> notices) {
  // The rules that some row names: a handful, compared with each notice's code as they are.
  static const std::vector<std::string_view> named = [] {
    std::vector<std::string_view> out;
    for (const RuleInfo& r : all_rules()) {
      const std::string_view beside = r.handling.weightless_beside;
      if (!beside.empty() && std::find(out.begin(), out.end(), beside) == out.end()) out.push_back(beside);
    }
    return out;
  }();
  // One walk for all of them; notices of one rule come in runs, so a run is compared once.
  std::vector<bool> found(named.size(), false);
  std::size_t left = named.size();
  const std::string* run = nullptr;
  for (const Notice& n : notices) {
    if (left == 0) break;
    if (run && n.rule_id == *run) continue;
    run = &n.rule_id;
    for (std::size_t k = 0; k < named.size(); ++k) {
      if (!found[k] && n.rule_id == named[k]) {
        found[k] = true;
        --left;
      }
    }
  }
  WeightFlags f;
  for (std::size_t k = 0; k < named.size(); ++k) {
    if (found[k]) f.present.push_back(named[k]);
  }
  return f;
}

double score_weight(const Notice& notice, const WeightFlags& flags) {
  const RuleInfo* rule = lookup_rule(notice.rule_id);
  return rule ? weight_at(*rule, notice.severity, flags) : severity_weight(notice.severity);
}

bool lost_blocks_publication(const LostCounts* lost) {
  if (!lost) return false;
  return std::any_of(lost->begin(), lost->end(), [](const auto& entry) {
    const RuleInfo* rule = lookup_rule(entry.first);
    return rule && blocks_publication(*rule, entry.second.severity);
  });
}

ScoreSums score_sums(std::span<const Notice> notices, const WeightFlags& flags, const LostCounts* lost) {
  struct Tally {
    double weight;
    std::uint64_t count;
  };
  // One walk for the four classes and the penalty. Each map takes its rules in the order it did when each was
  // counted on its own, so that the sums, taken in the maps' order, are added in the same order.
  std::array<boost::unordered_flat_map<std::string_view, Tally>, 4> tallies;
  boost::unordered_flat_map<std::string_view, std::uint64_t> critical;
  Tally* run = nullptr;  // the tally of the previous notice, while notices of its rule and class follow
  const Notice* run_notice = nullptr;
  for (const Notice& n : notices) {
    if (is_critical_spec(n)) ++critical[n.rule_id];
    if (run && n.rule_class == run_notice->rule_class && n.rule_id == run_notice->rule_id) {
      ++run->count;
      continue;
    }
    auto [it, inserted] = tallies[static_cast<std::size_t>(n.rule_class)].try_emplace(n.rule_id, Tally{0.0, 0});
    if (inserted) it->second.weight = score_weight(n, flags);
    ++it->second.count;
    run = &it->second;
    run_notice = &n;
  }
  // A rule the list holds none of weighs by what the bound left out of it alone.
  const auto listed = [&](std::string_view rule) {
    return std::any_of(tallies.begin(), tallies.end(), [&](const auto& t) { return t.contains(rule); });
  };
  for_each_unlisted(lost, listed, [&](std::string_view rule_id, const RuleInfo& rule, const LostFindings& found) {
    tallies[static_cast<std::size_t>(rule.rule_class)].try_emplace(rule_id,
                                                                   Tally{weight_at(rule, found.severity, flags), 0});
    if (blocks_publication(rule, found.severity)) critical.try_emplace(rule_id, 0);
  });
  ScoreSums out;
  for (std::size_t c = 0; c < tallies.size(); ++c) {
    double sum = 0.0;
    for (const auto& [rule, t] : tallies[c])
      sum += count_multiplier(saturated(t.count + lost_of(lost, rule))) * t.weight;
    out.class_scores[c] = score_curve(sum);
  }
  for (const auto& [rule, count] : critical) {
    out.publication_penalty += count_multiplier(saturated(count + lost_of(lost, rule))) * 4.0;
  }
  return out;
}

double class_score(std::span<const Notice> notices, RuleClass rule_class, const LostCounts* lost) {
  return score_sums(notices, weight_flags(notices), lost).class_scores[static_cast<std::size_t>(rule_class)];
}

double publication_penalty(std::span<const Notice> notices, const LostCounts* lost) {
  return score_sums(notices, weight_flags(notices), lost).publication_penalty;
}

void weigh_notices(PriorityInputs& inputs) {
  std::array<double, 4>& totals = inputs.class_weight_totals;
  totals = {};
  boost::unordered_flat_set<std::string_view> weighed;  // rules whose lost findings are added
  CriticalCounts critical;
  const Notice* run = nullptr;
  double weight = 0.0;
  for (const Notice& n : inputs.notices) {
    if (is_critical_spec(n)) ++critical[n.rule_id];
    double& total = totals[static_cast<std::size_t>(n.rule_class)];
    if (run && n.severity == run->severity && n.rule_class == run->rule_class && n.rule_id == run->rule_id) {
      total += weight;
      continue;
    }
    run = &n;
    weight = score_weight(n, inputs.flags);
    total += weight;
    // A rule's findings left out weigh as its first listed one.
    if (const std::uint64_t left_out = lost_of(inputs.lost, n.rule_id);
        left_out != 0 && weighed.insert(n.rule_id).second) {
      total += static_cast<double>(left_out) * weight;
    }
  }
  // Those of a rule the list holds none of weigh by themselves.
  std::set<std::string_view> listed_rules;
  if (inputs.lost && !inputs.lost->empty()) {
    for (const Notice& n : inputs.notices) {
      if (inputs.lost->contains(n.rule_id)) listed_rules.insert(n.rule_id);
    }
  }
  for_each_unlisted(
      inputs.lost, [&](std::string_view rule) { return listed_rules.contains(rule); },
      [&](std::string_view rule_id, const RuleInfo& rule, const LostFindings& found) {
        totals[static_cast<std::size_t>(rule.rule_class)] += static_cast<double>(found.count) *
                                                             weight_at(rule, found.severity, inputs.flags);
        if (blocks_publication(rule, found.severity)) critical.try_emplace(rule_id, 0);
      });
  inputs.publication_penalty = penalty_of(critical, inputs.lost);
}

std::optional<ReportItem> next_r4_item(std::span<const Notice> notices, std::size_t& cursor) {
  while (cursor < notices.size()) {
    const Notice& n = notices[cursor++];
    const RuleInfo* rule = lookup_rule(n.rule_id);
    if (!rule || std::find(rule->reports.begin(), rule->reports.end(), ReportId::R4) == rule->reports.end()) continue;
    std::string label(rule->handling.r4_label.empty() ? std::string_view(n.rule_id) : rule->handling.r4_label);
    return ReportItem{n.id, ReportId::R4, std::move(label), true};
  }
  return std::nullopt;
}

std::vector<PriorityItem> build_priority_items(std::span<const PriorityGroup> groups, const PriorityInputs& inputs) {
  std::vector<PriorityItem> items;
  items.reserve(groups.size());
  std::vector<std::uint32_t> stamps(inputs.notices.size(), 0);
  std::uint32_t stamp = 0;
  for (const PriorityGroup& g : groups) {
    if (g.positions.empty()) continue;
    items.push_back(build_priority_item(g, inputs, stamps, ++stamp));
  }
  return items;
}

int priority_tier(const PriorityItem& item) {
  auto has = [&](PriorityLabel l) { return std::find(item.labels.begin(), item.labels.end(), l) != item.labels.end(); };
  constexpr PriorityLabel kTiers[] = {PriorityLabel::Blocker,  PriorityLabel::Interop, PriorityLabel::Propagation,
                                      PriorityLabel::QuickWin, PriorityLabel::Quality, PriorityLabel::Widespread};
  for (int t = 0; t < 6; ++t) {
    if (has(kTiers[t])) return t;
  }
  return 6;
}

bool priority_item_less(const PriorityItem& a, const PriorityItem& b) {
  int ta = priority_tier(a), tb = priority_tier(b);
  if (ta != tb) return ta < tb;
  if (a.priority_score > b.priority_score) return true;
  if (b.priority_score > a.priority_score) return false;
  return std::string_view(a.rule_id) < std::string_view(b.rule_id);
}

void sort_priority_items(std::vector<PriorityItem>& items) {
  // The comparator calls NaN scores equal, which is not a strict weak order: std::sort is out.
  if (items.size() < 2) return;
  if (items.size() <= 20) {
    for (std::size_t i = 1; i < items.size(); ++i) {
      PriorityItem tmp = std::move(items[i]);
      std::size_t j = i;
      while (j > 0 && priority_item_less(tmp, items[j - 1])) {
        items[j] = std::move(items[j - 1]);
        --j;
      }
      items[j] = std::move(tmp);
    }
    return;
  }
  std::vector<PriorityItem> scratch(items.size());
  merge_sort(items, scratch, 0, items.size());
}

}  // namespace quellard::k7
