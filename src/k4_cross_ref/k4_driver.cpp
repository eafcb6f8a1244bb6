#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <variant>

#include "core/stage_timer.hpp"
#include "core/worker_pool.hpp"
#include "k4_cross_ref/families.hpp"
#include "k4_cross_ref/fare_rules.hpp"
#include "k4_cross_ref/k4.hpp"
#include "k4_cross_ref/cross_file.hpp"

namespace quellard::k4 {

bool is_unavailable(const FileAvailability& availability, std::string_view file) {
  return !availability.readable(file);
}

void record_skipped(std::vector<std::string>& skipped, std::string_view name) {
  if (std::find(skipped.begin(), skipped.end(), name) == skipped.end()) skipped.emplace_back(name);
}

namespace {

// One step of the K4 run: the families run side by side, each into a list of its own, and the lists are joined in
// the order of the steps. The steps that read the sets of the stop_times family wait for it.
struct Step {
  std::function<void(FamilyNotices&)> run;
  bool after_stop_times = false;
  const char* timed_as = nullptr;  // the timing line of the step, written after the join in step order
  std::string_view family = {};    // the family it checks for, on the timeline
  bool early = false;              // claimed before the other steps: see add_early
};

// One K4 run: its steps planned from the files that can be read, run side by side, and their lists joined.
class CrossRefRun {
 public:
  CrossRefRun(const k2::FeedTables& feed, const k3::EntityGraph& graph, std::uint32_t today,
              const FileAvailability& availability, const std::set<std::string>& whitespace_flagged_files)
      : feed_(feed), graph_(graph), today_(today), availability_(availability),
        whitespace_flagged_files_(whitespace_flagged_files) {}

  CrossRefResult run() {
    plan_stop_times();
    plan_families();
    std::vector<FamilyNotices> families = run_steps();
    record_skips(families);
    result_.notices = join_family_notices(families);
    return std::move(result_);
  }

 private:
  enum class Kind { Any, All };

  // False, with the family's name recorded, when the reads it declares (FileRead entries) cannot be made: any of
  // them, or all of them for Kind::All.
  bool runs(std::string_view name, std::initializer_list<std::string_view> files, Kind kind = Kind::Any) {
    family_ = name;
    auto missing = [&](std::string_view f) { return read_block(availability_, f) != ReadBlock::None; };
    const bool skip = kind == Kind::Any ? std::any_of(files.begin(), files.end(), missing)
                                        : std::all_of(files.begin(), files.end(), missing);
    if (skip) {
      note_skip_cause(availability_, std::span<const std::string_view>(files.begin(), files.size()));
      skip_order_.emplace_back(std::string(name));
    }
    return !skip;
  }

  // Adds a step whose skipped checks are recorded in its place.
  void add(bool after_stop_times, std::function<void(FamilyNotices&)> run, const char* timed_as = nullptr) {
    skip_order_.emplace_back(steps_.size());
    steps_.push_back({std::move(run), after_stop_times, timed_as, family_});
  }

  // Adds a step that goes over a whole large file on one thread, claimed before the steps that are not: started
  // last, behind the parts of the work beside K4 that free threads take first, it would hold up the stage alone.
  void add_early(std::function<void(FamilyNotices&)> run, const char* timed_as = nullptr) {
    add(false, std::move(run), timed_as);
    steps_.back().early = true;
  }

  // The stop_times family in two steps side by side: its references, and the sets the later families read.
  void plan_stop_times() {
    stop_times_checked_ = runs("K4::stop_times", {"stop_times.txt"});
    if (!stop_times_checked_) return;
    references_step_ = steps_.size();
    add(
        false,
        [this](FamilyNotices& f) { check_stop_times_references(feed_, graph_, availability_, f, stop_times_skips_); },
        "K4::stop_times");
    sets_step_ = steps_.size();
    steps_.push_back({[this](FamilyNotices&) { derived_ = derive_stop_times_sets(feed_); }, false, "K4::stop_times"});
  }

  // Every other family, in the order of its findings.
  void plan_families() {
    if (runs("K4::agency", {"agency.txt:agency_id,agency_timezone"}))
      add(false, [this](FamilyNotices& f) { check_agency(feed_, f); });
    if (runs("K4::stops", {"stops.txt", "stop_times.txt"})) {
      add(true, [this](FamilyNotices& f) { check_stops(feed_, graph_, f, derived_.stops_in_stop_times); });
    }
    if (runs("K4::routes", {"routes.txt", "trips.txt:trip_id,route_id", "stop_times.txt"})) {
      add(true, [this](FamilyNotices& f) { check_routes(feed_, graph_, f, derived_.flex_window_trips); });
    }
    if (runs("K4::trips", {"trips.txt", "routes.txt:route_id"})) {
      const bool shapes_unavailable = is_unavailable(availability_, "shapes.txt");
      add(true, [this, shapes_unavailable](FamilyNotices& f) {
        check_trips(feed_, graph_, f, derived_.continuous_trips, shapes_unavailable);
      });
    }
    if (runs("K4::pathways", {"pathways.txt", "stops.txt"})) {
      add(false, [this](FamilyNotices& f) { check_pathways(feed_, f); });
    }
    if (runs("K4::booking_rules", {"booking_rules.txt"})) {
      add(false, [this](FamilyNotices& f) { check_booking_rules(feed_, graph_, f); });
    }
    if (runs("K4::calendar", {"calendar.txt"})) {
      add(false, [this](FamilyNotices& f) { check_calendar(feed_, today_, f); });
    }
    if (runs("K4::calendar_dates", {"calendar_dates.txt"})) {
      add(false, [this](FamilyNotices& f) { check_calendar_dates(feed_, f); });
    }
    if (runs("K4::frequencies", {"frequencies.txt", "trips.txt:trip_id"})) {
      add(true, [this](FamilyNotices& f) {
        check_frequencies(feed_, graph_, f, derived_.trips_with_stop_times, stop_times_checked_);
      });
    }
    // transfers.txt in three steps side by side, its rows first: one run after another would have raised their
    // findings in this order. The repeated rows need nothing of stop_times.txt.
    if (runs("K4::transfers", {"transfers.txt", "stops.txt", "trips.txt:trip_id,route_id", "stop_times.txt"})) {
      add(true, [this](FamilyNotices& f) {
        check_transfers(feed_, graph_, f, derived_.trips_with_stop_times, feed_.stop_times.stop_indices);
      });
      add(false, [this](FamilyNotices& f) { check_conflicting_transfers(feed_, f); });
      add(false, [this](FamilyNotices& f) { check_duplicate_transfers(feed_, f); });
    }
    if (runs("K4::fare_attributes", {"fare_attributes.txt:fare_id,agency_id"})) {
      const bool flagged = whitespace_flagged_files_.count("fare_attributes.txt") > 0;
      add(false,
          [this, flagged](FamilyNotices& f) { check_fare_attributes(feed_, graph_, f, flagged, result_.withheld); });
    }
    // fare_rules.txt in three steps side by side, its references first: one run after another would have raised
    // their findings in this order.
    if (runs("K4::fare_rules", {"fare_rules.txt", "stops.txt"})) {
      std::shared_ptr<const k2::NumberedFareRules> fare_rules = k2::numbered_fare_rules(feed_);
      add_early([this, fare_rules](FamilyNotices& f) { check_fare_rule_references(feed_, graph_, *fare_rules, f); });
      add_early([this, fare_rules](FamilyNotices& f) { check_fare_zone_pairs(feed_, graph_, *fare_rules, f); });
      add_early([this, fare_rules](FamilyNotices& f) { check_conflicting_fares(feed_, *fare_rules, f); });
    }
    if (runs("K4::fares_v2", {"fare_products.txt", "fare_media.txt", "fare_leg_rules.txt"}, Kind::All)) {
      add(false, [this](FamilyNotices& f) { check_fares_v2(feed_, graph_, f); });
    }
    if (runs("K4::levels", {"levels.txt:level_id", "stops.txt", "pathways.txt"})) {
      add(false, [this](FamilyNotices& f) { check_levels(feed_, f); });
    }
    if (runs("K4::translations", {"translations.txt", "feed_info.txt"})) {
      add_early([this](FamilyNotices& f) { check_translations(feed_, graph_, f); });
    }
    // Its parts side by side: one after another, they held up K4 on a feed with many translations.
    for (GtfsJpPart part : kGtfsJpParts) {
      add_early([this, part](FamilyNotices& f) { check_gtfs_jp_part(feed_, graph_, f, availability_, part); },
                "K4::gtfs_jp");
    }
    if (runs("K4::attributions", {"attributions.txt"})) {
      add(false, [this](FamilyNotices& f) { check_attributions(feed_, graph_, f); });
    }
    if (runs("K4::route_networks", {"routes.txt:route_id", "networks.txt", "route_networks.txt"})) {
      add(false, [this](FamilyNotices& f) { check_route_networks(feed_, graph_, f); });
    }
    if (runs("K4::flex_zone_overlap", {"stop_times.txt", "locations.geojson"})) {
      add(false, [this](FamilyNotices& f) { check_flex_zone_overlap(feed_, graph_, f); });
    }
    if (runs("K4::fare_leg_join_rules", {"fare_leg_join_rules.txt", "fare_leg_rules.txt"}, Kind::All)) {
      add(false, [this](FamilyNotices& f) { check_fare_leg_join_rules(feed_, graph_, f); });
    }
    if (runs("K4::xfl", {"routes.txt", "trips.txt", "stop_times.txt"})) {
      for (XflSteps part :
           {XflSteps::TripsWithoutStopTimes, XflSteps::Leading, XflSteps::SharedShapes, XflSteps::Trailing}) {
        add(true, [this, part](FamilyNotices& f) { check_cross_file(feed_, graph_, f, derived_, part); });
      }
    }
    if (runs("K4::stm_shape_dist", {"stop_times.txt", "shapes.txt"})) {
      add(false, [this](FamilyNotices& f) { check_stop_distance_scale(feed_, f); });
    }
    add(
        false, [this](FamilyNotices& f) { check_cemv_fares(feed_, f); }, "K4::cemv_fares");
  }

  // Every step runs side by side with the others; the steps that read the stop_times sets start as soon as those
  // are built. The sets' step is taken up first, so a step waiting for it never waits for a step nobody runs, and
  // the early steps next. Only
  // the first failure in step order is raised, as one run after another would stop there; nothing reads the sets
  // when building them failed. A thread that ends a step takes the parts of the work beside it (K5's shapes, a
  // step's own parts) before the next step.
  std::vector<FamilyNotices> run_steps() {
    std::vector<FamilyNotices> families(steps_.size());
    for (FamilyNotices& f : families) f.availability = &availability_;
    std::vector<long long> elapsed_ms(steps_.size(), 0);
    std::vector<std::exception_ptr> errors(steps_.size());
    std::vector<std::size_t> order;
    if (sets_step_) order.push_back(*sets_step_);
    for (std::size_t i = 0; i < steps_.size(); ++i) {
      if (steps_[i].early) order.push_back(i);
    }
    for (bool after_stop_times : {false, true}) {
      for (std::size_t i = 0; i < steps_.size(); ++i) {
        if (steps_[i].after_stop_times == after_stop_times && !steps_[i].early && i != sets_step_) order.push_back(i);
      }
    }
    std::atomic<bool> sets_ready{!sets_step_};
    run_tasks_on_pool(order.size(), [&](std::size_t j) {
      const std::size_t i = order[j];
      if (steps_[i].after_stop_times) {
        sets_ready.wait(false, std::memory_order_acquire);
        if (sets_step_ && errors[*sets_step_]) return;
      }
      const auto start = std::chrono::steady_clock::now();
      try {
        steps_[i].run(families[i]);
      } catch (...) {
        errors[i] = std::current_exception();
      }
      const auto end = std::chrono::steady_clock::now();
      elapsed_ms[i] = std::chrono::duration_cast<std::chrono::milliseconds>(end - start).count();
      StageTimer::report_span(steps_[i].timed_as ? std::string_view(steps_[i].timed_as) : steps_[i].family, start, end);
      if (i == sets_step_) {
        sets_ready.store(true, std::memory_order_release);
        sets_ready.notify_all();
      }
    });
    const auto failed = std::find_if(errors.begin(), errors.end(),
                                     [](const std::exception_ptr& e) { return e != nullptr; });
    if (failed != errors.end()) std::rethrow_exception(*failed);
    report_timings(elapsed_ms);
    return families;
  }

  // The timing lines of the timed steps. A name given to two steps in a row times them as one: the longer of the
  // two, as they ran side by side.
  void report_timings(const std::vector<long long>& elapsed_ms) const {
    for (std::size_t i = 0; i < steps_.size(); ++i) {
      if (!steps_[i].timed_as) continue;
      long long ms = elapsed_ms[i];
      const std::string_view name = steps_[i].timed_as;
      while (i + 1 < steps_.size() && steps_[i + 1].timed_as && name == steps_[i + 1].timed_as) {
        ms = std::max(ms, elapsed_ms[++i]);
      }
      StageTimer::report(name, ms);
    }
  }

  // The skipped checks in step order: a family's name where it was skipped, else the step whose own checks went
  // without a file's rows.
  void record_skips(const std::vector<FamilyNotices>& families) {
    for (const auto& slot : skip_order_) {
      if (const std::string* name = std::get_if<std::string>(&slot)) {
        record_skipped(result_.skipped_checks, *name);
        continue;
      }
      const std::size_t step = std::get<std::size_t>(slot);
      if (step == references_step_) {
        for (const std::string& name : stop_times_skips_) record_skipped(result_.skipped_checks, name);
      }
      for (const std::string& name : families[step].skipped) record_skipped(result_.skipped_checks, name);
    }
  }

  const k2::FeedTables& feed_;
  const k3::EntityGraph& graph_;
  const std::uint32_t today_;
  const FileAvailability& availability_;
  const std::set<std::string>& whitespace_flagged_files_;
  CrossRefResult result_;
  std::vector<Step> steps_;
  std::string_view family_;  // the family of the steps added next
  std::vector<std::variant<std::string, std::size_t>> skip_order_;
  DerivedSets derived_;
  bool stop_times_checked_ = false;
  std::vector<std::string> stop_times_skips_;  // the skipped sub-checks of the references step
  std::optional<std::size_t> references_step_;
  std::optional<std::size_t> sets_step_;
};

}  // namespace

CrossRefResult k4_cross_ref(const k2::FeedTables& feed, const k3::EntityGraph& graph, std::uint32_t today,
                            const FileAvailability& availability,
                            const std::set<std::string>& whitespace_flagged_files) {
  return CrossRefRun(feed, graph, today, availability, whitespace_flagged_files).run();
}

}  // namespace quellard::k4
