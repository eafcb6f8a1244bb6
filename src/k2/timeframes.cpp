// Placeholder until the timeframes.txt validator lands: no records, no notices.
#include "k2/validators.hpp"

namespace quellard::k2 {

ValidatedFile<TimeframeRecord> validate_timeframes(const TableRef&) { return {}; }

}  // namespace quellard::k2
