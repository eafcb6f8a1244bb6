#pragma once
// The finished report as the driver assembles it.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/notice.hpp"
#include "core/partial_info.hpp"

namespace quellard {

enum class ValidationStatus : std::uint8_t { Complete = 0, Partial };

// Name, rows and bytes of one feed file.
struct FileStat {
  std::string name;
  std::uint32_t rows = 0;
  std::uint64_t bytes = 0;
};

// Whether the feed may be published and which notices stand in the way.
struct PublishabilityReport {
  bool publishable = false;
  bool coverage_complete = false;
  std::vector<std::string> blocker_notice_ids;
};

// One notice as listed by one of the list reports.
struct ReportItem {
  std::string notice_id;
  ReportId report_id = ReportId::R2;
  std::string display_label;
  bool is_primary = true;
};

struct ScoreReport {
  double score = 0.0;
  double pub_score = 0.0;
  double spec_score = 0.0;
  double interop_score = 0.0;
  double quality_score = 0.0;
  double analytics_score = 0.0;
};

enum class PriorityLabel : std::uint8_t {
  Blocker = 0,
  Interop,
  Propagation,
  QuickWin,
  Quality,
  Widespread,
  Analytics,
  Hard,
  Single,
  HighImpact
};

// One rule of the fix-priority list.
struct PriorityItem {
  std::string rule_id;
  std::vector<PriorityLabel> labels;
  double priority_score = 0.0;
  double score_delta = 0.0;
  double pub_score_delta = 0.0;
  std::uint32_t affected_instance_count = 0;
  std::uint32_t realized_dependent_count = 0;
  std::uint8_t base_effort = 1;
  double fix_effort = 0.0;
  std::vector<std::string> notice_ids;
};

// The reports r1 to r9; there is no r6.
struct ReportSections {
  PublishabilityReport r1;
  std::vector<ReportItem> r2;
  std::vector<ReportItem> r3;
  std::vector<ReportItem> r4;
  ScoreReport r5;
  std::vector<ReportItem> r7;
  std::vector<ReportItem> r8;
  std::vector<PriorityItem> r9;
};

// Dates are YYYYMMDD numbers.
struct ReportMetrics {
  std::uint32_t stop_count = 0;
  std::uint32_t route_count = 0;
  std::uint32_t trip_count = 0;
  std::uint32_t shape_count = 0;
  std::uint32_t active_service_days = 0;
  double avg_daily_trips = 0.0;
  std::optional<std::uint32_t> feed_start_date;
  std::optional<std::uint32_t> feed_end_date;
  std::optional<std::uint32_t> service_start_date;
  std::optional<std::uint32_t> service_end_date;
  std::uint32_t spec_notice_count = 0;
  std::uint32_t interop_notice_count = 0;
  std::uint32_t quality_notice_count = 0;
  std::uint32_t analytics_notice_count = 0;
  double overall_score = 0.0;
  bool coverage_complete = false;
  std::vector<FileStat> file_stats;
  bool is_gtfs_jp = false;
  std::optional<std::string> gtfs_jp_profile;
};

// Names and coordinates for drawing the feed; every map is keyed by a feed id in byte order.
struct NameIndex {
  std::map<std::string, std::string> stops;
  std::map<std::string, std::string> routes;
  std::map<std::string, std::string> trips;
  std::map<std::string, std::string> trip_routes;
  std::map<std::string, std::string> trip_directions;
  std::map<std::string, std::pair<double, double>> stop_coords;  // latitude, longitude
  std::map<std::string, std::string> trip_first_dep;
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> shape_routes;  // route, direction label
  std::map<std::string, std::vector<std::pair<double, double>>> shape_coords;            // latitude, longitude
  std::map<std::string, std::string> trip_shapes;
  std::map<std::string, std::vector<std::string>> trip_stops;
  std::map<std::string, std::string> shape_trips;
  std::map<std::string, std::vector<std::string>> route_shapes;
  bool map_data_deferred = false;
};

// How the notices of one rule were attributed to agencies.
struct RuleAttributionTally {
  std::uint64_t finding_count = 0;
  std::uint64_t affected_entity_count = 0;
  std::uint64_t displayed_sample_count = 0;
  std::map<AttributionOutcome, std::uint64_t> outcome_counts;
};

// Findings per agency; lists are indexed by agency row.
struct AgencyBreakdown {
  std::vector<std::string> agency_id_list;
  std::vector<std::string> agency_name_list;
  std::vector<std::uint64_t> trip_count_list;
  std::vector<std::vector<std::uint32_t>> notice_index_lists;
  std::map<std::pair<AttributionIndexKind, std::uint32_t>, std::vector<std::uint32_t>> agency_set_table;
  std::map<std::string, RuleAttributionTally> rules;
  bool complete = true;
};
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
  std::map<std::string, std::uint64_t> capped_totals;  // rule id -> notices left out by the cap
  AgencyBreakdown agency_breakdown;
  FeedSummary feed_summary;
};

}  // namespace quellard
