#pragma once
// The record borders of CSV bytes by the rules of the streamed readers, without reading the fields.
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

// Walks the records of a buffer by the reader's rules: fields may be quoted, a quoted field may hold line breaks,
// and a record ends at an unquoted LF, CR or CRLF.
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
    bool in_quotes = false;
    std::size_t p = pos_;
    while (true) {
      if (in_quotes) {
        const void* q = std::memchr(b_.data() + p, '"', b_.size() - p);
        if (!q) return finish(r, b_.size(), b_.size(), true);
        const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(q) - b_.data());
        if (at + 1 < b_.size() && b_[at + 1] == '"') {
          p = at + 2;
          continue;
        }
        // The quote closes the field; whatever follows is read outside quotes.
        in_quotes = false;
        p = at + 1;
        continue;
      }
      while (p < b_.size() && !is_special(b_[p])) ++p;
      if (p == b_.size()) return finish(r, p, p, false);
      const char c = b_[p];
      if (c == '\n') return finish(r, p, p + 1, false);
      if (c == '\r') return finish(r, p, p + 1 < b_.size() && b_[p + 1] == '\n' ? p + 2 : p + 1, false);
      // A quotation mark opens a quoted field only at the start of a field.
      if (p == r.start || b_[p - 1] == ',') in_quotes = true;
      ++p;
    }
  }

 private:
  static bool is_special(char c) { return c == '"' || c == '\n' || c == '\r'; }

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
