// The task "K6::geo_shape_trips": degenerate shapes, shared stop coordinates and size limits.
// Placeholder until its checks land: it finds nothing.
#include "driver/stage_timer.hpp"
#include "k6_analytics/tasks.hpp"

namespace quellard::k6 {

NoticeList geo_shape_trips(const FeedTables&, const ValidationConfig&, const RailIndex&) {
  StageTimer timer("K6::geo_shape_trips");
  NoticeList notices;
  return notices;
}

}  // namespace quellard::k6
