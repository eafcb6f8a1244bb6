// Letter case of the texts riders read (DQ_018 all capitals, DQ_019 all lower case) and blank trip headsigns
// (DQ_020).
#include <algorithm>
#include <chrono>
#include <map>
#include <memory>

#include <fmt/format.h>
#include <unicode/uchar.h>

#include "core/stage_timer.hpp"
#include "core/text.hpp"
#include "core/worker_pool.hpp"
#include "k6_analytics/k6.hpp"
#include "k6_analytics/shapes_and_stops/shapes_and_stops.hpp"
#include "k6_analytics/entity_place.hpp"

namespace quellard::k6::shapes_and_stops {

namespace {

enum class Case { Upper, Lower };

// Counts the letters of `wanted` case; false as soon as a letter of another case, or without case, turns up.
bool is_all_of_case(std::string_view text, Case wanted, std::size_t min_letters) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t c = decode_utf8_lossy(text, pos);
    if (c >= 'A' && c <= 'Z') {
      if (wanted != Case::Upper) return false;
      ++count;
      continue;
    }
    if (c >= 'a' && c <= 'z') {
      if (wanted != Case::Lower) return false;
      ++count;
      continue;
    }
    if (c < 0xAA) continue;
    const auto u = static_cast<UChar32>(c);
    if (!u_hasBinaryProperty(u, UCHAR_ALPHABETIC)) continue;
    if (!u_hasBinaryProperty(u, wanted == Case::Upper ? UCHAR_UPPERCASE : UCHAR_LOWERCASE)) return false;
    ++count;
  }
  return count >= min_letters;
}

std::optional<std::string_view> trip_headsign(const FeedTables& feed, const k2::TripRecord& trip) {
  const auto& texts = feed.trip_lookup.trip_headsigns;
  if (trip.headsign_index == 0 || trip.headsign_index >= texts.size()) return std::nullopt;
  return std::string_view(texts[trip.headsign_index]);
}

// One letter case: its rule, whose forms word a finding and its remedy for each kind of name (the rule's own form
// words a trip headsign's).
struct CaseTexts {
  std::string_view rule;
  bool (*test)(std::string_view);
  bool route_by_short_name;  // DQ_018 names a route by its label, DQ_019 by its id
  std::string_view stop_form, route_name_form, route_desc_form, stop_headsign_form;
};

// The findings come in stretches, in this order: the stops, the routes' long names, the routes' descriptions, the
// trips (cut into ranges when there are many), the stop_times headsigns. A stretch is counted first and then
// written in its own place of the list, so that the stretches run side by side and the list is sized once.
enum class Kind { Stops, RouteNames, RouteDescs, Trips, StopHeadsigns };

struct Stretch {
  Kind kind;
  std::size_t from = 0, to = 0;
};

using Headsigns = std::vector<std::pair<std::uint64_t, std::string>>;

std::string_view file_of(Kind kind) {
  switch (kind) {
    case Kind::Stops: return "stops.txt";
    case Kind::RouteNames:
    case Kind::RouteDescs: return "routes.txt";
    case Kind::Trips: return "trips.txt";
    case Kind::StopHeadsigns: break;
  }
  return "stop_times.txt";
}

bool is_finding(const FeedTables& feed, const CaseTexts& c, Kind kind, std::size_t i) {
  switch (kind) {
    case Kind::Stops: {
      const k2::StopRecord& stop = feed.stops[i];
      return !stop.stop_id.empty() && stop.stop_name && c.test(*stop.stop_name);
    }
    case Kind::RouteNames:
    case Kind::RouteDescs: {
      const k2::RouteRecord& route = feed.routes[i];
      const k2::OptString& value = kind == Kind::RouteNames ? route.route_long_name : route.route_desc;
      return !route.route_id.empty() && value && c.test(*value);
    }
    case Kind::Trips: {
      const k2::TripRecord& trip = feed.trips[i];
      const std::optional<std::string_view> headsign = trip_headsign(feed, trip);
      return !trip.trip_id.empty() && headsign && c.test(*headsign);
    }
    case Kind::StopHeadsigns: break;
  }
  return true;  // collected already of this case
}

// Hands the finding on item `i` of a stretch of `kind` to `raise` and returns what it returns.
template <class Raise>
auto raise_finding(const FeedTables& feed, const CaseTexts& c, const Headsigns& headsigns, Kind kind, std::size_t i,
                   Raise&& raise) {
  switch (kind) {
    case Kind::Stops: {
      const k2::StopRecord& stop = feed.stops[i];
      return raise(placed_at(at_stop(stop),
                             {.rule = c.rule, .field = "stop_name", .observed = *stop.stop_name, .form = c.stop_form}));
    }
    case Kind::RouteNames:
    case Kind::RouteDescs: {
      const k2::RouteRecord& route = feed.routes[i];
      const bool names = kind == Kind::RouteNames;
      const std::string_view value = names ? *route.route_long_name : *route.route_desc;
      const MessageArgs::Arg named[] = {
          {"route", c.route_by_short_name ? route_label(route) : std::string_view(route.route_id)}};
      return raise(placed_at(at_route(route), {.rule = c.rule,
                                               .field = names ? "route_long_name" : "route_desc",
                                               .observed = std::string(value),
                                               .form = names ? c.route_name_form : c.route_desc_form,
                                               .args = named}));
    }
    case Kind::Trips: {
      const k2::TripRecord& trip = feed.trips[i];
      const std::string_view headsign = *trip_headsign(feed, trip);
      return raise(
          placed_at(at_trip(trip),
                    {.rule = c.rule, .field = "trip_headsign", .observed = std::string(headsign), .form = c.rule}));
    }
    case Kind::StopHeadsigns: break;
  }
  const auto& [line, text] = headsigns[i];
  return raise({.rule = c.rule,
                .entity_type = EntityType::Row,
                .file = "stop_times.txt",
                .line = line,
                .field = "stop_headsign",
                .observed = text,
                .form = c.stop_headsign_form});
}

std::vector<Stretch> stretches_of(const FeedTables& feed, const Headsigns& headsigns) {
  std::vector<Stretch> out{{Kind::Stops, 0, feed.stops.size()},
                           {Kind::RouteNames, 0, feed.routes.size()},
                           {Kind::RouteDescs, 0, feed.routes.size()}};
  // Small enough that a feed whose every trip name makes a finding writes them on every worker: with 4,096 trips a
  // stretch, the national rail profile's 6,400 findings were written by two jobs, while the others waited.
  constexpr std::size_t kTripsPerStretch = 1024;
  const std::size_t trips = feed.trips.size();
  const std::size_t ranges = std::clamp<std::size_t>(trips / kTripsPerStretch, 1, 16);
  for (std::size_t r = 0; r < ranges; ++r) out.push_back({Kind::Trips, trips * r / ranges, trips * (r + 1) / ranges});
  out.push_back({Kind::StopHeadsigns, 0, headsigns.size()});
  return out;
}

// One case's findings counted stretch by stretch; past the cap of a file they can only be made one by one.
struct CasePlan {
  std::vector<Stretch> stretches;
  std::vector<std::vector<std::uint32_t>> found;  // by stretch, the items that make a finding: tested once
  std::size_t total = 0;
  bool capped = false;
};

CasePlan plan_case(const FeedTables& feed, const CaseTexts& c, const Headsigns& headsigns) {
  CasePlan plan;
  plan.stretches = stretches_of(feed, headsigns);
  plan.found.resize(plan.stretches.size());
  run_on_pool(plan.stretches.size(), [&](std::size_t k) {
    const Stretch& s = plan.stretches[k];
    for (std::size_t i = s.from; i < s.to; ++i) {
      if (is_finding(feed, c, s.kind, i)) plan.found[k].push_back(static_cast<std::uint32_t>(i));
    }
  });
  std::map<std::string_view, std::size_t> per_file;
  for (std::size_t k = 0; k < plan.stretches.size(); ++k) {
    per_file[file_of(plan.stretches[k].kind)] += plan.found[k].size();
    plan.total += plan.found[k].size();
  }
  plan.capped = std::any_of(per_file.begin(), per_file.end(), [](const auto& f) { return f.second > kNoticeCap; });
  return plan;
}

// Past the cap the findings are counted one by one in order, as any list's are.
void make_capped(const FeedTables& feed, const CaseTexts& c, const Headsigns& headsigns, const CasePlan& plan,
                 NoticeSink& findings) {
  for (std::size_t k = 0; k < plan.stretches.size(); ++k) {
    for (std::uint32_t i : plan.found[k]) {
      raise_finding(feed, c, headsigns, plan.stretches[k].kind, i, [&](const Finding& f) { findings.add(f); });
    }
  }
}

// The planned findings raised stretch by stretch side by side, each through a sink of its own numbered on from
// `before` and the findings of the stretches before it, which builds them straight into their places (as many as
// planned); the sinks, whose numbers the caller's sink takes over.
std::vector<std::unique_ptr<NoticeSink>> write_case(const FeedTables& feed, const CaseTexts& c,
                                                    const Headsigns& headsigns, const CasePlan& plan,
                                                    std::span<Notice> places, std::uint32_t before) {
  std::vector<std::size_t> at(plan.stretches.size() + 1, 0);
  for (std::size_t k = 0; k < plan.stretches.size(); ++k) at[k + 1] = at[k] + plan.found[k].size();
  std::vector<std::unique_ptr<NoticeSink>> stretches(plan.stretches.size());
  run_on_pool(plan.stretches.size(), [&](std::size_t k) {
    auto stretch = std::make_unique<NoticeSink>(kK6Findings, std::nullopt, before + static_cast<std::uint32_t>(at[k]));
    PlacedFindings placed(places.subspan(at[k], plan.found[k].size()));
    stretch->fold(c.rule, placed);
    for (std::uint32_t i : plan.found[k]) {
      raise_finding(feed, c, headsigns, plan.stretches[k].kind, i, [&](const Finding& f) { stretch->add(f); });
    }
    stretch->unfold(c.rule);
    stretches[k] = std::move(stretch);
  });
  return stretches;
}

void check_name_case(const FeedTables& feed, const CaseTexts& c, const Headsigns& headsigns, NoticeSink& findings) {
  const CasePlan plan = plan_case(feed, c, headsigns);
  if (plan.capped) return make_capped(feed, c, headsigns, plan, findings);
  NoticeList& out = findings.list();
  const std::size_t base = out.size();
  out.resize(base + plan.total);
  for (const auto& stretch :
       write_case(feed, c, headsigns, plan, std::span<Notice>(out).subspan(base), findings.count()))
    findings.add_all(*stretch);
}

const CaseTexts& caps_texts() {
  static const CaseTexts texts{.rule = "DQ_018",
                               .test = is_all_caps,
                               .route_by_short_name = true,
                               .stop_form = "DQ_018.stop",
                               .route_name_form = "DQ_018.route_name",
                               .route_desc_form = "DQ_018.route_desc",
                               .stop_headsign_form = "DQ_018.stop_headsign"};
  return texts;
}

const CaseTexts& lowercase_texts() {
  static const CaseTexts texts{.rule = "DQ_019",
                               .test = is_all_lowercase,
                               .route_by_short_name = false,
                               .stop_form = "DQ_019.stop",
                               .route_name_form = "DQ_019.route_name",
                               .route_desc_form = "DQ_019.route_desc",
                               .stop_headsign_form = "DQ_019.stop_headsign"};
  return texts;
}

}  // namespace

bool is_all_caps(std::string_view text) { return is_all_of_case(text, Case::Upper, 5); }

bool is_all_lowercase(std::string_view text) { return is_all_of_case(text, Case::Lower, 3); }

HeadsignCases collect_stop_headsign_cases(const Task& t) {
  const k2::StopTimesIndex& st = t.in.feed.stop_times;
  HeadsignCases out;
  if (st.stop_headsigns.empty()) return out;
  // Each text is held once: its case is told once, and its first row in this order names it.
  enum : std::uint8_t { kUntold = 0, kCaps = 1, kLower = 2, kTold = 4 };
  std::vector<std::uint8_t> texts(st.stop_headsigns.texts.size(), kUntold);
  for (const auto& [trip_id, range] : st.trip_ranges) {
    for (std::uint32_t i = range.start; i < range.end && i < st.rows.size(); ++i) {
      const std::uint32_t id = st.stop_headsigns.id(i);
      if (id == k2::StopHeadsigns::kNone || texts[id] != kUntold) continue;
      const std::string_view text = st.stop_headsigns.texts[id];
      texts[id] = kTold | (is_all_caps(text) ? kCaps : 0) | (is_all_lowercase(text) ? kLower : 0);
      if (texts[id] & kCaps) out.caps.emplace_back(st.line(i), std::string(text));
      if (texts[id] & kLower) out.lowercase.emplace_back(st.line(i), std::string(text));
    }
  }
  return out;
}

void check_all_caps_names(Task& t, const HeadsignCases& headsigns) {
  check_name_case(t.in.feed, caps_texts(), headsigns.caps, t.findings);
}

void check_all_lowercase_names(Task& t, const HeadsignCases& headsigns) {
  check_name_case(t.in.feed, lowercase_texts(), headsigns.lowercase, t.findings);
}

std::vector<DeferredFindings> plan_letter_case_findings(const FeedTables& feed,
                                                        std::shared_ptr<const LetterCaseLater> later,
                                                        std::vector<NoticeList>& lists) {
  const CaseTexts* texts[2] = {&caps_texts(), &lowercase_texts()};
  const Headsigns* headsigns[2] = {&later->headsigns.caps, &later->headsigns.lowercase};
  const std::size_t list[2] = {later->caps_list, later->lowercase_list};
  constexpr std::string_view kTimers[2] = {"post::dq_018", "post::dq_019"};
  std::shared_ptr<const CasePlan> plans[2];
  run_on_pool(2, [&](std::size_t k) {
    plans[k] = std::make_shared<const CasePlan>(plan_case(feed, *texts[k], *headsigns[k]));
  });
  std::vector<DeferredFindings> deferred;
  for (std::size_t k = 0; k < 2; ++k) {
    const std::shared_ptr<const CasePlan>& plan = plans[k];
    if (plan->capped) {
      NoticeSink findings(kK6Findings, lists.at(list[k]));  // the join numbers them
      make_capped(feed, *texts[k], *headsigns[k], *plan, findings);
      continue;
    }
    if (plan->total == 0) continue;
    const std::string_view timer = kTimers[k];
    deferred.push_back({.list = list[k],
                        .count = plan->total,
                        .write = [&feed, later, plan, text = texts[k], hs = headsigns[k],
                                  timer](std::span<Notice> places, std::size_t before) {
                          const auto start = std::chrono::steady_clock::now();
                          write_case(feed, *text, *hs, *plan, places, static_cast<std::uint32_t>(before));
                          StageTimer::report(timer, StageTimer::ms_since(start));
                        }});
  }
  return deferred;
}

void letter_case_findings(const FeedTables& feed, const LetterCaseLater& later, std::vector<NoticeList>& lists) {
  auto shared = std::make_shared<const LetterCaseLater>(later);
  for (const DeferredFindings& deferred : plan_letter_case_findings(feed, shared, lists)) {
    write_deferred_into(lists.at(deferred.list), deferred);
  }
}

void check_blank_trip_headsigns(Task& t) {
  const FeedTables& feed = t.in.feed;
  if (feed.trips.empty()) return;
  std::uint64_t total = 0, blank = 0;
  for (const k2::TripRecord& trip : feed.trips) {
    if (trip.trip_id.empty()) continue;
    ++total;
    const std::optional<std::string_view> headsign = trip_headsign(feed, trip);
    if (!headsign || trim_white_space(*headsign).empty()) ++blank;
  }
  if (blank == 0 || total == 0) return;
  raise_at(t.findings, {.file = "trips.txt"},
           {.rule = "DQ_020",
            .field = "trip_headsign",
            .observed = fmt::format("{}/{}", blank, total),
            .args = {{"blank", std::to_string(blank)}, {"rows", std::to_string(total)}}});
}

}  // namespace quellard::k6::shapes_and_stops
