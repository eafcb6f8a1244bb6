// Placeholder until the routes_jp.txt validator lands: no records, no notices.
#include "k2/validators.hpp"

namespace quellard::k2 {

std::vector<RoutesJpRecord> validate_routes_jp(const TableRef&) { return {}; }

}  // namespace quellard::k2
