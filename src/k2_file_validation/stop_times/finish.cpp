// What needs the whole of stop_times.txt: the file-level findings, the rows ordered by trip and stop_sequence,
// the checks between neighbouring stops, and the stop_times index.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <numeric>

#include <fmt/format.h>

#include "core/entity_place.hpp"
#include "core/free_now.hpp"
#include "core/stage_timer.hpp"
#include "core/worker_pool.hpp"
#include "k2_file_validation/common/k2_notice.hpp"
#include "k2_file_validation/stop_times/stop_times_parts.hpp"

namespace quellard::k2::stop_times {

namespace {

constexpr std::size_t kAggregateFrom = kEnumSummaryFrom;
constexpr std::size_t kExampleTrips = 5;
// Trips per part of a walk over their rows on the pool: a part's rows fit a core's cache, and parts enough to share.
constexpr std::size_t kTripsPerPart = 2048;
// From this size the trips are let go beside the stages after K2 (a thread of their own costs a small feed more).
constexpr std::size_t kTripsLetGoBesideFrom = std::size_t{1} << 20;

struct EnumRule {
  std::string_view rule;
  std::string_view field;
  std::string_view summary;  // the form of the summary's message
};

constexpr EnumRule kInvalidContinuousPickups{
    .rule = "STM_018", .field = "continuous_pickup", .summary = "STM_018.summary"};
constexpr EnumRule kInvalidContinuousDropOffs{
    .rule = "STM_019", .field = "continuous_drop_off", .summary = "STM_019.summary"};
constexpr EnumRule kRepeatedStopSequences{.rule = "STM_032", .field = "stop_sequence", .summary = "STM_032.summary"};
constexpr EnumRule kDecreasingStopDistances{
    .rule = "STM_056", .field = "shape_dist_traveled", .summary = "STM_056.summary"};

void aggregate(std::vector<Notice>& collected, std::vector<Notice>& notices, NoticeSink& findings,
               const EnumRule& rule) {
  aggregate_enum_violations(collected, notices, findings, rule.rule, rule.field, rule.summary);
}

// The shortest decimal text that reads back as the same float, without exponent: 12.5, 3, 0.125.
std::string distance_text(float d) {
  char buf[128];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  return ec == std::errc() ? std::string(buf, end) : fmt::format("{}", d);
}

bool is_valid_time(std::uint32_t t) { return t < common::kTimeUnparsable; }

constexpr std::uint32_t kSixHours = 21600;
constexpr std::uint64_t kDay = 86400;

std::string_view stop_text(const StopTimesIndex& index, std::uint32_t stop) {
  return stop < index.stop_intern.size() ? std::string_view(index.stop_intern[stop]) : std::string_view();
}

// The times that look written after midnight, trip by trip in trip order (trips without an id left out), rows in
// order: arrivals six hours or more below the trip's previous valid arrival, and departures six hours or more below
// their own arrival. The trips in parts on the pool, each part walking its rows once for both.
void find_wraps(const StopTimesIndex& index, const std::vector<TripEntry>& trips,
                const std::vector<std::uint32_t>& offsets, std::vector<MidnightWrapCandidate>& arrivals,
                std::vector<MidnightWrapCandidate>& departures) {
  const std::size_t parts = (trips.size() + kTripsPerPart - 1) / kTripsPerPart;
  std::vector<std::vector<MidnightWrapCandidate>> found(2 * parts);
  run_on_pool(parts, [&](std::size_t part) {
    std::vector<MidnightWrapCandidate>& part_arrivals = found[2 * part];
    std::vector<MidnightWrapCandidate>& part_departures = found[2 * part + 1];
    const std::size_t to = std::min(trips.size(), (part + 1) * kTripsPerPart);
    for (std::size_t k = part * kTripsPerPart; k < to; ++k) {
      const CompactString& trip = trips[k].trip_id;
      if (trip.empty()) continue;
      std::optional<std::uint32_t> last;
      for (std::uint32_t i = offsets[trips[k].trip_index]; i < offsets[trips[k].trip_index + 1]; ++i) {
        const StopTimeRow& row = index.rows[i];
        if (!is_valid_time(row.arrival_time)) continue;
        if (last && *last > row.arrival_time && *last - row.arrival_time >= kSixHours) {
          part_arrivals.push_back({trip, CompactString(stop_text(index, row.stop_index)), "arrival_time", index.line(i),
                                   *last, row.arrival_time, row.arrival_time + kDay});
        }
        last = row.arrival_time;
        if (is_valid_time(row.departure_time) && row.departure_time < row.arrival_time &&
            row.arrival_time - row.departure_time >= kSixHours) {
          part_departures.push_back({trip, CompactString(stop_text(index, row.stop_index)), "departure_time",
                                     index.line(i), row.arrival_time, row.departure_time, row.departure_time + kDay});
        }
      }
    }
  });
  for (std::size_t k = 0; k < found.size(); ++k) {
    std::vector<MidnightWrapCandidate>& out = k % 2 == 0 ? arrivals : departures;
    std::move(found[k].begin(), found[k].end(), std::back_inserter(out));
  }
}

void raise_wrap(NoticeSink& findings, std::string_view rule, const MidnightWrapCandidate& c) {
  const std::string previous = time_text(c.previous_time);
  const std::string observed = time_text(c.observed_time);
  const std::string corrected = time_text(c.corrected_time);
  const std::string line = std::to_string(c.line);
  const MessageArgs::Arg args[] = {{"at_line", line}, {"previous", previous}};
  Notice* n = findings.add({.rule = rule,
                            .entity_type = EntityType::Trip,
                            .entity_id = std::string(c.trip_id),
                            .line = c.line,
                            .field = c.field,
                            .observed = observed,
                            .expected = corrected,
                            .form = rule,
                            .args = args});
  if (!n) return;
  n->set_detail("trip_id", std::string(c.trip_id));
  n->set_detail("stop_id", std::string(c.stop_id));
  n->set_detail("previous_time", previous);
  n->set_detail("observed_time", observed);
  n->set_detail("expected_time", corrected);
}

// True when each trip's rows follow each other, the trips in the order of their first rows: trips are numbered
// in that order, so the trip numbers of the rows never fall. Most files are written so.
bool grouped_by_trip(const RowTrips& row_trips) {
  bool rises = true;
  std::uint32_t last = 0;
  row_trips.each_run([&](std::uint32_t trip, std::size_t, std::size_t) {
    rises = rises && trip >= last;
    last = trip;
  });
  return rises;
}

// Where each trip's range of rows starts, and the number of rows last; a trip's rows, when they follow each other
// in trip order, start where the rows of the trips before it end.
std::vector<std::uint32_t> trip_offsets(const RowTrips& row_trips, std::size_t trip_count) {
  std::vector<std::uint32_t> offsets(trip_count + 1, 0);
  row_trips.each_run([&](std::uint32_t trip, std::size_t from, std::size_t to) {
    offsets[trip + 1] += static_cast<std::uint32_t>(to - from);
  });
  std::partial_sum(offsets.begin(), offsets.end(), offsets.begin());
  return offsets;
}

// True when every trip's rows, in place, have rising (or equal) stop_sequences.
bool sequences_rise(const RowArray<StopTimeRow>& rows, const std::vector<std::uint32_t>& offsets) {
  const std::size_t trips = offsets.size() - 1;
  const std::size_t parts = (trips + kTripsPerPart - 1) / kTripsPerPart;
  std::vector<char> falls(parts, 0);
  run_on_pool(parts, [&](std::size_t part) {
    const std::size_t to = std::min(trips, (part + 1) * kTripsPerPart);
    for (std::size_t t = part * kTripsPerPart; t < to && !falls[part]; ++t) {
      const bool rise = std::is_sorted(rows.begin() + offsets[t], rows.begin() + offsets[t + 1],
                                       [](const StopTimeRow& a, const StopTimeRow& b) {
                                         return a.stop_sequence < b.stop_sequence;
                                       });
      if (!rise) falls[part] = 1;
    }
  });
  return std::none_of(falls.begin(), falls.end(), [](char f) { return f != 0; });
}

// The positions of the rows ordered by trip, then stop_sequence, then file position.
std::vector<std::uint32_t> sorted_positions(const RowArray<StopTimeRow>& rows, const RowTrips& row_trips,
                                            const std::vector<std::uint32_t>& offsets) {
  // Rows fall into their trip's range in file order; only a trip whose stop_sequences do not rise needs a sort.
  std::vector<std::uint32_t> positions(rows.size());
  std::vector<std::uint32_t> cursor(offsets.begin(), offsets.end() - 1);
  row_trips.each_run([&](std::uint32_t trip, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) positions[cursor[trip]++] = static_cast<std::uint32_t>(i);
  });
  auto by_sequence = [&](std::uint32_t a, std::uint32_t b) { return rows[a].stop_sequence < rows[b].stop_sequence; };
  const std::size_t trips = offsets.size() - 1;
  run_on_pool((trips + kTripsPerPart - 1) / kTripsPerPart, [&](std::size_t part) {
    const std::size_t to = std::min(trips, (part + 1) * kTripsPerPart);
    for (std::size_t t = part * kTripsPerPart; t < to; ++t) {
      auto first = positions.begin() + offsets[t];
      auto last = positions.begin() + offsets[t + 1];
      if (!std::is_sorted(first, last, by_sequence)) std::stable_sort(first, last, by_sequence);
    }
  });
  return positions;
}

// Moves row positions[i] to place i, along the cycles of the permutation, and its distance with it.
void permute_rows(RowArray<StopTimeRow>& rows, RowArray<float>& distances, RowArray<std::uint32_t>& headsigns,
                  std::vector<std::uint32_t> positions) {
  bool identity = true;
  for (std::uint32_t i = 0; i < positions.size() && identity; ++i) identity = positions[i] == i;
  if (identity) return;
  // Headsign numbers that end before the rows move with them as rows without one.
  if (!headsigns.empty()) headsigns.resize(rows.size(), StopHeadsigns::kNone);
  std::vector<std::uint32_t> inverse(positions.size());
  for (std::uint32_t i = 0; i < positions.size(); ++i) inverse[positions[i]] = i;
  free_now(positions);
  for (std::uint32_t i = 0; i < inverse.size(); ++i) {
    while (inverse[i] != i) {
      const std::uint32_t j = inverse[i];
      std::swap(rows[i], rows[j]);
      if (!distances.empty()) std::swap(distances[i], distances[j]);
      if (!headsigns.empty()) std::swap(headsigns[i], headsigns[j]);
      std::swap(inverse[i], inverse[j]);
    }
  }
}

void raise_summary(std::uint64_t n, std::vector<std::string_view> ids, NoticeSink& findings, std::string_view rule_id,
                   std::string_view field, std::string_view summary);

void check_neighbouring_rows(const StopTimesIndex& index, const std::vector<TripEntry>& trips,
                             const std::vector<std::uint32_t>& offsets, NoticeSink& findings) {
  // Pairs of rows that break a rule are rare: the rows are walked in parts on the pool, and only what they find is
  // put in the order of trip ids, row and rule, the order of the notices and their numbers.
  struct Found {
    const TripEntry* trip;
    std::uint32_t row;  // the second row of the pair
    bool distance;      // STM_056, else STM_032
  };
  std::vector<std::vector<Found>> parts((trips.size() + kTripsPerPart - 1) / kTripsPerPart);
  run_on_pool(parts.size(), [&](std::size_t part) {
    const std::size_t to = std::min(trips.size(), (part + 1) * kTripsPerPart);
    for (std::size_t k = part * kTripsPerPart; k < to; ++k) {
      const TripEntry& trip = trips[k];
      if (trip.trip_id.empty()) continue;
      const std::uint32_t start = offsets[trip.trip_index], end = offsets[trip.trip_index + 1];
      for (std::uint32_t i = start; i + 1 < end; ++i) {
        const StopTimeRow& a = index.rows[i];
        const StopTimeRow& b = index.rows[i + 1];
        if (a.stop_sequence != kNoSequence && a.stop_sequence == b.stop_sequence)
          parts[part].push_back({&trip, i + 1, false});
        const float da = index.shape_dist(i), db = index.shape_dist(i + 1);
        if (std::isfinite(da) && std::isfinite(db) && !(db > da)) {
          parts[part].push_back({&trip, i + 1, true});
        }
      }
    }
  });
  std::vector<Found> found;
  for (auto& part : parts) found.insert(found.end(), part.begin(), part.end());
  free_now(parts);
  // A rule found often enough to be summed up is only counted: its findings are never built, nor its pairs sorted
  // (a feed with two columns swapped has a pair on most rows); the summary names its five smallest trips.
  std::uint64_t duplicate_count = 0;
  for (const Found& f : found) duplicate_count += !f.distance;
  const std::uint64_t distance_count = found.size() - duplicate_count;
  const bool summarise_duplicates = duplicate_count >= kAggregateFrom;
  const bool summarise_distances = distance_count >= kAggregateFrom;
  std::vector<std::string_view> smallest[2];  // of the pairs of STM_032, of STM_056
  std::erase_if(found, [&](const Found& f) {
    if (!(f.distance ? summarise_distances : summarise_duplicates)) return false;
    std::vector<std::string_view>& ids = smallest[f.distance];
    const std::string_view id = f.trip->trip_id;
    const auto at = std::lower_bound(ids.begin(), ids.end(), id);
    if ((at != ids.end() && *at == id) || (at == ids.end() && ids.size() >= kExampleTrips)) return true;
    ids.insert(at, id);
    if (ids.size() > kExampleTrips) ids.pop_back();
    return true;
  });
  std::stable_sort(found.begin(), found.end(), [](const Found& x, const Found& y) {
    if (x.trip->trip_id != y.trip->trip_id) return x.trip->trip_id < y.trip->trip_id;
    if (x.row != y.row) return x.row < y.row;
    return x.distance < y.distance;
  });
  auto summary = [&](bool distance, const EnumRule& rule, std::uint64_t count) {
    raise_summary(count, std::move(smallest[distance]), findings, rule.rule, rule.field, rule.summary);
  };
  // A rule not summed up keeps every finding: fewer than a summary would stand for.
  auto add = [&](const EnumRule& rule, const TripEntry& trip, const StopTimeRow& b, LazyText observed,
                 LazyText expected, std::initializer_list<MessageArgs::Arg> args) {
    Notice* n = findings.add({.rule = rule.rule,
                              .entity_type = EntityType::Trip,
                              .entity_id = trip.trip_id,
                              .line = index.line(b),
                              .field = rule.field,
                              .observed = observed,
                              .expected = expected,
                              .form = rule.rule,
                              .args = std::span<const MessageArgs::Arg>(args.begin(), args.size())});
    if (!n) return;
    n->set_detail("affected_rows", "1");
    n->set_detail("example_trips", trip.trip_id);
  };
  // Raised rule by rule, each in the order of trip ids and rows, or summed up.
  if (summarise_duplicates) summary(false, kRepeatedStopSequences, duplicate_count);
  for (const Found& f : found) {
    if (f.distance) continue;
    const TripEntry& trip = *f.trip;
    const StopTimeRow& b = index.rows[f.row];
    add(kRepeatedStopSequences, trip, b, [&] { return std::to_string(b.stop_sequence); }, std::nullopt, {});
  }
  if (summarise_distances) summary(true, kDecreasingStopDistances, distance_count);
  for (const Found& f : found) {
    if (!f.distance) continue;
    const TripEntry& trip = *f.trip;
    const StopTimeRow& b = index.rows[f.row];
    const std::string da = distance_text(index.shape_dist(f.row - 1));
    const std::string db = distance_text(index.shape_dist(f.row));
    const std::string sequence = std::to_string(b.stop_sequence);
    add(kDecreasingStopDistances, trip, b, db, [&] { return "> " + da; }, {{"sequence", sequence}, {"previous", da}});
  }
}

}  // namespace

std::string time_text(std::uint64_t seconds) {
  return fmt::format("{:02}:{:02}:{:02}", seconds / 3600, seconds % 3600 / 60, seconds % 60);
}

namespace {

// Adds `id` to the sorted, distinct `ids` when it is among the kExampleTrips smallest.
void keep_smallest(std::vector<std::string>& ids, std::string_view id) {
  const auto at = std::lower_bound(ids.begin(), ids.end(), id);
  if ((at != ids.end() && *at == id) || (at == ids.end() && ids.size() >= kExampleTrips)) return;
  ids.insert(at, std::string(id));
  if (ids.size() > kExampleTrips) ids.pop_back();
}

// The one finding that stands for `n` findings, with the smallest of their trip ids `ids` as examples.
void raise_summary(std::uint64_t n, std::vector<std::string_view> ids, NoticeSink& findings, std::string_view rule_id,
                   std::string_view field, std::string_view summary) {
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  if (ids.size() > kExampleTrips) ids.resize(kExampleTrips);
  const std::string count = std::to_string(n);
  Notice* a = findings.add(
      {.rule = rule_id, .entity_type = EntityType::Feed, .field = field, .observed = count, .form = summary});
  if (!a) return;
  a->set_detail("affected_rows", count);
  if (!ids.empty()) a->set_detail("example_trips", fmt::format("{}", fmt::join(ids, ", ")));
}

}  // namespace

void aggregate_enum_violations(std::vector<Notice>& collected, std::vector<Notice>& notices, NoticeSink& findings,
                               std::string_view rule_id, std::string_view field, std::string_view summary) {
  const std::size_t n = collected.size();
  if (n < kAggregateFrom) {
    notices.insert(notices.end(), std::make_move_iterator(collected.begin()), std::make_move_iterator(collected.end()));
    collected.clear();
    return;
  }
  std::vector<std::string_view> ids;
  for (const Notice& c : collected)
    if (c.entity_id) ids.push_back(*c.entity_id);
  raise_summary(n, std::move(ids), findings, rule_id, field, summary);
  collected.clear();
}

bool HeldEnumFindings::fold(FoldSite& site, const Finding& finding) {
  ++count;
  if (findings.size() + 1 < kAggregateFrom) {
    findings.push_back(site.build());
    site.held(findings.back());
    return true;
  }
  if (const std::string_view trip = finding.entity_id.view(); !trip.empty()) keep_smallest(first_trips, trip);
  return true;
}

void HeldEnumFindings::merge(HeldEnumFindings& later) {
  findings.insert(findings.end(), std::make_move_iterator(later.findings.begin()),
                  std::make_move_iterator(later.findings.end()));
  count += later.count;
  for (const std::string& id : later.first_trips) keep_smallest(first_trips, id);
  later.findings.clear();
  later.count = 0;
  later.first_trips.clear();
}

namespace {

// STM_018 or STM_019: as collected when every finding was built, else the summary of them all.
void aggregate(HeldEnumFindings& held, std::vector<Notice>& notices, NoticeSink& findings, const EnumRule& rule) {
  if (held.count == held.findings.size()) {
    aggregate(held.findings, notices, findings, rule);
    return;
  }
  std::vector<std::string_view> ids(held.first_trips.begin(), held.first_trips.end());
  for (const Notice& c : held.findings)
    if (c.entity_id) ids.push_back(*c.entity_id);
  raise_summary(held.count, std::move(ids), findings, rule.rule, rule.field, rule.summary);
  held.findings.clear();
  held.count = 0;
  held.first_trips.clear();
}

}  // namespace

namespace {

// What the finish is done with, when the merge held its chunks' row arrays (a file that is not large): held with
// them until the run lets go of its data, rather than freed on the way to K3.
struct SpentState {
  std::vector<StopTimesChunkResult::RowArrays> chunks;
  std::vector<TripEntry> trips;
  TextMap<std::uint32_t> headsign_numbers;
};

}  // namespace

StopTimesOutput finish_stop_times(StopTimesChunkResult m, const StopTimesColumns& columns) {
  const std::string_view file = columns.file();
  std::vector<Notice>& notices = m.findings->list();
  NoticeSink findings(common::kK2Findings, notices, file, m.findings->count());

  k1::add_whitespace_summary(findings, file, m.whitespace);
  if (m.empty_timepoint_rows > 0) {
    const std::string count = std::to_string(m.empty_timepoint_rows);
    raise_at(findings, {.type = EntityType::Feed}, {.rule = "STM_050", .field = "timepoint", .observed = count});
  }
  aggregate(*m.continuous_pickup_notices, notices, findings, kInvalidContinuousPickups);
  aggregate(*m.continuous_drop_off_notices, notices, findings, kInvalidContinuousDropOffs);

  // Positions are 32-bit; a file with more rows would wrap them into wrong ranges, so it stops the run instead.
  if (m.rows.size() > std::numeric_limits<std::uint32_t>::max()) {
    throw InvariantError("stop_times.txt: more rows than 32-bit row positions can hold");
  }
  const std::size_t trip_count = m.trips.size();
  StageTimer sort_timer("K2::st::fin::sort");
  const bool grouped = grouped_by_trip(m.row_trips);
  const std::vector<std::uint32_t> offsets = trip_offsets(m.row_trips, trip_count);
  // Rows already in trip and stop_sequence order stay where they are; otherwise they are sorted into it.
  const bool in_order = grouped && sequences_rise(m.rows, offsets);
  std::vector<std::uint32_t> positions;
  if (!in_order) positions = sorted_positions(m.rows, m.row_trips, offsets);
  sort_timer.end();
  std::shared_ptr<SpentState> spent;
  if (!m.spent.empty()) {
    spent = std::make_shared<SpentState>();
    spent->chunks = std::move(m.spent);
  }
  m.row_trips = RowTrips();
  if (!in_order) {
    StageTimer timer("K2::st::fin::permute");
    m.lines = m.lines.permuted(positions);
    permute_rows(m.rows, m.shape_dists, m.stop_headsigns.ids, std::move(positions));
  }

  StopTimesOutput out;
  out.spent = spent;
  StopTimesIndex& index = out.index;
  index.rows = std::move(m.rows);
  index.lines = std::move(m.lines);
  index.lines.shrink_to_fit();
  if (m.has_shape_dist) index.shape_dists = std::move(m.shape_dists);
  m.shape_dists = RowArray<float>();
  index.unsorted_seq = std::move(m.unsorted_seq);
  index.stop_intern = std::move(m.stop_intern);
  index.stop_intern.shrink_to_fit();  // grown a stop at a time, and held to the end of the run
  index.stop_indices = std::move(m.stop_indices);
  index.stop_headsigns = std::move(m.stop_headsigns);
  // No row is added to the index.
  if (spent) spent->headsign_numbers = std::move(index.stop_headsigns.numbers);
  free_now(index.stop_headsigns.numbers);
  index.flex_rows = std::move(m.flex_rows);
  index.no_pickup_drop_off = std::move(m.no_pickup_drop_off);
  index.late_departure_cells = std::move(m.late_departure_cells);
  index.row_count = m.row_count;
  index.dropped_lines = std::move(m.dropped_lines);
  index.has_headsign_column = columns.stop_headsign != kNoColumn;

  // The maps of the index, each filled in the same order as by one thread (trips in trip order, those without an
  // id left out), side by side with the checks between neighbouring rows (the only task that adds notices). The
  // maps, each a walk on one thread, are claimed first: the checks run in parts that any worker left takes.
  std::vector<MidnightWrapCandidate> arrival_wraps, departure_wraps;
  const std::vector<std::function<void()>> tasks = {
      [&] {
        if (m.trip_ranges) {
          // Entered by the merge in this order and with this capacity: only the ranges are set.
          index.trip_ranges = std::move(*m.trip_ranges);
          for (auto& [trip_id, range] : index.trip_ranges) {
            const std::uint32_t trip = range.start;
            range = TripRange{offsets[trip], offsets[trip + 1], static_cast<std::uint32_t>(m.trips[trip].first_line)};
          }
          return;
        }
        index.trip_ranges.reserve(trip_count);
        for (const TripEntry& t : m.trips) {
          if (t.trip_id.empty()) continue;
          index.trip_ranges.emplace(t.trip_id, TripRange{offsets[t.trip_index], offsets[t.trip_index + 1],
                                                         static_cast<std::uint32_t>(t.first_line)});
        }
      },
      [&] {
        for (const TripEntry& t : m.trips) {
          if (!t.trip_id.empty() && t.has_continuous) index.continuous.insert(t.trip_id);
        }
      },
      [&] {
        index.stop_first_line.reserve(m.stop_first_line.size());
        for (std::size_t i = 0; i < m.stop_first_line.size(); ++i) {
          if (m.stop_first_line[i] != 0) index.stop_first_line.emplace(index.stop_intern[i], m.stop_first_line[i]);
        }
        index.stop_id_set.reserve(index.stop_first_line.size());
        for (const auto& [stop, line] : index.stop_first_line) index.stop_id_set.insert(stop);
      },
      [&] { free_now(m.trip_lookup); },
      [&] { find_wraps(index, m.trips, offsets, arrival_wraps, departure_wraps); },
      [&] {
        StageTimer timer("K2::st::fin::stm032");
        check_neighbouring_rows(index, m.trips, offsets, findings);
      },
  };
  {
    StageTimer timer("K2::st::fin::maps");
    run_on_pool(tasks.size(), [&](std::size_t i) { tasks[i](); });
  }

  if (spent) {
    spent->trips = std::move(m.trips);
  } else if (m.trips.size() * sizeof(TripEntry) >= kTripsLetGoBesideFrom) {
    // Unmapping tens of thousands of trips took a millisecond or two on the way to K3.
    out.let_go_beside = std::make_shared<std::vector<TripEntry>>(std::move(m.trips));
  }
  free_now(m.trips);
  for (const MidnightWrapCandidate& c : arrival_wraps) raise_wrap(findings, "STM_048", c);
  for (const MidnightWrapCandidate& c : departure_wraps) raise_wrap(findings, "STM_049", c);
  out.notices = std::move(notices);
  return out;
}

}  // namespace quellard::k2::stop_times
