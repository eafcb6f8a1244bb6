/*
 * Judges whether texts are well-formed HTTP URLs, e-mail addresses, phone numbers and six-digit
 * colours. A URL passes a character check, then the scheme, authority and port are cut apart and
 * the host goes through percent decoding, IDNA mapping and, where it ends in a number, IPv4
 * parsing; a bracketed host is read as IPv6. Parsers return none for input they refuse, and hosts
 * come back in a normalised spelling, so that two spellings of one address compare equal. The
 * checks share no state but one ICU handle, opened at the first host that needs it.
 */
#include "k2_file_validation/common/format_checks.hpp"

#include <unicode/uchar.h>
#include <unicode/uidna.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <new>
#include <vector>

#include "core/text.hpp"

namespace quellard::k2::common {

namespace {

bool is_ascii_alpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool is_ascii_alnum(char32_t c) { return is_ascii_alpha(c) || is_ascii_digit(c); }
bool is_ascii_upper(char32_t c) { return c >= 'A' && c <= 'Z'; }

// Gives -1 for anything but a hex digit, so callers test the sign. Number parsers for smaller
// radixes use it too and compare the result with their radix.
int hex_value(char32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return -1;
}

bool istarts_with(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && ascii_iequals(s.substr(0, prefix.size()), prefix);
}

// Calls f(c) for each scalar value; stops and returns false as soon as f does.
template <class F>
bool all_chars(std::string_view s, F&& f) {
  // The decoder moves `pos` past the character it reads, which ends the loop. An empty text gives
  // true, so callers that need at least one character test for that themselves.
  std::size_t pos = 0;
  while (pos < s.size()) {
    if (!f(decode_utf8_lossy(s, pos))) return false;
  }
  return true;
}

bool is_c0_or_c1_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// ---- The part of the WHATWG URL parser that can fail for an http or https URL without a base ----

bool is_forbidden_domain_code_point(unsigned char c) {
  // Applied to the host after decoding and mapping, so an escaped delimiter such as "%2F" is
  // refused as the "/" it became. A "%" still there after decoding is refused as well.
  switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
    case '%':
    case 0x7F: return true;
    default: return c <= 0x1F;
  }
}

// The IPv4 number parser: decimal, octal with a leading 0, hexadecimal with 0x. Large values saturate; every
// caller treats anything above 2^32 as a failure.
std::optional<std::uint64_t> ipv4_number(std::string_view s) {
  // An empty part is no number, which makes "1..2" fail as an address.
  if (s.empty()) return std::nullopt;
  unsigned radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    // What is left after the prefix may be empty: "0x" reads as 0. A lone "0" is too short for
    // either prefix and reads as decimal 0, while "08" turns octal and fails on the 8.
    s.remove_prefix(2);
    radix = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    s.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t v = 0;
  for (char ch : s) {
    int d = hex_value(static_cast<unsigned char>(ch));
    if (d < 0 || static_cast<unsigned>(d) >= radix) return std::nullopt;
    // Up to 2^40 another digit of radix 16 still fits in 64 bits; above it the value stands still,
    // but the remaining digits are still checked.
    v = v > (std::uint64_t{1} << 40) ? v : v * radix + static_cast<unsigned>(d);
  }
  return v;
}

bool ends_in_a_number(std::string_view host) {
  std::vector<std::string_view> parts = split_on(host, '.');
  // One trailing dot is ignored, so "1.2.3.4." is judged by its "4".
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  // Digits alone are enough even where the number parser would fail: "example.09" counts as ending
  // in a number, and is then refused as an IPv4 address instead of passing as a domain name.
  if (!last.empty() && all_chars(last, [](char32_t c) { return is_ascii_digit(c); })) return true;
  // Catches hexadecimal last parts such as "0x1f", which are not made of decimal digits.
  return ipv4_number(last).has_value();
}

// The IPv4 address of a host that ends in a number, or none when it is not one.
std::optional<std::uint32_t> ipv4_parse(std::string_view host) {
  std::vector<std::string_view> parts = split_on(host, '.');
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (std::string_view p : parts) {
    auto n = ipv4_number(p);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  // Each part but the last stands for one byte; the last may cover several, so it has its own
  // limit below.
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(address);
}

// The eight pieces of an IPv6 address (without its brackets), or none.
std::optional<std::array<std::uint32_t, 8>> ipv6_parse(std::string_view in) {
  // Pieces start at zero, so those that a "::" skips need no writing. `piece` is the next one to
  // fill and `compress` the index just after the "::".
  std::array<std::uint32_t, 8> address{};
  std::size_t piece = 0, p = 0;
  std::optional<std::size_t> compress;
  // Gives -1 past the end, so the lookahead needs no bounds checks of its own.
  auto at = [&](std::size_t i) -> int { return i < in.size() ? static_cast<unsigned char>(in[i]) : -1; };
  // A leading colon is valid only as the start of "::".
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++piece;
  }
  while (at(p) != -1) {
    if (piece == 8) return std::nullopt;
    // The colon that ends a piece was already consumed, so one found here is the second of a "::",
    // which may occur once.
    if (at(p) == ':') {
      if (compress) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    std::uint32_t value = 0;
    std::size_t length = 0;
    // At most four digits make a piece. A fifth is neither a dot, a colon nor the end, and so
    // fails below.
    while (length < 4 && at(p) != -1 && hex_value(static_cast<char32_t>(at(p))) >= 0) {
      value = value * 16 + static_cast<std::uint32_t>(hex_value(static_cast<char32_t>(at(p))));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      // The digits just read as hex were the first decimal number of a dotted IPv4 tail; step back
      // and read them again.
      p -= length;
      // The tail takes two pieces, so it can start at piece 6 at the latest.
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(p) != -1) {
        std::optional<std::uint32_t> v4;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (at(p) < '0' || at(p) > '9') return std::nullopt;
        while (at(p) >= '0' && at(p) <= '9') {
          std::uint32_t number = static_cast<std::uint32_t>(at(p) - '0');
          if (!v4) {
            v4 = number;
          } else if (*v4 == 0) {
            return std::nullopt;
          } else {
            v4 = *v4 * 10 + number;
          }
          if (*v4 > 255) return std::nullopt;
          ++p;
        }
        // Two numbers share a piece: 192 and 168 become 192 * 256 + 168 = 0xC0A8. The index moves
        // on after the second and the fourth.
        address[piece] = address[piece] * 0x100 + *v4;
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      // The tail has stored its pieces itself; leaving the loop here skips the store of `value`
      // below, which would run past them.
      break;
    } else if (at(p) == ':') {
      ++p;
      // A single colon at the end is refused, while in "1::" the second colon is still there to be
      // read.
      if (at(p) == -1) return std::nullopt;
    } else if (at(p) != -1) {
      return std::nullopt;
    }
    address[piece] = value;
    ++piece;
  }
  if (compress) {
    // Move the pieces after the "::" to the end.
    std::size_t swaps = piece - *compress;
    // For "1::2" the pieces are 1, 0, 2 with `compress` 2 and one swap, which exchanges pieces 2
    // and 7 and leaves 1, six zeros and 2. Going from the highest piece down keeps the order of
    // those moved.
    for (std::size_t high = 7; high > 0 && swaps > 0; --high, --swaps) {
      std::swap(address[high], address[*compress + swaps - 1]);
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

// Decodes once: "%41" becomes "A", and what that yields is not decoded again. A "%" without two
// hex digits after it is copied as it stands.
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = hex_value(static_cast<unsigned char>(s[i + 1]));
      int lo = hex_value(static_cast<unsigned char>(s[i + 2]));
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

// Opened once and kept for later calls. A failure other than lack of memory is kept too, as a null
// handle, and the caller then refuses the host.
const UIDNA* uts46() {
  static const UIDNA* idna = [] {
    UErrorCode err = U_ZERO_ERROR;
    // Non-transitional, CheckBidi, CheckJoiners; STD3 rules off.
    UIDNA* p = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                                   UIDNA_NONTRANSITIONAL_TO_UNICODE,
                               &err);
    // Thrown, the opening is tried again by the next use instead of every later host failing.
    if (err == U_MEMORY_ALLOCATION_ERROR) throw std::bad_alloc();
    return U_SUCCESS(err) ? p : nullptr;
  }();
  return idna;
}

// The URL Standard checks neither hyphens nor DNS lengths.
constexpr std::uint32_t kIgnoredIdnaErrors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                             UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                             UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

std::optional<std::string> domain_to_ascii(const std::string& domain) {
  // Plain ASCII needs only lower-casing, which spares the ICU call for ordinary hosts.
  bool plain_ascii = all_chars(domain, [](char32_t c) { return c < 0x80; });
  std::string result;
  if (plain_ascii) {
    for (std::string_view label : split_on(domain, '.')) {
      // A label with this prefix is already encoded and has to be decoded and validated, so the
      // whole name goes through ICU although it is ASCII.
      if (istarts_with(label, "xn--")) plain_ascii = false;
    }
  }
  if (plain_ascii) {
    result = domain;
    for (char& c : result) c = ascii_lower(c);
  } else {
    const UIDNA* idna = uts46();
    if (!idna || domain.size() > INT32_MAX / 4) return std::nullopt;
    result.resize(domain.size() * 4 + 64);
    for (int attempt = 0; attempt < 2; ++attempt) {
      UErrorCode err = U_ZERO_ERROR;
      UIDNAInfo info = UIDNA_INFO_INITIALIZER;
      int32_t n = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), result.data(),
                                         static_cast<int32_t>(result.size()), &info, &err);
      // On overflow ICU returns the length it needs, so one retry with that size, plus one for the
      // terminator, is enough.
      if (err == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
        result.resize(static_cast<std::size_t>(n) + 1);
        continue;
      }
      if (err == U_MEMORY_ALLOCATION_ERROR) throw std::bad_alloc();
      // ICU reports faults of the name itself in `info.errors` while `err` still says success, so
      // both have to be looked at.
      if (U_FAILURE(err) || (info.errors & ~kIgnoredIdnaErrors) != 0) return std::nullopt;
      result.resize(static_cast<std::size_t>(n));
      break;
    }
  }
  // Mapping can drop characters, so a name that was not empty may be empty by now.
  if (result.empty()) return std::nullopt;
  for (char c : result) {
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) return std::nullopt;
  }
  return result;
}

std::string serialize_ipv4(std::uint32_t address) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift > 0) out += '.';
  }
  return out;
}

// Lower-case hex pieces; the first longest run of two or more zero pieces becomes "::".
std::string serialize_ipv6(const std::array<std::uint32_t, 8>& address) {
  // A start of 8 means no run was found, since no piece has that index.
  std::size_t best_start = 8, best_len = 0;
  for (std::size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    // The strict comparison keeps the first of two equally long runs.
    if (j - i > best_len && j - i >= 2) {
      best_start = i;
      best_len = j - i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore0 = false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (i == best_start) {
      // After an earlier piece its own colon is already written, so one more completes the "::";
      // at the start both are needed. The pieces 1, six zeros and 2 give "[1::2]".
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    std::string piece;
    std::uint32_t v = address[i];
    // Runs at least once, so a zero piece outside the shortened run is written as "0".
    do {
      piece.insert(piece.begin(), kHex[v & 0xF]);
      v >>= 4;
    } while (v != 0);
    out += piece;
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// The host parser for a special scheme; the serialised host, or none.
std::optional<std::string> parse_host(std::string_view input) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return std::nullopt;
    auto address = ipv6_parse(input.substr(1, input.size() - 2));
    if (!address) return std::nullopt;
    return serialize_ipv6(*address);
  }
  // The order matters: escapes may spell UTF-8 bytes, so they are decoded before the text is
  // repaired and mapped to ASCII.
  std::optional<std::string> ascii = domain_to_ascii(utf8_lossy(percent_decode(input)));
  if (!ascii) return std::nullopt;
  if (!ends_in_a_number(*ascii)) return ascii;
  auto address = ipv4_parse(*ascii);
  if (!address) return std::nullopt;
  return serialize_ipv4(*address);
}

}  // namespace

// Takes the host alone, an IPv6 address in its brackets; with a port attached, as in
// "example.org:80", the result is none.
std::optional<std::string> parse_url_host(std::string_view input) { return parse_host(input); }

std::optional<std::string> parse_special_url_host(std::string_view text) {
  // The parser first drops leading and trailing C0 controls and spaces, and every tab and line break.
  std::size_t b = 0, e = text.size();
  while (b < e && static_cast<unsigned char>(text[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(text[e - 1]) <= 0x20) --e;
  std::string in;
  in.reserve(e - b);
  for (std::size_t i = b; i < e; ++i) {
    if (text[i] != '\t' && text[i] != '\n' && text[i] != '\r') in.push_back(text[i]);
  }
  std::string_view s = in;
  std::size_t colon = s.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view scheme = s.substr(0, colon);
  if (!ascii_iequals(scheme, "http") && !ascii_iequals(scheme, "https")) return std::nullopt;
  // Any number of slashes or backslashes may follow the scheme, even none: "http:example.org" has
  // the host "example.org".
  std::size_t p = colon + 1;
  while (p < s.size() && (s[p] == '/' || s[p] == '\\')) ++p;
  std::size_t end = s.find_first_of("/?#\\", p);
  std::string_view authority = s.substr(p, end == std::string_view::npos ? std::string_view::npos : end - p);
  std::size_t at = authority.rfind('@');
  std::string_view host_port = at == std::string_view::npos ? authority : authority.substr(at + 1);
  if (at != std::string_view::npos && host_port.empty()) return std::nullopt;
  // Host ends at the first ":" outside brackets.
  bool in_brackets = false;
  std::size_t host_end = host_port.size();
  // The brackets are tracked so that in "[::1]:8080" the colons of the address do not end the
  // host.
  for (std::size_t i = 0; i < host_port.size(); ++i) {
    char c = host_port[i];
    if (c == '[') in_brackets = true;
    if (c == ']') in_brackets = false;
    if (c == ':' && !in_brackets) {
      host_end = i;
      break;
    }
  }
  std::string_view host = host_port.substr(0, host_end);
  if (host.empty()) return std::nullopt;
  std::optional<std::string> parsed = parse_host(host);
  if (!parsed) return std::nullopt;
  if (host_end < host_port.size()) {
    std::string_view port = host_port.substr(host_end + 1);
    std::uint32_t value = 0;
    for (char c : port) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + static_cast<std::uint32_t>(c - '0');
      // Tested at each digit, so a long run of digits is refused before the value can overflow.
      if (value > 65535) return std::nullopt;
    }
  }
  return parsed;
}

// Characters beyond ASCII pass, except C1 controls. An empty text passes too; callers test the
// rest of the URL's form.
bool has_valid_url_chars(std::string_view text) {
  bool chars_ok = all_chars(text, [](char32_t c) {
    switch (c) {
      case ' ':
      case '"':
      case '<':
      case '>':
      case '\\':
      case '^':
      case '`':
      case '{':
      case '|':
      case '}': return false;
      default: return !is_c0_or_c1_control(c);
    }
  });
  if (!chars_ok) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') continue;
    // A "%" needs two hex digits after it, so one in the last two places fails.
    if (i + 2 >= text.size()) return false;
    if (hex_value(static_cast<unsigned char>(text[i + 1])) < 0 ||
        hex_value(static_cast<unsigned char>(text[i + 2])) < 0)
      return false;
    i += 2;
  }
  return true;
}

bool is_valid_http_url(std::string_view text) {
  if (text.size() < 7) return false;
  if (!istarts_with(text, "http://") && !(text.size() >= 8 && istarts_with(text, "https://"))) return false;
  // Must be asked of the raw text: the host parser drops tabs, line breaks and outer spaces and
  // takes backslashes for slashes, so it would accept URLs that hold them.
  if (!has_valid_url_chars(text)) return false;
  std::optional<std::string> host = parse_special_url_host(text);
  if (!host) return false;
  // "http://https://example.org" parses with the host "https".
  return !ascii_iequals(*host, "http") && !ascii_iequals(*host, "https");
}

bool is_valid_email(std::string_view text) {
  std::size_t at = text.find('@');
  // Exactly one "@" is allowed, so quoted local parts that contain another are refused.
  if (at == std::string_view::npos || text.find('@', at + 1) != std::string_view::npos) return false;
  std::string_view local = text.substr(0, at), domain = text.substr(at + 1);
  // These lengths are in bytes of UTF-8, not in characters.
  if (local.empty() || local.size() > 64 || domain.empty() || domain.size() > 255) return false;
  // The local part below admits anything beyond ASCII, so Unicode spaces and C1 controls have to
  // be refused here.
  if (!all_chars(text, [](char32_t c) { return !is_white_space(c) && !is_c0_or_c1_control(c); })) return false;

  constexpr std::string_view kLocalSpecials = "!#$%&'*+-/=?^_`{|}~";
  for (std::string_view piece : split_on(local, '.')) {
    // A dot at either end of the local part, or two in a row, leaves an empty piece.
    if (piece.empty()) return false;
    bool ok = all_chars(piece, [&](char32_t c) {
      return is_ascii_alnum(c) || c >= 0x80 ||
             (c < 0x80 && kLocalSpecials.find(static_cast<char>(c)) != std::string_view::npos);
    });
    if (!ok) return false;
  }

  auto is_alphabetic = [](char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC); };
  auto is_numeric = [](char32_t c) {
    int8_t t = u_charType(static_cast<UChar32>(c));
    return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
  };
  std::vector<std::string_view> labels = split_on(domain, '.');
  if (labels.size() < 2) return false;
  for (std::string_view label : labels) {
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    bool ok = all_chars(label, [&](char32_t c) {
      if (c < 0x80) return is_ascii_alnum(c) || c == '-';
      return is_alphabetic(c) || is_numeric(c);
    });
    if (!ok) return false;
  }
  std::string_view tld = labels.back();
  // Counted in bytes: a single ASCII letter is too short, while a single letter beyond ASCII takes
  // at least two bytes and passes.
  if (tld.size() <= 1) return false;
  // Stricter than the other labels: digits and hyphens are refused, so "example.c0m" fails and so
  // does a dotted IPv4 address.
  return all_chars(tld, [&](char32_t c) { return c < 0x80 ? is_ascii_alpha(c) : is_alphabetic(c); });
}

bool check_phone_number(std::string_view text) {
  std::string_view t = trim_white_space(text);
  if (t.empty()) return false;
  std::size_t digits = 0, alnums = 0;
  for (char ch : t) {
    auto c = static_cast<unsigned char>(ch);
    if (is_ascii_digit(c)) ++digits;
    if (is_ascii_alnum(c)) ++alnums;
  }
  // Letters count towards the five characters, but at least one digit is needed.
  if (digits == 0 || alnums < 5) return false;
  for (char ch : t) {
    auto c = static_cast<unsigned char>(ch);
    // Working on bytes, this also refuses every character beyond ASCII, full-width digits
    // included.
    if (!is_ascii_alnum(c) && c != ' ' && c != '(' && c != ')' && c != '+' && c != '-' && c != '.') return false;
  }
  // Tokens are the runs of letters and digits; letters may only spell trailing words.
  std::size_t letter_tokens = 0;
  bool all_upper = true;
  for (std::size_t i = 0; i < t.size();) {
    if (!is_ascii_alnum(static_cast<unsigned char>(t[i]))) {
      ++i;
      continue;
    }
    std::size_t j = i;
    bool has_digit = false, upper = true;
    while (j < t.size() && is_ascii_alnum(static_cast<unsigned char>(t[j]))) {
      auto c = static_cast<unsigned char>(t[j]);
      if (is_ascii_digit(c)) has_digit = true;
      if (is_ascii_alpha(c) && !is_ascii_upper(c)) upper = false;
      ++j;
    }
    // A run that mixes letters and digits counts as a number. Any number after a word fails, as in
    // "555 1234 ext 5".
    if (has_digit) {
      if (letter_tokens > 0) return false;
    } else {
      ++letter_tokens;
      all_upper = all_upper && upper;
    }
    i = j;
  }
  // A single word may have any case; several must be in capitals throughout. "1-800-GO-BUS" passes
  // and "1-800-go-bus" does not.
  return letter_tokens < 2 || all_upper;
}

// Gives the relative luminance of an RRGGBB colour, from 0 for "000000" to about 1 for "FFFFFF". A
// leading "#" makes the length wrong and gives none.
std::optional<double> parse_hex_color(std::string_view text) {
  if (text.size() != 6) return std::nullopt;
  std::array<int, 6> d{};
  for (std::size_t i = 0; i < 6; ++i) {
    d[i] = hex_value(static_cast<unsigned char>(text[i]));
    if (d[i] < 0) return std::nullopt;
  }
  // Undoes the sRGB gamma curve, since the weights below hold for linear light and not for the
  // stored channel values.
  auto linear = [](int v) {
    double s = v / 255.0;
    return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
  };
  double r = linear(d[0] * 16 + d[1]), g = linear(d[2] * 16 + d[3]), b = linear(d[4] * 16 + d[5]);
  // Green weighs most and blue least, as the eye sees them: "FF0000" gives 0.2126 and "00FF00"
  // 0.7152.
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

}  // namespace quellard::k2::common
