// Placeholder until the calendar.txt validator lands: no records, no notices.
#include "k2/validators.hpp"

namespace quellard::k2 {

ValidatedFile<CalendarRecord> validate_calendar(const TableRef&) { return {}; }

}  // namespace quellard::k2
