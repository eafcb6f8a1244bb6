/*
 * Checks the CSV tokenizer and the helpers around it, from raw bytes to records, quote anomalies,
 * header names and line counts. Tokenizing yields a variant: either a TokenizedCsv with its rows,
 * truncated flag and anomalies, or an error text when a quote is left open. The helpers ok and
 * rows_of unwrap that result into plain vectors that compare with literal tables. The tables for
 * cells and for row caps run through both tokenizer entry points, which must agree.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "i18n/turkish_values.hpp"
#include "k1_parse/csv_tokenizer.hpp"

using namespace quellard::k1;
using Rows = std::vector<std::vector<std::string>>;

namespace {

Rows rows_of(const CsvRecords& rec) {
  Rows out;
  for (std::size_t i = 0; i < rec.size(); ++i) out.push_back(to_csv_row(rec[i]));
  return out;
}

// Returns a reference into r, so callers keep the variant alive while they use it. On an error
// text the failure is logged first, and std::get then throws, which ends the test.
const TokenizedCsv& ok(const std::variant<TokenizedCsv, std::string>& r) {
  if (const auto* e = std::get_if<std::string>(&r)) ADD_FAILURE() << "tokenizer failed: " << *e;
  return std::get<TokenizedCsv>(r);
}

}  // namespace

// Blank records are dropped. In a, CR, CR, LF, b the first CR ends a, and the CRLF after it ends
// an empty record, so only a and b come out.
TEST(CsvTokenizer, RecordsAndCells) {
  struct Case {
    const char* name;
    std::string in;
    Rows rows;
  };
  const Case cases[] = {
      {"CRLF, lone CR and LF", "a,b\r\nc,d\re,f\n", {{"a", "b"}, {"c", "d"}, {"e", "f"}}},
      {"no final line end", "a,b\r\nc,d\re,f", {{"a", "b"}, {"c", "d"}, {"e", "f"}}},
      {"CR CR is a blank record", "a\r\r\nb", {{"a"}, {"b"}}},
      {"trailing comma before LF", "a,b,\nc", {{"a", "b", ""}, {"c"}}},
      {"trailing comma at the very end", "a,b,", {{"a", "b", ""}}},
      {"lone comma", ",\n", {{"", ""}}},
      {"blank lines and empty quoted fields are skipped", "h\n\n\"\"\r\n\nx\n", {{"h"}, {"x"}}},
      {"a single space is a record", "h\n \n", {{"h"}, {" "}}},
      {"unquoted cells keep their spaces", " a , b ", {{" a ", " b "}}},
      {"doubled quotes made single", "\"a\"\"b\",\"\"\"\"", {{"a\"b", "\""}}},
      {"quoted commas and line ends", "\"c,d\",\"e\nf\r\ng\"\nx", {{"c,d", "e\nf\r\ng"}, {"x"}}},
      {"quoted field ends the input", "\"a\"", {{"a"}}},
      {"empty quoted field beside others", "\"\",x", {{"", "x"}}},
      {"text after a closing quote is joined", "\"abc\"def,x", {{"abcdef", "x"}}},
      {"stray quote kept in an unquoted cell", "ab\"c,d", {{"ab\"c", "d"}}},
      {"empty input", "", {}},
  };
  for (const auto& c : cases) {
    for (auto tokenize : {&tokenize_csv, &detail::tokenize_csv_wide}) {
      // A function pointer carries no default arguments, hence the explicit nullopt for the row
      // cap.
      auto r = tokenize(c.in, std::nullopt);
      const TokenizedCsv& t = ok(r);
      EXPECT_EQ(rows_of(t.rows), c.rows) << c.name;
      EXPECT_FALSE(t.truncated) << c.name;
    }
  }
}

TEST(CsvTokenizer, UnclosedQuoteFailsWhateverCameBefore) {
  // In the third input one quote opens a field and the next two form a literal quote, so nothing
  // closes it; the fourth ends the same way after ab.
  for (std::string in : {"a,b\n\"abc", "\"", "\"\"\"", "h\n\"ab\"\"", "h\nx,\"a\nb\nc\n"}) {
    auto r = tokenize_csv(in);
    ASSERT_TRUE(std::holds_alternative<std::string>(r)) << in;
    EXPECT_EQ(std::get<std::string>(r), "Kapanmamış tırnak işareti (unclosed quote)");
    // The size counts bytes: the text has 42 characters, and ı and ş, twice each, take two bytes,
    // giving 46.
    EXPECT_EQ(std::get<std::string>(r).size(), 46u);
  }
}

TEST(CsvTokenizer, QuoteAnomaliesCountRowsAndKeepTheFirstSample) {
  struct Case {
    const char* name;
    std::string in;
    std::uint64_t rows;
    std::optional<std::uint64_t> first_row;
    std::optional<std::string> sample;
    std::optional<std::string> kind;
  };
  const std::string unquoted(quellard::i18n::turkish::kQuoteInUnquotedField),
      after(quellard::i18n::turkish::kTextAfterClosingQuote);
  const Case cases[] = {
      {"clean file", "a,\"b\"\n\"c\"\"d\",e\n", 0, {}, {}, {}},
      {"quote inside an unquoted cell", "h\nab\"c\n", 1, 2, "ab\"c", unquoted},
      {"text after the closing quote", "h\n\"ab\"\"c\"def,x\n", 1, 2, "ab\"c", after},
      {"two in one row count once", "h,i\na\"b,c\"d\n", 1, 2, "a\"b", unquoted},
      {"rows 2 and 5", "h\na\"\nx\ny\n\"q\"z\n", 2, 2, "a\"", unquoted},
      {"blank lines take no number", "h\n\n\r\n\"\"\nx\"\n", 1, 2, "x\"", unquoted},
      {"a quoted line break counts once", "h\n\"a\nb\"\nx\"\n", 1, 3, "x\"", unquoted},
      {"stray quote in the header", "a\"b\nx\n", 1, 1, "a\"b", unquoted},
  };
  for (const auto& c : cases) {
    auto r = tokenize_csv(c.in);
    const QuoteAnomalies& a = ok(r).anomalies;
    EXPECT_EQ(a.rows, c.rows) << c.name;
    EXPECT_EQ(a.first_row, c.first_row) << c.name;
    EXPECT_EQ(a.sample, c.sample) << c.name;
    EXPECT_EQ(a.kind, c.kind) << c.name;
  }
}

TEST(CsvTokenizer, SampleCountsCharactersNotBytes) {
  std::string cell;
  for (int i = 0; i < 100; ++i) cell += "é";
  auto r = tokenize_csv("h\n" + cell + "\"\n");
  const QuoteAnomalies& a = ok(r).anomalies;
  ASSERT_TRUE(a.sample);
  // é takes two bytes, so the first 40 characters fill 80 bytes; a cut at 40 bytes would leave
  // only 20 letters.
  EXPECT_EQ(*a.sample, cell.substr(0, 80));
  EXPECT_EQ(first_chars(std::string(100, 'x'), 40), std::string(40, 'x'));
  EXPECT_EQ(first_chars("ab", 40), "ab");
  EXPECT_EQ(first_chars("漢字かな", 2), "漢字");
  // The literal is split because \xff followed by bc would be read as one long hex escape. The bad
  // byte counts as one character.
  EXPECT_EQ(first_chars("a\xff"
                        "bc",
                        2),
            "a\xEF\xBF\xBD");  // ill-formed bytes never reach a notice
}

TEST(CsvTokenizer, MaxRows) {
  struct Case {
    const char* name;
    std::string in;
    // The cap leaves out the header, so up to max_rows + 1 records are kept. At UINT64_MAX that
    // sum would wrap to 0, yet the last case must keep all three.
    std::uint64_t max_rows;
    Rows rows;
    // Set only when a further non-blank record follows the last one kept.
    bool truncated;
  };
  const Case cases[] = {
      {"header alone is kept", "h\n1\n2\n", 0, {{"h"}}, true},
      {"a file of only a header", "h\n", 0, {{"h"}}, false},
      {"exactly m + 1 records", "h\n1\n", 1, {{"h"}, {"1"}}, false},
      {"blank records do not count", "h\n\n\n1\n\n", 1, {{"h"}, {"1"}}, false},
      {"cut after m + 1", "h\n1\n2\n3", 1, {{"h"}, {"1"}}, true},
      {"no cap in practice", "h\n1\n2", UINT64_MAX, {{"h"}, {"1"}, {"2"}}, false},
  };
  for (const auto& c : cases) {
    for (auto tokenize : {&tokenize_csv, &detail::tokenize_csv_wide}) {
      auto r = tokenize(c.in, c.max_rows);
      const TokenizedCsv& t = ok(r);
      EXPECT_EQ(rows_of(t.rows), c.rows) << c.name;
      EXPECT_EQ(t.truncated, c.truncated) << c.name;
    }
  }
  // The dropped record is still read in full.
  EXPECT_TRUE(std::holds_alternative<std::string>(tokenize_csv("h\n\"1\n", 0)));
  EXPECT_EQ(ok(tokenize_csv("h\nx\"y\n", 0)).anomalies.rows, 1u);
  // Reading stops after the first dropped record, so the quote left open in the record after it
  // raises no error.
  EXPECT_TRUE(std::holds_alternative<TokenizedCsv>(tokenize_csv("h\n1\n\"2\n", 0)));
}

TEST(CsvTokenizer, StartOfALongerFileEndsNoQuote) {
  // Only the start of the file is at hand: a quoted field reaching its end is cut, not unclosed.
  EXPECT_EQ(rows_of(ok(tokenize_csv_start("a,b\n1,\"xy", 0)).rows), (Rows{{"a", "b"}}));
  // The header itself is cut here: the open field still yields b"c, its doubled quote made single.
  EXPECT_EQ(rows_of(ok(tokenize_csv_start("a,\"b\"\"c", 0)).rows), (Rows{{"a", "b\"c"}}));
  EXPECT_EQ(rows_of(ok(tokenize_csv_start("a\n\"1\n2\"\n3", 5)).rows), (Rows{{"a"}, {"1\n2"}, {"3"}}));
}

// The end of a header as the tokenizer would read it, so that a streamed file's header is never cut short.
TEST(CsvTokenizer, FirstRecordEnd) {
  struct Case {
    const char* name;
    std::string in;
    // Offset just past the record's line end, or none when the bytes run out first. In the
    // blank-line case LF, "", CRLF and LF take 6 bytes, and a,b with its LF ends at 10.
    std::optional<std::size_t> end;
  };
  const Case cases[] = {
      {"LF", "a,b\nc\n", 4},
      {"CRLF counts both bytes", "a,b\r\nc", 5},
      {"lone CR", "a\rb", 2},
      {"blank lines and an empty quoted field before it", "\n\"\"\r\n\na,b\nc", 10},
      {"a quoted line break stays inside", "\"a\nb\",c\nd", 8},
      {"doubled quotes inside a quoted field", "\"a\"\"\n\",b\nc", 9},
      {"text after a closing quote", "\"a\"x,b\nc", 7},
      {"a quote inside an unquoted field opens nothing", "a\"b,c\nd", 6},
      {"ends with the bytes", "a,b", std::nullopt},
      {"ends with a comma", "a,", std::nullopt},
      {"an open quote runs to the end", "\"a\nb,c\n", std::nullopt},
      {"only blank lines", "\n\r\n", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(first_record_end(c.in), c.end) << c.name;
}

// Cells with doubled quotes or joined text differ from the input's bytes, so they cannot be plain
// slices of it. One cell of 200001 bytes and 20000 rows with two such cells each are read back
// only after the result was moved out of the variant.
TEST(CsvTokenizer, RewrittenCellsSurviveGrowthAndMoves) {
  std::string in = "h\n";
  std::string big(200000, 'q');
  in += "\"" + big + "\"\"\"\n";
  for (int i = 0; i < 20000; ++i) in += "\"a\"\"" + std::to_string(i) + "\",\"b\"x\n";
  auto r = tokenize_csv(in);
  TokenizedCsv t = std::move(std::get<TokenizedCsv>(r));
  ASSERT_EQ(t.rows.size(), 20002u);
  EXPECT_EQ(t.rows[1][0], big + "\"");
  for (int i = 0; i < 20000; ++i) {
    ASSERT_EQ(t.rows[i + 2][0], "a\"" + std::to_string(i));
    ASSERT_EQ(t.rows[i + 2][1], "bx");
  }
}

TEST(CsvTokenizer, HeaderAndTrimmedRows) {
  auto r = tokenize_csv(" stop_id ,\xC2\xA0stop_name\n S1 ,x\n");
  TokenizedCsv t = std::move(std::get<TokenizedCsv>(r));
  // Removes the first row and returns its names trimmed, U+00A0 included, while padded keeps the
  // raw form of the cells that trimming changed.
  HeaderNames header = take_header(t.rows);
  EXPECT_EQ(header.names, (std::vector<std::string>{"stop_id", "stop_name"}));
  EXPECT_EQ(header.padded, (CsvRow{" stop_id ", "\xC2\xA0stop_name"}));
  ASSERT_EQ(t.rows.size(), 1u);
  EXPECT_EQ(row_to_trimmed_texts(to_csv_row(t.rows[0])), (std::vector<std::string>{"S1", "x"}));
  // A second call takes the data row as a header; x had no padding, so padded lists " S1 " alone.
  header = take_header(t.rows);
  EXPECT_EQ(header.names, (std::vector<std::string>{"S1", "x"}));
  EXPECT_EQ(header.padded, (CsvRow{" S1 "}));
  EXPECT_TRUE(t.rows.empty());
  EXPECT_TRUE(take_header(t.rows).names.empty());
}

TEST(CsvTokenizer, PartialUtf8Tail) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"abc", "abc"},
      {"ab\xE6\xBC", "ab"},  // two of three bytes
      {"ab\xE6", "ab"},
      {"ab\xF0\x9F\x9A", "ab"},
      {"ab\xE6\xBC\xA2", "ab\xE6\xBC\xA2"},  // complete
      {"a\xff"
       "b\xE6",
       "a\xff"
       "b\xE6"},                     // invalid elsewhere: left for the encoding check
      {"ab\xE0\x80", "ab\xE0\x80"},  // not a start of any character
      {"ab\x80", "ab\x80"},
      {"", ""},
  };
  for (const auto& c : cases) {
    // Trimming works in place, so it gets a copy of the const case. E0 80 stays because a byte
    // from A0 to BF must follow E0, so no character begins that way.
    std::string b = c.in;
    trim_partial_utf8_tail(b);
    EXPECT_EQ(b, c.out) << c.in;
  }
}

TEST(CsvTokenizer, CountNonblankLines) {
  struct Case {
    std::string in;
    std::uint64_t n;
  };
  const Case cases[] = {
      {"", 0}, {"h", 1}, {"h\n", 1}, {"h\r\n  \r\n\t\nx", 2}, {"h\n\xE3\x80\x80\n", 1}, {"a\nb\nc\n\n", 3},
  };
  // A last line without an end counts, and lines of spaces, tabs or U+3000 do not: h, two spaces,
  // a tab, x gives 2.
  for (const auto& c : cases) EXPECT_EQ(count_nonblank_lines(c.in), c.n) << c.in;
}
