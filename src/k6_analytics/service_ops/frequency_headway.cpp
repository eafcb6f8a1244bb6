// The task "K6::frequency_headway": headway_secs of frequencies.txt against the headway and bunching limits.
#include <fmt/format.h>

#include "core/notice_cap.hpp"
#include "core/stage_timer.hpp"
#include "k6_analytics/k6.hpp"
#include "k6_analytics/tasks.hpp"
#include "k6_analytics/entity_place.hpp"

namespace quellard::k6 {

// Compares each headway of frequencies.txt with two configured limits in one pass and raises
// FRQ_006 above the maximum and FRQ_010 at or below the bunching threshold. The limits are given
// in minutes and turned into seconds and texts once, before the loop. Notices come in the order of
// the rows.
NoticeList frequency_headway(const FeedTables& feed, const ValidationConfig& config) {
  StageTimer timer("K6::frequency_headway");
  NoticeList notices;
  NoticeSink findings(kK6Findings, notices);
  const std::uint32_t limit = config.max_headway_warning_min * 60u;
  const std::uint32_t bunching = config.bunching_threshold_min * 60u;
  const std::string limit_s = std::to_string(limit);
  const std::string limit_min = std::to_string(config.max_headway_warning_min);
  const std::string bunching_s = std::to_string(bunching);
  for (const k2::FrequencyRecord& r : feed.frequencies) {
    // Without a headway there is nothing to compare, and without a trip_id the notice has no trip
    // to name.
    if (!r.headway_secs || r.trip_id.empty()) continue;
    const std::uint32_t h = *r.headway_secs;
    const auto headway_s = [h] { return std::to_string(h); };
    // The limit itself passes: with 60 minutes, 3600 s raises nothing and 3601 s does.
    if (h > limit) {
      raise_at(findings, {.type = EntityType::Trip, .id = r.trip_id, .file = "frequencies.txt", .line = r.line},
               {.rule = "FRQ_006",
                .field = "headway_secs",
                .observed = [&] { return fmt::format("{}s ({:.0f}dk)", h, static_cast<double>(h) / 60.0); },
                .expected = [&] { return fmt::format("≤ {}s", limit); },
                .args = {{"trip", r.trip_id}, {"limit_s", limit_s}, {"limit_min", limit_min}},
                .lazy_args = {{"headway_s", headway_s}}});
    }
    // Tested on its own, not as an else, and inclusive: with a threshold of 2 minutes, 120 s is
    // raised and 121 s is not.
    if (h <= bunching) {
      raise_at(findings, {.type = EntityType::Trip, .id = r.trip_id, .file = "frequencies.txt", .line = r.line},
               {.rule = "FRQ_010",
                .field = "headway_secs",
                .observed = [&] { return fmt::format("{}s", h); },
                .expected = [&] { return fmt::format("> {}s", bunching); },
                .args = {{"limit_s", bunching_s}},
                .lazy_args = {{"headway_s", headway_s}}});
    }
  }
  timer.end();
  return notices;
}

}  // namespace quellard::k6
