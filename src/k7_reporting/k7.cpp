#include "k7_reporting/k7.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "core/stage_timer.hpp"
#include "core/worker_pool.hpp"
#include "k7_reporting/dedup.hpp"
#include "k7_reporting/name_index.hpp"
#include "k7_reporting/report_assembly.hpp"
#include "k7_reporting/report_sections.hpp"

namespace quellard::k7 {

namespace {

std::optional<std::string_view> opt_view(const std::optional<std::string>& s) {
  return s ? std::optional<std::string_view>(*s) : std::nullopt;
}

std::vector<AgencySummarySource> agency_summary_sources(const std::vector<k2::AgencyRecord>& agencies) {
  std::vector<AgencySummarySource> out;
  out.reserve(agencies.size());
  for (const k2::AgencyRecord& a : agencies) {
    out.push_back({a.agency_name, a.agency_url, a.agency_timezone, opt_view(a.agency_id), opt_view(a.agency_lang),
                   opt_view(a.agency_phone), opt_view(a.agency_email), opt_view(a.agency_fare_url)});
  }
  return out;
}

std::vector<FeedInfoSummarySource> feed_info_summary_sources(const std::vector<k2::FeedInfoRecord>& feed_info) {
  std::vector<FeedInfoSummarySource> out;
  out.reserve(feed_info.size());
  for (const k2::FeedInfoRecord& f : feed_info) {
    out.push_back({f.feed_publisher_name, f.feed_publisher_url, f.feed_lang, opt_view(f.feed_version),
                   opt_view(f.feed_contact_email), opt_view(f.feed_contact_url)});
  }
  return out;
}

// A step whose timing line is written later, so that the lines keep the order of the steps' roles whatever the
// order they run in; its timeline span is written as it ends. A step run in two goes counts both.
struct DeferredStep {
  std::string_view name;
  long long ms = 0;
  template <class F>
  void run(F&& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    ms += StageTimer::ms_since(start);
    StageTimer::report_span(name, start, std::chrono::steady_clock::now());
  }
  void report() const { StageTimer::report(name, ms); }
};

// The findings the bound left out that the report weighs: all but those of a rule whose every listed finding
// follows from a padded id alone, which are taken to follow from it too (the suppression judges only what it sees).
LostCounts lost_beside_derivatives(std::span<const Notice> notices, std::span<const std::uint8_t> derivatives,
                                   const LostCounts& lost) {
  LostCounts weighed = lost;
  if (lost.empty() || derivatives.empty()) return weighed;
  std::map<std::string_view, bool> all_derived;  // by rule of `lost` listed: whether no listed one stands
  for (std::size_t i = 0; i < notices.size(); ++i) {
    if (!lost.contains(notices[i].rule_id)) continue;
    auto [it, added] = all_derived.try_emplace(notices[i].rule_id, true);
    if (i >= derivatives.size() || !derivatives[i]) it->second = false;
  }
  for (const auto& [rule, derived] : all_derived) {
    if (derived) weighed.erase(weighed.find(rule));
  }
  return weighed;
}

}  // namespace

K7Output k7_report(std::vector<Notice> notices, K7Inputs in) {
  const k2::FeedTables& feed = in.feed;
  const bool coverage = coverage_complete(in.partial);
  K7Output out;
  ReportParts parts;
  LostCounts weighed_lost;  // what the verdict, the scores and the counts take of capped_totals
  {
    StageTimer timer("K7-reporting");
    // The feed's own metrics read only the typed feed, so they are built beside the steps over the notices.
    ReportMetrics feed_metrics;
    run_side_by_side(
        [&] {
          // The derivatives are only flagged: the dedup drops them as it puts the list in order, so that the
          // notices move once. Trip findings take their service from their trips.txt row first, where that row is
          // their trip's only one; the rest after the dedup, in the walk that marks the whitespace flags and gives
          // the notices their final ids, from a map of every trip made beside the two steps when many want one.
          DeferredStep suppress{"K7::suppress_whitespace_derivatives"}, fill{"K7::fill_service_ids"},
              dedup{"K7::dedup"};
          std::optional<TripServices> services;
          std::vector<std::uint8_t> derivatives;
          const auto suppress_and_dedup = [&] {
            suppress.run([&] {
              derivatives = flag_whitespace_derivatives(notices, feed, in.whitespace_joins, std::move(in.withheld),
                                                        in.known_ids);
              weighed_lost = lost_beside_derivatives(notices, derivatives, in.capped_totals);
            });
            dedup.run([&] { notices = dedup_notices(std::move(notices), derivatives); });
          };
          // No two trips share an id when the attribution's map of trip ids, if built, holds every trip.
          const auto& trip_ids = in.agency_context.trip_routes;
          std::size_t wanting = 0;
          fill.run([&] {
            wanting = fill_service_ids_by_line(notices, feed, trip_ids && trip_ids->size() == feed.trips.size());
          });
          if (wanting > 0 && wanting >= feed.trips.size() / 4) {
            run_side_by_side(suppress_and_dedup, [&] {
              StageTimer t("K7::trip_services");
              services.emplace(map_trip_services(feed));
            });
          } else {
            suppress_and_dedup();
          }
          fill.run([&] {
            // The suppression and the dedup only drop notices: none wants a service that did not before them.
            fill_service_ids(
                notices, feed, services ? &*services : nullptr,
                [](Notice& n, std::size_t position) {
                  mark_whitespace_details(n);
                  renumber_notice_id(n, position);
                },
                wanting == 0);
          });
          // The lines come in the order of the steps' roles.
          for (const DeferredStep* step : {&suppress, &fill, &dedup}) step->report();
        },
        [&] { feed_metrics = in.feed_metrics ? std::move(*in.feed_metrics) : build_feed_metrics(&feed, &in.derived); });
    // The breakdown tallies the notices, and lists them by agency, beside the sections, which only read them.
    const std::span<const Notice> listed(notices);
    ReportSectionsResult sections;
    run_side_by_side(
        [&] {
          StageTimer t("K7::agency_breakdown");
          out.attribution = make_breakdown_attribution(std::move(in.agency_context));
          parts.agency_breakdown = tally_agency_breakdown(listed, feed, *out.attribution, nullptr, &weighed_lost, true);
        },
        [&] {
          StageTimer sections_timer("K7::sections");
          sections = build_report_sections(std::move(notices), std::move(feed_metrics), std::move(in.file_stats),
                                           coverage, &weighed_lost, true);
        });
    parts.notices = std::move(sections.notices);
    parts.reports = std::move(sections.reports);
    parts.metrics = std::move(sections.metrics);
    // The name index and the feed summary only read the notices and the feed, each filling a part of its own.
    const auto feed_summary = [&] {
      parts.feed_summary = build_feed_summary(agency_summary_sources(feed.agency),
                                              feed_info_summary_sources(feed.feed_info));
    };
    if (in.with_name_index) {
      run_side_by_side(
          [&] {
            StageTimer t("K7::name_index");
            parts.name_index = build_name_index(feed, parts.notices, name_index_restricted(feed.trips.size()));
          },
          feed_summary);
    } else {
      feed_summary();
    }
  }
  parts.partial = std::move(in.partial);
  for (const auto& [rule, found] : in.capped_totals) parts.capped_totals.emplace(rule, found.count);
  StageTimer assemble_timer("assemble");
  out.report = assemble_report(std::move(parts));
  return out;
}

}  // namespace quellard::k7
