#pragma once
// The task "K6::remaining_analytics" from the inside: its inputs, the maps its sub-steps share, the notice list
// they append to, and the sub-steps in the order the body runs them. Only the task and its tests use this header.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include "core/notice_cap.hpp"
#include "core/notice_sink.hpp"
#include "core/notice.hpp"
#include "k6_analytics/indexes.hpp"
#include "k6_analytics/k6.hpp"
#include "k6_analytics/tasks.hpp"

namespace quellard::k6::shapes_and_stops {

// Two borrowed texts as one key, compared part by part.
using ViewPair = std::pair<std::string_view, std::string_view>;
struct ViewPairHash {
  std::size_t operator()(const ViewPair& p) const noexcept {
    const std::size_t h = std::hash<std::string_view>{}(p.first);
    return h ^ (std::hash<std::string_view>{}(p.second) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2));
  }
};
template <class V>
using ViewPairMap = boost::unordered_flat_map<ViewPair, V, ViewPairHash>;
using ViewPairSet = boost::unordered_flat_set<ViewPair, ViewPairHash>;

struct Inputs {
  const FeedTables& feed;
  const DerivedData& derived;
  const ValidationConfig& config;
  const K6Index& index;
  const ShapeIndex& shapes;
  const ViewSet& rail_shape_ids;
  FileAvailability availability{};
  // The stop patterns of the runs, shared with the other tasks that read them.
  SharedStopPatterns* patterns = nullptr;
};

// Built once by "build_maps"; every text borrows from the feed records.
struct SharedMaps {
  ViewMap<std::uint32_t> route_types;
  ViewMap<std::string_view> route_labels;
  // Some direction only when every trip of the shape has that one.
  ViewMap<std::optional<std::uint32_t>> shape_directions;
  // Some label only when every trip of the shape has the same route.
  ViewMap<std::optional<std::string_view>> shape_route_label;
  // Distinct labels of the shape's routes, in byte order.
  ViewMap<std::vector<std::string_view>> shape_route_labels;
};

// For the shape-direction sub-steps: whether they have anything to do, prepared beside the shared maps, and what the
// first of them prepares for the others.
struct ShapeOrderMaps {
  // Some trips.txt record names a shape inside the shape_id table.
  bool any_trip_shape = false;
  // The index's runs in byte order of their trip_ids, when some trip names a shape.
  std::vector<std::uint32_t> runs_in_id_order;
  ViewSet reversed_shapes;
};

struct Task {
  Inputs in;
  const SharedMaps& maps;
  // Written only by the shape-direction sub-steps, which run one after another.
  ShapeOrderMaps& order;
  NoticeList notices{};
  // One for the sub-steps of a group, which run in order on one thread.
  NoticeSink findings{kK6Findings, notices};
};

// ---- texts and lookups the sub-steps share ----

// The value with a fixed number of decimals, halves to even; "NaN", "inf" or "-inf" when not finite.
std::string fixed(double value, int decimals);
// Hours and minutes of a time in seconds, each at least two digits; hours are not taken modulo 24.
std::string hh_mm(std::uint32_t seconds);
std::string hh_mm(const k2::HmsTime& time);
// The routes of a shape as a message names them: the form's suffix ("" for none, "_route" for one, "_routes" for
// several) and the labels joined with ", ".
struct ShapeRoutes {
  std::string_view form;
  std::string labels;
};
ShapeRoutes shape_routes(const SharedMaps& maps, std::string_view shape_id);
// The message form `key` of a shape named with its routes: `key` itself, or `key` with ".route" or ".routes".
std::string shape_form(std::string_view key, const ShapeRoutes& routes);
// The trip's shape_id; none for no reference, one outside the table or an empty text.
std::optional<std::string_view> trip_shape(const FeedTables& feed, const k2::TripRecord& trip);
// The trip's route_id; none when the reference is outside the table (index 0 gives the empty text).
std::optional<std::string_view> trip_route(const FeedTables& feed, const k2::TripRecord& trip);
// The route of a run from the last trips.txt record of its trip_id, the empty text for a reference that does not
// resolve; none for a run without a record.
std::optional<std::string_view> run_route(const Inputs& in, std::uint32_t run);
// " HH:MM" of the run's first departure, or the empty text.
std::string run_departure_text(const Inputs& in, std::uint32_t run);
// The stop's label: its name, else its id.
std::string_view stop_label(const k2::StopRecord& stop);
// The route's label: its non-empty short name, else its id.
std::string_view route_label(const k2::RouteRecord& route);
// The label `route_labels` holds for the route, else the route_id.
std::string_view label_of_route(const SharedMaps& maps, std::string_view route_id);
// The stop's trimmed parent_station; none when absent or blank.
std::optional<std::string_view> stop_parent(const k2::StopRecord& stop);
// The stop's typed coordinates, else both read again from its raw cells; none unless both are numbers.
std::optional<LatLon> stop_coordinates(const k2::StopRecord& stop);

// True when the text has at least 5 capital letters and no lower-case or uncased letter.
bool is_all_caps(std::string_view text);
// True when the text has at least 3 lower-case letters and no capital or uncased letter.
bool is_all_lowercase(std::string_view text);

// ---- the sub-steps, in the order the body runs them ----

SharedMaps build_shared_maps(const Inputs& in);
void check_shape_dist_stalls(Task& t);          // SHP_029, SHP_028, SHP_023
void check_trips_missing_shape_dist(Task& t);   // STM_017
void check_shape_points_missing_dist(Task& t);  // SHP_030
void check_critical_shape_jumps(Task& t);       // GEO_007

// Working maps of GEO_009, prepared between two step timers.
struct StopShapePrep {
  LookupMap<LookupSet> shape_route_ids;
  LookupMap<std::vector<std::string_view>> shape_trip_ids;
};
StopShapePrep prepare_stops_far_from_shapes(const Inputs& in);
void check_stops_far_from_shapes(Task& t, const StopShapePrep& prep);  // GEO_009

// Without routes.txt's rows no agency is known to be used.
inline constexpr SubCheck kUnusedAgencies{
    .reads = {.name = "K6::DQ_010", .files = {"routes.txt"}, .needs_presence = true}};
// A stop a location group lists is used, by the group's trips.
inline constexpr SubCheck kUnusedStops{.reads = {.name = "K6::STP_020", .files = {"location_group_stops.txt"}}};
// The sub-checks of the task that may not run while it runs.
inline constexpr SubCheck kShapeAndStopChecks[] = {kUnusedAgencies, kUnusedStops};

void check_stop_times_dist_position(Task& t);      // SHP_024
void check_stop_times_dist_beyond_shape(Task& t);  // SHP_025
void check_stop_clusters(Task& t);                 // GEO_012
void report_coordinate_coverage(Task& t);          // GEO_013
void check_headway_outliers(Task& t);              // OPR_005
void check_single_direction_routes(Task& t);       // OPR_013
void check_trips_without_stop_times(Task& t);      // DQ_005b
void check_stops_without_coordinates(Task& t);     // DQ_005c
void check_unused_agencies(Task& t);               // DQ_010
void check_routes_without_shapes(Task& t);         // RTS_017
void check_missing_directions(Task& t);            // TRP_012
void check_single_trip_blocks(Task& t);            // TRP_015
void check_unused_stops(Task& t);                  // STP_020

ShapeOrderMaps prepare_shape_order(const Inputs& in);
void order_runs_by_trip_id(Task& t);
void check_reversed_shapes(Task& t);          // SHP_016
void check_stop_order_along_shapes(Task& t);  // SHP_017
void check_shape_ends(Task& t);               // SHP_014
void check_stops_far_from_parent(Task& t);    // STP_029
void check_childless_stations(Task& t);       // STP_030

// Distinct stop_headsign texts of one letter case, each with the first line met.
struct HeadsignCases {
  std::vector<std::pair<std::uint64_t, std::string>> caps;
  std::vector<std::pair<std::uint64_t, std::string>> lowercase;
};
HeadsignCases collect_stop_headsign_cases(const Task& t);
void check_all_caps_names(Task& t, const HeadsignCases& headsigns);       // DQ_018
void check_all_lowercase_names(Task& t, const HeadsignCases& headsigns);  // DQ_019

// The letter-case findings left for the end of K6: on a feed that writes every headsign in capitals they are one
// per trip, and made beside the other tasks they would add to the most those hold at once.
struct LetterCaseLater {
  HeadsignCases headsigns;
  std::size_t caps_list = 0;  // the places of DQ_018 and DQ_019 in the task's lists
  std::size_t lowercase_list = 0;
};
// Counts the findings of the two lists that run_sub_steps left empty for `later`: a case with more than the
// cap in a file is made at once into its list; the others are deferred, to be written where the lists are joined,
// so that they are never held apart from the joined list.
std::vector<DeferredFindings> plan_letter_case_findings(const FeedTables& feed,
                                                        std::shared_ptr<const LetterCaseLater> later,
                                                        std::vector<NoticeList>& lists);
// The same, every finding written into its list at once.
void letter_case_findings(const FeedTables& feed, const LetterCaseLater& later, std::vector<NoticeList>& lists);
void check_blank_trip_headsigns(Task& t);  // DQ_020

void check_late_night_departures(Task& t);     // OPR_009
void check_very_short_trips(Task& t);          // OPR_017
void check_route_policy_conflicts(Task& t);    // OPR_010
void check_long_transfer_times(Task& t);       // OPR_014
void check_distant_transfers(Task& t);         // TRF_011
void check_sparse_shapes(Task& t);             // SHP_015
void check_repeated_shape_points(Task& t);     // SHP_020
void check_self_intersecting_shapes(Task& t);  // SHP_009

// Runs every sub-step, the independent groups of them at once on the pool; returns their findings in the
// sub-steps' fixed order and writes each sub-step's timer line in that order. Given `later`, the letter-case
// sub-steps are not run: their lists stay empty and what they need is left there for letter_case_findings.
std::vector<NoticeList> run_sub_steps(const Inputs& in, const SharedMaps& maps, ShapeOrderMaps& order,
                                      LetterCaseLater* later = nullptr);

}  // namespace quellard::k6::shapes_and_stops
