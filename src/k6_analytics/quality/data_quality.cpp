// The task "K6::data_quality": the feed as a whole, step by step, each step under its own gate.
#include <algorithm>
#include <cmath>
#include <set>

#include <fmt/format.h>

#include "core/notice_cap.hpp"
#include "core/text.hpp"
#include "core/stage_timer.hpp"
#include "i18n/turkish_values.hpp"
#include "k2_file_validation/common/text_case.hpp"
#include "k6_analytics/k6.hpp"
#include "k6_analytics/lookups.hpp"
#include "k6_analytics/quality/feed_checks.hpp"
#include "k6_analytics/quality/words.hpp"
#include "k6_analytics/entity_place.hpp"

namespace quellard::k6 {

namespace feed_checks {

namespace {

// Built once in data_quality_body and passed by reference to the local checks. Apart from today it
// holds only references, so it must not outlive that call. A today of 0 stands for no reference
// date, as active_service shows.
struct Context {
  const FeedTables& feed;
  const k5::CalendarBitmap& calendar;
  const ValidationConfig& config;
  std::uint32_t today;
  const FileAvailability& availability;
  NoticeSink& findings;
};

// Absent and empty count alike as no text; white space alone still counts as text, unlike in
// blank_cell, which trims first.
bool has_text(const k2::OptString& s) { return s && !s->empty(); }

// Rounds to a whole number for display only. The limits are tested on the unrounded ratio, so a
// share of 0.804 is reported although it reads 80.
std::string percent_text(double percent) { return fmt::format("{:.0f}", percent); }

// Dereferences source_url unchecked: the caller has to make sure it is set and not empty.
void publishing_url(Context& ctx) {
  const std::string& url = *ctx.config.source_url;
  // The query and fragment are cut off before the ending is judged, and ASCII letters are lowered,
  // so "feed.ZIP?v=2" is tested as "feed.zip" and passes. Without a "?" or "#" the whole URL is
  // kept.
  std::string path(url.substr(0, url.find_first_of("?#")));
  for (char& c : path) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (path.size() >= 4 && path.ends_with(".zip")) return;
  raise_at(ctx.findings, {.file = "source_url"},
           {.rule = "ARC_028",
            .field = "source_url",
            .observed = url,
            .expected = i18n::turkish::kPermanentZipUrl,
            .args = {{"url", url}}});
}

void stop_name_practices(Context& ctx) {
  ViewMap<const k2::StopRecord*> by_id;
  // The map lets each stop find its parent without a second scan. When a stop_id is repeated, the
  // last record with it is the one found as parent.
  for (const k2::StopRecord& stop : ctx.feed.stops) by_id.insert_or_assign(std::string_view(stop.stop_id), &stop);
  for (const k2::StopRecord& stop : ctx.feed.stops) {
    if (!stop.stop_name) continue;
    const std::string lower = k2::common::lower_case_full(*stop.stop_name);
    // The two exceptions must equal the whole lowered name; a longer name that merely contains
    // "union station" still goes through the word test.
    if ((has_word(lower, "stop") || has_word(lower, "station")) && lower != "central station" &&
        lower != "union station") {
      raise_at(ctx.findings, at_stop(stop), {.rule = "STP_040", .field = "stop_name", .observed = *stop.stop_name});
    }
    // The parent is read from the raw cell and trimmed, so a missing column, an empty cell and a
    // cell of white space all end the work for this stop.
    const std::optional<std::string_view> cell = stop.row.get("parent_station");
    if (!cell) continue;
    const std::string_view parent_id = trim_white_space(*cell);
    if (parent_id.empty()) continue;
    auto parent = by_id.find(parent_id);
    // A parent that is unknown or has no name gives nothing to compare with, so it is passed over
    // without a finding.
    if (parent == by_id.end() || !parent->second->stop_name) continue;
    const std::string& parent_name = *parent->second->stop_name;
    // Both names are lowered and the parent's may stand anywhere in the stop's: with parent
    // "Main", the name "main platform 2" passes and "Platform 2" is reported.
    if (lower.find(k2::common::lower_case_full(parent_name)) != std::string::npos) continue;
    raise_at(ctx.findings, at_stop(stop),
             {.rule = "STP_041",
              .field = "stop_name",
              .observed = *stop.stop_name,
              .expected = [&] { return i18n::turkish::must_contain(parent_name); },
              .args = {{"parent_name", parent_name}}});
  }
}

void active_service(Context& ctx) {
  bool active = false;
  if (ctx.today == 0) {
    // With no date to compare against, one calendar entry is enough, even one that holds no dates.
    active = !ctx.calendar.empty();
  } else {
    // Only the last element of each entry is looked at, which relies on the dates being in
    // ascending order. A service whose last date is today still counts as active.
    active = std::any_of(ctx.calendar.begin(), ctx.calendar.end(),
                         [&](const auto& entry) { return !entry.second.empty() && entry.second.back() >= ctx.today; });
  }
  if (active) return;
  raise_at(ctx.findings, {.file = "calendar.txt"}, {.rule = "DQ_005"});
}

void shapeless_trips(Context& ctx, const ViewSet& location_only) {
  std::uint64_t considered = 0, shapeless = 0;
  for (const k2::TripRecord& trip : ctx.feed.trips) {
    // Trips in location_only are left out of both counts, so they neither raise nor lower the
    // ratio.
    if (location_only.contains(std::string_view(trip.trip_id))) continue;
    ++considered;
    // An index of 0 is how a trip without a shape is recognised here.
    if (trip.shape_index == 0) ++shapeless;
  }
  if (considered == 0) return;
  const double ratio = static_cast<double>(shapeless) / static_cast<double>(considered);
  // The limit itself is allowed: 4 shapeless trips of 5 give 0.8 and no finding, while 5 of 6 give
  // 0.833 and are reported as 83%.
  if (ratio <= 0.8) return;
  const std::string percent = percent_text(ratio * 100);
  raise_at(ctx.findings, {.file = "trips.txt"},
           {.rule = "DQ_006", .observed = percent + "%", .expected = "≤ %80", .args = {{"percent", percent}}});
}

// The number of agencies picks the rule. With none or one, each route lacking an agency_id gets
// its own RTS_025; with six or more, a single DQ_012 is raised for the feed; from two to five
// nothing is reported.
void agencies_of_routes(Context& ctx) {
  const std::size_t agencies = ctx.feed.agency.size();
  if (agencies <= 1) {
    for (const k2::RouteRecord& route : ctx.feed.routes) {
      if (route.agency_id && !trim_white_space(*route.agency_id).empty()) continue;
      // Falls back straight to route_id, without trying the long name as described_label does.
      const std::string& label = has_text(route.route_short_name) ? *route.route_short_name : route.route_id;
      raise_at(ctx.findings, at_route(route), {.rule = "RTS_025", .field = "agency_id", .args = {{"route", label}}});
    }
  } else if (agencies >= 6) {
    for (const k2::RouteRecord& route : ctx.feed.routes) {
      // One route with an agency_id present is enough to drop the finding; the value is not
      // trimmed or looked up here.
      if (route.agency_id) return;
    }
    raise_at(ctx.findings, {.file = "agency.txt"},
             {.rule = "DQ_012", .args = {{"agencies", std::to_string(agencies)}}});
  }
}

// The label of DQ_003 and DQ_004: short name, else long name, else route_id.
const std::string& described_label(const k2::RouteRecord& route) {
  if (has_text(route.route_short_name)) return *route.route_short_name;
  if (has_text(route.route_long_name)) return *route.route_long_name;
  return route.route_id;
}

// Reads the raw cell by column name, so one function serves both rules, and a missing column
// counts as blank for each route.
bool blank_cell(const k2::RouteRecord& route, std::string_view column) {
  const std::optional<std::string_view> cell = route.row.get(column);
  return !cell || trim_white_space(*cell).empty();
}

// DQ_003 and DQ_004: a route whose `column` is blank, one finding each.
void blank_route_cells(Context& ctx, std::string_view rule, std::string_view column) {
  for (const k2::RouteRecord& route : ctx.feed.routes) {
    // A route without a route_id is skipped, since that id is what the finding shows as observed.
    if (route.route_id.empty() || !blank_cell(route, column)) continue;
    raise_at(ctx.findings, at_route(route),
             {.rule = rule, .field = column, .observed = route.route_id, .args = {{"label", described_label(route)}}});
  }
}

void null_island_stops(Context& ctx) {
  std::uint64_t count = 0;
  for (const k2::StopRecord& stop : ctx.feed.stops) {
    if (stop.stop_id.empty() || !stop.stop_lat || !stop.stop_lon) continue;
    // Both coordinates must lie strictly within one degree of zero: 0.5 and -0.9 count, but 0.2
    // and 32.5 do not, nor does exactly 1.0. Stops missing either coordinate were skipped above.
    if (std::fabs(*stop.stop_lat) < 1.0 && std::fabs(*stop.stop_lon) < 1.0) ++count;
  }
  if (count == 0) return;
  const std::string stops = std::to_string(count);
  raise_at(ctx.findings, {.file = "stops.txt"},
           {.rule = "DQ_017", .field = "stop_lat/stop_lon", .observed = stops, .args = {{"stops", stops}}});
}

void dominant_stop_name(Context& ctx) {
  ViewMap<std::uint32_t> counts;
  std::uint64_t named = 0;
  for (const k2::StopRecord& stop : ctx.feed.stops) {
    if (!stop.stop_name) continue;
    ++named;
    // Names are counted exactly as written, so a difference in case or spacing makes a separate
    // name. The keys are views into the stop records, which outlive the map.
    ++counts[std::string_view(*stop.stop_name)];
  }
  // With fewer than five named stops a share says little; this also keeps the division below from
  // ever meeting zero.
  if (named < 5) return;
  std::string_view top;
  std::uint32_t top_count = 0;
  for (const auto& [name, count] : counts) {
    // A tie goes to whichever name the map yields last. That cannot affect a finding, because a
    // name holding more than 80% of the stops has no equal.
    if (count >= top_count) {
      top = name;
      top_count = count;
    }
  }
  const double share = static_cast<double>(top_count) / static_cast<double>(named);
  if (share <= 0.8) return;
  raise_at(ctx.findings, {.file = "stops.txt"},
           {.rule = "DQ_022",
            .field = "stop_name",
            .observed = percent_text(share * 100) + "%",
            .expected = "≤80%",
            .args = {{"count", std::to_string(top_count)}, {"stops", std::to_string(named)}, {"name", top}}});
}

void recommended_files(Context& ctx, bool stop_times_present) {
  const FeedTables& feed = ctx.feed;
  const std::set<std::string>* present = ctx.availability.present_files;
  // When the set of present files is known it decides alone, so a file that is there but has no
  // records is not missing. Without the set, having no records stands in for absence.
  auto missing = [&](const char* file, bool no_records) { return present ? !present->contains(file) : no_records; };
  // In GTFS a value of 1 means no continuous stopping, so it counts the same as an absent value.
  auto continuous = [](const k2::OptU32& v) { return v && (*v == 0 || *v == 2 || *v == 3); };
  bool shapes_wanted = feed.stop_times.continuous.empty() && missing("shapes.txt", feed.shapes.empty());
  for (const k2::RouteRecord& route : feed.routes) {
    if (continuous(route.continuous_pickup) || continuous(route.continuous_drop_off)) shapes_wanted = false;
  }
  // Applies only when stop_times has rows and none of them gave a stop_id; one flex row with a
  // location or location group then withdraws the advice about shapes.
  if (shapes_wanted && stop_times_present && feed.stop_times.stop_id_set.empty()) {
    for (const auto& [line, flex] : feed.stop_times.flex_rows) {
      if (flex && (flex->location_id || flex->location_group_id)) {
        shapes_wanted = false;  // flexible-only service has no paths to draw
        break;
      }
    }
  }
  const bool feed_info_wanted = missing("feed_info.txt", feed.feed_info.empty());
  if (!shapes_wanted && !feed_info_wanted) return;
  // When both files are wanted they share one combined finding, so the feed never gets two notices
  // for this rule.
  if (shapes_wanted && feed_info_wanted) {
    raise_at(ctx.findings, {.file = "shapes.txt/feed_info.txt"}, {.rule = "ARC_020"});
  } else if (shapes_wanted) {
    raise_at(ctx.findings, {.file = "shapes.txt"}, {.rule = "ARC_020.shapes"});
  } else {
    raise_at(ctx.findings, {.file = "feed_info.txt"}, {.rule = "ARC_020.feed_info"});
  }
}

void data_quality_body(const FeedTables& feed, const k5::CalendarBitmap& calendar, const ValidationConfig& config,
                       std::uint32_t today, const FileAvailability& availability, NoticeSink& findings) {
  Context ctx{.feed = feed,
              .calendar = calendar,
              .config = config,
              .today = today,
              .availability = availability,
              .findings = findings};
  // Worked out once here because check_feed_window needs it; a feed not known to be GTFS-JP is
  // treated as not being one.
  const bool not_in_service = earliest_date_after(feed.is_gtfs_jp.value_or(false), calendar, today).first;
  auto runs = [&](const SubCheck& check) { return can_run(availability, check); };
  const bool has_trips = !feed.trips.empty();

  if (config.source_url && !config.source_url->empty()) publishing_url(ctx);
  // STP_041 reads what STP_040 reads.
  if (runs(kStopNamePractices[0]) && config.stop_name_best_practices) stop_name_practices(ctx);
  if (runs(kActiveService) && has_trips) active_service(ctx);
  {
    const ViewSet location_only = location_only_trip_ids(feed);
    // Requires at least one trip outside location_only, so a feed made up wholly of such trips is
    // never judged on shapes.
    const bool some_fixed_trip = std::any_of(feed.trips.begin(), feed.trips.end(), [&](const k2::TripRecord& t) {
      return !location_only.contains(std::string_view(t.trip_id));
    });
    if (has_trips && runs(kShapelessTrips) && some_fixed_trip) shapeless_trips(ctx, location_only);
  }
  if (has_trips && runs(kNoStopTimes) && feed.stop_times.row_count == 0) {
    raise_at(ctx.findings, {.file = "stop_times.txt"}, {.rule = "DQ_009", .observed = i18n::turkish::kNoStopTimes});
  }
  const bool stop_times_present = feed.stop_times.row_count != 0;
  // Exactly one stop is reported; an empty stop list yields nothing here.
  if (runs(kOneStop) && feed.stops.size() == 1) {
    raise_at(ctx.findings, {.file = "stops.txt"}, {.rule = "DQ_011", .observed = "1", .expected = "≥ 2"});
  }
  // RTS_025 reads what DQ_012 reads.
  if (runs(kAgenciesOfRoutes[0])) agencies_of_routes(ctx);
  if (runs(kFewTrips) && (feed.trips.size() == 1 || feed.trips.size() == 2)) {
    const std::string n = std::to_string(feed.trips.size());
    raise_at(ctx.findings, {.file = "trips.txt"},
             {.rule = "DQ_013", .observed = n, .expected = "≥ 3", .args = {{"trips", n}}});
  }
  // Keeps a feed with no agencies, routes, trips or stops from being told about recommended files.
  const bool feed_content = !feed.agency.empty() || !feed.routes.empty() || !feed.trips.empty() || !feed.stops.empty();
  if (runs(kBlankRouteCells[0])) blank_route_cells(ctx, "DQ_003", "route_desc");
  if (runs(kBlankRouteCells[1])) blank_route_cells(ctx, "DQ_004", "route_url");
  if (runs(kNullIsland)) null_island_stops(ctx);
  // The window's checks with and without today read the same file.
  if (runs(kFeedWindow[0])) check_feed_window(feed, config, today, not_in_service, findings);
  if (runs(kDominantStopName)) dominant_stop_name(ctx);
  // Has no gate at this point because the function tests availability for each file on its own.
  check_duplicate_keys(feed, availability, findings);
  if (feed_content) recommended_files(ctx, stop_times_present);
}

}  // namespace

}  // namespace feed_checks

std::span<const SubCheck> feed_checks::data_quality_checks() {
  using namespace feed_checks;
  // Built on the first call and never changed afterwards, so the returned span stays valid for
  // later callers; the language makes this initialisation thread-safe.
  static const std::vector<SubCheck> checks = [] {
    std::vector<SubCheck> all;
    auto add = [&](std::span<const SubCheck> some) { all.insert(all.end(), some.begin(), some.end()); };
    add(kStopNamePractices);
    for (const SubCheck& one :
         {kActiveService, kShapelessTrips, kFewTrips, kNoStopTimes, kOneStop, kNullIsland, kDominantStopName}) {
      all.push_back(one);
    }
    add(kAgenciesOfRoutes);
    add(kBlankRouteCells);
    add(kFeedWindowToday);
    add(kFeedWindow);
    add(kDuplicateKeys);
    add(kRecommendedFiles);
    return all;
  }();
  return checks;
}

NoticeList data_quality(const FeedTables& feed, const DerivedData& derived, const ValidationConfig& config,
                        const std::uint32_t& today, const FileAvailability& availability) {
  StageTimer timer("K6::data_quality");
  NoticeList notices;
  // The sink is bound to notices, so what the checks report through it is what this function
  // returns.
  NoticeSink findings(kK6Findings, notices);
  feed_checks::data_quality_body(feed, derived.calendar_bitmap, config, today, availability, findings);
  return notices;
}

}  // namespace quellard::k6
