#include "k2_file_validation/common/text_case.hpp"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/uchar.h>

#include "core/byte_scan.hpp"
#include "core/text.hpp"

namespace quellard::k2::common {

namespace {

// The full lower-case mapping of one character taken alone: the simple mapping except for U+0130, the one
// character whose unconditional full mapping has two characters.
struct LowerOfChar {
  char32_t first;
  char32_t second;  // 0 when the mapping has one character
};

LowerOfChar lower_of_char(char32_t c) {
  if (c == 0x130) return {U'i', 0x307};
  return {static_cast<char32_t>(u_tolower(static_cast<UChar32>(c))), 0};
}

// The lower-cased characters of a text, one at a time.
class LowerStream {
 public:
  explicit LowerStream(std::string_view text) : text_(text) {}
  // The next lower-cased character, or none at the end.
  bool next(char32_t& out) {
    if (pending_ != 0) {
      out = pending_;
      pending_ = 0;
      return true;
    }
    if (pos_ >= text_.size()) return false;
    const LowerOfChar l = lower_of_char(decode_utf8_lossy(text_, pos_));
    out = l.first;
    pending_ = l.second;
    return true;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
  char32_t pending_ = 0;
};

}  // namespace

std::string lower_case_full(std::string_view text) {
  // Most names are ASCII, whose letters map one to one and in no context.
  if (byte_scan::ascii_prefix(text.data(), text.size()) == text.size()) {
    std::string out(text);
    for (char& c : out) c = ascii_lower(c);
    return out;
  }
  const std::string valid = is_valid_utf8(text) ? std::string() : utf8_lossy(text);
  const std::string_view source = valid.empty() ? text : std::string_view(valid);
  std::string out;
  out.reserve(source.size());
  icu::StringByteSink<std::string> sink(&out);
  UErrorCode status = U_ZERO_ERROR;
  // The root locale: no Turkish dotless i, whatever the process locale.
  icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(source.data(), static_cast<std::int32_t>(source.size())), sink,
                            nullptr, status);
  if (U_FAILURE(status)) {
    // Only a text beyond ICU's 32-bit lengths gets here; fall back to the character-by-character mapping.
    out.clear();
    LowerStream s(source);
    char32_t c;
    while (s.next(c)) append_utf8(out, c);
  }
  return out;
}

bool equal_lower_case_by_character(std::string_view a, std::string_view b) {
  LowerStream sa(a), sb(b);
  char32_t ca = 0, cb = 0;
  while (true) {
    const bool more_a = sa.next(ca);
    const bool more_b = sb.next(cb);
    if (!more_a || !more_b) return more_a == more_b;
    if (ca != cb) return false;
  }
}

std::size_t code_point_count(std::string_view text) {
  std::size_t n = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    // An ASCII run is as many characters as bytes.
    const std::size_t ascii = byte_scan::ascii_prefix(text.data() + pos, text.size() - pos);
    n += ascii;
    pos += ascii;
    if (pos < text.size()) {
      decode_utf8_lossy(text, pos);
      ++n;
    }
  }
  return n;
}

bool is_alphanumeric(char32_t c) {
  const auto u = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(u, UCHAR_ALPHABETIC)) return true;
  const std::int8_t t = u_charType(u);
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

}  // namespace quellard::k2::common
