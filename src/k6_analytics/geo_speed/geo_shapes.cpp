// The task "K6::geo_shapes": long jumps and Null Island points of shapes.
// Placeholder until its checks land: it finds nothing.
#include "driver/stage_timer.hpp"
#include "k6_analytics/tasks.hpp"

namespace quellard::k6 {

NoticeList geo_shapes(const FeedTables&, const DerivedData&, const ValidationConfig&, const RailIndex&) {
  StageTimer timer("K6::geo_shapes");
  NoticeList notices;
  {
    StageTimer body("K6::geo::geo_006");
  }
  return notices;
}

}  // namespace quellard::k6
