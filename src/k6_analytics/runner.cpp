// Placeholder until the analytics tasks land: nothing found, nothing skipped.
#include "k6_analytics/k6.hpp"

namespace quellard::k6 {

K6Output k6_analytics(const k2::FeedTables&, const k5::DerivedData&, const ValidationConfig&, std::uint32_t,
                      const FileAvailability&) {
  return {};
}

}  // namespace quellard::k6
