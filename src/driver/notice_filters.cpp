#include "driver/notice_filters.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

#include <boost/unordered/unordered_flat_set.hpp>

#include "core/worker_pool.hpp"
#include "k2_file_validation/common/code_tables.hpp"

namespace quellard {

namespace {

using ViewSet = boost::unordered_flat_set<std::string_view>;

bool has_zone_columns(const k2::FareRuleRecord& r) { return r.origin_id || r.destination_id || r.contains_id; }

// Fare ids with a usable price in a currency that has minor units.
ViewSet valid_fare_ids(const k2::FeedTables& feed) {
  ViewSet fares;
  for (const k2::FareAttributeRecord& f : feed.fare_attributes) {
    if (f.fare_id.empty() || !f.price || !std::isfinite(*f.price) || *f.price < 0) continue;
    if (!k2::common::currency_minor_units(f.currency_type)) continue;
    fares.insert(f.fare_id);
  }
  return fares;
}

// The notices are read in parts of this many, side by side; a list of fewer than two parts is filtered in one go.
constexpr std::size_t kErasePart = 2048;

// Removes the notices `pred` holds for, the others kept in order, as std::remove_if and erase would. A flood of
// findings is tens of megabytes of notices that all move up past the first one removed: they are moved in parts side
// by side. A part moves its notices within its own span; those whose place lies before it wait aside until every
// part is done, when their places hold only notices moved away or removed.
template <class Pred>
void erase_notices_if(std::vector<Notice>& notices, Pred pred) {
  const std::size_t parts = notices.size() / kErasePart;
  // On one worker the parts would only read the list twice.
  if (parts < 2 || pool_worker_count() < 2) {
    notices.erase(std::remove_if(notices.begin(), notices.end(), pred), notices.end());
    return;
  }
  auto span_of = [&](std::size_t part) {
    const std::size_t first = part * kErasePart;
    return std::pair(first, part + 1 == parts ? notices.size() : first + kErasePart);
  };
  std::vector<std::vector<char>> gone(parts);
  std::vector<std::size_t> removed_before(parts + 1, 0);
  run_on_pool(parts, [&](std::size_t part) {
    const auto [first, end] = span_of(part);
    gone[part].resize(end - first);
    Pred own = pred;  // a predicate may remember what it last saw
    std::size_t removed = 0;
    for (std::size_t i = first; i < end; ++i) removed += (gone[part][i - first] = own(notices[i]) ? 1 : 0);
    removed_before[part + 1] = removed;
  });
  for (std::size_t part = 0; part < parts; ++part) removed_before[part + 1] += removed_before[part];
  if (removed_before[parts] == 0) return;
  std::vector<std::vector<std::pair<std::size_t, Notice>>> aside(parts);
  run_on_pool(parts, [&](std::size_t part) {
    const auto [first, end] = span_of(part);
    std::size_t to = first - removed_before[part];
    for (std::size_t i = first; i < end; ++i) {
      if (gone[part][i - first]) continue;
      if (to < first) {
        aside[part].emplace_back(to, std::move(notices[i]));
      } else if (to != i) {
        notices[to] = std::move(notices[i]);
      }
      ++to;
    }
  });
  run_on_pool(parts, [&](std::size_t part) {
    for (auto& [to, n] : aside[part]) notices[to] = std::move(n);
  });
  notices.resize(notices.size() - removed_before[parts]);
}

// The rule's answer of `fact` for the notice, looked up once per run of one rule's findings.
template <class Fact>
class RuleRunFact {
 public:
  explicit RuleRunFact(Fact fact) : fact_(std::move(fact)) {}
  bool operator()(const Notice& n) {
    if (!known_ || n.rule_id != rule_) {
      rule_ = n.rule_id;
      answer_ = fact_(rule_);
      known_ = true;
    }
    return answer_;
  }

 private:
  Fact fact_;
  std::string rule_;
  bool answer_ = false;
  bool known_ = false;
};

}  // namespace

std::vector<Notice> join_stage_notices(std::span<std::vector<Notice>* const> stage_lists,
                                       std::span<const std::size_t> reserved_after) {
  auto reserved = [&](std::size_t i) { return i < reserved_after.size() ? reserved_after[i] : 0; };
  std::size_t total = 0;
  for (std::size_t i = 0; i < stage_lists.size(); ++i) total += stage_lists[i]->size() + reserved(i);
  std::vector<Notice> joined;
  joined.reserve(total);
  // A long list is moved in parts side by side into places made for it: one notice after another, the reads of
  // notices other threads wrote held the join up for milliseconds.
  constexpr std::size_t kPart = 512;
  for (std::size_t i = 0; i < stage_lists.size(); ++i) {
    std::vector<Notice>* list = stage_lists[i];
    // The places reserved after the list too: they are filled later, side by side, but made here one notice after
    // another.
    prefault_notice_storage(joined, list->size() + reserved(i));
    if (list->size() < 2 * kPart) {
      std::move(list->begin(), list->end(), std::back_inserter(joined));
    } else {
      const std::size_t at = joined.size();
      joined.resize(at + list->size());
      run_on_pool((list->size() + kPart - 1) / kPart, [&](std::size_t part) {
        const std::size_t from = part * kPart, to = std::min(list->size(), from + kPart);
        std::move(list->begin() + static_cast<std::ptrdiff_t>(from), list->begin() + static_cast<std::ptrdiff_t>(to),
                  joined.begin() + static_cast<std::ptrdiff_t>(at + from));
      });
    }
    *list = std::vector<Notice>();  // its storage too: the moved-from notices still fill it
    joined.resize(joined.size() + reserved(i));
  }
  return joined;
}

void add_withheld_counts(k2::WithheldCounts& into, k2::WithheldCounts from) {
  for (auto& [file, rules] : from) {
    auto& target = into[file];
    for (const auto& [rule, count] : rules) {
      std::uint64_t& sum = target[rule];
      sum = count > std::numeric_limits<std::uint64_t>::max() - sum ? std::numeric_limits<std::uint64_t>::max()
                                                                    : sum + count;
    }
  }
}

bool fares_ignore_zones(const k2::FeedTables& feed) {
  if (feed.fare_rules.empty()) return true;
  const ViewSet fares = valid_fare_ids(feed);
  if (fares.empty()) return false;

  ViewSet route_only_routes;
  for (const k2::FareRuleRecord& r : feed.fare_rules) {
    if (!fares.contains(std::string_view(r.fare_id))) continue;
    // A fare that applies everywhere makes zones irrelevant.
    if (!r.route_id && !has_zone_columns(r)) return true;
    if (r.route_id && !has_zone_columns(r)) route_only_routes.insert(*r.route_id);
  }
  if (route_only_routes.empty()) return false;

  ViewSet known_routes;
  for (const k2::RouteRecord& r : feed.routes) {
    if (!r.route_id.empty()) known_routes.insert(r.route_id);
  }
  bool any_served = false;
  for (const k2::TripRecord& t : feed.trips) {
    std::string_view route = k2::interned_text(feed.trip_lookup.route_ids, t.route_index);
    if (!known_routes.contains(route)) continue;
    if (!route_only_routes.contains(route)) return false;
    any_served = true;
  }
  return any_served;
}

void drop_zone_findings_unless_fares_need_them(std::vector<Notice>& notices, const k2::FeedTables& feed) {
  std::vector<Notice>* const lists[] = {&notices};
  drop_zone_findings_unless_fares_need_them(lists, feed);
}

void drop_zone_findings_unless_fares_need_them(std::span<std::vector<Notice>* const> lists,
                                               const k2::FeedTables& feed) {
  const RuleRunFact is_zone_finding(&rule_kept_only_where_fares_use_zones);
  const auto has_zone_findings = [&](const std::vector<Notice>* list) {
    return std::any_of(list->begin(), list->end(), is_zone_finding);
  };
  if (std::none_of(lists.begin(), lists.end(), has_zone_findings) || !fares_ignore_zones(feed)) return;
  for (std::vector<Notice>* list : lists) erase_notices_if(*list, is_zone_finding);
}

bool disables_rule(const ValidationConfig& config, bool is_gtfs_jp, std::string_view rule) {
  const auto in = [&](const std::vector<std::string>& ids) {
    return std::find(ids.begin(), ids.end(), rule) != ids.end();
  };
  return in(config.disabled_rule_ids) || (is_gtfs_jp && in(config.disabled_rule_ids_gtfs_jp));
}

void drop_disabled_rule_notices(std::vector<Notice>& notices, const ValidationConfig& config, bool is_gtfs_jp) {
  ViewSet disabled(config.disabled_rule_ids.begin(), config.disabled_rule_ids.end());
  if (is_gtfs_jp) disabled.insert(config.disabled_rule_ids_gtfs_jp.begin(), config.disabled_rule_ids_gtfs_jp.end());
  if (disabled.empty()) return;
  erase_notices_if(notices, RuleRunFact([&](std::string_view rule) { return disabled.contains(rule); }));
}

}  // namespace quellard
