// The stop_times.txt validator: the pieces K1's stream inflates, parsed on the worker pool as they come (or, off the
// stream, the text read whole and cut into chunks), the chunk results merged in file order, and the finishing phases
// that build the index.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "core/stage_timer.hpp"
#include "core/worker_pool.hpp"
#include "k1_parse/decompression_guard.hpp"
#include "k1_parse/record_scanner.hpp"
#include "k1_parse/streamed_text.hpp"
#include "k2_file_validation/common/streamed_reader.hpp"
#include "k2_file_validation/stop_times/stop_times_parts.hpp"
#include "k2_file_validation/validators.hpp"

namespace quellard::k2 {

namespace {

constexpr std::size_t kSpansPerWorker = 4;

// Several spans per worker: one that finishes early takes the next span instead of waiting for the slowest.
std::size_t span_count() {
  const std::size_t workers = pool_worker_count();
  return workers < 2 ? workers : kSpansPerWorker * workers;
}

// Where the data records start in a piece with no record before it but blank ones: past the header, the first
// record that is not blank; none when the piece holds no header or it has no terminator (nothing follows it).
// The header is sought after a byte-order mark, as K1 seeks it.
std::optional<std::size_t> data_start(std::string_view bytes) {
  return k1::records_after_header(bytes, bytes.size() - streamed_text(bytes).size());
}

// Where the records of bytes that start after `records_before` records of the text begin, past the header; none
// for bytes that hold nothing after it.
std::optional<std::pair<std::string_view, std::uint64_t>> records_of(std::string_view bytes,
                                                                     std::uint64_t records_before) {
  if (records_before > 0) return std::make_pair(bytes, 1 + records_before);
  const auto start = data_start(bytes);
  if (!start) return std::nullopt;
  return std::make_pair(bytes.substr(*start), std::uint64_t{2});
}

// The pieces of the text read in turn by one worker into one chunk, as it would read the whole text: nothing to
// merge. With `unverified`, no more pieces are taken once the findings pass its bound.
std::vector<stop_times::StopTimesChunkResult> parse_pieces_in_turn(const stop_times::StopTimesColumns& columns,
                                                                   k1::StreamedText& text, bool has_booking_rules,
                                                                   std::uint64_t byte_cap,
                                                                   stop_times::UnverifiedBound* unverified) {
  using namespace stop_times;
  StopTimesChunkResult chunk;
  chunk.has_booking_rules = has_booking_rules;
  chunk.unverified = unverified;
  // Sized by the declared size, within reason: a lying size must not force a huge allocation.
  const std::uint64_t guess = std::min<std::uint64_t>(columns.table->byte_size, std::uint64_t{256} << 20) / 48;
  chunk.rows.reserve(static_cast<std::size_t>(guess));
  if (columns.shape_dist_traveled != kNoColumn) chunk.shape_dists.reserve(static_cast<std::size_t>(guess));
  // Without a trip_id column no record is read, as no chunk plan is made.
  const bool readable = columns.trip_id != kNoColumn;
  while (!unverified || !unverified->exceeded.load(std::memory_order_relaxed)) {
    auto piece = text.next_piece();
    if (!piece) break;
    if (auto records = records_of(piece->bytes, piece->records_before); records && readable) {
      parse_stop_times_records(columns, chunk, records->first, records->second, byte_cap);
    }
    text.recycle_piece(std::move(*piece));
  }
  chunk.unverified = nullptr;
  std::vector<StopTimesChunkResult> one;
  one.push_back(std::move(chunk));
  return one;
}

// A piece parsed span by span; its buffer goes back to the text once the last of them is parsed.
struct TakenPiece {
  TakenPiece(k1::TextPiece taken, std::size_t spans) : piece(std::move(taken)), spans(spans), unparsed(spans) {}
  k1::TextPiece piece;
  // Counted when taken: the job that parses the last span moves the piece away outside the lock it is taken under,
  // and its cuts, read beside that move, could show spans still to take.
  const std::size_t spans;
  std::size_t next_span = 0;  // under the lock it is taken under
  std::atomic<std::size_t> unparsed;
};

// Runs the row copies of `to_copy` (guarded by `copying`) until none is left.
void run_row_copies(std::mutex& copying, std::deque<stop_times::ChunkFold::RowCopy>& to_copy) {
  for (;;) {
    stop_times::ChunkFold::RowCopy copy;
    {
      std::lock_guard lock(copying);
      if (to_copy.empty()) return;
      copy = std::move(to_copy.front());
      to_copy.pop_front();
    }
    copy.run();
  }
}

// The pieces of the text parsed on the pool as the inflate hands them out, one chunk per span of a piece, in text
// order. With `unverified`, no more pieces are taken once the findings pass its bound. The chunks are folded into
// `fold` in text order as they are parsed, as far as the parse has come, by one job at a time: the merge then has
// only the last ones to fold.
std::vector<stop_times::StopTimesChunkResult> parse_stop_times_pieces(const stop_times::StopTimesColumns& columns,
                                                                      k1::StreamedText& text, bool has_booking_rules,
                                                                      std::uint64_t byte_cap,
                                                                      stop_times::UnverifiedBound* unverified,
                                                                      stop_times::ChunkFold& fold) {
  using namespace stop_times;
  StageTimer timer("K2::st::parse");
  std::mutex taking;
  std::deque<StopTimesChunkResult> slots;  // grows at the back only: a slot stays where it is
  // Without a trip_id column no record is read, as no chunk plan is made.
  const bool readable = columns.trip_id != kNoColumn;
  const auto abandoned = [&] { return unverified && unverified->exceeded.load(std::memory_order_relaxed); };
  if (pool_worker_count() < 2) return parse_pieces_in_turn(columns, text, has_booking_rules, byte_cap, unverified);
  std::deque<TakenPiece> taken;  // grows at the back only
  TakenPiece* current = nullptr;
  bool fetching = false;   // under `taking`: a job waits for the next piece
  bool text_over = false;  // under `taking`: no piece is left
  std::condition_variable piece_came;
  SharedCapGate gate;
  bool failed = false;      // a job ran out of memory: the others take no more pieces, the call fails all the same
  std::deque<char> parsed;  // by slot, under `taking`: its chunk is parsed
  std::mutex folding;       // held by the job that folds
  std::mutex copying;       // over `to_copy`
  std::deque<ChunkFold::RowCopy> to_copy;  // the copies of rows the folds placed, run by any job
  const auto fold_parsed = [&] {
    std::unique_lock turn(folding, std::try_to_lock);
    if (!turn) return;
    for (;;) {
      StopTimesChunkResult* next = nullptr;
      {
        std::lock_guard lock(taking);
        if (failed || fold.folded >= slots.size() || !parsed[fold.folded]) return;
        next = &slots[fold.folded];
      }
      fold.fold_next(*next, columns.file());
      std::lock_guard lock(copying);
      for (ChunkFold::RowCopy& copy : fold.copies) to_copy.push_back(std::move(copy));
      fold.copies.clear();
    }
  };
  // The trips the folds numbered are entered into the index's map of trips by one job at a time, beside the folds.
  std::mutex entering;
  const auto enter_ranges = [&] {
    std::unique_lock turn(entering, std::try_to_lock);
    if (turn) fold.ranges_ahead.enter_pending();
  };
  run_on_pool(pool_worker_count(), [&](std::size_t) {
    for (;;) {
      TakenPiece* from = nullptr;
      std::size_t span = 0;
      StopTimesChunkResult* slot = nullptr;
      std::size_t part = 0;
      {
        // Spans and slots are taken together, so that slot k holds the k-th span of the text.
        std::unique_lock lock(taking);
        for (;;) {
          if (failed || text_over || abandoned()) return;
          if (current && current->next_span < current->spans) break;
          if (fetching) {
            piece_came.wait(lock);
            continue;
          }
          // The next piece is waited for without the lock: the jobs that end their spans meanwhile mark them
          // parsed and fold them, rather than wait for the inflate too.
          fetching = true;
          lock.unlock();
          std::optional<k1::TextPiece> piece;
          try {
            piece = text.next_piece();
          } catch (...) {
            lock.lock();
            fetching = false;
            failed = true;
            piece_came.notify_all();
            throw;
          }
          lock.lock();
          fetching = false;
          piece_came.notify_all();
          if (!piece) {
            text_over = true;
            return;
          }
          const std::size_t spans = piece->spans.size() + 1;
          try {
            current = &taken.emplace_back(std::move(*piece), spans);
          } catch (...) {
            failed = true;
            throw;
          }
        }
        // A slot without its mark would shift every later mark off its slot.
        try {
          slot = &slots.emplace_back();
          parsed.push_back(0);
        } catch (...) {
          if (slots.size() > parsed.size()) slots.pop_back();
          failed = true;
          throw;
        }
        from = current;
        span = current->next_span++;
        part = slots.size() - 1;
        slot->has_booking_rules = has_booking_rules;
      }
      try {
        const k1::TextPiece& piece = from->piece;
        const std::vector<k1::PieceCut>& cuts = piece.spans;
        const std::size_t start = span == 0 ? 0 : cuts[span - 1].cut;
        const std::size_t end = span < cuts.size() ? cuts[span].cut : piece.bytes.size();
        const std::uint64_t before = piece.records_before + (span == 0 ? 0 : cuts[span - 1].records);
        if (const auto records = records_of(piece.bytes.substr(start, end - start), before);
            records && readable && !records->first.empty()) {
          *slot = parse_stop_times_chunk(columns, records->first, records->second, has_booking_rules, byte_cap, &gate,
                                         part, unverified);
        }
      } catch (...) {
        // A piece whose spans are over is let go however they ended: the inflate keeps only a few out, and a job
        // may be waiting for the next one.
        if (from->unparsed.fetch_sub(1, std::memory_order_acq_rel) == 1) from->piece = k1::TextPiece();
        std::lock_guard lock(taking);
        failed = true;
        throw;
      }
      if (from->unparsed.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        text.recycle_piece(std::move(from->piece));
      }
      {
        std::lock_guard lock(taking);
        parsed[part] = 1;
      }
      try {
        fold_parsed();
        enter_ranges();
      } catch (...) {
        std::lock_guard lock(taking);
        failed = true;
        throw;
      }
      // The job that folded runs the copies it placed, unless other jobs took them first.
      run_row_copies(copying, to_copy);
    }
  });
  return std::vector<StopTimesChunkResult>(std::make_move_iterator(slots.begin()),
                                           std::make_move_iterator(slots.end()));
}

}  // namespace

StopTimesOutput validate_stop_times(const k1::ParsedTable& table, std::string_view feed, bool booking_rules_has_rows,
                                    std::uint64_t* byte_budget, const std::function<void()>& beside_merge) {
  using namespace stop_times;
  const std::string_view file = table.name;
  const StopTimesColumns columns = find_stop_times_columns(table);
  StopTimesChunkResult merged;
  merged.has_booking_rules = booking_rules_has_rows;
  merged.findings = std::make_unique<NoticeSink>(common::kK2Findings, file);

  if (table.stream) {
    const std::uint64_t byte_cap = byte_cap_from_budget(byte_budget);
    UnverifiedBound unverified;
    std::optional<ChunkFold> fold(std::in_place);
    fold->text_bytes = table.byte_size;
    // An entry already read to its end and sound, as a small one is by now (or soon: its wait costs less than the
    // second read that many findings on unverified text would cost), is read once, without the bound.
    constexpr std::uint64_t kWaitForVerdictBelow = std::uint64_t{1} << 20;
    const bool sound = table.stream->read_sound(table.byte_size != 0 && table.byte_size < kWaitForVerdictBelow);
    auto chunks = parse_stop_times_pieces(columns, *table.stream, booking_rules_has_rows, byte_cap,
                                          sound ? nullptr : &unverified, *fold);
    if (auto fatal = table.stream->fatal()) {
      // Nothing read from the pieces stands: the run ends as K1 would have ended it.
      StopTimesOutput failed;
      failed.fatal = std::move(fatal);
      return failed;
    }
    const k1::EntryVerdict& verdict = table.stream->verdict();
    spend_byte_budget(byte_budget, verdict.counted);
    // Findings read and then thrown away do not count towards the shares of the list.
    auto withdraw = [&] {
      for (StopTimesChunkResult& chunk : chunks) {
        if (chunk.findings) chunk.findings->budget().withdraw();
      }
      // The first chunk's findings, folded, are with the merged state.
      if (fold->merged.findings) fold->merged.findings->budget().withdraw();
    };
    if (verdict.unended) {
      withdraw();
      return unreadable_file_result<StopTimesOutput>(file, *verdict.unended);
    }
    if (unverified.exceeded) {
      // The entry is sound after all, and its findings many: read again, now verified, without the bound.
      withdraw();
      std::vector<StopTimesChunkResult>().swap(chunks);
      fold.emplace();
      fold->text_bytes = table.byte_size;
      const std::unique_ptr<k1::StreamedText> again = table.stream->read_again();
      chunks = parse_stop_times_pieces(columns, *again, booking_rules_has_rows, byte_cap, nullptr, *fold);
      // The first read stopped taking pieces early, so only this one finds a record that never ends.
      if (const auto& unended = again->verdict().unended) {
        withdraw();
        return unreadable_file_result<StopTimesOutput>(file, *unended);
      }
    }
    const auto merge = [&] {
      return conclude_stop_times(merge_stop_times_results(std::move(chunks), file, booking_rules_has_rows, &*fold),
                                 columns);
    };
    if (!beside_merge) return merge();
    StopTimesOutput out;
    run_side_by_side([&] { out = merge(); }, beside_merge);
    return out;
  }
  auto opened = open_streamed_entry(table, feed);
  if (auto* failure = std::get_if<OpenFailure>(&opened)) {
    add_reopen_failure(*merged.findings, *failure);
  } else {
    StreamedEntry& entry = *std::get<std::unique_ptr<StreamedEntry>>(opened);
    if (!entry.reader) {
      auto chunks = parse_stop_times_text(columns, streamed_text(entry.content.view()), booking_rules_has_rows,
                                          byte_cap_from_budget(byte_budget), span_count());
      spend_byte_budget(byte_budget, entry.content.size());
      // Nothing borrows the text once parsed; freed before the merge copies the rows.
      std::get<std::unique_ptr<StreamedEntry>>(opened).reset();
      return conclude_stop_times(merge_stop_times_results(std::move(chunks), file, booking_rules_has_rows), columns);
    }
    std::uint64_t decompressed = 0;
    k1::DecompressionGuard guard(*entry.reader, decompressed, k1::GuardLimits{}, entry.reader->info().compressed_size);
    k1::ByteBuffer buffer;
    const std::uint64_t byte_cap = byte_cap_from_budget(byte_budget);
    StageTimer inflate_timer("K2::st::inflate");
    auto error = k1::read_entry_to_end_guarded(guard, buffer);
    inflate_timer.end();
    if (error) {
      // What came before the failure is not parsed: a cut entry would yield a cut record.
      buffer = k1::ByteBuffer();
      add_read_failure(*merged.findings, *error, guard.trip);
    } else {
      merged = parse_stop_times_entry(columns, streamed_text(buffer.view()), booking_rules_has_rows, byte_cap,
                                      span_count());
    }
    spend_byte_budget(byte_budget, guard.entry_bytes);
  }
  return conclude_stop_times(std::move(merged), columns);
}

}  // namespace quellard::k2
