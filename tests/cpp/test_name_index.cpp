/*
 * Checks how build_name_index turns typed feed tables into lookup maps for stops, routes, trips
 * and shapes, and how dedup_strings collapses lists. The tests build a small table set through the
 * chained Feed helper, pass it with a list of notices and a flag, and compare whole maps, so an
 * entry too many fails as surely as a missing one. With the flag false the maps cover the whole
 * feed; with it true the trip and shape maps are narrowed to what the notices name. Row order
 * matters throughout, because several maps keep the first or the last row seen.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "core/string_lists.hpp"
#include "k7_reporting/name_index.hpp"
#include "typed_feed_builder.hpp"

using namespace quellard;
using namespace quellard::k7;

namespace {

using Texts = std::vector<std::string>;
using Pairs = std::vector<std::pair<std::string, std::string>>;
// Used for input coordinates only: NaN is unequal to itself, so an expected map holding it could
// never match.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A typed feed built by hand, the way K2 leaves it.
struct Feed {
  k2::FeedTables t;

  Feed& stop(std::string id, std::optional<std::string> name, std::optional<double> lat = {},
             std::optional<double> lon = {}) {
    quellard::testing::add_stop(t, std::move(id), {.lat = lat, .lon = lon, .name = std::move(name)});
    return *this;
  }
  Feed& route(std::string id, std::optional<std::string> short_name, std::optional<std::string> long_name) {
    quellard::testing::add_route(t, std::move(id),
                                 {.short_name = std::move(short_name), .long_name = std::move(long_name)});
    return *this;
  }
  Feed& trip(std::string id, std::string route, std::string shape = "", std::string headsign = "",
             std::optional<std::uint32_t> direction = {}) {
    quellard::testing::add_trip(t, std::move(id),
                                {.route = route, .shape = shape, .headsign = headsign, .direction = direction});
    return *this;
  }
  // One trip's stop_times rows, already in stop_sequence order: (stop id or "" for none, departure seconds).
  Feed& stop_times(const std::string& trip_id, std::vector<std::pair<std::string, std::uint32_t>> rows) {
    // The range is half-open: its start is the row count before the loop, its end the count after
    // it. An empty list still records a range with start equal to end, which is how T5 exists
    // without rows. Calling this twice for one trip would replace its range and leave the first
    // rows outside it.
    auto& st = t.stop_times;
    k2::TripRange range{static_cast<std::uint32_t>(st.rows.size()), 0};
    for (auto& [stop, dep] : rows) {
      k2::StopTimeRow row;
      row.stop_index = stop.empty() ? k2::kNoStop : quellard::testing::stop_time_stop(st, stop);
      row.departure_time = dep;
      st.rows.push_back(row);
    }
    range.end = static_cast<std::uint32_t>(st.rows.size());
    st.trip_ranges[trip_id] = range;
    return *this;
  }
  Feed& point(std::string shape, double lat, double lon, std::uint32_t seq) {
    quellard::testing::add_shape_point(t, shape, {.lat = lat, .lon = lon, .sequence = seq});
    return *this;
  }
};

Notice naming(std::optional<std::string> entity_id, std::map<std::string, std::string> details = {}) {
  Notice n;
  n.rule_id = "TRP_001";
  n.entity_id = std::move(entity_id);
  if (!details.empty()) n.details = std::move(details);
  return n;
}

// A std::map iterates in key order, so the list comes out sorted whatever the order of the feed's
// rows.
template <class V>
std::vector<std::string> keys(const std::map<std::string, V>& m) {
  std::vector<std::string> out;
  for (const auto& [k, v] : m) out.push_back(k);
  return out;
}

}  // namespace

TEST(DedupStrings, DropsRepeatedNeighboursOnly) {
  struct Case {
    Texts in, out;
  };
  // The third case is the telling one: X, X, Y, X keeps its last X, because Y stands between. The
  // comparison is with the neighbour, not with all values seen.
  for (const Case& c : std::vector<Case>{{{}, {}},
                                         {{"X"}, {"X"}},
                                         {{"X", "X", "Y", "X"}, {"X", "Y", "X"}},
                                         {{"a", "a", "a"}, {"a"}},
                                         {{"", "", "b"}, {"", "b"}}}) {
    Texts list = c.in;
    dedup_strings(list);
    EXPECT_EQ(list, c.out);
  }
}

TEST(NameIndex, StopsAndRoutesKeepNamesAndBothCoordinates) {
  Feed f;
  f.stop("S1", "Merkez", 35.5, 139.25).stop("S2", std::nullopt, 41.0, 29.0).stop("S3", "Liman", 41.0, std::nullopt);
  // This row has no coordinates, and the pair from the first S1 row is still expected below: a
  // later row replaces the name without erasing the position.
  f.stop("S1", "Merkez Yeni");  // a repeated id: the later row wins
  f.route("R1", "12", "Centre").route("R2", std::nullopt, "Centre").route("R3", std::nullopt, std::nullopt);
  NameIndex x = build_name_index(f.t, {}, false);
  EXPECT_EQ(x.stops, (std::map<std::string, std::string>{{"S1", "Merkez Yeni"}, {"S3", "Liman"}}));
  // S2 has no name but both coordinates, so it appears here and not in stops. S3 is the reverse,
  // as a latitude alone gives no position.
  EXPECT_EQ(x.stop_coords,
            (std::map<std::string, std::pair<double, double>>{{"S1", {35.5, 139.25}}, {"S2", {41.0, 29.0}}}));
  // The short name is preferred and the long name is the fallback, as for R2. R3 has neither and
  // gets no entry.
  EXPECT_EQ(x.routes, (std::map<std::string, std::string>{{"R1", "12"}, {"R2", "Centre"}}));
}

TEST(NameIndex, KeysAreInByteOrder) {
  Feed f;
  f.stop("9", "n").stop("10", "n").stop("a", "n").stop("A", "n").stop("\xC3\x87", "n").stop("Z", "n");
  // "10" precedes "9" because text is compared, not numbers. The byte C3 must count as unsigned to
  // land after "a".
  EXPECT_EQ(keys(build_name_index(f.t, {}, false).stops), (Texts{"10", "9", "A", "Z", "a", "\xC3\x87"}));
}

TEST(NameIndex, TripMapsOfAFullRun) {
  Feed f;
  f.trip("T1", "R1", "SH1", "Kadıköy", 0)
      .trip("T2", "", "SH2", "", 1)
      .trip("T3", "R1", "", "Üsküdar")
      .trip("T1", "R1", "SH1", "Moda", 0)  // repeated trip id: the later headsign wins
      .trip("T4", "R1", "SH1", "", 1)
      .trip("T5", "R1", "SH1", "", 0)
      .trip("T6", "R2", "SH1", "", 7);
  NameIndex x = build_name_index(f.t, {}, false);
  EXPECT_EQ(x.trips, (std::map<std::string, std::string>{{"T1", "Moda"}, {"T3", "Üsküdar"}}));
  // Unlike an empty headsign, an empty route is kept: T2 maps to "".
  EXPECT_EQ(x.trip_routes, (std::map<std::string, std::string>{
                               {"T1", "R1"}, {"T2", ""}, {"T3", "R1"}, {"T4", "R1"}, {"T5", "R1"}, {"T6", "R2"}}));
  EXPECT_EQ(x.trip_directions,
            (std::map<std::string, std::string>{{"T1", "0"}, {"T2", "1"}, {"T4", "1"}, {"T5", "0"}, {"T6", "7"}}));
  EXPECT_EQ(x.trip_shapes, (std::map<std::string, std::string>{
                               {"T1", "SH1"}, {"T2", "SH2"}, {"T4", "SH1"}, {"T5", "SH1"}, {"T6", "SH1"}}));
  // Pairs stand in the order first met and are not repeated: T1 and T5 share one. Direction 7 has
  // no label, so T6 contributes an empty one.
  EXPECT_EQ(x.shape_routes, (std::map<std::string, Pairs>{{"SH1", {{"R1", "Gidiş"}, {"R1", "Dönüş"}, {"R2", ""}}},
                                                          {"SH2", {{"", "Dönüş"}}}}));
  // The first trip on a shape represents it, so SH1 stays with T1 although T4, T5 and T6 also use
  // it.
  EXPECT_EQ(x.shape_trips, (std::map<std::string, std::string>{{"SH1", "T1"}, {"SH2", "T2"}}));
  EXPECT_EQ(x.route_shapes, (std::map<std::string, Texts>{{"", {"SH2"}}, {"R1", {"SH1"}}, {"R2", {"SH1"}}}));
  EXPECT_FALSE(x.map_data_deferred);
}

TEST(NameIndex, StopTimesGiveFirstDeparturesAndStopLists) {
  constexpr std::uint32_t h = 3600;
  Feed f;
  f.trip("T1", "R1");
  f.stop_times("T1", {{"X", 8 * h + 5 * 60}, {"X", 8 * h + 6 * 60}, {"Y", 9 * h}, {"X", 9 * h}});
  // 25:10:59 is 90659 seconds; less a day of 86400 that leaves 4259, shown as 01:10 with the
  // seconds cut off.
  f.stop_times("T2", {{"X", 25 * h + 10 * 60 + 59}, {"", 26 * h}});  // only in stop_times.txt
  // Only the first row can give the departure. Its time is absent, so T3 gets none, although the
  // next row has 10:00.
  f.stop_times("T3", {{"Y", k2::common::kTimeAbsent}, {"X", 10 * h}});
  f.stop_times("T4", {{"", k2::common::kTimeUnparsable}, {"", 0}});
  f.stop_times("T5", {});
  f.stop_times("T6", {{"Y", 48 * h + 59 * 60}});
  NameIndex x = build_name_index(f.t, {}, false);
  EXPECT_EQ(x.trip_first_dep, (std::map<std::string, std::string>{{"T1", "08:05"}, {"T2", "01:10"}, {"T6", "00:59"}}));
  // Rows without a stop are skipped and neighbouring repeats collapse, but a trip with nothing
  // left keeps an empty list, as T4 and T5 show.
  EXPECT_EQ(x.trip_stops,
            (std::map<std::string, Texts>{
                {"T1", {"X", "Y", "X"}}, {"T2", {"X"}}, {"T3", {"Y", "X"}}, {"T4", {}}, {"T5", {}}, {"T6", {"Y"}}}));
}

TEST(NameIndex, ShapeCoordsInSequenceOrder) {
  Feed f;
  f.point("SH1", 41.2, 29.2, 20)
      .point("SH1", 41.1, 29.1, 10)
      .point("SH1", 41.0, 29.0, k2::kNoSequence)  // no sequence sorts as 0
      .point("SH1", kNaN, 29.3, 5)
      .point("SH1", 41.3, kNaN, 6)
      .point("SH0", 40.0, 28.0, 1)
      .point("SH2", kNaN, kNaN, 1);
  NameIndex x = build_name_index(f.t, {}, false);
  using Coords = std::vector<std::pair<double, double>>;
  // One NaN coordinate is enough to drop a point. SH2 loses its only point and so has no entry at
  // all.
  EXPECT_EQ(x.shape_coords, (std::map<std::string, Coords>{{"SH0", {{40.0, 28.0}}},
                                                           {"SH1", {{41.0, 29.0}, {41.1, 29.1}, {41.2, 29.2}}}}));
}

TEST(NameIndex, ShapeGeometryIsDeferredAboveTheLimit) {
  // The limit itself is still allowed; one point more defers the geometry.
  for (std::size_t points : {kMaxIndexedShapePoints, kMaxIndexedShapePoints + 1}) {
    Feed f;
    f.stop("S1", "Merkez", 1.0, 2.0).trip("T1", "R1", "SH1", "H", 0);
    f.t.shape_ids.push_back("SH1");
    // The coordinates keep their defaults, and the size check below relies on those counting as
    // present.
    f.t.shapes.resize(points);
    for (std::size_t i = 0; i < points; ++i) {
      f.t.shapes[i].shape = 1;
      f.t.shapes[i].shape_pt_sequence = static_cast<std::uint32_t>(i);
    }
    NameIndex x = build_name_index(f.t, {}, false);
    bool deferred = points > kMaxIndexedShapePoints;
    EXPECT_EQ(x.map_data_deferred, deferred) << points;
    EXPECT_EQ(x.shape_coords.empty(), deferred) << points;
    if (!deferred) {
      EXPECT_EQ(x.shape_coords.at("SH1").size(), points);
    }
    // Every other map stays complete.
    EXPECT_EQ(x.stops.size(), 1u);
    EXPECT_EQ(x.trips.size(), 1u);
    EXPECT_EQ(x.shape_routes.size(), 1u);
    EXPECT_EQ(x.route_shapes.size(), 1u);
  }
}

TEST(NameIndexRestricted, WithoutNoticesOnlyStopsAndRoutesRemain) {
  Feed f;
  f.stop("S1", "Merkez", 1.0, 2.0).route("R1", "1", std::nullopt);
  f.trip("T1", "R1", "SH1", "H", 0).stop_times("T1", {{"S1", 3600}}).point("SH1", 1.0, 2.0, 1);
  NameIndex x = build_name_index(f.t, {}, true);
  EXPECT_EQ(x.stops.size(), 1u);
  EXPECT_EQ(x.routes.size(), 1u);
  EXPECT_EQ(x.stop_coords.size(), 1u);
  EXPECT_TRUE(x.trips.empty() && x.trip_routes.empty() && x.trip_directions.empty() && x.trip_first_dep.empty());
  EXPECT_TRUE(x.shape_routes.empty() && x.shape_coords.empty() && x.trip_shapes.empty() && x.trip_stops.empty());
  EXPECT_TRUE(x.shape_trips.empty() && x.route_shapes.empty());
  // The flag is set here with a single shape point, so restricted mode defers map data whatever
  // its size.
  EXPECT_TRUE(x.map_data_deferred);
}

TEST(NameIndexRestricted, NoticesNameIdsByEntityAndDetailValues) {
  Feed f;
  for (std::string id : {"T1", "T2", "T3", "T4", " T5", "T5", "key", "T 6"}) f.trip(id, "R1");
  // Detail values are split at commas, trimmed, and stripped of empty pieces, giving T1, T2 and
  // T3. The blank inside "T 6" survives. Detail keys are not ids, so the trip called "key" stays
  // out.
  std::vector<Notice> notices{
      naming(std::nullopt, {{"key", " T1 , T2,, T3 ,"}, {"other", "T 6"}}),
      naming(" T5"),  // looked for with its blank
      naming(""),
  };
  NameIndex x = build_name_index(f.t, notices, true);
  EXPECT_EQ(keys(x.trip_routes), (Texts{" T5", "T 6", "T1", "T2", "T3"}));
}

TEST(NameIndexRestricted, AShapeAdmitsLaterTripsOnly) {
  Feed f;
  f.trip("A", "R1", "S", "", 0).trip("B", "R1", "S", "", 1).trip("C", "R1", "S", "hc", 0);
  f.trip("D", "R2", "U", "", 0);  // its shape is named, the trip is not
  f.point("U", 1.0, 2.0, 1);
  // Trips are taken in feed order. Naming B admits its shape S, which then lets in C; A was
  // already passed by. D enters through the named shape U.
  std::vector<Notice> notices{naming("B"), naming("U")};
  NameIndex x = build_name_index(f.t, notices, true);
  EXPECT_EQ(keys(x.trip_routes), (Texts{"B", "C", "D"}));
  EXPECT_EQ(x.trips, (std::map<std::string, std::string>{{"C", "hc"}}));
  EXPECT_EQ(x.shape_trips, (std::map<std::string, std::string>{{"S", "B"}, {"U", "D"}}));
  // shape_routes and route_shapes follow admitted shapes, including the trip A that is not admitted.
  EXPECT_EQ(x.shape_routes,
            (std::map<std::string, Pairs>{{"S", {{"R1", "Gidiş"}, {"R1", "Dönüş"}}}, {"U", {{"R2", "Gidiş"}}}}));
  // U is admitted and has a valid point, yet restricted mode leaves its coordinates out.
  EXPECT_TRUE(x.shape_coords.empty());
}

TEST(NameIndexRestricted, ANamedRouteAddsItsFirstFourShapes) {
  Feed f;
  f.trip("T0", "R1");  // no shape: does not count
  for (int i = 1; i <= 6; ++i) f.trip("T" + std::to_string(i), "R1", "SH" + std::to_string(i));
  f.trip("T7", "R1", "SH1");  // already admitted: does not count
  f.trip("T8", "R2", "SH9");
  NameIndex x = build_name_index(f.t, std::vector<Notice>{naming("R1")}, true);
  // T5 and T6 would bring a fifth and sixth shape, so SH5 and SH6 are left out.
  EXPECT_EQ(x.route_shapes, (std::map<std::string, Texts>{{"R1", {"SH1", "SH2", "SH3", "SH4"}}}));
  EXPECT_EQ(keys(x.shape_routes), (Texts{"SH1", "SH2", "SH3", "SH4"}));
  EXPECT_TRUE(x.trips.empty());
  // A shape admitted through its route does not admit trips: T7 comes after SH1 was let in and is
  // still absent.
  EXPECT_TRUE(x.trip_routes.empty());
  EXPECT_TRUE(x.shape_trips.empty());
}
