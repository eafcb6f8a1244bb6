#include "driver/pipeline.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <system_error>
#include <utility>

#include <boost/unordered/unordered_flat_set.hpp>

#include "aggregation/aggregation.hpp"
#include "core/beside_thread.hpp"
#include "core/free_now.hpp"
#include "core/file_availability.hpp"
#include "core/notice.hpp"
#include "core/notice_cap.hpp"
#include "core/stage_timer.hpp"
#include "core/worker_pool.hpp"
#include "driver/notice_filters.hpp"
#include "driver/service_day.hpp"
#include "driver/stage_bookkeeping.hpp"
#include "k1_parse/k1.hpp"
#include "k1_parse/zip_reader.hpp"
#include "k2_file_validation/k2.hpp"
#include "k3_entity_graph/k3.hpp"
#include "k4_cross_ref/k4.hpp"
#include "k5_derived/k5.hpp"
#include "k6_analytics/k6.hpp"
#include "k7_reporting/k7.hpp"
#include "k7_reporting/report_sections.hpp"

namespace quellard {

namespace {

// The first id of either disabled list that may not be disabled, as the error that stops the run.
std::optional<FatalError> check_disabled_rules(const ValidationConfig& config) {
  for (const auto* list : {&config.disabled_rule_ids, &config.disabled_rule_ids_gtfs_jp}) {
    for (const std::string& id : *list) {
      const RuleInfo* rule = lookup_rule(id);
      if (!rule) {
        return with_rule_id_param(
            with_variant_param(FatalError{{}, {}, FatalCode::InvalidInput}, "disabled_rule_unknown"), id);
      }
      if (rule->rule_class == RuleClass::Spec) {
        return with_rule_id_param(with_variant_param(FatalError{{}, {}, FatalCode::InvalidInput}, "disabled_rule_spec"),
                                  id);
      }
    }
  }
  return std::nullopt;
}

bool contains_any(const std::set<std::string>& files, std::initializer_list<std::string_view> names) {
  return std::any_of(names.begin(), names.end(), [&](std::string_view n) { return files.count(std::string(n)) > 0; });
}

// The findings each rule lost to the bound, whether or not any of its findings is listed: with more (rule, file)
// groups than the bound, a group whose share rounds to nothing lists none and still counts, for the verdict and
// the scores as much as for capped_totals. A rule that a filter removed whole (`removed`) lost nothing to the
// bound; nor is a finding counted that de-duplication would have merged into a listed notice.
k7::LostCounts lost_findings(const std::map<std::string, LeftOutTally>& left_out, const std::vector<Notice>& notices,
                             const std::function<bool(std::string_view)>& removed) {
  k7::LostCounts lost;
  if (left_out.empty()) return lost;
  std::map<std::string_view, boost::unordered_flat_set<std::uint64_t>> listed;
  for (const Notice& n : notices) {
    if (left_out.contains(n.rule_id)) listed[n.rule_id].insert(dedup_key_hash(key_parts_of(n)));
  }
  static const boost::unordered_flat_set<std::uint64_t> none;
  for (const auto& [rule_id, tally] : left_out) {
    if (removed(rule_id)) continue;
    const RuleInfo* rule = lookup_rule(rule_id);
    auto keys = listed.find(rule_id);
    const std::uint64_t n = tally.lost(keys == listed.end() ? none : keys->second, rule && keeps_one_per_key(*rule));
    if (n != 0) lost.emplace(rule_id, LostFindings{.count = n, .severity = tally.gravest()});
  }
  return lost;
}

// From this size of the joined notice list, the free memory K6 left is given back before the list is made.
constexpr std::size_t kTrimBeforeJoinFrom = std::size_t{4} << 20;
// Below this size of the feed the free memory is given back on the pool, not on a thread started for it.
constexpr std::size_t kGivenBackBesideFrom = std::size_t{256} << 10;
// From this size an array the tail lets go (the stop_times rows, the shapes' points) is unmapped on a thread of its
// own.
constexpr std::size_t kFreedBesideFrom = std::size_t{4} << 20;
// From this many stop_times rows K3's graph is let go on a thread of its own: below it, starting the thread costs
// more than freeing the graph, a tenth of a small call.
constexpr std::uint64_t kGraphFreedBesideFrom = 100000;
// The bounds of a small call. Its work follows what the archive inflates to, which a small one can make a thousand
// times its size: 13 KB of blank trips.txt rows ran on the caller alone (7.9 s, 5.2 s on the workers).
constexpr std::size_t kSmallArchiveBelow = std::size_t{32} << 10;
constexpr std::uint64_t kSmallTextBelow = std::uint64_t{128} << 10;
// From this many notices a small call's report is made on the pool: some microseconds of work each, shared out by
// notices, far more than waking the workers for each step costs.
constexpr std::size_t kSharedFromNotices = 2000;
// False once a call of a larger feed has left the heaps more free memory than a small one would.
std::atomic<bool> g_heaps_given_back{false};
// The free memory the heaps keep for the next call. Given back at every call, it was only faulted in anew by the
// next: half the page faults of a medium feed's call. A large feed leaves more, which is given back, and under an
// address-space cap nothing is kept, as the block cache keeps nothing there.
constexpr std::size_t kHeapsKeepUpTo = std::size_t{32} << 20;

// Whether the heaps hold more free memory than they keep for the next call.
bool heaps_hold_too_much() {
  if (under_an_address_space_cap()) return true;
  const std::size_t free = heap_free_bytes();
  const std::size_t set_aside = heap_room_bytes().load(std::memory_order_relaxed) +
                                heap_tops_kept_bytes().load(std::memory_order_relaxed);
  return free - std::min(free, set_aside) > kHeapsKeepUpTo;
}

// Whether this call gives back the free memory of the heaps. `judged_later`: a thread of the call judges the heaps
// itself once it has freed more, and gives back what they hold too much then. A small call gives back only what a
// larger call before it left: its own pages given back were only faulted in anew, a tenth of the call.
bool gives_back_free_memory(bool small_call, bool judged_later) {
  if (!small_call) {
    g_heaps_given_back.store(false, std::memory_order_relaxed);
    return !judged_later && heaps_hold_too_much();
  }
  return !g_heaps_given_back.exchange(true, std::memory_order_relaxed);
}

// The number of notices join_notice_lists makes of the lists.
std::size_t joined_notice_count(std::span<std::vector<Notice>* const> stage_lists, const k6::K6Output& k6_out) {
  std::size_t count = 0;
  for (const std::vector<Notice>* list : stage_lists) count += list->size();
  for (const std::vector<Notice>& list : k6_out.lists) count += list.size();
  for (const k6::DeferredFindings& deferred : k6_out.deferred) count += deferred.count;
  return count;
}

// Whether the attribution of some finding may read the parts of its context that walk every trip and row: without
// one they are not built beside the join (a finding that needs them after all builds them then).
bool attribution_walks_rows(std::span<std::vector<Notice>* const> stage_lists, const k6::K6Output& k6_out) {
  const auto any_in = [](const std::vector<Notice>& list) {
    return std::any_of(list.begin(), list.end(), aggregation::attributed_through_rows);
  };
  return std::any_of(k6_out.deferred.begin(), k6_out.deferred.end(),
                     [](const k6::DeferredFindings& d) { return d.count > 0; }) ||
         std::any_of(stage_lists.begin(), stage_lists.end(), [&](const auto* list) { return any_in(*list); }) ||
         std::any_of(k6_out.lists.begin(), k6_out.lists.end(), any_in);
}

bool names_a_padded_file(const std::vector<Notice>& notices) {
  return std::any_of(notices.begin(), notices.end(), [](const Notice& n) { return rule_names_padded_file(n.rule_id); });
}

// Every stage's notices in one list, the stages in order. K6's task lists join the others' directly: joined first
// on their own they would be held twice more. The findings K6 deferred are then written into the places kept for
// them.
std::vector<Notice> join_notice_lists(std::vector<std::vector<Notice>*> stage_lists, k6::K6Output& k6_out) {
  const std::size_t first_k6_list = stage_lists.size();
  for (std::vector<Notice>& list : k6_out.lists) stage_lists.push_back(&list);
  std::vector<std::size_t> reserved_after(stage_lists.size(), 0);
  for (const k6::DeferredFindings& deferred : k6_out.deferred)
    reserved_after.at(first_k6_list + deferred.list) += deferred.count;
  std::vector<std::size_t> deferred_at;  // where each deferred group starts in the joined list
  {
    std::size_t at = 0;
    auto deferred = k6_out.deferred.begin();
    for (std::size_t i = 0; i < stage_lists.size(); ++i) {
      at += stage_lists[i]->size();
      for (; deferred != k6_out.deferred.end() && first_k6_list + deferred->list == i; ++deferred) {
        deferred_at.push_back(at);
        at += deferred->count;
      }
    }
  }
  std::vector<Notice> notices = join_stage_notices(stage_lists, reserved_after);
  run_on_pool(k6_out.deferred.size(), [&](std::size_t k) {
    const k6::DeferredFindings& deferred = k6_out.deferred[k];
    deferred.write(std::span<Notice>(notices).subspan(deferred_at[k], deferred.count), deferred.before);
  });
  k6_out.deferred.clear();
  return notices;
}

// What K1 and K2 leave for the stages after them.
struct FileStages {
  k1::K1Output k1_out;
  k2::K2Output k2_out;
  PartialInfo partial;
  std::set<std::string> flagged_files;
  std::vector<FileStat> file_stats;
  // The files no check may read; a copy, as the partial information goes into the report.
  std::vector<std::string> unavailable_files;
  std::vector<FileColumn> lacking_columns;  // required columns missing from the headers
};

// K1 and K2 over the feed, and what the typed feed takes from them before K3; the error that ends the run, if any.
// `beside` runs beside the merge and finish of stop_times.txt's pieces (k2::BesideStopTimes).
std::optional<FatalError> read_files(std::string_view feed, const ValidationConfig& config, FileStages& out,
                                     const k2::BesideStopTimes& beside) {
  auto& [k1_out, k2_out, partial, flagged_files, file_stats, unavailable_files, lacking_columns] = out;
  {
    StageTimer timer("K1-parse");
    auto k1_result = k1::k1_parse_unsettled(feed, config.max_file_rows);
    if (auto* error = std::get_if<FatalError>(&k1_result)) return std::move(*error);
    k1_out = std::move(std::get<k1::K1Output>(k1_result));
  }

  partial = std::move(k1_out.partial);
  const bool jp_files_present = contains_any(k1_out.present_files,
                                             {"agency_jp.txt", "office_jp.txt", "routes_jp.txt", "pattern_jp.txt"});
  const bool pattern_jp_present = k1_out.present_files.count("pattern_jp.txt") > 0;
  flagged_files = whitespace_flagged_files(k1_out.notices);
  file_stats = k1_file_stats(k1_out.tables);

  {
    StageTimer timer("K2-validate");
    k2_out = k2::k2_validate(std::move(k1_out.tables), feed, config, jp_files_present, flagged_files, beside);
  }
  if (k2_out.fatal) return std::move(*k2_out.fatal);
  StageTimer gap_timer("K2-to-K3");
  k1::settle_k1_findings(k1_out);
  k2::FeedTables& tables = k2_out.tables;
  adopt_k2_unavailable_files(partial, file_stats, std::move(k2_out.unavailable_files));
  unavailable_files = partial.unavailable_files;
  lacking_columns = lacking_required_columns(k1_out.notices);
  drop_findings_on_lacking_columns(k2_out.notices, lacking_columns);
  drop_findings_on_lacking_columns(k2_out.stop_times_notices, lacking_columns);
  record_skipped_column_checks(partial, lacking_columns);
  adopt_k1_file_facts(tables, k1_out.row_columns, pattern_jp_present);
  apply_k2_row_counts(file_stats, tables.streamed_row_counts);
  return std::nullopt;
}

// What K3 to K6 leave for the report.
struct AnalysisStages {
  k3::K3Output k3_out;
  k4::CrossRefResult k4_out;
  k5::K5Output k5_out;
  k6::K6Output k6_out;
  ReportMetrics feed_metrics;
};

// A stage run on a worker whose timing line is written later, in stage order (as run_timed_side_by_side writes them).
class TimedSpan {
 public:
  template <class F>
  void run(F&& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    ms_ = StageTimer::ms_since(start);
    span_ = {start, std::chrono::steady_clock::now()};
  }
  void report(std::string_view name) const {
    StageTimer::report_span(name, span_.first, span_.second);
    StageTimer::report(name, ms_);
  }

 private:
  long long ms_ = 0;
  std::pair<std::chrono::steady_clock::time_point, std::chrono::steady_clock::time_point> span_;
};

// K3's graph with K1's locations.geojson tables.
void map_entities(const k2::FeedTables& tables, const k1::K1Output& k1_out, k3::K3Output& k3_out) {
  k3_out = k3::k3_entity_map(tables);
  place_geojson_tables(k3_out.graph, k1_out.geojson_location_ids, k1_out.geojson_polygons);
}

// K3's graph, unless `k3_span` timed it already, then `after_k3` on its job; K5 beside it, which waits for the graph
// only where it reads it (the shapes' points), so that its steps and the feed's metrics are mostly done before K4
// needs the workers; `first` and `rest` beside them, `first` claimed before them (by the calling thread): a job
// claimed last waits for a worker that the parts of the others leave. K5 reads nothing K4 makes.
void map_and_derive(const k2::FeedTables& tables, const k1::K1Output& k1_out, const FileAvailability& availability,
                    std::uint32_t today, AnalysisStages& out, std::optional<TimedSpan>& k3_span, TimedSpan& k5_span,
                    const std::function<void()>& first, const std::function<void()>& after_k3,
                    std::vector<std::function<void()>> rest) {
  BatchProgress graph_built(k3_span ? 1 : 0);
  // A graph built before the batch spares the feed's metrics a set of every trip id; one built beside them is not
  // waited for.
  const k3::EntityGraph* graph_before = k3_span ? &out.k3_out.graph : nullptr;
  std::vector<std::function<void()>> jobs{first};
  jobs.push_back([&] {
    if (!k3_span) {
      k3_span.emplace().run([&] { graph_built.run_or_abandon([&] { map_entities(tables, k1_out, out.k3_out); }); });
      graph_built.publish(1);
    }
    after_k3();
  });
  jobs.push_back([&] {
    k5_span.run([&] {
      // The report's metrics of the feed read only it and K5's calendar: built as soon as the calendar is (and
      // timed with K5), beside K4 and the shapes' geometry, rather than after K6, where nothing else is left to run
      // beside them.
      out.k5_out = k5::k5_derived(
          tables, out.k3_out.graph, availability, today,
          [&](const k5::DerivedData& derived) {
            StageTimer timer("K7::feed_metrics");
            out.feed_metrics = k7::build_feed_metrics(&tables, &derived, graph_before);
          },
          [&] { return graph_built.wait_past(0); });
    });
  });
  for (std::function<void()>& job : rest) jobs.push_back(std::move(job));
  run_side_by_side(std::span<const std::function<void()>>(jobs));
}

// K3 to K6 over the typed feed; the checks they skipped join the partial information.
// `k3_span` is set when K3 ran beside stop_times.txt's merge and finish. Returns the thread that lets K6's working
// data go, if one does, to be joined where the rest of the run is freed.
std::optional<BesideThread> analyse(FileStages& files, const ValidationConfig& config, std::uint32_t today,
                                    const FileAvailability& availability, std::optional<TimedSpan>& k3_span,
                                    AnalysisStages& out) {
  auto& [k3_out, k4_out, k5_out, k6_out, feed_metrics] = out;
  const k1::K1Output& k1_out = files.k1_out;
  const k2::FeedTables& tables = files.k2_out.tables;
  // K6's indexes read only the typed feed: they are built beside K3 to K5, whose steps leave workers idle, and
  // claimed first, as the longest of them on one thread. So is K2's list of notices fitted to its size, which
  // nothing reads until the stages' lists are joined.
  k6::K6IndexesPtr k6_indexes;
  TimedSpan normalize_span, k4_span, k5_span;
  // The service days are normalised beside K4, K5 and K6's indexes: those read none of the rows' times but K4 each
  // trip's first departure, which the normalisation never moves.
  const auto normalize = [&] {
    normalize_span.run([&] { normalize_service_days(files.k2_out.tables.stop_times, config.service_day_start_hour); });
  };
  const auto cross_ref = [&] {
    k4_span.run([&] {
      k4_out = k4::k4_cross_ref(tables, k3_out.graph, today, availability, files.flagged_files);
      drop_findings_on_lacking_columns(k4_out.notices, files.lacking_columns);
      // Only K4 reads these maps of stop_times.txt by line and by stop: not held through K6.
      k2::StopTimesIndex& stop_times = files.k2_out.tables.stop_times;
      free_now(stop_times.no_pickup_drop_off);
      free_now(stop_times.stop_first_line);
    });
  };
  const auto build_indexes = [&] { k6_indexes = k6::build_k6_indexes(tables); };
  const auto fit_notices = [&] {
    release_spare_notice_capacity(files.k2_out.notices);
    release_spare_notice_capacity(files.k2_out.stop_times_notices);
  };
  // K2's working data is let go on a thread of its own as the stages start: on a job of theirs it was held while
  // they built theirs (or here, when the system gives no thread).
  std::optional<BesideThread> letting_go;
  if (files.k2_out.let_go_beside) {
    try {
      letting_go.emplace([spent = std::move(files.k2_out.let_go_beside)]() mutable { spent.reset(); });
    } catch (const std::system_error&) {  // the data went with the thread that was not started
    }
  }
  map_and_derive(tables, k1_out, availability, today, out, k3_span, k5_span, build_indexes, cross_ref,
                 {normalize, fit_notices});
  // Their lines in stage order.
  normalize_span.report("K2-service-day-normalize");
  k3_span->report("K3-entity-map");
  k4_span.report("K4-cross-ref");
  k5_span.report("K5-derived");
  // Nothing after K5 looks ids up in the graph: its maps are not held through K6. A large feed's are let go beside
  // K6's start (here they held it up); a small feed's, or any when the system gives no thread, here.
  std::optional<BesideThread> graph_going;
  if (tables.stop_times.row_count < kGraphFreedBesideFrom) {
    k3_out.graph = k3::EntityGraph();
  } else {
    try {
      graph_going.emplace([graph = std::move(k3_out.graph)]() mutable { graph = k3::EntityGraph(); });
    } catch (const std::system_error&) {  // the graph went with the thread that was not started
    }
  }
  {
    StageTimer timer("K6-analytics");
    k6_out = k6::k6_analytics(tables, k5_out.derived, config, today, availability, std::move(k6_indexes),
                              k6::K6Join::ByCaller);
  }
  const bool column_skipped = availability.column_skip_seen && availability.column_skip_seen->load();
  merge_skipped_checks(files.partial, column_skipped, std::move(k4_out.skipped_checks),
                       std::move(k5_out.skipped_checks), std::move(k6_out.skipped_checks));
  // Nothing after K6 reads its indexes or along a shape: neither is held through the report. A large feed's are let
  // go beside the tail, as its graph is (freed here they held it up by several milliseconds), and what that leaves
  // free in the heaps past what they keep is given back there; a small feed's, or any when the system gives no
  // thread, here.
  std::optional<BesideThread> letting_go_of_k6;
  if (tables.stop_times.row_count < kGraphFreedBesideFrom) {
    k6_out.indexes.reset();
    free_now(k5_out.derived.shape_geometry);
    free_now(k5_out.derived.shape_lines);
  } else {
    try {
      letting_go_of_k6.emplace([indexes = std::move(k6_out.indexes),
                                geometry = std::move(k5_out.derived.shape_geometry),
                                lines = std::move(k5_out.derived.shape_lines)]() mutable {
        indexes.reset();
        free_now(geometry);
        free_now(lines);
        // The tail judged the heaps before this was freed.
        if (heaps_hold_too_much()) give_back_free_memory();
      });
    } catch (const std::system_error&) {  // they went with the thread that was not started
    }
  }
  return letting_go_of_k6;
}

}  // namespace

bool is_small_call(std::string_view feed) {
  return feed.size() < kSmallArchiveBelow && k1::declared_inflated_bytes(feed) < kSmallTextBelow;
}

void merge_unique_strings(std::vector<std::string>& target, std::vector<std::string> source) {
  for (std::string& s : source) {
    if (std::find(target.begin(), target.end(), s) == target.end()) target.push_back(std::move(s));
  }
}

namespace {

// The rules whose findings a filter after the join may remove whole: counting them would lower the shares of the
// others below what the list ends up giving them.
std::vector<std::string> rules_a_filter_may_remove(const ValidationConfig& config) {
  // A fact of the rule table, looked up once rather than over its 616 rows in every call.
  static const std::vector<std::string> zone_rules = [] {
    std::vector<std::string> found;
    for (const RuleInfo& rule : all_rules()) {
      if (rule_kept_only_where_fares_use_zones(rule.code)) found.push_back(std::string(rule.code));
    }
    return found;
  }();
  std::vector<std::string> rules = config.disabled_rule_ids;
  rules.insert(rules.end(), config.disabled_rule_ids_gtfs_jp.begin(), config.disabled_rule_ids_gtfs_jp.end());
  rules.insert(rules.end(), zone_rules.begin(), zone_rules.end());
  return rules;
}

// The giving back of the heaps' free memory to the system, for a feed large enough to gain by it. Not judged when
// the thread letting go of K6's indexes judges the heaps after them, when it sees all this judgement would and more:
// the judgement walks every free block of every heap, milliseconds on the way to the report.
class GivingBack {
 public:
  GivingBack(std::string_view feed, bool judged_later)
      : feed_size_(feed.size()), gives_back_(gives_back_free_memory(is_small_call(feed), judged_later)) {}
  void now() const {
    if (gives_back_) give_back_free_memory();
  }
  // Beside a small list the giving back goes on through the aggregation pass, the report and its writing, on a
  // thread of its own: it only lowers what stays resident, and took longer than the join and the rest of the tail.
  void beside() {
    if (feed_size_ >= kGivenBackBesideFrom && pool_worker_count() > 1) {
      try {
        thread.emplace([gives_back = gives_back_] {
          if (gives_back) give_back_free_memory();
        });
        return;
      } catch (const std::system_error&) {  // no thread: given back here
      }
    }
    now();
  }
  std::optional<BesideThread> thread;

 private:
  std::size_t feed_size_;
  bool gives_back_;
};

// Lets the arrays go: ones of kFreedBesideFrom bytes or more on the thread returned, beside the rest of the tail
// (unmapping them took milliseconds that the report waited for), others, or any when the system gives no thread,
// here.
template <class... Arrays>
std::optional<BesideThread> let_go_beside(Arrays&... arrays) {
  std::optional<BesideThread> freeing;
  if ((... + (arrays.size() * sizeof(typename Arrays::value_type))) < kFreedBesideFrom) {
    (free_now(arrays), ...);
  } else {
    try {
      freeing.emplace([... taken = std::exchange(arrays, {})]() mutable { (free_now(taken), ...); });
    } catch (const std::system_error&) {  // the arrays went with the thread that was not started
    }
  }
  return freeing;
}

// What the tail of a run holds beside the stages' outputs.
struct TailLeftovers {
  std::optional<BesideThread> giving_back;
  std::optional<BesideThread> freeing_shapes;
  std::optional<BesideThread> freeing_rows;
  std::optional<BesideThread> letting_go_of_k6;
  std::unique_ptr<k7::BreakdownAttribution> attribution;
  k7::KnownIdSetsPtr known_ids;
};

// Hands what the stages and the tail hold to `leftovers`, to be freed once the report is written.
void hand_over_stages(RunLeftovers& leftovers, FileStages& files, AnalysisStages& analysis, TailLeftovers tail) {
  k2::FeedTables& tables = files.k2_out.tables;
  // The arrays of plain rows, most of what the run holds, go now, while the report is not yet written: unmapping
  // them takes no time, and the rest, freed on a thread beside the writing, is then a fraction of it.
  free_now(tables.stop_times.rows);
  free_now(tables.stop_times.shape_dists);
  free_now(tables.shapes);
  leftovers.keep(std::move(tail.giving_back));  // joined where the rest is freed
  leftovers.keep(std::move(tail.freeing_shapes));
  leftovers.keep(std::move(tail.freeing_rows));
  leftovers.keep(std::move(tail.letting_go_of_k6));
  // The typed feed's largest parts are held on their own, the longest to free first, so that they can be freed
  // side by side.
  leftovers.keep(std::move(tables.stop_times));
  leftovers.keep(std::move(tables.trips));
  leftovers.keep(std::move(tables.trip_lookup));
  leftovers.keep(std::move(tables.stops));
  leftovers.keep(std::move(tables.routes));
  leftovers.keep(std::move(tables.calendar_dates));
  leftovers.keep(std::move(tail.attribution));
  leftovers.keep(std::move(tail.known_ids));
  leftovers.keep(std::move(files.k1_out));
  leftovers.keep(std::move(files.k2_out));
  leftovers.keep(std::move(analysis.k3_out));
  leftovers.keep(std::move(analysis.k4_out));
  leftovers.keep(std::move(analysis.k5_out));
  leftovers.keep(std::move(analysis.k6_out));
}

// One run; none when `live` producers left out findings the bounded list needs (their counts held findings later
// thrown away).
std::optional<std::variant<ValidationReport, FatalError>> run_pipeline_once(std::string_view feed,
                                                                            const ValidationConfig& config,
                                                                            std::uint32_t today, bool with_name_index,
                                                                            RunLeftovers* leftovers, bool live) {
  LeftOutScope left_out(live, rules_a_filter_may_remove(config));

  FileStages files;
  AnalysisStages analysis;
  // K3 reads none of stop_times.txt: with workers to spare it runs beside the merge and finish of its pieces, rather
  // than after them on the way to K4. With one worker it would gain nothing there.
  std::optional<TimedSpan> k3_span;
  const k2::BesideStopTimes map_beside = [&](const k2::FeedTables& tables) {
    k3_span.emplace().run([&] { map_entities(tables, files.k1_out, analysis.k3_out); });
  };
  if (auto error = read_files(feed, config, files, pool_worker_count() > 1 ? map_beside : k2::BesideStopTimes())) {
    return std::move(*error);
  }
  auto& [k1_out, k2_out, partial, flagged_files, file_stats, unavailable_files, lacking_columns] = files;
  k2::FeedTables& tables = k2_out.tables;
  std::atomic<bool> column_skip_seen{false};
  const FileAvailability availability{unavailable_files, &k1_out.present_files, lacking_columns, &column_skip_seen};
  std::optional<BesideThread> letting_go_of_k6 = analyse(files, config, today, availability, k3_span, analysis);
  auto& [k3_out, k4_out, k5_out, k6_out, feed_metrics] = analysis;
  const k5::CalendarBitmap& calendar = k5_out.derived.calendar_bitmap;

  StageTimer tail_timer("post-K6");
  // The lists of the stages before K6, in report order.
  const std::vector<std::vector<Notice>*> stage_lists{&k1_out.notices, &k2_out.notices, &k2_out.stop_times_notices,
                                                      &k3_out.notices, &k4_out.notices, &k5_out.notices};
  // A stage that ran before the floods of the later ones were counted built more of a group than it keeps now. K2's
  // two lists are one list to the limit; moving one into the other took longer than the rest of the tail's start.
  drop_past_build_limit(k1_out.notices);
  drop_past_build_limit(std::span(stage_lists).subspan(1, 2));
  for (std::vector<Notice>* list : std::span(stage_lists).subspan(3)) drop_past_build_limit(*list);
  // The attribution context that serves the aggregation pass and the agency breakdown walks every trip and stop
  // time row; the known-id sets judge the derivatives of padded ids, when a file has them (only K1 and K2 find
  // padded cells). Both are built once K6 has let its working data go, beside the join of the notice lists.
  aggregation::AgencyAttributionContext agency_context;
  k7::KnownIdSetsPtr known_ids;
  const bool padded_ids = names_a_padded_file(k1_out.notices) || names_a_padded_file(k2_out.notices) ||
                          names_a_padded_file(k2_out.stop_times_notices);
  const bool walks_rows = attribution_walks_rows(stage_lists, k6_out);
  std::vector<Notice> notices;
  aggregation::ListedRules listed;  // the list's rules, noted with the pass's first step
  // Built once, when the aggregation pass or the suppression of padded ids first needs it.
  aggregation::SharedWhitespaceJoinContext whitespace_joins(tables, calendar);
  // K6's working data leaves tens of megabytes free but resident in the heaps of the threads that held it. Given
  // back before a large joined list is touched, the two are never resident together; a small list is joined
  // beside the giving back, which takes milliseconds.
  const std::size_t joined_count = joined_notice_count(stage_lists, k6_out);
  // A small archive can still flood (kilobytes of blank rows): the report's work is then worth the workers.
  if (joined_count >= kSharedFromNotices) leave_caller_only();
  const bool trim_before_join = joined_count * sizeof(Notice) >= kTrimBeforeJoinFrom;
  GivingBack giving_back(feed, letting_go_of_k6.has_value() && !trim_before_join);
  // Past K6 only the known-id sets, which read no more than the shape of each run of points, and the name index read
  // the shapes' points: without the index they go before the join and the attribution context, which hold the most,
  // at once (many of them beside) or, when the sets are wanted, as soon as the sets have the runs.
  std::optional<BesideThread> freeing_shapes = padded_ids || with_name_index ? std::nullopt
                                                                             : let_go_beside(tables.shapes);
  // Given back before the steps beside the join rather than beside it: their allocations waited on the heaps it
  // held and their threads on the pages it unmapped, which made it take three to four times as long.
  if (trim_before_join) giving_back.now();
  // The known-id sets, short, are claimed first, so that a caller on its own lets the shapes go before the join; then
  // the attribution, whose parts then run beside the join: claimed after the join, it waited for workers that had
  // taken the parts of the join's first step.
  run_side_by_side(
      [&] {
        if (!padded_ids) return;
        StageTimer timer("post::known_ids");
        const std::vector<std::uint32_t> point_runs = k7::shapes_of_point_runs(tables.shapes);
        if (!with_name_index) free_now(tables.shapes);
        known_ids = k7::build_known_id_sets(tables, &point_runs);
      },
      [&] {
        StageTimer timer("post::attribution");
        agency_context = aggregation::build_agency_context(tables);
        agency_context.record_runs = std::move(k6_out.record_runs);  // K6 joined the trips with their rows already
        if (walks_rows) aggregation::build_row_walking_parts(agency_context);
      },
      [&] {
        StageTimer join_timer("post::join");
        // A list the cap leaves whole loses its zone findings before the join, where few notices close up behind
        // them: in the joined list, every notice after them moved up a place (a flood's worth from K4's findings).
        if (joined_count <= kNoticeCap) {
          std::vector<std::vector<Notice>*> lists = stage_lists;
          for (std::vector<Notice>& list : k6_out.lists) lists.push_back(&list);
          drop_zone_findings_unless_fares_need_them(lists, tables);
        }
        notices = join_notice_lists(stage_lists, k6_out);
        add_withheld_counts(k2_out.withheld, std::move(k4_out.withheld));
        join_timer.end();
        // The aggregation pass counts every finding of its rules, so only its aggregates are capped. A list no longer
        // than the cap has no group past it: it is not walked.
        {
          StageTimer t("post::cap");
          if (notices.size() > kNoticeCap) cap_notice_list(notices);
        }
        // The pass's first step reads no attribution: it is done while the attribution is built.
        listed = aggregation::mark_whitespace_joins(notices, whitespace_joins);
      },
      [&] {
        if (!trim_before_join) giving_back.beside();
      });
  std::vector<std::string> rules_listed;
  {
    StageTimer t("post::aggregate");
    rules_listed = aggregation::aggregate_marked_notices(notices, std::move(listed), agency_context);
  }
  StageTimer drop_timer("post::drop_cap");
  // The pass found the rules of the list: one without findings to drop is not walked for them.
  if (std::any_of(rules_listed.begin(), rules_listed.end(),
                  [](const std::string& rule) { return rule_kept_only_where_fares_use_zones(rule); })) {
    drop_zone_findings_unless_fares_need_them(notices, tables);
  }
  drop_disabled_rule_notices(notices, config, tables.is_gtfs_jp.value_or(false));
  if (!bound_notice_list(notices)) return std::nullopt;
  std::optional<bool> zones_ignored;  // looked up only for a zone rule that lost findings
  const auto removed = [&](std::string_view rule) {
    if (rule_kept_only_where_fares_use_zones(rule)) {
      if (!zones_ignored) zones_ignored = fares_ignore_zones(tables);
      if (*zones_ignored) return true;
    }
    return disables_rule(config, tables.is_gtfs_jp.value_or(false), rule);
  };
  k7::LostCounts capped_totals = lost_findings(left_out.take(), notices, removed);
  drop_timer.end();
  tail_timer.end();
  // Past the aggregation pass, whose attribution indexes walked them, only the name index reads the stop_times rows.
  std::optional<BesideThread> freeing_rows = with_name_index
                                                 ? std::nullopt
                                                 : let_go_beside(tables.stop_times.rows, tables.stop_times.shape_dists);

  k7::K7Output k7_out = k7::k7_report(std::move(notices), {.feed = tables,
                                                           .derived = k5_out.derived,
                                                           .whitespace_joins = whitespace_joins,
                                                           .withheld = std::move(k2_out.withheld),
                                                           .known_ids = known_ids.get(),
                                                           .agency_context = std::move(agency_context),
                                                           .file_stats = std::move(file_stats),
                                                           .partial = std::move(partial),
                                                           .capped_totals = std::move(capped_totals),
                                                           .with_name_index = with_name_index,
                                                           .feed_metrics = std::move(feed_metrics)});
  if (leftovers) {
    hand_over_stages(*leftovers, files, analysis,
                     {std::move(giving_back.thread), std::move(freeing_shapes), std::move(freeing_rows),
                      std::move(letting_go_of_k6), std::move(k7_out.attribution), std::move(known_ids)});
  }
  return std::move(k7_out.report);
}

}  // namespace

std::variant<ValidationReport, FatalError> run_pipeline(std::string_view feed, const ValidationConfig& config,
                                                        std::uint32_t today, bool with_name_index,
                                                        RunLeftovers* leftovers) {
  if (auto error = check_disabled_rules(config)) return std::move(*error);
  if (auto result = run_pipeline_once(feed, config, today, with_name_index, leftovers, true)) return std::move(*result);
  return *run_pipeline_once(feed, config, today, with_name_index, leftovers, false);
}

}  // namespace quellard
