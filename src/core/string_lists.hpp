#pragma once
// Small list helpers shared by the driver and the report builders.
#include <algorithm>
#include <string>
#include <vector>

namespace quellard {

// Nothing; drops every text equal to the one just before it, so each run of equal neighbours keeps its first.
inline void dedup_strings(std::vector<std::string>& list) {
  if (list.size() < 2) return;
  list.erase(std::unique(list.begin(), list.end()), list.end());
}

}  // namespace quellard
