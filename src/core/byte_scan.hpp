#pragma once
// Byte scans of the hot reading paths. Each has a scalar variant and, where the target has SSE2, a vector one; the
// variant used is chosen here alone, and the unit tests run both on the same inputs.
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#define QUELLARD_BYTE_SCAN_SSE2 1
#endif

namespace quellard::byte_scan {

// Line feeds in p[0, n), and those of them that end an empty line (at p[0], or after another line feed).
struct LineFeeds {
  std::uint64_t all = 0;
  std::uint64_t empty = 0;
  friend bool operator==(const LineFeeds&, const LineFeeds&) = default;
};

// Whether the plain reading of a CSV record stops at byte c: a comma, a quote, a control (line feeds included), DEL,
// or a byte of a multi-byte character.
constexpr bool breaks_plain_text(unsigned char c) { return c < 0x20 || c >= 0x7F || c == '"' || c == ','; }

// Whether a JSON string stops copying bytes as they are at byte c: a control, a quote, a backslash, or a byte of a
// multi-byte character (which is checked before it is copied).
constexpr bool breaks_json_string(unsigned char c) { return c < 0x20 || c >= 0x80 || c == '"' || c == '\\'; }

// The kinds of byte a CSV text's cells are searched for, as bits: a byte that is or starts an unprintable character
// (a control other than TAB..CR, DEL, or 0xEE and 0xEF, which lead U+E000..U+FFFF), a TAB or a quote (behind which a
// line break can stand in a cell), and the '&' or '<' that markup starts with.
inline constexpr unsigned kUnprintable = 1, kTabOrQuote = 2, kMarkupStart = 4;
constexpr unsigned cell_byte_kind(unsigned char c) {
  if (c == '\t' || c == '"') return kTabOrQuote;
  if (c == '&' || c == '<') return kMarkupStart;
  return (c < 0x09 || (c >= 0x0E && c < 0x20) || c == 0x7F || c == 0xEE || c == 0xEF) ? kUnprintable : 0u;
}

namespace scalar {

inline LineFeeds count_line_feeds(const char* p, std::size_t n) {
  LineFeeds c;
  for (std::size_t i = 0; i < n; ++i) {
    if (p[i] != '\n') continue;
    ++c.all;
    if (i == 0 || p[i - 1] == '\n') ++c.empty;
  }
  return c;
}

inline std::uint32_t plain_text_breaks16(const char* p) {
  std::uint32_t mask = 0;
  for (unsigned k = 0; k < 16; ++k) mask |= std::uint32_t{breaks_plain_text(static_cast<unsigned char>(p[k]))} << k;
  return mask;
}

inline std::uint32_t equal16(const char* p, char c) {
  std::uint32_t mask = 0;
  for (unsigned k = 0; k < 16; ++k) mask |= std::uint32_t{p[k] == c} << k;
  return mask;
}

inline std::size_t ascii_prefix(const char* p, std::size_t n) {
  std::size_t i = 0;
  while (i < n && static_cast<unsigned char>(p[i]) < 0x80) ++i;
  return i;
}

inline std::size_t json_plain_prefix(const char* p, std::size_t n) {
  std::size_t i = 0;
  while (i < n && !breaks_json_string(static_cast<unsigned char>(p[i]))) ++i;
  return i;
}

inline void widen_bytes(const char* p, std::size_t n, std::uint16_t* out) {
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<unsigned char>(p[i]);
}

inline std::uint32_t csv_field_ends16(const char* p) {
  std::uint32_t mask = 0;
  for (unsigned k = 0; k < 16; ++k) {
    const char c = p[k];
    mask |= std::uint32_t{c == ',' || c == '\n' || c == '\r' || c == '"'} << k;
  }
  return mask;
}

inline unsigned cell_byte_kinds(const char* p, std::size_t n) {
  unsigned kinds = 0;
  for (std::size_t i = 0; i < n; ++i) kinds |= cell_byte_kind(static_cast<unsigned char>(p[i]));
  return kinds;
}

}  // namespace scalar

#if defined(QUELLARD_BYTE_SCAN_SSE2)
namespace sse2 {

inline LineFeeds count_line_feeds(const char* p, std::size_t n) {
  LineFeeds c;
  if (n == 0) return c;
  // The first byte is looked at here, so that the loops below always have a byte before the one they look at.
  if (p[0] == '\n') {
    ++c.all;
    ++c.empty;
  }
  std::size_t i = 1;
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i zero = _mm_setzero_si128();
  const auto sum = [&](__m128i v) {
    const __m128i s = _mm_sad_epu8(v, zero);
    return static_cast<std::uint64_t>(_mm_cvtsi128_si32(s)) +
           static_cast<std::uint64_t>(_mm_cvtsi128_si32(_mm_srli_si128(s, 8)));
  };
  while (i + 16 <= n) {
    // Byte counters of at most 255 steps, summed into the totals between runs.
    __m128i all = zero, empty = zero;
    for (std::size_t steps = 0; steps < 255 && i + 16 <= n; ++steps, i += 16) {
      const __m128i here = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)), lf);
      const __m128i before = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i - 1)), lf);
      all = _mm_sub_epi8(all, here);
      empty = _mm_sub_epi8(empty, _mm_and_si128(here, before));
    }
    c.all += sum(all);
    c.empty += sum(empty);
  }
  for (; i < n; ++i) {
    if (p[i] != '\n') continue;
    ++c.all;
    if (p[i - 1] == '\n') ++c.empty;
  }
  return c;
}

inline std::uint32_t plain_text_breaks16(const char* p) {
  // As signed bytes, a control or any byte from 0x80 up is below 0x20.
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i breaks = _mm_or_si128(
      _mm_or_si128(_mm_cmplt_epi8(b, _mm_set1_epi8(0x20)), _mm_cmpeq_epi8(b, _mm_set1_epi8(0x7F))),
      _mm_or_si128(_mm_cmpeq_epi8(b, _mm_set1_epi8('"')), _mm_cmpeq_epi8(b, _mm_set1_epi8(','))));
  return static_cast<std::uint32_t>(_mm_movemask_epi8(breaks));
}

inline std::uint32_t equal16(const char* p, char c) {
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(b, _mm_set1_epi8(c))));
}

// The first of p[0, n) whose bit `marks` sets in its mask of a vector of bytes, or n; `scalar` finds it in a text
// under 4 bytes. A text of 4 to 15 bytes is read as two overlapping halves, its first and its last 4 or 8, and a
// longer one ends in one more read of its last 16, past the bytes already looked at: the texts written and decoded
// are mostly a few dozen bytes or fewer, which a byte at a time cost more than the rest.
template <std::size_t (*scalar)(const char*, std::size_t), class Marks>
std::size_t first_marked(const char* p, std::size_t n, Marks marks) {
  if (n < 16) {
    if (n < 4) return scalar(p, n);
    // The halves' lanes 0..h-1 are p[0, h), lanes h..2h-1 are p[n-h, n); any lane past 2h is not looked at.
    const unsigned h = n < 8 ? 4 : 8;
    __m128i v;
    if (h == 8) {
      v = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                             _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + n - 8)));
    } else {
      std::int32_t first, last;
      std::memcpy(&first, p, 4);
      std::memcpy(&last, p + n - 4, 4);
      v = _mm_unpacklo_epi32(_mm_cvtsi32_si128(first), _mm_cvtsi32_si128(last));
    }
    const unsigned mask = marks(v), half = (1u << h) - 1;
    if (const unsigned low = mask & half) return static_cast<std::size_t>(__builtin_ctz(low));
    const unsigned high = (mask >> h) & half;
    return high != 0 ? n - h + static_cast<std::size_t>(__builtin_ctz(high)) : n;
  }
  const auto at = [p](std::size_t i) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)); };
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const unsigned mask = marks(at(i));
    if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(mask));
  }
  if (i == n) return n;
  const std::size_t last = n - 16;
  const unsigned mask = marks(at(last)) >> (i - last);
  return mask != 0 ? i + static_cast<std::size_t>(__builtin_ctz(mask)) : n;
}

inline std::size_t ascii_prefix(const char* p, std::size_t n) {
  // The top bit of each byte.
  return first_marked<scalar::ascii_prefix>(p, n,
                                            [](__m128i b) { return static_cast<unsigned>(_mm_movemask_epi8(b)); });
}

inline std::size_t json_plain_prefix(const char* p, std::size_t n) {
  return first_marked<scalar::json_plain_prefix>(p, n, [](__m128i b) {
    // As signed bytes, a control or any byte from 0x80 up is below 0x20.
    const __m128i breaks = _mm_or_si128(_mm_cmplt_epi8(b, _mm_set1_epi8(0x20)),
                                        _mm_or_si128(_mm_cmpeq_epi8(b, _mm_set1_epi8('"')),
                                                     _mm_cmpeq_epi8(b, _mm_set1_epi8('\\'))));
    return static_cast<unsigned>(_mm_movemask_epi8(breaks));
  });
}

inline void widen_bytes(const char* p, std::size_t n, std::uint16_t* out) {
  std::size_t i = 0;
  const __m128i zero = _mm_setzero_si128();
  for (; i + 16 <= n; i += 16) {
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_unpacklo_epi8(b, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 8), _mm_unpackhi_epi8(b, zero));
  }
  scalar::widen_bytes(p + i, n - i, out + i);
}

inline std::uint32_t csv_field_ends16(const char* p) {
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const auto eq = [&](char c) { return _mm_cmpeq_epi8(b, _mm_set1_epi8(c)); };
  return static_cast<std::uint32_t>(
      _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(eq(','), eq('\n')), _mm_or_si128(eq('\r'), eq('"')))));
}

inline unsigned cell_byte_kinds(const char* p, std::size_t n) {
  const auto eq = [](__m128i b, char c) { return _mm_cmpeq_epi8(b, _mm_set1_epi8(c)); };
  __m128i unprintable = _mm_setzero_si128(), tab_or_quote = unprintable, markup = unprintable;
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    // Flipping the top bit makes the signed comparison an unsigned one: below 0x09, and 0x0E up to 0x20.
    const __m128i u = _mm_xor_si128(b, _mm_set1_epi8(static_cast<char>(0x80)));
    const __m128i low = _mm_cmplt_epi8(u, _mm_set1_epi8(static_cast<char>(0x09 ^ 0x80)));
    const __m128i mid = _mm_and_si128(_mm_cmpgt_epi8(u, _mm_set1_epi8(static_cast<char>(0x0D ^ 0x80))),
                                      _mm_cmplt_epi8(u, _mm_set1_epi8(static_cast<char>(0x20 ^ 0x80))));
    unprintable = _mm_or_si128(unprintable, _mm_or_si128(_mm_or_si128(low, mid), eq(b, 0x7F)));
    unprintable = _mm_or_si128(unprintable,
                               _mm_or_si128(eq(b, static_cast<char>(0xEE)), eq(b, static_cast<char>(0xEF))));
    tab_or_quote = _mm_or_si128(tab_or_quote, _mm_or_si128(eq(b, '\t'), eq(b, '"')));
    markup = _mm_or_si128(markup, _mm_or_si128(eq(b, '&'), eq(b, '<')));
  }
  unsigned kinds = (_mm_movemask_epi8(unprintable) ? kUnprintable : 0u) |
                   (_mm_movemask_epi8(tab_or_quote) ? kTabOrQuote : 0u) |
                   (_mm_movemask_epi8(markup) ? kMarkupStart : 0u);
  return kinds | scalar::cell_byte_kinds(p + i, n - i);
}

}  // namespace sse2
namespace chosen = sse2;
#else
namespace chosen = scalar;
#endif

// Line feeds of p[0, n), as LineFeeds counts them.
inline LineFeeds count_line_feeds(const char* p, std::size_t n) { return chosen::count_line_feeds(p, n); }

// Bit k set when p[k] breaks plain text, for the 16 bytes at p.
inline std::uint32_t plain_text_breaks16(const char* p) { return chosen::plain_text_breaks16(p); }

// Bit k set when p[k] is c, for the 16 bytes at p.
inline std::uint32_t equal16(const char* p, char c) { return chosen::equal16(p, c); }

// The number of bytes at the start of p[0, n) below 0x80.
inline std::size_t ascii_prefix(const char* p, std::size_t n) { return chosen::ascii_prefix(p, n); }

// The number of bytes at the start of p[0, n) that a JSON string copies as they are (none breaks it).
inline std::size_t json_plain_prefix(const char* p, std::size_t n) { return chosen::json_plain_prefix(p, n); }

// Each byte of p[0, n) as a 16-bit unit into out[0, n).
inline void widen_bytes(const char* p, std::size_t n, std::uint16_t* out) { chosen::widen_bytes(p, n, out); }

// Bit k set when p[k] is a comma, a line feed, a carriage return or a quote, for the 16 bytes at p.
inline std::uint32_t csv_field_ends16(const char* p) { return chosen::csv_field_ends16(p); }

// The cell_byte_kind bits of the bytes in p[0, n), or-ed.
inline unsigned cell_byte_kinds(const char* p, std::size_t n) { return chosen::cell_byte_kinds(p, n); }

}  // namespace quellard::byte_scan
