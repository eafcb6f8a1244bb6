// Placeholder until the fare_rules.txt validator lands: no records, no notices.
#include "k2/validators.hpp"

namespace quellard::k2 {

std::vector<FareRuleRecord> validate_fare_rules(const TableRef&) { return {}; }

}  // namespace quellard::k2
