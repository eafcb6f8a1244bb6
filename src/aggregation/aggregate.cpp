// Placeholder until the aggregation lands: the list passes unchanged.
#include "aggregation/aggregation.hpp"

namespace quellard::aggregation {

void aggregate_notices(std::vector<Notice>&, const k2::FeedTables&, const k5::CalendarBitmap&) {}

}  // namespace quellard::aggregation
