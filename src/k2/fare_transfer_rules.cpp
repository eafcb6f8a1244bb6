// Placeholder until the fare_transfer_rules.txt validator lands: no records, no notices.
#include "k2/validators.hpp"

namespace quellard::k2 {

ValidatedFile<FareTransferRuleRecord> validate_fare_transfer_rules(const TableRef&) { return {}; }

}  // namespace quellard::k2
