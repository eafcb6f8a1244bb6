#pragma once
// Findings of an aggregated rule past the cap, folded into built ones instead of being built.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/notice_cap.hpp"
#include "core/text.hpp"
#include "k2_file_validation/feed_tables.hpp"

namespace quellard::k2::common {

// The findings of one aggregated rule of one file. Past the cap a finding is folded into the last one built of its
// class, which then stands for it: the caller names as a class only findings that the aggregation pass would
// attribute alike and that can add no example of their own. A finding whose class has none built since the cap is
// built, and takes the later ones of its class.
class ClassFolding {
 public:
  // True when the finding was folded into one in `list`.
  bool fold(std::vector<Notice>& list, std::string_view cls) {
    if (built_ < kNoticeCap) return false;
    auto it = last_.find(cls);
    if (it == last_.end()) return false;
    ++list[it->second].folded;
    return true;
  }

  // Notes the finding built last in `list`, of `cls` when it may stand for others. One that only padding made never
  // does: those folded are never such.
  void built(const std::vector<Notice>& list, std::optional<std::string_view> cls) {
    if (++built_ < kNoticeCap || !cls) return;
    const Notice& n = list.back();
    if (n.whitespace_derived || n.whitespace_candidate) {
      last_.erase(CompactString(*cls));
      return;
    }
    last_.insert_or_assign(CompactString(*cls), list.size() - 1);
  }

  bool past_cap() const { return built_ >= kNoticeCap; }

  // Folds a finding of `cls` into a built one unless `cell`, which it judges, is padded; otherwise `build()` appends
  // it (returning null when the cap left it out) and it is noted. True when folded. A `build` that takes a flag is
  // told whether the finding needs its texts: past the cap one of an unpadded cell does not where the aggregate
  // words its own and shows no text of it, since such a cell leaves the texts nothing to judge.
  template <class Build>
  bool fold_or_build(std::vector<Notice>& list, std::string_view cls, std::string_view cell, Build&& build) {
    const bool padded = trim_white_space(cell).size() != cell.size();
    if (!padded && fold(list, cls)) return true;
    const Notice* n = nullptr;
    if constexpr (std::is_invocable_v<Build&, bool>) {
      n = build(padded || !past_cap());
    } else {
      n = build();
    }
    if (n) built(list, padded ? std::nullopt : std::optional<std::string_view>(cls));
    return false;
  }

 private:
  std::uint64_t built_ = 0;
  TextMap<std::size_t> last_;  // class -> position in the list
};

// Keeps the five smallest distinct values, the examples an aggregate shows; true when `value` has just become one
// of them (one seen before is shown by a finding already built).
inline bool note_example(std::vector<std::string>& smallest, std::string_view value) {
  auto at = std::lower_bound(smallest.begin(), smallest.end(), value);
  if (at != smallest.end() && *at == value) return false;
  if (smallest.size() == 5 && at == smallest.end()) return false;
  smallest.insert(at, std::string(value));
  if (smallest.size() > 5) smallest.pop_back();
  return true;
}

}  // namespace quellard::k2::common
