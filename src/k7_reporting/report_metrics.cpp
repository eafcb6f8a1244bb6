// The metrics section: entity counts, feed and service spans, trips per service day, GTFS-JP status.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <string_view>

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include "core/text_hash.hpp"
#include "k2_file_validation/feed_tables.hpp"
#include "k3_entity_graph/k3.hpp"
#include "k5_derived/calendar_bitmap.hpp"
#include "k5_derived/k5.hpp"
#include "k7_reporting/report_sections.hpp"

namespace quellard::k7 {

namespace {

using k2::common::TextEqual;
// Counts and look-ups only: the faster hash.
template <class V>
using ViewMap = boost::unordered_flat_map<std::string_view, V, TextHasher, TextEqual>;
using ViewSet = boost::unordered_flat_set<std::string_view, TextHasher, TextEqual>;

constexpr std::uint32_t kU32Max = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

std::uint32_t saturated_u32(std::uint64_t v) { return v > kU32Max ? kU32Max : static_cast<std::uint32_t>(v); }
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > kU64Max - b ? kU64Max : a + b; }
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) { return a != 0 && b > kU64Max / a ? kU64Max : a * b; }

std::uint32_t list_count(std::size_t n) { return static_cast<std::uint32_t>(n); }

// Runs per trip_id over the usable frequencies.txt rows. Seconds and sums are 64-bit and a trip's total saturates
// at the 32-bit count it is kept as, so a long window never wraps into a small count.
ViewMap<std::uint32_t> frequency_runs(const std::vector<k2::FrequencyRecord>& frequencies) {
  ViewMap<std::uint32_t> runs;
  for (const k2::FrequencyRecord& f : frequencies) {
    if (f.trip_id.empty() || !f.start_time || !f.end_time || !f.headway_secs || *f.headway_secs == 0) continue;
    const std::uint64_t start = f.start_time->total_seconds();
    const std::uint64_t end = f.end_time->total_seconds();
    if (end <= start) continue;
    std::uint32_t& total = runs[f.trip_id];
    total = saturated_u32(static_cast<std::uint64_t>(total) + (end - start) / *f.headway_secs);
  }
  return runs;
}

// Each trip id's service, from the first row that carries the id. K3's map of each id's first row names those rows
// without a set of the ids made again: as many ids as rows with one, and every row is its id's first.
std::vector<std::pair<std::string_view, std::string_view>> first_trip_services(const k2::FeedTables& feed,
                                                                               const k3::EntityGraph* graph) {
  std::vector<std::pair<std::string_view, std::string_view>> trip_service;
  const auto add = [&](const k2::TripRecord& t) {
    trip_service.emplace_back(t.trip_id, k2::interned_text(feed.trip_lookup.service_ids, t.service_index));
  };
  if (graph) {
    const std::size_t with_id = static_cast<std::size_t>(std::count_if(
        feed.trips.begin(), feed.trips.end(), [](const k2::TripRecord& t) { return !t.trip_id.empty(); }));
    const bool all_first = graph->trip_ids.size() == with_id;
    for (std::size_t k = 0; k < feed.trips.size(); ++k) {
      const k2::TripRecord& t = feed.trips[k];
      if (t.trip_id.empty()) continue;
      if (!all_first) {
        const auto first = graph->trip_ids.find(std::string_view(t.trip_id));
        if (first == graph->trip_ids.end() || first->second != k) continue;
      }
      add(t);
    }
    return trip_service;
  }
  ViewSet seen_trips;
  seen_trips.reserve(feed.trips.size());
  for (const k2::TripRecord& t : feed.trips) {
    if (!t.trip_id.empty() && seen_trips.insert(t.trip_id).second) add(t);
  }
  return trip_service;
}

void add_feed_metrics(ReportMetrics& m, const k2::FeedTables& feed, const k5::CalendarBitmap* calendar,
                      const k3::EntityGraph* graph) {
  m.stop_count = list_count(feed.stops.size());
  m.route_count = list_count(feed.routes.size());

  // The points name their shape by interned position: each position is looked at once, its text counted once.
  std::vector<std::uint8_t> shape_seen(feed.shape_ids.size() + 1, 0);
  ViewSet shape_texts;
  for (const k2::ShapePoint& p : feed.shapes) {
    std::uint8_t& seen = shape_seen[std::min<std::size_t>(p.shape, feed.shape_ids.size())];
    if (seen) continue;
    seen = 1;
    shape_texts.insert(k2::interned_text(feed.shape_ids, p.shape));
  }
  m.shape_count = list_count(shape_texts.size());

  // Trips per service day are averaged over the days the bitmap holds, a window of a very long calendar.
  std::uint64_t bitmap_days = 0;
  if (calendar) {
    const k5::DateUnion all = k5::union_of_dates(*calendar);
    bitmap_days = all.days;
    m.active_service_days = list_count(all.days);
    m.service_start_date = all.first;
    m.service_end_date = all.last;
    if (!k5::calendar_kept_whole(feed)) {
      const k5::ServiceDayUnion all = k5::service_day_union(feed);
      m.active_service_days = saturated_u32(all.days);
      m.service_start_date = all.first;
      m.service_end_date = all.last;
    }
  }

  if (!feed.feed_info.empty()) {
    const k2::FeedInfoRecord& info = feed.feed_info.front();
    if (info.feed_start_date) m.feed_start_date = info.feed_start_date->number();
    if (info.feed_end_date) m.feed_end_date = info.feed_end_date->number();
  }

  // The first row of a repeated trip_id keeps its service.
  const std::vector<std::pair<std::string_view, std::string_view>> trip_service = first_trip_services(feed, graph);

  const ViewMap<std::uint32_t> runs = frequency_runs(feed.frequencies);
  auto runs_of = [&](std::string_view trip_id) -> std::uint64_t {
    auto it = runs.find(trip_id);
    return it == runs.end() ? 1 : std::max<std::uint64_t>(it->second, 1);
  };

  std::uint64_t trips = 0;
  std::uint64_t trip_days = 0;
  for (auto [trip_id, service] : trip_service) {
    const std::uint64_t n = runs.empty() ? 1 : runs_of(trip_id);
    trips = saturating_add(trips, n);
    if (calendar) {
      auto it = calendar->find(service);
      if (it != calendar->end()) trip_days = saturating_add(trip_days, saturating_mul(it->second.size(), n));
    }
  }
  m.trip_count = saturated_u32(trips);
  m.avg_daily_trips = bitmap_days == 0 ? 0.0 : static_cast<double>(trip_days) / static_cast<double>(bitmap_days);

  m.is_gtfs_jp = feed.is_gtfs_jp.value_or(false);
  switch (feed.gtfs_jp_profile) {
    case GtfsJpProfile::V3: m.gtfs_jp_profile = "v3"; break;
    case GtfsJpProfile::V4: m.gtfs_jp_profile = "v4"; break;
    case GtfsJpProfile::Auto:
      if (m.is_gtfs_jp) m.gtfs_jp_profile = "auto";
      break;
  }
}

}  // namespace

ReportMetrics build_feed_metrics(const k2::FeedTables* feed, const k5::DerivedData* derived,
                                 const k3::EntityGraph* graph) {
  ReportMetrics m;
  if (feed) add_feed_metrics(m, *feed, derived ? &derived->calendar_bitmap : nullptr, graph);
  return m;
}

ReportMetrics complete_metrics(ReportMetrics feed_metrics, std::span<const Notice> notices,
                               std::vector<FileStat> file_stats, bool coverage_complete, double overall_score,
                               const LostCounts* lost) {
  ReportMetrics m = std::move(feed_metrics);
  auto count = [&](RuleClass c, std::uint64_t k) {
    std::uint32_t& n = c == RuleClass::Spec      ? m.spec_notice_count
                       : c == RuleClass::Interop ? m.interop_notice_count
                       : c == RuleClass::Quality ? m.quality_notice_count
                                                 : m.analytics_notice_count;
    n = static_cast<std::uint32_t>(std::min<std::uint64_t>(n + k, UINT32_MAX));
  };
  for (const Notice& n : notices) count(n.rule_class, 1);
  // The findings the bound left out count in their rule's class.
  if (lost) {
    for (const auto& [rule_id, found] : *lost) {
      if (const RuleInfo* rule = lookup_rule(rule_id)) count(rule->rule_class, found.count);
    }
  }
  m.overall_score = overall_score;
  m.coverage_complete = coverage_complete;
  m.file_stats = std::move(file_stats);
  return m;
}

ReportMetrics build_metrics(std::span<const Notice> notices, const k2::FeedTables* feed, const k5::DerivedData* derived,
                            std::vector<FileStat> file_stats, bool coverage_complete, double overall_score) {
  return complete_metrics(build_feed_metrics(feed, derived), notices, std::move(file_stats), coverage_complete,
                          overall_score);
}

}  // namespace quellard::k7
