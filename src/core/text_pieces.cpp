/*
 * Cuts UTF-8 pieces into byte-sized chunks, scans bytes for character widths, and converts the
 * chunks to UTF-16 in parallel. bmp_units_of relies on the chunks and the `left` counters as
 * chunks_of produced them, and on one widths_of result per chunk in the same order. From these it
 * works out, before any job starts, where each chunk reads and writes, so the jobs share only the
 * failure flag and the counters.
 */
#include "core/text_pieces.hpp"

#include <algorithm>
#include <cstring>

#include "core/text.hpp"
#include "core/worker_pool.hpp"

namespace quellard {

void TextWidths::add(const TextWidths& part, std::size_t at) {
  // kNone has to be skipped: added to a nonzero `at` it would wrap to `at - 1` and win the
  // minimum.
  if (part.latin1 != kNone) latin1 = std::min(latin1, at + part.latin1);
  if (part.wide != kNone) wide = std::min(wide, at + part.wide);
  if (part.astral != kNone) astral = std::min(astral, at + part.astral);
  continuing += part.continuing;
}

TextWidths widths_of(const char* text, std::size_t size) {
  TextWidths widths;
  auto look = [&](std::size_t i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if ((b & 0xC0) == 0x80) ++widths.continuing;
    // ASCII, continuation bytes and 0xC0/0xC1, which lead no well-formed sequence, set no width.
    if (b < 0xC2) return;
    std::size_t& first = b < 0xC4 ? widths.latin1 : b < 0xF0 ? widths.wide : widths.astral;
    first = std::min(first, i);
  };
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, text + i, 8);
    // No top bit set means eight ASCII bytes, which change none of the fields.
    if ((word & 0x8080808080808080u) == 0) continue;
    for (std::size_t k = i; k < i + 8; ++k) look(k);
  }
  for (; i < size; ++i) look(i);
  return widths;
}

void run_in_lanes(std::size_t count, const std::function<void(std::size_t)>& job) {
  const std::size_t lanes = std::max<std::size_t>(1, std::min(pool_worker_count(), count));
  const std::size_t per_lane = (count + lanes - 1) / lanes;
  run_on_pool(lanes * per_lane, [&](std::size_t j) {
    // Deals indices out across lanes: 7 parts in 3 lanes run as 0, 3, 6, 1, 4, 2, 5, with 7 and 8
    // skipped below.
    const std::size_t k = j % lanes * per_lane + j / lanes;
    if (k < count) job(k);
  });
}

std::vector<TextChunk> chunks_of(std::span<const std::string> pieces, std::size_t bytes,
                                 std::span<std::atomic<std::size_t>> left) {
  std::vector<TextChunk> chunks;
  std::size_t at = 0;
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    std::size_t count = 0;
    // `bytes` must not be zero, or `from` never advances. An empty piece yields no chunk and a
    // count of 0.
    for (std::size_t from = 0; from < pieces[k].size(); from += bytes, ++count) {
      const std::size_t size = std::min(bytes, pieces[k].size() - from);
      chunks.push_back({k, from, size, at});
      at += size;
    }
    left[k].store(count, std::memory_order_relaxed);
  }
  return chunks;
}

bool ends_whole(std::string_view text) {
  std::size_t lead = text.size();
  while (lead > 0 && text.size() - lead < 4 && (static_cast<unsigned char>(text[lead - 1]) & 0xC0) == 0x80) --lead;
  // Four continuation bytes are more than any lead takes, so nothing is left open.
  if (lead == 0 || text.size() - lead == 4) return true;
  const auto b = static_cast<unsigned char>(text[lead - 1]);
  const std::size_t length = b < 0xC0 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  // E2 82 has 2 of the 3 bytes its lead asks for, so it gives false.
  return text.size() - (lead - 1) >= length;
}

bool bmp_units_of(std::vector<std::string>& pieces, std::span<const TextChunk> chunks,
                  std::span<std::atomic<std::size_t>> left, std::span<const TextWidths> widths, std::uint16_t* units) {
  // Where each chunk's characters start in its piece, and the text's units before them.
  std::vector<std::size_t> start(chunks.size());
  std::vector<std::size_t> before(chunks.size() + 1);
  std::size_t continuing = 0;
  for (std::size_t k = 0; k < chunks.size(); ++k) {
    const std::string& piece = pieces[chunks[k].piece];
    std::size_t at = chunks[k].from;
    if (at > 0) {
      // A nonzero `from` means chunk k - 1 is of the same piece; its scan may already have passed
      // this point.
      at = std::max(at, start[k - 1]);
      while (at < piece.size() && (static_cast<unsigned char>(piece[at]) & 0xC0) == 0x80) ++at;
    }
    start[k] = at;
    // With chunks of 2 bytes, "a€b" (61 E2 | 82 AC | 62) gets starts 0, 4, 4 and unit offsets 0,
    // 2, 2, ending at 3: the first chunk converts the whole "€" and the second nothing.
    before[k] = chunks[k].at - continuing;
    continuing += widths[k].continuing;
  }
  before[chunks.size()] = chunks.empty() ? 0 : chunks.back().at + chunks.back().size - continuing;
  std::atomic<bool> failed{false};
  run_in_lanes(chunks.size(), [&](std::size_t k) {
    const TextChunk& c = chunks[k];
    const bool last = k + 1 == chunks.size() || chunks[k + 1].piece != c.piece;
    const std::string_view piece = pieces[c.piece];
    const auto written = utf8_to_bmp_units(piece.substr(0, last ? piece.size() : start[k + 1]).substr(start[k]),
                                           units + before[k]);
    // A count that differs from the planned one would leave a gap or an overlap with the next
    // chunk's units.
    if (!written || before[k] + *written != before[k + 1]) failed.store(true, std::memory_order_relaxed);
    // The acquire-release decrement makes the other chunks' reads of the piece finish before the
    // last one frees it.
    if (left[c.piece].fetch_sub(1, std::memory_order_acq_rel) == 1) std::string().swap(pieces[c.piece]);
  });
  return !failed.load();
}

}  // namespace quellard
