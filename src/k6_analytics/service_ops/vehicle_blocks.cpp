// Whether the trips that share a block_id fit one vehicle: one route type, and no two of them at once on a day
// on which both run.
#include <algorithm>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "core/notice_cap.hpp"
#include "k6_analytics/k6.hpp"
#include "k6_analytics/service_ops/service_ops.hpp"
#include "k6_analytics/entity_place.hpp"

namespace quellard::k6 {

namespace {

std::string_view block_of(const k2::FeedTables& feed, const k2::TripRecord& t) {
  return t.block_index == 0 ? std::string_view() : trip_text(feed.trip_lookup.block_ids, t.block_index);
}

struct FirstTrip {
  std::string_view trip_id;
  std::uint32_t route_type = 0;
  std::uint64_t line = 0;
};

struct TypeConflict {
  FirstTrip first;
  std::vector<std::string_view> trips;
  std::vector<std::uint32_t> route_types;  // distinct, ascending
};

std::string joined_types(const std::vector<std::uint32_t>& types) {
  std::string out;
  for (std::size_t i = 0; i < types.size(); ++i) {
    if (i) out += "/";
    out += std::to_string(types[i]);
  }
  return out;
}

struct TimeSpan {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
};

struct BlockTrip {
  std::string_view trip_id;
  TimeSpan span;
  std::string_view service;
};

// From the first usable departure to the last usable arrival; none when either is missing.
std::optional<TimeSpan> time_span(std::span<const k2::StopTimeRow> rows) {
  auto first = std::find_if(rows.begin(), rows.end(),
                            [](const k2::StopTimeRow& r) { return is_usable_time(r.departure_time); });
  auto last = std::find_if(rows.rbegin(), rows.rend(),
                           [](const k2::StopTimeRow& r) { return is_usable_time(r.arrival_time); });
  if (first == rows.end() || last == rows.rend()) return std::nullopt;
  return TimeSpan{first->departure_time, last->arrival_time};
}

constexpr std::size_t kNoOverlap = SIZE_MAX;

// The trips that have started so far, by their position in the block, each with its end time.
class StartedTrips {
 public:
  explicit StartedTrips(std::size_t n) {
    while (size_ < n) size_ *= 2;
    max_end_.assign(2 * size_, kEmpty);
  }

  void set(std::size_t position, std::int64_t end) {
    std::size_t k = position + size_;
    max_end_[k] = end;
    for (k /= 2; k >= 1; k /= 2) max_end_[k] = std::max(max_end_[2 * k], max_end_[2 * k + 1]);
  }
  void clear(std::size_t position) { set(position, kEmpty); }

  // The first position after `after` whose trip ends later than `time`.
  std::size_t first_after(std::size_t after, std::int64_t time) const { return descend(1, 0, size_, after + 1, time); }

 private:
  static constexpr std::int64_t kEmpty = -1;

  std::size_t descend(std::size_t node, std::size_t lo, std::size_t hi, std::size_t from, std::int64_t time) const {
    if (hi <= from || max_end_[node] <= time) return kNoOverlap;
    if (hi - lo == 1) return lo;
    const std::size_t mid = lo + (hi - lo) / 2;
    const std::size_t left = descend(2 * node, lo, mid, from, time);
    return left != kNoOverlap ? left : descend(2 * node + 1, mid, hi, from, time);
  }

  std::size_t size_ = 1;
  std::vector<std::int64_t> max_end_;
};

// For each trip of `queries` (in end order), the first later trip among `candidates` (in start order) that runs at
// the same time, folded into `first` by minimum. A trip j overlaps trip i when j starts before i ends and ends after
// i starts: in order of i's end, every candidate that starts before it is entered, and the first one after i still
// running at i's start is found.
void sweep(const std::vector<BlockTrip>& trips, const std::vector<std::size_t>& candidates,
           const std::vector<std::size_t>& queries, StartedTrips& started, std::vector<std::size_t>& first) {
  std::size_t entered = 0;
  for (std::size_t i : queries) {
    while (entered < candidates.size() && trips[candidates[entered]].span.start < trips[i].span.end) {
      started.set(candidates[entered], trips[candidates[entered]].span.end);
      ++entered;
    }
    first[i] = std::min(first[i], started.first_after(i, trips[i].span.start));
  }
  for (std::size_t k = 0; k < entered; ++k) started.clear(candidates[k]);
}

// Services grouped by their dates: services with the same dates share a day with exactly the same others, so a
// block over many services of a few timetables costs what a block over a few services costs. A service without
// dates shares no day with any other, so it is a class of its own.
class DayClasses {
 public:
  explicit DayClasses(const k5::CalendarBitmap& calendar) : calendar_(calendar) {}

  std::uint32_t of(std::string_view service) {
    auto known = class_of_service_.find(service);
    if (known != class_of_service_.end()) return known->second;
    const ServiceDates* dates = service_dates(calendar_, service);
    std::uint32_t id = static_cast<std::uint32_t>(days_.size());
    if (dates && !dates->empty()) {
      auto [it, inserted] = class_of_days_.try_emplace(sorted_dates(*dates), id);
      if (inserted) {
        days_.push_back(&it->first);
      } else {
        id = it->second;
      }
    } else {
      days_.push_back(&kNoDays);
    }
    class_of_service_.emplace(service, id);
    return id;
  }

  // The class's dates, ascending; empty for a service without dates.
  const std::vector<std::uint32_t>& days(std::uint32_t id) const { return *days_[id]; }

  bool share_a_day(std::uint32_t a, std::uint32_t b) {
    if (a == b) return !days(a).empty();
    const std::uint64_t key = (std::uint64_t{std::min(a, b)} << 32) | std::max(a, b);
    auto known = shared_.find(key);
    if (known != shared_.end()) return known->second;
    const std::vector<std::uint32_t>& x = days(a);
    const std::vector<std::uint32_t>& y = days(b);
    bool shared = false;
    for (std::size_t i = 0, j = 0; i < x.size() && j < y.size() && !shared;) {
      if (x[i] == y[j]) shared = true;
      else if (x[i] < y[j]) ++i;
      else ++j;
    }
    shared_.emplace(key, shared);
    return shared;
  }

 private:
  static inline const std::vector<std::uint32_t> kNoDays;

  const k5::CalendarBitmap& calendar_;
  ViewMap<std::uint32_t> class_of_service_;
  // Node-based, so that the dates a class points at stay put as classes are added.
  std::unordered_map<std::vector<std::uint32_t>, std::uint32_t, NumberListHash> class_of_days_;
  std::vector<const std::vector<std::uint32_t>*> days_;
  boost::unordered_flat_map<std::uint64_t, bool> shared_;
};

// For each trip, the first later trip of the block that runs at the same time on a day both run, or of the same
// service; kNoOverlap when none does. With a few classes of services, one sweep per class over the trips of the
// classes it shares a day with. With many, one sweep per set of classes that run on one day (a pair overlaps on a
// day both run only if both are in that day's set), and one per class for the trips of one service.
std::vector<std::size_t> first_overlaps(const std::vector<BlockTrip>& trips, DayClasses& classes) {
  constexpr std::size_t kMaxSweptClasses = 64;
  std::vector<std::size_t> first(trips.size(), kNoOverlap);
  // The block's classes numbered from 0 in order of first appearance.
  boost::unordered_flat_map<std::uint32_t, std::uint32_t> local;
  std::vector<std::uint32_t> class_ids;
  std::vector<std::uint32_t> group(trips.size());
  for (std::size_t i = 0; i < trips.size(); ++i) {
    const std::uint32_t id = classes.of(trips[i].service);
    auto [it, inserted] = local.try_emplace(id, static_cast<std::uint32_t>(class_ids.size()));
    if (inserted) class_ids.push_back(id);
    group[i] = it->second;
  }

  std::vector<std::size_t> by_start(trips.size());
  for (std::size_t i = 0; i < by_start.size(); ++i) by_start[i] = i;
  std::vector<std::size_t> by_end = by_start;
  std::sort(by_start.begin(), by_start.end(),
            [&](std::size_t a, std::size_t b) { return trips[a].span.start < trips[b].span.start; });
  std::sort(by_end.begin(), by_end.end(),
            [&](std::size_t a, std::size_t b) { return trips[a].span.end < trips[b].span.end; });

  StartedTrips started(trips.size());
  std::vector<std::size_t> candidates, queries;
  auto sweep_over = [&](const std::vector<char>& candidate, const std::vector<char>& query) {
    candidates.clear();
    queries.clear();
    for (std::size_t j : by_start) {
      if (candidate[group[j]]) candidates.push_back(j);
    }
    for (std::size_t i : by_end) {
      if (query[group[i]]) queries.push_back(i);
    }
    sweep(trips, candidates, queries, started, first);
  };
  const std::size_t n = class_ids.size();
  std::vector<char> partner(n), own(n);
  if (n <= kMaxSweptClasses) {
    for (std::uint32_t g = 0; g < n; ++g) {
      for (std::uint32_t h = 0; h < n; ++h) partner[h] = h == g || classes.share_a_day(class_ids[g], class_ids[h]);
      std::fill(own.begin(), own.end(), 0);
      own[g] = 1;
      sweep_over(partner, own);
    }
    return first;
  }

  for (std::uint32_t g = 0; g < n; ++g) {
    std::fill(own.begin(), own.end(), 0);
    own[g] = 1;
    sweep_over(own, own);
  }
  // The classes that run on each day, then each distinct set of them once.
  boost::unordered_flat_map<std::uint32_t, std::vector<std::uint32_t>> running_on;
  for (std::uint32_t g = 0; g < n; ++g) {
    for (std::uint32_t day : classes.days(class_ids[g])) running_on[day].push_back(g);
  }
  std::unordered_set<std::vector<std::uint32_t>, NumberListHash> day_sets;
  for (auto& [day, set] : running_on) day_sets.insert(std::move(set));
  for (const std::vector<std::uint32_t>& set : day_sets) {
    std::fill(partner.begin(), partner.end(), 0);
    for (std::uint32_t g : set) partner[g] = 1;
    sweep_over(partner, partner);
  }
  return first;
}

}  // namespace

void check_block_route_types(const k2::FeedTables& feed, NoticeSink& findings) {
  ViewMap<std::uint32_t> route_type_by_route;
  for (const k2::RouteRecord& r : feed.routes) {
    if (!r.route_id.empty() && r.route_type) route_type_by_route[r.route_id] = *r.route_type;
  }
  if (route_type_by_route.empty()) return;
  ViewMap<FirstTrip> block_first_trip;
  ViewMap<TypeConflict> conflicts;
  for (const k2::TripRecord& t : feed.trips) {
    const std::string_view block = block_of(feed, t);
    if (block.empty()) continue;
    auto type = route_type_by_route.find(trip_text(feed.trip_lookup.route_ids, t.route_index));
    if (type == route_type_by_route.end()) continue;
    auto [first, inserted] = block_first_trip.try_emplace(block, FirstTrip{t.trip_id, type->second, t.line});
    if (inserted || first->second.route_type == type->second) continue;
    auto [conflict, created] = conflicts.try_emplace(block);
    if (created) conflict->second.first = first->second;
    std::vector<std::uint32_t>& types = conflict->second.route_types;
    auto at = std::lower_bound(types.begin(), types.end(), type->second);
    if (at == types.end() || *at != type->second) types.insert(at, type->second);
    conflict->second.trips.push_back(t.trip_id);
  }
  std::vector<std::string_view> blocks;
  for (const auto& entry : conflicts) blocks.push_back(entry.first);
  std::sort(blocks.begin(), blocks.end());
  for (std::string_view block : blocks) {
    const TypeConflict& c = conflicts.at(block);
    const std::string first_type = std::to_string(c.first.route_type);
    const std::string types = joined_types(c.route_types);
    const std::string trip_count = std::to_string(c.trips.size());
    const bool one = c.trips.size() == 1;
    Notice* notice = raise_at(
        findings, {.type = EntityType::Trip, .id = block, .file = "trips.txt", .line = c.first.line},
        {.rule = one ? "TRP_024" : "TRP_024.many",
         .field = "block_id",
         .observed = "route_type=" + types,
         .expected = "route_type=" + first_type,
         .args = {{"first_trip", c.first.trip_id},
                  {"first_type", first_type},
                  one ? MessageArgs::Arg{"trip", c.trips[0]} : MessageArgs::Arg{"trips", trip_count},
                  {"types", types}}});
    if (notice) {
      std::vector<std::string_view> listed = c.trips;
      std::sort(listed.begin(), listed.end());
      listed.erase(std::unique(listed.begin(), listed.end()), listed.end());
      if (listed.size() > 12) listed.resize(12);
      notice->set_detail("block_id", std::string(block));
      notice->set_detail("first_trip", std::string(c.first.trip_id));
      notice->set_detail("trip_count", trip_count);
      notice->set_detail("trips", join_texts(listed, ","));
    }
  }
}

void check_block_overlaps(const k2::FeedTables& feed, const K6Index& index, const k5::DerivedData& derived,
                          NoticeSink& findings) {
  // Only the trips of a block are timed: a feed without blocks reads no rows here.
  ViewMap<std::vector<BlockTrip>> block_trip_spans;
  // Each run's span, read once however often trips.txt lists its trip id.
  std::vector<std::optional<std::optional<TimeSpan>>> run_spans(index.trip_runs.size());
  for (std::size_t k = 0; k < feed.trips.size(); ++k) {
    const k2::TripRecord& t = feed.trips[k];
    const std::string_view block = block_of(feed, t);
    if (block.empty()) continue;
    const std::span<const k2::StopTimeRow>* rows = index.rows_of(k);
    if (!rows) continue;
    std::optional<std::optional<TimeSpan>>& known = run_spans[index.record_run[k]];
    if (!known) known = time_span(*rows);
    const std::optional<TimeSpan>& span = *known;
    if (!span) continue;
    block_trip_spans[block].push_back({t.trip_id, *span, trip_text(feed.trip_lookup.service_ids, t.service_index)});
  }
  DayClasses classes(derived.calendar_bitmap);
  // Of a trip's overlaps only the first, by position, survives de-duplication (one finding per trip), so only that
  // one is looked for and built.
  for (const auto& [block, trips] : block_trip_spans) {
    const std::vector<std::size_t> first = first_overlaps(trips, classes);
    for (std::size_t i = 0; i < trips.size(); ++i) {
      if (first[i] == kNoOverlap) continue;
      const BlockTrip& a = trips[i];
      const BlockTrip& b = trips[first[i]];
      raise_at(findings, {.type = EntityType::Trip, .id = a.trip_id, .file = "trips.txt"},
               {.rule = "TRP_022",
                .field = "block_id",
                .observed = [&] { return std::string(a.trip_id) + " / " + std::string(b.trip_id); },
                .args = {{"block", block}, {"trip", a.trip_id}, {"other_trip", b.trip_id}}});
    }
  }
}

}  // namespace quellard::k6
