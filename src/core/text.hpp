#pragma once
// Text helpers shared by every stage: Unicode white space, UTF-8 decoding, ASCII case, splitting.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quellard {

inline constexpr char32_t kReplacementChar = 0xFFFD;

// True for the characters with the Unicode White_Space property.
constexpr bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

namespace text_detail {
std::string_view trim_white_space_start(std::string_view s);
std::string_view trim_white_space_end(std::string_view s);
// A byte that neither starts nor ends a white-space character: most cells begin and end with one, and the
// trims are asked of every cell.
constexpr bool is_plain_edge(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b > 0x20 && b < 0x80;
}
char32_t decode_utf8_multibyte(std::string_view s, std::size_t& pos);
}  // namespace text_detail

// The text without leading Unicode white space.
inline std::string_view trim_white_space_start(std::string_view s) {
  return s.empty() || text_detail::is_plain_edge(s.front()) ? s : text_detail::trim_white_space_start(s);
}
// The text without trailing Unicode white space.
inline std::string_view trim_white_space_end(std::string_view s) {
  return s.empty() || text_detail::is_plain_edge(s.back()) ? s : text_detail::trim_white_space_end(s);
}
// The text without leading and trailing Unicode white space.
inline std::string_view trim_white_space(std::string_view s) { return trim_white_space_end(trim_white_space_start(s)); }
// True when trimming would change the text.
inline bool has_surrounding_white_space(std::string_view s) { return trim_white_space(s).size() != s.size(); }

// The scalar value starting at `pos`, advancing `pos` past it; an ill-formed sequence gives U+FFFD and
// advances past its maximal subpart (one replacement per subpart, as Python and browsers do). Texts are walked a
// character at a time by many checks, and mostly ASCII: that byte is read here, without a call.
inline char32_t decode_utf8_lossy(std::string_view s, std::size_t& pos) {
  const auto b = static_cast<unsigned char>(s[pos]);
  if (b < 0x80) {
    ++pos;
    return b;
  }
  return text_detail::decode_utf8_multibyte(s, pos);
}
// Appends the UTF-8 form of a scalar value (a surrogate or out-of-range value becomes U+FFFD).
void append_utf8(std::string& out, char32_t c);
// The bytes as valid UTF-8, each ill-formed subpart replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);
// True when the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);
// The length of the well-formed sequence that starts at s[i] (1 for ASCII), or 0 when it is ill-formed: the ranges
// decode_utf8_lossy reads, the second byte's narrowed after E0, ED, F0 and F4. Inline for the byte loops that
// call it a character at a time.
inline std::size_t utf8_sequence_length(std::string_view s, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const auto continues = [&](std::size_t k, unsigned char lo, unsigned char hi) {
    return i + k < s.size() && b(i + k) >= lo && b(i + k) <= hi;
  };
  const unsigned char c = b(i);
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return continues(1, 0x80, 0xBF) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    const unsigned char lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
    return continues(1, lo, hi) && continues(2, 0x80, 0xBF) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    const unsigned char lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
    return continues(1, lo, hi) && continues(2, 0x80, 0xBF) && continues(3, 0x80, 0xBF) ? 4 : 0;
  }
  return 0;
}
// The UTF-16 code units of well-formed UTF-8 whose characters all lie in the Basic Multilingual Plane, into `out`:
// one for each byte that does not continue a character. Nullopt at the first sequence that is ill-formed or a
// character past U+FFFF, `out` then written in part; otherwise the units written.
std::optional<std::size_t> utf8_to_bmp_units(std::string_view text, std::uint16_t* out);

// `c` in ASCII lower case; any other byte as it is.
constexpr char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether `a` and `b` are equal but for ASCII case.
constexpr bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// The pieces of `s` between the `separator`s, empty pieces included: "a..b" is {"a", "", "b"}.
inline std::vector<std::string_view> split_on(std::string_view s, char separator) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = s.find(separator, start);
    if (end == std::string_view::npos) {
      pieces.push_back(s.substr(start));
      return pieces;
    }
    pieces.push_back(s.substr(start, end - start));
    start = end + 1;
  }
}

}  // namespace quellard
