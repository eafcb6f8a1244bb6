// Placeholder until K4::trips and K4::frequencies lands: nothing found.
#include "k4_cross_ref/families.hpp"

namespace quellard::k4 {

void check_trips(const k2::FeedTables&, const k3::EntityGraph&, std::vector<Notice>&, std::uint32_t&, const IdSet&, bool) {}
void check_frequencies(const k2::FeedTables&, const k3::EntityGraph&, std::vector<Notice>&, std::uint32_t&, const IdSet&) {}

}  // namespace quellard::k4
