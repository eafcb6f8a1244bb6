// The task "K6::calendar_override": route calendar conflicts and configured calendar overrides.
// Placeholder until its checks land: it finds nothing.
#include "driver/stage_timer.hpp"
#include "k6_analytics/tasks.hpp"

namespace quellard::k6 {

NoticeList calendar_override(const FeedTables&, const DerivedData&, const ValidationConfig&, const K6Index&) {
  StageTimer timer("K6::calendar_override");
  NoticeList notices;
  return notices;
}

}  // namespace quellard::k6
