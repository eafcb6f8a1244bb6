// The task "K6::data_quality": the feed as a whole.
// Placeholder until its checks land: it finds nothing.
#include "driver/stage_timer.hpp"
#include "k6_analytics/tasks.hpp"

namespace quellard::k6 {

NoticeList data_quality(const FeedTables&, const DerivedData&, const ValidationConfig&, const std::uint32_t&,
                        const FileAvailability&) {
  StageTimer timer("K6::data_quality");
  NoticeList notices;
  return notices;
}

}  // namespace quellard::k6
