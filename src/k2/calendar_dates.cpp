// Placeholder until the calendar_dates.txt validator lands: no records, no notices.
#include "k2/validators.hpp"

namespace quellard::k2 {

CalendarDatesOutput validate_calendar_dates(const k1::ParsedTable&, std::string_view) { return {}; }

}  // namespace quellard::k2
