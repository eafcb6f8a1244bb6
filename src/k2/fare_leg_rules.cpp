// Placeholder until the fare_leg_rules.txt validator lands: no records, no notices.
#include "k2/validators.hpp"

namespace quellard::k2 {

ValidatedFile<FareLegRuleRecord> validate_fare_leg_rules(const TableRef&) { return {}; }

}  // namespace quellard::k2
