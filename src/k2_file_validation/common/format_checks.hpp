#pragma once
// Format tests of single cells: URLs, e-mail addresses, phone numbers and colours. None makes a notice.
#include <optional>
#include <string>
#include <string_view>

namespace quellard::k2::common {

// True for an absolute http or https URL that the WHATWG URL Standard parses (international hosts included).
bool is_valid_http_url(std::string_view text);
// True when the text has no character a URL never holds unescaped and every "%" starts a two-digit escape.
bool has_valid_url_chars(std::string_view text);
// True for a plausible e-mail address; international characters are allowed.
bool is_valid_email(std::string_view text);
// True for a plausible phone number; surrounding white space is ignored.
bool check_phone_number(std::string_view text);
// The WCAG relative luminance of an RRGGBB colour, or none when a character is not a hex digit.
std::optional<double> parse_hex_color(std::string_view text);

// The host of an http or https URL, given as it stands between the authority's "@" and its port, serialised as
// the WHATWG URL Standard writes it (ASCII domain, dotted IPv4, compressed IPv6 in brackets); none when invalid.
std::optional<std::string> parse_url_host(std::string_view input);

// The host of an absolute http or https URL as the WHATWG URL Standard serialises it, or none when the URL
// does not parse.
std::optional<std::string> parse_special_url_host(std::string_view text);

}  // namespace quellard::k2::common
