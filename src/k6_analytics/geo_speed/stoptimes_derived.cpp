// The task "K6::stoptimes_derived": trips whose first or last row has no arrival_time.
#include <fmt/format.h>

#include "core/stage_timer.hpp"
#include "k6_analytics/geo_speed/geo_common.hpp"
#include "k6_analytics/k6.hpp"
#include "k6_analytics/tasks.hpp"
#include "k6_analytics/entity_place.hpp"

namespace quellard::k6 {

namespace {

// A row of flexible service with a pickup/drop-off window needs no arrival_time.
bool window_row(const k2::StopTimesIndex& st, const k2::StopTimeRow& row) {
  // The lookup goes by stop_times line; a row with no entry, or with a null one, has no window, so
  // it still needs its time.
  if (st.flex_rows.empty()) return false;
  auto it = st.flex_rows.find(st.line(row));
  if (it == st.flex_rows.end() || !it->second) return false;
  // One end of the window is enough to excuse the row.
  return it->second->start_pickup_drop_off_window.has_value() || it->second->end_pickup_drop_off_window.has_value();
}

}  // namespace

NoticeList stoptimes_derived(const K6Index& index) {
  StageTimer timer("K6::stoptimes_derived");
  NoticeList notices;
  NoticeSink findings(kK6Findings, notices);
  // Dereferenced unchecked, so the index must already point at its rows, as build_k6_index leaves
  // it.
  const k2::StopTimesIndex& st = *index.stop_times_index;
  for (const auto& [trip_id, rows] : index.trip_runs) {
    // front() and back() are undefined on an empty run. In a run of one row both are the same row,
    // which can then raise both findings.
    if (rows.empty()) continue;
    const k2::StopTimeRow& first = rows.front();
    const k2::StopTimeRow& last = rows.back();
    if (first.arrival_time == k2::common::kTimeAbsent && !window_row(st, first)) {
      raise_at(findings, {.type = EntityType::Trip, .id = trip_id, .file = "stop_times.txt", .line = st.line(first)},
               {.rule = "STM_015", .field = "arrival_time", .expected = "HH:MM:SS"});
    }
    if (last.arrival_time == k2::common::kTimeAbsent && !window_row(st, last)) {
      // The last row's rule depends on the first row's departure: when that is usable, STM_016
      // carries it as hours and minutes; otherwise the .untimed variant carries empty text.
      const bool timed = usable_time(first.departure_time);
      raise_at(findings, {.type = EntityType::Trip, .id = trip_id, .file = "stop_times.txt", .line = st.line(last)},
               {.rule = timed ? "STM_016" : "STM_016.untimed",
                .field = "arrival_time",
                .expected = "HH:MM:SS",
                .lazy_args = {
                    {"departure", [&] { return timed ? hours_minutes_text(first.departure_time) : std::string(); }}}});
    }
  }
  return notices;
}

}  // namespace quellard::k6
