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

// Asks for the line holding `at`, for a walk whose reads go through a table of places (a trip's run) before they
// reach the rows.
template <class T>
inline void prefetch_line(const T* at) {
#if defined(__GNUC__)
  __builtin_prefetch(static_cast<const void*>(at));
#else
  (void)at;
#endif
}

// For a walk over the trips.txt records that reads only each record's end rows: asks for the place of the run of
// a record twice kRowsAhead ahead, then, once that has come, for the end rows of the one kRowsAhead ahead. The
// records lie in no order of the runs nor of the rows, and the place of a run asked for with its rows would hold
// the walk up instead.
inline void prefetch_record_ends(const K6Index& index, std::size_t record) {
  const std::size_t far = record + 2 * kRowsAhead;
  if (far < index.record_run.size() && index.record_run[far] != K6Index::kNone) {
    prefetch_line(&index.trip_runs[index.record_run[far]]);
  }
  if (const K6Index::Run* rows = index.rows_of(record + kRowsAhead); rows && !rows->empty()) {
    prefetch_line(&rows->front());
    prefetch_line(&rows->back());
  }
}

}  // namespace quellard::k6
