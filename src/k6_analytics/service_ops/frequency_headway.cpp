// The task "K6::frequency_headway": headway_secs of frequencies.txt against the headway and bunching limits.
#include <fmt/format.h>

#include "core/notice_cap.hpp"
#include "core/stage_timer.hpp"
#include "k6_analytics/k6.hpp"
#include "k6_analytics/tasks.hpp"
#include "i18n/turkish_messages.hpp"

namespace quellard::k6 {

NoticeList frequency_headway(const FeedTables& feed, const ValidationConfig& config) {
  StageTimer timer("K6::frequency_headway");
  NoticeList notices;
  std::uint32_t counter = 0;
  const std::uint32_t limit = config.max_headway_warning_min * 60u;
  const std::uint32_t bunching = config.bunching_threshold_min * 60u;
  for (const k2::FrequencyRecord& r : feed.frequencies) {
    if (!r.headway_secs || r.trip_id.empty()) continue;
    const std::uint32_t h = *r.headway_secs;
    if (h > limit) {
      push_capped(notices, "FRQ_006", "frequencies.txt", {EntityType::Trip, r.trip_id, r.line, "headway_secs"}, [&] {
        return make_k6_notice(
            counter, "FRQ_006", EntityType::Trip, r.trip_id, r.trip_id, "frequencies.txt", r.line, "headway_secs",
            fmt::format("{}s ({:.0f}dk)", h, static_cast<double>(h) / 60.0), fmt::format("≤ {}s", limit),
            i18n::tr_message("FRQ_006", {{"trip", r.trip_id},
                                         {"headway_s", std::to_string(h)},
                                         {"limit_s", std::to_string(limit)},
                                         {"limit_min", std::to_string(config.max_headway_warning_min)}}),
            "Seferler arası süreyi azaltın veya ek sefer ekleyin.");
      });
    }
    if (h <= bunching) {
      push_capped(notices, "FRQ_010", "frequencies.txt", {EntityType::Trip, r.trip_id, r.line, "headway_secs"}, [&] {
        return make_k6_notice(counter, "FRQ_010", EntityType::Trip, r.trip_id, r.trip_id, "frequencies.txt", r.line,
                              "headway_secs", fmt::format("{}s", h), fmt::format("> {}s", bunching),
                              i18n::tr_message("FRQ_010", {{"entity_id", r.trip_id},
                                                           {"headway_s", std::to_string(h)},
                                                           {"limit_s", std::to_string(bunching)}}),
                              "Sefer programını gözden geçirin; bu headway gerçekten isteniyorsa dikkate almayın.");
      });
    }
  }
  timer.end();
  return notices;
}

}  // namespace quellard::k6
