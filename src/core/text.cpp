#include "core/text.hpp"

#include <cstdint>

#include "core/byte_scan.hpp"

namespace quellard {

namespace {

inline unsigned char byte_at(std::string_view s, std::size_t i) { return static_cast<unsigned char>(s[i]); }

// Length of the white-space character that starts at `i`, or 0. Works on raw bytes: every White_Space
// character outside ASCII is one fixed two- or three-byte sequence.
std::size_t white_space_len_at(std::string_view s, std::size_t i) {
  unsigned char b = byte_at(s, i);
  if (b < 0x80) return ((b >= 0x09 && b <= 0x0D) || b == 0x20) ? 1 : 0;
  std::size_t left = s.size() - i;
  if (b == 0xC2) return (left >= 2 && (byte_at(s, i + 1) == 0x85 || byte_at(s, i + 1) == 0xA0)) ? 2 : 0;
  if (left < 3) return 0;
  unsigned char b1 = byte_at(s, i + 1), b2 = byte_at(s, i + 2);
  switch (b) {
    case 0xE1: return (b1 == 0x9A && b2 == 0x80) ? 3 : 0;
    case 0xE2:
      if (b1 == 0x80) return ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF) ? 3 : 0;
      return (b1 == 0x81 && b2 == 0x9F) ? 3 : 0;
    case 0xE3: return (b1 == 0x80 && b2 == 0x80) ? 3 : 0;
    default: return 0;
  }
}

// Length of the white-space character that ends at `end` (exclusive), or 0.
std::size_t white_space_len_before(std::string_view s, std::size_t end) {
  unsigned char b = byte_at(s, end - 1);
  if (b < 0x80) return ((b >= 0x09 && b <= 0x0D) || b == 0x20) ? 1 : 0;
  if (end >= 2 && byte_at(s, end - 2) == 0xC2 && (b == 0x85 || b == 0xA0)) return 2;
  if (end >= 3 && white_space_len_at(s, end - 3) == 3) return 3;
  return 0;
}

}  // namespace

namespace text_detail {

std::string_view trim_white_space_start(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t n = white_space_len_at(s, i);
    if (n == 0) break;
    i += n;
  }
  return s.substr(i);
}

std::string_view trim_white_space_end(std::string_view s) {
  std::size_t end = s.size();
  while (end > 0) {
    std::size_t n = white_space_len_before(s, end);
    if (n == 0) break;
    end -= n;
  }
  return s.substr(0, end);
}

}  // namespace text_detail

namespace {
// Decodes one scalar value at `pos`; on an ill-formed sequence sets `ok` false and skips its maximal subpart.
char32_t decode_one(std::string_view s, std::size_t& pos, bool& ok) {
  ok = true;
  unsigned char b0 = byte_at(s, pos);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
  char32_t c;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    c = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    c = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    c = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    ++pos;
    ok = false;
    return kReplacementChar;
  }
  std::size_t i = pos + 1;
  for (std::size_t k = 0; k < need; ++k, ++i) {
    unsigned char l = k == 0 ? lo : 0x80, h = k == 0 ? hi : 0xBF;
    if (i >= s.size() || byte_at(s, i) < l || byte_at(s, i) > h) {
      pos = i;
      ok = false;
      return kReplacementChar;
    }
    c = (c << 6) | (byte_at(s, i) & 0x3F);
  }
  pos = i;
  return c;
}
}  // namespace

char32_t text_detail::decode_utf8_multibyte(std::string_view s, std::size_t& pos) {
  bool ok;
  return decode_one(s, pos, ok);
}

void append_utf8(std::string& out, char32_t c) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacementChar;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::optional<std::size_t> utf8_to_bmp_units(std::string_view text, std::uint16_t* out) {
  std::uint16_t* const first = out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t run = byte_scan::ascii_prefix(text.data() + pos, text.size() - pos);
    byte_scan::widen_bytes(text.data() + pos, run, out);
    out += run;
    pos += run;
    if (pos >= text.size()) break;
    bool ok;
    const char32_t c = decode_one(text, pos, ok);
    if (!ok || c > 0xFFFF) return std::nullopt;
    *out++ = static_cast<std::uint16_t>(c);
  }
  return static_cast<std::size_t>(out - first);
}

bool is_valid_utf8(std::string_view bytes) {
  const std::size_t n = bytes.size();
  // After a character that is not ASCII, a few bytes at a time until a run of ASCII: text in a script of its own
  // (a headsign in kana) is mostly such characters, each of which a wide step would cost more than it passes.
  constexpr std::size_t kAsciiRunForWideSteps = 16;
  std::size_t pos = 0;
  while (pos < n) {
    // Runs of ASCII, the bulk of a feed, are passed in wide steps.
    pos += byte_scan::ascii_prefix(bytes.data() + pos, n - pos);
    std::size_t ascii_run = 0;
    while (pos < n && ascii_run < kAsciiRunForWideSteps) {
      if (byte_at(bytes, pos) < 0x80) {
        ++pos;
        ++ascii_run;
        continue;
      }
      const std::size_t length = utf8_sequence_length(bytes, pos);
      if (length == 0) return false;
      pos += length;
      ascii_run = 0;
    }
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    std::size_t start = pos;
    if (byte_at(bytes, pos) < 0x80) {
      ++pos;
      out.push_back(bytes[start]);
      continue;
    }
    bool ok;
    decode_one(bytes, pos, ok);
    if (!ok) {
      append_utf8(out, kReplacementChar);
    } else {
      out.append(bytes.substr(start, pos - start));
    }
  }
  return out;
}

}  // namespace quellard
