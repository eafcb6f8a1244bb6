#pragma once
// K6: the analytics tasks over the typed feed and the derived data.
#include <cstdint>
#include <string>
#include <vector>

#include "core/notice.hpp"
#include "driver/config.hpp"
#include "driver/file_availability.hpp"
#include "k2/feed_tables.hpp"
#include "k5_derived/k5.hpp"

namespace quellard::k6 {

struct K6Output {
  // The tasks' lists joined in task order.
  std::vector<Notice> notices;
  std::vector<std::string> skipped_checks;
};

// K6's findings and skipped tasks, every task finished; `today` is a YYYYMMDD date. Never fails.
K6Output k6_analytics(const k2::FeedTables& feed, const k5::DerivedData& derived, const ValidationConfig& config,
                      std::uint32_t today, const FileAvailability& availability);

}  // namespace quellard::k6
