// K4::fare_leg_join_rules: the networks and stops of every fare leg join rule.
#include <fmt/format.h>

#include "core/entity_place.hpp"
#include "k4_cross_ref/families.hpp"

namespace quellard::k4 {

namespace {

// Checks each row of the join rules in turn: its two network ids against the graph's network ids,
// then its two stop ids against the graph's stops and their location_type. Two constant tables
// pair each column with its notice forms, so one loop serves both directions of a check. Findings
// go to the family's list at the row's line, networks before stops.
constexpr std::string_view kFile = "fare_leg_join_rules.txt";

// The rule's forms: an unknown id, a blank one, and (stops only) one that is no stop or station.
struct NetworkCheck {
  std::string_view rule, missing;
  std::string_view field;
  // A pointer to member, applied to the row as r.*c.value, lets the same loop body read either
  // column.
  const std::string k2::FareLegJoinRuleRecord::*value;
};

struct StopCheck {
  std::string_view rule, missing, not_stop;
  std::string_view field;
  const std::string k2::FareLegJoinRuleRecord::*value;
  // The opposite stop column, which decides whether a blank value counts as missing.
  const std::string k2::FareLegJoinRuleRecord::*paired;
};

constexpr NetworkCheck kNetworkChecks[] = {
    {"FLJ_001", "FLJ_001.missing", "from_network_id", &k2::FareLegJoinRuleRecord::from_network_id},
    {"FLJ_002", "FLJ_002.missing", "to_network_id", &k2::FareLegJoinRuleRecord::to_network_id},
};
constexpr StopCheck kStopChecks[] = {
    {"FLJ_003", "FLJ_003.missing", "FLJ_003.not_stop", "from_stop_id", &k2::FareLegJoinRuleRecord::from_stop_id,
     &k2::FareLegJoinRuleRecord::to_stop_id},
    {"FLJ_004", "FLJ_004.missing", "FLJ_004.not_stop", "to_stop_id", &k2::FareLegJoinRuleRecord::to_stop_id,
     &k2::FareLegJoinRuleRecord::from_stop_id},
};

}  // namespace

void check_fare_leg_join_rules(const k2::FeedTables& feed, const k3::EntityGraph& graph, FamilyNotices& family) {
  for (const k2::FareLegJoinRuleRecord& r : feed.fare_leg_join_rules) {
    auto emit = [&](std::string_view form, std::string_view field, LazyText observed, LazyText expected = {},
                    std::initializer_list<MessageArgs::Arg> args = {}) {
      raise_at(family.findings, {.type = EntityType::Row, .file = kFile, .line = r.line},
               {.rule = form, .field = field, .observed = observed, .expected = expected, .args = args});
    };
    for (const NetworkCheck& c : kNetworkChecks) {
      const std::string& v = r.*c.value;
      if (v.empty()) {
        emit(c.missing, c.field, std::string());
      } else if (!family.skips_for_unavailable("K4::fare_leg_join_rules::network_reference",
                                               {"networks.txt", "routes.txt", "route_networks.txt"}) &&
                 !graph.network_ids.contains(v)) {
        emit(c.rule, c.field, v);
      }
    }
    for (const StopCheck& c : kStopChecks) {
      const std::string& v = r.*c.value;
      if (v.empty()) {
        // A blank from_stop_id beside to_stop_id "S1" gives FLJ_003.missing; with both blank, the
        // row names no stops and nothing is raised.
        if (!(r.*c.paired).empty()) emit(c.missing, c.field, std::string());
        continue;
      }
      if (family.skips_for_unavailable("K4::fare_leg_join_rules::stop_reference", {"stops.txt"})) continue;
      auto stop = graph.stop_ids.find(v);
      if (stop == graph.stop_ids.end()) {
        emit(c.rule, c.field, v);
        continue;
      }
      // The graph stores a position in feed.stops, so it must be in range before it is used as an
      // index.
      if (stop->second >= feed.stops.size()) throw InvariantError("K4: stop_ids points past stops.txt");
      const std::optional<std::uint32_t>& type = feed.stops[stop->second].location_type;
      // An absent location_type passes like 0 or 1; a value of 2 raises the not_stop form.
      if (type && *type >= 2) {
        const std::string location_type = std::to_string(*type);
        emit(c.not_stop, c.field, v, "location_type 0 or 1", {{"location_type", location_type}});
      }
    }
  }
}

}  // namespace quellard::k4
