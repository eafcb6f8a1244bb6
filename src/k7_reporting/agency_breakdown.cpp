#include "k7_reporting/agency_breakdown.hpp"

#include <algorithm>
#include <memory>

#include "aggregation/agency_attribution.hpp"
#include "core/worker_pool.hpp"

namespace quellard::k7 {

namespace {

using Tag = AttributionOutcome::Tag;

class ContextAttribution final : public BreakdownAttribution {
 public:
  explicit ContextAttribution(aggregation::AgencyAttributionContext context) : context_(std::move(context)) {}

  const std::vector<std::string>& agency_ids() const override { return context_.agency_id_list; }

  AttributionOutcome attribute(const Notice& notice) override {
    return aggregation::attribute_notice(context_, notice);
  }

  std::optional<std::uint32_t> route_agency(std::string_view route_id) override {
    aggregation::LookupResult<aggregation::AgencyRef> r = aggregation::lookup_attribution_id(context_.route_outcomes,
                                                                                             route_id);
    return r.value ? r.value->agency : std::nullopt;
  }

  std::vector<std::uint32_t> agency_set(AttributionIndexKind kind, std::uint32_t set_index) override {
    const aggregation::AttributionIndex& index = aggregation::attribution_index_get_or_init(context_, kind);
    return set_index < index.sets.size() ? index.sets[set_index] : std::vector<std::uint32_t>{};
  }

  // The re-indexes of the agency, route and fare ids are built here, a walk of a few rows each; the trips' map and
  // the indexes that walk every trip only when the context holds them already.
  bool attributes_side_by_side() override {
    context_.agency_index.build_trimmed_index();
    context_.route_outcomes.build_trimmed_index();
    context_.fare_outcomes.build_trimmed_index();
    return aggregation::attribution_reads_only(context_);
  }

 private:
  aggregation::AgencyAttributionContext context_;
};

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; }

void count_outcome(RuleAttributionTally& tally, const AttributionOutcome& outcome, std::uint64_t count) {
  std::uint64_t& c = tally.outcome_counts[outcome];
  c = saturating_add(c, count);
  tally.affected_entity_count = saturating_add(tally.affected_entity_count, count);
}

// The agencies one outcome names: the agency of a single-agency outcome, the members of a set.
void append_outcome_agencies(const AttributionOutcome& outcome, BreakdownAttribution& attribution,
                             std::vector<std::uint32_t>& out) {
  switch (outcome.tag) {
    case Tag::AgencyById:
    case Tag::SingleAgency: out.push_back(outcome.value); break;
    case Tag::AgencySet: {
      std::vector<std::uint32_t> members = attribution.agency_set(static_cast<AttributionIndexKind>(outcome.payload),
                                                                  outcome.value);
      out.insert(out.end(), members.begin(), members.end());
      break;
    }
    default: break;
  }
}

}  // namespace

std::unique_ptr<BreakdownAttribution> make_breakdown_attribution(const k2::FeedTables& feed) {
  return std::make_unique<ContextAttribution>(aggregation::build_agency_context(feed));
}

std::unique_ptr<BreakdownAttribution> make_breakdown_attribution(aggregation::AgencyAttributionContext context) {
  return std::make_unique<ContextAttribution>(std::move(context));
}

AgencyBreakdown tally_agency_breakdown(std::span<const Notice> notices, const k2::FeedTables& feed,
                                       BreakdownAttribution& attribution, std::vector<AttributionOutcome>* outcomes,
                                       const LostCounts* lost, bool list) {
  AgencyBreakdown b;
  if (outcomes) outcomes->assign(notices.size(), AttributionOutcome{});
  b.agency_id_list = attribution.agency_ids();
  b.notice_index_lists.assign(b.agency_id_list.size(), {});
  // With `list`, the second pass's lists are filled in this walk.
  std::vector<std::uint32_t> agencies;
  const auto list_position = [&](std::size_t i) {
    for (std::uint32_t a : agencies) {
      if (a < b.notice_index_lists.size()) b.notice_index_lists[a].push_back(static_cast<std::uint32_t>(i));
    }
  };
  // Lists of a thousand or more are attributed first, in parts side by side, when the attribution allows it: the
  // walk after then mostly counts. Parts of a few hundred share a list of a few thousand among every worker.
  constexpr std::size_t kPart = 512;
  std::vector<AttributionOutcome> attributed;
  if (notices.size() >= 2 * kPart && pool_worker_count() > 1 && attribution.attributes_side_by_side()) {
    attributed.resize(notices.size());
    run_on_pool((notices.size() + kPart - 1) / kPart, [&](std::size_t part) {
      const std::size_t last = std::min(notices.size(), (part + 1) * kPart);
      for (std::size_t i = part * kPart; i < last; ++i) {
        if (!notices[i].attribution) attributed[i] = attribution.attribute(notices[i]);
      }
    });
  }
  // Notices of one rule come in runs, mostly of one outcome: a run finds its tally once, and an outcome equal to
  // the one before its count.
  RuleAttributionTally* tally = nullptr;
  const std::string* run_rule = nullptr;
  std::uint64_t* last_count = nullptr;
  AttributionOutcome last;
  for (std::size_t i = 0; i < notices.size(); ++i) {
    const Notice& n = notices[i];
    if (!run_rule || n.rule_id != *run_rule) {
      tally = &b.rules[n.rule_id];
      run_rule = &n.rule_id;
      last_count = nullptr;
    }
    tally->finding_count = saturating_add(tally->finding_count, 1);
    tally->displayed_sample_count = saturating_add(tally->displayed_sample_count, 1);
    if (n.attribution) {
      for (const auto& [outcome, count] : *n.attribution) count_outcome(*tally, outcome, count);
      if (list) {
        agencies.clear();
        for (const auto& [outcome, count] : *n.attribution) append_outcome_agencies(outcome, attribution, agencies);
        std::sort(agencies.begin(), agencies.end());
        agencies.erase(std::unique(agencies.begin(), agencies.end()), agencies.end());
        list_position(i);
      }
    } else {
      const AttributionOutcome outcome = attributed.empty() ? attribution.attribute(n) : attributed[i];
      if (!last_count || outcome < last || last < outcome) {
        last_count = &tally->outcome_counts[outcome];
        last = outcome;
      }
      *last_count = saturating_add(*last_count, 1);
      tally->affected_entity_count = saturating_add(tally->affected_entity_count, 1);
      if (outcomes) (*outcomes)[i] = outcome;
      if (list) {
        agencies.clear();
        append_outcome_agencies(outcome, attribution, agencies);
        list_position(i);
      }
    }
  }

  // A rule's findings counts those the bound of the list left out; its samples and outcomes are the listed ones.
  if (lost) {
    for (const auto& [rule, found] : *lost) {
      if (auto it = b.rules.find(rule); it != b.rules.end()) {
        it->second.finding_count = saturating_add(it->second.finding_count, found.count);
      }
    }
  }

  b.agency_name_list.reserve(feed.agency.size());
  for (const k2::AgencyRecord& a : feed.agency) b.agency_name_list.push_back(a.agency_name);

  b.trip_count_list.assign(b.agency_id_list.size(), 0);
  // The trips of one route share its agency, so each interned route is looked up once.
  const auto& route_ids = feed.trip_lookup.route_ids;
  std::vector<std::optional<std::optional<std::uint32_t>>> agency_of_route(route_ids.size() + 1);
  for (const k2::TripRecord& t : feed.trips) {
    auto& cached = agency_of_route[std::min<std::size_t>(t.route_index, route_ids.size())];
    if (!cached) cached = attribution.route_agency(k2::interned_text(route_ids, t.route_index));
    const std::optional<std::uint32_t>& agency = *cached;
    if (agency && *agency < b.trip_count_list.size()) ++b.trip_count_list[*agency];
  }

  // The map is ordered by kind and set index; the first entry of equal keys stays.
  for (const auto& [rule, tally] : b.rules) {
    for (const auto& [outcome, count] : tally.outcome_counts) {
      if (outcome.tag != Tag::AgencySet) continue;
      const auto kind = static_cast<AttributionIndexKind>(outcome.payload);
      if (b.agency_set_table.contains({kind, outcome.value})) continue;
      b.agency_set_table.emplace(std::pair{kind, outcome.value}, attribution.agency_set(kind, outcome.value));
    }
  }

  b.complete = true;
  return b;
}

void list_agency_notices(AgencyBreakdown& breakdown, const std::vector<Notice>& notices,
                         BreakdownAttribution& attribution, const std::vector<AttributionOutcome>* outcomes) {
  if (outcomes && outcomes->size() != notices.size()) throw InvariantError("agency outcomes of another notice list");
  breakdown.notice_index_lists.resize(breakdown.agency_id_list.size());
  std::vector<std::uint32_t> agencies;
  for (std::size_t i = 0; i < notices.size(); ++i) {
    const Notice& n = notices[i];
    agencies.clear();
    if (n.attribution) {
      for (const auto& [outcome, count] : *n.attribution) append_outcome_agencies(outcome, attribution, agencies);
      std::sort(agencies.begin(), agencies.end());
      agencies.erase(std::unique(agencies.begin(), agencies.end()), agencies.end());
    } else {
      append_outcome_agencies(outcomes ? (*outcomes)[i] : attribution.attribute(n), attribution, agencies);
    }
    for (std::uint32_t a : agencies) {
      if (a < breakdown.notice_index_lists.size()) {
        breakdown.notice_index_lists[a].push_back(static_cast<std::uint32_t>(i));
      }
    }
  }
}

}  // namespace quellard::k7
