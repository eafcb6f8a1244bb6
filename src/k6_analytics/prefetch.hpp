#pragma once
// Asking for a trip's stop_times rows some trips ahead of the walk that reads them. The index's runs lie in the
// order of a trip_id map, not in the order of the rows in memory, so a walk from trip to trip otherwise waits on
// memory at every trip; a handful of trips ahead hides that wait. Without the compiler's prefetch it does nothing.
#include <cstddef>
#include <cstdint>
#include <span>

#include "k2_file_validation/feed_tables.hpp"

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

}  // namespace quellard::k6
