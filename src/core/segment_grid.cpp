#include "core/segment_grid.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace quellard::geo {

namespace {

// A segment through more cells than this is listed in them only while the cells such segments add stay within
// kLongSegmentCellsPerSegment per segment of the line; past that it goes to the list read by every query, so that
// many long jumps cannot fill the grid.
constexpr std::size_t kMaxCellsPerSegment = 16;
constexpr std::size_t kLongSegmentCellsPerSegment = 8;
constexpr std::size_t kSpannedCellsPerSegment = 4;

}  // namespace

SegmentGrid::SegmentGrid(std::span<const LatLon> points) {
  segments_ = points.size() < 2 ? 0 : points.size() - 1;
  for (const LatLon& p : points) {
    if (!std::isfinite(p.lat) || !std::isfinite(p.lon)) {
      max_abs_ = std::numeric_limits<double>::infinity();
      break;
    }
    max_abs_ = std::max({max_abs_, std::fabs(p.lat), std::fabs(p.lon)});
  }
  if (segments_ < kMinIndexedSegments) return;
  box_ = {points[0].lat, points[0].lat, points[0].lon, points[0].lon};
  for (const LatLon& p : points) {
    if (!std::isfinite(p.lat) || !std::isfinite(p.lon)) return;
    box_.min_lat = std::min(box_.min_lat, p.lat);
    box_.max_lat = std::max(box_.max_lat, p.lat);
    box_.min_lon = std::min(box_.min_lon, p.lon);
    box_.max_lon = std::max(box_.max_lon, p.lon);
  }
  const double height = box_.max_lat - box_.min_lat;
  const double width = box_.max_lon - box_.min_lon;
  if (!std::isfinite(height) || !std::isfinite(width) || (height <= 0.0 && width <= 0.0)) return;

  // About one cell per segment, shaped after the box so that thin shapes get cells along their length.
  const double target = static_cast<double>(segments_);
  if (height <= 0.0) {
    lat_cells_ = 1;
    lon_cells_ = segments_;
  } else if (width <= 0.0) {
    lat_cells_ = segments_;
    lon_cells_ = 1;
  } else {
    const double lon_share = std::sqrt(target * width / height);
    lon_cells_ = static_cast<std::size_t>(std::clamp(std::round(lon_share), 1.0, target));
    lat_cells_ = std::max<std::size_t>(1, segments_ / lon_cells_);
  }
  auto set_steps = [&] {
    lat_step_ = height > 0.0 ? height / static_cast<double>(lat_cells_) : 1.0;
    lon_step_ = width > 0.0 ? width / static_cast<double>(lon_cells_) : 1.0;
  };
  set_steps();
  if (!(lat_step_ > 0.0) || !(lon_step_ > 0.0)) return;
  // A line of long jumps across its box (random points) would pass through many cells with each segment: the cells
  // are made larger until the rows and columns its segments span stay within kSpannedCellsPerSegment each on
  // average, so that such a line costs about the memory of a plain one.
  for (;;) {
    std::size_t spanned = 0;
    for (std::size_t k = 0; k < segments_; ++k) {
      const LatLon& a = points[k];
      const LatLon& b = points[k + 1];
      spanned += cell_of(std::max(a.lat, b.lat), box_.min_lat, lat_step_, lat_cells_) -
                 cell_of(std::min(a.lat, b.lat), box_.min_lat, lat_step_, lat_cells_) +
                 cell_of(std::max(a.lon, b.lon), box_.min_lon, lon_step_, lon_cells_) -
                 cell_of(std::min(a.lon, b.lon), box_.min_lon, lon_step_, lon_cells_) + 1;
    }
    const double over = static_cast<double>(spanned) / static_cast<double>(kSpannedCellsPerSegment * segments_);
    if (over <= 1.0 || (lat_cells_ == 1 && lon_cells_ == 1)) break;
    lat_cells_ = std::max<std::size_t>(1, static_cast<std::size_t>(static_cast<double>(lat_cells_) / over));
    lon_cells_ = std::max<std::size_t>(1, static_cast<std::size_t>(static_cast<double>(lon_cells_) / over));
    set_steps();
  }

  const std::size_t cells = lat_cells_ * lon_cells_;
  // Each segment is listed in the cells its line passes through (a long diagonal jump meets a few of the cells of
  // its box), found row by row over a slightly widened band, so that rounding never loses a cell it meets.
  const double lat_margin = lat_step_ * 1e-6 + 1e-9;
  const double lon_margin = lon_step_ * 1e-6 + 1e-9;
  struct Row {
    std::uint32_t lat;
    std::uint32_t lon0, lon1;
  };
  std::vector<Row> rows;
  rows.reserve(segments_);  // a row at least for each segment
  std::vector<std::uint32_t> first_row(segments_ + 1, 0);
  std::vector<std::uint32_t> counts(cells + 1, 0);
  // Segments over more cells than kMaxCellsPerSegment are listed while the cells they add stay within this, the
  // rest read by every query.
  std::size_t long_budget = kLongSegmentCellsPerSegment * segments_;
  for (std::size_t k = 0; k < segments_; ++k) {
    const LatLon& a = points[k];
    const LatLon& b = points[k + 1];
    const std::size_t row0 = cell_of(std::min(a.lat, b.lat), box_.min_lat, lat_step_, lat_cells_);
    const std::size_t row1 = cell_of(std::max(a.lat, b.lat), box_.min_lat, lat_step_, lat_cells_);
    const std::size_t start = rows.size();
    std::size_t covered = 0;
    // Past the list's own cells and what the long segments may still add, the segment is read by every query: its
    // rows are not walked further.
    const std::size_t most = std::max(kMaxCellsPerSegment, long_budget);
    bool too_long = row1 - row0 >= most;
    const double lon_lo = std::min(a.lon, b.lon) - lon_margin;
    const double lon_hi = std::max(a.lon, b.lon) + lon_margin;
    for (std::size_t i = row0; i <= row1 && !too_long; ++i) {
      double lo = lon_lo;
      double hi = lon_hi;
      if (row0 != row1) {
        // The part of the segment within the row's band, by its parameter along the segment.
        const double band_lo = i == row0 ? -std::numeric_limits<double>::infinity()
                                         : box_.min_lat + static_cast<double>(i) * lat_step_ - lat_margin;
        const double band_hi = i == row1 ? std::numeric_limits<double>::infinity()
                                         : box_.min_lat + static_cast<double>(i + 1) * lat_step_ + lat_margin;
        const double dlat = b.lat - a.lat;
        const double t1 = (band_lo - a.lat) / dlat;
        const double t2 = (band_hi - a.lat) / dlat;
        const double t_lo = std::clamp(std::min(t1, t2), 0.0, 1.0);
        const double t_hi = std::clamp(std::max(t1, t2), 0.0, 1.0);
        const double x1 = a.lon + t_lo * (b.lon - a.lon);
        const double x2 = a.lon + t_hi * (b.lon - a.lon);
        lo = std::max(lon_lo, std::min(x1, x2) - lon_margin);
        hi = std::min(lon_hi, std::max(x1, x2) + lon_margin);
      }
      const std::size_t j0 = cell_of(lo, box_.min_lon, lon_step_, lon_cells_);
      const std::size_t j1 = cell_of(hi, box_.min_lon, lon_step_, lon_cells_);
      rows.push_back({static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(j0), static_cast<std::uint32_t>(j1)});
      covered += j1 - j0 + 1;
      too_long = covered > most;
    }
    if (too_long) {
      rows.resize(start);
      long_segments_.push_back(static_cast<std::uint32_t>(k));
    } else if (covered > kMaxCellsPerSegment) {
      long_budget -= covered;
    }
    for (std::size_t r = start; r < rows.size(); ++r) {
      for (std::size_t j = rows[r].lon0; j <= rows[r].lon1; ++j) ++counts[rows[r].lat * lon_cells_ + j + 1];
    }
    first_row[k + 1] = static_cast<std::uint32_t>(rows.size());
  }
  offsets_.assign(cells + 1, 0);
  for (std::size_t c = 0; c < cells; ++c) offsets_[c + 1] = offsets_[c] + counts[c + 1];
  entries_.resize(offsets_[cells]);
  std::vector<std::uint32_t> fill(offsets_.begin(), offsets_.end() - 1);
  for (std::size_t k = 0; k < segments_; ++k) {
    for (std::size_t r = first_row[k]; r < first_row[k + 1]; ++r) {
      for (std::size_t j = rows[r].lon0; j <= rows[r].lon1; ++j) {
        entries_[fill[rows[r].lat * lon_cells_ + j]++] = static_cast<std::uint32_t>(k);
      }
    }
  }
  indexed_ = true;
}

std::size_t SegmentGrid::cell_of(double v, double lo, double step, std::size_t count) const {
  // Monotone in v, so a box holding a point of a segment meets the cell of that point. The floor of the quotient,
  // clamped to the cells, without a call: it is above 0 from 1 on (never for NaN), at least the last cell's number
  // from that number on, and in between the quotient's integer part.
  const double c = (v - lo) / step;
  if (!(c >= 1.0)) return 0;
  if (c >= static_cast<double>(count - 1)) return count - 1;
  return static_cast<std::size_t>(c);
}

bool SegmentGrid::covers(double lat_lo, double lat_hi, double lon_lo, double lon_hi) const {
  if (!indexed_) return true;
  return lat_lo <= box_.min_lat && lat_hi >= box_.max_lat && lon_lo <= box_.min_lon && lon_hi >= box_.max_lon;
}

void SegmentGrid::candidates(double lat_lo, double lat_hi, double lon_lo, double lon_hi,
                             std::vector<std::uint32_t>& out) const {
  out.clear();
  const bool all = !indexed_ || std::isnan(lat_lo) || std::isnan(lat_hi) || std::isnan(lon_lo) || std::isnan(lon_hi);
  if (all) {
    out.resize(segments_);
    for (std::size_t k = 0; k < segments_; ++k) out[k] = static_cast<std::uint32_t>(k);
    return;
  }
  out = long_segments_;
  if (lat_hi < box_.min_lat || lat_lo > box_.max_lat || lon_hi < box_.min_lon || lon_lo > box_.max_lon) return;
  const std::size_t i0 = cell_of(lat_lo, box_.min_lat, lat_step_, lat_cells_);
  const std::size_t i1 = cell_of(lat_hi, box_.min_lat, lat_step_, lat_cells_);
  const std::size_t j0 = cell_of(lon_lo, box_.min_lon, lon_step_, lon_cells_);
  const std::size_t j1 = cell_of(lon_hi, box_.min_lon, lon_step_, lon_cells_);
  // Each cell lists its segments ascending, as does the list of long ones: a single run is the answer as it is,
  // several are sorted together once (a box along a line reads many cells of a segment or two each).
  std::size_t runs = out.empty() ? 0 : 1;
  for (std::size_t i = i0; i <= i1; ++i) {
    for (std::size_t j = j0; j <= j1; ++j) {
      const std::size_t c = i * lon_cells_ + j;
      if (offsets_[c] == offsets_[c + 1]) continue;
      out.insert(out.end(), entries_.begin() + offsets_[c], entries_.begin() + offsets_[c + 1]);
      ++runs;
    }
  }
  if (runs > 1) sort_distinct(out);
}

void sort_distinct(std::vector<std::uint32_t>& values) {
  if (values.size() < 2) return;
  const auto [lowest, highest] = std::minmax_element(values.begin(), values.end());
  const std::uint32_t from = *lowest;
  const std::size_t words = (static_cast<std::size_t>(*highest - from) >> 6) + 1;
  // A box along a line gathers a few dozen segments from a short stretch of it: marked in a bitmap of that stretch
  // and read back, they cost a step or two each, where a sort took a dozen. A wide stretch is sorted.
  constexpr std::size_t kMostWords = 16;
  if (words > kMostWords || words > values.size()) {
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
    return;
  }
  std::array<std::uint64_t, kMostWords> marks{};
  for (const std::uint32_t v : values) marks[(v - from) >> 6] |= std::uint64_t{1} << ((v - from) & 63);
  values.clear();
  for (std::size_t w = 0; w < words; ++w) {
    for (std::uint64_t m = marks[w]; m != 0; m &= m - 1) {
      values.push_back(from + static_cast<std::uint32_t>(w * 64 + static_cast<std::size_t>(__builtin_ctzll(m))));
    }
  }
}

}  // namespace quellard::geo
