// The shared analytics indexes and lookups built once per K6 run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "k2_file_validation/common/row_map.hpp"
#include "k6_analytics/indexes.hpp"
#include "k6_analytics/lookups.hpp"
#include "stop_times_rows.hpp"
#include "typed_feed_builder.hpp"

using namespace quellard;
using k6::LatLon;
using quellard::testing::intern;

namespace {

constexpr float kNoDist = std::numeric_limits<float>::quiet_NaN();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct RowSpec {
  const char* stop;  // nullptr: the row names no stop
  std::uint32_t departure = k2::common::kTimeAbsent;
  float dist = kNoDist;
};

// A feed whose stop_times, trips and routes are filled call by call.
struct IndexFeed {
  k2::FeedTables feed;
  std::uint32_t next_line = 2;

  // Appends the trip's rows (already in stop_sequence order); returns the line of the first.
  std::uint32_t rows(const char* trip, std::vector<RowSpec> specs) {
    auto& st = feed.stop_times;
    const std::uint32_t first_line = next_line;
    const auto start = static_cast<std::uint32_t>(st.rows.size());
    std::uint32_t seq = 1;
    for (const RowSpec& s : specs) {
      k2::StopTimeRow r;
      r.stop_index = s.stop ? quellard::testing::stop_time_stop(st, s.stop) : k2::kNoStop;
      r.departure_time = s.departure;
      r.stop_sequence = seq++;
      quellard::testing::push_stop_time_row(st, r, next_line++, s.dist);
    }
    st.trip_ranges[trip] = {start, static_cast<std::uint32_t>(st.rows.size())};
    st.row_count = st.rows.size();
    return first_line;
  }
  void trip(const char* trip_id, const std::string& route, const std::string& shape) {
    quellard::testing::add_trip(feed, trip_id, {.route = route, .shape = shape});
  }
  void route(const char* route_id, k2::OptU32 type) { quellard::testing::add_route(feed, route_id, {.type = type}); }
  void shape_point(const std::string& shape, double lat, double lon, std::uint32_t seq) {
    quellard::testing::add_shape_point(feed, shape, {.lat = lat, .lon = lon, .sequence = seq});
  }
};

std::vector<std::string> texts(const std::vector<std::string_view>& views) { return {views.begin(), views.end()}; }

// The run of a trip_id; fails the test when there is none.
k6::K6Index::Run run_of(const k6::K6Index& index, std::string_view trip_id) {
  for (const auto& [id, rows] : index.trip_runs) {
    if (id == trip_id) return rows;
  }
  ADD_FAILURE() << "no run for " << trip_id;
  return {};
}

TEST(K6Index, TripViews) {
  IndexFeed f;
  f.trip("T1", "R", "A10");
  f.trip("T2", "R", "A2");
  f.trip("T3", "R", "A");
  f.trip("T4", "R", "A2");  // the same shape again at the same stop
  f.trip("T5", "R", "");
  f.rows("T1", {{"X", 100, 0.0f}, {"Y", 200, kNoDist}, {"Z", 300, kNoDist}});
  f.rows("T2", {{"X", k2::common::kTimeAbsent, 1.0f}, {"Y", 250, 2.0f}});
  f.rows("T3", {{"X", k2::common::kTimeUnparsable}, {nullptr, 10}});
  f.rows("T4", {{"X", 0}});
  f.rows("T5", {{"X", 50}});
  const std::uint32_t orphan_line = f.rows("ORPHAN", {{"W", 60}});
  f.rows("EMPTY", {});

  const k6::K6Index index = k6::build_k6_index(f.feed, k6::build_trip_shape_ids(f.feed));
  EXPECT_EQ(index.trip_runs.size(), 7u);
  ASSERT_FALSE(run_of(index, "ORPHAN").empty());
  EXPECT_EQ(f.feed.stop_times.line(run_of(index, "ORPHAN").front()), orphan_line);
  EXPECT_EQ(run_of(index, "T1").size(), 3u);
  EXPECT_TRUE(run_of(index, "EMPTY").empty());

  // Only the first row's parsed departure counts; 0 is a parsed time.
  auto departure = [&](std::string_view trip_id) { return k6::K6Index::first_departure(run_of(index, trip_id)); };
  EXPECT_EQ(departure("T1"), 100u);
  EXPECT_EQ(departure("T2"), k6::K6Index::kNoDeparture);
  EXPECT_EQ(departure("T3"), k6::K6Index::kNoDeparture);
  EXPECT_EQ(departure("T4"), 0u);
  EXPECT_EQ(departure("EMPTY"), k6::K6Index::kNoDeparture);

  EXPECT_EQ(texts(index.stop_shape_ids.at("X")), (std::vector<std::string>{"A", "A10", "A2"}));
  EXPECT_EQ(texts(index.stop_shape_ids.at("Y")), (std::vector<std::string>{"A10", "A2"}));
  EXPECT_FALSE(index.stop_shape_ids.contains("W"));  // its trip has no trips.txt record
  EXPECT_FALSE(index.stop_shape_ids.contains(""));

  // The first row without a distance, for trips naming a shape only, by rising run.
  std::map<std::string, std::uint32_t> missing;  // trip to line
  for (std::size_t k = 0; k < index.missing_dist.size(); ++k) {
    const k6::K6Index::MissingDist& m = index.missing_dist[k];
    if (k > 0) {
      EXPECT_LT(index.missing_dist[k - 1].run, m.run);
    }
    missing.emplace(index.trip_runs[m.run].first, m.line);
  }
  EXPECT_EQ(missing, (std::map<std::string, std::uint32_t>{{"T1", f.feed.stop_times.line(run_of(index, "T1")[1])},
                                                           {"T3", f.feed.stop_times.line(run_of(index, "T3")[0])},
                                                           {"T4", f.feed.stop_times.line(run_of(index, "T4")[0])}}));
  EXPECT_EQ(index.stop_times_index, &f.feed.stop_times);
  EXPECT_EQ(index.unsorted_seq, &f.feed.stop_times.unsorted_seq);

  // Built with a trip-to-shape map of its own, gathered beside the runs, the index is the same.
  const k6::K6Index own = k6::build_k6_index(f.feed);
  ASSERT_EQ(own.trip_runs.size(), index.trip_runs.size());
  for (std::size_t k = 0; k < index.trip_runs.size(); ++k) {
    EXPECT_EQ(own.trip_runs[k].first, index.trip_runs[k].first);
    EXPECT_EQ(own.trip_run_shapes[k], index.trip_run_shapes[k]);
  }
  EXPECT_EQ(own.record_run, index.record_run);
  EXPECT_EQ(own.run_record, index.run_record);
  EXPECT_EQ(texts(own.stop_shape_ids.at("X")), texts(index.stop_shape_ids.at("X")));
}

// The index numbers the runs' stop patterns and walks the stops of a shape's trips once per pattern: a pattern
// repeated on a shape, or shared by two shapes, still gives each stop all its shapes.
TEST(K6Index, StopShapesOfRepeatedPatterns) {
  IndexFeed f;
  const std::pair<const char*, const char*> trips[] = {{"T1", "S1"}, {"T2", "S1"}, {"T3", "S1"},
                                                       {"T4", "S2"}, {"T5", "S2"}, {"T6", "S1"}};
  for (const auto& [trip, shape] : trips) f.trip(trip, "R", shape);
  f.rows("T1", {{"A"}, {"B"}});
  f.rows("T2", {{"B"}, {"C"}});
  f.rows("T3", {{"A"}, {"B"}});
  f.rows("T4", {{"C"}, {"D"}});
  f.rows("T5", {{"A"}, {"B"}});
  f.rows("T6", {{"A"}, {"B"}, {"E"}});

  const k6::K6Index index = k6::build_k6_index(f.feed, k6::build_trip_shape_ids(f.feed));
  for (const char* stop : {"A", "B", "C"}) {
    EXPECT_EQ(texts(index.stop_shape_ids.at(stop)), (std::vector<std::string>{"S1", "S2"})) << stop;
  }
  EXPECT_EQ(texts(index.stop_shape_ids.at("D")), (std::vector<std::string>{"S2"}));
  EXPECT_EQ(texts(index.stop_shape_ids.at("E")), (std::vector<std::string>{"S1"}));

  ASSERT_NE(index.patterns, nullptr);
  EXPECT_EQ(index.patterns->of_run, k6::number_stop_patterns(index.trip_runs).of_run);
  EXPECT_EQ(index.patterns->count, 4u);
  const auto pattern = [&](std::string_view trip_id) {
    for (std::size_t k = 0; k < index.trip_runs.size(); ++k) {
      if (index.trip_runs[k].first == trip_id) return index.patterns->of_run[k];
    }
    ADD_FAILURE() << "no run for " << trip_id;
    return 0u;
  };
  EXPECT_EQ(pattern("T1"), pattern("T3"));
  EXPECT_EQ(pattern("T1"), pattern("T5"));
  EXPECT_NE(pattern("T1"), pattern("T6"));
}

TEST(K6Index, RunsWalkAsAMapOfTripIdsSizedForTheRecords) {
  // The tasks' findings follow the runs' order: that of a map of the trip ids with room for the trips.txt records,
  // filled in the order of the ranges. Enough trips that the map's groups fill and spill, more records than runs.
  IndexFeed f;
  for (int k = 0; k < 3000; ++k) {
    const std::string id = "trip-" + std::to_string(k * 7919 % 3001);
    if (k % 3 == 0) f.rows(id.c_str(), {{"X", 100}});
    f.trip(id.c_str(), "R", "");
  }
  k6::ViewMap<std::uint32_t> walk;
  walk.reserve(f.feed.trips.size());
  for (const auto& [trip_id, range] : f.feed.stop_times.trip_ranges) walk.emplace(trip_id, 0);
  std::vector<std::string_view> expected;
  for (const auto& [trip_id, unused] : walk) expected.push_back(trip_id);
  const k6::K6Index index = k6::build_k6_index(f.feed);
  std::vector<std::string_view> runs;
  for (const auto& [trip_id, rows] : index.trip_runs) runs.push_back(trip_id);
  EXPECT_EQ(runs, expected);
  for (std::size_t k = 0; k < f.feed.trips.size(); ++k) {
    const std::uint32_t run = index.record_run[k];
    EXPECT_EQ(run == k6::K6Index::kNone ? std::string_view() : index.trip_runs[run].first,
              f.feed.stop_times.trip_ranges.contains(f.feed.trips[k].trip_id)
                  ? std::string_view(f.feed.trips[k].trip_id)
                  : std::string_view());
  }
}

// Runs share a number exactly when they name the same stops in the same order, numbered by their first run; a
// run that is the start of another, or its reverse, is another pattern.
// The rows cut into runs of the lengths of `lengths`' items, in turn.
template <class Runs>
std::vector<std::pair<std::string_view, k6::K6Index::Run>> runs_over(const std::vector<k2::StopTimeRow>& rows,
                                                                     const Runs& lengths) {
  std::vector<std::pair<std::string_view, k6::K6Index::Run>> runs;
  std::size_t at = 0;
  for (const auto& run : lengths) {
    runs.emplace_back("", std::span<const k2::StopTimeRow>(rows.data() + at, run.size()));
    at += run.size();
  }
  return runs;
}

TEST(StopPatterns, SameStopsSameNumberInOrderOfFirstRun) {
  const std::vector<std::vector<std::uint32_t>> stops = {
      {1, 2, 3}, {1, 2}, {1, 2, 3}, {}, {3, 2, 1}, {1, 2}, {}, {k2::kNoStop, 2}, {k2::kNoStop, 2}, {2}};
  std::vector<k2::StopTimeRow> rows;
  for (const auto& run : stops) {
    for (std::uint32_t stop : run) rows.push_back({.stop_index = stop});
  }
  auto runs = runs_over(rows, stops);
  const k6::StopPatterns patterns = k6::number_stop_patterns(runs);
  EXPECT_EQ(patterns.of_run, (std::vector<std::uint32_t>{0, 1, 0, 2, 3, 1, 2, 4, 4, 5}));
  EXPECT_EQ(patterns.count, 6u);

  // Enough runs to spread over every shard, against a plain map of the stop lists.
  std::vector<std::vector<std::uint32_t>> many;
  for (std::uint32_t k = 0; k < 600; ++k) many.push_back({k % 13, k % 6, 7});
  rows.clear();
  for (const auto& run : many) {
    for (std::uint32_t stop : run) rows.push_back({.stop_index = stop});
  }
  runs.clear();
  for (std::size_t k = 0; k < many.size(); ++k) {
    runs.emplace_back("", std::span<const k2::StopTimeRow>(rows.data() + 3 * k, 3));
  }
  std::map<std::vector<std::uint32_t>, std::uint32_t> numbers;
  std::vector<std::uint32_t> expected;
  for (const auto& run : many) {
    expected.push_back(numbers.try_emplace(run, static_cast<std::uint32_t>(numbers.size())).first->second);
  }
  const k6::StopPatterns spread = k6::number_stop_patterns(runs);
  EXPECT_EQ(spread.of_run, expected);
  EXPECT_EQ(spread.count, numbers.size());
}

// Each run keeps its own first departure and whether its last row has a sequence, runs of one pattern too; a
// first row without a parsed time, or none, gives no departure.
TEST(StopPatterns, FirstDepartureAndLastSequenceOfEachRun) {
  using k2::common::kTimeAbsent;
  using k2::common::kTimeUnparsable;
  constexpr std::uint32_t kNoSeq = k2::kNoSequence;
  struct Row {
    std::uint32_t stop, departure, sequence;
  };
  const std::vector<std::vector<Row>> runs_rows = {{{1, 100, 1}, {2, 200, 2}},
                                                   {{1, 300, 1}, {2, 50, kNoSeq}},
                                                   {{1, kTimeUnparsable, kNoSeq}, {2, 400, 5}},
                                                   {},
                                                   {{1, kTimeAbsent, 3}}};
  std::vector<k2::StopTimeRow> rows;
  for (const auto& run : runs_rows) {
    for (const Row& r : run) {
      rows.push_back({.stop_index = r.stop, .departure_time = r.departure, .stop_sequence = r.sequence});
    }
  }
  const auto runs = runs_over(rows, runs_rows);
  const k6::StopPatterns patterns = k6::number_stop_patterns(runs);
  constexpr std::uint32_t kNone = k6::K6Index::kNoDeparture;
  EXPECT_EQ(patterns.first_departures, (std::vector<std::uint32_t>{100, 300, kNone, kNone, kNone}));
  EXPECT_EQ(patterns.last_sequenced, (std::vector<std::uint8_t>{1, 0, 1, 0, 1}));
}

// The runs in byte order of their ids, as a sort of the texts leaves them: ids with a long shared prefix, ids
// that start others, bytes past 0x7f and zero bytes inside, and enough of them for the sort to run in parts.
TEST(K6Index, RunsInTripIdOrder) {
  std::vector<std::string> ids = {"trip_0000000000000000_b",
                                  "trip_0000000000000000_a",
                                  "trip_0000000000000000",
                                  "trip_",
                                  "trip_\xc3\xa9",
                                  "trip_z",
                                  std::string("trip_\0", 6),
                                  std::string("trip_\0a", 7),
                                  "trip_0000000000000000\xff",
                                  "trip_00000000000000001"};
  for (int k = 0; k < 70000; ++k) ids.push_back("trip_" + std::to_string(k * 7919 % 70001) + "_x");
  std::vector<std::pair<std::string_view, k6::K6Index::Run>> runs;
  for (const std::string& id : ids) runs.emplace_back(id, k6::K6Index::Run());
  std::vector<std::string_view> expected(ids.begin(), ids.end());
  std::sort(expected.begin(), expected.end());
  std::vector<std::string_view> got;
  for (std::uint32_t run : k6::runs_in_trip_id_order(runs)) got.push_back(runs[run].first);
  EXPECT_EQ(got, expected);
  // No shared prefix at all, and no runs.
  runs = {{"b", {}}, {"", {}}, {"a", {}}};
  EXPECT_EQ(k6::runs_in_trip_id_order(runs), (std::vector<std::uint32_t>{1, 2, 0}));
  EXPECT_TRUE(k6::runs_in_trip_id_order({}).empty());
}

TEST(K6Index, WithoutShapesTheShapeViewsStayEmpty) {
  IndexFeed f;
  f.trip("T1", "R", "");
  f.rows("T1", {{"X", 100}});
  const k6::K6Index index = k6::build_k6_index(f.feed, k6::build_trip_shape_ids(f.feed));
  EXPECT_TRUE(index.stop_shape_ids.empty());
  EXPECT_TRUE(index.missing_dist.empty());
}

TEST(K6Index, RecordsAndRunsReachEachOther) {
  IndexFeed f;
  f.trip("T", "R", "");
  f.trip("NOROWS", "R", "");
  f.trip("T", "R", "");  // a repeated trip_id: its run leads back to this last record
  f.rows("T", {{"X", 70}, {"Y", 80}});
  f.rows("ORPHAN", {{"X", 90}});
  const k6::K6Index index = k6::build_k6_index(f.feed, k6::build_trip_shape_ids(f.feed));

  ASSERT_EQ(index.record_run.size(), 3u);
  ASSERT_EQ(index.run_record.size(), index.trip_runs.size());
  const std::uint32_t t_run = index.record_run[0];
  ASSERT_NE(t_run, k6::K6Index::kNone);
  EXPECT_EQ(index.trip_runs[t_run].first, "T");
  EXPECT_EQ(index.record_run[2], t_run);
  EXPECT_EQ(index.run_record[t_run], 2u);
  EXPECT_EQ(index.record_run[1], k6::K6Index::kNone);
  EXPECT_EQ(index.rows_of(1), nullptr);
  EXPECT_EQ(index.rows_of(3), nullptr);  // past the records
  EXPECT_EQ(index.record_first_departure(0), 70u);
  EXPECT_EQ(index.record_first_departure(1), k6::K6Index::kNoDeparture);
  const std::uint32_t orphan_run = t_run == 0 ? 1 : 0;
  EXPECT_EQ(index.trip_runs[orphan_run].first, "ORPHAN");
  EXPECT_EQ(index.run_record[orphan_run], k6::K6Index::kNone);

  // A trip_id reaches the same rows without a record.
  ASSERT_TRUE(index.rows_of_trip("ORPHAN"));
  EXPECT_EQ(index.rows_of_trip("ORPHAN")->data(), index.trip_runs[orphan_run].second.data());
  EXPECT_EQ(index.rows_of_trip("T")->size(), 2u);
  EXPECT_FALSE(index.rows_of_trip("NOROWS"));
}

TEST(K6Index, TripShapeIdsLastRowWins) {
  IndexFeed f;
  f.trip("T", "R", "FIRST");
  f.trip("T", "R", "SECOND");
  f.trip("U", "R", "FIRST");
  f.feed.trips.back().shape_index = 99;  // beyond the table: no shape
  const auto ids = k6::build_trip_shape_ids(f.feed);
  EXPECT_EQ(ids.size(), 1u);
  EXPECT_EQ(ids.at("T"), "SECOND");
}

TEST(K6Index, RangeOutsideTheRowsIsABrokenInvariant) {
  for (k2::TripRange bad : {k2::TripRange{0, 5}, k2::TripRange{2, 1}}) {
    IndexFeed f;
    f.rows("T", {{"X"}, {"Y"}});
    f.feed.stop_times.trip_ranges["T"] = bad;
    EXPECT_THROW(k6::build_k6_index(f.feed, {}), InvariantError);
  }
}

// Where a stop_id repeats, each value comes from the last record that gives one: a name that is there but empty
// names the stop for one reader and not for the other. Rows reach the coordinates by their stop index.
TEST(StopTable, EachValueFromTheLastRecordGivingIt) {
  IndexFeed f;
  using quellard::testing::add_stop;
  add_stop(f.feed, "A", {.lat = 41.0, .lon = 29.0, .name = "Kadıköy"}, 2);
  add_stop(f.feed, "A", {.name = ""}, 3);
  add_stop(f.feed, "B", {.lat = 40.0, .lon = 28.0}, 4);
  add_stop(f.feed, "C", {.name = "Moda", .cells = {{"stop_lat", " 40.5 "}, {"stop_lon", "29.5"}}}, 5);
  add_stop(f.feed, "", {.lat = 1.0, .lon = 2.0, .name = "Boş"}, 6);
  f.rows("T1", {{"C"}, {"NOWHERE"}, {"A"}, {nullptr}});
  const k6::K6Index index = k6::build_k6_index(f.feed);
  const k6::StopTable& stops = index.stops;

  struct Case {
    const char* id;
    std::optional<LatLon> coords;
    std::optional<std::string_view> name;
    std::optional<std::string_view> filled_name;
    std::optional<std::uint64_t> line;
  };
  const Case cases[] = {
      {"A", LatLon{41.0, 29.0}, "", "Kadıköy", 3},
      {"B", LatLon{40.0, 28.0}, std::nullopt, std::nullopt, 4},
      {"C", LatLon{40.5, 29.5}, "Moda", "Moda", 5},
      {"", LatLon{1.0, 2.0}, "Boş", "Boş", 6},
      {"NOWHERE", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(stops.coords(c.id), c.coords);
    EXPECT_EQ(stops.name(c.id), c.name);
    EXPECT_EQ(stops.filled_name(c.id), c.filled_name);
    EXPECT_EQ(stops.line(c.id), c.line);
  }

  const k2::StopTimesIndex& st = f.feed.stop_times;
  const auto& by_index = stops.coords_by_stop_index();
  ASSERT_EQ(by_index.size(), st.stop_intern.size() + 1);
  for (std::size_t i = 0; i < st.stop_intern.size(); ++i) {
    EXPECT_EQ(by_index[i], stops.coords(std::string_view(st.stop_intern[i]))) << st.stop_intern[i];
  }
  EXPECT_EQ(by_index.back(), (LatLon{1.0, 2.0}));  // a row without a stop names the empty id
}

TEST(ShapeIndex, OrderAndBoxes) {
  IndexFeed f;
  f.shape_point("S", 3, 30, 2);
  f.shape_point("S", 1, 10, k2::kNoSequence);  // absent counts as 0
  f.shape_point("S", 2, 20, 1);
  f.shape_point("S", 2.5, 25, 1);   // equal sequence: file order
  f.shape_point("S", kNaN, 99, 0);  // one coordinate missing: left out of list and box
  f.shape_point("S", -99, kNaN, 0);
  f.shape_point("BLANK", kNaN, kNaN, 1);
  f.shape_point("BLANK", kNaN, 5, 2);
  const k6::ShapeIndex index = k5::build_shape_lines(f.feed);
  const k6::ShapeLine& s = index.at("S");
  EXPECT_EQ(s.points, (std::vector<LatLon>{{1, 10}, {2, 20}, {2.5, 25}, {3, 30}}));
  EXPECT_EQ(s.box, (k6::BoundingBox{1, 3, 10, 30}));
  EXPECT_EQ(s.kx, geo::flat_frame_kx(1));
  // One measure: each segment's great-circle length, and their sums in point order.
  ASSERT_EQ(s.segment_km.size(), 3u);
  ASSERT_EQ(s.cum_km.size(), 4u);
  EXPECT_EQ(s.cum_km[0], 0.0);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(s.segment_km[i],
              geo::haversine_km(s.points[i].lat, s.points[i].lon, s.points[i + 1].lat, s.points[i + 1].lon));
    EXPECT_EQ(s.cum_km[i + 1], s.cum_km[i] + s.segment_km[i]);
  }
  EXPECT_EQ(s.ends_km, geo::haversine_km(1, 10, 3, 30));
  EXPECT_EQ(s.grid.segment_count(), 3u);
  EXPECT_FALSE(index.contains("BLANK"));
}

TEST(RailIndex, RouteTypes) {
  for (std::uint32_t type : {2u, 12u, 100u, 117u}) EXPECT_TRUE(k6::is_rail_route_type(type)) << type;
  for (std::uint32_t type : {0u, 3u, 11u, 99u, 118u}) EXPECT_FALSE(k6::is_rail_route_type(type)) << type;

  IndexFeed f;
  f.route("RAIL", 2u);
  f.route("BUS", 3u);
  f.route("UNTYPED", std::nullopt);
  f.trip("T1", "RAIL", "S1");
  f.trip("T2", "RAIL", "");
  f.trip("T3", "BUS", "S3");
  f.trip("T4", "UNTYPED", "S4");
  const k6::RailIndex rail = k6::build_rail_index(f.feed);
  EXPECT_EQ(rail.rail_trip_ids, (k6::ViewSet{"T1", "T2"}));
  EXPECT_EQ(rail.rail_shape_ids, (k6::ViewSet{"S1"}));
}

TEST(Lookups, StopCoordFromColumns) {
  struct Case {
    const char* cell;
    std::optional<double> value;
  };
  const Case cases[] = {
      {" 41.5 ", 41.5},      {"\u00a0-3e1\t", -30.0}, {"+2.", 2.0},       {"41,5", std::nullopt}, {"inf", std::nullopt},
      {"NaN", std::nullopt}, {"1e999", std::nullopt}, {"", std::nullopt},
  };
  for (const Case& c : cases) {
    const k2::StopRecord s = quellard::testing::stop_record("S", {.cells = {{"stop_lat", c.cell}}});
    EXPECT_EQ(k6::stop_coord_from_columns(s, "stop_lat"), c.value) << c.cell;
  }
  EXPECT_EQ(k6::stop_coord_from_columns(quellard::testing::stop_record("S", {}), "stop_lat"), std::nullopt);
}

TEST(Lookups, LocationOnlyTrips) {
  IndexFeed f;
  auto flex = [&](std::uint32_t line, bool group, bool location) {
    auto fields = std::make_unique<k2::StopTimeFlex>();
    if (group) fields->location_group_id = "G";
    if (location) fields->location_id = "L";
    f.feed.stop_times.flex_rows[line] = std::move(fields);
  };
  // No flexible fields at all: nobody qualifies, whatever the rows.
  f.rows("BARE", {{nullptr}});
  EXPECT_TRUE(k6::location_only_trip_ids(f.feed).empty());

  std::uint32_t l = f.rows("GROUPS", {{nullptr}, {nullptr}});
  flex(l, true, false);
  flex(l + 1, false, true);
  l = f.rows("ONE_STOP", {{nullptr}, {"X"}});
  flex(l, true, false);
  flex(l + 1, true, false);
  l = f.rows("NO_REF", {{nullptr}, {nullptr}});
  flex(l, true, false);
  flex(l + 1, false, false);
  f.rows("EMPTY", {});
  EXPECT_EQ(k6::location_only_trip_ids(f.feed), (k6::ViewSet{"GROUPS"}));

  f.feed.stop_times.trip_ranges["GROUPS"] = {0, 99};
  EXPECT_THROW(k6::location_only_trip_ids(f.feed), InvariantError);
}

TEST(Lookups, EarliestDateAfter) {
  k5::CalendarBitmap calendar;
  calendar["A"] = {20240301, 20240310};
  calendar["B"] = {20240215, 20240401};
  calendar["EMPTY"] = {};
  struct Case {
    bool jp;
    std::uint32_t today;
    bool after;
    std::uint32_t date;
  };
  const Case cases[] = {
      {true, 20240214, true, 20240215},
      {true, 20240215, false, 20240215},
      {true, 20240101, true, 20240215},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(k6::earliest_date_after(c.jp, calendar, c.today), std::make_pair(c.after, c.date)) << c.today;
  }
  EXPECT_FALSE(k6::earliest_date_after(false, calendar, 20240101).first);
  EXPECT_FALSE(k6::earliest_date_after(true, calendar, 0).first);
  k5::CalendarBitmap only_empty;
  only_empty["X"] = {};
  EXPECT_FALSE(k6::earliest_date_after(true, only_empty, 20240101).first);
}

TEST(Lookups, WhitespaceJoinFileKeepsTheLastName) {
  Notice n;
  n.set_detail("other", "kept");
  k6::set_whitespace_join_file(n, "trips.txt");
  k6::set_whitespace_join_file(n, "routes.txt");
  EXPECT_EQ(n.details, (Details{{"other", "kept"}, {"whitespace_join_file", "routes.txt"}}));
  Notice bare;
  k6::set_whitespace_join_file(bare, "stops.txt");
  EXPECT_EQ(bare.details, (Details{{"whitespace_join_file", "stops.txt"}}));
}

}  // namespace
