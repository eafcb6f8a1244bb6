// Whether the trips that share a block_id fit one vehicle: one route type, and no two of them at once on a day
// on which both run.
#include <algorithm>
#include <map>

#include "core/notice_cap.hpp"
#include "k6_analytics/k6.hpp"
#include "k6_analytics/service_ops/service_ops.hpp"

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
  auto first = std::find_if(rows.begin(), rows.end(), [](const k2::StopTimeRow& r) {
    return is_usable_time(r.departure_time);
  });
  auto last = std::find_if(rows.rbegin(), rows.rend(), [](const k2::StopTimeRow& r) {
    return is_usable_time(r.arrival_time);
  });
  if (first == rows.end() || last == rows.rend()) return std::nullopt;
  return TimeSpan{first->departure_time, last->arrival_time};
}

bool overlap(const TimeSpan& a, const TimeSpan& b) { return b.start < a.end && a.start < b.end; }

// Calls `visit(i, j)` (i < j) for each pair of the block's trips whose times overlap. A sweep in start order keeps
// only the trips still running, so a long block costs its size and its overlaps, not the square of its size.
template <class F>
void for_each_overlapping_pair(const std::vector<BlockTrip>& trips, F&& visit) {
  std::vector<std::size_t> by_start(trips.size());
  for (std::size_t i = 0; i < by_start.size(); ++i) by_start[i] = i;
  std::sort(by_start.begin(), by_start.end(), [&](std::size_t a, std::size_t b) {
    return trips[a].span.start != trips[b].span.start ? trips[a].span.start < trips[b].span.start : a < b;
  });
  std::multimap<std::uint32_t, std::size_t> running;  // by end
  for (std::size_t x : by_start) {
    const TimeSpan& sx = trips[x].span;
    // A trip that ended by this start cannot overlap this trip or any that starts later.
    running.erase(running.begin(), running.upper_bound(sx.start));
    for (const auto& [end, y] : running) {
      if (overlap(trips[y].span, sx)) visit(std::min(x, y), std::max(x, y));
    }
    running.emplace(sx.end, x);
  }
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

// For each trip, the first later trip of the block that runs at the same time on a day both run; kNoOverlap when
// none does. With a few services, one sweep per service in end order over the trips of the services it shares a day
// with, so a block of trips all at once costs n log n; with many services, the pairs that overlap are walked.
template <class SharesADay>
std::vector<std::size_t> first_overlaps(const std::vector<BlockTrip>& trips, SharesADay&& share_a_day) {
  constexpr std::size_t kMaxSweptServices = 64;
  std::vector<std::size_t> first(trips.size(), kNoOverlap);
  ViewMap<std::uint32_t> group_of_service;
  std::vector<std::string_view> services;
  std::vector<std::uint32_t> group(trips.size());
  for (std::size_t i = 0; i < trips.size(); ++i) {
    auto [it, inserted] = group_of_service.try_emplace(trips[i].service, static_cast<std::uint32_t>(services.size()));
    if (inserted) services.push_back(trips[i].service);
    group[i] = it->second;
  }
  if (services.size() > kMaxSweptServices) {
    for_each_overlapping_pair(trips, [&](std::size_t i, std::size_t j) {
      if (trips[i].service != trips[j].service && !share_a_day(trips[i].service, trips[j].service)) return;
      first[i] = std::min(first[i], j);
    });
    return first;
  }

  std::vector<std::size_t> by_start(trips.size());
  for (std::size_t i = 0; i < by_start.size(); ++i) by_start[i] = i;
  std::vector<std::size_t> by_end = by_start;
  std::sort(by_start.begin(), by_start.end(),
            [&](std::size_t a, std::size_t b) { return trips[a].span.start < trips[b].span.start; });
  std::sort(by_end.begin(), by_end.end(),
            [&](std::size_t a, std::size_t b) { return trips[a].span.end < trips[b].span.end; });

  StartedTrips started(trips.size());
  std::vector<char> partner(services.size());
  std::vector<std::size_t> candidates;
  for (std::uint32_t g = 0; g < services.size(); ++g) {
    for (std::uint32_t h = 0; h < services.size(); ++h) {
      partner[h] = h == g || share_a_day(services[g], services[h]);
    }
    candidates.clear();
    for (std::size_t j : by_start) {
      if (partner[group[j]]) candidates.push_back(j);
    }
    // A trip j overlaps trip i when j starts before i ends and ends after i starts: in order of i's end, every
    // candidate that starts before it is entered, and the first one after i still running at i's start is found.
    std::size_t entered = 0;
    for (std::size_t i : by_end) {
      if (group[i] != g) continue;
      while (entered < candidates.size() && trips[candidates[entered]].span.start < trips[i].span.end) {
        started.set(candidates[entered], trips[candidates[entered]].span.end);
        ++entered;
      }
      first[i] = started.first_after(i, trips[i].span.start);
    }
    for (std::size_t k = 0; k < entered; ++k) started.clear(candidates[k]);
  }
  return first;
}

struct ServicePairHash {
  std::size_t operator()(const std::pair<std::string_view, std::string_view>& p) const noexcept {
    const std::size_t a = std::hash<std::string_view>{}(p.first);
    return a ^ (std::hash<std::string_view>{}(p.second) + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
  }
};

}  // namespace

void check_block_route_types(const k2::FeedTables& feed, std::vector<Notice>& notices, std::uint32_t& counter) {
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
    const std::string head = "block_id '" + std::string(block) + "' içinde farklı rota tipleri: '" +
                             std::string(c.first.trip_id) + "' tip-" + first_type;
    const std::string message =
        c.trips.size() == 1
            ? head + " ve '" + std::string(c.trips[0]) + "' tip-" + types + "."
            : head + ", ayrıca " + std::to_string(c.trips.size()) + " seferde tip-" + types +
                  ". Tek blok, tek kök neden: seferler ayrı ayrı listelenmez.";
    Notice notice = make_k6_notice(counter, "TRP_024", EntityType::Trip, std::string(block), std::string(block),
                                   "trips.txt", c.first.line, "block_id", "route_type=" + types,
                                   "route_type=" + first_type, message,
                                   "Aynı block içindeki tüm seferlerin aynı rota tipine sahip olmasını sağlayın.");
    std::vector<std::string_view> listed = c.trips;
    std::sort(listed.begin(), listed.end());
    listed.erase(std::unique(listed.begin(), listed.end()), listed.end());
    if (listed.size() > 12) listed.resize(12);
    notice.set_detail("block_id", std::string(block));
    notice.set_detail("first_trip", std::string(c.first.trip_id));
    notice.set_detail("trip_count", std::to_string(c.trips.size()));
    notice.set_detail("trips", join_texts(listed, ","));
    notices.push_back(std::move(notice));
  }
}

void check_block_overlaps(const k2::FeedTables& feed, const K6Index& index, const k5::DerivedData& derived,
                          std::vector<Notice>& notices, std::uint32_t& counter) {
  // Only the trips of a block are timed: a feed without blocks reads no rows here.
  ViewMap<std::vector<BlockTrip>> block_trip_spans;
  for (std::size_t k = 0; k < feed.trips.size(); ++k) {
    const k2::TripRecord& t = feed.trips[k];
    const std::string_view block = block_of(feed, t);
    if (block.empty()) continue;
    const std::span<const k2::StopTimeRow>* rows = index.rows_of(k);
    if (!rows) continue;
    const std::optional<TimeSpan> span = time_span(*rows);
    if (!span) continue;
    block_trip_spans[block].push_back({t.trip_id, *span, trip_text(feed.trip_lookup.service_ids, t.service_index)});
  }
  const k5::CalendarBitmap& calendar = derived.calendar_bitmap;
  boost::unordered_flat_map<std::pair<std::string_view, std::string_view>, bool, ServicePairHash>
      service_pair_shares_day;
  auto share_a_day = [&](std::string_view a, std::string_view b) {
    const auto key = a < b ? std::pair(a, b) : std::pair(b, a);
    auto known = service_pair_shares_day.find(key);
    if (known != service_pair_shares_day.end()) return known->second;
    const ServiceDates* da = service_dates(calendar, a);
    const ServiceDates* db = service_dates(calendar, b);
    const bool shared = da && db && dates_intersect(*da, *db);
    service_pair_shares_day.emplace(key, shared);
    return shared;
  };
  // Of a trip's overlaps only the first, by position, survives de-duplication (one finding per trip), so only that
  // one is looked for and built.
  for (const auto& [block, trips] : block_trip_spans) {
    const std::vector<std::size_t> first = first_overlaps(trips, share_a_day);
    for (std::size_t i = 0; i < trips.size(); ++i) {
      if (first[i] == kNoOverlap) continue;
      const BlockTrip& a = trips[i];
      const BlockTrip& b = trips[first[i]];
      push_capped(notices, make_k6_notice(
          counter, "TRP_022", EntityType::Trip, std::string(a.trip_id), std::string(a.trip_id), "trips.txt",
          std::nullopt, "block_id", std::string(a.trip_id) + " / " + std::string(b.trip_id), std::nullopt,
          "block_id '" + std::string(block) + "' içinde '" + std::string(a.trip_id) + "' ve '" +
              std::string(b.trip_id) + "' seferlerinin saatleri çakışıyor.",
          "Aynı araç bloğundaki seferlerin saatlerini örtüşmeyecek şekilde düzenleyin."));
    }
  }
}

}  // namespace quellard::k6
