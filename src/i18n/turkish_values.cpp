/*
 * Builds short Turkish phrases around values handed in by the caller, each as a new string with no
 * shared state. Measurements are rounded for display only. The ring phrases at the end share one
 * numbering, in which 0 is the outer ring and holes count from 1.
 */
#include "i18n/turkish_values.hpp"

#include <fmt/format.h>

namespace quellard::i18n::turkish {

// c is one byte, so only an ASCII character comes out as valid UTF-8.
std::string contains_character(char c) { return fmt::format("'{}' karakteri içeriyor", c); }

std::string must_contain(std::string_view parent_name) { return std::string(parent_name) + " içermeli"; }

std::string characters(std::string_view length) { return std::string(length) + " karakter"; }

// The number arrives as text: "64" gives "≤ 64 karakter".
std::string at_most_characters(std::string_view most) { return "≤ " + characters(most); }

std::string fare_count(std::size_t count) { return fmt::format("{} ücret", count); }

std::string zone_pair(std::string_view a, std::string_view b) { return fmt::format("'{}' ve '{}' bölgeleri", a, b); }

std::string shape_points_with_distance(std::size_t with_distance, std::size_t points) {
  return fmt::format("{}/{} shape noktası", with_distance, points);
}

// Kilometres are rounded to a whole number, so 12.6 reads "13km"; the coordinates keep five
// decimals.
std::string position_from_median(double lat, double lon, double km) {
  return fmt::format("({:.5f},{:.5f}) — median'dan {:.0f}km", lat, lon, km);
}

std::string within_km_of_median(double km) { return fmt::format("≤ {:.0f}km (feed medianından)", km); }

std::string zero_duration(double km) { return fmt::format("sıfır süre, {:.1f} km", km); }

// A distance below half a metre prints as "0m".
std::string zero_seconds_over(double metres) { return fmt::format("0s ({:.0f}m mesafe)", metres); }

std::string at_least_previous(std::string_view previous) { return "≥ " + std::string(previous) + " (önceki sıra)"; }

std::string combination_days(std::string_view combination, std::size_t days) {
  return std::string(combination) + ": " + std::to_string(days) + " gün";
}

std::string files_under_root_prefix(std::string_view prefix) {
  return "GTFS dosyaları ZIP kökünde değil; kök öneki '" + std::string(prefix) + "'";
}

// Ring 2 gives "2. delik", the same number the hole phrases print.
std::string ring_name(std::size_t ring) { return ring == 0 ? std::string("dış ring") : fmt::format("{}. delik", ring); }

// The number is printed without ring_name, so it must be 1 or more: 0 would read "0. delik", not
// the outer ring.
std::string hole_self_intersects(std::size_t hole) { return fmt::format("{}. delik kendini kesiyor", hole); }

std::string hole_touches_itself(std::size_t hole) {
  return fmt::format("{}. delik kendine dokunuyor — iç kısım bölünüyor", hole);
}

std::string hole_crosses_outer_ring(std::size_t hole) { return fmt::format("{}. delik dış ring'i kesiyor", hole); }

std::string holes_cross(std::size_t a, std::size_t b) {
  return fmt::format("{}. ve {}. delikler birbirini kesiyor", a, b);
}

std::string holes_nested(std::size_t a, std::size_t b) { return fmt::format("{}. ve {}. delikler iç içe", a, b); }

// Either ring may be 0, since ring_name words both: rings 0 and 2 with 3 contacts start "dış ring
// ile 2. delik birden fazla noktada (3)".
std::string rings_touch_at_several_points(std::size_t a, std::size_t b, std::size_t contacts) {
  return fmt::format("{} ile {} birden fazla noktada ({}) dokunuyor — iç kısım bölünüyor", ring_name(a), ring_name(b),
                     contacts);
}

// The two rings are the pair whose contact closes the chain, not the whole cycle.
std::string ring_contacts_close_a_cycle(std::size_t a, std::size_t b) {
  return fmt::format("ring temasları çevrim oluşturuyor ({} ile {} teması zinciri kapatıyor) — iç kısım bölünüyor",
                     ring_name(a), ring_name(b));
}

}  // namespace quellard::i18n::turkish
