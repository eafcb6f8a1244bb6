#pragma once
// The per-file validators that the K2 driver calls, one source file each.
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "k2_file_validation/k2.hpp"

namespace quellard::k2 {

using common::TableRef;

// Network files.
ValidatedFile<AgencyRecord> validate_agency(const TableRef& table);
ValidatedFile<StopRecord> validate_stops(const TableRef& table);
ValidatedFile<RouteRecord> validate_routes(const TableRef& table);
ValidatedFile<FrequencyRecord> validate_frequencies(const TableRef& table);
ValidatedFile<PathwayRecord> validate_pathways(const TableRef& table);
ValidatedFile<LevelRecord> validate_levels(const TableRef& table);

// Streamed files: read again from the archive; only the table's name, header and entry name are used.
// `byte_budget`, when given, caps the decompressed bytes read and is decreased by them.
CalendarDatesOutput validate_calendar_dates(const k1::ParsedTable& table, std::string_view feed);
ShapesResult validate_shapes(const k1::ParsedTable& table, std::string_view feed, std::uint64_t* byte_budget);
TripsResult validate_trips(const k1::ParsedTable& table, std::string_view feed, std::uint64_t* byte_budget);
// `beside_merge`, when given, runs beside the merge and the finish of a streamed text's pieces, once they are all
// read (past the memory their reading holds at its end); not on any other road.
StopTimesOutput validate_stop_times(const k1::ParsedTable& table, std::string_view feed, bool booking_rules_has_rows,
                                    std::uint64_t* byte_budget, const std::function<void()>& beside_merge = {});

// Fare and flexible-service files.
struct FareAttributesOutput {
  ValidatedFile<FareAttributeRecord> file;
  WithheldCounts withheld;  // empty unless whitespace_flagged
};
FareAttributesOutput validate_fare_attributes(const TableRef& table, bool whitespace_flagged);
ValidatedFile<BookingRuleRecord> validate_booking_rules(const TableRef& table);
ValidatedFile<FareLegRuleRecord> validate_fare_leg_rules(const TableRef& table);
ValidatedFile<FareTransferRuleRecord> validate_fare_transfer_rules(const TableRef& table);
ValidatedFile<TimeframeRecord> validate_timeframes(const TableRef& table);
std::vector<FareLegJoinRuleRecord> read_fare_leg_join_rules(const TableRef& table);

// Files validated inline.
std::vector<AgencyJpRecord> validate_agency_jp(const TableRef& table);
std::vector<OfficeJpRecord> validate_office_jp(const TableRef& table);
std::vector<PatternJpRecord> validate_pattern_jp(const TableRef& table);
std::vector<RoutesJpRecord> validate_routes_jp(const TableRef& table);
ValidatedFile<AttributionRecord> validate_attributions(const TableRef& table);
ValidatedFile<CalendarRecord> validate_calendar(const TableRef& table);
ValidatedFile<FeedInfoRecord> validate_feed_info(const TableRef& table);
// fare_rules.txt typed, and numbered over the table's cells.
struct FareRulesFile {
  RowArray<FareRuleRecord> records;
  std::shared_ptr<const NumberedFareRules> numbers;
};
FareRulesFile validate_fare_rules(const TableRef& table);
ValidatedFile<TransferRecord> validate_transfers(const TableRef& table);
// `is_gtfs_jp` is the verdict after the kana pre-scan; with profile v4 it puts the step in strict mode.
ValidatedFile<TranslationRecord> validate_translations(const TableRef& table, GtfsJpProfile profile, bool is_gtfs_jp);
std::vector<AreaRecord> validate_areas(const TableRef& table);
std::vector<StopAreaRecord> validate_stop_areas(const TableRef& table);
std::vector<LocationGroupRecord> validate_location_groups(const TableRef& table);
std::vector<LocationGroupStopRecord> validate_location_group_stops(const TableRef& table);
std::vector<NetworkRecord> validate_networks(const TableRef& table);
std::vector<RouteNetworkRecord> validate_route_networks(const TableRef& table);
ValidatedFile<RiderCategoryRecord> validate_rider_categories(const TableRef& table);
ValidatedFile<FareMediaRecord> validate_fare_media(const TableRef& table);
ValidatedFile<FareProductRecord> validate_fare_products(const TableRef& table);

// The ARC_022 notices of the streamed files with more than `max_file_rows` data rows, by file name.
std::vector<Notice> row_limit_notices(const std::map<std::string, std::uint64_t>& streamed_row_counts,
                                      std::uint64_t max_file_rows);

}  // namespace quellard::k2
