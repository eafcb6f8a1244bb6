// The byte scans: every variant gives the scalar answer on the same bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/byte_scan.hpp"

namespace quellard::byte_scan {
namespace {

TEST(ByteScan, PlainTextBreaksAreTheBytesTheClassNames) {
  for (int c = 0; c < 256; ++c) {
    const bool plain = c >= 0x20 && c < 0x7F && c != '"' && c != ',';
    EXPECT_EQ(breaks_plain_text(static_cast<unsigned char>(c)), !plain) << c;
    // DEL and the comma stay as they are in a JSON string.
    const bool json_plain = c >= 0x20 && c < 0x80 && c != '"' && c != '\\';
    EXPECT_EQ(breaks_json_string(static_cast<unsigned char>(c)), !json_plain) << c;
  }
}

#if defined(QUELLARD_BYTE_SCAN_SSE2)
// Lengths around the vector width and its multiples, where a scan hands over from its wide loop to its tail.
const std::vector<std::size_t> kLengths = {0,  1,  2,  3,  4,  5,  7,  8,  9,  12,
                                           15, 16, 17, 31, 32, 33, 47, 48, 64, 255 * 16 + 17};

TEST(ByteScan, LineFeedCountsOfTheVectorVariantAreTheScalarOnes) {
  for (std::size_t n : kLengths) {
    // One line feed at each position, then a pair at each position (an empty line), over plain text.
    for (std::size_t at = 0; at < n; ++at) {
      for (std::size_t run : {1, 2}) {
        std::string s(n, 'a');
        for (std::size_t k = at; k < std::min(n, at + run); ++k) s[k] = '\n';
        EXPECT_EQ(sse2::count_line_feeds(s.data(), n), scalar::count_line_feeds(s.data(), n)) << n << " " << at;
      }
    }
    // All line feeds: more than 255 in a row overflow a byte counter unless it is emptied in time.
    const std::string lf(n, '\n');
    EXPECT_EQ(sse2::count_line_feeds(lf.data(), n), scalar::count_line_feeds(lf.data(), n)) << n;
    EXPECT_EQ(scalar::count_line_feeds(lf.data(), n), (LineFeeds{n, n})) << n;
  }
}

// A text of n bytes filled with `fill`, followed in its buffer by bytes that would end either scan: a variant that
// looks past n answers short.
std::string text_before_breaks(std::size_t n, char fill) {
  std::string s(n + 16, '\xFF');
  std::fill_n(s.begin(), n, fill);
  return s;
}

TEST(ByteScan, AsciiPrefixOfTheVectorVariantIsTheScalarOne) {
  for (std::size_t n : kLengths) {
    // A byte from 0x80 up at each position, of the smallest and the largest such value.
    for (std::size_t at = 0; at < n; ++at) {
      for (const char high : {'\x80', '\xFF'}) {
        std::string s = text_before_breaks(n, '\x7F');
        s[at] = high;
        EXPECT_EQ(sse2::ascii_prefix(s.data(), n), scalar::ascii_prefix(s.data(), n)) << n << " " << at;
        EXPECT_EQ(scalar::ascii_prefix(s.data(), n), at);
      }
    }
    const std::string ascii = text_before_breaks(n, 'a');
    EXPECT_EQ(sse2::ascii_prefix(ascii.data(), n), n);
  }
}

TEST(ByteScan, JsonPlainPrefixOfTheVectorVariantIsTheScalarOne) {
  for (std::size_t n : kLengths) {
    // Every byte value at each position, among bytes that never break a JSON string.
    for (std::size_t at = 0; at < std::min<std::size_t>(n, 48); ++at) {
      for (int c = 0; c < 256; ++c) {
        std::string s = text_before_breaks(n, '\x7F');
        s[at] = static_cast<char>(c);
        const std::size_t expected = breaks_json_string(static_cast<unsigned char>(c)) ? at : n;
        EXPECT_EQ(scalar::json_plain_prefix(s.data(), n), expected) << n << " " << at << " " << c;
        EXPECT_EQ(sse2::json_plain_prefix(s.data(), n), expected) << n << " " << at << " " << c;
      }
    }
    // Two breaks: the first is the answer wherever the reads that see them overlap.
    for (std::size_t first = 0; first < std::min<std::size_t>(n, 48); ++first) {
      for (std::size_t second = first + 1; second < std::min<std::size_t>(n, 48); ++second) {
        std::string s = text_before_breaks(n, 'a');
        s[first] = '"';
        s[second] = '\\';
        EXPECT_EQ(sse2::json_plain_prefix(s.data(), n), first) << n << " " << first << " " << second;
      }
    }
  }
}

TEST(ByteScan, WidenedBytesOfTheVectorVariantAreTheScalarOnes) {
  for (std::size_t n : kLengths) {
    std::string s(n, '\0');
    for (std::size_t k = 0; k < n; ++k) s[k] = static_cast<char>(k * 37 + 11);
    // One unit past the end on each side shows a variant that writes beyond its n.
    std::vector<std::uint16_t> vector(n + 1, 0xABCD), scalar_units(n + 1, 0xABCD);
    sse2::widen_bytes(s.data(), n, vector.data());
    scalar::widen_bytes(s.data(), n, scalar_units.data());
    EXPECT_EQ(vector, scalar_units) << n;
    for (std::size_t k = 0; k < n; ++k) ASSERT_EQ(scalar_units[k], static_cast<unsigned char>(s[k])) << n << " " << k;
    EXPECT_EQ(scalar_units[n], 0xABCD) << n;
  }
}

TEST(ByteScan, SixteenByteMasksOfTheVectorVariantAreTheScalarOnes) {
  // Every byte value at every position of the 16, among plain text and among bytes that all break it.
  for (const char fill : {'a', ','}) {
    for (int c = 0; c < 256; ++c) {
      for (std::size_t at = 0; at < 16; ++at) {
        std::string s(16, fill);
        s[at] = static_cast<char>(c);
        EXPECT_EQ(sse2::plain_text_breaks16(s.data()), scalar::plain_text_breaks16(s.data())) << c << " " << at;
        for (const char sought : {',', ' ', static_cast<char>(c)}) {
          EXPECT_EQ(sse2::equal16(s.data(), sought), scalar::equal16(s.data(), sought)) << c << " " << at;
        }
        EXPECT_EQ(sse2::csv_field_ends16(s.data()), scalar::csv_field_ends16(s.data())) << c << " " << at;
      }
    }
  }
}

TEST(ByteScan, CellByteKindsOfTheVectorVariantAreTheScalarOnes) {
  for (std::size_t n : kLengths) {
    for (int c = 0; c < 256; ++c) {
      // The byte alone among plain text, at the first and last position, and where the wide loop hands over.
      for (std::size_t at : {std::size_t{0}, n / 2, n - 1}) {
        if (at >= n) continue;
        std::string s(n, 'a');
        s[at] = static_cast<char>(c);
        EXPECT_EQ(sse2::cell_byte_kinds(s.data(), n), scalar::cell_byte_kinds(s.data(), n))
            << c << " " << n << " " << at;
      }
    }
  }
}
#endif

TEST(ByteScan, LineFeedCountsNameEmptyLines) {
  struct Case {
    std::string text;
    LineFeeds expected;
  };
  const std::vector<Case> cases = {
      {"", {0, 0}}, {"\n", {1, 1}}, {"a\n", {1, 0}}, {"a\n\nb\n", {3, 1}}, {"\n\n\n", {3, 3}}, {"ab\r\n\r\n", {2, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(count_line_feeds(c.text.data(), c.text.size()), c.expected) << c.text;
  }
}

}  // namespace
}  // namespace quellard::byte_scan
