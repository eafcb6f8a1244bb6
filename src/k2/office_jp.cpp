// Placeholder until the office_jp.txt validator lands: no records, no notices.
#include "k2/validators.hpp"

namespace quellard::k2 {

std::vector<OfficeJpRecord> validate_office_jp(const TableRef&) { return {}; }

}  // namespace quellard::k2
