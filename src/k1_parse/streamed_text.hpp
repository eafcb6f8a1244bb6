#pragma once
// stop_times.txt inflated in pieces while the run goes on: every piece but the last ends at a record end, K1 reads
// the start of the text, K2 parses the pieces as they come, and whether the entry read cleanly (read error, size,
// CRC-32, decompression guard) is known only once its last byte is out. The whole text is never held.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "core/fatal.hpp"
#include "k1_parse/decompression_guard.hpp"
#include "k1_parse/record_scanner.hpp"
#include "k1_parse/zip_reader.hpp"

namespace quellard::k1 {

// The environment variable that sets the size of the pieces (bytes, a positive decimal number).
inline constexpr std::string_view kPieceBytesEnvVar = "QUELLARD_STREAM_PIECE_BYTES";
// The name of the thread that inflates a stream ahead (at most 15 characters).
inline constexpr const char* kInflateThreadName = "quellard-inflat";
// True while this thread inflates a stream ahead of its readers: the inflate thread, or a caller that inflates as it
// waits (no thread of its own for the stream). A refused allocation there is the inflate's own.
bool inflating_on_this_thread();
inline constexpr std::size_t kDefaultPieceBytes = std::size_t{4} << 20;
// How far K1 looks for the header's end, and how much of the start of the text it judges line ends over: those
// 16 MiB and one 64 KiB read past them.
inline constexpr std::size_t kStreamHeaderScanBytes = std::size_t{16} << 20;
inline constexpr std::size_t kStreamHeadBytes = kStreamHeaderScanBytes + 65536;

// The piece size the environment variable sets, else the default.
std::size_t piece_bytes_from_environment();

// Where a buffer that starts at a record start may be cut, and the records before the cut that a reader does not
// skip as blank; a cut of 0 when no record ends in it. A CR as the buffer's last byte does not end a record there:
// an LF may follow it in the next piece. With `spans`, also the record ends that cut the bytes before the cut into
// about `parts` spans of about equal size, in order (fewer where records are long, none for one part).
struct PieceCut {
  std::size_t cut = 0;
  std::uint64_t records = 0;
};
PieceCut cut_at_last_record_end(std::string_view bytes, std::size_t parts = 1, std::vector<PieceCut>* spans = nullptr);

class StreamedText;

// Held by a piece handed out past the start of the text: letting the piece go gives it back to its stream, whose
// inflate keeps only a few pieces out at once, however many workers take them. A piece does not outlive its stream.
class PieceTicket {
 public:
  PieceTicket() = default;
  explicit PieceTicket(StreamedText* stream) : stream_(stream) {}
  PieceTicket(PieceTicket&& other) noexcept : stream_(std::exchange(other.stream_, nullptr)) {}
  PieceTicket& operator=(PieceTicket&& other) noexcept;
  ~PieceTicket() { give_back(); }

 private:
  void give_back();
  StreamedText* stream_ = nullptr;
};

// One piece of the text, in text order; the pieces leave out a byte-order mark at its start, as every reader
// takes the header from the text after it.
struct TextPiece {
  std::string_view bytes;  // in `buffer`, or in the start of the text that `head` keeps
  ByteBuffer buffer;
  std::shared_ptr<const ByteBuffer> head;
  // Records of the text before the piece that a reader does not skip as blank, the header among them.
  std::uint64_t records_before = 0;
  // Record ends inside the piece where its parse may be cut, so that a few pieces keep every worker busy; the
  // records counted from the piece's start.
  std::vector<PieceCut> spans;
  PieceTicket ticket;
  // Of the stream: the piece's own records, and, while they are not yet counted, the spans to cut it into (0 once
  // they are). The lines of a piece are counted by the reader that takes it, not on the inflate's thread.
  std::uint64_t records = 0;
  std::size_t parts_to_count = 0;
};

// The decompressed bytes of one entry: igzip for a deflated entry whose declared size passes the guard, read again
// through zlib and a guard in 64 KiB reads from the first failure on, so that a damaged entry fails exactly as a
// piecewise read does.
class EntryInflater {
 public:
  EntryInflater(const ZipEntryInfo& info, std::string_view stored);
  EntryInflater(const EntryInflater&) = delete;
  EntryInflater& operator=(const EntryInflater&) = delete;
  ~EntryInflater();

  // Up to `capacity` bytes; a count of 0 at the end; once failed, the error on every read.
  ReadOutcome read(char* out, std::size_t capacity);
  // Decompressed bytes the read counted.
  std::uint64_t counted() const;
  // The limit that stopped the read, if one did.
  std::optional<GuardTrip> trip() const;
  // Whether the read went over to zlib and its guard (the fast read could not take the entry, or failed in it).
  bool fell_back() const { return !fast_; }

 private:
  struct Fast;
  ReadOutcome read_fast(char* out, std::size_t capacity);
  void fall_back();

  const ZipEntryInfo& info_;
  std::string_view stored_;
  std::unique_ptr<Fast> fast_;
  std::uint64_t emitted_ = 0;  // bytes handed out
  // The zlib read through a guard, with its 64 KiB piece and the bytes of it not yet handed out.
  std::optional<ZipEntryReader> reader_;
  std::uint64_t guard_total_ = 0;
  std::optional<DecompressionGuard> guard_;
  std::unique_ptr<char[]> piece_;
  std::size_t piece_at_ = 0, piece_end_ = 0;
  std::uint64_t skip_ = 0;  // bytes the zlib read still has to pass over, handed out before the fall-back
};

// What the read of the entry came to.
struct EntryVerdict {
  std::optional<std::string> error;  // the error of the read that failed, the guard's trip text included
  std::optional<GuardTrip> trip;
  std::uint64_t counted = 0;  // decompressed bytes the guard counted
  // The record that ended the pieces early; the rest of the entry was inflated only to verify it.
  std::optional<UnendedRecord> unended;
};

class StreamedText {
 public:
  // Starts inflating the entry (its record copied, its stored bytes borrowed from the feed) into pieces of about
  // `piece_bytes`; on a thread of its own when `threaded` and the system gives one, else by the callers as they wait.
  // Without `keep_head`, the start of the text is not kept for head().
  StreamedText(const ZipEntryInfo& info, std::string_view stored, std::size_t piece_bytes, bool threaded,
               bool keep_head = true);
  StreamedText(const StreamedText&) = delete;
  StreamedText& operator=(const StreamedText&) = delete;
  ~StreamedText();

  struct Head {
    std::string_view bytes;  // the first kStreamHeadBytes of the text, or all of it
    bool ended = false;      // the entry's read is over (its verdict is known)
  };
  // Waits for the start of the text; it stays until release_head.
  Head head();
  void release_head();
  // As much of the start of the text as has been inflated, and whether that is all of it.
  struct HeadSoFar {
    std::string_view bytes;
    bool whole = false;
  };
  // Waits until the start of the text holds at least `bytes` bytes, or all it will, so that K1 can go on while the
  // rest of it inflates; it stays until release_head.
  HeadSoFar head_through(std::size_t bytes);
  // Waits for the whole start of the text: whether it holds a CR not followed by LF (a CR as the last byte of a text
  // that ends within the header scan's 16 MiB included).
  bool head_has_lone_cr();

  // The next piece, waiting for it, its lines counted here when the inflate left them; none once the text is out or
  // its read failed. A reader holds only a few pieces past the start of the text at once: while five are out, the
  // inflate waits for one to be let go.
  std::optional<TextPiece> next_piece();
  // Takes back a piece read to its end: its buffer for a later piece to be inflated into.
  void recycle_piece(TextPiece piece);
  // The pieces past the start of the text handed out and not yet let go.
  std::size_t pieces_out();

  // Waits for the end of the entry and returns what its read came to; the pieces nobody took are dropped unless
  // `keep_pieces`.
  const EntryVerdict& verdict(bool keep_pieces = false);

  // The file name and the archive total before this entry, which the fatal error of a failed read names.
  void set_fatal_context(std::string file, std::uint64_t archive_total_before);

  // Whether the entry's read is over and sound (no error, no limit, every record ended, the archive total within its
  // cap), so that what is read of it needs no bound; with `wait`, once the start of the text is all there.
  bool read_sound(bool wait);

  // The entry inflated anew from its start, without a head: for a second read once this read has verified it.
  std::unique_ptr<StreamedText> read_again() const;
  // The error that ends the run when the read failed or its bytes took the archive total over its cap.
  std::optional<FatalError> fatal(bool keep_pieces = false);

 private:
  friend class PieceTicket;
  void given_back();   // a piece handed out was let go
  void produce_one();  // under the production lock or on the thread
  // produce_one on a caller, under the production lock: its failure is the stream's, as on the thread.
  void produce_here();
  void fail(std::exception_ptr failure);  // the inflate ran out of memory: every caller rethrows it
  void verify_one();  // past an unended record, or with the pieces discarded: inflates 64 KiB, parsed by nobody
  // Ends the pieces at the record that starts at `before.cut` of `bytes` (a buffer that starts at a record start).
  void stop_at_unended_record(std::string_view bytes, PieceCut before);
  // The records of the pieces produced so far, those whose lines nobody counted yet counted here.
  std::uint64_t records_produced();
  std::size_t next_piece_bytes() const;
  std::size_t span_count(std::size_t bytes) const;
  void run();
  // Faults in the pages of the start of the text a little ahead of the inflate, until it is all there.
  void prefault_head(std::shared_ptr<ByteBuffer> head);
  void end_head();  // the start of the text is all there
  // Judges the line ends of the bytes of the start of the text inflated since the last call, and lets those who
  // wait for them see them; `last` when no more will come.
  void took_head_bytes(bool last);
  void finish(std::optional<std::string> error);

  ZipEntryInfo info_;
  std::string_view stored_;
  std::size_t piece_bytes_;
  std::size_t span_bytes_ = 0;  // the size of a piece's spans; 0 for pieces parsed whole
  std::size_t workers_ = 1;     // that share the spans
  bool threaded_;
  EntryInflater inflater_;
  // Producer-side state.
  ByteBuffer carry_;            // the start of a record the last piece did not end
  std::uint64_t inflated_ = 0;  // bytes of the text inflated so far
  bool produced_all_ = false;
  bool past_mark_ = false;  // the text's start was looked at for a byte-order mark
  std::optional<UnendedRecord> unended_;
  std::shared_ptr<ByteBuffer> filling_;  // the start of the text while it is inflated
  std::size_t head_at_ = 0;              // where in it the next piece starts
  std::size_t line_ends_at_ = 0;         // how much of it the line-end scan has seen
  bool cr_before_ = false;               // that much ends with a CR
  bool lone_cr_ = false;
  std::mutex produce_mutex_;  // serialises the callers that produce when there is no thread

  std::mutex m_;
  std::condition_variable cv_;
  // The start of the text, inflated in place: K1 reads it, and the pieces within it are views of it.
  std::shared_ptr<ByteBuffer> head_;
  bool head_ready_ = false;
  std::size_t head_filled_ = 0;  // the bytes of the start inflated so far
  bool head_lone_cr_ = false;    // known once head_ready_
  std::deque<TextPiece> queue_;
  std::size_t handed_out_ = 0;  // pieces past the start taken and not yet let go
  // Pieces taken, and of them those whose records are in `records_`: each reader adds its piece's in text order.
  std::uint64_t taken_ = 0;
  std::uint64_t counted_ = 0;
  std::uint64_t records_ = 0;
  // Buffers of pieces already read: inflating into fresh memory page by page cost the inflate a third of its time.
  std::vector<ByteBuffer> spare_;
  bool done_ = false;     // no more pieces will come
  bool discard_ = false;  // nobody takes the pieces any more
  bool stop_ = false;
  EntryVerdict verdict_;
  std::exception_ptr failure_;  // thrown on the thread, rethrown to the callers
  std::string file_;
  std::uint64_t total_before_ = 0;
  std::thread thread_;
  std::thread prefault_thread_;
};

}  // namespace quellard::k1
