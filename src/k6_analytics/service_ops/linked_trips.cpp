// The task "K6::linked_trips": trip continuations whose calendars collide.
// Placeholder until its checks land: it finds nothing.
#include "driver/stage_timer.hpp"
#include "k6_analytics/tasks.hpp"

namespace quellard::k6 {

NoticeList linked_trips(const FeedTables&, const DerivedData&) {
  StageTimer timer("K6::linked_trips");
  NoticeList notices;
  return notices;
}

}  // namespace quellard::k6
