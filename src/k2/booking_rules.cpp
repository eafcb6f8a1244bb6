// Placeholder until the booking_rules.txt validator lands: no records, no notices.
#include "k2/validators.hpp"

namespace quellard::k2 {

ValidatedFile<BookingRuleRecord> validate_booking_rules(const TableRef&) { return {}; }

}  // namespace quellard::k2
