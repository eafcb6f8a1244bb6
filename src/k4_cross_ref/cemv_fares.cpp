// K4::cemv_fares: the contactless-payment flags of agencies and routes against the contactless fare media of
// fares v2.
#include <algorithm>
#include <utility>

#include <boost/unordered/unordered_flat_set.hpp>
#include <fmt/format.h>

#include "core/entity_place.hpp"
#include "k4_cross_ref/families.hpp"

namespace quellard::k4 {

namespace {

// Compares the cemv_support values of agencies and routes with the contactless fare media, in two
// branches. Without such media, a claim of acceptance is reported if fare products exist. With
// them, a lack of any acceptance is reported, and routes marked as not accepting are tested
// against the fare leg rules. That test follows ids from media to products to rules, giving a
// ContactlessReach, and route_areas links routes to its areas through trips and stop times.
constexpr std::uint32_t kAccepted = 1;
constexpr std::uint32_t kNotAccepted = 2;
constexpr std::uint32_t kContactlessMedia = 3;

bool filled(const std::optional<std::string>& s) { return s && !s->empty(); }

// What contactless fare leg rules reach: their networks, their areas, and whether one of them names neither.
struct ContactlessReach {
  IdSet networks;
  IdSet areas;
  bool open_rule = false;
};

ContactlessReach contactless_reach(const k2::FeedTables& feed, const IdSet& contactless_media) {
  IdSet products;
  for (const k2::FareProductRecord& p : feed.fare_products) {
    // One record with contactless media is enough to bring in a product id, even if other records
    // of the same product name other media.
    if (p.fare_media_id && contactless_media.contains(*p.fare_media_id)) products.insert(p.fare_product_id);
  }
  ContactlessReach reach;
  for (const k2::FareLegRuleRecord& r : feed.fare_leg_rules) {
    if (!products.contains(r.fare_product_id)) continue;
    if (filled(r.network_id)) reach.networks.insert(*r.network_id);
    if (filled(r.from_area_id)) reach.areas.insert(*r.from_area_id);
    if (filled(r.to_area_id)) reach.areas.insert(*r.to_area_id);
    // A rule that names neither network nor area reaches every route. One that names both a
    // network and an area has filled both sets above, and a route later matches by either.
    if (!filled(r.network_id) && !filled(r.from_area_id) && !filled(r.to_area_id)) reach.open_rule = true;
  }
  return reach;
}

// Route id to the areas of the stops its trips serve, built once from the per-trip stop sets.
IdMap<IdSet> route_areas(const k2::FeedTables& feed) {
  // The vectors hold views into feed.stop_areas, so the table must stay unchanged while this map
  // is in use.
  IdMap<std::vector<std::string_view>> stop_areas;
  for (const k2::StopAreaRecord& sa : feed.stop_areas) {
    if (!sa.area_id.empty() && !sa.stop_id.empty()) stop_areas[sa.stop_id].push_back(sa.area_id);
  }
  IdMap<IdSet> by_route;
  const k2::StopTimesIndex& st = feed.stop_times;
  // A trip listed again under the same route adds no area: its rows are walked once.
  boost::unordered_flat_set<std::pair<std::uint32_t, const k2::StopTimeRow*>> walked;
  for (const k2::TripRecord& t : feed.trips) {
    // The index is tested before use; a trip whose route is not in the table is passed over.
    if (t.route_index >= feed.trip_lookup.route_ids.size()) continue;
    const std::string_view route_id = feed.trip_lookup.route_ids[t.route_index];
    if (route_id.empty()) continue;
    const std::span<const k2::StopTimeRow> rows = trip_rows(st, t.trip_id);
    // The address of the first row stands for the trip's rows. The route index is part of the key,
    // so the same rows under another route are still walked.
    if (!walked.insert({t.route_index, rows.data()}).second) continue;
    // The lookup by route below creates an entry, so this test keeps routes without any stop out
    // of the result.
    if (std::none_of(rows.begin(), rows.end(), [](const k2::StopTimeRow& r) { return r.stop_index != k2::kNoStop; })) {
      continue;
    }
    IdSet& areas = by_route[route_id];
    for (const k2::StopTimeRow& row : rows) {
      if (row.stop_index == k2::kNoStop) continue;
      const std::uint32_t position = row.stop_index;
      // An index beyond the table becomes an empty id, which matches nothing because empty stop
      // ids were kept out of stop_areas.
      const std::string_view stop_id = position < st.stop_intern.size() ? std::string_view(st.stop_intern[position])
                                                                        : std::string_view();
      auto it = stop_areas.find(stop_id);
      if (it != stop_areas.end()) areas.insert(it->second.begin(), it->second.end());
    }
  }
  return by_route;
}

}  // namespace

void check_cemv_fares(const k2::FeedTables& feed, FamilyNotices& family) {
  auto has = [](const auto& records, std::uint32_t value) {
    return std::any_of(records.begin(), records.end(), [&](const auto& r) { return r.cemv_support == value; });
  };
  const bool agency_accepts = has(feed.agency, kAccepted);
  const bool route_accepts = has(feed.routes, kAccepted);
  const bool route_refuses = has(feed.routes, kNotAccepted);
  const bool products = !feed.fare_products.empty();
  IdSet contactless_media;
  for (const k2::FareMediaRecord& m : feed.fare_media) {
    if (m.fare_media_type == kContactlessMedia) contactless_media.insert(m.fare_media_id);
  }
  // The file name is left empty because these findings rest on several files together.
  auto feed_notice = [&](std::string_view rule) {
    raise_at(family.findings, {.type = EntityType::Feed, .file = ""}, {.rule = rule});
  };
  // The unavailable media file is asked about only when a finding would otherwise follow. Both
  // XFL_028 and XFL_029 can be raised for one feed.
  if (contactless_media.empty()) {
    // Media that could not be read may be contactless.
    if ((agency_accepts || route_accepts) && products &&
        family.skips_for_unavailable("K4::cemv_fares::contactless_media", {"fare_media.txt"})) {
      return;
    }
    if (agency_accepts && products) {
      feed_notice("XFL_028");
    }
    if (route_accepts && products) {
      feed_notice("XFL_029");
    }
    return;
  }
  // The availability call stands last so that it runs only when no acceptance was found. A skip
  // here does not end the function; refusing routes are still checked.
  if (!agency_accepts && !route_accepts &&
      !family.skips_for_unavailable("K4::cemv_fares::cemv_support", {"agency.txt:agency_id", "routes.txt:route_id"})) {
    feed_notice("XFL_030");
  }
  if (!route_refuses) return;
  // Without products no leg rule can lead to contactless media, so the reach stays empty and no
  // route matches.
  const ContactlessReach reach = products ? contactless_reach(feed, contactless_media) : ContactlessReach{};
  // Whether some area of each route's stops is reached, decided once per route, not for each of its records.
  IdSet reached_by_area;
  // Walking the stop times is the costly part and is needed only if some rule names an area.
  if (!reach.areas.empty()) {
    for (const auto& [route_id, areas] : route_areas(feed)) {
      if (std::any_of(areas.begin(), areas.end(), [&](std::string_view a) { return reach.areas.contains(a); })) {
        reached_by_area.insert(route_id);
      }
    }
  }
  for (const k2::RouteRecord& r : feed.routes) {
    if (r.cemv_support != kNotAccepted) continue;
    // Any one link is enough. A refusing route in network "N1" is reported when a contactless rule
    // names "N1", even if none of its stops lies in a reached area.
    const bool reached = reach.open_rule || (filled(r.network_id) && reach.networks.contains(*r.network_id)) ||
                         reached_by_area.contains(r.route_id);
    if (!reached) continue;
    raise_at(family.findings, {.type = EntityType::Route, .id = r.route_id, .file = "routes.txt"},
             {.rule = "XFL_027", .field = "cemv_support"});
  }
}

}  // namespace quellard::k4
