#pragma once
// What a cell's text should not hold: unprintable characters, tabs and line breaks, HTML markup.
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "core/column_names.hpp"
#include "core/notice_sink.hpp"

namespace quellard::k1 {

// The first control, private-use or U+FFF0..U+FFFF character of the cells, searched in order.
std::optional<char32_t> find_problem_char(std::span<const std::string_view> cells);
// ARC_021 on `file`: a cell of the row at `line` holds `code_point`.
void add_problem_char(NoticeSink& findings, std::string_view file, std::uint64_t line, char32_t code_point);
// The first TAB, LF or CR byte of the cell.
std::optional<char> find_tab_or_line_break(std::string_view cell);
// The first TAB, LF or CR byte of the cells, searched in order.
std::optional<char> find_tab_or_line_break(std::span<const std::string_view> cells);
// What one pass over a file's valid UTF-8 text rules out for all of its cells, which are its bytes less quotes.
struct CellBytesPossible {
  bool problem_char = true;       // a byte find_problem_char could flag, or the lead byte of such a character
  bool tab_or_line_break = true;  // a TAB, or a quote that could hold a line break: unquoted, CR and LF end records
  // A '&' or '<': unescaping quotes or repairing bytes brings in neither.
  bool markup = true;
};
CellBytesPossible scan_cell_bytes(std::string_view text);
// ARC_030 on `file`: a cell of the row at `line` holds `byte`, a TAB, LF or CR, each worded in a form of its own.
void add_tab_or_line_break(NoticeSink& findings, std::string_view file, std::uint64_t line, char byte);
// "U+" and the code in upper-case hexadecimal, at least four digits.
std::string code_point_label(char32_t code_point);

// Markup seen in one file's rows, filled row by row and read once after the last row.
struct MarkupTracker {
  std::optional<std::uint64_t> first_row;
  std::optional<std::string> sample;
  std::uint64_t rows = 0;
  std::set<std::string> columns;
  std::uint64_t last_row = 0;
};

// The first tag, comment opener or character reference of `cell`, as written there; none when it has none.
std::optional<std::string_view> find_markup(std::string_view cell);
// Adds one data row at `line` to the tracker; cells past the header and tts_stop_name cells are ignored.
void detect_html_markup(MarkupTracker& tracker, std::uint64_t line, std::span<const std::string_view> cells,
                        const ColumnNames& header);

// Adds what `later` saw, in rows after the tracker's, to `tracker`.
void fold_markup(MarkupTracker& tracker, MarkupTracker& later);

// ARC_032 on `file` when some row held markup.
void add_markup_summary(NoticeSink& findings, std::string_view file, const MarkupTracker& tracker);

// The character reference names of HTML recognised without a semicolon, in byte order.
std::span<const std::string_view> legacy_character_references();
// Every character reference name of HTML (written with a semicolon), in byte order.
std::span<const std::string_view> named_character_references();

}  // namespace quellard::k1
