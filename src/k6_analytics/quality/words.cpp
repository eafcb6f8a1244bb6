/*
 * Finds words in UTF-8 text in two ways. contains_whole_word searches for the bytes of the needle
 * and then looks at the characters on both sides, so the needle may itself hold spaces or
 * punctuation. has_word walks the text once and compares whole runs of letters and digits, so its
 * word must be a single run.
 */
#include "k6_analytics/quality/words.hpp"

#include <cstddef>

#include "core/text.hpp"
#include "k2_file_validation/common/text_case.hpp"

namespace quellard::k6 {

namespace {

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The character that ends right before byte `end`; an ill-formed tail reads as U+FFFD.
char32_t char_before(std::string_view s, std::size_t end) {
  // Steps back over at most three continuation bytes, the most a UTF-8 character has. `end` must
  // be above 0.
  std::size_t start = end - 1;
  while (start > 0 && end - start < 4 && is_continuation(s[start])) --start;
  std::size_t pos = start;
  const char32_t c = decode_utf8_lossy(s, pos);
  return pos == end ? c : kReplacementChar;
}

bool alnum_at(std::string_view s, std::size_t pos) {
  if (pos >= s.size()) return false;
  return k2::common::is_alphanumeric(decode_utf8_lossy(s, pos));
}

}  // namespace

bool contains_whole_word(std::string_view haystack, std::string_view needle) {
  std::size_t p = 0;
  while (p <= haystack.size()) {
    const std::size_t i = haystack.find(needle, p);
    if (i == std::string_view::npos) return false;
    const bool before = i > 0 && k2::common::is_alphanumeric(char_before(haystack, i));
    const bool after = alnum_at(haystack, i + needle.size());
    if (!before && !after) return true;
    if (i >= haystack.size()) return false;  // an empty needle at the very end
    // Moves on by one whole character, not past the needle, so overlapping occurrences are tried.
    std::size_t next = i;
    decode_utf8_lossy(haystack, next);
    p = next;
  }
  return false;
}

bool has_word(std::string_view text, std::string_view word) {
  std::size_t pos = 0;
  std::size_t start = 0;
  bool in_word = false;
  while (pos < text.size()) {
    const std::size_t here = pos;
    const bool alnum = k2::common::is_alphanumeric(decode_utf8_lossy(text, pos));
    if (alnum && !in_word) start = here;
    if (!alnum && in_word && text.substr(start, here - start) == word) return true;
    in_word = alnum;
  }
  // A run that reaches the end of the text has no closing character, so it is compared here.
  return in_word && text.substr(start) == word;
}

}  // namespace quellard::k6
