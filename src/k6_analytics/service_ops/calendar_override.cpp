// The task "K6::calendar_override": days on which a route runs the same trip under two services, the configured
// calendar overrides, then the weekend-service, service-gap and single-shape notes.
#include <algorithm>
#include <array>
#include <bit>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>

#include "core/free_now.hpp"
#include "core/stage_timer.hpp"
#include "core/worker_pool.hpp"
#include "i18n/turkish_values.hpp"
#include "k6_analytics/k6.hpp"
#include "k6_analytics/service_ops/service_ops.hpp"
#include "k6_analytics/tasks.hpp"
#include "k6_analytics/entity_place.hpp"

namespace quellard::k6 {

namespace {

using Fingerprints = boost::unordered_flat_set<std::uint64_t>;

// One step of a fingerprint: the value taken in, then its bits spread (the finaliser of SplitMix64), so that the
// order of the steps counts.
std::uint64_t fold_in(std::uint64_t hash, std::uint64_t value) {
  std::uint64_t z = (hash ^ value) + 0x9e3779b97f4a7c15ULL;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// The days of one kind (plain or listed in calendar_dates.txt) on which a route runs one trip under two services:
// what the notice says of them, gathered as they come in date order.
struct Conflicts {
  std::size_t count = 0;
  std::vector<std::uint32_t> first_dates;           // the first ten
  std::vector<std::string> first_active;            // the services active on each of the first three, joined by ", "
  std::map<std::string, std::size_t> combinations;  // "A+B" to its days, in byte order

  void add(std::uint32_t date, const std::vector<std::string_view>& active, bool with_active) {
    ++count;
    if (first_dates.size() < 10) first_dates.push_back(date);
    if (with_active && first_active.size() < 3) first_active.push_back(join_texts(active, ", "));
  }
  // As add for each of `days` days from the day number `first_day` on, none listed.
  void add_days(std::int64_t first_day, std::size_t days) {
    count += days;
    for (std::size_t j = 0; j < days && first_dates.size() < 10; ++j) {
      first_dates.push_back(date_of_day_number(static_cast<std::uint32_t>(first_day + static_cast<std::int64_t>(j))));
    }
  }
};

bool listed_on(const k2::TextMap<std::vector<std::uint32_t>>& exceptions, std::string_view service,
               std::uint32_t date) {
  auto it = exceptions.find(service);
  return it != exceptions.end() && std::binary_search(it->second.begin(), it->second.end(), date);
}

// Each combination with its days, "; " between them, in byte order.
std::string combination_summary(const Conflicts& days) {
  std::string out;
  for (const auto& [combination, count] : days.combinations) {
    if (!out.empty()) out += "; ";
    out += i18n::turkish::combination_days(combination, count);
  }
  return out;
}

// The services of a route with dates, in classes of services with the same days.
struct ServiceClasses {
  std::vector<std::string_view> names;              // the services, in the route's order
  std::vector<std::uint32_t> class_of;              // of each service
  std::vector<const ServiceDates*> dates;           // of each class
  std::vector<std::vector<std::int64_t>> extra;     // of each class, the days of its dates outside the bits
  std::vector<std::vector<std::uint32_t>> members;  // of each class, ascending
  // The days on which some class runs lie from lo to hi.
  std::int64_t lo = std::numeric_limits<std::int64_t>::max();
  std::int64_t hi = std::numeric_limits<std::int64_t>::min();
  // What active_of last gave, and its scratch.
  std::vector<std::string_view> active{};
  std::vector<std::uint32_t> merged{};

  // The classes of `services`; none when some service holds a date that names no day.
  static std::optional<ServiceClasses> of(const k5::CalendarBitmap& calendar,
                                          const std::vector<std::string_view>& services) {
    ServiceClasses out;
    boost::unordered_flat_map<std::uint64_t, std::vector<std::uint32_t>> classes_by_hash;
    std::vector<std::int64_t> extra;
    for (std::string_view service : services) {
      const ServiceDates* dates = service_dates(calendar, service);
      if (!dates || dates->empty()) continue;
      extra.clear();
      for (std::uint32_t date : dates->outsiders()) {
        const std::uint32_t day = day_number(date);
        if (day == 0 || date_of_day_number(day) != date) return std::nullopt;
        extra.push_back(day);  // ascending, as the dates are
      }
      std::uint64_t hash = static_cast<std::uint64_t>(dates->first_day()) * 0x9e3779b97f4a7c15ULL ^ dates->span_days();
      dates->for_each_word([&](std::int64_t, std::uint64_t word) { hash = (hash ^ word) * 0x100000001b3ULL; });
      for (std::int64_t day : extra) hash = (hash ^ static_cast<std::uint64_t>(day)) * 0x100000001b3ULL;
      std::vector<std::uint32_t>& candidates = classes_by_hash[hash];
      auto same = std::find_if(candidates.begin(), candidates.end(),
                               [&](std::uint32_t c) { return out.same_days(c, *dates, extra); });
      const std::uint32_t c = same == candidates.end() ? static_cast<std::uint32_t>(out.dates.size()) : *same;
      if (c == out.dates.size()) {
        candidates.push_back(c);
        out.add_class(*dates, extra);
      }
      out.members[c].push_back(static_cast<std::uint32_t>(out.names.size()));
      out.class_of.push_back(c);
      out.names.push_back(service);
    }
    return out;
  }

  // The named services of a combination of classes, in the route's order.
  const std::vector<std::string_view>& active_of(const std::vector<std::uint32_t>& on) {
    merged.clear();
    for (std::uint32_t c : on) merged.insert(merged.end(), members[c].begin(), members[c].end());
    std::sort(merged.begin(), merged.end());
    active.clear();
    for (std::uint32_t i : merged) active.push_back(names[i]);
    return active;
  }

 private:
  bool same_days(std::uint32_t c, const ServiceDates& dates_of, const std::vector<std::int64_t>& extra_days) const {
    const ServiceDates& other = *dates[c];
    if (other.first_day() != dates_of.first_day() || other.span_days() != dates_of.span_days()) return false;
    if (extra[c] != extra_days) return false;
    const std::int64_t end = other.first_day() + static_cast<std::int64_t>(other.span_days());
    for (std::int64_t day = other.first_day(); day < end; day += 64) {
      if (other.word_at(day) != dates_of.word_at(day)) return false;
    }
    return true;
  }

  void add_class(const ServiceDates& dates_of, const std::vector<std::int64_t>& extra_days) {
    dates.push_back(&dates_of);
    extra.push_back(extra_days);
    members.emplace_back();
    if (dates_of.span_days() != 0) {
      lo = std::min(lo, dates_of.first_day());
      hi = std::max(hi, dates_of.first_day() + static_cast<std::int64_t>(dates_of.span_days()) - 1);
    }
    if (!extra_days.empty()) {
      lo = std::min(lo, extra_days.front());
      hi = std::max(hi, extra_days.back());
    }
  }
};

// The classes of the services that calendar_dates.txt lists on each date.
using ClassesByDate = boost::unordered_flat_map<std::uint32_t, std::vector<std::uint32_t>>;

ClassesByDate classes_listed_by_date(const k2::CalendarDatesIndex& cd, const ServiceClasses& classes) {
  ClassesByDate listed_by;
  for (std::uint32_t i = 0; i < classes.names.size(); ++i) {
    for (const auto* lists : {&cd.added_dates, &cd.removed_dates}) {
      auto it = lists->find(classes.names[i]);
      if (it == lists->end()) continue;
      for (std::uint32_t date : it->second) listed_by[date].push_back(classes.class_of[i]);
    }
  }
  return listed_by;
}

// A combination of classes active on one day: whether two of its services share a trip, and its days of each kind.
struct Combination {
  bool shares = false;
  std::size_t plain = 0;
  std::size_t exception = 0;
};
using ClassCombinations = std::unordered_map<std::vector<std::uint32_t>, Combination, NumberListHash>;

// What the walk over the blocks of 64 days reuses from block to block.
struct BlockScratch {
  std::vector<std::uint32_t> whole;
  std::array<std::vector<std::uint32_t>, 64> active_on;
  std::array<std::size_t, 64> services_on{};
};

struct OverrideTask {
  const k2::FeedTables& feed;
  const k5::DerivedData& derived;
  const K6Index& index;
  NoticeSink& findings;
  SharedStopPatterns* patterns = nullptr;

  // The routes whose trips name two services or more, in order of their reference, each with its services in byte
  // order; and whether each route reference is one of them.
  std::vector<std::pair<std::string_view, std::vector<std::string_view>>> multi_service_routes{};
  std::vector<char> multi_service{};
  LookupMap<LookupMap<Fingerprints>> route_service_patterns{};  // only looked up

  void build_frame() {
    const k2::TripLookup& lookup = feed.trip_lookup;
    // The first service reference of each route reference, so that a route_id of its own on every trip costs a
    // number, not a list; a reference is one text, so a second reference is a second service.
    std::vector<std::uint32_t> first_service(lookup.route_ids.size(), 0);
    multi_service.assign(lookup.route_ids.size(), 0);
    for (const k2::TripRecord& t : feed.trips) {
      const bool named = !trip_text(lookup.route_ids, t.route_index).empty() &&
                         !trip_text(lookup.service_ids, t.service_index).empty();
      if (!named) continue;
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
        // A route's trips mostly follow one another on one service: each run of it is listed once, not each trip.
        std::vector<std::string_view>& services = multi_service_routes[slot[t.route_index]].second;
        if (services.empty() || services.back() != service) services.push_back(service);
      }
    }
    for (auto& [route, services] : multi_service_routes) {
      std::sort(services.begin(), services.end());
      services.erase(std::unique(services.begin(), services.end()), services.end());
    }
    const k2::StopTimesIndex& st = feed.stop_times;
    // The stops of each stop pattern are hashed once, from its first run; the fingerprints are then worked out for
    // trips in parts on the pool, and filed in trips.txt order.
    const std::vector<std::uint64_t> stop_hashes = stop_id_hashes(st);
    const std::shared_ptr<const StopPatterns> stop_patterns = stop_patterns_of(patterns, index.trip_runs);
    std::vector<std::uint64_t> pattern_stops(stop_patterns->count);
    for (std::uint32_t p = 0; p < stop_patterns->count; ++p) {
      pattern_stops[p] = stop_sequence_hash(index.trip_runs[stop_patterns->first_runs[p]].second, stop_hashes);
    }
    std::vector<std::optional<std::uint64_t>> fingerprints(feed.trips.size());
    constexpr std::size_t kTripsPerPart = 2048;
    run_on_pool((feed.trips.size() + kTripsPerPart - 1) / kTripsPerPart, [&](std::size_t part) {
      const std::size_t end = std::min(feed.trips.size(), (part + 1) * kTripsPerPart);
      for (std::size_t k = part * kTripsPerPart; k < end; ++k) {
        const k2::TripRecord& t = feed.trips[k];
        const std::string_view service = trip_text(lookup.service_ids, t.service_index);
        if (t.route_index >= multi_service.size() || !multi_service[t.route_index] || service.empty()) continue;
        // The trip's own rows are not read: they lie in no order of the records. Its departure was read when
        // the patterns were numbered (a time it does not give stays unusable), and its pattern's first run has as
        // many rows.
        const std::uint32_t run = index.record_run[k];
        if (run == K6Index::kNone) continue;
        const std::uint32_t pattern = stop_patterns->of_run[run];
        if (index.trip_runs[stop_patterns->first_runs[pattern]].second.empty()) continue;
        fingerprints[k] = trip_pattern_fingerprint(t, lookup, stop_patterns->first_departures[run],
                                                   pattern_stops[pattern]);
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
  // The largest set is only looked up in the others, which are gathered once, at their whole size: grown insert by
  // insert, the gathering rehashed on every doubling, most of the test's cost.
  bool shares_trip(const LookupMap<Fingerprints>& patterns, const std::vector<std::string_view>& services) const {
    std::vector<const Fingerprints*> sets;
    sets.reserve(services.size());
    std::size_t total = 0;
    for (std::string_view service : services) {
      auto it = patterns.find(service);
      if (it == patterns.end() || it->second.empty()) continue;
      sets.push_back(&it->second);
      total += it->second.size();
    }
    if (sets.size() < 2) return false;
    const auto largest = std::max_element(sets.begin(), sets.end(), [](const Fingerprints* a, const Fingerprints* b) {
      return a->size() < b->size();
    });
    std::iter_swap(largest, sets.end() - 1);
    Fingerprints seen;
    seen.reserve(total - sets.back()->size());
    for (auto set = sets.begin(); set + 1 != sets.end(); ++set) {
      for (std::uint64_t fp : **set) {
        if (!seen.insert(fp).second) return true;
      }
    }
    return std::any_of(sets.back()->begin(), sets.back()->end(), [&](std::uint64_t fp) { return seen.contains(fp); });
  }

  // The days of the route's plain and listed conflicts; it reads only what the frame has built.
  void route_conflicts(std::string_view route, const std::vector<std::string_view>& services, Conflicts& plain,
                       Conflicts& exception) {
    auto patterns = route_service_patterns.find(route);
    if (patterns == route_service_patterns.end()) return;
    if (!conflicts_by_bits(services, patterns->second, plain, exception)) {
      conflicts_by_date(services, patterns->second, plain, exception);
    }
  }

  // Every date of every service of the route, each with the services active on it.
  void conflicts_by_date(const std::vector<std::string_view>& services, const LookupMap<Fingerprints>& patterns,
                         Conflicts& plain, Conflicts& exception) {
    boost::unordered_flat_map<std::uint32_t, std::vector<std::string_view>> date_services;
    for (std::string_view service : services) {
      const ServiceDates* dates = service_dates(derived.calendar_bitmap, service);
      if (!dates) continue;
      for (std::uint32_t d : *dates) date_services[d].push_back(service);
    }
    std::vector<std::pair<std::uint32_t, const std::vector<std::string_view>*>> days;
    for (const auto& [date, active] : date_services) days.emplace_back(date, &active);
    std::sort(days.begin(), days.end());
    const k2::CalendarDatesIndex& cd = feed.calendar_dates;
    for (const auto& [date, active] : days) {
      if (active->size() < 2 || !shares_trip(patterns, *active)) continue;
      const bool listed = std::any_of(active->begin(), active->end(), [&, date = date](std::string_view s) {
        return listed_on(cd.added_dates, s, date) || listed_on(cd.removed_dates, s, date);
      });
      Conflicts& kind = listed ? exception : plain;
      kind.add(date, *active, listed);
      // The list follows the route's services, already in byte order.
      ++kind.combinations[join_texts(*active, "+")];
    }
  }

  // The same from the services' bits, 64 days at a time, when every date of them is a real day (the dates outside
  // their bits, such as those of a service that only calendar_dates.txt names, join the bits as days). Services
  // with the same days form one class, so a day costs the classes active on it, and a combination of classes is
  // judged and written once. False when some service holds a date that names no day.
  bool conflicts_by_bits(const std::vector<std::string_view>& services, const LookupMap<Fingerprints>& patterns,
                         Conflicts& plain, Conflicts& exception) {
    std::optional<ServiceClasses> classes = ServiceClasses::of(derived.calendar_bitmap, services);
    if (!classes) return false;
    if (classes->names.size() < 2) return true;
    const ClassesByDate listed_by = classes_listed_by_date(feed.calendar_dates, *classes);
    ClassCombinations combinations;
    // A block in which every class runs on all of its days or on none, and no listed date falls, has one
    // combination on all 64 days: it is counted at once, so a span of centuries costs its words, not its days.
    std::vector<std::int64_t> listed_days;
    listed_days.reserve(listed_by.size());
    for (const auto& [date, unused] : listed_by) {
      // A date that names no day is never the date of one; one that might keeps its block on the day-by-day path.
      if (const std::uint32_t day = day_number(date); day != 0) listed_days.push_back(day);
    }
    std::sort(listed_days.begin(), listed_days.end());
    std::size_t next_listed = 0;
    std::vector<std::uint64_t> words(classes->dates.size());
    std::vector<std::size_t> next_extra(classes->dates.size(), 0);
    BlockScratch scratch;
    for (std::int64_t block = classes->lo; block <= classes->hi; block += 64) {
      for (std::uint32_t c = 0; c < classes->dates.size(); ++c) {
        std::uint64_t word = classes->dates[c]->word_at(block);
        const std::vector<std::int64_t>& days = classes->extra[c];
        for (std::size_t& k = next_extra[c]; k < days.size() && days[k] < block + 64; ++k) {
          word |= std::uint64_t{1} << (days[k] - block);
        }
        words[c] = word;
      }
      while (next_listed < listed_days.size() && listed_days[next_listed] < block) ++next_listed;
      const bool unlisted = next_listed == listed_days.size() || listed_days[next_listed] > block + 63;
      if (unlisted && count_uniform_block(*classes, words, block, patterns, scratch, combinations, plain)) continue;
      count_block_by_day(*classes, words, block, listed_by, patterns, scratch, combinations, plain, exception);
    }
    for (const auto& [on, c] : combinations) {
      if (c.plain == 0 && c.exception == 0) continue;
      const std::string text = join_texts(classes->active_of(on), "+");
      if (c.plain != 0) plain.combinations[text] += c.plain;
      if (c.exception != 0) exception.combinations[text] += c.exception;
    }
    return true;
  }

  // The days of a block with no listed date in which every class runs on all 64 days or on none, counted at once
  // for the combination of those on all; false, counting nothing, when the block is not so.
  bool count_uniform_block(ServiceClasses& classes, const std::vector<std::uint64_t>& words, std::int64_t block,
                           const LookupMap<Fingerprints>& patterns, BlockScratch& scratch,
                           ClassCombinations& combinations, Conflicts& plain) const {
    std::vector<std::uint32_t>& whole = scratch.whole;
    whole.clear();
    std::size_t services_all_days = 0;
    for (std::uint32_t c = 0; c < classes.dates.size(); ++c) {
      const std::uint64_t word = words[c];
      if (word == ~std::uint64_t{0}) {
        whole.push_back(c);
        services_all_days += classes.members[c].size();
      } else if (word != 0) {
        return false;
      }
    }
    if (services_all_days >= 2) {
      auto [it, inserted] = combinations.try_emplace(whole);
      if (inserted) it->second.shares = shares_trip(patterns, classes.active_of(whole));
      if (it->second.shares) {
        plain.add_days(block, 64);
        it->second.plain += 64;
      }
    }
    return true;
  }

  // The days of a block one by one: each day's combination of active classes, where two services or more run.
  void count_block_by_day(ServiceClasses& classes, const std::vector<std::uint64_t>& words, std::int64_t block,
                          const ClassesByDate& listed_by, const LookupMap<Fingerprints>& patterns,
                          BlockScratch& scratch, ClassCombinations& combinations, Conflicts& plain,
                          Conflicts& exception) const {
    for (std::uint32_t c = 0; c < classes.dates.size(); ++c) {
      for (std::uint64_t word = words[c]; word != 0; word &= word - 1) {
        const std::size_t j = static_cast<std::size_t>(std::countr_zero(word));
        scratch.active_on[j].push_back(c);
        scratch.services_on[j] += classes.members[c].size();
      }
    }
    for (std::size_t j = 0; j < 64; ++j) {
      std::vector<std::uint32_t>& on = scratch.active_on[j];
      if (scratch.services_on[j] >= 2) {
        auto [it, inserted] = combinations.try_emplace(on);
        if (inserted) it->second.shares = shares_trip(patterns, classes.active_of(on));
        if (it->second.shares) {
          const std::uint32_t date = date_of_day_number(
              static_cast<std::uint32_t>(block + static_cast<std::int64_t>(j)));
          auto by = listed_by.find(date);
          const bool listed = by != listed_by.end() &&
                              std::any_of(by->second.begin(), by->second.end(),
                                          [&](std::uint32_t c) { return std::binary_search(on.begin(), on.end(), c); });
          Conflicts& kind = listed ? exception : plain;
          const bool with_active = listed && kind.first_active.size() < 3;
          kind.add(date, with_active ? classes.active_of(on) : classes.active, with_active);
          ++(listed ? it->second.exception : it->second.plain);
        }
      }
      on.clear();
      scratch.services_on[j] = 0;
    }
  }

  void report_plain(std::string_view route, const Conflicts& days) {
    const std::string n = std::to_string(days.count);
    const std::vector<std::uint32_t>& dates = days.first_dates;
    if (Notice* notice = raise_at(findings, {.type = EntityType::Route, .id = route, .file = "trips.txt"},
                                  {.rule = "OPR_019",
                                   .observed = n,
                                   .expected = "≤ 1/day",
                                   .args = {{"route", route}, {"days", n}, {"dates", join_dates(dates, 3, ", ")}}})) {
      notice->set_detail("conflict_day_count", n);
      notice->set_detail("sample_dates", join_dates(dates, 10, ","));
      notice->set_detail("active_service_patterns", combination_summary(days));
    }
  }

  void report_exceptions(std::string_view route, const Conflicts& days) {
    const std::string n = std::to_string(days.count);
    const std::vector<std::uint32_t>& dates = days.first_dates;
    std::string samples;
    for (std::size_t i = 0; i < days.first_active.size(); ++i) {
      if (i) samples += "; ";
      samples += std::to_string(dates[i]) + " (" + days.first_active[i] + ")";
    }
    if (Notice* notice = raise_at(findings, {.type = EntityType::Route, .id = route, .file = "trips.txt"},
                                  {.rule = "OPR_020",
                                   .observed = n,
                                   .expected = "≤ 1/day",
                                   .args = {{"route", route}, {"days", n}, {"dates", samples}}})) {
      notice->set_detail("conflict_day_count", n);
      notice->set_detail("sample_dates", join_dates(dates, 10, ","));
      notice->set_detail("sample_dates_detail", samples);
      notice->set_detail("active_service_patterns", combination_summary(days));
    }
  }

  void run(const ValidationConfig& config) {
    build_frame();
    // The routes' conflicts are worked out on the pool, their findings made after in route order.
    std::vector<std::array<Conflicts, 2>> conflicts(multi_service_routes.size());
    run_on_pool(multi_service_routes.size(), [&](std::size_t k) {
      route_conflicts(multi_service_routes[k].first, multi_service_routes[k].second, conflicts[k][0], conflicts[k][1]);
    });
    for (std::size_t k = 0; k < multi_service_routes.size(); ++k) {
      const std::string_view route = multi_service_routes[k].first;
      if (conflicts[k][0].count != 0) report_plain(route, conflicts[k][0]);
      if (conflicts[k][1].count != 0) report_exceptions(route, conflicts[k][1]);
    }
    free_now(conflicts);
    check_calendar_override_rules(config.calendar_override_rules, derived.calendar_bitmap, findings);
    check_service_pattern_infos(feed, derived, config, findings);
  }
};

}  // namespace

std::vector<std::uint64_t> stop_id_hashes(const k2::StopTimesIndex& st) {
  std::vector<std::uint64_t> hashes;
  hashes.reserve(st.stop_intern.size() + 1);
  for (std::size_t i = 0; i < st.stop_intern.size(); ++i) {
    hashes.push_back(siphash13(k2::interned_text(st.stop_intern, static_cast<std::uint32_t>(i))));
  }
  hashes.push_back(siphash13(""));
  return hashes;
}

std::uint64_t stop_sequence_hash(std::span<const k2::StopTimeRow> rows, std::span<const std::uint64_t> stop_hashes) {
  std::uint64_t hash = 0;
  for (const k2::StopTimeRow& row : rows) {
    hash = fold_in(hash, stop_hashes[std::min<std::size_t>(row.stop_index, stop_hashes.size() - 1)]);
  }
  return hash;
}

std::uint64_t trip_pattern_fingerprint(const k2::TripRecord& trip, const k2::TripLookup& lookup,
                                       std::uint32_t first_departure, std::uint64_t stops) {
  std::uint64_t hash = fold_in(0, trip.direction_id ? *trip.direction_id : 0xFFFFFFFFu);
  hash = fold_in(hash, siphash13(trip_text(lookup.trip_short_names, trip.short_name_index)));
  hash = fold_in(hash, is_usable_time(first_departure) ? first_departure : 0xFFFFFFFFu);
  return fold_in(hash, stops);
}

NoticeList calendar_override(const FeedTables& feed, const DerivedData& derived, const ValidationConfig& config,
                             const K6Index& index, SharedStopPatterns* patterns) {
  StageTimer timer("K6::calendar_override");
  NoticeList notices;
  NoticeSink findings(kK6Findings, notices);
  OverrideTask task{.feed = feed, .derived = derived, .index = index, .findings = findings, .patterns = patterns};
  task.run(config);
  timer.end();
  return notices;
}

}  // namespace quellard::k6
