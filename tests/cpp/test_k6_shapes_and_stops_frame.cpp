// The frame of the shape-and-stop analytics task: its shared maps, the stops it reads from the index, and the texts
// its sub-steps share.
#include <gtest/gtest.h>

#include "shapes_and_stops_feed.hpp"

using namespace quellard;
using namespace quellard::shapes_and_stops_testing;
namespace shapes_and_stops = quellard::k6::shapes_and_stops;

namespace {

// Gathers what f holds at the time of the call. The index is filled by maps_of, so tests that look
// up runs call that first.
shapes_and_stops::Inputs inputs_of(ShapesAndStopsFeed& f) {
  return shapes_and_stops::Inputs{.feed = f.feed,
                                  .derived = f.derived,
                                  .config = f.config,
                                  .index = f.index,
                                  .shapes = f.shapes,
                                  .rail_shape_ids = f.rail.rail_shape_ids};
}

shapes_and_stops::SharedMaps maps_of(ShapesAndStopsFeed& f) {
  // The maps are built from the index, so it must be filled first; tests therefore add their
  // stops, trips and rows before calling maps_of.
  f.index_feed();
  return shapes_and_stops::build_shared_maps(inputs_of(f));
}

// The run of a trip_id in the index; fails the test when there is none.
std::uint32_t run_of(const ShapesAndStopsFeed& f, std::string_view trip_id) {
  const auto& runs = f.index.trip_runs;
  for (std::uint32_t run = 0; run < runs.size(); ++run) {
    if (runs[run].first == trip_id) return run;
  }
  // gtest's ASSERT macros work only in functions returning void. ADD_FAILURE marks the test as
  // failed and lets it go on, with run 0 as a placeholder.
  ADD_FAILURE() << "no run for " << trip_id;
  return 0;
}

TEST(ShapesAndStopsFrame, EmptyTablesGiveNothing) {
  ShapesAndStopsFeed f;
  EXPECT_TRUE(f.run().empty());
  // The returned maps are dropped; the call is made for the index it fills.
  maps_of(f);
  EXPECT_TRUE(f.index.stops.empty());
  EXPECT_FALSE(f.index.stops.coords("S1"));
  EXPECT_TRUE(f.index.trip_runs.empty());
}

TEST(ShapesAndStopsFrame, StopMapsKeepTheLaterRecord) {
  ShapesAndStopsFeed f;
  f.stop("S1", 40.0, 29.0, "Eski")
      .stop("S1", 41.0, 30.0, "Yeni")
      .stop(StopSpec{"S1", std::nullopt, std::nullopt, std::nullopt})         // no coordinates: keeps the previous pair
      .stop(StopSpec{"S2", 40.5, std::nullopt, "Yarım", {}, {}, {}, "29.5"})  // raw cells serve for both
      .stop(StopSpec{"S3", 40.5, std::nullopt, "Bozuk", {}, {}, {}, "abc"})   // raw lon unusable
      .stop(StopSpec{"S4", 40.5, std::nullopt, "Sonsuz", {}, {}, {}, "inf"});
  maps_of(f);
  const k6::StopTable& stops = f.index.stops;
  EXPECT_FALSE(stops.empty());
  EXPECT_EQ(stops.coords("S1"), (k6::LatLon{41.0, 30.0}));
  EXPECT_EQ(stops.line("S1"), 4u);
  EXPECT_EQ(stops.name("S1"), "Yeni");
  EXPECT_EQ(stops.coords("S2"), (k6::LatLon{40.5, 29.5}));
  EXPECT_FALSE(stops.coords("S3"));
  EXPECT_FALSE(stops.coords("S4"));
}

TEST(ShapesAndStopsFrame, RouteAndShapeMaps) {
  ShapesAndStopsFeed f;
  // B has no short name and C an empty one, so both are labelled with the route id. D has no type
  // and gets no entry in route_types.
  f.route("A", "10").route("B").route("C", "").route("D", "7", std::nullopt);
  // Directions 0, 0 and none do not agree, so S1 keeps an entry without a value; S2's trips agree
  // on 1.
  f.trip(TripSpec{"T1", "A", "WD", "S1", 0})
      .trip(TripSpec{"T2", "A", "WD", "S1", 0})
      .trip(TripSpec{"T3", "A", "WD", "S1"});
  f.trip(TripSpec{"T4", "A", "WD", "S2", 1})
      .trip(TripSpec{"T5", "A", "WD", "S2", 1})
      .trip(TripSpec{"T6", "A", "WD", "S2", 1});
  f.trip(TripSpec{"T7", "A", "WD", "S3"}).trip(TripSpec{"T8", "B", "WD", "S3"});
  f.trip(TripSpec{"T9", "C", "WD", "S4"});
  // A route reference outside the interned table: the empty route text.
  f.trip(TripSpec{"T10", "", "WD", "S5"});
  f.feed.trips.back().route_index = 99;
  f.rows("T1", {{"X", hms(7, 5, 30)}}).rows("T2", {{"X", k2::common::kTimeUnparsable}, {"X", hms(8, 0)}});
  // T10 needs a row because run_of finds trips through the runs, and a trip without stop times has
  // none.
  f.rows("T10", {{"X", hms(9, 0)}});
  // S6 is named by a trip but has no point in shapes.txt: no message names it, so no map holds it.
  f.trip(TripSpec{"T11", "A", "WD", "S6", 0});
  for (const char* shape : {"S1", "S2", "S3", "S4", "S5"}) f.point(shape, 41.0, 29.0, 1);
  const shapes_and_stops::SharedMaps m = maps_of(f);

  EXPECT_EQ(m.route_labels.at("A"), "10");
  EXPECT_EQ(m.route_labels.at("B"), "B");
  EXPECT_EQ(m.route_labels.at("C"), "C");
  EXPECT_FALSE(m.route_types.contains("D"));
  EXPECT_EQ(m.route_types.at("A"), 3u);
  const shapes_and_stops::Inputs in = inputs_of(f);
  EXPECT_EQ(shapes_and_stops::run_route(in, run_of(f, "T10")), std::optional<std::string_view>(""));
  EXPECT_EQ(shapes_and_stops::run_route(in, run_of(f, "T1")), std::optional<std::string_view>("A"));
  EXPECT_EQ(f.index.record_run[2], k6::K6Index::kNone);  // T3 has no stop times: never looked up

  EXPECT_EQ(m.shape_directions.at("S1"), std::nullopt);
  EXPECT_EQ(m.shape_directions.at("S2"), std::optional<std::uint32_t>(1));
  EXPECT_EQ(m.shape_route_label.at("S2"), std::optional<std::string_view>("10"));
  // S3 serves routes A and B, so it has no single label and its list holds both. S5 is the
  // reverse: an empty label and no list.
  EXPECT_EQ(m.shape_route_label.at("S3"), std::nullopt);
  EXPECT_EQ(m.shape_route_label.at("S4"), std::optional<std::string_view>("C"));
  EXPECT_EQ(m.shape_route_label.at("S5"), std::optional<std::string_view>(""));
  EXPECT_EQ(m.shape_route_labels.at("S3"), (std::vector<std::string_view>{"10", "B"}));
  EXPECT_FALSE(m.shape_route_labels.contains("S5"));
  EXPECT_FALSE(m.shape_directions.contains("S6") || m.shape_route_label.contains("S6") ||
               m.shape_route_labels.contains("S6"));

  EXPECT_EQ(k6::K6Index::first_departure(f.index.trip_runs[run_of(f, "T1")].second), hms(7, 5, 30));
  // The leading space belongs to the text, so a sentence closes up without a double gap when there
  // is no usable time and the text is empty.
  EXPECT_EQ(shapes_and_stops::run_departure_text(in, run_of(f, "T1")), " 07:05");
  EXPECT_EQ(shapes_and_stops::run_departure_text(in, run_of(f, "T2")), "");  // only the first row counts
}

TEST(ShapesAndStopsFrame, Texts) {
  // Halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
  EXPECT_EQ(shapes_and_stops::fixed(2.5, 0), "2");
  EXPECT_EQ(shapes_and_stops::fixed(3.5, 0), "4");
  EXPECT_EQ(shapes_and_stops::fixed(152.5, 4), "152.5000");
  EXPECT_EQ(shapes_and_stops::fixed(std::nan(""), 1), "NaN");
  EXPECT_EQ(shapes_and_stops::fixed(-INFINITY, 1), "-inf");
  // Hours run on past 24 and may take three digits. Seconds are cut, not rounded, so 25:05:59
  // stays 25:05.
  EXPECT_EQ(shapes_and_stops::hh_mm(hms(25, 5, 59)), "25:05");
  EXPECT_EQ(shapes_and_stops::hh_mm(hms(100, 0)), "100:00");
  EXPECT_EQ(shapes_and_stops::hh_mm(k2::HmsTime{7, 5, 30}), "07:05");

  ShapesAndStopsFeed f;
  f.route("A", "10").route("B", "10A").route("C", "5");
  // T1 and T4 both bring route A to S7, but its label is listed once.
  f.trip("T1", "A", "S7").trip("T2", "B", "S7").trip("T3", "C", "S8").trip("T4", "A", "S7");
  f.point("S7", 41.0, 29.0, 1).point("S8", 41.0, 29.0, 1);
  const shapes_and_stops::SharedMaps m = maps_of(f);
  EXPECT_EQ(shapes_and_stops::shape_routes(m, "S7").labels, "10, 10A");
  EXPECT_EQ(shapes_and_stops::shape_form("SHP_023", shapes_and_stops::shape_routes(m, "S7")), "SHP_023.routes");
  EXPECT_EQ(shapes_and_stops::shape_form("SHP_023", shapes_and_stops::shape_routes(m, "S8")), "SHP_023.route");
  // S9 is unknown to the maps, so the name stays as it is. A name that already has a dot gets
  // "_route" instead of ".route".
  EXPECT_EQ(shapes_and_stops::shape_form("SHP_023", shapes_and_stops::shape_routes(m, "S9")), "SHP_023");
  EXPECT_EQ(shapes_and_stops::shape_form("SHP_014.start", shapes_and_stops::shape_routes(m, "S8")),
            "SHP_014.start_route");
}

}  // namespace
