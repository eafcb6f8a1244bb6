// Placeholder until the attributions.txt validator lands: no records, no notices.
#include "k2/validators.hpp"

namespace quellard::k2 {

ValidatedFile<AttributionRecord> validate_attributions(const TableRef&) { return {}; }

}  // namespace quellard::k2
