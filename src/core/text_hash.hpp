#pragma once
// The hash of rule codes and duplicate-key pieces, a few to a few dozen bytes each, taken several times per finding:
// words are read whole and folded by 64x64->128-bit multiplies. Not for tables whose walk orders findings: their
// order follows the standard library's hash.
#include <cstdint>
#include <cstring>
#include <string_view>

namespace quellard {

namespace text_hash_detail {
inline constexpr std::uint64_t kA = 0xa0761d6478bd642full;
inline constexpr std::uint64_t kB = 0xe7037ed1a0b428dbull;
inline constexpr std::uint64_t kC = 0x8ebc6af09c88c6e3ull;

inline std::uint64_t fold(std::uint64_t a, std::uint64_t b) {
  const unsigned __int128 r = static_cast<unsigned __int128>(a) * b;
  return static_cast<std::uint64_t>(r) ^ static_cast<std::uint64_t>(r >> 64);
}
inline std::uint64_t word8(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}
inline std::uint64_t word4(const char* p) {
  std::uint32_t w;
  std::memcpy(&w, p, 4);
  return w;
}
}  // namespace text_hash_detail

// A 64-bit hash of `text`, every bit depending on every byte and on the length; `seed` chains pieces of one key.
inline std::uint64_t hash_text(std::string_view text, std::uint64_t seed = 0) {
  using namespace text_hash_detail;
  const char* p = text.data();
  const std::size_t n = text.size();
  std::uint64_t h = seed ^ kA;
  std::uint64_t a = 0;
  std::uint64_t b = 0;
  if (n <= 16) {
    if (n >= 4) {
      // Two overlapping reads from each end cover 4 to 16 bytes.
      const std::size_t step = (n >> 3) << 2;
      a = (word4(p) << 32) | word4(p + step);
      b = (word4(p + n - 4) << 32) | word4(p + n - 4 - step);
    } else if (n > 0) {
      a = (static_cast<std::uint64_t>(static_cast<unsigned char>(p[0])) << 16) |
          (static_cast<std::uint64_t>(static_cast<unsigned char>(p[n >> 1])) << 8) |
          static_cast<unsigned char>(p[n - 1]);
    }
  } else {
    std::size_t left = n;
    while (left > 16) {
      h = fold(word8(p) ^ kB, word8(p + 8) ^ h);
      p += 16;
      left -= 16;
    }
    a = word8(p + left - 16);
    b = word8(p + left - 8);
  }
  return fold(kB ^ n, fold(a ^ kB, b ^ h ^ kC));
}

// Whether two texts are equal. Keys of a few bytes are compared as words: the library's compare calls memcmp,
// whose call cost more than the compare on the short ids that fill the tables.
inline bool same_text(std::string_view a, std::string_view b) noexcept {
  using namespace text_hash_detail;
  const std::size_t n = a.size();
  if (n != b.size()) return false;
  const char* p = a.data();
  const char* q = b.data();
  if (n > 16) return std::memcmp(p, q, n) == 0;
  // Two overlapping reads from each end cover 4 to 16 bytes.
  if (n >= 8) return word8(p) == word8(q) && word8(p + n - 8) == word8(q + n - 8);
  if (n >= 4) return word4(p) == word4(q) && word4(p + n - 4) == word4(q + n - 4);
  return n == 0 || (p[0] == q[0] && p[n >> 1] == q[n >> 1] && p[n - 1] == q[n - 1]);
}

// The equality of tables keyed by text.
struct TextEqual {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const noexcept { return same_text(a, b); }
};

// The hash of a table keyed by text that is only looked up, never walked in order.
struct TextHasher {
  using is_transparent = void;
  using is_avalanching = void;  // every bit of the hash depends on every byte: Boost's tables take it as it is
  std::size_t operator()(std::string_view text) const noexcept { return hash_text(text); }
};

}  // namespace quellard
