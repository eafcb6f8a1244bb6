/*
 * Holds the polygon checks to hand-written expectations and to a second, brute-force version of
 * the same rules. Coordinates given as JSON text go through the check() helpers, which parse them
 * and collect the notices of check_polygon_rings; rings given as points go straight to
 * polygon_validity_reason. The reference namespace answers the same question by comparing pairs
 * and must agree word for word, including which problem is named first. It borrows orient and
 * segments_cross_strictly from the code under test, so an error there would show on both sides
 * alike; the Orientation tests pin those two separately.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <array>
#include <tuple>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/json_value.hpp"
#include "k1_parse/csv_findings.hpp"
#include "k1_parse/polygon_checks.hpp"
#include "turkish_report.hpp"

using namespace quellard;
using namespace quellard::k1;

namespace {

using Ring = std::vector<GeoPoint>;

// Passes the rings as feature 3 of locations.geojson; that number comes back in the messages as
// "özellik 3" and in the notices' line. The caller keeps the zone, so several calls can add to the
// same one.
std::vector<Notice> check(std::string_view coordinates, GeojsonZone& zone) {
  auto parsed = json::parse(coordinates);
  // root refers into parsed, which has to stay alive until the check is done. std::get throws
  // std::bad_variant_access if the text did not parse into a Document, so a mistyped literal fails
  // its test.
  const json::Value& root = std::get<json::Document>(parsed).root;
  std::vector<Notice> notices;
  NoticeSink findings(kK1Findings, notices);
  check_polygon_rings(findings, "locations.geojson", 3, root.items(), zone);
  return notices;
}

std::vector<Notice> check(std::string_view coordinates) {
  GeojsonZone zone;
  return check(coordinates, zone);
}

// Keeps order and repeats, so comparing the result with a one-element list also proves that no
// other rule fired.
std::vector<std::string> rules(const std::vector<Notice>& notices) {
  std::vector<std::string> out;
  for (const Notice& n : notices) out.push_back(n.rule_id);
  return out;
}

// The validity rules written out pair by pair, as plainly as they read, to hold the indexed checks to.
namespace reference {

struct Box {
  // Starts inside out, with the minimum at the largest double and the maximum at the lowest, so
  // the first point replaces both. The box of an empty ring stays that way and is disjoint from
  // the box of any ordinary ring.
  double x0 = 1.7976931348623157e308, y0 = 1.7976931348623157e308, x1 = -1.7976931348623157e308,
         y1 = -1.7976931348623157e308;
};

Box box_of(const Ring& r) {
  Box b;
  for (const GeoPoint& p : r) {
    b.x0 = std::min(b.x0, p[0]);
    b.y0 = std::min(b.y0, p[1]);
    b.x1 = std::max(b.x1, p[0]);
    b.y1 = std::max(b.y1, p[1]);
  }
  return b;
}

// Strict comparisons: boxes that share only an edge or a corner, such as x from 0 to 4 and x from
// 4 to 8, are not disjoint, so rings that merely touch still get examined.
bool disjoint(const Box& a, const Box& b) { return a.x0 > b.x1 || b.x0 > a.x1 || a.y0 > b.y1 || b.y0 > a.y1; }
bool same(const GeoPoint& a, const GeoPoint& b) { return a[0] == b[0] && a[1] == b[1]; }

// Collinearity alone is not enough: (3,0) is in line with the edge from (0,0) to (2,0) but beyond
// its end, which the range tests reject. Both end points count as on the edge.
bool on_edge(const GeoPoint& s, const GeoPoint& e, const GeoPoint& p) {
  return orient(s, e, p) == 0 && std::min(s[0], e[0]) <= p[0] && p[0] <= std::max(s[0], e[0]) &&
         std::min(s[1], e[1]) <= p[1] && p[1] <= std::max(s[1], e[1]);
}

bool simple(const Ring& p) {
  // The number of edges, taking the last point as the repeat of the first. Signed, so that an
  // empty ring gives -1 and returns early instead of wrapping around.
  const long n = static_cast<long>(p.size()) - 1;
  if (n <= 3) return true;
  for (long i = 0; i < n; ++i) {
    // Edges i and i + 1 share a vertex, so comparison starts at i + 2; the first and last edges
    // are neighbours too, across the closing point. With three edges there is no other pair. In
    // the ring (0,0) (1,1) (1,0) (0,1) (0,0), edges 0 and 2 cross at (0.5,0.5).
    for (long k = i + 2; k < n; ++k) {
      if (i == 0 && k == n - 1) continue;
      if (segments_cross_strictly(p[i], p[i + 1], p[k], p[k + 1])) return false;
    }
  }
  return true;
}

bool spike(const Ring& p) {
  const long n = static_cast<long>(p.size()) - 1;
  if (n < 3) return false;
  for (long i = 0; i < n; ++i) {
    const GeoPoint &a = p[i], &b = p[(i + 1) % n], &c = p[(i + 2) % n];
    // Three collinear points form a spike when the path turns back at b, that is when the vectors
    // from b to a and to c point the same way. For (0,0) (2,0) (1,0) the product is (-2)(-1) = 2;
    // going straight on, (0,0) (1,0) (2,0) gives -1. A repeated vertex gives 0 and is no spike.
    if (orient(a, b, c) == 0 && (a[0] - b[0]) * (c[0] - b[0]) + (a[1] - b[1]) * (c[1] - b[1]) > 0) return true;
  }
  return false;
}

bool touches(const Ring& p) {
  // The distinct vertices in cyclic order: runs of equal points shrink to one and the closing
  // point is dropped. Otherwise a doubled vertex would look like the ring touching itself. (0,0)
  // (4,0) (4,0) (4,4) (0,4) (0,0) (0,0) becomes four vertices.
  Ring v;
  for (std::size_t i = 0; i + 1 < p.size(); ++i) {
    if (v.empty() || !same(p[i], v.back())) v.push_back(p[i]);
  }
  while (v.size() > 1 && same(v.back(), v.front())) v.pop_back();
  const long m = static_cast<long>(v.size());
  if (m <= 3) return false;
  for (long i = 0; i < m; ++i) {
    // The bound i + m - 2 leaves out the last vertex when i is 0, since the two are neighbours
    // around the ring. Neighbours already differ after the collapsing above.
    for (long k = i + 2; k <= i + m - 2 && k < m; ++k) {
      if (same(v[i], v[k])) return true;
    }
  }
  for (long f = 0; f < m; ++f) {
    for (long j = 0; j < m; ++j) {
      // An edge's own ends lie on it trivially. The vertices just before and after those ends
      // could lie on it only where the path turns back, which is for spike() to judge. In the
      // seven-vertex ring of ValidityReasons, edge 0 from (0,0) to (4,0) is touched by vertex 4 at
      // (2,0).
      if (j == (f + m - 1) % m || j == f || j == (f + 1) % m || j == (f + 2) % m) continue;
      if (on_edge(v[f], v[(f + 1) % m], v[j])) return true;
    }
  }
  return false;
}

// True only where edge interiors cross. Shared vertices, an end on the other ring's edge and
// collinear overlap pass here; reason() deals with them later by containment and by counting
// contacts.
bool rings_cross(const Ring& a, const Ring& b) {
  if (a.size() < 2 || b.size() < 2 || disjoint(box_of(a), box_of(b))) return false;
  for (std::size_t i = 0; i + 1 < a.size(); ++i) {
    for (std::size_t k = 0; k + 1 < b.size(); ++k) {
      if (segments_cross_strictly(a[i], a[i + 1], b[k], b[k + 1])) return true;
    }
  }
  return false;
}

// Even-odd rule: counts the edges crossed by a ray towards larger x. The height test lets only
// edges with different y through, so the division is never by zero. Points on the boundary fall
// either way: in the square from 0 to 4, (0,2) crosses the right edge only and is inside, while
// (4,2) crosses nothing and is outside. That is why a hole touching the left side is accepted and
// one touching the right side is not.
bool inside(const GeoPoint& p, const Ring& r) {
  bool in = false;
  for (std::size_t i = 0, j = r.size() - 1; i < r.size(); j = i++) {
    if ((r[i][1] > p[1]) != (r[j][1] > p[1]) &&
        p[0] < r[i][0] + (p[1] - r[i][1]) * (r[j][0] - r[i][0]) / (r[j][1] - r[i][1])) {
      in = !in;
    }
  }
  return in;
}

// The last point starts no edge, so a ring left open is not closed here by an invented one.
bool meets(const GeoPoint& p, const Ring& r) {
  for (std::size_t i = 0; i < r.size(); ++i) {
    if (same(p, r[i]) || (i + 1 < r.size() && on_edge(r[i], r[i + 1], p))) return true;
  }
  return false;
}

std::string name(std::size_t k) { return k == 0 ? "dış ring" : std::to_string(k) + ". delik"; }

// Returns the first problem found, so the order of the checks is part of what is compared: the
// outer ring alone, each hole alone and then against the outer ring, pairs of holes, and last the
// contacts. An empty string means valid. There must be at least one ring, the outer one at index
// 0, which makes a hole's index its number in the text.
std::string reason(const std::vector<Ring>& rings) {
  const Ring& outer = rings[0];
  if (!simple(outer)) return "dış ring kendini kesiyor";
  if (spike(outer)) return "zero-area spike (spike/cut line) on the outer ring";
  if (touches(outer)) return "dış ring kendine dokunuyor — iç kısım bölünüyor";
  for (std::size_t k = 1; k < rings.size(); ++k) {
    const Ring& h = rings[k];
    const std::string n = std::to_string(k);
    if (!simple(h)) return n + ". delik kendini kesiyor";
    if (spike(h)) return "zero-area spike (spike/cut line) in hole " + n;
    if (touches(h)) return n + ". delik kendine dokunuyor — iç kısım bölünüyor";
    if (rings_cross(outer, h)) return n + ". delik dış ring'i kesiyor";
    // An outer ring of fewer than three positions encloses nothing, so a hole with any position is
    // outside it. Otherwise the loop stops at the first vertex of the hole that is not inside.
    bool out = outer.size() < 3 ? !h.empty() : false;
    for (std::size_t i = 0; outer.size() >= 3 && i < h.size() && !out; ++i) out = !inside(h[i], outer);
    if (out) return "hole " + n + " lies partly or wholly outside the outer ring";
  }
  for (std::size_t l = 1; l < rings.size(); ++l) {
    for (std::size_t k = l + 1; k < rings.size(); ++k) {
      const Ring &hl = rings[l], &hk = rings[k];
      const std::string pair = std::to_string(l) + ". ve " + std::to_string(k) + ". delikler ";
      if (rings_cross(hl, hk)) return pair + "birbirini kesiyor";
      // Either hole may be the inner one, so both directions are tried. One vertex each is tested,
      // after crossings between the two have been ruled out.
      if ((!hk.empty() && hl.size() >= 3 && inside(hk[0], hl)) ||
          (!hl.empty() && hk.size() >= 3 && inside(hl[0], hk))) {
        return pair + "iç içe";
      }
    }
  }
  // Groups of rings joined by contacts, as a union-find forest in which each ring starts as its
  // own root. Two rings already in one group that touch again close a loop, and the interior
  // inside that loop is cut off from the rest.
  std::vector<std::size_t> parent(rings.size());
  for (std::size_t i = 0; i < parent.size(); ++i) parent[i] = i;
  const auto root = [&](std::size_t x) {
    while (parent[x] != x) x = parent[x];
    return x;
  };
  for (std::size_t a = 0; a < rings.size(); ++a) {
    for (std::size_t b = a + 1; b < rings.size(); ++b) {
      if (disjoint(box_of(rings[a]), box_of(rings[b]))) continue;
      Ring contacts;
      // Collects each contact point once: a vertex shared by both rings is found from either side,
      // and a closed ring lists its first point twice. Without this a single touch would pass for
      // several.
      const auto add = [&](const GeoPoint& p) {
        if (std::none_of(contacts.begin(), contacts.end(), [&](const GeoPoint& c) { return same(c, p); })) {
          contacts.push_back(p);
        }
      };
      for (const GeoPoint& p : rings[a]) {
        if (meets(p, rings[b])) add(p);
      }
      for (const GeoPoint& p : rings[b]) {
        if (meets(p, rings[a])) add(p);
      }
      if (contacts.empty()) continue;
      if (contacts.size() >= 2) {
        return name(a) + " ile " + name(b) + " birden fazla noktada (" + std::to_string(contacts.size()) +
               ") dokunuyor — iç kısım bölünüyor";
      }
      // In the cycle case of ValidityReasons, the outer ring joins hole 1 at (0,2) and hole 2 at
      // (3,0). When holes 1 and 2 then meet at (2,2) they already share a root, so that pair is
      // the one named.
      if (root(a) == root(b)) {
        return "ring temasları çevrim oluşturuyor (" + name(a) + " ile " + name(b) +
               " teması zinciri kapatıyor) — iç kısım bölünüyor";
      }
      parent[root(a)] = root(b);
    }
  }
  return "";
}

}  // namespace reference

// A closed ring of `count` grid points, one in each angular sector around (cx, cy): mostly simple, but rounding to
// the grid brings the collinear runs, repeated vertices and touching edges that the rules must judge alike.
Ring sector_ring(std::mt19937& rng, double cx, double cy, double rmin, double rmax, int count) {
  std::uniform_real_distribution<double> unit(0, 1);
  Ring r;
  for (int i = 0; i < count; ++i) {
    const double angle = 2 * M_PI * (i + unit(rng)) / count;
    const double radius = rmin + (rmax - rmin) * unit(rng);
    r.push_back({std::round(cx + radius * std::cos(angle)), std::round(cy + radius * std::sin(angle))});
  }
  r.push_back(r.front());
  return r;
}

}  // namespace

TEST(Orientation, ExactWhereFloatingPointIsNot) {
  // Points a few units in the last place off the line through (12,12) and (24,24): the sign is that of j - i.
  for (int i = 0; i < 12; ++i) {
    for (int j = 0; j < 12; ++j) {
      // Doubles between 0.5 and 1 are spaced 2^-53 apart, so every one of these coordinates is
      // exact and a step of i or j is the smallest possible move.
      const GeoPoint p{0.5 + i * 0x1p-53, 0.5 + j * 0x1p-53};
      EXPECT_EQ(orient(p, {12, 12}, {24, 24}), (j > i) - (j < i)) << i << " " << j;
    }
  }
  // Products beyond the double range, and below it.
  EXPECT_EQ(orient({-1e300, -1e300}, {1e300, 1e300}, {1e300, -1e300}), -1);
  // The products here are near 1e600, infinite as doubles, and their difference would not be a
  // number; points on one line must still give 0.
  EXPECT_EQ(orient({-1e300, -1e300}, {0, 0}, {1e300, 1e300}), 0);
  // The third point moves up by a single representable step, which must already count as a left
  // turn.
  EXPECT_EQ(orient({-1e300, -1e300}, {0, 0}, {1e300, std::nextafter(1e300, 2e300)}), 1);
  EXPECT_EQ(orient({0, 0}, {1e-200, 0}, {0, 1e-200}), 1);
  EXPECT_EQ(orient({0, 0}, {0, 1e-200}, {1e-200, 0}), -1);
  // The smallest positive double and the one after it, so in units of that step the points are
  // (0,0), (1,1) and (2,2).
  EXPECT_EQ(orient({0, 0}, {4.9e-324, 4.9e-324}, {1e-323, 1e-323}), 0);
  EXPECT_EQ(orient({1e300, 1e300}, {1e-300, 0}, {0, 1e-300}), -1);  // no common scale fits both
}

TEST(Orientation, SegmentsCrossOnlyThroughBothInteriors) {
  struct Case {
    GeoPoint a, b, c, d;
    bool cross;
  };
  const Case cases[] = {
      {{0, 0}, {2, 2}, {0, 2}, {2, 0}, true},
      {{0, 0}, {2, 2}, {2, 2}, {3, 0}, false},   // shared end point
      {{0, 0}, {2, 0}, {1, 0}, {1, 1}, false},   // end point on the other segment
      {{0, 0}, {2, 0}, {1, 0}, {3, 0}, false},   // collinear overlap
      {{0, 0}, {1, 1}, {2, 0}, {3, -1}, false},  // apart
      {{-1e300, -1e300}, {1e300, 1e300}, {-1e300, 1e300}, {1e300, -1e300}, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(segments_cross_strictly(c.a, c.b, c.c, c.d), c.cross);
    // Swaps the two segments and reverses one of them; the answer must not depend on either.
    EXPECT_EQ(segments_cross_strictly(c.c, c.d, c.b, c.a), c.cross);
  }
}

TEST(PolygonChecks, ClosureComparesFirstAndLastPositions) {
  EXPECT_TRUE(check("[[[0,0],[0.01,0],[0.01,0.01],[1e-8,0]]]").empty());
  // A gap of 1e-8 passes as closed and 2e-8 does not. Both rings here are open, yet LOC_004 is
  // expected once, for the first of them.
  const auto open = check("[[[0,0],[0.01,0],[0.01,0.01],[2e-8,0]],[[0,0],[0.01,0],[0.01,0.01],[0.5,0.5]]]");
  ASSERT_FALSE(open.empty());
  EXPECT_EQ(std::count_if(open.begin(), open.end(), [](const Notice& n) { return n.rule_id == "LOC_004"; }), 1);
  const Notice& n = open[0];
  EXPECT_EQ(n.message,
            "'locations.geojson' özellik 3 Polygon ring'i kapalı değil — ilk nokta [0,0] son nokta [0.00000002,0] ile "
            "eşleşmiyor.");
  EXPECT_EQ(turkish_remedy(n), "GeoJSON Polygon ring'inin ilk ve son koordinatı aynı olmalıdır.");
  EXPECT_EQ((std::tuple{n.line, n.field, n.observed_value, n.entity_id, n.file}),
            (std::tuple{std::optional<std::uint64_t>(3), std::optional<std::string>("coordinates"),
                        std::optional<std::string>(), std::optional<std::string>("locations.geojson"),
                        std::optional<std::string>("locations.geojson")}));
  // An unreadable first or last position leaves the ring unchecked; a third number is ignored.
  EXPECT_TRUE(check(R"([[["a",0],[0,0],[0.01,0],[0.01,0.01],[0.05,0.05]]])").empty());
  EXPECT_TRUE(check(R"([[[0,0,9],[0.01,0],[0.01,0.01],[0,0,3]]])").empty());
}

TEST(PolygonChecks, ValidityReasons) {
  const Ring square{{0, 0}, {4, 0}, {4, 4}, {0, 4}, {0, 0}};
  const Ring big{{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}};
  struct Case {
    std::vector<Ring> rings;
    std::string reason;
  };
  const Case cases[] = {
      {{{{0, 0}, {1, 0}, {0, 1}, {0, 0}}}, ""},
      {{{{0, 0}, {1, 1}, {1, 0}, {0, 1}, {0, 0}}}, "dış ring kendini kesiyor"},
      {{{{0, 0}, {2, 0}, {1, 0}, {1, 1}, {0, 0}}}, "zero-area spike (spike/cut line) on the outer ring"},
      {{{{0, 0}, {2, 2}, {4, 0}, {4, 4}, {2, 2}, {0, 4}, {0, 0}}}, "dış ring kendine dokunuyor — iç kısım bölünüyor"},
      {{{{0, 0}, {4, 0}, {4, 4}, {3, 4}, {2, 0}, {1, 4}, {0, 4}, {0, 0}}},
       "dış ring kendine dokunuyor — iç kısım bölünüyor"},
      {{{{0, 0}, {4, 0}, {4, 0}, {4, 4}, {0, 4}, {0, 0}, {0, 0}}}, ""},
      {{square, {{0, 2}, {1, 1}, {1, 3}, {0, 2}}}, ""},
      {{square, {{4, 2}, {3, 3}, {3, 1}, {4, 2}}}, "hole 1 lies partly or wholly outside the outer ring"},
      {{square, {{5, 5}, {6, 5}, {6, 6}, {5, 5}}}, "hole 1 lies partly or wholly outside the outer ring"},
      {{{{0, 0}, {1, 1}}, {{0, 0}, {1, 0}}}, "hole 1 lies partly or wholly outside the outer ring"},
      {{square, {{0, 2}, {1, 1}, {2, 2}, {1, 3}, {0, 2}}, {{2, 2}, {3, 0}, {3, 3}, {2, 2}}},
       "ring temasları çevrim oluşturuyor (1. delik ile 2. delik teması zinciri kapatıyor) — iç kısım bölünüyor"},
      {{square, {{0, 1}, {1, 2}, {0, 3}, {0, 1}}},
       "dış ring ile 1. delik birden fazla noktada (2) dokunuyor — iç kısım bölünüyor"},
      {{square, {{-1, 1}, {2, 1}, {2, 2}, {-1, 1}}}, "1. delik dış ring'i kesiyor"},
      {{big, {{1, 1}, {3, 3}, {3, 1}, {1, 3}, {1, 1}}}, "1. delik kendini kesiyor"},
      {{big, {{1, 1}, {3, 1}, {2, 1}, {2, 2}, {1, 1}}}, "zero-area spike (spike/cut line) in hole 1"},
      {{big, {{1, 1}, {2, 2}, {3, 1}, {3, 3}, {2, 2}, {1, 3}, {1, 1}}},
       "1. delik kendine dokunuyor — iç kısım bölünüyor"},
      {{big, {{1, 1}, {5, 1}, {5, 5}, {1, 5}, {1, 1}}, {{2, 2}, {3, 2}, {3, 3}, {2, 2}}}, "1. ve 2. delikler iç içe"},
      {{big, {{1, 1}, {4, 1}, {4, 4}, {1, 4}, {1, 1}}, {{3, 3}, {6, 3}, {6, 6}, {3, 6}, {3, 3}}},
       "1. ve 2. delikler birbirini kesiyor"},
      {{big, {{1, 1}, {2, 1}, {2, 2}, {1, 1}}, {{6, 6}, {7, 6}, {7, 7}, {6, 6}}, {{2, 2}, {3, 2}, {3, 3}, {2, 2}}}, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(polygon_validity_reason(c.rings), c.reason) << c.reason;
    // The reference has to pass the same cases, so that the random comparison below rests on more
    // than the two versions agreeing.
    EXPECT_EQ(reference::reason(c.rings), c.reason) << c.reason;
  }
}

TEST(PolygonChecks, InvalidityIsOneNoticeAtTheFeature) {
  const auto notices = check("[[[0,0],[1,1],[1,0],[0,1],[0,0]]]");
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].rule_id, "LOC_011");
  EXPECT_EQ(notices[0].observed_value, "dış ring kendini kesiyor");
  EXPECT_EQ(notices[0].message,
            "'locations.geojson' özellik 3 poligonu OpenGIS Simple Features 6.1.11'e göre geçersiz: dış ring kendini "
            "kesiyor.");
  EXPECT_EQ(notices[0].field, "coordinates");
  EXPECT_EQ(notices[0].line, 3u);
}

// The indexed checks must give exactly the reason of the plain pairwise rules, on coarse grids where rings
// share vertices, run along each other and touch.
TEST(PolygonChecks, IndexedChecksMatchThePairwiseRules) {
  // A fixed seed keeps a failing round repeatable with the same standard library; the generator's
  // sequence is standardised, but the distributions' is not.
  std::mt19937 rng(20260315);
  std::map<std::string, int> seen;
  for (int round = 0; round < 4000; ++round) {
    const double half = 5 + static_cast<int>(rng() % 25);
    const int points = rng() % 2 ? 3 + static_cast<int>(rng() % 12) : 3 + static_cast<int>(rng() % 90);
    std::vector<Ring> rings{sector_ring(rng, half, half, 0.85 * half, half, points)};
    const int holes = rng() % 4 ? static_cast<int>(rng() % 6) : static_cast<int>(rng() % 45);
    std::uniform_real_distribution<double> spot(-0.5 * half, 0.5 * half);
    for (int h = 0; h < holes; ++h) {
      Ring hole = sector_ring(rng, std::round(half + spot(rng)), std::round(half + spot(rng)), 1.5, 4,
                              3 + static_cast<int>(rng() % 3));
      if (rng() % 2 == 0) {  // shares a vertex with an earlier ring
        // This reference must not outlive the block, because the push_back below may move the
        // rings. Setting both front and back keeps the hole closed.
        const Ring& other = rings[rng() % rings.size()];
        hole.front() = hole.back() = other[rng() % other.size()];
      }
      if (rng() % 8 == 0) hole.pop_back();                          // left open
      if (rng() % 8 == 0) hole.insert(hole.begin(), hole.front());  // doubled vertex
      rings.push_back(std::move(hole));
    }
    Ring& outer = rings[0];
    // Index 0 is never picked but the last one can be, so besides tangling the outline a swap may
    // leave the outer ring open.
    if (rng() % 10 == 0) std::swap(outer[1 + rng() % (outer.size() - 1)], outer[1 + rng() % (outer.size() - 1)]);
    // Inserts between the first and the last point, so the ends stay where they are.
    if (rng() % 10 == 0) outer.insert(outer.begin() + 1 + rng() % (outer.size() - 1), outer[rng() % outer.size()]);
    if (rng() % 3 == 0) std::reverse(outer.begin(), outer.end());
    // Scaled copies where products underflow or overflow, and one where the grid is no longer exact.
    const double scale = std::array<double, 5>{1, 1, 0x1p-1060, 0x1p600, 1e-3}[rng() % 5];
    // The grid values are small integers, so the powers of two scale them exactly even among
    // subnormal numbers, and only the products leave the double range. The factor 1e-3 rounds, so
    // points in line on the grid may no longer be.
    for (Ring& ring : rings) {
      for (GeoPoint& p : ring) p = {p[0] * scale, p[1] * scale};
    }
    const std::string expected = reference::reason(rings);
    ASSERT_EQ(polygon_validity_reason(rings), expected) << "round " << round;
    std::string kind = expected;
    std::replace_if(
        kind.begin(), kind.end(), [](char c) { return c >= '0' && c <= '9'; }, '#');
    // Reduces hole numbers and counts to one mark, so "3. ve 12. delikler iç içe" counts as "#. ve
    // #. delikler iç içe" whichever holes are meant.
    kind.erase(std::unique(kind.begin(), kind.end(), [](char a, char b) { return a == '#' && b == '#'; }), kind.end());
    ++seen[kind];
  }
  EXPECT_GE(seen.size(), 13u);  // the rounds reach every check
}

TEST(PolygonChecks, AreaRoundsHalfToEven) {
  const std::string degree = "[[[0,0],[1,0],[1,1],[0,1],[0,0]]]";
  const auto notices = check(degree);
  ASSERT_EQ(rules(notices), std::vector<std::string>{"LOC_006"});
  EXPECT_EQ(notices[0].observed_value, "12309km²");
  EXPECT_EQ(notices[0].message,
            "'locations.geojson' özellik 3 Polygon alanı çok büyük (~12309km²) — GTFS Flex bölgesi için gerçekçi "
            "değil.");
  EXPECT_EQ(check("[[[0,0],[0,1],[1,1],[1,0],[0,0]]]")[0].observed_value, "12309km²");  // clockwise
  // 0.04 square degrees against 1 above, and narrower on the ground at latitude 41: too small to
  // be reported.
  EXPECT_TRUE(check("[[[28,41],[28.2,41],[28.2,41.2],[28,41.2],[28,41]]]").empty());
  // A hole takes its area off the outer ring's.
  EXPECT_TRUE(
      check("[[[0,0],[1,0],[1,1],[0,1],[0,0]],[[0.01,0.01],[0.99,0.01],[0.99,0.99],[0.01,0.99],[0.01,0.01]]]").empty());
  // This square's area is 1961968008434376.5 km² in floating point: the half goes to the even neighbour.
  const auto half = check("[[[0,0],[400063,0],[400063,400063],[0,400063],[0,0]]]");
  // The coordinates are far beyond any longitude or latitude, and still the area rule is the only
  // one expected here.
  ASSERT_EQ(rules(half), std::vector<std::string>{"LOC_006"});
  EXPECT_EQ(half[0].observed_value, "1961968008434376km²");
}

TEST(PolygonChecks, ZoneTakesEveryOuterRing) {
  GeojsonZone zone;
  check("[[[0,0],[1,1],[1,0],[0,1],[0,0]]]", zone);  // invalid, still kept
  check("[[[-2,3],[-1,3],[-1,4],[-2,3]],[[9,9],[9,9]]]", zone);
  check("[[[\"x\"],[null,1]]]", zone);  // a ring without a valid position
  check("[[[0,0]],7]", zone);           // no ring at all
  ASSERT_EQ(zone.outer_rings.size(), 3u);
  // Outer rings are kept as they come, so the unreadable one is there but empty. The box spans the
  // first two, x from -2 to 1 and y from 0 to 4; the hole at (9,9) does not widen it.
  EXPECT_EQ(zone.outer_rings[0].size(), 5u);
  EXPECT_TRUE(zone.outer_rings[2].empty());
  EXPECT_EQ(zone.bbox_min, (GeoPoint{-2, 0}));
  EXPECT_EQ(zone.bbox_max, (GeoPoint{1, 4}));

  GeojsonZone untouched;
  check("[[[\"x\"],[null,1]]]", untouched);
  // With no readable position the box keeps its inside-out starting values, a minimum above its
  // maximum.
  EXPECT_EQ(untouched.bbox_min, (GeoPoint{1.7976931348623157e308, 1.7976931348623157e308}));
  EXPECT_EQ(untouched.bbox_max, (GeoPoint{-1.7976931348623157e308, -1.7976931348623157e308}));
}

// A detailed zone boundary with many small holes: the pairwise rules would compare billions of edge pairs.
TEST(PolygonChecks, LargeRingsStayNearLinear) {
  constexpr int kPoints = 300000;
  std::vector<Ring> rings(1);
  for (int i = 0; i < kPoints; ++i) {
    const double t = 2 * M_PI * i / kPoints;
    rings[0].push_back({28.9 + 0.5 * std::cos(t), 41.0 + 0.5 * std::sin(t)});
  }
  rings[0].push_back(rings[0].front());
  for (int gx = 0; gx < 40; ++gx) {
    for (int gy = 0; gy < 40; ++gy) {
      // Squares of side 0.005 every 0.0125 leave gaps of 0.0075, so no two holes touch. The
      // farthest corner is about 0.354 from the centre, well within the radius of 0.5.
      const double x = 28.65 + gx * 0.0125, y = 40.75 + gy * 0.0125;
      rings.push_back({{x, y}, {x + 0.005, y}, {x + 0.005, y + 0.005}, {x, y + 0.005}, {x, y}});
    }
  }
  EXPECT_EQ(polygon_validity_reason(rings), "");
  // The last hole, number 1600, starts at (29.1375,41.2375). Hole 1599 below it spans y from
  // 41.225 to 41.230, so the moved vertex lands inside it and two edges pass through its top side.
  rings.back()[1] = {29.14, 41.227};  // into its lower neighbour
  EXPECT_EQ(polygon_validity_reason(rings), "1599. ve 1600. delikler birbirini kesiyor");
}
