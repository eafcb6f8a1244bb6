/*
 * Splits CSV bytes into records, copying as little as it can. CsvTokenizer stores for each field
 * only its end, relative to the start of its record, and CsvRecords computes the cells from those
 * ends, dropping the enclosing quotation marks on reading. A cell whose text differs from its
 * bytes is built in the CellArena and flagged in the top bit of its end. Cells are views into the
 * input bytes or the arena, so both must outlive them. tokenize tries 32-bit ends first and starts
 * over with 64-bit ones when a record is too long.
 */
#include "k1_parse/csv_tokenizer.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "core/byte_scan.hpp"
#include "core/text.hpp"
#include "i18n/turkish_values.hpp"

namespace quellard::k1 {

namespace {

constexpr std::size_t kArenaBlock = 64 * 1024;
constexpr std::size_t kMaxRowHint = 5000000;
constexpr std::size_t kBytesPerRowHint = 50;

// Bytes that stop an unquoted cell, or mark it as holding a stray quotation mark.
constexpr std::array<bool, 256> make_special() {
  std::array<bool, 256> t{};
  t[static_cast<unsigned char>(',')] = true;
  t[static_cast<unsigned char>('\n')] = true;
  t[static_cast<unsigned char>('\r')] = true;
  t[static_cast<unsigned char>('"')] = true;
  return t;
}
constexpr std::array<bool, 256> kSpecial = make_special();

inline bool is_delimiter(char c) { return c == ',' || c == '\n' || c == '\r'; }

// The first quotation mark at or after i, or n. A byte loop: quoted cells are short, and a library search
// costs more to start than it saves.
inline std::size_t find_quote(const char* s, std::size_t i, std::size_t n) {
  while (i < n && s[i] != '"') ++i;
  return i;
}

}  // namespace

void CellArena::append(const char* p, std::size_t n) {
  if (n == 0) return;
  if (n > cap_ - used_) grow(n);
  std::memcpy(cur_ + used_, p, n);
  used_ += n;
}

// Only the unfinished cell moves to the new block. Older blocks stay in blocks_ unchanged, so
// views of finished cells remain valid. Doubling leaves room for the cell to go on: 100 bytes so
// far and 70,000 more give a block of 140,200.
void CellArena::grow(std::size_t n) {
  std::size_t partial = used_ - start_;
  std::size_t size = std::max(kArenaBlock, 2 * (partial + n));
  auto block = std::make_unique<char[]>(size);
  if (partial > 0) std::memcpy(block.get(), cur_ + start_, partial);
  cur_ = block.get();
  blocks_.push_back(std::move(block));
  cap_ = size;
  used_ = partial;
  start_ = 0;
}

// The top bit of a field's end marks a cell held in rewritten_. It leaves 31 bits for the offset
// in the narrow form, so a field there has to end less than 2 GiB after its record starts.
template <class End>
constexpr End kRewrittenBit = End{1} << (sizeof(End) * 8 - 1);

// A field starts one past the end of the field before it, the delimiter being one byte. For a,bc
// the ends are 1 and 4, so the second cell runs from 2 to 4. The flag is masked off the previous
// end too, as that neighbour may be rewritten.
std::string_view CsvRecords::cell(std::size_t c, std::uint64_t record_start, bool first_in_record) const {
  std::uint64_t end, start = 0;
  bool rewritten;
  if (!wide_) {
    end = narrow_ends_[c] & ~kRewrittenBit<std::uint32_t>;
    rewritten = narrow_ends_[c] & kRewrittenBit<std::uint32_t>;
    if (!first_in_record) start = (narrow_ends_[c - 1] & ~kRewrittenBit<std::uint32_t>)+1;
  } else {
    end = wide_ends_[c] & ~kRewrittenBit<std::uint64_t>;
    rewritten = wide_ends_[c] & kRewrittenBit<std::uint64_t>;
    if (!first_in_record) start = (wide_ends_[c - 1] & ~kRewrittenBit<std::uint64_t>)+1;
  }
  if (rewritten) return rewritten_cell(c);
  start += record_start;
  end += record_start;
  if (end > start && base_[start] == '"') ++start, --end;  // a quoted field read as it stands
  return {base_ + start, static_cast<std::size_t>(end - start)};
}

// The tokenizer appends these entries in ascending field order, which the binary search needs.
// Call it only for a field whose flag is set: the entry found is used without a check.
std::string_view CsvRecords::rewritten_cell(std::size_t c) const {
  auto it = std::lower_bound(rewritten_.begin(), rewritten_.end(), c,
                             [](const auto& e, std::size_t k) { return e.first < k; });
  return it->second;
}

void CsvRecords::views(std::size_t begin, std::size_t end, std::uint64_t record_start,
                       std::vector<std::string_view>& out) const {
  out.clear();
  if (wide_) {
    for (std::size_t c = begin; c < end; ++c) out.push_back(cell(c, record_start, c == begin));
    return;
  }
  // One walk over the record's ends: each field starts one past the end before it.
  std::uint64_t from = record_start;
  if (!quoted_ && rewritten_.empty()) {
    // No field is quoted, so none is rewritten: each cell is the bytes between its delimiters.
    for (std::size_t c = begin; c < end; ++c) {
      const std::uint64_t stop = record_start + narrow_ends_[c];
      out.emplace_back(base_ + from, static_cast<std::size_t>(stop - from));
      from = stop + 1;
    }
    return;
  }
  constexpr std::uint32_t kFlag = kRewrittenBit<std::uint32_t>;
  for (std::size_t c = begin; c < end; ++c) {
    const std::uint32_t e = narrow_ends_[c];
    std::uint64_t start = from, stop = record_start + (e & ~kFlag);
    from = stop + 1;
    if (e & kFlag) {
      out.push_back(rewritten_cell(c));
      continue;
    }
    // An unquoted field cannot begin with a quotation mark, so a mark here is the opening one of a
    // field whose closing mark is its last byte.
    if (stop > start && base_[start] == '"') ++start, --stop;
    out.emplace_back(base_ + start, static_cast<std::size_t>(stop - start));
  }
}

enum class TokenizeStatus { Ok, Unclosed, RecordTooLong };

// One pass over the bytes; see tokenize_csv. `End` holds a field's end relative to its record's start.
template <class End>
class CsvTokenizer {
 public:
  CsvTokenizer(std::string_view bytes, std::optional<std::uint64_t> max_rows, bool cut = false)
      : s_(bytes.data()), n_(bytes.size()), max_rows_(max_rows), cut_(cut) {}

  TokenizeStatus run(TokenizedCsv& out) {
    CsvRecords& rec = out.rows;
    rec.base_ = s_;
    // One row more than max_rows, for the header; comparing before adding keeps the sum from
    // overflowing. Without a limit the guess is one row per 50 bytes, so 10,000 bytes reserve 200
    // rows.
    std::size_t row_hint = max_rows_
                               ? static_cast<std::size_t>(*max_rows_ >= kMaxRowHint ? kMaxRowHint : *max_rows_ + 1)
                               : std::clamp<std::size_t>(n_ / kBytesPerRowHint, 1, kMaxRowHint);
    rec.record_ends_.reserve(row_hint);
    rec.record_starts_.reserve(row_hint);
    std::vector<End>& ends = ends_of(rec);
    rec.wide_ = sizeof(End) == 8;
    // Cells are rarely shorter than three bytes; reserving is cheap where memory is never touched.
    ends.reserve(max_rows_ ? row_hint * 8 : std::max<std::size_t>(n_ / 4, 8));
    constexpr End kFlag = kRewrittenBit<End>;
    std::size_t p = 0;
    while (p < n_) {
      std::size_t record_begin = ends.size();
      std::size_t record_start = p;
      // Counts records from 1, the header included; blank lines are not stored and so not counted.
      std::uint64_t row = rec.record_ends_.size() + 1;
      // Fields of one record.
      for (;;) {
        std::size_t q;
        if (s_[p] == '"') {
          rec.quoted_ = true;
          std::string_view rewritten;
          if (!quoted_field(p, q, rewritten, out, row)) return TokenizeStatus::Unclosed;
          if (q - record_start >= kFlag) return TokenizeStatus::RecordTooLong;
          if (rewritten.data() != nullptr) {
            rec.rewritten_.emplace_back(ends.size(), rewritten);
            ends.push_back(static_cast<End>(q - record_start) | kFlag);
          } else {
            ends.push_back(static_cast<End>(q - record_start));
          }
        } else {
          q = field_end(p);
          // A quotation mark inside an unquoted field opens nothing, and a comma still ends the
          // field: a"b,c" gives the cells a"b and c". The text is kept as it is and the row noted.
          if (q < n_ && s_[q] == '"') {
            while (q < n_ && !is_delimiter(s_[q])) ++q;
            note_quote_anomaly(out.anomalies, row, i18n::turkish::kQuoteInUnquotedField,
                               std::string_view(s_ + p, q - p));
          }
          if (q - record_start >= kFlag) return TokenizeStatus::RecordTooLong;
          ends.push_back(static_cast<End>(q - record_start));
        }
        if (q >= n_) {
          p = q;
          break;
        }
        char d = s_[q];
        p = q + 1;
        if (d == ',') {
          // A comma as the last byte is followed by one more, empty field: "a,b," has the ends 1,
          // 3 and 4.
          if (p == n_) {
            if (p - record_start >= kFlag) return TokenizeStatus::RecordTooLong;
            ends.push_back(static_cast<End>(p - record_start));  // empty last cell
            break;
          }
          continue;
        }
        if (d == '\r' && p < n_ && s_[p] == '\n') ++p;
        break;
      }
      if (ends.size() - record_begin == 1) {
        End len = ends.back();  // relative end of the only field; the flag makes it large
        // A blank line, or one holding just a pair of quotation marks, is no record and leaves the
        // row numbers as they were.
        if (len == 0 || (len == 2 && s_[record_start] == '"')) {
          ends.pop_back();
          continue;
        }
      }
      rec.record_ends_.push_back(ends.size());
      rec.record_starts_.push_back(record_start);
      // The header does not count towards the limit, hence the - 1: with max_rows = 2 the fourth
      // record is one too many. It is read and then taken back, ends and rewritten cells included,
      // so `truncated` is set only when a row was really left out.
      if (max_rows_ && rec.record_ends_.size() - 1 > *max_rows_) {
        rec.record_ends_.pop_back();
        rec.record_starts_.pop_back();
        ends.resize(record_begin);
        while (!rec.rewritten_.empty() && rec.rewritten_.back().first >= record_begin) rec.rewritten_.pop_back();
        out.truncated = true;
        return TokenizeStatus::Ok;
      }
    }
    return TokenizeStatus::Ok;
  }

 private:
  // Reads the quoted field opening at p, setting q past it; `rewritten` is set when the cell differs from
  // the bytes between the quotation marks. False when the field never closes.
  bool quoted_field(std::size_t p, std::size_t& q, std::string_view& rewritten, TokenizedCsv& out, std::uint64_t row) {
    std::size_t begin = p + 1;
    std::size_t i = begin;
    bool in_arena = false;
    CellArena& arena = out.storage;
    for (;;) {
      std::size_t k = find_quote(s_, i, n_);
      if (k == n_) {
        if (!cut_) return false;
        // The bytes stop here, not the file: the field holds what it has so far.
        if (!in_arena) arena.begin_cell();
        arena.append(s_ + i, n_ - i);
        rewritten = arena.cell_so_far();
        q = n_;
        return true;
      }
      // A doubled mark stands for one: the bytes up to and including the first are copied and the
      // second is skipped, so "a""b" becomes a"b. A field without such a pair stays out of the
      // arena.
      if (k + 1 < n_ && s_[k + 1] == '"') {
        if (!in_arena) {
          arena.begin_cell();
          in_arena = true;
        }
        arena.append(s_ + i, k + 1 - i);
        i = k + 2;
        continue;
      }
      if (k + 1 == n_ || is_delimiter(s_[k + 1])) {
        if (in_arena) {
          arena.append(s_ + i, k - i);
          rewritten = arena.cell_so_far();
        }
        q = k + 1;
        return true;
      }
      // Text after the closing quotation mark: keep it, drop the mark.
      if (!in_arena) {
        arena.begin_cell();
        in_arena = true;
      }
      // The sample is taken before the rest is added: for "ab"c it is ab, while the cell becomes
      // abc.
      arena.append(s_ + i, k - i);
      note_quote_anomaly(out.anomalies, row, i18n::turkish::kTextAfterClosingQuote, arena.cell_so_far());
      std::size_t e = k + 1;
      while (e < n_ && !is_delimiter(s_[e])) ++e;
      arena.append(s_ + k + 1, e - (k + 1));
      rewritten = arena.cell_so_far();
      q = e;
      return true;
    }
  }

  // The first comma, line end or quote at or after p, or n_: sixteen bytes at a time while they last.
  std::size_t field_end(std::size_t p) const {
    for (; p + 16 <= n_; p += 16) {
      if (const std::uint32_t mask = byte_scan::csv_field_ends16(s_ + p))
        return p + static_cast<std::size_t>(__builtin_ctz(mask));
    }
    while (p < n_ && !kSpecial[static_cast<unsigned char>(s_[p])]) ++p;
    return p;
  }

  static std::vector<End>& ends_of(CsvRecords& rec) {
    if constexpr (sizeof(End) == 8) {
      return rec.wide_ends_;
    } else {
      return rec.narrow_ends_;
    }
  }

  const char* s_;
  std::size_t n_;
  std::optional<std::uint64_t> max_rows_;
  bool cut_ = false;
};

namespace {

std::variant<TokenizedCsv, std::string> tokenize(std::string_view bytes, std::optional<std::uint64_t> max_rows,
                                                 bool cut) {
  TokenizedCsv out;
  TokenizeStatus status = CsvTokenizer<std::uint32_t>(bytes, max_rows, cut).run(out);
  if (status == TokenizeStatus::RecordTooLong) {
    // The first run left records and narrow ends behind; a fresh result keeps the second run from
    // appending to them.
    out = TokenizedCsv();
    status = CsvTokenizer<std::uint64_t>(bytes, max_rows, cut).run(out);
  }
  if (status == TokenizeStatus::Unclosed) return std::string(i18n::turkish::kUnclosedQuote);
  return out;
}

}  // namespace

std::variant<TokenizedCsv, std::string> tokenize_csv(std::string_view bytes, std::optional<std::uint64_t> max_rows) {
  return tokenize(bytes, max_rows, false);
}

// For bytes that may be only the start of a file: a quoted field still open at their end is kept
// with the text it has, where tokenize_csv fails. The last record may therefore be incomplete.
std::variant<TokenizedCsv, std::string> tokenize_csv_start(std::string_view bytes, std::uint64_t max_rows) {
  return tokenize(bytes, max_rows, true);
}

namespace detail {
// Goes straight to 64-bit ends, which tokenize reaches only when a record is too long for 31 bits.
std::variant<TokenizedCsv, std::string> tokenize_csv_wide(std::string_view bytes,
                                                          std::optional<std::uint64_t> max_rows) {
  TokenizedCsv out;
  if (CsvTokenizer<std::uint64_t>(bytes, max_rows).run(out) == TokenizeStatus::Unclosed) {
    return std::string(i18n::turkish::kUnclosedQuote);
  }
  return out;
}
}  // namespace detail

// Returns the offset just past the line end of the first record that is not blank, any blank lines
// before it included. Nothing is returned when that record may go on past the bytes, because a
// quoted field is open or no line end follows. No cell is built; only the boundaries have to agree
// with CsvTokenizer.
std::optional<std::size_t> first_record_end(std::string_view bytes) {
  const char* s = bytes.data();
  const std::size_t n = bytes.size();
  std::size_t p = 0;
  while (p < n) {
    const std::size_t record_start = p;
    std::size_t fields = 0;
    std::size_t q;
    for (;;) {
      ++fields;
      if (s[p] == '"') {
        std::size_t k = find_quote(s, p + 1, n);
        while (k + 1 < n && s[k + 1] == '"') k = find_quote(s, k + 2, n);
        if (k >= n) return std::nullopt;
        q = k + 1;
        // Text after the closing quotation mark belongs to the field.
        while (q < n && !is_delimiter(s[q])) ++q;
      } else {
        q = p;
        while (q < n && !is_delimiter(s[q])) ++q;
      }
      if (q >= n) return std::nullopt;
      p = q + 1;
      if (s[q] != ',') break;
      if (p == n) return std::nullopt;
    }
    if (s[q] == '\r' && p < n && s[p] == '\n') ++p;
    const std::size_t length = q - record_start;
    // The same rule for blank lines as in CsvTokenizer::run; if the two differed, the record
    // measured here would not be the first one stored there.
    const bool blank = fields == 1 && (length == 0 || (length == 2 && s[record_start] == '"'));
    if (!blank) return p;
  }
  return std::nullopt;
}

// Copies the cells, so the row can outlive the bytes and the arena.
CsvRow to_csv_row(const CsvRecords::Record& record) {
  CsvRow row;
  row.reserve(record.size());
  for (std::size_t j = 0; j < record.size(); ++j) row.emplace_back(record[j]);
  return row;
}

void record_views(const CsvRecords::Record& record, std::vector<std::string_view>& out) { record.views(out); }

HeaderNames take_header(CsvRecords& rows) {
  HeaderNames header;
  if (rows.empty()) return header;
  const CsvRecords::Record record = rows[0];
  ColumnNames::Builder names;
  names.reserve(record.size());
  for (std::size_t j = 0; j < record.size(); ++j) {
    const std::string_view cell = record[j];
    const std::string_view name = trim_white_space(cell);
    names.add(name);
    // The name is stored trimmed and the cell kept as written, so " stop_id" is known as stop_id
    // while its padding can still be reported.
    if (name.size() != cell.size()) header.padded.emplace_back(cell);
  }
  header.names = std::move(names).done();
  rows.pop_front();
  return header;
}

std::vector<std::string> row_to_trimmed_texts(CsvRow row) {
  for (std::string& cell : row) {
    std::string_view t = trim_white_space(cell);
    if (t.size() != cell.size()) cell = std::string(t);
  }
  return row;
}

// Returns the length to keep when a buffer may end inside a character. Looking three bytes back is
// enough, as a UTF-8 character has at most four: "caf" followed by a lone lead byte C3 gives 3,
// while a complete C3 A9 keeps all 5 bytes.
std::size_t partial_utf8_tail_cut(std::string_view buf) {
  std::size_t n = buf.size();
  for (std::size_t k = 1; k <= 3 && k <= n; ++k) {
    unsigned char b = static_cast<unsigned char>(buf[n - k]);
    if (b >= 0x80 && b <= 0xBF) continue;  // continuation byte: keep looking for the lead
    std::size_t need = (b >= 0xC2 && b <= 0xDF) ? 2 : (b >= 0xE0 && b <= 0xEF) ? 3 : (b >= 0xF0 && b <= 0xF4) ? 4 : 0;
    if (need <= k) return n;  // complete, ASCII or not a lead at all
    std::size_t pos = n - k;
    // The cut-off bytes must be a proper start of a character, and all before them valid.
    if (decode_utf8_lossy(buf, pos) != kReplacementChar || pos != n) return n;
    // A buffer with ill-formed bytes before the tail is left whole.
    return is_valid_utf8(buf.substr(0, n - k)) ? n - k : n;
  }
  return n;
}

void trim_partial_utf8_tail(std::string& buffer) { buffer.resize(partial_utf8_tail_cut(buffer)); }

// Counts lines, not records: a record whose quoted cell holds line breaks can count more than
// once. The empty piece after a final line end adds nothing, so "a\n\nb\n" gives 2.
std::uint64_t count_nonblank_lines(std::string_view text) {
  std::uint64_t count = 0;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t lf = text.find('\n', start);
    std::size_t end = lf == std::string_view::npos ? text.size() : lf;
    if (!trim_white_space(text.substr(start, end - start)).empty()) ++count;
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
  return count;
}

}  // namespace quellard::k1
