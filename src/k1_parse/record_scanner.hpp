#pragma once
// The record borders of CSV bytes by the rules of the streamed readers, without reading the fields.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

namespace quellard::k1 {

// A record is bounded as the header is: one that has not ended within this many bytes makes the file unreadable,
// and no reader holds more of it.
inline constexpr std::size_t kMaxRecordBytes = std::size_t{16} << 20;

// A record that did not end: within kMaxRecordBytes, or before the end of the text because a quoted field of it
// never closed. The line where it began (the header's being 1), and whether a quoted field was still open.
struct UnendedRecord {
  std::uint64_t line = 0;
  bool open_quote = false;
};

// The one rule of record borders that every streamed reader follows, as a state table: fields may be quoted, a
// quoted field may hold commas and line breaks, a doubled quote inside quotes is one quote of text, and a record
// ends at an LF, a CR or a CRLF outside quotes.

// The bytes the rule tells apart; every other byte is field text.
enum class RecordByte : std::uint8_t { Text, Comma, Quote, LineFeed, CarriageReturn };

inline constexpr std::array<RecordByte, 256> kRecordByteClass = [] {
  std::array<RecordByte, 256> t{};
  t[static_cast<unsigned char>(',')] = RecordByte::Comma;
  t[static_cast<unsigned char>('"')] = RecordByte::Quote;
  t[static_cast<unsigned char>('\n')] = RecordByte::LineFeed;
  t[static_cast<unsigned char>('\r')] = RecordByte::CarriageReturn;
  return t;
}();

inline constexpr RecordByte record_byte(char c) { return kRecordByteClass[static_cast<unsigned char>(c)]; }

// Where a reading stands within a record.
enum class RecordState : std::uint8_t {
  FieldStart,     // a quote here opens a quoted field
  Unquoted,       // in a field's text outside quotes
  Quoted,         // inside quotes: only a quote matters
  QuoteInQuotes,  // past a quote inside quotes: the next byte tells whether it closed the field or is doubled
};

// What a byte does to the record being read.
enum class RecordAction : std::uint8_t {
  Text,            // the byte is field text
  Skip,            // a quote that opens a quoted field, or one inside quotes whose meaning the next byte tells
  EndField,        // the comma ends the field
  StrayQuote,      // a quote inside unquoted text: kept as text, and an anomaly
  DoubledQuote,    // the second quote of a pair inside quotes: one quote of text
  TextAfterQuote,  // text right after a closing quote: kept as text of the same field, and an anomaly
  EndRecord,       // an LF, or a CR whose LF, if it comes next, belongs to the same end
};

struct RecordStep {
  RecordState next;
  RecordAction action;
};

// The rule, by state and byte class (Text, Comma, Quote, LineFeed, CarriageReturn). The end of the input ends the
// record too; it is unclosed when it comes in the state Quoted.
inline constexpr std::array<std::array<RecordStep, 5>, 4> kRecordRule = [] {
  using S = RecordState;
  using A = RecordAction;
  constexpr RecordStep text{S::Unquoted, A::Text};
  constexpr RecordStep comma{S::FieldStart, A::EndField};
  constexpr RecordStep end{S::FieldStart, A::EndRecord};
  constexpr RecordStep quoted{S::Quoted, A::Text};
  std::array<std::array<RecordStep, 5>, 4> t{};
  t[static_cast<int>(S::FieldStart)] = {{text, comma, {S::Quoted, A::Skip}, end, end}};
  t[static_cast<int>(S::Unquoted)] = {{text, comma, {S::Unquoted, A::StrayQuote}, end, end}};
  t[static_cast<int>(S::Quoted)] = {{quoted, quoted, {S::QuoteInQuotes, A::Skip}, quoted, quoted}};
  t[static_cast<int>(S::QuoteInQuotes)] = {
      {{S::Unquoted, A::TextAfterQuote}, comma, {S::Quoted, A::DoubledQuote}, end, end}};
  return t;
}();

inline constexpr RecordStep record_step(RecordState state, char c) {
  return kRecordRule[static_cast<int>(state)][static_cast<int>(record_byte(c))];
}

// Whether a record of which `taken` bytes are read, in `state`, may not go on: it has not ended within
// kMaxRecordBytes. The byte after a quote inside quotes is still read, since it tells what the quote was.
inline constexpr bool past_record_bound(std::uint64_t taken, RecordState state) {
  return taken >= kMaxRecordBytes && state != RecordState::QuoteInQuotes;
}

// Walks the records of a buffer by the rule above, without reading the fields.
class RecordScanner {
 public:
  struct Record {
    std::size_t start = 0;
    std::size_t content_end = 0;  // where the terminator starts
    std::size_t next = 0;         // where the next record starts
    bool blank = false;           // the reader yields one empty field for it
    bool unclosed = false;        // the buffer ended inside a quoted field of it
  };

  RecordScanner(std::string_view bytes, std::size_t from) : b_(bytes), pos_(from) {}

  // The next record, or false at the end of the buffer.
  bool next(Record& r) {
    if (pos_ >= b_.size()) return false;
    r.start = pos_;
    RecordState state = RecordState::FieldStart;
    std::size_t p = pos_;
    while (p < b_.size()) {
      if (state == RecordState::Quoted) {
        const void* q = std::memchr(b_.data() + p, '"', b_.size() - p);
        if (!q) break;
        p = static_cast<std::size_t>(static_cast<const char*>(q) - b_.data());
      } else {
        const std::size_t from = p;
        while (p < b_.size() && !ends_text_run(b_[p])) ++p;
        // Outside quotes, text and commas lead to a state that their last byte alone decides.
        if (p != from) state = record_step(state, b_[p - 1]).next;
        if (p == b_.size()) break;
      }
      const RecordStep step = record_step(state, b_[p]);
      if (step.action == RecordAction::EndRecord) {
        const bool crlf = b_[p] == '\r' && p + 1 < b_.size() && b_[p + 1] == '\n';
        return finish(r, p, p + (crlf ? 2 : 1), false);
      }
      state = step.next;
      ++p;
    }
    return finish(r, b_.size(), b_.size(), state == RecordState::Quoted);
  }

 private:
  // Quotes and line ends; commas only matter to the byte after them.
  static bool ends_text_run(char c) {
    const RecordByte k = record_byte(c);
    return k != RecordByte::Text && k != RecordByte::Comma;
  }

  bool finish(Record& r, std::size_t content_end, std::size_t next, bool unclosed) {
    r.content_end = content_end;
    r.next = next;
    r.unclosed = unclosed;
    const std::string_view content = b_.substr(r.start, content_end - r.start);
    r.blank = content.empty() || content == "\"\"" || (unclosed && content == "\"");
    pos_ = next;
    return true;
  }

  std::string_view b_;
  std::size_t pos_;
};

// Whether every record of `b` is a line: without quotation marks and CRs every LF ends a record and nothing else
// does, so a scan can count line feeds in bulk.
inline bool records_are_lines(std::string_view b) {
  return !std::memchr(b.data(), '"', b.size()) && !std::memchr(b.data(), '\r', b.size());
}

// Where the records after the header start, the header being the first record from `from` that is not blank, as
// every reader of the file takes it; none when there is no header or it has no terminator (nothing follows it).
inline std::optional<std::size_t> records_after_header(std::string_view b, std::size_t from) {
  RecordScanner scan(b, from);
  RecordScanner::Record r;
  do {
    if (!scan.next(r)) return std::nullopt;
  } while (r.blank);
  if (r.next == r.content_end) return std::nullopt;
  return r.next;
}

}  // namespace quellard::k1
