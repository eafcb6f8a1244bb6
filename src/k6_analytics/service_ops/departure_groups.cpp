#include <algorithm>

#include "k6_analytics/service_ops/service_ops.hpp"

namespace quellard::k6 {

void sort_departure_groups(std::vector<DepartureGroup>& groups) {
  // Keys are unique, so an unstable sort gives one order; string_view compares unsigned bytes.
  std::sort(groups.begin(), groups.end(),
            [](const DepartureGroup& a, const DepartureGroup& b) { return a.key < b.key; });
}

}  // namespace quellard::k6
