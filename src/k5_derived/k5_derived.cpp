// The K5 steps in their fixed order; a step whose input files are all unavailable is listed as skipped.
#include <algorithm>

#include "driver/stage_timer.hpp"
#include "k5_derived/calendar_bitmap.hpp"
#include "k5_derived/k5.hpp"

namespace quellard::k5 {

namespace {

bool unavailable(std::span<const std::string> files, std::string_view name) {
  return std::find(files.begin(), files.end(), name) != files.end();
}

}  // namespace

K5Output k5_derived(const k2::FeedTables& feed, const k3::EntityGraph&, std::span<const std::string> unavailable_files) {
  K5Output out;
  // Either file alone still gives dates.
  if (unavailable(unavailable_files, "calendar.txt") && unavailable(unavailable_files, "calendar_dates.txt")) {
    out.skipped_checks.emplace_back("K5::calendar_bitmap");
  } else {
    StageTimer timer("K5::calendar_bitmap");
    out.derived.calendar_bitmap = build_calendar_bitmap(feed);
  }
  return out;
}

}  // namespace quellard::k5
