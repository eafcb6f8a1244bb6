// Placeholder until the networks.txt validator lands: no records, no notices.
#include "k2/validators.hpp"

namespace quellard::k2 {

std::vector<NetworkRecord> validate_networks(const TableRef&) { return {}; }

}  // namespace quellard::k2
