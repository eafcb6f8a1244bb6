// Placeholder until the derived structures land: nothing derived, nothing found.
#include "k5_derived/k5.hpp"

namespace quellard::k5 {

K5Output k5_derived(const k2::FeedTables&, const k3::EntityGraph&, std::span<const std::string>) { return {}; }

}  // namespace quellard::k5
