#include "k1_parse/table_checks.hpp"

#include <boost/unordered/unordered_flat_set.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/pages.hpp"
#include "core/text.hpp"
#include "core/stage_timer.hpp"
#include "core/text_hash.hpp"
#include "core/worker_pool.hpp"
#include "i18n/turkish_values.hpp"
#include "k1_parse/csv_findings.hpp"
#include "k1_parse/csv_tokenizer.hpp"
#include "k1_parse/known_files.hpp"
#include "k1_parse/record_scanner.hpp"
#include "k1_parse/streamed_text.hpp"
#include "k1_parse/text_checks.hpp"

namespace quellard::k1 {

namespace {

// The findings of one file: entity File, the file name as entity id and file.
struct FileFindings {
  std::string_view name;
  K1State& state;

  void add(const FileFinding& finding) { add_file_finding(state.findings, name, finding); }
};

// A column named again raises what it raised the first time, a finding the report keeps once; each is raised once,
// so that a header naming one column a million times neither takes seconds nor fills a rule's share of the list
// with copies that crowd the other columns' findings out.
void check_header(FileFindings& f, std::span<const std::string> padded, const ColumnNames& names) {
  using Names = boost::unordered_flat_set<std::string_view, TextHasher, TextEqual>;
  const std::string_view name = f.name;
  Names raised;
  for (const std::string& cell : padded) {
    if (!raised.insert(cell).second) continue;
    f.add({.form = "ARC_014", .line = 1, .field = cell, .observed = quoted_literal(cell), .args = {{"column", cell}}});
  }
  if (std::find(names.begin(), names.end(), "") != names.end()) {
    f.add({.form = "ARC_019", .line = 1, .observed = i18n::turkish::kEmpty});
  }
  Names seen, repeated;
  seen.reserve(names.size());
  std::vector<bool> first(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string_view column = names[i];
    first[i] = seen.insert(column).second;
    if (first[i] || !repeated.insert(column).second) continue;
    f.add({.form = "ARC_015", .line = 1, .field = column, .observed = column});
  }
  const auto known = known_columns_for_file(name);
  if (!known.empty()) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      const std::string_view column = names[i];
      if (!first[i] || is_listed(column, known) || column.starts_with("jp_")) continue;
      f.add({.form = "ARC_017", .line = 1, .field = column, .observed = column});
    }
  }
  std::vector<std::string_view> required(required_columns_for_file(name).begin(),
                                         required_columns_for_file(name).end());
  if (name == "stop_times.txt" && !has_flex_location_column(names)) required.push_back("stop_id");
  for (std::string_view column : required) {
    if (seen.contains(column)) continue;
    f.add({.form = "ARC_025", .line = 1, .field = column, .observed = std::string()});
  }
}

bool all_blank(std::span<const std::string_view> cells) {
  return std::all_of(cells.begin(), cells.end(), [](std::string_view c) { return trim_white_space(c).empty(); });
}

// Remembers a file without data rows, or reports it; the calendar pair covers for each other.
void apply_empty_file_rule(FileFindings& f, bool required, std::string_view form) {
  K1State& state = f.state;
  if ((f.name == "calendar.txt" && state.calendar_dates_has_data) ||
      (f.name == "calendar_dates.txt" && state.calendar_has_data)) {
    return;
  }
  state.empty_files.emplace(f.name);
  if (required) return;  // the missing data of a required file is reported once the scan is over
  f.add({.form = form});
}

// A row's finding of the per-row checks, kept until the rows before it have raised theirs.
enum class RowFinding : std::uint8_t { FieldCount, Blank, RepeatedHeader, ProblemChar, TabOrLineBreak };
struct RowEvent {
  std::uint64_t line;
  RowFinding kind;
  std::uint64_t value;  // the row's field count, or the code point or byte found
};

// What the records of one span found and kept.
struct SpanChecks {
  TableRows kept;
  // The size of the kept rows, where they are counted instead of kept and written into the table's place later.
  std::size_t kept_rows = 0, kept_cells = 0, kept_bytes = 0;
  std::vector<RowEvent> events;      // in record order; each span's first ARC_021 and ARC_030 only
  std::vector<std::size_t> dropped;  // the records left out of the kept rows, counted from the span's first
  WhitespaceTracker whitespace;
  MarkupTracker markup;
};

// What holds for every record of a file.
struct RowRules {
  ColumnNames names;
  std::size_t text_size = 0;
  std::size_t records = 0;  // after the header
  CellBytesPossible possible;
};

// Below this many records a span costs more to hand to the pool than to check.
constexpr std::size_t kRowsPerSpan = 2048;
// A text of this many bytes per worker or more is tokenized in spans side by side when its records are its lines.
constexpr std::size_t kTokenizeSpanBytes = std::size_t{64} << 10;

// Records [begin, end) of one tokenized piece of the file; `first` is the index of the piece's first record among
// the file's records after the header.
struct RecordSpan {
  const CsvRecords* records = nullptr;
  std::size_t begin = 0, end = 0, first = 0;
};

// Calls add(cells) with the cells of each of `rows` but those `dropped` lists (check_span's, in order).
template <class Add>
void for_each_kept_row(const CsvRecords& rows, const std::vector<std::size_t>& dropped, Add add) {
  std::vector<std::string_view> cells;
  auto next = dropped.begin();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (next != dropped.end() && *next == i) {
      ++next;
      continue;
    }
    rows[i].views(cells);
    add(cells);
  }
}

// Checks the span's records into `out`; their kept rows are copied into out.kept, or with `count_kept` only counted.
void check_span(const RecordSpan& span, const RowRules& rules, SpanChecks& out, bool count_kept = false) {
  const std::size_t begin = span.begin, end = span.end;
  if (begin == end) return;
  const CsvRecords& records = *span.records;
  const ColumnNames& names = rules.names;
  // A check the whole text rules out starts as done.
  bool problem_char_seen = !rules.possible.problem_char, line_break_seen = !rules.possible.tab_or_line_break;
  std::vector<std::string_view> cells;
  // Rows are about as long as the file's average; the cells hold their bytes less delimiters and quotes. A row has
  // no more cells than bytes and one: short rows under a header of a million columns take no room for a million
  // cells each (a table of a thousand rows asked for terabytes).
  if (!count_kept) {
    const std::size_t rows = end - begin, bytes = rules.text_size / rules.records * rows;
    out.kept.reserve(rows, std::min(rows * names.size(), bytes + rows), bytes);
  }
  for (std::size_t i = begin; i < end; ++i) {
    const std::uint64_t line = span.first + (i - begin) + 2;
    records[i].views(cells);
    if (cells.size() != names.size()) out.events.push_back({line, RowFinding::FieldCount, cells.size()});
    if (all_blank(cells)) {
      out.events.push_back({line, RowFinding::Blank, 0});
      out.dropped.push_back(i - begin);
      continue;
    }
    if (row_repeats_header(cells, names)) {
      out.events.push_back({line, RowFinding::RepeatedHeader, 0});
      out.dropped.push_back(i - begin);
      continue;
    }
    if (!problem_char_seen) {
      if (auto c = find_problem_char(cells)) {
        problem_char_seen = true;
        out.events.push_back({line, RowFinding::ProblemChar, *c});
      }
    }
    if (!line_break_seen) {
      if (auto b = find_tab_or_line_break(cells)) {
        line_break_seen = true;
        out.events.push_back({line, RowFinding::TabOrLineBreak, static_cast<unsigned char>(*b)});
      }
    }
    record_row_whitespace(out.whitespace, line, std::span<const std::string_view>(cells), names);
    if (rules.possible.markup) detect_html_markup(out.markup, line, cells, names);
    if (count_kept) {
      ++out.kept_rows;
      out.kept_cells += cells.size();
      for (std::string_view cell : cells) out.kept_bytes += cell.size();
    } else {
      out.kept.emplace_back(cells.begin(), cells.end());
    }
  }
}

// Lines counted from the first record of a piece, moved past the `before` records of the pieces before it.
void shift_lines(SpanChecks& span, std::uint64_t before) {
  for (RowEvent& e : span.events) e.line += before;
  if (span.whitespace.first_row) {
    *span.whitespace.first_row += before;
    span.whitespace.last_row += before;
  }
  if (span.markup.first_row) {
    *span.markup.first_row += before;
    span.markup.last_row += before;
  }
}

// The rows of a large text whose records are its lines (no quotation mark or CR: a record never spans a line end,
// and no piece sees a quote anomaly), read in pieces cut at line ends, side by side: its header, read first, and
// what each piece's records found and kept, tokenized and checked in one job while they are at hand. None for any
// other text, or when the header does not end in the first piece: then the text is read whole.
struct LinePieces {
  std::vector<std::string> padded;  // the header's padded cells
  ColumnNames names;
  std::vector<SpanChecks> checked;
  std::size_t records = 0;  // after the header
  TableRows kept;           // each piece's kept rows written in their place once all are counted, never copied twice
};
std::optional<LinePieces> read_in_line_pieces(std::string_view text) {
  const std::size_t pieces = std::min(pool_worker_count() * 2, text.size() / kTokenizeSpanBytes);
  if (pieces < 2 || !records_are_lines(text)) return std::nullopt;
  std::vector<std::size_t> cuts{0};
  for (std::size_t k = 1; k < pieces; ++k) {
    const std::size_t lf = text.find('\n', std::max(cuts.back(), text.size() * k / pieces));
    if (lf == std::string_view::npos || lf + 1 >= text.size()) break;
    if (lf + 1 > cuts.back()) cuts.push_back(lf + 1);
  }
  cuts.push_back(text.size());
  const std::optional<std::size_t> header_end = first_record_end(text);
  if (cuts.size() < 3 || !header_end || *header_end > cuts[1]) return std::nullopt;
  auto header = tokenize_csv(text.substr(0, *header_end));
  auto* header_csv = std::get_if<TokenizedCsv>(&header);
  if (header_csv == nullptr || header_csv->rows.empty()) return std::nullopt;
  LinePieces out;
  HeaderNames header_read = take_header(header_csv->rows);
  out.names = std::move(header_read.names);
  out.padded = std::move(header_read.padded);
  cuts[0] = *header_end;
  const std::size_t n = cuts.size() - 1;
  out.checked.resize(n);
  std::vector<std::optional<TokenizedCsv>> tokenized(n);
  run_on_pool(n, [&](std::size_t k) {
    const std::string_view piece = text.substr(cuts[k], cuts[k + 1] - cuts[k]);
    auto read = tokenize_csv(piece);
    auto* csv = std::get_if<TokenizedCsv>(&read);
    if (csv == nullptr) return;
    const CsvRecords& rows = tokenized[k].emplace(std::move(*csv)).rows;
    const RowRules rules{
        .names = out.names, .text_size = piece.size(), .records = rows.size(), .possible = scan_cell_bytes(piece)};
    check_span({&rows, 0, rows.size(), 0}, rules, out.checked[k], true);
  });
  if (std::find(tokenized.begin(), tokenized.end(), std::nullopt) != tokenized.end()) return std::nullopt;
  // Where each piece's kept rows go; then each piece writes them there.
  std::vector<std::array<std::size_t, 3>> at(n + 1);
  for (std::size_t k = 0; k < n; ++k) {
    shift_lines(out.checked[k], out.records);
    out.records += tokenized[k]->rows.size();
    const SpanChecks& c = out.checked[k];
    at[k + 1] = {at[k][0] + c.kept_rows, at[k][1] + c.kept_cells, at[k][2] + c.kept_bytes};
  }
  out.kept = TableRows::with_room(at[n][0], at[n][1], at[n][2]);
  run_on_pool(n, [&](std::size_t k) {
    TableRows::Writer writer(out.kept, at[k][0], at[k][1], at[k][2]);
    for_each_kept_row(tokenized[k]->rows, out.checked[k].dropped,
                      [&](const std::vector<std::string_view>& cells) { writer.add_row(cells.begin(), cells.end()); });
    tokenized[k].reset();
  });
  return out;
}

// The pieces of a text read while it inflates: the text grows in steps, each cut at its last line end and handed to
// the workers of one batch, which tokenize and count a piece's records as read_in_line_pieces does, and write its
// kept rows in their place as soon as the pieces before it are counted. The table is made, once the first piece is
// counted, with room for about as many rows and cells per byte as that piece holds; should the rest hold more, the
// pieces past the room are written at the end.
class PiecesWhileInflating {
 public:
  PiecesWhileInflating(const ZipEntryInfo& info, std::string_view stored, ByteBuffer& text)
      : inflater_(info, stored), size_(info.uncompressed_size), text_(text) {
    pieces_.resize(static_cast<std::size_t>(size_ / kStepBytes) + 2);
    at_.resize(pieces_.size() + 1);
  }

  // Inflates the text and reads it on `jobs` jobs of the pool; false when the entry did not inflate cleanly.
  bool run(std::size_t jobs) {
    run_on_pool(jobs, [&](std::size_t k) {
      try {
        if (k == 0) inflate();
        read_pieces();
      } catch (...) {
        std::lock_guard lock(m_);
        failed_ = unusable_ = true;
        cv_.notify_all();
        throw;
      }
    });
    return !failed_;
  }

  // The read of the text's records, unless they are not its lines or the text is not valid UTF-8 after a byte-order
  // mark, or the pieces came to fewer than two.
  std::optional<LinePieces> take() {
    if (unusable_ || produced_ < 2) return std::nullopt;
    const std::string_view text = text_.view().substr(bom_);
    auto header = tokenize_csv(text.substr(0, header_end_));
    auto* header_csv = std::get_if<TokenizedCsv>(&header);
    if (header_csv == nullptr || header_csv->rows.empty()) return std::nullopt;
    const std::array<std::size_t, 3>& written = at_[written_through_];
    kept_.keep_written(written[0], written[1], written[2]);
    if (written_through_ < produced_) {
      // The rows past the room, appended in order.
      const std::array<std::size_t, 3>& all = at_[produced_];
      kept_.reserve(all[0] - written[0], all[1] - written[1], all[2] - written[2]);
      for (std::size_t k = written_through_; k < produced_; ++k) {
        for_each_kept_row(pieces_[k].tokenized->rows, pieces_[k].checked.dropped,
                          [&](const std::vector<std::string_view>& cells) {
                            kept_.emplace_back(cells.begin(), cells.end());
                          });
        pieces_[k].tokenized.reset();
      }
    }
    LinePieces out;
    HeaderNames header_read = take_header(header_csv->rows);
    out.names = std::move(header_read.names);
    out.padded = std::move(header_read.padded);
    out.checked.reserve(produced_);
    for (std::size_t k = 0; k < produced_; ++k) {
      Piece& piece = pieces_[k];
      shift_lines(piece.checked, out.records);
      out.records += piece.records;
      out.checked.push_back(std::move(piece.checked));
    }
    out.kept = std::move(kept_);
    return out;
  }

 private:
  // Below this a step costs more to hand out than to read; above it the last piece, read after the inflate, waits.
  static constexpr std::size_t kStepBytes = std::size_t{128} << 10;
  // Rows and cells the table has room for, against the first piece's share of them.
  static constexpr double kRoomMargin = 1.25;
  static constexpr std::size_t kRoomSlack = 4096;

  struct Piece {
    std::size_t begin = 0, end = 0;  // in the text after a byte-order mark
    std::optional<TokenizedCsv> tokenized;
    SpanChecks checked;
    std::size_t records = 0;
  };

  // The text after a byte-order mark, as far as it is inflated.
  std::string_view inflated_text() const { return std::string_view(text_.data(), inflated_).substr(bom_); }

  void inflate() {
    std::size_t cut = 0;  // where the next piece starts, in the text after a byte-order mark
    bool header_found = false;
    for (;;) {
      // One byte of room past the declared size, so that the read finds the end there or fails.
      const std::size_t room = static_cast<std::size_t>(size_) + 1 - inflated_;
      const ReadOutcome r = inflater_.read(text_.spare(), std::min(kStepBytes, room));
      if (r.error || inflater_.fell_back()) return finish(false);
      if (r.count == 0) break;
      text_.commit(r.count);
      std::lock_guard lock(m_);
      // Only the new bytes can hold a line end not yet seen.
      const std::size_t before = inflated_;
      inflated_ += r.count;
      if (unusable_) continue;
      const void* last_lf = memrchr(text_.data() + before, '\n', r.count);
      if (!header_found) {
        if (!last_lf && inflated_ < size_) continue;
        bom_ = std::string_view(text_.data(), inflated_).starts_with(kByteOrderMarkBytes) ? kByteOrderMarkBytes.size()
                                                                                          : 0;
        const std::optional<std::size_t> end = first_record_end(inflated_text());
        // A header that does not end early is left to the whole read.
        if (!end && inflated_ <= kMostHeaderBytes) continue;
        const std::string_view header = inflated_text().substr(0, end.value_or(0));
        if (!end || !records_are_lines(header) || !is_valid_utf8(header)) {
          unusable_ = true;
          cv_.notify_all();
          continue;
        }
        header_end_ = cut = *end;
        header_found = true;
      }
      if (!last_lf) continue;
      const std::size_t lf = static_cast<std::size_t>(static_cast<const char*>(last_lf) - text_.data()) - bom_;
      if (lf + 1 <= cut) continue;
      publish(cut, lf + 1);
      cut = lf + 1;
    }
    std::lock_guard lock(m_);
    if (!header_found) unusable_ = true;
    if (!unusable_ && cut < inflated_text().size()) publish(cut, inflated_text().size());
    finish_locked(true);
  }

  void finish(bool ok) {
    std::lock_guard lock(m_);
    finish_locked(ok);
  }
  void finish_locked(bool ok) {
    inflate_done_ = true;
    if (!ok) failed_ = unusable_ = true;
    cv_.notify_all();
  }

  // Under the lock.
  void publish(std::size_t begin, std::size_t end) {
    if (produced_ == pieces_.size()) {
      unusable_ = true;
      return;
    }
    pieces_[produced_].begin = begin;
    pieces_[produced_].end = end;
    ++produced_;
    cv_.notify_one();
  }

  // Takes tokenizing and writing until no more can come its way.
  void read_pieces() {
    std::unique_lock lock(m_);
    for (;;) {
      if (unusable_) return;
      if (!writes_.empty()) {
        const std::size_t k = writes_.back();
        writes_.pop_back();
        lock.unlock();
        write_piece(k);
        lock.lock();
        continue;
      }
      if (next_ < produced_) {
        const std::size_t k = next_++;
        lock.unlock();
        const bool ok = count_piece(k);
        lock.lock();
        if (!ok) {
          unusable_ = true;
          cv_.notify_all();
          return;
        }
        pieces_[k].records = pieces_[k].tokenized->rows.size();
        counted_.push_back(k);
        place_counted();
        continue;
      }
      if (inflate_done_) return;
      if (populate_pages(lock)) continue;
      cv_.wait(lock);
    }
  }

  // Under the lock: makes the pages of the next stretch of the text ahead of the inflate writable, as writing them
  // would, so that the inflate does not stop for them; false when all are, or all those a few stretches ahead.
  // Nothing of the text is changed, and a text shorter than it says takes no more than those few stretches.
  bool populate_pages(std::unique_lock<std::mutex>& lock) {
    constexpr std::size_t kPage = 4096, kStretch = std::size_t{512} << 10, kAhead = 4 * kStretch;
    const auto base = reinterpret_cast<std::uintptr_t>(text_.data());
    const std::uintptr_t end = std::min<std::uintptr_t>(base + static_cast<std::size_t>(size_),
                                                        base + inflated_ + kAhead) &
                               ~std::uintptr_t{kPage - 1};
    std::uintptr_t from = std::max<std::uintptr_t>(populated_, base + inflated_ + kStepBytes);
    from = (from + kPage - 1) & ~std::uintptr_t{kPage - 1};
    if (from >= end) return false;
    const std::uintptr_t to = std::min(end, from + kStretch);
    populated_ = to;
    lock.unlock();
    ready_pages(reinterpret_cast<void*>(from), to - from);
    lock.lock();
    return true;
  }

  // Tokenizes and checks piece k; false when its records are not its lines or it is not valid UTF-8.
  bool count_piece(std::size_t k) {
    Piece& piece = pieces_[k];
    const std::string_view bytes(text_.data() + bom_ + piece.begin, piece.end - piece.begin);
    if (!records_are_lines(bytes) || !is_valid_utf8(bytes)) return false;
    auto read = tokenize_csv(bytes);
    auto* csv = std::get_if<TokenizedCsv>(&read);
    if (csv == nullptr) return false;
    const CsvRecords& rows = piece.tokenized.emplace(std::move(*csv)).rows;
    const RowRules rules{
        .names = names(), .text_size = bytes.size(), .records = rows.size(), .possible = scan_cell_bytes(bytes)};
    check_span({&rows, 0, rows.size(), 0}, rules, piece.checked, true);
    return true;
  }

  // The header's names, read once by the first piece that needs them; under no lock, as pieces come after it.
  const ColumnNames& names() {
    std::call_once(names_once_, [&] {
      auto header = tokenize_csv(std::string_view(text_.data() + bom_, header_end_));
      if (auto* csv = std::get_if<TokenizedCsv>(&header); csv && !csv->rows.empty()) {
        names_ = take_header(csv->rows).names;
      }
    });
    return names_;
  }

  // Under the lock: gives the pieces counted in a row from the first unplaced one their place, and hands out the
  // writes of those within the table's room.
  void place_counted() {
    std::sort(counted_.begin(), counted_.end(), std::greater<>());
    while (!counted_.empty() && counted_.back() == placed_) {
      counted_.pop_back();
      const SpanChecks& c = pieces_[placed_].checked;
      at_[placed_ + 1] = {at_[placed_][0] + c.kept_rows, at_[placed_][1] + c.kept_cells,
                          at_[placed_][2] + c.kept_bytes};
      if (placed_ == 0) make_room(c);
      const std::array<std::size_t, 3>& end = at_[placed_ + 1];
      if (!past_room_ && end[0] <= room_[0] && end[1] <= room_[1] && end[2] <= room_[2]) {
        writes_.push_back(placed_);
        written_through_ = placed_ + 1;
        cv_.notify_one();
      } else {
        past_room_ = true;
      }
      ++placed_;
    }
  }

  void make_room(const SpanChecks& first) {
    const Piece& piece = pieces_[0];
    const double scale = static_cast<double>(size_) /
                         static_cast<double>(std::max<std::size_t>(1, piece.end - piece.begin));
    const auto estimate = [&](std::size_t n) {
      return static_cast<std::size_t>(static_cast<double>(n) * scale * kRoomMargin) + kRoomSlack;
    };
    // The cells never hold more bytes than the text.
    room_ = {estimate(first.kept_rows), estimate(first.kept_cells), static_cast<std::size_t>(size_)};
    kept_ = TableRows::with_room(room_[0], room_[1], room_[2]);
  }

  void write_piece(std::size_t k) {
    Piece& piece = pieces_[k];
    TableRows::Writer writer(kept_, at_[k][0], at_[k][1], at_[k][2]);
    for_each_kept_row(piece.tokenized->rows, piece.checked.dropped,
                      [&](const std::vector<std::string_view>& cells) { writer.add_row(cells.begin(), cells.end()); });
    piece.tokenized.reset();
  }

  static constexpr std::string_view kByteOrderMarkBytes = "\xEF\xBB\xBF";
  static constexpr std::size_t kMostHeaderBytes = std::size_t{1} << 20;

  EntryInflater inflater_;
  const std::uint64_t size_;
  ByteBuffer& text_;
  std::size_t inflated_ = 0;  // bytes of the text (a byte-order mark included) inflated and shown under the lock
  std::size_t bom_ = 0;
  std::size_t header_end_ = 0;  // in the text after a byte-order mark

  std::once_flag names_once_;
  ColumnNames names_;

  std::mutex m_;
  std::condition_variable cv_;
  std::vector<Piece> pieces_;
  std::size_t produced_ = 0, next_ = 0, placed_ = 0, written_through_ = 0;
  std::uintptr_t populated_ = 0;                // the end of the pages made writable ahead of the inflate
  std::vector<std::size_t> counted_;            // counted and not yet placed
  std::vector<std::size_t> writes_;             // placed within the room, not yet written
  std::vector<std::array<std::size_t, 3>> at_;  // where each piece's kept rows, cells and bytes begin
  std::array<std::size_t, 3> room_{};
  TableRows kept_;
  bool past_room_ = false;
  bool inflate_done_ = false, failed_ = false, unusable_ = false;
};

// What a file's records found and kept, read in line pieces or whole.
struct CheckedRecords {
  ColumnNames names{};
  std::size_t record_count = 0;
  std::vector<SpanChecks> checked{};
  QuoteAnomalies anomalies{};
  std::optional<TableRows> kept_in_place{};  // the rows of line pieces, written in their place
};

// The text tokenized whole (a streamed file's header alone: its rows are the complete read's to judge) and its
// records checked in spans side by side; none when it cannot be read or holds no record, its findings raised.
std::optional<CheckedRecords> read_whole(FileFindings& f, std::string_view text,
                                         const std::optional<StreamedStart>& start, bool required) {
  const bool streamed = start.has_value();
  auto tokenized = [&]() -> std::variant<TokenizedCsv, std::string> {
    if (!streamed) return tokenize_csv(text);
    if (!start->header_end) return std::string(i18n::turkish::kHeaderTooLong);
    return tokenize_csv(text.substr(0, *start->header_end), 0);
  }();
  if (auto* error = std::get_if<std::string>(&tokenized)) {
    add_unclosed_quote(f.state.findings, f.name, *error);
    add_unavailable_file(f.state.out.partial, std::string(f.name));
    return std::nullopt;
  }
  TokenizedCsv& whole = std::get<TokenizedCsv>(tokenized);
  CsvRecords& records = whole.rows;
  if (records.empty()) {
    apply_empty_file_rule(f, required, "ARC_009");
    return std::nullopt;
  }
  CheckedRecords out;
  HeaderNames header = take_header(records);
  out.names = std::move(header.names);
  check_header(f, header.padded, out.names);
  out.anomalies = std::move(whole.anomalies);

  // Spans of records checked side by side; what they found is taken in record order after.
  out.record_count = records.size();
  const std::size_t parts = std::clamp<std::size_t>(out.record_count / kRowsPerSpan, 1,
                                                    std::max<std::size_t>(1, pool_worker_count()));
  std::vector<RecordSpan> spans;
  for (std::size_t k = 0; k < parts; ++k) {
    const std::size_t begin = out.record_count * k / parts, end = out.record_count * (k + 1) / parts;
    spans.push_back({&records, begin, end, begin});
  }
  const RowRules rules{
      .names = out.names, .text_size = text.size(), .records = out.record_count, .possible = scan_cell_bytes(text)};
  out.checked.resize(spans.size());
  if (spans.size() == 1) {
    check_span(spans[0], rules, out.checked[0]);
  } else {
    run_on_pool(spans.size(), [&](std::size_t k) { check_span(spans[k], rules, out.checked[k]); });
  }
  return out;
}

// The row findings of the spans in record order, their white space and markup folded into the trackers; the lines
// of the records dropped from the kept rows.
std::vector<std::uint64_t> raise_row_findings(FileFindings& f, std::vector<SpanChecks>& checked, std::size_t columns,
                                              WhitespaceTracker& whitespace, MarkupTracker& markup) {
  const std::string_view name = f.name;
  std::vector<std::uint64_t> dropped_lines;
  bool problem_char_seen = false, line_break_seen = false;
  for (SpanChecks& span : checked) {
    for (const RowEvent& e : span.events) {
      const std::uint64_t line = e.line;
      switch (e.kind) {
        case RowFinding::FieldCount: add_field_count(f.state.findings, name, line, e.value, columns); break;
        case RowFinding::Blank:
          f.add({.form = "ARC_018", .line = line, .args = {{"row_line", std::to_string(line)}}});
          dropped_lines.push_back(line);
          break;
        case RowFinding::RepeatedHeader:
          f.add({.form = "ARC_034", .line = line, .args = {{"row_line", std::to_string(line)}}});
          dropped_lines.push_back(line);
          break;
        case RowFinding::ProblemChar:
          if (problem_char_seen) break;
          problem_char_seen = true;
          add_problem_char(f.state.findings, name, line, static_cast<char32_t>(e.value));
          break;
        case RowFinding::TabOrLineBreak:
          if (line_break_seen) break;
          line_break_seen = true;
          add_tab_or_line_break(f.state.findings, name, line, static_cast<char>(e.value));
          break;
      }
    }
    fold_whitespace(whitespace, span.whitespace);
    fold_markup(markup, span.markup);
  }
  return dropped_lines;
}

// The kept rows of the file, joined from its spans unless written in place.
TableRows kept_rows(CheckedRecords& read) {
  if (read.kept_in_place) return std::move(*read.kept_in_place);
  if (read.checked.size() == 1) return std::move(read.checked[0].kept);
  std::vector<TableRows> parts;
  parts.reserve(read.checked.size());
  for (SpanChecks& span : read.checked) parts.push_back(std::move(span.kept));
  return TableRows::joined(parts);
}

// Lines of the kept rows, needed only once a record has been dropped: K2 reports by the file's lines.
std::vector<std::uint64_t> kept_lines_of(const std::vector<std::uint64_t>& dropped_lines, std::size_t record_count,
                                         std::size_t kept) {
  std::vector<std::uint64_t> kept_lines;
  if (dropped_lines.empty()) return kept_lines;
  kept_lines.reserve(kept);
  auto dropped = dropped_lines.begin();
  for (std::uint64_t line = 2; line < record_count + 2; ++line) {
    if (dropped != dropped_lines.end() && *dropped == line) {
      ++dropped;
    } else {
      kept_lines.push_back(line);
    }
  }
  return kept_lines;
}

// The findings of the file as a whole: its white space, markup and stray quotes, its size and emptiness.
void raise_file_findings(FileFindings& f, const WhitespaceTracker& whitespace, const MarkupTracker& markup,
                         const QuoteAnomalies& anomalies, std::string_view text, bool streamed, bool required,
                         std::size_t kept) {
  const std::string_view name = f.name;
  add_whitespace_summary(f.state.findings, name, whitespace);
  add_markup_summary(f.state.findings, name, markup);
  if (streamed) {
    // A streamed file's stray quotes are counted by its complete read in K2; the prefix would cut the count short.
    // Only the start of the file is at hand; its rows are read again by K2.
    if (name == "calendar_dates.txt" && count_nonblank_lines(text) <= 1) {
      apply_empty_file_rule(f, required, "ARC_009.no_data");
    }
    return;
  }
  // Pieces are read apart only when the text has no quotation mark: the anomalies are those of the whole read.
  add_unescaped_quotes(f.state.findings, name, anomalies);
  if (kept > f.state.max_file_rows) {
    const std::string rows = std::to_string(kept);
    f.add({.form = "ARC_022.at_least",
           .observed = rows,
           .args = {{"rows", rows}, {"limit", std::to_string(f.state.max_file_rows)}}});
  }
  if (kept == 0) apply_empty_file_rule(f, required, "ARC_009.no_data");
}

}  // namespace

struct RecordsReadAhead {
  LinePieces read;
};

std::optional<InflatedInPieces> inflate_reading_pieces(const ZipEntryReader& entry, std::uint64_t archive_total) {
  // Smaller texts inflate and read in about the time it takes to hand out their pieces and wake their readers.
  constexpr std::uint64_t kFromBytes = std::uint64_t{1} << 20;
  constexpr std::uint64_t kReserveCap = 67108864;  // a lying declared size must not force a huge allocation
  // Reading a piece (tokenizing, checking and writing its rows) takes about three times its inflate: with three
  // readers the last pieces of a zone-priced fare_rules.txt were still read milliseconds after the inflate ended.
  constexpr std::size_t kJobs = 6;
  const ZipEntryInfo& info = entry.info();
  const std::uint64_t size = info.uncompressed_size;
  if (info.method != 8 || (info.flags & 0x0001) || entry.stored_data().empty() || size < kFromBytes ||
      size > kReserveCap ||
      test_guard_limits(GuardLimits{}, size, saturating_add(archive_total, size), info.compressed_size)) {
    return std::nullopt;
  }
  InflatedInPieces out;
  out.text.reserve(static_cast<std::size_t>(size) + 1);
  PiecesWhileInflating pieces(info, entry.stored_data(), out.text);
  if (!pieces.run(std::min(kJobs, pool_worker_count()))) return std::nullopt;
  if (std::optional<LinePieces> read = pieces.take()) {
    out.records = std::make_shared<RecordsReadAhead>(RecordsReadAhead{std::move(*read)});
  }
  return out;
}

void check_feed_table(std::string_view name, std::string_view entry_name, std::string_view text,
                      const std::optional<StreamedStart>& start, bool required, std::uint64_t size,
                      std::shared_ptr<ByteBuffer> content, K1State& state,
                      std::shared_ptr<RecordsReadAhead> read_ahead) {
  StageTimer timer(fmt::format("K1::tokenize::{}", name));
  FileFindings f{name, state};
  const bool streamed = start.has_value();
  std::optional<CheckedRecords> read;
  std::optional<LinePieces> by_lines;
  if (read_ahead) {
    by_lines = std::move(read_ahead->read);
  } else if (!streamed) {
    by_lines = read_in_line_pieces(text);
  }
  if (by_lines) {
    check_header(f, by_lines->padded, by_lines->names);
    read = CheckedRecords{.names = std::move(by_lines->names),
                          .record_count = by_lines->records,
                          .checked = std::move(by_lines->checked),
                          .kept_in_place = std::move(by_lines->kept)};
  } else {
    read = read_whole(f, text, start, required);
    if (!read) return;
  }

  WhitespaceTracker whitespace;
  MarkupTracker markup;
  const std::vector<std::uint64_t> dropped_lines = raise_row_findings(f, read->checked, read->names.size(), whitespace,
                                                                      markup);
  TableRows kept = kept_rows(*read);
  std::vector<std::uint64_t> kept_lines = kept_lines_of(dropped_lines, read->record_count, kept.size());
  raise_file_findings(f, whitespace, markup, read->anomalies, text, streamed, required, kept.size());

  ParsedTable table;
  table.name = std::string(name);
  table.headers = std::move(read->names);
  table.rows = std::move(kept);
  table.row_lines = std::move(kept_lines);
  if (entry_name != name) table.entry_name = std::string(entry_name);
  table.byte_size = streamed ? size : text.size();
  table.content = std::move(content);
  if (streamed) table.stream = start->stream;
  state.out.tables.insert_or_assign(table.name, std::move(table));
}

}  // namespace quellard::k1
