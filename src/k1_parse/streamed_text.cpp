#include "k1_parse/streamed_text.hpp"

#include <isa-l/igzip_lib.h>
#include <pthread.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <system_error>
#include <utility>

#include "core/byte_scan.hpp"
#include "core/pages.hpp"
#include "core/vector_state.hpp"
#include "core/worker_pool.hpp"
#include "k1_parse/record_scanner.hpp"

namespace quellard::k1 {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::size_t kGuardedRead = 65536;  // the piece of a piecewise read, which its trips count by
constexpr std::size_t kInputStep = std::size_t{1} << 30;
// Pieces inflated ahead of the parse: the inflate outruns the parse of a piece, so a few keep every worker fed
// while the rest of the text waits compressed.
constexpr std::size_t kPiecesAhead = 4;
// Pieces inflated and not yet given back, those ahead among them: the text in flight is bounded by this, not by the
// workers, each of which would otherwise hold a piece of its own.
constexpr std::size_t kPiecesInFlight = 5;
// Towards the declared end of the text a piece is a quarter of what is left, down to 1 MiB: the parse of the last
// pieces is what runs on once the inflate is done, and a smaller last piece is parsed sooner.
constexpr std::uint64_t kTailShare = 4;
constexpr std::size_t kTailPieceBytes = std::size_t{1} << 20;
// The parse of a piece is cut into spans so that every worker takes a few of the text's: one that finishes early
// takes another instead of waiting for the slowest. A span is never so small that its own state outweighs it.
constexpr std::size_t kSpansPerWorker = 4;
constexpr std::size_t kLeastSpanBytes = std::size_t{64} << 10;
// Nor so large that a piece is one worker's: its spans parsed side by side, it is given back sooner.
constexpr std::size_t kMostSpanBytes = std::size_t{1} << 20;
// Towards the end of the text the spans shrink (down to kLeastSpanBytes) to the bytes left over this many per
// worker, so that the last of the text is shared by every worker rather than left to the few that took its spans.
constexpr std::size_t kTailSpansPerWorker = 2;
// The start of the text is handed out in pieces of at most this size: it is inflated whatever waits, so small
// pieces cost no flow, and the workers start on each sooner.
constexpr std::size_t kHeadPieceBytes = std::size_t{512} << 10;
// The start of the text is inflated in steps of this size, each shown to K1 at once: K1 needs only its header.
constexpr std::size_t kHeadStep = std::size_t{256} << 10;
// A piece past it in steps of this size, each searched for what makes its records more than lines while its bytes
// are still in the core's cache: searched once the piece was whole, its bytes came from memory again.
constexpr std::size_t kPieceStep = std::size_t{256} << 10;
// A page the inflate faults in itself costs it twice the time it takes to fill it: a thread of its own maps the
// pages of the start of the text ahead of it, a step at a time, never more than a few steps ahead, so that a size
// that lies maps little that is never filled.
constexpr std::uint64_t kPrefaultFrom = std::size_t{2} << 20;
constexpr std::size_t kPrefaultStep = std::size_t{512} << 10;
constexpr std::size_t kPrefaultAhead = std::size_t{4} << 20;

}  // namespace

std::size_t piece_bytes_from_environment() {
  const char* v = std::getenv(std::string(kPieceBytesEnvVar).c_str());
  if (v == nullptr) return kDefaultPieceBytes;
  const std::string_view text(v);
  std::size_t n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size() || n == 0) return kDefaultPieceBytes;
  return n;
}

namespace {

// The end of the last line of `b`, a text whose records are its lines; 0 when no line ends in it.
std::size_t last_line_end(std::string_view b) {
  const void* last = memrchr(b.data(), '\n', b.size());
  return last ? static_cast<std::size_t>(static_cast<const char*>(last) - b.data()) + 1 : 0;
}

// The records of b[0, cut), lines that end at `cut`, and the line ends that cut them into about `parts` spans.
std::uint64_t count_lines(std::string_view b, std::size_t cut, std::size_t parts, std::vector<PieceCut>* spans) {
  std::uint64_t records = 0;
  std::size_t from = 0;
  // Each stretch starts at a record start, so a line feed at its first byte ends an empty line.
  const auto count_to = [&](std::size_t to) {
    const byte_scan::LineFeeds lf = byte_scan::count_line_feeds(b.data() + from, to - from);
    records += lf.all - lf.empty;
    from = to;
  };
  for (std::size_t k = 1; k < parts; ++k) {
    const std::size_t target = std::max(cut / parts * k, from + 1);
    // The first line end at or past the target: b[cut - 1] is one.
    const auto* lf = static_cast<const char*>(std::memchr(b.data() + target - 1, '\n', cut - target + 1));
    const std::size_t at = static_cast<std::size_t>(lf - b.data()) + 1;
    if (at >= cut) break;
    count_to(at);
    spans->push_back({at, records});
  }
  count_to(cut);
  return records;
}

// The records of a piece of whole lines left for its reader to count, and the spans that cut it.
void count_piece_lines(TextPiece& piece) {
  std::vector<PieceCut> spans;
  piece.records = count_lines(piece.bytes, piece.bytes.size(), piece.parts_to_count, &spans);
  piece.spans = std::move(spans);
  piece.parts_to_count = 0;
}

}  // namespace

PieceCut cut_at_last_record_end(std::string_view b, std::size_t parts, std::vector<PieceCut>* spans) {
  if (b.empty()) return {};
  parts = spans ? std::clamp<std::size_t>(parts, 1, b.size()) : 1;
  // When records are lines, only empty lines are blank.
  if (records_are_lines(b)) {
    const std::size_t cut = last_line_end(b);
    if (cut == 0) return {};
    return {cut, count_lines(b, cut, parts, spans)};
  }
  PieceCut out;
  std::uint64_t records = 0;
  const std::size_t step = b.size() / parts;
  std::size_t target = parts > 1 ? step : b.size();
  RecordScanner scan(b, 0);
  RecordScanner::Record r;
  while (scan.next(r)) {
    const bool ended = r.next > r.content_end && !(b[r.content_end] == '\r' && r.content_end + 1 == b.size());
    if (!ended) break;  // only the last record can run to the end of the buffer
    if (!r.blank) ++records;
    out = {r.next, records};
    if (r.next >= target && r.next < b.size()) {
      spans->push_back(out);
      while (target <= r.next) target += step;
    }
  }
  // A span ends before the cut.
  if (spans) std::erase_if(*spans, [&](const PieceCut& s) { return s.cut >= out.cut; });
  return out;
}

// ---- EntryInflater ----

struct EntryInflater::Fast {
  inflate_state state;
  std::size_t consumed = 0;
  bool ended = false;
};

EntryInflater::EntryInflater(const ZipEntryInfo& info, std::string_view stored) : info_(info), stored_(stored) {
  const std::uint64_t size = info.uncompressed_size;
  const bool fits = info.method == 8 && !(info.flags & 0x0001) && !stored.empty() && size != 0 &&
                    !test_guard_limits(GuardLimits{}, size, size, info.compressed_size);
  if (fits) {
    // The state is large and isal_inflate_init sets what it reads: zeroing it first would cost a small call dearly.
    fast_ = std::make_unique_for_overwrite<Fast>();
    isal_inflate_init(&fast_->state);
    fast_->state.crc_flag = ISAL_GZIP_NO_HDR;  // raw deflate, with the CRC-32 of the output
  } else {
    fall_back();
  }
}

EntryInflater::~EntryInflater() = default;

void EntryInflater::fall_back() {
  fast_.reset();
  reader_.emplace(info_, stored_);
  guard_.emplace(*reader_, guard_total_, GuardLimits{}, info_.compressed_size);
  piece_ = std::make_unique_for_overwrite<char[]>(kGuardedRead);
  piece_at_ = piece_end_ = 0;
  skip_ = emitted_;
}

ReadOutcome EntryInflater::read_fast(char* out, std::size_t capacity) {
  Fast& f = *fast_;
  inflate_state& s = f.state;
  if (f.ended) return {0, std::nullopt};
  capacity = std::min<std::size_t>(capacity, UINT32_MAX);
  s.next_out = reinterpret_cast<std::uint8_t*>(out);
  s.avail_out = static_cast<std::uint32_t>(capacity);
  bool failed = false;
  while (s.avail_out > 0) {
    if (s.avail_in == 0 && f.consumed < stored_.size()) {
      const std::size_t step = std::min(stored_.size() - f.consumed, kInputStep);
      s.next_in = reinterpret_cast<std::uint8_t*>(const_cast<char*>(stored_.data() + f.consumed));
      s.avail_in = static_cast<std::uint32_t>(step);
      f.consumed += step;
    }
    const std::uint32_t before = s.avail_out;
    const std::uint32_t in_before = s.avail_in;
    const int rc = isal_inflate(&s);
    clear_upper_vector_state();
    if (rc < 0) {
      failed = true;
      break;
    }
    if (s.block_state == ISAL_BLOCK_FINISH) {
      f.ended = true;
      break;
    }
    // No input left and nothing more came out: the stream is cut short.
    if (s.avail_in == 0 && f.consumed == stored_.size() && s.avail_out == before && in_before == 0) {
      failed = true;
      break;
    }
  }
  const std::size_t count = capacity - s.avail_out;
  if (!failed && saturating_add(emitted_, count) > info_.uncompressed_size) failed = true;
  if (!failed && f.ended && (emitted_ + count != info_.uncompressed_size || s.crc != info_.crc32)) failed = true;
  if (failed) {
    // What this read inflated is dropped: the zlib read hands it out again, or fails where it should.
    fall_back();
    return read(out, capacity);
  }
  emitted_ += count;
  return {count, std::nullopt};
}

ReadOutcome EntryInflater::read(char* out, std::size_t capacity) {
  if (fast_) return read_fast(out, capacity);
  for (;;) {
    if (piece_at_ < piece_end_) {
      const std::size_t n = std::min(capacity, piece_end_ - piece_at_);
      std::memcpy(out, piece_.get() + piece_at_, n);
      piece_at_ += n;
      emitted_ += n;
      return {n, std::nullopt};
    }
    ReadOutcome r = k1::read(*guard_, piece_.get(), kGuardedRead);
    if (r.error || r.count == 0) return r;
    piece_at_ = 0;
    piece_end_ = r.count;
    const std::size_t passed = static_cast<std::size_t>(std::min<std::uint64_t>(skip_, r.count));
    piece_at_ = passed;
    skip_ -= passed;
  }
}

std::uint64_t EntryInflater::counted() const { return guard_ ? guard_->entry_bytes : emitted_; }

std::optional<GuardTrip> EntryInflater::trip() const { return guard_ ? guard_->trip : std::nullopt; }

// ---- StreamedText ----

StreamedText::StreamedText(const ZipEntryInfo& info, std::string_view stored, std::size_t piece_bytes, bool threaded,
                           bool keep_head)
    : info_(info), stored_(stored), piece_bytes_(std::max<std::size_t>(1, piece_bytes)), threaded_(threaded),
      inflater_(info_, stored) {
  if (const std::size_t workers = pool_worker_count(); workers > 1) {
    const std::uint64_t declared = info.uncompressed_size != 0 ? info.uncompressed_size : piece_bytes_;
    span_bytes_ = std::clamp<std::size_t>(declared / (kSpansPerWorker * workers), kLeastSpanBytes, kMostSpanBytes);
    workers_ = workers;
  }
  if (keep_head) {
    // No read hands out more than the declared size; a byte more of room lets the read of a shorter text find its
    // end, so that the start of the text is known to be all of it, as K1 asks.
    const std::uint64_t declared = info.uncompressed_size;
    const std::uint64_t room = declared == 0 ? kStreamHeadBytes : std::min(declared, kStreamHeadBytes - 1) + 1;
    head_ = std::make_shared<ByteBuffer>(static_cast<std::size_t>(room));
    filling_ = head_;
  } else {
    head_ready_ = true;
  }
  if (!threaded) return;
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::exception&) {
    // A thread the system refuses, or no memory for one: the callers inflate as they wait.
    return;
  }
  if (head_ && info.uncompressed_size >= kPrefaultFrom) {
    try {
      prefault_thread_ = std::thread([this, head = head_] { prefault_head(head); });
    } catch (const std::exception&) {
      // Without it the inflate faults its pages in itself.
    }
  }
}

StreamedText::~StreamedText() {
  if (thread_.joinable()) {
    {
      std::lock_guard lock(m_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
    if (prefault_thread_.joinable()) prefault_thread_.join();
  }
}

void StreamedText::prefault_head(std::shared_ptr<ByteBuffer> head) {
  const std::size_t capacity = head->capacity();
  for (std::size_t at = 0; at < capacity; at += kPrefaultStep) {
    {
      std::unique_lock lock(m_);
      cv_.wait(lock, [&] { return stop_ || head_ready_ || at < head_filled_ + kPrefaultAhead; });
      if (stop_ || head_ready_) return;
    }
    // A page the inflate is filling keeps its bytes.
    ready_pages(const_cast<char*>(head->data()) + at, std::min(capacity - at, kPrefaultStep));
  }
}

void StreamedText::run() {
  // Named, so that a profile or a test can tell what runs on it.
  pthread_setname_np(pthread_self(), kInflateThreadName);
  for (;;) {
    {
      std::unique_lock lock(m_);
      // The start of the text is inflated whatever waits: K1 reads it before anyone takes a piece. Its pieces are
      // views of it, which holds their bytes however many are out: counted, they held the inflate up as the workers
      // turned from K2's other files to this one.
      cv_.wait(lock, [&] {
        if (stop_ || discard_ || !head_ready_) return true;
        const auto ahead = static_cast<std::size_t>(
            std::count_if(queue_.begin(), queue_.end(), [](const TextPiece& p) { return !p.head; }));
        return ahead < kPiecesAhead && ahead + handed_out_ < kPiecesInFlight;
      });
      if (stop_) return;
    }
    if (produced_all_) return;
    try {
      produce_one();
    } catch (...) {
      // Memory ran out: the callers that wait rethrow it, as a read on their own thread would have thrown.
      fail(std::current_exception());
      return;
    }
  }
}

void StreamedText::fail(std::exception_ptr failure) {
  std::lock_guard lock(m_);
  if (!failure_) failure_ = std::move(failure);
  done_ = true;
  head_ready_ = true;
  cv_.notify_all();
}

void StreamedText::produce_here() {
  try {
    produce_one();
  } catch (...) {
    // As on the thread: every caller rethrows it, and nothing more is inflated from where the failure left the
    // inflate, for another caller's read or the verdict.
    produced_all_ = true;
    fail(std::current_exception());
    throw;
  }
}

void StreamedText::took_head_bytes(bool last) {
  const std::string_view bytes = filling_->view();
  std::string_view fresh = bytes.substr(line_ends_at_);
  line_ends_at_ = bytes.size();
  if (!fresh.empty() && !lone_cr_) {
    if (cr_before_ && fresh.front() != '\n') lone_cr_ = true;
    for (std::size_t at = fresh.find('\r'); !lone_cr_ && at != std::string_view::npos && at + 1 < fresh.size();
         at = fresh.find('\r', at + 1)) {
      if (fresh[at + 1] != '\n') lone_cr_ = true;
    }
  }
  if (!fresh.empty()) cr_before_ = fresh.back() == '\r';
  // A text that ends within the scan ends its last line there: a CR as its last byte is lone.
  if (last && cr_before_ && info_.uncompressed_size <= kStreamHeaderScanBytes) lone_cr_ = true;
  std::lock_guard lock(m_);
  head_filled_ = bytes.size();
  if (last) head_lone_cr_ = lone_cr_;
  cv_.notify_all();
}

void StreamedText::end_head() {
  took_head_bytes(true);
  filling_.reset();
  std::lock_guard lock(m_);
  head_ready_ = true;
  cv_.notify_all();
}

void StreamedText::finish(std::optional<std::string> error) {
  produced_all_ = true;
  if (filling_) took_head_bytes(true);
  filling_.reset();
  std::lock_guard lock(m_);
  verdict_.error = std::move(error);
  verdict_.trip = inflater_.trip();
  verdict_.counted = inflater_.counted();
  verdict_.unended = unended_;
  if (verdict_.error) queue_.clear();  // nothing of a failed read is parsed
  done_ = true;
  head_ready_ = true;
  spare_.clear();
  cv_.notify_all();
}

namespace {
thread_local bool t_inflating = false;

// Marks the thread as inflating for as long as it lives.
struct InflatingHere {
  bool was = std::exchange(t_inflating, true);
  ~InflatingHere() { t_inflating = was; }
};
}  // namespace

bool inflating_on_this_thread() { return t_inflating; }

void StreamedText::produce_one() {
  if (produced_all_) return;
  const InflatingHere inflating;
  bool discarding = false;
  {
    std::lock_guard lock(m_);
    discarding = discard_;
  }
  // Once nobody takes the pieces (the parse is over, or ran out of memory), the rest is only verified, in 64 KiB.
  if (unended_ || discarding) {
    verify_one();
    return;
  }
  // The start of the text is inflated in place, its pieces views of it; the rest into buffers of their own, each
  // starting with the record the piece before did not end.
  const bool in_head = filling_ != nullptr;
  ByteBuffer own;
  std::size_t from = 0;  // where the piece starts in the buffer
  std::size_t limit = std::numeric_limits<std::size_t>::max();
  if (in_head) {
    from = head_at_;
    limit = filling_->capacity();
  } else {
    {
      std::lock_guard lock(m_);
      if (!spare_.empty()) {
        own = std::move(spare_.back());
        spare_.pop_back();
      }
    }
    own.clear();
    own.reserve(carry_.size() + piece_bytes_);
    own.append(carry_.data(), carry_.size());
    carry_ = ByteBuffer();
  }
  ByteBuffer& buffer = in_head ? *filling_ : own;
  std::size_t target = std::min(limit, buffer.size() + next_piece_bytes());
  // Whether buffer[0, searched) holds no quote and no CR, its records its lines: what the workers count the lines of
  // is only cut here.
  const bool cut_at_lines = !in_head && threaded_ && span_bytes_ != 0;
  bool plain_lines = true;
  std::size_t searched = 0;
  const auto search_new_bytes = [&] {
    if (plain_lines) plain_lines = records_are_lines(buffer.view().substr(searched));
    searched = buffer.size();
  };
  for (;;) {
    bool ended = false;
    while (buffer.size() < target) {
      const std::size_t wanted = std::min(target - buffer.size(), in_head ? kHeadStep : kPieceStep);
      if (buffer.capacity() - buffer.size() < wanted) buffer.reserve(target);
      ReadOutcome r = inflater_.read(buffer.spare(), wanted);
      if (r.error) {
        finish(std::move(r.error));
        return;
      }
      if (r.count == 0) {
        ended = true;
        break;
      }
      buffer.commit(r.count);
      inflated_ += r.count;
      if (in_head) took_head_bytes(false);
      if (cut_at_lines) search_new_bytes();
    }
    // The start of the text is all there: what of it no piece ends is carried on.
    const bool full = !ended && buffer.size() == limit;
    if (!past_mark_) {
      if (buffer.size() < kByteOrderMark.size() && !ended && !full) {
        target = std::max(target, kByteOrderMark.size());
        continue;
      }
      past_mark_ = true;
      if (buffer.view().starts_with(kByteOrderMark)) from = kByteOrderMark.size();
    }
    const std::string_view rest = buffer.view().substr(from);
    PieceCut cut;
    std::vector<PieceCut> spans;
    std::size_t parts_to_count = 0;
    if (ended) {
      cut.cut = rest.size();
      // The last record ends with the text, and is bounded all the same.
      if (rest.size() >= kMaxRecordBytes || span_count(cut.cut) > 1) {
        const PieceCut before_last = cut_at_last_record_end(rest, span_count(cut.cut), &spans);
        if (rest.size() - before_last.cut >= kMaxRecordBytes) {
          stop_at_unended_record(rest, before_last);
          finish(std::nullopt);
          return;
        }
      }
    } else {
      // A piece of lines for the workers is only cut here; the reader that takes it counts its lines, off the
      // inflate's thread. A lone reader, which the inflate runs ahead of, leaves it to that thread.
      // The byte-order mark, left out of `rest`, holds neither byte searched for.
      if (cut_at_lines) search_new_bytes();
      const bool lines = cut_at_lines ? plain_lines : threaded_ && span_bytes_ != 0 && records_are_lines(rest);
      if (lines && !rest.empty()) {
        cut.cut = last_line_end(rest);
        parts_to_count = std::clamp<std::size_t>(span_count(rest.size()), 1, rest.size());
      } else {
        cut = cut_at_last_record_end(rest, span_count(rest.size()), &spans);
      }
      if (rest.size() - cut.cut >= kMaxRecordBytes) {
        if (parts_to_count > 0) cut = cut_at_last_record_end(rest);
        stop_at_unended_record(rest, cut);
        if (full) end_head();
        return;
      }
      if (cut.cut == 0 && !full) {
        // No record ends in the buffer yet: it grows until one does, or up to the bound.
        target = from + std::min(std::max(target - from + piece_bytes_, 2 * rest.size()), kMaxRecordBytes);
        target = std::min(target, limit);
        continue;
      }
      if (!in_head || full) carry_.append(rest.data() + cut.cut, rest.size() - cut.cut);
    }
    TextPiece piece;
    piece.bytes = rest.substr(0, cut.cut);
    piece.spans = std::move(spans);
    piece.records = cut.records;
    piece.parts_to_count = parts_to_count;
    if (in_head) {
      piece.head = filling_;
      head_at_ = from + cut.cut;
    } else {
      piece.buffer = std::move(own);
    }
    {
      std::lock_guard lock(m_);
      if (!piece.bytes.empty() && !discard_) {
        queue_.push_back(std::move(piece));
      }
    }
    cv_.notify_all();
    if (full) end_head();
    if (ended) finish(std::nullopt);
    return;
  }
}

void StreamedText::stop_at_unended_record(std::string_view bytes, PieceCut before) {
  RecordScanner scan(bytes, before.cut);
  RecordScanner::Record record;
  scan.next(record);
  unended_ = UnendedRecord{.line = 1 + records_produced() + before.records, .open_quote = record.unclosed};
  carry_ = ByteBuffer();
  std::lock_guard lock(m_);
  queue_.clear();  // nothing read from a file that cannot be read stands
  spare_.clear();
  cv_.notify_all();
}

std::uint64_t StreamedText::records_produced() {
  std::unique_lock lock(m_);
  // The readers add the records of the pieces they took first, in text order.
  cv_.wait(lock, [&] { return counted_ == taken_ || failure_ || stop_; });
  std::uint64_t records = records_;
  for (TextPiece& piece : queue_) {
    if (piece.parts_to_count > 0) count_piece_lines(piece);
    records += piece.records;
  }
  return records;
}

void StreamedText::verify_one() {
  // The start of the text is still filled in, for K1.
  const bool in_head = filling_ != nullptr;
  if (!in_head && carry_.capacity() == 0) carry_.reserve(kGuardedRead);
  carry_.clear();
  ByteBuffer& buffer = in_head ? *filling_ : carry_;
  const std::size_t room = in_head ? std::min(kGuardedRead, buffer.capacity() - buffer.size()) : buffer.capacity();
  ReadOutcome r = inflater_.read(buffer.spare(), room);
  if (r.error) {
    finish(std::move(r.error));
  } else if (r.count == 0) {
    finish(std::nullopt);
  } else {
    inflated_ += r.count;
    if (!in_head) return;
    buffer.commit(r.count);
    if (buffer.size() == buffer.capacity()) {
      end_head();
    } else {
      took_head_bytes(false);
    }
  }
}

std::size_t StreamedText::next_piece_bytes() const {
  const std::size_t most = filling_ ? std::min(piece_bytes_, kHeadPieceBytes) : piece_bytes_;
  const std::uint64_t declared = info_.uncompressed_size;
  // An entry that declares no size is cut evenly.
  if (declared == 0) return most;
  const std::uint64_t left = declared > inflated_ ? declared - inflated_ : 0;
  const std::uint64_t least = std::min(most, kTailPieceBytes);
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(left / kTailShare, least, most));
}

std::size_t StreamedText::span_count(std::size_t bytes) const {
  if (span_bytes_ == 0) return 1;
  // The piece ends about where the inflate is.
  const std::uint64_t start = inflated_ > bytes ? inflated_ - bytes : 0;
  const std::uint64_t declared = info_.uncompressed_size;
  const std::uint64_t left = declared > start ? declared - start : bytes;
  const auto span = static_cast<std::size_t>(
      std::clamp<std::uint64_t>(left / (kTailSpansPerWorker * workers_), kLeastSpanBytes, span_bytes_));
  return std::max<std::size_t>(1, (bytes + span / 2) / span);
}

StreamedText::Head StreamedText::head() {
  if (!thread_.joinable()) {
    std::lock_guard production(produce_mutex_);
    while (!head_ready_ && !produced_all_) produce_here();
  }
  std::unique_lock lock(m_);
  cv_.wait(lock, [&] { return head_ready_; });
  if (failure_) std::rethrow_exception(failure_);
  return {head_ ? head_->view() : std::string_view(), done_};
}

StreamedText::HeadSoFar StreamedText::head_through(std::size_t bytes) {
  const auto enough = [&] { return head_ready_ || head_filled_ >= bytes; };
  if (!thread_.joinable()) {
    std::lock_guard production(produce_mutex_);
    for (;;) {
      {
        std::lock_guard lock(m_);
        if (enough()) break;
      }
      produce_here();
    }
  }
  std::unique_lock lock(m_);
  cv_.wait(lock, enough);
  if (failure_) std::rethrow_exception(failure_);
  if (!head_) return {std::string_view(), head_ready_};
  // Until the start is all there the producer still writes past what it has shown, so its size is not read here.
  return {std::string_view(head_->data(), head_filled_), head_ready_};
}

bool StreamedText::head_has_lone_cr() {
  head();
  std::lock_guard lock(m_);
  return head_lone_cr_;
}

void StreamedText::release_head() {
  std::lock_guard lock(m_);
  // The pieces within it keep it until they are parsed.
  head_.reset();
}

std::optional<TextPiece> StreamedText::next_piece() {
  if (!thread_.joinable()) {
    std::lock_guard production(produce_mutex_);
    for (;;) {
      {
        std::lock_guard lock(m_);
        if (!queue_.empty() || done_) break;
      }
      produce_here();
    }
  }
  // Declared before the lock, so that a throw lets the lock go before the piece's ticket takes it again.
  TextPiece piece;
  std::unique_lock lock(m_);
  cv_.wait(lock, [&] { return !queue_.empty() || done_; });
  if (failure_) std::rethrow_exception(failure_);
  if (queue_.empty() || verdict_.error) return std::nullopt;
  piece = std::move(queue_.front());
  queue_.pop_front();
  if (!piece.head) {
    ++handed_out_;
    piece.ticket = PieceTicket(this);
  }
  const std::uint64_t order = taken_++;
  cv_.notify_all();
  if (piece.parts_to_count > 0) {
    lock.unlock();
    try {
      count_piece_lines(piece);
    } catch (...) {
      // The records of the pieces after it can no longer be told: the read fails as if the inflate had.
      lock.lock();
      if (!failure_) failure_ = std::current_exception();
      cv_.notify_all();
      throw;
    }
    lock.lock();
  }
  // The records before a piece are those of the pieces taken before it, added in turn.
  cv_.wait(lock, [&] { return counted_ == order || failure_; });
  if (failure_) std::rethrow_exception(failure_);
  piece.records_before = records_;
  records_ += piece.records;
  ++counted_;
  cv_.notify_all();
  return piece;
}

void StreamedText::recycle_piece(TextPiece piece) {
  if (piece.buffer.capacity() == 0) return;
  std::lock_guard lock(m_);
  // No more than the pieces that can be in flight at once are kept, and none once the text is all out.
  if (done_ || spare_.size() >= kPiecesInFlight) return;
  spare_.push_back(std::move(piece.buffer));
}

std::size_t StreamedText::pieces_out() {
  std::lock_guard lock(m_);
  return handed_out_;
}

void StreamedText::given_back() {
  {
    std::lock_guard lock(m_);
    --handed_out_;
  }
  cv_.notify_all();
}

PieceTicket& PieceTicket::operator=(PieceTicket&& other) noexcept {
  if (this != &other) {
    give_back();
    stream_ = std::exchange(other.stream_, nullptr);
  }
  return *this;
}

void PieceTicket::give_back() {
  if (stream_ != nullptr) std::exchange(stream_, nullptr)->given_back();
}

const EntryVerdict& StreamedText::verdict(bool keep_pieces) {
  if (!keep_pieces) {
    std::lock_guard lock(m_);
    discard_ = true;
    queue_.clear();
  }
  cv_.notify_all();
  if (!thread_.joinable()) {
    std::lock_guard production(produce_mutex_);
    while (!produced_all_) produce_here();
  }
  std::unique_lock lock(m_);
  cv_.wait(lock, [&] { return done_; });
  if (failure_) std::rethrow_exception(failure_);
  return verdict_;
}

void StreamedText::set_fatal_context(std::string file, std::uint64_t archive_total_before) {
  file_ = std::move(file);
  total_before_ = archive_total_before;
}

bool StreamedText::read_sound(bool wait) {
  // The start of the text is inflated whatever waits, and holds all of a text that fits in it.
  if (wait) head();
  std::lock_guard lock(m_);
  return done_ && !failure_ && !verdict_.error && !verdict_.trip && !verdict_.unended &&
         saturating_add(total_before_, verdict_.counted) <= kArchiveTotalCap;
}

std::unique_ptr<StreamedText> StreamedText::read_again() const {
  return std::make_unique<StreamedText>(info_, stored_, piece_bytes_, threaded_, false);
}

std::optional<FatalError> StreamedText::fatal(bool keep_pieces) {
  const EntryVerdict& v = verdict(keep_pieces);
  if (v.error) return describe_guard_trip(v.trip, file_, *v.error);
  const std::uint64_t total = saturating_add(total_before_, v.counted);
  if (total > kArchiveTotalCap) {
    const GuardTrip trip{GuardTrip::Kind::TotalCap, total, kArchiveTotalCap, kMaxRatio};
    return describe_guard_trip(trip, file_, kGuardTrippedText);
  }
  return std::nullopt;
}

}  // namespace quellard::k1
