// Placeholder until the stop_times.txt validator lands: no records, no notices.
#include "k2/validators.hpp"

namespace quellard::k2 {

StopTimesOutput validate_stop_times(const k1::ParsedTable&, std::string_view, bool, std::uint64_t*) { return {}; }

}  // namespace quellard::k2
