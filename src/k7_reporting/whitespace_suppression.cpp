#include "k7_reporting/whitespace_suppression.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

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
  kStopTimesTrip,
  kFareAttributesFare,
  kIdKindCount
};

// Field keys that no column name can equal: the NUL byte keeps them apart.
constexpr std::string_view kStopTimesTripKey = "\0stop_times::trip_id"sv;
constexpr std::string_view kFareAttributesFareKey = "\0fare_attributes::fare_id"sv;
static_assert(kStopTimesTripKey.size() == 20 && kFareAttributesFareKey.size() == 25);

}  // namespace

struct KnownIdSets {
  std::array<IdSet, kIdKindCount> raw_ids;
  std::array<IdSet, kIdKindCount> trimmed_ids;
  // The trips of stop_times.txt as written are the index's own ids, looked up where they stand rather than copied.
  std::optional<k2::KeysOf<k2::TextMap<k2::TripRange>>> stop_times_trips;
};

void KnownIdSetsDeleter::operator()(const KnownIdSets* sets) const { delete sets; }

namespace {

std::optional<IdKind> id_kind_of_field(std::string_view name) {
  struct Entry {
    std::string_view name;
    IdKind kind;
  };
  static constexpr Entry kFields[] = {
      {"agency_id", kAgency},
      {"stop_id", kStop},
      {"route_id", kRoute},
      {"trip_id", kTrip},
      {"service_id", kService},
      {"fare_id", kFare},
      {"area_id", kArea},
      {"fare_product_id", kFareProduct},
      {"fare_media_id", kFareMedia},
      {"rider_category_id", kRiderCategory},
      {"network_id", kNetwork},
      {"shape_id", kShape},
      {"zone_id", kZone},
      {"origin_id", kZone},
      {"destination_id", kZone},
      {"contains_id", kZone},
      {kStopTimesTripKey, kStopTimesTrip},
      {kFareAttributesFareKey, kFareAttributesFare},
  };
  for (const Entry& e : kFields) {
    if (e.name == name) return e.kind;
  }
  return std::nullopt;
}

// The set of the kind that the field name selects, or nullptr.
const IdSet* id_set_for_field(const std::array<IdSet, kIdKindCount>& sets, std::string_view name) {
  std::optional<IdKind> kind = id_kind_of_field(name);
  return kind ? &sets[*kind] : nullptr;
}

// The known ids of one kind, as written.
void fill_known_ids(const k2::FeedTables& feed, IdKind kind, IdSet& raw) {
  const k2::TripLookup& lookup = feed.trip_lookup;
  switch (kind) {
    case kAgency:
      for (const k2::AgencyRecord& a : feed.agency) {
        if (a.agency_id) raw.insert(*a.agency_id);
      }
      break;
    case kStop:
      raw.reserve(feed.stops.size());
      for (const k2::StopRecord& stop : feed.stops) raw.insert(stop.stop_id);
      break;
    case kZone:
      for (const k2::StopRecord& stop : feed.stops) {
        if (std::optional<std::string_view> zone = stop.row.get("zone_id")) raw.insert(*zone);
      }
      break;
    case kRoute:
      for (const k2::RouteRecord& r : feed.routes) raw.insert(r.route_id);
      break;
    case kTrip:
      raw.reserve(feed.trips.size());
      for (const k2::TripRecord& t : feed.trips) raw.insert(t.trip_id);
      break;
    case kShape: {
      for (const k2::TripRecord& t : feed.trips) {
        if (t.shape_index != 0 && t.shape_index < lookup.shape_ids.size()) raw.insert(lookup.shape_ids[t.shape_index]);
      }
      // A shape's points follow one another, so each run of points adds its id once.
      std::optional<std::uint32_t> previous;
      for (const k2::ShapePoint& p : feed.shapes) {
        if (previous == p.shape) continue;
        previous = p.shape;
        raw.insert(k2::interned_text(feed.shape_ids, p.shape));
      }
      break;
    }
    case kService:
      for (const k2::CalendarRecord& c : feed.calendar) raw.insert(c.service_id);
      for (const k2::CompactString& service : lookup.service_ids) raw.insert(service);
      break;
    case kFare:
      for (const k2::FareAttributeRecord& f : feed.fare_attributes) raw.insert(f.fare_id);
      for (const k2::FareRuleRecord& f : feed.fare_rules) raw.insert(f.fare_id);
      break;
    case kFareAttributesFare:
      for (const k2::FareAttributeRecord& f : feed.fare_attributes) raw.insert(f.fare_id);
      break;
    case kArea:
      for (const k2::AreaRecord& a : feed.areas) raw.insert(a.area_id);
      break;
    case kFareProduct:
      for (const k2::FareProductRecord& p : feed.fare_products) raw.insert(p.fare_product_id);
      break;
    case kFareMedia:
      for (const k2::FareMediaRecord& m : feed.fare_media) raw.insert(m.fare_media_id);
      break;
    case kRiderCategory:
      for (const k2::RiderCategoryRecord& r : feed.rider_categories) raw.insert(r.rider_category_id);
      break;
    case kNetwork:
      for (const k2::NetworkRecord& n : feed.networks) raw.insert(n.network_id);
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

class DerivativeTest {
 public:
  DerivativeTest(const std::set<std::string, std::less<>>& whitespace_files, SharedWhitespaceJoinContext& joins,
                 const KnownIdSets& ids, std::map<std::string, DerivativeTally, std::less<>>& tallies)
      : files_(whitespace_files), joins_(joins), ids_(ids), tallies_(tallies) {}

  // True when the notice only follows from surrounding white space in a file with a DQ_016 finding; it is then
  // counted against that file.
  bool tally_whitespace_derivative(const Notice& n) {
    if (n.details) {
      auto it = n.details->find("whitespace_join_file");
      if (it != n.details->end() && files_.contains(it->second)) return count(it->second, n);
    }
    const RuleInfo* rule = rule_of(n);
    if (rule && rule->handling.whitespace_join != WhitespaceJoinKind::None) {
      std::optional<std::string_view> file = find_whitespace_join_file(joins_.get(), n);
      if (file && files_.contains(*file)) return count(*file, n);
    }
    // The file is asked first: it is the cheaper test, and most notices fail it.
    if (!n.file || !files_.contains(*n.file)) return false;
    if (!n.whitespace_derived && !known_once_trimmed(n, rule)) return false;
    return count(*n.file, n);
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

  // Whether `id` is, as written, a known id of the kind that the field name selects.
  bool known_as_written(std::string_view name, std::string_view id) const {
    const std::optional<IdKind> kind = id_kind_of_field(name);
    if (!kind) return false;
    if (*kind == kStopTimesTrip && ids_.stop_times_trips) return ids_.stop_times_trips->contains(id);
    return ids_.raw_ids[*kind].contains(id);
  }

  // A candidate whose referenced value is a known id once trimmed, or any finding whose value is no known id
  // but equals one once both sides are trimmed.
  bool known_once_trimmed(const Notice& n, const RuleInfo* rule) const {
    if (!n.field || !n.observed_value) return false;
    const PaddedIdJudge judge = rule ? rule->handling.padded_id_judge : PaddedIdJudge::ByColumn;
    if (n.whitespace_candidate) {
      const bool found = for_each_field_value(*n.field, *n.observed_value,
                                              [&](std::string_view name, std::string_view v) {
                                                const std::string_view t = trim_white_space(v);
                                                if (t.empty()) return false;
                                                return known_as_written(judged_by(judge, name), t);
                                              });
      if (found) return true;
    }
    return for_each_field_value(*n.field, *n.observed_value, [&](std::string_view name, std::string_view v) {
      const std::string_view t = trim_white_space(v);
      if (t.empty()) return false;
      const std::string_view key = judged_by(judge, name);
      if (known_as_written(key, t)) return false;
      const IdSet* trimmed = id_set_for_field(ids_.trimmed_ids, key);
      return trimmed && trimmed->contains(t);
    });
  }

  const std::set<std::string, std::less<>>& files_;
  SharedWhitespaceJoinContext& joins_;
  const RuleInfo* last_rule_ = nullptr;
  const KnownIdSets& ids_;
  std::map<std::string, DerivativeTally, std::less<>>& tallies_;
};

// The ids of `raw` trimmed, into `trimmed`. Where no id is padded the trimmed set would equal the raw one, which
// is asked first: it could never answer yes, so it is left empty.
template <class Set>
void fill_trimmed_ids(const Set& raw, IdSet& trimmed) {
  const bool padded = std::any_of(raw.begin(), raw.end(),
                                  [](std::string_view id) { return trim_white_space(id).size() != id.size(); });
  if (!padded) return;
  trimmed.reserve(raw.size());
  for (std::string_view id : raw) trimmed.insert(trim_white_space(id));
}

}  // namespace

// Each kind's sets on the pool: the trip and shape kinds walk every trip and shape point.
KnownIdSetsPtr build_known_id_sets(const k2::FeedTables& feed) {
  auto s = std::make_unique<KnownIdSets>();
  run_on_pool(kIdKindCount, [&](std::size_t k) {
    if (k == kStopTimesTrip) {
      s->stop_times_trips = feed.stop_times.trip_ids();
      fill_trimmed_ids(*s->stop_times_trips, s->trimmed_ids[k]);
      return;
    }
    fill_known_ids(feed, static_cast<IdKind>(k), s->raw_ids[k]);
    fill_trimmed_ids(s->raw_ids[k], s->trimmed_ids[k]);
  });
  return KnownIdSetsPtr(s.release());
}

std::vector<Notice> suppress_whitespace_derivatives(std::vector<Notice> notices, const k2::FeedTables& feed,
                                                    const k5::CalendarBitmap& calendar, k2::WithheldCounts withheld,
                                                    const KnownIdSets* known) {
  SharedWhitespaceJoinContext joins(feed, calendar);
  return suppress_whitespace_derivatives(std::move(notices), feed, joins, std::move(withheld), known);
}

std::vector<Notice> suppress_whitespace_derivatives(std::vector<Notice> notices, const k2::FeedTables& feed,
                                                    SharedWhitespaceJoinContext& joins, k2::WithheldCounts withheld,
                                                    const KnownIdSets* known) {
  std::set<std::string, std::less<>> whitespace_files;
  for (const Notice& n : notices) {
    if (rule_names_padded_file(n.rule_id) && n.file) whitespace_files.insert(*n.file);
  }
  // Only a file with a DQ_016 finding takes derivatives: without one every notice stays, and the id sets that
  // judge them are not built.
  if (whitespace_files.empty()) return notices;
  KnownIdSetsPtr built;
  if (!known) built = build_known_id_sets(feed);
  const KnownIdSets& ids = known ? *known : *built;

  std::map<std::string, DerivativeTally, std::less<>> tallies;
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

  DerivativeTest test(whitespace_files, joins, ids, tallies);
  // Filtered in place: a notice moves only to close a gap, so a list with few derivatives is hardly touched.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < notices.size(); ++i) {
    if (test.tally_whitespace_derivative(notices[i])) continue;
    if (kept != i) notices[kept] = std::move(notices[i]);
    ++kept;
  }
  notices.erase(notices.begin() + static_cast<std::ptrdiff_t>(kept), notices.end());

  for (Notice& n : notices) {
    if (!rule_names_padded_file(n.rule_id) || !n.file) continue;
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
  return notices;
}

}  // namespace quellard::k7
