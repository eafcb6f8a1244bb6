#include "k7_reporting/whitespace_suppression.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <boost/unordered/unordered_flat_map.hpp>

#include "core/text.hpp"
#include "core/worker_pool.hpp"
#include "aggregation/whitespace_join.hpp"

namespace quellard::k7 {

namespace {

using aggregation::find_whitespace_join_file;
using aggregation::IdSet;
using aggregation::SharedWhitespaceJoinContext;

using namespace std::string_view_literals;

enum IdKind : std::uint8_t {
  kAgency,
  kStop,
  kRoute,
  kTrip,
  kService,
  kFare,
  kArea,
  kFareProduct,
  kFareMedia,
  kRiderCategory,
  kNetwork,
  kShape,
  kZone,
  kLevel,
  kLegGroup,
  kTimeframeGroup,
  kLocationGroup,
  kBookingRule,
  kOffice,
  kPattern,
  kStopTimesTrip,
  kFareAttributesFare,
  kIdKindCount
};

// Field keys that no column name can equal: the NUL byte keeps them apart.
constexpr std::string_view kStopTimesTripKey = "\0stop_times::trip_id"sv;
constexpr std::string_view kFareAttributesFareKey = "\0fare_attributes::fare_id"sv;
static_assert(kStopTimesTripKey.size() == 20 && kFareAttributesFareKey.size() == 25);

// Of each padded id, its trimmed form and the file that holds it padded (the first such file).
using PaddedIds =
    boost::unordered_flat_map<std::string_view, std::string_view, k2::common::TextHash, k2::common::TextEqual>;

}  // namespace

struct KnownIdSets {
  std::array<IdSet, kIdKindCount> raw_ids;
  std::array<PaddedIds, kIdKindCount> padded_ids;
  // The trips of stop_times.txt as written are the index's own ids, looked up where they stand rather than copied.
  std::optional<k2::KeysOf<k2::TextMap<k2::TripRange>>> stop_times_trips;
  bool any_padded = false;
};

void KnownIdSetsDeleter::operator()(const KnownIdSets* sets) const { delete sets; }

namespace {

// Every column that names an id of a file, by the kind of that id: the defining columns and every column that
// refers to them.
std::optional<IdKind> id_kind_of_field(std::string_view name) {
  static const boost::unordered_flat_map<std::string_view, IdKind> kFields = {
      {"agency_id", kAgency},
      {"stop_id", kStop},
      {"parent_station", kStop},
      {"from_stop_id", kStop},
      {"to_stop_id", kStop},
      {"route_id", kRoute},
      {"from_route_id", kRoute},
      {"to_route_id", kRoute},
      {"trip_id", kTrip},
      {"from_trip_id", kTrip},
      {"to_trip_id", kTrip},
      {"service_id", kService},
      {"prior_notice_service_id", kService},
      {"fare_id", kFare},
      {"area_id", kArea},
      {"from_area_id", kArea},
      {"to_area_id", kArea},
      {"fare_product_id", kFareProduct},
      {"fare_media_id", kFareMedia},
      {"rider_category_id", kRiderCategory},
      {"network_id", kNetwork},
      {"from_network_id", kNetwork},
      {"to_network_id", kNetwork},
      {"shape_id", kShape},
      {"zone_id", kZone},
      {"origin_id", kZone},
      {"destination_id", kZone},
      {"contains_id", kZone},
      {"level_id", kLevel},
      {"leg_group_id", kLegGroup},
      {"from_leg_group_id", kLegGroup},
      {"to_leg_group_id", kLegGroup},
      {"timeframe_group_id", kTimeframeGroup},
      {"from_timeframe_group_id", kTimeframeGroup},
      {"to_timeframe_group_id", kTimeframeGroup},
      {"location_group_id", kLocationGroup},
      {"booking_rule_id", kBookingRule},
      {"pickup_booking_rule_id", kBookingRule},
      {"drop_off_booking_rule_id", kBookingRule},
      {"office_id", kOffice},
      {"jp_office_id", kOffice},
      {"jp_pattern_id", kPattern},
      {kStopTimesTripKey, kStopTimesTrip},
      {kFareAttributesFareKey, kFareAttributesFare},
  };
  auto it = kFields.find(name);
  return it == kFields.end() ? std::nullopt : std::optional<IdKind>(it->second);
}

// Collects the ids of one kind as written, and where a padded one stands.
struct IdCollector {
  IdSet& raw;
  PaddedIds& padded;
  void add(std::string_view id, std::string_view file) {
    raw.insert(id);
    note(id, file);
  }
  void note(std::string_view id, std::string_view file) {
    const std::string_view t = trim_white_space(id);
    if (t.size() != id.size()) padded.try_emplace(t, file);
  }
};

// The known ids of one kind, as written; the shapes' from `point_runs` when given.
void fill_known_ids(const k2::FeedTables& feed, IdKind kind, IdCollector ids,
                    const std::vector<std::uint32_t>* point_runs) {
  const k2::TripLookup& lookup = feed.trip_lookup;
  switch (kind) {
    case kAgency:
      for (const k2::AgencyRecord& a : feed.agency) {
        if (a.agency_id) ids.add(*a.agency_id, "agency.txt");
      }
      break;
    case kStop:
      ids.raw.reserve(feed.stops.size());
      for (const k2::StopRecord& stop : feed.stops) ids.add(stop.stop_id, "stops.txt");
      break;
    case kZone:
      for (const k2::StopRecord& stop : feed.stops) {
        if (std::optional<std::string_view> zone = stop.row.get("zone_id")) ids.add(*zone, "stops.txt");
      }
      break;
    case kRoute:
      for (const k2::RouteRecord& r : feed.routes) ids.add(r.route_id, "routes.txt");
      break;
    case kTrip:
      ids.raw.reserve(feed.trips.size());
      for (const k2::TripRecord& t : feed.trips) ids.add(t.trip_id, "trips.txt");
      break;
    case kShape: {
      for (const k2::TripRecord& t : feed.trips) {
        if (t.shape_index != 0 && t.shape_index < lookup.shape_ids.size()) {
          ids.add(lookup.shape_ids[t.shape_index], "trips.txt");
        }
      }
      // A shape's points follow one another, so each run of points adds its id once.
      const std::vector<std::uint32_t> walked = point_runs ? std::vector<std::uint32_t>()
                                                           : shapes_of_point_runs(feed.shapes);
      for (const std::uint32_t shape : point_runs ? *point_runs : walked) {
        ids.add(k2::interned_text(feed.shape_ids, shape), "shapes.txt");
      }
      break;
    }
    case kService:
      for (const k2::CalendarRecord& c : feed.calendar) ids.add(c.service_id, "calendar.txt");
      for (const k2::CompactString& service : lookup.service_ids) ids.add(service, "trips.txt");
      break;
    case kFare:
      for (const k2::FareAttributeRecord& f : feed.fare_attributes) ids.add(f.fare_id, "fare_attributes.txt");
      for (const k2::FareRuleRecord& f : feed.fare_rules) ids.add(f.fare_id, "fare_rules.txt");
      break;
    case kFareAttributesFare:
      for (const k2::FareAttributeRecord& f : feed.fare_attributes) ids.add(f.fare_id, "fare_attributes.txt");
      break;
    case kArea:
      for (const k2::AreaRecord& a : feed.areas) ids.add(a.area_id, "areas.txt");
      break;
    case kFareProduct:
      for (const k2::FareProductRecord& p : feed.fare_products) ids.add(p.fare_product_id, "fare_products.txt");
      break;
    case kFareMedia:
      for (const k2::FareMediaRecord& m : feed.fare_media) ids.add(m.fare_media_id, "fare_media.txt");
      break;
    case kRiderCategory:
      for (const k2::RiderCategoryRecord& r : feed.rider_categories) {
        ids.add(r.rider_category_id, "rider_categories.txt");
      }
      break;
    case kNetwork:
      // Routes and route_networks.txt name networks as networks.txt defines them.
      for (const k2::NetworkRecord& n : feed.networks) ids.add(n.network_id, "networks.txt");
      for (const k2::RouteRecord& r : feed.routes) {
        if (r.network_id && !r.network_id->empty()) ids.add(*r.network_id, "routes.txt");
      }
      for (const k2::RouteNetworkRecord& r : feed.route_networks) ids.add(r.network_id, "route_networks.txt");
      break;
    case kLevel:
      for (const k2::LevelRecord& l : feed.levels) ids.add(l.level_id, "levels.txt");
      break;
    case kLegGroup:
      for (const k2::FareLegRuleRecord& r : feed.fare_leg_rules) {
        if (r.leg_group_id) ids.add(*r.leg_group_id, "fare_leg_rules.txt");
      }
      break;
    case kTimeframeGroup:
      for (const k2::TimeframeRecord& t : feed.timeframes) ids.add(t.timeframe_group_id, "timeframes.txt");
      break;
    case kLocationGroup:
      for (const k2::LocationGroupRecord& g : feed.location_groups) {
        ids.add(g.location_group_id, "location_groups.txt");
      }
      break;
    case kBookingRule:
      for (const k2::BookingRuleRecord& b : feed.booking_rules) ids.add(b.booking_rule_id, "booking_rules.txt");
      break;
    case kOffice:
      for (const k2::OfficeJpRecord& o : feed.office_jp) ids.add(o.office_id, "office_jp.txt");
      break;
    case kPattern:
      for (const k2::PatternJpRecord& p : feed.pattern_jp) ids.add(p.jp_pattern_id, "pattern_jp.txt");
      break;
    case kStopTimesTrip:  // the index's own set serves
    case kIdKindCount: break;
  }
}

struct DerivativeTally {
  std::uint64_t count = 0;
  std::set<std::string> rules;
};

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// Calls f(name, value) for the i-th pieces of the "|"-joined field and value, up to the shorter list; f returns
// true to stop. True when f stopped.
template <class F>
bool for_each_field_value(std::string_view field, std::string_view value, F&& f) {
  while (true) {
    const std::size_t fb = field.find('|');
    const std::size_t vb = value.find('|');
    if (f(field.substr(0, fb), value.substr(0, vb))) return true;
    if (fb == std::string_view::npos || vb == std::string_view::npos) return false;
    field.remove_prefix(fb + 1);
    value.remove_prefix(vb + 1);
  }
}

// The join context of a pass in parts: built by the first part that needs it, as the shared context would be.
class JoinsOnce {
 public:
  explicit JoinsOnce(SharedWhitespaceJoinContext& shared) : shared_(shared) {}
  const aggregation::WhitespaceJoinContext& get() {
    std::call_once(once_, [&] { context_ = &shared_.get(); });
    return *context_;
  }

 private:
  SharedWhitespaceJoinContext& shared_;
  std::once_flag once_;
  const aggregation::WhitespaceJoinContext* context_ = nullptr;
};

using Tallies = std::map<std::string, DerivativeTally, std::less<>>;

class DerivativeTest {
 public:
  DerivativeTest(const std::set<std::string, std::less<>>& whitespace_files, JoinsOnce& joins, const KnownIdSets& ids,
                 Tallies& tallies)
      : files_(whitespace_files), joins_(joins), ids_(ids), tallies_(tallies) {}

  // True when the notice only follows from surrounding white space in a file with a DQ_016 finding; it is then
  // counted against that file.
  bool tally_whitespace_derivative(const Notice& n) {
    const RuleInfo* rule = rule_of(n);
    if (rule && rule->handling.repeated_key) return false;
    if (n.details) {
      auto it = n.details->find("whitespace_join_file");
      if (it != n.details->end() && files_.contains(it->second)) return count(it->second, n);
    }
    if (rule && rule->handling.whitespace_join != WhitespaceJoinKind::None) {
      std::optional<std::string_view> file = find_whitespace_join_file(joins_.get(), n);
      if (file && files_.contains(*file)) return count(*file, n);
    }
    // The files are asked first: they are the cheaper test, and most notices fail it.
    const bool own = n.file && files_.contains(*n.file);
    if (!own && !ids_.any_padded) return false;
    if (n.whitespace_derived) return own && count(*n.file, n);
    const std::optional<std::string_view> file = padded_id_file(n, rule, own);
    return file && count(*file, n);
  }

 private:
  // The notice's registry row; notices of one rule come in runs, so the last row found is asked first.
  const RuleInfo* rule_of(const Notice& n) {
    if (!last_rule_ || last_rule_->code != n.rule_id) last_rule_ = lookup_rule(n.rule_id);
    return last_rule_;
  }

  bool count(std::string_view file, const Notice& n) {
    auto it = tallies_.find(file);
    if (it == tallies_.end()) it = tallies_.emplace(std::string(file), DerivativeTally{}).first;
    it->second.count = saturating_add(it->second.count, 1);
    it->second.rules.insert(n.rule_id);
    return true;
  }

  // The field key of the ids that judge the column `name` of a finding whose row names `judge`.
  static std::string_view judged_by(PaddedIdJudge judge, std::string_view name) {
    if (judge == PaddedIdJudge::StopTimesTrips && name == "trip_id") return kStopTimesTripKey;
    if (judge == PaddedIdJudge::FareAttributeFares && name == "fare_id") return kFareAttributesFareKey;
    return name;
  }

  // Whether `id` is, as written, a known id of `kind`.
  bool known_as_written(IdKind kind, std::string_view id) const {
    if (kind == kStopTimesTrip && ids_.stop_times_trips) return ids_.stop_times_trips->contains(id);
    return ids_.raw_ids[kind].contains(id);
  }

  // The file a padded id that alone causes the finding stands in, among those with a DQ_016 finding: the notice's
  // own (`own`: it has one) for a candidate whose referenced value is a known id once trimmed; for a value that is
  // no known id but equals a padded one trimmed, the notice's own, else the file of that padded id.
  std::optional<std::string_view> padded_id_file(const Notice& n, const RuleInfo* rule, bool own) const {
    if (!n.field || !n.observed_value) return std::nullopt;
    const PaddedIdJudge judge = rule ? rule->handling.padded_id_judge : PaddedIdJudge::ByColumn;
    if (own && n.whitespace_candidate) {
      const bool found = for_each_field_value(
          *n.field, *n.observed_value, [&](std::string_view name, std::string_view v) {
            const std::string_view t = trim_white_space(v);
            const std::optional<IdKind> kind = id_kind_of_field(judged_by(judge, name));
            return !t.empty() && kind && known_as_written(*kind, t);
          });
      if (found) return *n.file;
    }
    std::optional<std::string_view> file;
    for_each_field_value(*n.field, *n.observed_value, [&](std::string_view name, std::string_view v) {
      const std::string_view t = trim_white_space(v);
      const std::optional<IdKind> kind = id_kind_of_field(judged_by(judge, name));
      if (t.empty() || !kind || known_as_written(*kind, t)) return false;
      auto padded = ids_.padded_ids[*kind].find(t);
      if (padded == ids_.padded_ids[*kind].end()) return false;
      if (own) file = *n.file;
      else if (files_.contains(padded->second)) file = padded->second;
      return file.has_value();
    });
    return file;
  }

  const std::set<std::string, std::less<>>& files_;
  JoinsOnce& joins_;
  const RuleInfo* last_rule_ = nullptr;
  const KnownIdSets& ids_;
  Tallies& tallies_;
};

constexpr std::size_t kNoticesPerPart = 4096;

std::size_t part_count(std::size_t notices) { return (notices + kNoticesPerPart - 1) / kNoticesPerPart; }

// f(i) for the positions of one part.
template <class F>
void for_part(std::size_t part, std::size_t notices, F&& f) {
  const std::size_t last = std::min(notices, (part + 1) * kNoticesPerPart);
  for (std::size_t i = part * kNoticesPerPart; i < last; ++i) f(i);
}

}  // namespace

std::vector<std::uint32_t> shapes_of_point_runs(const std::vector<k2::ShapePoint>& points) {
  std::vector<std::uint32_t> shapes;
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (i == 0 || points[i].shape != points[i - 1].shape) shapes.push_back(points[i].shape);
  }
  return shapes;
}

// Each kind's sets on the pool: the trip and shape kinds walk every trip and shape point.
KnownIdSetsPtr build_known_id_sets(const k2::FeedTables& feed, const std::vector<std::uint32_t>* point_runs) {
  auto s = std::make_unique<KnownIdSets>();
  run_on_pool(kIdKindCount, [&](std::size_t k) {
    IdCollector ids{s->raw_ids[k], s->padded_ids[k]};
    if (k == kStopTimesTrip) {
      s->stop_times_trips = feed.stop_times.trip_ids();
      for (std::string_view trip : *s->stop_times_trips) ids.note(trip, "stop_times.txt");
      return;
    }
    fill_known_ids(feed, static_cast<IdKind>(k), ids, point_runs);
  });
  s->any_padded = std::any_of(s->padded_ids.begin(), s->padded_ids.end(),
                              [](const PaddedIds& p) { return !p.empty(); });
  return KnownIdSetsPtr(s.release());
}

std::vector<Notice> suppress_whitespace_derivatives(std::vector<Notice> notices, const k2::FeedTables& feed,
                                                    const k5::CalendarBitmap& calendar, k2::WithheldCounts withheld,
                                                    const KnownIdSets* known) {
  SharedWhitespaceJoinContext joins(feed, calendar);
  return suppress_whitespace_derivatives(std::move(notices), feed, joins, std::move(withheld), known);
}

std::vector<std::uint8_t> flag_whitespace_derivatives(std::vector<Notice>& notices, const k2::FeedTables& feed,
                                                      SharedWhitespaceJoinContext& joins, k2::WithheldCounts withheld,
                                                      const KnownIdSets* known) {
  // The list is walked in parts side by side: it can hold tens of thousands of findings of other rules. Notices of
  // one rule come in runs, so a run asks the registry once.
  const std::size_t parts = part_count(notices.size());
  std::vector<std::vector<std::uint32_t>> naming_of_part(parts);
  run_on_pool(parts, [&](std::size_t part) {
    const std::string* run_rule = nullptr;
    bool names = false;
    for_part(part, notices.size(), [&](std::size_t i) {
      const Notice& n = notices[i];
      if (!run_rule || n.rule_id != *run_rule) {
        run_rule = &n.rule_id;
        names = rule_names_padded_file(n.rule_id);
      }
      if (names && n.file) naming_of_part[part].push_back(static_cast<std::uint32_t>(i));
    });
  });
  std::vector<std::uint32_t> naming;  // the findings that name a padded file, in list order
  for (const std::vector<std::uint32_t>& part : naming_of_part) naming.insert(naming.end(), part.begin(), part.end());
  std::set<std::string, std::less<>> whitespace_files;
  for (std::uint32_t i : naming) whitespace_files.insert(*notices[i].file);
  // Only a file with a DQ_016 finding takes derivatives: without one every notice stays, and the id sets that
  // judge them are not built.
  if (whitespace_files.empty()) return {};
  KnownIdSetsPtr built;
  if (!known) built = build_known_id_sets(feed);
  const KnownIdSets& ids = known ? *known : *built;

  Tallies tallies;
  for (const std::string& file : whitespace_files) {
    auto it = withheld.find(file);
    if (it == withheld.end()) continue;
    DerivativeTally tally;
    for (const auto& [rule, count] : it->second) {
      tally.count = saturating_add(tally.count, count);
      tally.rules.insert(rule);
    }
    tallies.emplace(file, std::move(tally));
  }
  withheld.clear();

  // Each part tallies its own derivatives; sums and sets of rules come out the same in whatever order they join.
  std::vector<std::uint8_t> derivative(notices.size(), 0);
  std::vector<Tallies> part_tallies(parts);
  JoinsOnce joins_once(joins);
  run_on_pool(parts, [&](std::size_t part) {
    DerivativeTest test(whitespace_files, joins_once, ids, part_tallies[part]);
    for_part(part, notices.size(),
             [&](std::size_t i) { derivative[i] = test.tally_whitespace_derivative(notices[i]) ? 1 : 0; });
  });
  bool any = false;
  for (Tallies& part : part_tallies) {
    for (auto& [file, tally] : part) {
      any = true;
      DerivativeTally& into = tallies[file];
      into.count = saturating_add(into.count, tally.count);
      into.rules.merge(tally.rules);
    }
  }

  for (std::uint32_t i : naming) {
    Notice& n = notices[i];
    if (derivative[i]) continue;
    auto it = tallies.find(*n.file);
    if (it == tallies.end()) continue;
    std::string rules;
    for (const std::string& rule : it->second.rules) {
      if (!rules.empty()) rules += ", ";
      rules += rule;
    }
    n.set_detail("suppressed_derivative_count", std::to_string(it->second.count));
    n.set_detail("suppressed_derivative_rules", std::move(rules));
  }
  if (!any) derivative.clear();
  return derivative;
}

std::vector<Notice> suppress_whitespace_derivatives(std::vector<Notice> notices, const k2::FeedTables& feed,
                                                    SharedWhitespaceJoinContext& joins, k2::WithheldCounts withheld,
                                                    const KnownIdSets* known) {
  const std::vector<std::uint8_t> derivative = flag_whitespace_derivatives(notices, feed, joins, std::move(withheld),
                                                                           known);
  if (derivative.empty()) return notices;
  // Filtered in place: a notice moves only to close a gap.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < notices.size(); ++i) {
    if (derivative[i]) continue;
    if (kept != i) notices[kept] = std::move(notices[i]);
    ++kept;
  }
  notices.erase(notices.begin() + static_cast<std::ptrdiff_t>(kept), notices.end());
  return notices;
}

}  // namespace quellard::k7
