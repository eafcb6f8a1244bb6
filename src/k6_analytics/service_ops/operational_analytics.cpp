// The task "K6::operational_analytics": its frame, trips with too few stops and stops visited again within a
// trip, then the service-activity, accessibility and vehicle-block checks in their fixed order.
#include <algorithm>
#include <iterator>
#include <optional>

#include "core/notice_cap.hpp"
#include "core/stage_timer.hpp"
#include "core/worker_pool.hpp"
#include "k6_analytics/geo_speed/geo_common.hpp"
#include "k6_analytics/k6.hpp"
#include "k6_analytics/lookups.hpp"
#include "k6_analytics/service_ops/service_ops.hpp"
#include "k6_analytics/tasks.hpp"
#include "k6_analytics/entity_place.hpp"

namespace quellard::k6 {

namespace {

struct StopPatternFrame {
  const k2::FeedTables& feed;
  const K6Index& index;
  const k2::StopTimesIndex& st;
  const StopTable& stops;

  // By run: the route of its trip's last trips.txt record, or kNone; filled for the first finding that names one.
  std::vector<std::uint32_t> run_routes{};

  // The route of the run's trip, or the trip_id for a trip that trips.txt does not list.
  std::string_view route_label(std::size_t run) {
    if (run_routes.size() != index.trip_runs.size()) {
      run_routes.assign(index.trip_runs.size(), K6Index::kNone);
      for (std::size_t k = 0; k < index.record_run.size(); ++k) {
        if (index.record_run[k] != K6Index::kNone) run_routes[index.record_run[k]] = feed.trips[k].route_index;
      }
    }
    const std::uint32_t route = run_routes[run];
    return route == K6Index::kNone ? index.trip_runs[run].first : trip_text(feed.trip_lookup.route_ids, route);
  }
  std::string_view stop_label(std::string_view stop_id) const { return stops.name(stop_id).value_or(stop_id); }
  // "08:05 " from the first row's departure (`first_departure`, the run's, which the stop patterns hold: the rows
  // are read only without one), else its arrival; empty when neither is a time.
  static std::string time_label(std::span<const k2::StopTimeRow> rows, std::uint32_t first_departure) {
    std::uint32_t t = first_departure;
    if (t == K6Index::kNoDeparture) {
      if (rows.empty()) return {};
      t = rows.front().arrival_time;
      if (!is_usable_time(t)) return {};
    }
    return hours_minutes_text(t) + " ";
  }
  std::string_view named_stop(const k2::StopTimeRow& row) const { return row_stop_id(st, row); }
};

void check_short_trips(StopPatternFrame& frame, const K6Index& index, NoticeSink& findings) {
  StageTimer timer("K6::opr::opr_006");
  for (std::size_t k = 0; k < index.trip_runs.size(); ++k) {
    const auto& [trip_id, rows] = index.trip_runs[k];
    if (rows.size() >= 2) continue;
    const std::optional<std::uint64_t> line = rows.size() == 1 ? std::optional<std::uint64_t>(frame.st.line(rows[0]))
                                                               : std::nullopt;
    raise_at(findings, {.type = EntityType::Trip, .id = trip_id, .file = "stop_times.txt", .line = line},
             {.rule = "OPR_006",
              .observed = [&] { return std::to_string(rows.size()); },
              .expected = "≥ 2",
              .lazy_args = {{"route", [&] { return std::string(frame.route_label(k)); }}}});
  }
  timer.end();
}

struct Occurrence {
  std::uint32_t count = 0;
  std::size_t last_position = 0;
  bool apart = false;  // two visits with another stop between them
};

void check_repeated_stops(StopPatternFrame& frame, const K6Index& index, const StopPatterns& patterns,
                          NoticeSink& findings) {
  StageTimer timer("K6::opr::opr_007");
  // The repeated stop of a trip follows from its stops alone, the rows lying in stop_sequence order: it is found
  // for the first trip of each stop pattern, the patterns in parts on the pool, and the findings are raised in the
  // order of the trips. A stop goes by its place in the intern table, which holds each stop_id once.
  const auto& intern = frame.st.stop_intern;
  const auto& trips = index.trip_runs;
  constexpr std::size_t kPatternsPerPart = 2048;
  const std::size_t parts = (patterns.count + kPatternsPerPart - 1) / kPatternsPerPart;
  // A stop the trip calls at again after other stops, and how many times it calls there.
  struct Repeat {
    std::uint32_t stop = 0;
    std::uint32_t count = 0;
  };
  std::vector<std::optional<Repeat>> pattern_repeats(patterns.count);
  run_on_pool(parts, [&](std::size_t part) {
    std::vector<Occurrence> occurrences(intern.size());
    std::vector<std::uint32_t> stops_called;
    std::vector<const k2::StopTimeRow*> ordered;
    const std::size_t end = std::min<std::size_t>(patterns.count, (part + 1) * kPatternsPerPart);
    for (std::size_t pattern = part * kPatternsPerPart; pattern < end; ++pattern) {
      const auto& rows = trips[patterns.first_runs[pattern]].second;
      ordered.clear();
      for (const k2::StopTimeRow& row : rows) {
        if (!frame.named_stop(row).empty()) ordered.push_back(&row);
      }
      for (std::size_t p = 0; p < ordered.size(); ++p) {
        Occurrence& o = occurrences[ordered[p]->stop_index];
        if (o.count == 0) stops_called.push_back(ordered[p]->stop_index);
        if (o.count > 0 && p - o.last_position >= 2) o.apart = true;
        ++o.count;
        o.last_position = p;
      }
      const bool has_terminal = !ordered.empty() && ordered.front()->stop_index == ordered.back()->stop_index;
      const std::uint32_t terminal = has_terminal ? ordered.front()->stop_index : 0;
      std::optional<std::uint32_t> reported;
      for (std::uint32_t stop : stops_called) {
        const Occurrence& o = occurrences[stop];
        if (o.count < 2 || !o.apart || (has_terminal && stop == terminal)) continue;
        if (!reported || std::string_view(intern[stop]) < std::string_view(intern[*reported])) reported = stop;
      }
      if (reported) pattern_repeats[pattern] = Repeat{*reported, occurrences[*reported].count};
      for (std::uint32_t stop : stops_called) occurrences[stop] = Occurrence{};
      stops_called.clear();
    }
  });
  // Raised in trip order; only the findings the cap lets in make their texts.
  for (std::size_t k = 0; k < trips.size(); ++k) {
    const std::optional<Repeat>& repeat = pattern_repeats[patterns.of_run[k]];
    if (!repeat) continue;
    const auto& [trip_id, rows] = trips[k];
    const std::string_view reported_id = intern[repeat->stop];
    const auto count = [&] { return std::to_string(repeat->count); };
    Notice* notice = raise_at(
        findings, {.type = EntityType::Trip, .id = trip_id, .file = "stop_times.txt"},
        {.rule = "OPR_007",
         .observed = [&] { return count() + "× repeat"; },
         .args = {{"stop_id", reported_id}},
         .lazy_args = {{"route", [&] { return std::string(frame.route_label(k)); }},
                       {"dep_suffix", [&] { return StopPatternFrame::time_label(rows, patterns.first_departures[k]); }},
                       {"stop_name", [&] { return std::string(frame.stop_label(reported_id)); }},
                       {"count", count}}});
    if (!notice) continue;
    std::string stops;
    for (const k2::StopTimeRow& row : rows) {
      const std::string_view stop = frame.named_stop(row);
      if (stop.empty()) continue;
      if (!stops.empty()) stops += ",";
      stops += stop;
    }
    notice->set_detail("dup_stop", std::string(reported_id));
    notice->set_detail("stops", std::move(stops));
  }
  timer.end();
}

}  // namespace

void operational_analytics_body(const k2::FeedTables& feed, const k5::DerivedData& derived, const K6Index& index,
                                std::uint32_t today, NoticeSink& findings, SharedStopPatterns* shared_patterns) {
  // Asked for first: the tasks that start later find them numbered.
  const std::shared_ptr<const StopPatterns> patterns = stop_patterns_of(shared_patterns, index.trip_runs);
  const bool feed_not_started =
      earliest_date_after(feed.is_gtfs_jp.value_or(false), derived.calendar_bitmap, today).first;
  {
    StopPatternFrame frame{.feed = feed, .index = index, .st = feed.stop_times, .stops = index.stops};
    check_short_trips(frame, index, findings);
    check_repeated_stops(frame, index, *patterns, findings);
  }
  OperationalContext context{.feed = feed,
                             .derived = derived,
                             .index = index,
                             .today = today,
                             .feed_not_started = feed_not_started,
                             .findings = findings};
  if (derived.calendar_complete) {
    check_service_activity(context);
    check_upcoming_service(context);
  }
  check_trip_wheelchair_coverage(feed, findings);
  check_stop_wheelchair_coverage(feed, findings);
  check_block_route_types(feed, findings);
  check_block_overlaps(feed, index, derived, findings);
  check_trip_wheelchair_share(feed, findings);
}

NoticeList operational_analytics(const FeedTables& feed, const DerivedData& derived, const ValidationConfig&,
                                 const K6Index& index, const std::uint32_t& today, SharedStopPatterns* patterns) {
  StageTimer timer("K6::operational_analytics");
  NoticeList notices;
  NoticeSink findings(kK6Findings, notices);
  operational_analytics_body(feed, derived, index, today, findings, patterns);
  timer.end();
  return notices;
}

}  // namespace quellard::k6
