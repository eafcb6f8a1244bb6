// The task "K6::linked_trips": trips that continue into several trips, or that several trips continue into,
// whose calendars collide.
#include <algorithm>

#include "core/stage_timer.hpp"
#include "k6_analytics/k6.hpp"
#include "k6_analytics/service_ops/service_ops.hpp"
#include "k6_analytics/tasks.hpp"
#include "k6_analytics/entity_place.hpp"

namespace quellard::k6 {

namespace {

// Finds trips whose continuations, the transfers of type 4 or 5, lead to or come from several
// trips with services that share a day. A first pass over the transfers collects the trip ids they
// name, so that services are looked up for those alone. A second pass fills a forward map (trip to
// its successors) and a backward map (trip to its predecessors). Each map is then walked in key
// order, and find_continuation_calendar_conflict yields at most one conflict for a trip: TRF_022
// forward, TRF_023 backward.
bool is_continuation(const std::optional<std::uint32_t>& transfer_type) {
  return transfer_type && (*transfer_type == 4 || *transfer_type == 5);
}

// Sorting fixes the order of the notices by trip id, whatever order the map yields its entries in.
std::vector<std::string_view> sorted_keys(const ViewMap<std::vector<Continuation>>& map) {
  std::vector<std::string_view> keys;
  keys.reserve(map.size());
  for (const auto& entry : map) keys.push_back(entry.first);
  std::sort(keys.begin(), keys.end());
  return keys;
}

// Trip T2 of service WK and trip T3 of service SAT give "T2 (WK) / T3 (SAT)".
std::string conflict_text(const ContinuationConflict& c) {
  return std::string(c.first_trip) + " (" + std::string(c.first_service) + ") / " + std::string(c.second_trip) + " (" +
         std::string(c.second_service) + ")";
}

// Raises `rule` on `trip`, naming the two continuations whose calendars meet and the day they share.
void raise_conflict(NoticeSink& findings, std::string_view rule, std::string_view trip, std::string_view field,
                    const ContinuationConflict& c) {
  raise_at(findings, {.type = EntityType::Trip, .id = trip, .file = "transfers.txt", .line = c.line},
           {.rule = rule,
            .field = field,
            .observed = [&] { return conflict_text(c); },
            .args = {{"first_trip", c.first_trip},
                     {"first_service", c.first_service},
                     {"second_trip", c.second_trip},
                     {"second_service", c.second_service}},
            .lazy_args = {{"date", [&] { return std::to_string(c.date); }}}});
}

}  // namespace

// Gives the first pair of different services that share a date, or nothing. Every trip_id in the
// entries must be a key of trip_services, because it is read with at(); linked_trips ensures this
// when it fills its maps.
std::optional<ContinuationConflict> find_continuation_calendar_conflict(std::span<const Continuation> entries,
                                                                        const ViewMap<std::string_view>& trip_services,
                                                                        const k5::CalendarBitmap& calendar) {
  std::vector<Continuation> trips(entries.begin(), entries.end());
  std::sort(trips.begin(), trips.end(), [](const Continuation& a, const Continuation& b) {
    // The line breaks ties, so that unique, which keeps the first of equal neighbours, keeps the
    // lowest line of a repeated trip.
    return a.trip_id != b.trip_id ? a.trip_id < b.trip_id : a.line < b.line;
  });
  trips.erase(std::unique(trips.begin(), trips.end(),
                          [](const Continuation& a, const Continuation& b) { return a.trip_id == b.trip_id; }),
              trips.end());
  struct Distinct {
    std::string_view service;
    Continuation trip;
  };
  std::vector<Distinct> distinct;
  ViewSet seen;
  for (const Continuation& c : trips) {
    const std::string_view service = trip_services.at(c.trip_id);
    // One trip stands for each service, the first by trip_id, so two trips of the same service are
    // never set against each other. T1 (WK), T2 (WK) and T3 (SAT) leave T1 for WK and T3 for SAT.
    if (seen.insert(service).second) distinct.push_back({service, c});
  }
  if (distinct.size() < 2) return std::nullopt;
  for (std::size_t i = 0; i < distinct.size(); ++i) {
    // A service without dates in the calendar cannot share a day, so it is passed over and the
    // later pairs are still tried.
    const ServiceDates* a = service_dates(calendar, distinct[i].service);
    if (!a) continue;
    for (std::size_t j = i + 1; j < distinct.size(); ++j) {
      const ServiceDates* b = service_dates(calendar, distinct[j].service);
      if (!b) continue;
      // The search stops at the first pair that meets, in trip_id order. The date is the earliest
      // for that pair, and another pair may share an earlier one.
      if (auto date = earliest_shared_date(*a, *b)) {
        return ContinuationConflict{
            distinct[i].trip.trip_id, distinct[i].service, distinct[j].trip.trip_id, distinct[j].service, *date,
            distinct[j].trip.line};
      }
    }
  }
  return std::nullopt;
}

NoticeList linked_trips(const FeedTables& feed, const DerivedData& derived) {
  StageTimer timer("K6::linked_trips");
  NoticeList notices;
  NoticeSink findings(kK6Findings, notices);
  // A calendar read without one of its files may show days in common that the services do not have.
  if (!derived.calendar_complete) return notices;

  // Only the trips that continuations name are looked up, so only they are mapped to their services.
  ViewSet linked;
  for (const k2::TransferRecord& r : feed.transfers) {
    if (!is_continuation(r.transfer_type) || !r.from_trip_id || !r.to_trip_id) continue;
    linked.insert(std::string_view(*r.from_trip_id));
    linked.insert(std::string_view(*r.to_trip_id));
  }
  // Also spares the pass over all the trips when the feed has no usable continuation.
  if (linked.empty()) return notices;
  ViewMap<std::string_view> trip_services;
  for (const k2::TripRecord& t : feed.trips) {
    if (!linked.contains(std::string_view(t.trip_id))) continue;
    const std::string_view service = trip_text(feed.trip_lookup.service_ids, t.service_index);
    // A trip without a service stays out of the map, which later drops its continuations. If a
    // trip_id is repeated, its last record with a service counts.
    if (!service.empty()) trip_services[t.trip_id] = service;
  }
  if (trip_services.empty()) return notices;

  ViewMap<std::vector<Continuation>> forward;
  ViewMap<std::vector<Continuation>> backward;
  for (const k2::TransferRecord& r : feed.transfers) {
    if (!is_continuation(r.transfer_type) || !r.from_trip_id || !r.to_trip_id) continue;
    const std::string_view from = *r.from_trip_id;
    const std::string_view to = *r.to_trip_id;
    // A trip that continues into itself is no choice between trips. The two contains tests keep
    // the at() lookup of the conflict search valid.
    if (from == to || !trip_services.contains(from) || !trip_services.contains(to)) continue;
    forward[from].push_back({to, r.line});
    backward[to].push_back({from, r.line});
  }

  for (std::string_view from : sorted_keys(forward)) {
    auto conflict = find_continuation_calendar_conflict(forward.at(from), trip_services, derived.calendar_bitmap);
    if (!conflict) continue;
    // The notice is placed on the shared trip, and the field names the column that holds the
    // differing ones.
    raise_conflict(findings, "TRF_022", from, "to_trip_id", *conflict);
  }
  for (std::string_view to : sorted_keys(backward)) {
    auto conflict = find_continuation_calendar_conflict(backward.at(to), trip_services, derived.calendar_bitmap);
    if (!conflict) continue;
    raise_conflict(findings, "TRF_023", to, "from_trip_id", *conflict);
  }
  timer.end();
  return notices;
}

}  // namespace quellard::k6
