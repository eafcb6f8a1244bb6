// The reading of one root-level .txt entry: guarded decompression, line ends, size, byte-order mark and
// encoding, then the table checks of a known file or the header of an unknown one.
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <initializer_list>
#include <memory>
#include <new>
#include <numeric>
#include <span>

#include "core/text.hpp"
#include "core/stage_timer.hpp"
#include "core/worker_pool.hpp"
#include "k1_parse/archive_layout.hpp"
#include "k1_parse/csv_findings.hpp"
#include "k1_parse/csv_tokenizer.hpp"
#include "k1_parse/decompression_guard.hpp"
#include "k1_parse/k1_state.hpp"
#include "k1_parse/entry_inflate.hpp"
#include "k1_parse/known_files.hpp"
#include "k1_parse/streamed_text.hpp"
#include "k1_parse/table_checks.hpp"

namespace quellard::k1 {

namespace {

// K1 inflates these whole and looks only at their start; K2 reads their rows from the same bytes.
constexpr std::string_view kStreamedFiles[] = {"trips.txt", "shapes.txt", "stop_times.txt", "calendar_dates.txt"};
constexpr std::size_t kChunkBytes = 65536;
constexpr std::uint64_t kPrefixScanLimit = 16777216;
constexpr std::size_t kKeptPrefixBytes = 8192;
constexpr std::uint64_t kReserveCap = 67108864;  // a lying declared size must not force a huge allocation
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Finds a CR that is not followed by LF, across the pieces of one entry.
class LineEndScan {
 public:
  void feed(std::string_view chunk) {
    if (chunk.empty()) return;
    if (prev_cr_ && chunk.front() != '\n') lone_cr_ = true;
    for (std::size_t at = chunk.find('\r'); !lone_cr_ && at != std::string_view::npos && at + 1 < chunk.size();
         at = chunk.find('\r', at + 1)) {
      if (chunk[at + 1] != '\n') lone_cr_ = true;
    }
    prev_cr_ = chunk.back() == '\r';
  }
  // The entry has ended: a CR as its last byte is lone too.
  void finish() {
    if (prev_cr_) lone_cr_ = true;
  }
  bool lone_cr() const { return lone_cr_; }

 private:
  bool prev_cr_ = false;
  bool lone_cr_ = false;
};

// UTF-8 validity across the pieces of one entry; a character may be split between two pieces.
class Utf8Stream {
 public:
  void feed(std::string_view chunk) {
    if (!valid_) return;
    if (pending_.empty()) {
      // No character waits for its end: the piece is checked where it lies, only its cut tail kept.
      const std::size_t cut = partial_utf8_tail_cut(chunk);
      if (!is_valid_utf8(chunk.substr(0, cut))) valid_ = false;
      pending_.assign(chunk.substr(cut));
      return;
    }
    pending_.append(chunk);
    const std::size_t cut = partial_utf8_tail_cut(pending_);
    if (!is_valid_utf8(std::string_view(pending_).substr(0, cut))) valid_ = false;
    pending_.erase(0, cut);
  }
  bool valid_at_end() const { return valid_ && pending_.empty(); }

 private:
  std::string pending_;
  bool valid_ = true;
};

std::string_view without_byte_order_mark(std::string_view text) {
  return text.starts_with(kByteOrderMark) ? text.substr(kByteOrderMark.size()) : text;
}

// The leading bytes of an unknown file, up to its first line end and never more than 8 KiB: all that its
// header needs, whatever the file holds after them.
class HeaderPrefix {
 public:
  void feed(std::string_view chunk) {
    if (cut_) return;
    const std::size_t left = kKeptPrefixBytes - head_.size();
    const std::size_t lf = chunk.substr(0, left).find('\n');
    const std::size_t take = lf == std::string_view::npos ? std::min(left, chunk.size()) : lf + 1;
    head_.append(chunk.substr(0, take));
    cut_ = take < chunk.size() || head_.size() == kKeptPrefixBytes || lf != std::string_view::npos;
  }
  // The trimmed header names; none when the file has no record or the tokenizer rejects its start.
  std::optional<std::vector<std::string>> names() const {
    std::string_view head = without_byte_order_mark(head_);
    if (cut_) head = head.substr(0, partial_utf8_tail_cut(head));
    auto tokenized = cut_ ? tokenize_csv_start(head, 0) : tokenize_csv(head, 0);
    auto* csv = std::get_if<TokenizedCsv>(&tokenized);
    if (csv == nullptr || csv->rows.empty()) return std::nullopt;
    const ColumnNames names = take_header(csv->rows).names;
    return std::vector<std::string>(names.begin(), names.end());
  }

 private:
  std::string head_;
  bool cut_ = false;  // the bytes kept end before the file does, or at its first line end
};

struct ReadSummary {
  std::uint64_t bytes = 0;
  bool lone_cr = false;
};

using ReadError = std::optional<FatalError>;

// `records` set when its records were read while it inflated.
ReadError read_whole(const ZipEntryReader& entry, DecompressionGuard& guard, std::string_view file, ByteBuffer& out,
                     ReadSummary& summary, std::shared_ptr<RecordsReadAhead>& records) {
  // A clean entry inflates in one step, several times as fast as the guarded read in pieces, which says what is
  // wrong with any other; a large one is read in pieces while it inflates.
  // Only a size the guarded read would reserve anyway is taken at its word.
  if (std::optional<InflatedInPieces> inflated = inflate_reading_pieces(entry, guard.archive_total)) {
    out = std::move(inflated->text);
    guard.archive_total = saturating_add(guard.archive_total, out.size());
    if ((records = std::move(inflated->records))) {
      // Its records are its lines: no CR anywhere.
      summary = {out.size(), false};
      return std::nullopt;
    }
  } else if (entry.info().uncompressed_size <= kReserveCap && inflate_within_limits(entry, guard.archive_total, out)) {
    guard.archive_total = saturating_add(guard.archive_total, out.size());
  } else if (auto err = read_entry_to_end_guarded(guard, out)) {
    return describe_guard_trip(guard.trip, file, *err);
  }
  LineEndScan line_ends;
  line_ends.feed(out.view());
  line_ends.finish();
  summary = {out.size(), line_ends.lone_cr()};
  return std::nullopt;
}

// Calls `take` with every piece of the entry until it ends or `take` returns false; `ended` tells which.
template <class Take>
ReadError read_pieces(DecompressionGuard& guard, std::string_view file, bool& ended, Take take) {
  auto piece = std::make_unique_for_overwrite<char[]>(kChunkBytes);
  ended = false;
  for (;;) {
    ReadOutcome r = read(guard, piece.get(), kChunkBytes);
    if (r.error) return describe_guard_trip(guard.trip, file, *r.error);
    if (r.count == 0) {
      ended = true;
      return std::nullopt;
    }
    if (!take(std::string_view(piece.get(), r.count))) return std::nullopt;
  }
}

// Where the header of a streamed file ends in its text after a byte-order mark: past the terminator of its first
// record, or at the end of a file that holds nothing else; none when it does not end within 16 MiB.
// `head` is the start of that text, at least its first 16 MiB; `size` the size of all of it.
std::optional<std::size_t> streamed_header_end(std::string_view head, std::uint64_t size) {
  if (auto end = first_record_end(head.substr(0, kPrefixScanLimit))) return end;
  if (size <= kPrefixScanLimit) return static_cast<std::size_t>(size);
  return std::nullopt;
}

// The start of a streamed file's whole text that K1 looks at: the first 8 KiB, or a header that runs past them
// together with the 8 KiB after it; and its line ends as far as a read in 64 KiB pieces that stops after the first
// piece past 16 MiB would have seen them. `head` is the start of the text, at least its first 16 MiB and 64 KiB;
// `size` the size of all of it.
void scan_prefix(std::string_view head, std::uint64_t size, std::optional<std::size_t> header_end, std::string& prefix,
                 ReadSummary& summary) {
  static_assert(kStreamHeadBytes == kPrefixScanLimit + kChunkBytes);
  const bool ended = size <= kPrefixScanLimit;
  LineEndScan line_ends;
  line_ends.feed(head.substr(0, ended ? head.size() : kPrefixScanLimit + kChunkBytes));
  if (ended) line_ends.finish();
  summary = {size, line_ends.lone_cr()};
  const std::size_t bom = head.starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0;
  std::size_t kept = kKeptPrefixBytes;
  if (header_end && bom + *header_end > kKeptPrefixBytes) kept = bom + *header_end + kKeptPrefixBytes;
  prefix.assign(head.substr(0, kept));
  // Only a cut of ours may split a character; a file that really ends mid-character stays invalid.
  if (size > prefix.size()) prefix.resize(partial_utf8_tail_cut(prefix));
}

// The start of stop_times.txt while the rest inflates: its header's end after a byte-order mark, and the prefix K1
// looks at (scan_prefix's), taken as soon as they are out. The read is judged now when its declared size takes the
// archive total over the cap; else that size joins the total, as it does once the read succeeds, and a failure ends
// the run later. The line ends of the start are judged once it is all out (settle_k1_findings).
ReadError read_stream_start(StreamedText& stream, const std::string& file, std::uint64_t size, K1State& state,
                            std::optional<std::size_t>& header_end, std::string& prefix) {
  static_assert(kStreamHeaderScanBytes == kPrefixScanLimit && kStreamHeadBytes == kPrefixScanLimit + kChunkBytes);
  stream.set_fatal_context(file, state.archive_total);
  const std::uint64_t total = saturating_add(state.archive_total, size);
  if (total > kArchiveTotalCap) {
    // The run ends here whatever the entry holds: read whole it takes the total over the cap, and a text of another
    // size fails its read. Nothing of it is kept, then: nobody would take its pieces, and its inflate, which keeps
    // only a few of them out, would wait for them for ever. The rest of it is only verified.
    if (auto fatal = stream.fatal()) return fatal;
    throw InvariantError(fmt::format("'{}' over the archive total cap read cleanly", file));
  }
  state.archive_total = total;
  std::size_t wanted = kChunkBytes;
  StreamedText::HeadSoFar head = stream.head_through(wanted);
  std::size_t bom = 0;
  for (;;) {
    bom = head.bytes.starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0;
    if (head.whole) {
      header_end = streamed_header_end(head.bytes.substr(bom), size - std::min<std::uint64_t>(size, bom));
      break;
    }
    // A record end at the last byte out may be a CR that an LF follows.
    const auto end = first_record_end(head.bytes.substr(bom, kPrefixScanLimit));
    if (end && bom + *end < head.bytes.size()) {
      header_end = end;
      break;
    }
    wanted = std::min(2 * wanted, kStreamHeadBytes);
    head = stream.head_through(wanted);
  }
  std::size_t kept = kKeptPrefixBytes;
  if (header_end && bom + *header_end > kKeptPrefixBytes) kept = bom + *header_end + kKeptPrefixBytes;
  if (!head.whole && head.bytes.size() < kept) head = stream.head_through(kept);
  prefix.assign(head.bytes.substr(0, kept));
  if (size > prefix.size()) prefix.resize(partial_utf8_tail_cut(prefix));
  return std::nullopt;
}

// The whole text of a streamed file: inflated ahead of the scan, or now; its bytes join the archive total.
ReadError read_streamed(ZipEntryReader& entry, std::size_t index, std::string_view file, K1State& state,
                        ByteBuffer& out) {
  WholeEntry whole;
  if (auto found = state.inflated.find(index); found != state.inflated.end()) {
    whole = std::move(found->second);
    state.inflated.erase(found);
  } else {
    whole = inflate_whole_entry(entry, GuardLimits{});
  }
  state.archive_total = saturating_add(state.archive_total, whole.counted);
  if (whole.error) return describe_guard_trip(whole.trip, file, *whole.error);
  if (state.archive_total > kArchiveTotalCap) {
    const GuardTrip trip{GuardTrip::Kind::TotalCap, state.archive_total, kArchiveTotalCap, kMaxRatio};
    return describe_guard_trip(trip, file, kGuardTrippedText);
  }
  out = std::move(whole.bytes);
  return std::nullopt;
}

// What an unknown file's checks keep of its pieces: its size, line ends, encoding and header.
struct UnknownScanState {
  LineEndScan line_ends;
  Utf8Stream utf8;

  void take(std::string_view piece, HeaderPrefix& header, ReadSummary& summary) {
    summary.bytes += piece.size();
    line_ends.feed(piece);
    utf8.feed(piece);
    header.feed(piece);
  }
  void finish(bool& valid_utf8, ReadSummary& summary) {
    line_ends.finish();
    summary.lone_cr = line_ends.lone_cr();
    valid_utf8 = utf8.valid_at_end();
  }
};

// An unknown file needs only its size, line ends, encoding and header: it is never held whole.
ReadError stream_unknown(DecompressionGuard& guard, std::string_view file, HeaderPrefix& header, bool& valid_utf8,
                         ReadSummary& summary) {
  UnknownScanState scan;
  bool ended = false;
  ReadError err = read_pieces(guard, file, ended, [&](std::string_view piece) {
    scan.take(piece, header, summary);
    return true;
  });
  if (err) return err;
  scan.finish(valid_utf8, summary);
  return std::nullopt;
}

}  // namespace

struct UnknownEntryScan {
  ReadSummary summary;
  HeaderPrefix header;
  bool valid_utf8 = false;
  std::uint64_t counted = 0;  // the bytes its guard counted
  bool failed = false;        // the read failed, or the entry could not be opened
};

void scan_unknown_entries(std::span<const std::size_t> indices, K1State& state) {
  constexpr std::size_t kUnknownPieceBytes = std::size_t{1} << 20;
  auto scans = parallel_map<std::shared_ptr<const UnknownEntryScan>>(indices.size(), [&](std::size_t k) {
    auto scan = std::make_shared<UnknownEntryScan>();
    auto opened = state.archive.open_entry(indices[k]);
    auto* entry = std::get_if<ZipEntryReader>(&opened);
    if (entry == nullptr) {
      scan->failed = true;
      return std::shared_ptr<const UnknownEntryScan>(std::move(scan));
    }
    // igzip, which zlib trails far on long runs; a read that fails is made again in turn through the guard,
    // whose error is the one reported, and one that ends is an entry the guard passes whole.
    EntryInflater inflater(entry->info(), entry->stored_data());
    UnknownScanState state_of_scan;
    auto piece = std::make_unique_for_overwrite<char[]>(kUnknownPieceBytes);
    for (;;) {
      const ReadOutcome r = inflater.read(piece.get(), kUnknownPieceBytes);
      if (r.error || inflater.trip()) {
        scan->failed = true;
        break;
      }
      if (r.count == 0) break;
      state_of_scan.take(std::string_view(piece.get(), r.count), scan->header, scan->summary);
    }
    if (!scan->failed) state_of_scan.finish(scan->valid_utf8, scan->summary);
    scan->counted = inflater.counted();
    return std::shared_ptr<const UnknownEntryScan>(std::move(scan));
  });
  for (std::size_t k = 0; k < indices.size(); ++k) state.unknown_scans.emplace(indices[k], std::move(scans[k]));
}

namespace {

struct FileNotices {
  std::string_view name;
  NoticeSink& findings;

  void add(std::string_view rule, OptText observed, std::initializer_list<MessageArgs::Arg> args = {}) {
    findings.add({.rule = rule,
                  .entity_type = EntityType::File,
                  .entity_id = std::string(name),
                  .file = name,
                  .observed = std::move(observed),
                  .form = rule,
                  .args = std::span<const MessageArgs::Arg>(args.begin(), args.size())});
  }
};

void add_lone_cr(FileNotices& notices) { notices.add("ARC_026", "CR not followed by LF"); }

}  // namespace

bool is_streamed_file(std::string_view name) { return is_listed(name, kStreamedFiles); }

namespace {

// read_feed_file with `stream` the text of the entry when it inflates in pieces.
std::optional<FatalError> read_file(ZipEntryReader& entry, std::size_t index, std::string_view name,
                                    std::string_view entry_name, StreamedText* stream, K1State& state) {
  state.out.present_files.emplace(name);
  const ZipEntryInfo& info = entry.info();
  const bool required = is_listed(name, required_gtfs_files());
  const bool known = is_known_gtfs_file(name);
  const bool streamed = is_listed(name, kStreamedFiles);
  const std::uint64_t size = info.uncompressed_size;
  const std::string file = normalise_entry_name(entry_name);

  StageTimer timer(fmt::format("K1::decompress::{}", name));
  DecompressionGuard guard(entry, state.archive_total, GuardLimits{}, info.compressed_size);
  ReadSummary summary;
  ByteBuffer whole;
  std::optional<std::size_t> header_end;  // of a streamed file, in its text after a byte-order mark
  std::string prefix;
  HeaderPrefix unknown_header;
  bool unknown_valid_utf8 = false;
  ReadError err;
  std::shared_ptr<const UnknownEntryScan> ahead;
  std::shared_ptr<RecordsReadAhead> read_ahead;
  if (auto found = state.unknown_scans.find(index); found != state.unknown_scans.end()) {
    ahead = std::move(found->second);
    state.unknown_scans.erase(found);
  }
  // A read ahead stands when it read to the end and this run's total takes it whole within the cap; any other
  // is read again here, so that a trip is the one this guard reports.
  if (!known && ahead && !ahead->failed &&
      ahead->counted <= kArchiveTotalCap - std::min(kArchiveTotalCap, state.archive_total)) {
    state.archive_total += ahead->counted;
    summary = ahead->summary;
    unknown_header = ahead->header;
    unknown_valid_utf8 = ahead->valid_utf8;
  } else if (!known) {
    err = stream_unknown(guard, file, unknown_header, unknown_valid_utf8, summary);
  } else if (streamed && stream) {
    err = read_stream_start(*stream, file, size, state, header_end, prefix);
  } else if (streamed) {
    err = read_streamed(entry, index, file, state, whole);
    if (!err) {
      header_end = streamed_header_end(without_byte_order_mark(whole.view()),
                                       without_byte_order_mark(whole.view()).size());
      scan_prefix(whole.view(), whole.size(), header_end, prefix, summary);
    }
  } else {
    whole.reserve(std::max<std::uint64_t>(1, std::min(size, kReserveCap)));
    err = read_whole(entry, guard, file, whole, summary, read_ahead);
  }
  if (err) return err;

  FileNotices notices{name, state.findings};
  if (summary.lone_cr) add_lone_cr(notices);
  if (streamed && stream) {
    state.out.pending_line_ends = PendingLineEnds{state.stop_times_stream, state.out.notices.size(),
                                                  state.findings.count() + 1, std::string(name)};
  }
  timer.end();
  const std::uint64_t bytes = streamed ? size : summary.bytes;
  notices.add("ARC_011", fmt::format("{} bytes", bytes), {{"bytes", std::to_string(bytes)}});

  if (!known) {
    if (unknown_valid_utf8) {
      if (auto names = unknown_header.names()) state.out.row_columns.insert_or_assign(std::string(name), *names);
    }
    notices.add("ARC_007", std::string(name));
    return std::nullopt;
  }

  if (!required) {
    notices.add("ARC_006", std::nullopt);
  }
  std::string_view text = streamed ? std::string_view(prefix) : whole.view();
  if (text.starts_with(kByteOrderMark)) {
    notices.add("ARC_010", "UTF-8 BOM (EF BB BF)");
    text.remove_prefix(kByteOrderMark.size());
  }
  if (!read_ahead && !is_valid_utf8(text)) {
    notices.add("ARC_002", std::nullopt);
    add_unavailable_file(state.out.partial, std::string(name));
    if (!required) {
      notices.add("ARC_003", std::nullopt);
    }
    return std::nullopt;
  }
  std::shared_ptr<ByteBuffer> content;
  std::optional<StreamedStart> start;
  if (streamed) {
    content = std::make_shared<ByteBuffer>(std::move(whole));
    start = StreamedStart{header_end ? std::min(*header_end, text.size()) : std::optional<std::size_t>(),
                          stream ? state.stop_times_stream : nullptr};
    if (stream) content = nullptr;
  }
  check_feed_table(name, entry_name, text, start, required, size, std::move(content), state, std::move(read_ahead));
  return std::nullopt;
}

}  // namespace

struct KnownEntryRead {
  std::unique_ptr<K1State> state;  // its archive total is what the read counted
  bool failed = true;
};

void read_known_files_ahead(std::span<const KnownEntry> entries, K1State& state) {
  // A read ahead only saves time: where memory runs out for one, the scan reads the file in its turn.
  try {
    std::vector<std::shared_ptr<KnownEntryRead>> reads(entries.size());
    // The largest first: claimed in archive order, a large file waited behind the small ones and then held up K1.
    std::vector<std::size_t> order(entries.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return state.archive.entry(entries[a].index).uncompressed_size >
             state.archive.entry(entries[b].index).uncompressed_size;
    });
    run_on_pool(entries.size(), [&](std::size_t j) {
      const std::size_t k = order[j];
      try {
        auto opened = state.archive.open_entry(entries[k].index);
        auto* entry = std::get_if<ZipEntryReader>(&opened);
        if (entry == nullptr) return;
        auto read = std::make_shared<KnownEntryRead>();
        read->state = std::make_unique<K1State>(state.archive, state.max_file_rows);
        K1State& own = *read->state;
        own.calendar_has_data = state.calendar_has_data;
        own.calendar_dates_has_data = state.calendar_dates_has_data;
        read->failed =
            read_file(*entry, entries[k].index, entries[k].name, entries[k].entry_name, nullptr, own).has_value();
        reads[k] = std::move(read);
      } catch (const std::bad_alloc&) {
      }
    });
    for (std::size_t k = 0; k < entries.size(); ++k) {
      if (reads[k]) state.known_ahead.emplace(entries[k].index, std::move(reads[k]));
    }
  } catch (const std::bad_alloc&) {
    state.known_ahead.clear();
  }
}

namespace {

// The findings, table and marks of a file read ahead, taken into the run as its read in turn would have made them;
// its findings numbered on from the run's.
void take_read_ahead(K1State& own, K1State& state) {
  state.archive_total += own.archive_total;
  state.findings.add_all(own.findings, true);
  for (std::string& file : own.out.partial.unavailable_files) add_unavailable_file(state.out.partial, std::move(file));
  state.out.present_files.merge(own.out.present_files);
  state.empty_files.merge(own.empty_files);
  for (auto& [name, table] : own.out.tables) state.out.tables.insert_or_assign(name, std::move(table));
}

}  // namespace

std::optional<FatalError> read_feed_file(ZipEntryReader& entry, std::size_t index, std::string_view name,
                                         std::string_view entry_name, K1State& state) {
  if (auto found = state.known_ahead.find(index); found != state.known_ahead.end()) {
    const std::shared_ptr<KnownEntryRead> ahead = std::move(found->second);
    state.known_ahead.erase(found);
    // As for unknown files: a read that failed, or that this run's total cannot take whole, is made again here.
    if (!ahead->failed &&
        ahead->state->archive_total <= kArchiveTotalCap - std::min(kArchiveTotalCap, state.archive_total)) {
      take_read_ahead(*ahead->state, state);
      return std::nullopt;
    }
  }
  std::shared_ptr<StreamedText>& stream = state.stop_times_stream;
  if (!stream || index != state.stop_times_index) return read_file(entry, index, name, entry_name, nullptr, state);
  std::optional<FatalError> fatal = read_file(entry, index, name, entry_name, stream.get(), state);
  stream->release_head();
  const auto table = state.out.tables.find(std::string(name));
  if (table == state.out.tables.end() || table->second.stream != stream) {
    // No reader takes the pieces: the read is judged here, as a whole read would be.
    if (!fatal) fatal = stream->fatal();
    stream.reset();
  }
  return fatal;
}

void settle_k1_findings(K1Output& out) {
  if (!out.pending_line_ends) return;
  const PendingLineEnds pending = std::move(*out.pending_line_ends);
  out.pending_line_ends.reset();
  if (!pending.stream->head_has_lone_cr()) return;
  std::vector<Notice> raised;
  NoticeSink findings(kK1Findings, raised, std::nullopt, pending.number - 1);
  FileNotices notices{pending.file, findings};
  add_lone_cr(notices);
  // The notices numbered after its place follow it.
  for (Notice& n : out.notices) {
    const std::size_t hash = n.id.rfind('#');
    std::uint32_t number = 0;
    std::from_chars(n.id.data() + hash + 1, n.id.data() + n.id.size(), number);
    if (number >= pending.number) n.id = fmt::format("{}#{}", std::string_view(n.id).substr(0, hash), number + 1);
  }
  out.notices.insert(out.notices.begin() + static_cast<std::ptrdiff_t>(pending.at),
                     std::make_move_iterator(raised.begin()), std::make_move_iterator(raised.end()));
}

}  // namespace quellard::k1
