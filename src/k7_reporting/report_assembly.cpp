/*
 * Turns borrowed feed values and the finished sections into an owned report. The summary functions
 * copy trimmed text out of string views, so the result does not depend on the records behind them.
 * The coverage and name index checks are plain predicates over their argument. Assembly computes
 * nothing but the status: it moves the parts into place, so metrics and sections must be final
 * before it is called.
 */
#include "k7_reporting/report_assembly.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <string>

#include "core/text.hpp"

namespace quellard::k7 {

namespace {

constexpr std::array<std::string_view, 7> kCoverageFiles{
    "agency.txt", "stops.txt", "routes.txt", "trips.txt", "stop_times.txt", "calendar.txt", "calendar_dates.txt"};

constexpr std::size_t kMaxSummarisedAgencies = 100;
// The bound is inclusive: 60000 rows still get the full index, 60001 the restricted one.
constexpr std::size_t kRestrictedTripRows = 60001;

// Trimming comes before the empty test, so a text of white space alone counts as absent.
std::optional<std::string> trimmed_or_absent(std::string_view s) {
  std::string_view t = trim_white_space(s);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

std::optional<std::string> trimmed_or_absent(std::optional<std::string_view> s) {
  return s ? trimmed_or_absent(*s) : std::nullopt;
}

// The name is a plain string and stays present even when blank, unlike the other fields.
AgencySummary summarise_agency(const AgencySummarySource& a) {
  AgencySummary s;
  s.agency_name = std::string(trim_white_space(a.agency_name));
  s.agency_id = trimmed_or_absent(a.agency_id);
  s.agency_url = trimmed_or_absent(a.agency_url);
  s.agency_timezone = trimmed_or_absent(a.agency_timezone);
  s.agency_lang = trimmed_or_absent(a.agency_lang);
  s.agency_phone = trimmed_or_absent(a.agency_phone);
  s.agency_email = trimmed_or_absent(a.agency_email);
  s.agency_fare_url = trimmed_or_absent(a.agency_fare_url);
  return s;
}

FeedInfoSummary summarise_feed_info(const FeedInfoSummarySource& f) {
  FeedInfoSummary s;
  s.feed_publisher_name = trimmed_or_absent(f.feed_publisher_name);
  s.feed_publisher_url = trimmed_or_absent(f.feed_publisher_url);
  s.feed_lang = trimmed_or_absent(f.feed_lang);
  s.feed_version = trimmed_or_absent(f.feed_version);
  s.feed_contact_email = trimmed_or_absent(f.feed_contact_email);
  s.feed_contact_url = trimmed_or_absent(f.feed_contact_url);
  return s;
}

}  // namespace

bool coverage_complete(const PartialInfo& partial) {
  if (!partial.root_structural_errors.empty()) return false;
  // Names must match exactly, and one match is enough: calendar.txt unavailable fails coverage
  // even if calendar_dates.txt was read, while shapes.txt alone does not.
  return std::none_of(partial.unavailable_files.begin(), partial.unavailable_files.end(), [](const std::string& f) {
    return std::find(kCoverageFiles.begin(), kCoverageFiles.end(), f) != kCoverageFiles.end();
  });
}

bool name_index_restricted(std::size_t trip_rows) { return trip_rows >= kRestrictedTripRows; }

FeedSummary build_feed_summary(std::span<const AgencySummarySource> agencies,
                               std::span<const FeedInfoSummarySource> feed_info) {
  FeedSummary summary;
  // Counted from all rows and clamped instead of wrapping: 250 agencies give a count of 250 beside
  // 100 entries.
  summary.agency_count = static_cast<std::uint32_t>(
      std::min<std::size_t>(agencies.size(), std::numeric_limits<std::uint32_t>::max()));
  std::size_t n = std::min(agencies.size(), kMaxSummarisedAgencies);
  summary.agencies.reserve(n);
  for (std::size_t i = 0; i < n; ++i) summary.agencies.push_back(summarise_agency(agencies[i]));
  // A first row of blank texts still gives a present summary, with every field absent.
  if (!feed_info.empty()) summary.feed_info = summarise_feed_info(feed_info.front());
  return summary;
}

ValidationReport assemble_report(ReportParts parts) {
  ValidationReport report;
  if (!parts.partial.empty()) {
    report.validation_status = ValidationStatus::Partial;
    report.partial = std::move(parts.partial);
  }
  report.notices = std::move(parts.notices);
  report.reports = std::move(parts.reports);
  report.metrics = std::move(parts.metrics);
  report.name_index = std::move(parts.name_index);
  report.agency_breakdown = std::move(parts.agency_breakdown);
  report.feed_summary = std::move(parts.feed_summary);
  report.capped_totals = std::move(parts.capped_totals);
  return report;
}

}  // namespace quellard::k7
