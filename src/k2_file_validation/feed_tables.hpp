#pragma once
// The typed feed that K2 builds and every later stage reads: one list of records per file.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/range/adaptor/map.hpp>
#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include "core/column_names.hpp"
#include "core/fatal.hpp"
#include "core/notice.hpp"
#include "core/config.hpp"
#include "core/row_array.hpp"
#include "k2_file_validation/common/row_map.hpp"
#include "k2_file_validation/common/text_numbering.hpp"
#include "k2_file_validation/common/typed_parsers.hpp"
#include "k2_file_validation/row_lines.hpp"

namespace quellard::k2 {

using common::GtfsDate;
using common::HmsTime;
using common::RowMap;

// Identifier text of the streamed files (trip, stop, shape and service ids).
using CompactString = std::string;
template <class V>
using TextMap = boost::unordered_flat_map<CompactString, V, common::TextHash, common::TextEqual>;
using TextSet = boost::unordered_flat_set<CompactString, common::TextHash, common::TextEqual>;

using OptString = std::optional<std::string>;
using OptU32 = std::optional<std::uint32_t>;

// ---- Network files ----

struct AgencyRecord {
  std::string agency_name;
  std::string agency_url;
  std::string agency_timezone;
  OptString agency_id;
  OptString agency_lang;
  OptString agency_phone;
  OptString agency_fare_url;
  OptString agency_email;
  OptU32 cemv_support;
  RowMap row;
  std::uint64_t line = 0;
};

struct StopRecord {
  std::optional<double> stop_lat;
  std::optional<double> stop_lon;
  std::string stop_id;
  // Texts absent from most rows (the code, time zone and spoken name read only by stops.txt's own checks): held
  // out of line.
  OutOfLine<std::string> stop_code;
  OptString stop_name;
  OutOfLine<std::string> stop_timezone;
  OutOfLine<std::string> level_id;
  OutOfLine<std::string> tts_stop_name;
  OutOfLine<std::string> stop_url;
  OptU32 location_type;
  OptU32 wheelchair_boarding;
  OptU32 stop_access;
  RowMap row;
  std::uint64_t line = 0;
};

struct RouteRecord {
  std::string route_id;
  OptString agency_id;
  OptString route_short_name;
  OptString route_long_name;
  OptString route_desc;
  OptString route_url;
  OptString route_color;
  OptString route_text_color;
  OptString network_id;
  OptString jp_office_id;
  OptU32 route_type;
  OptU32 route_sort_order;
  OptU32 continuous_pickup;
  OptU32 continuous_drop_off;
  OptU32 cemv_support;
  RowMap row;
  std::uint64_t line = 0;
};

struct FrequencyRecord {
  std::string trip_id;
  std::optional<HmsTime> start_time;
  std::optional<HmsTime> end_time;
  OptU32 headway_secs;
  OptU32 exact_times;
  RowMap row;
  std::uint64_t line = 0;
};

struct PathwayRecord {
  std::optional<double> length;
  std::optional<double> max_slope;
  std::optional<double> min_width;
  std::string pathway_id;
  std::string from_stop_id;
  std::string to_stop_id;
  OptU32 pathway_mode;
  OptU32 is_bidirectional;
  OptU32 traversal_time;
  std::optional<std::int32_t> stair_count;
  RowMap row;
  std::uint64_t line = 0;
};

struct LevelRecord {
  std::optional<double> level_index;
  std::string level_id;
  OptString level_name;
  RowMap row;
  std::uint64_t line = 0;
};

// ---- Streamed files ----

// Index value of a stop_times row without stop.
inline constexpr std::uint32_t kNoStop = 0xFFFFFFFFu;
// stop_sequence or shape_pt_sequence without a usable value.
inline constexpr std::uint32_t kNoSequence = 0xFFFFFFFFu;

// One kept stop_times record; its trip is the parallel entry of the index's trip order, its line the entry of the
// index's lines (sixteen bytes a row rather than twenty, over millions of rows).
struct StopTimeRow {
  std::uint32_t stop_index = kNoStop;                // into StopTimesIndex::stop_intern
  std::uint32_t arrival_time = common::kTimeAbsent;  // seconds, or kTimeAbsent / kTimeUnparsable
  std::uint32_t departure_time = common::kTimeAbsent;
  std::uint32_t stop_sequence = kNoSequence;
};

// A trip's first stop_sequence that did not increase in file order.
struct UnsortedSeq {
  CompactString trip_id;
  std::uint32_t previous_stop_sequence = 0;
  std::uint32_t stop_sequence = 0;
  std::uint64_t line = 0;
};

// The flexible-service fields of one stop_times row.
struct StopTimeFlex {
  std::optional<HmsTime> start_pickup_drop_off_window;
  std::optional<HmsTime> end_pickup_drop_off_window;
  OptU32 pickup_type;
  OptU32 drop_off_type;
  std::optional<CompactString> location_id;
  std::optional<CompactString> location_group_id;
  std::optional<CompactString> pickup_booking_rule_id;
  std::optional<CompactString> drop_off_booking_rule_id;
};

// Half-open range of positions in StopTimesIndex::rows.
struct TripRange {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  // Line of the trip's first row in the file; 0 when not known. Not part of what a range is.
  std::uint32_t first_line = 0;
  friend bool operator==(const TripRange& a, const TripRange& b) { return a.start == b.start && a.end == b.end; }
};

// The stop_times rows of every trips.txt record, as a join by trip_id finds them: the run of its trip (kNoRun for
// none) and each run's rows.
struct RecordRuns {
  static constexpr std::uint32_t kNoRun = 0xFFFFFFFFu;
  std::vector<std::uint32_t> record_run;
  std::vector<TripRange> run_rows;
};

// The keys of a map read as a set, in the map's order.
template <class Map>
class KeysOf {
 public:
  explicit KeysOf(const Map& map) : map_(&map) {}
  auto begin() const { return boost::adaptors::keys(*map_).begin(); }
  auto end() const { return boost::adaptors::keys(*map_).end(); }
  std::size_t size() const { return map_->size(); }
  bool contains(std::string_view key) const { return map_->contains(key); }

 private:
  const Map* map_;
};

// The stop_headsign of each row, place by place as the rows lie: a number per row into the texts, each held once
// (most rows of a trip repeat one). Rows past the end of `ids` have none, so that a file with none keeps no number.
struct StopHeadsigns {
  static constexpr std::uint32_t kNone = 0;
  RowArray<std::uint32_t> ids;
  std::vector<CompactString> texts{CompactString()};  // number 0 is no headsign
  TextMap<std::uint32_t> numbers;                     // of the texts, while rows are still added
  std::uint32_t last = kNone;                         // the text numbered last

  bool empty() const { return texts.size() <= 1; }
  std::uint32_t id(std::size_t position) const { return position < ids.size() ? ids[position] : kNone; }
  // The headsign of the row at `position`; empty for none.
  std::string_view at(std::size_t position) const { return texts[id(position)]; }
  // The number of `text`, a new one when it has none yet.
  std::uint32_t number(std::string_view text) {
    if (texts[last] == text) return last;  // the row before's, as along most trips (or none for the empty text)
    if (text.empty()) return kNone;
    if (auto found = numbers.find(text); found != numbers.end()) return last = found->second;
    last = static_cast<std::uint32_t>(texts.size());
    texts.emplace_back(text);
    numbers.emplace(texts.back(), last);
    return last;
  }
  // Gives the row at `position` the headsign numbered `id`; rows before it not given one have none.
  void set(std::size_t position, std::uint32_t id) {
    if (ids.size() <= position) ids.resize(position + 1, kNone);
    ids[position] = id;
  }
};

// The whole of stop_times.txt, rows sorted by trip, stop_sequence and file position.
struct StopTimesIndex {
  RowArray<StopTimeRow> rows;
  RowLines lines;  // the file line of each row, by place
  // The shape_dist_traveled of the rows, place by place; rows past its end have none. It is left empty when no row
  // has a usable value, as in most feeds, which spares four bytes a row.
  RowArray<float> shape_dists;
  std::vector<UnsortedSeq> unsorted_seq;
  std::vector<CompactString> stop_intern;
  TextMap<TripRange> trip_ranges;
  TextSet stop_id_set;
  TextSet continuous;
  TextMap<std::uint64_t> stop_first_line;
  TextMap<std::uint32_t> stop_indices;
  StopHeadsigns stop_headsigns;                                                       // by place, as the rows
  boost::unordered_flat_map<std::uint32_t, std::unique_ptr<StopTimeFlex>> flex_rows;  // by line
  boost::unordered_flat_map<std::uint32_t, std::uint8_t> no_pickup_drop_off;          // by line: 1 pickup, 2 drop-off
  // By line: the cell of a departure too late to store, as stored, since its saturated seconds are no time it holds.
  boost::unordered_flat_map<std::uint32_t, CompactString> late_departure_cells;
  std::vector<std::uint64_t> dropped_lines;  // lines of the blank records and repeated headers left out, ascending
  std::uint64_t row_count = 0;
  bool has_headsign_column = false;

  // The ids of the trips with rows: a second set of them would hold every id twice.
  KeysOf<TextMap<TripRange>> trip_ids() const { return KeysOf<TextMap<TripRange>>(trip_ranges); }

  // The shape_dist_traveled of the row at `position`, quiet NaN when empty or unusable.
  float shape_dist(std::size_t position) const {
    return position < shape_dists.size() ? shape_dists[position] : std::numeric_limits<float>::quiet_NaN();
  }
  // The same of `row`, which must be one of `rows`.
  float shape_dist(const StopTimeRow& row) const { return shape_dist(position_of(row)); }
  // The file line of the row at `position`, or of `row`, which must be one of `rows`.
  std::uint32_t line(std::size_t position) const { return lines.at(position); }
  std::uint32_t line(const StopTimeRow& row) const { return lines.at(position_of(row)); }
  // Calls f(line) for each of `run`, rows that lie together in `rows`, in order.
  template <class F>
  void each_line(std::span<const StopTimeRow> run, F&& f) const {
    if (run.empty()) return;
    const std::size_t start = position_of(run.front());
    lines.each(start, start + run.size(), f);
  }
  // The place of `row`, which must be one of `rows`: where it lies.
  std::size_t position_of(const StopTimeRow& row) const {
    const StopTimeRow* at = &row;
    const std::less<const StopTimeRow*> before;
    if (before(at, rows.data()) || !before(at, rows.data() + rows.size())) {
      throw InvariantError("a stop_times row outside the index");
    }
    return static_cast<std::size_t>(at - rows.data());
  }
};

struct TripRecord {
  CompactString trip_id;
  std::uint64_t line = 0;
  std::uint32_t route_index = 0;       // into TripLookup::route_ids
  std::uint32_t service_index = 0;     // into TripLookup::service_ids
  std::uint32_t shape_index = 0;       // into TripLookup::shape_ids
  std::uint32_t headsign_index = 0;    // into TripLookup::trip_headsigns
  std::uint32_t short_name_index = 0;  // into TripLookup::trip_short_names
  std::uint32_t block_index = 0;       // into TripLookup::block_ids
  std::uint32_t jp_office_index = 0;   // into TripLookup::jp_office_ids
  std::uint32_t jp_pattern_index = 0;  // into TripLookup::jp_pattern_ids
  OptU32 direction_id;
  OptU32 wheelchair_accessible;
  OptU32 bikes_allowed;
  OptU32 cars_allowed;
};

// The interned texts that TripRecords refer to; entry 0 of every table is the empty text (no value).
struct TripLookup {
  std::vector<CompactString> route_ids{CompactString()};
  std::vector<CompactString> service_ids{CompactString()};
  std::vector<CompactString> shape_ids{CompactString()};
  std::vector<CompactString> trip_headsigns{CompactString()};
  std::vector<CompactString> trip_short_names{CompactString()};
  std::vector<CompactString> block_ids{CompactString()};
  std::vector<CompactString> jp_office_ids{CompactString()};
  std::vector<CompactString> jp_pattern_ids{CompactString()};
  TextMap<CompactString> jp_trip_desc_by_trip;
  bool has_trip_headsign = false;
  bool has_trip_short_name = false;
  bool has_jp_trip_desc = false;
};

// Frees a record list's unused capacity when it is large: a list grown one record at a time can hold twice what
// it needs, and the typed feed is kept to the end of the run.
template <class T>
void release_spare_capacity(std::vector<T>& list) {
  const std::size_t spare = list.capacity() - list.size();
  if (spare * sizeof(T) < (std::size_t{1} << 20) || spare < list.size() / 4) return;
  list.shrink_to_fit();
}

// The entry of an interned table, or the empty text for an index beyond it.
inline std::string_view interned_text(const std::vector<CompactString>& table, std::uint32_t index) {
  return index < table.size() ? std::string_view(table[index]) : std::string_view();
}

struct TripsResult {
  std::vector<TripRecord> trips;
  TripLookup lookup;
  std::vector<Notice> notices;
  bool unavailable = false;  // the file could not be read whole: nothing above stands for it
};

struct ShapePoint {
  double shape_pt_lat = 0.0;         // NaN when missing or unusable
  double shape_pt_lon = 0.0;         // NaN when missing or unusable
  double shape_dist_traveled = 0.0;  // NaN when missing or unusable
  std::uint32_t shape = 0;           // into FeedTables::shape_ids; 0 = no shape_id
  std::uint32_t shape_pt_sequence = kNoSequence;
  std::uint32_t line = 0;
  // A valid 4294967295 was read: the stored kNoSequence is the largest sequence, not an absent one.
  bool sequence_at_top = false;
};

// A point's place in the order of its shape, the one order of every stage: its shape_pt_sequence, an absent one
// counting as 0.
inline std::uint32_t shape_order_key(const ShapePoint& p) {
  return p.shape_pt_sequence == kNoSequence && !p.sequence_at_top ? 0u : p.shape_pt_sequence;
}

struct ShapesResult {
  std::vector<ShapePoint> points;
  std::vector<CompactString> shape_ids{CompactString()};
  std::vector<Notice> notices;
  bool unavailable = false;  // the file could not be read whole: nothing above stands for it
};

// calendar_dates.txt by service id; dates are YYYYMMDD numbers, each list sorted ascending.
struct CalendarDatesIndex {
  TextMap<std::vector<std::uint32_t>> added_dates;
  TextMap<std::vector<std::uint32_t>> removed_dates;
  TextMap<std::uint64_t> service_first_lines;
  TextMap<std::uint32_t> exception_counts;
  std::uint64_t row_count = 0;
};
using CalendarDatesResult = CalendarDatesIndex;

struct CalendarDatesOutput {
  CalendarDatesIndex index;
  std::vector<Notice> notices;
  bool unavailable = false;  // the file could not be read whole: nothing above stands for it
};

struct StopTimesOutput {
  StopTimesIndex index;
  std::vector<Notice> notices;
  bool unavailable = false;  // the file could not be read whole: nothing above stands for it
  // The entry's read failed at its end (read error, size, CRC-32, guard): the run ends with this error instead.
  std::optional<FatalError> fatal;
  // Working data nothing reads any more, let go with the run's data rather than in the middle of the read.
  std::shared_ptr<void> spent;
  // Working data nothing reads any more, let go on a thread of its own as the stages after K2 start.
  std::shared_ptr<void> let_go_beside;
};

// ---- Fare and flexible-service files ----

struct FareAttributeRecord {
  std::optional<double> price;
  std::string fare_id;
  std::string currency_type;
  OptString agency_id;
  OptU32 payment_method;
  OptU32 transfers;
  OptU32 transfer_duration;
  RowMap row;
  std::uint64_t line = 0;
};

struct FareTransferRuleRecord {
  OptString from_leg_group_id;
  OptString to_leg_group_id;
  OptString fare_product_id;
  std::optional<std::int32_t> transfer_count;
  OptU32 duration_limit;
  OptU32 duration_limit_type;
  OptU32 fare_transfer_type;
  RowMap row;
  std::uint64_t line = 0;
};

struct FareLegRuleRecord {
  std::string fare_product_id;
  OptString leg_group_id;
  OptString network_id;
  OptString from_area_id;
  OptString to_area_id;
  OptString from_timeframe_group_id;
  OptString to_timeframe_group_id;
  OptU32 rule_priority;
  RowMap row;
  std::uint64_t line = 0;
};

struct BookingRuleRecord {
  std::string booking_rule_id;
  std::optional<std::uint8_t> booking_type;
  std::optional<std::int64_t> prior_notice_duration_min;
  std::optional<std::int64_t> prior_notice_duration_max;
  std::optional<std::int64_t> prior_notice_last_day;
  OptString prior_notice_last_time;
  std::optional<std::int64_t> prior_notice_start_day;
  OptString prior_notice_start_time;
  OptString prior_notice_service_id;
  RowMap row;
  std::uint64_t line = 0;
};

struct TimeframeRecord {
  std::string timeframe_group_id;
  std::string service_id;
  std::optional<HmsTime> start_time;
  std::optional<HmsTime> end_time;
  RowMap row;
  std::uint64_t line = 0;
};

struct FareLegJoinRuleRecord {
  std::string from_network_id;
  std::string to_network_id;
  std::string from_stop_id;
  std::string to_stop_id;
  RowMap row;
  std::uint64_t line = 0;
};

// ---- Files validated inline by K2 ----

struct AgencyJpRecord {
  OptString agency_id;
  RowMap row;
  std::uint64_t line = 0;
};

struct OfficeJpRecord {
  std::string office_id;
  OptString office_name;
  RowMap row;
  std::uint64_t line = 0;
};

// What pattern_jp.txt and routes_jp.txt say of a route beside its id: the two files differ only in the id.
struct JpRouteFields {
  OptString route_update_date;
  OptString origin_stop;
  OptString via_stop;
  OptString destination_stop;
  RowMap row;
  std::uint64_t line = 0;
};

struct PatternJpRecord : JpRouteFields {
  std::string jp_pattern_id;
};

struct RoutesJpRecord : JpRouteFields {
  std::string route_id;
};

struct AttributionRecord {
  std::string organization_name;
  OptString attribution_id;
  OptString agency_id;
  OptString route_id;
  OptString trip_id;
  OptString attribution_url;
  OptString attribution_email;
  OptU32 is_producer;
  OptU32 is_operator;
  OptU32 is_authority;
  RowMap row;
  std::uint64_t line = 0;
};

struct CalendarRecord {
  std::string service_id;
  std::array<OptU32, 7> days;  // monday .. sunday
  std::optional<GtfsDate> start_date;
  std::optional<GtfsDate> end_date;
  RowMap row;
  std::uint64_t line = 0;
};

struct FeedInfoRecord {
  std::string feed_publisher_name;
  std::string feed_publisher_url;
  std::string feed_lang;
  OptString feed_version;
  OptString feed_contact_email;
  OptString feed_contact_url;
  std::optional<GtfsDate> feed_start_date;
  std::optional<GtfsDate> feed_end_date;
  RowMap row;
  std::uint64_t line = 0;
};

// No check reads a rule's other cells: a zone-priced feed has hundreds of thousands of rules, each without a row map.
// Its texts are views: K2's records view the cells of the file's table, which FeedTables::fare_rule_numbers keeps.
struct FareRuleRecord {
  using OptView = std::optional<std::string_view>;
  std::string_view fare_id;
  OptView route_id;
  OptView origin_id;
  OptView destination_id;
  OptView contains_id;
  std::uint64_t line = 0;
};

// fare_rules.txt by number, so that the checks over its rows hash integers: equal numbers are equal texts. The three
// zone columns share one numbering; an absent (blank) cell is TextNumbering::kAbsent.
struct NumberedFareRules {
  using TextNumbering = common::TextNumbering;
  struct Row {
    std::uint32_t fare = 0;
    std::uint32_t route = TextNumbering::kAbsent;
    std::uint32_t origin = TextNumbering::kAbsent;
    std::uint32_t destination = TextNumbering::kAbsent;
    std::uint32_t contains = TextNumbering::kAbsent;
  };
  TextNumbering fares;
  TextNumbering routes;
  TextNumbering zones;
  RowArray<Row> rows;      // one per record, in file order
  common::TableRef table;  // holds the cells the texts view, when they are a table's
};

struct TransferRecord {
  std::string from_stop_id;
  std::string to_stop_id;
  OptString from_trip_id;
  OptString to_trip_id;
  OptString from_route_id;
  OptString to_route_id;
  OptU32 transfer_type;
  OptU32 min_transfer_time;
  RowMap row;
  std::uint64_t line = 0;
};

struct TranslationRecord {
  std::string table_name;
  std::string field_name;
  std::string language;
  std::string translation;
  OptString record_id;
  OptString record_sub_id;
  OptString field_value;
  RowMap row;
  std::uint64_t line = 0;
};

struct AreaRecord {
  std::string area_id;
  OptString area_name;
  RowMap row;
  std::uint64_t line = 0;
};

struct StopAreaRecord {
  std::string area_id;
  std::string stop_id;
  RowMap row;
  std::uint64_t line = 0;
};

// Keeps no row map: its row is read for the ids and released.
struct LocationGroupRecord {
  std::string location_group_id;
  std::uint64_t line = 0;
};

// Keeps no row map: its row is read for the ids and released.
struct LocationGroupStopRecord {
  std::string location_group_id;
  std::string stop_id;
  std::uint64_t line = 0;
};

struct NetworkRecord {
  std::string network_id;
  OptString network_name;
  RowMap row;
  std::uint64_t line = 0;
};

struct RouteNetworkRecord {
  std::string network_id;
  std::string route_id;
  RowMap row;
  std::uint64_t line = 0;
};

struct RiderCategoryRecord {
  std::string rider_category_id;
  std::string rider_category_name;
  OptU32 is_default_fare_category;
  OptU32 min_age;
  OptU32 max_age;
  OptString eligibility_url;
  RowMap row;
  std::uint64_t line = 0;
};

struct FareMediaRecord {
  std::string fare_media_id;
  OptString fare_media_name;
  OptU32 fare_media_type;
  RowMap row;
  std::uint64_t line = 0;
};

struct FareProductRecord {
  std::string fare_product_id;
  OptString fare_product_name;
  OptString rider_category_id;
  OptString fare_media_id;
  std::optional<double> amount;
  std::string currency;
  RowMap row;
  std::uint64_t line = 0;
};

// ---- The typed feed ----

struct FeedTables {
  std::vector<AgencyRecord> agency;
  std::vector<AgencyJpRecord> agency_jp;
  std::vector<AreaRecord> areas;
  std::vector<BookingRuleRecord> booking_rules;
  std::vector<AttributionRecord> attributions;
  std::vector<CalendarRecord> calendar;
  std::vector<FeedInfoRecord> feed_info;
  std::vector<FareAttributeRecord> fare_attributes;
  std::vector<FareLegRuleRecord> fare_leg_rules;
  std::vector<FareMediaRecord> fare_media;
  std::vector<FareProductRecord> fare_products;
  // A zone-priced feed has hundreds of thousands of rows, made in parts side by side (RowArray: not zeroed first).
  RowArray<FareRuleRecord> fare_rules;
  // fare_rules numbered as K2 typed it; read through numbered_fare_rules.
  std::shared_ptr<const NumberedFareRules> fare_rule_numbers;
  std::vector<FareTransferRuleRecord> fare_transfer_rules;
  std::vector<FrequencyRecord> frequencies;
  std::vector<LevelRecord> levels;
  std::vector<LocationGroupRecord> location_groups;
  std::vector<LocationGroupStopRecord> location_group_stops;
  std::vector<NetworkRecord> networks;
  std::vector<OfficeJpRecord> office_jp;
  std::vector<PatternJpRecord> pattern_jp;
  std::vector<PathwayRecord> pathways;
  std::vector<RiderCategoryRecord> rider_categories;
  std::vector<RouteRecord> routes;
  std::vector<RoutesJpRecord> routes_jp;
  std::vector<FareLegJoinRuleRecord> fare_leg_join_rules;
  std::vector<RouteNetworkRecord> route_networks;
  std::vector<ShapePoint> shapes;
  // Shape id texts that ShapePoint::shape indexes; element 0 is always the empty text.
  std::vector<CompactString> shape_ids{CompactString()};
  std::vector<StopAreaRecord> stop_areas;
  std::vector<StopRecord> stops;
  StopTimesIndex stop_times;
  std::vector<TimeframeRecord> timeframes;
  std::vector<TransferRecord> transfers;
  std::vector<TranslationRecord> translations;
  std::vector<TripRecord> trips;
  TripLookup trip_lookup;
  CalendarDatesIndex calendar_dates;
  // Column names of every table K1 produced (and, after K2, of the unknown files), by file name.
  std::map<std::string, ColumnNames> file_headers;
  // Data rows of the four streamed files, for the files whose step ran.
  std::map<std::string, std::uint64_t> streamed_row_counts;
  bool gtfs_jp_files_present = false;
  bool has_pattern_jp = false;
  bool has_route_networks = false;
  bool has_networks = false;
  GtfsJpProfile gtfs_jp_profile = GtfsJpProfile::Auto;
  std::optional<bool> location_groups_has_group_id;
  std::optional<bool> location_group_stops_has_group_id;
  std::optional<bool> location_group_stops_has_stop_id;
  // Undecided only while K2 runs.
  std::optional<bool> is_gtfs_jp;
};

// The numbers K2 gave fare_rules.txt; for records typed elsewhere, which carry none, they are numbered now and view
// the records' texts.
std::shared_ptr<const NumberedFareRules> numbered_fare_rules(const FeedTables& feed);

}  // namespace quellard::k2
