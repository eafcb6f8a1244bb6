#pragma once
// The fast reading of a streamed file held in memory: a line that is a plain record is split where it stands,
// and only the other records go through the record reader.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "k2_file_validation/common/streamed_reader.hpp"

namespace quellard::k2 {

// A line longer than this is left to the record reader.
inline constexpr std::size_t kMaxPlainLine = 4096;

// The cell at `pos` of a record split in place; the empty text for an absent column or a short record.
inline std::string_view cell(std::span<const std::string_view> fields, Position pos) {
  return pos && *pos < fields.size() ? fields[*pos] : std::string_view();
}

// The fields of one line without its line end, as the record reader would take them, when the line is a record of
// exactly `fields.size()` fields that no CSV-level check speaks of: printable, valid UTF-8 without a character of
// ARC_021, and quoted only around a whole field without quotes in it. False otherwise.
bool split_plain_line(std::string_view line, std::span<std::string_view> fields);

// The lines of `text` that hold anything but their line end: no more records can begin in it.
inline std::size_t lines_with_content(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t newline = text.find('\n', at);
    const std::size_t end = newline == std::string_view::npos ? text.size() : newline;
    if (end > at && !(end == at + 1 && text[at] == '\r')) ++count;
    at = end + 1;
  }
  return count;
}

// Reads `text` as run_record_loop would: the header and every record that is not a plain line of `column_count`
// fields go through a RecordLoop, to on_record(std::span<const std::string> fields, std::uint64_t line); the plain
// lines in between go to on_plain(std::span<const std::string_view> fields, std::uint64_t line), with the lines
// the loop would give them.
template <class OnPlain, class OnRecord>
void read_text_records(std::string_view text, std::size_t column_count, StreamedFileState& state, OnPlain&& on_plain,
                       OnRecord&& on_record) {
  RecordLoop loop(column_count + 1);
  std::vector<std::string_view> fields(column_count);
  std::size_t at = 0;
  std::size_t reader_start = 0;
  std::optional<CsvStreamReader> reader;
  for (;;) {
    if (loop.past_header() && column_count != 0) {
      bool took = false;
      while (at < text.size()) {
        const std::size_t newline = text.find('\n', at);
        const std::size_t next = newline == std::string_view::npos ? text.size() : newline + 1;
        std::string_view line = text.substr(at, next - at);
        if (line.ends_with('\n')) line.remove_suffix(1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (next - at > kMaxPlainLine || !split_plain_line(line, fields)) break;
        on_plain(std::span<const std::string_view>(fields), loop.take_line());
        at = next;
        took = true;
      }
      if (took) reader.reset();
    }
    if (!reader) {
      reader.emplace(text.substr(at), std::nullopt, std::nullopt);
      reader_start = at;
    }
    if (!loop.step(*reader, state, on_record)) break;
    at = reader_start + reader->taken();
  }
  loop.finish(*reader, state);
}

// Reads every record of `entry` as check_row(fields, line, read_characters), its cells as views: a text held in
// memory (and within `byte_budget`) a plain line at a time, an entry read through its guard by the record reader.
// read_characters() raises what only a record the reader took can hold: repaired bytes, a TAB or a line break.
// before_text(text) sees the text held in memory before its records are read.
template <class CheckRow, class BeforeText>
void read_entry_rows(StreamedEntry& entry, std::size_t column_count, std::uint64_t* byte_budget,
                     std::size_t initial_capacity, NoticeSink& findings, StreamedFileState& state, CheckRow&& check_row,
                     BeforeText&& before_text) {
  bool line_break_done = false;
  std::vector<std::string_view> views;
  const auto on_record = [&](std::span<const std::string> fields, std::uint64_t line) {
    views.assign(fields.begin(), fields.end());
    check_row(std::span<const std::string_view>(views), line, [&] {
      add_repaired_text(findings, state, line);
      add_first_line_break(findings, line_break_done, line, fields);
    });
  };
  const std::string_view text = streamed_text(entry.content.view());
  if (entry.guarded || (byte_budget && *byte_budget < text.size())) {
    stream_entry(entry, byte_budget, initial_capacity, state, on_record);
    return;
  }
  before_text(text);
  const auto on_plain = [&](std::span<const std::string_view> fields, std::uint64_t line) {
    check_row(fields, line, [] {});
  };
  read_text_records(text, column_count, state, on_plain, on_record);
  spend_byte_budget(byte_budget, text.size());
}

}  // namespace quellard::k2
