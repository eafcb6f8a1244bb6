// The task "K6::pathway_analytics": reachability and walking speeds of station pathways.
// Placeholder until its checks land: it finds nothing.
#include "driver/stage_timer.hpp"
#include "k6_analytics/tasks.hpp"

namespace quellard::k6 {

NoticeList pathway_analytics(const FeedTables&, const DerivedData&) {
  StageTimer timer("K6::pathway_analytics");
  NoticeList notices;
  return notices;
}

}  // namespace quellard::k6
