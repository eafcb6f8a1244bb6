#include "k7_reporting/dedup.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <cstdint>
#include <numeric>
#include <span>
#include <string_view>
#include <utility>

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include "core/hash_shards.hpp"
#include "core/worker_pool.hpp"

namespace quellard::k7 {

namespace {

// Puts list[source[j]] at position j for every j; `source` is used up. The cycles of the permutation are laid end
// to end and cut in parts of about equal length, moved side by side: each stretch of a cycle moves its notices one
// place along, and the notice at the start of a stretch that a cut made, which the stretch before it takes, is set
// aside first. One after another, the moves of notices far apart in memory took longer than the sort.
void permute_in_place(std::vector<Notice>& list, std::vector<std::uint32_t>& source) {
  constexpr std::uint32_t kDone = UINT32_MAX;
  std::vector<std::uint32_t> walk;  // positions, cycle after cycle: walk[i] takes the notice at walk[i + 1]
  std::vector<std::size_t> cycle_begin;
  walk.reserve(source.size());
  for (std::size_t start = 0; start < source.size(); ++start) {
    if (source[start] == kDone || source[start] == start) continue;
    cycle_begin.push_back(walk.size());
    for (std::uint32_t at = static_cast<std::uint32_t>(start); at != kDone;) {
      walk.push_back(at);
      at = std::exchange(source[at], kDone);
      if (at == start) break;
    }
  }
  cycle_begin.push_back(walk.size());
  // Each move reads a notice another thread wrote: a few hundred a part keep every worker busy even on a list of
  // a few thousand.
  constexpr std::size_t kPerPart = 512;
  const std::size_t parts = std::min<std::size_t>(4 * pool_worker_count(), walk.size() / kPerPart + 1);
  const auto cut = [&](std::size_t q) { return walk.size() * q / parts; };
  const auto cycle_of = [&](std::size_t i) {
    return static_cast<std::size_t>(std::upper_bound(cycle_begin.begin(), cycle_begin.end(), i) - cycle_begin.begin()) -
           1;
  };
  // Set aside: the notices at the cuts inside a cycle and at the start of each cycle cut.
  std::vector<std::pair<std::size_t, Notice>> aside;
  for (std::size_t q = 1; q < parts; ++q) {
    const std::size_t at = cut(q);
    if (at == cut(q - 1) || at >= walk.size()) continue;
    const std::size_t c = cycle_of(at);
    if (at == cycle_begin[c]) continue;
    if (aside.empty() || aside.back().first < cycle_begin[c]) {
      aside.emplace_back(cycle_begin[c], std::move(list[walk[cycle_begin[c]]]));
    }
    aside.emplace_back(at, std::move(list[walk[at]]));
  }
  const auto set_aside = [&](std::size_t at) -> Notice& {
    return std::lower_bound(aside.begin(), aside.end(), at, [](const auto& a, std::size_t x) { return a.first < x; })
        ->second;
  };
  run_on_pool(parts, [&](std::size_t q) {
    const std::size_t from = cut(q), to = cut(q + 1);
    for (std::size_t c = from < to ? cycle_of(from) : cycle_begin.size(); c + 1 < cycle_begin.size(); ++c) {
      const std::size_t s = std::max(from, cycle_begin[c]), e = std::min(to, cycle_begin[c + 1]);
      if (s >= e) break;
      const bool whole = s == cycle_begin[c] && e == cycle_begin[c + 1];
      Notice held = whole ? std::move(list[walk[s]]) : Notice();
      for (std::size_t i = s; i + 1 < e; ++i) list[walk[i]] = std::move(list[walk[i + 1]]);
      list[walk[e - 1]] = std::move(whole ? held : set_aside(e < cycle_begin[c + 1] ? e : cycle_begin[c]));
    }
  });
}

// The number of the left run's elements among the first k of the stable merge of `left` and `right`.
template <class Less>
std::size_t left_taken(std::span<const std::uint32_t> left, std::span<const std::uint32_t> right, std::size_t k,
                       Less less) {
  std::size_t lo = k > right.size() ? k - right.size() : 0, hi = std::min(k, left.size());
  while (lo < hi) {
    const std::size_t i = lo + (hi - lo) / 2;
    // left[i] goes before right[k - i - 1] (ties to the left): more of the left are among the first k.
    if (!less(right[k - i - 1], left[i])) lo = i + 1;
    else hi = i;
  }
  return lo;
}

// Merges the sorted runs between `bounds` pairwise, the earlier run first on ties, so that the order is the one
// stable sort of the whole gives. Each merge is cut in pieces of its output, merged side by side: a merge of two
// halves on one thread held the sort up for as long as all the runs took.
template <class Less>
void merge_runs(std::vector<std::uint32_t>& order, const std::vector<std::size_t>& bounds, Less less) {
  const std::size_t runs = bounds.size() - 1;
  constexpr std::size_t kPiece = 4096;
  std::vector<std::uint32_t> merged(order.size());
  struct Piece {
    std::size_t lo, mid, hi, from, to;  // the two runs' bounds; the piece's output, counted from lo
  };
  for (std::size_t width = 1; width < runs; width *= 2) {
    std::vector<Piece> pieces;
    for (std::size_t lo = 0; lo < runs; lo += 2 * width) {
      const std::size_t a = bounds[lo], m = bounds[std::min(lo + width, runs)],
                        b = bounds[std::min(lo + 2 * width, runs)];
      for (std::size_t from = 0; from < b - a; from += kPiece)
        pieces.push_back({a, m, b, from, std::min(b - a, from + kPiece)});
    }
    run_on_pool(pieces.size(), [&](std::size_t k) {
      const Piece& p = pieces[k];
      const std::span<const std::uint32_t> left(order.data() + p.lo, p.mid - p.lo);
      const std::span<const std::uint32_t> right(order.data() + p.mid, p.hi - p.mid);
      const std::size_t i0 = left_taken(left, right, p.from, less), i1 = left_taken(left, right, p.to, less);
      std::merge(left.begin() + i0, left.begin() + i1, right.begin() + (p.from - i0), right.begin() + (p.to - i1),
                 merged.begin() + p.lo + p.from, less);
    });
    order.swap(merged);
  }
}

}  // namespace

namespace {

constexpr std::size_t kTripsPerPart = 16384;

bool wants_service(const Notice& n) { return !n.service_id && n.entity_type == EntityType::Trip && n.entity_id; }

bool has_service(const k2::FeedTables& feed, const k2::TripRecord& t) {
  const auto& service_ids = feed.trip_lookup.service_ids;
  return t.service_index < service_ids.size() && !service_ids[t.service_index].empty();
}

std::string_view service_of(const k2::FeedTables& feed, const k2::TripRecord& t) {
  return feed.trip_lookup.service_ids[t.service_index];
}

// The notices given their trip's service in one part of the pool's work (see fill_from).
constexpr std::size_t kServicePart = 512;

// The notices that want one take the service of their trip from the map `map_of` gives for it (none without one),
// and each goes through `also` when given, in parts side by side: the maps are only read from here on. Each notice
// read is mostly a cache miss: parts of a few hundred keep every worker busy on a list of a few thousand, which in
// parts of thousands went on two threads and held up the report by a millisecond.
template <class MapOf>
void fill_from(std::vector<Notice>& notices, MapOf map_of, const NoticeStep& also) {
  run_on_pool((notices.size() + kServicePart - 1) / kServicePart, [&](std::size_t part) {
    const std::size_t last = std::min(notices.size(), (part + 1) * kServicePart);
    for (std::size_t i = part * kServicePart; i < last; ++i) {
      Notice& n = notices[i];
      if (also) also(n, i);
      if (!wants_service(n)) continue;
      const ServiceByTrip* map = map_of(*n.entity_id);
      if (!map) continue;
      const std::string_view trip = *n.entity_id;
      auto it = map->find(trip);
      if (it != map->end() && !it->second.empty()) n.service_id.emplace(it->second);
    }
  });
}

// The services of the trips that `notices` want one for (`wanting` of them), and of no others.
ServiceByTrip services_of_named_trips(const std::vector<Notice>& notices, std::size_t wanting,
                                      const k2::FeedTables& feed) {
  // The trips are matched in parts on the pool and the matches applied in trip order, so the last row of a
  // repeated trip_id still wins.
  ServiceByTrip service_by_trip;
  service_by_trip.reserve(wanting);
  for (const Notice& n : notices) {
    if (wants_service(n)) service_by_trip.try_emplace(std::string_view(*n.entity_id), std::string_view());
  }
  std::vector<std::vector<std::uint32_t>> matches((feed.trips.size() + kTripsPerPart - 1) / kTripsPerPart);
  run_on_pool(matches.size(), [&](std::size_t part) {
    const std::size_t last = std::min(feed.trips.size(), (part + 1) * kTripsPerPart);
    for (std::size_t k = part * kTripsPerPart; k < last; ++k) {
      const k2::TripRecord& t = feed.trips[k];
      if (has_service(feed, t) && service_by_trip.contains(std::string_view(t.trip_id))) {
        matches[part].push_back(static_cast<std::uint32_t>(k));
      }
    }
  });
  for (const std::vector<std::uint32_t>& part : matches) {
    for (std::uint32_t k : part) {
      const k2::TripRecord& t = feed.trips[k];
      service_by_trip.find(std::string_view(t.trip_id))->second = service_of(feed, t);
    }
  }
  return service_by_trip;
}

std::size_t count_wanting(std::span<const Notice> notices) {
  constexpr std::size_t kNoticesPerPart = 8192;
  std::vector<std::size_t> counts((notices.size() + kNoticesPerPart - 1) / kNoticesPerPart, 0);
  run_on_pool(counts.size(), [&](std::size_t part) {
    const std::span<const Notice> of_part = notices.subspan(
        part * kNoticesPerPart, std::min(kNoticesPerPart, notices.size() - part * kNoticesPerPart));
    counts[part] = static_cast<std::size_t>(std::count_if(of_part.begin(), of_part.end(), wants_service));
  });
  return std::accumulate(counts.begin(), counts.end(), std::size_t{0});
}

}  // namespace

const ServiceByTrip& TripServices::of(std::string_view trip) const {
  return shards.size() == 1 ? shards.front() : shards[text_shard(trip)];
}

std::size_t fill_service_ids_by_line(std::vector<Notice>& notices, const k2::FeedTables& feed, bool trip_ids_unique) {
  const std::vector<k2::TripRecord>& trips = feed.trips;
  // A few findings are left to the map of the trips they name, which walks the trips once.
  if (!trip_ids_unique || notices.size() < trips.size() / 4) return count_wanting(notices);
  std::vector<std::size_t> left((notices.size() + kServicePart - 1) / kServicePart, 0);
  run_on_pool(left.size(), [&](std::size_t part) {
    const std::size_t last = std::min(notices.size(), (part + 1) * kServicePart);
    for (std::size_t i = part * kServicePart; i < last; ++i) {
      Notice& n = notices[i];
      if (!wants_service(n)) continue;
      // The row of the finding's line, when it is a row of its trip: the record after the header's line and the
      // records before it, as when no row was left out.
      const std::string_view trip = *n.entity_id;
      if (n.file == "trips.txt" && n.line && *n.line >= 2 && *n.line - 2 < trips.size() && !trip.empty()) {
        const k2::TripRecord& t = trips[*n.line - 2];
        if (t.line == *n.line && std::string_view(t.trip_id) == trip) {
          if (has_service(feed, t)) n.service_id.emplace(service_of(feed, t));
          continue;
        }
      }
      ++left[part];
    }
  });
  return std::accumulate(left.begin(), left.end(), std::size_t{0});
}

TripServices map_trip_services(const k2::FeedTables& feed) {
  TripServices out;
  if (pool_worker_count() < 2) {
    ServiceByTrip& map = out.shards.emplace_back();
    map.reserve(feed.trips.size());
    for (const k2::TripRecord& t : feed.trips) {
      if (has_service(feed, t)) map.insert_or_assign(std::string_view(t.trip_id), service_of(feed, t));
    }
    return out;
  }
  // In shards by the hash of the trip id, each shard filled side by side in trip order so that the last row of a
  // repeated trip_id still wins.
  const std::vector<std::vector<std::uint32_t>> trips_of = items_by_shard(feed.trips.size(), [&](std::size_t k) {
    return std::string_view(feed.trips[k].trip_id);
  });
  out.shards.resize(kHashShards);
  run_on_pool(kHashShards, [&](std::size_t shard) {
    out.shards[shard].reserve(trips_of[shard].size());
    for (std::uint32_t k : trips_of[shard]) {
      const k2::TripRecord& t = feed.trips[k];
      if (has_service(feed, t)) out.shards[shard].insert_or_assign(std::string_view(t.trip_id), service_of(feed, t));
    }
  });
  return out;
}

void fill_service_ids(std::vector<Notice>& notices, const k2::FeedTables& feed, const TripServices* services,
                      const NoticeStep& also, bool none_wanting) {
  using Map = const ServiceByTrip*;
  if (services) {
    fill_from(
        notices, [&](std::string_view trip) -> Map { return &services->of(trip); }, also);
    return;
  }
  const std::size_t wanting = none_wanting ? 0 : count_wanting(notices);
  if (wanting == 0) {
    if (also)
      fill_from(
          notices, [](std::string_view) -> Map { return nullptr; }, also);
    return;
  }
  if (wanting >= feed.trips.size() / 4) {
    const TripServices all = map_trip_services(feed);
    fill_from(
        notices, [&](std::string_view trip) -> Map { return &all.of(trip); }, also);
    return;
  }
  const ServiceByTrip named = services_of_named_trips(notices, wanting, feed);
  fill_from(
      notices, [&](std::string_view) -> Map { return &named; }, also);
}

void build_dedup_key(const Notice& n, std::string& key) { build_dedup_key(key_parts_of(n), key); }

namespace {

// What notice_order_less reads first, held apart from the notices so that a sort mostly compares these: the first
// bytes of the rule code and of the entity id (big-endian, zero-padded) with their sizes, the entity type as the
// rank of its text, and the line.
struct OrderKey {
  std::uint64_t rule_head = 0;
  std::array<std::uint64_t, 2> entity_head{};
  std::uint64_t line = 0;
  std::uint32_t entity_size = 0;
  std::uint32_t rule_size = 0;
  std::uint8_t type = 0;
  // What the dedup reads besides: the severity, and whether the duplicate key is the rule, the entity type and id
  // and the severity (a rule keyed by entity, the id not empty).
  Severity severity = Severity::Info;
  bool by_entity = false;
};

constexpr std::size_t kRuleHead = sizeof(OrderKey::rule_head);
constexpr std::size_t kEntityHead = sizeof(OrderKey::entity_head);

// -1, 0 or 1 as notice_order_less orders the notices of the keys, 0 also where the keys alone cannot tell.
int compare_keys(const OrderKey& a, const OrderKey& b) {
  // Equal heads: texts within the head are equal, or the shorter is the other's first bytes.
  if (a.rule_head != b.rule_head) return a.rule_head < b.rule_head ? -1 : 1;
  if (a.rule_size > kRuleHead || b.rule_size > kRuleHead) return 0;
  if (a.rule_size != b.rule_size) return a.rule_size < b.rule_size ? -1 : 1;
  if (a.type != b.type) return a.type < b.type ? -1 : 1;
  if (a.entity_head != b.entity_head) return a.entity_head < b.entity_head ? -1 : 1;
  if (a.entity_size > kEntityHead || b.entity_size > kEntityHead) return 0;
  if (a.entity_size != b.entity_size) return a.entity_size < b.entity_size ? -1 : 1;
  if (a.line != b.line) return a.line < b.line ? -1 : 1;
  return 0;
}

// The first 8 * N bytes of `text` as N big-endian words, zero-padded.
template <std::size_t N>
std::array<std::uint64_t, N> head_of(std::string_view text) {
  unsigned char head[8 * N] = {};
  if (!text.empty()) std::memcpy(head, text.data(), std::min(text.size(), sizeof head));  // an empty view may be null
  std::array<std::uint64_t, N> out{};
  for (std::size_t w = 0; w < N; ++w) {
    for (std::size_t b = 0; b < 8; ++b) out[w] = (out[w] << 8) | head[8 * w + b];
  }
  return out;
}

std::uint32_t size_of(std::string_view text) {
  return static_cast<std::uint32_t>(std::min<std::size_t>(text.size(), UINT32_MAX));
}

std::uint8_t entity_type_rank(EntityType type) {
  static const std::array<std::uint8_t, 256> ranks = [] {
    std::array<std::uint8_t, 256> out{};
    std::vector<std::pair<std::string_view, std::size_t>> names;
    for (std::size_t t = 0; t <= static_cast<std::size_t>(EntityType::Row); ++t) {
      names.emplace_back(entity_type_lower_name(static_cast<EntityType>(t)), t);
    }
    std::sort(names.begin(), names.end());
    for (std::size_t r = 0; r < names.size(); ++r) out[names[r].second] = static_cast<std::uint8_t>(r);
    return out;
  }();
  return ranks[static_cast<std::uint8_t>(type)];
}

OrderKey order_key_of(const Notice& n) {
  OrderKey k;
  const std::string_view entity = n.entity_id.view();
  k.rule_head = head_of<1>(n.rule_id)[0];
  k.rule_size = size_of(n.rule_id);
  k.entity_head = head_of<2>(entity);
  k.entity_size = size_of(entity);
  k.line = n.line.value_or(0);
  k.type = entity_type_rank(n.entity_type);
  k.severity = n.severity;
  return k;
}

}  // namespace

std::vector<Notice> dedup_notices(std::vector<Notice> notices, std::span<const std::uint8_t> left_out) {
  const auto taken = [&](std::size_t i) { return left_out.empty() || !left_out[i]; };
  // The keys that order the notices and the hashes of the duplicate keys not keyed by entity, side by side; the
  // notices of a rule come in runs, which look the rule up once.
  constexpr std::size_t kPart = 1024;
  std::vector<OrderKey> keys(notices.size());
  std::vector<std::uint64_t> hashes(notices.size());
  run_on_pool((notices.size() + kPart - 1) / kPart, [&](std::size_t part) {
    const std::string* run_rule = nullptr;
    bool entity_keyed = false;
    const std::size_t last = std::min(notices.size(), (part + 1) * kPart);
    for (std::size_t i = part * kPart; i < last; ++i) {
      const Notice& n = notices[i];
      if (!run_rule || n.rule_id != *run_rule) {
        run_rule = &n.rule_id;
        const RuleInfo* rule = lookup_rule(n.rule_id);
        entity_keyed = rule && rule->dedup_key == DedupKey::RuleEntity;
      }
      keys[i] = order_key_of(n);
      keys[i].by_entity = entity_keyed && !n.entity_id.view().empty();
      if (!keys[i].by_entity) hashes[i] = dedup_key_hash(key_parts_of(n));
    }
  });
  // The notice order is found over indices, so that each notice is moved once, into the kept list.
  std::vector<std::uint32_t> order;
  order.reserve(notices.size());
  for (std::uint32_t i = 0; i < notices.size(); ++i) {
    if (taken(i)) order.push_back(i);
  }
  if (order.size() >= 2) {
    // Runs sorted at once on the pool, then merged pairwise: each merge keeps the earlier run first on ties, so
    // the order is the one stable sort of the whole list gives.
    auto less = [&](std::uint32_t a, std::uint32_t b) {
      const int c = compare_keys(keys[a], keys[b]);
      return c != 0 ? c < 0 : notice_order_less(notices[a], notices[b]);
    };
    // A comparison reads two notices of some hundred bytes each, far apart: a few thousand already pay for runs.
    constexpr std::size_t kRunsFrom = 1 << 11;
    const std::size_t runs = order.size() < kRunsFrom ? 1 : 16;
    std::vector<std::size_t> bounds(runs + 1);
    for (std::size_t k = 0; k <= runs; ++k) bounds[k] = order.size() * k / runs;
    run_on_pool(runs, [&](std::size_t k) {
      std::stable_sort(order.begin() + bounds[k], order.begin() + bounds[k + 1], less);
    });
    merge_runs(order, bounds, less);
  }
  // The duplicate keys are hashed (above) and compared part by part, never put together as texts: an id in one may
  // be the size of a file.
  struct KeyHash {
    const std::vector<std::uint64_t>* hashes;
    std::size_t operator()(std::uint32_t i) const { return static_cast<std::size_t>((*hashes)[i]); }
  };
  struct SameKey {
    const std::vector<Notice>* notices;
    bool operator()(std::uint32_t a, std::uint32_t b) const {
      return same_dedup_key(key_parts_of((*notices)[a]), key_parts_of((*notices)[b]));
    }
  };
  // The first of each key in notice order is kept. The findings of one rule, entity type and id follow one
  // another in that order, so a key by entity is met only in their run: the first of each severity there is kept.
  std::vector<std::uint8_t> first(notices.size(), 0);
  const auto same_entity = [&](std::uint32_t a, std::uint32_t b) {
    const OrderKey &ka = keys[a], &kb = keys[b];
    if (ka.rule_head != kb.rule_head || ka.rule_size != kb.rule_size || ka.type != kb.type ||
        ka.entity_head != kb.entity_head || ka.entity_size != kb.entity_size) {
      return false;
    }
    return (ka.rule_size <= kRuleHead && ka.entity_size <= kEntityHead) ||
           (notices[a].rule_id == notices[b].rule_id && notices[a].entity_id.view() == notices[b].entity_id.view());
  };
  std::uint32_t run_start = UINT32_MAX;
  unsigned severities = 0;
  for (std::uint32_t i : order) {
    if (!keys[i].by_entity) continue;
    if (run_start == UINT32_MAX || !same_entity(run_start, i)) {
      run_start = i;
      severities = 0;
    }
    const unsigned bit = 1u << static_cast<unsigned>(keys[i].severity);
    first[i] = (severities & bit) == 0;
    severities |= bit;
  }
  // The other keys share a shard of their hashes when equal, so each shard walks the order on its own, side by
  // side with the others (one shard on one worker).
  std::vector<std::vector<std::uint32_t>> in_shard(pool_worker_count() < 2 ? 1 : kHashShards);
  for (std::uint32_t i : order) {
    if (!keys[i].by_entity) in_shard[in_shard.size() == 1 ? 0 : (hashes[i] >> 8) % kHashShards].push_back(i);
  }
  run_on_pool(in_shard.size(), [&](std::size_t shard) {
    boost::unordered_flat_set<std::uint32_t, KeyHash, SameKey> seen(0, KeyHash{&hashes}, SameKey{&notices});
    seen.reserve(in_shard[shard].size());
    for (std::uint32_t i : in_shard[shard]) first[i] = seen.insert(i).second;
  });
  // The kept notices first in notice order, then the dropped ones: the list is put in that order in place, each
  // notice moved about once, without a second list of them.
  std::vector<std::uint32_t> source;
  source.reserve(notices.size());
  std::vector<std::uint32_t> dropped;
  for (std::uint32_t i : order) (first[i] ? source : dropped).push_back(i);
  for (std::uint32_t i = 0; i < notices.size(); ++i) {
    if (!taken(i)) dropped.push_back(i);
  }
  const std::size_t kept = source.size();
  source.insert(source.end(), dropped.begin(), dropped.end());
  permute_in_place(notices, source);
  notices.erase(notices.begin() + static_cast<std::ptrdiff_t>(kept), notices.end());
  return notices;
}

void mark_whitespace_details(Notice& n) {
  if (n.whitespace_derived) n.set_detail("whitespace_derived", "true");
  if (n.whitespace_candidate) n.set_detail("whitespace_candidate", "true");
}

void mark_whitespace_details(std::vector<Notice>& notices) {
  for (Notice& n : notices) mark_whitespace_details(n);
}

}  // namespace quellard::k7
