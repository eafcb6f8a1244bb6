// Placeholder until the areas.txt validator lands: no records, no notices.
#include "k2/validators.hpp"

namespace quellard::k2 {

std::vector<AreaRecord> validate_areas(const TableRef&) { return {}; }

}  // namespace quellard::k2
