#pragma once
// Texts by number, so that the inner loops of checks over many rows hash integers instead of texts.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

#include "core/text_hash.hpp"

namespace quellard::k2::common {

// Equal numbers are equal texts. The texts are views: what they view must outlive the numbering.
class TextNumbering {
 public:
  // An absent text; never the number of a text.
  static constexpr std::uint32_t kAbsent = UINT32_MAX;

  std::uint32_t of(std::string_view text) {
    auto [it, added] = ids_.try_emplace(text, static_cast<std::uint32_t>(names_.size()));
    if (added) names_.push_back(text);
    return it->second;
  }
  std::optional<std::uint32_t> find(std::string_view text) const {
    auto it = ids_.find(text);
    return it == ids_.end() ? std::nullopt : std::optional<std::uint32_t>(it->second);
  }
  std::string_view name(std::uint32_t id) const { return names_[id]; }
  std::size_t size() const { return names_.size(); }

 private:
  // Never walked: the numbers follow first appearance, whatever the hash.
  boost::unordered_flat_map<std::string_view, std::uint32_t, TextHasher, TextEqual> ids_;
  std::vector<std::string_view> names_;
};

}  // namespace quellard::k2::common
