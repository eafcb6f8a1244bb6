#pragma once
// Work on texts parted by their hash: equal texts fall in one shard, so a walk that must meet them in order (the
// first or the last of a key wins) runs shard by shard side by side and still meets them in order.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "core/worker_pool.hpp"

namespace quellard {

inline constexpr std::size_t kHashShards = 16;

inline std::uint8_t text_shard(std::string_view text) {
  return static_cast<std::uint8_t>((std::hash<std::string_view>{}(text) >> 8) % kHashShards);
}

// Items 0..n-1 parted by `text_of(i)` into kHashShards lists, the texts hashed side by side on the pool. Each list
// keeps the order of `order` (every item once), or rising order when `order` is empty.
template <class TextOf>
std::vector<std::vector<std::uint32_t>> items_by_shard(std::size_t n, TextOf text_of,
                                                       std::span<const std::uint32_t> order = {}) {
  std::vector<std::uint8_t> shard_of(n);
  constexpr std::size_t kPerPart = 16384;
  run_on_pool((n + kPerPart - 1) / kPerPart, [&](std::size_t part) {
    const std::size_t last = std::min(n, (part + 1) * kPerPart);
    for (std::size_t i = part * kPerPart; i < last; ++i) shard_of[i] = text_shard(text_of(i));
  });
  std::vector<std::vector<std::uint32_t>> shards(kHashShards);
  if (order.empty()) {
    for (std::size_t i = 0; i < n; ++i) shards[shard_of[i]].push_back(static_cast<std::uint32_t>(i));
  } else {
    for (std::uint32_t i : order) shards[shard_of[i]].push_back(i);
  }
  return shards;
}

}  // namespace quellard
