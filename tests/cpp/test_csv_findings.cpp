/*
 * Checks how facts gathered while parsing a CSV table become notices: field counts, padded cells,
 * stray quotes and unclosed quotes, with the text helpers beside them. Padding and quote anomalies
 * are first recorded in a tracker, which an add function turns into a notice through a NoticeSink;
 * the tests read the vector that the sink was built over. The sink also numbers its findings, so a
 * test's own sink starts at 1 unless it is handed a count to go on from. Messages are compared as
 * full Turkish texts, so rewording one breaks its test.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "i18n/turkish_values.hpp"
#include "k1_parse/csv_findings.hpp"
#include "k2_file_validation/common/streamed_reader.hpp"
#include "notice_count.hpp"
#include "turkish_report.hpp"

using namespace quellard;
using namespace quellard::k1;
using Names = std::vector<std::string>;

// The numbers after the file name are the line, the cells found and the header's columns. Equal
// counts add nothing; 5 of 7 reports 7 - 5 = 2 omitted fields at Info, and 8 of 7 gives the other
// form at some other severity.
TEST(CsvFindings, FieldCountNotices) {
  std::vector<Notice> notices;
  NoticeSink findings(kK1Findings, notices);
  add_field_count(findings, "stops.txt", 4, 7, 7);
  EXPECT_TRUE(notices.empty());
  add_field_count(findings, "stops.txt", 4, 5, 7);
  add_field_count(findings, "stops.txt", 9, 8, 7);
  ASSERT_EQ(notices.size(), 2u);
  // References into the vector are taken only after the last add: another one could move its
  // elements and leave them dangling.
  const Notice& fewer = notices[0];
  EXPECT_EQ(fewer.message, "'stops.txt' 4. satırda sondaki 2 isteğe bağlı alan atlanmış (5 sütun, başlık: 7).");
  EXPECT_EQ(fewer.observed_value, "5 columns (expected 7)");
  EXPECT_EQ(fewer.message_args.form(), "fewer");  // which names its remedy in the catalogues
  EXPECT_EQ(fewer.severity, Severity::Info);
  const Notice& more = notices[1];
  EXPECT_EQ(more.message, "'stops.txt' 9. satırda fazla alan: 8 (beklenen 7) — kaçmamış virgül veya format hatası.");
  EXPECT_EQ(more.observed_value, "8 columns (expected 7)");
  EXPECT_EQ(more.message_args.form(), "more");
  EXPECT_NE(more.severity, Severity::Info);
}

// Rows 3 and 5 are the ones that count. Row 2 has an empty cell, which is not padding, and row 6
// is padded only past the three header columns, so rows is 2 and last_row is 5.
TEST(CsvFindings, WhitespaceTrackerCountsRowsAndKeepsFirstSamples) {
  const Names header{"stop_id", "stop_name", "stop_desc"};
  WhitespaceTracker t;
  record_row_whitespace(t, 2, std::vector<std::string_view>{"S1", "Main", ""}, header);
  EXPECT_EQ(t.rows, 0u);
  // The fourth cell has no header name and so adds no column; the empty third cell leaves
  // stop_desc without a sample until row 5.
  record_row_whitespace(t, 3, std::vector<std::string_view>{" S2", "Main ", "", " extra "}, header);
  record_row_whitespace(t, 5, Names{"S3", " Other", "\xE3\x80\x80"}, header);  // white space only counts
  record_row_whitespace(t, 6, Names{"S4", "x", "", " beyond the header"}, header);
  EXPECT_EQ(t.rows, 2u);
  EXPECT_EQ(t.first_row, 3u);
  EXPECT_EQ(t.last_row, 5u);
  EXPECT_EQ(t.columns, (std::set<std::string>{"stop_desc", "stop_id", "stop_name"}));
  // Row 5 offers " Other" too, but the first padded cell of a column stays its sample.
  EXPECT_EQ(t.samples.at("stop_name"), "Main ");
  EXPECT_EQ(t.samples.at("stop_desc"), "\xE3\x80\x80");

  std::vector<Notice> notices;
  NoticeSink findings(kK1Findings, notices);
  add_whitespace_summary(findings, "stops.txt", WhitespaceTracker{});
  EXPECT_TRUE(notices.empty());
  add_whitespace_summary(findings, "stops.txt", t);
  ASSERT_NOTICES_UP_TO(notices, 1);
  const Notice& n = notices.front();
  EXPECT_EQ(n.rule_id, "DQ_016");
  // The line is first_row, and the field joins the set of columns, hence its alphabetical order.
  EXPECT_EQ(n.line, 3u);
  EXPECT_EQ(n.field, "stop_desc, stop_id, stop_name");
  EXPECT_EQ(n.observed_value, "2 rows");
  EXPECT_EQ(n.message,
            "'stops.txt' dosyasında 2 satırda baştaki/sondaki boşluk var; etkilenen sütunlar: stop_desc, stop_id, "
            "stop_name.");
  EXPECT_FALSE(make_typed_whitespace_notice(WhitespaceTracker{}));
}

// Each case is one padded row, and the expected details show which columns count as typed, as
// identity or as neither. Samples come out by column name, not by cell order: stop_id,
// parent_station, zone is written as parent_station, stop_id, zone.
TEST(CsvFindings, TypedWhitespaceDetails) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> padded;  // column, cell
    Details details;
  };
  const Case cases[] = {
      {"a padded number breaks typed parsing",
       {{"shape_dist_traveled", " 12.5"}, {"stop_headsign", " Central"}},
       {{"raw_samples", "shape_dist_traveled=\" 12.5\"; stop_headsign=\" Central\""},
        {"affected_rows", "1"},
        {"typed_whitespace_fields", "shape_dist_traveled"}}},
      {"padded ids break lookups",
       {{"stop_id", "S1 "}, {"parent_station", "\tP"}, {"zone", " 3"}},
       {{"raw_samples", "parent_station=\"\\tP\"; stop_id=\"S1 \"; zone=\" 3\""},
        {"affected_rows", "1"},
        {"typed_whitespace_fields", "zone"},
        {"identity_whitespace_fields", "parent_station, stop_id"},
        {"cross_file_analysis", "unreliable — lookups keyed on these values cannot match across files"}}},
      {"a name alone adds neither",
       {{"stop_name", "Main "}, {"route_idx", " x"}},
       {{"raw_samples", "route_idx=\" x\"; stop_name=\"Main \""}, {"affected_rows", "1"}}},
  };
  for (const auto& c : cases) {
    Names header;
    std::vector<std::string_view> cells;
    // The binding must be a reference: cells holds views, and a copied pair would die at the end
    // of each pass and leave them dangling.
    for (const auto& [col, cell] : c.padded) {
      header.push_back(col);
      cells.push_back(cell);
    }
    WhitespaceTracker t;
    record_row_whitespace(t, 2, cells, header);
    // The whole map is compared, so a surplus key fails too; this is what shows that stop_name and
    // route_idx add only samples and the row count.
    EXPECT_EQ(make_typed_whitespace_notice(t), c.details) << c.name;
  }
}

TEST(CsvFindings, FloatGrammar) {
  // Digits on one side of the point are enough, and inf, infinity and nan match in mixed case.
  for (std::string_view s : {"1", "-1", "+1.", ".5", "1.5e3", "1E-3", "inf", "-Infinity", "NaN", "+nan", "0.0e+0"})
    EXPECT_TRUE(parses_as_float(s)) << s;
  // An exponent needs a digit, and nothing is trimmed: a space on either side of 1 is refused.
  for (std::string_view s : {"", ".", "+", "e3", "1e", "1e+", " 1", "1 ", "0x10", "1,5", "infinit", "1.2.3", "--1"})
    EXPECT_FALSE(parses_as_float(s)) << s;
}

TEST(CsvFindings, QuotedLiteral) {
  struct Case {
    // Strings and not char pointers, because one input holds a NUL byte and needs its explicit
    // length of 4.
    std::string in, out;
  };
  const Case cases[] = {
      {"a b", "\"a b\""},
      {"q\"b\\", "\"q\\\"b\\\\\""},
      {std::string("\t\r\n\0", 4), "\"\\t\\r\\n\\0\""},
      {"\x01\x7f", "\"\\u{1}\\u{7f}\""},
      {"\xC2\xA0x\xE3\x80\x80", "\"\\u{a0}x\\u{3000}\""},      // space separators other than U+0020
      {"\xE2\x80\x8B\xE2\x80\xA8", "\"\\u{200b}\\u{2028}\""},  // format, line separator
      {"e\xCC\x81", "\"e\\u{301}\""},                          // combining mark
      {"\xEE\x80\x80", "\"\\u{e000}\""},                       // private use
      {"駅 é'", "\"駅 é'\""},
      {"\xff", "\"\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quoted_literal(c.in), c.out) << c.in;
}

// Cells are compared after trimming, U+00A0 included, and the cell counts must agree, so one more
// empty cell makes the row differ.
TEST(CsvFindings, RowRepeatsHeader) {
  const Names header{"stop_id", "stop_name"};
  EXPECT_TRUE(row_repeats_header(Names{" stop_id", "stop_name\xC2\xA0"}, header));
  EXPECT_FALSE(row_repeats_header(Names{"stop_id", "stop_name", ""}, header));
  EXPECT_FALSE(row_repeats_header(Names{"stop_id", "name"}, header));
  // An empty row equals an empty header cell for cell, yet it must not be taken for a repeat of
  // it.
  EXPECT_FALSE(row_repeats_header(std::vector<std::string_view>{}, Names{}));
}

TEST(CsvFindings, UnavailableFilesOnce) {
  PartialInfo p;
  add_unavailable_file(p, "stops.txt");
  add_unavailable_file(p, "trips.txt");
  add_unavailable_file(p, "stops.txt");
  EXPECT_EQ(p.unavailable_files, (Names{"stops.txt", "trips.txt"}));
}

TEST(CsvFindings, QuoteNotices) {
  QuoteAnomalies a;
  // Three anomalies fall on two rows, so the count is 2: the second one on row 3 adds no row. Kind
  // and sample stay those of the first.
  note_quote_anomaly(a, 3, i18n::turkish::kQuoteInUnquotedField, "ab\"c");
  note_quote_anomaly(a, 3, i18n::turkish::kTextAfterClosingQuote, "zz");
  note_quote_anomaly(a, 7, i18n::turkish::kTextAfterClosingQuote, "zz");
  std::vector<Notice> notices;
  NoticeSink findings(kK1Findings, notices);
  add_unescaped_quotes(findings, "stops.txt", a);
  add_unescaped_quotes(findings, "x.txt", QuoteAnomalies{});
  ASSERT_EQ(notices.size(), 1u);
  const Notice* n = &notices[0];
  EXPECT_EQ(n->id, "k1/ARC_033#1");
  EXPECT_EQ(n->entity_type, EntityType::File);
  EXPECT_EQ(n->entity_id, "stops.txt");
  EXPECT_EQ(n->file, "stops.txt");
  EXPECT_EQ(n->line, 3u);
  EXPECT_FALSE(n->field);
  EXPECT_FALSE(n->scope_key);
  EXPECT_EQ(n->observed_value, "2 rows · tırnaksız alan tırnak işareti içeriyor");
  EXPECT_EQ(n->message,
            "'stops.txt' RFC 4180'e uymuyor: tırnaksız alan tırnak işareti içeriyor (2 satırda; ilk örnek: "
            "'ab\"c').");
  EXPECT_EQ(turkish_remedy(*n).size(), 147u);

  // The streamed readers: the same texts numbered by K2; absent kind and sample fall back.
  QuoteAnomalies bare;
  bare.rows = 1;
  bare.first_row = 5;
  std::vector<Notice> k2_notices;
  NoticeSink k2_findings(k2::common::kK2Findings, k2_notices, "stop_times.txt");
  add_unescaped_quotes(k2_findings, "stop_times.txt", bare);
  ASSERT_EQ(k2_notices.size(), 1u);
  EXPECT_EQ(k2_notices[0].id, "k2/ARC_033#1");
  EXPECT_EQ(k2_notices[0].line, 5u);
  EXPECT_EQ(k2_notices[0].message,
            "'stop_times.txt' RFC 4180'e uymuyor: tırnaksız alan tırnak işareti içeriyor (1 satırda; ilk örnek: '').");
}

// The reason given decides the extras: an unclosed quote carries no details, while a header that
// is too long is marked by message_variant.
TEST(CsvFindings, UnclosedQuoteNotices) {
  std::vector<Notice> k1_notices;
  NoticeSink k1_findings(kK1Findings, k1_notices);
  add_unclosed_quote(k1_findings, "routes.txt", i18n::turkish::kUnclosedQuote);
  add_unclosed_quote(k1_findings, "stops.txt", i18n::turkish::kHeaderTooLong);
  ASSERT_EQ(k1_notices.size(), 2u);
  const Notice& k1 = k1_notices[0];
  EXPECT_EQ(k1.id, "k1/ARC_013#1");
  EXPECT_EQ(k1.message, "'routes.txt' CSV tokenization hatası: Kapanmamış tırnak işareti (unclosed quote)");
  EXPECT_EQ(k1.observed_value, std::string(i18n::turkish::kUnclosedQuote));
  EXPECT_FALSE(k1.line);
  EXPECT_FALSE(k1.details);
  ASSERT_TRUE(k1_notices[1].details);
  EXPECT_EQ(k1_notices[1].details->at("message_variant"), "header_too_long");
  // A sink that numbers on from the findings another made for its list.
  std::vector<Notice> k2_notices;
  // The count handed over is 2, so this sink's first finding becomes number 3.
  NoticeSink k2_findings(k2::common::kK2Findings, k2_notices, "trips.txt", k1_findings.count());
  // No file is passed here; the sink's own trips.txt fills both entity_id and file.
  k2::add_unended_record(k2_findings, {.line = 7, .open_quote = true});
  ASSERT_EQ(k2_notices.size(), 1u);
  const Notice& k2 = k2_notices[0];
  EXPECT_EQ(k2.id, "k2/ARC_013#3");
  EXPECT_EQ(k2.line, 7u);
  EXPECT_EQ(k2.entity_id, "trips.txt");
  EXPECT_EQ(k2.file, "trips.txt");
  EXPECT_EQ(k2.message,
            "'trips.txt' CSV tokenization hatası: Kapanmamış tırnak işareti (unclosed quote) — kaydın kalanı "
            "okunamadı.");
  EXPECT_EQ(turkish_remedy(k2).size(), 87u);
  EXPECT_EQ(k2.observed_value, std::string(i18n::turkish::kUnclosedQuote));
  // Numbers run on across rules: these four take 4 to 7, so the next ARC_013 gets 8 and sits at
  // index 5.
  for (std::uint64_t line = 3; line <= 6; ++line) k2_findings.add({.rule = "ARC_018", .line = line});
  k2::add_unended_record(k2_findings, {.line = 9, .open_quote = true});
  EXPECT_EQ(k2_notices.at(5).id, "k2/ARC_013#8");
}

TEST(CsvFindings, WhitespaceNotice) {
  const Names header{"stop_id", "stop_name"};
  WhitespaceTracker t;
  std::vector<Notice> notices;
  NoticeSink findings(kK1Findings, notices);
  // A tracker without a padded row adds no notice and uses up no number, so the later one is still
  // number 1.
  add_whitespace_summary(findings, "stops.txt", t);
  EXPECT_TRUE(notices.empty());
  record_row_whitespace(t, 4, Names{"S1 ", "x"}, header);
  add_whitespace_summary(findings, "stops.txt", t);
  ASSERT_EQ(notices.size(), 1u);
  const Notice* n = &notices[0];
  EXPECT_EQ(n->id, "k1/DQ_016#1");
  EXPECT_EQ(n->line, 4u);
  EXPECT_EQ(n->field, "stop_id");
  EXPECT_EQ(n->observed_value, "1 rows");
  EXPECT_EQ(turkish_remedy(*n).size(), 105u);
  ASSERT_TRUE(n->details);
  EXPECT_EQ(n->details->at("raw_samples"), "stop_id=\"S1 \"");
  EXPECT_EQ(n->details->at("identity_whitespace_fields"), "stop_id");
}
