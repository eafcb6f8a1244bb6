// Placeholder until K4::translations and K4::attributions lands: nothing found.
#include "k4_cross_ref/families.hpp"

namespace quellard::k4 {

void check_translations(const k2::FeedTables&, const k3::EntityGraph&, std::vector<Notice>&, std::uint32_t&) {}
void check_attributions(const k2::FeedTables&, const k3::EntityGraph&, std::vector<Notice>&, std::uint32_t&) {}

}  // namespace quellard::k4
