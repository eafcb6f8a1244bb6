/*
 * Turns irregularities in a file's CSV form into findings: stray or unclosed quotation marks,
 * padded cells and rows of the wrong width. Quotation marks and padding are first gathered row by
 * row in QuoteAnomalies and WhitespaceTracker, then reported once per file, so their reports have
 * to run after the last row; field counts are reported at once. The findings go through
 * add_file_finding, which may return null, so the pointer is tested before the notice is changed.
 * The cells of one row have to be recorded together, because a row is told from the last one only.
 */
#include "k1_parse/csv_findings.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <charconv>
#include <fmt/format.h>

#include "core/text.hpp"
#include "i18n/turkish_values.hpp"

namespace quellard::k1 {

namespace {

constexpr std::string_view kCrossFileAnalysis = "unreliable — lookups keyed on these values cannot match across files";

// Shared by both overloads of record_row_whitespace. Only cells that have a header column are
// looked at, so a longer row cannot index past the header.
template <class Cell>
void record_row(WhitespaceTracker& t, std::uint64_t line, std::span<const Cell> cells, const ColumnNames& header) {
  std::size_t n = std::min(cells.size(), header.size());
  for (std::size_t i = 0; i < n; ++i) {
    std::string_view cell = cells[i];
    if (!has_surrounding_white_space(cell)) continue;
    // A row with several padded cells counts once. The test of rows is needed because last_row
    // starts at 0, which would otherwise hide a first row numbered 0.
    if (t.rows == 0 || t.last_row != line) {
      ++t.rows;
      t.last_row = line;
      if (!t.first_row) t.first_row = line;
    }
    const std::string_view column = header[i];
    t.columns.emplace(column);
    // try_emplace keeps the first padded value of a column; later ones change nothing.
    t.samples.try_emplace(std::string(column), cell);
  }
}

template <class Cell>
bool repeats_header(std::span<const Cell> cells, const ColumnNames& header) {
  // An empty header repeats nothing, so an empty row does not pass for a copy of it.
  if (header.empty() || cells.size() != header.size()) return false;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (trim_white_space(std::string_view(cells[i])) != trim_white_space(header[i])) return false;
  }
  return true;
}

bool is_identity_column(std::string_view name) {
  return (name.size() > 2 && name.ends_with("_id")) || name == "parent_station";
}

bool needs_escape(char32_t c) {
  // The plain space is let through first, since it belongs to U_SPACE_SEPARATOR and would be
  // escaped below. Others of that class, such as U+00A0, look like it and are written out.
  if (c == 0x20) return false;
  // A combining mark would attach itself to the character before it, even to the opening quotation
  // mark.
  if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_GRAPHEME_EXTEND)) return true;
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR: return true;
    default: return false;
  }
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// Only the first anomaly sets kind and sample; later ones are counted, once per row. Two calls for
// row 5 and then one for row 9 give rows = 2 and first_row = 5.
void note_quote_anomaly(QuoteAnomalies& a, std::uint64_t row, std::string_view kind, std::string_view text) {
  if (a.rows == 0 || a.last_row != row) {
    ++a.rows;
    if (!a.first_row) a.first_row = row;
  }
  if (!a.kind) a.kind = std::string(kind);
  if (!a.sample) a.sample = first_chars(text, kSampleChars);
  a.last_row = row;
}

// Counts code points, not bytes, so the cut never falls inside a well-formed character: the first
// four characters of "Kadıköy" are five bytes, as the "ı" takes two.
std::string first_chars(std::string_view text, std::size_t n) {
  std::size_t pos = 0;
  for (std::size_t count = 0; pos < text.size() && count < n; ++count) {
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      ++pos;
    } else {
      decode_utf8_lossy(text, pos);
    }
  }
  return utf8_lossy(text.substr(0, pos));
}

Notice* add_file_finding(NoticeSink& findings, std::string_view file, const FileFinding& f) {
  // The rule is the form up to its dot: ARC_012.more gives ARC_012. Without a dot find returns
  // npos, and substr takes the whole form.
  return findings.add({.rule = f.form.substr(0, f.form.find('.')),
                       .entity_type = EntityType::File,
                       .entity_id = file,
                       .file = file,
                       .line = f.line,
                       .field = f.field,
                       .observed = f.observed,
                       .form = f.form,
                       .args = std::span<const MessageArgs::Arg>(f.args.begin(), f.args.size()),
                       .lazy_args = std::span<const LazyArg>(f.lazy_args.begin(), f.lazy_args.size())});
}

void add_unescaped_quotes(NoticeSink& findings, std::string_view file, const QuoteAnomalies& anomalies) {
  if (anomalies.rows == 0) return;
  // note_quote_anomaly sets kind and sample along with the first row; the fallbacks cover
  // anomalies that were filled without them.
  const std::string_view kind = anomalies.kind ? std::string_view(*anomalies.kind)
                                               : i18n::turkish::kQuoteInUnquotedField;
  const std::string_view sample = anomalies.sample ? std::string_view(*anomalies.sample) : std::string_view();
  const std::string rows = std::to_string(anomalies.rows);
  // The kind is worded in each language by the form it names.
  add_file_finding(findings, file,
                   {.form = kind == i18n::turkish::kTextAfterClosingQuote ? "ARC_033.text_after_quote"
                                                                          : "ARC_033.quote_in_field",
                    .line = anomalies.first_row,
                    .observed = fmt::format("{} rows · {}", anomalies.rows, kind),
                    .args = {{"rows", rows}, {"sample", sample}}});
}

void add_unclosed_quote(NoticeSink& findings, std::string_view file, std::string_view error) {
  // The case is told by the text itself, so the caller has to pass the constant unchanged. Any
  // other error takes the plain form.
  const bool header_too_long = error == i18n::turkish::kHeaderTooLong;
  Notice* n = add_file_finding(findings, file,
                               {.form = header_too_long ? "ARC_013.header_too_long" : "ARC_013", .observed = error});
  // The catalogues word the unclosed quote; a header too long to read has texts of its own.
  if (n && header_too_long) n->set_detail("message_variant", "header_too_long");
}

void record_row_whitespace(WhitespaceTracker& tracker, std::uint64_t line, std::span<const std::string_view> cells,
                           const ColumnNames& header) {
  record_row(tracker, line, cells, header);
}

void record_row_whitespace(WhitespaceTracker& tracker, std::uint64_t line, std::span<const std::string> cells,
                           const ColumnNames& header) {
  record_row(tracker, line, cells, header);
}

void fold_whitespace(WhitespaceTracker& tracker, WhitespaceTracker& later) {
  tracker.rows += later.rows;
  tracker.columns.merge(later.columns);
  tracker.samples.merge(later.samples);  // keeps the tracker's sample of a column both have
  if (later.first_row && (!tracker.first_row || *later.first_row < *tracker.first_row)) {
    tracker.first_row = later.first_row;
  }
  tracker.last_row = std::max(tracker.last_row, later.last_row);
}

// Columns are listed in the sorted order of the map and the set, whichever was padded first.
// Whether a column is numeric is judged by its one sample, not by all its values.
std::optional<Details> make_typed_whitespace_notice(const WhitespaceTracker& tracker) {
  if (tracker.samples.empty()) return std::nullopt;
  Details d;
  std::string raw, typed;
  for (const auto& [name, sample] : tracker.samples) {
    if (!raw.empty()) raw += "; ";
    raw += name;
    raw += '=';
    raw += quoted_literal(sample);
    // Lists a column when padding alone keeps its sample from reading as a number: " 41.0" fails
    // as it stands and passes once trimmed, while " Main St" fails both ways.
    if (!parses_as_float(sample) && parses_as_float(trim_white_space(sample))) {
      if (!typed.empty()) typed += ", ";
      typed += name;
    }
  }
  d.emplace("raw_samples", std::move(raw));
  d.emplace("affected_rows", std::to_string(tracker.rows));
  if (!typed.empty()) d.emplace("typed_whitespace_fields", std::move(typed));
  std::string identity;
  for (const auto& name : tracker.columns) {
    if (!is_identity_column(name)) continue;
    if (!identity.empty()) identity += ", ";
    identity += name;
  }
  if (!identity.empty()) {
    d.emplace("identity_whitespace_fields", std::move(identity));
    // A padded id does not equal its unpadded form in another file, so this warning goes only with
    // identity columns.
    d.emplace("cross_file_analysis", std::string(kCrossFileAnalysis));
  }
  return d;
}

void add_whitespace_summary(NoticeSink& findings, std::string_view file, const WhitespaceTracker& tracker) {
  if (tracker.rows == 0) return;
  const std::string columns = fmt::format("{}", fmt::join(tracker.columns, ", "));
  const std::string rows = std::to_string(tracker.rows);
  Notice* n = add_file_finding(findings, file,
                               {.form = "DQ_016",
                                .line = tracker.first_row,
                                .field = columns,
                                .observed = fmt::format("{} rows", tracker.rows),
                                .args = {{"rows", rows}, {"columns", columns}}});
  if (n) n->details = make_typed_whitespace_notice(tracker);
}

// Checks the form without converting, so the size of the number does not matter: 1e999 passes.
// White space is nowhere skipped, which make_typed_whitespace_notice relies on to tell a padded
// number from a clean one.
bool parses_as_float(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::string_view rest = s.substr(i);
  if (ascii_iequals(rest, "inf") || ascii_iequals(rest, "infinity") || ascii_iequals(rest, "nan")) return true;
  std::size_t digits = 0;
  while (i < s.size() && is_digit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i, ++digits;
  }
  // Digits on both sides of the point are counted together: "5." and ".5" pass, "." does not.
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  return i == s.size();
}

std::string quoted_literal(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  std::size_t pos = 0;
  while (pos < text.size()) {
    char32_t c = decode_utf8_lossy(text, pos);
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\t': out += "\\t"; continue;
      case '\r': out += "\\r"; continue;
      case '\n': out += "\\n"; continue;
      case 0: out += "\\0"; continue;
      default: break;
    }
    if (needs_escape(c)) {
      out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
    } else {
      append_utf8(out, c);
    }
  }
  out.push_back('"');
  return out;
}

bool row_repeats_header(std::span<const std::string_view> cells, const ColumnNames& header) {
  return repeats_header(cells, header);
}

bool row_repeats_header(std::span<const std::string> cells, const ColumnNames& header) {
  return repeats_header(cells, header);
}

void add_unavailable_file(PartialInfo& partial, std::string file) {
  auto& list = partial.unavailable_files;
  if (std::find(list.begin(), list.end(), file) == list.end()) list.push_back(std::move(file));
}

void add_field_count(NoticeSink& findings, std::string_view file, std::uint64_t line, std::uint64_t row_fields,
                     std::uint64_t header_fields) {
  if (row_fields == header_fields) return;
  const bool fewer = row_fields < header_fields;
  // A careless export raises this on every row, most of them past the cap or folded: its texts are made only for a
  // finding that is listed.
  const auto row_line = [&] { return std::to_string(line); };
  const auto fields = [&] { return std::to_string(row_fields); };
  const auto header = [&] { return std::to_string(header_fields); };
  const auto observed = [&] { return fmt::format("{} columns (expected {})", row_fields, header_fields); };
  Notice* n = nullptr;
  if (fewer) {
    // Cannot wrap below zero, since `fewer` holds here: 8 fields under a header of 10 give 2
    // omitted.
    const auto omitted = [&] { return std::to_string(header_fields - row_fields); };
    n = add_file_finding(
        findings, file,
        {.form = "ARC_012.fewer",
         .line = line,
         .observed = observed,
         .lazy_args = {{"row_line", row_line}, {"omitted", omitted}, {"fields", fields}, {"header_fields", header}}});
  } else {
    n = add_file_finding(findings, file,
                         {.form = "ARC_012.more",
                          .line = line,
                          .observed = observed,
                          .lazy_args = {{"row_line", row_line}, {"fields", fields}, {"header_fields", header}}});
  }
  // Trailing optional fields may be left out; only extra fields break the row.
  if (n && fewer) n->severity = Severity::Info;
}

void fold_field_counts(NoticeSink& findings) { findings.fold("ARC_012", std::make_unique<FormFolding>()); }

}  // namespace quellard::k1
