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
  // one is built; the counter steps over the others so that every finding keeps its number.
  constexpr std::size_t kNone = SIZE_MAX;
  for (const auto& [block, trips] : block_trip_spans) {
    std::vector<std::size_t> first(trips.size(), kNone);
    std::vector<std::uint64_t> overlaps(trips.size(), 0);
    for_each_overlapping_pair(trips, [&](std::size_t i, std::size_t j) {
      if (trips[i].service != trips[j].service && !share_a_day(trips[i].service, trips[j].service)) return;
      ++overlaps[i];
      first[i] = std::min(first[i], j);
    });
    for (std::size_t i = 0; i < trips.size(); ++i) {
      if (first[i] == kNone) continue;
      const BlockTrip& a = trips[i];
      const BlockTrip& b = trips[first[i]];
      push_capped(notices, make_k6_notice(
          counter, "TRP_022", EntityType::Trip, std::string(a.trip_id), std::string(a.trip_id), "trips.txt",
          std::nullopt, "block_id", std::string(a.trip_id) + " / " + std::string(b.trip_id), std::nullopt,
          "block_id '" + std::string(block) + "' içinde '" + std::string(a.trip_id) + "' ve '" +
              std::string(b.trip_id) + "' seferlerinin saatleri çakışıyor.",
          "Aynı araç bloğundaki seferlerin saatlerini örtüşmeyecek şekilde düzenleyin."));
      counter += static_cast<std::uint32_t>(overlaps[i] - 1);
    }
  }
}

}  // namespace quellard::k6
