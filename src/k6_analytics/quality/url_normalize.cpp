// The WHATWG URL parser for absolute http and https URLs, down to the parts that identify an address.
#include "k6_analytics/quality/url_normalize.hpp"

#include <vector>

#include "core/text.hpp"
#include "k2_file_validation/common/format_checks.hpp"

namespace quellard::k6 {

namespace {

// Turns the text of an http or https address into comparable parts and writes such parts back as
// text. normalize_http_url trims and cleans the input, then cuts it from left to right into
// scheme, user info, host, port, path, query and fragment, returning none as soon as a required
// part fails. User info, path, query and fragment go through append_encoded, where an EncodeSet
// value picks the bytes to escape, while parse_path also resolves dot segments.
// display_normalized_url joins the stored parts without encoding them again.
enum class EncodeSet { Userinfo, Path, SpecialQuery, Fragment };

bool in_encode_set(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;  // C0 controls and everything past "~"
  switch (set) {
    case EncodeSet::Fragment: return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::SpecialQuery: return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '\'';
    case EncodeSet::Path:
    case EncodeSet::Userinfo: {
      // Userinfo escapes all that Path does and more, so both share this test and Path returns
      // early with its result.
      const bool path = c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '^' || c == '`' ||
                        c == '{' || c == '}';
      if (path || set == EncodeSet::Path) return path;
      return c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= '^') || c == '|';
    }
  }
  return false;
}

// Appends the text with every byte of the set written as %XX (the text is valid UTF-8, so multi-byte
// characters are encoded byte by byte, as their UTF-8 form).
void append_encoded(std::string& out, std::string_view text, EncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char ch : text) {
    // The shift and the index into kHex need an unsigned value, since a byte above 0x7F may be
    // negative as a plain char. Byte 0xC3 becomes %C3.
    const auto c = static_cast<unsigned char>(ch);
    // "%" is in none of the sets, so escapes already in the text pass through unchanged and are
    // not escaped twice.
    if (in_encode_set(c, set)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += ch;
    }
  }
}

// Dots may arrive escaped, and append_encoded leaves "%2e" alone, so the escaped spellings in
// either case have to be matched here too.
bool is_single_dot(std::string_view s) { return s == "." || ascii_iequals(s, "%2e"); }
bool is_double_dot(std::string_view s) {
  return s == ".." || ascii_iequals(s, ".%2e") || ascii_iequals(s, "%2e.") || ascii_iequals(s, "%2e%2e");
}

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// The serialised path of a special URL from the text after its authority, up to "?" or "#".
std::string parse_path(std::string_view in) {
  std::vector<std::string> segments;
  // Only one leading separator goes; a second one yields an empty segment, so "//a" stays "//a".
  if (!in.empty() && (in.front() == '/' || in.front() == '\\')) in.remove_prefix(1);
  std::size_t start = 0;
  for (;;) {
    std::size_t end = in.find_first_of("/\\", start);
    const bool last = end == std::string_view::npos;
    const std::string_view raw = in.substr(start, last ? std::string_view::npos : end - start);
    std::string segment;
    append_encoded(segment, raw, EncodeSet::Path);
    if (is_double_dot(segment)) {
      // A ".." at the root has nothing to remove and is dropped, so the path can't climb above the
      // host.
      if (!segments.empty()) segments.pop_back();
      // A final dot segment leaves an empty one behind to keep the trailing slash: "/a/b/.." pops
      // "b", adds "" and gives "/a/".
      if (last) segments.emplace_back();
    } else if (is_single_dot(segment)) {
      if (last) segments.emplace_back();
    } else {
      segments.push_back(std::move(segment));
    }
    if (last) break;
    start = end + 1;
  }
  std::string out;
  for (const std::string& s : segments) {
    out += '/';
    out += s;
  }
  return out;
}

}  // namespace

std::optional<NormalizedUrl> normalize_http_url(std::string_view text) {
  // Leading and trailing C0 controls and spaces go, and so do tabs and line breaks anywhere.
  std::size_t b = 0, e = text.size();
  while (b < e && static_cast<unsigned char>(text[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(text[e - 1]) <= 0x20) --e;
  std::string cleaned;
  cleaned.reserve(e - b);
  for (std::size_t i = b; i < e; ++i) {
    if (text[i] != '\t' && text[i] != '\n' && text[i] != '\r') cleaned.push_back(text[i]);
  }
  const std::string input = utf8_lossy(cleaned);
  // The views below point into input, which must therefore outlive them; the result holds its own
  // strings.
  std::string_view s = input;

  if (s.empty() || !is_ascii_alpha(s.front())) return std::nullopt;
  std::size_t colon = 0;
  while (colon < s.size() && (is_ascii_alpha(s[colon]) || is_ascii_digit(s[colon]) || s[colon] == '+' ||
                              s[colon] == '-' || s[colon] == '.')) {
    ++colon;
  }
  if (colon == s.size() || s[colon] != ':') return std::nullopt;
  NormalizedUrl url;
  for (char c : s.substr(0, colon)) url.scheme += ascii_lower(c);
  if (url.scheme != "http" && url.scheme != "https") return std::nullopt;

  std::size_t p = colon + 1;
  while (p < s.size() && (s[p] == '/' || s[p] == '\\')) ++p;
  // With no delimiter, find_first_of returns npos, and the minimum turns that into the end of the
  // text.
  const std::size_t authority_end = std::min(s.find_first_of("/\\?#", p), s.size());
  std::string_view authority = s.substr(p, authority_end - p);

  // User info: everything before the last "@", split at its first ":"; an earlier "@" stays as %40.
  const std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    const std::string_view userinfo = authority.substr(0, at);
    const std::size_t sep = userinfo.find(':');
    // Without a ":" sep is npos and the whole user info is the name. For "a@b:c@host" the name is
    // "a%40b" and the password "c".
    append_encoded(url.username, userinfo.substr(0, sep), EncodeSet::Userinfo);
    if (sep != std::string_view::npos) {
      std::string password;
      append_encoded(password, userinfo.substr(sep + 1), EncodeSet::Userinfo);
      if (!password.empty()) url.password = std::move(password);
    }
    authority.remove_prefix(at + 1);
    if (authority.empty()) return std::nullopt;
  }

  // Colons inside brackets belong to the host: "[::1]:8080" is cut at the colon after "]".
  bool in_brackets = false;
  std::size_t host_end = authority.size();
  for (std::size_t i = 0; i < authority.size(); ++i) {
    if (authority[i] == '[') in_brackets = true;
    if (authority[i] == ']') in_brackets = false;
    if (authority[i] == ':' && !in_brackets) {
      host_end = i;
      break;
    }
  }
  const std::string_view host = authority.substr(0, host_end);
  if (host.empty()) return std::nullopt;
  std::optional<std::string> parsed_host = k2::common::parse_url_host(host);
  if (!parsed_host) return std::nullopt;
  for (char c : *parsed_host) url.host += ascii_lower(c);

  if (host_end < authority.size()) {
    const std::string_view digits = authority.substr(host_end + 1);
    std::uint32_t value = 0;
    for (char c : digits) {
      if (!is_ascii_digit(c)) return std::nullopt;
      value = value * 10 + static_cast<std::uint32_t>(c - '0');
      // Checking after each digit keeps value from overflowing however long the digits are: it
      // never exceeds 655359 before the test.
      if (value > 65535) return std::nullopt;
    }
    const std::uint32_t default_port = url.scheme == "http" ? 80 : 443;
    // "host:" with no digits is accepted and leaves the port unset, as does "0080" for http, which
    // reads as 80.
    if (!digits.empty() && value != default_port) url.port = static_cast<std::uint16_t>(value);
  }

  std::string_view rest = s.substr(authority_end);
  // The fragment is cut off before the query is sought, because a "?" after "#" belongs to the
  // fragment.
  const std::size_t hash = rest.find('#');
  std::string_view before_fragment = rest.substr(0, hash);
  if (hash != std::string_view::npos) {
    url.fragment.emplace();
    append_encoded(*url.fragment, rest.substr(hash + 1), EncodeSet::Fragment);
  }
  const std::size_t question = before_fragment.find('?');
  if (question != std::string_view::npos) {
    url.query.emplace();
    append_encoded(*url.query, before_fragment.substr(question + 1), EncodeSet::SpecialQuery);
  }
  url.path = parse_path(before_fragment.substr(0, question));
  // parse_path returns at least "/", even for empty text, so an address with and without the final
  // slash ends up equal; display_normalized_url puts the slash back.
  if (url.path == "/") url.path.clear();
  return url;
}

std::string display_normalized_url(const NormalizedUrl& url) {
  std::string out = url.scheme + "://";
  if (!url.username.empty()) {
    out += url.username;
    if (url.password) out += ":" + *url.password;
    out += '@';
  }
  out += url.host;
  if (url.port) out += ":" + std::to_string(*url.port);
  out += url.path.empty() ? "/" : url.path;
  if (url.query) out += "?" + *url.query;
  if (url.fragment) out += "#" + *url.fragment;
  return out;
}

}  // namespace quellard::k6
