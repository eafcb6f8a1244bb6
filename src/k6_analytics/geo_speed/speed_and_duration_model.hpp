#pragma once
// The working state of the speed-and-duration task: its lookup tables, the values of the trip being walked and
// the route-level findings gathered across trips. Shared by the task's source files only.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "k6_analytics/geo_speed/geo_common.hpp"
#include "k6_analytics/tasks.hpp"

namespace quellard::k6::speed_duration {

// The route type a trip reaches only through ids that match after trimming, and the file whose id is padded.
struct WhitespaceJoin {
  std::uint32_t route_type = 3;
  std::string_view file;
};

// What trips.txt says of one trip with stop times beyond its last record (which gives its route, direction and
// service): the type of its route and its headsign, each from the last of its records that gives one.
struct TripFacts {
  std::uint32_t route_type = 0;
  std::uint32_t headsign_index = 0;  // into the trips' headsign table; 0: none
  bool has_route_type = false;
  // Of its last record, kept here beside the rest: the walk meets the trips in no order of the records, whose reads
  // each waited on memory. The direction as its text shows it: 0, 1, or 2 for none or another.
  std::uint8_t direction = 2;
  std::uint32_t route_index = 0;
  std::uint32_t service_index = 0;
};

struct Tables {
  ViewMap<std::uint32_t> route_types;
  // By run; read only for a run with a trips.txt record.
  std::vector<TripFacts> trips;
  std::size_t rows_with_route_type = 0;
  ViewMap<WhitespaceJoin> whitespace_joins;
  ViewMap<std::string_view> route_labels;
};

// A shape that trips can be measured along: its points and the distance to each, looked up once per shape.
struct ShapeRef {
  const ShapeLine* line = nullptr;
  // How far a stop may lie from the shape, in km.
  double limit_km = 0.0;
};
inline constexpr std::uint32_t kNoShapeNumber = 0xFFFFFFFFu;

// The along-shape length of each segment of every walked trip with a shape (NaN where the straight line stands),
// worked out once per stop pattern and shape before the walk and shared by the trips of the pattern.
struct SegmentFits {
  // Per part of the shapes, the lengths of its patterns one after another.
  std::vector<std::vector<double>> lengths;
  struct Ref {
    std::uint32_t part = kNoShapeNumber;
    std::uint32_t offset = 0;
  };
  // By the trip's place in the walk; part kNoShapeNumber for a trip without a shape to measure along.
  std::vector<Ref> of_trip;

  // The lengths of the segments of the walked trip k with `rows` rows, or none.
  std::span<const double> of(std::size_t k, std::size_t rows) const {
    const Ref& ref = of_trip[k];
    if (ref.part == kNoShapeNumber) return {};
    return std::span<const double>(lengths[ref.part]).subspan(ref.offset, rows - 1);
  }
};

struct TripContext {
  std::string_view trip_id;
  std::span<const k2::StopTimeRow> rows;
  std::uint32_t route_type = 3;
  double speed_limit_kmh = 0.0;
  std::optional<std::string_view> whitespace_join_file;
  double whitespace_limit_kmh = 0.0;
  std::string_view route_id;
  std::string_view route_label;
  std::string_view direction_text;
  std::string_view service_id;
  std::string_view headsign;
  std::string first_departure_clock;
  std::span<const std::optional<LatLon>> row_coords;
  // The length along the trip's shape of each segment, NaN where the straight line stands; none without a shape.
  std::span<const double> along_km;
  // The straight length of each segment whose stops have coordinates, measured once for the trip's stop pattern;
  // none where the patterns were not measured.
  std::span<const double> straight_km;
  // The great-circle diagonal of the box around the trip's stops (NaN without coordinates), when measured.
  std::optional<double> extent_km;
};

// The stop patterns of the runs, and for each pattern its segments' straight lengths and the extent of its stops:
// a timetable repeats a pattern on tens of trips, whose distances are the same.
struct PatternGeometry {
  std::shared_ptr<const StopPatterns> patterns;
  // By pattern: where its segments start in `km` (one more, the end); empty when the patterns were not measured.
  std::vector<std::uint32_t> first_km;
  std::vector<double> km;
  std::vector<double> extent_km;
};

// route_id, direction text, earlier stop_id, later stop_id.
using RouteSegmentKey = std::tuple<std::string_view, std::string_view, std::string_view, std::string_view>;

struct RepeatedTimeEntry {
  std::string_view example_trip;
  std::uint64_t example_line = 0;
  std::uint64_t longest_run = 0;
  std::uint64_t trip_count = 0;
};

struct SegmentSpeedEntry {
  std::vector<std::string_view> trips;
  std::string_view route_label;
  double limit_kmh = 0.0;
  std::uint32_t line = 0;
  double speed_min = 0.0;
  double speed_max = 0.0;
  std::uint32_t seq_a = 0;
  std::uint32_t seq_b = 0;
  std::optional<std::string_view> whitespace_join_file;
  bool unexcused = false;
};

struct DistantPairEntry {
  std::vector<std::string_view> trips;
  std::string_view route_label;
  double limit_kmh = 0.0;
  double distance_km = 0.0;
  std::uint32_t line = 0;
  double speed_min = 0.0;
  double speed_max = 0.0;
  std::uint32_t seq_i = 0;
  std::uint32_t seq_j = 0;
};

// The straight distances of stop pairs met lately, by the pair's interned indices. A pair takes the slot of the
// one before it: trips of one pattern meet the same pairs again and again, and a map that only grew cost more in
// its growth than it saved once a part of the walk met many patterns.
class PairDistanceCache {
 public:
  // No more slots than a walk of this many segments can fill: a small feed's walk then clears a few hundred bytes
  // rather than 64 KiB. The distances are the same whatever the size.
  void size_for(std::size_t segments) {
    slot_bits_ = kLeastSlotBits;
    while (slot_bits_ < kSlotBits && (std::size_t{1} << slot_bits_) < segments) ++slot_bits_;
  }

  template <class Compute>
  double get(std::uint32_t from, std::uint32_t to, Compute&& compute) {
    if (keys_.empty()) {
      keys_.assign(std::size_t{1} << slot_bits_, kEmpty);
      km_.assign(std::size_t{1} << slot_bits_, 0.0);
    }
    const std::uint64_t key = std::uint64_t{from} << 32 | to;
    const std::size_t slot = static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> (64 - slot_bits_));
    if (keys_[slot] != key) {
      keys_[slot] = key;
      km_[slot] = compute();
    }
    return km_[slot];
  }

 private:
  static constexpr int kSlotBits = 12;
  static constexpr int kLeastSlotBits = 5;
  // No pair is cached with a row without a stop, whose index is all ones.
  static constexpr std::uint64_t kEmpty = ~std::uint64_t{0};
  int slot_bits_ = kSlotBits;
  std::vector<std::uint64_t> keys_;
  std::vector<double> km_;
};

struct Task {
  const FeedTables& feed;
  const ValidationConfig& config;
  const K6Index& index;
  const ShapeIndex& shapes;
  NoticeSink& findings;

  const Tables& tables;
  // STM_007 of a part held back, raised into its sink; the task's, those of its parts in part order.
  HeldFindings departures_before_arrivals{};
  NoticeList pending_departure_before_arrival{};
  // Ordered maps: their notices come out in ascending byte order of the keys.
  std::map<std::string_view, RepeatedTimeEntry> repeated_time_routes{};
  std::map<RouteSegmentKey, SegmentSpeedEntry> segment_speed_stats{};
  std::map<RouteSegmentKey, DistantPairEntry> distant_pair_stats{};
  // Each interned stop's coordinates, by its index; filled before the walk.
  const std::vector<std::optional<LatLon>>* coords_by_stop = nullptr;
  // The cosine of each of those latitudes, which every distance from the stop reads.
  const std::vector<double>* cos_lat_by_stop = nullptr;
  const PatternGeometry* patterns = nullptr;
  // The coordinates of the rows of the trip being walked.
  std::vector<std::optional<LatLon>> row_coords{};
  // The straight distance between two interned stops: a function of the two stops' coordinates.
  PairDistanceCache straight_km_cache{};
  // A first walk that only counts the findings the cap decides on: nothing is built, tallied or kept.
  bool counting = false;

  const k2::StopTimesIndex& stop_times() const { return *index.stop_times_index; }
};

// The speed limit in km/h of a vehicle of this route type; unknown types get the bus limit.
double max_speed_for_route_type(std::uint32_t route_type, const ValidationConfig& config);

// The lookup tables of stops, routes and trips, and the route types that trips reach only through trimmed ids.
void build_tables(Task& task, Tables& t);
// STM_036: trips whose rows are scattered through stop_times.txt.
void report_scattered_trips(Task& task);
// Visits every trip with two or more rows and runs the per-trip rules: consecutive runs of trips on the pool,
// their findings and route tallies then joined in the order of one walk.
void walk_trips(Task& task, const ViewSet& rail_shape_ids, SharedStopPatterns* shared_patterns);
// The coordinates of the row's stop, if it has them.
std::optional<LatLon> row_coords(const Task& task, const k2::StopTimeRow& row);
// The straight distance between two rows' stops `from` and `to`, whose coordinates are `a` and `b`.
double stops_km(const Task& task, std::uint32_t from, std::uint32_t to, const LatLon& a, const LatLon& b);
// The great-circle diagonal of the box around the coordinates given; NaN when none is.
double stops_extent_km(std::span<const std::optional<LatLon>> coords);
// The rules of the run of one trip with two or more rows; `along_km` holds its segments' lengths along its shape.
void walk_trip(Task& task, std::uint32_t run, std::span<const double> along_km);
// Adds a later part's route tallies to the task's, as if its trips had been walked after the task's own.
void join_route_tallies(Task& task, Task& later);
// The per-trip steps of the walk after STM_008 and the stop positions: the distant-pair search, the segment walk,
// OPR_008 and STM_020.
void trip_geometry_rules(Task& task, const TripContext& trip);
// STM_029 and STM_028 of one trip.
void trip_duration_rules(Task& task, const TripContext& trip);
// The longest run of equal times of one trip, gathered per route for STM_053.
void collect_repeated_times(Task& task, const TripContext& trip);
// STM_053, STM_014 and STM_061 after the walk, each under its own timer where it has one.
void emit_route_findings(Task& task);
// The per-row STM_007 notices, or one feed-wide notice when there are more than 50.
void flush_departure_before_arrival(Task& task);

}  // namespace quellard::k6::speed_duration
