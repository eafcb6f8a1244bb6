// Placeholder until the fare_products.txt validator lands: no records, no notices.
#include "k2/validators.hpp"

namespace quellard::k2 {

ValidatedFile<FareProductRecord> validate_fare_products(const TableRef&) { return {}; }

}  // namespace quellard::k2
