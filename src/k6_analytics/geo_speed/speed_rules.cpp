// The duration, segment and route-level rules of the task "K6::speed_and_duration".
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include <fmt/compile.h>
#include <fmt/format.h>

#include "core/notice_cap.hpp"
#include "core/stage_timer.hpp"
#include "i18n/turkish_values.hpp"
#include "k6_analytics/geo_speed/speed_and_duration_model.hpp"
#include "k6_analytics/geometry.hpp"
#include "k6_analytics/k6.hpp"
#include "k6_analytics/lookups.hpp"
#include "k6_analytics/entity_place.hpp"

namespace quellard::k6::speed_duration {

namespace {

// Straight-line speeds above this go to the impossible form of STM_012, whatever the route type.
// The expected text in speed_rules spells the same 700 out by hand, so the two must change
// together.
constexpr double kImpossibleKmh = 700.0;
// One millimetre. An along-shape length must exceed it to be used, and a segment shorter than it
// counts as having no length.
constexpr double kZeroLengthKm = 0.000001;
// Bounds only the list of ids in a notice's details; the trip_count beside it still gives the full
// number.
constexpr std::size_t kListedTrips = 12;

// hours x 3600 as whole seconds, truncated and saturated; NaN and negative products give 0.
std::uint32_t hours_to_seconds(double hours) {
  // For example 1.5 hours gives 5400. The test is written as a negation so that NaN, which fails
  // each comparison, also ends at 0. The upper test has to come before the cast, since converting
  // a double outside the range of uint32 is undefined. A saturated limit can never be exceeded by
  // a 32-bit duration, while a limit of 0 flags each trip that takes any time.
  const double s = hours * 3600.0;
  if (!(s > 0.0)) return 0;
  if (s >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(s);
}

// " HH:MM" of the first departure, or nothing.
std::string departure_suffix(const TripContext& trip) {
  // The leading space belongs to the value, so a trip without a known departure adds nothing at
  // all, not even a stray blank.
  return trip.first_departure_clock.empty() ? std::string() : " " + trip.first_departure_clock;
}

Details stop_pair_details(std::string_view stop_a, std::string_view stop_b) {
  return Details{{"stop_a", std::string(stop_a)}, {"stop_b", std::string(stop_b)}};
}

// Distinct trip_ids in byte order.
std::vector<std::string_view> distinct_trips(std::vector<std::string_view> trips) {
  // unique drops only neighbouring duplicates, hence the sort: T2, T1, T2 becomes T1, T2. The list
  // is taken by value because the tally's own list must keep its order and repeats, which
  // emit_segment_speeds reads.
  std::sort(trips.begin(), trips.end());
  trips.erase(std::unique(trips.begin(), trips.end()), trips.end());
  return trips;
}

// Comma-separated without spaces. The emitters pass the result of distinct_trips, so the ids shown
// are the lowest in byte order.
std::string first_trips(const std::vector<std::string_view>& trips) {
  std::string out;
  for (std::size_t i = 0; i < trips.size() && i < kListedTrips; ++i) {
    if (i > 0) out += ',';
    out += trips[i];
  }
  return out;
}

// Route R1, direction 0, from stop A to stop B reads "R1:0:A→B". With the direction in the id, the
// two directions of a route stay separate entities.
std::string route_segment_id(const RouteSegmentKey& key) {
  return fmt::format("{}:{}:{}→{}", std::get<0>(key), std::get<1>(key), std::get<2>(key), std::get<3>(key));
}

// Adds `finding` on the route segment `key` (raised at its first arrival_time), with the details every segment speed
// gives, speeds to `decimals`; null when the cap only counts it.
template <class Entry>
Notice* add_segment_speed(Task& task, const RouteSegmentKey& key, const Entry& e,
                          const std::vector<std::string_view>& trips, int decimals, Finding finding) {
  // The finding is a copy in which the caller has set rule, texts, form and args; the lines below
  // add only what follows from the key and the entry.
  const auto& [route_id, direction, stop_a, stop_b] = key;
  finding.entity_type = EntityType::Route;
  finding.entity_id = route_segment_id(key);
  finding.scope_key = route_id;
  finding.file = "stop_times.txt";
  finding.line = e.line;
  finding.field = "arrival_time";
  Notice* n = task.findings.add(finding);
  if (n) {
    // trip_count is the size of the list passed in, which the callers have made distinct, not of
    // e.trips. The nested braces take the precision from the next argument: 87.46 reads 87.5 with
    // one decimal and 87 with none.
    n->details = Details{{"stop_a", std::string(stop_a)},
                         {"stop_b", std::string(stop_b)},
                         {"route_id", std::string(route_id)},
                         {"route_label", std::string(e.route_label)},
                         {"direction_id", std::string(direction)},
                         {"trip_count", std::to_string(trips.size())},
                         {"speed_min", fmt::format("{:.{}f}", e.speed_min, decimals)},
                         {"speed_max", fmt::format("{:.{}f}", e.speed_max, decimals)},
                         {"trips", first_trips(trips)}};
  }
  return n;
}

// Per-trip counts of the segment walk that OPR_008 sums up.
struct SegmentBook {
  // Counts both impossible and over-limit segments; OPR_008 needs two of them.
  std::uint32_t flagged = 0;
  // Counts the impossible segments and those over the limit that the whitespace join does not
  // excuse. It decides whether OPR_008 may name the join file.
  std::uint32_t unexcused = 0;
  // Of the over-limit segments only, excused ones included; the impossible ones have their own
  // pair of fields below.
  double fastest_kmh = 0.0;
  std::optional<std::uint32_t> fastest_line;
  // The stop pairs in walk order, whose positions become the numbers in the bad_seg details.
  // Impossible segments are counted in flagged but not listed here.
  std::vector<std::pair<std::string_view, std::string_view>> over_limit;
  // The fastest segment of the impossible form, shown when the trip has no over-limit segment.
  double fastest_impossible_kmh = 0.0;
  std::optional<std::uint32_t> fastest_impossible_line;
};

// The best pair met so far in one trip. A later pair replaces it only when strictly longer, so of
// equal pairs the first stays, and zero_travel_time raises at most one finding per trip.
struct ZeroTimeCandidate {
  std::string_view stop_a;
  std::string_view stop_b;
  std::uint32_t seq_a = 0;
  std::uint32_t seq_b = 0;
  std::uint32_t line = 0;
  double distance_km = 0.0;
};

// One pair of consecutive rows of the trip being walked.
struct Segment {
  // Place of the earlier row in the trip. It also indexes along_km and straight_km, and the row
  // coordinates at i and i + 1.
  std::size_t i = 0;
  const k2::StopTimesIndex* stop_times = nullptr;
  const k2::StopTimeRow* earlier = nullptr;
  const k2::StopTimeRow* later = nullptr;
  // From the earlier row's departure to the later row's arrival. The walk skips pairs that run
  // backwards, so the subtraction cannot wrap, but 0 does occur.
  std::uint32_t seconds = 0;
  // Both lengths are filled in by segment_rules; segment_km stays 0 for a zero-time segment, whose
  // rules read the straight line alone.
  double straight_km = 0.0;
  double segment_km = 0.0;
  // The stops' ids are looked up only for the few segments that a finding or a tally names.
  std::string_view stop_a() const { return row_stop_id(*stop_times, *earlier); }
  std::string_view stop_b() const { return row_stop_id(*stop_times, *later); }
  // The line of the segment's later row, where its findings are.
  std::uint32_t line() const { return stop_times->line(*later); }
};

// The length of the segment along the trip's shape when that is plausible, else the straight line.
double segment_length_km(const TripContext& trip, const Segment& s) {
  if (trip.along_km.empty()) return s.straight_km;
  // NaN where the fit measures no length: the comparisons below fail and the straight line stays.
  const double along = trip.along_km[s.i];
  // Plausible means at most four times the straight line, which counts as at least 50 m so that
  // close stops still allow a detour of 200 m. With 0.5 km straight, 0.8 km along is taken and 2.5
  // km is refused, leaving 0.5. With 0.01 km straight, 0.15 km along is taken. The outer fmax
  // keeps the result from falling below the straight line.
  if (along > kZeroLengthKm && along <= 4.0 * std::fmax(s.straight_km, 0.05)) return std::fmax(along, s.straight_km);
  return s.straight_km;
}

// What a finding on one segment of a trip names of its own: its form for a trip whose first departure is known
// (`timed`) and for one whose is not, and the arguments its form names besides the trip, its departure and the
// segment's sequences.
struct SegmentFinding {
  // The part before the first dot is also the rule id, so both names must begin with the same
  // rule.
  std::string_view timed, untimed;
  std::string_view field;
  LazyText observed = {};
  LazyText expected = {};
  // Both lists only refer to arrays of temporaries. Build the struct inside the call to
  // raise_on_segment, as the callers here do, so that those arrays live until the call returns.
  std::initializer_list<MessageArgs::Arg> args = {};
  std::initializer_list<LazyArg> lazy_args = {};
};

// Raises `f` on the segment, at its later row; null when the cap only counts it. A segment's findings can come on
// every row: its numbers are written only for a finding the cap lets in.
Notice* raise_on_segment(Task& task, const TripContext& trip, const Segment& s, const SegmentFinding& f) {
  const auto seq_a = [&] { return fmt::format_int(shown_sequence(s.earlier->stop_sequence)).str(); };
  const auto seq_b = [&] { return fmt::format_int(shown_sequence(s.later->stop_sequence)).str(); };
  // Two places in each array are taken by the arguments shared by these findings, which leaves a
  // form four plain and four lazy ones of its own.
  constexpr std::size_t kMostArgs = 6;
  std::array<MessageArgs::Arg, kMostArgs> args{{{"trip", trip.trip_id}, {"departure", trip.first_departure_clock}}};
  std::array<LazyArg, kMostArgs> lazy_args{{{"seq_a", seq_a}, {"seq_b", seq_b}}};
  // Has to precede the copies below, which would otherwise write past the end of the arrays.
  if (f.args.size() > kMostArgs - 2 || f.lazy_args.size() > kMostArgs - 2) {
    throw InvariantError("too many arguments for a segment's finding");
  }
  // The form's own arguments go behind the two fixed ones. The spans passed on end after the last
  // one filled, so unused places never reach the message.
  std::copy(f.args.begin(), f.args.end(), args.begin() + 2);
  std::copy(f.lazy_args.begin(), f.lazy_args.end(), lazy_args.begin() + 2);
  const std::string_view form = trip.first_departure_clock.empty() ? f.untimed : f.timed;
  // "STM_012.same_minute_untimed" gives the rule "STM_012". A form without a dot, such as
  // "STM_035", is kept whole, because find then returns npos and substr takes everything.
  return add_at(task.findings,
                {.type = EntityType::Trip, .id = trip.trip_id, .file = "stop_times.txt", .line = s.line()},
                {.rule = form.substr(0, form.find('.')),
                 .field = f.field,
                 .observed = f.observed,
                 .expected = f.expected,
                 .form = form,
                 .args = std::span<const MessageArgs::Arg>(args.data(), 2 + f.args.size()),
                 .lazy_args = std::span<const LazyArg>(lazy_args.data(), 2 + f.lazy_args.size())});
}

// STM_012 of a zero-time segment written on a whole minute.
void same_minute(Task& task, const TripContext& trip, const Segment& s) {
  // The distance covered in one minute at the limit: 90 km/h gives 1.5 km. Two times written on
  // the same whole minute may hide almost a minute of travel, so only stops at least this far
  // apart are raised.
  const double needed = trip.speed_limit_kmh / 60.0;
  // A segment without coordinates arrives with a straight length of 0 and so stops here under any
  // positive limit.
  if (!(s.straight_km >= needed)) return;
  if (Notice* n = raise_on_segment(
          task, trip, s,
          {.timed = "STM_012.same_minute",
           .untimed = "STM_012.same_minute_untimed",
           .field = "arrival_time",
           .observed = [&] { return i18n::turkish::zero_duration(s.straight_km); },
           .expected = [&] { return fmt::format("< {:.1f} km (within the same minute)", needed); },
           .lazy_args = {{"distance_km", [&] { return fmt::format(FMT_COMPILE("{:.1f}"), s.straight_km); }},
                         {"needed_kmh", [&] { return fmt::format(FMT_COMPILE("{:.0f}"), s.straight_km * 60.0); }},
                         {"limit_kmh", [&] { return fmt::format(FMT_COMPILE("{:.0f}"), trip.speed_limit_kmh); }}}})) {
    n->details = stop_pair_details(s.stop_a(), s.stop_b());
  }
}

// STM_035 or STM_021 of a segment of zero length.
void zero_length(Task& task, const TripContext& trip, const Segment& s) {
  // Tells two causes apart: the same stop_id in two consecutive rows is STM_035, while two
  // different ids at practically the same place are STM_021.
  const std::string_view stop_a = s.stop_a(), stop_b = s.stop_b();
  if (stop_a == stop_b) {
    raise_on_segment(task, trip, s,
                     {.timed = "STM_035",
                      .untimed = "STM_035.untimed",
                      .field = "stop_id",
                      .observed = stop_a,
                      .args = {{"stop", stop_a}}});
    return;
  }
  raise_on_segment(task, trip, s,
                   {.timed = "STM_021",
                    .untimed = "STM_021.untimed",
                    .field = "stop_id",
                    .observed = [&] { return fmt::format("{} → {}", stop_a, stop_b); },
                    .expected = "> 0 m",
                    .args = {{"stop_a", stop_a}, {"stop_b", stop_b}}});
}

// STM_014's record of one over-limit segment under its route segment.
void record_segment_speed(Task& task, const TripContext& trip, const Segment& s, double speed, bool excused) {
  // One entry per route, direction and ordered stop pair, so the trips that speed between the same
  // two stops share a single STM_014 finding, made after the walk.
  auto [it, fresh] = task.segment_speed_stats.try_emplace(
      RouteSegmentKey{trip.route_id, trip.direction_text, s.stop_a(), s.stop_b()});
  SegmentSpeedEntry& e = it->second;
  if (fresh) {
    e.route_label = trip.route_label;
    e.limit_kmh = trip.speed_limit_kmh;
    e.line = s.line();
    // Both ends of the range start at the first speed; left at their default of 0, the minimum
    // would never rise above 0.
    e.speed_min = e.speed_max = speed;
    // The sequences stay those of the first trip recorded, which is also the front of e.trips, the
    // trip that the STM_014 message names beside them.
    e.seq_a = shown_sequence(s.earlier->stop_sequence);
    e.seq_b = shown_sequence(s.later->stop_sequence);
  }
  e.speed_max = std::max(e.speed_max, speed);
  e.speed_min = std::min(e.speed_min, speed);
  e.line = std::min(e.line, s.line());
  // One push per over-limit passage: a trip that runs between the same two stops twice is listed
  // twice. emit_segment_speeds counts the pushes as occurrences and removes repeats only for the
  // list of trips.
  e.trips.push_back(trip.trip_id);
  if (excused) {
    // An excused and an unexcused record can meet in one entry. The file is then remembered, but
    // the unexcused flag keeps it out of the notice.
    e.whitespace_join_file = trip.whitespace_join_file;
  } else {
    e.unexcused = true;
  }
}

// STM_012 (impossible form) and the over-limit segments of a segment with time and length.
void speed_rules(Task& task, const TripContext& trip, const Segment& s, SegmentBook& book) {
  // Never 0 here: segment_rules returns on zero-time segments before calling this, so the
  // divisions below are defined.
  const double hours = s.seconds / 3600.0;
  // The straight line is the least a vehicle can have travelled, so it alone decides what is
  // impossible; the limit is checked with the length along the shape. With 2 km straight and 2.6
  // km along in 120 s, the two speeds are 60 and 78 km/h.
  const double straight_speed = s.straight_km / hours;
  const double segment_speed = s.segment_km / hours;
  if (straight_speed > kImpossibleKmh) {
    const auto speed = [&] { return fmt::format(FMT_COMPILE("{:.0f}"), straight_speed); };
    if (Notice* n = raise_on_segment(task, trip, s,
                                     {.timed = "STM_012.impossible",
                                      .untimed = "STM_012.impossible_untimed",
                                      .field = "arrival_time",
                                      .observed = [&] { return speed() + " km/h"; },
                                      .expected = "<= 700 km/h",
                                      .lazy_args = {{"speed_kmh", speed}}})) {
      n->details = stop_pair_details(s.stop_a(), s.stop_b());
    }
    // Counted outside the branch above, so OPR_008 sees the segment even when the cap keeps its
    // own notice out.
    ++book.flagged;
    ++book.unexcused;
    if (straight_speed > book.fastest_impossible_kmh) {
      book.fastest_impossible_kmh = straight_speed;
      book.fastest_impossible_line = s.line();
    }
    // An impossible segment is not checked against the limit as well, which keeps its speed out of
    // STM_014's ranges and out of the over-limit list.
    return;
  }
  if (!(segment_speed > trip.speed_limit_kmh)) return;
  // For a trip that has a whitespace join file, the speed is excused while it stays within that
  // join's own limit. With a limit of 90 and a whitespace limit of 160, 120 km/h is excused and
  // 170 is not.
  const bool excused = trip.whitespace_join_file && trip.whitespace_limit_kmh >= segment_speed;
  // The book is filled on the counting walk too, because OPR_008 is raised from it on both walks;
  // only the route tally must wait for the real one.
  if (!task.counting) record_segment_speed(task, trip, s, segment_speed, excused);
  if (!excused) ++book.unexcused;
  if (segment_speed > book.fastest_kmh) {
    book.fastest_kmh = segment_speed;
    book.fastest_line = s.line();
  }
  ++book.flagged;
  book.over_limit.emplace_back(s.stop_a(), s.stop_b());
}

// The straight distance of the segment between its rows' stops, whose coordinates are `a` and `b`.
double straight_km(Task& task, const TripContext& trip, const Segment& s, const LatLon& a, const LatLon& b) {
  // The cheapest source comes first: the lengths measured for the trip's pattern, then the cache
  // by stop pair, which computes only on a miss.
  if (!trip.straight_km.empty()) return trip.straight_km[s.i];
  const std::uint32_t from = s.earlier->stop_index, to = s.later->stop_index;
  // Rows without a stop must not reach the cache. Two of them would form the key that marks an
  // empty slot, and get would return the slot's initial 0.0 as if it had been measured.
  if (from == k2::kNoStop || to == k2::kNoStop) return haversine_km(a.lat, a.lon, b.lat, b.lon);
  return task.straight_km_cache.get(from, to, [&] { return stops_km(task, from, to, a, b); });
}

// The rules of one segment; zero-time pairs go to the same-minute and zero-time rules only.
void segment_rules(Task& task, const TripContext& trip, Segment& s, SegmentBook& book,
                   std::optional<ZeroTimeCandidate>& zero_time) {
  const std::optional<LatLon>& a = trip.row_coords[s.i];
  const std::optional<LatLon>& b = trip.row_coords[s.i + 1];
  if (s.seconds == 0) {
    // A missing coordinate gives 0, which is below the 0.2 km that a zero-time candidate needs.
    const double straight = a && b ? straight_km(task, trip, s, *a, *b) : 0.0;
    s.straight_km = straight;
    // With zero seconds between them, departure and arrival are the same time, so testing one is
    // enough: 08:15:00 is 29700 s and divides by 60, while 08:15:30 leaves 30 and goes on to the
    // candidate for STM_020.
    if (s.earlier->departure_time % 60 == 0) {
      same_minute(task, trip, s);
    } else if (straight > 0.2 && (!zero_time || straight > zero_time->distance_km)) {
      zero_time = ZeroTimeCandidate{
          s.stop_a(), s.stop_b(), shown_sequence(s.earlier->stop_sequence), shown_sequence(s.later->stop_sequence),
          s.line(),   straight};
    }
    // Must return here: speed_rules divides by the duration.
    return;
  }
  if (!a || !b) return;
  // The order matters, since segment_length_km reads the straight length just set, both as its
  // fallback and to judge the length along the shape.
  s.straight_km = straight_km(task, trip, s, *a, *b);
  s.segment_km = segment_length_km(trip, s);
  // The segment length is never below the straight one, so both are zero here. Two rows at the
  // same point whose shape makes a plausible loop between them have a length and go on to the
  // other rules.
  if (s.segment_km < kZeroLengthKm) {
    zero_length(task, trip, s);
    return;
  }
  // Covers 1 to 9 seconds, as 0 was handled above. Neither this finding nor STM_026 ends the
  // checks: one segment can raise both and still go through the speed rules.
  if (s.seconds < 10) {
    if (Notice* n = raise_on_segment(task, trip, s,
                                     {.timed = "STM_025",
                                      .untimed = "STM_025.untimed",
                                      .field = "arrival_time",
                                      .observed = [&] { return fmt::format("{}s", s.seconds); },
                                      .expected = i18n::turkish::kToBeReviewed,
                                      .lazy_args = {{"seconds", [&] { return fmt::format_int(s.seconds).str(); }}}})) {
      n->details = stop_pair_details(s.stop_a(), s.stop_b());
    }
  }
  // Rail takes its limit from the configuration; other route types have a fixed 50 km.
  const double limit_km = is_rail_route_type(trip.route_type) ? task.config.rail_stop_distance_km : 50.0;
  if (s.straight_km > limit_km) {
    // The test uses the straight line, but the number shown is the segment length, which can be
    // greater: 52 km straight and 60 km along the shape reads 60.0.
    const auto distance = [&] { return fmt::format(FMT_COMPILE("{:.1f}"), s.segment_km); };
    if (Notice* n = raise_on_segment(task, trip, s,
                                     {.timed = "STM_026",
                                      .untimed = "STM_026.untimed",
                                      .field = "stop_id",
                                      .observed = [&] { return distance() + " km"; },
                                      .expected = [&] { return fmt::format("<= {:.0f} km", limit_km); },
                                      .lazy_args = {{"distance_km", distance}}})) {
      n->details = stop_pair_details(s.stop_a(), s.stop_b());
    }
  }
  speed_rules(task, trip, s, book);
}

// OPR_008: a trip with two or more fast segments.
void bad_segment_summary(Task& task, const TripContext& trip, const SegmentBook& book) {
  // A single fast segment already has its own finding or its place in a route tally; the summary
  // is for trips where this repeats.
  if (book.flagged < 2) return;
  // A trip whose flagged segments are all of the impossible form shows the fastest of those.
  const bool over_limit = book.fastest_line.has_value();
  // An over-limit segment is preferred even when an impossible one was faster: with 110 and 900
  // km/h the notice shows 110 and its line.
  const double fastest = over_limit ? book.fastest_kmh : book.fastest_impossible_kmh;
  const std::optional<std::uint32_t> line = over_limit ? book.fastest_line : book.fastest_impossible_line;
  const auto speed = [&] { return fmt::format(FMT_COMPILE("{:.1f}"), fastest); };
  const auto limit = [&] { return fmt::format(FMT_COMPILE("{:.0f}"), trip.speed_limit_kmh); };
  if (Notice* n = raise_at(task.findings,
                           {.type = EntityType::Trip,
                            .id = trip.trip_id,
                            .file = "stop_times.txt",
                            .line = line ? std::optional<std::uint64_t>(*line) : std::nullopt},
                           {.rule = trip.first_departure_clock.empty() ? "OPR_008.untimed" : "OPR_008",
                            .observed = [&] { return speed() + " km/h"; },
                            .expected = [&] { return "≤ " + limit() + " km/h"; },
                            .args = {{"route", trip.route_label},
                                     {"direction", trip.direction_text},
                                     {"service", trip.service_id},
                                     {"trip", trip.trip_id},
                                     {"departure", trip.first_departure_clock}},
                            .lazy_args = {{"segments", [&] { return fmt::format_int(book.flagged).str(); }},
                                          {"speed_kmh", speed},
                                          {"limit_kmh", limit}}})) {
    Details details;
    // Numbered from 0: bad_seg_0_a, bad_seg_0_b and so on. There can be fewer pairs than the
    // segment count in the message, which includes the impossible ones.
    for (std::size_t k = 0; k < book.over_limit.size(); ++k) {
      details[fmt::format("bad_seg_{}_a", k)] = std::string(book.over_limit[k].first);
      details[fmt::format("bad_seg_{}_b", k)] = std::string(book.over_limit[k].second);
    }
    details["departure"] = trip.first_departure_clock;
    details["dep_suffix"] = trip.first_departure_clock.empty() ? "" : " (" + trip.first_departure_clock + ")";
    n->details = std::move(details);
    // The join file is named only when the excused segments made the difference. With three
    // flagged and one unexcused, the summary would not have been raised without them; with two
    // unexcused it would have been.
    if (trip.whitespace_join_file && book.unexcused < 2) set_whitespace_join_file(*n, *trip.whitespace_join_file);
  }
}

// STM_020 of the trip's farthest zero-time pair whose time is not a whole minute.
void zero_travel_time(Task& task, const TripContext& trip, const ZeroTimeCandidate& c) {
  const double metres = c.distance_km * 1000.0;
  if (Notice* n = raise_at(
          task.findings, {.type = EntityType::Trip, .id = trip.trip_id, .file = "stop_times.txt", .line = c.line},
          {.rule = "STM_020",
           .field = "arrival_time",
           .observed = [&] { return i18n::turkish::zero_seconds_over(metres); },
           .expected = "> 0s",
           .args = {{"route", trip.route_id}},
           .lazy_args = {{"dep_suffix", [&] { return departure_suffix(trip); }},
                         {"seq_a", [&] { return fmt::format_int(c.seq_a).str(); }},
                         {"seq_b", [&] { return fmt::format_int(c.seq_b).str(); }},
                         {"distance_m", [&] { return fmt::format(FMT_COMPILE("{:.0f}"), metres); }}}})) {
    n->details = stop_pair_details(c.stop_a, c.stop_b);
  }
}

// The box around the coordinates given; those of the first when there are none.
BoundingBox stops_box(std::span<const std::optional<LatLon>> coords) {
  bool any = false;
  BoundingBox box;
  for (const std::optional<LatLon>& c : coords) {
    if (!c) continue;
    // The first coordinate sets all four sides, so the default values of the box never stretch it.
    if (!any) box = {c->lat, c->lat, c->lon, c->lon};
    any = true;
    box.min_lat = std::min(box.min_lat, c->lat);
    box.max_lat = std::max(box.max_lat, c->lat);
    box.min_lon = std::min(box.min_lon, c->lon);
    box.max_lon = std::max(box.max_lon, c->lon);
  }
  return box;
}

// STM_061's search: the trip's fastest pair of stops more than 10 km apart with a stop between them.
void search_distant_pairs(Task& task, const TripContext& trip) {
  const std::span<const k2::StopTimeRow> rows = trip.rows;
  const std::size_t n = rows.size();
  // A pair needs a stop in between, hence at least three rows.
  if (n < 3) return;
  const double extent = trip.extent_km ? *trip.extent_km : stops_extent_km(trip.row_coords);
  // Written as a negation so that the NaN of a trip without coordinates returns too. Past this
  // line the trip has coordinates, so the box below is a real one.
  if (!(extent > 10.0)) return;
  const BoundingBox box = stops_box(trip.row_coords);

  // The latest usable arrival from each row on: once it is not after row i's departure, no later row can pair.
  std::vector<std::uint32_t> latest_arrival(n + 1, 0);
  // Filled from the back, with a 0 past the end. Arrivals 100, 300, none, 200 give 300, 300, 200,
  // 200, 0. A row's own arrival would not do as a stop test, because a later row may still hold a
  // usable time after one that has none.
  for (std::size_t j = n; j-- > 0;) {
    const std::uint32_t arr = usable_time(rows[j].arrival_time) ? rows[j].arrival_time : 0;
    latest_arrival[j] = std::max(latest_arrival[j + 1], arr);
  }
  const double limit = trip.speed_limit_kmh;
  const HaversineBound bound(box);
  struct Candidate {
    std::size_t i, j;
    double distance_km, speed_kmh;
  };
  std::optional<Candidate> best;
  for (std::size_t i = 0; i + 2 < n; ++i) {
    const std::optional<LatLon>& ci = trip.row_coords[i];
    const std::uint32_t dep = rows[i].departure_time;
    if (!ci || !usable_time(dep)) continue;
    // Starts two rows on, since neighbouring rows are the segment walk's business.
    for (std::size_t j = i + 2; j < n && latest_arrival[j] > dep; ++j) {
      const std::uint32_t arr = rows[j].arrival_time;
      // Ensures a positive duration, so neither the subtraction wraps nor the division below meets
      // 0.
      if (!usable_time(arr) || arr <= dep) continue;
      const double hours = (arr - dep) / 3600.0;
      // No two stops are taken to lie farther apart than the extent, so once the limit covers it
      // in this time no pair can be too fast. With 40 km and 80 km/h that is half an hour, and
      // rows further on normally leave even more time.
      if (hours * limit >= extent) break;
      const std::optional<LatLon>& cj = trip.row_coords[j];
      if (!cj) continue;
      // A pair that cannot be over 10 km, over the limit or faster than the best so far is not measured.
      const double at_most = bound.km(*ci, *cj);
      // Example for the last test: with a best of 120 km/h and half an hour between the rows, a
      // pair must be over 60 km apart to win, so a bound of 55 km is skipped.
      if (at_most <= 10.0 || at_most <= hours * limit || (best && at_most <= best->speed_kmh * hours)) continue;
      const double distance = stops_km(task, rows[i].stop_index, rows[j].stop_index, *ci, *cj);
      if (!(distance > 10.0)) continue;
      const double speed = distance / hours;
      // Strictly faster, so of equally fast pairs the first found stays.
      if (speed > limit && (!best || speed > best->speed_kmh)) best = Candidate{i, j, distance, speed};
    }
  }
  if (!best) return;

  const k2::StopTimeRow& ri = rows[best->i];
  const k2::StopTimeRow& rj = rows[best->j];
  // Each trip adds at most its one best pair, so unlike STM_014's tally a trip is not repeated
  // within an entry.
  auto [it, fresh] = task.distant_pair_stats.try_emplace(RouteSegmentKey{
      trip.route_id, trip.direction_text, row_stop_id(task.stop_times(), ri), row_stop_id(task.stop_times(), rj)});
  DistantPairEntry& e = it->second;
  if (fresh) {
    e.route_label = trip.route_label;
    e.limit_kmh = trip.speed_limit_kmh;
    // Set once: the key fixes both stops, and the distance depends on them and not on the trip.
    e.distance_km = best->distance_km;
    e.line = task.stop_times().line(rj);
    e.speed_min = e.speed_max = best->speed_kmh;
    e.seq_i = shown_sequence(ri.stop_sequence);
    e.seq_j = shown_sequence(rj.stop_sequence);
  }
  e.speed_max = std::max(e.speed_max, best->speed_kmh);
  e.speed_min = std::min(e.speed_min, best->speed_kmh);
  e.line = std::min(e.line, task.stop_times().line(rj));
  e.trips.push_back(trip.trip_id);
}

// STM_053 after the walk, one per route in byte order.
void emit_repeated_times(Task& task) {
  for (const auto& [route_id, e] : task.repeated_time_routes) {
    const std::string id(route_id);
    // Named strings rather than temporaries, because they are used both in the observed text and
    // as arguments of the call below.
    const std::string trips = std::to_string(e.trip_count), longest = std::to_string(e.longest_run);
    raise_at(
        task.findings,
        {.type = EntityType::Route,
         .id = id,
         .file = "stop_times.txt",
         .line = e.example_line == 0 ? std::nullopt : std::optional<std::uint64_t>(e.example_line)},
        {.rule = "STM_053",
         .field = "arrival_time|departure_time",
         .observed = fmt::format("{} trips; max {} consecutive stops", trips, longest),
         .expected = "no route-level repeated-time pattern",
         .args = {{"route", route_id}, {"trips", trips}, {"longest_run", longest}, {"example_trip", e.example_trip}}});
  }
  task.repeated_time_routes.clear();
}

// STM_014 after STM_053, one per route segment in key order.
void emit_segment_speeds(Task& task) {
  for (const auto& [key, e] : task.segment_speed_stats) {
    const auto& [route_id, direction, stop_a, stop_b] = key;
    const std::vector<std::string_view> trips = distinct_trips(e.trips);
    // Passages, not trips: one trip that speeds twice between the same stops gives 2 occurrences
    // and one listed trip, and so takes the plural form.
    const std::size_t occurrences = e.trips.size();
    // Speeds closer than half of the decimal shown are written as one number: 95.32 and 95.34 read
    // 95.3 km/h instead of a range with equal ends.
    const std::string observed = std::fabs(e.speed_max - e.speed_min) < 0.05
                                     ? fmt::format("{:.1f} km/h ({} → {})", e.speed_max, stop_a, stop_b)
                                     : fmt::format("{:.1f}-{:.1f} km/h ({} → {})", e.speed_min, e.speed_max, stop_a,
                                                   stop_b);
    const std::string seq_a = std::to_string(e.seq_a), seq_b = std::to_string(e.seq_b),
                      times = std::to_string(occurrences), speed_min = fmt::format("{:.1f}", e.speed_min),
                      speed_max = fmt::format("{:.1f}", e.speed_max), limit = fmt::format("{:.0f}", e.limit_kmh);
    const MessageArgs::Arg args[] = {{"route", e.route_label}, {"direction", direction}, {"trip", e.trips.front()},
                                     {"seq_a", seq_a},         {"seq_b", seq_b},         {"occurrences", times},
                                     {"speed_min", speed_min}, {"speed_max", speed_max}, {"limit", limit}};
    if (Notice* n = add_segment_speed(task, key, e, trips, 1,
                                      {.rule = "STM_014",
                                       .observed = observed,
                                       .expected = "≤ " + limit + " km/h",
                                       .form = occurrences == 1 ? "STM_014" : "STM_014.trips",
                                       .args = args})) {
      // One trip that is too fast even for the whitespace limit is enough to leave the join file
      // out.
      if (e.whitespace_join_file && !e.unexcused) set_whitespace_join_file(*n, *e.whitespace_join_file);
    }
  }
  task.segment_speed_stats.clear();
}

// STM_061 after STM_014, one per stop pair in key order.
void emit_distant_pairs(Task& task) {
  for (const auto& [key, e] : task.distant_pair_stats) {
    const auto& [route_id, direction, stop_i, stop_j] = key;
    const std::vector<std::string_view> trips = distinct_trips(e.trips);
    // Same idea as in STM_014, but with whole km/h, so the range closes up below a difference of
    // 0.5.
    const std::string observed = std::fabs(e.speed_max - e.speed_min) < 0.5
                                     ? fmt::format("{:.0f} km/h ({:.1f} km)", e.speed_max, e.distance_km)
                                     : fmt::format("{:.0f}-{:.0f} km/h ({:.1f} km)", e.speed_min, e.speed_max,
                                                   e.distance_km);
    const std::string seq_i = std::to_string(e.seq_i), seq_j = std::to_string(e.seq_j),
                      distance = fmt::format("{:.1f}", e.distance_km), trip_count = std::to_string(trips.size()),
                      speed_min = fmt::format("{:.0f}", e.speed_min), speed_max = fmt::format("{:.0f}", e.speed_max),
                      limit = fmt::format("{:.0f}", e.limit_kmh);
    const MessageArgs::Arg args[] = {{"route", e.route_label},   {"direction", direction},
                                     {"trip", trips.front()},    {"seq_i", seq_i},
                                     {"seq_j", seq_j},           {"distance_km", distance},
                                     {"trip_count", trip_count}, {"speed_min", speed_min},
                                     {"speed_max", speed_max},   {"limit", limit}};
    if (Notice* n = add_segment_speed(task, key, e, trips, 0,
                                      {.rule = "STM_061",
                                       .observed = observed,
                                       .expected = "<= " + limit + " km/h",
                                       .form = trips.size() == 1 ? "STM_061" : "STM_061.trips",
                                       .args = args})) {
      // A detail of STM_061 alone, added after the ones that add_segment_speed gives both rules.
      n->set_detail("dist_km", distance);
    }
  }
  task.distant_pair_stats.clear();
}

}  // namespace

double stops_km(const Task& task, std::uint32_t from, std::uint32_t to, const LatLon& a, const LatLon& b) {
  const std::vector<double>* cos_lat = task.cos_lat_by_stop;
  // The size test also catches rows without a stop, whose index is all ones. Without a stored
  // cosine the distance is computed from the coordinates alone.
  if (!cos_lat || from >= cos_lat->size() || to >= cos_lat->size()) return haversine_km(a.lat, a.lon, b.lat, b.lon);
  return haversine_km(a.lat, a.lon, (*cos_lat)[from], b.lat, b.lon, (*cos_lat)[to]);
}

double stops_extent_km(std::span<const std::optional<LatLon>> coords) {
  // Without this test the box would keep its default values and the diagonal would be a number
  // that no stop stands behind.
  if (std::none_of(coords.begin(), coords.end(), [](const std::optional<LatLon>& c) { return c.has_value(); })) {
    return std::numeric_limits<double>::quiet_NaN();
  }
  const BoundingBox box = stops_box(coords);
  return haversine_km(box.min_lat, box.min_lon, box.max_lat, box.max_lon);
}

void trip_duration_rules(Task& task, const TripContext& trip) {
  const std::uint32_t dep = trip.rows.front().departure_time;
  const std::uint32_t arr = trip.rows.back().arrival_time;
  // Also keeps the subtraction from wrapping. Equal times pass and give a duration of 0, which is
  // below any positive minimum.
  if (!usable_time(dep) || !usable_time(arr) || arr < dep) return;
  const std::uint32_t duration = arr - dep;
  const bool rail = is_rail_route_type(trip.route_type);
  const std::uint32_t limit = hours_to_seconds(rail ? task.config.max_trip_duration_hours_rail
                                                    : task.config.max_trip_duration_hours);
  const std::uint64_t last_line = task.stop_times().line(trip.rows.back());
  // The limit itself is allowed: with 24 hours, 86400 s passes and 86401 s is raised.
  if (duration > limit) {
    const auto took = [&] { return clock_text(duration); };
    const auto most = [&] { return clock_text(limit); };
    if (Notice* n = raise_at(
            task.findings, {.type = EntityType::Trip, .id = trip.trip_id, .file = "stop_times.txt", .line = last_line},
            {.rule = "STM_028",
             .field = "arrival_time",
             .observed = took,
             .expected = most,
             .args = {{"route", trip.route_id}},
             .lazy_args = {
                 {"dep_suffix", [&] { return departure_suffix(trip); }}, {"duration", took}, {"limit", most}}})) {
      // Long rail trips are lowered on the notice itself, so this applies only to those the cap
      // let in.
      if (rail) n->severity = Severity::Info;
    }
  }
  const std::uint32_t minimum = task.config.min_trip_duration_sec;
  // Strict as well: with a minimum of 60, a trip of 59 s is raised and one of 60 s is not.
  if (duration < minimum) {
    raise_at(task.findings, {.type = EntityType::Trip, .id = trip.trip_id, .file = "stop_times.txt", .line = last_line},
             {.rule = "STM_029",
              .field = "departure_time",
              .observed = [&] { return fmt::format("{}s", duration); },
              .expected = [&] { return fmt::format("≥ {}s", minimum); },
              .args = {{"route", trip.route_id}},
              .lazy_args = {{"dep_suffix", [&] { return departure_suffix(trip); }},
                            {"duration_s", [&] { return fmt::format_int(duration).str(); }},
                            {"limit_s", [&] { return fmt::format_int(minimum).str(); }}}});
  }
}

void collect_repeated_times(Task& task, const TripContext& trip) {
  std::uint64_t run = 1;
  std::uint64_t longest = 1;
  // The previous row's time; kTimeAbsent when it had none.
  std::uint32_t previous = k2::common::kTimeAbsent;
  for (const k2::StopTimeRow& row : trip.rows) {
    // The arrival stands for the row, the departure only when there is no usable arrival.
    const std::uint32_t time = usable_time(row.arrival_time)     ? row.arrival_time
                               : usable_time(row.departure_time) ? row.departure_time
                                                                 : k2::common::kTimeAbsent;
    // A row without a time breaks the run: 08:00, 08:00, none, 08:00 has a longest run of 2, so
    // the trip is not gathered.
    if (time == k2::common::kTimeAbsent) {
      run = 1;
      previous = k2::common::kTimeAbsent;
    } else if (time == previous) {
      longest = std::max(longest, ++run);
    } else {
      run = 1;
      previous = time;
    }
  }
  // Three rows in succession with the same time are the least that counts; two are common where
  // times are written in whole minutes.
  if (longest < 3) return;
  const std::uint64_t line = task.stop_times().line(trip.rows.front());
  auto [it, fresh] = task.repeated_time_routes.try_emplace(trip.route_id);
  RepeatedTimeEntry& e = it->second;
  if (fresh) {
    e.example_trip = trip.trip_id;
    e.example_line = line;
  }
  e.longest_run = std::max(e.longest_run, longest);
  ++e.trip_count;
  // A known line beats none (0), then the lower line wins, then the lower trip_id.
  // join_route_tallies applies the same order, and the two must stay alike, or the example would
  // depend on how the trips were split into parts. A fresh entry compared with itself never ranks
  // first.
  const bool ranks_first = (line == 0) != (e.example_line == 0)
                               ? line != 0
                               : (line != e.example_line ? line < e.example_line : trip.trip_id < e.example_trip);
  if (ranks_first) {
    e.example_trip = trip.trip_id;
    e.example_line = line;
  }
}

void trip_geometry_rules(Task& task, const TripContext& trip) {
  // The distant pairs are only tallied here; their findings are made after the walk.
  if (!task.counting) search_distant_pairs(task, trip);
  SegmentBook book;
  std::optional<ZeroTimeCandidate> zero_time;
  const k2::StopTimesIndex& st = task.stop_times();
  // Written as i + 1 < size because size() - 1 would wrap for an empty trip.
  for (std::size_t i = 0; i + 1 < trip.rows.size(); ++i) {
    Segment s;
    s.i = i;
    s.stop_times = &st;
    s.earlier = &trip.rows[i];
    s.later = &trip.rows[i + 1];
    const std::uint32_t dep = s.earlier->departure_time;
    const std::uint32_t arr = s.later->arrival_time;
    // A pair with a missing time or one that runs backwards is left out of the segment rules, and
    // the walk goes on with the next pair.
    if (!usable_time(dep) || !usable_time(arr) || arr < dep) continue;
    s.seconds = arr - dep;
    segment_rules(task, trip, s, book, zero_time);
  }
  // Both need the whole trip: the count of fast segments and the farthest zero-time pair are
  // settled only after the last segment.
  bad_segment_summary(task, trip, book);
  if (zero_time) zero_travel_time(task, trip, *zero_time);
}

void join_route_tallies(Task& task, Task& later) {
  for (auto& [route_id, e] : later.repeated_time_routes) {
    // A route not yet known takes the later part's entry as it is; merging it again would count
    // its trips twice.
    auto [it, fresh] = task.repeated_time_routes.try_emplace(route_id, e);
    if (fresh) continue;
    RepeatedTimeEntry& into = it->second;
    into.longest_run = std::max(into.longest_run, e.longest_run);
    into.trip_count += e.trip_count;
    // The example is the least under one order, whichever part saw it.
    const bool ranks_first = (e.example_line == 0) != (into.example_line == 0)
                                 ? e.example_line != 0
                                 : (e.example_line != into.example_line ? e.example_line < into.example_line
                                                                        : e.example_trip < into.example_trip);
    if (ranks_first) {
      into.example_trip = e.example_trip;
      into.example_line = e.example_line;
    }
  }
  // Both tallies widen their speed range, keep the first line and gather the trips; the segment one also keeps
  // its join file and whether any trip was unexcused.
  auto join_stats = [](auto& into_map, auto& from_map, auto&& join_rest) {
    for (auto& [key, e] : from_map) {
      auto [it, fresh] = into_map.try_emplace(key);
      auto& into = it->second;
      if (fresh) {
        // Takes label, limit and sequences along with the ranges. For a key already present those
        // of the earlier part stay, so parts must be joined in walk order to give what a single
        // walk would. The entry moved from must not be read afterwards.
        into = std::move(e);
        continue;
      }
      into.speed_max = std::max(into.speed_max, e.speed_max);
      into.speed_min = std::min(into.speed_min, e.speed_min);
      into.line = std::min(into.line, e.line);
      // Appended at the back, so the front remains the trip whose sequences the entry holds.
      into.trips.insert(into.trips.end(), e.trips.begin(), e.trips.end());
      join_rest(into, e);
    }
  };
  join_stats(task.segment_speed_stats, later.segment_speed_stats,
             [](SegmentSpeedEntry& into, const SegmentSpeedEntry& e) {
               // The later file replaces the earlier one, just as record_segment_speed overwrites
               // it within one part.
               if (e.whitespace_join_file) into.whitespace_join_file = e.whitespace_join_file;
               into.unexcused = into.unexcused || e.unexcused;
             });
  join_stats(task.distant_pair_stats, later.distant_pair_stats, [](DistantPairEntry&, const DistantPairEntry&) {});
}

void emit_route_findings(Task& task) {
  // The order of the calls is the order in which the findings reach the sink: STM_053, STM_014,
  // STM_061. Each emitter clears its tally, so this runs once, after the parts have been joined.
  emit_repeated_times(task);
  {
    // The inner block ends this timer before the next one starts, which keeps the two stages from
    // overlapping.
    StageTimer timer("K6::sd::stm014_emit");
    emit_segment_speeds(task);
  }
  StageTimer timer("K6::sd::stm061_emit");
  emit_distant_pairs(task);
}

}  // namespace quellard::k6::speed_duration
