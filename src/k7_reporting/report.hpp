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
// One of the first agency.txt rows; texts trimmed, an empty optional text absent.
struct AgencySummary {
  std::string agency_name;
  std::optional<std::string> agency_id;
  std::optional<std::string> agency_url;
  std::optional<std::string> agency_timezone;
  std::optional<std::string> agency_lang;
  std::optional<std::string> agency_phone;
  std::optional<std::string> agency_email;
  std::optional<std::string> agency_fare_url;
};

// The first feed_info.txt row; texts trimmed, an empty text absent.
struct FeedInfoSummary {
  std::optional<std::string> feed_publisher_name;
  std::optional<std::string> feed_publisher_url;
  std::optional<std::string> feed_lang;
  std::optional<std::string> feed_version;
  std::optional<std::string> feed_contact_email;
  std::optional<std::string> feed_contact_url;
};

struct FeedSummary {
  std::uint32_t agency_count = 0;
  std::vector<AgencySummary> agencies;  // at most the first 100 rows
  std::optional<FeedInfoSummary> feed_info;
};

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
