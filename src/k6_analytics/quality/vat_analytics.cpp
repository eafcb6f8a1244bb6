// The task "K6::vat_analytics": the structure of the network.
// Placeholder until its checks land: it finds nothing.
#include "driver/stage_timer.hpp"
#include "k6_analytics/tasks.hpp"

namespace quellard::k6 {

NoticeList vat_analytics(const FeedTables&, const DerivedData&, const ValidationConfig&, const K6Index&) {
  StageTimer timer("K6::vat_analytics");
  NoticeList notices;
  return notices;
}

}  // namespace quellard::k6
