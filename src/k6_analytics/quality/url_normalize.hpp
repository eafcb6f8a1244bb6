#pragma once
// http and https URLs reduced to comparable parts, so that two spellings of one address compare equal.
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quellard::k6 {

// An absolute http or https URL as the WHATWG URL Standard parses it; fields compare in declaration order.
struct NormalizedUrl {
  std::string scheme;  // "http" or "https"
  std::string username;
  std::optional<std::string> password;  // none when the URL has no password (or an empty one)
  std::string host;                     // serialised, lower case
  std::optional<std::uint16_t> port;    // none for no port or the scheme's default
  std::string path;                     // a lone "/" is held as ""
  std::optional<std::string> query;     // without "?"; present and empty for a bare "?"
  std::optional<std::string> fragment;  // without "#"; like query

  friend bool operator==(const NormalizedUrl&, const NormalizedUrl&) = default;
  friend std::strong_ordering operator<=>(const NormalizedUrl&, const NormalizedUrl&) = default;
};

// The URL's parts, or none when the text is not an absolute http or https URL with a host.
std::optional<NormalizedUrl> normalize_http_url(std::string_view text);

// The URL written back: scheme, user info when there is a user name, host, port, path ("/" at least), query and
// fragment.
std::string display_normalized_url(const NormalizedUrl& url);

}  // namespace quellard::k6
