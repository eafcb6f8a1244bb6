#include "aggregation/agency_attribution.hpp"

#include <algorithm>
#include <bit>
#include <limits>

#include <boost/unordered/unordered_flat_set.hpp>

#include "core/worker_pool.hpp"

namespace quellard::aggregation {

namespace {

using Tag = AttributionOutcome::Tag;
using Reason = UnattributedReason;
constexpr std::uint32_t kNoAgency = std::numeric_limits<std::uint32_t>::max();

AttributionOutcome agency_outcome(Tag tag, std::uint32_t agency, bool trimmed) {
  return {tag, static_cast<std::uint8_t>(trimmed ? 1 : 0), agency};
}
AttributionOutcome unattributed(Reason reason) { return {Tag::Unattributed, static_cast<std::uint8_t>(reason), 0}; }
AttributionOutcome set_outcome(AttributionIndexKind kind, std::uint32_t set) {
  return {Tag::AgencySet, static_cast<std::uint8_t>(kind), set};
}

enum class KeyColumn : std::uint8_t { Stop, Shape, Service, Route, Trip, Fare, Agency };

std::optional<KeyColumn> key_column_of(std::string_view column) {
  if (column == "stop_id") return KeyColumn::Stop;
  if (column == "shape_id") return KeyColumn::Shape;
  if (column == "service_id") return KeyColumn::Service;
  if (column == "route_id") return KeyColumn::Route;
  if (column == "trip_id") return KeyColumn::Trip;
  if (column == "fare_id") return KeyColumn::Fare;
  if (column == "agency_id") return KeyColumn::Agency;
  return std::nullopt;
}

std::optional<std::string_view> column_of_entity(EntityType type) {
  switch (type) {
    case EntityType::Agency: return "agency_id";
    case EntityType::Stop: return "stop_id";
    case EntityType::Route: return "route_id";
    case EntityType::Trip: return "trip_id";
    case EntityType::Shape: return "shape_id";
    case EntityType::Service: return "service_id";
    case EntityType::Fare: return "fare_id";
    default: return std::nullopt;
  }
}

// What a route or fare row links to, from its agency_id cell.
AgencyRef link_agency(AgencyAttributionContext& context, const std::optional<std::string>& agency_id,
                      Reason without_agency) {
  if (!agency_id || trim_white_space(*agency_id).empty()) {
    if (context.feed->agency.size() == 1) return AgencyRef{0, false};
    return AgencyRef{std::nullopt, false, without_agency};
  }
  LookupResult<std::uint32_t> r = context.agency_index.lookup(*agency_id);
  if (r.value) return AgencyRef{*r.value, r.trimmed()};
  return AgencyRef{std::nullopt, false,
                   r.status == LookupStatus::Ambiguous ? Reason::AmbiguousPaddedId : Reason::UnknownAgency};
}

// The outcome of a route or fare lookup; `via_trimmed` when an earlier step already needed the fallback.
AttributionOutcome outcome_of_ref(const LookupResult<AgencyRef>& r, bool via_trimmed, Reason missing) {
  if (r.status == LookupStatus::Ambiguous) return unattributed(Reason::AmbiguousPaddedId);
  if (!r.value) return unattributed(missing);
  if (!r.value->agency) return unattributed(r.value->reason);
  return agency_outcome(Tag::SingleAgency, *r.value->agency, via_trimmed || r.trimmed() || r.value->trimmed);
}

// Per trip record: the agency of its route, or kNoAgency when the route is unknown or has none.
std::vector<std::uint32_t> trip_agencies(AgencyAttributionContext& context) {
  const k2::FeedTables& feed = *context.feed;
  const std::vector<k2::CompactString>& route_ids = feed.trip_lookup.route_ids;
  auto agency_of = [&](std::string_view route_id) {
    LookupResult<AgencyRef> r = context.route_outcomes.lookup(route_id);
    return r.value && r.value->agency ? *r.value->agency : kNoAgency;
  };
  // Trips share few route ids: each interned one is looked up once.
  std::vector<std::uint32_t> by_route(route_ids.size());
  for (std::size_t i = 0; i < route_ids.size(); ++i) by_route[i] = agency_of(route_ids[i]);
  const std::uint32_t beyond = agency_of(std::string_view());
  std::vector<std::uint32_t> out;
  out.reserve(feed.trips.size());
  for (const k2::TripRecord& t : feed.trips) {
    out.push_back(t.route_index < by_route.size() ? by_route[t.route_index] : beyond);
  }
  return out;
}

// Agency indices, ascending without repeats; most ids have one or two.
using AgencyList = std::vector<std::uint32_t>;

void add_agency(AgencyList& list, std::uint32_t agency) {
  auto it = std::lower_bound(list.begin(), list.end(), agency);
  if (it == list.end() || *it != agency) list.insert(it, agency);
}

void add_agencies(AgencyList& list, const AgencyList& more) {
  for (std::uint32_t a : more) add_agency(list, a);
}

using Gathered = boost::unordered_flat_map<std::string_view, AgencyList>;

using Walks = std::vector<std::pair<k2::TripRange, std::uint32_t>>;  // the rows of a trip and its agency

void add_walk(Walks& walks, const k2::TripRange& range, std::uint32_t agency, std::size_t rows) {
  const auto end = static_cast<std::uint32_t>(std::min<std::size_t>(range.end, rows));
  if (range.start < end) walks.push_back({{range.start, end}, agency});
}

// The rows of each trip with an agency, by the runs of the records. A repeated trip_id takes the agency of its later
// record that has one.
Walks walks_by_run(const k2::FeedTables& feed, const k2::RecordRuns& runs, const std::vector<std::uint32_t>& agencies) {
  std::vector<std::uint32_t> agency_of_run(runs.run_rows.size(), kNoAgency);
  for (std::size_t i = 0; i < agencies.size() && i < runs.record_run.size(); ++i) {
    const std::uint32_t run = runs.record_run[i];
    if (agencies[i] != kNoAgency && run < agency_of_run.size()) agency_of_run[run] = agencies[i];
  }
  Walks walks;
  for (std::size_t run = 0; run < agency_of_run.size(); ++run) {
    if (agency_of_run[run] == kNoAgency) continue;
    add_walk(walks, runs.run_rows[run], agency_of_run[run], feed.stop_times.rows.size());
  }
  return walks;
}

// The same, joined here by trip_id.
Walks walks_by_trip_id(const k2::FeedTables& feed, const std::vector<std::uint32_t>& agencies) {
  boost::unordered_flat_map<std::string_view, std::uint32_t> agency_of_trip;
  agency_of_trip.reserve(feed.trips.size());  // only looked up: its layout leads to no order
  for (std::size_t i = 0; i < feed.trips.size(); ++i) {
    if (agencies[i] != kNoAgency) agency_of_trip[feed.trips[i].trip_id] = agencies[i];
  }
  Walks walks;
  for (const auto& [trip_id, range] : feed.stop_times.trip_ranges) {
    auto trip = agency_of_trip.find(std::string_view(trip_id));
    if (trip != agency_of_trip.end()) add_walk(walks, range, trip->second, feed.stop_times.rows.size());
  }
  return walks;
}

// The walks by the block of rows each starts in, in their order within a block. The trips' records and the rows
// need not lie in one order: walked as the records lie, the rows were read from all over, three times as slowly.
Walks in_row_blocks(Walks walks, std::size_t rows) {
  constexpr std::size_t kBlockRows = 1024;
  std::vector<std::uint32_t> first(rows / kBlockRows + 2, 0);
  for (const auto& [range, agency] : walks) ++first[range.start / kBlockRows + 1];
  for (std::size_t b = 1; b < first.size(); ++b) first[b] += first[b - 1];
  Walks out(walks.size());
  for (const auto& walk : walks) out[first[walk.first.start / kBlockRows]++] = walk;
  return out;
}

// The stops whose parent_station names a known stop, with that parent, in the stops' order.
std::vector<std::pair<std::string_view, std::string_view>> stops_with_parents(const k2::FeedTables& feed) {
  boost::unordered_flat_set<std::string_view> stop_ids;
  stop_ids.reserve(feed.stops.size());
  for (const k2::StopRecord& s : feed.stops) stop_ids.insert(s.stop_id);
  std::vector<std::pair<std::string_view, std::string_view>> out;
  for (const k2::StopRecord& s : feed.stops) {
    std::optional<std::string_view> parent = s.row.get("parent_station");
    if (!parent || trim_white_space(*parent).empty() || !stop_ids.contains(*parent)) continue;
    out.emplace_back(s.stop_id, *parent);
  }
  return out;
}

// The agencies whose trips reach each interned stop, one bit per agency, gathered over the rows in parts side by
// side. The parts hold about as many rows each, twice as many parts as workers: cut by trips, a part of long trips
// held the rest up.
std::vector<std::uint64_t> agency_bits_by_stop(const k2::StopTimesIndex& st, const Walks& walks) {
  const std::size_t parts = std::min<std::size_t>(2 * pool_worker_count(), walks.size() / 256 + 1);
  std::vector<std::size_t> first_walk(parts + 1, walks.size());
  {
    std::size_t rows = 0;
    for (const auto& [range, agency] : walks) rows += range.end - range.start;
    std::size_t part = 0, done = 0;
    for (std::size_t w = 0; w < walks.size() && part < parts; ++w) {
      while (part < parts && done >= rows * part / parts) first_walk[part++] = w;
      done += walks[w].first.end - walks[w].first.start;
    }
  }
  std::vector<std::vector<std::uint64_t>> masks(parts);
  run_on_pool(parts, [&](std::size_t part) {
    std::vector<std::uint64_t>& mask = masks[part];
    mask.assign(st.stop_intern.size(), 0);
    for (std::size_t w = first_walk[part], last = first_walk[part + 1]; w < last; ++w) {
      const std::uint64_t bit = std::uint64_t{1} << walks[w].second;
      for (std::uint32_t r = walks[w].first.start; r < walks[w].first.end; ++r) {
        if (st.rows[r].stop_index < mask.size()) mask[st.rows[r].stop_index] |= bit;
      }
    }
  });
  std::vector<std::uint64_t> bits(st.stop_intern.size(), 0);
  for (const std::vector<std::uint64_t>& mask : masks) {
    for (std::size_t i = 0; i < bits.size(); ++i) bits[i] |= mask[i];
  }
  return bits;
}

void gather_stops(const AgencyAttributionContext& context, const std::vector<std::uint32_t>& agencies,
                  Gathered& gathered) {
  const k2::FeedTables& feed = *context.feed;
  const k2::StopTimesIndex& st = feed.stop_times;

  // The stops' parents are read beside many rows.
  std::vector<std::pair<std::string_view, std::string_view>> parented;
  const auto walk_rows = [&] {
    // The rows of each trip with an agency. A repeated trip_id takes the agency of its later record that has one.
    const Walks walks = in_row_blocks(context.record_runs ? walks_by_run(feed, *context.record_runs, agencies)
                                                          : walks_by_trip_id(feed, agencies),
                                      st.rows.size());
    if (st.flex_rows.empty() && feed.agency.size() <= 64) {
      const std::vector<std::uint64_t> bits = agency_bits_by_stop(st, walks);
      gathered.reserve(bits.size());
      for (std::size_t i = 0; i < bits.size(); ++i) {
        if (bits[i] == 0 || st.stop_intern[i].empty()) continue;
        AgencyList& list = gathered[st.stop_intern[i]];
        for (std::uint64_t b = bits[i]; b; b &= b - 1)
          add_agency(list, static_cast<std::uint32_t>(std::countr_zero(b)));
      }
      return;
    }
    std::vector<AgencyList> by_stop(st.stop_intern.size());  // by interned stop, so that rows cost no hashing
    for (const auto& [range, agency] : walks) {
      for (std::uint32_t r = range.start; r < range.end; ++r) {
        const k2::StopTimeRow& row = st.rows[r];
        if (row.stop_index < by_stop.size()) add_agency(by_stop[row.stop_index], agency);
        if (st.flex_rows.empty()) continue;
        auto flex = st.flex_rows.find(st.line(r));
        if (flex != st.flex_rows.end() && flex->second && flex->second->location_group_id &&
            !flex->second->location_group_id->empty()) {
          add_agency(gathered[*flex->second->location_group_id], agency);
        }
      }
    }
    for (std::size_t i = 0; i < by_stop.size(); ++i) {
      if (!by_stop[i].empty() && !st.stop_intern[i].empty()) add_agencies(gathered[st.stop_intern[i]], by_stop[i]);
    }
  };
  // With fewer rows the parents are read after them: waking a worker for them cost more than it saved.
  constexpr std::size_t kParentsBesideFrom = std::size_t{1} << 20;
  if (st.rows.size() >= kParentsBesideFrom) {
    run_side_by_side(walk_rows, [&] { parented = stops_with_parents(feed); });
  } else {
    walk_rows();
    parented = stops_with_parents(feed);
  }

  for (const k2::LocationGroupStopRecord& member : feed.location_group_stops) {
    auto group = gathered.find(std::string_view(member.location_group_id));
    if (group == gathered.end() || member.stop_id.empty()) continue;
    AgencyList copy = group->second;  // the insert below may move the group's entry
    add_agencies(gathered[member.stop_id], copy);
  }

  // The second pass carries agencies one level further: a boarding area's reach its station.
  for (int pass = 0; pass < 2; ++pass) {
    for (const auto& [stop_id, parent] : parented) {
      auto own = gathered.find(stop_id);
      if (own == gathered.end()) continue;
      AgencyList copy = own->second;
      add_agencies(gathered[parent], copy);
    }
  }
}

}  // namespace

AgencyAttributionContext build_agency_context(const k2::FeedTables& feed) {
  AgencyAttributionContext context;
  context.feed = &feed;
  context.agency_id_list.reserve(feed.agency.size());
  for (std::size_t i = 0; i < feed.agency.size(); ++i) {
    const k2::AgencyRecord& a = feed.agency[i];
    std::string_view id = a.agency_id ? std::string_view(*a.agency_id) : std::string_view();
    context.agency_id_list.emplace_back(id);
    context.agency_index.insert(id, static_cast<std::uint32_t>(i));
  }
  // Empty route and fare ids are left out: an empty reference must lead nowhere, not to a row missing its id.
  for (const k2::RouteRecord& r : feed.routes) {
    if (r.route_id.empty() || context.route_outcomes.find_exact(r.route_id)) continue;
    context.route_outcomes.insert(r.route_id, link_agency(context, r.agency_id, Reason::RouteWithoutAgency));
  }
  for (const k2::FareAttributeRecord& f : feed.fare_attributes) {
    if (f.fare_id.empty() || context.fare_outcomes.find_exact(f.fare_id)) continue;
    context.fare_outcomes.insert(f.fare_id, link_agency(context, f.agency_id, Reason::FareWithoutAgency));
  }
  return context;
}

LookupResult<AgencyRef> lookup_attribution_id(TolerantIdMap<AgencyRef>& map, std::string_view id) {
  return map.lookup(id);
}

TolerantIdMap<std::uint32_t>& trip_routes_get_or_init(AgencyAttributionContext& context) {
  return get_or_init(context.trip_routes, [&] {
    const k2::FeedTables& feed = *context.feed;
    TolerantIdMap<std::uint32_t> map;
    map.reserve(feed.trips.size());
    for (const k2::TripRecord& t : feed.trips) {
      if (!t.trip_id.empty()) map.insert(t.trip_id, t.route_index);
    }
    return map;
  });
}

namespace {

// The agencies of the trips by the id a trip's interned number names; trips share few ids, so each is hashed once
// rather than once per trip. Number 0 and the empty id name nothing.
void gather_by_interned_id(const k2::FeedTables& feed, const std::vector<std::uint32_t>& agencies,
                           const std::vector<k2::CompactString>& ids, std::uint32_t k2::TripRecord::*number,
                           Gathered& gathered) {
  std::vector<AgencyList> by_number(ids.size());
  for (std::size_t i = 0; i < feed.trips.size(); ++i) {
    const std::uint32_t n = feed.trips[i].*number;
    if (agencies[i] != kNoAgency && n != 0 && n < by_number.size()) add_agency(by_number[n], agencies[i]);
  }
  for (std::size_t n = 1; n < by_number.size(); ++n) {
    const std::string_view id = ids[n];
    if (!by_number[n].empty() && !id.empty()) add_agencies(gathered[id], by_number[n]);
  }
}

AttributionIndex build_index(const AgencyAttributionContext& context, AttributionIndexKind kind,
                             const std::vector<std::uint32_t>& agencies) {
  const k2::FeedTables& feed = *context.feed;
  Gathered gathered;
  std::vector<std::string_view> known;

  switch (kind) {
    case AttributionIndexKind::Stop:
      // With one agency row every known stop is that agency's, reached by a trip or not.
      if (feed.agency.size() != 1) gather_stops(context, agencies, gathered);
      for (const k2::StopRecord& s : feed.stops) known.push_back(s.stop_id);
      break;
    case AttributionIndexKind::Shape:
      gather_by_interned_id(feed, agencies, feed.trip_lookup.shape_ids, &k2::TripRecord::shape_index, gathered);
      for (std::size_t i = 1; i < feed.shape_ids.size(); ++i) known.push_back(feed.shape_ids[i]);
      for (const auto& [id, list] : gathered) known.push_back(id);
      break;
    case AttributionIndexKind::Service:
      gather_by_interned_id(feed, agencies, feed.trip_lookup.service_ids, &k2::TripRecord::service_index, gathered);
      for (const k2::CalendarRecord& c : feed.calendar) known.push_back(c.service_id);
      for (const auto& [id, dates] : feed.calendar_dates.added_dates) known.push_back(id);
      for (const auto& [id, dates] : feed.calendar_dates.removed_dates) known.push_back(id);
      for (const auto& [id, list] : gathered) known.push_back(id);
      break;
  }

  AttributionIndex index;
  for (const auto& [id, list] : gathered) {
    if (list.size() >= 2) index.sets.push_back(list);
  }
  std::sort(index.sets.begin(), index.sets.end());
  index.sets.erase(std::unique(index.sets.begin(), index.sets.end()), index.sets.end());

  // With a single agency row, whatever no trip reaches still belongs to that agency.
  const IndexEntry unreached = feed.agency.size() == 1 ? IndexEntry{IndexEntry::Kind::OneAgency, 0} : IndexEntry{};
  index.entries.reserve(known.size());
  for (std::string_view id : known) {
    if (id.empty() || index.entries.find_exact(id)) continue;
    auto it = gathered.find(id);
    IndexEntry entry = unreached;
    if (it != gathered.end() && it->second.size() == 1) {
      entry = {IndexEntry::Kind::OneAgency, it->second.front()};
    } else if (it != gathered.end() && it->second.size() >= 2) {
      auto pos = std::lower_bound(index.sets.begin(), index.sets.end(), it->second);
      entry = {IndexEntry::Kind::ManyAgencies, static_cast<std::uint32_t>(pos - index.sets.begin())};
    }
    index.entries.insert(id, entry);
  }
  return index;
}

std::optional<AttributionIndex>& index_cell(AgencyAttributionContext& context, AttributionIndexKind kind) {
  return kind == AttributionIndexKind::Stop    ? context.stop_attribution_index
         : kind == AttributionIndexKind::Shape ? context.shape_attribution_index
                                               : context.service_attribution_index;
}

}  // namespace

AttributionIndex build_attribution_index(AgencyAttributionContext& context, AttributionIndexKind kind) {
  return build_index(context, kind, trip_agencies(context));
}

AttributionIndex& attribution_index_get_or_init(AgencyAttributionContext& context, AttributionIndexKind kind) {
  return get_or_init(index_cell(context, kind), [&] { return build_attribution_index(context, kind); });
}

void build_row_walking_parts(AgencyAttributionContext& context) {
  // Once the routes' trimmed index is there, looking a route up only reads the context: the three indexes and the
  // trips' routes are built side by side, from one walk of the trips' agencies. The agencies' and fares' trimmed
  // indexes, small, are built too, so that the whole context is then only read.
  context.route_outcomes.build_trimmed_index();
  context.agency_index.build_trimmed_index();
  context.fare_outcomes.build_trimmed_index();
  const std::vector<std::uint32_t> agencies = trip_agencies(context);
  const auto index_of = [&](AttributionIndexKind kind) {
    return [&, kind] {
      get_or_init(index_cell(context, kind), [&] {
        return build_index(context, kind, agencies);
      }).entries.build_trimmed_index();
    };
  };
  // The trips' routes, the longest on one thread, are claimed first: claimed last, they waited for a worker that the
  // stops' parts left.
  run_side_by_side([&] { trip_routes_get_or_init(context).build_trimmed_index(); },
                   index_of(AttributionIndexKind::Stop), index_of(AttributionIndexKind::Shape),
                   index_of(AttributionIndexKind::Service));
}

bool attribution_reads_only(const AgencyAttributionContext& context) {
  const auto built = [](const std::optional<AttributionIndex>& index) {
    return index && index->entries.trimmed_index_built();
  };
  return context.agency_index.trimmed_index_built() && context.route_outcomes.trimmed_index_built() &&
         context.fare_outcomes.trimmed_index_built() && context.trip_routes &&
         context.trip_routes->trimmed_index_built() && built(context.stop_attribution_index) &&
         built(context.shape_attribution_index) && built(context.service_attribution_index);
}

AttributionOutcome attribute_route(AgencyAttributionContext& context, std::string_view route_id) {
  return outcome_of_ref(lookup_attribution_id(context.route_outcomes, route_id), false, Reason::UnknownRoute);
}

AttributionOutcome attribute_by_key(AgencyAttributionContext& context, EntityType entity_type,
                                    std::string_view key_column, std::optional<std::string_view> id) {
  const std::optional<KeyColumn> column = key_column_of(key_column);
  if (!column) return {Tag::Unsupported, 0, 0};
  if (!id || id->empty()) {
    return unattributed(entity_type == EntityType::Feed ? Reason::FeedLevelSummary : Reason::MissingScopeKey);
  }

  switch (*column) {
    case KeyColumn::Agency: {
      LookupResult<std::uint32_t> r = context.agency_index.lookup(*id);
      if (r.value) return agency_outcome(Tag::AgencyById, *r.value, r.trimmed());
      return unattributed(r.status == LookupStatus::Ambiguous ? Reason::AmbiguousPaddedId : Reason::UnknownAgency);
    }
    case KeyColumn::Route: return attribute_route(context, *id);
    case KeyColumn::Fare:
      return outcome_of_ref(lookup_attribution_id(context.fare_outcomes, *id), false, Reason::UnknownFare);
    case KeyColumn::Trip: {
      LookupResult<std::uint32_t> trip = trip_routes_get_or_init(context).lookup(*id);
      if (trip.status == LookupStatus::Ambiguous) return unattributed(Reason::AmbiguousPaddedId);
      if (!trip.value) return unattributed(Reason::UnknownTrip);
      const std::string_view route = k2::interned_text(context.feed->trip_lookup.route_ids, *trip.value);
      return outcome_of_ref(lookup_attribution_id(context.route_outcomes, route), trip.trimmed(), Reason::UnknownRoute);
    }
    case KeyColumn::Stop:
    case KeyColumn::Shape:
    case KeyColumn::Service: {
      const AttributionIndexKind kind = *column == KeyColumn::Stop    ? AttributionIndexKind::Stop
                                        : *column == KeyColumn::Shape ? AttributionIndexKind::Shape
                                                                      : AttributionIndexKind::Service;
      LookupResult<IndexEntry> r = attribution_index_get_or_init(context, kind).entries.lookup(*id);
      if (r.status == LookupStatus::Ambiguous) return unattributed(Reason::AmbiguousPaddedId);
      if (!r.value) {
        return unattributed(kind == AttributionIndexKind::Stop    ? Reason::UnknownStop
                            : kind == AttributionIndexKind::Shape ? Reason::UnknownShape
                                                                  : Reason::UnknownService);
      }
      switch (r.value->kind) {
        case IndexEntry::Kind::OneAgency: return agency_outcome(Tag::SingleAgency, r.value->value, r.trimmed());
        case IndexEntry::Kind::ManyAgencies: return set_outcome(kind, r.value->value);
        case IndexEntry::Kind::NoAgency: break;
      }
      return unattributed(Reason::UnusedEntity);
    }
  }
  return {Tag::Unsupported, 0, 0};
}

namespace {

AttributionOutcome attribute_finding(AgencyAttributionContext& context, std::string_view rule_id, EntityType type,
                                     std::optional<std::string_view> entity_id,
                                     std::optional<std::string_view> scope_key) {
  const RuleInfo* rule = lookup_rule(rule_id);
  if (rule && rule->entity_key && !rule->entity_key->empty()) {
    return attribute_by_key(context, type, *rule->entity_key, scope_key);
  }
  if (entity_id && !entity_id->empty()) {
    if (std::optional<std::string_view> column = column_of_entity(type)) {
      return attribute_by_key(context, type, *column, *entity_id);
    }
  }
  return {Tag::NotApplicable, 0, 0};
}

}  // namespace

bool attributed_through_rows(const Notice& notice) {
  if (notice.folded_findings) return true;
  const RuleInfo* rule = lookup_rule(notice.rule_id);
  std::optional<std::string_view> column;
  if (rule && rule->entity_key && !rule->entity_key->empty()) {
    if (!notice.scope_key || notice.scope_key->empty()) return false;
    column = *rule->entity_key;
  } else if (notice.entity_id && !notice.entity_id->empty()) {
    column = column_of_entity(notice.entity_type);
  }
  const std::optional<KeyColumn> key = column ? key_column_of(*column) : std::nullopt;
  return key &&
         (*key == KeyColumn::Stop || *key == KeyColumn::Shape || *key == KeyColumn::Service || *key == KeyColumn::Trip);
}

AttributionOutcome attribute_notice(AgencyAttributionContext& context, const Notice& notice) {
  return attribute_finding(context, notice.rule_id, notice.entity_type, notice.entity_id, notice.scope_key);
}

AttributionOutcome attribute_folded(AgencyAttributionContext& context, const Notice& host, const FoldedFinding& f) {
  return attribute_finding(context, host.rule_id, f.entity_type, f.entity_id, f.scope_key());
}

}  // namespace quellard::aggregation
