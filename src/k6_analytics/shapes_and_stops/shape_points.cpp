// The points of a shape by themselves: too few for the length (SHP_015), a position the line comes back to
// (SHP_020) and a line that crosses itself (SHP_009). The last two group shapes by place and give way to one
// feed-level notice when the places are too many to list.
#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>

#include <fmt/format.h>

#include "core/worker_pool.hpp"
#include "k6_analytics/geometry.hpp"
#include "k6_analytics/shapes_and_stops/shapes_and_stops.hpp"
#include "k6_analytics/entity_place.hpp"

namespace quellard::k6::shapes_and_stops {

namespace {

// Above this many places, one feed-level notice replaces the per-place notices.
constexpr std::size_t kPlaceNoticeLimit = 50;

// The value times `scale`, rounded half away from zero and saturated to 64 bits; 0 for NaN.
std::int64_t rounded_key(double value, double scale) {
  const double v = std::round(value * scale);
  if (std::isnan(v)) return 0;
  if (v >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (v <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

using LocationKey = std::pair<std::int64_t, std::int64_t>;

// The shapes whose first finding fell on one place; the smallest shape_id speaks for them.
struct PlaceGroup {
  std::string_view representative;
  std::size_t first_index = 0;
  std::size_t second_index = 0;
  double lat = 0.0;
  double lon = 0.0;
  std::vector<std::string_view> shape_ids{};
};

void add_to_group(std::map<LocationKey, PlaceGroup>& groups, LocationKey key, std::string_view shape_id, std::size_t i,
                  std::size_t j, LatLon at) {
  auto [it, fresh] = groups.try_emplace(
      key, PlaceGroup{.representative = shape_id, .first_index = i, .second_index = j, .lat = at.lat, .lon = at.lon});
  PlaceGroup& g = it->second;
  if (shape_id < g.representative) {
    g.representative = shape_id;
    g.first_index = i;
    g.second_index = j;
  }
  g.shape_ids.push_back(shape_id);
}

// What a rule says of one place beyond its shape, routes and count: the observed value and the message's own
// arguments.
struct PlaceText {
  std::string observed;
  std::vector<std::pair<std::string_view, std::string>> args;
};

// One notice of `rule` per place, with the details both rules share; or the feed-level one instead.
void report_places(Task& t, std::string_view rule, std::map<LocationKey, PlaceGroup>& groups,
                   const std::function<PlaceText(const PlaceGroup&)>& describe) {
  if (groups.size() > kPlaceNoticeLimit) {
    std::vector<std::string_view> examples;
    for (const auto& [key, g] : groups) {
      if (examples.size() == 5) break;
      examples.push_back(g.representative);
    }
    const std::string places = std::to_string(groups.size());
    const std::string form = std::string(rule) + ".feed";
    Notice* feed = raise_at(
        t.findings, {.file = "shapes.txt"},
        {.rule = form, .field = "shape_pt_lat|shape_pt_lon", .observed = places, .args = {{"shapes", places}}});
    if (!feed) return;
    feed->set_detail("affected_shapes", places);
    feed->set_detail("example_shapes", fmt::format("{}", fmt::join(examples, ", ")));
    return;
  }
  // At most kPlaceNoticeLimit of a rule, well under the cap.
  for (auto& [key, g] : groups) {
    std::sort(g.shape_ids.begin(), g.shape_ids.end());
    g.shape_ids.erase(std::unique(g.shape_ids.begin(), g.shape_ids.end()), g.shape_ids.end());
    const std::size_t count = g.shape_ids.size();
    const std::string id(g.representative);
    const ShapeRoutes routes = shape_routes(t.maps, g.representative);
    const std::string form = fmt::format("{}.shape{}{}", rule, routes.form, count > 1 ? "_repeated" : "");
    const PlaceText text = describe(g);
    const std::string shapes = std::to_string(count);
    std::vector<MessageArgs::Arg> args{{"routes", routes.labels}, {"shape", id}};
    for (const auto& [name, value] : text.args) args.push_back({name, value});
    args.push_back({"shapes", shapes});
    Notice* n = add_at(
        t.findings, {.type = EntityType::Shape, .id = id, .file = "shapes.txt"},
        {.rule = rule, .field = "shape_pt_lat|shape_pt_lon", .observed = text.observed, .form = form, .args = args});
    if (!n) continue;
    n->set_detail("affected_shapes", "1");
    n->set_detail("example_shapes", std::string(g.representative));
    if (count > 1) {
      n->set_detail("repeated_shapes", std::to_string(count));
      const std::span<const std::string_view> first_ten(g.shape_ids.data(), std::min<std::size_t>(count, 10));
      n->set_detail("shapes", fmt::format("{}", fmt::join(first_ten, ",")));
    }
  }
}

// Side of p against the directed segment x→y, in plain degrees.
double side(const LatLon& p, const LatLon& x, const LatLon& y) {
  return (p.lon - x.lon) * (y.lat - x.lat) - (p.lat - x.lat) * (y.lon - x.lon);
}

bool segments_cross(const LatLon& a, const LatLon& b, const LatLon& c, const LatLon& d) {
  if (!(side(a, c, d) * side(b, c, d) < 0)) return false;
  return side(c, a, b) * side(d, a, b) < 0;
}

}  // namespace

void check_sparse_shapes(Task& t) {
  for (const auto& [shape_id, line] : t.in.shapes) {
    const std::size_t n = line.points.size();
    if (n < 2) continue;
    const double length = line.cum_km.back();
    if (!(length > 1.0)) continue;
    const double density = static_cast<double>(n) / (length / 10.0);
    if (!(density < 2.0)) continue;
    const std::string length_text = fixed(length, 1);
    const std::string points = std::to_string(n);
    raise_at(t.findings, {.type = EntityType::Shape, .id = shape_id, .file = "shapes.txt"},
             {.rule = "SHP_015",
              .field = "shape_pt_lat|shape_pt_lon",
              .observed = fmt::format("{} / {}km", points, length_text),
              .expected = "≥ 2/10km",
              .args = {{"length_km", length_text}, {"points", points}, {"density", fixed(density, 1)}}});
  }
}

void check_repeated_shape_points(Task& t) {
  std::map<LocationKey, PlaceGroup> groups;
  for (const auto& [shape_id, line] : t.in.shapes) {
    const std::vector<LatLon>& p = line.points;
    const std::size_t n = p.size();
    bool found = false;
    for (std::size_t i = 0; i < n && !found; ++i) {
      for (std::size_t j = i + 2; j < std::min(i + 10, n); ++j) {
        if (!(std::fabs(p[i].lat - p[j].lat) < 1e-6 && std::fabs(p[i].lon - p[j].lon) < 1e-6)) continue;
        add_to_group(groups, {rounded_key(p[i].lat, 1e6), rounded_key(p[i].lon, 1e6)}, shape_id, i, j, p[i]);
        found = true;
        break;
      }
    }
  }
  report_places(t, "SHP_020", groups, [](const PlaceGroup& g) {
    const std::string at = fmt::format("({},{})", fixed(g.lat, 6), fixed(g.lon, 6));
    return PlaceText{fmt::format("{}/{}: {}", g.first_index, g.second_index, at),
                     {{"first_point", std::to_string(g.first_index)},
                      {"second_point", std::to_string(g.second_index)},
                      {"position", at}}};
  });
}

void check_self_intersecting_shapes(Task& t) {
  // Each shape's first crossing is found in parts of the shapes side by side; the crossings are then grouped by
  // place in the order of the shapes.
  struct Crossing {
    std::size_t i = 0;
    std::size_t j = 0;
    bool found = false;
  };
  std::vector<std::pair<std::string_view, const ShapeLine*>> shapes;
  shapes.reserve(t.in.shapes.size());
  for (const auto& [shape_id, line] : t.in.shapes) shapes.emplace_back(shape_id, &line);
  std::vector<Crossing> crossings(shapes.size());
  constexpr std::size_t kShapesPerPart = 8;
  run_on_pool((shapes.size() + kShapesPerPart - 1) / kShapesPerPart, [&](std::size_t part) {
    std::vector<std::uint32_t> near;
    for (std::size_t k = part * kShapesPerPart; k < std::min(shapes.size(), (part + 1) * kShapesPerPart); ++k) {
      const ShapeLine& line = *shapes[k].second;
      const std::vector<LatLon>& p = line.points;
      if (p.size() < 4) continue;
      const std::size_t m = std::min<std::size_t>(p.size(), 301);
      const std::size_t last = m - 2;  // the last segment examined
      // Two segments cross only where their boxes meet: the shape's grid names every segment that may cross
      // segment i, in ascending order, so the first crossing found is the first of the pairwise walk.
      for (std::size_t i = 0; i + 2 <= last && !crossings[k].found; ++i) {
        const LatLon& a = p[i];
        const LatLon& b = p[i + 1];
        line.grid.candidates(std::min(a.lat, b.lat), std::max(a.lat, b.lat), std::min(a.lon, b.lon),
                             std::max(a.lon, b.lon), near);
        for (const std::uint32_t j : near) {
          if (j < i + 2 || (i == 0 && j == last)) continue;
          if (j > last) break;
          if (!segments_cross(a, b, p[j], p[j + 1])) continue;
          crossings[k] = {.i = i, .j = j, .found = true};
          break;
        }
      }
    }
  });
  std::map<LocationKey, PlaceGroup> groups;
  for (std::size_t k = 0; k < shapes.size(); ++k) {
    if (!crossings[k].found) continue;
    const LatLon& a = shapes[k].second->points[crossings[k].i];
    add_to_group(groups, {rounded_key(a.lat, 1e3), rounded_key(a.lon, 1e3)}, shapes[k].first, crossings[k].i,
                 crossings[k].j, a);
  }
  report_places(t, "SHP_009", groups, [](const PlaceGroup& g) {
    return PlaceText{fmt::format("segment {}-{} ∩ {}-{}", g.first_index, g.first_index + 1, g.second_index,
                                 g.second_index + 1),
                     {{"a_from", std::to_string(g.first_index)},
                      {"a_to", std::to_string(g.first_index + 1)},
                      {"b_from", std::to_string(g.second_index)},
                      {"b_to", std::to_string(g.second_index + 1)}}};
  });
}

}  // namespace quellard::k6::shapes_and_stops
