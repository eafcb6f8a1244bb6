// K5: its skip rules, the shape geometry with its findings, the stop grid, the pathway graph and the fare network.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/geometry.hpp"
#include "core/worker_pool.hpp"
#include "k5_derived/k5.hpp"
#include "k5_derived/network_structures.hpp"
#include "k5_derived/shape_geometry.hpp"
#include "typed_feed_builder.hpp"

using namespace quellard;

namespace {

// Stands for a missing coordinate or distance in the feeds below. NaN compares unequal even to
// itself, so no test may expect it back with EXPECT_EQ.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Haversine along a meridian with a diameter of 12742 km: half of one degree is π/360 radians, so
// the result is about 111.19 km.
const double kOneDegreeKm = 12742.0 * std::asin(std::sin(M_PI / 360.0));

// Shapes built point by point, in the entity graph's order, with the trips that use them. Shape ids are
// literals, so the views that key the position map stay valid.
struct ShapeFeed {
  k2::FeedTables feed;
  // Maps each shape id to the indexes of its points in feed.shapes, in the order the walk is to
  // visit them. That order is the order of the point() calls, whatever sequence numbers the points
  // carry.
  k5::ShapePointPositions positions;
  // Has to live as long as the geometry that run() returns, because a ShapeGeometry may point at a
  // segment_km vector in here instead of holding its own lengths.
  k5::ShapeLines lines;

  void point(const char* shape, double lat, double lon, double dist = kNaN, std::uint32_t sequence = k2::kNoSequence) {
    positions[shape].push_back(feed.shapes.size());
    quellard::testing::add_shape_point(feed, shape, {.lat = lat, .lon = lon, .sequence = sequence, .dist = dist},
                                       static_cast<std::uint32_t>(feed.shapes.size() + 2));
  }
  void trip(const char* trip_id, const char* shape) { quellard::testing::add_trip(feed, trip_id, {.shape = shape}); }
  std::vector<Notice> notices;
  // Builds the shape lines first, since the geometry step reads them and may borrow from them.
  // Findings land in notices, which the tests read after the call.
  k2::TextMap<k5::ShapeGeometry> run() {
    lines = k5::build_shape_lines(feed);
    NoticeSink findings(k5::kK5Findings, notices, "shapes.txt");
    return k5::build_shape_geometry(feed, positions, lines, findings);
  }

  // The pointers lead into notices, so they hold only until that vector changes. The order of the
  // notices is kept.
  std::vector<const Notice*> of(std::string_view rule) const {
    std::vector<const Notice*> out;
    for (const Notice& n : notices)
      if (n.rule_id == rule) out.push_back(&n);
    return out;
  }
};

// A repetition is two neighbouring points with equal coordinates; it still yields a segment of
// length 0. A point lacking either coordinate ends the chain, so no segment spans it and the
// points on its two sides are not compared.
TEST(ShapeGeometry, RepeatedPointsAndGaps) {
  struct Case {
    const char* what;
    std::vector<std::pair<double, double>> points;
    std::size_t repeated_notices;
    std::vector<double> segments;
  };
  // In the last case the points differ by 1e-12 degrees, about 8e-11 km at latitude 41. That is
  // within the 1e-9 tolerance of the length check, yet no SHP_010 is due: equality of coordinates
  // decides, not a small distance.
  const Case cases[] = {
      {"A A", {{41, 29}, {41, 29}}, 1, {0.0}},
      {"A A A reports once", {{41, 29}, {41, 29}, {41, 29}}, 1, {0.0, 0.0}},
      {"A gap A spans nothing", {{41, 29}, {kNaN, 29}, {41, 29}}, 0, {}},
      {"a point without longitude breaks the chain too", {{0, 0}, {1, kNaN}, {1, 0}}, 0, {}},
      {"one degree north", {{0, 0}, {1, 0}}, 0, {kOneDegreeKm}},
      {"a move far below a metre is not a repetition", {{41, 29}, {41, 29 + 1e-12}}, 0, {0.0}},
  };
  for (const Case& c : cases) {
    ShapeFeed f;
    f.trip("T", "S");
    for (auto [lat, lon] : c.points) f.point("S", lat, lon);
    auto geometry = f.run();
    ASSERT_TRUE(geometry.contains("S")) << c.what;
    const k5::ShapeGeometry& g = geometry.at("S");
    ASSERT_EQ(g.segment_lengths_km().size(), c.segments.size()) << c.what;
    double total = 0;
    for (std::size_t i = 0; i < c.segments.size(); ++i) {
      EXPECT_NEAR(g.segment_lengths_km()[i], c.segments[i], 1e-9) << c.what;
      total += g.segment_lengths_km()[i];
    }
    // Exact equality is intended: adding the same segments in the same order from zero must give
    // the same bits, so a total summed in another order could fail here.
    EXPECT_EQ(g.total_length_km, total) << c.what;
    EXPECT_EQ(f.of("SHP_010").size(), c.repeated_notices) << c.what;
  }
}

TEST(ShapeGeometry, RepeatedPointNotice) {
  ShapeFeed f;
  // Without this trip the shape would also be reported as unused (SHP_018), and the count of one
  // notice below would not hold.
  f.trip("T", "S");
  f.point("S", 41.5, 29.25);  // line 2
  f.point("S", 41.5, 29.25);  // line 3
  f.run();
  ASSERT_EQ(f.notices.size(), 1u);
  const Notice& n = f.notices[0];
  EXPECT_EQ(n.id, "k5/SHP_010#1");
  EXPECT_EQ(n.entity_type, EntityType::Shape);
  EXPECT_EQ(n.entity_id, "S");
  EXPECT_EQ(n.scope_key, "S");
  EXPECT_EQ(n.file, "shapes.txt");
  // The notice sits on the later point of the equal pair, while its message names both lines.
  EXPECT_EQ(n.line, 3u);
  EXPECT_EQ(n.field, "shape_pt_lat|shape_pt_lon");
  EXPECT_EQ(n.observed_value, "(41.5,29.25)");
  EXPECT_EQ(n.expected_value, std::nullopt);
  EXPECT_EQ(n.message, "shape_id 'S' satır 2 ile 3 arasında ardışık özdeş koordinat.");
  EXPECT_EQ(n.details, (Details{{"affected_shapes", "1"}, {"example_shapes", "S"}}));
}

// The walk's lengths are the shape line's own where it meets the line's points in the line's order, and are
// measured bit for bit alike where the graph orders the points otherwise (a missing shape_pt_sequence).
TEST(ShapeGeometry, LengthsComeFromTheShapeLine) {
  struct Point {
    double lat, lon;
    std::uint32_t sequence;
  };
  struct Case {
    const char* what;
    std::vector<Point> graph_order;
    std::vector<std::pair<std::size_t, std::size_t>> segments;  // pairs of graph_order places
    // Whether the geometry points at the shape line's own segment vector instead of holding
    // lengths it measured itself.
    bool borrowed;
  };
  const std::uint32_t none = k2::kNoSequence;
  // A gap between usable points rules out borrowing: with place 1 lacking a coordinate, only the
  // segment from place 2 to place 3 is left. A gap at the very end does no harm, as the segments
  // before it are still the line's.
  const Case cases[] = {
      {"in sequence", {{41, 29, 1}, {41.01, 29, 2}, {41.01, 29.02, 3}}, {{0, 1}, {1, 2}}, true},
      {"a point without coordinates between",
       {{41, 29, 1}, {kNaN, 29, 2}, {41.01, 29, 3}, {41.01, 29.02, 4}},
       {{2, 3}},
       false},
      {"trailing point without coordinates", {{41, 29, 1}, {41.01, 29, 2}, {kNaN, kNaN, 3}}, {{0, 1}}, true},
      // An order of the walk other than the line's: the point without a sequence last, the line has it first.
      {"sequence missing", {{41, 29, 1}, {41.01, 29, 2}, {41.02, 29.01, none}}, {{0, 1}, {1, 2}}, false},
  };
  for (const Case& c : cases) {
    ShapeFeed f;
    f.trip("T", "S");
    for (const Point& p : c.graph_order) f.point("S", p.lat, p.lon, kNaN, p.sequence);
    const auto geometry = f.run();
    const k5::ShapeGeometry& g = geometry.at("S");
    ASSERT_EQ(g.segment_lengths_km().size(), c.segments.size()) << c.what;
    double total = 0.0;
    for (std::size_t i = 0; i < c.segments.size(); ++i) {
      const Point& a = c.graph_order[c.segments[i].first];
      const Point& b = c.graph_order[c.segments[i].second];
      // Compared without a tolerance, so that switching between borrowed and measured lengths
      // can't change a result. The arguments go from the earlier point to the later one.
      EXPECT_EQ(g.segment_lengths_km()[i], geo::haversine_km(a.lat, a.lon, b.lat, b.lon)) << c.what << " " << i;
      total += g.segment_lengths_km()[i];
    }
    EXPECT_EQ(g.total_length_km, total) << c.what;
    // The addresses are compared, not the contents: a copy of the line's lengths would hold equal
    // numbers but would not be borrowed.
    EXPECT_EQ(g.borrowed_segments == &f.lines.at("S").segment_km, c.borrowed) << c.what;
    if (c.borrowed) {
      EXPECT_EQ(g.total_length_km, f.lines.at("S").cum_km.back()) << c.what;
    }
  }
}

TEST(ShapeGeometry, BoundingBox) {
  ShapeFeed f;
  f.trip("T", "S");
  f.trip("T2", "BLANK");
  f.point("S", 41, 29);
  // A point with one coordinate missing is dropped whole. If its longitude counted by itself,
  // max_lon would be 50 instead of 30.
  f.point("S", kNaN, 50);
  f.point("S", 40, 30);
  // Two points are needed here even though neither is usable: a shape of a single point gets no
  // geometry, and at("BLANK") would throw.
  f.point("BLANK", kNaN, kNaN);
  f.point("BLANK", kNaN, 1);
  auto geometry = f.run();
  const k5::ShapeGeometry& s = geometry.at("S");
  EXPECT_EQ(std::tie(s.min_lat, s.max_lat, s.min_lon, s.max_lon), std::make_tuple(40.0, 41.0, 29.0, 30.0));
  // Without a usable point the box keeps its start values, and there is no segment.
  const k5::ShapeGeometry& b = geometry.at("BLANK");
  // The largest finite double. The minimums start at +big and the maximums at -big, so the first
  // usable point replaces them all; a box whose minimum exceeds its maximum therefore means that
  // no point was usable.
  const double big = 1.7976931348623157e308;
  EXPECT_EQ(std::tie(b.min_lat, b.max_lat, b.min_lon, b.max_lon), std::make_tuple(big, -big, big, -big));
  EXPECT_TRUE(b.segment_lengths_km().empty());
  EXPECT_EQ(b.total_length_km, 0.0);
}

// Each distance is compared with the last known one before it, not with the highest so far, and
// equal distances pass.
TEST(ShapeGeometry, DecreasingDistances) {
  struct Case {
    std::vector<double> dists;
    std::vector<std::pair<std::string, std::string>> reported;  // observed, expected
  };
  // In 0, 5, 3, 4 only the 3 is reported: the 4 is below 5 but above its predecessor 3. In 0, 5,
  // 3, 2 the 2 is measured against 3. A missing distance is stepped over, so in 10, none, 4 the 4
  // is still held against 10.
  const Case cases[] = {
      {{0, 5, 3, 4}, {{"3", "≥ 5 (önceki sıra)"}}},
      {{0, 5, 3, 2}, {{"3", "≥ 5 (önceki sıra)"}, {"2", "≥ 3 (önceki sıra)"}}},
      {{0, 5, 5}, {}},
      {{10, kNaN, 4}, {{"4", "≥ 10 (önceki sıra)"}}},
      {{0.5, 0.25}, {{"0.25", "≥ 0.5 (önceki sıra)"}}},
  };
  for (const Case& c : cases) {
    ShapeFeed f;
    f.trip("T", "S");
    for (std::size_t i = 0; i < c.dists.size(); ++i) f.point("S", 0, static_cast<double>(i), c.dists[i]);
    f.run();
    auto found = f.of("SHP_005");
    ASSERT_EQ(found.size(), c.reported.size()) << c.dists.size();
    for (std::size_t i = 0; i < found.size(); ++i) {
      EXPECT_EQ(found[i]->observed_value, c.reported[i].first);
      EXPECT_EQ(found[i]->expected_value, c.reported[i].second);
      EXPECT_EQ(found[i]->field, "shape_dist_traveled");
    }
  }
  ShapeFeed f;
  f.trip("T", "S");
  f.point("S", 0, 0, 5);
  f.point("S", 0, 1, 3);
  f.run();
  EXPECT_EQ(f.notices.at(0).message, "shape_id 'S' için shape_dist_traveled shape_pt_sequence ile azalıyor: 5 → 3.");
  // The finding is placed on the point whose distance fell, the second one, not on the point it is
  // compared with.
  EXPECT_EQ(f.notices.at(0).line, 3u);
}

TEST(ShapeGeometry, SinglePointAndUnusedShapes) {
  ShapeFeed f;
  f.trip("T1", "ONE_USED");
  f.trip("T2", "TWO_USED");
  f.trip("T3", "");  // a trip without a shape uses none
  // Lines follow the order of these calls: ONE_USED is on 2, ONE_FREE on 3, TWO_USED on 4 and 5,
  // TWO_FREE on 6 and 7.
  f.point("ONE_USED", 1, 1);
  f.point("ONE_FREE", 2, 2);
  f.point("TWO_USED", 0, 0);
  f.point("TWO_USED", 0, 1);
  f.point("TWO_FREE", 5, 5);
  f.point("TWO_FREE", 5, 6);
  auto geometry = f.run();
  // Geometry for every shape of two or more points, used or not; none for a single point.
  EXPECT_TRUE(geometry.contains("TWO_USED"));
  EXPECT_TRUE(geometry.contains("TWO_FREE"));
  EXPECT_FALSE(geometry.contains("ONE_USED"));
  EXPECT_FALSE(geometry.contains("ONE_FREE"));

  // The single-point rule covers shapes that a trip uses. ONE_FREE has one point too but is
  // reported as unused instead, so a shape here doesn't get both findings.
  auto single = f.of("SHP_006");
  ASSERT_EQ(single.size(), 1u);
  EXPECT_EQ(single[0]->entity_id, "ONE_USED");
  EXPECT_EQ(single[0]->line, 2u);
  EXPECT_EQ(single[0]->observed_value, "1");
  EXPECT_EQ(single[0]->expected_value, ">= 2");
  EXPECT_EQ(single[0]->message, "'ONE_USED' güzergah şekli yalnızca 1 noktadan oluşuyor; en az 2 nokta gerekir.");
  EXPECT_EQ(single[0]->details, (Details{{"shape_id", "ONE_USED"}, {"shape_point_count", "1"}}));

  std::vector<std::string> unused;
  for (const Notice* n : f.of("SHP_018")) {
    unused.push_back(*n->entity_id);
    EXPECT_EQ(n->observed_value, n->entity_id);
    EXPECT_EQ(n->field, "shape_id");
  }
  // Sorted so that the test doesn't depend on the order in which unused shapes are reported.
  std::sort(unused.begin(), unused.end());
  EXPECT_EQ(unused, (std::vector<std::string>{"ONE_FREE", "TWO_FREE"}));
  for (const Notice* n : f.of("SHP_018")) {
    if (n->entity_id == "TWO_FREE") {
      EXPECT_EQ(n->message, "'TWO_FREE' güzergahı hiçbir sefer tarafından referans edilmiyor.");
      EXPECT_EQ(n->line, 6u);  // the shape's first point
    }
  }
}

// With no trips at all, the one-point shape must not raise SHP_006; both shapes get SHP_018, one
// notice per shape and not per point.
TEST(ShapeGeometry, WithoutTripsEveryShapeIsUnused) {
  ShapeFeed f;
  f.point("ONE", 1, 1);
  f.point("TWO", 0, 0);
  f.point("TWO", 0, 1);
  f.run();
  EXPECT_TRUE(f.of("SHP_006").empty());
  EXPECT_EQ(f.of("SHP_018").size(), 2u);
}

TEST(ShapeGeometry, RepeatedPointsAggregateAboveFifty) {
  // Both sides of the limit: 50 shapes with repetitions are reported one by one, while 51 collapse
  // into a single notice for the feed.
  for (int shapes : {50, 51}) {
    ShapeFeed f;
    std::vector<std::string> ids;
    // Ids count down from S100, so 51 shapes reach S50. Insertion order then differs from text
    // order, which puts S100 before S50 and decides the example_shapes list.
    for (int i = 0; i < shapes; ++i) ids.push_back("S" + std::to_string(100 - i));
    // Distance faults come first whatever the shape; keep one to check the order of the step's notices.
    f.point("BACK", 0, 0, 2);
    f.point("BACK", 0, 1, 1);
    // Runs after ids is complete. Appending more ids could move the strings and leave the map's
    // views pointing at old storage.
    for (const std::string& id : ids) {
      f.positions[id];  // key the view on the vector's own string
    }
    for (auto& [id, list] : f.positions) {
      if (id == "BACK") continue;
      // Two equal points give one repetition per shape. BACK is passed over because its two points
      // differ, so it is not among the 51.
      for (int k = 0; k < 2; ++k) {
        k2::ShapePoint p;
        p.shape_pt_lat = 10;
        p.shape_pt_lon = 20;
        // No distance here, so BACK remains the one shape that can raise SHP_005.
        p.shape_dist_traveled = kNaN;
        p.line = static_cast<std::uint32_t>(f.feed.shapes.size() + 2);
        list.push_back(f.feed.shapes.size());
        f.feed.shapes.push_back(p);
      }
    }
    f.run();
    auto repeated = f.of("SHP_010");
    ASSERT_FALSE(f.notices.empty());
    // The order of the step's notices: distance faults, then repetitions, then unused shapes. No
    // trip was added, so every shape is unused and SHP_018 is sure to close the list.
    EXPECT_EQ(f.notices.front().rule_id, "SHP_005");
    EXPECT_EQ(f.notices.back().rule_id, "SHP_018");
    if (shapes == 50) {
      EXPECT_EQ(repeated.size(), 50u);
      continue;
    }
    ASSERT_EQ(repeated.size(), 1u);
    const Notice& n = *repeated[0];
    EXPECT_EQ(n.entity_type, EntityType::Feed);
    EXPECT_EQ(n.entity_id, std::nullopt);
    EXPECT_EQ(n.line, std::nullopt);
    EXPECT_EQ(n.observed_value, "51");
    EXPECT_EQ(n.message, "51 güzergah şeklinde ardışık özdeş koordinat var — tekrarlanan güzergah noktaları.");
    EXPECT_EQ(n.details, (Details{{"affected_shapes", "51"}, {"example_shapes", "S100, S50, S51, S52, S53"}}));
    // Numbered as raised: the held-back repetitions were never built, so the aggregate follows the SHP_005.
    EXPECT_EQ(n.id, "k5/SHP_010#2");
  }
}

TEST(ShapeGeometry, PositionOutsideThePointsIsABrokenInvariant) {
  ShapeFeed f;
  f.trip("T", "S");
  f.point("S", 0, 0);
  // The feed holds one point, at index 0, so 7 lies outside feed.shapes. The step must throw
  // rather than read past the end.
  f.positions["S"].push_back(7);
  EXPECT_THROW(f.run(), InvariantError);
}

// A step is skipped when a file it needs is listed as unavailable, and the skipped steps are named
// in a fixed expected order.
TEST(K5Stage, SkipRules) {
  struct Case {
    std::vector<std::string> unavailable;
    std::vector<std::string> skipped;
  };
  // The calendar step needs either of its two files, so it is skipped only when both are missing.
  // Missing stops.txt also takes out the pathway graph. File names must match exactly: other case
  // or stray spaces skip nothing.
  const Case cases[] = {
      {{"shapes.txt", "calendar.txt", "calendar_dates.txt", "stops.txt", "pathways.txt", "fare_rules.txt"},
       {"K5::shape_geometry", "K5::calendar_bitmap", "K5::spatial_index", "K5::pathway_graph", "K5::fare_network"}},
      {{"calendar.txt"}, {}},
      {{"calendar_dates.txt", "calendar.txt"}, {"K5::calendar_bitmap"}},
      {{"stops.txt"}, {"K5::spatial_index", "K5::pathway_graph"}},
      {{"pathways.txt"}, {"K5::pathway_graph"}},
      {{"Shapes.txt", " shapes.txt", "shapes.txt "}, {}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    ShapeFeed f;
    f.point("S", 0, 0);
    // The one stop with coordinates gives exactly one grid cell when the grid step runs.
    quellard::testing::add_stop(f.feed, "S1", {.lat = 1, .lon = 1});
    k5::K5Output out = k5::k5_derived(f.feed, k3::EntityGraph(), FileAvailability{c.unavailable});
    EXPECT_EQ(out.skipped_checks, c.skipped) << (c.unavailable.empty() ? "" : c.unavailable[0]);
    const bool grid_ran = std::find(c.skipped.begin(), c.skipped.end(), "K5::spatial_index") == c.skipped.end();
    // The cell size tells a skipped grid (0.0) from one that ran and found no stop (0.5 with an
    // empty index).
    EXPECT_EQ(out.derived.spatial_cell_deg, grid_ran ? 0.5 : 0.0);
    EXPECT_EQ(out.derived.spatial_index.size(), grid_ran ? 1u : 0u);
  }
  // The grid step runs on an empty stops.txt too.
  k5::K5Output out = k5::k5_derived(k2::FeedTables(), k3::EntityGraph(), {});
  EXPECT_EQ(out.derived.spatial_cell_deg, 0.5);
  EXPECT_TRUE(out.derived.spatial_index.empty());
}

TEST(StopGrid, Cells) {
  struct Case {
    double lat, lon;
    k5::GridCell cell;
  };
  // A cell is the coordinate divided by 0.5 and rounded down: 41.01 gives 82.02 and so 82, while
  // -0.1 gives -0.2 and so -1, where truncation would give 0. Latitude 95 is not rejected, values
  // too large for the cell type stop at its limits, and NaN falls to 0.
  const Case cases[] = {
      {41.01, 28.97, {82, 57}},
      {-0.1, 0.5, {-1, 1}},
      {0.0, 0.0, {0, 0}},
      {95.0, -180.0, {190, -360}},
      {1e300, -1e300, {2147483647, -2147483647 - 1}},
      {kNaN, 0.25, {0, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(k5::grid_cell_of(c.lat, 0.5), c.cell.first) << c.lat;
    EXPECT_EQ(k5::grid_cell_of(c.lon, 0.5), c.cell.second) << c.lon;
  }

  k2::FeedTables feed;
  auto stop = [&](std::optional<double> lat, std::optional<double> lon) {
    quellard::testing::add_stop(feed, "S" + std::to_string(feed.stops.size()), {.lat = lat, .lon = lon});
  };
  stop(41.01, 28.97);
  // 41.2 / 0.5 = 82.4 and 28.9 / 0.5 = 57.8, so this stop shares cell {82, 57} with the one
  // before. The next stop has no longitude and gets no cell.
  stop(41.2, 28.9);
  stop(41.0, std::nullopt);
  stop(-0.1, 0.5);
  k5::DerivedData d;
  k5::build_spatial_index(feed, d);
  EXPECT_EQ(d.spatial_cell_deg, 0.5);
  EXPECT_EQ(d.spatial_index.size(), 2u);
  EXPECT_EQ(d.spatial_index.at({82, 57}), (std::vector<std::size_t>{0, 1}));
  // Cells hold indexes into feed.stops. The stop left out at index 2 still counts, so this one
  // stays 3.
  EXPECT_EQ(d.spatial_index.at({-1, 1}), (std::vector<std::size_t>{3}));
}

// Value 1 alone adds the way back; 0, a missing value and the unknown value 2 give a one-way edge.
TEST(PathwayGraph, Edges) {
  k2::FeedTables feed;
  auto pathway = [&](std::string from, std::string to, k2::OptU32 bidirectional) {
    k2::PathwayRecord p;
    p.from_stop_id = std::move(from);
    p.to_stop_id = std::move(to);
    p.is_bidirectional = bidirectional;
    feed.pathways.push_back(p);
  };
  pathway("A", "B", 1u);            // 0: both ways
  pathway("C", "D", 0u);            // 1
  pathway("C", "E", std::nullopt);  // 2
  pathway("F", "G", 2u);            // 3
  pathway("C", "D", 0u);            // 4: repeated, kept
  pathway("", "A", 1u);             // 5: skipped
  pathway("H", "H", 1u);            // 6: a loop, both edges on H
  auto g = k5::build_pathway_graph(feed);
  // Looks up with find so that a stop without edges yields an empty list.
  auto edges = [&](const char* stop) {
    std::vector<std::pair<std::string, std::size_t>> out;
    auto it = g.find(stop);
    if (it != g.end())
      for (const k5::PathwayEdge& e : it->second) out.emplace_back(e.to_stop_id, e.pathway_index);
    return out;
  };
  using Edges = std::vector<std::pair<std::string, std::size_t>>;
  EXPECT_EQ(edges("A"), (Edges{{"B", 0}}));
  EXPECT_EQ(edges("B"), (Edges{{"A", 0}}));
  // Edges stay in row order, and the repeated pathway keeps its own edge because each edge carries
  // the index of its row.
  EXPECT_EQ(edges("C"), (Edges{{"D", 1}, {"E", 2}, {"D", 4}}));
  EXPECT_EQ(edges("F"), (Edges{{"G", 3}}));
  EXPECT_EQ(edges("H"), (Edges{{"H", 6}, {"H", 6}}));
  // A stop that is merely the target of one-way pathways has no entry at all, and neither does the
  // empty stop id.
  for (const char* none : {"D", "E", "G", ""}) EXPECT_FALSE(g.contains(none)) << none;
}

TEST(FareNetwork, RoutesAndZones) {
  k2::FeedTables feed;
  auto rule = [&](std::string fare, k2::OptString route, k2::OptString origin, k2::OptString dest,
                  k2::OptString contains) {
    using quellard::testing::kept_text;
    k2::FareRuleRecord r;
    r.fare_id = kept_text(fare);
    r.route_id = kept_text(route);
    r.origin_id = kept_text(origin);
    r.destination_id = kept_text(dest);
    r.contains_id = kept_text(contains);
    feed.fare_rules.push_back(r);
  };
  // The repeated row is kept, giving F1 the route R1 twice. The third row has no route and adds
  // just its zone.
  rule("F1", "R1", {}, {}, {});
  rule("F1", "R1", {}, {}, {});
  rule("F1", {}, "Z1", {}, {});
  rule("F2", " R2 ", {}, "Z2", "Z3");
  // Without a fare id the whole row is ignored: neither R9 nor Z9 may appear in the results.
  rule("", "R9", "Z9", "Z9", "Z9");
  k5::DerivedData d;
  k5::build_fare_network(feed, d);
  EXPECT_EQ(d.fare_routes.size(), 2u);
  EXPECT_EQ(d.fare_routes.at("F1"), (std::vector<std::string_view>{"R1", "R1"}));
  // Route ids are stored as they stand, surrounding spaces included.
  EXPECT_EQ(d.fare_routes.at("F2"), (std::vector<std::string_view>{" R2 "}));
  std::vector<std::string> zones(d.fare_zones.begin(), d.fare_zones.end());
  std::sort(zones.begin(), zones.end());
  EXPECT_EQ(zones, (std::vector<std::string>{"Z1", "Z2", "Z3"}));

  // Hundreds of fares, their rows interleaved, enough of them to be read in ranges side by side: each keeps its own
  // routes in row order.
  constexpr int kRounds = 240;
  k2::FeedTables many;
  // Rounds on the outside and fares on the inside give 240 × 300 = 72,000 rows in which
  // neighbouring rows belong to different fares. Each fare's routes are thus spread over the whole
  // table, and joining ranges in the wrong order would show.
  for (int round = 0; round < kRounds; ++round) {
    for (int f = 0; f < 300; ++f) {
      k2::FareRuleRecord r;
      r.fare_id = quellard::testing::kept_text("F" + std::to_string(f));
      r.route_id = quellard::testing::kept_text("R" + std::to_string(f) + "_" + std::to_string(round));
      many.fare_rules.push_back(r);
    }
  }
  // Four workers are set so that the test doesn't depend on the machine's own count.
  const std::size_t workers = pool_worker_count();
  set_pool_worker_count(4);
  k5::DerivedData m;
  k5::build_fare_network(many, m);
  // Restored before the first ASSERT, which would leave the test on failure and pass the changed
  // count on to later tests.
  set_pool_worker_count(workers);
  ASSERT_EQ(m.fare_routes.size(), 300u);
  for (int f = 0; f < 300; ++f) {
    const std::string id = std::to_string(f);
    // Owns the expected text while the views built from it are compared; the comparison is by
    // content.
    std::vector<std::string> expected;
    for (int round = 0; round < kRounds; ++round) expected.push_back("R" + id + "_" + std::to_string(round));
    EXPECT_EQ(m.fare_routes.at("F" + id), std::vector<std::string_view>(expected.begin(), expected.end()));
  }
}

}  // namespace
