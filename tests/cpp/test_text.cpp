#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/text.hpp"
#include "k2_file_validation/common/text_case.hpp"

using namespace quellard;

TEST(Text, TrimsExactlyTheWhiteSpaceProperty) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"  a b \t", "a b"},
      {"\r\n\v\fx\x1c", "x\x1c"},  // U+001C is not White_Space, though isspace-like tables may say so
      {"\xC2\xA0x\xC2\x85", "x"},  // no-break space, next line
      {"\xE3\x80\x80"
       "駅"
       "\xE3\x80\x80",
       "駅"},  // ideographic space
      {"\xE1\x9A\x80x\xE2\x80\x8A\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\x9F", "x"},
      {"\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B"},  // zero-width space is not White_Space
      {"\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},                          // nor is the byte-order mark
      {"\xC2\xA1", "\xC2\xA1"},
      {" \xC2", "\xC2"},  // a cut-off sequence is left alone
      {"   ", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim_white_space(c.in), c.out) << c.in;
    EXPECT_EQ(has_surrounding_white_space(c.in), c.in != c.out) << c.in;
  }
  EXPECT_EQ(trim_white_space_start(" a "), "a ");
  EXPECT_EQ(trim_white_space_end(" a "), " a");
}

TEST(Text, PropertyListMatchesTheBytewiseTrim) {
  for (char32_t c = 0; c < 0x3100; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    std::string s;
    append_utf8(s, c);
    EXPECT_EQ(trim_white_space(s).empty(), is_white_space(c)) << static_cast<unsigned>(c);
  }
}

TEST(Text, LossyDecodingReplacesEachMaximalSubpart) {
  struct Case {
    std::string in, out;
    bool valid;
  };
  const Case cases[] = {
      {"abc", "abc", true},
      {"\xC3\xA9\xE6\xBC\xA2\xF0\x9F\x9A\x8C", "\xC3\xA9\xE6\xBC\xA2\xF0\x9F\x9A\x8C", true},
      {"\xEF\xBF\xBD", "\xEF\xBF\xBD", true},
      {"a\xFFz", "a\xEF\xBF\xBDz", false},
      {"\xE6\xBC", "\xEF\xBF\xBD", false},  // truncated: one replacement
      {"\xF0\x9F\x9A"
       "a",
       "\xEF\xBF\xBD"
       "a",
       false},
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", false},  // surrogate: three
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD", false},                  // overlong
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", false},
      // ASCII runs longer than a wide step, around a character and a subpart cut at the text's end
      {std::string(37, 'a') + "\xC3\xA9" + std::string(70, 'b') + "\xE6\xBC",
       std::string(37, 'a') + "\xC3\xA9" + std::string(70, 'b') + "\xEF\xBF\xBD", false},
      {"\xCE\xA9" + std::string(20, 'a') + "\xE6\x9D\xB1" + std::string(40, 'b') + "\xC3\x9C",
       "\xCE\xA9" + std::string(20, 'a') + "\xE6\x9D\xB1" + std::string(40, 'b') + "\xC3\x9C", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_lossy(c.in), c.out) << c.in;
    EXPECT_EQ(is_valid_utf8(c.in), c.valid) << c.in;
    // Walked a character at a time, and counted, the text is what it reads as.
    std::string walked;
    for (std::size_t pos = 0; pos < c.in.size();) append_utf8(walked, decode_utf8_lossy(c.in, pos));
    EXPECT_EQ(walked, c.out) << c.in;
    const auto characters = std::count_if(c.out.begin(), c.out.end(), [](char b) { return (b & 0xC0) != 0x80; });
    EXPECT_EQ(k2::common::code_point_count(c.in), static_cast<std::size_t>(characters)) << c.in;
    // As UTF-16, one unit a character, only a well-formed text of none past U+FFFF.
    std::vector<std::uint16_t> expected;
    bool bmp = c.valid;
    for (std::size_t pos = 0; pos < c.in.size();) {
      const char32_t character = decode_utf8_lossy(c.in, pos);
      bmp = bmp && character <= 0xFFFF;
      expected.push_back(static_cast<std::uint16_t>(character));
    }
    std::vector<std::uint16_t> units(c.in.size());
    const auto written = utf8_to_bmp_units(c.in, units.data());
    ASSERT_EQ(written.has_value(), bmp) << c.in;
    if (written) {
      EXPECT_EQ(std::vector<std::uint16_t>(units.begin(), units.begin() + *written), expected) << c.in;
    }
  }
}

TEST(Text, ValidityAgreesWithTheLossyWalkOnEverySequenceShape) {
  // A text is well-formed when walking it a character at a time writes it back unchanged.
  const auto walked_back = [](const std::string& in) {
    std::string out;
    for (std::size_t pos = 0; pos < in.size();) append_utf8(out, decode_utf8_lossy(in, pos));
    return out == in;
  };
  const unsigned char edges[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC2, 0xE3, 0xF0, 0xFF};
  const std::string kana = "\xE3\x81\x82\xE3\x82\xA2";
  // Bare, between ASCII, and after characters of a script of their own with a run of ASCII long enough to be passed
  // in wide steps after it.
  const std::pair<std::string, std::string> around[] = {
      {"", ""}, {"a", "z"}, {kana + kana, std::string(17, 'a') + kana}};
  for (unsigned b0 = 0x80; b0 <= 0xFF; ++b0) {
    for (unsigned char b1 : edges) {
      for (unsigned char b2 : edges) {
        for (unsigned char b3 : edges) {
          const char bytes[] = {static_cast<char>(b0), static_cast<char>(b1), static_cast<char>(b2),
                                static_cast<char>(b3)};
          for (std::size_t length = 1; length <= 4; ++length) {
            if (length < 4 && b3 != 0x00) continue;
            if (length < 3 && b2 != 0x00) continue;
            if (length < 2 && b1 != 0x00) continue;
            for (const auto& [before, after] : around) {
              const std::string in = before + std::string(bytes, length) + after;
              ASSERT_EQ(is_valid_utf8(in), walked_back(in))
                  << b0 << " " << unsigned{b1} << " " << unsigned{b2} << " " << unsigned{b3} << " " << length;
            }
          }
        }
      }
    }
  }
}

TEST(Text, LowerCaseIsTheFullMappingInContext) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"KADIKOY Iskele 12-B\t~", "kadikoy iskele 12-b\t~"},
      {"İSTANBUL", "i̇stanbul"},        // U+0130: i and a combining dot, not Turkish dotless rules
      {"ΟΔΟΣ ΑΘΗΝΩΝ", "οδος αθηνων"},  // a word-final sigma
      {"ODOS ΟΔΟΣ", "odos οδος"},
      {"A\xFFZ", "a\xEF\xBF\xBDz"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(k2::common::lower_case_full(in), out) << in;
}
