// The task "K6::route_headway": how evenly the trips of a route are spread over the day.
// Placeholder until its checks land: it finds nothing.
#include "driver/stage_timer.hpp"
#include "k6_analytics/tasks.hpp"

namespace quellard::k6 {

NoticeList route_headway(const FeedTables&, const ValidationConfig&, const K6Index&) {
  StageTimer timer("K6::route_headway");
  NoticeList notices;
  return notices;
}

}  // namespace quellard::k6
