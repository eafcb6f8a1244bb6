// Placeholder until the agency_jp.txt validator lands: no records, no notices.
#include "k2/validators.hpp"

namespace quellard::k2 {

std::vector<AgencyJpRecord> validate_agency_jp(const TableRef&) { return {}; }

}  // namespace quellard::k2
