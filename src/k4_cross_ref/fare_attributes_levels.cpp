// Placeholder until K4::fare_attributes and K4::levels lands: nothing found.
#include "k4_cross_ref/families.hpp"

namespace quellard::k4 {

void check_fare_attributes(const k2::FeedTables&, const k3::EntityGraph&, std::vector<Notice>&, std::uint32_t&, bool, k2::WithheldCounts&) {}
void check_levels(const k2::FeedTables&, std::vector<Notice>&, std::uint32_t&) {}

}  // namespace quellard::k4
