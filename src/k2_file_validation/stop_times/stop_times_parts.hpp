#pragma once
// The pieces of the stop_times.txt validator: column positions, the chunk plan, the per-record check, the chunk
// state and its merge, and the finishing phases that build the index. Only validate_stop_times is called from
// outside K2; the pieces are declared here for the validator's own files and its unit tests.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include "core/notice_cap.hpp"
#include "core/notice.hpp"
#include "core/notice_sink.hpp"
#include "k1_parse/csv_findings.hpp"
#include "k1_parse/k1.hpp"
#include "k1_parse/record_scanner.hpp"
#include "k2_file_validation/common/class_folding.hpp"
#include "k2_file_validation/common/folded_findings.hpp"
#include "k2_file_validation/common/k2_notice.hpp"
#include "k2_file_validation/feed_tables.hpp"

namespace quellard::k2::stop_times {

inline constexpr std::size_t kNoColumn = static_cast<std::size_t>(-1);

// Where each column the validator reads sits in the header; kNoColumn when the header lacks it.
struct StopTimesColumns {
  const k1::ParsedTable* table = nullptr;
  std::size_t column_count = 0;
  std::size_t trip_id = kNoColumn;
  std::size_t stop_id = kNoColumn;
  std::size_t arrival_time = kNoColumn;
  std::size_t departure_time = kNoColumn;
  std::size_t stop_headsign = kNoColumn;
  std::size_t pickup_type = kNoColumn;
  std::size_t drop_off_type = kNoColumn;
  std::size_t shape_dist_traveled = kNoColumn;
  std::size_t timepoint = kNoColumn;
  std::size_t continuous_pickup = kNoColumn;
  std::size_t continuous_drop_off = kNoColumn;
  std::size_t stop_sequence = kNoColumn;
  std::size_t start_pickup_drop_off_window = kNoColumn;
  std::size_t end_pickup_drop_off_window = kNoColumn;
  std::size_t location_id = kNoColumn;
  std::size_t location_group_id = kNoColumn;
  std::size_t pickup_booking_rule_id = kNoColumn;
  std::size_t drop_off_booking_rule_id = kNoColumn;
  bool has_flex_columns = false;

  std::string_view file() const { return table->name; }
};

// The column positions of stop_times.txt in the table's header (first column of each name).
StopTimesColumns find_stop_times_columns(const k1::ParsedTable& table);

// One piece of the entry's bytes after the header, parsed by one job.
struct StopTimesChunkSpan {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::uint64_t first_line = 0;  // line of the span's first record (the header is line 1)
  friend bool operator==(const StopTimesChunkSpan&, const StopTimesChunkSpan&) = default;
};

// The spans of the entry `bytes` for `processors` workers, or none when no record can follow a header (no
// "trip_id" column, no bytes, no record terminator). Borders fall only between records, never inside a quoted
// field, and each span's first line counts the records before it as the reader counts them.
std::vector<StopTimesChunkSpan> plan_stop_times_chunks(std::string_view bytes, std::size_t processors,
                                                       std::size_t trip_id_column);

// The order state of one trip within one chunk. A trip is one entry of tens of thousands, held twice while the
// chunks are merged: its stops are numbers into the stop_intern of the state that holds it, not texts.
struct TripEntry {
  CompactString trip_id;
  std::uint64_t first_line = 0;  // line of the record that created the entry
  std::uint32_t trip_index = 0;  // first-seen order within the chunk (file-wide after the merge)
  std::uint32_t last_stop_sequence = kNoSequence;
  std::uint32_t last_stop = kNoStop;  // stop of the last record that advanced the order
  // The chunk's first record of the trip that took part in the order check, and the line of the chunk's own
  // STM_036: the merge checks that record against the state the earlier chunks left.
  std::uint32_t first_stop_sequence = kNoSequence;
  std::uint32_t first_stop = kNoStop;
  bool has_sequence = false;    // some record of the trip took part in the order check
  bool order_reported = false;  // STM_036 raised; the order is no longer followed
  bool has_continuous = false;  // continuous_pickup or continuous_drop_off is 0, 2 or 3 on some record
  std::uint64_t first_sequence_line = 0;
  std::uint64_t reported_line = 0;
  // The chunk's findings raised before that record's order check: a STM_036 the merge raises for it follows them.
  std::size_t first_sequence_slot = 0;
};

// The trip of each row, by place. The rows of a trip mostly follow each other, so the trips are held as runs of
// rows, sixteen bytes a run rather than four a row; rows whose trips change too often for runs to pay (a file not
// written trip by trip) are held one by one.
class RowTrips {
 public:
  // Adds the trip of the next row.
  void push_back(std::uint32_t trip) { add(trip, 1); }
  // Adds `rows` rows of `trip`.
  void add(std::uint32_t trip, std::size_t rows) {
    if (rows == 0) return;
    if (flat_mode_) {
      flat_.insert(flat_.end(), rows, trip);
      count_ += rows;
      return;
    }
    if (runs_.empty() || runs_.back().trip != trip) runs_.push_back({count_, trip});
    count_ += rows;
    if (runs_.size() > count_ / 4 + kRunsBeforeFlat) make_flat();
  }
  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }

  // Calls f(trip, from, to) for the rows from `from` to `to` of one trip, the runs in order.
  template <class F>
  void each_run(F&& f) const {
    if (flat_mode_) {
      for (std::size_t i = 0; i < flat_.size(); ++i) f(flat_[i], i, i + 1);
      return;
    }
    for (std::size_t k = 0; k < runs_.size(); ++k) {
      f(runs_[k].trip, runs_[k].start, k + 1 < runs_.size() ? runs_[k + 1].start : count_);
    }
  }
  // Adds the rows of `later` after these, each trip t as `remap` numbers it (as itself past the end of `remap`).
  void append(const RowTrips& later, const std::vector<std::uint32_t>& remap) {
    later.each_run(
        [&](std::uint32_t t, std::size_t from, std::size_t to) { add(t < remap.size() ? remap[t] : t, to - from); });
  }

  // The trips row by row, for reading them in order.
  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::uint32_t;
    using difference_type = std::ptrdiff_t;
    using pointer = const std::uint32_t*;
    using reference = std::uint32_t;
    const_iterator() = default;
    const_iterator(const RowTrips* of, std::size_t row, std::size_t run) : of_(of), row_(row), run_(run) {}
    std::uint32_t operator*() const { return of_->flat_mode_ ? of_->flat_[row_] : of_->runs_[run_].trip; }
    const_iterator& operator++() {
      ++row_;
      if (!of_->flat_mode_ && run_ + 1 < of_->runs_.size() && of_->runs_[run_ + 1].start <= row_) ++run_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator was = *this;
      ++*this;
      return was;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.row_ == b.row_; }

   private:
    const RowTrips* of_ = nullptr;
    std::size_t row_ = 0;
    std::size_t run_ = 0;
  };
  const_iterator begin() const { return const_iterator(this, 0, 0); }
  const_iterator end() const { return const_iterator(this, count_, 0); }

 private:
  struct Run {
    std::size_t start;  // the run's first row
    std::uint32_t trip;
  };
  // Runs past a quarter of the rows (and a margin, so that a small chunk never switches) cost more than rows.
  static constexpr std::size_t kRunsBeforeFlat = 1024;
  void make_flat() {
    std::vector<std::uint32_t> flat;
    flat.reserve(count_ + 1);
    each_run([&](std::uint32_t t, std::size_t from, std::size_t to) { flat.insert(flat.end(), to - from, t); });
    flat_ = std::move(flat);
    std::vector<Run>().swap(runs_);
    flat_mode_ = true;
  }

  std::vector<Run> runs_;
  std::vector<std::uint32_t> flat_;
  std::size_t count_ = 0;
  bool flat_mode_ = false;
};

// The text of a stop numbered in `stop_intern`; the empty text for a record without one.
inline std::string_view interned_stop_id(const std::vector<CompactString>& stop_intern, std::uint32_t stop) {
  return stop < stop_intern.size() ? std::string_view(stop_intern[stop]) : std::string_view();
}

// From this many STM_018 or STM_019 findings on, one summary of their count and first trips stands for them all.
inline constexpr std::size_t kEnumSummaryFrom = 51;

// The folding policy of STM_018 or STM_019, whose findings are held back for that summary: once a chunk has built
// enough of them for one, the rest are only counted and their smallest trip ids kept, all the summary shows of them.
class HeldEnumFindings final : public FoldingPolicy {
 public:
  bool fold(FoldSite& site, const Finding& finding) override;
  void built(std::vector<Notice>&, const Finding&) override {}
  // Takes over the findings of the records after these.
  void merge(HeldEnumFindings& later);

  std::vector<Notice> findings;  // in the order raised
  std::uint64_t count = 0;
  std::vector<std::string> first_trips;  // sorted, distinct, at most five: of the findings not built
};

// The folding policy of an aggregated rule whose aggregate reads only a finding's trip and line: past the cap a
// finding is kept as a record on the last one built of its kind, or counted on the record of its class. A rule
// summed into one aggregate shares the cap with the parts read side by side (`shared`), as the rules the budget
// admits do; one aggregated per trip keeps the cap of its part, since which of its findings are built sets where
// the trips' aggregates stand in the list, which must not hang on the parts' timing. Such a trip's aggregate only
// counts its findings and joins their fields, so below the cap a finding of the trip and field of the one built
// just before it is counted on that one: a part holds a notice per run of rows, not per row, however the file is cut.
class TripRecordFolding final : public FoldingPolicy {
 public:
  // What findings of one record count on: none, the trip's, or the trip's for the finding's field; for the last,
  // each field is a kind of its own (its holder's field and remedy are those its aggregate shows).
  enum class Class { None, Trip, FieldOfTrip };
  TripRecordFolding(Class cls, NoticeBudget* shared) : class_(cls), shared_(shared) {}
  bool fold(FoldSite& site, const Finding& finding) override;
  void built(std::vector<Notice>& list, const Finding&) override {
    folding_.built(list, kind_);
    run_at_ = list.size() - 1;
    run_.swap(offered_);
  }

 private:
  common::RecordFolding folding_;
  Class class_;
  NoticeBudget* shared_;
  std::size_t kind_ = 0;  // of the finding just offered
  std::string offered_;   // the class of the finding just offered, for FieldOfTrip
  std::string run_;       // and of the one built last, at `run_at_` in the list
  std::size_t run_at_ = static_cast<std::size_t>(-1);
};

// Findings built on text whose entry is not yet verified may cost no more than a sound entry's rows: past one
// finding per kUnverifiedBytesPerFinding bytes a chunk read (and past kUnverifiedFindingsAtLeast), the parse is
// abandoned and the rest of the entry only verified; a sound entry is then read again.
inline constexpr std::uint64_t kUnverifiedBytesPerFinding = 1024;
inline constexpr std::uint64_t kUnverifiedFindingsAtLeast = 1024;
struct UnverifiedBound {
  std::atomic<bool> exceeded{false};
};

// What one chunk of stop_times.txt yields; the merged state of the whole file has the same form.
struct StopTimesChunkResult {
  k1::QuoteAnomalies quote_anomalies;
  k1::WhitespaceTracker whitespace;
  // A chunk's sink folds ARC_012 past the aggregate's examples by file and form, and past the cap STM_022 by trip,
  // STM_047 by trip and field and STM_036 into the last one built, and holds back STM_018 and STM_019.
  StopTimesChunkResult();

  // The chunk's findings, numbered and capped by rule on their own; the chunks' sinks join in file order.
  std::unique_ptr<NoticeSink> findings = std::make_unique<NoticeSink>(common::kK2Findings);
  std::unique_ptr<HeldEnumFindings> continuous_pickup_notices = std::make_unique<HeldEnumFindings>();    // STM_018
  std::unique_ptr<HeldEnumFindings> continuous_drop_off_notices = std::make_unique<HeldEnumFindings>();  // STM_019
  std::vector<CompactString> stop_intern;
  std::vector<UnsortedSeq> unsorted_seq;
  RowArray<StopTimeRow> rows;
  RowLines lines;               // of each row
  RowTrips row_trips;           // trip index of each row
  RowArray<float> shape_dists;  // of each row, when the file has the column
  bool has_shape_dist = false;  // some row has a usable shape_dist_traveled
  TextMap<std::uint32_t> stop_indices;
  StopHeadsigns stop_headsigns;  // by place in `rows`
  boost::unordered_flat_map<std::uint32_t, std::unique_ptr<StopTimeFlex>> flex_rows;
  boost::unordered_flat_map<std::uint32_t, std::uint8_t> no_pickup_drop_off;
  boost::unordered_flat_map<std::uint32_t, CompactString> late_departure_cells;
  std::vector<TripEntry> trips;  // by trip index
  TextMap<std::uint32_t> trip_lookup;
  // The index's map of the trips with an id, entered by the merge beside its folds, in the order and with the capacity
  // the finish gives it; each range holds only its trip's index until the finish sets it.
  std::optional<TextMap<TripRange>> trip_ranges;
  std::vector<std::uint64_t> stop_first_line;  // by stop index: line of its first row, 0 when it has none
  std::vector<std::uint64_t> dropped_lines;    // blank records and repeated headers, ascending
  std::uint64_t row_count = 0;
  std::uint64_t text_bytes = 0;      // of the text the chunk read, when it read one span of it
  std::uint64_t order_findings = 0;  // STM_036 findings, built or kept as records
  std::uint64_t empty_timepoint_rows = 0;
  std::optional<k1::UnendedRecord> unended;  // the record that ended the chunk early: too long, or never closed
  bool has_booking_rules = false;
  // ARC_021 and ARC_030 raised: once per file, so a chunk looks for them until it has, and the fold keeps only the
  // first chunk's (fold_character_findings).
  bool control_char_reported = false;
  bool tab_newline_reported = false;
  // While the entry is not yet verified: the bound its findings share, and the bytes this chunk took to read.
  UnverifiedBound* unverified = nullptr;
  std::uint64_t unverified_bytes = 0;

  // The row arrays of the chunks the merge copied from, held until the run lets go of its data: unmapped one by
  // one while the other chunks were copied, they held the copies up.
  struct RowArrays {
    RowArray<StopTimeRow> rows;
    RowArray<float> shape_dists;
    RowArray<std::uint32_t> headsign_ids;
  };
  std::vector<RowArrays> spent;

  // Working storage of the record check, reused from record to record.
  std::vector<std::string_view> trimmed;
  std::uint32_t cached_trip = kNoSequence;  // trip index of the previous record, when it had one
  // What intern_stop guesses from: by stop, the stop of the record that last followed one of it; the stop of the
  // last record that named one.
  std::vector<std::uint32_t> next_stop;
  std::uint32_t previous_stop = kNoStop;
};

// The trip's entry, created when the chunk has none.
TripEntry& trip_entry(StopTimesChunkResult& chunk, std::string_view trip_id, std::uint64_t line);

// Checks one data record (its fields decoded, in file order) at `line` and adds what it finds to `chunk`;
// `plain_characters` says its bytes hold no control, tab or line break and no lead byte of a private-use or
// special character, so that no character finding can come from it; `maybe_padded` false, that no field of it
// starts or ends with white space.
void check_stop_time_row(const StopTimesColumns& columns, StopTimesChunkResult& chunk,
                         std::span<const std::string_view> fields, std::uint64_t line, bool plain_characters = false,
                         bool maybe_padded = true);

// A trimmed time cell as H:MM:SS: none for the empty text, else the time or the message naming `field`.
common::FieldParse<HmsTime> parse_stop_time_hms(std::string_view value, std::string_view field);

// Raises STM_036 for a record whose stop_sequence did not rise above the trip's previous one; null when its rule's
// policy folds it.
Notice* raise_order_finding(NoticeSink& findings, std::string_view file, std::string_view trip_id,
                            std::uint32_t stop_sequence, std::string_view stop_id, std::uint32_t previous_sequence,
                            std::string_view previous_stop_id, std::uint64_t line);

// Drops the ARC_021 and ARC_030 findings of `later` that `earlier`, the state of the chunks before it, raised
// already, and notes what `later` raised in `earlier`: their findings stand once in the file.
void fold_character_findings(StopTimesChunkResult& earlier, StopTimesChunkResult& later);

// The records of `bytes` checked into a fresh chunk state; the first record has line `first_line`. With `gate`,
// the chunk is part `part` of the chunks read side by side, and builds no finding that the chunks before it and
// its own earlier ones put past the cap. With `unverified`, the chunk stops early once its findings pass the bound.
StopTimesChunkResult parse_stop_times_chunk(const StopTimesColumns& columns, std::string_view bytes,
                                            std::uint64_t first_line, bool has_booking_rules, std::uint64_t byte_cap,
                                            SharedCapGate* gate = nullptr, std::size_t part = 0,
                                            UnverifiedBound* unverified = nullptr);

// The records of `bytes` checked into `chunk`, the first at line `first_line`: records that start where the
// chunk's earlier bytes ended read as the one chunk of them all.
void parse_stop_times_records(const StopTimesColumns& columns, StopTimesChunkResult& chunk, std::string_view bytes,
                              std::uint64_t first_line, std::uint64_t byte_cap);

// Every span parsed on the worker pool (one span on the caller's thread), in span order.
std::vector<StopTimesChunkResult> parse_stop_times_chunks(std::span<const StopTimesChunkSpan> spans,
                                                          const StopTimesColumns& columns, std::string_view bytes,
                                                          bool has_booking_rules, std::uint64_t byte_cap);

// The first chunks of a text folded in file order into the state of the whole file, all but their rows, which stay
// with each chunk for the merge to copy: chunks parsed side by side are folded while the later ones are parsed.
struct ChunkFold {
  ChunkFold() = default;
  ChunkFold(const ChunkFold&) = delete;
  ChunkFold& operator=(const ChunkFold&) = delete;

  std::size_t folded = 0;  // chunks folded, the first of them moved into `merged`
  StopTimesChunkResult merged;
  // The text's declared size (0 when not known) and the bytes of the chunks folded: the merged trips are given room
  // for as many as the text's share read so far foretells, rather than grown twofold, each growth holding the trips
  // twice.
  std::uint64_t text_bytes = 0;
  std::uint64_t bytes_folded = 0;
  // Rows the merged row arrays have room for, reserved with the first chunk for as many as the text can hold (0 when
  // its size is not known): while they have room, each chunk folded has its rows copied there and let go at once,
  // while the later chunks are parsed, and `rows_folded` counts the chunks whose rows are the merged state's. The
  // merge then copies the rows of the chunks after them only.
  std::size_t row_room = 0;
  std::size_t rows_folded = 0;
  std::size_t spent_bytes = 0;  // of the row arrays of the chunks whose rows were copied, let go
  // The copy of a folded chunk's rows to the place the fold gave them: its rows, distances and headsign numbers
  // written, remapped, and its row arrays let go. Each copy writes only its own part of the merged arrays, which
  // never move, so the parse runs them side by side, outside the fold.
  struct RowCopy {
    StopTimesChunkResult* chunk = nullptr;
    const std::uint32_t* stop_remap = nullptr;
    StopTimeRow* rows = nullptr;
    std::uint32_t* headsign_ids = nullptr;  // with `headsign_numbers`, when the chunk has headsigns
    std::vector<std::uint32_t> headsign_numbers;
    float* distances = nullptr;  // when the chunk has distances
    // What the fold is done with of the chunk, let go with the copy by the job that runs it: freed on the fold's
    // one thread, a chunk parsed on another let go of thousands of blocks in that thread's heap under its lock.
    struct Spent {
      std::vector<TripEntry> trips;
      TextMap<std::uint32_t> trip_lookup;
      std::vector<CompactString> stop_intern;
      TextMap<std::uint32_t> stop_indices;
      std::vector<std::uint64_t> stop_first_line;
    };
    Spent spent;
    void run() const;
  };
  std::vector<RowCopy> copies;  // placed by the folds, not yet run
  // By chunk folded: its stops and trips numbered as the merged state numbers them.
  std::vector<std::vector<std::uint32_t>> stop_remaps;
  std::vector<std::vector<std::uint32_t>> trip_remaps;

  // The merged trips by id, held as their numbers: the ids are the trips' own, none copied.
  struct TripIdHash {
    using is_transparent = void;
    const std::vector<TripEntry>* trips = nullptr;
    std::size_t operator()(std::string_view id) const noexcept { return std::hash<std::string_view>{}(id); }
    std::size_t operator()(std::uint32_t trip) const noexcept {
      return (*this)(std::string_view((*trips)[trip].trip_id));
    }
  };
  struct TripIdEqual {
    using is_transparent = void;
    const std::vector<TripEntry>* trips = nullptr;
    bool operator()(std::uint32_t a, std::uint32_t b) const noexcept { return a == b; }
    bool operator()(std::string_view id, std::uint32_t trip) const noexcept {
      return id == std::string_view((*trips)[trip].trip_id);
    }
    bool operator()(std::uint32_t trip, std::string_view id) const noexcept { return (*this)(id, trip); }
  };
  boost::unordered_flat_set<std::uint32_t, TripIdHash, TripIdEqual> trip_numbers;

  // The index's map of the trips with an id, as the merge enters it (each trip with its number), entered while the
  // text is parsed by one free job at a time from the ids each fold leaves: built after the parse it held the merge
  // up, and built by the fold it made the fold longer. A map's order hangs on its room, so it is given room once, when
  // an eighth of the text is folded, for as many trips as that share foretells, and kept by the merge only when that
  // is the room the merge would have given it.
  struct RangesAhead {
    std::mutex mutex;                                // over `pending` and `room`
    std::deque<std::vector<CompactString>> pending;  // by chunk folded: the ids of its new trips, by number
    std::size_t room = 0;                            // trips foretold; none until then
    // Of the job that enters, one at a time:
    std::optional<TextMap<TripRange>> ranges;
    std::size_t entered = 0;  // trips numbered, with or without an id
    bool out_of_room = false;
    // Enters the pending ids, once there is room foretold.
    void enter_pending();
    // The map, entered for the `numbered` trips folded so far, when it has the room the merge gives `trips` trips.
    std::optional<TextMap<TripRange>> take(std::size_t trips, std::size_t numbered);
  };
  RangesAhead ranges_ahead;

  // Folds `chunk`, the next in file order; `file` names the file in the findings the fold makes.
  void fold_next(StopTimesChunkResult& chunk, std::string_view file);
};

// The chunk results folded in order into the state of the whole file, as one parse of it would leave it.
// `file` names the file in the findings the fold itself makes. With `ahead`, the chunks it has folded are taken
// as folded (the first of them moved out of `results`).
StopTimesChunkResult merge_stop_times_chunks(std::vector<StopTimesChunkResult> results, std::string_view file,
                                             bool has_booking_rules, ChunkFold* ahead = nullptr);

// The chunk results of the entry's bytes, cut into chunks for `processors` workers and parsed; they borrow
// nothing from `bytes`.
std::vector<StopTimesChunkResult> parse_stop_times_text(const StopTimesColumns& columns, std::string_view bytes,
                                                        bool has_booking_rules, std::uint64_t byte_cap,
                                                        std::size_t processors);

// merge_stop_times_chunks under the stage's timer line.
StopTimesChunkResult merge_stop_times_results(std::vector<StopTimesChunkResult> results, std::string_view file,
                                              bool has_booking_rules, ChunkFold* ahead = nullptr);

// The merged state of the entry's bytes, cut into chunks for `processors` workers and parsed.
StopTimesChunkResult parse_stop_times_entry(const StopTimesColumns& columns, std::string_view bytes,
                                            bool has_booking_rules, std::uint64_t byte_cap, std::size_t processors);

// Appends ARC_033 and ARC_035 of the merged state.
void add_end_of_file_notices(StopTimesChunkResult& merged, std::string_view file);

// Appends the collected notices, or when there are more than 50 one Feed-level notice in their place, worded in
// the message form `summary`.
void aggregate_enum_violations(std::vector<Notice>& collected, std::vector<Notice>& notices, NoticeSink& findings,
                               std::string_view rule_id, std::string_view field, std::string_view summary);

// The index built from the merged state, and the validator's whole notice list.
StopTimesOutput finish_stop_times(StopTimesChunkResult merged, const StopTimesColumns& columns);

// The validator's result from the merged state: the file left out as unreadable when a quote never closed, else
// the end-of-file findings and the finishing phases.
StopTimesOutput conclude_stop_times(StopTimesChunkResult merged, const StopTimesColumns& columns);

// One time that looks written after midnight as 00:xx.
struct MidnightWrapCandidate {
  CompactString trip_id;
  CompactString stop_id;
  std::string_view field;
  std::uint64_t line = 0;
  std::uint32_t previous_time = 0;
  std::uint32_t observed_time = 0;
  std::uint64_t corrected_time = 0;
};

// Seconds as HH:MM:SS, hours with at least two digits.
std::string time_text(std::uint64_t seconds);

}  // namespace quellard::k2::stop_times
