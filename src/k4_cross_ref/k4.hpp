#pragma once
// K4: references across files.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "core/notice.hpp"
#include "core/file_availability.hpp"
#include "k2_file_validation/feed_tables.hpp"
#include "k2_file_validation/k2.hpp"
#include "k3_entity_graph/k3.hpp"

namespace quellard::k4 {

struct CrossRefResult {
  std::vector<Notice> notices;
  // Names of the check families that could not run, in order, each once.
  std::vector<std::string> skipped_checks;
  k2::WithheldCounts withheld;
};

// K4's findings, skipped families and withheld counts; `today` is a YYYYMMDD date. Never fails.
CrossRefResult k4_cross_ref(const k2::FeedTables& feed, const k3::EntityGraph& graph, std::uint32_t today,
                            const FileAvailability& availability,
                            const std::set<std::string>& whitespace_flagged_files);

}  // namespace quellard::k4
