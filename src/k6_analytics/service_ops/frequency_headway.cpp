// The task "K6::frequency_headway": headway_secs of frequencies.txt against the headway limits.
// Placeholder until its checks land: it finds nothing.
#include "driver/stage_timer.hpp"
#include "k6_analytics/tasks.hpp"

namespace quellard::k6 {

NoticeList frequency_headway(const FeedTables&, const ValidationConfig&) {
  StageTimer timer("K6::frequency_headway");
  NoticeList notices;
  return notices;
}

}  // namespace quellard::k6
