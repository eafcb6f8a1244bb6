// VAT_005: small groups of stops that trips join among themselves but never to the main network.
#include <algorithm>
#include <array>
#include <cmath>
#include <tuple>

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>
#include <fmt/format.h>

#include "core/worker_pool.hpp"
#include "k6_analytics/geometry.hpp"
#include "k6_analytics/lookups.hpp"
#include "k6_analytics/k6.hpp"
#include "k6_analytics/quality/vat_steps.hpp"

namespace quellard::k6::vat {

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

}  // namespace

void isolated_clusters(Context& ctx) {
  // A pair of consecutive stops is inserted at its first occurrence only: a repeat would insert nothing, and
  // skipping it by integer keys leaves the graph built in the same order as pair by pair.
  // The trips, in the order of trip_runs, are cut into a few long parts that list their own first pairs on the
  // pool; the lists joined in part order keep each pair at its first place overall.
  ViewMap<ViewSet> graph;
  const auto& runs = ctx.index.trip_runs;
  const std::size_t parts = std::clamp<std::size_t>(runs.size() / 4096, 1, 8);
  std::vector<std::vector<std::uint64_t>> firsts(parts);
  run_on_pool(parts, [&](std::size_t part) {
    boost::unordered_flat_set<std::uint64_t> seen;
    const std::size_t from = runs.size() * part / parts, to = runs.size() * (part + 1) / parts;
    for (std::size_t k = from; k < to; ++k) {
      const auto& rows = runs[k].second;
      for (std::size_t i = 1; i < rows.size(); ++i) {
        const std::uint64_t pair = std::uint64_t{rows[i - 1].stop_index} << 32 | rows[i].stop_index;
        if (seen.insert(pair).second) firsts[part].push_back(pair);
      }
    }
  });
  const auto& intern = ctx.feed.stop_times.stop_intern;
  auto stop_text = [&](std::uint32_t stop) -> std::optional<std::string_view> {
    if (stop >= intern.size() || intern[stop].empty()) return std::nullopt;
    return std::string_view(intern[stop]);
  };
  boost::unordered_flat_set<std::uint64_t> seen_pairs;
  for (const std::vector<std::uint64_t>& list : firsts) {
    for (std::uint64_t pair : list) {
      if (!seen_pairs.insert(pair).second) continue;
      const std::optional<std::string_view> a = stop_text(static_cast<std::uint32_t>(pair >> 32));
      const std::optional<std::string_view> b = stop_text(static_cast<std::uint32_t>(pair));
      if (!a || !b) continue;
      graph[*a].insert(*b);
      graph[*b].insert(*a);
    }
  }
  const std::size_t n = graph.size();
  if (n <= 4) return;

  std::vector<std::vector<std::string_view>> components;
  ViewSet visited;
  std::vector<std::string_view> stack;
  for (const auto& [start, unused] : graph) {
    if (visited.contains(start)) continue;
    std::vector<std::string_view> component;
    stack.push_back(start);
    visited.insert(start);
    while (!stack.empty()) {
      const std::string_view stop = stack.back();
      stack.pop_back();
      component.push_back(stop);
      for (std::string_view next : graph.find(stop)->second) {
        if (visited.insert(next).second) stack.push_back(next);
      }
    }
    components.push_back(std::move(component));
  }
  if (components.size() < 2) return;

  std::size_t largest = 0;
  for (const auto& c : components) largest = std::max(largest, c.size());
  const std::size_t limit = n / 20 >= 3 ? n / 20 : 2;

  ViewMap<LatLon> coords;
  for (const k2::StopRecord& stop : ctx.feed.stops) {
    std::optional<double> lat = stop.stop_lat, lon = stop.stop_lon;
    if (!lat || !lon) {
      lat = stop_coord_from_columns(stop, "stop_lat");
      lon = stop_coord_from_columns(stop, "stop_lon");
    }
    if (lat && lon) coords.insert_or_assign(std::string_view(stop.stop_id), LatLon{*lat, *lon});
  }
  std::size_t main = 0;
  for (std::size_t i = 0; i < components.size(); ++i) {
    if (components[i].size() == largest) main = i;
  }
  std::vector<LatLon> main_coords;
  for (std::string_view stop : components[main]) {
    auto it = coords.find(stop);
    if (it != coords.end()) main_coords.push_back(it->second);
  }
  const MainStopIndex main_index(main_coords);

  std::vector<const std::vector<std::string_view>*> isolated;
  for (const auto& component : components) {
    if (component.size() >= largest || component.size() > limit) continue;
    const bool near_main = std::any_of(component.begin(), component.end(), [&](std::string_view stop) {
      auto it = coords.find(stop);
      return it != coords.end() && main_index.has_near(it->second);
    });
    if (!near_main) isolated.push_back(&component);
  }
  if (isolated.empty()) return;

  std::vector<std::string_view> examples;
  for (const auto* component : isolated) {
    for (std::string_view stop : *component) {
      if (examples.size() == kMaxExamples) break;
      examples.push_back(stop);
    }
  }
  const std::string_view sample = isolated.front()->front();
  auto name = ctx.maps.stop_names.find(sample);
  const std::string_view sample_name = name == ctx.maps.stop_names.end() ? sample : name->second;
  std::string listed;
  for (std::size_t i = 0; i < examples.size(); ++i) {
    if (i > 0) listed += ',';
    listed += examples[i];
  }
  Notice notice = make_k6_notice(
      ctx.counter, "VAT_005", EntityType::Feed, std::nullopt, std::nullopt, "stop_times.txt", std::nullopt,
      std::nullopt, fmt::format("{} / {}", examples.size(), isolated.size()), std::nullopt,
      fmt::format("Ağ grafında ana şebekeden (seferlerle bağlı en büyük durak kümesi) kopuk {} izole durak kümesi var "
                  "({} durak) — bu duraklar kendi aralarında seferlerle bağlı ama ana şebekeye hiçbir seferle "
                  "bağlanmıyor. Örnek: '{}' ('{}').",
                  isolated.size(), examples.size(), sample_name, sample),
      "Ayrı bir servis bölgesi değilse, ortak durakların başka rotalarla aynı stop_id'yi paylaştığını veya bağlantı "
      "seferlerinin tanımlı olduğunu kontrol edin (sık neden: aynı yerin platform-özel ayrı stop_id'lerle "
      "modellenmesi).");
  notice.set_detail("isolated_stops", std::move(listed));
  ctx.notices.push_back(std::move(notice));
}

}  // namespace quellard::k6::vat
