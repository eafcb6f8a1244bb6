#pragma once
// K5: structures derived once from the typed feed and read by the analytics and the report.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <boost/unordered/unordered_flat_set.hpp>

#include "core/notice.hpp"
#include "k2/feed_tables.hpp"
#include "k3_entity_graph/k3.hpp"

namespace quellard::k5 {

// Untrimmed service id to the YYYYMMDD dates on which the service runs.
using CalendarBitmap = k2::TextMap<boost::unordered_flat_set<std::uint32_t>>;

struct DerivedData {
  CalendarBitmap calendar_bitmap;
};

struct K5Output {
  std::vector<Notice> notices;
  // Names of the K5 steps that could not run.
  std::vector<std::string> skipped_checks;
  DerivedData derived;
};

// K5's findings, skipped steps and derived data. Never fails.
K5Output k5_derived(const k2::FeedTables& feed, const k3::EntityGraph& graph,
                    std::span<const std::string> unavailable_files);

}  // namespace quellard::k5
