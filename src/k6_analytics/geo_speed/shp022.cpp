// The task "K6::shp022": stops whose position along the shape is ambiguous.
// Placeholder until its checks land: it finds nothing.
#include "driver/stage_timer.hpp"
#include "k6_analytics/tasks.hpp"

namespace quellard::k6 {

NoticeList shp022(const FeedTables&, const K6Index&, const ShapeIndex&) {
  StageTimer timer("K6::shp022");
  NoticeList notices;
  {
    StageTimer body("K6::shp022::body");
  }
  return notices;
}

}  // namespace quellard::k6
