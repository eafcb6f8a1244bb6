// Placeholder until the trips.txt validator lands: no records, no notices.
#include "k2/validators.hpp"

namespace quellard::k2 {

TripsResult validate_trips(const k1::ParsedTable&, std::string_view, std::uint64_t*) { return {}; }

}  // namespace quellard::k2
