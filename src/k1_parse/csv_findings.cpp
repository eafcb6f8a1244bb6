#include "k1_parse/csv_findings.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <fmt/format.h>

#include "core/text.hpp"
#include "i18n/turkish_messages.hpp"
#include "i18n/turkish_values.hpp"

namespace quellard::k1 {

namespace {

constexpr std::string_view kCrossFileAnalysis = "unreliable — lookups keyed on these values cannot match across files";

template <class Cell>
void record_row(WhitespaceTracker& t, std::uint64_t line, std::span<const Cell> cells,
                std::span<const std::string> header) {
  std::size_t n = std::min(cells.size(), header.size());
  for (std::size_t i = 0; i < n; ++i) {
    std::string_view cell = cells[i];
    if (!has_surrounding_white_space(cell)) continue;
    if (t.rows == 0 || t.last_row != line) {
      ++t.rows;
      t.last_row = line;
      if (!t.first_row) t.first_row = line;
    }
    t.columns.insert(header[i]);
    if (t.samples.find(header[i]) == t.samples.end()) t.samples.emplace(header[i], std::string(cell));
  }
}

template <class Cell>
bool repeats_header(std::span<const Cell> cells, std::span<const std::string> header) {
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
  if (c == 0x20) return false;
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

QuoteTexts quote_texts(const QuoteAnomalies& a, std::string_view file) {
  std::string_view kind = a.kind ? std::string_view(*a.kind) : i18n::turkish::kQuoteInUnquotedField;
  std::string_view sample = a.sample ? std::string_view(*a.sample) : std::string_view();
  // The kind is worded in each language by the form it names.
  const std::string_view form = kind == i18n::turkish::kTextAfterClosingQuote ? "ARC_033.text_after_quote"
                                                                              : "ARC_033.quote_in_field";
  const std::string rows = std::to_string(a.rows);
  return {fmt::format("{} rows · {}", a.rows, kind),
          i18n::tr_message(form, {{"file", file}, {"rows", rows}, {"sample", sample}})};
}

void note_quote_anomaly(QuoteAnomalies& a, std::uint64_t row, std::string_view kind, std::string_view text) {
  if (a.rows == 0 || a.last_row != row) {
    ++a.rows;
    if (!a.first_row) a.first_row = row;
  }
  if (!a.kind) a.kind = std::string(kind);
  if (!a.sample) a.sample = first_chars(text, kSampleChars);
  a.last_row = row;
}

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

void add_unescaped_quotes(NoticeSink& findings, std::string_view file, const QuoteAnomalies& anomalies) {
  if (anomalies.rows == 0) return;
  QuoteTexts t = quote_texts(anomalies, file);
  findings.add({.rule = "ARC_033",
                .entity_type = EntityType::File,
                .entity_id = std::string(file),
                .file = file,
                .line = anomalies.first_row,
                .observed = std::move(t.observed),
                .message = std::move(t.message)});
}

void add_unclosed_quote(NoticeSink& findings, std::string_view file, std::string_view error) {
  const bool header_too_long = error == i18n::turkish::kHeaderTooLong;
  Notice* n = findings.add(
      {.rule = "ARC_013",
       .entity_type = EntityType::File,
       .entity_id = std::string(file),
       .file = file,
       .observed = std::string(error),
       .message = i18n::tr_message(header_too_long ? "ARC_013.header_too_long" : "ARC_013", {{"entity_id", file}})});
  // The catalogues word the unclosed quote; a header too long to read has texts of its own.
  if (n && header_too_long) n->set_detail("message_variant", "header_too_long");
}

std::optional<FieldCountHint> field_count_hint(std::string_view file, std::uint64_t line, std::uint64_t row_fields,
                                               std::uint64_t header_fields) {
  if (row_fields == header_fields) return std::nullopt;
  FieldCountHint h;
  h.observed_value = fmt::format("{} columns (expected {})", row_fields, header_fields);
  if (row_fields < header_fields) {
    h.message = i18n::tr_message("ARC_012.fewer", {{"entity_id", file},
                                                   {"row_line", std::to_string(line)},
                                                   {"omitted", std::to_string(header_fields - row_fields)},
                                                   {"fields", std::to_string(row_fields)},
                                                   {"header_fields", std::to_string(header_fields)}});
    h.fewer = true;
  } else {
    h.message = i18n::tr_message("ARC_012.more", {{"entity_id", file},
                                                  {"row_line", std::to_string(line)},
                                                  {"fields", std::to_string(row_fields)},
                                                  {"header_fields", std::to_string(header_fields)}});
  }
  return h;
}

void record_row_whitespace(WhitespaceTracker& tracker, std::uint64_t line, std::span<const std::string_view> cells,
                           std::span<const std::string> header) {
  record_row(tracker, line, cells, header);
}

void record_row_whitespace(WhitespaceTracker& tracker, std::uint64_t line, std::span<const std::string> cells,
                           std::span<const std::string> header) {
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

std::optional<WhitespaceNames> join_names(const WhitespaceTracker& tracker, std::string_view file) {
  if (tracker.rows == 0) return std::nullopt;
  WhitespaceNames w;
  w.columns = fmt::format("{}", fmt::join(tracker.columns, ", "));
  w.observed_value = fmt::format("{} rows", tracker.rows);
  w.message = i18n::tr_message("DQ_016",
                               {{"file", file}, {"rows", std::to_string(tracker.rows)}, {"columns", w.columns}});
  return w;
}

std::optional<Details> make_typed_whitespace_notice(const WhitespaceTracker& tracker) {
  if (tracker.samples.empty()) return std::nullopt;
  Details d;
  std::string raw, typed;
  for (const auto& [name, sample] : tracker.samples) {
    if (!raw.empty()) raw += "; ";
    raw += name;
    raw += '=';
    raw += quoted_literal(sample);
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
    d.emplace("cross_file_analysis", std::string(kCrossFileAnalysis));
  }
  return d;
}

void add_whitespace_summary(NoticeSink& findings, std::string_view file, const WhitespaceTracker& tracker) {
  auto names = join_names(tracker, file);
  if (!names) return;
  Notice* n = findings.add({.rule = "DQ_016",
                            .entity_type = EntityType::File,
                            .entity_id = std::string(file),
                            .file = file,
                            .line = tracker.first_row,
                            .field = names->columns,
                            .observed = std::move(names->observed_value),
                            .message = std::move(names->message)});
  if (n) n->details = make_typed_whitespace_notice(tracker);
}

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

bool row_repeats_header(std::span<const std::string_view> cells, std::span<const std::string> header) {
  return repeats_header(cells, header);
}

bool row_repeats_header(std::span<const std::string> cells, std::span<const std::string> header) {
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
  std::optional<FieldCountHint> hint;
  auto texts = [&]() -> FieldCountHint& {
    if (!hint) hint = field_count_hint(file, line, row_fields, header_fields);
    return *hint;
  };
  Notice* n = findings.add({.rule = "ARC_012",
                            .entity_type = EntityType::File,
                            .entity_id = file,
                            .file = file,
                            .line = line,
                            .observed = [&] { return std::move(texts().observed_value); },
                            .message = [&] { return std::move(texts().message); },
                            .form = fewer ? "ARC_012.fewer" : "ARC_012.more"});
  // Trailing optional fields may be left out; only extra fields break the row.
  if (n && fewer) n->severity = Severity::Info;
}

void fold_field_counts(NoticeSink& findings) { findings.fold("ARC_012", std::make_unique<FormFolding>()); }

}  // namespace quellard::k1
