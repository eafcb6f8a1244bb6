#pragma once
// The stop grid, the pathway graph and the fare network of K5.
#include <cstdint>

#include "k2_file_validation/feed_tables.hpp"
#include "k5_derived/k5.hpp"

namespace quellard::k5 {

inline constexpr double kSpatialCellDeg = 0.5;

// floor(degrees / cell) as a signed 32-bit cell number, saturated at the type's ends; NaN gives 0.
std::int32_t grid_cell_of(double degrees, double cell_deg);

// Sets the cell size and files every stop with both coordinates under its cell, in file order.
void build_spatial_index(const k2::FeedTables& feed, DerivedData& derived);
// The edges of pathways.txt by the stop they leave; a bidirectional pathway also runs back.
k2::TextMap<std::vector<PathwayEdge>> build_pathway_graph(const k2::FeedTables& feed);
// Fills fare_routes and fare_zones from the fare_rules rows that carry a fare_id.
void build_fare_network(const k2::FeedTables& feed, DerivedData& derived);

}  // namespace quellard::k5
