/*
 * Finds characters and markup that a feed's cells should not hold, and turns them into findings on
 * a NoticeSink. scan_cell_bytes looks once over a whole text and tells which per-cell searches
 * could still find something. Problem characters, tabs and line breaks are searched cell by cell
 * and reported with their line. HTML markup is gathered instead: detect_html_markup passes a row's
 * cells through find_markup into a MarkupTracker, fold_markup joins the trackers of successive
 * stretches of rows, and add_markup_summary makes one finding of the result. Tag and reference
 * names are looked up by bisection, so their tables must stay sorted.
 */
#include "k1_parse/text_checks.hpp"

#include <algorithm>
#include <array>
#include <fmt/format.h>

#include "core/byte_scan.hpp"
#include "core/text.hpp"
#include "k1_parse/csv_findings.hpp"

namespace quellard::k1 {

namespace {

// Element names a feed's text is likely to carry when it was pasted from a web page; byte order.
constexpr std::string_view kTagNames[] = {
    "a",
    "abbr",
    "acronym",
    "address",
    "applet",
    "area",
    "article",
    "aside",
    "audio",
    "b",
    "base",
    "basefont",
    "bdi",
    "bdo",
    "big",
    "blink",
    "blockquote",
    "body",
    "br",
    "button",
    "canvas",
    "caption",
    "center",
    "cite",
    "code",
    "col",
    "colgroup",
    "data",
    "datalist",
    "dd",
    "del",
    "details",
    "dfn",
    "dialog",
    "dir",
    "div",
    "dl",
    "dt",
    "em",
    "embed",
    "fieldset",
    "figcaption",
    "figure",
    "font",
    "footer",
    "form",
    "frame",
    "frameset",
    "h1",
    "h2",
    "h3",
    "h4",
    "h5",
    "h6",
    "head",
    "header",
    "hgroup",
    "hr",
    "html",
    "i",
    "iframe",
    "img",
    "input",
    "ins",
    "kbd",
    "label",
    "legend",
    "li",
    "link",
    "main",
    "map",
    "mark",
    "marquee",
    "math",
    "menu",
    "meta",
    "meter",
    "nav",
    "noframes",
    "noscript",
    "object",
    "ol",
    "optgroup",
    "option",
    "output",
    "p",
    "param",
    "picture",
    "pre",
    "progress",
    "q",
    "rp",
    "rt",
    "ruby",
    "s",
    "samp",
    "script",
    "search",
    "section",
    "select",
    "selectedcontent",
    "slot",
    "small",
    "source",
    "span",
    "strike",
    "strong",
    "style",
    "sub",
    "summary",
    "sup",
    "svg",
    "table",
    "tbody",
    "td",
    "template",
    "textarea",
    "tfoot",
    "th",
    "thead",
    "time",
    "title",
    "tr",
    "track",
    "tt",
    "u",
    "ul",
    "var",
    "video",
    "wbr",
};
// Pins the table's size, so a name added or dropped by accident stops the build.
static_assert(std::size(kTagNames) == 130);
// listed() bisects this table, and a name out of order could be missed without any error. Names
// must also be lower case, because tag_at folds the cell's text before looking it up.
static_assert(std::ranges::is_sorted(kTagNames));

// Matches whole names and is case-sensitive; `sorted` must be in byte order, where digits come
// before letters ("h6" before "head").
bool listed(std::span<const std::string_view> sorted, std::string_view name) {
  return std::binary_search(sorted.begin(), sorted.end(), name);
}

// The first '&' or '<' from `from` on, or npos. Byte by byte: the library's find_first_of searches its set once per
// byte of the cell, which cost more than the rest of the row's checks.
std::size_t find_markup_start(std::string_view cell, std::size_t from) {
  // A start at or past the end falls straight through to npos, so find_markup may pass at + 1 even
  // after a hit on the last byte.
  for (std::size_t i = from; i < cell.size(); ++i) {
    if (cell[i] == '&' || cell[i] == '<') return i;
  }
  return std::string_view::npos;
}

// Spelled out for ASCII so that no locale plays a part: bytes from 0x80 up are never alphanumeric
// and therefore end a name.
bool is_ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_hex(char c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::size_t alnum_run(std::string_view s) {
  std::size_t n = 0;
  while (n < s.size() && is_ascii_alnum(s[n])) ++n;
  return n;
}

// True for an empty text, so reference_at checks the length first; otherwise "&#;" and "&#x;"
// would pass as numeric references.
bool all_of(std::string_view s, bool (*pred)(char)) { return std::all_of(s.begin(), s.end(), pred); }

// The reference starting at the "&" at `at`, or none.
std::optional<std::string_view> reference_at(std::string_view cell, std::size_t at) {
  const std::string_view rest = cell.substr(at + 1);
  const std::size_t name_len = alnum_run(rest);
  const bool semicolon_follows = name_len < rest.size() && rest[name_len] == ';';
  if (name_len > 0 && !semicolon_follows && listed(legacy_character_references(), rest.substr(0, name_len))) {
    return cell.substr(at, 1 + name_len);
  }
  const std::size_t k = rest.find(';');
  // k is the length between '&' and ';'. Zero rules out "&;", and eight is just enough for the
  // highest code point in either notation, "#1114111" or "#x10FFFF". The limit also keeps a
  // distant semicolon in ordinary text from being taken as the end of a reference.
  if (k == std::string_view::npos || k < 1 || k > 8) return std::nullopt;
  const std::string_view ref = rest.substr(0, k);
  const bool named = listed(named_character_references(), ref);
  const bool decimal = ref.size() >= 2 && ref[0] == '#' && all_of(ref.substr(1), is_ascii_digit);
  const bool hex = ref.size() >= 3 && ref[0] == '#' && (ref[1] == 'x' || ref[1] == 'X') &&
                   all_of(ref.substr(2), is_ascii_hex);
  // The two extra bytes are the '&' and the ';': for "&amp;" k is 3 and the result is 5 bytes
  // long.
  if (named || decimal || hex) return cell.substr(at, k + 2);
  return std::nullopt;
}

// The tag or comment opener starting at the "<" at `at`, or none.
std::optional<std::string_view> tag_at(std::string_view cell, std::size_t at) {
  // The opener alone counts as markup, whether or not the comment is closed later in the cell.
  if (cell.substr(at, 4) == "<!--") return cell.substr(at, 4);
  std::size_t name_at = at + 1;
  // Steps over the slash of a closing tag, so "</b>" is looked up as "b".
  if (name_at < cell.size() && cell[name_at] == '/') ++name_at;
  const std::size_t name_len = alnum_run(cell.substr(name_at));
  const std::size_t name_end = name_at + name_len;
  // An empty name excludes comparisons such as "a < b". A name that runs to the end of the cell
  // has no '>' after it and cannot be a tag either.
  if (name_len == 0 || name_end >= cell.size()) return std::nullopt;
  std::size_t pos = name_end;
  const char32_t after = decode_utf8_lossy(cell, pos);
  // The name has to end like a tag name. The character is decoded rather than read as a byte, so
  // that white space outside ASCII is recognised too.
  if (!is_white_space(after) && after != '/' && after != '>') return std::nullopt;
  std::string lower(cell.substr(name_at, name_len));
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // Text in angle brackets that names no element, such as "<Platform 3>", is not markup.
  if (!listed(kTagNames, lower)) return std::nullopt;
  const std::size_t close = cell.find('>', name_end);
  if (close == std::string_view::npos) return std::nullopt;
  // Another '<' before the '>' means the bracket belongs to a later opener. In "<b <i>" the first
  // '<' is refused here, and find_markup goes on to find "<i>".
  if (cell.substr(name_end, close - name_end).find('<') != std::string_view::npos) return std::nullopt;
  return cell.substr(at, close - at + 1);
}

}  // namespace

std::optional<char32_t> find_problem_char(std::span<const std::string_view> cells) {
  for (std::string_view cell : cells) {
    for (std::size_t i = 0; i < cell.size(); ++i) {
      const auto b = static_cast<unsigned char>(cell[i]);
      if (b < 0x20 || b == 0x7F) {
        // Bytes 0x09 to 0x0D pass: TAB, LF, VT, FF and CR are not problem characters here, and
        // TAB, LF and CR have a finding of their own.
        if (b <= 0x08 || b >= 0x0E) return b;
      } else if (b == 0xEE || b == 0xEF) {
        // Only three-byte characters from U+E000 up can be flagged beyond ASCII.
        std::size_t pos = i;
        // Lead byte 0xEE starts U+E000 to U+EFFF and 0xEF starts U+F000 to U+FFFF, so the value
        // still has to be checked against the two flagged ranges.
        const char32_t c = decode_utf8_lossy(cell, pos);
        if ((c >= 0xE000 && c <= 0xF8FF) || c >= 0xFFF0) return c;
        // decode_utf8_lossy moved pos past the character; one is taken off because the loop adds
        // it again.
        i = pos - 1;
      }
    }
  }
  return std::nullopt;
}

// A clear flag settles the question for the whole text, while a set one only means that the cells
// have to be searched. A harmless quoted cell is enough to set tab_or_line_break.
CellBytesPossible scan_cell_bytes(std::string_view text) {
  const unsigned kinds = byte_scan::cell_byte_kinds(text.data(), text.size());
  return {.problem_char = (kinds & byte_scan::kUnprintable) != 0,
          .tab_or_line_break = (kinds & byte_scan::kTabOrQuote) != 0,
          .markup = (kinds & byte_scan::kMarkupStart) != 0};
}

// Pads to four digits but does not cut longer codes: 0x07 becomes "U+0007" and 0x1F600 becomes
// "U+1F600".
std::string code_point_label(char32_t code_point) {
  return fmt::format("U+{:04X}", static_cast<std::uint32_t>(code_point));
}

void add_problem_char(NoticeSink& findings, std::string_view file, std::uint64_t line, char32_t code_point) {
  add_file_finding(findings, file, {.form = "ARC_021", .line = line, .observed = code_point_label(code_point)});
}

// Byte by byte: the library's find_first_of searches its set once per byte, a call each.
std::optional<char> find_tab_or_line_break(std::string_view cell) {
  for (char c : cell) {
    if (c == '\t' || c == '\n' || c == '\r') return c;
  }
  return std::nullopt;
}

std::optional<char> find_tab_or_line_break(std::span<const std::string_view> cells) {
  for (std::string_view cell : cells) {
    if (const auto c = find_tab_or_line_break(cell)) return c;
  }
  return std::nullopt;
}

// `byte` must be one that find_tab_or_line_break returned, because anything other than LF or TAB
// is worded as CR.
void add_tab_or_line_break(NoticeSink& findings, std::string_view file, std::uint64_t line, char byte) {
  add_file_finding(findings, file,
                   {.form = byte == '\n'   ? "ARC_030.lf"
                            : byte == '\t' ? "ARC_030.tab"
                                           : "ARC_030.cr",
                    .line = line,
                    .observed = code_point_label(static_cast<unsigned char>(byte))});
}

// The result is a view into `cell` and lives no longer than its bytes. A rejected '&' or '<' is
// passed by a single byte, so markup that begins inside the rejected text is still found.
std::optional<std::string_view> find_markup(std::string_view cell) {
  for (std::size_t at = find_markup_start(cell, 0); at != std::string_view::npos;
       at = find_markup_start(cell, at + 1)) {
    auto found = cell[at] == '&' ? reference_at(cell, at) : tag_at(cell, at);
    if (found) return found;
  }
  return std::nullopt;
}

void detect_html_markup(MarkupTracker& tracker, std::uint64_t line, std::span<const std::string_view> cells,
                        const ColumnNames& header) {
  // Rows may be shorter or longer than the header; without the smaller count one of the two would
  // be indexed past its end.
  const std::size_t n = std::min(cells.size(), header.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (header[i] == "tts_stop_name") continue;  // spoken forms may legitimately carry SSML-like text
    const auto markup = find_markup(cells[i]);
    if (!markup) continue;
    // A row counts once however many of its cells hold markup. The test for zero rows is needed
    // because last_row starts at 0, which would otherwise pass for a row already counted if `line`
    // were 0.
    if (tracker.rows == 0 || tracker.last_row != line) {
      ++tracker.rows;
      tracker.last_row = line;
      if (!tracker.first_row) tracker.first_row = line;
    }
    tracker.columns.emplace(header[i]);
    // Copies the text, as the view ends with the cell while the tracker is read after the last
    // row.
    if (!tracker.sample) tracker.sample.emplace(*markup);
  }
}

// Row counts are simply added, so the two trackers must not share a line. `later` is used up:
// merge moves its column names over, leaving behind those already present, and the sample may be
// moved out too.
void fold_markup(MarkupTracker& tracker, MarkupTracker& later) {
  // An empty tracker must not reach the last line, where its last_row of 0 would replace the real
  // one.
  if (later.rows == 0) return;
  tracker.rows += later.rows;
  tracker.columns.merge(later.columns);
  if (!tracker.first_row) tracker.first_row = later.first_row;
  if (!tracker.sample) tracker.sample = std::move(later.sample);
  tracker.last_row = later.last_row;
}

void add_markup_summary(NoticeSink& findings, std::string_view file, const MarkupTracker& tracker) {
  if (tracker.rows == 0) return;
  // The set yields each column once and in byte order, whatever order the rows brought them in:
  // "stop_desc, stop_name".
  const std::string columns = fmt::format("{}", fmt::join(tracker.columns, ", "));
  const std::string rows = std::to_string(tracker.rows);
  add_file_finding(findings, file,
                   {.form = "ARC_032",
                    .line = tracker.first_row,
                    .field = columns,
                    .observed = tracker.sample.value_or(""),
                    .args = {{"rows", rows}, {"columns", columns}}});
}

}  // namespace quellard::k1
