/*
 * Reads single cells as numbers, dates and times, in layers. The lowest readers take a bare text
 * and refuse white space; the as_stored functions wrap them and name the kind of failure.
 * read_cell tries the stored cell first and turns to the trimmed text only after a failure, if
 * typed_column_accepts does not object. The text parsers are read_cell with a chosen reader, and
 * the field parsers put a blank test before them, so that an empty cell gives no value instead of
 * a failure.
 */
#include "k2_file_validation/common/typed_parsers.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include "core/text.hpp"
#include "k2_file_validation/common/typed_columns.hpp"

namespace quellard::k2::common {

namespace {

// Compares bytes directly, so the locale plays no part and the bytes of non-ASCII digits are
// refused.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool all_digits(std::string_view s) {
  // Without this test an empty text would pass the loop, and ":05:00" would read as hour 0.
  if (s.empty()) return false;
  for (char c : s)
    if (!is_digit(c)) return false;
  return true;
}

// Digits only (non-empty), value at most `max`; leading zeros allowed.
std::optional<std::uint64_t> read_digits(std::string_view s, std::uint64_t max) {
  if (!all_digits(s)) return std::nullopt;
  std::uint64_t v = 0;
  // Nineteen digits cannot wrap 64 bits, and a value only grows digit by digit, so the bound is checked once: a
  // division per digit cost more than the rest of a stop_times row's numbers.
  if (s.size() <= 19) {
    for (char c : s) v = v * 10 + static_cast<std::uint64_t>(c - '0');
    if (v > max) return std::nullopt;
    return v;
  }
  for (char c : s) {
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so `v` never exceeds `max` and cannot wrap. Only texts of 20 or
    // more digits come here, mostly leading zeros if they are to pass: with max 4294967295 and v
    // at 429496729, a next digit 5 fits, while 6 lowers the quotient to 429496728 and is refused.
    if (v > (max - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

// Only `a` is folded; `lower` must already be in lower case or it can never match.
bool equals_ignore_ascii_case(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

}  // namespace

std::optional<std::uint32_t> read_longer_u32(std::string_view text) {
  // Nine digits cannot pass the bound: read as they are told from other bytes, in one pass.
  if (!text.empty() && text.size() <= 9) {
    std::uint32_t v = 0;
    std::size_t i = 0;
    for (; i < text.size(); ++i) {
      // Bytes below '0' become large values in the unsigned cast, so one comparison rejects both
      // sides: "+" gives 251.
      const auto d = static_cast<unsigned char>(text[i] - '0');
      if (d > 9) break;
      v = v * 10 + d;
    }
    // After an early break the partial value is dropped and the whole text is read again below,
    // where a "+" is allowed.
    if (i == text.size()) return v;
  }
  // Takes off one sign only: "++5" leaves a "+" that read_digits refuses, and a lone "+" leaves an
  // empty text, refused as well.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  auto v = read_digits(text, std::numeric_limits<std::uint32_t>::max());
  if (!v) return std::nullopt;
  return static_cast<std::uint32_t>(*v);
}

std::optional<std::int64_t> read_i64(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // The negative side reaches one further, so that -9223372036854775808 reads while the same
  // digits without the sign do not.
  const std::uint64_t limit = negative ? static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1
                                       : static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  auto v = read_digits(text, limit);
  if (!v) return std::nullopt;
  // Negated while unsigned, because the magnitude 9223372036854775808 has no positive int64 form;
  // the subtraction wraps to the bit pattern of the minimum.
  if (negative) return static_cast<std::int64_t>(0 - *v);
  return static_cast<std::int64_t>(*v);
}

std::optional<std::int32_t> read_i32(std::string_view text) {
  auto v = read_i64(text);
  if (!v || *v < std::numeric_limits<std::int32_t>::min() || *v > std::numeric_limits<std::int32_t>::max())
    return std::nullopt;
  return static_cast<std::int32_t>(*v);
}

std::optional<double> read_decimal(std::string_view text) {
  // Nearly every number of a feed is a short plain one, read without the grammar's checks.
  if (const auto plain = read_short_decimal(text)) return plain;
  bool negative = false;
  std::string_view body = text;
  // from_chars takes no leading "+", so the sign is removed here and put back at the end. A second
  // sign stays in `body` and fails for want of digits.
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  if (equals_ignore_ascii_case(body, "inf") || equals_ignore_ascii_case(body, "infinity")) {
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  if (equals_ignore_ascii_case(body, "nan")) {
    return negative ? -std::numeric_limits<double>::quiet_NaN() : std::numeric_limits<double>::quiet_NaN();
  }
  // Check the grammar ourselves: from_chars would also take forms the grammar refuses.
  constexpr std::int64_t kNoDigit = std::numeric_limits<std::int64_t>::min();
  std::size_t i = 0;
  std::size_t int_digits = 0, frac_digits = 0;
  // Place (power of ten) of the first non-zero digit, to tell an overflow from an underflow.
  std::int64_t first_place = kNoDigit;
  std::size_t first_int_nonzero = std::string_view::npos;
  while (i < body.size() && is_digit(body[i])) {
    if (body[i] != '0' && first_int_nonzero == std::string_view::npos) first_int_nonzero = int_digits;
    ++i;
    ++int_digits;
  }
  if (first_int_nonzero != std::string_view::npos) {
    // "123.4" gives 2, the hundreds, and "007" gives 0, the units.
    first_place = static_cast<std::int64_t>(int_digits - 1 - first_int_nonzero);
  }
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && is_digit(body[i])) {
      // "0.05" gives -2: one fraction digit was passed before the 5. A non-zero digit before the
      // point has already set the place and keeps it.
      if (body[i] != '0' && first_place == kNoDigit) first_place = -static_cast<std::int64_t>(frac_digits) - 1;
      ++i;
      ++frac_digits;
    }
  }
  // Refuses an empty text, a lone sign, "." and "e5".
  if (int_digits + frac_digits == 0) return std::nullopt;
  std::int64_t exponent = 0;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    bool exp_negative = false;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) {
      exp_negative = body[i] == '-';
      ++i;
    }
    // An exponent mark needs at least one digit, so "1e" and "1e+" are refused.
    if (i >= body.size() || !is_digit(body[i])) return std::nullopt;
    while (i < body.size() && is_digit(body[i])) {
      // Further digits are still consumed but no longer counted. The value stays below
      // 10000000000, so neither this product nor the later sum with first_place can overflow.
      if (exponent < 1000000000) exponent = exponent * 10 + (body[i] - '0');
      ++i;
    }
    if (exp_negative) exponent = -exponent;
  }
  // Anything left over refuses the text: a trailing space, a second point as in "1.2.3", or a
  // unit.
  if (i != body.size()) return std::nullopt;

  // Up to 15 digits and no exponent: the digits as an integer and the power of ten are both exact doubles, so one
  // division rounds exactly as from_chars does, at a fraction of its cost.
  if (exponent == 0 && i == int_digits + (frac_digits > 0 ? frac_digits + 1 : 0) && int_digits + frac_digits <= 15) {
    static constexpr double kTens[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                       1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    std::uint64_t digits = 0;
    for (const char c : body) {
      if (c != '.') digits = digits * 10 + static_cast<std::uint64_t>(c - '0');
    }
    const double value = static_cast<double>(digits) / kTens[frac_digits];
    return negative ? -value : value;
  }

  double value = 0.0;
  auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    // Only the extremes land here: a first significant digit above the units overflows, else it underflows.
    const bool overflow = first_place != kNoDigit && first_place + exponent > 0;
    // "1e999" has place 0 + 999 and becomes infinity, "1e-999" has -999 and becomes 0. The
    // exponent alone would not do: "0.001e400" has place -3 + 400 = 397.
    value = overflow ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (ec != std::errc() || end != body.data() + body.size()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

std::optional<double> read_finite_decimal(std::string_view text) {
  auto v = read_decimal(text);
  // An underflow such as "1e-999" passes as 0; only infinities and nan are dropped.
  if (!v || !std::isfinite(*v)) return std::nullopt;
  return v;
}

bool is_valid_day_of_month(std::uint32_t year, std::uint32_t month, std::uint32_t day) {
  // Must precede the table lookup, where month 0 or 13 would index outside kDays.
  if (month == 0 || month > 12 || day == 0) return false;
  static constexpr std::uint32_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // 2000 and 2024 are leap years, 1900 is not.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  const std::uint32_t limit = (month == 2 && leap) ? 29 : kDays[month - 1];
  return day <= limit;
}

namespace {

FieldParse<GtfsDate> read_date_as_stored(std::string_view column, std::string_view cell) {
  // Guarantees the eight digits that `number` indexes without a check of its own.
  if (cell.size() != 8 || !all_digits(cell)) {
    return FieldParse<GtfsDate>::failure(ParseFailure{column, "date_format", cell});
  }
  auto number = [&](std::size_t pos, std::size_t len) {
    std::uint32_t v = 0;
    for (std::size_t i = pos; i < pos + len; ++i) v = v * 10 + static_cast<std::uint32_t>(cell[i] - '0');
    return v;
  };
  GtfsDate d{number(0, 4), number(4, 2), number(6, 2)};
  // "20240230" has the right form but no such day, so it fails as "date_unreal" and not as
  // "date_format".
  if (!is_valid_day_of_month(d.year, d.month, d.day)) {
    return FieldParse<GtfsDate>::failure(ParseFailure{column, "date_unreal", cell});
  }
  return FieldParse<GtfsDate>::of(d);
}

FieldParse<HmsTime> read_time_as_stored(std::string_view column, std::string_view cell) {
  const std::size_t c1 = cell.find(':');
  const std::size_t c2 = c1 == std::string_view::npos ? c1 : cell.find(':', c1 + 1);
  // Exactly two colons: "8:05" and "8:05:00:00" both fail here. The third search runs only when c2
  // was found.
  if (c2 == std::string_view::npos || cell.find(':', c2 + 1) != std::string_view::npos) {
    return FieldParse<HmsTime>::failure(ParseFailure{column, "time_format", cell});
  }
  const std::string_view h = cell.substr(0, c1);
  const std::string_view m = cell.substr(c1 + 1, c2 - c1 - 1);
  const std::string_view s = cell.substr(c2 + 1);
  // Hours may have any number of digits but need one; minutes and seconds need two, so "8:5:00"
  // fails.
  if (!all_digits(h) || m.size() != 2 || !all_digits(m) || s.size() != 2 || !all_digits(s)) {
    return FieldParse<HmsTime>::failure(ParseFailure{column, "time_digits", cell});
  }
  // The digits are known to be good, so a failure here means only that the hours exceed 32 bits.
  auto hours = read_digits(h, std::numeric_limits<std::uint32_t>::max());
  if (!hours) return FieldParse<HmsTime>::failure(ParseFailure{column, "time_hours", cell});
  const std::uint32_t minutes = static_cast<std::uint32_t>((m[0] - '0') * 10 + (m[1] - '0'));
  const std::uint32_t seconds = static_cast<std::uint32_t>((s[0] - '0') * 10 + (s[1] - '0'));
  if (minutes > 59 || seconds > 59) {
    return FieldParse<HmsTime>::failure(ParseFailure{column, "time_range", cell});
  }
  return FieldParse<HmsTime>::of(HmsTime{static_cast<std::uint32_t>(*hours), minutes, seconds});
}

FieldParse<std::uint32_t> read_u32_as_stored(std::string_view column, std::string_view cell) {
  if (auto v = read_u32(cell)) return FieldParse<std::uint32_t>::of(*v);
  return FieldParse<std::uint32_t>::failure(ParseFailure{column, "u32", cell});
}

FieldParse<double> read_finite_float_as_stored(std::string_view column, std::string_view cell) {
  // "inf" and "nan" do read as decimals, but are not finite and end as an "f64" failure.
  if (auto v = read_finite_decimal(cell)) return FieldParse<double>::of(*v);
  return FieldParse<double>::failure(ParseFailure{column, "f64", cell});
}

// The stored cell's reading; when it fails and the trimmed text reads as a valid value of the column, that value
// comes with the stored cell's message.
template <class T, class Read>
FieldParse<T> read_cell(std::string_view column, std::string_view cell, Read read) {
  FieldParse<T> stored = read(column, cell);
  if (!stored.is_error()) return stored;
  const std::string_view trimmed = trim_white_space(cell);
  // Keeps the plain failure when trimming leaves or changes nothing, or the column refuses the
  // trimmed text. The equal-size test also stops the recursion when typed_column_accepts calls a
  // date or time parser with trimmed text.
  if (trimmed.empty() || trimmed.size() == cell.size() || !typed_column_accepts(column, trimmed).value_or(true)) {
    return stored;
  }
  FieldParse<T> inner = read(column, trimmed);
  // The column may accept a text this reader cannot take: " 1.5" in price is a valid decimal, yet
  // parse_u32_text still gives only the failure.
  if (!inner.has_value()) return stored;
  // The failure still names the cell with its white space, while the value comes from the trimmed
  // text, so a caller can report the one and go on with the other.
  return FieldParse<T>::padded(inner.value(), stored.failure());
}

}  // namespace

FieldParse<GtfsDate> parse_gtfs_date_text(std::string_view column, std::string_view cell) {
  return read_cell<GtfsDate>(column, cell, read_date_as_stored);
}

FieldParse<HmsTime> parse_time_text(std::string_view column, std::string_view cell) {
  return read_cell<HmsTime>(column, cell, read_time_as_stored);
}

FieldParse<std::uint32_t> parse_u32_text(std::string_view column, std::string_view cell) {
  return read_cell<std::uint32_t>(column, cell, read_u32_as_stored);
}

FieldParse<double> parse_finite_float_text(std::string_view column, std::string_view cell) {
  return read_cell<double>(column, cell, read_finite_float_as_stored);
}

// No value is neither an error nor a readable date, so callers must test has_value before taking
// value().
FieldParse<GtfsDate> parse_gtfs_date(const RowMap& row, std::string_view column) {
  auto cell = get_field_nonempty(row, column);
  if (!cell) return FieldParse<GtfsDate>::none();
  return parse_gtfs_date_text(column, *cell);
}

FieldParse<HmsTime> parse_time_field(const RowMap& row, std::string_view column) {
  auto cell = get_field_nonempty(row, column);
  if (!cell) return FieldParse<HmsTime>::none();
  return parse_time_text(column, *cell);
}

FieldParse<std::uint32_t> parse_u32_field(const RowMap& row, std::string_view column) {
  auto cell = get_field_nonempty(row, column);
  if (!cell) return FieldParse<std::uint32_t>::none();
  return parse_u32_text(column, *cell);
}

// `name` does more than label the message: read_cell passes it to typed_column_accepts, so it
// decides whether a padded cell gets a value.
FieldParse<std::uint32_t> parse_u32_field(const TableColumn& column, std::string_view name, std::size_t row) {
  const auto cell = column.get(row);
  // The blank test has to come before parsing, since read_u32 refuses a blank cell and it would
  // count as a "u32" failure.
  if (!cell || trim_white_space(*cell).empty()) return FieldParse<std::uint32_t>::none();
  return parse_u32_text(name, *cell);
}

FieldParse<double> parse_finite_float_field(const RowMap& row, std::string_view column) {
  auto cell = get_field_nonempty(row, column);
  if (!cell) return FieldParse<double>::none();
  return parse_finite_float_text(column, *cell);
}

}  // namespace quellard::k2::common
