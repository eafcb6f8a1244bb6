// Placeholder until the cross-reference families land: nothing found, nothing skipped.
#include "k4_cross_ref/k4.hpp"

namespace quellard::k4 {

CrossRefResult k4_cross_ref(const k2::FeedTables&, const k3::EntityGraph&, std::uint32_t, const FileAvailability&,
                            const std::set<std::string>&) {
  return {};
}

}  // namespace quellard::k4
