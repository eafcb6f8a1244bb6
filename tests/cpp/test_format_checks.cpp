#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "k2_file_validation/common/format_checks.hpp"

using namespace quellard::k2::common;

namespace {
struct BoolCase {
  std::string in;
  bool ok;
};
}  // namespace

TEST(FormatChecks, HttpUrl) {
  const BoolCase cases[] = {
      // prefix and characters
      {"http://a.b", true},
      {"http:/", false},
      {"HTTP://EXAMPLE.COM/x", true},
      {"Https://example.org", true},
      {"https:/", false},
      {"ftp://example.com", false},
      {"mailto:someone@example.com", false},
      {"/relative/path", false},
      {"example.com", false},
      {"http://exa mple.com", false},
      {"http://example.com/a|b", false},
      {"http://example.com/a\\b", false},
      {"http://example.com/{x}", false},
      {"http://example.com/\x7f", false},
      {"http://example.com/\xC2\x85", false},
      {"http://example.com/%2", false},
      {"http://example.com/%zz", false},
      {"http://example.com/%2F", true},
      {"http://example.com/yol/çarşı?q=ş#ü", true},
      // authority
      {"http://", false},
      {"http:///x.com", true},
      {"http://user:pass@example.com/", true},
      {"http://@example.com", true},
      {"http://user@/x", false},
      {"http://:80/", false},
      {"http://h:65535/", true},
      {"http://h:65536", false},
      {"http://h:", true},
      {"http://h:0080", true},
      {"http://h:8a/", false},
      {"http://h:1:2", false},
      // doubled scheme
      {"http://https://example.com", false},
      {"https://http://example.com", false},
      {"http://HTTPS/x", false},
      {"http://https.example.com", true},
      // IPv4
      {"http://1.2.3.4", true},
      {"http://1.2.3.4.5", false},
      {"http://256.1.1.1", false},
      {"http://1.2.3.256", false},
      {"http://0x7f.1/", true},
      {"http://4294967295/", true},
      {"http://4294967296/", false},
      {"http://09.1.1.1/", false},
      {"http://foo.09", false},
      {"http://foo.0x", false},
      {"http://1.2.3.4./", true},
      // IPv6
      {"http://[::1]/", true},
      {"http://[::1]:8080/x", true},
      {"http://[1:2:3:4:5:6:7:8]", true},
      {"http://[1:2:3:4:5:6:7:8:9]", false},
      {"http://[1:2:3:4:5:6:7]", false},
      {"http://[::ffff:192.168.0.1]", true},
      {"http://[::ffff:192.168.0]", false},
      {"http://[::01.2.3.4]", false},
      {"http://[::1", false},
      {"http://[:1]", false},
      {"http://[1::2::3]", false},
      {"http://[12345::]", false},
      {"http://[::1]x/", false},
      // domains
      {"http://a%00b.com", false},
      {"http://a%20b.com", false},
      {"http://ex%41mple.com", true},
      {"http://exa_mple.com", true},
      {"http://a..b/", true},
      {"http://-a-.com", true},
      {"http://münchen.de/", true},
      {"http://MÜNCHEN.DE/", true},
      {"http://xn--mnchen-3ya.de/", true},
      {"http://\xE6\x97\xA5\xE6\x9C\xAC.jp", true},  // 日本.jp
      {"http://example\xE3\x80\x82"
       "com",
       true},                   // ideographic full stop maps to "."
      {"http://-ü.com", true},  // hyphen rules are not checked
      {"http://xn--/", false},  // empty punycode
      {"http://xn--ls8h.la", true},
      {"http://xn--zz.com", false},
      {"http://a\xE2\x80\x8D"
       "b.com",
       false},  // zero-width joiner outside its context
      {"http://\xD7\x90"
       "a.com",
       false},                    // right-to-left label with a left-to-right letter
      {"http://%C2%AD/", false},  // maps to nothing
      {"http://%FF.com/", false},
      {"http://a\xEF\xBF\xBD.com", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_http_url(c.in), c.ok) << c.in;
}

TEST(FormatChecks, UrlHostAsParsed) {
  EXPECT_EQ(parse_special_url_host("http://MÜNCHEN.de/x"), "xn--mnchen-3ya.de");
  EXPECT_EQ(parse_special_url_host("http://https://example.com"), "https");
  EXPECT_EQ(parse_special_url_host(" http:\\\\Ex%41mple.com"), "example.com");
  EXPECT_FALSE(parse_special_url_host("ftp://example.com"));
}

TEST(FormatChecks, Email) {
  const std::string local64(64, 'a');
  const BoolCase cases[] = {
      {"info@example.com", true},
      {"first.last+tag@sub.example.co.jp", true},
      {"!#$%&'*+-/=?^_`{|}~@example.org", true},
      {"a@b@example.com", false},
      {"@example.com", false},
      {"info@", false},
      {local64 + "@example.com", true},
      {local64 + "a@example.com", false},
      {"info@localhost", false},
      {"info@example.c", false},
      {"info@example.c0m", false},
      {"info@example.co-m", false},
      {"info@-example.com", false},
      {"info@example-.com", false},
      {"info@exa-mple.com", true},
      {"info@example..com", false},
      {".info@example.com", false},
      {"info.@example.com", false},
      {"in..fo@example.com", false},
      {"çağrı@örnek.com.tr", true},
      {"info@例え.テスト", true},
      {"info@xn--r8jz45g.com", true},
      {"info@example.xn--zckzah", false},  // the top-level domain must be letters only, ACE form included
      {"info@example.рф", true},
      {"info@١٢٣.com", true},  // Arabic-Indic digits are numeric
      {"info@ex_ample.com", false},
      {"in fo@example.com", false},
      {"info@example.com\xC2\xA0", false},
      {"in(fo@example.com", false},
      {"info@example.com\x01", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_email(c.in), c.ok) << c.in;
}

TEST(FormatChecks, Phone) {
  const BoolCase cases[] = {
      {"1234", false},
      {"12345", true},
      {"CALLNOW", false},
      {"+90 (212) 555-12.34", true},
      {"  +81 3 1234 5678\t", true},
      {"0212/5551234", false},
      {"0212 555 1234 #12", false},
      {"0212,5551234", false},
      {"0212 555 1234 ext", true},
      {"1-800-FLOWERS", true},
      {"1-800-flowers", true},
      {"1-800 CALL NOW", true},
      {"1-800 call now", false},
      {"1-800 Call NOW", false},
      {"CALL 555 1234", false},
      {"555 1234 x 12", false},
      {"555 1234 x12", true},  // a mixed token counts as digits
      {"0212 555 1234", true},
      {"０２１２５５５１２３４", false},  // full-width digits are not ASCII
      {"", false},
      {"   ", false},
  };
  for (const auto& c : cases) EXPECT_EQ(check_phone_number(c.in), c.ok) << c.in;
}

TEST(FormatChecks, ColourLuminance) {
  EXPECT_EQ(parse_hex_color("000000"), 0.0);
  EXPECT_NEAR(*parse_hex_color("FFFFFF"), 1.0, 1e-12);
  EXPECT_NEAR(*parse_hex_color("ffffff"), 1.0, 1e-12);
  // 10 / 255 is just below the 0.03928 threshold and takes the linear branch; 11 / 255 takes the power branch.
  EXPECT_DOUBLE_EQ(*parse_hex_color("0A0000"), 0.2126 * (10 / 255.0 / 12.92));
  EXPECT_DOUBLE_EQ(*parse_hex_color("000B00"), 0.7152 * std::pow((11 / 255.0 + 0.055) / 1.055, 2.4));
  EXPECT_NEAR(*parse_hex_color("0000FF"), 0.0722, 1e-12);
  for (std::string bad : {"00000G", "#FFFFF", " FFFFF", "FFFFF", "FFFFFFF"}) EXPECT_FALSE(parse_hex_color(bad)) << bad;
  // White on the default blue of many feeds: contrast well above 3.
  double white = *parse_hex_color("FFFFFF"), blue = *parse_hex_color("0055A4");
  EXPECT_GT((white + 0.05) / (blue + 0.05), 3.0);
}
