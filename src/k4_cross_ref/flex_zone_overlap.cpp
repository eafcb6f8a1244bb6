// K4::flex_zone_overlap: within one trip, two flexible-service visits of different zones that are served at the
// same time, offer the same service and whose zones intersect.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "core/entity_place.hpp"
#include "i18n/turkish_values.hpp"
#include "k1_parse/polygon_checks.hpp"
#include "k4_cross_ref/families.hpp"

namespace quellard::k4 {

namespace {

// One stop_times row with a known zone and a full window. The id and the zone are borrowed from
// the feed and the graph. Rows are filled by position, so reordering the fields, above all the two
// flags, would swap meanings without a compile error.
struct FlexZoneVisit {
  std::string_view location_id;
  const k1::GeojsonZone* zone = nullptr;
  // Seconds in 64 bits, so that no window wraps.
  std::uint64_t window_start = 0;
  // The window's end is exclusive when windows are compared.
  std::uint64_t window_end = 0;
  bool pickup_possible = true;
  bool drop_off_possible = true;
  std::uint32_t line = 0;
};

// Even-odd ray crossing; every point of the ring takes part, a closing point included.
bool point_in_ring(const k1::GeoPoint& point, const std::vector<k1::GeoPoint>& ring) {
  const double x = point[0];
  const double y = point[1];
  bool inside = false;
  // j starts at the last point, so the edge from last to first is tested even if the ring is not
  // closed. If it is closed, that edge has no height and changes nothing. An empty ring skips the
  // loop, so the wrapped j is never used.
  for (std::size_t i = 0, j = ring.size() - 1; i < ring.size(); j = i++) {
    const k1::GeoPoint& pi = ring[i];
    const k1::GeoPoint& pj = ring[j];
    // Exactly one end must lie above y, which counts a shared vertex once and rules out a zero
    // divisor. In the square (0,0), (4,0), (4,4), (0,4), the point (1,2) passes the test for the
    // side x = 4 but not for x = 0: one flip, so inside.
    if ((pi[1] > y) != (pj[1] > y) && x < (pj[0] - pi[0]) * (y - pi[1]) / (pj[1] - pi[1]) + pi[0]) {
      inside = !inside;
    }
  }
  return inside;
}

struct Edge {
  double min_x, max_x, min_y, max_y;
  std::size_t start;  // the edge runs from ring[start] to ring[start + 1]
};

// Gives one edge fewer than there are points and, unlike point_in_ring, adds no closing edge. The
// ring must not be empty, or the reserve size would wrap; zones_intersect passes on rings of three
// points or more.
std::vector<Edge> edges_of(const std::vector<k1::GeoPoint>& ring) {
  std::vector<Edge> edges;
  edges.reserve(ring.size() - 1);
  for (std::size_t k = 0; k + 1 < ring.size(); ++k) {
    const k1::GeoPoint& p = ring[k];
    const k1::GeoPoint& q = ring[k + 1];
    edges.push_back({std::min(p[0], q[0]), std::max(p[0], q[0]), std::min(p[1], q[1]), std::max(p[1], q[1]), k});
  }
  return edges;
}

// Compared with NaN, every ordering test is false, which would break the strict ordering std::sort
// needs in rings_cross.
bool all_finite(const std::vector<k1::GeoPoint>& ring) {
  return std::all_of(ring.begin(), ring.end(),
                     [](const k1::GeoPoint& p) { return std::isfinite(p[0]) && std::isfinite(p[1]); });
}

// True when some edge of one ring properly crosses an edge of the other. Only edges whose boxes meet are tested
// exactly: sorted by their smallest first coordinate, the candidates of an edge form one run.
bool rings_cross(const std::vector<k1::GeoPoint>& a, const std::vector<k1::GeoPoint>& b) {
  if (!all_finite(a) || !all_finite(b)) {
    // Boxes of coordinates that are not numbers cannot be ordered; every edge pair is tested.
    for (std::size_t k = 0; k + 1 < a.size(); ++k) {
      for (std::size_t m = 0; m + 1 < b.size(); ++m) {
        if (k1::segments_cross_strictly(a[k], a[k + 1], b[m], b[m + 1])) return true;
      }
    }
    return false;
  }
  std::vector<Edge> b_edges = edges_of(b);
  std::sort(b_edges.begin(), b_edges.end(), [](const Edge& l, const Edge& r) { return l.min_x < r.min_x; });
  for (const Edge& e : edges_of(a)) {
    for (const Edge& f : b_edges) {
      // Later edges start at least as far right, so none of them can meet e. If e spans 2 to 5 in
      // x, an edge starting at 6 ends the scan.
      if (f.min_x > e.max_x) break;
      // An edge that ends left of e is only skipped, because the sort says nothing about max_x.
      // Boxes that merely touch go on to the exact test.
      if (f.max_x < e.min_x || f.max_y < e.min_y || f.min_y > e.max_y) continue;
      if (k1::segments_cross_strictly(a[e.start], a[e.start + 1], b[f.start], b[f.start + 1])) return true;
    }
  }
  return false;
}

bool zones_intersect(const k1::GeojsonZone& a, const k1::GeojsonZone& b) {
  // Cheap rejection before any ring is read; it relies on the boxes enclosing the outer rings.
  // Boxes sharing just a border are not rejected.
  if (a.bbox_max[0] < b.bbox_min[0] || a.bbox_max[1] < b.bbox_min[1] || b.bbox_max[0] < a.bbox_min[0] ||
      b.bbox_max[1] < a.bbox_min[1]) {
    return false;
  }
  for (const auto& ring_a : a.outer_rings) {
    // Fewer than three points enclose no area. The test also keeps the ring's first point and the
    // edge count valid below.
    if (ring_a.size() < 3) continue;
    for (const auto& ring_b : b.outer_rings) {
      if (ring_b.size() < 3) continue;
      // If no edges cross, the rings are either apart or one lies within the other, so one point
      // of each settles it. Both directions are needed because either ring may be the inner one.
      if (rings_cross(ring_a, ring_b) || point_in_ring(ring_a[0], ring_b) || point_in_ring(ring_b[0], ring_a)) {
        return true;
      }
    }
  }
  return false;
}

// The test is symmetric, and the same two zones meet in many trips: each pair is decided once.
class IntersectionCache {
 public:
  bool intersect(const k1::GeojsonZone* a, const k1::GeojsonZone* b) {
    // Ordering by address gives (a, b) and (b, a) one key. The zones must therefore stay where
    // they are while the cache lives.
    if (b < a) std::swap(a, b);
    // The false is a placeholder, replaced at once for a new pair; a known pair returns its stored
    // answer.
    auto [it, inserted] = known_.try_emplace({a, b}, false);
    if (inserted) it->second = zones_intersect(*a, *b);
    return it->second;
  }

 private:
  struct PairHash {
    std::size_t operator()(const std::pair<const k1::GeojsonZone*, const k1::GeojsonZone*>& p) const noexcept {
      return std::hash<const void*>{}(p.first) * 31 + std::hash<const void*>{}(p.second);
    }
  };
  boost::unordered_flat_map<std::pair<const k1::GeojsonZone*, const k1::GeojsonZone*>, bool, PairHash> known_;
};

}  // namespace

// Collects the usable visits per trip, then reports at most one overlapping pair for each trip,
// the first in visit order.
void check_flex_zone_overlap(const k2::FeedTables& feed, const k3::EntityGraph& graph, FamilyNotices& family) {
  const k2::StopTimesIndex& st = feed.stop_times;
  if (graph.geojson_polygons.empty() || st.flex_rows.empty()) return;

  IdMap<std::vector<FlexZoneVisit>> visits_by_trip;
  for (const auto& [trip_id, range] : st.trip_ranges) {
    for (std::uint32_t i = range.start; i < range.end; ++i) {
      // flex_rows is keyed by file line, not by row index, hence the conversion.
      auto entry = st.flex_rows.find(st.line(i));
      if (entry == st.flex_rows.end()) continue;
      const k2::StopTimeFlex& f = *entry->second;
      // Without a zone and both ends of the window there is nothing to compare.
      if (!f.location_id || !f.start_pickup_drop_off_window || !f.end_pickup_drop_off_window) continue;
      auto zone = graph.geojson_polygons.find(*f.location_id);
      if (zone == graph.geojson_polygons.end()) continue;
      // Only type 1 rules a pickup or a drop-off out. Visits are appended in row order, which
      // later decides which pair is found first.
      visits_by_trip[trip_id].push_back({*f.location_id, &zone->second, f.start_pickup_drop_off_window->total_seconds(),
                                         f.end_pickup_drop_off_window->total_seconds(), f.pickup_type != 1u,
                                         f.drop_off_type != 1u, st.line(i)});
    }
  }

  std::vector<std::string_view> trips;
  trips.reserve(visits_by_trip.size());
  for (const auto& [trip_id, visits] : visits_by_trip) {
    if (visits.size() >= 2) trips.push_back(trip_id);
  }
  // Puts the notices in trip id order, whatever order the map yields.
  std::sort(trips.begin(), trips.end());

  // Shared by all trips, so a pair of zones that recurs is computed once.
  IntersectionCache cache;
  for (std::string_view trip_id : trips) {
    const std::vector<FlexZoneVisit>& v = visits_by_trip.find(trip_id)->second;
    auto first_overlap = [&]() -> std::optional<std::pair<std::size_t, std::size_t>> {
      for (std::size_t i = 0; i < v.size(); ++i) {
        for (std::size_t j = i + 1; j < v.size(); ++j) {
          const FlexZoneVisit& a = v[i];
          const FlexZoneVisit& b = v[j];
          // Windows that only touch do not overlap: 08:00-10:00 and 10:00-12:00 fail because 36000
          // < 36000 is false. 08:00-10:00 and 09:00-11:00 pass.
          if (!(b.window_start < a.window_end && a.window_start < b.window_end)) continue;
          // Both visits must allow pickup, or both drop-off; one offering only pickup and one only
          // drop-off do not conflict.
          if (!((a.pickup_possible && b.pickup_possible) || (a.drop_off_possible && b.drop_off_possible))) continue;
          if (a.location_id == b.location_id) continue;
          // The geometry comes last, after the cheap tests have discarded what they can.
          if (cache.intersect(a.zone, b.zone)) return std::make_pair(i, j);
        }
      }
      return std::nullopt;
    };
    const auto pair = first_overlap();
    if (!pair) continue;
    // The first index is the smaller one, so b is the later visit and its line is the one
    // reported.
    const FlexZoneVisit& a = v[pair->first];
    const FlexZoneVisit& b = v[pair->second];
    const std::string zones = i18n::turkish::zone_pair(a.location_id, b.location_id);
    const std::string id(trip_id);
    raise_at(family.findings, {.type = EntityType::Trip, .id = id, .file = "stop_times.txt", .line = b.line},
             {.rule = "STM_060",
              .field = "location_id",
              .observed = zones,
              .args = {{"zone_a", a.location_id}, {"zone_b", b.location_id}}});
  }
}

}  // namespace quellard::k4
