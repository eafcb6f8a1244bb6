// Placeholder until the route_networks.txt validator lands: no records, no notices.
#include "k2/validators.hpp"

namespace quellard::k2 {

std::vector<RouteNetworkRecord> validate_route_networks(const TableRef&) { return {}; }

}  // namespace quellard::k2
