// Rows of a hand-built stop_times index, with their distances kept place by place.
#pragma once

#include <limits>

#include "k2_file_validation/feed_tables.hpp"

namespace quellard::testing {

inline void push_stop_time_row(k2::StopTimesIndex& st, const k2::StopTimeRow& row, std::uint32_t line,
                               float shape_dist = std::numeric_limits<float>::quiet_NaN()) {
  st.shape_dists.resize(st.rows.size(), std::numeric_limits<float>::quiet_NaN());
  st.rows.push_back(row);
  st.lines.push_back(line);
  st.shape_dists.push_back(shape_dist);
}

// Gives the row at `position` the line `line`; the lines are held as runs, so they are built again.
inline void set_stop_time_line(k2::StopTimesIndex& st, std::size_t position, std::uint32_t line) {
  k2::RowLines lines;
  for (std::size_t k = 0; k < st.lines.size(); ++k) lines.push_back(k == position ? line : st.lines.at(k));
  st.lines = std::move(lines);
}

}  // namespace quellard::testing
