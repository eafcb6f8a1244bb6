#pragma once
// Asking for a trip's stop_times rows some trips ahead of the walk that reads them. The index's runs lie in the
// order of a trip_id map, not in the order of the rows in memory, so a walk from trip to trip otherwise waits on
// memory at every trip; a handful of trips ahead hides that wait. Without the compiler's prefetch it does nothing.
#include <cstddef>
#include <cstdint>
#include <span>

#include "k2_file_validation/feed_tables.hpp"
#include "k6_analytics/indexes.hpp"

namespace quellard::k6 {

// How many trips ahead of the one walked its rows are asked for.
inline constexpr std::size_t kRowsAhead = 8;

inline void prefetch_rows(std::span<const k2::StopTimeRow> rows) {
#if defined(__GNUC__)
  if (rows.empty()) return;
  constexpr std::uintptr_t kLine = 64;
  const auto end = reinterpret_cast<std::uintptr_t>(rows.data() + rows.size());
  for (auto at = reinterpret_cast<std::uintptr_t>(rows.data()) & ~(kLine - 1); at < end; at += kLine) {
    __builtin_prefetch(reinterpret_cast<const void*>(at));
  }
#else
  (void)rows;
#endif
}

// Asks for the first two lines of a trip's rows only: for a walk that spends long enough on each trip that the
// hardware follows on from there, and whose asking for every line of several trips ahead showed nothing.
inline void prefetch_first_rows(std::span<const k2::StopTimeRow> rows) {
#if defined(__GNUC__)
  if (rows.empty()) return;
  constexpr std::size_t kLine = 64;
  const char* at = reinterpret_cast<const char*>(rows.data());
  __builtin_prefetch(at);
  __builtin_prefetch(at + kLine);
#else
  (void)rows;
#endif
}

// Asks for the shape_dist_traveled values of a trip's rows, which lie as the rows do, in their own array.
inline void prefetch_shape_dists(const k2::StopTimesIndex& stop_times, std::span<const k2::StopTimeRow> rows) {
#if defined(__GNUC__)
  if (rows.empty()) return;
  const std::size_t from = stop_times.position_of(rows.front());
  if (from + rows.size() > stop_times.shape_dists.size()) return;
  constexpr std::uintptr_t kLine = 64;
  const auto end = reinterpret_cast<std::uintptr_t>(stop_times.shape_dists.data() + from + rows.size());
  for (auto at = reinterpret_cast<std::uintptr_t>(stop_times.shape_dists.data() + from) & ~(kLine - 1); at < end;
       at += kLine) {
    __builtin_prefetch(reinterpret_cast<const void*>(at));
  }
#else
  (void)stop_times;
  (void)rows;
#endif
}

// For a walk over trips.txt records that reads each one's rows: asks for the place of the run of the record twice
// kRowsAhead records ahead of `record`, and for the first rows of the one kRowsAhead ahead, whose place has come in
// by then; with `dists`, for that run's shape_dist_traveled values too. Records lie in file order, their runs in
// the index's: each record otherwise waits on memory at every step.
inline void prefetch_record_rows(const K6Index& index, std::size_t record, std::size_t end,
                                 const k2::StopTimesIndex* dists = nullptr) {
#if defined(__GNUC__)
  if (record + 2 * kRowsAhead < end && record + 2 * kRowsAhead < index.record_run.size()) {
    const std::uint32_t run = index.record_run[record + 2 * kRowsAhead];
    if (run != K6Index::kNone) __builtin_prefetch(&index.trip_runs[run]);
  }
  if (record + kRowsAhead < end) {
    if (const K6Index::Run* rows = index.rows_of(record + kRowsAhead)) {
      prefetch_first_rows(*rows);
      if (dists) prefetch_shape_dists(*dists, *rows);
    }
  }
#else
  (void)index;
  (void)record;
  (void)end;
  (void)dists;
#endif
}

}  // namespace quellard::k6
