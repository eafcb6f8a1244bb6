#pragma once
// Checks of one locations.geojson polygon (closure, OGC validity, size) and the exact segment test that
// the flexible-zone overlap check of K4 shares.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_value.hpp"
#include "core/notice.hpp"
#include "core/notice_sink.hpp"
#include "k1_parse/k1.hpp"

namespace quellard::k1 {

// The sign of the orientation of p, q, r (1 counter-clockwise, -1 clockwise, 0 collinear), decided exactly.
int orient(const GeoPoint& p, const GeoPoint& q, const GeoPoint& r);

// True when segments a-b and c-d cross at one point interior to both; touching or collinear segments do not.
bool segments_cross_strictly(const GeoPoint& a, const GeoPoint& b, const GeoPoint& c, const GeoPoint& d);

// Checks one polygon (its ring arrays) of the feature at `feature_position` of `file`, raising LOC_004, LOC_011
// and LOC_006 into `findings` and adding the polygon's outer ring to `zone`.
void check_polygon_rings(NoticeSink& findings, std::string_view file, std::uint64_t feature_position,
                         std::span<const json::Value> rings, GeojsonZone& zone);

// The first OGC validity defect of a polygon (ring 0 outer, the rest holes) as the LOC_011 reason text, or an
// empty text when there is none.
std::string polygon_validity_reason(const std::vector<std::vector<GeoPoint>>& rings);

}  // namespace quellard::k1
