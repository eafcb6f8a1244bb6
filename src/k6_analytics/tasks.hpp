#pragma once
// The 18 analytics tasks, each entered from a file of its own in its family's folder. Each runs under a StageTimer
// named as the task, raises its findings through a NoticeSink of its own over the list it returns (one per part where
// it runs parts on the pool); it only reads its inputs, so any number of tasks may run at once.
#include <cstdint>
#include <vector>

#include "core/notice.hpp"
#include "core/config.hpp"
#include "core/file_availability.hpp"
#include "k2_file_validation/feed_tables.hpp"
#include "k5_derived/k5.hpp"
#include "k6_analytics/indexes.hpp"

namespace quellard::k6 {

using k2::FeedTables;
using k5::DerivedData;
using NoticeList = std::vector<Notice>;

// A check inside a task that may be unable to run while its task runs, declared beside it: its name ("K6::RULE",
// output) and the files it reads beyond its task's. The runner names it among the skipped checks when it cannot
// run; the check itself asks can_run before it speaks.
struct SubCheck {
  CheckInputs reads;
  // A further need: one of the calendar files in the archive.
  bool (*files_usable)(const FileAvailability& availability) = nullptr;
  // False when the check would not run anyway (its option off, no day to judge by): it is not named then.
  bool (*wanted)(const ValidationConfig& config, std::uint32_t today, const FileAvailability& availability) = nullptr;
};

// True when every file the sub-check reads can be read and any further need is met.
bool can_run(const FileAvailability& availability, const SubCheck& check);

// A service's days are known only when both calendar files could be read (K5's calendar_complete).
inline constexpr CheckInputs service_days_known(std::string_view name) {
  return {.name = name, .files = {"calendar.txt", "calendar_dates.txt"}};
}

// service_ops/: calendars, headways, operations, pathways and linked trips.
// FRQ_006, FRQ_010 over frequencies.txt.
NoticeList frequency_headway(const FeedTables& feed, const ValidationConfig& config);
// OPR_001, OPR_003.
NoticeList route_headway(const FeedTables& feed, const ValidationConfig& config, const K6Index& index,
                         SharedStopPatterns* patterns = nullptr);
// The CAL and CLD rules over calendar.txt, calendar_dates.txt and feed_info.txt.
NoticeList calendar_analytics(const FeedTables& feed, const DerivedData& derived, const ValidationConfig& config,
                              const std::uint32_t& today);
// The OPR stop-pattern, service-activity, accessibility and vehicle-block checks.
NoticeList operational_analytics(const FeedTables& feed, const DerivedData& derived, const ValidationConfig& config,
                                 const K6Index& index, const std::uint32_t& today,
                                 SharedStopPatterns* patterns = nullptr);
// PTH_012, PTH_013, PTH_015.
NoticeList pathway_analytics(const FeedTables& feed, const DerivedData& derived);
// Route calendar conflicts, configured overrides, weekend-service, service-gap and single-shape checks.
NoticeList calendar_override(const FeedTables& feed, const DerivedData& derived, const ValidationConfig& config,
                             const K6Index& index, SharedStopPatterns* patterns = nullptr);
// TRF_022, TRF_023.
NoticeList linked_trips(const FeedTables& feed, const DerivedData& derived);

// geo_speed/: speeds, durations and stop-to-shape geometry.
// The STM speed and duration rules and OPR_008.
NoticeList speed_and_duration(const FeedTables& feed, const ValidationConfig& config, const K6Index& index,
                              const ShapeIndex& shapes, const ViewSet& rail_shape_ids,
                              SharedStopPatterns* patterns = nullptr);
// STP_016, STP_017 and the GEO rules of stops.
NoticeList geo_stops(const FeedTables& feed, const DerivedData& derived, const ValidationConfig& config);
// GEO_006, GEO_017.
NoticeList geo_shapes(const FeedTables& feed, const DerivedData& derived, const ValidationConfig& config,
                      const RailIndex& rail);
// GEO_020, GEO_021, STM_043, STM_044, STM_045, SHP_026.
NoticeList geo_shape_trips(const FeedTables& feed, const ValidationConfig& config, const RailIndex& rail);
// STM_015, STM_016.
NoticeList stoptimes_derived(const K6Index& index);
// SHP_012.
NoticeList shapes_far_from_stops(const FeedTables& feed, const ValidationConfig& config, const K6Index& index,
                                 const ShapeIndex& shapes, const ViewSet& rail_shape_ids,
                                 SharedStopPatterns* patterns = nullptr);
// SHP_022.
NoticeList ambiguous_stop_positions(const FeedTables& feed, const K6Index& index, const ShapeIndex& shapes);

// quality/: route and trip quality, feed-level data quality, network structure.
// The TRP and RTS quality rules, STP_034, STP_035, PDW_006.
NoticeList route_trip_quality(const FeedTables& feed, const DerivedData& derived, const K6Index& index,
                              SharedStopPatterns* patterns = nullptr);
// The feed-level DQ, FIN, ARC_020/ARC_028, STP_040/STP_041 and related checks.
NoticeList data_quality(const FeedTables& feed, const DerivedData& derived, const ValidationConfig& config,
                        const std::uint32_t& today, const FileAvailability& availability);
// The VAT rules, OPR_024, OPR_025.
NoticeList network_structure(const FeedTables& feed, const DerivedData& derived, const ValidationConfig& config,
                             const K6Index& index, FileAvailability availability = {},
                             SharedStopPatterns* patterns = nullptr);

// shapes_and_stops/: the shape, stop, operations and transfer sub-rules; each sub-step's list in their order,
// for the runner to join with the other tasks' lists (one list of tens of thousands of findings is joined once).
// Given `later`, the letter-case lists are left empty, to be filled by shapes_and_stops::letter_case_findings.
namespace shapes_and_stops {
struct LetterCaseLater;
}
std::vector<NoticeList> shape_and_stop_analytics(const FeedTables& feed, const DerivedData& derived,
                                                 const ValidationConfig& config, const K6Index& index,
                                                 const ShapeIndex& shapes, const ViewSet& rail_shape_ids,
                                                 shapes_and_stops::LetterCaseLater* later = nullptr,
                                                 FileAvailability availability = {},
                                                 SharedStopPatterns* patterns = nullptr);

}  // namespace quellard::k6
