#pragma once
// K3: the maps of primary keys that later stages look ids up in.
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/notice.hpp"
#include "k1_parse/k1.hpp"
#include "k2/feed_tables.hpp"

namespace quellard::k3 {

struct EntityGraph {
  // Empty when K3 returns; the driver copies K1's locations.geojson ids and zones in before K4.
  std::set<std::string> geojson_location_ids;
  std::map<std::string, k1::GeojsonZone> geojson_polygons;
};

struct K3Output {
  std::vector<Notice> notices;
  EntityGraph graph;
};

// The duplicate-id notices of the typed feed and its entity graph. Never fails.
K3Output k3_entity_map(const k2::FeedTables& feed);

}  // namespace quellard::k3
