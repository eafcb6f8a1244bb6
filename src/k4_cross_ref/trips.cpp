// K4::trips and K4::frequencies: the routes, services and shapes that trips name, and the trips of frequencies.
#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "core/entity_place.hpp"
#include "core/text.hpp"
#include "k2_file_validation/common/class_folding.hpp"
#include "k4_cross_ref/families.hpp"

namespace quellard::k4 {

namespace {

bool is_continuous(const std::optional<std::uint32_t>& v) { return v && (*v == 0 || *v == 2 || *v == 3); }

struct MissingShape {
  std::string_view first_trip;
  std::uint64_t first_line = 0;
  std::uint64_t trips = 0;
};

// TRP_003 past the cap: the aggregation pass turns its findings into one count with the five smallest trip and
// service ids as examples and counts by agency, so a finding that changes none of these but the count is folded
// into a built one instead of being built. Only findings whose attribution and whitespace judgement are sure to
// match are folded: unique unpadded trip ids, a service id that no defined service matches even trimmed, and a
// route that is either the same id or one no route matches even trimmed.
class UnknownServiceFolding {
 public:
  UnknownServiceFolding(const k2::FeedTables& feed, const k3::EntityGraph& graph) : feed_(feed), graph_(graph) {}

  // True when the finding was folded into `notices`; false when it is to be built.
  bool fold(std::vector<Notice>& notices, const k2::TripRecord& t, std::string_view route_id,
            std::string_view service_id) {
    const bool example_trip = k2::common::note_example(trips_, t.trip_id);
    const bool example_service = k2::common::note_example(services_, service_id);
    if (built_ < fold_from() || !foldable(t, route_id, service_id)) return false;
    Class& c = classes_[known_route(route_id) ? std::string(route_id) : std::string()];
    if (c.recent.empty()) return false;
    if (!example_trip && !example_service) {
      ++notices[c.recent.back()].folded;
      return true;
    }
    // The finding gives an example: it takes the place of a built one that gives none, which then stands for it.
    for (std::size_t at : c.recent) {
      Notice& v = notices[at];
      if (is_example(trips_, *v.entity_id) || is_example(services_, *v.observed_value)) continue;
      ++v.folded;
      v.entity_id = t.trip_id;
      v.scope_key = t.trip_id;
      v.line = t.line;
      v.observed_value = std::string(service_id);
      MessageText message = worded(v, kRowForm);
      v.message = std::move(message.text);
      v.message_args = std::move(message.args);
      return true;
    }
    return false;
  }

  // True when a finding like `t`'s was built before, on a row of the same trip id and service: the aggregate would
  // count it, attribute it and judge its padding as that one, whose example it only repeats, so it is counted on
  // that one and never built. Only trip ids given twice can repeat one.
  bool repeat(std::vector<Notice>& notices, const k2::TripRecord& t) {
    if (!prepared_) prepare();
    if (unique_trips_) return false;
    auto found = built_at_.find(TripService{t.trip_id, t.service_index});
    if (found == built_at_.end()) return false;
    ++notices[found->second].folded;
    return true;
  }

  // The form of a finding of one trip.
  static constexpr std::string_view kRowForm = "TRP_003.row";

  // Records a finding built at the end of `notices`; only one that could have been folded may take others.
  void built(const std::vector<Notice>& notices, const k2::TripRecord& t, std::string_view route_id,
             std::string_view service_id) {
    ++built_;
    if (!unique_trips_) built_at_.try_emplace(TripService{t.trip_id, t.service_index}, notices.size() - 1);
    if (built_ < fold_from() - kRecent || !foldable(t, route_id, service_id)) return;
    std::vector<std::size_t>& recent = classes_[known_route(route_id) ? std::string(route_id) : std::string()].recent;
    recent.push_back(notices.size() - 1);
    if (recent.size() > kRecent) recent.erase(recent.begin());
  }

 private:
  // More than the examples of both kinds, so one that holds none is always among them.
  static constexpr std::size_t kRecent = 11;
  // Where no service id is padded, on the trips' side or the services', no finding of the rule can come from a
  // padded id, so the pass always makes one aggregate of them: findings are folded once this many are built, not
  // only past the cap, and a flood of unknown services holds tens of notices instead of a cap's worth.
  static constexpr std::uint64_t kFoldWithoutPaddingFrom = 64;
  static_assert(kFoldWithoutPaddingFrom > kRecent && kFoldWithoutPaddingFrom <= kMinNoticeCap);

  std::uint64_t fold_from() {
    if (!prepared_) prepare();
    return padded_services_ ? kNoticeCap : kFoldWithoutPaddingFrom;
  }
  struct Class {
    std::vector<std::size_t> recent;  // positions of the last findings built, oldest first
  };

  static bool is_example(const std::vector<std::string>& smallest, std::string_view value) {
    return std::binary_search(smallest.begin(), smallest.end(), value);
  }

  bool foldable(const k2::TripRecord& t, std::string_view route_id, std::string_view service_id) {
    if (!prepared_) prepare();
    return unique_trips_ && !route_id.empty() && trim_white_space(t.trip_id).size() == t.trip_id.size() &&
           trim_white_space(service_id).size() == service_id.size() && !trimmed_services_.contains(service_id) &&
           (graph_.route_ids.contains(route_id) || !trimmed_routes_.contains(trim_white_space(route_id)));
  }
  bool known_route(std::string_view route_id) const { return graph_.route_ids.contains(route_id); }

  void prepare() {
    prepared_ = true;
    std::size_t named = 0;
    for (const k2::TripRecord& t : feed_.trips) named += !t.trip_id.empty();
    unique_trips_ = graph_.trip_ids.size() == named;
    const auto padded = [](std::string_view id) { return trim_white_space(id).size() != id.size(); };
    for (std::string_view s : graph_.service_ids) {
      trimmed_services_.insert(trim_white_space(s));
      padded_services_ = padded_services_ || padded(s);
    }
    for (std::string_view s : feed_.trip_lookup.service_ids) padded_services_ = padded_services_ || padded(s);
    for (const auto& [r, position] : graph_.route_ids) trimmed_routes_.insert(trim_white_space(r));
  }

  struct TripService {
    std::string_view trip_id;
    std::uint32_t service_index = 0;
    bool operator==(const TripService&) const = default;
  };
  struct TripServiceHash {
    std::size_t operator()(const TripService& k) const {
      return k2::common::TextHash()(k.trip_id) ^ (std::size_t{k.service_index} * 0x9E3779B97F4A7C15ull);
    }
  };

  const k2::FeedTables& feed_;
  const k3::EntityGraph& graph_;
  std::uint64_t built_ = 0;
  // Where the finding of each trip id and service was built, while trip ids repeat.
  boost::unordered_flat_map<TripService, std::size_t, TripServiceHash> built_at_;
  std::vector<std::string> trips_;
  std::vector<std::string> services_;
  std::map<std::string, Class, std::less<>> classes_;
  bool prepared_ = false;
  bool unique_trips_ = false;
  bool padded_services_ = false;
  IdSet trimmed_services_;
  IdSet trimmed_routes_;
};

}  // namespace

void check_trips(const k2::FeedTables& feed, const k3::EntityGraph& graph, FamilyNotices& family,
                 const BorrowedIds& continuous_trips, bool shapes_unavailable) {
  constexpr std::string_view kFile = "trips.txt";
  const k2::TripLookup& lookup = feed.trip_lookup;
  // One finding per missing shape, however many trips name it; reported in byte order of the shape id.
  std::map<std::string_view, MissingShape> missing_shapes;
  UnknownServiceFolding folding(feed, graph);
  // The services of an unread calendar file are unknown, not undefined.
  const bool services_unknown = !feed.trips.empty() && family.skips_for_unavailable("K4::trips::service_reference",
                                                                                    {"calendar.txt:service_id",
                                                                                     "calendar_dates.txt:service_id"});
  for (const k2::TripRecord& t : feed.trips) {
    if (t.trip_id.empty()) continue;
    const std::string_view route_id = k2::interned_text(lookup.route_ids, t.route_index);
    const std::string_view service_id = k2::interned_text(lookup.service_ids, t.service_index);
    auto route = graph.route_ids.find(route_id);
    if (!route_id.empty() && route == graph.route_ids.end()) {
      raise_at(family.findings, {.type = EntityType::Trip, .id = t.trip_id, .file = kFile, .line = t.line},
               {.rule = "TRP_002", .field = "route_id", .observed = route_id});
    }
    if (!services_unknown && !service_id.empty() && !graph.service_ids.contains(service_id) &&
        !folding.repeat(family.notices, t) && !folding.fold(family.notices, t, route_id, service_id)) {
      raise_at(family.findings, {.type = EntityType::Trip, .id = t.trip_id, .file = kFile, .line = t.line},
               {.rule = UnknownServiceFolding::kRowForm, .field = "service_id", .observed = service_id});
      folding.built(family.notices, t, route_id, service_id);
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
      if ((needs_shape || continuous_trips.contains(t.trip_id))) {
        raise_at(family.findings, {.type = EntityType::Trip, .id = t.trip_id, .file = kFile, .line = t.line},
                 {.rule = "TRP_019", .field = "shape_id"});
      }
    }
  }
  for (const auto& [shape_id, m] : missing_shapes) {
    const std::string id(shape_id);
    const std::string trips = std::to_string(m.trips);
    Notice* n = raise_at(family.findings, {.type = EntityType::Shape, .id = id, .file = kFile, .line = m.first_line},
                         {.rule = m.trips == 1 ? "TRP_004" : "TRP_004.trips",
                          .field = "shape_id",
                          .observed = id,
                          .args = {{"trips", trips}, {"example_trip", m.first_trip}}});
    if (!n) continue;
    n->set_detail("affected_trips", trips);
    n->set_detail("example_trip", std::string(m.first_trip));
  }
}

void check_frequencies(const k2::FeedTables& feed, const k3::EntityGraph& graph, FamilyNotices& family,
                       const StopTimesTrips& trips_with_stop_times, bool stop_times_checked) {
  constexpr std::string_view kFile = "frequencies.txt";
  // Without the stop_times checks the set is empty for want of data, not because the trips lack rows.
  for (const k2::FrequencyRecord& f : feed.frequencies) {
    if (f.trip_id.empty()) continue;
    if (!graph.trip_ids.contains(f.trip_id)) {
      raise_at(family.findings, {.type = EntityType::Trip, .id = f.trip_id, .file = kFile, .line = f.line},
               {.rule = "FRQ_001.undefined", .field = "trip_id", .observed = f.trip_id});
    } else if (stop_times_checked && !trips_with_stop_times.contains(f.trip_id)) {
      raise_at(family.findings, {.type = EntityType::Trip, .id = f.trip_id, .file = kFile, .line = f.line},
               {.rule = "TRP_017", .field = "trip_id", .observed = f.trip_id});
    }
  }
}

}  // namespace quellard::k4
