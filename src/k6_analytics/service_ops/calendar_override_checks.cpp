// The configured calendar overrides, and the weekend-service, service-gap and single-shape notes that end the
// calendar override task.
#include <algorithm>
#include <bit>
#include <map>
#include <tuple>

#include "core/notice_cap.hpp"
#include "core/stage_timer.hpp"
#include "k6_analytics/k6.hpp"
#include "k6_analytics/service_ops/service_ops.hpp"
#include "k6_analytics/entity_place.hpp"

namespace quellard::k6 {

namespace {

constexpr std::uint8_t kWeekend = 0b1100000;  // Saturday and Sunday

std::string joined(const std::vector<std::string>& ids) {
  std::string out;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i) out += ",";
    out += ids[i];
  }
  return out;
}

// route_id to its short name when that is set, else to itself; later routes rows win.
ViewMap<std::string_view> route_labels(const k2::FeedTables& feed) {
  ViewMap<std::string_view> labels;
  for (const k2::RouteRecord& r : feed.routes) {
    labels[r.route_id] = r.route_short_name && !r.route_short_name->empty() ? std::string_view(*r.route_short_name)
                                                                            : std::string_view(r.route_id);
  }
  return labels;
}

std::string label_of(const ViewMap<std::string_view>& labels, std::string_view route) {
  auto it = labels.find(route);
  return std::string(it == labels.end() ? route : it->second);
}

void check_weekend_service(const k2::FeedTables& feed, const k5::CalendarBitmap& calendar, NoticeSink& findings) {
  StageTimer timer("K6::rem::opr_004");
  const ViewMap<std::string_view> labels = route_labels(feed);
  const k2::TripLookup& lookup = feed.trip_lookup;
  // Whether each service runs on a Saturday or Sunday, decided once per service; then per route reference whether
  // its trips name a service and one of them does, so that a route_id of its own on every trip costs two bytes.
  std::vector<char> service_weekend(lookup.service_ids.size(), 0);
  for (std::size_t s = 1; s < service_weekend.size(); ++s) {
    const ServiceDates* dates = service_dates(calendar, lookup.service_ids[s]);
    if (!dates) continue;
    const std::span<const std::uint32_t> outsiders = dates->outsiders();
    service_weekend[s] = dates->any_weekday(kWeekend) ||
                         std::any_of(outsiders.begin(), outsiders.end(),
                                     [](std::uint32_t d) { return weekday_of(day_number(d)) >= 5; });
  }
  std::vector<char> route_seen(lookup.route_ids.size(), 0), route_weekend(lookup.route_ids.size(), 0);
  for (const k2::TripRecord& t : feed.trips) {
    if (trip_text(lookup.route_ids, t.route_index).empty() || trip_text(lookup.service_ids, t.service_index).empty()) {
      continue;
    }
    route_seen[t.route_index] = 1;
    route_weekend[t.route_index] |= service_weekend[t.service_index];
  }
  for (std::size_t r = 0; r < route_seen.size(); ++r) {
    if (!route_seen[r] || route_weekend[r]) continue;
    const std::string_view route = lookup.route_ids[r];
    const std::string label = label_of(labels, route);
    if (Notice* notice = raise_at(findings, {.type = EntityType::Route, .id = route, .file = "trips.txt"},
                                  {.rule = "OPR_004", .args = {{"route_label", label}}})) {
      notice->set_detail("route_label", label);
    }
  }
  timer.end();
}

void check_service_gaps(const k2::FeedTables& feed, const k5::CalendarBitmap& calendar, const ValidationConfig& config,
                        NoticeSink& findings) {
  StageTimer timer("K6::rem::opr_012");
  // A service counts as used whatever the route of its trips.
  ViewSet used;
  for (const k2::TripRecord& t : feed.trips) {
    const std::string_view service = trip_text(feed.trip_lookup.service_ids, t.service_index);
    if (!service.empty()) used.insert(service);
  }
  for (const auto& [service, set] : calendar) {
    if (set.size() < 2 || !used.contains(std::string_view(service))) continue;
    std::uint32_t largest = 0;
    std::uint32_t gap_from = 0, gap_to = 0;
    if (set.outsiders().empty()) {
      // Only days of the calendar: the gaps are read off the bits, with no date made for the days between.
      set.for_each_gap(1, [&](std::int64_t day, std::int64_t next) {
        const std::uint64_t gap = static_cast<std::uint64_t>(next - day - 1);
        if (gap <= largest) return;
        largest = static_cast<std::uint32_t>(std::min<std::uint64_t>(gap, UINT32_MAX));
        gap_from = date_of_day_number(static_cast<std::uint32_t>(day));
        gap_to = date_of_day_number(static_cast<std::uint32_t>(next));
      });
    } else {
      const std::vector<std::uint32_t> dates = sorted_dates(set);
      for (std::size_t i = 0; i + 1 < dates.size(); ++i) {
        const std::uint32_t days = floored_difference(day_number(dates[i + 1]), day_number(dates[i]));
        const std::uint32_t gap = days == 0 ? 0 : days - 1;
        if (gap > largest) {
          largest = gap;
          gap_from = dates[i];
          gap_to = dates[i + 1];
        }
      }
    }
    if (largest == 0 || largest < config.service_gap_days) continue;
    const std::string gap = std::to_string(largest);
    if (Notice* notice = raise_at(findings, {.type = EntityType::Service, .id = service, .file = "calendar.txt"},
                                  {.rule = "OPR_012",
                                   .observed = gap,
                                   .expected = "≤ " + std::to_string(config.service_gap_days),
                                   .args = {{"service", service},
                                            {"from", std::to_string(gap_from)},
                                            {"to", std::to_string(gap_to)},
                                            {"gap_days", gap}}})) {
      notice->service_id = service;
    }
  }
  timer.end();
}

// Route types that run both ways on one alignment by nature: tram, metro, rail, cable tram, monorail.
bool shares_alignment_by_nature(std::uint32_t route_type) {
  return route_type == 0 || route_type == 1 || route_type == 2 || route_type == 5 || route_type == 12;
}

void check_single_shape(const k2::FeedTables& feed, NoticeSink& findings) {
  StageTimer timer("K6::rem::opr_015");
  // Per route reference its first shape and direction and whether another one follows, so that a route_id of
  // its own on every trip costs a few numbers; a shape reference is one text.
  struct RouteShapes {
    std::uint32_t shape = 0;
    bool shapes = false;
    std::uint32_t direction = 0;
    bool directions = false;
    bool has_direction = false;
  };
  const k2::TripLookup& lookup = feed.trip_lookup;
  std::vector<RouteShapes> routes(lookup.route_ids.size());
  for (const k2::TripRecord& t : feed.trips) {
    if (trip_text(lookup.route_ids, t.route_index).empty()) continue;
    RouteShapes& r = routes[t.route_index];
    if (t.shape_index != 0 && !trip_text(lookup.shape_ids, t.shape_index).empty()) {
      if (r.shape == 0) {
        r.shape = t.shape_index;
      } else if (r.shape != t.shape_index) {
        r.shapes = true;
      }
    }
    if (t.direction_id) {
      if (!r.has_direction) {
        r.has_direction = true;
        r.direction = *t.direction_id;
      } else if (r.direction != *t.direction_id) {
        r.directions = true;
      }
    }
  }
  ViewMap<std::uint32_t> route_types;
  for (const k2::RouteRecord& r : feed.routes) {
    if (r.route_type) route_types[r.route_id] = *r.route_type;
  }
  const ViewMap<std::string_view> labels = route_labels(feed);
  for (std::size_t i = 0; i < routes.size(); ++i) {
    const RouteShapes& r = routes[i];
    if (r.shape == 0) continue;
    const std::string_view route = lookup.route_ids[i];
    auto type = route_types.find(route);
    if (type != route_types.end() && shares_alignment_by_nature(type->second)) continue;
    if (!r.directions || r.shapes) continue;
    const std::string shape(trip_text(lookup.shape_ids, r.shape));
    const std::string label = label_of(labels, route);
    if (Notice* notice = raise_at(findings, {.type = EntityType::Route, .id = route, .file = "trips.txt"},
                                  {.rule = "OPR_015",
                                   .field = "shape_id",
                                   .observed = "1 shape (" + shape + ")",
                                   .args = {{"route_label", label}, {"shape_id", shape}}})) {
      notice->set_detail("route_label", label);
      notice->set_detail("shape_id", shape);
    }
  }
  timer.end();
}

}  // namespace

Details build_override_details(std::size_t day_count, std::span<const std::uint32_t> days, std::string_view base_text,
                               std::string_view override_text) {
  return {{"conflict_day_count", std::to_string(day_count)},
          {"sample_dates", join_dates(days, 10, ",")},
          {"base_services", std::string(base_text)},
          {"override_services", std::string(override_text)}};
}

namespace {

// The dates of one day list of an override: how many, and the first ten, which are all its notice names.
struct OverrideDays {
  std::size_t count = 0;
  std::vector<std::uint32_t> first;
};

struct OverrideOutcome {
  OverrideDays both_active;  // base and override run
  OverrideDays base_only;    // the base runs, the override does not
  OverrideDays no_service;   // neither runs
};

constexpr std::size_t kSampleDays = 10;
// The words of service lists kept for later rules; past this a list's words are worked out again when needed.
constexpr std::size_t kKeptListWords = std::size_t{4} << 20;

// The days of the configured overrides, 64 to a word over the span of every rule's window. Each distinct service
// list (its services, not their order or repeats) is worked out once, and rules with the same lists and window share
// their outcome: 100,000 such rules over a century cost what one does.
class ConfiguredOverrides {
 public:
  ConfiguredOverrides(const k5::CalendarBitmap& calendar, std::span<const CalendarOverrideRule> rules)
      : calendar_(calendar) {
    for (const CalendarOverrideRule& r : rules) {
      const std::uint32_t first = day_number(r.start_date), last = day_number(r.end_date);
      if (first > last) continue;
      span_first_ = std::min(span_first_, first);
      span_last_ = std::max(span_last_, last);
    }
    if (span_first_ <= span_last_) words_ = (span_last_ - span_first_) / 64 + 1;
  }

  const OverrideOutcome& outcome(const CalendarOverrideRule& rule) {
    const std::uint32_t base = list_of(rule.base_service_ids), overriding = list_of(rule.override_service_ids);
    const auto key = std::make_tuple(base, overriding, rule.start_date, rule.end_date);
    if (auto found = outcomes_.find(key); found != outcomes_.end()) return found->second;
    OverrideOutcome& out = outcomes_[key];
    const std::uint32_t first = day_number(rule.start_date), last = day_number(rule.end_date);
    if (first > last) return out;
    const std::span<const std::uint64_t> base_days = days_of(base, base_scratch_);
    const std::span<const std::uint64_t> override_days = days_of(overriding, override_scratch_);
    const std::uint32_t from = first - span_first_, to = last - span_first_;  // bits of the window
    for (std::size_t w = from / 64; w <= to / 64; ++w) {
      std::uint64_t window = ~std::uint64_t{0};
      if (w == from / 64) window &= ~std::uint64_t{0} << (from % 64);
      if (w == to / 64 && to % 64 != 63) window &= (std::uint64_t{1} << (to % 64 + 1)) - 1;
      const std::uint64_t b = base_days[w] & window, o = override_days[w] & window;
      add(out.both_active, w, b & o);
      add(out.base_only, w, b & ~o);
      add(out.no_service, w, window & ~b & ~o);
    }
    return out;
  }

 private:
  void add(OverrideDays& days, std::size_t w, std::uint64_t bits) const {
    days.count += static_cast<std::size_t>(std::popcount(bits));
    for (; bits != 0 && days.first.size() < kSampleDays; bits &= bits - 1) {
      const auto day = span_first_ + static_cast<std::uint32_t>(64 * w) +
                       static_cast<std::uint32_t>(std::countr_zero(bits));
      days.first.push_back(date_of_day_number(day));
    }
  }

  // The number of the list's distinct services as a set.
  std::uint32_t list_of(const std::vector<std::string>& ids) {
    std::vector<std::uint32_t> services;
    services.reserve(ids.size());
    for (const std::string& id : ids) {
      const auto [at, added] = service_numbers_.try_emplace(id, static_cast<std::uint32_t>(service_ids_.size()));
      if (added) service_ids_.push_back(id);
      services.push_back(at->second);
    }
    std::sort(services.begin(), services.end());
    services.erase(std::unique(services.begin(), services.end()), services.end());
    const auto [at, added] = lists_.try_emplace(std::move(services), static_cast<std::uint32_t>(list_services_.size()));
    if (added) list_services_.push_back(&at->first);
    return at->second;
  }

  // The words of the days on which at least one service of the list runs.
  std::span<const std::uint64_t> days_of(std::uint32_t list, std::vector<std::uint64_t>& scratch) {
    if (list < kept_.size() && !kept_[list].empty()) return kept_[list];
    std::vector<std::uint64_t> days(words_, 0);
    for (std::uint32_t s : *list_services_[list]) add_service(service_ids_[s], days);
    if (kept_words_ + words_ > kKeptListWords) {
      scratch = std::move(days);
      return scratch;
    }
    kept_words_ += words_;
    if (kept_.size() <= list) kept_.resize(list + 1);
    kept_[list] = std::move(days);
    return kept_[list];
  }

  void add_service(std::string_view id, std::vector<std::uint64_t>& days) const {
    const ServiceDates* dates = service_dates(calendar_, id);
    if (!dates) return;
    for (std::size_t w = 0; w < words_; ++w) days[w] |= dates->word_at(span_first_ + static_cast<std::int64_t>(64 * w));
    // Dates the bits do not cover count where they name a real day of the span.
    for (std::uint32_t date : dates->outsiders()) {
      const std::uint32_t day = day_number(date);
      if (day < span_first_ || day > span_last_ || date_of_day_number(day) != date) continue;
      days[(day - span_first_) / 64] |= std::uint64_t{1} << ((day - span_first_) % 64);
    }
  }

  const k5::CalendarBitmap& calendar_;
  std::uint32_t span_first_ = UINT32_MAX, span_last_ = 0;
  std::size_t words_ = 0;
  ViewMap<std::uint32_t> service_numbers_;
  std::vector<std::string_view> service_ids_;
  std::map<std::vector<std::uint32_t>, std::uint32_t> lists_;
  std::vector<const std::vector<std::uint32_t>*> list_services_;  // the keys of lists_, by number
  std::vector<std::vector<std::uint64_t>> kept_;
  std::size_t kept_words_ = 0;
  std::vector<std::uint64_t> base_scratch_, override_scratch_;
  std::map<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t>, OverrideOutcome> outcomes_;
};

void report_override(const CalendarOverrideRule& rule, const OverrideOutcome& days, NoticeSink& findings) {
  const std::string base_text = joined(rule.base_service_ids);
  const std::string override_text = joined(rule.override_service_ids);
  auto report = [&](std::string_view rule_id, const OverrideDays& list) {
    if (Notice* notice = raise_at(findings,
                                  {.type = EntityType::Route, .id = rule.route_id, .file = "calendar_dates.txt"},
                                  {.rule = rule_id,
                                   .args = {{"days", std::to_string(list.count)},
                                            {"override", override_text},
                                            {"base", base_text},
                                            {"first_day", std::to_string(list.first.front())}}})) {
      notice->details = build_override_details(list.count, list.first, base_text, override_text);
    }
  };
  if (const OverrideDays& list = days.both_active; list.count > 0) {
    report("OPR_021", list);
  }
  if (const OverrideDays& list = days.base_only; list.count > 0) {
    report("OPR_022", list);
  }
  if (const OverrideDays& list = days.no_service; list.count > 0) {
    report("OPR_023", list);
  }
}

}  // namespace

void check_calendar_override_rules(std::span<const CalendarOverrideRule> rules, const k5::CalendarBitmap& calendar,
                                   NoticeSink& findings) {
  ConfiguredOverrides overrides(calendar, rules);
  for (const CalendarOverrideRule& rule : rules) report_override(rule, overrides.outcome(rule), findings);
}

void check_service_pattern_infos(const k2::FeedTables& feed, const k5::DerivedData& derived,
                                 const ValidationConfig& config, NoticeSink& findings) {
  if (!derived.calendar_bitmap.empty()) check_weekend_service(feed, derived.calendar_bitmap, findings);
  check_service_gaps(feed, derived.calendar_bitmap, config, findings);
  check_single_shape(feed, findings);
}

}  // namespace quellard::k6
