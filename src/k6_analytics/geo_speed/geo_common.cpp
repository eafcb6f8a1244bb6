/*
 * Reads the position of a stop from its record and turns seconds and doubles into the text that
 * messages show. build_stop_coord_map passes each stop through resolve_stop_coords and leaves out
 * those without a position. Both public clock functions go through clock_of and differ in the
 * seconds part alone. No state is kept between calls.
 */
#include "k6_analytics/geo_speed/geo_common.hpp"

#include <charconv>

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
      // The key views the record's own stop_id, so the map must not outlive `stops`.
      out.insert_or_assign(std::string_view(stop.stop_id), *c);
    }
  }
  return out;
}

namespace {

// "{:02}:{:02}" (and ":{:02}") of hours, minutes and seconds, written by hand: it runs for every trip.
std::string clock_of(std::uint32_t seconds, bool with_seconds) {
  // 32-bit seconds give at most 1193046 hours, so the longest text is 7 + 3 + 3 = 13 characters.
  char text[24];
  char* at = text;
  const std::uint32_t hours = seconds / 3600;
  if (hours < 10) *at++ = '0';
  at = std::to_chars(at, text + sizeof text, hours).ptr;
  auto two_digits = [&](std::uint32_t value) {
    *at++ = ':';
    *at++ = static_cast<char>('0' + value / 10);
    *at++ = static_cast<char>('0' + value % 10);
  };
  // 90300 seconds: 25 hours, remainder 300, so "25:05" or "25:05:00".
  two_digits(seconds % 3600 / 60);
  if (with_seconds) two_digits(seconds % 60);
  return std::string(text, at);
}

}  // namespace

std::string clock_text(std::uint32_t seconds) { return clock_of(seconds, true); }

std::string hours_minutes_text(std::uint32_t seconds) { return clock_of(seconds, false); }

std::string plain_number(double value) { return json::format_plain(value); }

}  // namespace quellard::k6
