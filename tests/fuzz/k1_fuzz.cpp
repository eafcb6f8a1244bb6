// Fuzz target: the whole archive intake of K1 over any bytes. Built by `make fuzz`; not part of the unit tests.
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <utility>
#include <vector>

#include "i18n/turkish_messages.hpp"
#include "k1_parse/k1.hpp"

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t max_size);

namespace {

std::uint32_t le16(const std::uint8_t* p) { return p[0] | p[1] << 8; }
std::uint32_t le32(const std::uint8_t* p) { return le16(p) | le16(p + 2) << 16; }
void put_le32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Gives every stored entry whose local header and sizes still hold the CRC-32 of its bytes, in the local header and
// in the central directory. Without it a change inside a file's text fails the CRC check, and the readers behind it
// (the CSV tables, locations.geojson) would only ever see the seeds' texts.
void match_stored_crcs(std::uint8_t* data, std::size_t size) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> fixed;  // local header offset, CRC-32
  for (std::size_t at = 0; at + 30 <= size; ++at) {
    if (le32(data + at) != 0x04034b50) continue;
    const std::uint32_t flags = le16(data + at + 6), method = le16(data + at + 8), stored = le32(data + at + 18);
    const std::size_t begin = at + 30 + le16(data + at + 26) + le16(data + at + 28);
    if (method != 0 || (flags & 0x0009) || stored == 0xFFFFFFFF || begin > size || stored > size - begin) continue;
    const auto crc = static_cast<std::uint32_t>(crc32(0, data + begin, stored));
    put_le32(data + at + 14, crc);
    fixed.emplace_back(static_cast<std::uint32_t>(at), crc);
  }
  for (std::size_t at = 0; at + 46 <= size; ++at) {
    if (le32(data + at) != 0x02014b50) continue;
    for (const auto& [offset, crc] : fixed)
      if (le32(data + at + 42) == offset) put_le32(data + at + 16, crc);
  }
}

}  // namespace

// The stage timers stay silent: a timing line per run would bury the fuzzer's own output. The Turkish messages are
// linked in as the module links them: the sink words K1's findings with them, and without them every finding of
// the intake ended the run as a broken invariant.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("GTFS_QUIET", "1", 1);
  (void)quellard::i18n::turkish_forms();
  return 0;
}

// Half the mutations keep the CRC-32 of stored entries right, so that they reach the readers of the files' texts;
// the other half keep exercising the CRC check itself.
extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t max_size,
                                               unsigned seed) {
  size = LLVMFuzzerMutate(data, size, max_size);
  if (seed & 1) match_stored_crcs(data, size);
  return size;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)quellard::k1::k1_parse(std::string_view(reinterpret_cast<const char*>(data), size), 1000000);
  return 0;
}
