#include "core/json_text.hpp"

#include <array>
#include <cstdint>
#include <cstring>

#include "core/byte_scan.hpp"
#include "core/text.hpp"

namespace quellard {

namespace {

// 0: copied as it is; 1: needs an escape; 2: first byte of a multi-byte sequence, to be checked.
constexpr std::array<std::uint8_t, 256> kByteKinds = [] {
  std::array<std::uint8_t, 256> kinds{};
  for (int c = 0; c < 256; ++c) {
    if (c < 0x20 || c == '"' || c == '\\') kinds[c] = 1;
    else if (c >= 0x80) kinds[c] = 2;
  }
  return kinds;
}();

// Where the escaping writes: a string it appends to, or room made beforehand.
struct AtPointer {
  char* p;
  void append(const char* s, std::size_t n) {
    if (n == 0) return;  // an empty text's bytes may be no pointer at all, which memcpy may not take even for none
    std::memcpy(p, s, n);
    p += n;
  }
  void operator+=(char c) { *p++ = c; }
};

template <class Out, std::size_t N>
inline void raw_to(Out& out, const char (&s)[N]) {
  out.append(s, N - 1);
}

template <class Out>
void escape_json_string(Out& out, std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  const char* data = s.data();
  const std::size_t n = s.size();
  std::size_t run = 0;  // start of the pending run of bytes copied as they are
  std::size_t i = 0;
  while (i < n) {
    i += byte_scan::json_plain_prefix(data + i, n - i);
    if (i >= n) break;
    unsigned char c = static_cast<unsigned char>(data[i]);
    std::uint8_t kind = kByteKinds[c];
    if (kind == 2) {
      if (std::size_t len = utf8_sequence_length(s, i)) {
        i += len;
        continue;
      }
      out.append(data + run, i - run);
      raw_to(out, "\xEF\xBF\xBD");
      run = ++i;
      continue;
    }
    out.append(data + run, i - run);
    switch (c) {
      case '"': raw_to(out, "\\\""); break;
      case '\\': raw_to(out, "\\\\"); break;
      case 0x08: raw_to(out, "\\b"); break;
      case 0x09: raw_to(out, "\\t"); break;
      case 0x0A: raw_to(out, "\\n"); break;
      case 0x0C: raw_to(out, "\\f"); break;
      case 0x0D: raw_to(out, "\\r"); break;
      default: {
        char esc[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
        out.append(esc, 6);
      }
    }
    run = ++i;
  }
  out.append(data + run, n - run);
  out += '"';
}

}  // namespace

void write_json_string(std::string& out, std::string_view s) { escape_json_string(out, s); }

char* write_json_string_at(char* out, std::string_view s) {
  AtPointer at{out};
  escape_json_string(at, s);
  return at.p;
}

}  // namespace quellard
