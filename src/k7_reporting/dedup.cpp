#include "k7_reporting/dedup.hpp"

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <string_view>

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include "core/hash_shards.hpp"
#include "core/worker_pool.hpp"

namespace quellard::k7 {

namespace {

// Puts list[source[j]] at position j for every j, following the cycles of the permutation; `source` is used up.
void permute_in_place(std::vector<Notice>& list, std::vector<std::uint32_t>& source) {
  constexpr std::uint32_t kDone = UINT32_MAX;
  for (std::size_t start = 0; start < source.size(); ++start) {
    if (source[start] == kDone || source[start] == start) continue;
    Notice held = std::move(list[start]);
    std::size_t at = start;
    while (source[at] != start) {
      const std::size_t from = source[at];
      list[at] = std::move(list[from]);
      source[at] = kDone;
      at = from;
    }
    list[at] = std::move(held);
    source[at] = kDone;
  }
}

}  // namespace

using ServiceByTrip = boost::unordered_flat_map<std::string_view, std::string_view>;

namespace {

constexpr std::size_t kTripsPerPart = 16384;

// The notices that want one take the service of their trip from the map `map_of` gives for it, in parts side by
// side: the maps are only read from here on.
template <class Wants, class MapOf>
void fill_from(std::vector<Notice>& notices, Wants wants_service, MapOf map_of) {
  constexpr std::size_t kNoticesPerPart = 4096;
  run_on_pool((notices.size() + kNoticesPerPart - 1) / kNoticesPerPart, [&](std::size_t part) {
    const std::size_t last = std::min(notices.size(), (part + 1) * kNoticesPerPart);
    for (std::size_t i = part * kNoticesPerPart; i < last; ++i) {
      Notice& n = notices[i];
      if (!wants_service(n)) continue;
      const std::string_view trip = *n.entity_id;
      const ServiceByTrip& map = map_of(trip);
      auto it = map.find(trip);
      if (it != map.end() && !it->second.empty()) n.service_id.emplace(it->second);
    }
  });
}

}  // namespace

void fill_service_ids(std::vector<Notice>& notices, const k2::FeedTables& feed) {
  auto wants_service = [](const Notice& n) {
    return !n.service_id && n.entity_type == EntityType::Trip && n.entity_id;
  };
  const auto wanting = static_cast<std::size_t>(std::count_if(notices.begin(), notices.end(), wants_service));
  if (wanting == 0) return;
  const auto& service_ids = feed.trip_lookup.service_ids;
  auto has_service = [&](const k2::TripRecord& t) {
    return t.service_index < service_ids.size() && !service_ids[t.service_index].empty();
  };
  ServiceByTrip service_by_trip;
  if (wanting < feed.trips.size() / 4) {
    // Few findings: only the trips they name are mapped. The trips are matched in parts on the pool and the
    // matches applied in trip order, so the last row of a repeated trip_id still wins.
    for (const Notice& n : notices) {
      if (wants_service(n)) service_by_trip.try_emplace(std::string_view(*n.entity_id), std::string_view());
    }
    std::vector<std::vector<std::uint32_t>> matches((feed.trips.size() + kTripsPerPart - 1) / kTripsPerPart);
    run_on_pool(matches.size(), [&](std::size_t part) {
      const std::size_t last = std::min(feed.trips.size(), (part + 1) * kTripsPerPart);
      for (std::size_t k = part * kTripsPerPart; k < last; ++k) {
        const k2::TripRecord& t = feed.trips[k];
        if (has_service(t) && service_by_trip.contains(std::string_view(t.trip_id))) {
          matches[part].push_back(static_cast<std::uint32_t>(k));
        }
      }
    });
    for (const std::vector<std::uint32_t>& part : matches) {
      for (std::uint32_t k : part) {
        const k2::TripRecord& t = feed.trips[k];
        service_by_trip.find(std::string_view(t.trip_id))->second = std::string_view(service_ids[t.service_index]);
      }
    }
  } else if (pool_worker_count() < 2) {
    service_by_trip.reserve(feed.trips.size());
    for (const k2::TripRecord& t : feed.trips) {
      if (has_service(t)) {
        service_by_trip.insert_or_assign(std::string_view(t.trip_id), std::string_view(service_ids[t.service_index]));
      }
    }
  } else {
    // Many findings on several workers: every trip is mapped, in shards by the hash of its id, each shard filled
    // side by side in trip order so that the last row of a repeated trip_id still wins.
    const std::vector<std::vector<std::uint32_t>> trips_of = items_by_shard(feed.trips.size(), [&](std::size_t k) {
      return std::string_view(feed.trips[k].trip_id);
    });
    std::vector<ServiceByTrip> shards(kHashShards);
    run_on_pool(kHashShards, [&](std::size_t shard) {
      shards[shard].reserve(trips_of[shard].size());
      for (std::uint32_t k : trips_of[shard]) {
        const k2::TripRecord& t = feed.trips[k];
        if (has_service(t)) {
          shards[shard].insert_or_assign(std::string_view(t.trip_id), std::string_view(service_ids[t.service_index]));
        }
      }
    });
    fill_from(notices, wants_service,
              [&](std::string_view trip) -> const ServiceByTrip& { return shards[text_shard(trip)]; });
    return;
  }
  fill_from(notices, wants_service, [&](std::string_view) -> const ServiceByTrip& { return service_by_trip; });
}

void build_dedup_key(const Notice& n, std::string& key) { build_dedup_key(key_parts_of(n), key); }

std::vector<Notice> dedup_notices(std::vector<Notice> notices) {
  // The notice order is found over indices, so that each notice is moved once, into the kept list.
  std::vector<std::uint32_t> order(notices.size());
  std::iota(order.begin(), order.end(), 0u);
  if (notices.size() >= 2) {
    // Runs sorted at once on the pool, then merged pairwise: each merge keeps the earlier run first on ties, so
    // the order is the one stable sort of the whole list gives.
    auto less = [&](std::uint32_t a, std::uint32_t b) { return notice_order_less(notices[a], notices[b]); };
    // A comparison reads two notices of some hundred bytes each, far apart: a few thousand already pay for runs.
    constexpr std::size_t kRunsFrom = 1 << 11;
    const std::size_t runs = notices.size() < kRunsFrom ? 1 : 16;
    std::vector<std::size_t> bounds(runs + 1);
    for (std::size_t k = 0; k <= runs; ++k) bounds[k] = order.size() * k / runs;
    run_on_pool(runs, [&](std::size_t k) {
      std::stable_sort(order.begin() + bounds[k], order.begin() + bounds[k + 1], less);
    });
    for (std::size_t width = 1; width < runs; width *= 2) {
      const std::size_t pairs = (runs + 2 * width - 1) / (2 * width);
      run_on_pool(pairs, [&](std::size_t p) {
        const std::size_t lo = 2 * width * p;
        const std::size_t mid = std::min(lo + width, runs);
        const std::size_t hi = std::min(lo + 2 * width, runs);
        if (mid < hi) {
          std::inplace_merge(order.begin() + bounds[lo], order.begin() + bounds[mid], order.begin() + bounds[hi], less);
        }
      });
    }
  }
  // The keys are hashed on the pool and compared part by part, never put together as texts: an id in one may be
  // the size of a file.
  std::vector<std::uint64_t> hashes(notices.size());
  constexpr std::size_t kPart = 1024;
  run_on_pool((notices.size() + kPart - 1) / kPart, [&](std::size_t part) {
    const std::size_t last = std::min(notices.size(), (part + 1) * kPart);
    for (std::size_t i = part * kPart; i < last; ++i) hashes[i] = dedup_key_hash(key_parts_of(notices[i]));
  });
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
  // The first of each key in notice order is kept. Equal keys share a shard of the keys' hashes, so each shard
  // walks the order on its own, side by side with the others (one shard on one worker).
  std::vector<std::vector<std::uint32_t>> in_shard;
  if (pool_worker_count() < 2) {
    in_shard.push_back(order);
  } else {
    in_shard.resize(kHashShards);
    for (std::uint32_t i : order) in_shard[(hashes[i] >> 8) % kHashShards].push_back(i);
  }
  std::vector<std::uint8_t> first(notices.size(), 0);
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
  const std::size_t kept = source.size();
  source.insert(source.end(), dropped.begin(), dropped.end());
  permute_in_place(notices, source);
  notices.erase(notices.begin() + static_cast<std::ptrdiff_t>(kept), notices.end());
  return notices;
}

void mark_whitespace_details(std::vector<Notice>& notices) {
  for (Notice& n : notices) {
    if (n.whitespace_derived) n.set_detail("whitespace_derived", "true");
    if (n.whitespace_candidate) n.set_detail("whitespace_candidate", "true");
  }
}

}  // namespace quellard::k7
