// Placeholder until K4::calendar and K4::calendar_dates lands: nothing found.
#include "k4_cross_ref/families.hpp"

namespace quellard::k4 {

void check_calendar(const k2::FeedTables&, std::uint32_t, std::vector<Notice>&, std::uint32_t&) {}
void check_calendar_dates(const k2::FeedTables&, std::vector<Notice>&, std::uint32_t&) {}

}  // namespace quellard::k4
