// Placeholder until the suppression lands: every notice is kept.
#include "k7_reporting/whitespace_suppression.hpp"

namespace quellard::k7 {

std::vector<Notice> suppress_whitespace_derivatives(std::vector<Notice> notices, const k2::FeedTables&,
                                                    const k5::CalendarBitmap&, k2::WithheldCounts) {
  return notices;
}

}  // namespace quellard::k7
