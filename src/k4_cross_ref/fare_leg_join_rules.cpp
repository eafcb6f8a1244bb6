// K4::fare_leg_join_rules: the networks and stops of every fare leg join rule.
#include <fmt/format.h>
#include "i18n/turkish_messages.hpp"

#include "k4_cross_ref/families.hpp"

namespace quellard::k4 {

namespace {

constexpr std::string_view kFile = "fare_leg_join_rules.txt";

struct NetworkCheck {
  std::string_view rule;
  std::string_view field;
  const std::string k2::FareLegJoinRuleRecord::*value;
};

struct StopCheck {
  std::string_view rule;
  std::string_view field;
  const std::string k2::FareLegJoinRuleRecord::*value;
  const std::string k2::FareLegJoinRuleRecord::*paired;
};

constexpr NetworkCheck kNetworkChecks[] = {
    {"FLJ_001", "from_network_id", &k2::FareLegJoinRuleRecord::from_network_id},
    {"FLJ_002", "to_network_id", &k2::FareLegJoinRuleRecord::to_network_id},
};
constexpr StopCheck kStopChecks[] = {
    {"FLJ_003", "from_stop_id", &k2::FareLegJoinRuleRecord::from_stop_id, &k2::FareLegJoinRuleRecord::to_stop_id},
    {"FLJ_004", "to_stop_id", &k2::FareLegJoinRuleRecord::to_stop_id, &k2::FareLegJoinRuleRecord::from_stop_id},
};

}  // namespace

void check_fare_leg_join_rules(const k2::FeedTables& feed, const k3::EntityGraph& graph, FamilyNotices& family) {
  for (const k2::FareLegJoinRuleRecord& r : feed.fare_leg_join_rules) {
    auto emit = [&](std::string_view rule, std::string_view field, LazyText observed, LazyText expected,
                    LazyMessage message) {
      family.findings.add({.rule = rule,
                           .entity_type = EntityType::Row,
                           .file = kFile,
                           .line = r.line,
                           .field = field,
                           .observed = observed,
                           .expected = expected,
                           .message = message});
    };
    for (const NetworkCheck& c : kNetworkChecks) {
      const std::string& v = r.*c.value;
      if (v.empty()) {
        emit(c.rule, c.field, std::string(), std::nullopt,
             [&] { return i18n::tr_message(std::string(c.rule) + ".missing", {}); });
      } else if (!family.skips_for_unavailable("K4::fare_leg_join_rules::network_reference",
                                               {"networks.txt", "routes.txt", "route_networks.txt"}) &&
                 !graph.network_ids.contains(v)) {
        emit(c.rule, c.field, v, std::nullopt, [&] { return i18n::tr_message(c.rule, {{"observed_value", v}}); });
      }
    }
    for (const StopCheck& c : kStopChecks) {
      const std::string& v = r.*c.value;
      if (v.empty()) {
        if (!(r.*c.paired).empty()) {
          emit(c.rule, c.field, std::string(), std::nullopt,
               [&] { return i18n::tr_message(std::string(c.rule) + ".missing", {}); });
        }
        continue;
      }
      if (family.skips_for_unavailable("K4::fare_leg_join_rules::stop_reference", {"stops.txt"})) continue;
      auto stop = graph.stop_ids.find(v);
      if (stop == graph.stop_ids.end()) {
        emit(c.rule, c.field, v, std::nullopt, [&] { return i18n::tr_message(c.rule, {{"observed_value", v}}); });
        continue;
      }
      if (stop->second >= feed.stops.size()) throw InvariantError("K4: stop_ids points past stops.txt");
      const std::optional<std::uint32_t>& type = feed.stops[stop->second].location_type;
      if (type && *type >= 2) {
        emit(c.rule, c.field, v, "location_type 0 or 1", [&] {
          return i18n::tr_message(std::string(c.rule) + ".not_stop",
                                  {{"observed_value", v}, {"location_type", std::to_string(*type)}});
        });
      }
    }
  }
}

}  // namespace quellard::k4
