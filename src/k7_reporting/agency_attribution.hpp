#pragma once
// Attribution of findings to the agencies of agency.txt.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/notice.hpp"
#include "k2/feed_tables.hpp"

namespace quellard::k7 {

// The agency sets of one key kind (stops, shapes or services); an agency-set outcome indexes `sets`.
struct AttributionIndex {
  std::vector<std::vector<std::uint32_t>> sets;
};

// Route id to the agency the route belongs to.
struct RouteAgencyLookup {
  const k2::FeedTables* feed = nullptr;
};

struct AgencyAttributionContext {
  std::vector<std::string> agency_id_list;
  const k2::FeedTables* feed = nullptr;
  RouteAgencyLookup route_outcomes;
  std::optional<AttributionIndex> stop_attribution_index;
  std::optional<AttributionIndex> shape_attribution_index;
  std::optional<AttributionIndex> service_attribution_index;
};

// A context over the typed feed: agency ids in file order ("" for a row without one), indices not yet built.
AgencyAttributionContext build_agency_context(const k2::FeedTables& feed);

// The outcome of attributing one notice; may build an index of the context on first use.
AttributionOutcome attribute_notice(AgencyAttributionContext& context, const Notice& notice);

// The agency index that the route resolves to, or none.
std::optional<std::uint32_t> lookup_attribution_id(RouteAgencyLookup& routes, std::string_view route_id);

// The index of `kind` in `cell`, built on the first call.
const AttributionIndex& attribution_index_get_or_init(std::optional<AttributionIndex>& cell,
                                                      AgencyAttributionContext& context, AttributionIndexKind kind);

}  // namespace quellard::k7
