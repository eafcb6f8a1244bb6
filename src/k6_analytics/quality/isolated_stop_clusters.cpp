// VAT_005: small groups of stops that trips join among themselves but never to the main network.
#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <span>
#include <tuple>

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>
#include <fmt/format.h>

#include "core/entity_place.hpp"
#include "core/free_now.hpp"
#include "core/worker_pool.hpp"
#include "k6_analytics/geometry.hpp"
#include "k6_analytics/lookups.hpp"
#include "k6_analytics/k6.hpp"
#include "k6_analytics/quality/network_checks.hpp"
#include "k6_analytics/prefetch.hpp"

namespace quellard::k6::network_checks {

namespace {

constexpr double kNearMetres = 200.0;
constexpr std::size_t kMaxExamples = 200;

bool near(LatLon a, LatLon b) { return haversine_km(a.lat, a.lon, b.lat, b.lon) * 1000.0 <= kNearMetres; }

// The main network's stops in cubes of the 3-D space around the Earth, so that a stop is compared only with the
// main stops of its own and the 26 neighbouring cubes. A straight chord is never longer than the arc, so every
// main stop within 200 m lies in one of them. Points whose latitude lies beyond a pole or whose longitude is far
// outside one turn are kept apart and compared with every stop: the distance formula treats them differently from
// their place in space.
class MainStopIndex {
 public:
  explicit MainStopIndex(const std::vector<LatLon>& points) {
    for (const LatLon& p : points) {
      if (!std::isfinite(p.lat) || !std::isfinite(p.lon)) continue;  // never near anything
      if (std::fabs(p.lat) > 90.0 || std::fabs(p.lon) > 360.0) {
        odd_.push_back(p);
      } else {
        cells_[cell_of(p)].push_back(p);
      }
    }
    all_ = &points;
  }

  bool has_near(LatLon q) const {
    if (!std::isfinite(q.lat) || !std::isfinite(q.lon)) return false;
    for (const LatLon& p : odd_) {
      if (near(q, p)) return true;
    }
    if (std::fabs(q.lat) > 90.0 || std::fabs(q.lon) > 360.0) {
      return std::any_of(all_->begin(), all_->end(), [&](const LatLon& p) { return near(q, p); });
    }
    const Cell c = cell_of(q);
    for (int dx = -1; dx <= 1; ++dx) {
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dz = -1; dz <= 1; ++dz) {
          auto it = cells_.find(Cell{std::get<0>(c) + dx, std::get<1>(c) + dy, std::get<2>(c) + dz});
          if (it == cells_.end()) continue;
          for (const LatLon& p : it->second) {
            if (near(q, p)) return true;
          }
        }
      }
    }
    return false;
  }

 private:
  using Cell = std::tuple<std::int64_t, std::int64_t, std::int64_t>;
  struct CellHash {
    std::size_t operator()(const Cell& c) const noexcept {
      std::size_t h = std::hash<std::int64_t>{}(std::get<0>(c));
      h ^= std::hash<std::int64_t>{}(std::get<1>(c)) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
      h ^= std::hash<std::int64_t>{}(std::get<2>(c)) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
      return h;
    }
  };
  // Wider than 200 m, so that rounding never moves a near pair two cubes apart.
  static constexpr double kCellKm = 0.25;
  static constexpr double kRadiusKm = kEarthDiameterKm / 2;

  static Cell cell_of(LatLon p) {
    const double lat = p.lat * kDegToRad;
    const double lon = p.lon * kDegToRad;
    const double x = kRadiusKm * std::cos(lat) * std::cos(lon);
    const double y = kRadiusKm * std::cos(lat) * std::sin(lon);
    const double z = kRadiusKm * std::sin(lat);
    return {static_cast<std::int64_t>(std::floor(x / kCellKm)), static_cast<std::int64_t>(std::floor(y / kCellKm)),
            static_cast<std::int64_t>(std::floor(z / kCellKm))};
  }

  boost::unordered_flat_map<Cell, std::vector<LatLon>, CellHash> cells_;
  std::vector<LatLon> odd_;
  const std::vector<LatLon>* all_ = nullptr;
};

// A stop index hashed as its stop_id text, so that a set of indices lies out exactly as the set of texts would.
struct StopTextHash {
  const std::vector<std::size_t>* text_hash = nullptr;
  std::size_t operator()(std::uint32_t stop) const noexcept { return (*text_hash)[stop]; }
};
using StopIndexSet = boost::unordered_flat_set<std::uint32_t, StopTextHash>;

// The pairs of consecutive usable stops, each once, in the order they first occur in trip_runs. A repeated pair
// adds nothing, and so does a run with the stops of an earlier run: only the first run of each stop pattern is
// read, in order. Most repeats follow a stop by the stop that followed it last time, which is skipped before the
// set of pairs is asked. The runs are read in parts on the pool, each part's pairs in the order they first occur in
// it; taken in part order, the first of each pair is where it first occurs at all.
std::vector<std::uint64_t> distinct_pairs(std::span<const std::pair<std::string_view, K6Index::Run>> all_runs,
                                          const StopPatterns& patterns, const std::vector<std::uint8_t>& usable) {
  const std::vector<std::uint32_t>& runs = patterns.first_runs;
  const auto stops = static_cast<std::uint32_t>(usable.size());
  auto is_usable = [&](std::uint32_t s) { return s < stops && usable[s] != 0; };
  constexpr std::size_t kRunsPerPart = 2048;
  constexpr std::size_t kMostParts = 16;
  const std::size_t parts = std::min(kMostParts, runs.size() / kRunsPerPart + 1);
  std::vector<std::vector<std::uint64_t>> part_pairs(parts);
  run_on_pool(parts, [&](std::size_t part) {
    constexpr std::uint32_t kNone = UINT32_MAX;
    std::vector<std::uint32_t> last_next(stops, kNone);
    boost::unordered_flat_set<std::uint64_t> seen;
    for (std::size_t k = runs.size() * part / parts, last = runs.size() * (part + 1) / parts; k < last; ++k) {
      if (k + kRowsAhead < last) prefetch_rows(all_runs[runs[k + kRowsAhead]].second);
      const auto& rows = all_runs[runs[k]].second;
      for (std::size_t i = 1; i < rows.size(); ++i) {
        const std::uint32_t a = rows[i - 1].stop_index, b = rows[i].stop_index;
        if (!is_usable(a) || !is_usable(b) || last_next[a] == b) continue;
        last_next[a] = b;
        const std::uint64_t pair = std::uint64_t{a} << 32 | b;
        if (seen.insert(pair).second) part_pairs[part].push_back(pair);
      }
    }
  });
  if (parts == 1) return std::move(part_pairs[0]);
  std::vector<std::uint64_t> pairs;
  boost::unordered_flat_set<std::uint64_t> seen;
  for (std::vector<std::uint64_t>& found : part_pairs) {
    for (std::uint64_t pair : found) {
      if (seen.insert(pair).second) pairs.push_back(pair);
    }
    free_now(found);
  }
  return pairs;
}

// The stops joined by pairs: the keys of the map from stop to its neighbours in order of insertion, and each
// stop's neighbours in `adjacent` from first[stop] to first[stop + 1].
struct StopGraph {
  std::vector<std::uint32_t> keys;
  std::vector<std::uint32_t> first;
  std::vector<std::uint32_t> adjacent;
};

// The graph of `pairs` over `stops` stops, each stop's neighbours in order of insertion (repeats left in); `keyed`
// is scratch of one flag per stop.
StopGraph graph_of(const std::vector<std::uint64_t>& pairs, std::uint32_t stops, std::vector<std::uint8_t>& keyed) {
  StopGraph g;
  g.first.assign(stops + 1, 0);
  std::fill(keyed.begin(), keyed.end(), 0);
  auto key = [&](std::uint32_t s) {
    if (!keyed[s]) {
      keyed[s] = 1;
      g.keys.push_back(s);
    }
  };
  for (std::uint64_t pair : pairs) {
    const auto a = static_cast<std::uint32_t>(pair >> 32), b = static_cast<std::uint32_t>(pair);
    key(a);
    key(b);
    ++g.first[a + 1];
    ++g.first[b + 1];
  }
  if (g.keys.size() <= 4) return g;
  for (std::uint32_t s = 0; s < stops; ++s) g.first[s + 1] += g.first[s];
  g.adjacent.resize(g.first[stops]);
  std::vector<std::uint32_t> next(g.first.begin(), g.first.end() - 1);
  for (std::uint64_t pair : pairs) {
    const auto a = static_cast<std::uint32_t>(pair >> 32), b = static_cast<std::uint32_t>(pair);
    g.adjacent[next[a]++] = b;
    g.adjacent[next[b]++] = a;
  }
  return g;
}

// Each stop's neighbours as its set would list them, the lists closed up in place.
void order_neighbours_as_sets(StopGraph& g, const StopTextHash& hash) {
  const auto stops = static_cast<std::uint32_t>(g.first.size() - 1);
  std::uint32_t from = 0, to = 0;
  for (std::uint32_t s = 0; s < stops; ++s) {
    const std::uint32_t end = g.first[s + 1];
    g.first[s] = to;
    if (end - from == 1) {
      g.adjacent[to++] = g.adjacent[from];
    } else if (end > from) {
      StopIndexSet set(0, hash);
      for (std::uint32_t i = from; i < end; ++i) set.insert(g.adjacent[i]);
      for (std::uint32_t next : set) g.adjacent[to++] = next;
    }
    from = end;
  }
  g.first[stops] = to;
  g.adjacent.resize(to);
  g.adjacent.shrink_to_fit();
}

// The connected components, one after another in `members`, component c from bounds[c] to bounds[c + 1].
struct Components {
  std::vector<std::uint32_t> members;
  std::vector<std::size_t> bounds{0};

  std::size_t count() const { return bounds.size() - 1; }
  std::span<const std::uint32_t> operator[](std::size_t c) const {
    return std::span<const std::uint32_t>(members.data() + bounds[c], members.data() + bounds[c + 1]);
  }
};

// The components of `g` over its `n` stops, each found by a depth-first walk from its first stop in `walk_order`;
// `visited` is scratch of one flag per stop.
Components components_of(const StopGraph& g, std::size_t n, const std::vector<std::uint32_t>& walk_order,
                         std::vector<std::uint8_t>& visited) {
  Components out;
  out.members.reserve(n);
  std::fill(visited.begin(), visited.end(), 0);
  std::vector<std::uint32_t> stack;
  for (std::uint32_t start : walk_order) {
    if (visited[start]) continue;
    stack.push_back(start);
    visited[start] = 1;
    while (!stack.empty()) {
      const std::uint32_t stop = stack.back();
      stack.pop_back();
      out.members.push_back(stop);
      for (std::uint32_t i = g.first[stop]; i < g.first[stop + 1]; ++i) {
        const std::uint32_t next = g.adjacent[i];
        if (!visited[next]) {
          visited[next] = 1;
          stack.push_back(next);
        }
      }
    }
    out.bounds.push_back(out.members.size());
  }
  return out;
}

// Each stop's coordinates: the last stops.txt record of its stop_id with coordinates gives them.
std::vector<std::optional<LatLon>> stop_coordinates(const Context& ctx, std::uint32_t stops) {
  std::vector<std::optional<LatLon>> coords(stops);
  const auto& stop_indices = ctx.feed.stop_times.stop_indices;
  for (const k2::StopRecord& stop : ctx.feed.stops) {
    std::optional<double> lat = stop.stop_lat, lon = stop.stop_lon;
    if (!lat || !lon) {
      lat = stop_coord_from_columns(stop, "stop_lat");
      lon = stop_coord_from_columns(stop, "stop_lon");
    }
    if (!lat || !lon) continue;
    auto at = stop_indices.find(std::string_view(stop.stop_id));
    if (at != stop_indices.end() && at->second < stops) coords[at->second] = LatLon{*lat, *lon};
  }
  return coords;
}

// The components smaller than the largest and than `limit` stops, none of whose stops lies near a stop of the main
// network (the last of the largest components).
std::vector<std::size_t> isolated_components(const Components& components, std::size_t limit,
                                             const std::vector<std::optional<LatLon>>& coords) {
  const std::size_t count = components.count();
  std::size_t largest = 0;
  for (std::size_t c = 0; c < count; ++c) largest = std::max(largest, components[c].size());
  std::size_t main = 0;
  for (std::size_t c = 0; c < count; ++c) {
    if (components[c].size() == largest) main = c;
  }
  std::vector<LatLon> main_coords;
  for (std::uint32_t stop : components[main]) {
    if (coords[stop]) main_coords.push_back(*coords[stop]);
  }
  const MainStopIndex main_index(main_coords);

  std::vector<std::size_t> isolated;
  for (std::size_t c = 0; c < count; ++c) {
    const auto stops_of = components[c];
    if (stops_of.size() >= largest || stops_of.size() > limit) continue;
    const bool near_main = std::any_of(stops_of.begin(), stops_of.end(), [&](std::uint32_t stop) {
      return coords[stop] && main_index.has_near(*coords[stop]);
    });
    if (!near_main) isolated.push_back(c);
  }
  return isolated;
}

// The one VAT_005 finding of the isolated components, listing their first stops.
void report_isolated(Context& ctx, const Components& components, const std::vector<std::size_t>& isolated) {
  const auto& intern = ctx.feed.stop_times.stop_intern;
  std::vector<std::string_view> examples;
  for (std::size_t c : isolated) {
    for (std::uint32_t stop : components[c]) {
      if (examples.size() == kMaxExamples) break;
      examples.push_back(intern[stop]);
    }
  }
  const std::string_view sample = intern[components[isolated.front()].front()];
  const std::string_view sample_name = ctx.index.stops.name(sample).value_or(sample);
  std::string listed;
  for (std::size_t i = 0; i < examples.size(); ++i) {
    if (i > 0) listed += ',';
    listed += examples[i];
  }
  if (Notice* notice = raise_at(ctx.findings, {.file = "stop_times.txt"},
                                {.rule = "VAT_005",
                                 .observed = fmt::format("{} / {}", examples.size(), isolated.size()),
                                 .args = {{"clusters", std::to_string(isolated.size())},
                                          {"stops", std::to_string(examples.size())},
                                          {"stop_name", sample_name},
                                          {"stop_id", sample}}})) {
    notice->set_detail("isolated_stops", std::move(listed));
  }
}

}  // namespace

void isolated_clusters(Context& ctx) {
  // The graph is walked in the order of a map from stop_id to the set of its neighbours' ids, each built as the
  // pairs of consecutive stops first occur in the order of trip_runs. The stops are their stop indices here
  // (stop_intern holds each text once); a hash set's layout follows only from its hashes and the order of its
  // insertions, so sets of indices hashed as their texts, built one at a time, give the same walk.
  const auto& intern = ctx.feed.stop_times.stop_intern;
  const auto stops = static_cast<std::uint32_t>(intern.size());
  // One flag per stop, used again as scratch by each step after the first.
  std::vector<std::uint8_t> flags(stops, 0);
  for (std::uint32_t s = 0; s < stops; ++s) flags[s] = !intern[s].empty();

  std::vector<std::uint64_t> pairs = distinct_pairs(ctx.index.trip_runs, *ctx.maps.stop_patterns, flags);
  StopGraph graph = graph_of(pairs, stops, flags);
  const std::size_t n = graph.keys.size();
  if (n <= 4) return;
  free_now(pairs);

  std::vector<std::size_t> text_hash(stops, 0);
  for (std::uint32_t s : graph.keys) text_hash[s] = k2::common::TextHash{}(intern[s]);
  const StopTextHash hash{&text_hash};
  order_neighbours_as_sets(graph, hash);
  std::vector<std::uint32_t> walk_order;
  {
    StopIndexSet keys(0, hash);
    for (std::uint32_t s : graph.keys) keys.insert(s);
    free_now(graph.keys);
    walk_order.assign(keys.begin(), keys.end());
  }

  const Components components = components_of(graph, n, walk_order, flags);
  free_now(walk_order);
  free_now(graph.adjacent);
  free_now(graph.first);
  if (components.count() < 2) return;

  const std::size_t limit = n / 20 >= 3 ? n / 20 : 2;
  const std::vector<std::size_t> isolated = isolated_components(components, limit, stop_coordinates(ctx, stops));
  if (!isolated.empty()) report_isolated(ctx, components, isolated);
}

}  // namespace quellard::k6::network_checks
