#pragma once
// A (shape_id, stop_id) key for the per-pair caches of the shape tasks.
#include <cstddef>
#include <functional>
#include <string_view>
#include <utility>

namespace quellard::k6 {

using ShapeStopKey = std::pair<std::string_view, std::string_view>;

struct ShapeStopKeyHash {
  std::size_t operator()(const ShapeStopKey& k) const noexcept {
    const std::size_t a = std::hash<std::string_view>()(k.first);
    const std::size_t b = std::hash<std::string_view>()(k.second);
    return a ^ (b + 0x9E3779B97F4A7C15ull + (a << 6) + (a >> 2));
  }
};

}  // namespace quellard::k6
