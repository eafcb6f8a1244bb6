// The task "K6::calendar_override": days on which a route runs the same trip under two services, the configured
// calendar overrides, then the weekend-service, service-gap and single-shape notes.
#include <algorithm>
#include <map>
#include <optional>

#include "core/stage_timer.hpp"
#include "core/worker_pool.hpp"
#include "k6_analytics/k6.hpp"
#include "k6_analytics/service_ops/service_ops.hpp"
#include "k6_analytics/tasks.hpp"

namespace quellard::k6 {

namespace {

using Fingerprints = boost::unordered_flat_set<std::uint64_t>;

void append_u32_le(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

struct ConflictDay {
  std::uint32_t date = 0;
  std::string combination;
};

bool listed_on(const k2::TextMap<std::vector<std::uint32_t>>& exceptions, std::string_view service,
               std::uint32_t date) {
  auto it = exceptions.find(service);
  return it != exceptions.end() && std::binary_search(it->second.begin(), it->second.end(), date);
}

// "A+B: 3 gün; A+C: 1 gün", the combinations in byte order.
std::string combination_summary(const std::vector<ConflictDay>& days) {
  std::map<std::string_view, std::size_t> counts;
  for (const ConflictDay& d : days) ++counts[d.combination];
  std::string out;
  for (const auto& [combination, count] : counts) {
    if (!out.empty()) out += "; ";
    out += combination;
    out += ": " + std::to_string(count) + " gün";
  }
  return out;
}

std::vector<std::uint32_t> dates_of(const std::vector<ConflictDay>& days) {
  std::vector<std::uint32_t> out;
  out.reserve(days.size());
  for (const ConflictDay& d : days) out.push_back(d.date);
  return out;
}

struct OverrideTask {
  const k2::FeedTables& feed;
  const k5::DerivedData& derived;
  const K6Index& index;
  std::vector<Notice>& notices;
  std::uint32_t& counter;

  // The routes whose trips name two services or more, in order of their reference, each with its services in byte
  // order; and whether each route reference is one of them.
  std::vector<std::pair<std::string_view, std::vector<std::string_view>>> multi_service_routes;
  std::vector<char> multi_service;
  ViewMap<ViewMap<Fingerprints>> route_service_patterns;
  boost::unordered_flat_map<std::uint32_t, std::vector<std::string_view>> date_services;

  void build_frame() {
    const k2::TripLookup& lookup = feed.trip_lookup;
    // The first service reference of each route reference, so that a route_id of its own on every trip costs a
    // number, not a list; a reference is one text, so a second reference is a second service.
    std::vector<std::uint32_t> first_service(lookup.route_ids.size(), 0);
    multi_service.assign(lookup.route_ids.size(), 0);
    for (const k2::TripRecord& t : feed.trips) {
      if (trip_text(lookup.route_ids, t.route_index).empty() || trip_text(lookup.service_ids, t.service_index).empty()) {
        continue;
      }
      std::uint32_t& first = first_service[t.route_index];
      if (first == 0) {
        first = t.service_index;
      } else if (first != t.service_index) {
        multi_service[t.route_index] = 1;
      }
    }
    std::vector<std::uint32_t> slot(lookup.route_ids.size(), 0);
    for (std::size_t r = 0; r < multi_service.size(); ++r) {
      if (!multi_service[r]) continue;
      slot[r] = static_cast<std::uint32_t>(multi_service_routes.size());
      multi_service_routes.emplace_back(lookup.route_ids[r], std::vector<std::string_view>());
    }
    if (multi_service_routes.empty()) return;
    for (const k2::TripRecord& t : feed.trips) {
      const std::string_view service = trip_text(lookup.service_ids, t.service_index);
      if (t.route_index < multi_service.size() && multi_service[t.route_index] && !service.empty()) {
        multi_service_routes[slot[t.route_index]].second.push_back(service);
      }
    }
    for (auto& [route, services] : multi_service_routes) {
      std::sort(services.begin(), services.end());
      services.erase(std::unique(services.begin(), services.end()), services.end());
    }
    const k2::StopTimesIndex& st = feed.stop_times;
    // The fingerprints are worked out for trips in parts on the pool, then filed in trips.txt order.
    std::vector<std::optional<std::uint64_t>> fingerprints(feed.trips.size());
    constexpr std::size_t kTripsPerPart = 2048;
    run_on_pool((feed.trips.size() + kTripsPerPart - 1) / kTripsPerPart, [&](std::size_t part) {
      const std::size_t end = std::min(feed.trips.size(), (part + 1) * kTripsPerPart);
      for (std::size_t k = part * kTripsPerPart; k < end; ++k) {
        const k2::TripRecord& t = feed.trips[k];
        const std::string_view service = trip_text(lookup.service_ids, t.service_index);
        if (t.route_index >= multi_service.size() || !multi_service[t.route_index] || service.empty()) continue;
        const std::span<const k2::StopTimeRow>* rows = index.rows_of(k);
        if (!rows || rows->empty()) continue;
        fingerprints[k] = trip_pattern_fingerprint(t, lookup, *rows, st);
      }
    });
    for (std::size_t k = 0; k < feed.trips.size(); ++k) {
      if (!fingerprints[k]) continue;
      const k2::TripRecord& t = feed.trips[k];
      route_service_patterns[trip_text(lookup.route_ids, t.route_index)][trip_text(lookup.service_ids, t.service_index)]
          .insert(*fingerprints[k]);
    }
  }

  // True when two services active on the date carry a trip of the same pattern.
  bool shares_trip(const ViewMap<Fingerprints>& patterns, const std::vector<std::string_view>& services) const {
    Fingerprints seen;
    for (std::string_view service : services) {
      auto it = patterns.find(service);
      if (it == patterns.end()) continue;
      for (std::uint64_t fp : it->second) {
        if (!seen.insert(fp).second) return true;
      }
    }
    return false;
  }

  void check_route(std::string_view route, const std::vector<std::string_view>& services) {
    date_services.clear();
    for (std::string_view service : services) {
      const ServiceDates* dates = service_dates(derived.calendar_bitmap, service);
      if (!dates) continue;
      for (std::uint32_t d : *dates) date_services[d].push_back(service);
    }
    auto patterns = route_service_patterns.find(route);
    if (patterns == route_service_patterns.end()) return;
    std::vector<ConflictDay> plain;
    std::vector<ConflictDay> exception;
    const k2::CalendarDatesIndex& cd = feed.calendar_dates;
    for (const auto& [date, active] : date_services) {
      if (active.size() < 2 || !shares_trip(patterns->second, active)) continue;
      const bool listed = std::any_of(active.begin(), active.end(), [&](std::string_view s) {
        return listed_on(cd.added_dates, s, date) || listed_on(cd.removed_dates, s, date);
      });
      // The list follows the route's services, already in byte order.
      (listed ? exception : plain).push_back({date, join_texts(active, "+")});
    }
    auto by_date = [](const ConflictDay& a, const ConflictDay& b) { return a.date < b.date; };
    std::sort(plain.begin(), plain.end(), by_date);
    std::sort(exception.begin(), exception.end(), by_date);
    if (!plain.empty()) report_plain(route, plain);
    if (!exception.empty()) report_exceptions(route, exception);
  }

  void report_plain(std::string_view route, const std::vector<ConflictDay>& days) {
    const std::string n = std::to_string(days.size());
    const std::vector<std::uint32_t> dates = dates_of(days);
    Notice notice = make_k6_notice(
        counter, "OPR_019", EntityType::Route, std::string(route), std::string(route), "trips.txt", std::nullopt,
        std::nullopt, n, "≤ 1/day",
        "'" + std::string(route) + "' hattında " + n + " günde birden fazla aktif servis var. Örnek tarihler: " +
            join_dates(dates, 3, ", ") + ".",
        "Her takvim günü için yalnızca bir servis aktif olacak şekilde düzenleyin.");
    notice.set_detail("conflict_day_count", n);
    notice.set_detail("sample_dates", join_dates(dates, 10, ","));
    notice.set_detail("active_service_patterns", combination_summary(days));
    notices.push_back(std::move(notice));
  }

  void report_exceptions(std::string_view route, const std::vector<ConflictDay>& days) {
    const std::string n = std::to_string(days.size());
    const std::vector<std::uint32_t> dates = dates_of(days);
    std::string samples;
    for (std::size_t i = 0; i < days.size() && i < 3; ++i) {
      if (i) samples += "; ";
      samples += std::to_string(days[i].date) + " (" + join_texts(date_services.at(days[i].date), ", ") + ")";
    }
    Notice notice = make_k6_notice(
        counter, "OPR_020", EntityType::Route, std::string(route), std::string(route), "trips.txt", std::nullopt,
        std::nullopt, n, "≤ 1/day",
        "'" + std::string(route) + "' hattında " + n +
            " exception gününde birden fazla aktif servis var — override çakışması riski. Örnek tarihler "
            "(parantezde çakışan çalışma takvimleri): " +
            samples + ".",
        "Override günlerinde base servisi calendar_dates.txt ile kaldırın (exception_type=2).");
    notice.set_detail("conflict_day_count", n);
    notice.set_detail("sample_dates", join_dates(dates, 10, ","));
    notice.set_detail("sample_dates_detail", samples);
    notice.set_detail("active_service_patterns", combination_summary(days));
    notices.push_back(std::move(notice));
  }

  void run(const ValidationConfig& config) {
    build_frame();
    for (const auto& [route, services] : multi_service_routes) check_route(route, services);
    for (const CalendarOverrideRule& rule : config.calendar_override_rules) {
      check_calendar_override_rule(rule, derived.calendar_bitmap, notices, counter);
    }
    check_service_pattern_infos(feed, derived, config, notices, counter);
  }
};

}  // namespace

std::uint64_t trip_pattern_fingerprint(const k2::TripRecord& trip, const k2::TripLookup& lookup,
                                       std::span<const k2::StopTimeRow> rows, const k2::StopTimesIndex& st) {
  std::string bytes;
  append_u32_le(bytes, trip.direction_id ? *trip.direction_id : 0xFFFFFFFFu);
  if (trip.short_name_index != 0) bytes += trip_text(lookup.trip_short_names, trip.short_name_index);
  bytes.push_back(static_cast<char>(0xFF));
  const std::uint32_t departure = rows.empty() ? k2::common::kTimeAbsent : rows.front().departure_time;
  append_u32_le(bytes, is_usable_time(departure) ? departure : 0xFFFFFFFFu);
  for (const k2::StopTimeRow& row : rows) {
    bytes += row_stop_id(st, row);
    bytes.push_back(static_cast<char>(0xFF));
  }
  return siphash13(bytes);
}

NoticeList calendar_override(const FeedTables& feed, const DerivedData& derived, const ValidationConfig& config,
                             const K6Index& index) {
  StageTimer timer("K6::calendar_override");
  NoticeList notices;
  std::uint32_t counter = 0;
  OverrideTask task{feed, derived, index, notices, counter, {}, {}, {}, {}};
  task.run(config);
  timer.end();
  return notices;
}

}  // namespace quellard::k6
