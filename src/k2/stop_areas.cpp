// Placeholder until the stop_areas.txt validator lands: no records, no notices.
#include "k2/validators.hpp"

namespace quellard::k2 {

std::vector<StopAreaRecord> validate_stop_areas(const TableRef&) { return {}; }

}  // namespace quellard::k2
