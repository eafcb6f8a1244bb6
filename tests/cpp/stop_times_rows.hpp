// Rows of a hand-built stop_times index, with their distances kept place by place.
#pragma once

#include <limits>

#include "k2_file_validation/feed_tables.hpp"

namespace quellard::testing {

inline void push_stop_time_row(k2::StopTimesIndex& st, const k2::StopTimeRow& row,
                               float shape_dist = std::numeric_limits<float>::quiet_NaN()) {
  st.shape_dists.resize(st.rows.size(), std::numeric_limits<float>::quiet_NaN());
  st.rows.push_back(row);
  st.shape_dists.push_back(shape_dist);
}

}  // namespace quellard::testing
