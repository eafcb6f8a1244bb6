#pragma once
// What the validators of the four large files share: reopening their entry in the archive, the streaming CSV
// record reader, the record loop and the CSV-level findings of a streamed file.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/column_names.hpp"
#include "core/notice_cap.hpp"
#include "core/notice.hpp"
#include "core/notice_sink.hpp"
#include "k1_parse/csv_findings.hpp"
#include "k1_parse/decompression_guard.hpp"
#include "k1_parse/k1.hpp"
#include "k1_parse/record_scanner.hpp"
#include "k1_parse/zip_reader.hpp"
#include "k2_file_validation/common/k2_notice.hpp"

namespace quellard::k2 {

// Where a column stands in a streamed file's header; none when the header lacks it.
using Position = std::optional<std::size_t>;

// The first position of `name` in `header`.
Position find_column(const ColumnNames& header, std::string_view name);
// The first position of each of `names` (all different), in one pass over the header: a header of millions of
// columns is read once, not once a name, and each of its columns looked up once.
std::vector<Position> find_columns(const ColumnNames& header, std::span<const std::string_view> names);

// The cell at `pos`; the empty text for an absent column or a short record.
inline std::string_view cell(std::span<const std::string> fields, Position pos) {
  return pos && *pos < fields.size() ? std::string_view(fields[*pos]) : std::string_view();
}

// Size of the reader's buffer over an archive entry.
inline constexpr std::size_t kStreamBufferSize = 65536;

// The first stray quotation mark of a record: its kind (i18n::turkish::kQuoteInUnquotedField or
// i18n::turkish::kTextAfterClosingQuote) and the first 40 characters of the field read so far.
struct QuoteAnomaly {
  std::string_view kind;
  std::string sample;
};

// An archive entry read through a decompression guard with K1's caps and a byte counter of this read alone.
class GuardedEntry final : public k1::EntryByteSource {
 public:
  GuardedEntry(k1::EntryByteSource& entry, std::uint64_t compressed_size)
      : guard_(entry, decompressed_, k1::GuardLimits{}, compressed_size) {}
  GuardedEntry(const GuardedEntry&) = delete;
  GuardedEntry& operator=(const GuardedEntry&) = delete;

  k1::ReadOutcome read(char* out, std::size_t capacity) override { return k1::read(guard_, out, capacity); }
  // The limit that stopped the read, if one did.
  const std::optional<k1::GuardTrip>& trip() const { return guard_.trip; }

 private:
  std::uint64_t decompressed_ = 0;
  k1::DecompressionGuard guard_;
};

// The text of a streamed file: the bytes K1 inflated and verified, or else its entry opened again from the feed
// bytes and guarded. Not movable: the reader points into the archive and the guard at the reader.
struct StreamedEntry {
  k1::ByteBuffer content;  // K1's bytes, taken over from the table; `reader` is then absent
  k1::ZipArchive archive;
  std::optional<k1::ZipEntryReader> reader;
  std::optional<GuardedEntry> guarded;
};

// Why a streamed entry could not be opened again: the form of its ARC_009 message and the reader's reason.
struct OpenFailure {
  std::string_view form;
  std::string reason;
};

// The text of `table`: the bytes K1 handed over with it (taken from the table, which is left without them), else
// its entry (by its entry name when K1 recorded one, else by its name) opened again over `feed`; or why the archive
// or the entry cannot be opened, for the ARC_009 notice.
std::variant<std::unique_ptr<StreamedEntry>, OpenFailure> open_streamed_entry(const k1::ParsedTable& table,
                                                                              std::string_view feed);

// `bytes` without a leading byte-order mark: K1 takes the header from the text after it, so every reader of a
// streamed file starts there, or a mark before a blank line or a quoted name would shift or split the header.
inline std::string_view streamed_text(std::string_view bytes) {
  return bytes.starts_with("\xEF\xBB\xBF") ? bytes.substr(3) : bytes;
}

// Reads CSV records one at a time from an archive entry or from bytes in memory, with RFC 4180 quoting and
// LF, CR or CRLF record ends. A read error ends the input like its end does; it is kept in `read_error`.
class CsvStreamReader {
 public:
  // A reader over `entry` through a buffer of its own; `byte_cap` caps the bytes taken in all, `row_cap` the data
  // records (the header record comes on top).
  CsvStreamReader(k1::EntryByteSource& entry, std::optional<std::uint64_t> byte_cap,
                  std::optional<std::uint64_t> row_cap);
  // A reader over borrowed bytes that outlive it; nothing is copied.
  CsvStreamReader(std::string_view bytes, std::optional<std::uint64_t> byte_cap, std::optional<std::uint64_t> row_cap);
  CsvStreamReader(const CsvStreamReader&) = delete;
  CsvStreamReader& operator=(const CsvStreamReader&) = delete;

  std::optional<QuoteAnomaly> anomaly;  // the first anomaly since the caller last took it
  bool unclosed_quote = false;          // the input (or an unended record) ended inside a quoted field
  // A record did not end within k1::kMaxRecordBytes: the reading stopped at it, and no record of it was returned.
  bool unended_record = false;
  bool truncated = false;                 // a cap stopped the reading
  std::uint64_t bytes_read = 0;           // bytes taken from the input, saturating
  std::uint64_t records_read = 0;         // records returned, saturating
  std::optional<std::string> read_error;  // the error of the read that ended the input

  // Bytes of the input taken by the records read so far.
  std::uint64_t taken() const { return consumed(); }

 private:
  friend bool read_csv_record(CsvStreamReader& reader, std::vector<std::string>& fields);
  bool refill();
  // The next byte without taking it, or -1 at the end of the input.
  int peek();
  // Bytes of the input taken so far.
  std::uint64_t consumed() const { return bytes_read - (filled_ - pos_); }
  void stop_at_unended_record(bool in_quotes);
  void note_anomaly(std::string_view kind, std::string_view field);

  k1::EntryByteSource* entry_ = nullptr;
  std::string_view memory_;
  std::optional<std::uint64_t> byte_cap_;
  std::optional<std::uint64_t> row_cap_;
  std::unique_ptr<char[]> storage_;
  const char* data_ = nullptr;
  std::size_t pos_ = 0;
  std::size_t filled_ = 0;
  bool ended_ = false;
};

// Reads the next record into `fields` (strings reused, the list cut to the record's field count); false at the
// end of the input, with `fields` empty.
bool read_csv_record(CsvStreamReader& reader, std::vector<std::string>& fields);

// Replaces every field that is not valid UTF-8 by its decoding with U+FFFD for each ill-formed part; true when
// some field was replaced.
bool repair_utf8(std::vector<std::string>& fields);

// Moves the reader's pending anomaly, if any, into the file's summary as one of record `line`.
void take_quote_anomaly(CsvStreamReader& reader, k1::QuoteAnomalies& summary, std::uint64_t line);

// The per-file state of the record loop that the end-of-file findings come from.
struct StreamedFileState {
  k1::QuoteAnomalies quotes;
  std::optional<k1::UnendedRecord> unended;    // the record that ended the reading early: too long, or never closed
  std::optional<std::uint64_t> repaired_line;  // the first record that was not valid UTF-8
  k1::WhitespaceTracker whitespace;
  std::optional<std::string> read_error;    // the error that ended the entry early
  std::optional<k1::GuardTrip> guard_trip;  // the limit behind it, when the guard stopped the read
};

// The record loop of a streamed file, one record at a time: blank records (one empty field) and the first other
// record, the header, are skipped; each further record is repaired to UTF-8, its quote anomaly taken into the
// file's state, and handed on with its line. The first data record has line 2.
class RecordLoop {
 public:
  explicit RecordLoop(std::size_t initial_capacity) { fields_.reserve(initial_capacity); }

  // Reads the next record of `reader`, calling on_record(std::span<const std::string> fields, std::uint64_t line)
  // for a data record; false at the end of the reader's input.
  template <class OnRecord>
  bool step(CsvStreamReader& reader, StreamedFileState& state, OnRecord&& on_record) {
    if (!read_csv_record(reader, fields_)) return false;
    record_line_ = header_seen_ ? line_ : 1;
    if (fields_.size() == 1 && fields_[0].empty()) return true;
    if (!header_seen_) {
      header_seen_ = true;
      return true;
    }
    if (repair_utf8(fields_) && !state.repaired_line) state.repaired_line = line_;
    take_quote_anomaly(reader, state.quotes, line_);
    on_record(std::span<const std::string>(fields_), line_);
    ++line_;
    return true;
  }

  // True once the header is read: the records from here on are data records.
  bool past_header() const { return header_seen_; }

  // The line of a data record that the caller read on its own, past the header; the loop counts it as its own.
  std::uint64_t take_line() {
    record_line_ = line_;
    return line_++;
  }

  // Notes the record that ended `reader`'s input early, if one did; `reader` is the one whose input ended.
  void finish(const CsvStreamReader& reader, StreamedFileState& state) {
    // Only the last record can hold a quote that never closes; a record too long to read is never returned.
    if (reader.unended_record) record_line_ = header_seen_ ? line_ : 1;
    if (reader.unclosed_quote || reader.unended_record) {
      state.unended = k1::UnendedRecord{.line = record_line_, .open_quote = reader.unclosed_quote};
    }
  }

 private:
  std::vector<std::string> fields_;
  std::uint64_t line_ = 2;
  std::uint64_t record_line_ = 1;  // of the record read last; a blank one has the line of the record after it
  bool header_seen_ = false;
};

// Reads every record through a RecordLoop, handing each data record to
// on_record(std::span<const std::string> fields, std::uint64_t line).
template <class OnRecord>
void run_record_loop(CsvStreamReader& reader, std::size_t initial_capacity, StreamedFileState& state,
                     OnRecord&& on_record) {
  RecordLoop loop(initial_capacity);
  while (loop.step(reader, state, on_record)) {
  }
  loop.finish(reader, state);
}

// Streams the whole entry through run_record_loop with the byte cap of `byte_budget`, then spends the budget and
// keeps a read failure in `state`.
template <class OnRecord>
void stream_entry(StreamedEntry& entry, std::uint64_t* byte_budget, std::size_t initial_capacity,
                  StreamedFileState& state, OnRecord&& on_record);

// The budget less the bytes read, never below 0.
inline void spend_byte_budget(std::uint64_t* byte_budget, std::uint64_t bytes_read) {
  if (byte_budget) *byte_budget = *byte_budget > bytes_read ? *byte_budget - bytes_read : 0;
}

// The reader's byte cap for a validator given `byte_budget`: its value, else no limit in practice.
inline std::uint64_t byte_cap_from_budget(const std::uint64_t* byte_budget) {
  return byte_budget ? *byte_budget : UINT64_MAX;
}

template <class OnRecord>
void stream_entry(StreamedEntry& entry, std::uint64_t* byte_budget, std::size_t initial_capacity,
                  StreamedFileState& state, OnRecord&& on_record) {
  std::optional<CsvStreamReader> from_archive;
  std::optional<CsvStreamReader> from_memory;
  const std::uint64_t byte_cap = byte_cap_from_budget(byte_budget);
  CsvStreamReader& reader = entry.guarded
                                ? from_archive.emplace(*entry.guarded, byte_cap, std::nullopt)
                                : from_memory.emplace(streamed_text(entry.content.view()), byte_cap, std::nullopt);
  run_record_loop(reader, initial_capacity, state, on_record);
  spend_byte_budget(byte_budget, reader.bytes_read);
  if (reader.read_error && entry.guarded) {
    state.read_error = std::move(reader.read_error);
    state.guard_trip = entry.guarded->trip();
  }
}

// ---- CSV-level findings of a streamed file, raised into its reader's sink (entity type File, entity id and file
// the sink's file) ----

// ARC_009: the entry could not be opened again; the failure comes from open_streamed_entry.
void add_reopen_failure(NoticeSink& findings, const OpenFailure& failure);
// The record that cut the file short (a quote that never closed, a record too long to read); a read that failed
// first is reported as such instead.
inline std::optional<k1::UnendedRecord> unended_record(const StreamedFileState& state) {
  return state.read_error ? std::nullopt : state.unended;
}

// ARC_013: the entry's bytes could not be read to the end (damaged data, CRC mismatch, guard limit); `trip` is the
// guard's, when a limit stopped the read.
void add_read_failure(NoticeSink& findings, std::string_view error, const std::optional<k1::GuardTrip>& trip);
// The ARC_013 of a file whose entry could not be read to its end (an unclosed quote is then an artefact of the cut).
void add_read_end(NoticeSink& findings, const StreamedFileState& state);
// ARC_012 when the record's field count differs from the header's (severity INFO for fewer fields); past the cap
// the finding is folded into the last one of its file and severity, as `k1::fold_field_counts` has the sink do.
void add_field_count(NoticeSink& findings, std::uint64_t line, std::size_t field_count, std::size_t header_count);
// ARC_034: the record repeats the header row.
void add_repeated_header(NoticeSink& findings, std::uint64_t line);
// True when every field is empty after trimming (the test of ARC_018).
bool is_blank_record(std::span<const std::string> fields);
// ARC_018: the record holds nothing but separators and white space.
void add_blank_record(NoticeSink& findings, std::uint64_t line);
// The first control, private-use or U+FFF0..U+FFFF character of the fields (TAB, LF, VT, FF and CR excepted).
std::optional<char32_t> find_problem_character(std::span<const std::string> fields);
// The same of one text.
std::optional<char32_t> find_problem_character(std::string_view text);
// ARC_021 for the character `c`.
void add_problem_character(NoticeSink& findings, std::uint64_t line, char32_t c);
// ARC_021 with U+FFFD when record `line` is the first whose bytes were repaired: the readers that do not look for
// problem characters still never alter a text silently.
void add_repaired_text(NoticeSink& findings, const StreamedFileState& state, std::uint64_t line);
// The first TAB, LF or CR byte of the fields.
std::optional<char> find_tab_or_line_break(std::span<const std::string> fields);
// ARC_030 for the byte `c` (TAB, LF or CR).
void add_tab_or_line_break(NoticeSink& findings, std::uint64_t line, char c);
// ARC_030 for the first record of a file with a TAB, LF or CR in a field; `reported` keeps it to one per file. A line
// break inside quotes joins lines into one record, so no streamed reader may pass over it in silence.
void add_first_line_break(NoticeSink& findings, bool& reported, std::uint64_t line,
                          std::span<const std::string> fields);
// DQ_016 and ARC_033 come from k1::add_whitespace_summary and k1::add_unescaped_quotes.

// ARC_013 for a record that did not end: at the line where its quote opened that never closed, or where it began
// when it ran past 16 MiB outside quotes.
void add_unended_record(NoticeSink& findings, const k1::UnendedRecord& record);

// What a streamed validator returns for a file with a record that did not end: every record from there on is one
// cut-off field, so the file is left out as unreadable (as a small file the tokenizer rejects), with ARC_013 as its
// only finding and nothing built on the records read before.
template <class Result>
Result unreadable_file_result(std::string_view file, const k1::UnendedRecord& record) {
  Result result;
  NoticeSink findings(common::kK2Findings, result.notices, file);
  add_unended_record(findings, record);
  result.unavailable = true;
  return result;
}

}  // namespace quellard::k2
