// K4::pathways: pathways between two stations, dead-end generic nodes and elevator ends without a level.
#include <cmath>

#include <fmt/format.h>

#include "core/entity_place.hpp"
#include "core/text.hpp"
#include "k4_cross_ref/families.hpp"
#include "i18n/turkish_values.hpp"

namespace quellard::k4 {

namespace {

// The limit itself still counts as near: 300.0 is not reported.
constexpr double kMaxStationGapMetres = 300.0;

struct Coordinates {
  double lat = 0.0;
  double lon = 0.0;
};

// Takes degrees and gives metres along a sphere; 12742 is the earth's diameter in kilometres,
// which covers the formula's factor of 2. One degree of latitude on the same meridian gives about
// 111,195 m. A coordinate that is not a number carries through to the result.
double haversine_metres(const Coordinates& a, const Coordinates& b) {
  constexpr double kRadians = 0.017453292519943295;
  const double phi1 = a.lat * kRadians;
  const double phi2 = b.lat * kRadians;
  const double dphi = (b.lat - a.lat) * kRadians;
  const double dlambda = (b.lon - a.lon) * kRadians;
  const double s1 = std::sin(dphi / 2);
  const double s2 = std::sin(dlambda / 2);
  const double h = s1 * s1 + std::cos(phi1) * std::cos(phi2) * s2 * s2;
  return std::asin(std::sqrt(h)) * 12742.0 * 1000.0;
}

// Resolves both ends of each pathway to a station through `resolve_id_alias` and reports pairs of
// different stations that are not shown to be near each other. The maps hold views into the feed's
// strings, so the feed must stay unchanged meanwhile.
void check_station_links(const k2::FeedTables& feed, FamilyNotices& family) {
  // Later rows of a repeated stop id replace earlier ones in these maps.
  IdMap<std::string_view> parents;
  IdMap<std::optional<std::uint32_t>> location_types;
  IdMap<Coordinates> coordinates;
  for (const k2::StopRecord& s : feed.stops) {
    if (auto parent = s.row.get("parent_station")) {
      std::string_view p = trim_white_space(*parent);
      // A blank parent is not stored: an entry with empty text would make `resolve_id_alias`
      // return an empty station instead of testing the stop's own location_type.
      if (!p.empty()) parents.insert_or_assign(std::string_view(s.stop_id), p);
    }
    location_types.insert_or_assign(std::string_view(s.stop_id), s.location_type);
    if (s.stop_lat && s.stop_lon) {
      coordinates.insert_or_assign(std::string_view(s.stop_id), Coordinates{*s.stop_lat, *s.stop_lon});
    }
  }
  auto is_entrance = [&](std::string_view id) {
    auto it = location_types.find(id);
    return it != location_types.end() && it->second == 2u;
  };
  for (const k2::PathwayRecord& p : feed.pathways) {
    if (p.pathway_id.empty()) continue;
    const std::string& from = p.from_stop_id;
    const std::string& to = p.to_stop_id;
    // A pathway that touches an entrance (location_type 2) is left out, whatever stations its ends
    // belong to.
    if (is_entrance(from) || is_entrance(to)) continue;
    const auto from_station = resolve_id_alias(from, parents, location_types);
    const auto to_station = resolve_id_alias(to, parents, location_types);
    // An end that resolves to no station gives nothing to compare, so the pathway is passed over.
    if (!from_station || !to_station || *from_station == *to_station) continue;
    bool far;
    // A usable length decides alone: 250 is near even if the coordinates lie 400 m apart. A
    // missing, negative or non-finite length falls back to the coordinates.
    if (p.length && std::isfinite(*p.length) && *p.length >= 0.0) {
      far = *p.length > kMaxStationGapMetres;
    } else {
      // Measures between the pathway's own end stops, not their stations. If either has no
      // coordinates, the pair counts as far.
      auto a = coordinates.find(from);
      auto b = coordinates.find(to);
      // A distance that is not a number is no proof of nearness.
      far = a == coordinates.end() || b == coordinates.end() ||
            !(haversine_metres(a->second, b->second) <= kMaxStationGapMetres);
    }
    if (!far) continue;
    Notice* n = raise_at(
        family.findings, {.type = EntityType::Pathway, .id = p.pathway_id, .file = "pathways.txt", .line = p.line},
        {.rule = "PTH_014",
         .field = "from_stop_id|to_stop_id",
         .observed = [&] { return fmt::format("from_station={}, to_station={}", *from_station, *to_station); },
         .expected = "must be within the same station",
         .args = {{"from_station", *from_station}, {"to_station", *to_station}}});
    if (!n) continue;
    n->set_detail("from_station", std::string(*from_station));
    n->set_detail("to_station", std::string(*to_station));
  }
}

// Reports generic nodes (location_type 3) whose pathways lead to exactly one other stop. A node
// with no pathway to another stop is not reported here.
void check_dead_end_nodes(const k2::FeedTables& feed, FamilyNotices& family) {
  // Only whether a node has one neighbour or more matters: keep at most two distinct ones.
  struct Neighbours {
    std::string_view first;
    std::uint8_t count = 0;
    // Two pathways to B leave the count at 1; one to B and one to C make it 2, where it stays.
    // `first` is compared while the count is 1, so the second id need not be kept.
    void add(std::string_view id) {
      if (count == 0) {
        first = id;
        count = 1;
      } else if (count == 1 && id != first) {
        count = 2;
      }
    }
  };
  IdMap<Neighbours> neighbours;
  for (const k2::PathwayRecord& p : feed.pathways) {
    // A pathway from a stop to itself would otherwise make the stop its own neighbour and could
    // hide a dead end.
    if (p.from_stop_id == p.to_stop_id) continue;
    // Each pathway counts for both ends, whatever its direction, so a node that can only be
    // entered has a neighbour too.
    neighbours[p.from_stop_id].add(p.to_stop_id);
    neighbours[p.to_stop_id].add(p.from_stop_id);
  }
  for (const k2::StopRecord& s : feed.stops) {
    if (s.location_type != 3u) continue;
    auto it = neighbours.find(s.stop_id);
    if (it == neighbours.end() || it->second.count != 1) continue;
    raise_at(family.findings, {.type = EntityType::Stop, .id = s.stop_id, .file = "stops.txt", .line = s.line},
             {.rule = "PTH_019", .field = "stop_id", .observed = "1", .expected = "≥2"});
  }
}

// Reports each end of an elevator pathway (pathway_mode 5) that has no level, once per stop
// however many elevators meet there.
void check_elevator_levels(const k2::FeedTables& feed, FamilyNotices& family) {
  IdMap<bool> has_level;
  IdMap<std::uint64_t> first_line;  // of the stop id's first row
  for (const k2::StopRecord& s : feed.stops) {
    // For a repeated stop id the last row decides whether it has a level, while `first_line` keeps
    // the line of the first.
    has_level.insert_or_assign(std::string_view(s.stop_id), s.level_id && !s.level_id->empty());
    first_line.try_emplace(std::string_view(s.stop_id), s.line);
  }
  IdSet reported;
  for (const k2::PathwayRecord& p : feed.pathways) {
    if (p.pathway_mode != 5u) continue;
    for (const std::string* end : {&p.from_stop_id, &p.to_stop_id}) {
      auto level = has_level.find(*end);
      // An end that is not in stops.txt counts as having no level. The insert comes second, so
      // stops with a level never enter `reported`, and its false result stops a repeat.
      if ((level != has_level.end() && level->second) || !reported.insert(*end).second) continue;
      auto line = first_line.find(*end);
      raise_at(family.findings,
               {.type = EntityType::Stop,
                .id = *end,
                .file = "stops.txt",
                .line = line == first_line.end() ? std::nullopt : std::optional<std::uint64_t>(line->second)},
               {.rule = "LVL_006", .field = "level_id", .expected = i18n::turkish::kFilled});
    }
  }
}

}  // namespace

void check_pathways(const k2::FeedTables& feed, FamilyNotices& family) {
  // Without pathways none of the three checks can report anything, so this saves their passes over
  // the stops.
  if (feed.pathways.empty()) return;
  check_station_links(feed, family);
  check_dead_end_nodes(feed, family);
  check_elevator_levels(feed, family);
}

}  // namespace quellard::k4
