#include "driver/service_day.hpp"

#include <algorithm>
#include <span>
#include <vector>

#include "core/worker_pool.hpp"
#include "k2/common/typed_parsers.hpp"

namespace quellard {

namespace {

constexpr std::uint64_t kDaySeconds = 86400;
// The largest real time: a shifted time saturates here, so it never turns into a marker or wraps.
constexpr std::uint32_t kLatestTime = k2::common::kTimeUnparsable - 1;

bool is_time(std::uint32_t t) { return t != k2::common::kTimeAbsent && t != k2::common::kTimeUnparsable; }

std::uint32_t shifted(std::uint32_t t, std::uint64_t offset) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(t + offset, kLatestTime));
}

void normalize_trip(std::span<k2::StopTimeRow> rows, std::uint64_t threshold) {
  // 64-bit: a long trip may shift often enough to pass 2^32 seconds.
  std::uint64_t offset = 0;
  std::uint32_t previous = 0;
  bool have_previous = false;
  for (k2::StopTimeRow& row : rows) {
    if (is_time(row.arrival_time)) {
      // Only an arrival before the start hour that runs backwards starts a new day; the unshifted value is
      // tested against the hour, so one trip may cross midnight more than once.
      if (have_previous && shifted(row.arrival_time, offset) < previous && row.arrival_time < threshold) {
        offset += kDaySeconds;
      }
      if (offset != 0) row.arrival_time = shifted(row.arrival_time, offset);
      previous = row.arrival_time;
      have_previous = true;
    }
    if (is_time(row.departure_time)) {
      if (offset != 0) row.departure_time = shifted(row.departure_time, offset);
      previous = row.departure_time;
      have_previous = true;
    }
  }
}

}  // namespace

void normalize_service_days(k2::StopTimesIndex& stop_times, std::uint32_t service_day_start_hour) {
  if (service_day_start_hour == 0) return;
  const std::uint64_t threshold = std::uint64_t{service_day_start_hour} * 3600;
  std::span<k2::StopTimeRow> rows(stop_times.rows);
  // Trips own disjoint row ranges, so they are shifted in parts on the pool.
  std::vector<std::span<k2::StopTimeRow>> trips;
  trips.reserve(stop_times.trip_ranges.size());
  for (const auto& [trip, range] : stop_times.trip_ranges) {
    // A range reaching past the rows would be K2's fault; clamp rather than write out of bounds.
    const std::size_t end = std::min<std::size_t>(range.end, rows.size());
    if (range.start < end) trips.push_back(rows.subspan(range.start, end - range.start));
  }
  // Ranges that share rows (never built so) are shifted one after another, in map order.
  std::vector<std::pair<const k2::StopTimeRow*, const k2::StopTimeRow*>> bounds;
  bounds.reserve(trips.size());
  for (const auto& trip : trips) bounds.emplace_back(trip.data(), trip.data() + trip.size());
  std::sort(bounds.begin(), bounds.end());
  for (std::size_t i = 1; i < bounds.size(); ++i) {
    if (bounds[i].first < bounds[i - 1].second) {
      for (const auto& trip : trips) normalize_trip(trip, threshold);
      return;
    }
  }
  constexpr std::size_t kTripsPerPart = 8192;
  run_on_pool((trips.size() + kTripsPerPart - 1) / kTripsPerPart, [&](std::size_t part) {
    const std::size_t last = std::min(trips.size(), (part + 1) * kTripsPerPart);
    for (std::size_t i = part * kTripsPerPart; i < last; ++i) normalize_trip(trips[i], threshold);
  });
}

}  // namespace quellard
