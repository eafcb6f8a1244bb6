// The task "K6::stoptimes_derived": trips whose first or last row has no arrival_time.
// Placeholder until its checks land: it finds nothing.
#include "driver/stage_timer.hpp"
#include "k6_analytics/tasks.hpp"

namespace quellard::k6 {

NoticeList stoptimes_derived(const K6Index&) {
  StageTimer timer("K6::stoptimes_derived");
  NoticeList notices;
  return notices;
}

}  // namespace quellard::k6
