/*
 * Turns the JSON rings of one polygon into points, reports rings that are unclosed, invalid or too
 * large in area, and adds the outer ring and its bounds to the zone. check_polygon_rings drives
 * this and asks polygon_validity_reason for the first defect, given as text, with an empty text
 * meaning none was found. Ring 0 is the outer ring and each later index is a hole's number. The
 * tests run from single rings to pairs of holes to contacts between rings, and the later ones
 * count on the earlier ones having passed. Crossing and touching rest on the exact sign from
 * orient, while BoxIndex and the caches in RingData keep the number of pairs tested small.
 */
#include "k1_parse/polygon_checks.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <numeric>
#include <optional>
#include <string>
#include <utility>

#include <boost/geometry/geometries/box.hpp>
#include <boost/geometry/geometries/point.hpp>
#include <boost/geometry/index/rtree.hpp>
#include <boost/geometry/strategies/relate/cartesian.hpp>
#include <boost/geometry/strategy/cartesian/side_robust.hpp>
#include <boost/multiprecision/cpp_int.hpp>
#include <fmt/format.h>

#include "k1_parse/csv_findings.hpp"
#include "i18n/turkish_values.hpp"

namespace quellard::k1 {

namespace {

namespace bg = boost::geometry;
namespace bgi = boost::geometry::index;

using Ring = std::vector<GeoPoint>;
using BPoint = bg::model::point<double, 2, bg::cs::cartesian>;
// Doubles as the "nothing seen yet" value for minima, both in an empty Box and in nesting_box.
constexpr double kMax = std::numeric_limits<double>::max();

// ---- exact orientation ---------------------------------------------------------------------------------------

// The adaptive predicate is exact only while no intermediate product under- or overflows: that holds when every
// coordinate is a multiple of 2^-400 no larger than 2^400 in magnitude (all products then stay normal).
bool adaptive_safe(double v) {
  // From 2^-348 up, the last of the 53 mantissa bits is worth at least 2^-400, so the range test
  // is enough. Smaller values are multiplied by 2^400 and must come out whole: 2^-400 gives 1 and
  // passes, 2^-401 gives 0.5 and fails. NaN and infinity fail as well.
  const double a = std::fabs(v);
  if (a == 0 || (a >= 0x1p-348 && a <= 0x1p400)) return true;
  if (a > 0x1p400) return false;
  const double scaled = std::ldexp(a, 400);
  return std::trunc(scaled) == scaled;
}

using boost::multiprecision::cpp_int;

// v × 2^1074, an integer for every finite double.
cpp_int scaled_integer(double v) {
  // frexp gives a fraction in [0.5, 1), so multiplying by 2^53 makes it a whole number without
  // loss. For 1.0 the fraction is 0.5 and e is 1, hence 2^52 shifted left by 1022, which is
  // 2^1074. The smallest subnormal takes the other branch: 2^52 shifted right by 52 is 1.
  int e = 0;
  const double f = std::frexp(std::fabs(v), &e);
  cpp_int r = static_cast<std::uint64_t>(std::ldexp(f, 53));
  const int shift = e - 53 + 1074;
  if (shift >= 0) {
    r <<= shift;
  } else {
    r >>= -shift;  // exact: the low bits of a subnormal's mantissa are zero
  }
  return v < 0 ? cpp_int(-r) : r;
}

// The sign of the orientation, which counts only if `decided` comes back true. An overflow makes
// the value infinite or NaN, and the caller must then discard the result and take a slower path.
int adaptive_sign(const GeoPoint& p, const GeoPoint& q, const GeoPoint& r, bool& decided) {
  using Side = bg::strategy::side::side_robust<double, bg::strategy::side::fp_equals_policy>;
  Side::epsilon_policy<double> policy;
  const double v = Side::side_value<double>(BPoint(p[0], p[1]), BPoint(q[0], q[1]), BPoint(r[0], r[1]), policy);
  decided = std::isfinite(v);
  return (v > 0) - (v < 0);
}

// Handles the points that orient could not decide directly, first by rescaling them and then with
// unbounded integers.
int exact_orient(const GeoPoint& p, const GeoPoint& q, const GeoPoint& r) {
  // A common power-of-two scale keeps the sign and usually brings all six coordinates into the safe range.
  const double reach = std::max(
      {std::fabs(p[0]), std::fabs(p[1]), std::fabs(q[0]), std::fabs(q[1]), std::fabs(r[0]), std::fabs(r[1])});
  if (reach > 0) {
    int exponent = 0;
    std::frexp(reach, &exponent);
    // Brings the largest magnitude into [2^299, 2^300). A reach of 2^500 has exponent 501, so the
    // shift is -201 and the result 2^299. All three points must share this shift, or the sign
    // could change.
    const int shift = 300 - exponent;
    bool exact = true;
    const auto scale = [&](const GeoPoint& a) {
      GeoPoint s{std::ldexp(a[0], shift), std::ldexp(a[1], shift)};
      // Scaling down can push a small coordinate into the subnormal range and drop bits. Scaling
      // back and comparing detects that, and one lossy coordinate sends the whole triple to the
      // integers.
      exact = exact && std::ldexp(s[0], -shift) == a[0] && std::ldexp(s[1], -shift) == a[1] && adaptive_safe(s[0]) &&
              adaptive_safe(s[1]);
      return s;
    };
    const GeoPoint sp = scale(p), sq = scale(q), sr = scale(r);
    if (exact) {
      bool decided = false;
      const int sign = adaptive_sign(sp, sq, sr, decided);
      if (decided) return sign;
    }
  }
  // Every coordinate carries the same factor 2^1074, so the determinant grows by a positive factor
  // and keeps its sign. The integers grow as needed, so no step rounds or overflows.
  const cpp_int px = scaled_integer(p[0]), py = scaled_integer(p[1]);
  const cpp_int qx = scaled_integer(q[0]), qy = scaled_integer(q[1]);
  const cpp_int rx = scaled_integer(r[0]), ry = scaled_integer(r[1]);
  const cpp_int det = (px - rx) * (qy - ry) - (py - ry) * (qx - rx);
  return det.sign();
}

// ---- boxes and their index -----------------------------------------------------------------------------------

struct Box {
  // Starts inside out, so the first added point sets all four sides and a box without points
  // reports itself as empty.
  double x0 = kMax, y0 = kMax, x1 = -kMax, y1 = -kMax;

  void add(const GeoPoint& p) {
    x0 = std::min(x0, p[0]);
    y0 = std::min(y0, p[1]);
    x1 = std::max(x1, p[0]);
    y1 = std::max(y1, p[1]);
  }
  bool empty() const { return x0 > x1 || y0 > y1; }
  bool contains(const GeoPoint& p) const { return x0 <= p[0] && p[0] <= x1 && y0 <= p[1] && p[1] <= y1; }
};

// Closed boxes: touching boxes overlap, an empty box overlaps nothing.
bool overlaps(const Box& a, const Box& b) { return a.x0 <= b.x1 && b.x0 <= a.x1 && a.y0 <= b.y1 && b.y0 <= a.y1; }

// A box of zero size is not empty, so a single point can serve as a query or as an entry.
Box point_box(const GeoPoint& p) { return {p[0], p[1], p[0], p[1]}; }

// The ends may come in either order, as add sorts out the minima and maxima.
Box segment_box(const GeoPoint& a, const GeoPoint& b) {
  Box box = point_box(a);
  box.add(b);
  return box;
}

Box box_of(const Ring& ring) {
  Box box;
  for (const GeoPoint& p : ring) box.add(p);
  return box;
}

// Boxes with ids, asked for those that overlap a query box; few boxes are scanned, many go into an R-tree so that
// the pairwise tests only meet pairs that can interact.
class BoxIndex {
 public:
  struct Entry {
    Box box;
    std::uint32_t id;
  };

  BoxIndex() = default;
  // Up to 32 entries stay in the vector; from 33 on they move into the tree and the vector is
  // released. Callers leave out empty boxes, whose corners are inverted.
  explicit BoxIndex(std::vector<Entry> entries) : entries_(std::move(entries)), count_(entries_.size()) {
    if (count_ <= kScanLimit) return;
    std::vector<Value> values;
    values.reserve(entries_.size());
    for (const Entry& e : entries_) values.emplace_back(to_bbox(e.box), e.id);
    entries_.clear();
    entries_.shrink_to_fit();
    tree_ = std::make_unique<Tree>(values.begin(), values.end());  // packed bulk load
  }

  bool empty() const { return count_ == 0; }

  // True as soon as `visit(id)` returns true for a box overlapping `q`; ids come in no particular order.
  template <class F>
  bool any(const Box& q, F&& visit) const {
    // An empty query would hand the tree a box with inverted corners, so it is answered here.
    if (q.empty()) return false;
    if (!tree_) {
      for (const Entry& e : entries_) {
        if (overlaps(e.box, q) && visit(e.id)) return true;
      }
      return false;
    }
    // The iterator searches as it advances, so returning early saves the rest of the search. A
    // visitor that wants every hit must return false each time.
    for (auto it = tree_->qbegin(bgi::intersects(to_bbox(q))); it != tree_->qend(); ++it) {
      if (visit(it->second)) return true;
    }
    return false;
  }

 private:
  using BBox = bg::model::box<BPoint>;
  using Value = std::pair<BBox, std::uint32_t>;
  using Tree = bgi::rtree<Value, bgi::rstar<16>>;
  static constexpr std::size_t kScanLimit = 32;

  static BBox to_bbox(const Box& b) { return BBox(BPoint(b.x0, b.y0), BPoint(b.x1, b.y1)); }

  std::vector<Entry> entries_;
  // Kept apart from entries_, which is cleared once the tree is built; empty() would otherwise be
  // wrong for large sets. It must stay declared after entries_, whose size initialises it.
  std::size_t count_ = 0;
  std::unique_ptr<Tree> tree_;
};

// Equality and order agree, also for 0.0 and -0.0, so equal points end up next to each other after
// sorting. The searches and the std::unique call below depend on this.
bool same_point(const GeoPoint& a, const GeoPoint& b) { return a[0] == b[0] && a[1] == b[1]; }
bool point_less(const GeoPoint& a, const GeoPoint& b) { return a[0] < b[0] || (a[0] == b[0] && a[1] < b[1]); }

// p lies on the closed segment s-e.
bool on_segment(const GeoPoint& s, const GeoPoint& e, const GeoPoint& p) {
  // On the segment means on its line and within its box. For (0,0)-(4,2), the point (2,1) meets
  // both conditions, while (6,3) is on the line but outside the box. The cheap box test goes
  // first.
  return segment_box(s, e).contains(p) && orient(s, e, p) == 0;
}

// ---- one ring with its lazily built indexes ------------------------------------------------------------------

class RingData {
 public:
  // Keeps a pointer to the points, so the ring must outlive this object and stay unchanged, or the
  // box and the caches would no longer match it.
  explicit RingData(const Ring& points) : pts_(&points), box_(box_of(points)) {}

  const Ring& points() const { return *pts_; }
  std::size_t size() const { return pts_->size(); }
  const Box& box() const { return box_; }

  // The edges between consecutive points that have length; an edge's id is the index of its first point.
  const BoxIndex& chain() const {
    if (!chain_) {
      std::vector<BoxIndex::Entry> entries;
      const Ring& p = *pts_;
      // Only stored neighbours form edges. A ring whose last point differs from its first gets no
      // closing edge here, and point_in_ring adds that one itself.
      for (std::size_t i = 0; i + 1 < p.size(); ++i) {
        if (!same_point(p[i], p[i + 1]))
          entries.push_back({segment_box(p[i], p[i + 1]), static_cast<std::uint32_t>(i)});
      }
      chain_ = std::make_unique<BoxIndex>(std::move(entries));
    }
    return *chain_;
  }

  // True when the ring holds a point equal to p.
  bool has_point(const GeoPoint& p) const {
    if (!box_.contains(p)) return false;
    // An empty copy stands for "not sorted yet". The copy is needed because the ring's own order
    // defines its edges.
    if (sorted_.empty()) {
      sorted_ = *pts_;
      std::sort(sorted_.begin(), sorted_.end(), point_less);
    }
    const auto it = std::lower_bound(sorted_.begin(), sorted_.end(), p, point_less);
    return it != sorted_.end() && same_point(*it, p);
  }

  // True when p equals a point of the ring or lies on an edge between consecutive points.
  bool touches_point(const GeoPoint& p) const {
    // Besides being the cheaper test, this covers a ring whose points are all equal, which has no
    // edges to lie on.
    if (has_point(p)) return true;
    const Ring& r = *pts_;
    return chain().any(point_box(p), [&](std::uint32_t i) { return on_segment(r[i], r[i + 1], p); });
  }

  // Calls `visit` with every point of the ring inside `q` (a point may come more than once).
  template <class F>
  void points_in(const Box& q, F&& visit) const {
    const Ring& r = *pts_;
    if (r.size() <= 32) {
      for (const GeoPoint& p : r) {
        if (q.contains(p)) visit(p);
      }
      return;
    }
    // Without an edge of length every point equals the first one.
    if (chain().empty()) {
      if (q.contains(r.front())) visit(r.front());
      return;
    }
    // A point inside `q` belongs to an edge whose box overlaps `q`, so the edges lead to it. A
    // repeated point without an edge of its own equals an end of a neighbouring edge. Returning
    // false keeps the search going.
    chain().any(q, [&](std::uint32_t i) {
      if (q.contains(r[i])) visit(r[i]);
      if (q.contains(r[i + 1])) visit(r[i + 1]);
      return false;
    });
  }

  // The box that holds every point the even-odd test can count as inside; empty when it counts none.
  Box nesting_box() const {
    const Ring& r = *pts_;
    if (r.size() < 3) return {};
    double min_dy = kMax;
    bool huge = false;
    // `j` trails `i` and starts at the last point, so the closing edge is included, as in
    // point_in_ring. min_dy ends up as the smallest height of an edge that is not level.
    for (std::size_t i = 0, j = r.size() - 1; i < r.size(); j = i++) {
      if (r[i][1] != r[j][1]) min_dy = std::min(min_dy, std::fabs(r[j][1] - r[i][1]));
      if (std::fabs(r[i][0]) > 0x1p500 || std::fabs(r[i][1]) > 0x1p500) huge = true;
    }
    if (min_dy == kMax) return {};  // no edge crosses any horizontal line
    Box box = box_;
    if (huge) {
      // With coordinates this large the product in point_in_ring can overflow, and the crossing
      // may land anywhere. The x-range is therefore unlimited, while the y-range still holds,
      // since point_in_ring compares it without rounding.
      box.x0 = -kMax;
      box.x1 = kMax;
      return box;
    }
    // The rounded crossing abscissa strays from the edge's x-range by far less than this (overflow is excluded
    // above; the last term covers underflow of the product before the division).
    const double span = box.x1 - box.x0;
    const double reach = std::max(std::fabs(box.x0), std::fabs(box.x1));
    // For x from 28 to 30, reach is 30 and span 2, so the first term is 32 × 2^-46, about 4.5e-13.
    // Without the margin, the index could miss a pair that the rounded test would call nested.
    const double margin = 0x1p-46 * (reach + span) + 0x1p-1068 / min_dy + 0x1p-1000;
    box.x0 -= margin;
    box.x1 += margin;
    return box;
  }

 private:
  const Ring* pts_;
  Box box_;
  // The const methods fill these caches on first use, so two threads must not share one object
  // without a lock.
  mutable std::unique_ptr<BoxIndex> chain_;
  mutable Ring sorted_;
};

// ---- ring tests ----------------------------------------------------------------------------------------------

bool ring_is_simple(const RingData& ring) {
  // Expects a closed ring, with n edges between n + 1 points. Touching is not a crossing and is
  // left to ring_touches_itself.
  const Ring& p = ring.points();
  if (p.size() < 5) return true;  // three edges or fewer
  const std::size_t n = p.size() - 1;
  const BoxIndex& edges = ring.chain();
  for (std::size_t i = 0; i < n; ++i) {
    if (same_point(p[i], p[i + 1])) continue;  // an edge without length crosses nothing
    const bool crossed = edges.any(segment_box(p[i], p[i + 1]), [&](std::uint32_t k) {
      // Takes each pair once and skips neighbours, which share a point; the first and last edges
      // are neighbours through the closing point. With four edges this leaves pairs 0-2 and 1-3.
      // The bow tie (0,0), (2,2), (2,0), (0,2), (0,0) fails on 0-2, which cross at (1,1).
      if (k < i + 2 || (i == 0 && k == n - 1)) return false;
      return segments_cross_strictly(p[i], p[i + 1], p[k], p[k + 1]);
    });
    if (crossed) return false;
  }
  return true;
}

bool has_spike(const Ring& p) {
  if (p.size() < 4) return false;
  const std::size_t n = p.size() - 1;
  for (std::size_t i = 0; i < n; ++i) {
    const GeoPoint& a = p[i];
    const GeoPoint& b = p[(i + 1) % n];
    const GeoPoint& c = p[(i + 2) % n];
    // The three points are in line and the path turns back at `b`, as the product is positive when
    // `a` and `c` lie on the same side of it. For (0,0), (4,0), (1,0) it is -4 × -3 = 12, a spike;
    // with (6,0) as the last point it is -4 × 2 = -8, a straight run.
    if (orient(a, b, c) == 0 && (a[0] - b[0]) * (c[0] - b[0]) + (a[1] - b[1]) * (c[1] - b[1]) > 0) return true;
  }
  return false;
}

// Looks for a vertex that occurs twice or lies on an edge it does not neighbour. Successive
// duplicates and the closing point are removed first, since they would look like contacts.
bool ring_touches_itself(const Ring& p) {
  if (p.size() < 2) return false;
  Ring v;
  v.reserve(p.size() - 1);
  for (std::size_t i = 0; i + 1 < p.size(); ++i) {
    if (v.empty() || !same_point(p[i], v.back())) v.push_back(p[i]);
  }
  while (v.size() > 1 && same_point(v.back(), v.front())) v.pop_back();
  const std::size_t m = v.size();
  if (m <= 3) return false;

  // Neighbours are never equal here, so any repeated vertex is at distance 2 or more both ways round.
  Ring sorted = v;
  std::sort(sorted.begin(), sorted.end(), point_less);
  for (std::size_t i = 1; i < m; ++i) {
    if (same_point(sorted[i - 1], sorted[i])) return true;
  }

  std::vector<BoxIndex::Entry> entries;
  entries.reserve(m);
  for (std::size_t f = 0; f < m; ++f)
    entries.push_back({segment_box(v[f], v[(f + 1) % m]), static_cast<std::uint32_t>(f)});
  const BoxIndex edges(std::move(entries));
  for (std::size_t j = 0; j < m; ++j) {
    const bool on_edge = edges.any(point_box(v[j]), [&](std::uint32_t f) {
      const std::size_t d = (j + m - f) % m;  // j - f, cyclically
      // Differences 0 and 1 are the edge's own ends, m - 1 and 2 the vertices just before and
      // after it. With m = 5, edge 4 runs from vertex 4 to vertex 0, and vertex 1 gives (1 + 5 -
      // 4) % 5 = 2, so it is skipped.
      if (d == 0 || d == 1 || d == 2 || d == m - 1) return false;
      // The index only returns edges whose box holds the vertex, so being in line is enough to be
      // on the edge.
      return orient(v[f], v[(f + 1) % m], v[j]) == 0;
    });
    if (on_edge) return true;
  }
  return false;
}

// True only for edges that pass through each other; rings that merely touch are judged later by
// contact_reason. Looping over the ring with fewer points keeps the number of index queries low.
bool rings_cross(const RingData& a, const RingData& b) {
  if (a.size() < 2 || b.size() < 2 || !overlaps(a.box(), b.box())) return false;
  const RingData& small = a.size() <= b.size() ? a : b;
  const RingData& large = a.size() <= b.size() ? b : a;
  const Ring& s = small.points();
  const Ring& l = large.points();
  return small.chain().any(large.box(), [&](std::uint32_t i) {
    return large.chain().any(segment_box(s[i], s[i + 1]),
                             [&](std::uint32_t k) { return segments_cross_strictly(s[i], s[i + 1], l[k], l[k + 1]); });
  });
}

// The even-odd rule over all points of the ring, evaluated only on the edges that straddle p's horizontal line
// (the others never flip the result).
bool point_in_ring(const GeoPoint& p, const RingData& ring) {
  const Ring& r = ring.points();
  const std::size_t m = r.size();
  // No edge straddles a line below the ring, or one at or above its top. The range is half open to
  // match the strict comparisons in `edge`.
  if (m < 3 || p[1] < ring.box().y0 || p[1] >= ring.box().y1) return false;
  bool inside = false;
  // A vertex level with `p` counts as below it, so a line through a vertex is not counted twice.
  // Points on the border fall to one side: in the square from (0,0) to (4,4), (0,2) counts as
  // inside and (4,2) as outside.
  const auto edge = [&](std::size_t i, std::size_t j) {
    if ((r[i][1] > p[1]) != (r[j][1] > p[1]) &&
        p[0] < r[i][0] + (p[1] - r[i][1]) * (r[j][0] - r[i][0]) / (r[j][1] - r[i][1])) {
      inside = !inside;
    }
  };
  // The closing edge is not in the chain. In a closed ring it joins two equal points and flips
  // nothing.
  edge(0, m - 1);
  const Box line{-kMax, p[1], kMax, p[1]};
  ring.chain().any(line, [&](std::uint32_t j) {
    edge(j + 1, j);
    return false;
  });
  return inside;
}

// Distinct points where two rings meet: points of one equal to a point of the other or on one of its edges.
std::size_t contact_count(const RingData& a, const RingData& b) {
  // Both directions are needed, as a corner of one ring may rest on the middle of the other's
  // edge. A corner common to both is found twice, and the sort and unique below count it once.
  Ring contacts;
  a.points_in(b.box(), [&](const GeoPoint& p) {
    if (b.touches_point(p)) contacts.push_back(p);
  });
  b.points_in(a.box(), [&](const GeoPoint& p) {
    if (a.touches_point(p)) contacts.push_back(p);
  });
  std::sort(contacts.begin(), contacts.end(), point_less);
  return static_cast<std::size_t>(std::unique(contacts.begin(), contacts.end(), same_point) - contacts.begin());
}

// The ids of `boxes` (in ascending order, from `after` + 1 on) that a ring's query may meet.
std::vector<std::uint32_t> later_ids(std::vector<std::uint32_t> ids, std::uint32_t after) {
  // Dropping ids up to `after` leaves each pair to its lower member and removes the ring itself.
  // Sorting makes the reported pair independent of the index's order. From {5, 2, 3, 5} with
  // `after` = 2 the result is {3, 5}.
  std::erase_if(ids, [&](std::uint32_t id) { return id <= after; });
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

// Entry ids equal the positions in `boxes`, so they can be used directly as ring numbers; `from` =
// 1 leaves out the outer ring.
BoxIndex index_boxes(const std::vector<Box>& boxes, std::size_t from) {
  std::vector<BoxIndex::Entry> entries;
  for (std::size_t i = from; i < boxes.size(); ++i) {
    if (!boxes[i].empty()) entries.push_back({boxes[i], static_cast<std::uint32_t>(i)});
  }
  return BoxIndex(std::move(entries));
}

// Describes the first pair of holes that cross or lie one inside the other, lower numbers first.
std::string hole_pair_reason(const std::vector<RingData>& rings) {
  const std::size_t count = rings.size();
  if (count < 3) return {};
  std::vector<Box> boxes(count), firsts(count), nesting(count);
  for (std::size_t h = 1; h < count; ++h) {
    boxes[h] = rings[h].box();
    if (rings[h].size() > 0) firsts[h] = point_box(rings[h].points().front());
    nesting[h] = rings[h].nesting_box();
  }
  const BoxIndex by_box = index_boxes(boxes, 1);
  const BoxIndex by_first = index_boxes(firsts, 1);
  const BoxIndex by_nesting = index_boxes(nesting, 1);
  for (std::uint32_t l = 1; l < count; ++l) {
    std::vector<std::uint32_t> ids;
    const auto collect = [&](std::uint32_t k) {
      ids.push_back(k);
      return false;
    };
    // One query for each way a pair can fail: overlapping boxes for a crossing, then the first
    // point of either hole within the other's nesting box. A pair found by none of them cannot
    // fail the tests below, and one found several times is reduced in later_ids.
    by_box.any(boxes[l], collect);
    by_first.any(nesting[l], collect);
    by_nesting.any(firsts[l], collect);
    for (std::uint32_t k : later_ids(std::move(ids), l)) {
      const RingData& hl = rings[l];
      const RingData& hk = rings[k];
      if (rings_cross(hl, hk)) return i18n::turkish::holes_cross(l, k);
      // One point per hole is tested, in both directions because either may be the outer one. The
      // crossing test has to come first, since crossing holes need not hold each other's first
      // point.
      const bool nested = (hk.size() > 0 && hl.size() >= 3 && point_in_ring(hk.points().front(), hl)) ||
                          (hl.size() > 0 && hk.size() >= 3 && point_in_ring(hl.points().front(), hk));
      if (nested) return i18n::turkish::holes_nested(l, k);
    }
  }
  return {};
}

// Finds the representative of x's group, then points each entry on the way straight at it. With 0
// → 1 → 2, asking for 0 returns 2 and leaves 0 → 2.
std::size_t find_root(std::vector<std::size_t>& parent, std::size_t x) {
  std::size_t root = x;
  while (parent[root] != root) root = parent[root];
  while (parent[x] != root) x = std::exchange(parent[x], root);
  return root;
}

// Treats rings as nodes and single contacts as links between them. Two contacts between the same
// rings, or a link between rings already joined, enclose a part cut off from the rest. If rings 0,
// 1 and 2 touch pairwise, 0-1 and 0-2 join them and 1-2 is reported as the cycle.
std::string contact_reason(const std::vector<RingData>& rings) {
  const std::size_t count = rings.size();
  std::vector<Box> boxes(count);
  for (std::size_t i = 0; i < count; ++i) boxes[i] = rings[i].box();
  const BoxIndex by_box = index_boxes(boxes, 0);
  std::vector<std::size_t> parent(count);
  std::iota(parent.begin(), parent.end(), std::size_t{0});
  for (std::uint32_t a = 0; a < count; ++a) {
    std::vector<std::uint32_t> ids;
    by_box.any(boxes[a], [&](std::uint32_t b) {
      ids.push_back(b);
      return false;
    });
    for (std::uint32_t b : later_ids(std::move(ids), a)) {
      const std::size_t contacts = contact_count(rings[a], rings[b]);
      if (contacts == 0) continue;
      if (contacts >= 2) {
        return i18n::turkish::rings_touch_at_several_points(a, b, contacts);
      }
      const std::size_t ra = find_root(parent, a);
      const std::size_t rb = find_root(parent, b);
      if (ra == rb) {
        return i18n::turkish::ring_contacts_close_a_cycle(a, b);
      }
      parent[ra] = rb;
    }
  }
  return {};
}

// ---- reading the rings ---------------------------------------------------------------------------------------

// The position as a point, when it is an array whose first two elements are numbers.
std::optional<GeoPoint> position_of(const json::Value& v) {
  if (!v.is_array()) return std::nullopt;
  const json::Array& items = v.items();
  // Further elements, such as a height, are ignored.
  if (items.size() < 2 || !items[0].is_number() || !items[1].is_number()) return std::nullopt;
  return GeoPoint{items[0].to_double(), items[1].to_double()};
}

// Signed area in km², positive counter-clockwise, with a local scale at the ring's mean latitude.
double ring_area(const Ring& r) {
  const std::size_t n = r.size();
  if (n < 3) return 0.0;
  double sum_y = 0.0;
  for (const GeoPoint& p : r) sum_y += p[1];
  // Degrees of longitude shrink with latitude, so x is scaled by the cosine: near latitude 60, kx
  // is about 55.7 and a ring of 0.1 by 0.1 degrees covers about 61.5 km².
  const double phi = sum_y / static_cast<double>(n);
  const double kx = 111.32 * std::cos(phi * 0.017453292519943295);
  const double ky = 110.574;
  double sum = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const GeoPoint& a = r[i];
    // Wrapping round closes an open ring. In a closed one the last pair is two equal points and
    // adds 0.
    const GeoPoint& b = r[(i + 1) % n];
    const double xa = kx * a[0], ya = ky * a[1], xb = kx * b[0], yb = ky * b[1];
    sum += xa * yb - xb * ya;
  }
  return 0.5 * sum;
}

}  // namespace

// Returns 1 when `r` lies left of the line from `p` to `q`, -1 when right and 0 when on it; (0,0),
// (1,0), (0,1) gives 1. Ordinary coordinates are settled by the fast predicate.
int orient(const GeoPoint& p, const GeoPoint& q, const GeoPoint& r) {
  if (adaptive_safe(p[0]) && adaptive_safe(p[1]) && adaptive_safe(q[0]) && adaptive_safe(q[1]) && adaptive_safe(r[0]) &&
      adaptive_safe(r[1])) {
    bool decided = false;
    const int sign = adaptive_sign(p, q, r, decided);
    if (decided) return sign;
  }
  return exact_orient(p, q, r);
}

// Each segment must have the other's ends on opposite sides. A zero means an end on the other's
// line, so touching and overlapping segments do not count. (0,0)-(2,2) and (0,2)-(2,0) give 1, -1,
// -1, 1 and cross.
bool segments_cross_strictly(const GeoPoint& a, const GeoPoint& b, const GeoPoint& c, const GeoPoint& d) {
  const int abc = orient(a, b, c);
  if (abc == 0) return false;
  const int abd = orient(a, b, d);
  if (abd == 0 || abd == abc) return false;
  const int cda = orient(c, d, a);
  if (cda == 0) return false;
  const int cdb = orient(c, d, b);
  return cdb != 0 && cdb != cda;
}

std::string polygon_validity_reason(const std::vector<Ring>& ring_points) {
  std::vector<RingData> rings;
  rings.reserve(ring_points.size());
  // `r` must stay a reference to the caller's element, because RingData keeps its address.
  for (const Ring& r : ring_points) rings.emplace_back(r);
  if (rings.empty()) return {};

  const RingData& outer = rings[0];
  if (!ring_is_simple(outer)) return std::string(i18n::turkish::kOuterRingSelfIntersects);
  if (has_spike(outer.points())) return "zero-area spike (spike/cut line) on the outer ring";
  if (ring_touches_itself(outer.points())) return std::string(i18n::turkish::kOuterRingTouchesItself);

  for (std::size_t k = 1; k < rings.size(); ++k) {
    const RingData& hole = rings[k];
    if (!ring_is_simple(hole)) return i18n::turkish::hole_self_intersects(k);
    if (has_spike(hole.points())) return fmt::format("zero-area spike (spike/cut line) in hole {}", k);
    if (ring_touches_itself(hole.points())) return i18n::turkish::hole_touches_itself(k);
    if (rings_cross(outer, hole)) return i18n::turkish::hole_crosses_outer_ring(k);
    // An outer ring with fewer than three points encloses nothing, so a hole with points is
    // outside it, while a hole without points is not.
    const bool outside = outer.size() < 3 ? hole.size() > 0
                                          : std::any_of(hole.points().begin(), hole.points().end(),
                                                        [&](const GeoPoint& p) { return !point_in_ring(p, outer); });
    if (outside) return fmt::format("hole {} lies partly or wholly outside the outer ring", k);
  }

  // Contacts come last because they are only counted, not told apart from crossings or nesting.
  if (std::string reason = hole_pair_reason(rings); !reason.empty()) return reason;
  return contact_reason(rings);
}

// The zone's bounds are widened, not reset, so the caller must have initialised them.
void check_polygon_rings(NoticeSink& findings, std::string_view file, std::uint64_t feature_position,
                         std::span<const json::Value> rings, GeojsonZone& zone) {
  bool unclosed_reported = false;
  std::uint64_t positions = 0;
  std::vector<Ring> ring_points;
  std::vector<double> areas;
  for (const json::Value& ring : rings) {
    // Skipped rings take no number: the first ring kept becomes the outer one, and hole numbers
    // count only kept rings.
    if (!ring.is_array() || ring.items().size() < 2) continue;
    const json::Array& items = ring.items();
    // At most one unclosed ring is reported per call. The ends are compared per coordinate, so a
    // gap of 2e-8 is reported and one of 5e-9 is not; an unreadable end skips the test.
    if (!unclosed_reported) {
      const auto first = position_of(items.front());
      const auto last = position_of(items.back());
      if (first && last && (std::fabs((*first)[0] - (*last)[0]) > 1e-8 || std::fabs((*first)[1] - (*last)[1]) > 1e-8)) {
        add_file_finding(
            findings, file,
            {.form = "LOC_004",
             .line = feature_position,
             .field = "coordinates",
             .args = {{"feature", std::to_string(feature_position)},
                      {"first_point", json::format_plain((*first)[0]) + "," + json::format_plain((*first)[1])},
                      {"last_point", json::format_plain((*last)[0]) + "," + json::format_plain((*last)[1])}}});
        unclosed_reported = true;
      }
    }
    Ring points;
    points.reserve(items.size());
    for (const json::Value& item : items) {
      // Unreadable positions are dropped. A ring left without points is still stored, which keeps
      // `areas` and `ring_points` in step.
      if (auto p = position_of(item)) points.push_back(*p);
    }
    positions += points.size();
    areas.push_back(ring_area(points));
    ring_points.push_back(std::move(points));
  }
  if (ring_points.empty()) return;

  if (std::string reason = polygon_validity_reason(ring_points); !reason.empty()) {
    add_file_finding(findings, file,
                     {.form = "LOC_011",
                      .line = feature_position,
                      .field = "coordinates",
                      .observed = std::move(reason),
                      .args = {{"feature", std::to_string(feature_position)}}});
  }

  if (positions >= 3) {
    double holes = 0.0;
    for (std::size_t k = 1; k < areas.size(); ++k) holes += std::fabs(areas[k]);
    // Areas are signed by direction, hence the absolute values, and holes larger than the outer
    // ring give 0. An outer ring of 620 km² with holes of 80 and 50 leaves 490, below the limit.
    const double area = std::max(std::fabs(areas[0]) - holes, 0.0);
    // The limit applies before rounding, so 500.3 is reported and shown as 500.
    if (area > 500.0) {
      const std::string km = json::format_plain(std::nearbyint(area));
      add_file_finding(findings, file,
                       {.form = "LOC_006",
                        .line = feature_position,
                        .field = "coordinates",
                        .observed = km + "km²",
                        .args = {{"feature", std::to_string(feature_position)}, {"area_km2", km}}});
    }
  }

  // Runs even when a finding was reported, so the zone also receives rings judged invalid. Holes
  // do not affect the bounds.
  for (const GeoPoint& p : ring_points[0]) {
    zone.bbox_min[0] = std::min(zone.bbox_min[0], p[0]);
    zone.bbox_min[1] = std::min(zone.bbox_min[1], p[1]);
    zone.bbox_max[0] = std::max(zone.bbox_max[0], p[0]);
    zone.bbox_max[1] = std::max(zone.bbox_max[1], p[1]);
  }
  // Must come last, as the move takes the points that the loop above reads.
  zone.outer_rings.push_back(std::move(ring_points[0]));
}

}  // namespace quellard::k1
