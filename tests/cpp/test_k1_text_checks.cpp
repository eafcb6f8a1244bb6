#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "k1_parse/csv_findings.hpp"
#include "k1_parse/text_checks.hpp"

using namespace quellard::k1;

namespace {

std::vector<std::string_view> views(const std::vector<std::string>& cells) { return {cells.begin(), cells.end()}; }

}  // namespace

TEST(TextChecks, ProblemCharacters) {
  struct Case {
    std::vector<std::string> cells;
    std::optional<char32_t> found;
  };
  const Case cases[] = {
      {{"Merkez", "İstasyon 漢字 ü"}, std::nullopt},
      {{"a\x07"
        "b"},
       0x07},
      {{"\x01"}, 0x01},
      {{"x\x1F"}, 0x1F},
      {{"x\x7F"}, 0x7F},
      {{"\t\n\v\f\r"}, std::nullopt},            // white space is never flagged here
      {{"\xC2\x85", "\xC2\x90"}, std::nullopt},  // C1: next line (white space) and a control
      {{"\xEF\xBF\xBD"}, 0xFFFD},                // a replacement character: the text was broken before
      {{"\xEE\x80\x80"}, 0xE000},                // private use
      {{"\xEF\xA3\xBF"}, 0xF8FF},
      {{"\xEF\xA4\x80"}, std::nullopt},  // U+F900, just past private use
      {{"\xEF\xBF\xAF"}, std::nullopt},  // U+FFEF
      {{"\xEF\xBF\xBF"}, 0xFFFF},
      {{"ok", "x\x02", "\x01"}, 0x02},       // the first hit in cell order
      {{"\xF0\x9F\x98\x80"}, std::nullopt},  // an emoji
  };
  for (const Case& c : cases) EXPECT_EQ(find_problem_char(views(c.cells)), c.found) << c.cells[0];

  std::vector<quellard::Notice> notices;
  quellard::NoticeSink findings(kK1Findings, notices);
  add_problem_char(findings, "stops.txt", 3, 7);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].message, "'stops.txt' dosyasında yazdırılamaz veya sorunlu karakter içeren değer var (U+0007).");
  EXPECT_EQ(notices[0].observed_value, "U+0007");
  EXPECT_EQ(notices[0].line, 3u);
  EXPECT_EQ(code_point_label(0xE000), "U+E000");
  EXPECT_EQ(code_point_label(0x1F600), "U+1F600");
}

// The one pass over a whole text may only rule out what no cell of it can hold.
TEST(TextChecks, WholeTextScanRulesOutOnlyWhatNoCellHolds) {
  struct Case {
    std::string text;
    bool problem_char;
    bool tab_or_line_break;
  };
  const std::string clean(150, 'a');
  const Case cases[] = {
      {"stop_id,stop_name\r\nS1,Merkez 漢字\r\n", false, false},  // CR and LF outside quotes end records
      {"a,\v\f,\xC2\x85\n", false, false},
      {"a,\"b\"\n", false, true},  // a quoted field may hold a line break
      {"a\tb\n", false, true},
      {"a\x01", true, false},
      {"\x7F", true, false},
      {"\xEE\x80\x80", true, false},          // a lead byte of U+E000 and up
      {"\xEF\xA4\x80", true, false},          // U+F900: the cells decide
      {clean + "\x1F" + clean, true, false},  // past the first block
      {clean + "\"\t\x02", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const CellBytesPossible possible = scan_cell_bytes(c.text);
    EXPECT_EQ(possible.problem_char, c.problem_char);
    EXPECT_EQ(possible.tab_or_line_break, c.tab_or_line_break);
    const std::vector<std::string_view> whole{c.text};
    if (find_problem_char(whole)) {
      EXPECT_TRUE(possible.problem_char);
    }
  }
  // Markup starts with one of two bytes.
  EXPECT_TRUE(scan_cell_bytes(clean + "&").markup);
  EXPECT_TRUE(scan_cell_bytes("<" + clean).markup);
  EXPECT_FALSE(scan_cell_bytes(clean + "\"\t\x02").markup);
}

TEST(TextChecks, TabsAndLineBreaks) {
  const std::vector<std::string> none{"a\vb", "c\fd", "e f"};
  EXPECT_EQ(find_tab_or_line_break(views(none)), std::nullopt);
  const std::vector<std::string> two{"x", "y\nz", "a\tb"};
  EXPECT_EQ(find_tab_or_line_break(views(two)), '\n');

  struct Case {
    char byte;
    const char* message;
  };
  const Case cases[] = {
      {'\n', "'a.txt' dosyasında bir alan değeri satır sonu (LF) karakteri içeriyor (U+000A)."},
      {'\t', "'a.txt' dosyasında bir alan değeri sekme (TAB) karakteri içeriyor (U+0009)."},
      {'\r', "'a.txt' dosyasında bir alan değeri satır başı (CR) karakteri içeriyor (U+000D)."},
  };
  for (const Case& c : cases) {
    std::vector<quellard::Notice> notices;
    quellard::NoticeSink findings(kK1Findings, notices);
    add_tab_or_line_break(findings, "a.txt", 2, c.byte);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].message, c.message);
  }
}

TEST(TextChecks, MarkupInOneCell) {
  struct Case {
    std::string cell;
    std::optional<std::string> markup;
  };
  const Case cases[] = {
      {"Tom & Jerry", std::nullopt},
      {"&foo bar", std::nullopt},  // not a legacy name, no semicolon
      {"R&D;", std::nullopt},      // "D" is no reference
      {"fish &amp; chips", "&amp;"},
      {"&copy 2024", "&copy"},  // legacy name without a semicolon
      {"Caf&eacute;", "&eacute;"},
      {"&eacute", "&eacute"},  // legacy name at the end of the cell
      {"&#233;", "&#233;"},
      {"&#x41;", "&#x41;"},
      {"&#X4f;", "&#X4f;"},
      {"&#;", std::nullopt},
      {"&#x;", std::nullopt},
      {"&#12a;", std::nullopt},
      {"wait&hellip;", "&hellip;"},
      {"&ampx", std::nullopt},                              // the whole run must be a legacy name
      {"&CounterClockwiseContourIntegral;", std::nullopt},  // too long to be looked at
      {"&amp x;", "&amp"},
      {"&lt;&gt;", "&lt;"},
      {"<B>bold</B>", "<B>"},
      {"line<br/>break", "<br/>"},
      {"</span> tail", "</span>"},
      {"<h1 class=\"x\">", "<h1 class=\"x\">"},
      {"<b\xC2\xA0>", "<b\xC2\xA0>"},  // any white space may follow the name
      {"a < b > c", std::nullopt},
      {"<div class", std::nullopt},  // never closed
      {"<b", std::nullopt},
      {"<p <b>x", "<b>"},  // the p tag is interrupted by the b tag
      {"<a<b>", "<b>"},
      {"x <!-- y", "<!--"},
      {"<!-", std::nullopt},
      {"<blah>", std::nullopt},  // not an element name
      {"<bx>", std::nullopt},
      {"1 < 2 & 3 > 2", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto found = find_markup(c.cell);
    EXPECT_EQ(found ? std::optional<std::string>(*found) : std::nullopt, c.markup) << c.cell;
  }
}

TEST(TextChecks, MarkupTrackerAndSummary) {
  const std::vector<std::string> header{"stop_id", "stop_name", "tts_stop_name", "stop_desc"};
  MarkupTracker t;
  std::vector<quellard::Notice> notices;
  quellard::NoticeSink findings(kK1Findings, notices);
  add_markup_summary(findings, "stops.txt", t);
  EXPECT_TRUE(notices.empty());
  const std::vector<std::string> clean{"S1", "Merkez", "<b>read</b>", "plain"};
  detect_html_markup(t, 2, views(clean), header);
  EXPECT_EQ(t.rows, 0u);  // the spoken name may carry markup
  const std::vector<std::string> both{"S2", "A &amp; B", "x", "<i>desc</i>", "<b>past the header</b>"};
  detect_html_markup(t, 3, views(both), header);
  const std::vector<std::string> later{"S3", "<b>x</b>", "", ""};
  detect_html_markup(t, 7, views(later), header);
  EXPECT_EQ(t.rows, 2u);
  EXPECT_EQ(t.first_row, 3u);
  EXPECT_EQ(t.sample, "&amp;");
  EXPECT_EQ(t.columns, (std::set<std::string>{"stop_desc", "stop_name"}));

  add_markup_summary(findings, "stops.txt", t);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].observed_value, "&amp;");
  EXPECT_EQ(notices[0].field, "stop_desc, stop_name");
  EXPECT_EQ(notices[0].line, 3u);
  EXPECT_EQ(notices[0].message,
            "'stops.txt' dosyasında 2 satırda HTML işareti var (ör. '&amp;'); etkilenen sütunlar: stop_desc, "
            "stop_name.");
}

TEST(TextChecks, ReferenceTables) {
  EXPECT_EQ(legacy_character_references().size(), 106u);
  EXPECT_EQ(named_character_references().size(), 2125u);
  EXPECT_TRUE(std::ranges::is_sorted(legacy_character_references()));
  EXPECT_TRUE(std::ranges::is_sorted(named_character_references()));
}
