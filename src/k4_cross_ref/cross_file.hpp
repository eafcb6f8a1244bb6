#pragma once
// The generic cross-file checks (timed as K4::xfl): the steps that check_cross_file runs in order, one group per source
// file.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "core/notice.hpp"
#include "k2_file_validation/feed_tables.hpp"
#include "k3_entity_graph/k3.hpp"
#include "k4_cross_ref/k4_ops.hpp"

namespace quellard::k4 {

// What every step reads and where it appends.
struct CrossFileContext {
  const k2::FeedTables& feed;
  const k3::EntityGraph& graph;
  FamilyNotices& family;
  const StopTimesTrips& trips_with_stop_times;  // with their row counts
  const DerivedSets& stop_times_sets;           // with the range of each trips.txt record
};

using OrderedTexts = std::set<std::string, std::less<>>;

// "—" for an empty set; else its first `limit` texts joined with ", ", followed by " (+n)" when n are left out.
std::string join_set_head(const OrderedTexts& set, std::size_t limit);

// Step 3 (PTH_002, PTH_003): pathway endpoints that stops.txt lacks.
void check_pathway_endpoints_exist(CrossFileContext& c);
// Steps 4 to 12: rows of the optional files whose id or key cell is empty.
void check_empty_optional_ids(CrossFileContext& c);
// Steps 13 and 14 (PTH_030, PTH_026, PTH_031): pathway endpoints that are platforms with boarding areas,
// stations, or stops reached from the street.
void check_pathway_endpoint_kinds(CrossFileContext& c);
// Steps 15 to 17 (SHP_019, XFL_006, XFL_012): shapes, services and routes that nothing can ever serve.
void check_unserved_entities(CrossFileContext& c);
// Step 18 (XFL_013): shapes that trips of both directions use.
void check_shapes_in_both_directions(CrossFileContext& c);
// Step 19 (TRN_016): translations by field_value that no row of their target holds.
void check_unmatched_translation_values(CrossFileContext& c);
// Steps 20 to 22 (XFL_014, XFL_015, XFL_016): translations and attributions that name nothing.
void check_translation_and_attribution_refs(CrossFileContext& c);

}  // namespace quellard::k4
