// Placeholder until K4::agency lands: nothing found.
#include "k4_cross_ref/families.hpp"

namespace quellard::k4 {

void check_agency(const k2::FeedTables&, std::vector<Notice>&, std::uint32_t&) {}

}  // namespace quellard::k4
