// Placeholder until the feed_info.txt validator lands: no records, no notices.
#include "k2/validators.hpp"

namespace quellard::k2 {

ValidatedFile<FeedInfoRecord> validate_feed_info(const TableRef&) { return {}; }

}  // namespace quellard::k2
