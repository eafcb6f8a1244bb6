#pragma once
// A long text written in pieces apart, as the report is: its chunks, to be worked on side by side, the kinds of
// character it holds, and its UTF-16.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quellard {

// Where a UTF-8 text first holds each wider kind of character, by its lead bytes: the interpreter's decoder makes
// a str as wide as the characters so far, and a wider one at the first that does not fit. And how many of its
// bytes continue a character: the rest are its UTF-16 units, where no character is past U+FFFF.
struct TextWidths {
  static constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
  std::size_t latin1 = kNone;  // up to U+00FF
  std::size_t wide = kNone;    // up to U+FFFF
  std::size_t astral = kNone;  // beyond
  std::size_t continuing = 0;

  // Of the text whose part at `at` this one was.
  void add(const TextWidths& part, std::size_t at);
};

TextWidths widths_of(const char* text, std::size_t size);

// Runs `job` for each of `count` neighbouring parts of a block, in lanes of neighbours, one a thread: threads first
// touching neighbouring pages at once queue on the lock of their page table.
void run_in_lanes(std::size_t count, const std::function<void(std::size_t)>& job);

// A part of the pieces' text: `size` bytes of piece `piece` from `from`, at `at` in the whole text.
struct TextChunk {
  std::size_t piece = 0;
  std::size_t from = 0;
  std::size_t size = 0;
  std::size_t at = 0;
};

// The pieces cut in chunks of `bytes` or fewer, none across two pieces; `left` (one a piece) counts each piece's.
std::vector<TextChunk> chunks_of(std::span<const std::string> pieces, std::size_t bytes,
                                 std::span<std::atomic<std::size_t>> left);

// Whether a text ends at the end of a character: its last bytes are a whole sequence, well-formed or not, or no
// longer sequence's lead lies before them.
bool ends_whole(std::string_view text);

// Converts the pieces' text, of characters up to U+FFFF, to UTF-16 in `units` on the pool, in its chunks, each with
// its widths (their `continuing` place each chunk's units): a chunk that starts inside a character starts after
// it. Each piece is let go once converted, as `left` counts its chunks. False where a piece is not well-formed
// UTF-8: where each ends at the end of a character (ends_whole), the text is not either.
bool bmp_units_of(std::vector<std::string>& pieces, std::span<const TextChunk> chunks,
                  std::span<std::atomic<std::size_t>> left, std::span<const TextWidths> widths, std::uint16_t* units);

}  // namespace quellard
