// The task "K6::speed_and_duration": speeds and durations of trips and their segments.
// Placeholder until its checks land: it finds nothing.
#include "driver/stage_timer.hpp"
#include "k6_analytics/tasks.hpp"

namespace quellard::k6 {

NoticeList speed_and_duration(const FeedTables&, const ValidationConfig&, const K6Index&, const ShapeIndex&) {
  StageTimer timer("K6::speed_and_duration");
  NoticeList notices;
  return notices;
}

}  // namespace quellard::k6
