// The task "K6::remaining_analytics": the remaining shape, stop, operations and transfer sub-rules.
// Placeholder until its checks land: it finds nothing.
#include "driver/stage_timer.hpp"
#include "k6_analytics/tasks.hpp"

namespace quellard::k6 {

NoticeList remaining_analytics(const FeedTables&, const DerivedData&, const ValidationConfig&, const K6Index&,
                               const ShapeIndex&, const ViewSet&) {
  StageTimer timer("K6::remaining_analytics");
  NoticeList notices;
  return notices;
}

}  // namespace quellard::k6
