#pragma once
// The two passes that gather the agency breakdown of the report.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "aggregation/agency_attribution.hpp"
#include "core/notice.hpp"
#include "k2_file_validation/feed_tables.hpp"
#include "k7_reporting/report.hpp"
#include "k7_reporting/report_sections.hpp"

namespace quellard::k7 {

// What the passes ask of agency attribution; each pass uses one, built afresh over the typed feed.
class BreakdownAttribution {
 public:
  virtual ~BreakdownAttribution() = default;
  // One id per agency.txt row in file order, "" for a row without agency_id.
  virtual const std::vector<std::string>& agency_ids() const = 0;
  // The outcome of attributing one notice.
  virtual AttributionOutcome attribute(const Notice& notice) = 0;
  // The agency a route id resolves to, or none.
  virtual std::optional<std::uint32_t> route_agency(std::string_view route_id) = 0;
  // The agency indices of the set that an agency-set outcome names, ascending.
  virtual std::vector<std::uint32_t> agency_set(AttributionIndexKind kind, std::uint32_t set_index) = 0;
  // True when attribute() may run for many notices side by side, only reading what it holds; it may build what is
  // cheap to that end first.
  virtual bool attributes_side_by_side() { return false; }
};

// The attribution of the reporting stage over the typed feed.
std::unique_ptr<BreakdownAttribution> make_breakdown_attribution(const k2::FeedTables& feed);
// The same over a context that an earlier pass built over the same feed, with the indexes it already holds.
std::unique_ptr<BreakdownAttribution> make_breakdown_attribution(aggregation::AgencyAttributionContext context);

// The first pass: a tally per rule, the agencies with their names and trip counts, and every agency set that a
// tally refers to; the notice lists stay empty. With `outcomes`, the outcome of each notice that carries no
// attribution of its own is kept there by position, for the second pass over the same notices. A rule's
// finding count adds what `lost` (capped_totals) holds of it. With `list`, the notice lists are filled as the
// second pass would over the same notices, in the same walk.
AgencyBreakdown tally_agency_breakdown(std::span<const Notice> notices, const k2::FeedTables& feed,
                                       BreakdownAttribution& attribution,
                                       std::vector<AttributionOutcome>* outcomes = nullptr,
                                       const LostCounts* lost = nullptr, bool list = false);

// The second pass, over the final notice list: appends each position to the lists of the agencies its finding
// is attributed to. `outcomes`, from the first pass over the same notices in the same order, spares attributing
// them again.
void list_agency_notices(AgencyBreakdown& breakdown, const std::vector<Notice>& notices,
                         BreakdownAttribution& attribution, const std::vector<AttributionOutcome>* outcomes = nullptr);

}  // namespace quellard::k7
