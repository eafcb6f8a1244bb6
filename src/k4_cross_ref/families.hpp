#pragma once
// The check families that the K4 driver runs itself, one source file each; only the driver calls them.
#include <cstdint>
#include <string>
#include <vector>

#include "core/notice.hpp"
#include "core/file_availability.hpp"
#include "k2_file_validation/feed_tables.hpp"
#include "k2_file_validation/k2.hpp"
#include "k3_entity_graph/k3.hpp"
#include "k4_cross_ref/k4_ops.hpp"

namespace quellard::k4 {

// True when the file's records cannot be read: it is among the unavailable files (exact byte match), or its header
// lacks a required column.
bool is_unavailable(const FileAvailability& availability, std::string_view file);
// Appends the name to the skipped checks unless it is there already.
void record_skipped(std::vector<std::string>& skipped, std::string_view name);

// Trip, stop and flexible-location references of stop_times.txt; returns the sets the later families read.
DerivedSets check_stop_times(const k2::FeedTables& feed, const k3::EntityGraph& graph,
                             const FileAvailability& availability, FamilyNotices& family,
                             std::vector<std::string>& skipped);
// The two halves of check_stop_times, which the driver runs side by side: the references and the sets.
void check_stop_times_references(const k2::FeedTables& feed, const k3::EntityGraph& graph,
                                 const FileAvailability& availability, FamilyNotices& family,
                                 std::vector<std::string>& skipped);
DerivedSets derive_stop_times_sets(const k2::FeedTables& feed);
void check_agency(const k2::FeedTables& feed, FamilyNotices& family);
void check_stops(const k2::FeedTables& feed, const k3::EntityGraph& graph, FamilyNotices& family,
                 const BorrowedIds& stops_in_stop_times);
void check_routes(const k2::FeedTables& feed, const k3::EntityGraph& graph, FamilyNotices& family,
                  const IdSet& flex_window_trips);
void check_trips(const k2::FeedTables& feed, const k3::EntityGraph& graph, FamilyNotices& family,
                 const BorrowedIds& continuous_trips, bool shapes_unavailable);
void check_pathways(const k2::FeedTables& feed, FamilyNotices& family);
void check_booking_rules(const k2::FeedTables& feed, const k3::EntityGraph& graph, FamilyNotices& family);
void check_calendar(const k2::FeedTables& feed, std::uint32_t today, FamilyNotices& family);
void check_calendar_dates(const k2::FeedTables& feed, FamilyNotices& family);
void check_frequencies(const k2::FeedTables& feed, const k3::EntityGraph& graph, FamilyNotices& family,
                       const StopTimesTrips& trips_with_stop_times, bool stop_times_checked);
void check_fare_attributes(const k2::FeedTables& feed, const k3::EntityGraph& graph, FamilyNotices& family,
                           bool whitespace_flagged, k2::WithheldCounts& withheld);
void check_levels(const k2::FeedTables& feed, FamilyNotices& family);
void check_translations(const k2::FeedTables& feed, const k3::EntityGraph& graph, FamilyNotices& family);
void check_attributions(const k2::FeedTables& feed, const k3::EntityGraph& graph, FamilyNotices& family);
void check_route_networks(const k2::FeedTables& feed, const k3::EntityGraph& graph, FamilyNotices& family);
void check_flex_zone_overlap(const k2::FeedTables& feed, const k3::EntityGraph& graph, FamilyNotices& family);
void check_fare_leg_join_rules(const k2::FeedTables& feed, const k3::EntityGraph& graph, FamilyNotices& family);
void check_stop_distance_scale(const k2::FeedTables& feed, FamilyNotices& family);
// check_gtfs_jp in four parts, each running its share of the checks in their fixed order: the names' kana
// readings, the GTFS-JP files and fields, the rows that translate kana, and their texts. One part after another
// raises what check_gtfs_jp raises; the driver runs them side by side and joins their lists in this order.
enum class GtfsJpPart : std::uint8_t { Readings, Files, KanaTargets, KanaTexts };
inline constexpr GtfsJpPart kGtfsJpParts[] = {GtfsJpPart::Readings, GtfsJpPart::Files, GtfsJpPart::KanaTargets,
                                              GtfsJpPart::KanaTexts};
void check_gtfs_jp_part(const k2::FeedTables& feed, const k3::EntityGraph& graph, FamilyNotices& family,
                        const FileAvailability& availability, GtfsJpPart part);
void check_cemv_fares(const k2::FeedTables& feed, FamilyNotices& family);

}  // namespace quellard::k4
