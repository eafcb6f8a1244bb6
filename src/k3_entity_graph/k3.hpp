#pragma once
// K3: the maps of primary keys that later stages look ids up in.
#include <cstdint>
#include <map>
#include <set>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include "core/notice.hpp"
#include "core/notice_sink.hpp"
#include "k1_parse/k1.hpp"
#include "k2_file_validation/common/row_map.hpp"
#include "k2_file_validation/feed_tables.hpp"

namespace quellard::k3 {

// Id text to the position of the first row that carries it in its file's list in FeedTables.
using IdPositions =
    boost::unordered_flat_map<std::string_view, std::uint64_t, k2::common::TextHash, k2::common::TextEqual>;
using IdSet = boost::unordered_flat_set<std::string_view, k2::common::TextHash, k2::common::TextEqual>;

// Every key and id text of the graph except the two locations.geojson tables is borrowed from the FeedTables it
// was built from: the graph must not outlive them, and they must not change while it is in use.
struct EntityGraph {
  IdPositions agency_ids;
  IdPositions stop_ids;
  IdPositions route_ids;
  IdPositions trip_ids;
  IdSet service_ids;  // calendar.txt and calendar_dates.txt
  // Shape id to the positions of its points in FeedTables::shapes, in shape_pt_sequence order.
  boost::unordered_flat_map<std::string_view, std::vector<std::uint64_t>, k2::common::TextHash, k2::common::TextEqual>
      shape_points;
  IdPositions pathway_ids;
  IdPositions level_ids;
  IdPositions fare_ids;
  IdSet zone_ids;  // trimmed
  IdPositions area_ids;
  IdSet network_ids;  // defined in networks.txt or named by routes.txt and route_networks.txt
  IdSet rider_category_ids;
  IdPositions fare_media_ids;
  IdPositions fare_product_ids;
  IdSet leg_group_ids;
  IdSet timeframe_group_ids;
  IdSet location_group_ids;
  // Empty when K3 returns; the driver copies K1's locations.geojson ids and zones in before K4.
  std::set<std::string> geojson_location_ids;
  std::map<std::string, k1::GeojsonZone> geojson_polygons;
};

struct K3Output {
  std::vector<Notice> notices;
  EntityGraph graph;
};

// The duplicate-id notices of the typed feed and its entity graph, which borrows from `feed`. Never fails.
K3Output k3_entity_map(const k2::FeedTables& feed);

// How K3 numbers its findings ("k3/RULE#n").
inline constexpr SinkStage kK3Findings{.id_prefix = "k3"};

}  // namespace quellard::k3
