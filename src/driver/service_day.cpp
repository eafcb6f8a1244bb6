#include "driver/service_day.hpp"

#include <algorithm>
#include <span>
#include <utility>
#include <vector>

#include "core/worker_pool.hpp"
#include "k2_file_validation/common/typed_parsers.hpp"

namespace quellard {

namespace {

constexpr std::uint64_t kDaySeconds = 86400;
// A shifted time saturates here too, so it never turns into a marker or wraps.
using k2::common::kLatestTime;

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

// The ranges (start << 32 | end) ordered by start, in two counting passes of 16 bits each: cheaper than a
// comparison sort for the hundreds of thousands of trips of a large feed. A few thousand are sorted in place, since
// the passes' tables alone would cost a small feed more than its whole sort.
std::vector<std::uint64_t> sorted_by_start(const std::vector<std::uint64_t>& ranges) {
  if (ranges.size() < 4096) {
    std::vector<std::uint64_t> out(ranges);
    std::stable_sort(out.begin(), out.end(), [](std::uint64_t a, std::uint64_t b) { return (a >> 32) < (b >> 32); });
    return out;
  }
  std::vector<std::uint64_t> out(ranges.size());
  std::vector<std::uint64_t> scratch(ranges.size());
  const std::vector<std::uint64_t>* from = &ranges;
  std::vector<std::uint64_t>* to = &scratch;
  for (unsigned shift : {32u, 48u}) {
    std::vector<std::size_t> slot(1u << 16, 0);
    for (std::uint64_t r : *from) ++slot[(r >> shift) & 0xffffu];
    std::size_t sum = 0;
    for (std::size_t& n : slot) sum += std::exchange(n, sum);
    for (std::uint64_t r : *from) (*to)[slot[(r >> shift) & 0xffffu]++] = r;
    from = to;
    to = &out;
  }
  return out;
}

}  // namespace

void normalize_service_days(k2::StopTimesIndex& stop_times, std::uint32_t service_day_start_hour) {
  if (service_day_start_hour == 0) return;
  const std::uint64_t threshold = std::uint64_t{service_day_start_hour} * 3600;
  std::span<k2::StopTimeRow> rows(stop_times.rows);
  // Each trip's rows as start << 32 | end, in map order. A range reaching past the rows would be K2's fault;
  // clamp rather than write out of bounds.
  std::vector<std::uint64_t> ranges;
  ranges.reserve(stop_times.trip_ranges.size());
  for (const auto& [trip, range] : stop_times.trip_ranges) {
    const std::size_t end = std::min<std::size_t>(range.end, rows.size());
    if (range.start < end) ranges.push_back(std::uint64_t{range.start} << 32 | end);
  }
  auto trip_rows = [&](std::uint64_t range) {
    const std::size_t start = range >> 32;
    return rows.subspan(start, (range & 0xffffffffu) - start);
  };
  std::vector<std::uint64_t> by_start = sorted_by_start(ranges);
  // Ranges that share rows (never built so) are shifted one after another, in map order.
  for (std::size_t i = 1; i < by_start.size(); ++i) {
    if ((by_start[i] >> 32) < (by_start[i - 1] & 0xffffffffu)) {
      for (std::uint64_t range : ranges) normalize_trip(trip_rows(range), threshold);
      return;
    }
  }
  // Trips own disjoint row ranges, so they are shifted in parts on the pool, in row order; parts of about as many
  // rows each, since a feed of few long trips has few trips to cut by.
  constexpr std::size_t kRowsPerPart = 16384;
  std::vector<std::size_t> part_starts{0};
  std::size_t in_part = 0;
  for (std::size_t i = 0; i < by_start.size(); ++i) {
    if (in_part >= kRowsPerPart) {
      part_starts.push_back(i);
      in_part = 0;
    }
    in_part += (by_start[i] & 0xffffffffu) - (by_start[i] >> 32);
  }
  part_starts.push_back(by_start.size());
  run_on_pool(part_starts.size() - 1, [&](std::size_t part) {
    for (std::size_t i = part_starts[part]; i < part_starts[part + 1]; ++i) {
      normalize_trip(trip_rows(by_start[i]), threshold);
    }
  });
}

}  // namespace quellard
