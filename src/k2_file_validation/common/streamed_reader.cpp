/*
 * Streams large CSV files one record at a time and turns what goes wrong on the way into notices.
 * Text comes either from bytes already in memory or from an archive entry opened again behind a
 * decompression guard; both feed the same reader, whose refill step exposes one window of bytes at
 * a time. The record function walks that window with K1's record rules and leaves anomalies,
 * cut-offs and errors in the reader's public fields. The caller has to collect a pending quote
 * anomaly after each record, since only the first is held. The remaining functions test a record's
 * fields or raise one finding on the sink's file.
 */
#include "k2_file_validation/common/streamed_reader.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include <boost/unordered/unordered_flat_map.hpp>
#include <fmt/format.h>

#include "core/text.hpp"
#include "core/text_hash.hpp"
#include "i18n/turkish_values.hpp"
#include "k1_parse/text_checks.hpp"
#include "k2_file_validation/common/k2_notice.hpp"

namespace quellard::k2 {

namespace {

// Comparing against UINT64_MAX - a keeps the test itself from wrapping: for a = UINT64_MAX - 1 and
// b = 2, 2 > 1 holds and the result stays at UINT64_MAX.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; }

// A finding on the sink's file as a whole, or on one of its records, worded in `form` (the rule code, or code "."
// form) from `args`.
Notice* add_file_finding(NoticeSink& findings, std::string_view form, std::optional<std::uint64_t> line,
                         std::optional<std::string_view> field, LazyText observed,
                         std::initializer_list<MessageArgs::Arg> args = {}) {
  // A form without a dot is its own rule: find gives npos and substr keeps it all, so "ARC_034"
  // stays whole while "ARC_030.tab" becomes "ARC_030".
  return findings.add({.rule = form.substr(0, form.find('.')),
                       .entity_type = EntityType::File,
                       .entity_id = std::string(findings.file()),
                       .line = line,
                       .field = field,
                       .observed = observed,
                       .form = form,
                       .args = std::span<const MessageArgs::Arg>(args.begin(), args.size())});
}

// 0x09 to 0x0D fall between the first two ranges and so pass. The last range takes in U+FFFD, so
// text that already holds a replacement character is reported too.
bool is_problem_character(char32_t c) {
  return c <= 0x08 || (c >= 0x0E && c <= 0x1F) || c == 0x7F || (c >= 0xE000 && c <= 0xF8FF) ||
         (c >= 0xFFF0 && c <= 0xFFFF);
}

}  // namespace

// Maps each name to its index in the result, then walks the header until nothing is left to find.
// The names must differ: try_emplace keeps the first index of a repeated name, and the later one
// would stay without a position.
std::vector<Position> find_columns(const ColumnNames& header, std::span<const std::string_view> names) {
  std::vector<Position> found(names.size());
  boost::unordered_flat_map<std::string_view, std::size_t, TextHasher, TextEqual> wanted;
  for (std::size_t k = 0; k < names.size(); ++k) wanted.try_emplace(names[k], k);
  std::size_t left = wanted.size();
  for (std::size_t i = 0; i < header.size() && left != 0; ++i) {
    const auto it = wanted.find(header[i]);
    // A column already found keeps its first position: for the header a,b,a the name a gives 0,
    // not 2. Skipping here also keeps `left` from being counted down twice for one name.
    if (it == wanted.end() || found[it->second]) continue;
    found[it->second] = i;
    --left;
  }
  return found;
}

Position find_column(const ColumnNames& header, std::string_view name) {
  return find_columns(header, std::span<const std::string_view>(&name, 1))[0];
}

std::variant<std::unique_ptr<StreamedEntry>, OpenFailure> open_streamed_entry(const k1::ParsedTable& table,
                                                                              std::string_view feed) {
  if (table.content) {
    auto entry = std::make_unique<StreamedEntry>();
    // `guarded` stays empty on this path, which is how stream_entry knows to read from `content`.
    entry->content = std::move(*table.content);
    return entry;
  }
  auto opened = k1::ZipArchive::open(feed);
  if (auto* reason = std::get_if<std::string>(&opened)) {
    return OpenFailure{"ARC_009.reopen", *reason};
  }
  auto entry = std::make_unique<StreamedEntry>();
  // The archive must be in its final place before an entry is opened, because the reader points
  // into it. The heap-allocated StreamedEntry keeps those addresses fixed when the pointer is
  // returned.
  entry->archive = std::move(std::get<k1::ZipArchive>(opened));
  const std::string& name = table.entry_name ? *table.entry_name : table.name;
  const auto index = entry->archive.find(name);
  if (!index) return OpenFailure{"ARC_009.no_entry", std::string()};
  auto reader = entry->archive.open_entry(*index);
  if (auto* reason = std::get_if<std::string>(&reader)) {
    return OpenFailure{"ARC_009.entry", *reason};
  }
  entry->reader.emplace(std::move(std::get<k1::ZipEntryReader>(reader)));
  // The guard refers to the reader inside `entry`, so the reader has to be emplaced first.
  entry->guarded.emplace(*entry->reader, entry->archive.entry(*index).compressed_size);
  return entry;
}

CsvStreamReader::CsvStreamReader(k1::EntryByteSource& entry, std::optional<std::uint64_t> byte_cap,
                                 std::optional<std::uint64_t> row_cap)
    : entry_(&entry), byte_cap_(byte_cap), row_cap_(row_cap), storage_(new char[kStreamBufferSize]()) {
  data_ = storage_.get();
}

CsvStreamReader::CsvStreamReader(std::string_view bytes, std::optional<std::uint64_t> byte_cap,
                                 std::optional<std::uint64_t> row_cap)
    : memory_(bytes), byte_cap_(byte_cap), row_cap_(row_cap) {
  // `filled_` is still 0, so even bytes in memory become readable only through the first refill,
  // where the byte cap is applied.
  data_ = bytes.data();
}

// Replaces the window and resets `pos_`, so call it only when the window is used up, or unread
// bytes are lost. True means at least one new byte; once false, `ended_` keeps it false.
bool CsvStreamReader::refill() {
  if (ended_) return false;
  // The cap is checked before the input is asked for more, so an input exactly as long as the cap
  // is also marked truncated when the next byte is wanted.
  if (byte_cap_ && bytes_read >= *byte_cap_) {
    truncated = true;
    ended_ = true;
    return false;
  }
  const std::uint64_t allowed = byte_cap_ ? *byte_cap_ - bytes_read : UINT64_MAX;
  std::size_t got = 0;
  if (entry_) {
    const std::size_t ask = static_cast<std::size_t>(std::min<std::uint64_t>(kStreamBufferSize, allowed));
    k1::ReadOutcome r = entry_->read(storage_.get(), ask);
    if (r.error) read_error = std::move(r.error);
    // A failed read counts as no bytes, which ends the input just below.
    got = r.error ? 0 : r.count;
  } else {
    // The whole span is one refill: the bytes are already in memory.
    got = static_cast<std::size_t>(std::min<std::uint64_t>(memory_.size(), allowed));
    memory_ = memory_.substr(got);
  }
  if (got == 0) {
    ended_ = true;
    return false;
  }
  // `memory_` has already moved past the bytes handed out, so stepping back by `got` finds their
  // start. With 100 bytes and a cap of 30, the window is the first 30 and `memory_` holds the
  // other 70.
  if (!entry_) data_ = memory_.data() - got;
  // These three values change together so that consumed() is the same before and after a refill:
  // with 65536 bytes used up and 1000 new ones, 66536 - (1000 - 0) is still 65536. The record
  // bound relies on this.
  bytes_read = saturating_add(bytes_read, got);
  pos_ = 0;
  filled_ = got;
  return true;
}

// Gives up on the record and drains the input, so the next read finds nothing. An error met while
// draining lands in `read_error`, which unended_record() lets take precedence over the cut-off
// record.
void CsvStreamReader::stop_at_unended_record(bool in_quotes) {
  unended_record = true;
  unclosed_quote = unclosed_quote || in_quotes;
  // What is left of an archive entry is inflated only to verify it: a damaged entry is reported as such.
  pos_ = filled_;
  while (refill()) pos_ = filled_;
}

// May refill, which overwrites the archive buffer, so pointers into the window must not be used
// after it. The unsigned cast keeps the byte 0xFF apart from the -1 of the end.
int CsvStreamReader::peek() {
  if (pos_ == filled_ && !refill()) return -1;
  return static_cast<unsigned char>(data_[pos_]);
}

void CsvStreamReader::note_anomaly(std::string_view kind, std::string_view field) {
  // Later anomalies are dropped until take_quote_anomaly empties the slot.
  if (!anomaly) anomaly = QuoteAnomaly{kind, k1::first_chars(field, k1::kSampleChars)};
}

// Alternates between copying a run of plain bytes and putting one deciding byte through
// k1::record_step, until a record end or the end of the input. Every return of false leaves
// `fields` empty; the reader's flags tell why.
bool read_csv_record(CsvStreamReader& r, std::vector<std::string>& fields) {
  // The extra one is the header: a cap of 5 lets 6 records through and the seventh call stops.
  // Blank records count in `records_read` as well.
  if (r.row_cap_ && r.records_read >= saturating_add(*r.row_cap_, 1)) {
    r.truncated = true;
    fields.clear();
    return false;
  }
  if (fields.empty()) {
    fields.emplace_back();
  } else {
    fields[0].clear();
  }
  std::size_t j = 0;
  k1::RecordState state = k1::RecordState::FieldStart;
  bool started = false;
  // Strings of the previous record are cleared only as their field is reached, which keeps their
  // capacity. Those beyond `j` hold old text until the final resize cuts them off.
  auto next_field = [&] {
    ++j;
    if (j < fields.size()) {
      fields[j].clear();
    } else {
      fields.emplace_back();
    }
  };
  const std::uint64_t record_start = r.consumed();

  for (;;) {
    const std::uint64_t taken = r.consumed() - record_start;
    if (k1::past_record_bound(taken, state)) {
      r.stop_at_unended_record(state == k1::RecordState::Quoted);
      fields.clear();
      return false;
    }
    if (r.pos_ == r.filled_ && !r.refill()) {
      if (state == k1::RecordState::Quoted) r.unclosed_quote = true;
      // Tells the plain end of the input from a last record without a line end: "a," still yields
      // two fields, "a" and an empty one, while an input that ended with a line break yields
      // nothing more.
      if (!started) {
        fields.clear();
        return false;
      }
      break;
    }
    const char* p = r.data_ + r.pos_;
    // No record is taken past the bound: a field of 500 MB costs the reader what one of 16 MiB does.
    const char* end = p + std::min<std::uint64_t>(r.filled_ - r.pos_,
                                                  k1::kMaxRecordBytes - std::min(taken, k1::kMaxRecordBytes));
    // Runs of text are taken whole; the rule is asked about the byte that ends one.
    const char* q = p;
    // Inside quotes only a quotation mark can matter, so separators and line breaks are copied
    // along with the text. After a quote within quotes no run is taken, because the very next byte
    // decides what that quote meant.
    if (state == k1::RecordState::Quoted) {
      const void* quote = std::memchr(p, '"', static_cast<std::size_t>(end - p));
      q = quote ? static_cast<const char*>(quote) : end;
    } else if (state != k1::RecordState::QuoteInQuotes) {
      while (q < end && k1::record_byte(*q) == k1::RecordByte::Text) ++q;
    }
    if (q != p) {
      fields[j].append(p, static_cast<std::size_t>(q - p));
      r.pos_ += static_cast<std::size_t>(q - p);
      started = true;
      // Once text has been taken the field counts as unquoted, so a later quotation mark cannot
      // open it.
      if (state == k1::RecordState::FieldStart) state = k1::RecordState::Unquoted;
      continue;
    }
    const char c = *p;
    ++r.pos_;
    started = true;
    const k1::RecordStep step = k1::record_step(state, c);
    state = step.next;
    switch (step.action) {
      case k1::RecordAction::Text: fields[j].push_back(c); break;
      case k1::RecordAction::Skip: break;
      case k1::RecordAction::EndField: next_field(); break;
      case k1::RecordAction::StrayQuote:
        // Noted before the mark is appended, so the sample shows the field up to the stray quote.
        r.note_anomaly(i18n::turkish::kQuoteInUnquotedField, fields[j]);
        fields[j].push_back('"');
        break;
      case k1::RecordAction::DoubledQuote: fields[j].push_back('"'); break;
      case k1::RecordAction::TextAfterQuote:
        r.note_anomaly(i18n::turkish::kTextAfterClosingQuote, fields[j]);
        fields[j].push_back(c);
        break;
      case k1::RecordAction::EndRecord:
        // The LF of a CRLF may be the first byte of the next window, so peek refills if needed.
        // Left in place, it would be read as an extra blank record.
        if (c == '\r' && r.peek() == '\n') ++r.pos_;
        fields.resize(j + 1);
        r.records_read = saturating_add(r.records_read, 1);
        return true;
    }
  }
  fields.resize(j + 1);
  r.records_read = saturating_add(r.records_read, 1);
  return true;
}

bool repair_utf8(std::vector<std::string>& fields) {
  bool repaired = false;
  for (std::string& f : fields) {
    if (is_valid_utf8(f)) continue;
    f = utf8_lossy(f);
    repaired = true;
  }
  return repaired;
}

// Call it after each record and before the next read, or the anomaly is filed under a later line
// and hides that record's own.
void take_quote_anomaly(CsvStreamReader& reader, k1::QuoteAnomalies& summary, std::uint64_t line) {
  if (!reader.anomaly) return;
  k1::note_quote_anomaly(summary, line, reader.anomaly->kind, reader.anomaly->sample);
  reader.anomaly.reset();
}

void add_reopen_failure(NoticeSink& findings, const OpenFailure& failure) {
  add_file_finding(findings, failure.form, std::nullopt, std::nullopt, std::nullopt, {{"reason", failure.reason}});
}

void add_read_failure(NoticeSink& findings, std::string_view error, const std::optional<k1::GuardTrip>& trip) {
  if (!trip) {
    add_file_finding(findings, "ARC_013.read_error", std::nullopt, std::nullopt, std::string(error));
    return;
  }
  const std::string value = std::to_string(trip->value), cap = std::to_string(trip->cap);
  if (trip->kind == k1::GuardTrip::Kind::Ratio) {
    const std::string ratio = std::to_string(trip->ratio);
    add_file_finding(findings, "ARC_013.ratio", std::nullopt, std::nullopt, std::string(error),
                     {{"ratio", ratio}, {"value", value}, {"cap", cap}});
  } else {
    add_file_finding(findings, trip->kind == k1::GuardTrip::Kind::EntryCap ? "ARC_013.entry_cap" : "ARC_013.total_cap",
                     std::nullopt, std::nullopt, std::string(error), {{"value", value}, {"cap", cap}});
  }
}

void add_read_end(NoticeSink& findings, const StreamedFileState& state) {
  if (state.read_error) add_read_failure(findings, *state.read_error, state.guard_trip);
}

void add_field_count(NoticeSink& findings, std::uint64_t line, std::size_t field_count, std::size_t header_count) {
  k1::add_field_count(findings, findings.file(), line, field_count, header_count);
}

void add_repeated_header(NoticeSink& findings, std::uint64_t line) {
  add_file_finding(findings, "ARC_034", line, std::nullopt, std::nullopt, {{"row_line", std::to_string(line)}});
}

// Wider than the blank test of RecordLoop, which skips only a single empty field: a record of "  "
// and "" is blank here. An empty list counts as blank too.
bool is_blank_record(std::span<const std::string> fields) {
  return std::all_of(fields.begin(), fields.end(), [](const std::string& f) { return trim_white_space(f).empty(); });
}

void add_blank_record(NoticeSink& findings, std::uint64_t line) {
  add_file_finding(findings, "ARC_018", line, std::nullopt, std::nullopt, {{"row_line", std::to_string(line)}});
}

std::optional<char32_t> find_problem_character(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto b = static_cast<unsigned char>(text[pos]);
    if (b < 0x80) {
      ++pos;
      if (is_problem_character(b)) return static_cast<char32_t>(b);
      continue;
    }
    // Nothing else advances `pos` for bytes from 0x80 up; the loop relies on the decoder to move
    // it.
    const char32_t c = decode_utf8_lossy(text, pos);
    if (is_problem_character(c)) return c;
  }
  return std::nullopt;
}

std::optional<char32_t> find_problem_character(std::span<const std::string> fields) {
  for (const std::string& f : fields) {
    if (auto c = find_problem_character(std::string_view(f))) return c;
  }
  return std::nullopt;
}

void add_problem_character(NoticeSink& findings, std::uint64_t line, char32_t c) {
  const std::string code = "U+" + fmt::format("{:04X}", static_cast<std::uint32_t>(c));
  add_file_finding(findings, "ARC_021", line, std::nullopt, code);
}

void add_repaired_text(NoticeSink& findings, const StreamedFileState& state, std::uint64_t line) {
  // An unset `repaired_line` equals no line, so a file without repairs raises nothing.
  if (state.repaired_line == line) add_problem_character(findings, line, kReplacementChar);
}

std::optional<char> find_tab_or_line_break(std::span<const std::string> fields) {
  for (const std::string& f : fields) {
    if (const auto c = k1::find_tab_or_line_break(std::string_view(f))) return c;
  }
  return std::nullopt;
}

void add_tab_or_line_break(NoticeSink& findings, std::uint64_t line, char c) {
  // The cast to unsigned char comes first so that a negative char would not be widened into a long
  // hexadecimal number. TAB gives U+0009.
  const std::string code = "U+" + fmt::format("{:04X}", static_cast<unsigned>(static_cast<unsigned char>(c)));
  add_file_finding(findings,
                   c == '\t'   ? "ARC_030.tab"
                   : c == '\n' ? "ARC_030.lf"
                               : "ARC_030.cr",
                   line, std::nullopt, code);
}

void add_first_line_break(NoticeSink& findings, bool& reported, std::uint64_t line,
                          std::span<const std::string> fields) {
  // Checked before the scan, so after the first hit the fields of later records are not searched.
  if (reported) return;
  const auto c = find_tab_or_line_break(fields);
  if (!c) return;
  reported = true;
  add_tab_or_line_break(findings, line, *c);
}

void add_unended_record(NoticeSink& findings, const k1::UnendedRecord& record) {
  const std::string_view error = record.open_quote ? i18n::turkish::kUnclosedQuote : i18n::turkish::kRecordTooLong;
  // The sink returns null when its cap only counts the finding, hence the test of `n` before a
  // detail is set.
  Notice* n = add_file_finding(findings, record.open_quote ? "ARC_013.record" : "ARC_013.record_too_long", record.line,
                               std::nullopt, std::string(error));
  // The catalogues word the unclosed quote; a record too long to read has texts of its own.
  if (n && !record.open_quote) n->set_detail("message_variant", "record_too_long");
}

}  // namespace quellard::k2
