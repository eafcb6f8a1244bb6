// Placeholder until K4::fare_leg_join_rules lands: nothing found.
#include "k4_cross_ref/families.hpp"

namespace quellard::k4 {

void check_fare_leg_join_rules(const k2::FeedTables&, const k3::EntityGraph&, std::vector<Notice>&, std::uint32_t&) {}

}  // namespace quellard::k4
