// Placeholder until K4::flex_zone_overlap lands: nothing found.
#include "k4_cross_ref/families.hpp"

namespace quellard::k4 {

void check_flex_zone_overlap(const k2::FeedTables&, const k3::EntityGraph&, std::vector<Notice>&, std::uint32_t&) {}

}  // namespace quellard::k4
