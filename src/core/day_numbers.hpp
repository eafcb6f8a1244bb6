#pragma once
// Day numbers of dates (Julian day numbers of the proleptic Gregorian calendar) and the dates of day numbers.
#include <cstdint>
#include <optional>

namespace quellard {

// The day number of a date, computed in Int: the calendar rules of K6 count in unsigned 32 bits, where a malformed
// date (a month past 14) wraps, and their reports stay as they are.
template <class Int>
constexpr Int day_number_in(Int year, Int month, Int day) {
  const Int a = (Int{14} - month) / Int{12};
  const Int y = year + Int{4800} - a;
  const Int m = month + Int{12} * a - Int{3};
  return day + (Int{153} * m + Int{2}) / Int{5} + Int{365} * y + y / Int{4} - y / Int{100} + y / Int{400} - Int{32045};
}

// The day number of a date.
constexpr std::int64_t day_number(std::int64_t year, std::int64_t month, std::int64_t day) {
  return day_number_in<std::int64_t>(year, month, day);
}

// The day number of a YYYYMMDD number, computed in Int; none when its day, month or year is 0.
template <class Int = std::int64_t>
constexpr std::optional<Int> day_number_of_yyyymmdd(std::uint32_t date) {
  const std::uint32_t day = date % 100, month = date / 100 % 100, year = date / 10000;
  if (day == 0 || month == 0 || year == 0) return std::nullopt;
  return day_number_in<Int>(static_cast<Int>(year), static_cast<Int>(month), static_cast<Int>(day));
}

// The YYYYMMDD number of a day number.
constexpr std::uint32_t date_of_day_number(std::int64_t n) {
  const std::int64_t a = n + 32044;
  const std::int64_t b = (4 * a + 3) / 146097;
  const std::int64_t c = a - 146097 * b / 4;
  const std::int64_t d = (4 * c + 3) / 1461;
  const std::int64_t e = c - 1461 * d / 4;
  const std::int64_t m = (5 * e + 2) / 153;
  const std::int64_t day = e - (153 * m + 2) / 5 + 1;
  const std::int64_t month = m + 3 - 12 * (m / 10);
  const std::int64_t year = 100 * b + d - 4800 + m / 10;
  return static_cast<std::uint32_t>(year * 10000 + month * 100 + day);
}

}  // namespace quellard
