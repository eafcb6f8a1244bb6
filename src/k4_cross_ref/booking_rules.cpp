// K4::booking_rules: the booking rules stop_times.txt names, and the services booking rules name.
#include <fmt/format.h>

#include "core/entity_place.hpp"
#include "k4_cross_ref/families.hpp"

namespace quellard::k4 {

// Checks the booking rule ids in stop times against booking_rules.txt, then the prior notice
// services of booking rules against the services in the entity graph. The first pass runs only if
// flex_rows has entries and uses one set of known ids for both columns. The second pass shares no
// state with it.
void check_booking_rules(const k2::FeedTables& feed, const k3::EntityGraph& graph, FamilyNotices& family) {
  const k2::StopTimesIndex& st = feed.stop_times;
  if (!st.flex_rows.empty()) {
    IdSet known;
    for (const k2::BookingRuleRecord& b : feed.booking_rules) {
      if (!b.booking_rule_id.empty()) known.insert(b.booking_rule_id);
    }
    // Each undefined id once per column, at its first row in index order.
    IdSet reported_pickup;
    IdSet reported_drop_off;
    auto check = [&](const std::optional<k2::CompactString>& id, IdSet& reported, std::string_view rule,
                     std::string_view field, std::uint32_t line) {
      if (!id || id->empty() || known.contains(*id) || !reported.insert(*id).second) return;
      raise_at(family.findings, {.type = EntityType::Row, .id = *id, .file = "stop_times.txt", .line = line},
               {.rule = rule, .field = field, .observed = *id});
    };
    // Walking the rows, not flex_rows, makes the reported line follow index order whatever order
    // the map has.
    for (std::size_t i = 0; i < st.rows.size(); ++i) {
      const std::uint32_t line = st.line(i);
      auto entry = st.flex_rows.find(line);
      if (entry == st.flex_rows.end()) continue;
      check(entry->second->pickup_booking_rule_id, reported_pickup, "BKR_017", "pickup_booking_rule_id", line);
      check(entry->second->drop_off_booking_rule_id, reported_drop_off, "BKR_018", "drop_off_booking_rule_id", line);
    }
  }
  for (const k2::BookingRuleRecord& b : feed.booking_rules) {
    if (!b.prior_notice_service_id || b.prior_notice_service_id->empty()) continue;
    // Booking types 0 and 1 forbid the column; K2 reports it there.
    if (b.booking_type && (*b.booking_type == 0 || *b.booking_type == 1)) continue;
    const std::string& service = *b.prior_notice_service_id;
    if (graph.service_ids.contains(service)) continue;
    // Asked only once a service is missing, so a feed whose references all resolve records no
    // skip. The answer holds for the remaining rules too, hence the break.
    if (family.skips_for_unavailable("K4::booking_rules::service_reference",
                                     {"calendar.txt:service_id", "calendar_dates.txt:service_id"}))
      break;
    // A rule without an id is still reported and is then found by its line alone.
    const OptText id = b.booking_rule_id.empty() ? std::nullopt : OptText(b.booking_rule_id);
    raise_at(family.findings, {.type = EntityType::Row, .id = id, .file = "booking_rules.txt", .line = b.line},
             {.rule = "BKR_015", .field = "prior_notice_service_id", .observed = service});
  }
}

}  // namespace quellard::k4
