#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/text.hpp"
#include "core/stage_timer.hpp"
#include "core/worker_pool.hpp"
#include "k1_parse/streamed_text.hpp"
#include "k2_file_validation/common/code_tables.hpp"
#include "k2_file_validation/common/k2_notice.hpp"
#include "k2_file_validation/k2.hpp"
#include "k2_file_validation/validators.hpp"

namespace quellard::k2 {

namespace {

using common::share_table;
using TableRefOrNone = common::TableRef;  // empty when the file is absent

template <class T>
void append(std::vector<T>& to, std::vector<T>&& from) {
  if (to.empty()) {
    to = std::move(from);
    return;
  }
  to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

long long elapsed_ms(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

bool header_has(const k1::ParsedTable& table, std::string_view column) {
  for (std::string_view name : table.headers)
    if (name == column) return true;
  return false;
}

bool is_kana_language(std::string_view cell) {
  const std::string_view t = trim_white_space(cell);
  if (t.size() != 7) return false;
  constexpr std::string_view kTag = "ja-hrkt";
  for (std::size_t i = 0; i < 7; ++i) {
    char c = t[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kTag[i]) return false;
  }
  return true;
}

// Whether any row's cell of the first "language" column is the kana tag ja-Hrkt.
bool has_kana_translation(const k1::ParsedTable& table) {
  std::size_t column = 0;
  while (column < table.headers.size() && table.headers[column] != "language") ++column;
  if (column == table.headers.size()) return false;
  for (const k1::TableRow row : table.rows) {
    if (column < row.size() && is_kana_language(row[column])) return true;
  }
  return false;
}

// The GTFS-JP verdict from what is typed so far.
// Seam: only the file flag decides until the detector of the code tables is wired in here.
bool decide_gtfs_jp(const FeedTables& tables, bool gtfs_jp_files_present) {
  return common::detect_gtfs_jp(tables, gtfs_jp_files_present);
}

class Driver {
 public:
  Driver(std::map<std::string, k1::ParsedTable>& tables, K2Output& out) : out_(out) {
    for (auto& [name, table] : tables) {
      if (name == "stop_times.txt") {
        stop_times_ = std::move(table);
      } else {
        tables_.emplace(name, share_table(std::move(table)));
      }
    }
    tables.clear();
  }

  // Runs `run(table)` under the step's timer when K1 produced the step's file.
  template <class F>
  void step(std::string_view name, F&& run) {
    std::string file(name);
    file += ".txt";
    auto it = tables_.find(file);
    if (it == tables_.end()) return;
    const auto start = std::chrono::steady_clock::now();
    run(it->second);
    step_times_.emplace_back(std::move(file), elapsed_ms(start));
  }

  // A step run beside the others keeps its timing line's place; its time comes later.
  std::size_t reserve_step_time(std::string_view file) {
    step_times_.emplace_back(std::string(file), 0);
    return step_times_.size() - 1;
  }
  void set_step_time(std::size_t place, long long ms) { step_times_[place].second = ms; }
  // Writes the steps' timing lines in step order.
  void report_step_times() {
    for (const auto& [file, ms] : step_times_) {
      StageTimer::report("K2::" + file.substr(0, file.size() - 4), ms);
    }
    step_times_.clear();
  }

  bool has(std::string_view file) const { return tables_.contains(file); }
  // The file's table, or none when K1 did not produce it.
  TableRefOrNone table(std::string_view file) const {
    auto it = tables_.find(file);
    return it == tables_.end() ? TableRefOrNone() : it->second;
  }
  void release_tables() { tables_.clear(); }
  std::optional<k1::ParsedTable>& stop_times() { return stop_times_; }

  // Each step's notices keep a place of their own, so that a file validated beside the others still reports in
  // its turn.
  void add_notices(std::vector<Notice>&& notices) { slots_.push_back(std::move(notices)); }
  std::size_t reserve_slot() {
    slots_.emplace_back();
    return slots_.size() - 1;
  }
  void fill_slot(std::size_t slot, std::vector<Notice>&& notices) { slots_[slot] = std::move(notices); }
  // Moves the steps' notices, in step order, behind those already in `into`.
  void flush_notices(std::vector<Notice>& into) {
    std::size_t total = into.size();
    std::size_t filled = into.empty() ? 0 : 1;
    for (const std::vector<Notice>& slot : slots_) {
      total += slot.size();
      filled += slot.empty() ? 0 : 1;
    }
    if (filled <= 1) {  // a single list is taken whole
      for (std::vector<Notice>& slot : slots_) append(into, std::move(slot));
    } else {
      into.reserve(total);
      for (std::vector<Notice>& slot : slots_) {
        prefault_notice_storage(into, slot.size());
        into.insert(into.end(), std::make_move_iterator(slot.begin()), std::make_move_iterator(slot.end()));
        slot = std::vector<Notice>();
      }
    }
    slots_.clear();
  }
  void flush_notices() { flush_notices(out_.notices); }

  // Takes the notices of a streamed file's result, into its reserved place when it has one; false when the file
  // could not be read whole, which then stands as unavailable, as a small file the tokenizer rejects: no header,
  // no rows, no row count.
  template <class R>
  bool take_streamed(std::string_view file, R& result, std::optional<std::size_t> slot = std::nullopt) {
    if (slot) {
      slots_[*slot] = std::move(result.notices);
    } else {
      add_notices(std::move(result.notices));
    }
    if (!result.unavailable) return true;
    out_.unavailable_files.emplace_back(file);
    out_.tables.file_headers.erase(std::string(file));
    return false;
  }
  template <class R>
  void take(std::vector<R>& field, ValidatedFile<R>&& result) {
    field = std::move(result.records);
    add_notices(std::move(result.notices));
  }

 private:
  K2Output& out_;
  TextMap<common::TableRef> tables_;
  std::optional<k1::ParsedTable> stop_times_;
  std::vector<std::vector<Notice>> slots_;
  std::vector<std::pair<std::string, long long>> step_times_;  // file name and milliseconds
};

// A file validated beside the others: no other step reads what it types. Its notices and its timing line keep
// the places of its step.
template <class R>
struct SideStep {
  TableRefOrNone table;
  std::optional<R> result;
  std::optional<std::size_t> slot;
  std::optional<std::size_t> time_place;
  long long ms = 0;

  // Keeps the step's places when its file is there.
  void reserve(Driver& d, std::string_view file, bool with_notices) {
    if (!d.has(file)) return;
    if (with_notices) slot = d.reserve_slot();
    time_place = d.reserve_step_time(file);
  }
};

// The large side files, and the small ones that take long to type and that no other step reads.
struct SideFiles {
  SideStep<ShapesResult> shapes;
  SideStep<TripsResult> trips;
  SideStep<FareRulesFile> fare_rules;
  SideStep<ValidatedFile<TransferRecord>> transfers;
  struct Translations {
    ValidatedFile<TranslationRecord> file;
    bool kana = false;
  };
  SideStep<Translations> translations;
  // Only the strict GTFS-JP profile makes translations.txt wait for the files that decide whether the feed is one.
  bool translations_beside = false;
};

void add_withheld(WithheldCounts& into, const WithheldCounts& counts) {
  for (const auto& [file, rules] : counts) {
    auto& by_rule = into[file];
    for (const auto& [rule, n] : rules) by_rule[rule] += n;
  }
}

// Every file but stop_times.txt, in their fixed order; shapes.txt and trips.txt only keep their places.
void validate_other_files(Driver& d, FeedTables& ft, K2Output& out, std::string_view feed, bool gtfs_jp_files_present,
                          const std::set<std::string>& whitespace_files, SideFiles& side);

// Types shapes.txt and trips.txt from the side results, and takes their notices into their places.
void take_side_files(Driver& d, FeedTables& ft, SideFiles& side);

}  // namespace

std::vector<Notice> row_limit_notices(const std::map<std::string, std::uint64_t>& streamed_row_counts,
                                      std::uint64_t max_file_rows) {
  std::vector<Notice> notices;
  NoticeSink findings(common::kK2Findings, notices);
  // std::map keeps the file names in byte order.
  for (const auto& [file, count] : streamed_row_counts) {
    if (count <= max_file_rows) continue;
    const std::string rows = std::to_string(count), limit = std::to_string(max_file_rows);
    const MessageArgs::Arg args[] = {{"rows", rows}, {"limit", limit}};
    // Not raised at a place: the rule keys no column, so the finding has no scope key.
    findings.add({.rule = "ARC_022",
                  .entity_type = EntityType::File,
                  .entity_id = file,
                  .file = file,
                  .observed = rows,
                  .form = "ARC_022",
                  .args = args});
  }
  return notices;
}

namespace {

K2Output validate_tables(std::map<std::string, k1::ParsedTable> tables, std::string_view feed,
                         const ValidationConfig& config, bool gtfs_jp_files_present,
                         const std::set<std::string>& whitespace_files, const BesideStopTimes& beside) {
  K2Output out;
  FeedTables& ft = out.tables;
  ft.gtfs_jp_files_present = gtfs_jp_files_present;
  ft.gtfs_jp_profile = config.gtfs_jp_profile;
  for (const auto& [name, table] : tables) ft.file_headers.emplace(name, table.headers);

  // Every booking_rules.txt row yields a record, so this is known before the file is validated.
  const auto booking_rules = tables.find("booking_rules.txt");
  const bool booking_rules_has_rows = booking_rules != tables.end() && !booking_rules->second.rows.empty();

  Driver d(tables, out);
  using common::TableRef;

  // stop_times.txt, by far the largest file, is validated side by side with all the others; its findings and
  // its timing line still come after theirs.
  std::optional<StopTimesOutput> stop_times_result;
  long long stop_times_ms = 0;
  SideFiles side;
  side.shapes.table = d.table("shapes.txt");
  side.trips.table = d.table("trips.txt");
  side.fare_rules.table = d.table("fare_rules.txt");
  side.transfers.table = d.table("transfers.txt");
  side.translations_beside = config.gtfs_jp_profile != GtfsJpProfile::V4;
  if (side.translations_beside) side.translations.table = d.table("translations.txt");
  // A side file's table is let go as soon as it is validated.
  auto validate_side_file = [&](auto& step, auto validate) {
    if (!step.table) return;
    const auto start = std::chrono::steady_clock::now();
    step.result = validate(step.table);
    step.table.reset();
    step.ms = elapsed_ms(start);
  };
  // With one worker the jobs run in this order, so the other files' tables are gone before stop_times.txt is read.
  // With more, the longest go first, since jobs are claimed in order and an idle worker takes the parts of a read
  // already begun before the next job: stop_times.txt, then fare_rules.txt and translations.txt, read mostly on
  // their own thread (claimed after the reads of shapes.txt and the other files, they ended K2 late).
  std::atomic<bool> stop_times_read{false};
  std::atomic<std::size_t> left{0};  // the other jobs, and stop_times.txt read
  const auto arrive = [&] {
    if (left.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    take_side_files(d, ft, side);
    if (beside && !stop_times_read.load(std::memory_order_relaxed)) beside(ft);
  };
  std::vector<std::function<void()>> jobs{
      [&] {
        validate_other_files(d, ft, out, feed, gtfs_jp_files_present, whitespace_files, side);
        // Row maps keep alive just the tables they read.
        d.release_tables();
      },
      [&] { validate_side_file(side.shapes, [&](const TableRef& t) { return validate_shapes(*t, feed, nullptr); }); },
      [&] { validate_side_file(side.trips, [&](const TableRef& t) { return validate_trips(*t, feed, nullptr); }); },
      [&] { validate_side_file(side.fare_rules, validate_fare_rules); },
      [&] { validate_side_file(side.transfers, validate_transfers); },
      [&] {
        validate_side_file(side.translations, [&](const TableRef& t) {
          return SideFiles::Translations{.file = validate_translations(t, ft.gtfs_jp_profile, false),
                                         .kana = has_kana_translation(*t)};
        });
      },
      [&] {
        auto& stop_times = d.stop_times();
        bool arrived = false;
        if (stop_times) {
          const auto start = std::chrono::steady_clock::now();
          const auto read = [&] {
            arrived = true;
            arrive();
          };
          stop_times_result = validate_stop_times(*stop_times, feed, booking_rules_has_rows, nullptr,
                                                  beside ? std::function<void()>(read) : std::function<void()>());
          stop_times_ms = elapsed_ms(start);
        }
        stop_times_read.store(true, std::memory_order_relaxed);
        if (!arrived) arrive();
      }};
  // The last of the other jobs and of stop_times.txt's pieces read hands the other files over and runs the work
  // beside stop_times.txt, if that is still merged and finished: not beside its reading, whose end holds the most
  // memory of the run. The stop_times job touches neither the driver's places nor the typed feed until every job is
  // done.
  left = jobs.size();
  for (std::size_t k = 0; k + 1 < jobs.size(); ++k) {
    jobs[k] = [&, job = std::move(jobs[k])] {
      job();
      arrive();
    };
  }
  if (pool_worker_count() > 1) {
    enum { kOther, kShapes, kTrips, kFareRules, kTransfers, kTranslations, kStopTimes };
    jobs = {jobs[kStopTimes], jobs[kFareRules], jobs[kTranslations], jobs[kOther],
            jobs[kShapes],    jobs[kTrips],     jobs[kTransfers]};
  }
  run_side_by_side(jobs);
  d.flush_notices();
  d.report_step_times();
  if (stop_times_result && stop_times_result->fatal) {
    out.fatal = std::move(stop_times_result->fatal);
    return out;
  }
  if (stop_times_result) {
    out.spent = std::move(stop_times_result->spent);
    out.let_go_beside = std::move(stop_times_result->let_go_beside);
    StageTimer::report("K2::stop_times", stop_times_ms);
    if (d.take_streamed("stop_times.txt", *stop_times_result)) {
      ft.streamed_row_counts["stop_times.txt"] = stop_times_result->index.row_count;
      ft.stop_times = std::move(stop_times_result->index);
    }
    d.flush_notices(out.stop_times_notices);
  }

  append(out.stop_times_notices, row_limit_notices(ft.streamed_row_counts, config.max_file_rows));
  return out;
}

}  // namespace

K2Output k2_validate(std::map<std::string, k1::ParsedTable> tables, std::string_view feed,
                     const ValidationConfig& config, bool gtfs_jp_files_present,
                     const std::set<std::string>& whitespace_files, const BesideStopTimes& beside) {
  // stop_times.txt is verified only once its last piece is inflated, at the end of its parse.
  std::shared_ptr<k1::StreamedText> stop_times;
  if (auto found = tables.find("stop_times.txt"); found != tables.end()) stop_times = found->second.stream;
  try {
    return validate_tables(std::move(tables), feed, config, gtfs_jp_files_present, whitespace_files, beside);
  } catch (const std::bad_alloc&) {
    // Memory ran out before the entry was verified: a damaged entry ends the run with its damage, as it would with
    // memory to spare, not with the lack of memory its unverified pieces may have caused. Everything K2 built is
    // freed by now, and the rest of the entry is only inflated.
    if (stop_times) {
      if (auto fatal = stop_times->fatal()) {
        K2Output out;
        out.fatal = std::move(fatal);
        return out;
      }
    }
    throw;
  }
}

namespace {

void take_side_files(Driver& d, FeedTables& ft, SideFiles& side) {
  for (auto [place, ms] : {std::pair{side.shapes.time_place, side.shapes.ms},
                           {side.trips.time_place, side.trips.ms},
                           {side.fare_rules.time_place, side.fare_rules.ms},
                           {side.transfers.time_place, side.transfers.ms},
                           {side.translations.time_place, side.translations.ms}}) {
    if (place) d.set_step_time(*place, ms);
  }
  if (side.shapes.result && side.shapes.slot && d.take_streamed("shapes.txt", *side.shapes.result, side.shapes.slot)) {
    ft.streamed_row_counts["shapes.txt"] = side.shapes.result->points.size();
    ft.shapes = std::move(side.shapes.result->points);
    ft.shape_ids = std::move(side.shapes.result->shape_ids);
  }
  if (side.trips.result && side.trips.slot && d.take_streamed("trips.txt", *side.trips.result, side.trips.slot)) {
    ft.streamed_row_counts["trips.txt"] = side.trips.result->trips.size();
    ft.trips = std::move(side.trips.result->trips);
    ft.trip_lookup = std::move(side.trips.result->lookup);
  }
  if (side.fare_rules.result && side.fare_rules.time_place) {
    ft.fare_rules = std::move(side.fare_rules.result->records);
    ft.fare_rule_numbers = std::move(side.fare_rules.result->numbers);
  }
  if (side.transfers.result && side.transfers.slot) {
    ft.transfers = std::move(side.transfers.result->records);
    d.fill_slot(*side.transfers.slot, std::move(side.transfers.result->notices));
  }
  if (side.translations.result && side.translations.slot) {
    // Nothing between translations.txt's turn and here reads whether the feed is GTFS-JP.
    if (side.translations.result->kana) ft.is_gtfs_jp = true;
    ft.translations = std::move(side.translations.result->file.records);
    d.fill_slot(*side.translations.slot, std::move(side.translations.result->file.notices));
  }
  side.shapes.result.reset();
  side.trips.result.reset();
  side.fare_rules.result.reset();
  side.transfers.result.reset();
  side.translations.result.reset();
}

void validate_other_files(Driver& d, FeedTables& ft, K2Output& out, std::string_view feed, bool gtfs_jp_files_present,
                          const std::set<std::string>& whitespace_files, SideFiles& side) {
  using common::TableRef;
  d.step("agency", [&](const TableRef& t) { d.take(ft.agency, validate_agency(t)); });
  d.step("agency_jp", [&](const TableRef& t) { ft.agency_jp = validate_agency_jp(t); });
  d.step("office_jp", [&](const TableRef& t) { ft.office_jp = validate_office_jp(t); });
  d.step("pattern_jp", [&](const TableRef& t) {
    ft.has_pattern_jp = true;
    ft.pattern_jp = validate_pattern_jp(t);
  });
  d.step("routes_jp", [&](const TableRef& t) { ft.routes_jp = validate_routes_jp(t); });
  d.step("attributions", [&](const TableRef& t) { d.take(ft.attributions, validate_attributions(t)); });
  d.step("calendar", [&](const TableRef& t) { d.take(ft.calendar, validate_calendar(t)); });
  d.step("calendar_dates", [&](const TableRef& t) {
    CalendarDatesOutput result = validate_calendar_dates(*t, feed);
    if (!d.take_streamed("calendar_dates.txt", result)) return;
    ft.streamed_row_counts["calendar_dates.txt"] = result.index.row_count;
    ft.calendar_dates = std::move(result.index);
  });
  d.step("feed_info", [&](const TableRef& t) { d.take(ft.feed_info, validate_feed_info(t)); });
  d.step("fare_attributes", [&](const TableRef& t) {
    const bool flagged = whitespace_files.contains("fare_attributes.txt");
    FareAttributesOutput result = validate_fare_attributes(t, flagged);
    d.take(ft.fare_attributes, std::move(result.file));
    if (flagged) add_withheld(out.withheld, result.withheld);
  });
  side.fare_rules.reserve(d, "fare_rules.txt", false);
  d.step("frequencies", [&](const TableRef& t) { d.take(ft.frequencies, validate_frequencies(t)); });
  d.step("levels", [&](const TableRef& t) { d.take(ft.levels, validate_levels(t)); });
  d.step("pathways", [&](const TableRef& t) { d.take(ft.pathways, validate_pathways(t)); });
  d.step("routes", [&](const TableRef& t) { d.take(ft.routes, validate_routes(t)); });
  side.shapes.reserve(d, "shapes.txt", true);
  d.step("stops", [&](const TableRef& t) { d.take(ft.stops, validate_stops(t)); });

  // Decided on every path, stops.txt or not; only a kana translation can still turn it true.
  ft.is_gtfs_jp = decide_gtfs_jp(ft, gtfs_jp_files_present);

  side.transfers.reserve(d, "transfers.txt", true);
  if (side.translations_beside) {
    side.translations.reserve(d, "translations.txt", true);
  } else {
    d.step("translations", [&](const TableRef& t) {
      if (has_kana_translation(*t)) ft.is_gtfs_jp = true;
      d.take(ft.translations, validate_translations(t, ft.gtfs_jp_profile, ft.is_gtfs_jp.value_or(false)));
    });
  }
  side.trips.reserve(d, "trips.txt", true);
  d.step("areas", [&](const TableRef& t) { ft.areas = validate_areas(t); });
  d.step("booking_rules", [&](const TableRef& t) { d.take(ft.booking_rules, validate_booking_rules(t)); });
  d.step("stop_areas", [&](const TableRef& t) { ft.stop_areas = validate_stop_areas(t); });
  d.step("location_groups", [&](const TableRef& t) {
    ft.location_groups_has_group_id = header_has(*t, "location_group_id");
    ft.location_groups = validate_location_groups(t);
  });
  d.step("location_group_stops", [&](const TableRef& t) {
    ft.location_group_stops_has_group_id = header_has(*t, "location_group_id");
    ft.location_group_stops_has_stop_id = header_has(*t, "stop_id");
    ft.location_group_stops = validate_location_group_stops(t);
  });
  d.step("networks", [&](const TableRef& t) { ft.networks = validate_networks(t); });
  d.step("rider_categories", [&](const TableRef& t) { d.take(ft.rider_categories, validate_rider_categories(t)); });
  d.step("fare_media", [&](const TableRef& t) { d.take(ft.fare_media, validate_fare_media(t)); });
  d.step("fare_products", [&](const TableRef& t) { d.take(ft.fare_products, validate_fare_products(t)); });
  d.step("fare_leg_rules", [&](const TableRef& t) { d.take(ft.fare_leg_rules, validate_fare_leg_rules(t)); });
  d.step("fare_transfer_rules",
         [&](const TableRef& t) { d.take(ft.fare_transfer_rules, validate_fare_transfer_rules(t)); });
  d.step("timeframes", [&](const TableRef& t) { d.take(ft.timeframes, validate_timeframes(t)); });

  ft.has_route_networks = d.has("route_networks.txt");
  ft.has_networks = d.has("networks.txt");

  d.step("fare_leg_join_rules", [&](const TableRef& t) { ft.fare_leg_join_rules = read_fare_leg_join_rules(t); });
  d.step("route_networks", [&](const TableRef& t) { ft.route_networks = validate_route_networks(t); });
}

}  // namespace

}  // namespace quellard::k2
