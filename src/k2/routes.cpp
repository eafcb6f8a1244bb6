// Placeholder until the routes.txt validator lands: no records, no notices.
#include "k2/validators.hpp"

namespace quellard::k2 {

ValidatedFile<RouteRecord> validate_routes(const TableRef&) { return {}; }

}  // namespace quellard::k2
