// TRP_020: a headsign that names a stop the trip passes on the way instead of where it ends.
#include <algorithm>
#include <memory>

#include <boost/unordered/unordered_flat_map.hpp>

#include "core/text.hpp"
#include "k2_file_validation/common/text_case.hpp"
#include "k6_analytics/k6.hpp"
#include "k6_analytics/quality/route_trip_checks.hpp"
#include "core/stage_timer.hpp"
#include "k6_analytics/entity_place.hpp"

namespace quellard::k6::route_trip_checks {

namespace {

struct Visit {
  std::uint32_t order = 0;
  std::string_view station;
};

}  // namespace

void headsign_intermediate_stop(Context& ctx) {
  StageTimer timer("K6::rtq::trp_020");
  // stop_id to its trimmed, lower-cased name; a name of blanks only stays as an empty entry.
  ViewMap<std::string> stop_names;
  ViewMap<std::string_view> parents;
  for (const k2::StopRecord& stop : ctx.feed.stops) {
    if (stop.stop_name) {
      stop_names.insert_or_assign(std::string_view(stop.stop_id),
                                  k2::common::lower_case_full(trim_white_space(*stop.stop_name)));
    }
    const std::optional<std::string_view> parent = stop.row.get("parent_station");
    if (parent && !trim_white_space(*parent).empty()) {
      parents.insert_or_assign(std::string_view(stop.stop_id), trim_white_space(*parent));
    }
  }
  auto station_key_of = [&](std::string_view stop_id) {
    auto it = parents.find(stop_id);
    return it == parents.end() ? stop_id : it->second;
  };
  const k2::StopTimesIndex& st = ctx.feed.stop_times;
  auto stop_id_of = [&](const k2::StopTimeRow& row) {
    return row.stop_index < st.stop_intern.size() ? std::string_view(st.stop_intern[row.stop_index])
                                                  : std::string_view();
  };
  // Rows compare names as numbers: each distinct name gets one (0 for none), each stop of the intern table its
  // name's, and each headsign that of the name it is once lower-cased (0 when no stop bears it, so that such a trip
  // is passed over without a look at its rows).
  ViewMap<std::uint32_t> name_numbers;
  for (const auto& [stop_id, name] : stop_names) name_numbers.try_emplace(name, name_numbers.size() + 1);
  auto number_of_name = [&](std::string_view stop_id) -> std::uint32_t {
    auto it = stop_names.find(stop_id);
    return it == stop_names.end() ? 0 : name_numbers.at(it->second);
  };
  std::vector<std::uint32_t> stop_name_number(st.stop_intern.size() + 1);
  for (std::size_t i = 0; i < st.stop_intern.size(); ++i) stop_name_number[i] = number_of_name(st.stop_intern[i]);
  stop_name_number.back() = number_of_name(std::string_view());  // of a row whose stop is beyond the table
  auto name_number_of = [&](const k2::StopTimeRow& row) {
    return stop_name_number[std::min<std::size_t>(row.stop_index, st.stop_intern.size())];
  };
  constexpr std::uint32_t kNotYet = UINT32_MAX;

  std::vector<Visit> visits;
  ViewMap<std::uint32_t> visit_counts;
  // Whether the headsign of name number `wanted` names a stop the trip of these rows passes on the way, and not its
  // last stop nor one it calls at twice.
  auto names_a_stop_passed = [&](std::span<const k2::StopTimeRow> rows, std::uint32_t wanted) {
    // First: the smallest stop_sequence, earliest on ties, none sorting last. Last: the largest, latest on
    // ties, none counting as 0.
    const k2::StopTimeRow* first = &rows.front();
    const k2::StopTimeRow* last = nullptr;
    for (const k2::StopTimeRow& row : rows) {
      if (row.stop_sequence < first->stop_sequence) first = &row;
      const std::uint32_t seq = row.stop_sequence == k2::kNoSequence ? 0 : row.stop_sequence;
      if (!last || seq >= (last->stop_sequence == k2::kNoSequence ? 0 : last->stop_sequence)) last = &row;
    }
    const std::string_view from = stop_id_of(*first);
    const std::string_view to = stop_id_of(*last);
    if (station_key_of(from) == station_key_of(to)) return false;
    if (name_number_of(*last) == wanted) return false;

    bool counted = false;
    for (const k2::StopTimeRow& row : rows) {
      if (name_number_of(row) != wanted) continue;
      const std::string_view stop_id = stop_id_of(row);
      if (stop_id == to) continue;
      if (!counted) {
        visits.clear();
        visit_counts.clear();
        for (const k2::StopTimeRow& r : rows) {
          visits.push_back({r.stop_sequence == k2::kNoSequence ? 0 : r.stop_sequence, station_key_of(stop_id_of(r))});
        }
        std::stable_sort(visits.begin(), visits.end(),
                         [](const Visit& a, const Visit& b) { return a.order < b.order; });
        for (std::size_t i = 0; i < visits.size(); ++i) {
          if (i == 0 || visits[i].station != visits[i - 1].station) ++visit_counts[visits[i].station];
        }
        counted = true;
      }
      if (visit_counts[station_key_of(stop_id)] > 1) continue;
      return true;
    }
    return false;
  };
  const StopPatterns& stop_patterns = ctx.stop_patterns();
  boost::unordered_flat_map<std::uint64_t, bool> judged, judged_runs;
  const k2::TripLookup& lookup = ctx.feed.trip_lookup;
  std::vector<std::uint32_t> headsign_number(lookup.trip_headsigns.size(), kNotYet);
  for (std::size_t k = 0; k < ctx.feed.trips.size(); ++k) {
    const k2::TripRecord& trip = ctx.feed.trips[k];
    if (trip.headsign_index == 0 || trip.headsign_index >= lookup.trip_headsigns.size()) continue;
    const std::string_view headsign = trim_white_space(lookup.trip_headsigns[trip.headsign_index]);
    if (headsign.empty()) continue;
    std::uint32_t& wanted = headsign_number[trip.headsign_index];
    if (wanted == kNotYet) {
      auto it = name_numbers.find(k2::common::lower_case_full(headsign));
      wanted = it == name_numbers.end() ? 0 : it->second;
    }
    if (wanted == 0) continue;
    const std::uint32_t run = ctx.index.record_run[k];
    if (run == K6Index::kNone) continue;
    // The trip's own rows are read only to be judged: they lie in no order of the records, and its pattern's first
    // run has as many.
    const std::uint32_t pattern = stop_patterns.of_run[run];
    if (ctx.index.trip_runs[stop_patterns.first_runs[pattern]].second.size() < 2) continue;
    // A trip whose rows all have a stop_sequence lies in the order of its sequences, its first row first and its
    // last last: what it is judged follows from its stop pattern and the headsign's name, judged once.
    // Any other trip is judged once per run, however often trips.txt lists its trip id.
    const bool sequenced = stop_patterns.last_sequenced[run];
    const std::uint64_t key = std::uint64_t{sequenced ? pattern : run} << 32 | wanted;
    auto& memo = sequenced ? judged : judged_runs;
    auto known = memo.find(key);
    const bool report = known != memo.end() ? known->second
                                            : names_a_stop_passed(ctx.index.trip_runs[run].second, wanted);
    if (known == memo.end()) memo.emplace(key, report);
    if (!report) continue;
    const auto label = [&] {
      return trip.route_index < lookup.route_ids.size()
                 ? std::string(ctx.route_label_of(lookup.route_ids[trip.route_index]))
                 : std::string();
    };
    ctx.raise_on_trip(trip, {.rule = "TRP_020",
                             .field = "trip_headsign",
                             .observed = [&] { return std::string(headsign); },
                             .lazy_args = {{"route", label}}});
  }
}

}  // namespace quellard::k6::route_trip_checks
