// Placeholder until the generic cross-file family lands: nothing found.
#include "k4_cross_ref/k4_ops.hpp"

namespace quellard::k4 {

void check_xfl(const k2::FeedTables&, const k3::EntityGraph&, std::vector<Notice>&, std::uint32_t&, const IdSet&,
               const IdMap<std::uint64_t>&) {}

}  // namespace quellard::k4
