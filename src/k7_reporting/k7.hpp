#pragma once
// The reporting stage: from the capped, aggregated notice list to the finished report.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "aggregation/agency_attribution.hpp"
#include "aggregation/whitespace_join.hpp"
#include "core/notice.hpp"
#include "core/partial_info.hpp"
#include "k2_file_validation/feed_tables.hpp"
#include "k2_file_validation/k2.hpp"
#include "k5_derived/k5.hpp"
#include "k7_reporting/agency_breakdown.hpp"
#include "k7_reporting/report.hpp"
#include "k7_reporting/whitespace_suppression.hpp"

namespace quellard::k7 {

// What the report is built from besides the notices.
struct K7Inputs {
  const k2::FeedTables& feed;
  const k5::DerivedData& derived;
  // The join context, which the aggregation pass may have built already.
  aggregation::SharedWhitespaceJoinContext& whitespace_joins;
  // The counts K2 withheld, which go into the DQ_016 findings.
  k2::WithheldCounts withheld;
  // The feed's known-id sets when built already; built when needed otherwise.
  const KnownIdSets* known_ids = nullptr;
  // The aggregation pass's attribution context, whose indexes the agency breakdown reuses.
  aggregation::AgencyAttributionContext agency_context;
  std::vector<FileStat> file_stats;
  PartialInfo partial;
  // What the bound left out of each rule: the report's capped_totals, and weighed by the verdict and the scores.
  LostCounts capped_totals;
  bool with_name_index = true;
  // The feed's own metrics (build_feed_metrics) when built already: they read only the typed feed, so the caller
  // may build them while the checks still run. Built here otherwise.
  std::optional<ReportMetrics> feed_metrics;
};

struct K7Output {
  ValidationReport report;
  // The attribution the agency breakdown used, for the caller to free where that costs it no time.
  std::unique_ptr<BreakdownAttribution> attribution;
};

// The report of the capped, aggregated notices: the derivatives of padded values suppressed, service ids filled,
// one finding per duplicate key, ids renumbered, the sections, the agency breakdown, the name index (when asked
// for) and the feed summary, assembled.
K7Output k7_report(std::vector<Notice> notices, K7Inputs in);

}  // namespace quellard::k7
