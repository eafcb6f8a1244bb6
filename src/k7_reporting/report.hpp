#pragma once
// The finished report as the driver assembles it.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/notice.hpp"
#include "core/partial_info.hpp"

namespace quellard {

enum class ValidationStatus : std::uint8_t { Complete = 0, Partial };

// Name, rows and bytes of one feed file.
struct FileStat {
  std::string name;
  std::uint32_t rows = 0;
  std::uint32_t bytes = 0;
};

struct ReportSections {};
struct ReportMetrics {
  std::vector<FileStat> file_stats;
};
struct NameIndex {};
struct AgencyBreakdown {};
struct FeedSummary {};

struct ValidationReport {
  ValidationStatus validation_status = ValidationStatus::Complete;
  std::optional<PartialInfo> partial;
  std::vector<Notice> notices;
  ReportSections reports;
  ReportMetrics metrics;
  NameIndex name_index;
  std::map<std::string, std::uint32_t> capped_totals;
  AgencyBreakdown agency_breakdown;
  FeedSummary feed_summary;
};

}  // namespace quellard
