/*
 * Checks how a table row turns into values and how refused values turn into notices: a row map
 * hands out cells by column name, typed parsers read those cells, and a notice sink records
 * findings about them. The small helpers make a row from literal headers and cells, and fold a
 * parse result into one string, so that a table of cases can state value, message or both in one
 * column. Padding is the recurring theme: a typed parser can return a value and a message for the
 * same cell, and the notice tests check when a finding counts as caused by whitespace. Messages
 * are compared word for word in Turkish, so a changed wording in the library has to be changed
 * here too.
 */
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "k2_file_validation/common/k2_notice.hpp"
#include "k2_file_validation/common/row_map.hpp"
#include "k2_file_validation/common/typed_parsers.hpp"
#include "turkish_report.hpp"

using namespace quellard;
using namespace quellard::k2::common;

namespace {

using Strings = std::vector<std::string>;

// Since emplace keeps the first value it sees for a key, a test that expects the rightmost of two
// equal columns passes only if for_each yields the winning cell first, or yields it alone.
std::map<std::string, std::string> as_map(const RowMap& row) {
  std::map<std::string, std::string> out;
  row.for_each([&](std::string_view k, std::string_view v) { out.emplace(k, v); });
  return out;
}

// Both vectors are parameters that die when the function returns, so the row it hands back must
// not depend on them for its text; the tests read it long afterwards.
RowMap one_row(Strings header, Strings cells) { return build_row_map(header, cells); }

}  // namespace

// Three shapes of the same input: a repeated header, a row shorter than its header, whose missing
// cells read as "", and a row longer than its header, whose extra cell "4" is dropped.
TEST(RowMap, RightmostRepeatedColumnWinsAndShortRowsReadEmpty) {
  EXPECT_EQ(as_map(one_row({"a", "b", "a"}, {"1", "2", "3"})),
            (std::map<std::string, std::string>{{"a", "3"}, {"b", "2"}}));
  EXPECT_EQ(as_map(one_row({"a", "b", "c"}, {"1"})),
            (std::map<std::string, std::string>{{"a", "1"}, {"b", ""}, {"c", ""}}));
  EXPECT_EQ(as_map(one_row({"a", "b", "c"}, {"1", "2", "3", "4"})),
            (std::map<std::string, std::string>{{"a", "1"}, {"b", "2"}, {"c", "3"}}));
  // With no header there is no name to reach the cell by, so the row counts as empty although it
  // was given one.
  RowMap empty = one_row({}, {"1"});
  EXPECT_TRUE(empty.empty());
  EXPECT_FALSE(empty.get("a"));
  EXPECT_FALSE(RowMap().get("a"));
}

// The rows are built inside an inner block, so the shared handle is gone before the first read.
// They pass only if a row itself keeps the table alive, not if it merely points at it.
TEST(RowMap, RowsOfASharedTableReadTheirOwnCellsAndOutliveTheTable) {
  k1::ParsedTable table;
  table.name = "stops.txt";
  table.headers = {"stop_id", "stop_name"};
  // The second row has one cell for two headers: its stop_name must read as "", while stop_lat,
  // which the header lacks, must give no value at all. Callers can tell the two apart.
  table.rows = {{"S1", "Merkez"}, {"S2"}};
  std::vector<RowMap> rows;
  {
    // The table is moved from here, so everything after it reads through the shared handle.
    TableRef shared = share_table(std::move(table));
    for (std::size_t i = 0; i < shared->rows.size(); ++i) rows.push_back(build_row_map(shared, i));
  }
  EXPECT_EQ(rows[0].get("stop_name"), "Merkez");
  EXPECT_EQ(rows[1].get("stop_id"), "S2");
  EXPECT_EQ(rows[1].get("stop_name"), "");
  EXPECT_FALSE(rows[1].get("stop_lat"));
  EXPECT_EQ(rows[0].size(), 2u);
}

// A column looked up once and a row map built per row are two routes to the same cell and must
// agree. The table covers a repeated name, an absent name, a short row and a row with no cells.
TEST(RowMap, AColumnFoundOnceReadsWhatTheRowMapReads) {
  k1::ParsedTable table;
  table.headers = {"a", "b", "a"};
  table.rows = {{"1", "2", "3"}, {"4"}, {}};
  const TableRef shared = share_table(std::move(table));
  for (std::string_view column : {"a", "b", "c"}) {
    const TableColumn found(shared, column);
    for (std::size_t i = 0; i < shared->rows.size(); ++i) {
      SCOPED_TRACE(std::string(column) + " row " + std::to_string(i));
      EXPECT_EQ(found.get(i), build_row_map(shared, i).get(column));
    }
  }
  // Comparing the two routes would not notice if both were wrong in the same way, so these three
  // lines fix the expected results themselves.
  EXPECT_EQ(TableColumn(shared, "a").get(0), "3");  // the rightmost of a repeated name
  EXPECT_EQ(TableColumn(shared, "b").get(1), "");
  EXPECT_FALSE(TableColumn(shared, "c").get(0));
}

TEST(RowMap, FieldAccessorsTrimOnlyWhereAsked) {
  // The last cell has U+3000 before the x and U+00A0 after it, written as UTF-8 bytes, so trimming
  // must know more than ASCII blanks. The escape \x80 ends before the letter x because x is no hex
  // digit; a letter from a to f there would be swallowed into the escape.
  RowMap row = one_row({"pad", "blank", "empty", "ideo"}, {"  x  ", "   ", "", "\xE3\x80\x80x\xC2\xA0"});
  EXPECT_EQ(get_field_trimmed(row, "pad"), "x");
  // The emptiness test ignores padding but the result keeps it: "  x  " comes back whole, while a
  // cell of three blanks counts as empty and gives no value.
  EXPECT_EQ(get_field_nonempty(row, "pad"), "  x  ");
  EXPECT_EQ(get_field_trimmed(row, "blank"), "");
  EXPECT_FALSE(get_field_nonempty(row, "blank"));
  // An empty or blank cell trims to "", which is still a value; only a missing column gives none.
  EXPECT_EQ(get_field_trimmed(row, "empty"), "");
  EXPECT_FALSE(get_field_nonempty(row, "empty"));
  EXPECT_EQ(get_field_trimmed(row, "ideo"), "x");
  EXPECT_FALSE(get_field_trimmed(row, "missing"));
  EXPECT_FALSE(get_field_nonempty(row, "missing"));
}

namespace {

// "" expects no value; "=..." a value written as text; anything else the exact message. A padded cell gives both:
// "=value | message".
template <class T, class F>
std::string describe(const FieldParse<T>& p, F&& show) {
  // The padded case is asked before the error case because a padded cell carries a value and a
  // message together, and both have to show up in the text.
  if (p.is_none()) return "";
  if (p.is_padded()) return "=" + show(p.value()) + " | " + p.message();
  if (p.is_error()) return p.message();
  return "=" + show(p.value());
}

// The number drops leading zeros, which is why the cell 00000229 is expected as 229.
std::string show_date(const GtfsDate& d) { return std::to_string(d.number()); }
// The parts are printed without zero padding and with a letter after each, so 8:05:00 shows as
// 8h5m0s and cannot be mistaken for the text of the cell.
std::string show_time(const HmsTime& t) {
  return std::to_string(t.hours) + "h" + std::to_string(t.minutes) + "m" + std::to_string(t.seconds) + "s";
}
std::string show_u32(std::uint32_t v) { return std::to_string(v); }

}  // namespace

TEST(TypedParsers, Dates) {
  struct Case {
    std::string cell, expected;
  };
  // Two messages are told apart: one for a cell without the eight-digit shape, one for eight
  // digits that name no calendar day. 2000 is a leap year and 1900 is not, as centuries need to
  // divide by 400; year 0 does. A padded cell gives a date only if its trimmed text is a real one,
  // so " 20240230" gives no value, and its message is about the shape, not the calendar.
  // Full-width digits are not accepted as digits.
  const Case cases[] = {
      {"20240229", "=20240229"},
      {"20000229", "=20000229"},
      {"00000229", "=229"},
      {"20230229", "'d' takvimde olmayan tarih: 20230229"},
      {"19000229", "'d' takvimde olmayan tarih: 19000229"},
      {"20241301", "'d' takvimde olmayan tarih: 20241301"},
      {"20240100", "'d' takvimde olmayan tarih: 20240100"},
      {"2024-01-01", "'d' için YYYYMMDD bekleniyor, alınan: 2024-01-01"},
      {"2024011", "'d' için YYYYMMDD bekleniyor, alınan: 2024011"},
      {" 20240101", "=20240101 | 'd' için YYYYMMDD bekleniyor, alınan:  20240101"},
      {" 20240230", "'d' için YYYYMMDD bekleniyor, alınan:  20240230"},
      {"２０２４0101", "'d' için YYYYMMDD bekleniyor, alınan: ２０２４0101"},
      {"", ""},
      {" \t", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describe(parse_gtfs_date(one_row({"d"}, {c.cell}), "d"), show_date), c.expected) << c.cell;
  }
  // A column the row lacks reads like a blank cell: no value and no error.
  EXPECT_TRUE(parse_gtfs_date(one_row({"x"}, {"20240101"}), "d").is_none());
}

TEST(TypedParsers, DayOfMonth) {
  struct Case {
    std::uint32_t y, m, d;
    bool ok;
  };
  // The cases go past both ends of the month range as well as of the day range, so months 0 and 13
  // must be refused and not just looked up. Year 0 is a leap year here, in agreement with the date
  // parser.
  const Case cases[] = {{2024, 2, 29, true},  {2023, 2, 29, false}, {1900, 2, 29, false}, {2000, 2, 29, true},
                        {0, 2, 29, true},     {2024, 4, 31, false}, {2024, 12, 31, true}, {2024, 0, 1, false},
                        {2024, 13, 1, false}, {2024, 1, 0, false}};
  for (const auto& c : cases) EXPECT_EQ(is_valid_day_of_month(c.y, c.m, c.d), c.ok) << c.y << c.m << c.d;
}

TEST(TypedParsers, Times) {
  // These are the texts for three kinds of refusal: not three parts, parts with the wrong digits,
  // and minutes or seconds above 59. A fourth, for hours that do not fit, is spelled out in the
  // cases.
  const std::string shape = "'t' için HH:MM:SS bekleniyor, alınan: ";
  const std::string digits = "'t' için [H]H:MM:SS bekleniyor (dakika/saniye iki basamaklı), alınan: ";
  const std::string range = "'t' için dakika/saniye aralığı geçersiz: ";
  struct Case {
    std::string cell, expected;
  };
  // Hours may exceed 24 and may carry leading zeros without limit, but the number must fit 32
  // bits: 4294967295 is read, 4294967296 is refused with the hour message. Padding changes which
  // message appears: "08:60:00" is a range error, while " 08:60:00" gets the digits message and no
  // value, because its trimmed text fails as well.
  const Case cases[] = {
      {"25:30:00", "=25h30m0s"},
      {"8:05:00", "=8h5m0s"},
      {"0008:05:00", "=8h5m0s"},
      {"4294967295:59:59", "=4294967295h59m59s"},
      {"00000000000004294967295:00:00", "=4294967295h0m0s"},
      {"08:00", shape + "08:00"},
      {"08:00:00:00", shape + "08:00:00:00"},
      {"08:5:00", digits + "08:5:00"},
      {":00:00", digits + ":00:00"},
      {"+8:00:00", digits + "+8:00:00"},
      {"-1:00:00", digits + "-1:00:00"},
      {" 08:00:00", "=8h0m0s | " + digits + " 08:00:00"},
      {"08:00:00 ", "=8h0m0s | " + digits + "08:00:00 "},
      {" 08:60:00", digits + " 08:60:00"},
      {"08:60:00", range + "08:60:00"},
      {"24:00:60", range + "24:00:60"},
      {"99999999999:00:00", "'t' saat bölümü geçersiz: 99999999999:00:00"},
      {"4294967296:00:00", "'t' saat bölümü geçersiz: 4294967296:00:00"},
      {"", ""},
      {"  ", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describe(parse_time_field(one_row({"t"}, {c.cell}), "t"), show_time), c.expected) << c.cell;
  }
}

TEST(TypedParsers, LargeHoursNeverWrapIntoSmallTimesOrMarkers) {
  // The largest time the parser can return. Its total needs 64 bits, and the ull suffix keeps the
  // expected product in 64 bits too.
  const HmsTime biggest{4294967295u, 59, 59};
  EXPECT_EQ(biggest.total_seconds(), 4294967295ull * 3600 + 59 * 60 + 59);
  EXPECT_EQ(stored_time_seconds(biggest), kTimeUnparsable);
  // 1193046 hours are 4294965600 seconds, and 28:13 adds 1693, which makes 4294967293, the last
  // total stored as it is. One second more already gives kTimeUnparsable. If the total were cut to
  // 32 bits instead, 28:16 would come out as 0, the same as midnight.
  EXPECT_EQ(stored_time_seconds(HmsTime{1193046, 28, 13}), 4294967293u);
  EXPECT_EQ(stored_time_seconds(HmsTime{1193046, 28, 14}), kTimeUnparsable);
  EXPECT_EQ(stored_time_seconds(HmsTime{25, 0, 0}), 90000u);
}

TEST(TypedParsers, UnsignedNumbers) {
  const std::string msg = "'n' için u32 bekleniyor, alınan: ";
  struct Case {
    std::string cell, expected;
  };
  // One leading plus is allowed and a minus never is, not even for zero. The value
  // 18446744073709551616 is 2^64, which would wrap to 0 in a 64-bit sum and look like a good
  // number if only the sum were checked. " 7" gives value and message, whereas " -7" gives the
  // message alone because its trimmed text does not read either.
  const Case cases[] = {
      {"+7", "=7"},
      {"007", "=7"},
      {"0", "=0"},
      {"4294967295", "=4294967295"},
      {"4294967296", msg + "4294967296"},
      {"99999999999999999999999", msg + "99999999999999999999999"},
      // The bound holds at every length: up to the widest a 64-bit value takes without wrapping, and past it.
      {std::string(30, '0') + "42", "=42"},
      {std::string(12, '0') + "4294967295", "=4294967295"},
      {std::string(19, '9'), msg + std::string(19, '9')},
      {std::string(20, '9'), msg + std::string(20, '9')},
      {"18446744073709551616", msg + "18446744073709551616"},
      {"1" + std::string(40, '0'), msg + "1" + std::string(40, '0')},
      {"-0", msg + "-0"},
      {"7.0", msg + "7.0"},
      {"1e3", msg + "1e3"},
      {" 7", "=7 | " + msg + " 7"},
      {"7 ", "=7 | " + msg + "7 "},
      {" -7", msg + " -7"},
      {"+", msg + "+"},
      {"-", msg + "-"},
      {"++7", msg + "++7"},
      {"", ""},
      {"   ", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describe(parse_u32_field(one_row({"n"}, {c.cell}), "n"), show_u32), c.expected) << c.cell;
  }
}

TEST(TypedParsers, FiniteNumbers) {
  const std::string msg = "'f' için sonlu bir f64 bekleniyor, alınan: ";
  // std::to_string prints six decimals, hence -1.500000 for the cell -1.5.
  auto show = [](double v) { return std::to_string(v); };
  struct Case {
    std::string cell, expected;
  };
  // A number too large for a double is refused just like nan, and a decimal comma is never taken
  // for a point. The message quotes the cell with its padding, as " 2,5 " shows.
  const Case cases[] = {
      {"-1.5", "=-1.500000"},
      {".5", "=0.500000"},
      {"1e999", msg + "1e999"},
      {"nan", msg + "nan"},
      {"1,5", msg + "1,5"},
      {" 2.5", "=2.500000 | " + msg + " 2.5"},
      {"", ""},
      {" 2,5 ", msg + " 2,5 "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describe(parse_finite_float_field(one_row({"f"}, {c.cell}), "f"), show), c.expected) << c.cell;
  }
}

// A failure keeps the stored cell as a view and makes its message only when asked, so that a finding past the cap,
// which never asks, copies nothing of a long cell.
TEST(TypedParsers, FailuresBorrowTheStoredCell) {
  // Fails in two ways at once, by its padding and by an hour count far beyond 32 bits, so trimming
  // cannot rescue it. The length makes it a cell worth not copying.
  const std::string long_cell = " " + std::string(10000, '9') + ":00:00";
  RowMap row = one_row({"d", "t", "n", "f"}, {"2024-01-01", long_cell, " -7", "x"});
  // Each parse result is a temporary that is gone after this statement, so a failure must not
  // point into it. What it does point into is the row, which has to outlive the failures.
  const ParseFailure failures[] = {parse_gtfs_date(row, "d").failure(), parse_time_field(row, "t").failure(),
                                   parse_u32_field(row, "n").failure(), parse_finite_float_field(row, "f").failure()};
  for (const ParseFailure& f : failures) {
    const std::string_view column = f.column;
    // Equal addresses, not just equal text, prove that nothing was copied. Equal sizes show that
    // the view covers the stored cell with its padding, not the trimmed part.
    EXPECT_EQ(f.cell.data(), row.get(column)->data()) << column;
    EXPECT_EQ(f.cell.size(), row.get(column)->size()) << column;
    EXPECT_TRUE(f.message().starts_with("'" + std::string(column) + "'")) << column;
    EXPECT_TRUE(f.message().ends_with(f.cell)) << column;
  }
}

// The bounds are tried on both sides, as the negative range reaches one further than the positive:
// -2147483648 reads, +2147483648 would not fit. These readers take bare text and do no trimming,
// so " 5" is refused here although a field parser would trim it.
TEST(TypedParsers, SignedIntegers) {
  EXPECT_EQ(read_i32("-2147483648"), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(read_i32("+2147483647"), 2147483647);
  EXPECT_FALSE(read_i32("2147483648"));
  EXPECT_FALSE(read_i32("-2147483649"));
  EXPECT_EQ(read_i64("-15"), -15);
  EXPECT_EQ(read_i64("+7"), 7);
  EXPECT_EQ(read_i64("05"), 5);
  EXPECT_EQ(read_i64("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
  EXPECT_FALSE(read_i64("9223372036854775808"));
  EXPECT_EQ(read_i64("9223372036854775807"), std::numeric_limits<std::int64_t>::max());
  // Twenty nines exceed even an unsigned 64-bit number, so this catches a reader that checks its
  // bound only after the sum has wrapped.
  EXPECT_FALSE(read_i64(std::string(20, '9')));
  for (const char* bad : {"", "-", "+", "5.0", "1e3", " 5", "--5", "5-"}) EXPECT_FALSE(read_i64(bad)) << bad;
}

TEST(TypedParsers, DecimalGrammar) {
  struct Case {
    // The flag reads belongs to read_decimal and finite to read_finite_decimal. They differ for
    // infinities and nan, which the first accepts and the second refuses.
    std::string text;
    bool reads;
    bool finite;
    double value;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // Overflow and underflow are treated differently: 1e999 reads as infinity and so is not finite,
  // while 1e-999 reads as 0 and is. In the nan rows and the refused rows the value 0 is only a
  // filler that is never compared. Forms such as 0x1p3, nan(1) or a leading blank, which strtod
  // would take, are refused.
  const Case cases[] = {
      {"5", true, true, 5},           {"5.", true, true, 5},
      {".5", true, true, 0.5},        {"-0", true, true, -0.0},
      {"+2.5", true, true, 2.5},      {"1e3", true, true, 1000},
      {"1E-3", true, true, 0.001},    {"-1.5e+2", true, true, -150},
      {"0001.10", true, true, 1.1},   {"1e-999", true, true, 0.0},
      {"0.000e999", true, true, 0.0}, {"1e999", true, false, inf},
      {"-1e999", true, false, -inf},  {"inf", true, false, inf},
      {"INF", true, false, inf},      {"-Infinity", true, false, -inf},
      {"iNfInItY", true, false, inf}, {"nan", true, false, 0},
      {"NaN", true, false, 0},        {"-nan", true, false, 0},
      {"nan(1)", false, false, 0},    {"infin", false, false, 0},
      {".", false, false, 0},         {"", false, false, 0},
      {"-", false, false, 0},         {"e5", false, false, 0},
      {"1e", false, false, 0},        {"1e+", false, false, 0},
      {"0x1p3", false, false, 0},     {" 1", false, false, 0},
      {"1 ", false, false, 0},        {"1,5", false, false, 0},
      {"1_000", false, false, 0},     {"1..2", false, false, 0},
      {"+-1", false, false, 0},
  };
  for (const auto& c : cases) {
    auto v = read_decimal(c.text);
    // The assertions stop the test before an empty result could be dereferenced below.
    ASSERT_EQ(v.has_value(), c.reads) << c.text;
    auto f = read_finite_decimal(c.text);
    ASSERT_EQ(f.has_value(), c.finite) << c.text;
    if (c.finite) {
      EXPECT_DOUBLE_EQ(*f, c.value) << c.text;
      // Zero and minus zero compare equal, so the sign of "-0" has to be checked on its own.
      EXPECT_EQ(std::signbit(*f), std::signbit(c.value)) << c.text;
    } else if (c.reads && !std::isnan(c.value) && c.value != 0) {
      // Only the infinities get here, which checks that "-1e999" keeps its sign.
      EXPECT_EQ(*v, c.value) << c.text;
    }
  }
  EXPECT_TRUE(std::isnan(*read_decimal("nan")));
}

// Short decimals take a shortcut past from_chars: it must round every one of them exactly as from_chars does.
TEST(TypedParsers, ShortDecimalsReadBitForBitAsFromChars) {
  // The seed is fixed, so each run tries the same texts and a failure can be repeated.
  std::mt19937_64 random(53);
  for (int k = 0; k < 200000; ++k) {
    // One to fifteen digits. Any such integer is below 10^15 and thus below 2^53, so a double
    // holds it exactly, as it does the powers of ten up to 10^15. A single division is then
    // rounded once, and this is what makes a shortcut that matches from_chars possible.
    const std::size_t digits = 1 + random() % 15;
    std::string text;
    for (std::size_t d = 0; d < digits; ++d) text.push_back(static_cast<char>('0' + random() % 10));
    // A position equal to the digit count means no point at all. The point therefore always has a
    // digit after it, and "5." is never generated; ".5" can be.
    const std::size_t point = random() % (digits + 1);
    if (point < digits) text.insert(point, 1, '.');
    if (random() % 2) text.insert(0, 1, '-');
    // The sign is taken off here and put back by negation, which also turns 0.0 into -0.0 when the
    // digits are all zero. The view points into text, so text must not change until from_chars is
    // done.
    const std::string_view body = std::string_view(text).substr(text.front() == '-' ? 1 : 0);
    double expected = 0.0;
    std::from_chars(body.data(), body.data() + body.size(), expected, std::chars_format::general);
    if (text.front() == '-') expected = -expected;
    const auto read = read_decimal(text);
    ASSERT_TRUE(read) << text;
    // Comparing bits catches an error in the last place and a lost minus on zero, both of which a
    // comparison of doubles could let through.
    ASSERT_EQ(std::bit_cast<std::uint64_t>(*read), std::bit_cast<std::uint64_t>(expected)) << text;
    const auto inline_read = read_short_decimal(text);
    ASSERT_TRUE(inline_read) << text;
    ASSERT_EQ(std::bit_cast<std::uint64_t>(*inline_read), std::bit_cast<std::uint64_t>(expected)) << text;
  }
}

// The inline read takes only what read_decimal's shortcut takes; anything else is left to read_decimal.
TEST(TypedParsers, ShortDecimalReadLeavesEveryOtherTextToTheFullRead) {
  // Some of these are good numbers for read_decimal, such as "5." and "1e5"; the refusal only
  // means that the short read does not handle them. The digit limit counts leading zeros:
  // "0.000000000000001" has 16 digits and is left out, while the accepted "0.00000000000001" has
  // 15.
  for (const std::string_view text :
       {"",      "+",  "-",  ".",   "-.",  "5.",  "1e5", "1E0", "1.5e1", "1234567890123456", "0.000000000000001",
        "1.2.3", " 1", "1 ", "inf", "nan", "--1", "+-1", "1,5", "0x1"}) {
    EXPECT_FALSE(read_short_decimal(text)) << text;
  }
  const struct {
    std::string_view text;
    double value;
  } read[] = {{"0", 0.0},
              {"-0", -0.0},
              {"+7", 7.0},
              {".5", 0.5},
              {"-.5", -0.5},
              {"41.055287", 41.055287},
              {"123456789012345", 123456789012345.0},
              {"0.00000000000001", 1e-14}};
  for (const auto& c : read) {
    const auto v = read_short_decimal(c.text);
    ASSERT_TRUE(v) << c.text;
    // Both readers must agree to the bit, and the next line ties them to the literal so that they
    // cannot agree on a wrong value.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(*v), std::bit_cast<std::uint64_t>(*read_decimal(c.text))) << c.text;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(*v), std::bit_cast<std::uint64_t>(c.value)) << c.text;
  }
}

TEST(K2Notice, FactoryFieldsAndScopeKeyFromTheTrimmedKeyCell) {
  NoticeSink findings(kK2Findings, "stops.txt");
  RowMap row = one_row({"stop_id", "stop_lat"}, {" S1 ", "x"});
  // The key cell and the entity id are both " S1 ", yet only the scope key is trimmed; the id must
  // stay as it was given.
  Notice n = *findings.add({.rule = "STP_001",
                            .entity_type = EntityType::Stop,
                            .entity_id = std::string(" S1 "),
                            .row = &row,
                            .line = 2,
                            .field = "stop_id",
                            .observed = std::string(" S1 "),
                            .message = "m"});
  EXPECT_EQ(findings.count(), 1u);
  // The id is made of the rule and a running number, which starts at 1.
  EXPECT_EQ(n.id, "k2/STP_001#1");
  EXPECT_EQ(n.scope_key, "S1");
  EXPECT_EQ(n.entity_id, " S1 ");
  EXPECT_EQ(n.file, "stops.txt");
  EXPECT_EQ(n.line, 2u);
  EXPECT_EQ(n.field, "stop_id");
  EXPECT_FALSE(n.details);
  // Quoting a padded stop_id as stored does not set the mark.
  EXPECT_FALSE(n.whitespace_derived);
  // The finding above names no severity, so this one comes from the rule.
  EXPECT_EQ(n.severity, Severity::Critical);

  // The return type is deduced as a plain value, so the scope key is copied out before the result
  // of add goes away.
  auto scope = [&](std::string_view rule, NoticeText entity, const RowMap* r) {
    return findings.add({.rule = rule, .entity_type = EntityType::Stop, .entity_id = std::move(entity), .row = r})
        ->scope_key;
  };
  // A blank or absent key cell, or no row at all, falls back to the entity id.
  RowMap blank = one_row({"stop_id"}, {"  "});
  RowMap keyless = one_row({"stop_name"}, {"x"});
  for (const RowMap* r : std::vector<const RowMap*>{&blank, &keyless, nullptr}) {
    EXPECT_EQ(scope("STP_001", std::string("E"), r), "E");
    // Without a key cell and without an entity id there is nothing to build a key from, and the
    // notice simply has none.
    EXPECT_FALSE(scope("STP_001", std::nullopt, r));
  }
  // A rule without key columns never gets a scope key.
  EXPECT_FALSE(scope("ARC_001", std::string("E"), &row));
  // One finding from the start, two for each of the three rows in the loop, and one for ARC_001.
  EXPECT_EQ(findings.count(), 8u);
}

TEST(K2Notice, UnknownRuleIsABrokenInvariant) {
  NoticeSink findings(kK2Findings, "a.txt");
  // A try block is used because the text is checked as well as the type. If add returned normally,
  // FAIL would end the test.
  try {
    findings.add({.rule = "NOPE_001"});
    FAIL();
  } catch (const InvariantError& e) {
    EXPECT_STREQ(e.what(), "K2: bilinmeyen rule_id NOPE_001");
  }
}

TEST(K2Notice, TypedValueCheckOfPaddedCells) {
  struct Case {
    std::string rule, column, cell, observed;
    bool valid;
  };
  // A case is valid only if three things hold: the cell is padded, the observed text is the cell
  // as stored or as trimmed, and the trimmed text is a legal value of that column. Limits follow
  // the column, so 0 is fine as a price but not as a pathway_mode, stair_count or min_width.
  const Case cases[] = {
      {"STP_010", "stop_lat", " 45.5", " 45.5", true},
      {"STP_010", "stop_lat", " 45.5", "45.5", true},
      {"STP_010", "stop_lat", " 45.5", "45", false},    // a third text
      {"STP_010", "stop_lat", "45.5", "45.5", false},   // not padded
      {"STP_010", "stop_lat", " 95.5", "95.5", false},  // out of range once trimmed
      {"STP_010", "stop_lon", " -179.9 ", "-179.9", true},
      {"STP_010", "stop_lon", " inf ", "inf", false},
      {"CAL_003", "start_date", " 20240229", "20240229", true},
      {"CAL_003", "start_date", " 20240230", "20240230", false},
      {"CAL_002", "monday", " 1 ", "1", true},
      {"CAL_002", "monday", " 2 ", "2", false},
      {"STP_018", "location_type", "4 ", "4", true},
      {"STP_018", "location_type", "5 ", "5", false},
      {"PTH_004", "pathway_mode", " 0", "0", false},
      {"PTH_004", "pathway_mode", " 7", "7", true},
      {"RTS_004", "route_type", " 12", "12", true},
      {"RTS_004", "route_type", " 8", "8", false},
      {"RTS_004", "route_type", " 700", "700", true},  // extended types have a milder finding of their own
      {"PTH_007", "traversal_time", " 0", "0", false},
      {"PTH_027", "stair_count", " -3", "-3", true},
      {"PTH_027", "stair_count", " 0", "0", false},
      {"FAR_002", "price", " -0", "-0", true},
      {"FAR_002", "price", " -1", "-1", false},
      {"PTH_010", "min_width", " 0", "0", false},
      {"PTH_010", "min_width", " 0.5", "0.5", true},
      {"TRP_001", "trip_id", " T1 ", "T1", true},  // identifiers: any trimmed text
      // A free text column takes any text, whichever finding quotes it: a route type is judged by route_type's table.
      {"RTS_004", "route_desc", " 3 ", "3", true},
      {"RTS_004", "route_desc", " 300 ", "300", true},
      // Typed columns outside the table: the trimmed text must still read as that type.
      {"FRQ_004", "headway_secs", " 600 ", "600", true},
      {"FRQ_004", "headway_secs", " abc ", "abc", false},
      {"FRQ_002", "start_time", " 25:00:00", "25:00:00", true},
      {"FRQ_002", "start_time", " 25:0:00", "25:0:00", false},
      {"FTR_001", "transfer_count", " -1", "-1", true},
      {"FTR_001", "transfer_count", " x", "x", false},
      // Format columns: the trimmed text must pass that format's own check.
      {"FIN_002", "feed_publisher_url", " notaurl ", "notaurl", false},
      {"FIN_002", "feed_publisher_url", " https://a.example.org ", "https://a.example.org", true},
      {"AGN_010", "agency_email", " a@b.example ", "a@b.example", true},
      {"AGN_010", "agency_email", " not-mail ", "not-mail", false},
      {"RTS_010", "route_color", " FF0000", "FF0000", true},
      {"RTS_010", "route_color", " FF00", "FF00", false},
      {"AGN_005", "agency_timezone", " Europe/Paris ", "Europe/Paris", true},
      {"AGN_005", "agency_timezone", " Mars/Base ", "Mars/Base", false},
      {"FAR_003", "currency_type", " EUR ", "EUR", true},
      {"FAR_003", "currency_type", " EURO ", "EURO", false},
      {"FIN_003", "feed_lang", " tr ", "tr", true},
      {"FIN_003", "feed_lang", " 12 ", "12", false},
  };
  for (const auto& c : cases) {
    RowMap row = one_row({c.column}, {c.cell});
    EXPECT_EQ(is_valid_typed_value(row, c.column, c.observed), c.valid) << c.column << " '" << c.cell << "'";
  }
  // A field may name two columns joined by a bar, and the observed text then decides which cell is
  // meant. " 10" matches the padded longitude and is valid; "91" matches the latitude, which has
  // no padding to blame.
  RowMap shape = one_row({"shape_pt_lat", "shape_pt_lon"}, {"91", " 10"});
  EXPECT_TRUE(is_valid_typed_value(shape, "shape_pt_lat|shape_pt_lon", " 10"));
  EXPECT_FALSE(is_valid_typed_value(shape, "shape_pt_lat|shape_pt_lon", "91"));
  EXPECT_FALSE(is_valid_typed_value(shape, "stop_lat", std::nullopt));
}

TEST(K2Notice, WhitespaceMarkOfTypedValueComplaintsAndOfFindingsOnTheStoredCell) {
  // Of the three cells stop_id has no padding, stop_lat is padded around a good number, and
  // stop_name is padded free text.
  RowMap row = one_row({"stop_id", "stop_lat", "stop_name"}, {"S1", " 45.5", " Merkez"});
  struct Case {
    std::string_view rule, form;  // a form whose message says the cell reads as no value of its type, or not
    const RowMap* row;
    std::optional<std::string_view> field;
    std::string observed;
    bool marked;
  };
  // For the forms in the first group the mark is set even when the trimmed text is quoted, as in
  // the STP_004.f64 case. The last two cases show that a finding without a row or without a field
  // is not marked, since there is no cell to look at.
  const Case cases[] = {
      {"TRP_034", "TRP_034", &row, "stop_lat", " 45.5", true},             // "ondalık sayı olarak okunamıyor"
      {"STP_004", "STP_004.f64", &row, "stop_lat", "45.5", true},          // "alınan:"
      {"SHP_021", "SHP_021.not_number", &row, "stop_lat", " 45.5", true},  // "sayı olarak okunamıyor"
      {"STP_024", "STP_024", &row, "stop_lat", " 45.5", true},             // "geçersiz."
      // Any other finding is marked only when it quotes the padded typed cell as stored.
      {"STP_001", "STP_001", &row, "stop_lat", " 45.5", true},
      {"STP_001", "STP_001", &row, "stop_lat", "45.5", false},
      {"STP_001", "STP_001", &row, "stop_name", " Merkez", false},  // a free text has no value to spoil
      {"TRP_034", "TRP_034", nullptr, "stop_lat", " 45.5", false},
      {"TRP_034", "TRP_034", &row, std::nullopt, " 45.5", false},
  };
  NoticeSink findings(kK2Findings, "stops.txt");
  // What the forms name beyond the notice's fields.
  const MessageArgs::Arg args[] = {{"id", "S1"}, {"first_line", "2"}, {"column", "stop_lat"}, {"value", " 45.5"}};
  for (const auto& c : cases) {
    Notice n = *findings.add({.rule = c.rule,
                              .entity_type = EntityType::Stop,
                              .entity_id = std::string("S1"),
                              .row = c.row,
                              .line = 2,
                              .field = c.field,
                              .observed = c.observed,
                              .form = c.form,
                              .args = args});
    EXPECT_EQ(n.whitespace_derived, c.marked) << c.form << " / " << c.observed;
  }
}

// With two key columns each cell is trimmed on its own and the results are joined by a bar: " A "
// and "B\t" give "A|B".
TEST(K2Notice, TwoColumnScopeKey) {
  NoticeSink findings(kK2Findings, "transfers.txt");
  auto scope = [&](Strings header, Strings cells, OptText entity) {
    // The row lives only as long as this call, while the key is returned by value and so outlives
    // it.
    RowMap row = one_row(std::move(header), std::move(cells));
    return findings
        .add({.rule = "TRF_004",
              .entity_type = EntityType::Row,
              .entity_id = std::move(entity),
              .row = &row,
              .line = 2,
              .field = "transfer_type",
              .observed = std::string("6"),
              .expected = std::string("0–5"),
              .message = "transfer_type '6' geçersiz."})
        ->scope_key;
  };
  EXPECT_EQ(scope({"from_stop_id", "to_stop_id"}, {" A ", "B\t"}, std::string(" A |B\t")), "A|B");
  EXPECT_EQ(scope({"from_stop_id"}, {"A"}, std::string("A|")), "A|");
  EXPECT_EQ(scope({"from_stop_id"}, {"A"}, std::nullopt), std::nullopt);
  // One blank half drops the whole key; no partial "A|" is built from the row. The "A|" two lines
  // up is the entity id, used as the fallback.
  EXPECT_EQ(scope({"from_stop_id", "to_stop_id"}, {"A", " "}, std::nullopt), std::nullopt);
}

TEST(K2Notice, ServiceDateCheck) {
  std::vector<Notice> notices;
  // This sink also appends to the vector, which must therefore stay alive as long as the sink is
  // used.
  NoticeSink findings(kK2Findings, notices, "feed_info.txt");
  RowMap row = one_row({"feed_start_date", "feed_end_date", "x"}, {"2024-01-01", " 20240229 ", ""});
  EXPECT_FALSE(check_service_date(row, findings, "FIN_005", "feed_start_date", 2));
  ASSERT_EQ(notices.size(), 1u);
  // This reference points into the vector, so it must not be used after the next finding is added,
  // since growth may move the elements. The later checks go by index for that reason.
  const Notice& n = notices[0];
  EXPECT_EQ(n.rule_id, "FIN_005");
  EXPECT_EQ(n.entity_type, EntityType::Feed);
  EXPECT_FALSE(n.entity_id);
  EXPECT_EQ(n.field, "feed_start_date");
  EXPECT_EQ(n.observed_value, "2024-01-01");
  EXPECT_EQ(n.expected_value, "YYYYMMDD");
  EXPECT_EQ(n.message, "'feed_start_date' için YYYYMMDD bekleniyor, alınan: 2024-01-01");
  EXPECT_EQ(turkish_remedy(n), "Alanı geçerli bir GTFS servis tarihi formatına (YYYYMMDD) ayarlayın.");
  EXPECT_FALSE(n.whitespace_derived);

  // A padded valid date is refused, observed trimmed, marked as caused by the padding alone, and still read.
  EXPECT_EQ(check_service_date(row, findings, "FIN_006", "feed_end_date", 2), (GtfsDate{2024, 2, 29}));
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[1].observed_value, "20240229");
  EXPECT_TRUE(notices[1].whitespace_derived);

  // An empty cell and a missing column give no date and no notice; the count of 2 at the end
  // confirms it.
  EXPECT_FALSE(check_service_date(row, findings, "FIN_005", "x", 2));
  EXPECT_FALSE(check_service_date(row, findings, "FIN_005", "absent", 2));
  RowMap good = one_row({"feed_start_date"}, {"20240101"});
  EXPECT_EQ(check_service_date(good, findings, "FIN_005", "feed_start_date", 2), (GtfsDate{2024, 1, 1}));
  EXPECT_EQ(notices.size(), 2u);
}

// The result is a pair of a flag and a number. Unlike the service date check, a padded number such
// as " -15 " is read here without any notice.
TEST(K2Notice, IntegerFieldOrNotice) {
  std::vector<Notice> notices;
  NoticeSink findings(kK2Findings, notices, "booking_rules.txt");
  RowMap row = one_row({"a", "b", "c", "d"}, {" -15 ", "+7", "7.5", "  "});
  EXPECT_EQ(parse_int_field_or_notice(row, "a", std::string("R1"), 2, findings),
            (std::pair<bool, std::int64_t>{true, -15}));
  EXPECT_EQ(parse_int_field_or_notice(row, "b", std::string("R1"), 2, findings),
            (std::pair<bool, std::int64_t>{true, 7}));
  // A blank cell gives the same pair as a missing column, false and 0.
  EXPECT_EQ(parse_int_field_or_notice(row, "d", std::string("R1"), 2, findings),
            (std::pair<bool, std::int64_t>{false, 0}));
  EXPECT_EQ(parse_int_field_or_notice(row, "e", std::string("R1"), 2, findings),
            (std::pair<bool, std::int64_t>{false, 0}));
  EXPECT_TRUE(notices.empty());
  RowMap bad = one_row({"prior_notice_duration_min"}, {"7.5"});
  // An unreadable number returns the same pair as an absent one, so the pair alone cannot tell
  // them apart; only the notice does.
  EXPECT_EQ(parse_int_field_or_notice(bad, "prior_notice_duration_min", std::string("R1"), 3, findings),
            (std::pair<bool, std::int64_t>{false, 0}));
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].rule_id, "BKR_023");
  // The number is 1 because none of the four earlier calls added a finding to this sink.
  EXPECT_EQ(notices[0].id, "k2/BKR_023#1");
  EXPECT_EQ(notices[0].entity_id, "R1");
  EXPECT_EQ(notices[0].observed_value, "7.5");
  EXPECT_EQ(notices[0].expected_value, "tam sayı");
  EXPECT_EQ(notices[0].message, "prior_notice_duration_min '7.5' tam sayı olarak okunamıyor.");
  EXPECT_EQ(turkish_remedy(notices[0]), "Bu alanı tam sayı olarak girin.");
}
