// Placeholder until the location_groups.txt validator lands: no records, no notices.
#include "k2/validators.hpp"

namespace quellard::k2 {

std::vector<LocationGroupRecord> validate_location_groups(const TableRef&) { return {}; }

}  // namespace quellard::k2
