// The configured calendar overrides, and the weekend-service, service-gap and single-shape notes that end the
// calendar override task.
#include <algorithm>

#include "core/notice_cap.hpp"
#include "core/stage_timer.hpp"
#include "k6_analytics/k6.hpp"
#include "k6_analytics/service_ops/service_ops.hpp"
#include "i18n/turkish_messages.hpp"

namespace quellard::k6 {

namespace {

constexpr std::uint8_t kWeekend = 0b1100000;  // Saturday and Sunday

bool any_active(const ViewSet& services, const k5::CalendarBitmap& calendar, std::uint32_t date) {
  return std::any_of(services.begin(), services.end(), [&](std::string_view s) {
    const ServiceDates* dates = service_dates(calendar, s);
    return dates && dates->contains(date);
  });
}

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

void check_weekend_service(const k2::FeedTables& feed, const k5::CalendarBitmap& calendar,
                           std::vector<Notice>& notices, std::uint32_t& counter) {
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
  NoticeBudget budget;
  for (std::size_t r = 0; r < route_seen.size(); ++r) {
    if (!route_seen[r] || route_weekend[r]) continue;
    const std::string_view route = lookup.route_ids[r];
    if (!budget.admit("OPR_004", "trips.txt", LeftOutKey{EntityType::Route, route, std::nullopt, std::nullopt})) {
      continue;
    }
    const std::string label = label_of(labels, route);
    Notice notice = make_k6_notice(
        counter, "OPR_004", EntityType::Route, std::string(route), std::string(route), "trips.txt", std::nullopt,
        std::nullopt, std::nullopt, std::nullopt,
        "'" + label + "' kodlu hattın aktif servislerinde hafta sonu (Cumartesi/Pazar) günü yok.",
        "Bu bilgi notudur; aksiyon gerekmez.");
    notice.set_detail("route_label", label);
    notices.push_back(std::move(notice));
  }
  timer.end();
}

void check_service_gaps(const k2::FeedTables& feed, const k5::CalendarBitmap& calendar,
                        const ValidationConfig& config, std::vector<Notice>& notices, std::uint32_t& counter) {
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
    Notice notice = make_k6_notice(
        counter, "OPR_012", EntityType::Service, service, service, "calendar.txt", std::nullopt, std::nullopt, gap,
        "≤ " + std::to_string(config.service_gap_days),
        i18n::tr_message("OPR_012", {{"service", service},
                                     {"from", std::to_string(gap_from)},
                                     {"to", std::to_string(gap_to)},
                                     {"gap_days", gap}}),
        "Boşluk planlanmışsa görmezden gelin; aksi hâlde eksik günleri calendar_dates.txt ile ekleyin.");
    notice.service_id = service;
    notices.push_back(std::move(notice));
  }
  timer.end();
}

// Route types that run both ways on one alignment by nature: tram, metro, rail, cable tram, monorail.
bool shares_alignment_by_nature(std::uint32_t route_type) {
  return route_type == 0 || route_type == 1 || route_type == 2 || route_type == 5 || route_type == 12;
}

void check_single_shape(const k2::FeedTables& feed, std::vector<Notice>& notices, std::uint32_t& counter) {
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
    Notice notice = make_k6_notice(
        counter, "OPR_015", EntityType::Route, std::string(route), std::string(route), "trips.txt", std::nullopt,
        "shape_id", "1 shape (" + shape + ")", std::nullopt,
        "'" + label + "' kodlu hattın tüm seferleri tek bir güzergah şekli kullanıyor (" + shape + ").",
        "Bu bilgi notu; gidiş-dönüş için ayrı shape_id kullanılması önerilir.");
    notice.set_detail("route_label", label);
    notice.set_detail("shape_id", shape);
    notices.push_back(std::move(notice));
  }
  timer.end();
}

}  // namespace

Details build_override_details(std::size_t day_count, std::span<const std::uint32_t> days,
                               std::string_view base_text, std::string_view override_text) {
  return {{"conflict_day_count", std::to_string(day_count)},
          {"sample_dates", join_dates(days, 10, ",")},
          {"base_services", std::string(base_text)},
          {"override_services", std::string(override_text)}};
}

void check_calendar_override_rule(const CalendarOverrideRule& rule, const k5::CalendarBitmap& calendar,
                                  std::vector<Notice>& notices, std::uint32_t& counter) {
  const ViewSet base(rule.base_service_ids.begin(), rule.base_service_ids.end());
  const ViewSet overriding(rule.override_service_ids.begin(), rule.override_service_ids.end());
  std::vector<std::uint32_t> both_active_days;
  std::vector<std::uint32_t> base_only_days;
  std::vector<std::uint32_t> no_service_days;
  const std::uint32_t first = day_number(rule.start_date);
  const std::uint32_t last = day_number(rule.end_date);
  for (std::uint64_t d = first; d <= last; ++d) {
    const std::uint32_t date = date_of_day_number(static_cast<std::uint32_t>(d));
    const bool override_active = any_active(overriding, calendar, date);
    const bool base_active = any_active(base, calendar, date);
    if (override_active && base_active) {
      both_active_days.push_back(date);
    } else if (base_active) {
      base_only_days.push_back(date);
    } else if (!override_active) {
      no_service_days.push_back(date);
    }
  }
  const std::string base_text = joined(rule.base_service_ids);
  const std::string override_text = joined(rule.override_service_ids);
  auto report = [&](std::string_view rule_id, const std::vector<std::uint32_t>& days, std::string message,
                    std::string_view remediation) {
    Notice notice = make_k6_notice(counter, rule_id, EntityType::Route, rule.route_id, rule.route_id,
                                   "calendar_dates.txt", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                   std::move(message), remediation);
    notice.details = build_override_details(days.size(), days, base_text, override_text);
    notices.push_back(std::move(notice));
  };
  const std::string head = "'" + rule.route_id + "' hattında ";
  if (!both_active_days.empty()) {
    report("OPR_021", both_active_days,
           head + std::to_string(both_active_days.size()) + " günde override servisi (" + override_text +
               ") aktif ancak base servisi (" + base_text + ") de aktif kalmış. İlk gün: " +
               std::to_string(both_active_days.front()) + ".",
           "Override gününde base servisi calendar_dates.txt ile kaldırın (exception_type=2).");
  }
  if (!base_only_days.empty()) {
    report("OPR_022", base_only_days,
           head + std::to_string(base_only_days.size()) + " günde override servisi (" + override_text +
               ") bekleniyor ancak aktif değil; base servis (" + base_text + ") çalışıyor. İlk gün: " +
               std::to_string(base_only_days.front()) + ".",
           "Override günü için override servisini calendar_dates.txt ile ekleyin (exception_type=1).");
  }
  if (!no_service_days.empty()) {
    report("OPR_023", no_service_days,
           head + std::to_string(no_service_days.size()) + " günde ne base (" + base_text + ") ne override (" +
               override_text + ") servisi aktif — hat servissiz kalmış. İlk gün: " +
               std::to_string(no_service_days.front()) + ".",
           "Override penceresinde hem base hem override servisini aktif tutun.");
  }
}

void check_service_pattern_infos(const k2::FeedTables& feed, const k5::DerivedData& derived,
                                 const ValidationConfig& config, std::vector<Notice>& notices,
                                 std::uint32_t& counter) {
  if (!derived.calendar_bitmap.empty()) check_weekend_service(feed, derived.calendar_bitmap, notices, counter);
  check_service_gaps(feed, derived.calendar_bitmap, config, notices, counter);
  check_single_shape(feed, notices, counter);
}

}  // namespace quellard::k6
