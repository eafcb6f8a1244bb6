#pragma once
// Helpers of the speed, stop and shape geometry tasks: stop positions, the Null Island box, times and numbers as
// their messages print them.
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "k2_file_validation/feed_tables.hpp"
#include "k6_analytics/indexes.hpp"

namespace quellard::k6 {

// stop_id to the stop's position; a later stop with the same id replaces the earlier one.
using StopCoordMap = ViewMap<LatLon>;

// True when both coordinates lie strictly within 0.1 degree of 0.
inline bool near_null_island(double lat, double lon) { return std::fabs(lat) < 0.1 && std::fabs(lon) < 0.1; }

// The typed coordinates when both are present, else both raw columns when both read as finite numbers, else none;
// the two sources are never mixed.
std::optional<LatLon> resolve_stop_coords(const k2::StopRecord& stop);

// The resolved positions of the stops, taken in file order; never a parent station's position.
StopCoordMap build_stop_coord_map(std::span<const k2::StopRecord> stops);

// True for a stop_times time that is neither absent nor unparsable.
inline bool usable_time(std::uint32_t t) { return t < k2::common::kTimeUnparsable; }

// "HH:MM:SS", hours not reduced modulo 24.
std::string clock_text(std::uint32_t seconds);

// "HH:MM", hours not reduced modulo 24.
std::string hours_minutes_text(std::uint32_t seconds);

// stop_sequence as the messages show it: 0 when absent.
inline std::uint32_t shown_sequence(std::uint32_t seq) { return seq == k2::kNoSequence ? 0 : seq; }

// The shortest digits that read back to the float, positional, no ".0" on a whole number: 41, 0.5.
std::string plain_number(double value);

}  // namespace quellard::k6
