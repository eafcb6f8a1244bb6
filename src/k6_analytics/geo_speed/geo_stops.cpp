// The task "K6::geo_stops": proximity and plausibility of stop coordinates.
// Placeholder until its checks land: it finds nothing.
#include "driver/stage_timer.hpp"
#include "k6_analytics/tasks.hpp"

namespace quellard::k6 {

NoticeList geo_stops(const FeedTables&, const DerivedData&, const ValidationConfig&) {
  StageTimer timer("K6::geo_stops");
  NoticeList notices;
  return notices;
}

}  // namespace quellard::k6
