// K4::fare_rules: the fares, routes and zones fare_rules.txt names, routes without a rule, and combinations of
// selectors that several fares claim. Unknown fares and zones are grouped: one notice per value with its row count.
#include <algorithm>
#include <bit>
#include <map>
#include <utility>
#include <vector>
#include <tuple>

#include <boost/unordered/unordered_flat_map.hpp>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/entity_place.hpp"
#include "core/free_now.hpp"
#include "core/worker_pool.hpp"
#include "k4_cross_ref/fare_rules.hpp"
#include "k4_cross_ref/k4_ops.hpp"

namespace quellard::k4 {

namespace {

constexpr std::string_view kFile = "fare_rules.txt";

struct RowCount {
  std::uint64_t first_line = 0;
  std::uint64_t rows = 0;
};

struct ZoneUse {
  std::string fare_id;  // of the first row that used the zone
  RowCount count;
};

// The four selectors of a rule by number; an absent one never equals a present one.
using FareRuleKey = std::array<std::uint32_t, 4>;

struct FareRuleKeyHash {
  std::size_t operator()(const FareRuleKey& key) const noexcept {
    std::size_t seed = 0;
    for (std::uint32_t part : key) seed = (seed ^ part) * 1099511628211ull;
    return seed;
  }
};

// Whether each numbered text is among the graph's ids.
template <class Ids>
std::vector<bool> known_texts(const TextNumbering& texts, const Ids& ids) {
  std::vector<bool> known(texts.size());
  for (std::uint32_t k = 0; k < texts.size(); ++k) known[k] = ids.contains(texts.name(k));
  return known;
}

// What the rows are checked against: the texts the graph knows, and whether fares and routes are checked at all.
struct KnownTexts {
  std::vector<bool> fares, routes, zones;
  bool check_fares = false, check_routes = false;
  std::uint32_t no_fare = TextNumbering::kAbsent;  // the number of a blank fare_id
};

// What a range of rows names that the feed lacks, by number: each unknown fare's and zone's row count and first row
// (a zone per column, origin, destination and contains), and the rows with a finding of their own (an unknown route,
// or no selector), in row order. Only the numbers are read: a zone-priced feed's records are tens of megabytes.
struct UnknownUses {
  std::vector<std::uint32_t> fare_rows, fare_first;
  std::array<std::vector<std::uint32_t>, 3> zone_rows, zone_first;
  std::vector<std::uint32_t> finding_rows;
};

UnknownUses unknown_uses(const NumberedFareRules& rules, const KnownTexts& known, std::size_t begin, std::size_t end) {
  UnknownUses out;
  out.fare_rows.assign(rules.fares.size(), 0);
  out.fare_first.assign(rules.fares.size(), 0);
  for (std::size_t c = 0; c < 3; ++c) {
    out.zone_rows[c].assign(rules.zones.size(), 0);
    out.zone_first[c].assign(rules.zones.size(), 0);
  }
  const auto count = [](std::vector<std::uint32_t>& rows, std::vector<std::uint32_t>& first, std::uint32_t number,
                        std::size_t row) {
    if (rows[number]++ == 0) first[number] = static_cast<std::uint32_t>(row);
  };
  constexpr std::uint32_t kAbsent = TextNumbering::kAbsent;
  for (std::size_t row = begin; row < end; ++row) {
    const NumberedFareRules::Row& n = rules.rows[row];
    if (known.check_fares && n.fare != known.no_fare && !known.fares[n.fare]) {
      count(out.fare_rows, out.fare_first, n.fare, row);
    }
    if (n.route != kAbsent && known.check_routes && !known.routes[n.route]) {
      out.finding_rows.push_back(static_cast<std::uint32_t>(row));
    }
    const std::array<std::uint32_t, 3> zones{n.origin, n.destination, n.contains};
    for (std::size_t c = 0; c < 3; ++c) {
      if (zones[c] != kAbsent && !known.zones[zones[c]]) count(out.zone_rows[c], out.zone_first[c], zones[c], row);
    }
    if (n.route == kAbsent && n.origin == kAbsent && n.destination == kAbsent && n.contains == kAbsent) {
      out.finding_rows.push_back(static_cast<std::uint32_t>(row));
    }
  }
  return out;
}

// unknown_uses of all the rows, read in ranges side by side (fare_rules_parts), and joined: the counts
// added, a text's first row the one of the first range that uses it.
UnknownUses all_unknown_uses(const NumberedFareRules& rules, const KnownTexts& known) {
  const std::size_t rows = rules.rows.size();
  const std::size_t parts = fare_rules_parts(rows, 256);
  std::vector<UnknownUses> found(parts);
  run_on_pool(parts,
              [&](std::size_t k) { found[k] = unknown_uses(rules, known, rows * k / parts, rows * (k + 1) / parts); });
  UnknownUses all = std::move(found[0]);
  const auto join = [](std::vector<std::uint32_t>& rows, std::vector<std::uint32_t>& first,
                       const std::vector<std::uint32_t>& more_rows, const std::vector<std::uint32_t>& more_first) {
    for (std::size_t k = 0; k < rows.size(); ++k) {
      if (more_rows[k] != 0 && rows[k] == 0) first[k] = more_first[k];
      rows[k] += more_rows[k];
    }
  };
  for (std::size_t k = 1; k < parts; ++k) {
    const UnknownUses& more = found[k];
    join(all.fare_rows, all.fare_first, more.fare_rows, more.fare_first);
    for (std::size_t c = 0; c < 3; ++c)
      join(all.zone_rows[c], all.zone_first[c], more.zone_rows[c], more.zone_first[c]);
    all.finding_rows.insert(all.finding_rows.end(), more.finding_rows.begin(), more.finding_rows.end());
  }
  return all;
}

// The key of a row packed into one word when the numbers fit, each shifted by one so that an absent selector is 0:
// a word hashes and compares in one step, and a part's table takes two thirds of the room.
class PackedKeys {
 public:
  explicit PackedKeys(const NumberedFareRules& rules)
      : route_bits_(std::bit_width(rules.routes.size())), zone_bits_(std::bit_width(rules.zones.size())) {}
  bool fit() const { return route_bits_ + 3 * zone_bits_ <= 64; }
  std::uint64_t operator()(const NumberedFareRules::Row& n) const {
    std::uint64_t key = n.route + 1u;  // kAbsent + 1 wraps to 0
    for (std::uint32_t zone : {n.origin, n.destination, n.contains}) {
      key = key << zone_bits_ | std::uint32_t(zone + 1u);
    }
    return key;
  }

 private:
  int route_bits_;
  int zone_bits_;
};

// Each row whose selectors an earlier row gave to another fare, with the first row of that key, in row order, the
// rows keyed by `key_of`. The keys are split into parts by their hash: the rows are read in ranges side by side,
// each range handing its rows to the parts of their keys, and each part takes its rows from every range in turn,
// so that it goes over the rows of its own keys in row order without going over all the others.
template <class Key, class Hash, class KeyOf>
std::vector<std::pair<std::uint32_t, std::uint32_t>> conflicting_rows_by(const NumberedFareRules& rules, KeyOf key_of) {
  const std::size_t rows = rules.rows.size();
  const std::size_t parts = fare_rules_parts(rows, 256);
  // A row without fare_id has the number of the empty text.
  const std::uint32_t no_fare = rules.fares.find(std::string_view()).value_or(TextNumbering::kAbsent);
  struct Entry {
    Key key;
    std::uint32_t row;
    std::uint32_t fare;
  };
  // By range, then by part: the range's rows with a fare whose keys are the part's, in row order.
  std::vector<std::vector<std::vector<Entry>>> handed(parts, std::vector<std::vector<Entry>>(parts));
  run_on_pool(parts, [&](std::size_t range) {
    std::vector<std::vector<Entry>>& out = handed[range];
    const std::size_t begin = rows * range / parts, end = rows * (range + 1) / parts;
    for (std::vector<Entry>& part : out) part.reserve((end - begin) / parts + 64);
    for (std::size_t row = begin; row < end; ++row) {
      const NumberedFareRules::Row& n = rules.rows[row];
      if (n.fare == no_fare) continue;
      const Key key = key_of(n);
      const std::size_t part = parts > 1 ? part_of_key(Hash()(key), parts) : 0;
      out[part].push_back({key, static_cast<std::uint32_t>(row), n.fare});
    }
  });
  // The number of the first fare that claimed a key, and its row.
  struct FirstFare {
    std::uint32_t fare = 0;
    std::uint32_t row = 0;
  };
  std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>> found(parts);
  run_on_pool(parts, [&](std::size_t k) {
    std::size_t keys = 0;
    for (const auto& range : handed) keys += range[k].size();
    boost::unordered_flat_map<Key, FirstFare, Hash> first_fare;
    first_fare.reserve(keys);
    for (auto& range : handed) {
      for (const Entry& e : range[k]) {
        auto [it, inserted] = first_fare.try_emplace(e.key, FirstFare{e.fare, e.row});
        if (!inserted && it->second.fare != e.fare) found[k].emplace_back(e.row, it->second.row);
      }
      free_now(range[k]);
    }
  });
  std::vector<std::pair<std::uint32_t, std::uint32_t>> all;
  for (const auto& part : found) all.insert(all.end(), part.begin(), part.end());
  std::sort(all.begin(), all.end());
  return all;
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> conflicting_rows(const NumberedFareRules& rules) {
  const PackedKeys packed(rules);
  if (packed.fit()) return conflicting_rows_by<std::uint64_t, boost::hash<std::uint64_t>>(rules, packed);
  return conflicting_rows_by<FareRuleKey, FareRuleKeyHash>(rules, [](const NumberedFareRules::Row& n) {
    return FareRuleKey{n.route, n.origin, n.destination, n.contains};
  });
}

void report_routes_without_rule(const k2::FeedTables& feed, const NumberedFareRules& rules, FamilyNotices& family) {
  // Every numbered route is one some rule names.
  if (feed.fare_rules.empty() || feed.fare_attributes.empty() || rules.routes.size() == 0) return;
  std::vector<std::string_view> uncovered;
  for (const k2::RouteRecord& route : feed.routes) {
    if (!route.route_id.empty() && !rules.routes.find(route.route_id)) {
      uncovered.push_back(route.route_id);
    }
  }
  if (uncovered.empty()) return;
  std::string joined = fmt::format("{}", fmt::join(uncovered, ", "));
  raise_at(family.findings, {.type = EntityType::Feed, .file = kFile},
           {.rule = "FRL_008", .field = "route_id", .observed = std::move(joined)});
}

}  // namespace

void with_affected_rows(Notice* notice, std::uint64_t rows) {
  if (notice) notice->set_detail("affected_rows", std::to_string(rows));
}

void check_fare_rule_references(const k2::FeedTables& feed, const k3::EntityGraph& graph,
                                const NumberedFareRules& numbered, FamilyNotices& family) {
  if (feed.fare_rules.empty() && !feed.fare_attributes.empty()) {
    const std::string fares = std::to_string(feed.fare_attributes.size());
    raise_at(family.findings, {.type = EntityType::Fare, .file = kFile},
             {.rule = "FRL_006", .args = {{"fares", fares}}});
  }

  // Whether a check is skipped is asked where its first row needs it, as before, and then kept for every row.
  const auto first_row = [&](auto needs) {
    const auto& rows = numbered.rows;
    return static_cast<std::size_t>(std::find_if(rows.begin(), rows.end(), needs) - rows.begin());
  };
  const std::uint32_t no_fare = numbered.fares.find(std::string_view()).value_or(TextNumbering::kAbsent);
  const std::size_t first_fare = first_row([&](const NumberedFareRules::Row& n) { return n.fare != no_fare; });
  const std::size_t first_route = first_row(
      [](const NumberedFareRules::Row& n) { return n.route != TextNumbering::kAbsent; });
  const std::size_t rows = numbered.rows.size();
  std::optional<bool> skips_fares, skips_routes;
  const auto ask_fares = [&] {
    skips_fares = first_fare < rows &&
                  family.skips_for_unavailable("K4::fare_rules::fare_reference", {"fare_attributes.txt:fare_id"});
  };
  const auto ask_routes = [&] {
    skips_routes = first_route < rows &&
                   family.skips_for_unavailable("K4::fare_rules::route_reference", {"routes.txt:route_id"});
  };
  if (first_fare <= first_route) {
    ask_fares();
    ask_routes();
  } else {
    ask_routes();
    ask_fares();
  }
  const KnownTexts known{.fares = known_texts(numbered.fares, graph.fare_ids),
                         .routes = known_texts(numbered.routes, graph.route_ids),
                         .zones = known_texts(numbered.zones, graph.zone_ids),
                         .check_fares = !*skips_fares,
                         .check_routes = !*skips_routes,
                         .no_fare = no_fare};
  const UnknownUses uses = all_unknown_uses(numbered, known);

  for (std::uint32_t row : uses.finding_rows) {
    const k2::FareRuleRecord& r = feed.fare_rules[row];
    if (r.route_id) {
      family.findings.add({.rule = "FRL_002",
                           .entity_type = EntityType::Fare,
                           .entity_id = copy_text(r.fare_id),
                           .scope_key = copy_text(*r.route_id),
                           .file = kFile,
                           .line = r.line,
                           .field = "route_id",
                           .observed = *r.route_id,
                           .form = "FRL_002"});
      continue;
    }
    raise_at(
        family.findings, {.type = EntityType::Fare, .id = r.fare_id, .file = kFile, .line = r.line},
        {.rule = "FRL_007", .field = "route_id|origin_id|destination_id|contains_id", .args = {{"fare", r.fare_id}}});
  }

  std::map<std::string_view, RowCount> unknown_fares;
  for (std::uint32_t fare = 0; fare < uses.fare_rows.size(); ++fare) {
    if (uses.fare_rows[fare] == 0) continue;
    unknown_fares.emplace(numbered.fares.name(fare),
                          RowCount{feed.fare_rules[uses.fare_first[fare]].line, uses.fare_rows[fare]});
  }
  // (rule, column, zone value) in that order, so that all FRL_003 come before FRL_004 and FRL_005.
  std::map<std::tuple<std::string_view, std::string_view, std::string_view>, ZoneUse> unknown_zones;
  constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kZoneColumns{
      {{"FRL_003", "origin_id"}, {"FRL_004", "destination_id"}, {"FRL_005", "contains_id"}}};
  for (std::size_t c = 0; c < 3; ++c) {
    for (std::uint32_t zone = 0; zone < uses.zone_rows[c].size(); ++zone) {
      if (uses.zone_rows[c][zone] == 0) continue;
      const k2::FareRuleRecord& first = feed.fare_rules[uses.zone_first[c][zone]];
      unknown_zones.emplace(std::tuple{kZoneColumns[c].first, kZoneColumns[c].second, numbered.zones.name(zone)},
                            ZoneUse{std::string(first.fare_id), {first.line, uses.zone_rows[c][zone]}});
    }
  }

  for (const auto& [fare_id, count] : unknown_fares) {
    const std::string rows = std::to_string(count.rows);
    with_affected_rows(raise_at(family.findings,
                                {.type = EntityType::Fare, .id = fare_id, .file = kFile, .line = count.first_line},
                                {.rule = "FRL_001",
                                 .field = "fare_id",
                                 .observed = [&] { return std::string(fare_id); },
                                 .args = {{"rows", rows}}}),
                       count.rows);
  }
  for (const auto& [key, use] : unknown_zones) {
    const auto& [rule, column, zone] = key;
    const std::string rows = std::to_string(use.count.rows);
    with_affected_rows(
        raise_at(
            family.findings, {.type = EntityType::Fare, .id = use.fare_id, .file = kFile, .line = use.count.first_line},
            {.rule = rule, .field = column, .observed = [&] { return std::string(zone); }, .args = {{"rows", rows}}}),
        use.count.rows);
  }

  report_routes_without_rule(feed, numbered, family);
}

void check_conflicting_fares(const k2::FeedTables& feed, const NumberedFareRules& rules, FamilyNotices& family) {
  // Past the cap a finding is folded into one of the same fare, which the aggregation pass attributes alike, or
  // else kept as a record of its fare, line and two fares; a later one of the same two fares is counted on it. What
  // the aggregate shows of a finding is its two fares.
  family.findings.fold(
      "FAR_010",
      std::make_unique<ExampleFolding>(
          [](const Finding& f) { return std::optional<std::string_view>(f.entity_id.view()); },
          [](const Finding& f) { return fmt::format("{} \u2194 {}", f.entity_id.view(), f.expected.build().view()); },
          ExampleFolding::Records::ByExample));
  for (const auto& [row, first_row] : conflicting_rows(rules)) {
    const k2::FareRuleRecord& r = feed.fare_rules[row];
    const std::string_view other = feed.fare_rules[first_row].fare_id;
    raise_at(family.findings, {.type = EntityType::Fare, .id = r.fare_id, .file = kFile, .line = r.line},
             {.rule = "FAR_010.pair", .field = "fare_id", .observed = r.fare_id, .expected = [&] {
                return std::string(other);
              }});
  }
}

}  // namespace quellard::k4
