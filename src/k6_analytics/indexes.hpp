#pragma once
// The per-run lookups that the analytics tasks share read-only. Keys, row runs and ids are borrowed from the
// FeedTables they were built from, which must outlive them and stay unchanged.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <span>
#include <string_view>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include "core/free_now.hpp"
#include "core/geometry.hpp"
#include "core/text_hash.hpp"
#include "core/worker_pool.hpp"
#include "k2_file_validation/feed_tables.hpp"
#include "k5_derived/shape_lines.hpp"

namespace quellard::k6 {

// The stop_id a stop_times row names; the empty text for no stop or an index beyond the intern list.
inline std::string_view row_stop_id(const k2::StopTimesIndex& stop_times, const k2::StopTimeRow& row) {
  return k2::interned_text(stop_times.stop_intern, row.stop_index);
}

template <class V>
using ViewMap = boost::unordered_flat_map<std::string_view, V, k2::common::TextHash, k2::common::TextEqual>;
using ViewSet = boost::unordered_flat_set<std::string_view, k2::common::TextHash, k2::common::TextEqual>;
// For tables whose walk order never reaches a finding: the faster hash.
template <class V>
using LookupMap = boost::unordered_flat_map<std::string_view, V, TextHasher, k2::common::TextEqual>;
using LookupSet = boost::unordered_flat_set<std::string_view, TextHasher, k2::common::TextEqual>;

using geo::BoundingBox;
using geo::LatLon;

// trip_id to shape_id, for the trips that name a shape; the last trips.txt row of a trip_id wins.
using TripShapeIds = ViewMap<std::string_view>;

// The shape_id of each run, or none: a number per run into the distinct shapes (four bytes a run, not a view's
// twenty-four), read as the view it stands for.
class RunShapes {
 public:
  RunShapes() = default;
  // `numbers` by run: 0 for none, else one past the place of the run's shape in `shapes`.
  RunShapes(std::vector<std::uint32_t> numbers, std::vector<std::string_view> shapes)
      : numbers_(std::move(numbers)), shapes_(std::move(shapes)) {}
  std::optional<std::string_view> operator[](std::size_t run) const {
    const std::uint32_t number = numbers_[run];
    if (number == 0) return std::nullopt;
    return shapes_[number - 1];
  }
  std::size_t size() const { return numbers_.size(); }

 private:
  std::vector<std::uint32_t> numbers_;
  std::vector<std::string_view> shapes_;
};

// The stops of stops.txt, looked up by id for every task: each task once built maps of its own over them, and
// five or six of those held at once raised the stage's peak. Where an id repeats, each value comes from the last
// record that gives it, as those maps had it.
class StopTable {
 public:
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;
  StopTable() = default;
  explicit StopTable(const k2::FeedTables& feed);

  // The number of the stop_id (the place of its first record), or kNone.
  std::uint32_t number(std::string_view stop_id) const {
    auto at = numbers_.find(stop_id);
    return at == numbers_.end() ? kNone : *at;
  }
  // The coordinates of the numbered stop, or none; for kNone, none.
  std::optional<LatLon> coords(std::uint32_t number) const {
    if (number >= located_.size() || !located_[number]) return std::nullopt;
    return coords_[number];
  }
  std::optional<LatLon> coords(std::string_view stop_id) const { return coords(number(stop_id)); }
  // Its stop_name, empty or not.
  std::optional<std::string_view> name(std::string_view stop_id) const { return name_of(name_records_, stop_id); }
  // Its stop_name when not empty.
  std::optional<std::string_view> filled_name(std::string_view stop_id) const {
    return name_of(filled_name_records_, stop_id);
  }
  // The file line of the last record of the id, or none.
  std::optional<std::uint64_t> line(std::string_view stop_id) const {
    const std::uint32_t n = number(stop_id);
    if (n >= last_records_.size()) return std::nullopt;
    return (*stops_)[last_records_[n]].line;
  }
  bool empty() const { return numbers_.empty(); }
  // The numbers run below it.
  std::size_t size() const { return last_records_.size(); }
  // The coordinates of the stop each stop_times stop index names, by that index, and in one more slot last those of
  // the empty id, which a row without a stop names (as row_stop_id reads it).
  const std::vector<std::optional<LatLon>>& coords_by_stop_index() const { return coords_by_stop_index_; }

 private:
  // The numbers are the places of the records, hashed and compared by their ids: four bytes a stop where a map of
  // the ids took twenty-four.
  struct IdHash {
    using is_transparent = void;
    const std::vector<k2::StopRecord>* stops = nullptr;
    std::size_t operator()(std::string_view id) const noexcept { return k2::common::TextHash{}(id); }
    std::size_t operator()(std::uint32_t k) const noexcept { return (*this)(std::string_view((*stops)[k].stop_id)); }
  };
  struct IdEqual {
    using is_transparent = void;
    const std::vector<k2::StopRecord>* stops = nullptr;
    std::string_view id(std::uint32_t k) const noexcept { return (*stops)[k].stop_id; }
    bool operator()(std::uint32_t a, std::uint32_t b) const noexcept { return a == b || id(a) == id(b); }
    bool operator()(std::string_view a, std::uint32_t b) const noexcept { return a == id(b); }
    bool operator()(std::uint32_t a, std::string_view b) const noexcept { return id(a) == b; }
  };
  // The name of the record `records` holds for the id, by number.
  std::optional<std::string_view> name_of(const std::vector<std::uint32_t>& records, std::string_view stop_id) const {
    const std::uint32_t n = number(stop_id);
    if (n >= records.size() || records[n] == kNone) return std::nullopt;
    return std::string_view(*(*stops_)[records[n]].stop_name);
  }
  const std::vector<k2::StopRecord>* stops_ = nullptr;
  boost::unordered_flat_set<std::uint32_t, IdHash, IdEqual> numbers_;
  // By number: the last coordinates of the id, where located_ is set; the last record, the last with a name and the
  // last with a name not empty, or kNone.
  std::vector<LatLon> coords_;
  std::vector<std::uint8_t> located_;
  std::vector<std::uint32_t> last_records_;
  std::vector<std::uint32_t> name_records_;
  std::vector<std::uint32_t> filled_name_records_;
  std::vector<std::optional<LatLon>> coords_by_stop_index_;
};

struct StopPatterns;

struct K6Index {
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;
  static constexpr std::uint32_t kNoDeparture = 0xFFFFFFFFu;
  using Run = std::span<const k2::StopTimeRow>;
  // Every trip with stop_times rows, known to trips.txt or not: its rows in stop_sequence order. The order is that
  // of a trip_id map filled in the order of the stop_times ranges, which the tasks' findings have always followed.
  std::vector<std::pair<std::string_view, Run>> trip_runs;
  // Their stop patterns, numbered with the index, whose walk of the stops of each shape's trips then walks each
  // pattern once; none when the index was made otherwise.
  std::shared_ptr<const StopPatterns> patterns;
  // Each run's shape_id, as the last trips.txt record of its trip that names one gives it.
  RunShapes trip_run_shapes;
  // By trips.txt record: the place of its trip's run, or kNone.
  std::vector<std::uint32_t> record_run;
  // By run: the last trips.txt record of its trip_id, or kNone.
  std::vector<std::uint32_t> run_record;
  // Stop id to the distinct shapes of the trips calling there, in byte order.
  ViewMap<std::vector<std::string_view>> stop_shape_ids;
  // For a trip naming a shape: line of its first row without shape_dist_traveled, and the trip's run.
  struct MissingDist {
    std::uint32_t line = 0;
    std::uint32_t run = 0;
  };
  // Those trips, by rising run.
  std::vector<MissingDist> missing_dist;
  const Run* rows_of(std::size_t record) const {
    if (record >= record_run.size() || record_run[record] == kNone) return nullptr;
    return &trip_runs[record_run[record]].second;
  }
  // Departure of the run's first row when that is a parsed time, else kNoDeparture: a later departure would
  // misstate when the trip leaves.
  static std::uint32_t first_departure(Run rows) {
    return !rows.empty() && rows.front().departure_time < k2::common::kTimeUnparsable ? rows.front().departure_time
                                                                                      : kNoDeparture;
  }
  std::uint32_t record_first_departure(std::size_t record) const {
    const Run* rows = rows_of(record);
    return rows ? first_departure(*rows) : kNoDeparture;
  }
  // The rows of a trip_id, when it has a run; stop_times keeps a range for exactly the trips of trip_runs.
  std::optional<Run> rows_of_trip(std::string_view trip_id) const;
  const std::vector<k2::UnsortedSeq>* unsorted_seq = nullptr;
  const k2::StopTimesIndex* stop_times_index = nullptr;
  StopTable stops;
};

// For each of `n` items, the first item equal to it, itself when none before it is. Each item's hash is taken in
// parts on the pool; the items are then spread over shards by hash, so that equal items lie in one shard, and each
// shard finds the first of its items' kinds.
template <class Hash, class Equal>
std::vector<std::uint32_t> first_equal_items(std::size_t n, const Hash& hash_of, const Equal& equal) {
  constexpr std::size_t kPerPart = 1024;
  std::vector<std::uint64_t> hash(n);
  run_on_pool((n + kPerPart - 1) / kPerPart, [&](std::size_t part) {
    for (std::size_t k = part * kPerPart, end = std::min(n, (part + 1) * kPerPart); k < end; ++k) hash[k] = hash_of(k);
  });
  constexpr std::size_t kShards = 16;
  std::vector<std::uint32_t> starts(kShards + 1, 0);
  for (std::uint64_t h : hash) ++starts[h % kShards + 1];
  for (std::size_t s = 0; s < kShards; ++s) starts[s + 1] += starts[s];
  std::vector<std::uint32_t> by_shard(n);
  {
    std::vector<std::uint32_t> next(starts.begin(), starts.end() - 1);
    for (std::size_t k = 0; k < n; ++k) by_shard[next[hash[k] % kShards]++] = static_cast<std::uint32_t>(k);
  }
  struct ItemHash {
    const std::vector<std::uint64_t>* hash;
    std::size_t operator()(std::uint32_t k) const noexcept { return (*hash)[k]; }
  };
  struct ItemEqual {
    const Equal* equal;
    bool operator()(std::uint32_t a, std::uint32_t b) const { return a == b || (*equal)(a, b); }
  };
  std::vector<std::uint32_t> first(n);
  run_on_pool(kShards, [&](std::size_t shard) {
    boost::unordered_flat_map<std::uint32_t, std::uint32_t, ItemHash, ItemEqual> first_of(0, ItemHash{&hash},
                                                                                          ItemEqual{&equal});
    for (std::uint32_t i = starts[shard]; i < starts[shard + 1]; ++i) {
      first[by_shard[i]] = first_of.try_emplace(by_shard[i], by_shard[i]).first->second;
    }
  });
  free_now(hash);
  return first;
}

// The runs numbered by their stops: runs that name the same stop indices in the same order share a number, the
// numbers given in order of their first run. A rule whose finding of a run follows from its stops alone meets
// each pattern once, though a timetable repeats it on tens of trips.
struct StopPatterns {
  std::vector<std::uint32_t> of_run;
  std::uint32_t count = 0;
  // The first run of each pattern, by number: in the order of the runs.
  std::vector<std::uint32_t> first_runs;
  // By run: K6Index::first_departure of its rows, read on the walk that numbers them. The walks over the trips.txt
  // records that want only a trip's departure and end stops then read no rows of the trip itself: those lie in no
  // order of the records, and each read of them waited on memory.
  std::vector<std::uint32_t> first_departures;
  // By run, on the same walk: whether its last row has a stop_sequence.
  std::vector<std::uint8_t> last_sequenced;
};
StopPatterns number_stop_patterns(std::span<const std::pair<std::string_view, K6Index::Run>> runs);

// The places of `runs` in byte order of their trip_ids, which are distinct.
std::vector<std::uint32_t> runs_in_trip_id_order(std::span<const std::pair<std::string_view, K6Index::Run>> runs);

// The runs' stop patterns, numbered once for the tasks that read them. A task that asks while another numbers them
// numbers its own rather than wait: the numbering runs on the pool, and a thread waiting there could hold a job of it.
class SharedStopPatterns {
 public:
  // With `numbered`, the patterns of `runs` already numbered.
  explicit SharedStopPatterns(std::span<const std::pair<std::string_view, K6Index::Run>> runs,
                              std::shared_ptr<const StopPatterns> numbered = nullptr)
      : runs_(runs), numbered_(std::move(numbered)) {}
  std::shared_ptr<const StopPatterns> get();

 private:
  std::span<const std::pair<std::string_view, K6Index::Run>> runs_;
  std::mutex lock_;
  std::shared_ptr<const StopPatterns> numbered_;
  bool numbering_ = false;
};

// The patterns from `shared`, or numbered here without it.
std::shared_ptr<const StopPatterns> stop_patterns_of(SharedStopPatterns* shared,
                                                     std::span<const std::pair<std::string_view, K6Index::Run>> runs);

// The shapes' lines, measured once in K5: every task reads along a shape through them.
using ShapeIndex = k5::ShapeLines;
using k5::ShapeLine;

struct RailIndex {
  ViewSet rail_trip_ids;
  // Non-empty shape ids of the rail trips.
  ViewSet rail_shape_ids;
};

// True for route types 2, 12 and 100 to 117.
bool is_rail_route_type(std::uint32_t route_type);

// trip_id to shape_id for every trip whose shape reference is set and inside the shape_id table.
TripShapeIds build_trip_shape_ids(const k2::FeedTables& feed);
// The per-trip and per-stop views of stop_times. Throws InvariantError for a trip range outside the rows.
K6Index build_k6_index(const k2::FeedTables& feed, const TripShapeIds& trip_shape_ids);
// The same, each run's shape taken from the trips.txt records the index joins with the runs.
K6Index build_k6_index(const k2::FeedTables& feed);
// The index's join of the trips.txt records with their rows, as positions in `stop_times`; the index's record_run
// goes with it.
k2::RecordRuns take_record_runs(K6Index& index, const k2::StopTimesIndex& stop_times);
// The trips of rail routes and their shapes.
RailIndex build_rail_index(const k2::FeedTables& feed);

}  // namespace quellard::k6
