// Stop distance scale (timed as K4::stm_shape_dist): trips whose stop_times distances are on another scale than their
// shape's.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>

#include <boost/unordered/unordered_flat_map.hpp>
#include <fmt/format.h>

#include "core/entity_place.hpp"
#include "core/worker_pool.hpp"
#include "k4_cross_ref/families.hpp"

namespace quellard::k4 {

namespace {

// Fixed notation with two decimals, correctly rounded from the double's exact value (ties to even).
std::string two_decimals(double v) {
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 2);
  return ec == std::errc() ? std::string(buf, end) : std::string();
}

}  // namespace

void check_stop_distance_scale(const k2::FeedTables& feed, FamilyNotices& family) {
  // Each shape reduced to its largest distance, never below 0; points without a distance count for nothing.
  // Gathered by interned position first (NaN: no distance yet), so that a point costs no hashing of its id.
  std::vector<double> max_by_position(feed.shape_ids.size() + 1, std::numeric_limits<double>::quiet_NaN());
  for (const k2::ShapePoint& p : feed.shapes) {
    if (std::isnan(p.shape_dist_traveled)) continue;
    double& m = max_by_position[std::min<std::size_t>(p.shape, feed.shape_ids.size())];
    if (std::isnan(m)) m = 0.0;
    if (p.shape_dist_traveled > m) m = p.shape_dist_traveled;
  }
  IdMap<double> shape_max;
  for (std::size_t i = 0; i < max_by_position.size(); ++i) {
    if (std::isnan(max_by_position[i])) continue;
    double& m =
        shape_max.try_emplace(k2::interned_text(feed.shape_ids, static_cast<std::uint32_t>(i)), 0.0).first->second;
    if (max_by_position[i] > m) m = max_by_position[i];
  }
  if (shape_max.empty()) return;

  const k2::StopTimesIndex& st = feed.stop_times;
  const std::vector<k2::CompactString>& trip_shapes = feed.trip_lookup.shape_ids;
  // The shape of a trip that can be compared at all, or none.
  auto shape_of = [&](const k2::TripRecord& t) -> std::optional<IdMap<double>::const_iterator> {
    if (t.trip_id.empty() || t.shape_index == 0 || t.shape_index >= trip_shapes.size()) return std::nullopt;
    const std::string_view shape_id = trip_shapes[t.shape_index];
    if (shape_id.empty()) return std::nullopt;
    auto shape = shape_max.find(shape_id);
    if (shape == shape_max.end() || !(shape->second > 0.0)) return std::nullopt;
    return shape;
  };
  // Each trip's largest row distance, kept only when it is off its shape's scale (else NaN), is found on the pool:
  // the walk over every row is the cost. The findings are then made in trip order.
  constexpr double kNone = std::numeric_limits<double>::quiet_NaN();
  std::vector<double> trip_maxima(feed.trips.size(), kNone);
  constexpr std::size_t kTripsPerPart = 16384;
  // A long trip listed again in trips.txt is walked once per part: its records share its rows.
  constexpr std::uint32_t kWalked = 64;
  run_on_pool((feed.trips.size() + kTripsPerPart - 1) / kTripsPerPart, [&](std::size_t part) {
    const std::size_t last = std::min(feed.trips.size(), (part + 1) * kTripsPerPart);
    boost::unordered_flat_map<std::uint32_t, double> long_trip_maxima;  // by the start of the trip's rows
    for (std::size_t k = part * kTripsPerPart; k < last; ++k) {
      const k2::TripRecord& t = feed.trips[k];
      const auto shape = shape_of(t);
      if (!shape) continue;
      auto range = st.trip_ranges.find(t.trip_id);
      if (range == st.trip_ranges.end() || range->second.start >= range->second.end) continue;
      const k2::TripRange rows = range->second;
      const auto walk = [&] {
        double m = -std::numeric_limits<double>::infinity();
        for (std::uint32_t i = rows.start; i < rows.end; ++i) {
          const double d = st.shape_dist(i);
          if (!std::isnan(d) && d > m) m = d;
        }
        return m;
      };
      double trip_max = 0.0;
      if (rows.end - rows.start <= kWalked) {
        trip_max = walk();
      } else {
        auto [known, fresh] = long_trip_maxima.try_emplace(rows.start, 0.0);
        if (fresh) known->second = walk();
        trip_max = known->second;
      }
      if (!std::isfinite(trip_max) || !(trip_max > 0.0)) continue;
      const double ratio = trip_max / (*shape)->second;
      if (!(ratio >= 0.4 && ratio <= 2.5)) trip_maxima[k] = trip_max;
    }
  });
  IdSet reported;
  for (std::size_t k = 0; k < feed.trips.size(); ++k) {
    const double trip_max = trip_maxima[k];
    if (std::isnan(trip_max)) continue;
    const k2::TripRecord& t = feed.trips[k];
    const auto shape = *shape_of(t);
    const std::string_view shape_id = shape->first;
    if (reported.contains(shape_id)) continue;
    const double m = shape->second;
    const double ratio = trip_max / m;
    reported.insert(shape_id);
    raise_at(family.findings, {.type = EntityType::Trip, .id = t.trip_id, .file = "stop_times.txt"},
             {.rule = "STM_024",
              .field = "shape_dist_traveled",
              .observed = [&] { return two_decimals(trip_max); },
              .expected = [&] { return two_decimals(m); },
              .args = {{"shape", shape_id}, {"ratio", two_decimals(ratio)}}});
  }
}

}  // namespace quellard::k4
