#pragma once
// Findings about the CSV form of a file, shared by K1 and the streamed readers of K2.
#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/column_names.hpp"
#include "core/notice.hpp"
#include "core/notice_cap.hpp"
#include "core/notice_sink.hpp"
#include "core/partial_info.hpp"

namespace quellard::k1 {

// Every sample of a value is cut to this many characters.
inline constexpr std::size_t kSampleChars = 40;

// Stray quotation marks of one file, counted per row.
struct QuoteAnomalies {
  std::optional<std::uint64_t> first_row;
  std::optional<std::string> sample;
  std::uint64_t rows = 0;
  std::optional<std::string> kind;
  std::uint64_t last_row = 0;
};

// Records one anomaly of `kind` in row `row`; `text` is what the sample is cut from.
void note_quote_anomaly(QuoteAnomalies& anomalies, std::uint64_t row, std::string_view kind, std::string_view text);

// Padded values of one file, filled row by row.
struct WhitespaceTracker {
  std::optional<std::uint64_t> first_row;
  std::uint64_t rows = 0;
  std::set<std::string> columns;
  std::map<std::string, std::string> samples;
  std::uint64_t last_row = 0;
};

// The first n characters of `text` (ill-formed bytes count as one U+FFFD each).
std::string first_chars(std::string_view text, std::size_t n);

// How K1 numbers its findings ("k1/RULE#n"); they carry no scope key.
inline constexpr SinkStage kK1Findings{.id_prefix = "k1"};

// What a finding on a file names of its own. `form` is the rule code, or code "." form where the rule words its
// findings in several ways ("ARC_012.more"); the sink words the message in it from `args`, then from the notice's
// own fields.
struct FileFinding {
  std::string_view form;
  std::optional<std::uint64_t> line = std::nullopt;
  std::optional<std::string_view> field = std::nullopt;
  LazyText observed = {};
  std::initializer_list<MessageArgs::Arg> args = {};
  // Arguments made only for a finding the cap lets in.
  std::initializer_list<LazyArg> lazy_args = {};
};
// Adds `finding` on `file`, which is its entity (File) and its file; null when the cap only counts it.
Notice* add_file_finding(NoticeSink& findings, std::string_view file, const FileFinding& finding);

// ARC_033 on `file` when some row had a stray quotation mark; K1 and the streamed readers of K2 alike.
void add_unescaped_quotes(NoticeSink& findings, std::string_view file, const QuoteAnomalies& anomalies);
// ARC_013 from K1: the tokenizer rejected `file` with `error`.
void add_unclosed_quote(NoticeSink& findings, std::string_view file, std::string_view error);

// ARC_012 when the record's field count differs from the header's (severity INFO for fewer fields), in the form
// "ARC_012.fewer" or "ARC_012.more". Its texts are made only for a finding that is built.
void add_field_count(NoticeSink& findings, std::string_view file, std::uint64_t line, std::uint64_t row_fields,
                     std::uint64_t header_fields);
// A sink that raises ARC_012 folds its findings past the cap into the last one of their file and form.
void fold_field_counts(NoticeSink& findings);

// Adds one data row at `line` to the tracker; cells past the header are ignored.
void record_row_whitespace(WhitespaceTracker& tracker, std::uint64_t line, std::span<const std::string_view> cells,
                           const ColumnNames& header);
void record_row_whitespace(WhitespaceTracker& tracker, std::uint64_t line, std::span<const std::string> cells,
                           const ColumnNames& header);
// Adds what `later` saw to `tracker`, both filled from different rows: a column's sample stays `tracker`'s when both
// have one, so trackers folded in row order hold what one tracker of all the rows would.
void fold_whitespace(WhitespaceTracker& tracker, WhitespaceTracker& later);

// The observed value, message and column list of DQ_016, for a stage that raises it itself.
// The details of the DQ_016 notice, or none when there is no sample.
std::optional<Details> make_typed_whitespace_notice(const WhitespaceTracker& tracker);
// DQ_016 on `file` with its details when some row was padded; K1 and the streamed readers of K2 alike.
void add_whitespace_summary(NoticeSink& findings, std::string_view file, const WhitespaceTracker& tracker);

// True when `text` reads as a floating-point number exactly as it stands.
bool parses_as_float(std::string_view text);
// The text between double quotes, with quotes, backslashes and invisible characters escaped.
std::string quoted_literal(std::string_view text);

// The test of ARC_034: the row repeats the header, cell by trimmed cell.
bool row_repeats_header(std::span<const std::string_view> cells, const ColumnNames& header);
bool row_repeats_header(std::span<const std::string> cells, const ColumnNames& header);

// Appends `file` to the unavailable files unless it is already listed.
void add_unavailable_file(PartialInfo& partial, std::string file);

}  // namespace quellard::k1
