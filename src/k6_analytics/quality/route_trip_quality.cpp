// The task "K6::route_trip_quality": quality of routes and trips.
// Placeholder until its checks land: it finds nothing.
#include "driver/stage_timer.hpp"
#include "k6_analytics/tasks.hpp"

namespace quellard::k6 {

NoticeList route_trip_quality(const FeedTables&, const DerivedData&, const K6Index&) {
  StageTimer timer("K6::route_trip_quality");
  NoticeList notices;
  return notices;
}

}  // namespace quellard::k6
