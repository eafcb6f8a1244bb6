// Placeholder until the fare_attributes.txt validator lands: no records, no notices.
#include "k2/validators.hpp"

namespace quellard::k2 {

FareAttributesOutput validate_fare_attributes(const TableRef&, bool) { return {}; }

}  // namespace quellard::k2
