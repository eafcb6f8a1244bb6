/*
 * Answers which feed files and columns the intake recognises, and which of them a feed cannot do
 * without. One constant table ties each recognised file name to its known and required columns;
 * the name check and both column queries search it, and the plain list of names is built from it
 * at compile time. A shorter list of required files drives the two queries that compare it with a
 * set of names gathered by the scan. Nothing here changes at run time, so the functions can be
 * called in any order and from several pool threads at once.
 */
#include "k1_parse/known_files.hpp"

#include <algorithm>
#include <array>
#include <iterator>

namespace quellard::k1 {

namespace {

// One row of the table below. It owns nothing: the spans point at constant arrays in static
// storage, which is why the query functions can hand them out without copying.
struct FileColumns {
  // The name at the feed root, lower case and with its extension, since lookups compare the exact
  // text.
  std::string_view file;
  // Every column recognised for the file, required ones included.
  std::span<const std::string_view> known;
  // The columns listed as required whatever the rows hold. Empty when no column is demanded of the
  // file.
  std::span<const std::string_view> required;
};

// The column lists come in pairs, known and then required. Each required name also stands in the
// known list of the same file, so a column added to a required list belongs in both. agency_id is
// known but not required, because GTFS lets a feed with a single agency leave it out.
constexpr std::string_view kAgencyKnown[] = {"agency_id",       "agency_name",  "agency_url",
                                             "agency_timezone", "agency_lang",  "agency_phone",
                                             "agency_fare_url", "agency_email", "cemv_support"};
constexpr std::string_view kAgencyRequired[] = {"agency_name", "agency_url", "agency_timezone"};
constexpr std::string_view kStopsKnown[] = {"stop_id",       "stop_code",      "stop_name",     "stop_desc",
                                            "stop_lat",      "stop_lon",       "zone_id",       "stop_url",
                                            "location_type", "parent_station", "stop_timezone", "wheelchair_boarding",
                                            "level_id",      "platform_code",  "stop_access",   "tts_stop_name"};
// Only stop_id is unconditional. GTFS ties stop_name, stop_lat and stop_lon to the row's
// location_type, which a header alone cannot show.
constexpr std::string_view kStopsRequired[] = {"stop_id"};
constexpr std::string_view kRoutesKnown[] = {
    "route_id",   "agency_id",    "route_short_name",   "route_long_name",  "route_desc",        "route_type",
    "route_url",  "route_color",  "route_text_color",   "route_sort_order", "continuous_pickup", "continuous_drop_off",
    "network_id", "cemv_support", "jp_parent_route_id", "jp_office_id"};
// GTFS asks for a short or a long route name, either one being enough, so neither column can be
// listed here on its own.
constexpr std::string_view kRoutesRequired[] = {"route_id", "route_type"};
constexpr std::string_view kTripsKnown[] = {"route_id",
                                            "service_id",
                                            "trip_id",
                                            "trip_headsign",
                                            "trip_short_name",
                                            "direction_id",
                                            "block_id",
                                            "shape_id",
                                            "wheelchair_accessible",
                                            "bikes_allowed",
                                            "cars_allowed",
                                            "safe_duration_factor",
                                            "safe_duration_offset",
                                            "jp_trip_desc",
                                            "jp_trip_desc_symbol",
                                            "jp_pattern_id",
                                            "jp_office_id"};
constexpr std::string_view kTripsRequired[] = {"route_id", "service_id", "trip_id"};
constexpr std::string_view kStopTimesKnown[] = {"trip_id",
                                                "arrival_time",
                                                "departure_time",
                                                "stop_id",
                                                "stop_sequence",
                                                "stop_headsign",
                                                "pickup_type",
                                                "drop_off_type",
                                                "continuous_pickup",
                                                "continuous_drop_off",
                                                "shape_dist_traveled",
                                                "timepoint",
                                                "location_id",
                                                "location_group_id",
                                                "start_pickup_drop_off_window",
                                                "end_pickup_drop_off_window",
                                                "pickup_booking_rule_id",
                                                "drop_off_booking_rule_id"};
// The times and stop_id are left out because GTFS makes them depend on the row: a flexible service
// row names a location or location group in place of a stop, and times may be blank at stops
// between timepoints.
constexpr std::string_view kStopTimesRequired[] = {"trip_id", "stop_sequence"};
constexpr std::string_view kCalendarKnown[] = {"service_id", "monday",   "tuesday", "wednesday",  "thursday",
                                               "friday",     "saturday", "sunday",  "start_date", "end_date"};
// The same ten columns as the known list, since calendar.txt has no optional column here. A column
// added to the known list alone would become its first optional one.
constexpr std::string_view kCalendarRequired[] = {"service_id", "monday",   "tuesday", "wednesday",  "thursday",
                                                  "friday",     "saturday", "sunday",  "start_date", "end_date"};
constexpr std::string_view kCalendarDatesKnown[] = {"service_id", "date", "exception_type"};
constexpr std::string_view kCalendarDatesRequired[] = {"service_id", "date", "exception_type"};
constexpr std::string_view kShapesKnown[] = {"shape_id", "shape_pt_lat", "shape_pt_lon", "shape_pt_sequence",
                                             "shape_dist_traveled"};
constexpr std::string_view kShapesRequired[] = {"shape_id", "shape_pt_lat", "shape_pt_lon", "shape_pt_sequence"};
constexpr std::string_view kFrequenciesKnown[] = {"trip_id", "start_time", "end_time", "headway_secs", "exact_times"};
constexpr std::string_view kFrequenciesRequired[] = {"trip_id", "start_time", "end_time", "headway_secs"};
constexpr std::string_view kTransfersKnown[] = {"from_stop_id",  "to_stop_id",  "transfer_type", "min_transfer_time",
                                                "from_route_id", "to_route_id", "from_trip_id",  "to_trip_id"};
// The stop columns depend on the transfer type in GTFS, as transfers between linked trips can do
// without them, so only the type itself is listed.
constexpr std::string_view kTransfersRequired[] = {"transfer_type"};
constexpr std::string_view kFareAttributesKnown[] = {"fare_id",   "price",     "currency_type",    "payment_method",
                                                     "transfers", "agency_id", "transfer_duration"};
// The transfers column is required even though its values may be blank: in GTFS a blank there
// means unlimited transfers, so a blank value and an absent column are different things.
constexpr std::string_view kFareAttributesRequired[] = {"fare_id", "price", "currency_type", "payment_method",
                                                        "transfers"};
constexpr std::string_view kFareRulesKnown[] = {"fare_id", "route_id", "origin_id", "destination_id", "contains_id"};
constexpr std::string_view kFareRulesRequired[] = {"fare_id"};
constexpr std::string_view kPathwaysKnown[] = {"pathway_id",     "from_stop_id",     "to_stop_id",
                                               "pathway_mode",   "is_bidirectional", "length",
                                               "traversal_time", "stair_count",      "max_slope",
                                               "min_width",      "signposted_as",    "reversed_signposted_as"};
constexpr std::string_view kPathwaysRequired[] = {"pathway_id", "from_stop_id", "to_stop_id", "pathway_mode",
                                                  "is_bidirectional"};
constexpr std::string_view kLevelsKnown[] = {"level_id", "level_index", "level_name"};
constexpr std::string_view kLevelsRequired[] = {"level_id", "level_index"};
constexpr std::string_view kFeedInfoKnown[] = {"feed_publisher_name", "feed_publisher_url", "feed_lang",
                                               "default_lang",        "feed_start_date",    "feed_end_date",
                                               "feed_version",        "feed_contact_email", "feed_contact_url"};
constexpr std::string_view kFeedInfoRequired[] = {"feed_publisher_name", "feed_publisher_url", "feed_lang"};
constexpr std::string_view kTranslationsKnown[] = {"table_name", "field_name",    "language",   "translation",
                                                   "record_id",  "record_sub_id", "field_value"};
// record_id and field_value are alternative ways in GTFS to point at the translated text, so
// neither is listed as required by itself.
constexpr std::string_view kTranslationsRequired[] = {"table_name", "field_name", "language", "translation"};
constexpr std::string_view kAttributionsKnown[] = {"attribution_id",    "agency_id",         "route_id",
                                                   "trip_id",           "organization_name", "is_producer",
                                                   "is_operator",       "is_authority",      "attribution_url",
                                                   "attribution_email", "attribution_phone"};
constexpr std::string_view kAttributionsRequired[] = {"organization_name"};
constexpr std::string_view kRouteNetworksKnown[] = {"network_id", "route_id"};
constexpr std::string_view kRouteNetworksRequired[] = {"network_id", "route_id"};
constexpr std::string_view kAreasKnown[] = {"area_id", "area_name"};
constexpr std::string_view kAreasRequired[] = {"area_id"};
constexpr std::string_view kStopAreasKnown[] = {"area_id", "stop_id"};
constexpr std::string_view kStopAreasRequired[] = {"area_id", "stop_id"};
constexpr std::string_view kNetworksKnown[] = {"network_id", "network_name"};
constexpr std::string_view kNetworksRequired[] = {"network_id"};
constexpr std::string_view kRiderCategoriesKnown[] = {"rider_category_id", "rider_category_name",
                                                      "is_default_fare_category", "eligibility_url"};
constexpr std::string_view kRiderCategoriesRequired[] = {"rider_category_id", "rider_category_name",
                                                         "is_default_fare_category"};
constexpr std::string_view kFareMediaKnown[] = {"fare_media_id", "fare_media_name", "fare_media_type"};
constexpr std::string_view kFareMediaRequired[] = {"fare_media_id", "fare_media_type"};
constexpr std::string_view kFareProductsKnown[] = {
    "fare_product_id", "fare_product_name", "rider_category_id", "fare_media_id", "amount", "currency"};
constexpr std::string_view kFareProductsRequired[] = {"fare_product_id", "amount", "currency"};
constexpr std::string_view kFareLegRulesKnown[] = {
    "leg_group_id",          "network_id",      "from_area_id", "to_area_id", "from_timeframe_group_id",
    "to_timeframe_group_id", "fare_product_id", "rule_priority"};
constexpr std::string_view kFareLegRulesRequired[] = {"fare_product_id"};
constexpr std::string_view kFareLegJoinRulesKnown[] = {"from_network_id", "to_network_id", "from_stop_id",
                                                       "to_stop_id"};
constexpr std::string_view kFareLegJoinRulesRequired[] = {"from_network_id", "to_network_id"};
constexpr std::string_view kFareTransferRulesKnown[] = {"from_leg_group_id",   "to_leg_group_id",
                                                        "transfer_count",      "duration_limit",
                                                        "duration_limit_type", "fare_transfer_type",
                                                        "fare_product_id"};
constexpr std::string_view kFareTransferRulesRequired[] = {"fare_transfer_type"};
constexpr std::string_view kTimeframesKnown[] = {"timeframe_group_id", "start_time", "end_time", "service_id"};
// start_time and end_time are known but not required: a GTFS timeframe without them covers the
// whole day.
constexpr std::string_view kTimeframesRequired[] = {"timeframe_group_id", "service_id"};
constexpr std::string_view kBookingRulesKnown[] = {"booking_rule_id",
                                                   "booking_type",
                                                   "prior_notice_duration_min",
                                                   "prior_notice_duration_max",
                                                   "prior_notice_last_day",
                                                   "prior_notice_last_time",
                                                   "prior_notice_start_day",
                                                   "prior_notice_start_time",
                                                   "prior_notice_service_id",
                                                   "message",
                                                   "pickup_message",
                                                   "drop_off_message",
                                                   "phone_number",
                                                   "info_url",
                                                   "booking_url"};
// Which of the prior notice columns a rule needs follows from its booking_type in GTFS, so they
// appear only in the known list.
constexpr std::string_view kBookingRulesRequired[] = {"booking_rule_id", "booking_type"};
constexpr std::string_view kLocationGroupsKnown[] = {"location_group_id", "location_group_name"};
constexpr std::string_view kLocationGroupsRequired[] = {"location_group_id"};
constexpr std::string_view kLocationGroupStopsKnown[] = {"location_group_id", "stop_id"};
constexpr std::string_view kLocationGroupStopsRequired[] = {"location_group_id", "stop_id"};
constexpr std::string_view kAgencyJpKnown[] = {"agency_id",      "agency_official_name", "agency_zip_number",
                                               "agency_address", "agency_president_pos", "agency_president_name"};
constexpr std::string_view kRoutesJpKnown[] = {"route_id", "route_update_date", "origin_stop", "via_stop",
                                               "destination_stop"};
// The identifier is spelt office_id here, while the lists for routes.txt and trips.txt have
// jp_office_id. Matching is by exact text, so neither spelling is recognised in place of the
// other.
constexpr std::string_view kOfficeJpKnown[] = {"office_id", "office_name", "office_url", "office_phone"};
constexpr std::string_view kPatternJpKnown[] = {"jp_pattern_id", "route_update_date", "origin_stop", "via_stop",
                                                "destination_stop"};

// The single source for recognised names. Adding a row also changes the path an entry takes
// through the scan: a root-level .txt file leaves unknown_entries and, unless it is a streamed
// file, joins known_entries. The last four rows have an empty required list. locations.geojson has
// no row because it has no CSV columns, and scan_entry handles it by name.
constexpr FileColumns kFiles[] = {
    {"agency.txt", kAgencyKnown, kAgencyRequired},
    {"stops.txt", kStopsKnown, kStopsRequired},
    {"routes.txt", kRoutesKnown, kRoutesRequired},
    {"trips.txt", kTripsKnown, kTripsRequired},
    {"stop_times.txt", kStopTimesKnown, kStopTimesRequired},
    {"calendar.txt", kCalendarKnown, kCalendarRequired},
    {"calendar_dates.txt", kCalendarDatesKnown, kCalendarDatesRequired},
    {"shapes.txt", kShapesKnown, kShapesRequired},
    {"frequencies.txt", kFrequenciesKnown, kFrequenciesRequired},
    {"transfers.txt", kTransfersKnown, kTransfersRequired},
    {"fare_attributes.txt", kFareAttributesKnown, kFareAttributesRequired},
    {"fare_rules.txt", kFareRulesKnown, kFareRulesRequired},
    {"pathways.txt", kPathwaysKnown, kPathwaysRequired},
    {"levels.txt", kLevelsKnown, kLevelsRequired},
    {"feed_info.txt", kFeedInfoKnown, kFeedInfoRequired},
    {"translations.txt", kTranslationsKnown, kTranslationsRequired},
    {"attributions.txt", kAttributionsKnown, kAttributionsRequired},
    {"route_networks.txt", kRouteNetworksKnown, kRouteNetworksRequired},
    {"areas.txt", kAreasKnown, kAreasRequired},
    {"stop_areas.txt", kStopAreasKnown, kStopAreasRequired},
    {"networks.txt", kNetworksKnown, kNetworksRequired},
    {"rider_categories.txt", kRiderCategoriesKnown, kRiderCategoriesRequired},
    {"fare_media.txt", kFareMediaKnown, kFareMediaRequired},
    {"fare_products.txt", kFareProductsKnown, kFareProductsRequired},
    {"fare_leg_rules.txt", kFareLegRulesKnown, kFareLegRulesRequired},
    {"fare_leg_join_rules.txt", kFareLegJoinRulesKnown, kFareLegJoinRulesRequired},
    {"fare_transfer_rules.txt", kFareTransferRulesKnown, kFareTransferRulesRequired},
    {"timeframes.txt", kTimeframesKnown, kTimeframesRequired},
    {"booking_rules.txt", kBookingRulesKnown, kBookingRulesRequired},
    {"location_groups.txt", kLocationGroupsKnown, kLocationGroupsRequired},
    {"location_group_stops.txt", kLocationGroupStopsKnown, kLocationGroupStopsRequired},
    {"agency_jp.txt", kAgencyJpKnown, {}},
    {"routes_jp.txt", kRoutesJpKnown, {}},
    {"office_jp.txt", kOfficeJpKnown, {}},
    {"pattern_jp.txt", kPatternJpKnown, {}},
};

// Copies the file names out of the table at compile time. The array takes its size from the table,
// so a new row appears in the name list without a second edit.
constexpr auto make_file_names() {
  std::array<std::string_view, std::size(kFiles)> names{};
  for (std::size_t i = 0; i < names.size(); ++i) names[i] = kFiles[i].file;
  return names;
}
// Has static storage, so a span over it stays valid for the whole run.
constexpr auto kFileNames = make_file_names();

// Files required whatever else the feed holds, except that stops.txt can be waived below.
// calendar.txt and calendar_dates.txt are not listed, because either one is enough;
// raise_after_scan checks for the absence of both separately.
constexpr std::string_view kRequiredFiles[] = {"agency.txt", "stops.txt", "routes.txt", "trips.txt", "stop_times.txt"};

// Linear search by exact, case-sensitive text. The pointer leads into the constant table, so it
// never dangles and callers must not free it.
const FileColumns* find_file(std::string_view file) {
  for (const FileColumns& f : kFiles) {
    if (f.file == file) return &f;
  }
  // No row has this name. Callers have to test for null before reading the columns.
  return nullptr;
}

// Shared filter behind the two required-file queries: returns the required names that `keep`
// accepts, in the order of the list above, which is also the order in which raise_after_scan adds
// their findings. The views refer to string literals, so they outlive the vector.
template <typename Keep>
std::vector<std::string_view> required_files_where(bool geojson_ok, Keep keep) {
  std::vector<std::string_view> out;
  for (std::string_view f : kRequiredFiles) {
    // A locations.geojson that was parsed successfully lifts the need for stops.txt. The test
    // comes before `keep`, so stops.txt is then reported neither as missing nor as empty.
    if (geojson_ok && f == "stops.txt") continue;
    if (keep(f)) out.push_back(f);
  }
  return out;
}

}  // namespace

// Names in table order, not alphabetical, so a binary search over them would not work.
std::span<const std::string_view> known_gtfs_files() { return kFileNames; }

// The unconditional list: stops.txt is in it even when a valid locations.geojson would waive it.
// Callers that need the waiver use the two queries at the end.
std::span<const std::string_view> required_gtfs_files() { return kRequiredFiles; }

// Expects a bare lower-case name with the root folder already removed: "stops.txt" is known, while
// "Stops.txt" and "feed/stops.txt" are not. looks_like_known_file therefore lowers the case and
// swaps the extension first, turning "old/Routes.csv" into "routes.txt".
bool is_known_gtfs_file(std::string_view name) { return find_file(name) != nullptr; }

// Columns in the order written above. An unknown file gives an empty span rather than an error.
std::span<const std::string_view> known_columns_for_file(std::string_view file) {
  const FileColumns* f = find_file(file);
  return f ? f->known : std::span<const std::string_view>{};
}

// An empty result is ambiguous: "office_jp.txt" gives one because nothing is required of it, and
// an unrecognised name gives one too. Use is_known_gtfs_file to tell them apart.
std::span<const std::string_view> required_columns_for_file(std::string_view file) {
  const FileColumns* f = find_file(file);
  return f ? f->required : std::span<const std::string_view>{};
}

// Exact comparison without trimming or case folding, so " stop_id" does not match "stop_id". An
// empty list contains nothing and gives false.
bool is_listed(std::string_view name, std::span<const std::string_view> list) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

// Either column is enough, and only the header is examined, so a column whose values are all blank
// still counts. A header of trip_id and location_id gives true, one of trip_id and stop_id gives
// false, and an empty header gives false.
bool has_flex_location_column(const ColumnNames& header) {
  return std::any_of(header.begin(), header.end(),
                     [](std::string_view h) { return h == "location_id" || h == "location_group_id"; });
}

// With agency.txt, routes.txt, trips.txt and stop_times.txt present, the result is stops.txt if
// `geojson_ok` is false and empty if it is true. The flag must already be final, so the scan calls
// this only after every entry has been read.
std::vector<std::string_view> required_files_missing_from(const std::set<std::string>& present, bool geojson_ok) {
  // The set is keyed by std::string with the default ordering, which cannot look up a string_view,
  // hence the temporary string.
  return required_files_where(geojson_ok, [&](std::string_view f) { return !present.contains(std::string(f)); });
}

// The opposite test over the same list. raise_after_scan passes the files without data rows: given
// levels.txt and trips.txt it returns only trips.txt, since levels.txt is not a required file.
std::vector<std::string_view> required_files_found_in(const std::set<std::string>& files, bool geojson_ok) {
  return required_files_where(geojson_ok, [&](std::string_view f) { return files.contains(std::string(f)); });
}

}  // namespace quellard::k1
