// Placeholder until the fares v2 family lands: nothing found.
#include "k4_cross_ref/k4_ops.hpp"

namespace quellard::k4 {

void check_fares_v2(const k2::FeedTables&, const k3::EntityGraph&, std::vector<Notice>&, std::uint32_t&) {}

}  // namespace quellard::k4
