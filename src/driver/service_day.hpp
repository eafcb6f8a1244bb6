#pragma once
// Trips written with next-day clock times after midnight are moved onto one service day.
#include <cstdint>

#include "k2_file_validation/feed_tables.hpp"

namespace quellard {

// Rewrites the arrival and departure times of the stop_times rows in place so that a trip that falls back
// before `service_day_start_hour` o'clock runs on past 24:00; hour 0 leaves every time as it is.
void normalize_service_days(k2::StopTimesIndex& stop_times, std::uint32_t service_day_start_hour);

}  // namespace quellard
