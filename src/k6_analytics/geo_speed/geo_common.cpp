#include "k6_analytics/geo_speed/geo_common.hpp"

#include <fmt/format.h>

#include "core/json_value.hpp"
#include "k6_analytics/lookups.hpp"

namespace quellard::k6 {

std::optional<LatLon> resolve_stop_coords(const k2::StopRecord& stop) {
  if (stop.stop_lat && stop.stop_lon) return LatLon{*stop.stop_lat, *stop.stop_lon};
  const std::optional<double> lat = stop_coord_from_columns(stop, "stop_lat");
  if (!lat) return std::nullopt;
  const std::optional<double> lon = stop_coord_from_columns(stop, "stop_lon");
  if (!lon) return std::nullopt;
  return LatLon{*lat, *lon};
}

StopCoordMap build_stop_coord_map(std::span<const k2::StopRecord> stops) {
  StopCoordMap out;
  out.reserve(stops.size());
  for (const k2::StopRecord& stop : stops) {
    if (const std::optional<LatLon> c = resolve_stop_coords(stop)) {
      out.insert_or_assign(std::string_view(stop.stop_id), *c);
    }
  }
  return out;
}

std::string clock_text(std::uint32_t seconds) {
  return fmt::format("{:02}:{:02}:{:02}", seconds / 3600, seconds % 3600 / 60, seconds % 60);
}

std::string hours_minutes_text(std::uint32_t seconds) {
  return fmt::format("{:02}:{:02}", seconds / 3600, seconds % 3600 / 60);
}

std::string plain_number(double value) { return json::format_plain(value); }

}  // namespace quellard::k6
