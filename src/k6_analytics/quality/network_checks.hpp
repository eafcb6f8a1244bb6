#pragma once
// The rules of the network-structure task and the maps they share; internal to the task.
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/container_hash/hash.hpp>
#include <boost/unordered/unordered_flat_map.hpp>

#include "k6_analytics/tasks.hpp"

namespace quellard::k6::network_checks {

// A stop without a transfer is known only from a transfers.txt that could be read.
inline constexpr SubCheck kTransferHubs{.reads = {.name = "K6::VAT_002", .files = {"transfers.txt"}}};
inline constexpr SubCheck kTerminusTransfers{.reads = {.name = "K6::VAT_007", .files = {"transfers.txt"}}};
inline constexpr SubCheck kNetworkChecks[] = {kTransferHubs, kTerminusTransfers};

// Distinct route ids in byte order: a stop has a few, and a set of its own for each of tens of thousands of stops
// took half a kilobyte each.
using RouteList = std::vector<std::string_view>;

// Adds `route` to `routes` where it belongs, unless it is there.
void add_route(RouteList& routes, std::string_view route);

// Built once before the first rule; every text is borrowed from the feed.
struct Maps {
  LookupMap<std::string_view> route_labels;  // route_id to short name, or to itself
  LookupMap<std::uint32_t> route_types;      // route_id to a readable route_type
  // The route of the trip of each of the index's trip_runs, at the same place: its index into the trips' route ids,
  // from the last trips.txt record of the trip_id, or kNoRoute for a trip that trips.txt does not list.
  static constexpr std::uint32_t kNoRoute = UINT32_MAX;
  std::vector<std::uint32_t> run_routes;
  ViewMap<std::uint32_t> route_trip_counts;           // trips with stop times, per route
  ViewMap<ViewSet> route_stops;                       // stops those trips visit
  ViewMap<RouteList> stop_routes;                     // routes of the trips visiting the stop
  LookupSet transfer_stops;                           // every stop named in transfers.txt
  LookupMap<LookupSet> route_services;                // service_ids of the trips of each typed route
  std::shared_ptr<const StopPatterns> stop_patterns;  // of the index's trip_runs, shared with the other tasks

  // The route's label, or the route_id when routes.txt does not name it.
  std::string_view label_of(std::string_view route_id) const;
};

struct Context {
  const FeedTables& feed;
  const DerivedData& derived;
  const ValidationConfig& config;
  const K6Index& index;
  NoticeSink& findings;
  const Maps& maps;
  const FileAvailability& availability;
  // The stop patterns shared with the other tasks that read them, if any.
  SharedStopPatterns* patterns = nullptr;

  // The stop id of a stop_times row, or none for a row without one (or naming the empty text).
  std::optional<std::string_view> stop_id_of(const k2::StopTimeRow& row) const;
  // The route_id of the trip of trip_runs[k] ("" when none), or none for a trip that trips.txt does not list.
  std::optional<std::string_view> route_of_run(std::size_t k) const;
};

// A stop with usable coordinates, for the latitude-ordered list.
struct LatitudeEntry {
  double lat = 0.0;
  double lon = 0.0;
  std::string_view stop_id;
};

// The positions in `stops_by_latitude` by cells of latitude and longitude, so that the nearby test reads the
// stops around a point rather than the whole latitude band.
struct NearbyGrid {
  double lat_step = 0.0;       // degrees; 0 when the grid is not built
  std::int64_t lon_cells = 0;  // cells around the globe
  double lon_step = 0.0;       // 360 / lon_cells
  boost::unordered_flat_map<std::pair<std::int64_t, std::int64_t>, std::vector<std::uint32_t>,
                            boost::hash<std::pair<std::int64_t, std::int64_t>>>
      cells;
  std::vector<std::uint32_t> unplaced;  // longitudes beyond one turn, read by every test
};

// The stop structures of VAT_002 that VAT_007 reads again.
struct StopStructures {
  ViewSet parent_station_stops;
  ViewSet station_stops;
  std::vector<LatitudeEntry> stops_by_latitude;  // ascending latitude, file order on ties
  // The stops are numbered by the index's stop table; by number, the place in stops_by_latitude of the last entry
  // of the id there, or StopTable::kNone.
  const StopTable* table = nullptr;
  std::vector<std::uint32_t> latitude_place;
  NearbyGrid grid;

  // The coordinates of the stop's last entry in stops_by_latitude, or none.
  std::optional<LatLon> coords(std::string_view stop_id) const;
};

// The stop structures, built from stops.txt, whose ids `table` numbers; the grid's cells fit
// max_transfer_distance_m.
StopStructures build_stop_structures(const FeedTables& feed, const StopTable& table, const ValidationConfig& config);

// Fills the stops' grid for the nearby test.
void index_nearby_stops(StopStructures& stops, const ValidationConfig& config);

// True when another stop within max_transfer_distance_m of the stop is served by a route outside `own_routes`.
bool has_nearby_other_route(const StopStructures& stops, const ValidationConfig& config,
                            const ViewMap<RouteList>& stop_routes, std::string_view stop_id,
                            const RouteList& own_routes);

// The stop's coordinates: typed when both are, else both read from the raw columns; none otherwise.
std::optional<LatLon> stop_coordinates(const k2::StopRecord& stop);

void route_similarity(Context& ctx);                                 // VAT_001
void transfer_hubs(Context& ctx, const StopStructures& stops);       // VAT_002
void trip_duration_outliers(Context& ctx);                           // VAT_003
void isolated_clusters(Context& ctx);                                // VAT_005
void terminus_transfers(Context& ctx, const StopStructures& stops);  // VAT_007

}  // namespace quellard::k6::network_checks
