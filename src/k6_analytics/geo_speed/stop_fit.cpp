#include "k6_analytics/geo_speed/stop_fit.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quellard::k6 {

namespace {

using State = StopFitScratch::State;

constexpr std::uint32_t kNone = 0xFFFFFFFFu;
constexpr double kNotPlaced = std::numeric_limits<double>::quiet_NaN();
// A stop this little behind the one before it along the shape still counts as in order: neighbouring stops set a
// little out of line with the street pass in either order.
constexpr double kBackSlackKm = 0.05;
// Distances are summed in whole centimetres, so that passes drawn over one another tie exactly.
constexpr double kCostUnitsPerKm = 1e5;

// The better end of a chain: more rows placed, then less distance, then farther along (the tighter path on).
bool better(const State& a, const State& b) {
  if (a.placed != b.placed) return a.placed > b.placed;
  if (a.cost != b.cost) return a.cost < b.cost;
  return a.km > b.km;
}

// The fit in one direction (`sign` +1 with the shape, -1 against it): `fitted` gets each row's km, NaN for a row
// left out. Returns the end of the chosen chain, or kNone when no row has a place.
std::uint32_t fit_one_way(std::span<const std::span<const ShapePlace>> rows, double sign, StopFitScratch& s,
                          std::vector<double>& fitted) {
  std::vector<State>& states = s.states;
  states.clear();
  for (std::uint32_t r = 0; r < rows.size(); ++r) {
    for (const ShapePlace& p : rows[r]) {
      if (!std::isfinite(p.km) || !std::isfinite(p.dist_km)) continue;
      states.push_back({r, sign * p.km, 1, std::llround(p.dist_km * kCostUnitsPerKm), kNone});
    }
  }
  fitted.assign(rows.size(), kNotPlaced);
  if (states.empty()) return kNone;
  s.order.clear();
  for (const State& st : states) s.order.push_back(st.km);
  std::sort(s.order.begin(), s.order.end());
  s.order.erase(std::unique(s.order.begin(), s.order.end()), s.order.end());
  // A tree of the best chain ends by position: prefix queries give the best end at or behind a place.
  s.tree.assign(s.order.size() + 1, kNone);
  const auto best_up_to = [&](double km) {
    std::uint32_t best = kNone;
    for (std::size_t j =
             static_cast<std::size_t>(std::upper_bound(s.order.begin(), s.order.end(), km) - s.order.begin());
         j > 0; j &= j - 1) {
      const std::uint32_t e = s.tree[j];
      if (e != kNone && (best == kNone || better(states[e], states[best]))) best = e;
    }
    return best;
  };
  const auto insert = [&](std::uint32_t e) {
    const std::size_t at = static_cast<std::size_t>(std::lower_bound(s.order.begin(), s.order.end(), states[e].km) -
                                                    s.order.begin());
    for (std::size_t j = at + 1; j < s.tree.size(); j += j & (~j + 1)) {
      if (s.tree[j] == kNone || better(states[e], states[s.tree[j]])) s.tree[j] = e;
    }
  };
  std::uint32_t end = kNone;
  for (std::uint32_t first = 0; first < states.size();) {
    std::uint32_t next = first;
    // A row's places all look behind before any of them is entered: a row is placed once.
    while (next < states.size() && states[next].row == states[first].row) {
      State& st = states[next];
      st.before = best_up_to(st.km + kBackSlackKm);
      if (st.before != kNone) {
        st.placed += states[st.before].placed;
        st.cost += states[st.before].cost;
      }
      ++next;
    }
    for (std::uint32_t e = first; e < next; ++e) {
      insert(e);
      const State& st = states[e];
      // The end of the fit: the tighter path where all else ties.
      if (end == kNone || st.placed > states[end].placed ||
          (st.placed == states[end].placed &&
           (st.cost < states[end].cost || (st.cost == states[end].cost && st.km < states[end].km)))) {
        end = e;
      }
    }
    first = next;
  }
  for (std::uint32_t e = end; e != kNone; e = states[e].before) fitted[states[e].row] = sign * states[e].km;
  return end;
}

// True when the rows' single places never go back along the shape in one direction or the other: then every fit
// places them where they are.
bool single_places_in_order(std::span<const std::span<const ShapePlace>> rows) {
  bool forward = true;
  bool backward = true;
  double last = kNotPlaced;
  for (std::span<const ShapePlace> places : rows) {
    if (places.empty()) continue;
    if (places.size() > 1 || !std::isfinite(places[0].km) || !std::isfinite(places[0].dist_km)) return false;
    const double km = places[0].km;
    if (!std::isnan(last)) {
      forward = forward && km >= last - kBackSlackKm;
      backward = backward && km <= last + kBackSlackKm;
    }
    last = km;
  }
  return forward || backward;
}

constexpr double kTurnBackLegKm = 0.2;
// The cosine of 150 degrees: legs whose directions meet at a smaller cosine turn by more.
constexpr double kTurnBackCos = -0.86602540378443865;

// True when the shape turns back at `at` between `before` and `after`, measured in the flat frame around `at`.
bool turns_back(const LatLon& before, const LatLon& at, const LatLon& after) {
  const double kx = geo::flat_frame_kx(at.lat);
  const double ux = (at.lon - before.lon) * kx;
  const double uy = (at.lat - before.lat) * geo::kKmPerDegree;
  const double wx = (after.lon - at.lon) * kx;
  const double wy = (after.lat - at.lat) * geo::kKmPerDegree;
  return ux * wx + uy * wy < kTurnBackCos * std::sqrt((ux * ux + uy * uy) * (wx * wx + wy * wy));
}

}  // namespace

void shape_turn_backs(std::span<const LatLon> points, std::span<const double> cum_km, std::vector<double>& out) {
  out.clear();
  // The first points of the last three runs of equal points: before, at and after a vertex.
  std::size_t before = 0;
  std::size_t at = 0;
  for (std::size_t after = 1; after < points.size(); ++after) {
    if (points[after] == points[after - 1]) continue;
    if (at > before && cum_km[at] - cum_km[before] > kTurnBackLegKm && cum_km[after] - cum_km[at] > kTurnBackLegKm &&
        turns_back(points[before], points[at], points[after])) {
      out.push_back(cum_km[at]);
    }
    before = at;
    at = after;
  }
}

void fit_stops_on_shape(std::span<const std::span<const ShapePlace>> rows, double limit_km,
                        std::span<const double> turn_backs, StopFitScratch& scratch, std::vector<double>& along) {
  along.assign(rows.empty() ? 0 : rows.size() - 1, kNotPlaced);
  if (rows.size() < 2) return;
  std::vector<double>* fitted = &scratch.fitted[0];
  if (single_places_in_order(rows)) {
    fitted->assign(rows.size(), kNotPlaced);
    for (std::size_t r = 0; r < rows.size(); ++r) {
      if (!rows[r].empty()) (*fitted)[r] = rows[r][0].km;
    }
  } else {
    const std::uint32_t with = fit_one_way(rows, 1.0, scratch, scratch.fitted[0]);
    const State with_end = with == kNone ? State{} : scratch.states[with];
    const std::uint32_t against = fit_one_way(rows, -1.0, scratch, scratch.fitted[1]);
    if (against != kNone) {
      const State& a = scratch.states[against];
      if (with == kNone || a.placed > with_end.placed || (a.placed == with_end.placed && a.cost < with_end.cost)) {
        fitted = &scratch.fitted[1];
      }
    }
  }
  const std::vector<double>& km = *fitted;
  // Where the shape passes a stop the fit left out, it is not the trip's path.
  std::vector<double>& left_out = scratch.order;
  left_out.clear();
  for (std::size_t r = 0; r < rows.size(); ++r) {
    if (!std::isnan(km[r])) continue;
    for (const ShapePlace& p : rows[r]) {
      if (p.dist_km <= limit_km) left_out.push_back(p.km);
    }
  }
  for (std::size_t i = 0; i + 1 < rows.size(); ++i) {
    if (std::isnan(km[i]) || std::isnan(km[i + 1])) continue;
    const double lo = std::fmin(km[i], km[i + 1]);
    const double hi = std::fmax(km[i], km[i + 1]);
    const auto turn_back = std::upper_bound(turn_backs.begin(), turn_backs.end(), lo);
    if (turn_back != turn_backs.end() && *turn_back < hi) continue;
    if (std::none_of(left_out.begin(), left_out.end(), [&](double p) { return p > lo && p < hi; })) {
      along[i] = hi - lo;
    }
  }
}

}  // namespace quellard::k6
