// Placeholder until the rider_categories.txt validator lands: no records, no notices.
#include "k2/validators.hpp"

namespace quellard::k2 {

ValidatedFile<RiderCategoryRecord> validate_rider_categories(const TableRef&) { return {}; }

}  // namespace quellard::k2
