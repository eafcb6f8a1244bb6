// K4::route_networks: the network and route that every route_networks.txt row names.
#include <fmt/format.h>

#include "core/entity_place.hpp"
#include "k4_cross_ref/families.hpp"

namespace quellard::k4 {

// Judges the two ids of a row independently, so one row can raise two findings: an empty
// network_id beside an unknown route gives NET_002.missing and NET_003, both at that row's line.
void check_route_networks(const k2::FeedTables& feed, const k3::EntityGraph& graph, FamilyNotices& family) {
  if (feed.route_networks.empty()) return;
  constexpr std::string_view kFile = "route_networks.txt";
  // Only networks.txt defines networks here; the graph's set also holds the ids that routes merely name.
  IdSet defined;
  for (const k2::NetworkRecord& n : feed.networks) {
    if (!n.network_id.empty()) defined.insert(n.network_id);
  }
  for (const k2::RouteNetworkRecord& r : feed.route_networks) {
    // With no route id the finding carries no entity id at all, rather than an empty one.
    const auto key = r.route_id.empty() ? std::nullopt : std::optional<std::string_view>(r.route_id);
    // Emptiness is tested first because `defined` holds no empty id: without this branch a blank
    // field would come out as an unknown network.
    if (r.network_id.empty()) {
      raise_at(family.findings, {.type = EntityType::Row, .id = key, .file = kFile, .line = r.line},
               {.rule = "NET_002.missing", .field = "network_id", .observed = std::string()});
    } else if (!defined.contains(r.network_id)) {
      raise_at(family.findings, {.type = EntityType::Row, .id = key, .file = kFile, .line = r.line},
               {.rule = "NET_002", .field = "network_id", .observed = r.network_id});
    }
    if (r.route_id.empty()) {
      raise_at(family.findings, {.type = EntityType::Row, .file = kFile, .line = r.line},
               {.rule = "NET_003.missing", .field = "route_id", .observed = std::string()});
    } else if (!graph.route_ids.contains(r.route_id)) {
      raise_at(family.findings, {.type = EntityType::Row, .id = key, .file = kFile, .line = r.line},
               {.rule = "NET_003", .field = "route_id", .observed = r.route_id});
    }
  }
}

}  // namespace quellard::k4
