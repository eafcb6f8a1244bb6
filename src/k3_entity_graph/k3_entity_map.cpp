#include <algorithm>
#include <array>
#include <functional>
#include <tuple>
#include <type_traits>

#include <fmt/format.h>

#include "core/entity_place.hpp"
#include "core/notice_cap.hpp"
#include "core/text.hpp"
#include "core/worker_pool.hpp"
#include "k3_entity_graph/k3.hpp"

namespace quellard::k3 {

namespace {

struct DuplicateRule {
  std::string_view code;
  EntityType entity_type;
  std::string_view file;
  std::string_view field;
};

constexpr DuplicateRule kAgency{"AGN_010", EntityType::Agency, "agency.txt", "agency_id"};
constexpr DuplicateRule kStop{"STP_001", EntityType::Stop, "stops.txt", "stop_id"};
constexpr DuplicateRule kRoute{"RTS_001", EntityType::Route, "routes.txt", "route_id"};
constexpr DuplicateRule kTrip{"TRP_001", EntityType::Trip, "trips.txt", "trip_id"};
constexpr DuplicateRule kCalendar{"CAL_001", EntityType::Service, "calendar.txt", "service_id"};
constexpr DuplicateRule kPathway{"PTH_001", EntityType::Pathway, "pathways.txt", "pathway_id"};
constexpr DuplicateRule kLevel{"LVL_001", EntityType::Level, "levels.txt", "level_id"};
constexpr DuplicateRule kFare{"FAR_001", EntityType::Fare, "fare_attributes.txt", "fare_id"};
constexpr DuplicateRule kArea{"ARS_001", EntityType::Row, "areas.txt", "area_id"};
constexpr DuplicateRule kNetwork{"NET_001", EntityType::Row, "networks.txt", "network_id"};
constexpr DuplicateRule kRiderCategory{"RCT_001", EntityType::Row, "rider_categories.txt", "rider_category_id"};
constexpr DuplicateRule kFareMedia{"FMD_001", EntityType::Row, "fare_media.txt", "fare_media_id"};
constexpr DuplicateRule kFareProduct{"FPD_001", EntityType::Row, "fare_products.txt",
                                     "fare_product_id|rider_category_id|fare_media_id"};

// The first record of each key, keys judged trimmed: " A1" after "A1" is the key given twice. Only a file with a
// padded key needs it; elsewhere the keys as written are the keys trimmed. A key of white space alone is kept as
// written.
template <class Value>
class TrimmedKeys {
 public:
  template <class Records, class KeyOf>
  TrimmedKeys(const Records& records, KeyOf key_of)
      : padded_(std::any_of(records.begin(), records.end(), [&](const auto& r) {
          const std::optional<std::string_view> key = key_of(r);
          return key && has_surrounding_white_space(*key);
        })) {}

  // What the key's first record gave, when this record repeats it; else none, and `value` is kept for it. A file
  // without a padded key answers as its map of keys as written did: `as_written`, what that map held for the key
  // when it was not new.
  std::optional<Value> repeat_of(std::string_view key, Value value, std::optional<Value> as_written) {
    if (!padded_) return as_written;
    const std::string_view t = trim_white_space(key);
    auto [it, inserted] = first_.try_emplace(t.empty() ? key : t, value);
    return inserted ? std::nullopt : std::optional<Value>(it->second);
  }

 private:
  bool padded_ = false;
  boost::unordered_flat_map<std::string_view, Value, k2::common::TextHash, k2::common::TextEqual> first_;
};

// A key given twice, found by one step; the steps run side by side, and what they found is raised after them in
// the order the steps are listed.
struct Duplicate {
  const DuplicateRule* rule;
  std::string_view key;
  std::uint64_t line;
  std::optional<std::uint64_t> first_line;
};

void raise_duplicate(NoticeSink& findings, const Duplicate& d) {
  const DuplicateRule& rule = *d.rule;
  // A duplicate found through a set names no first line, and its rule's message names none.
  const std::string first = d.first_line ? std::to_string(*d.first_line) : std::string();
  raise_at(findings, {.type = rule.entity_type, .id = d.key, .file = rule.file, .line = d.line},
           {.rule = rule.code,
            .field = rule.field,
            .observed = d.key,
            .expected = "unique",
            .args = {{"id", d.key}, {"first_line", first}}});
}

class Builder {
 public:
  void duplicate(const DuplicateRule& rule, std::string_view key, std::uint64_t line,
                 std::optional<std::uint64_t> first_line) {
    found.push_back({&rule, key, line, first_line});
  }

  // Inserts the key of every record that has one, as written; a key repeated once trimmed names the line of its
  // first record.
  template <class Record, class KeyOf>
  void map_step(const std::vector<Record>& records, IdPositions& map, const DuplicateRule& rule, KeyOf key_of) {
    map.reserve(records.size());
    TrimmedKeys<std::uint64_t> trimmed(records, key_of);
    for (std::uint64_t i = 0; i < records.size(); ++i) {
      std::optional<std::string_view> key = key_of(records[i]);
      if (!key || key->empty()) continue;
      auto [it, inserted] = map.try_emplace(*key, i);
      const std::optional<std::uint64_t> first = trimmed.repeat_of(*key, i,
                                                                   inserted ? std::nullopt : std::optional(it->second));
      if (first) duplicate(rule, *key, records[i].line, records[*first].line);
    }
  }

  // As map_step for a set; its duplicates name no first line.
  template <class Record, class KeyOf>
  void set_step(const std::vector<Record>& records, IdSet& set, const DuplicateRule& rule, KeyOf key_of) {
    static_assert(std::is_same_v<std::invoke_result_t<KeyOf, const Record&>, std::string_view>,
                  "the key must borrow from the record");
    TrimmedKeys<bool> trimmed(records, key_of);
    for (const Record& r : records) {
      std::string_view key = key_of(r);
      if (key.empty()) continue;
      const bool inserted = set.insert(key).second;
      if (trimmed.repeat_of(key, true, inserted ? std::nullopt : std::optional(true))) {
        duplicate(rule, key, r.line, std::nullopt);
      }
    }
  }

  std::vector<Duplicate> found;
};

std::optional<std::string_view> view(const std::optional<std::string>& s) {
  return s ? std::optional<std::string_view>(*s) : std::nullopt;
}

void build_shape_points(const k2::FeedTables& feed, EntityGraph& graph) {
  const std::vector<k2::ShapePoint>& points = feed.shapes;
  // Grouped by the interned reference first: one text per shape instead of one hash per point.
  std::vector<std::vector<std::uint64_t>> by_reference(feed.shape_ids.size());
  std::vector<std::uint64_t> beyond_list;  // references past the list read as the empty text
  for (std::uint64_t i = 0; i < points.size(); ++i) {
    const std::uint32_t ref = points[i].shape;
    if (ref == 0) continue;
    (ref < by_reference.size() ? by_reference[ref] : beyond_list).push_back(i);
  }
  by_reference.push_back(std::move(beyond_list));
  // In the order the shape lines of K5 and every later reader give the points, so that K5's walk and the checks
  // that number segments or measure lengths see one line.
  auto by_sequence = [&](std::uint64_t a, std::uint64_t b) {
    return k2::shape_order_key(points[a]) < k2::shape_order_key(points[b]);
  };
  graph.shape_points.reserve(by_reference.size());
  for (std::size_t ref = 0; ref < by_reference.size(); ++ref) {
    std::vector<std::uint64_t>& positions = by_reference[ref];
    if (positions.empty()) continue;
    std::string_view id = ref + 1 < by_reference.size() ? k2::interned_text(feed.shape_ids, ref) : "";
    auto [it, inserted] = graph.shape_points.try_emplace(id);
    std::vector<std::uint64_t>& target = it->second;
    if (inserted) {
      target = std::move(positions);
    } else {
      // The same text interned twice: keep the points of both in file order.
      std::vector<std::uint64_t> merged;
      merged.reserve(target.size() + positions.size());
      std::merge(target.begin(), target.end(), positions.begin(), positions.end(), std::back_inserter(merged));
      target = std::move(merged);
    }
  }
  for (auto& [id, positions] : graph.shape_points) {
    if (!std::is_sorted(positions.begin(), positions.end(), by_sequence)) {
      std::stable_sort(positions.begin(), positions.end(), by_sequence);
    }
  }
}

struct TripleHash {
  std::size_t operator()(const std::tuple<std::string_view, std::string_view, std::string_view>& t) const noexcept {
    std::hash<std::string_view> h;
    std::size_t seed = h(std::get<0>(t));
    seed = seed * 1099511628211ull ^ h(std::get<1>(t));
    seed = seed * 1099511628211ull ^ h(std::get<2>(t));
    return seed;
  }
};

// The agency and stop ids, and the zones of the stops.
void map_agencies_and_stops(const k2::FeedTables& feed, EntityGraph& g, Builder& b) {
  b.map_step(feed.agency, g.agency_ids, kAgency, [](const k2::AgencyRecord& r) { return view(r.agency_id); });

  // The zone of a duplicate stop still counts; a stop without id has none.
  g.stop_ids.reserve(feed.stops.size());
  const auto stop_id = [](const k2::StopRecord& s) { return std::optional<std::string_view>(s.stop_id); };
  TrimmedKeys<std::uint64_t> trimmed_stops(feed.stops, stop_id);
  for (std::uint64_t i = 0; i < feed.stops.size(); ++i) {
    const k2::StopRecord& s = feed.stops[i];
    if (s.stop_id.empty()) continue;
    if (auto zone = s.row.get("zone_id")) {
      std::string_view z = trim_white_space(*zone);
      if (!z.empty()) g.zone_ids.insert(z);
    }
    auto [it, inserted] = g.stop_ids.try_emplace(std::string_view(s.stop_id), i);
    const std::optional<std::uint64_t> first = trimmed_stops.repeat_of(
        s.stop_id, i, inserted ? std::nullopt : std::optional(it->second));
    if (first) b.duplicate(kStop, s.stop_id, s.line, feed.stops[*first].line);
  }
}

void map_services(const k2::FeedTables& feed, EntityGraph& g, Builder& b) {
  boost::unordered_flat_map<std::string_view, std::uint64_t, k2::common::TextHash, k2::common::TextEqual>
      first_calendar_line;
  TrimmedKeys<std::uint64_t> trimmed(feed.calendar, [](const k2::CalendarRecord& c) {
    return std::optional<std::string_view>(c.service_id);
  });
  for (const k2::CalendarRecord& c : feed.calendar) {
    if (c.service_id.empty()) continue;
    auto [it, inserted] = first_calendar_line.try_emplace(std::string_view(c.service_id), c.line);
    if (inserted) g.service_ids.insert(c.service_id);
    const std::optional<std::uint64_t> first = trimmed.repeat_of(c.service_id, c.line,
                                                                 inserted ? std::nullopt : std::optional(it->second));
    if (first) b.duplicate(kCalendar, c.service_id, c.line, *first);
  }
  for (const auto& [service_id, count] : feed.calendar_dates.exception_counts) g.service_ids.insert(service_id);
}

// The ids of the smaller files: pathways, levels, fares, areas, networks and the fare tables after them.
void map_the_rest(const k2::FeedTables& feed, EntityGraph& g, Builder& b) {
  b.map_step(feed.pathways, g.pathway_ids, kPathway,
             [](const k2::PathwayRecord& r) { return std::optional<std::string_view>(r.pathway_id); });
  b.map_step(feed.levels, g.level_ids, kLevel,
             [](const k2::LevelRecord& r) { return std::optional<std::string_view>(r.level_id); });
  b.map_step(feed.fare_attributes, g.fare_ids, kFare,
             [](const k2::FareAttributeRecord& r) { return std::optional<std::string_view>(r.fare_id); });
  b.map_step(feed.areas, g.area_ids, kArea,
             [](const k2::AreaRecord& r) { return std::optional<std::string_view>(r.area_id); });

  b.set_step(feed.networks, g.network_ids, kNetwork,
             [](const k2::NetworkRecord& r) -> std::string_view { return r.network_id; });
  for (const k2::RouteRecord& r : feed.routes) {
    if (r.network_id && !r.network_id->empty()) g.network_ids.insert(*r.network_id);
  }
  for (const k2::RouteNetworkRecord& r : feed.route_networks) {
    if (!r.network_id.empty()) g.network_ids.insert(r.network_id);
  }

  b.set_step(feed.rider_categories, g.rider_category_ids, kRiderCategory,
             [](const k2::RiderCategoryRecord& r) -> std::string_view { return r.rider_category_id; });
  b.map_step(feed.fare_media, g.fare_media_ids, kFareMedia,
             [](const k2::FareMediaRecord& r) { return std::optional<std::string_view>(r.fare_media_id); });

  {
    // Absent and empty rider category or medium are one and the same part of the key.
    boost::unordered_flat_map<std::tuple<std::string_view, std::string_view, std::string_view>, std::uint64_t,
                              TripleHash>
        first_product_line;
    // Parts compared trimmed, as every key: a padded part names the same product.
    const auto part = [](std::string_view s) {
      const std::string_view t = trim_white_space(s);
      return t.empty() ? s : t;
    };
    for (std::uint64_t i = 0; i < feed.fare_products.size(); ++i) {
      const k2::FareProductRecord& p = feed.fare_products[i];
      if (p.fare_product_id.empty()) continue;
      g.fare_product_ids.try_emplace(std::string_view(p.fare_product_id), i);
      auto key = std::make_tuple(part(p.fare_product_id), part(view(p.rider_category_id).value_or("")),
                                 part(view(p.fare_media_id).value_or("")));
      auto [it, inserted] = first_product_line.try_emplace(key, p.line);
      if (!inserted) b.duplicate(kFareProduct, p.fare_product_id, p.line, it->second);
    }
  }

  for (const k2::FareLegRuleRecord& r : feed.fare_leg_rules) {
    if (r.leg_group_id && !r.leg_group_id->empty()) g.leg_group_ids.insert(*r.leg_group_id);
  }
  for (const k2::TimeframeRecord& r : feed.timeframes) {
    if (!r.timeframe_group_id.empty()) g.timeframe_group_ids.insert(r.timeframe_group_id);
  }
  for (const k2::LocationGroupRecord& r : feed.location_groups) {
    if (!r.location_group_id.empty()) g.location_group_ids.insert(r.location_group_id);
  }
}

}  // namespace

K3Output k3_entity_map(const k2::FeedTables& feed) {
  K3Output out;
  EntityGraph& g = out.graph;
  // Each step fills maps of its own: the larger ones run side by side.
  std::array<Builder, 6> steps;
  run_side_by_side([&] { map_agencies_and_stops(feed, g, steps[0]); },
                   [&] {
                     steps[1].map_step(feed.routes, g.route_ids, kRoute, [](const k2::RouteRecord& r) {
                       return std::optional<std::string_view>(r.route_id);
                     });
                   },
                   [&] {
                     steps[2].map_step(feed.trips, g.trip_ids, kTrip, [](const k2::TripRecord& r) {
                       return std::optional<std::string_view>(r.trip_id);
                     });
                   },
                   [&] { map_services(feed, g, steps[3]); }, [&] { build_shape_points(feed, g); },
                   [&] { map_the_rest(feed, g, steps[5]); });
  NoticeSink findings(kK3Findings, out.notices);
  for (const Builder& step : steps) {
    for (const Duplicate& d : step.found) raise_duplicate(findings, d);
  }
  return out;
}

}  // namespace quellard::k3
