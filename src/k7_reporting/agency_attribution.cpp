// Placeholder until agency attribution lands: the context knows the agencies, nothing is attributed.
#include "k7_reporting/agency_attribution.hpp"

namespace quellard::k7 {

AgencyAttributionContext build_agency_context(const k2::FeedTables& feed) {
  AgencyAttributionContext context;
  // The context borrows the feed here and in route_outcomes, so the feed must outlive it.
  context.feed = &feed;
  context.route_outcomes.feed = &feed;
  context.agency_id_list.reserve(feed.agency.size());
  // A missing id still takes a place, which keeps positions equal to agency.txt row numbers.
  for (const k2::AgencyRecord& a : feed.agency) context.agency_id_list.push_back(a.agency_id.value_or(""));
  return context;
}

AttributionOutcome attribute_notice(AgencyAttributionContext&, const Notice&) {
  return {AttributionOutcome::Tag::NotApplicable, 0, 0};
}

std::optional<std::uint32_t> lookup_attribution_id(RouteAgencyLookup&, std::string_view) { return std::nullopt; }

const AttributionIndex& attribution_index_get_or_init(std::optional<AttributionIndex>& cell,
                                                      AgencyAttributionContext&, AttributionIndexKind) {
  // The new index has no sets, whatever the kind; later calls return the same object, so the
  // reference holds until the cell is reset.
  if (!cell) cell.emplace();
  return *cell;
}

}  // namespace quellard::k7
