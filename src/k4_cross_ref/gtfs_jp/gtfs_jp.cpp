// Placeholder until the GTFS-JP cross-file family lands: nothing found.
#include "k4_cross_ref/k4_ops.hpp"

namespace quellard::k4 {

void check_gtfs_jp(const k2::FeedTables&, const k3::EntityGraph&, std::vector<Notice>&, std::uint32_t&,
                   const FileAvailability&) {}

}  // namespace quellard::k4
