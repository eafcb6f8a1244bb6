// The task "K6::geo_stops": proximity and plausibility of stop coordinates.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>
#include <fmt/compile.h>
#include <fmt/format.h>

#include "core/notice_cap.hpp"
#include "core/text.hpp"
#include "core/stage_timer.hpp"
#include "i18n/turkish_values.hpp"
#include "k6_analytics/geo_speed/geo_common.hpp"
#include "k6_analytics/geometry.hpp"
#include "k6_analytics/k6.hpp"
#include "k6_analytics/tasks.hpp"
#include "k6_analytics/entity_place.hpp"

namespace quellard::k6 {

namespace {

std::string_view stop_label(const k2::StopRecord& stop) {
  return stop.stop_name && !stop.stop_name->empty() ? std::string_view(*stop.stop_name)
                                                    : std::string_view(stop.stop_id);
}

// IEEE total order of doubles, as the sorts of this task use it.
bool total_less(double a, double b) {
  auto key = [](double d) {
    std::int64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
  };
  return key(a) < key(b);
}

struct ProximityEntry {
  double lat;
  double lon;
  const k2::StopRecord* stop;
};

// A cell of the grid over points on the unit sphere.
struct Cell {
  std::int64_t x, y, z;
  friend bool operator==(const Cell&, const Cell&) = default;
};
struct CellHash {
  std::size_t operator()(const Cell& c) const noexcept {
    std::uint64_t h = static_cast<std::uint64_t>(c.x) * 0x9E3779B97F4A7C15ull;
    h ^= static_cast<std::uint64_t>(c.y) + 0x7F4A7C159E3779B9ull + (h << 6) + (h >> 2);
    h ^= static_cast<std::uint64_t>(c.z) + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    return static_cast<std::size_t>(h);
  }
};

std::string_view parent_station(const k2::StopRecord& stop) {
  const std::optional<std::string_view> cell = stop.row.get("parent_station");
  return cell ? trim_white_space(*cell) : std::string_view();
}

// True when the sweep compares the two stops at all: same kind (stops or stations), neither the other's parent,
// no shared parent.
bool comparable(const k2::StopRecord& a, const k2::StopRecord& b) {
  const std::uint32_t ta = a.location_type.value_or(0);
  const std::uint32_t tb = b.location_type.value_or(0);
  if (!((ta == 0 && tb == 0) || (ta == 1 && tb == 1))) return false;
  const std::string_view pa = parent_station(a);
  const std::string_view pb = parent_station(b);
  if (!pa.empty() && pa == b.stop_id) return false;
  if (!pb.empty() && pb == a.stop_id) return false;
  return !(!pa.empty() && !pb.empty() && pa == pb);
}

// The stops at one point (equal values, so -0 and 0 meet) and of one kind, stops or stations; members ascending
// in sweep order.
struct PointGroup {
  double lat;
  double lon;
  Cell cell;
  std::vector<std::uint32_t> members{};
  // For each member, the position of the next member whose parent station differs from its own.
  std::vector<std::uint32_t> next_other_parent{};
};

struct PointKey {
  std::uint64_t lat_bits, lon_bits;
  bool station;
  friend bool operator==(const PointKey&, const PointKey&) = default;
};
struct PointKeyHash {
  std::size_t operator()(const PointKey& k) const noexcept {
    std::uint64_t h = k.lat_bits * 0x9E3779B97F4A7C15ull;
    h ^= k.lon_bits + 0x7F4A7C159E3779B9ull + (h << 6) + (h >> 2);
    return static_cast<std::size_t>(h ^ static_cast<std::uint64_t>(k.station));
  }
};

std::uint64_t value_bits(double d) {
  if (d == 0.0) d = 0.0;  // -0 is the same place
  std::uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  return bits;
}

// The stops and stations with coordinates, in latitude order, ties in stops.txt order: the other location types
// never pair.
std::vector<ProximityEntry> sweep_entries(const FeedTables& feed) {
  std::vector<ProximityEntry> entries;
  entries.reserve(feed.stops.size());
  for (const k2::StopRecord& stop : feed.stops) {
    const std::uint32_t type = stop.location_type.value_or(0);
    if (type > 1) continue;
    if (const std::optional<LatLon> c = resolve_stop_coords(stop)) entries.push_back({c->lat, c->lon, &stop});
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const ProximityEntry& a, const ProximityEntry& b) { return total_less(a.lat, b.lat); });
  return entries;
}

// STP_016 and STP_017. The pairs are those of a sweep in latitude order, each stop against the later stops within
// the latitude window; de-duplication keeps one finding of each rule per stop id, the one of the pair met first by
// the stop of that id on the lowest line, so only those are built. Only stops and stations ever pair (each with its
// own kind). Stops at one point are taken together, and a grid over the points on the unit sphere finds the near
// points, so that stops sharing one point or one parallel cost no more than stops spread out; the chord between
// two points is what the great-circle distance grows with.
class ProximitySweep {
 public:
  ProximitySweep(std::vector<ProximityEntry> entries, double too_close_m)
      : entries_(std::move(entries)), too_close_m_(too_close_m), limit_km_(too_close_m / 1000.0),
        limit_m_(fmt::format("{:.0f}", too_close_m)), window_(too_close_m / 1000.0 / 111.0) {
    // Chord on the unit sphere of the limit, doubled; the cell must also hold identical points whatever the limit.
    cell_ = limit_km_ < 1000.0 ? 4.0 * std::sin(limit_km_ / kEarthDiameterKm) : 4.0;
    if (!(cell_ > 1e-9)) cell_ = 1e-9;
    group_points();
  }

  // For each stop, the partners of its two findings, kept for the lowest line of each stop id.
  void find_partners() {
    same_point_.assign(entries_.size(), kNone);
    too_close_.assign(entries_.size(), kNone);
    auto keep_lowest_line = [&](boost::unordered_flat_map<std::string_view, std::uint32_t>& first, std::uint32_t ia) {
      auto [it, added] = first.try_emplace(entries_[ia].stop->stop_id, ia);
      if (!added && entries_[ia].stop->line < entries_[it->second].stop->line) it->second = ia;
    };
    for (std::uint32_t ia = 0; ia < entries_.size(); ++ia) {
      const ProximityEntry& a = entries_[ia];
      if (near_null_island(a.lat, a.lon)) continue;
      const std::uint32_t g = group_of_[ia];
      std::uint32_t same = first_partner(groups_[g], ia), close = kNone;
      for (const Near& n : near_of(g)) {
        const std::uint32_t ib = first_partner(groups_[n.group], ia);
        if (ib == kNone) continue;
        std::uint32_t& best = n.km == 0.0 ? same : close;
        best = std::min(best, ib);
      }
      same_point_[ia] = same;
      too_close_[ia] = close;
      if (same != kNone) keep_lowest_line(first_same_, ia);
      if (close != kNone) keep_lowest_line(first_close_, ia);
    }
  }

  // The findings of each stop kept, in the order of their partners.
  void raise(NoticeSink& findings) const {
    for (std::uint32_t ia = 0; ia < entries_.size(); ++ia) {
      const std::string& id_a = entries_[ia].stop->stop_id;
      std::uint32_t same = same_point_[ia], close = too_close_[ia];
      if (same != kNone && first_same_.at(id_a) != ia) same = kNone;
      if (close != kNone && first_close_.at(id_a) != ia) close = kNone;
      if (same != kNone && (close == kNone || same < close)) {
        raise_same_point(findings, ia, same);
        if (close != kNone) raise_too_close(findings, ia, close);
      } else if (close != kNone) {
        raise_too_close(findings, ia, close);
        if (same != kNone) raise_same_point(findings, ia, same);
      }
    }
  }

 private:
  static constexpr std::uint32_t kNone = UINT32_MAX;

  // Another group near a group, with the distance from it.
  struct Near {
    std::uint32_t group;
    double km;
  };

  Cell cell_of(double lat, double lon) const {
    const double phi = lat * kDegToRad;
    const double lambda = lon * kDegToRad;
    const double x = std::cos(phi) * std::cos(lambda);
    const double y = std::cos(phi) * std::sin(lambda);
    const double z = std::sin(phi);
    return Cell{static_cast<std::int64_t>(std::floor(x / cell_)), static_cast<std::int64_t>(std::floor(y / cell_)),
                static_cast<std::int64_t>(std::floor(z / cell_))};
  }

  // The stops gathered by point and kind, the groups placed in the grid.
  void group_points() {
    parents_.resize(entries_.size());
    group_of_.resize(entries_.size());
    // No more groups than stops: grown a group at a time, the list was held twice over, at twice its size, while it
    // moved.
    groups_.reserve(entries_.size());
    {
      boost::unordered_flat_map<PointKey, std::uint32_t, PointKeyHash> by_point;
      for (std::size_t i = 0; i < entries_.size(); ++i) {
        const ProximityEntry& e = entries_[i];
        parents_[i] = parent_station(*e.stop);
        const PointKey key{value_bits(e.lat), value_bits(e.lon), e.stop->location_type.value_or(0) == 1};
        auto [it, added] = by_point.try_emplace(key, static_cast<std::uint32_t>(groups_.size()));
        if (added) groups_.push_back({.lat = e.lat, .lon = e.lon, .cell = cell_of(e.lat, e.lon)});
        group_of_[i] = it->second;
        groups_[it->second].members.push_back(static_cast<std::uint32_t>(i));
      }
    }
    grid_.reserve(groups_.size());
    for (std::uint32_t g = 0; g < groups_.size(); ++g) {
      PointGroup& group = groups_[g];
      grid_[group.cell].push_back(g);
      const std::size_t n = group.members.size();
      group.next_other_parent.assign(n, static_cast<std::uint32_t>(n));
      for (std::size_t k = n - 1; k-- > 0;) {
        group.next_other_parent[k] = parents_[group.members[k]] == parents_[group.members[k + 1]]
                                         ? group.next_other_parent[k + 1]
                                         : static_cast<std::uint32_t>(k + 1);
      }
    }
    near_groups_.resize(groups_.size());
    near_done_.assign(groups_.size(), false);
  }

  // The first member of `group` after entry `ia` in sweep order that the sweep compares with it, or none.
  std::uint32_t first_partner(const PointGroup& group, std::uint32_t ia) const {
    const k2::StopRecord& a = *entries_[ia].stop;
    const std::string_view pa = parents_[ia];
    std::size_t k = static_cast<std::size_t>(std::upper_bound(group.members.begin(), group.members.end(), ia) -
                                             group.members.begin());
    while (k < group.members.size()) {
      const std::uint32_t ib = group.members[k];
      if (comparable(a, *entries_[ib].stop)) return ib;
      const std::string_view pb = parents_[ib];
      // Every later member with the same parent fails the same way.
      k = !pb.empty() && (pb == pa || pb == a.stop_id) ? group.next_other_parent[k] : k + 1;
    }
    return kNone;
  }

  // The other groups near group `g`, found once per group.
  const std::vector<Near>& near_of(std::uint32_t g) {
    if (near_done_[g]) return near_groups_[g];
    near_done_[g] = true;
    const PointGroup& p = groups_[g];
    const bool station = entries_[p.members.front()].stop->location_type.value_or(0) == 1;
    for (std::int64_t dx = -1; dx <= 1; ++dx) {
      for (std::int64_t dy = -1; dy <= 1; ++dy) {
        for (std::int64_t dz = -1; dz <= 1; ++dz) {
          auto it = grid_.find(Cell{p.cell.x + dx, p.cell.y + dy, p.cell.z + dz});
          if (it == grid_.end()) continue;
          for (std::uint32_t q : it->second) {
            const PointGroup& other = groups_[q];
            if (q == g || other.lat - p.lat > window_) continue;
            if ((entries_[other.members.front()].stop->location_type.value_or(0) == 1) != station) continue;
            const double d = haversine_km(p.lat, p.lon, other.lat, other.lon);
            if (d == 0.0 || d < limit_km_) near_groups_[g].push_back({q, d});
          }
        }
      }
    }
    return near_groups_[g];
  }

  void raise_same_point(NoticeSink& findings, std::uint32_t ia, std::uint32_t same) const {
    const ProximityEntry& a = entries_[ia];
    const ProximityEntry& b = entries_[same];
    const std::string& id_b = b.stop->stop_id;
    // Raised for every stop of a point many share: the coordinates are written only for a finding the cap lets in.
    raise_at(
        findings, at_stop(*a.stop),
        {.rule = "STP_016",
         .field = "stop_lat|stop_lon",
         .observed = [&] { return fmt::format("({}, {}) == '{}'", plain_number(a.lat), plain_number(a.lon), id_b); },
         .args = {{"stop_name", stop_label(*a.stop)}, {"other_name", stop_label(*b.stop)}, {"other_id", id_b}},
         .lazy_args = {{"lat", [&] { return fmt::format(FMT_COMPILE("{:.5f}"), a.lat); }},
                       {"lon", [&] { return fmt::format(FMT_COMPILE("{:.5f}"), a.lon); }}}});
  }

  void raise_too_close(NoticeSink& findings, std::uint32_t ia, std::uint32_t close) const {
    const ProximityEntry& a = entries_[ia];
    const ProximityEntry& b = entries_[close];
    const std::string& id_b = b.stop->stop_id;
    const auto distance = [&] { return fmt::format("{:.1f}", haversine_km(a.lat, a.lon, b.lat, b.lon) * 1000.0); };
    raise_at(findings, at_stop(*a.stop),
             {.rule = "STP_017",
              .field = "stop_lat|stop_lon",
              .observed = [&] { return fmt::format("{}m → '{}'", distance(), id_b); },
              .expected = [&] { return fmt::format("> {}m", limit_m_); },
              .args = {{"stop_name", stop_label(*a.stop)},
                       {"other_name", stop_label(*b.stop)},
                       {"other_id", id_b},
                       {"limit_m", limit_m_}},
              .lazy_args = {{"distance_m", distance}}});
  }

  const std::vector<ProximityEntry> entries_;
  const double too_close_m_;
  const double limit_km_;
  const std::string limit_m_;  // too_close_m_ as the findings show it
  const double window_;
  double cell_;
  std::vector<std::string_view> parents_;
  std::vector<std::uint32_t> group_of_;
  std::vector<PointGroup> groups_;
  boost::unordered_flat_map<Cell, std::vector<std::uint32_t>, CellHash> grid_;
  std::vector<std::vector<Near>> near_groups_;
  std::vector<bool> near_done_;
  std::vector<std::uint32_t> same_point_, too_close_;
  boost::unordered_flat_map<std::string_view, std::uint32_t> first_same_, first_close_;
};

void proximity_sweep(const FeedTables& feed, const ValidationConfig& config, NoticeSink& findings) {
  std::vector<ProximityEntry> entries = sweep_entries(feed);
  if (entries.size() < 2) return;
  ProximitySweep sweep(std::move(entries), config.stop_too_close_m);
  sweep.find_partners();
  sweep.raise(findings);
}

std::vector<LatLon> collect_stop_coords(const std::vector<k2::StopRecord>& stops) {
  std::vector<LatLon> out;
  out.reserve(stops.size());
  for (const k2::StopRecord& stop : stops) {
    if (const std::optional<LatLon> c = resolve_stop_coords(stop)) out.push_back(*c);
  }
  return out;
}

BoundingBox bounding_box(const std::vector<LatLon>& coords) {
  BoundingBox box{coords[0].lat, coords[0].lat, coords[0].lon, coords[0].lon};
  for (const LatLon& c : coords) {
    box.min_lat = std::min(box.min_lat, c.lat);
    box.max_lat = std::max(box.max_lat, c.lat);
    box.min_lon = std::min(box.min_lon, c.lon);
    box.max_lon = std::max(box.max_lon, c.lon);
  }
  return box;
}

double extent_km(const BoundingBox& box) { return haversine_km(box.min_lat, box.min_lon, box.max_lat, box.max_lon); }

// GEO_002: stops far from the feed's median point.
void far_from_median(const FeedTables& feed, const std::vector<LatLon>& coords, NoticeSink& findings) {
  const std::size_t n = coords.size();
  if (n < 3) return;
  std::vector<double> lats(n);
  std::vector<double> lons(n);
  for (std::size_t i = 0; i < n; ++i) {
    lats[i] = coords[i].lat;
    lons[i] = coords[i].lon;
  }
  std::sort(lats.begin(), lats.end(), total_less);
  std::sort(lons.begin(), lons.end(), total_less);
  const double med_lat = lats[n / 2];
  const double med_lon = lons[n / 2];
  double limit = 200.0;
  if (n >= 100) {
    std::vector<double> dists(n);
    for (std::size_t i = 0; i < n; ++i) dists[i] = haversine_km(med_lat, med_lon, coords[i].lat, coords[i].lon);
    std::sort(dists.begin(), dists.end(), total_less);
    const auto at = static_cast<std::size_t>(static_cast<double>(n) * 0.99);
    limit = std::max(3.0 * dists[at], 200.0);
  }
  for (const k2::StopRecord& stop : feed.stops) {
    if (stop.stop_id.empty() || !stop.stop_lat || !stop.stop_lon) continue;
    const double lat = *stop.stop_lat;
    const double lon = *stop.stop_lon;
    if (near_null_island(lat, lon)) continue;
    const double d = haversine_km(lat, lon, med_lat, med_lon);
    if (!(d > limit)) continue;
    if (Notice* n = raise_at(findings, at_stop(stop),
                             {.rule = "GEO_002",
                              .field = "stop_lat|stop_lon",
                              .observed = i18n::turkish::position_from_median(lat, lon, d),
                              .expected = i18n::turkish::within_km_of_median(limit),
                              .args = {{"stop", stop_label(stop)},
                                       {"distance_km", fmt::format("{:.0f}", d)},
                                       {"limit_km", fmt::format("{:.0f}", limit)}}})) {
      n->set_detail("dist_km", fmt::format("{:.1f}", d));
      n->set_detail("med_lat", fmt::format("{:.6f}", med_lat));
      n->set_detail("med_lon", fmt::format("{:.6f}", med_lon));
    }
  }
}

// GEO_014: the stops span a very wide area.
void wide_extent(const std::vector<LatLon>& coords, NoticeSink& findings) {
  if (coords.empty()) return;
  const BoundingBox box = bounding_box(coords);
  const double extent = extent_km(box);
  if (!(extent > 500.0)) return;
  const std::string extent_text = fmt::format("{:.0f}", extent);
  raise_at(findings, {.file = "stops.txt"},
           {.rule = "GEO_014",
            .observed = extent_text + " km",
            .args = {{"extent_km", extent_text},
                     {"from", fmt::format("{:.3f},{:.3f}", box.min_lat, box.min_lon)},
                     {"to", fmt::format("{:.3f},{:.3f}", box.max_lat, box.max_lon)}}});
}

// GEO_018: every stop within a tiny area.
void tiny_extent(const std::vector<LatLon>& coords, NoticeSink& findings) {
  if (coords.size() < 3) return;
  const double extent = extent_km(bounding_box(coords));
  if (!(extent < 0.2)) return;
  const double metres = extent * 1000.0;
  raise_at(findings, {.file = ""},
           {.rule = "GEO_018",
            .observed = fmt::format("{:.0f}m", metres),
            .expected = "≥200m",
            .args = {{"stops", std::to_string(coords.size())},
                     {"extent_m", std::to_string(static_cast<std::int64_t>(metres))}}});
}

// Calls `check` with each stop that has an id and a typed latitude (and longitude, when `needs_lon`).
template <class F>
void for_each_typed_stop(const FeedTables& feed, bool needs_lon, F check) {
  for (const k2::StopRecord& stop : feed.stops) {
    if (stop.stop_id.empty() || !stop.stop_lat) continue;
    if (needs_lon && !stop.stop_lon) continue;
    check(stop);
  }
}

// A finding of `rule` on the stop's position, `observed` its coordinates as the rule shows them.
void flag_stop_position(NoticeSink& findings, std::string_view rule, const k2::StopRecord& stop, std::string_view field,
                        const std::string& observed) {
  raise_at(findings, at_stop(stop),
           {.rule = rule, .field = field, .observed = observed, .args = {{"stop", stop_label(stop)}}});
}

// GEO_015, GEO_016, GEO_022.
void stop_plausibility(const FeedTables& feed, NoticeSink& findings) {
  const bool japanese = !feed.feed_info.empty() && feed.feed_info.front().feed_lang.starts_with("ja");
  if (japanese) {
    for_each_typed_stop(feed, true, [&](const k2::StopRecord& stop) {
      const double lat = *stop.stop_lat;
      const double lon = *stop.stop_lon;
      if (lat >= 20.25 && lat <= 45.33 && lon >= 122.56 && lon <= 153.59) return;
      flag_stop_position(findings, "GEO_015", stop, "stop_lat|stop_lon", fmt::format("{:.6f},{:.6f}", lat, lon));
    });
  }
  for_each_typed_stop(feed, true, [&](const k2::StopRecord& stop) {
    const double lat = *stop.stop_lat;
    const double lon = *stop.stop_lon;
    if (!near_null_island(lat, lon)) return;
    flag_stop_position(findings, "GEO_016", stop, "stop_lat|stop_lon", fmt::format("{:.6f},{:.6f}", lat, lon));
  });
  for_each_typed_stop(feed, false, [&](const k2::StopRecord& stop) {
    const double lat = *stop.stop_lat;
    if (!(std::fabs(lat) > 89.0)) return;
    flag_stop_position(findings, "GEO_022", stop, "stop_lat", fmt::format("{:.6f}", lat));
  });
}

// GEO_019: whole-degree coordinates.
void integer_coordinates(const FeedTables& feed, NoticeSink& findings) {
  auto whole = [](double v) { return std::fabs(v - std::round(v)) < 1e-9; };
  for_each_typed_stop(feed, true, [&](const k2::StopRecord& stop) {
    const double lat = *stop.stop_lat;
    const double lon = *stop.stop_lon;
    if (near_null_island(lat, lon) || !whole(lat) || !whole(lon)) return;
    flag_stop_position(findings, "GEO_019", stop, "stop_lat|stop_lon", fmt::format("{:.0f},{:.0f}", lat, lon));
  });
}

void geo_stops_body(const FeedTables& feed, const ValidationConfig& config, NoticeSink& findings) {
  {
    StageTimer timer("K6::geo::stp_017");
    proximity_sweep(feed, config, findings);
  }
  StageTimer timer("K6::geo::geo_002_014");
  const std::vector<LatLon> coords = collect_stop_coords(feed.stops);
  far_from_median(feed, coords, findings);
  wide_extent(coords, findings);
  stop_plausibility(feed, findings);
  tiny_extent(collect_stop_coords(feed.stops), findings);
  integer_coordinates(feed, findings);
}

}  // namespace

NoticeList geo_stops(const FeedTables& feed, const DerivedData&, const ValidationConfig& config) {
  StageTimer timer("K6::geo_stops");
  NoticeList notices;
  NoticeSink findings(kK6Findings, notices);
  geo_stops_body(feed, config, findings);
  return notices;
}

}  // namespace quellard::k6
