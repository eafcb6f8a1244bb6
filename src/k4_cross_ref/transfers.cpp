// K4::transfers: the stops, trips and routes a transfers.txt row names, its transfer time against the walk between
// its stops, the trips of linked-trip transfers, and rows that repeat a transfer.
#include <array>
#include <cmath>
#include <initializer_list>
#include <utility>

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/entity_place.hpp"
#include "core/text.hpp"
#include "core/worker_pool.hpp"
#include "k4_cross_ref/k4_ops.hpp"

namespace quellard::k4 {

namespace {

constexpr std::string_view kFile = "transfers.txt";
constexpr std::uint32_t kMaxTransferSeconds = 3600;
constexpr double kMaxWalkingSpeed = 2.0;
constexpr double kEarthDiameterMetres = 12742000.0;
constexpr double kRadians = 0.017453292519943295;

std::string_view text_or_empty(const std::optional<std::string>& s) { return s ? std::string_view(*s) : ""; }

// A finding without entity id about the row, worded in form `rule`; its texts are made only for one the cap lets in.
void emit_row_finding(FamilyNotices& family, const k2::TransferRecord& r, std::string_view rule,
                      std::optional<std::string_view> scope_key, std::string_view field, LazyText observed,
                      LazyText expected, std::initializer_list<MessageArgs::Arg> args = {}) {
  family.findings.add({.rule = rule,
                       .entity_type = EntityType::Transfer,
                       .scope_key = copy_text(scope_key),
                       .file = kFile,
                       .line = r.line,
                       .field = field,
                       .observed = observed,
                       .expected = expected,
                       .form = rule,
                       .args = std::span<const MessageArgs::Arg>(args.begin(), args.size())});
}

struct Context {
  const k2::FeedTables& feed;
  const k3::EntityGraph& graph;
  FamilyNotices& family;
  const StopTimesTrips& trips_with_stop_times;
  const k2::TextMap<std::uint32_t>& stop_index_by_id;

  const k2::StopRecord* stop(std::string_view id) const {
    auto it = graph.stop_ids.find(id);
    return it == graph.stop_ids.end() ? nullptr : &feed.stops[it->second];
  }
  const k2::TripRecord* trip(std::string_view id) const {
    auto it = graph.trip_ids.find(id);
    return it == graph.trip_ids.end() ? nullptr : &feed.trips[it->second];
  }
  std::string_view route_of(const k2::TripRecord& t) const {
    return k2::interned_text(feed.trip_lookup.route_ids, t.route_index);
  }
  std::optional<std::uint32_t> route_type_of(const k2::TripRecord& t) const {
    auto it = graph.route_ids.find(route_of(t));
    if (it == graph.route_ids.end()) return std::nullopt;
    return feed.routes[it->second].route_type;
  }
};

// One endpoint of a row: its stop, trip and route fields under their names, with all that the row's checks look
// up about them, looked up beforehand on the pool.
struct Side {
  std::string_view stop_field, trip_field, route_field;
  std::string_view stop;
  std::optional<std::string_view> trip;
  std::optional<std::string_view> route;
  const k2::StopRecord* stop_record = nullptr;
  const k2::TripRecord* trip_record = nullptr;  // none without a trip id too
  bool trip_has_stop_times = false;
  bool trip_serves_stop = false;
  bool route_known = false;
  std::optional<std::uint32_t> trip_route_type;
  // Kept for the next row, which often names the same stop or trip.
  std::uint32_t stop_position = k2::kNoStop;  // in stop_times' stop numbering, read only beside a trip
  std::span<const k2::StopTimeRow> trip_rows;
};
using Sides = std::array<Side, 2>;

std::optional<std::string_view> view_of(const std::optional<std::string>& s) {
  return s ? std::optional<std::string_view>(*s) : std::nullopt;
}

// The stops of each long trip that rows name, gathered at its first: rows that name its stops one after another
// would otherwise each walk all its rows.
class ServedStops {
 public:
  bool serves(std::span<const k2::StopTimeRow> rows, std::uint32_t stop) {
    if (rows.size() <= kWalked) return trip_serves_stop(rows, stop);
    if (stop == k2::kNoStop) return false;
    auto [it, made] = stops_.try_emplace(rows.data());
    if (made) {
      for (const k2::StopTimeRow& r : rows) it->second.insert(r.stop_index);
    }
    return it->second.contains(stop);
  }

 private:
  static constexpr std::size_t kWalked = 64;
  boost::unordered_flat_map<const k2::StopTimeRow*, boost::unordered_flat_set<std::uint32_t>> stops_;
};

// `previous` is the same side of the row before, when it was looked up on the same thread.
Side side_of(const Context& c, std::string_view stop_field, std::string_view trip_field, std::string_view route_field,
             const std::string& stop, const std::optional<std::string>& trip, const std::optional<std::string>& route,
             const Side* previous, ServedStops& served) {
  Side s;
  s.stop_field = stop_field;
  s.trip_field = trip_field;
  s.route_field = route_field;
  s.stop = stop;
  s.trip = view_of(trip);
  s.route = view_of(route);
  const bool same_stop = previous && previous->stop == s.stop;
  const bool same_trip = previous && previous->trip && s.trip && *previous->trip == *s.trip;
  s.stop_record = same_stop ? previous->stop_record : c.stop(stop);
  if (s.route) {
    s.route_known = previous && previous->route == s.route ? previous->route_known
                                                           : c.graph.route_ids.contains(*s.route);
  }
  if (same_trip) {
    s.trip_record = previous->trip_record;
    s.trip_has_stop_times = previous->trip_has_stop_times;
    s.trip_route_type = previous->trip_route_type;
    s.trip_rows = previous->trip_rows;
  } else if (s.trip) {
    s.trip_record = c.trip(*s.trip);
    if (s.trip_record) {
      s.trip_has_stop_times = c.trips_with_stop_times.contains(*s.trip);
      s.trip_route_type = c.route_type_of(*s.trip_record);
      s.trip_rows = trip_rows(c.feed.stop_times, *s.trip);
    }
  }
  if (!s.trip_record || s.stop.empty()) return s;
  if (same_stop && previous->trip_record) {
    s.stop_position = previous->stop_position;
    if (same_trip) {
      s.trip_serves_stop = previous->trip_serves_stop;
      return s;
    }
  } else {
    auto index = c.stop_index_by_id.find(s.stop);
    if (index != c.stop_index_by_id.end()) s.stop_position = index->second;
  }
  s.trip_serves_stop = served.serves(s.trip_rows, s.stop_position);
  return s;
}

Sides sides_of(const Context& c, const k2::TransferRecord& r, const Sides* previous, ServedStops& served) {
  return {side_of(c, "from_stop_id", "from_trip_id", "from_route_id", r.from_stop_id, r.from_trip_id, r.from_route_id,
                  previous ? &(*previous)[0] : nullptr, served),
          side_of(c, "to_stop_id", "to_trip_id", "to_route_id", r.to_stop_id, r.to_trip_id, r.to_route_id,
                  previous ? &(*previous)[1] : nullptr, served)};
}

void check_walking_speed(Context& c, const k2::TransferRecord& r, const Sides& sides) {
  const k2::StopRecord* from = sides[0].stop_record;
  const k2::StopRecord* to = sides[1].stop_record;
  if (!from || !to || !from->stop_lat || !from->stop_lon || !to->stop_lat || !to->stop_lon) return;
  const double lat1 = *from->stop_lat, lon1 = *from->stop_lon, lat2 = *to->stop_lat, lon2 = *to->stop_lon;
  const double s1 = std::sin((lat2 - lat1) * kRadians * 0.5);
  const double s2 = std::sin((lon2 - lon1) * kRadians * 0.5);
  const double a = s2 * s2 * (std::cos(lat2 * kRadians) * std::cos(lat1 * kRadians)) + s1 * s1;
  const double distance = std::atan2(std::sqrt(a), std::sqrt(1.0 - a)) * kEarthDiameterMetres;
  const double speed = distance / static_cast<double>(*r.min_transfer_time);
  if (!(speed > kMaxWalkingSpeed)) return;
  emit_row_finding(c.family, r, "TRF_020", std::nullopt, "min_transfer_time",
                   [&] { return fmt::format("{:.2f} m/s", speed); }, "≤ 2.00 m/s",
                   {{"from", r.from_stop_id},
                    {"to", r.to_stop_id},
                    {"distance_m", fmt::format("{:.0f}", distance)},
                    {"seconds", std::to_string(*r.min_transfer_time)},
                    {"speed", fmt::format("{:.2f}", speed)}});
}

// Steps 9 to 12 and 14, on the trips the row names.
void check_linked_trips(Context& c, const k2::TransferRecord& r, const Sides& sides) {
  if (!r.from_trip_id || !r.to_trip_id) {
    emit_row_finding(c.family, r, "TRF_013", std::nullopt, "from_trip_id|to_trip_id", std::nullopt,
                     "both trip_id values are required for type 4/5",
                     {{"transfer_type", std::to_string(*r.transfer_type)}});
  }
  for (const Side& s : sides) {
    if (!s.trip_record || s.trip_has_stop_times) continue;
    emit_row_finding(c.family, r, "TRF_014", std::nullopt, s.trip_field, *s.trip, std::nullopt);
  }
  if (!r.from_trip_id || !r.to_trip_id) return;
  const k2::TripRecord* from = sides[0].trip_record;
  const k2::TripRecord* to = sides[1].trip_record;
  if (!from || !to) return;
  const auto from_type = sides[0].trip_route_type;
  const auto to_type = sides[1].trip_route_type;
  if (!from_type || !to_type || *from_type == *to_type) return;
  std::string types = fmt::format("from={}, to={}", *from_type, *to_type);
  raise_at(c.family.findings, {.type = EntityType::Transfer, .file = kFile, .line = r.line},
           {.rule = "TRF_019.row",
            .field = "from_trip_id",
            .observed = types,
            .args = {{"from_trip", *r.from_trip_id},
                     {"from_type", std::to_string(*from_type)},
                     {"to_trip", *r.to_trip_id},
                     {"to_type", std::to_string(*to_type)}}});
}

// The trip's own route when the row names a different one beside it.
std::optional<std::string_view> mismatched_route(const Context& c, const Side& s) {
  if (!s.trip || !s.route) return std::nullopt;
  const k2::TripRecord* t = s.trip_record;
  if (!t) return std::nullopt;
  const std::string_view route = c.route_of(*t);
  if (route == *s.route) return std::nullopt;
  return route;
}

void check_trip_consistency(Context& c, const k2::TransferRecord& r, const Sides& sides) {
  for (const Side& s : sides) {
    const auto route = mismatched_route(c, s);
    if (!route) continue;
    emit_row_finding(c.family, r, "TRF_017", std::nullopt, s.route_field, *s.route, *route,
                     {{"trip_field", s.trip_field}, {"trip", *s.trip}});
  }
  for (const Side& s : sides) {
    if (!s.trip_record || s.stop.empty() || s.trip_serves_stop) continue;
    emit_row_finding(c.family, r, "XFL_021", std::nullopt, s.stop_field, s.stop, std::nullopt,
                     {{"trip_field", s.trip_field}, {"trip", *s.trip}});
  }
  for (const Side& s : sides) {
    const auto route = mismatched_route(c, s);
    if (!route) continue;
    emit_row_finding(c.family, r, "XFL_020", std::nullopt, s.route_field, *s.route, *route,
                     {{"trip_field", s.trip_field}, {"trip", *s.trip}});
  }
}

void check_row(Context& c, const k2::TransferRecord& r, const Sides& sides) {
  std::optional<std::string> pair_key;  // made for the first finding that names it
  auto stop_pair_key = [&]() -> const std::string& {
    if (!pair_key) pair_key = fmt::format("{}|{}", trim_white_space(r.from_stop_id), trim_white_space(r.to_stop_id));
    return *pair_key;
  };
  const bool linked = r.transfer_type && (*r.transfer_type == 4 || *r.transfer_type == 5);

  for (const Side& s : sides) {
    if (s.stop.empty() || s.stop_record) continue;
    emit_row_finding(c.family, r, "TRF_003", stop_pair_key(), s.stop_field, s.stop, std::nullopt);
  }
  if (r.min_transfer_time && *r.min_transfer_time > kMaxTransferSeconds) {
    emit_row_finding(c.family, r, "TRF_010", stop_pair_key(), "min_transfer_time",
                     [&] { return fmt::format("{}s", *r.min_transfer_time); }, "≤ 3600s",
                     {{"from", r.from_stop_id},
                      {"to", r.to_stop_id},
                      {"seconds", std::to_string(*r.min_transfer_time)},
                      {"minutes", fmt::format("{:.0f}", *r.min_transfer_time / 60.0)}});
  }
  if (r.min_transfer_time && *r.min_transfer_time != 0 && !c.graph.stop_ids.empty()) check_walking_speed(c, r, sides);
  if (r.from_trip_id && r.to_trip_id && *r.from_trip_id == *r.to_trip_id) {
    c.family.findings.add({.rule = "TRF_018",
                           .entity_type = EntityType::Transfer,
                           .entity_id = copy_text(*r.from_trip_id),
                           .file = kFile,
                           .line = r.line,
                           .field = "from_trip_id",
                           .observed = *r.from_trip_id,
                           .form = "TRF_018"});
  }
  for (const Side& s : sides) {
    if (!s.trip || s.trip_record) continue;
    emit_row_finding(c.family, r, s.trip_field == "from_trip_id" ? "TRF_006" : "TRF_007", *s.trip, s.trip_field,
                     *s.trip, std::nullopt);
  }
  for (const Side& s : sides) {
    if (!s.route || c.family.skips_for_unavailable("K4::transfers::route_reference", {"routes.txt:route_id"}) ||
        s.route_known) {
      continue;
    }
    emit_row_finding(c.family, r, s.route_field == "from_route_id" ? "TRF_008" : "TRF_009", *s.route, s.route_field,
                     *s.route, std::nullopt);
  }
  if (linked) check_linked_trips(c, r, sides);
  check_trip_consistency(c, r, sides);
  if (!c.graph.stop_ids.empty()) {
    for (const Side& s : sides) {
      const k2::StopRecord* stop = s.stop_record;
      if (!stop || !stop->location_type || *stop->location_type < 2 || *stop->location_type > 4) continue;
      emit_row_finding(c.family, r, "TRF_021", std::nullopt, s.stop_field, s.stop, "location_type 0 or 1",
                       {{"location_type", std::to_string(*stop->location_type)}});
    }
    if (linked) {
      for (const Side& s : sides) {
        const k2::StopRecord* stop = s.stop_record;
        if (!stop || stop->location_type != 1u) continue;
        emit_row_finding(c.family, r, "TRF_015", std::nullopt, s.stop_field, s.stop, "location_type != 1");
      }
    }
  }
}

// The six ids that make two trip- or route-bound rows the same transfer, compared part by part.
using ConflictKey = std::array<std::string_view, 6>;

bool bound_to_trips_or_routes(const k2::TransferRecord& r) {
  return r.from_trip_id || r.to_trip_id || r.from_route_id || r.to_route_id;
}

ConflictKey conflict_key(const k2::TransferRecord& r) {
  return {r.from_stop_id,
          r.to_stop_id,
          text_or_empty(r.from_trip_id),
          text_or_empty(r.to_trip_id),
          text_or_empty(r.from_route_id),
          text_or_empty(r.to_route_id)};
}

// For each row that `counts`, the line of the first earlier row with its key; 0 for none. The rows are split
// among the parts by the hash of their key, so that each part sees every row of its keys in row order.
template <class MakeKey>
std::vector<std::uint64_t> earlier_lines(const std::vector<k2::TransferRecord>& rows,
                                         bool (*counts)(const k2::TransferRecord&), MakeKey make_key) {
  using Key = decltype(make_key(rows.front()));
  // Parts small enough to keep every worker busy on a file of tens of thousands of rows, and few enough that each
  // part's walk over the hashes of all rows stays short.
  constexpr std::size_t kRowsPerPart = 1024;
  constexpr std::size_t kMostParts = 64;
  const std::size_t parts = std::min(kMostParts, (rows.size() + kRowsPerPart - 1) / kRowsPerPart);
  std::vector<std::uint64_t> earlier(rows.size(), 0);
  std::vector<std::size_t> hashes(rows.size());
  std::vector<std::vector<std::uint32_t>> counted(parts);  // each part's rows that count, in order
  run_on_pool(parts, [&](std::size_t part) {
    const std::size_t last = rows.size() * (part + 1) / parts;
    for (std::size_t k = rows.size() * part / parts; k < last; ++k) {
      if (!counts(rows[k])) continue;
      std::size_t seed = 0;
      for (std::string_view id : make_key(rows[k])) {
        seed = (seed ^ std::hash<std::string_view>{}(id)) * 1099511628211ull;
      }
      hashes[k] = seed;
      counted[part].push_back(static_cast<std::uint32_t>(k));
    }
  });
  std::size_t total = 0;
  for (const auto& part : counted) total += part.size();
  if (total < 2) return earlier;
  // The map hashes a key by its row's hash, which it mixes itself.
  struct Entry {
    Key key;
    std::size_t hash;
    bool operator==(const Entry& other) const { return hash == other.hash && key == other.key; }
  };
  struct EntryHash {
    std::size_t operator()(const Entry& e) const noexcept { return e.hash; }
  };
  run_on_pool(parts, [&](std::size_t part) {
    boost::unordered_flat_map<Entry, std::uint64_t, EntryHash> first_lines;
    for (const std::vector<std::uint32_t>& rows_of_part : counted) {
      for (std::uint32_t k : rows_of_part) {
        if (hashes[k] % parts != part) continue;
        auto [it, inserted] = first_lines.try_emplace(Entry{make_key(rows[k]), hashes[k]}, rows[k].line);
        if (!inserted) earlier[k] = it->second;
      }
    }
  });
  return earlier;
}

}  // namespace

void check_conflicting_transfers(const k2::FeedTables& feed, FamilyNotices& family) {
  const std::vector<std::uint64_t> earlier = earlier_lines(feed.transfers, bound_to_trips_or_routes, conflict_key);
  for (std::size_t k = 0; k < feed.transfers.size(); ++k) {
    if (earlier[k] == 0) continue;
    const k2::TransferRecord& r = feed.transfers[k];
    emit_row_finding(family, r, "TRF_016", std::nullopt,
                     "from_stop_id|to_stop_id|from_trip_id|to_trip_id|from_route_id|to_route_id",
                     [&] { return fmt::format("{}", fmt::join(conflict_key(r), "|")); }, std::nullopt,
                     {{"first_line", std::to_string(earlier[k])}});
  }
}

void check_duplicate_transfers(const k2::FeedTables& feed, FamilyNotices& family) {
  const std::vector<std::uint64_t> earlier = earlier_lines(
      feed.transfers, [](const k2::TransferRecord& r) { return !bound_to_trips_or_routes(r); },
      // Padded stops are judged trimmed: " S1" twice is still one pair repeated.
      [](const k2::TransferRecord& r) {
        return std::array<std::string_view, 2>{trim_white_space(r.from_stop_id), trim_white_space(r.to_stop_id)};
      });
  for (std::size_t k = 0; k < feed.transfers.size(); ++k) {
    if (earlier[k] == 0) continue;
    const k2::TransferRecord& r = feed.transfers[k];
    emit_row_finding(family, r, "TRF_012", std::nullopt, "from_stop_id|to_stop_id",
                     [&] { return fmt::format("{}|{}", r.from_stop_id, r.to_stop_id); }, std::nullopt,
                     {{"from", r.from_stop_id}, {"to", r.to_stop_id}, {"first_line", std::to_string(earlier[k])}});
  }
}

void check_transfers(const k2::FeedTables& feed, const k3::EntityGraph& graph, FamilyNotices& family,
                     const StopTimesTrips& trips_with_stop_times, const k2::TextMap<std::uint32_t>& stop_index_by_id) {
  Context c{.feed = feed,
            .graph = graph,
            .family = family,
            .trips_with_stop_times = trips_with_stop_times,
            .stop_index_by_id = stop_index_by_id};
  // Past the cap a TRF_019 is folded by its types, the value the aggregate shows; the pass attributes none of them
  // to an agency, since they name no entity.
  family.findings.fold("TRF_019",
                       std::make_unique<ExampleFolding>(
                           [](const Finding&) { return std::optional<std::string_view>(std::string_view()); },
                           [](const Finding& f) { return std::string(f.observed.build().view()); }));
  // The lookups are the cost: they are made on the pool, the findings follow in row order.
  const std::vector<k2::TransferRecord>& rows = feed.transfers;
  std::vector<Sides> sides(rows.size());
  // Small parts: a row's lookups take about a microsecond, and the steps beside this one are short.
  constexpr std::size_t kRowsPerPart = 1024;
  run_on_pool((rows.size() + kRowsPerPart - 1) / kRowsPerPart, [&](std::size_t part) {
    const std::size_t last = std::min(rows.size(), (part + 1) * kRowsPerPart);
    const std::size_t first = part * kRowsPerPart;
    ServedStops served;
    for (std::size_t k = first; k < last; ++k) {
      sides[k] = sides_of(c, rows[k], k > first ? &sides[k - 1] : nullptr, served);
    }
  });
  for (std::size_t k = 0; k < rows.size(); ++k) check_row(c, rows[k], sides[k]);
}

}  // namespace quellard::k4
