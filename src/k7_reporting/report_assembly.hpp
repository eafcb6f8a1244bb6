#pragma once
// The last step of a run: coverage, status, feed summary and the finished report.
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <span>
#include <string_view>
#include <vector>

#include "core/notice.hpp"
#include "core/partial_info.hpp"
#include "k7_reporting/report.hpp"

namespace quellard::k7 {

// The agency.txt values the feed summary reads, borrowed from one typed record.
struct AgencySummarySource {
  std::string_view agency_name;
  std::string_view agency_url;
  std::string_view agency_timezone;
  std::optional<std::string_view> agency_id;
  std::optional<std::string_view> agency_lang;
  std::optional<std::string_view> agency_phone;
  std::optional<std::string_view> agency_email;
  std::optional<std::string_view> agency_fare_url;
};

// The feed_info.txt values the feed summary reads, borrowed from one typed record.
struct FeedInfoSummarySource {
  std::string_view feed_publisher_name;
  std::string_view feed_publisher_url;
  std::string_view feed_lang;
  std::optional<std::string_view> feed_version;
  std::optional<std::string_view> feed_contact_email;
  std::optional<std::string_view> feed_contact_url;
};

// What the report is made of once K7 and the name index are done.
struct ReportParts {
  std::vector<Notice> notices;
  ReportSections reports;
  ReportMetrics metrics;
  AgencyBreakdown agency_breakdown;
  NameIndex name_index;
  FeedSummary feed_summary;
  PartialInfo partial;
  std::map<std::string, std::uint64_t> capped_totals;
};

// True when no root structure error was found and none of the seven core timetable files is unavailable.
bool coverage_complete(const PartialInfo& partial);

// True when the name index must be restricted: trips.txt has 60001 or more typed rows.
bool name_index_restricted(std::size_t trip_rows);

// The summary of all agency.txt rows (in file order) and feed_info.txt rows: the count, the first 100
// agencies and the first feed_info row, every text trimmed and an empty optional text left out.
FeedSummary build_feed_summary(std::span<const AgencySummarySource> agencies,
                               std::span<const FeedInfoSummarySource> feed_info);

// The finished report: PARTIAL with the partial information when any of its lists holds an entry,
// else COMPLETE without it.
ValidationReport assemble_report(ReportParts parts);

}  // namespace quellard::k7
