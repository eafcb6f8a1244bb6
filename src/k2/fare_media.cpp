// Placeholder until the fare_media.txt validator lands: no records, no notices.
#include "k2/validators.hpp"

namespace quellard::k2 {

ValidatedFile<FareMediaRecord> validate_fare_media(const TableRef&) { return {}; }

}  // namespace quellard::k2
