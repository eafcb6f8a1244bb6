// The task "K6::shp012": shapes far from the stops of their trips.
// Placeholder until its checks land: it finds nothing.
#include "driver/stage_timer.hpp"
#include "k6_analytics/tasks.hpp"

namespace quellard::k6 {

NoticeList shp012(const FeedTables&, const ValidationConfig&, const K6Index&, const ShapeIndex&, const ViewSet&) {
  StageTimer timer("K6::shp012");
  NoticeList notices;
  {
    StageTimer body("K6::shp012::body");
  }
  return notices;
}

}  // namespace quellard::k6
