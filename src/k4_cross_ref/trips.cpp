// K4::trips and K4::frequencies: the routes, services and shapes that trips name, and the trips of frequencies.
#include <map>

#include <fmt/format.h>

#include "core/text.hpp"
#include "k4_cross_ref/families.hpp"

namespace quellard::k4 {

namespace {

bool is_continuous(const std::optional<std::uint32_t>& v) { return v && (*v == 0 || *v == 2 || *v == 3); }

struct MissingShape {
  std::string_view first_trip;
  std::uint64_t first_line = 0;
  std::uint64_t trips = 0;
};

}  // namespace

void check_trips(const k2::FeedTables& feed, const k3::EntityGraph& graph, std::vector<Notice>& notices,
                 std::uint32_t& counter, const IdSet& continuous_trips, bool shapes_unavailable) {
  constexpr std::string_view kFile = "trips.txt";
  const k2::TripLookup& lookup = feed.trip_lookup;
  // One finding per missing shape, however many trips name it; reported in byte order of the shape id.
  std::map<std::string_view, MissingShape> missing_shapes;
  for (const k2::TripRecord& t : feed.trips) {
    if (t.trip_id.empty()) continue;
    const std::string_view route_id = k2::interned_text(lookup.route_ids, t.route_index);
    const std::string_view service_id = k2::interned_text(lookup.service_ids, t.service_index);
    auto route = graph.route_ids.find(route_id);
    if (!route_id.empty() && route == graph.route_ids.end()) {
      make_k4_notice(notices, counter, "TRP_002", EntityType::Trip, t.trip_id, t.trip_id, kFile, t.line,
                     "route_id", std::string(route_id), std::nullopt,
                     fmt::format("'{}' hattı routes.txt'te tanımlı değil.", route_id),
                     "Geçerli bir route_id kullanın.");
    }
    if (!service_id.empty() && !graph.service_ids.contains(service_id)) {
      make_k4_notice(notices, counter, "TRP_003", EntityType::Trip, t.trip_id, t.trip_id, kFile, t.line,
                     "service_id", std::string(service_id), std::nullopt,
                     fmt::format("service_id '{}' calendar veya calendar_dates'te tanımlı değil.", service_id),
                     "Geçerli bir service_id kullanın.");
    }
    if (!shapes_unavailable && t.shape_index != 0 && t.shape_index < lookup.shape_ids.size()) {
      const std::string_view shape_id = lookup.shape_ids[t.shape_index];
      if (!trim_white_space(shape_id).empty() && !graph.shape_points.contains(shape_id)) {
        auto [it, inserted] = missing_shapes.try_emplace(shape_id, MissingShape{t.trip_id, t.line, 0});
        ++it->second.trips;
      }
    }
    if (t.shape_index == 0) {
      bool needs_shape = false;
      if (route != graph.route_ids.end() && route->second < feed.routes.size()) {
        const k2::RouteRecord& r = feed.routes[route->second];
        needs_shape = is_continuous(r.continuous_pickup) || is_continuous(r.continuous_drop_off);
      }
      if (needs_shape || continuous_trips.contains(t.trip_id)) {
        make_k4_notice(notices, counter, "TRP_019", EntityType::Trip, t.trip_id, t.trip_id, kFile, t.line,
                       "shape_id", std::nullopt, std::nullopt,
                       fmt::format("trip_id '{}' için continuous_pickup/drop_off aktif — shape_id zorunludur.",
                                   t.trip_id),
                       "Bu sefer için shapes.txt'e güzergah verisi ekleyip trips.txt'te shape_id'yi doldurun.");
      }
    }
  }
  for (const auto& [shape_id, m] : missing_shapes) {
    std::string message =
        m.trips == 1
            ? fmt::format("'{}' güzergahı shapes.txt'te tanımlı değil; '{}' seferi bu güzergaha başvuruyor.",
                          shape_id, m.first_trip)
            : fmt::format("'{}' güzergahı shapes.txt'te tanımlı değil; {} sefer bu güzergaha başvuruyor (ör. '{}').",
                          shape_id, m.trips, m.first_trip);
    const std::string id(shape_id);
    Notice& n = make_k4_notice(notices, counter, "TRP_004", EntityType::Shape, id, id, kFile, m.first_line,
                               "shape_id", id, std::nullopt, std::move(message),
                               "Geçerli bir shape_id kullanın veya alanı boş bırakın.");
    n.set_detail("affected_trips", std::to_string(m.trips));
    n.set_detail("example_trip", std::string(m.first_trip));
  }
}

void check_frequencies(const k2::FeedTables& feed, const k3::EntityGraph& graph, std::vector<Notice>& notices,
                       std::uint32_t& counter, const IdSet& trips_with_stop_times, bool stop_times_checked) {
  constexpr std::string_view kFile = "frequencies.txt";
  // Without the stop_times checks the set is empty for want of data, not because the trips lack rows.
  for (const k2::FrequencyRecord& f : feed.frequencies) {
    if (f.trip_id.empty()) continue;
    if (!graph.trip_ids.contains(f.trip_id)) {
      make_k4_notice(notices, counter, "FRQ_001", EntityType::Trip, f.trip_id, f.trip_id, kFile, f.line, "trip_id",
                     f.trip_id, std::nullopt, fmt::format("'{}' sefer kodu trips.txt'te tanımlı değil.", f.trip_id),
                     "Geçerli bir trip_id kullanın.");
    } else if (stop_times_checked && !trips_with_stop_times.contains(f.trip_id)) {
      make_k4_notice(notices, counter, "TRP_017", EntityType::Trip, f.trip_id, f.trip_id, kFile, f.line, "trip_id",
                     f.trip_id, std::nullopt,
                     fmt::format("'{}' frekans tabanlı seferin stop_times.txt'te durağı tanımlanmamış.", f.trip_id),
                     "stop_times.txt'e bu sefer için durak saatlerini ekleyin.");
    }
  }
}

}  // namespace quellard::k4
