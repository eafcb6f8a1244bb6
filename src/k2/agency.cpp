// Placeholder until the agency.txt validator lands: no records, no notices.
#include "k2/validators.hpp"

namespace quellard::k2 {

ValidatedFile<AgencyRecord> validate_agency(const TableRef&) { return {}; }

}  // namespace quellard::k2
