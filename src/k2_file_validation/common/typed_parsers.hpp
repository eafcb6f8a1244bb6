#pragma once
// Typed readers of single cells: numbers, decimals, GTFS dates and times. None of them raises a finding; a present
// value that does not read gives its failure, whose form and values the caller's finding names for the sink to word
// once the cap lets it in. A cell spoilt only by surrounding white space gives both: the failure of the stored cell
// and the value of its trimmed text.
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "i18n/turkish_messages.hpp"
#include "k2_file_validation/common/row_map.hpp"

namespace quellard::k2::common {

// A GTFS time of day; hours may exceed 23.
struct HmsTime {
  std::uint32_t hours = 0;
  std::uint32_t minutes = 0;
  std::uint32_t seconds = 0;

  // Seconds from the start of the service day; 64-bit so that no hour count wraps.
  std::uint64_t total_seconds() const {
    return static_cast<std::uint64_t>(hours) * 3600u + static_cast<std::uint64_t>(minutes) * 60u + seconds;
  }
  friend bool operator==(const HmsTime&, const HmsTime&) = default;
};

// Markers of a stored 32-bit time: the cell was empty, or it held text that is not a usable time.
inline constexpr std::uint32_t kTimeAbsent = 0xFFFFFFFFu;
inline constexpr std::uint32_t kTimeUnparsable = 0xFFFFFFFEu;
// The latest time stored: a later one saturates here rather than read as a marker or wrap.
inline constexpr std::uint32_t kLatestTime = kTimeUnparsable - 1;

// The time in seconds as stored in 32 bits; a time too large to sit below the markers counts as unparsable.
inline std::uint32_t stored_time_seconds(const HmsTime& t) {
  const std::uint64_t s = t.total_seconds();
  return s < kTimeUnparsable ? static_cast<std::uint32_t>(s) : kTimeUnparsable;
}

// A calendar date as year, month and day.
struct GtfsDate {
  std::uint32_t year = 0;
  std::uint32_t month = 0;
  std::uint32_t day = 0;

  // year * 10000 + month * 100 + day, the form dates are compared and printed in.
  std::uint32_t number() const { return year * 10000u + month * 100u + day; }
  friend bool operator==(const GtfsDate&, const GtfsDate&) = default;
};

// The form key "<rule>.<form>" of a rule that words its findings in several ways, held in place: a flood of
// findings past the cap allocates no text for it.
class FormKey {
 public:
  FormKey(std::string_view rule, std::string_view form) : size_(rule.size() + 1 + form.size()) {
    if (size_ > text_.size()) throw InvariantError("form key too long: " + std::string(rule) + "." + std::string(form));
    std::memcpy(text_.data(), rule.data(), rule.size());
    text_[rule.size()] = '.';
    std::memcpy(text_.data() + rule.size() + 1, form.data(), form.size());
  }
  operator std::string_view() const { return {text_.data(), size_}; }  // NOLINT: the key as a raise names it

 private:
  std::array<char, 32> text_;
  std::size_t size_;
};

// Why a present cell did not read: the kind of failure names the form of its message ("u32", "date_format", ...).
// The views borrow the column name and the cell, which outlive the finding's check.
struct ParseFailure {
  std::string_view column;
  std::string_view kind;
  std::string_view cell;

  // The Turkish message, without the values it names.
  std::string message() const { return i18n::parse_failure_text(kind, column, cell); }
  // The form in which `rule` words the failure; its message names the column and the cell as "column" and "value".
  FormKey form(std::string_view rule) const { return FormKey(rule, kind); }
};

// What a field parser gives: no value (column absent, cell empty or blank), a value, the failure, or for a padded
// cell both the failure and the value of its trimmed text.
template <class T>
class FieldParse {
 public:
  static FieldParse none() { return FieldParse(); }
  static FieldParse of(T v) {
    FieldParse p;
    p.value_ = std::move(v);
    return p;
  }
  static FieldParse failure(ParseFailure failure) {
    FieldParse p;
    p.failure_ = failure;
    return p;
  }
  static FieldParse padded(T v, ParseFailure failure) {
    FieldParse p;
    p.value_ = std::move(v);
    p.failure_ = failure;
    return p;
  }

  bool is_none() const { return !value_ && !failure_; }
  bool has_value() const { return value_.has_value(); }
  bool is_error() const { return failure_.has_value(); }
  // The stored cell was refused for its surrounding white space alone; the value is its trimmed text's.
  bool is_padded() const { return value_.has_value() && failure_.has_value(); }
  const T& value() const { return *value_; }
  // The value (a padded cell's included); none for no value and for an unusable cell.
  const std::optional<T>& get() const { return value_; }
  const ParseFailure& failure() const { return *failure_; }
  // The failure's message, made anew at each call.
  std::string message() const { return failure_->message(); }

 private:
  std::optional<T> value_;
  std::optional<ParseFailure> failure_;
};

// read_u32 of a text longer than one character.
std::optional<std::uint32_t> read_longer_u32(std::string_view text);
// An optional "+" and ASCII digits, at most 4294967295; none for anything else. Most numbers of a large file are a
// single digit: those are read without a call.
inline std::optional<std::uint32_t> read_u32(std::string_view text) {
  if (text.size() == 1) {
    const auto digit = static_cast<unsigned char>(text[0] - '0');
    if (digit <= 9) return digit;
  }
  return read_longer_u32(text);
}
// An optional "+" or "-" and ASCII digits, within the 32-bit signed range.
std::optional<std::int32_t> read_i32(std::string_view text);
// An optional "+" or "-" and ASCII digits, within the 64-bit signed range.
std::optional<std::int64_t> read_i64(std::string_view text);
// A decimal number: optional sign, digits with an optional fraction ("5.", ".5"), optional exponent, or the words
// inf, infinity and nan in any letter case (returned as such). No white space, no hexadecimal, no "nan(...)".
std::optional<double> read_decimal(std::string_view text);
// read_decimal limited to finite values; inf, nan and overflowing values such as 1e999 give none.
std::optional<double> read_finite_decimal(std::string_view text);
// read_decimal of a text its shortcut reads (an optional sign, then at most 15 digits with a point before or between
// them), without a call: for a file of many such numbers. None for any other text, left to read_decimal.
inline std::optional<double> read_short_decimal(std::string_view text) {
  static constexpr double kTens[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                     1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  const char* p = text.data();
  const std::size_t n = text.size();
  std::size_t i = 0;
  const bool negative = n != 0 && p[0] == '-';
  if (n != 0 && (negative || p[0] == '+')) i = 1;
  // The digits before the point, then those after it, each a loop of its own: the point is looked for once.
  std::uint64_t digits = 0;
  const auto read_digits = [&] {
    const std::size_t from = i;
    for (unsigned d; i < n && (d = static_cast<unsigned>(static_cast<unsigned char>(p[i])) - '0') <= 9; ++i) {
      digits = digits * 10 + d;
    }
    return i - from;
  };
  const std::size_t whole = read_digits();
  std::size_t fraction = 0;
  if (i < n && p[i] == '.') {
    ++i;
    // A point after the last digit ("5.") is read the long way, as read_decimal reads it.
    if ((fraction = read_digits()) == 0) return std::nullopt;
  }
  // More than 15 digits may have wrapped `digits` around; they are read the long way all the same.
  if (i != n || whole + fraction == 0 || whole + fraction > 15) return std::nullopt;
  const double value = static_cast<double>(digits) / kTens[fraction];
  return negative ? -value : value;
}

// The proleptic Gregorian test of a year, month and day.
bool is_valid_day_of_month(std::uint32_t year, std::uint32_t month, std::uint32_t day);

// The parsers below read a non-blank cell as stored; when it fails only for surrounding white space (its trimmed
// text reads and is a valid value of `column`), the answer is padded. `column` names the column in the message.

// A non-blank cell read as YYYYMMDD.
FieldParse<GtfsDate> parse_gtfs_date_text(std::string_view column, std::string_view cell);
// A non-blank cell read as H:MM:SS (any number of hour digits).
FieldParse<HmsTime> parse_time_text(std::string_view column, std::string_view cell);
// A non-blank cell read as an unsigned 32-bit number.
FieldParse<std::uint32_t> parse_u32_text(std::string_view column, std::string_view cell);
// A non-blank cell read as a finite decimal number.
FieldParse<double> parse_finite_float_text(std::string_view column, std::string_view cell);

// The column's date; no value when absent or blank.
FieldParse<GtfsDate> parse_gtfs_date(const RowMap& row, std::string_view column);
// The column's time; no value when absent or blank.
FieldParse<HmsTime> parse_time_field(const RowMap& row, std::string_view column);
// The column's unsigned 32-bit number; no value when absent or blank.
FieldParse<std::uint32_t> parse_u32_field(const RowMap& row, std::string_view column);
// parse_u32_field of row `row` of a column found once, named `name`.
FieldParse<std::uint32_t> parse_u32_field(const TableColumn& column, std::string_view name, std::size_t row);
// The column's finite number, read from the stored cell; no value when absent or blank.
FieldParse<double> parse_finite_float_field(const RowMap& row, std::string_view column);

}  // namespace quellard::k2::common
