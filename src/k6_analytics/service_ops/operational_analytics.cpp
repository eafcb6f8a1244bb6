// The task "K6::operational_analytics": stop patterns, service activity, accessibility and vehicle blocks.
// Placeholder until its checks land: it finds nothing.
#include "driver/stage_timer.hpp"
#include "k6_analytics/tasks.hpp"

namespace quellard::k6 {

NoticeList operational_analytics(const FeedTables&, const DerivedData&, const ValidationConfig&, const K6Index&,
                                 const std::uint32_t&) {
  StageTimer timer("K6::operational_analytics");
  NoticeList notices;
  return notices;
}

}  // namespace quellard::k6
