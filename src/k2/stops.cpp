// Placeholder until the stops.txt validator lands: no records, no notices.
#include "k2/validators.hpp"

namespace quellard::k2 {

ValidatedFile<StopRecord> validate_stops(const TableRef&) { return {}; }

}  // namespace quellard::k2
