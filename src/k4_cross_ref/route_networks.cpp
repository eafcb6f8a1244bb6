// K4::route_networks: the network and route that every route_networks.txt row names.
#include <fmt/format.h>

#include "k4_cross_ref/families.hpp"
#include "i18n/turkish_messages.hpp"

namespace quellard::k4 {

void check_route_networks(const k2::FeedTables& feed, const k3::EntityGraph& graph, std::vector<Notice>& notices,
                          std::uint32_t& counter) {
  if (feed.route_networks.empty()) return;
  constexpr std::string_view kFile = "route_networks.txt";
  // Only networks.txt defines networks here; the graph's set also holds the ids that routes merely name.
  IdSet defined;
  for (const k2::NetworkRecord& n : feed.networks) {
    if (!n.network_id.empty()) defined.insert(n.network_id);
  }
  for (const k2::RouteNetworkRecord& r : feed.route_networks) {
    const auto key = r.route_id.empty() ? std::nullopt : std::optional<std::string_view>(r.route_id);
    if (r.network_id.empty()) {
      make_k4_notice(
          notices, counter, "NET_002", EntityType::Row, key, key, kFile, r.line, "network_id",
          [&] {
            return K4Texts{std::string(), std::nullopt, i18n::tr_message("NET_002.missing", {})};
          },
          "networks.txt'te tanımlı bir network_id girin.");
    } else if (!defined.contains(r.network_id)) {
      make_k4_notice(
          notices, counter, "NET_002", EntityType::Row, key, key, kFile, r.line, "network_id",
          [&] {
            return K4Texts{r.network_id, std::nullopt, i18n::tr_message("NET_002", {{"observed_value", r.network_id}})};
          },
          "networks.txt'te tanımlı bir network_id kullanın.");
    }
    if (r.route_id.empty()) {
      make_k4_notice(
          notices, counter, "NET_003", EntityType::Row, std::nullopt, std::nullopt, kFile, r.line, "route_id",
          [&] {
            return K4Texts{std::string(), std::nullopt, i18n::tr_message("NET_003.missing", {})};
          },
          "routes.txt'te tanımlı bir route_id girin.");
    } else if (!graph.route_ids.contains(r.route_id)) {
      make_k4_notice(
          notices, counter, "NET_003", EntityType::Row, key, key, kFile, r.line, "route_id",
          [&] {
            return K4Texts{r.route_id, std::nullopt, i18n::tr_message("NET_003", {{"observed_value", r.route_id}})};
          },
          "routes.txt'te tanımlı bir route_id kullanın.");
    }
  }
}

}  // namespace quellard::k4
