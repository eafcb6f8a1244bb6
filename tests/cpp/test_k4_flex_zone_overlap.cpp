// K4::flex_zone_overlap: flexible-service visits of one trip in intersecting zones at the same time.
#include <gtest/gtest.h>

#include "k4_testing.hpp"
#include "notice_count.hpp"

namespace {

using namespace quellard;
using namespace k4_testing;
using k2_testing::briefs;
using Strings = std::vector<std::string>;

// Builds a closed ring: the first corner is repeated as the last point, as GeoJSON polygons
// require. The box is filled in by hand and has to match the ring; square(5, 5, 10) spans 5 to 15
// on both axes.
k1::GeojsonZone square(double x0, double y0, double size) {
  k1::GeojsonZone z;
  z.outer_rings = {{{x0, y0}, {x0 + size, y0}, {x0 + size, y0 + size}, {x0, y0 + size}, {x0, y0}}};
  z.bbox_min = {x0, y0};
  z.bbox_max = {x0 + size, y0 + size};
  return z;
}

// The zones: A and B overlap, INNER lies inside A without touching its edges, EDGE shares one edge with A, FAR is
// apart from all of them.
std::map<std::string, k1::GeojsonZone> zones() {
  return {{"A", square(0, 0, 10)},
          {"B", square(5, 5, 10)},
          {"INNER", square(2, 2, 1)},
          {"EDGE", square(10, 0, 10)},
          {"FAR", square(100, 100, 1)}};
}

struct Visit {
  std::string location;
  std::uint32_t from_hour, to_hour;
  std::optional<std::uint32_t> pickup_type = std::nullopt;
  std::optional<std::uint32_t> drop_off_type = std::nullopt;
};

k2::StopTimeFlex visit_fields(const Visit& v) {
  k2::StopTimeFlex f;
  f.location_id = v.location;
  f.start_pickup_drop_off_window = k2::HmsTime{v.from_hour, 0, 0};
  f.end_pickup_drop_off_window = k2::HmsTime{v.to_hour, 0, 0};
  f.pickup_type = v.pickup_type;
  f.drop_off_type = v.drop_off_type;
  return f;
}

// Turns the visits of each trip into stop_times rows and returns the STM_060 notices. Line numbers
// start at 2, after the header, and run on across trips in the map's text order, so a later trip's
// lines depend on how many rows come before it.
std::vector<Notice> overlaps(const std::map<std::string, std::vector<Visit>>& trips) {
  k2::FeedTables feed;
  std::uint32_t line = 2;
  for (const auto& [trip, visits] : trips) {
    std::vector<StopTimeSpec> rows;
    for (std::size_t i = 0; i < visits.size(); ++i) {
      rows.emplace_back("", static_cast<std::uint32_t>(i + 1), line++, visit_fields(visits[i]));
    }
    add_trip(feed.stop_times, trip, rows);
  }
  const auto r = run_k4(feed, {}, 0, {}, [](k3::EntityGraph& g) {
    g.geojson_polygons = zones();
    for (const auto& [id, zone] : g.geojson_polygons) g.geojson_location_ids.insert(id);
  });
  return of_rules(r.k4.notices, {"STM_060"});
}

TEST(K4FlexZoneOverlap, WindowsServicesAndZones) {
  struct Case {
    std::string name;
    std::vector<Visit> visits;
    bool raised;
  };
  // Windows that merely touch do not clash: 8 to 9 and 9 to 10 give nothing. An absent pickup or
  // drop-off type counts as service, while type 1 offers none; in the third case A just drops off
  // and B just picks up, so they share no service.
  const std::vector<Case> cases{
      {"overlapping", {{"A", 8, 10}, {"B", 9, 11}}, true},
      {"touching windows", {{"A", 8, 9}, {"B", 9, 10}}, false},
      {"pickup against drop-off", {{"A", 8, 10, 1u, std::nullopt}, {"B", 9, 11, std::nullopt, 1u}}, false},
      {"pickup type 2 still picks up", {{"A", 8, 10, 2u, 1u}, {"B", 9, 11, 3u, 1u}}, true},
      {"same zone", {{"A", 8, 10}, {"A", 9, 11}}, false},
      {"zone inside another", {{"INNER", 8, 10}, {"A", 9, 11}}, true},
      {"shared edge only", {{"A", 8, 10}, {"EDGE", 9, 11}}, false},
      {"apart", {{"A", 8, 10}, {"FAR", 9, 11}}, false},
      {"unknown zone", {{"A", 8, 10}, {"NOWHERE", 9, 11}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(overlaps({{"T", c.visits}}).size(), c.raised ? 1u : 0u);
  }
}

TEST(K4FlexZoneOverlap, FirstPairPerTripInTripIdOrder) {
  const auto found = overlaps(
      {{"T9", {{"A", 8, 10}, {"B", 9, 11}}}, {"T10", {{"A", 8, 12}, {"INNER", 8, 12}, {"B", 8, 12}}}});
  EXPECT_EQ(briefs(found), (Strings{"STM_060 field=location_id observed='A' ve 'INNER' bölgeleri expected=- line=3",
                                    "STM_060 field=location_id observed='A' ve 'B' bölgeleri expected=- line=6"}));
  ASSERT_NOTICES_UP_TO(found, 1);
  EXPECT_EQ(found[0].entity_id, "T10");
  EXPECT_EQ(found[0].message,
            "'T10' seferinde 'A' ve 'INNER' bölgeleri eşzamanlı örtüşüyor: geojson geometrileri kesişiyor, "
            "pickup/drop-off pencereleri çakışıyor ve ikisi de aynı hizmeti sunuyor.");
}

TEST(K4FlexZoneOverlap, RowsWithoutBothWindowsAreNoVisits) {
  k2::FeedTables feed;
  // This window has a start but no end, so the B row cannot be compared in time although its zone
  // overlaps A.
  k2::StopTimeFlex half = visit_fields({"B", 9, 11});
  half.end_pickup_drop_off_window.reset();
  add_trip(feed.stop_times, "T", {{"", 1, 2, visit_fields({"A", 8, 10})}, {"", 2, 3, half}});
  const auto r = run_k4(feed, {}, 0, {}, [](k3::EntityGraph& g) { g.geojson_polygons = zones(); });
  EXPECT_TRUE(of_rules(r.k4.notices, {"STM_060"}).empty());
}

}  // namespace
