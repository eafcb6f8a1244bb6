/*
 * Exercises the JSON parser, the value tree it builds and the text writers through their public
 * functions. The text goes through parse, which yields either a Document or an error string;
 * error_of flattens both outcomes to one string, while parsed hands the root to tests that inspect
 * it. Many checks write the tree back with to_compact and compare texts, so they depend on the
 * parser and the writer together. The last two tests call the number formatters directly, without
 * parsing. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/json_value.hpp"

using namespace quellard::json;
using namespace std::string_literals;

namespace {

// Success is prefixed with "OK " so that it cannot be mistaken for an error message: "[1]" gives
// "OK [1]", while "[1" gives the EOF message. One EXPECT_EQ can thus check either outcome.
std::string error_of(std::string_view text) {
  auto r = parse(text);
  if (auto* e = std::get_if<std::string>(&r)) return *e;
  return "OK " + to_compact(std::get<Document>(r).root);
}

// A failed parse is recorded as a non-fatal failure and a default Value is returned, so the
// calling test carries on. Callers that index into the result should therefore check its shape
// first.
Value parsed(std::string_view text) {
  auto r = parse(text);
  // The streamed operands are evaluated only when the expectation fails, which is exactly when the
  // variant holds a string. On success the std::get<std::string> would throw if it ran.
  EXPECT_TRUE(std::holds_alternative<Document>(r)) << text << ": " << std::get<std::string>(r);
  return std::holds_alternative<Document>(r) ? std::get<Document>(r).root : Value();
}

// For depth 2 this gives "[[]]", which is already in compact form, so the same string serves as
// input and as expected output.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

}  // namespace

TEST(JsonReader, SyntaxErrorsNameTheProblemAndItsPosition) {
  struct Case {
    // These are std::string rather than const char* because some inputs contain a NUL byte; a
    // pointer would cut "{}\0" down to "{}", which parses without error.
    std::string text, expected;
  };
  // Lines and columns count from 1, and a newline starts the next line. Most errors point at the
  // character that could not be accepted: in "[1,]" that is the bracket at column 4, not the
  // comma. At the end of input the column is the number of characters on the last line, hence 0
  // for empty text or right after a newline. Range errors point at the last digit, and surrogate
  // errors reported for a complete escape point at its last hex digit.
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {" \t\r\n", "EOF while parsing a value at line 2 column 0"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},  // a byte-order mark is not white space
      {"\f{}", "expected value at line 1 column 1"},
      {"\xC2\xA0{}", "expected value at line 1 column 1"},
      {"]", "expected value at line 1 column 1"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"{}\n\n  }", "trailing characters at line 3 column 3"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"{\"a\":1,", "EOF while parsing a value at line 1 column 7"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"\"ab", "EOF while parsing a string at line 1 column 3"},
      {"\"a\\", "EOF while parsing a string at line 1 column 3"},
      {"\"\\u12", "EOF while parsing a string at line 1 column 5"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{\"a\":}", "expected value at line 1 column 6"},
      {"[\n1,\n  x]", "expected value at line 3 column 3"},
      {"nul1", "expected ident at line 1 column 4"},
      {"[tru]", "expected ident at line 1 column 5"},
      {"-x", "invalid number at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"1e+", "EOF while parsing a value at line 1 column 3"},
      {"1ex", "invalid number at line 1 column 3"},
      {"1e400", "number out of range at line 1 column 5"},
      {"[-1e309]", "number out of range at line 1 column 7"},
      {"\"\\q\"", "invalid escape at line 1 column 3"},
      {"\"\\u12G4\"", "invalid escape at line 1 column 6"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"{\"k\":\"x\\\"\\uDFFF\"}", "lone leading surrogate in hex escape at line 1 column 15"},
      {"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\uD800x\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\uD800\\n\"", "unexpected end of hex escape at line 1 column 9"},
      {"\"\xFF\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 2"},  // a surrogate written raw
      // A NUL byte is a character like any other control character, not the end of the text.
      {"{}\0"s, "trailing characters at line 1 column 3"},
      {"\"a\0\""s, "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"[\0]"s, "expected value at line 1 column 2"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(c.text), c.expected) << c.text;
}

TEST(JsonReader, NestsAtMost127Levels) {
  EXPECT_EQ(error_of(nested(127)), "OK " + nested(127));
  // Reported at the bracket that opens level 128, before any closing bracket is read.
  EXPECT_EQ(error_of(nested(128)), "recursion limit exceeded at line 1 column 128");
  EXPECT_EQ(error_of("{\"a\":" + nested(126) + "}"), "OK {\"a\":" + nested(126) + "}");
  // Objects and arrays share one limit: the brace is level 1, so the 127th bracket is level 128.
  // Five characters precede the brackets, giving column 5 + 127 = 132.
  EXPECT_EQ(error_of("{\"a\":" + nested(127) + "}"), "recursion limit exceeded at line 1 column 132");
  // Far deeper input is refused the same way rather than exhausting the stack.
  EXPECT_EQ(error_of(std::string(1'000'000, '[')), "recursion limit exceeded at line 1 column 128");
}

TEST(JsonReader, RepeatedNamesReplaceTheEarlierValueInPlace) {
  Value v = parsed(R"({"b":1,"a":"x","b":[2],"c":null,"a":"y"})");
  ASSERT_TRUE(v.is_object());
  // Fatal on a mismatch, because the lines below index the members and would read out of bounds.
  // Five pairs go in and three members remain, each at the place where its name first appeared.
  ASSERT_EQ(v.members().size(), 3u);
  EXPECT_EQ(v.members()[0].name, "b");
  EXPECT_EQ(to_compact(v.members()[0].value), "[2]");
  EXPECT_EQ(v.members()[1].name, "a");
  EXPECT_EQ(v.find("a")->as_string(), "y");
  EXPECT_TRUE(v.find("c")->is_null());
  EXPECT_EQ(v.find("d"), nullptr);
  // Looking up a name in something other than an object yields a null pointer, just as a missing
  // name does.
  EXPECT_EQ(parsed("[1]").find("a"), nullptr);

  // Large objects take the indexed path; the outcome is the same.
  std::string text = "{";
  for (int i = 0; i < 100; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  // The loop leaves a trailing comma, so the two repeated names can be appended directly. One lies
  // near the start and the other is the last member, and the count must stay at 100.
  text += "\"k5\":\"last\",\"k99\":true}";
  Value big = parsed(text);
  ASSERT_EQ(big.members().size(), 100u);
  EXPECT_EQ(big.members()[5].name, "k5");
  EXPECT_EQ(big.members()[5].value.as_string(), "last");
  EXPECT_TRUE(big.find("k99")->as_bool());
  EXPECT_EQ(big.find("k42")->as_unsigned(), 42u);
}

TEST(JsonReader, KeepsIntegersApartFromFloats) {
  struct Case {
    const char* text;
    Kind kind;
    const char* compact;
  };
  // The boundaries are 2^64 - 1 for Unsigned and -2^63 for Signed; one step beyond either becomes
  // a Double and loses digits. "-0" is a Double because an integer cannot carry the sign of zero.
  // A fraction or an exponent also makes a Double, even when the value is whole, as in "1e2".
  const Case cases[] = {
      {"0", Kind::Unsigned, "0"},
      {"18446744073709551615", Kind::Unsigned, "18446744073709551615"},
      {"18446744073709551616", Kind::Double, "1.8446744073709552e19"},
      {"-1", Kind::Signed, "-1"},
      {"-9223372036854775808", Kind::Signed, "-9223372036854775808"},
      {"-9223372036854775809", Kind::Double, "-9.223372036854776e18"},
      {"-0", Kind::Double, "-0.0"},
      {"180.0", Kind::Double, "180.0"},
      {"1e2", Kind::Double, "100.0"},
      {"1E+2", Kind::Double, "100.0"},
      {"1.5", Kind::Double, "1.5"},
      {"1e21", Kind::Double, "1e21"},
      {"1e-400", Kind::Double, "0.0"},  // too small is zero, not an error
      {"-1e-400", Kind::Double, "-0.0"},
      {"4.9e-324", Kind::Double, "5e-324"},
      {"0.1", Kind::Double, "0.1"},
      {"1.7976931348623157e308", Kind::Double, "1.7976931348623157e308"},
  };
  for (const Case& c : cases) {
    Value v = parsed(c.text);
    EXPECT_EQ(v.kind(), c.kind) << c.text;
    // Comparing text catches what == on doubles would miss, since 0.0 equals -0.0.
    EXPECT_EQ(to_compact(v), c.compact) << c.text;
  }
  EXPECT_EQ(parsed("-7").as_signed(), -7);
  EXPECT_DOUBLE_EQ(parsed("-7").to_double(), -7.0);
  EXPECT_EQ(parsed("123456789012").as_unsigned(), 123456789012u);
}

TEST(JsonReader, StringsAreDecoded) {
  // The surrogate pair D83D DE00 combines to U+1F600, which is the four UTF-8 bytes F0 9F 98 80 at
  // the end of the expected text.
  EXPECT_EQ(parsed(R"("a\"\\\/\b\f\n\r\t\u00e9\uD83D\uDE00")").as_string(), "a\"\\/\b\f\n\r\té\xF0\x9F\x98\x80");
  // The s suffix keeps the one-byte length; a plain "\0" literal would compare as an empty string.
  EXPECT_EQ(parsed(R"("\u0000")").as_string(), "\0"s);
  EXPECT_EQ(parsed("\"駅\"").as_string(), "駅");
  // A long text grows the parser's scratch stack far past its first size, among the nesting kept on it too.
  const std::string deep = std::string(60, '[') + "[\"" + std::string(100'000, 'x') + "\",1.5]" + std::string(60, ']');
  EXPECT_EQ(error_of(deep), "OK " + deep);
}

TEST(JsonReader, DescribesAndWritesValues) {
  struct Case {
    const char* text;
    const char* described;
    const char* compact;
  };
  // describe names only the kind for arrays and objects but includes the value for scalars, with
  // strings escaped as in JSON. to_compact writes object names in sorted order at each level, so
  // "b" before "a" in the input comes out reversed, although members() keeps the order of the
  // text.
  const Case cases[] = {
      {"null", "null", "null"},
      {"true", "boolean `true`", "true"},
      {"false", "boolean `false`", "false"},
      {"5", "integer `5`", "5"},
      {"-5", "integer `-5`", "-5"},
      {"1.50", "floating point `1.5`", "1.5"},
      {R"("a\"b\u0001")", R"(string "a\"b\u0001")", R"("a\"b\u0001")"},
      {"[ 1 , [ ] ]", "sequence", "[1,[]]"},
      {R"({ "b" : {"z":1,"y":2}, "a" : "x" })", "map", R"({"a":"x","b":{"y":2,"z":1}})"},
  };
  for (const Case& c : cases) {
    Value v = parsed(c.text);
    EXPECT_EQ(describe(v), c.described) << c.text;
    EXPECT_EQ(to_compact(v), c.compact) << c.text;
  }
}

TEST(JsonReader, ValuesCopyAndMoveDeeply) {
  Value a = parsed(R"({"x":[1,"s",{"y":null}]})");
  Value b = a;
  Value c = std::move(a);
  // Moving from a Value leaves it null, so the source can still be queried.
  EXPECT_TRUE(a.is_null());
  // Changes the copy two levels down. If b shared its array with the moved tree, c would come out
  // empty as well.
  b.members()[0].value.items().clear();
  EXPECT_EQ(to_compact(c), R"({"x":[1,"s",{"y":null}]})");
  EXPECT_EQ(to_compact(b), R"({"x":[]})");
  // Assignment replaces the whole tree that c held before.
  c = b;
  EXPECT_EQ(to_compact(c), R"({"x":[]})");
}

TEST(JsonReader, DocumentKnowsWhereTheRootLies) {
  auto r = parse("  \n [1, 2]  ");
  ASSERT_TRUE(std::holds_alternative<Document>(r));
  // Offsets count from 0 and the end is exclusive: two spaces, a newline and a space precede the
  // bracket at 4, and the six characters of "[1, 2]" end before 10. Surrounding white space is
  // left out.
  EXPECT_EQ(std::get<Document>(r).root_begin, 4u);
  EXPECT_EQ(std::get<Document>(r).root_end, 10u);
  EXPECT_EQ(position_text("ab\ncd", 4), "line 2 column 1");
  EXPECT_EQ(position_text("ab", 99), "line 1 column 2");
}

TEST(JsonNumberText, ShortestFormKeepsAPointOrAnExponent) {
  struct Case {
    double value;
    const char* text;
  };
  // Whole numbers keep ".0", so the text reads back as a Double rather than an integer. The pairs
  // around the switch to an exponent are 1e15 against 1e16 and 0.00001 against 1e-7.
  const Case cases[] = {
      {180.0, "180.0"},     {1.5, "1.5"},         {1e21, "1e21"},       {1e15, "1000000000000000.0"},
      {1e16, "1e16"},       {1.25e17, "1.25e17"}, {0.00001, "0.00001"}, {1e-7, "1e-7"},
      {1.5e-7, "1.5e-7"},   {0.0, "0.0"},         {-0.0, "-0.0"},       {-2.5, "-2.5"},
      {123.456, "123.456"}, {0.3, "0.3"},         {5e-324, "5e-324"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_shortest(c.value), c.text) << c.text;
}

TEST(JsonNumberText, PlainFormNeverUsesAnExponent) {
  struct Case {
    double value;
    const char* text;
  };
  // Unlike the shortest form, whole numbers carry no ".0" here, and large or small magnitudes are
  // padded with zeros: 1e21 becomes a 1 followed by 21 zeros. The sign of negative zero is kept.
  const Case cases[] = {
      {60.0, "60"},        {250.5, "250.5"},
      {59.999, "59.999"},  {1e21, "1000000000000000000000"},
      {1e-7, "0.0000001"}, {-5.0, "-5"},
      {0.5, "0.5"},        {0.0, "0"},
      {-0.0, "-0"},        {4294967295.0, "4294967295"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_plain(c.value), c.text) << c.text;
}
