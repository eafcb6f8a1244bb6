/*
 * Checks the conversion of UTF-8 text held in several pieces into UTF-16 units, done chunk by
 * chunk. The convert helper takes the steps in the order they depend on each other: cut the pieces
 * into chunks, measure the widths of each chunk, add them up to size the output, then fill it. A
 * plain decoder that reads the joined text a character at a time gives the units to compare with.
 * Other tests cover the widths themselves, ill-formed input and whether a piece stops at a
 * character's end.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "core/text.hpp"
#include "core/text_pieces.hpp"

using namespace quellard;

namespace {

// The text's UTF-16 read a character at a time.
std::vector<std::uint16_t> units_of(const std::string& text) {
  std::vector<std::uint16_t> units;
  // The loop has no step of its own: decode_utf8_lossy moves pos past each character it reads. The
  // cast keeps 16 bits, so the text must hold no four-byte character.
  for (std::size_t pos = 0; pos < text.size();)
    units.push_back(static_cast<std::uint16_t>(decode_utf8_lossy(text, pos)));
  return units;
}

struct Converted {
  bool ok = false;
  std::vector<std::uint16_t> units;
  bool pieces_let_go = false;
};

// The pieces converted in chunks of `bytes`, as the report's are.
Converted convert(std::vector<std::string> pieces, std::size_t bytes) {
  std::vector<std::atomic<std::size_t>> left(pieces.size());
  const std::vector<TextChunk> chunks = chunks_of(pieces, bytes, left);
  std::vector<TextWidths> widths;
  TextWidths all;
  for (const TextChunk& c : chunks) {
    widths.push_back(widths_of(pieces[c.piece].data() + c.from, c.size));
    all.add(widths.back(), c.at);
  }
  // Measured before the conversion, which leaves the pieces empty.
  std::size_t total = 0;
  for (const std::string& piece : pieces) total += piece.size();
  Converted out;
  // Each character has one byte that is not a continuation byte, and below U+10000 it takes one
  // unit. "\xCE\xA9" followed by "a" is 3 bytes with 1 continuing, so 2 units.
  out.units.resize(total - all.continuing);
  out.ok = bmp_units_of(pieces, chunks, left, widths, out.units.data());
  out.pieces_let_go = true;
  for (const std::string& piece : pieces) out.pieces_let_go = out.pieces_let_go && piece.empty();
  return out;
}

}  // namespace

TEST(TextPieces, ChunkWidthsAddUpToTheText) {
  // The first piece ends at byte 5, after one x. In the whole text the first two-byte character
  // starts at 2, the first one beyond Latin-1 at 4 + 30 = 34, and the four-byte one at 34 + 2 + 3
  // + 1 = 40. Continuation bytes come to 1 + 1 + 2 + 3 + 1 = 8.
  const std::string text = "ab\xC3\x9C" + std::string(30, 'x') + "\xCE\xA9\xE6\x9D\xB1y\xF0\x9F\x9A\x8C\xC3\xA9";
  const std::vector<std::string> pieces = {text.substr(0, 5), text.substr(5)};
  for (std::size_t bytes : {1, 3, 8, 64}) {
    std::vector<std::atomic<std::size_t>> left(pieces.size());
    TextWidths all;
    for (const TextChunk& c : chunks_of(pieces, bytes, left)) {
      // c.at shifts a chunk's own offsets to offsets in the whole text, so the sums must not
      // depend on the chunk size.
      all.add(widths_of(pieces[c.piece].data() + c.from, c.size), c.at);
    }
    const TextWidths whole = widths_of(text.data(), text.size());
    EXPECT_EQ(all.latin1, 2u) << bytes;
    EXPECT_EQ(all.wide, 34u) << bytes;
    EXPECT_EQ(all.astral, 40u) << bytes;
    EXPECT_EQ(all.continuing, whole.continuing) << bytes;
    EXPECT_EQ(whole.continuing, 8u);
  }
}

TEST(TextPieces, AChunkCutInsideACharacterIsConvertedWhole) {
  // Pieces each ending at a character's end, dense with characters of two and three bytes, cut in chunks of every
  // small size, so that chunk ends fall inside characters of every length.
  const std::vector<std::string> pieces = {
      "{\"a\":\"\xCE\xA9\xCE\xA9\xE6\x9D\xB1x\xE6\x9D\xB1\xCE\xA9\"",
      std::string(40, 'a') + "\xE2\x89\xA4",
      "\xC3\x9C\xE6\x9D\xB1\xE6\x9D\xB1" + std::string(17, 'z') + "\xCE\xA9}",
  };
  std::string text;
  for (const std::string& piece : pieces) text += piece;
  for (std::size_t bytes = 1; bytes <= 9; ++bytes) {
    const Converted converted = convert(pieces, bytes);
    EXPECT_TRUE(converted.ok) << bytes;
    EXPECT_EQ(converted.units, units_of(text)) << bytes;
    EXPECT_TRUE(converted.pieces_let_go) << bytes;
  }
  EXPECT_EQ(convert(pieces, std::size_t{1} << 20).units, units_of(text));
}

TEST(TextPieces, AnIllFormedPieceFailsTheConversion) {
  // In order: a lead byte alone, a stray continuation byte, a three-byte character cut short, an
  // encoded surrogate, an overlong form, and a byte that UTF-8 never uses.
  const std::string ill_formed[] = {"\xCE", "\xCE\xA9\x80", "\xE6\x9D", "\xED\xA0\x80", "\xC0\xAF", "\xFF"};
  for (const std::string& bad : ill_formed) {
    for (std::size_t bytes : {1, 2, 1024}) {
      EXPECT_FALSE(convert({"\xCE\xA9" + std::string(20, 'a'), "ab" + bad + "cd\xCE\xA9"}, bytes).ok) << bad;
    }
  }
}

TEST(TextPieces, APieceEndsWholeUnlessItsLastCharacterGoesOn) {
  // Only an unfinished last character makes a piece end short. Stray continuation bytes still
  // count as whole, so a true result does not mean that the text is well formed.
  const std::pair<std::string, bool> cases[] = {
      {"", true},
      {"abc", true},
      {"a\xCE\xA9", true},
      {"a\xE6\x9D\xB1", true},
      {"a\xF0\x9F\x9A\x8C", true},
      {"a\xCE", false},
      {"a\xE6\x9D", false},
      {"a\xF0\x9F\x9A", false},
      {"a\xF0", false},
      {"\x80\x80", true},           // continues nothing it could end
      {"a\x80\x80\x80\x80", true},  // stray, whatever follows
      {"a\xCE\xA9\x80", true},
  };
  for (const auto& [text, whole] : cases) EXPECT_EQ(ends_whole(text), whole) << text;
}
