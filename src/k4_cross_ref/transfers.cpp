// Placeholder until the transfers.txt family lands: nothing found.
#include "k4_cross_ref/k4_ops.hpp"

namespace quellard::k4 {

void check_transfers(const k2::FeedTables&, const k3::EntityGraph&, std::vector<Notice>&, std::uint32_t&, const IdSet&,
                     const k2::TextMap<boost::unordered_flat_set<std::uint32_t>>&, const k2::TextMap<std::uint32_t>&) {}

}  // namespace quellard::k4
