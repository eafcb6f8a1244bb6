// Placeholder until the location_group_stops.txt validator lands: no records, no notices.
#include "k2/validators.hpp"

namespace quellard::k2 {

std::vector<LocationGroupStopRecord> validate_location_group_stops(const TableRef&) { return {}; }

}  // namespace quellard::k2
