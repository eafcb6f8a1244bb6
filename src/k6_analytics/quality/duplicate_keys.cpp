// DQ_021: primary keys that occur more than once within one file, one finding per repeated key.
#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include "core/entity_place.hpp"
#include "core/free_now.hpp"
#include "core/notice_cap.hpp"
#include "core/text.hpp"
#include "core/worker_pool.hpp"
#include "k2_file_validation/common/folded_findings.hpp"
#include "k6_analytics/k6.hpp"
#include "k6_analytics/quality/feed_checks.hpp"

namespace quellard::k6::feed_checks {

namespace {

// A composite key is its parts, compared part by part: no separator can make two keys collide.
using KeyParts = std::vector<std::string>;

struct KeyPartsHash {
  std::size_t operator()(const KeyParts& parts) const noexcept {
    std::size_t h = parts.size();
    for (const std::string& p : parts) {
      h ^= std::hash<std::string>{}(p) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    }
    return h;
  }
};

struct FileCheck {
  std::string_view file;
  EntityType entity_type;
  std::string_view field;
  std::string_view form;  // of the message and its remedy, which name the key as shown
  bool composite = false;
};

// A part of a composite key as the row holds it: absent is empty. The views live as long as the records, or, for a
// number written into a key's own text, until the key's next row.
template <std::size_t N>
using PartViews = std::array<std::string_view, N>;
std::string_view part(const k2::OptString& s) { return s ? std::string_view(*s) : std::string_view(); }
std::string_view part(const std::optional<std::string_view>& s) { return s.value_or(std::string_view()); }
template <class T>
std::string_view part(const std::optional<T>& v, std::string& text) {
  text = v ? std::to_string(*v) : std::string();
  return text;
}

// A key as duplicates are judged: trimmed, so that " S1" repeats S1; a key of white space alone as written.
std::string_view judged(std::string_view key) {
  const std::string_view t = trim_white_space(key);
  return t.empty() ? key : t;
}

template <std::size_t N>
std::uint64_t hash_parts(const PartViews<N>& parts) {
  std::size_t h = N;
  for (std::string_view p : parts) {
    h ^= std::hash<std::string_view>{}(judged(p)) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  }
  return h;
}

std::string display(const KeyParts& parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += ", ";
    out += parts[i];
  }
  return out;
}

void emit(const FileCheck& check, const std::vector<std::string>& repeated, NoticeSink& findings) {
  // Past the cap a record of the key's entity with the key the aggregate may show; it stays on a finding of the
  // same file, as the aggregate is the file's.
  k2::common::LastBuiltFolding past_cap(k2::common::FoldedExample::Observed);
  findings.fold("DQ_021", past_cap);
  for (const std::string& key : repeated) {
    OptText entity_id = check.composite ? std::string(check.file) + ": " + key : key;
    OptText scope_key = check.composite ? OptText() : OptText(key);
    findings.add({.rule = "DQ_021",
                  .entity_type = check.entity_type,
                  .entity_id = std::move(entity_id),
                  .scope_key = std::move(scope_key),
                  .file = check.file,
                  .field = check.field,
                  .observed = key,
                  .form = check.form});
  }
  findings.unfold("DQ_021");
}

// One pass over the records: each key that reaches a second occurrence is listed, in that row's order.
template <class Records, class KeyOf>
void check_single(const FileCheck& check, const Records& records, KeyOf key_of, NoticeSink& findings) {
  // Hashes first, so that a million distinct keys cost a set of numbers, not a map of texts; only the keys whose
  // hash repeats are then counted as texts.
  const std::hash<std::string_view> hash;
  boost::unordered_flat_set<std::uint64_t> seen;
  boost::unordered_flat_set<std::uint64_t> seen_twice;
  seen.reserve(records.size());
  for (const auto& record : records) {
    const std::optional<std::string_view> key = key_of(record);
    if (!key || key->empty()) continue;
    const std::uint64_t h = hash(judged(*key));
    if (!seen.insert(h).second) seen_twice.insert(h);
  }
  free_now(seen);
  std::vector<std::string> repeated;
  if (!seen_twice.empty()) {
    ViewMap<std::uint32_t> counts;
    for (const auto& record : records) {
      const std::optional<std::string_view> key = key_of(record);
      if (!key || key->empty() || !seen_twice.contains(hash(judged(*key)))) continue;
      if (++counts[judged(*key)] == 2) repeated.emplace_back(*key);
    }
  }
  emit(check, repeated, findings);
}

// As for a single key, hashes first: only the rows whose parts hash alike are then compared part by part, so that
// rows without a twin cost a number each, not a key of texts.
template <class Records, class PartsOf>
void check_composite(const FileCheck& check, const Records& records, PartsOf parts_of, NoticeSink& findings) {
  std::vector<std::uint64_t> hashes;
  hashes.reserve(records.size());
  boost::unordered_flat_set<std::uint64_t> seen;
  boost::unordered_flat_set<std::uint64_t> seen_twice;
  seen.reserve(records.size());
  for (const auto& record : records) {
    hashes.push_back(hash_parts(parts_of(record)));
    if (!seen.insert(hashes.back()).second) seen_twice.insert(hashes.back());
  }
  free_now(seen);
  std::vector<std::string> repeated;
  if (!seen_twice.empty()) {
    boost::unordered_flat_map<KeyParts, std::uint32_t, KeyPartsHash> counts;
    std::size_t row = 0;
    for (const auto& record : records) {
      if (!seen_twice.contains(hashes[row++])) continue;
      const auto views = parts_of(record);
      KeyParts parts;
      parts.reserve(views.size());
      for (std::string_view v : views) parts.emplace_back(judged(v));
      if (++counts[parts] == 2) repeated.push_back(display(KeyParts(views.begin(), views.end())));
    }
  }
  emit(check, repeated, findings);
}

// fare_rules.txt by the numbers K2 gave its texts: a key is five integers, equal where the texts are; an absent
// selector has a number of its own, as its empty part is no text a row holds.
void check_fare_rule_keys(const FileCheck& check, const FeedTables& feed, NoticeSink& findings) {
  const auto parts_of = [](const k2::FareRuleRecord& r) {
    return PartViews<5>{r.fare_id, part(r.route_id), part(r.origin_id), part(r.destination_id), part(r.contains_id)};
  };
  // A zone-priced feed has tens or hundreds of thousands of rules: below this many the work is not split. The parts
  // go by the rows alone, so that each part's table of hashes stays small enough to be read from the cache.
  constexpr std::size_t kSplitFrom = 16384;
  constexpr std::size_t kRowsPerPart = 8192;
  constexpr std::size_t kMostParts = 32;
  const std::size_t rows = feed.fare_rules.size();
  const std::size_t parts = rows < kSplitFrom ? 1 : std::min(kMostParts, rows / kRowsPerPart);
  const std::shared_ptr<const k2::NumberedFareRules> numbers = k2::numbered_fare_rules(feed);
  // The numbers tell texts as written apart; a padded part is compared trimmed, by its text. Every text numbered
  // is some row's, so the few thousand texts say what the rows' cells would.
  const auto any_padded = [](const k2::common::TextNumbering& texts) {
    for (std::uint32_t k = 0; k < texts.size(); ++k) {
      if (has_surrounding_white_space(texts.name(k))) return true;
    }
    return false;
  };
  if (any_padded(numbers->fares) || any_padded(numbers->routes) || any_padded(numbers->zones)) {
    check_composite(check, feed.fare_rules, parts_of, findings);
    return;
  }
  using Key = std::array<std::uint32_t, 5>;
  const auto key_of = [&](std::size_t i) {
    const k2::NumberedFareRules::Row& n = numbers->rows[i];
    return Key{n.fare, n.route, n.origin, n.destination, n.contains};
  };
  // Each row's key is hashed once, the rows in ranges side by side; the hash also names the part that judges it, and
  // each range counts its rows of every part.
  std::vector<std::uint64_t> hashes(rows);
  std::vector<std::uint8_t> part_of(rows);
  std::vector<std::array<std::uint32_t, kMostParts>> range_counts(parts);
  const auto range = [&](std::size_t k) { return std::pair(rows * k / parts, rows * (k + 1) / parts); };
  run_on_pool(parts, [&](std::size_t k) {
    range_counts[k].fill(0);
    for (auto [i, end] = range(k); i < end; ++i) {
      hashes[i] = boost::hash<Key>()(key_of(i));
      part_of[i] = static_cast<std::uint8_t>(((hashes[i] * 0x9e3779b97f4a7c15ULL) >> 32) % parts);
      ++range_counts[k][part_of[i]];
    }
  });
  // The rows of each part in row order: each range writes its rows of a part after those of the ranges before it.
  std::vector<std::uint32_t> part_start(parts + 1, 0);
  std::vector<std::array<std::uint32_t, kMostParts>> range_starts(parts);
  for (std::size_t p = 0; p < parts; ++p) {
    std::uint32_t at = part_start[p];
    for (std::size_t k = 0; k < parts; ++k) {
      range_starts[k][p] = at;
      at += range_counts[k][p];
    }
    part_start[p + 1] = at;
  }
  std::vector<std::uint32_t> rows_by_part(rows);
  run_on_pool(parts, [&](std::size_t k) {
    std::array<std::uint32_t, kMostParts>& next = range_starts[k];
    for (auto [i, end] = range(k); i < end; ++i) rows_by_part[next[part_of[i]]++] = static_cast<std::uint32_t>(i);
  });
  // Each part goes over its rows in order: first the hashes that repeat, as numbers (rows without a twin cost a
  // number each); then the keys of the rows holding such a hash are counted, and a key's second row is found by the
  // one part that holds its hash. The rows found are put back in row order.
  std::vector<std::vector<std::uint32_t>> second_rows(parts);
  run_on_pool(parts, [&](std::size_t k) {
    const std::span<const std::uint32_t> own(rows_by_part.data() + part_start[k], part_start[k + 1] - part_start[k]);
    boost::unordered_flat_set<std::uint64_t> seen;
    boost::unordered_flat_set<std::uint64_t> seen_twice;
    seen.reserve(own.size() + own.size() / 8 + 16);
    for (const std::uint32_t i : own) {
      if (!seen.insert(hashes[i]).second) seen_twice.insert(hashes[i]);
    }
    if (seen_twice.empty()) return;
    free_now(seen);
    boost::unordered_flat_map<Key, std::uint32_t, boost::hash<Key>> counts;
    for (const std::uint32_t i : own) {
      if (!seen_twice.contains(hashes[i])) continue;
      if (++counts[key_of(i)] == 2) second_rows[k].push_back(i);
    }
  });
  std::vector<std::uint32_t> found;
  for (const auto& part_rows : second_rows) found.insert(found.end(), part_rows.begin(), part_rows.end());
  std::sort(found.begin(), found.end());
  std::vector<std::string> repeated;
  for (const std::uint32_t i : found) {
    const k2::FareRuleRecord& r = feed.fare_rules[i];
    repeated.push_back(
        display(KeyParts{std::string(r.fare_id), std::string(part(r.route_id)), std::string(part(r.origin_id)),
                         std::string(part(r.destination_id)), std::string(part(r.contains_id))}));
  }
  emit(check, repeated, findings);
}

// Dates that occur at least twice in one sorted list.
std::vector<std::uint32_t> repeated_dates(const std::vector<std::uint32_t>& dates) {
  std::vector<std::uint32_t> out;
  for (std::size_t i = 1; i < dates.size(); ++i) {
    if (dates[i] == dates[i - 1] && (out.empty() || out.back() != dates[i])) out.push_back(dates[i]);
  }
  return out;
}

void check_duplicate_service_dates(const FeedTables& feed, NoticeSink& findings) {
  const k2::CalendarDatesIndex& cd = feed.calendar_dates;
  std::vector<std::string_view> services;
  for (const auto& [service, dates] : cd.added_dates) services.push_back(service);
  for (const auto& [service, dates] : cd.removed_dates) services.push_back(service);
  std::sort(services.begin(), services.end());
  services.erase(std::unique(services.begin(), services.end()), services.end());
  static const std::vector<std::uint32_t> kNone;
  // Past the cap a record of the service with the key the aggregate may show.
  k2::common::LastBuiltFolding past_cap(k2::common::FoldedExample::Observed);
  findings.fold("DQ_021", past_cap);
  auto list_of = [](const k2::TextMap<std::vector<std::uint32_t>>& map,
                    std::string_view service) -> const std::vector<std::uint32_t>& {
    auto it = map.find(service);
    return it == map.end() ? kNone : it->second;
  };
  // Services are judged trimmed: " WD" and WD are one, named by its first written form.
  boost::unordered_flat_map<std::string_view, std::vector<std::string_view>> forms;
  for (std::string_view service : services) forms[judged(service)].push_back(service);
  const auto merged = [&](const k2::TextMap<std::vector<std::uint32_t>>& map, std::span<const std::string_view> of) {
    std::vector<std::uint32_t> out;
    for (std::string_view form : of) {
      const std::vector<std::uint32_t>& dates = list_of(map, form);
      const std::size_t middle = out.size();
      out.insert(out.end(), dates.begin(), dates.end());
      std::inplace_merge(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(middle), out.end());
    }
    return out;
  };
  std::vector<std::uint32_t> added_forms, removed_forms;
  for (std::string_view service : services) {
    const std::vector<std::string_view>& group = forms[judged(service)];
    if (group.front() != service) continue;
    if (group.size() > 1) {
      added_forms = merged(cd.added_dates, group);
      removed_forms = merged(cd.removed_dates, group);
    }
    const std::vector<std::uint32_t>& added = group.size() > 1 ? added_forms : list_of(cd.added_dates, service);
    const std::vector<std::uint32_t>& removed = group.size() > 1 ? removed_forms : list_of(cd.removed_dates, service);
    std::vector<std::uint32_t> both;
    std::set_intersection(added.begin(), added.end(), removed.begin(), removed.end(), std::back_inserter(both));
    both.erase(std::unique(both.begin(), both.end()), both.end());
    // Each (service, date) key given more than once is a finding of its own, shown whole: the file's aggregate
    // counts keys, as for every other file.
    std::vector<std::uint32_t> problems = repeated_dates(added);
    for (std::uint32_t d : repeated_dates(removed)) problems.push_back(d);
    problems.insert(problems.end(), both.begin(), both.end());
    std::sort(problems.begin(), problems.end());
    problems.erase(std::unique(problems.begin(), problems.end()), problems.end());
    const std::string id(service);
    for (const std::uint32_t date : problems) {
      const auto day = [date] { return std::to_string(date); };
      const bool in_both = std::binary_search(both.begin(), both.end(), date);
      raise_at(findings, {.type = EntityType::Service, .id = id, .file = "calendar_dates.txt"},
               {.rule = in_both ? "DQ_021.calendar_dates_both" : "DQ_021.calendar_dates",
                .field = "service_id|date",
                .observed = [&] { return id + ", " + day(); },
                .lazy_args = {{"date", day}}});
    }
  }
  findings.unfold("DQ_021");
}

}  // namespace

void check_duplicate_keys(const FeedTables& feed, const FileAvailability& availability, NoticeSink& findings) {
  // Each file's keys are checked as its own declaration allows.
  auto available = [&](std::string_view file) {
    return std::any_of(std::begin(kDuplicateKeys), std::end(kDuplicateKeys), [&](const SubCheck& check) {
      return parse_file_read(check.reads.files[0]).file == file && can_run(availability, check);
    });
  };
  auto text = [](const std::string& s) { return std::optional<std::string_view>(s); };

  if (available("stops.txt")) {
    check_single(
        {"stops.txt", EntityType::Stop, "stop_id", "DQ_021.stops"}, feed.stops,
        [&](const k2::StopRecord& r) { return text(r.stop_id); }, findings);
  }
  if (available("routes.txt")) {
    check_single(
        {"routes.txt", EntityType::Route, "route_id", "DQ_021.routes"}, feed.routes,
        [&](const k2::RouteRecord& r) { return text(r.route_id); }, findings);
  }
  if (available("trips.txt")) {
    check_single(
        {"trips.txt", EntityType::Trip, "trip_id", "DQ_021.trips"}, feed.trips,
        [&](const k2::TripRecord& r) { return text(r.trip_id); }, findings);
  }
  if (available("attributions.txt")) {
    check_single(
        {"attributions.txt", EntityType::Attribution, "attribution_id", "DQ_021.attributions"}, feed.attributions,
        [](const k2::AttributionRecord& r) {
          return r.attribution_id ? std::optional<std::string_view>(*r.attribution_id) : std::nullopt;
        },
        findings);
  }
  if (available("route_networks.txt")) {
    check_single(
        {"route_networks.txt", EntityType::Route, "route_id", "DQ_021.route_networks"}, feed.route_networks,
        [&](const k2::RouteNetworkRecord& r) { return text(r.route_id); }, findings);
  }
  if (available("fare_leg_rules.txt")) {
    check_composite(
        {"fare_leg_rules.txt", EntityType::Row,
         "network_id|from_area_id|to_area_id|from_timeframe_group_id|to_timeframe_group_id|fare_product_id",
         "DQ_021.fare_leg_rules", true},
        feed.fare_leg_rules,
        [](const k2::FareLegRuleRecord& r) {
          return PartViews<6>{part(r.network_id),
                              part(r.from_area_id),
                              part(r.to_area_id),
                              part(r.from_timeframe_group_id),
                              part(r.to_timeframe_group_id),
                              r.fare_product_id};
        },
        findings);
  }
  if (available("fare_leg_join_rules.txt")) {
    check_composite(
        {"fare_leg_join_rules.txt", EntityType::Row, "from_network_id|to_network_id|from_stop_id|to_stop_id",
         "DQ_021.fare_leg_join_rules", true},
        feed.fare_leg_join_rules,
        [](const k2::FareLegJoinRuleRecord& r) {
          return PartViews<4>{r.from_network_id, r.to_network_id, r.from_stop_id, r.to_stop_id};
        },
        findings);
  }
  if (available("fare_transfer_rules.txt")) {
    check_composite(
        {"fare_transfer_rules.txt", EntityType::Row,
         "from_leg_group_id|to_leg_group_id|fare_product_id|transfer_count|duration_limit",
         "DQ_021.fare_transfer_rules", true},
        feed.fare_transfer_rules,
        [numbers = std::array<std::string, 2>()](const k2::FareTransferRuleRecord& r) mutable {
          return PartViews<5>{part(r.from_leg_group_id), part(r.to_leg_group_id), part(r.fare_product_id),
                              part(r.transfer_count, numbers[0]), part(r.duration_limit, numbers[1])};
        },
        findings);
  }
  if (available("location_groups.txt")) {
    check_single(
        {"location_groups.txt", EntityType::Row, "location_group_id", "DQ_021.location_groups"}, feed.location_groups,
        [&](const k2::LocationGroupRecord& r) { return text(r.location_group_id); }, findings);
  }
  if (available("location_group_stops.txt")) {
    check_composite(
        {"location_group_stops.txt", EntityType::Row, "location_group_id|stop_id", "DQ_021.location_group_stops", true},
        feed.location_group_stops,
        [](const k2::LocationGroupStopRecord& r) {
          return PartViews<2>{r.location_group_id, r.stop_id};
        },
        findings);
  }
  if (available("stop_areas.txt")) {
    check_composite(
        {"stop_areas.txt", EntityType::Row, "area_id|stop_id", "DQ_021.stop_areas", true}, feed.stop_areas,
        [](const k2::StopAreaRecord& r) {
          return PartViews<2>{r.area_id, r.stop_id};
        },
        findings);
  }
  if (available("fare_rules.txt")) {
    check_fare_rule_keys({"fare_rules.txt", EntityType::Row, "fare_id|route_id|origin_id|destination_id|contains_id",
                          "DQ_021.fare_rules", true},
                         feed, findings);
  }
  if (available("calendar_dates.txt")) check_duplicate_service_dates(feed, findings);
}

}  // namespace quellard::k6::feed_checks
