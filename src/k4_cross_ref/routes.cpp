// Placeholder until K4::routes lands: nothing found.
#include "k4_cross_ref/families.hpp"

namespace quellard::k4 {

void check_routes(const k2::FeedTables&, const k3::EntityGraph&, std::vector<Notice>&, std::uint32_t&, const IdSet&) {}

}  // namespace quellard::k4
