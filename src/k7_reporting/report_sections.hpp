#pragma once
// Final notice ids, symptoms, the reports r1 to r9 and the metrics.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

#include "core/notice.hpp"
#include "core/notice_cap.hpp"
#include "k7_reporting/report.hpp"

namespace quellard::k2 {
struct FeedTables;
}
namespace quellard::k3 {
struct EntityGraph;
}
namespace quellard::k5 {
struct DerivedData;
}

namespace quellard::k7 {

// A notice's scope key; absent is a key of its own, apart from the empty text.
using ScopeKey = std::optional<std::string_view>;
using PositionsByScope = boost::unordered_flat_map<ScopeKey, std::vector<std::uint32_t>, std::hash<ScopeKey>>;

// Which notices are blocked by another, and the position of every notice of a rule that some notice blocks, by
// rule and scope key.
// Borrows the rule codes and scope keys of the notice list it was built from.
struct SymptomIndex {
  std::vector<std::uint8_t> is_symptom;
  boost::unordered_flat_map<std::string_view, PositionsByScope> notices_by_rule;

  // The positions of rule `code` under `scope`, or nullptr.
  const std::vector<std::uint32_t>* positions(std::string_view code, const ScopeKey& scope) const;
};

// Per rule, the findings the bound of the list left out of it (capped_totals) and the gravest of their severities:
// where a report counts or weighs a rule's findings, or judges the verdict, it takes these with the listed ones.
using LostCounts = std::map<std::string, LostFindings, std::less<>>;
// The findings of `rule` that `lost` holds; 0 without it.
std::uint64_t lost_of(const LostCounts* lost, std::string_view rule);

// Gives every notice its final id: the old prefix, "/", the rule code, "#" and its position + 1.
void renumber_notice_ids(std::vector<Notice>& notices);
// The same for one notice at `position`.
void renumber_notice_id(Notice& notice, std::size_t position);
// The symptom flags and the per-rule, per-scope position lists of the notices.
SymptomIndex resolve_symptoms(std::span<const Notice> notices);
// The reports r1 to r9 over the final notice list.
ReportSections build_reports(std::span<const Notice> notices, const SymptomIndex& symptoms, bool coverage_complete,
                             const LostCounts* lost = nullptr);
// The metrics; the feed-derived fields stay at their defaults while `feed` is null, the calendar-derived ones
// while `derived` is null.
ReportMetrics build_metrics(std::span<const Notice> notices, const k2::FeedTables* feed, const k5::DerivedData* derived,
                            std::vector<FileStat> file_stats, bool coverage_complete, double overall_score);
// The metrics that the typed feed alone decides, built apart so that they can be made beside the notice steps;
// the rest stays at its defaults. K3's `graph` of the same feed, when given, already knows each trip id's first row.
ReportMetrics build_feed_metrics(const k2::FeedTables* feed, const k5::DerivedData* derived,
                                 const k3::EntityGraph* graph = nullptr);
// The metrics of build_feed_metrics completed with the counts of the notices and the run's facts.
ReportMetrics complete_metrics(ReportMetrics feed_metrics, std::span<const Notice> notices,
                               std::vector<FileStat> file_stats, bool coverage_complete, double overall_score,
                               const LostCounts* lost = nullptr);

struct ReportSectionsResult {
  std::vector<Notice> notices;
  ReportSections reports;
  ReportMetrics metrics;
};

// The renumbered notices with their reports and metrics, each step under its timer.
ReportSectionsResult build_report_sections(std::vector<Notice> notices, const k2::FeedTables* feed,
                                           const k5::DerivedData* derived, std::vector<FileStat> file_stats,
                                           bool coverage_complete);
// The same with the feed's own metrics already built (build_feed_metrics); with `renumbered`, the notices have
// their final ids already.
ReportSectionsResult build_report_sections(std::vector<Notice> notices, ReportMetrics feed_metrics,
                                           std::vector<FileStat> file_stats, bool coverage_complete,
                                           const LostCounts* lost = nullptr, bool renumbered = false);

}  // namespace quellard::k7
