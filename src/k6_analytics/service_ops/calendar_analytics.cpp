// The task "K6::calendar_analytics": the service calendar against the day of the run.
// Placeholder until its checks land: it finds nothing.
#include "driver/stage_timer.hpp"
#include "k6_analytics/tasks.hpp"

namespace quellard::k6 {

NoticeList calendar_analytics(const FeedTables&, const DerivedData&, const ValidationConfig&, const std::uint32_t&) {
  StageTimer timer("K6::calendar_analytics");
  NoticeList notices;
  return notices;
}

}  // namespace quellard::k6
