#pragma once
// The first K5 step: the geometry of every shape and the shape findings made on the same walk.
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/notice.hpp"
#include "core/notice_sink.hpp"
#include "k2_file_validation/feed_tables.hpp"
#include "k3_entity_graph/k3.hpp"
#include "k5_derived/k5.hpp"

namespace quellard::k5 {

// Shape id to the positions of its points in FeedTables::shapes, in shape_pt_sequence order (K3's shape map).
using ShapePointPositions = decltype(k3::EntityGraph::shape_points);

// More shapes with a repeated point than this are reported as one feed-level SHP_010.
inline constexpr std::size_t kRepeatedPointShapeLimit = 50;

// The geometry of every shape with two or more points, its lengths borrowed from `lines`; appends SHP_006 and SHP_005,
// then SHP_010 (or their aggregate), then SHP_018 to `findings` (not when `trips_known` is false: without trips.txt's
// rows no shape is known to be used). Throws InvariantError for a position outside the shape points.
k2::TextMap<ShapeGeometry> build_shape_geometry(const k2::FeedTables& feed, const ShapePointPositions& shapes,
                                                const ShapeLines& lines, NoticeSink& findings, bool trips_known = true);

}  // namespace quellard::k5
