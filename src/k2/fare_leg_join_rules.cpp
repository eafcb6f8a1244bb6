// Placeholder until the fare_leg_join_rules.txt validator lands: no records, no notices.
#include "k2/validators.hpp"

namespace quellard::k2 {

std::vector<FareLegJoinRuleRecord> read_fare_leg_join_rules(const TableRef&) { return {}; }

}  // namespace quellard::k2
