// Day numbers: one computation for every stage, in the integer type each counts in.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include "core/day_numbers.hpp"

namespace quellard {
namespace {

TEST(DayNumbers, YyyymmddNumbersCountAlikeSignedAndUnsigned) {
  for (std::uint32_t date : {20000101u, 20240229u, 20240301u, 99991231u, 10101u}) {
    const std::optional<std::int64_t> day = day_number_of_yyyymmdd(date);
    ASSERT_TRUE(day) << date;
    EXPECT_EQ(*day, day_number(date / 10000, date / 100 % 100, date % 100)) << date;
    EXPECT_EQ(day_number_of_yyyymmdd<std::uint32_t>(date), static_cast<std::uint32_t>(*day)) << date;
  }
  // A day, month or year of 0 names no day.
  for (std::uint32_t date : {0u, 9999u, 20250100u, 20250001u}) {
    EXPECT_EQ(day_number_of_yyyymmdd(date), std::nullopt) << date;
    EXPECT_EQ(day_number_of_yyyymmdd<std::uint32_t>(date), std::nullopt) << date;
  }
}

TEST(DayNumbers, AMonthPastFourteenWrapsInUnsignedCounting) {
  // A malformed today reaches the calendar rules as it is: their unsigned count gives what it always gave.
  EXPECT_EQ(day_number_of_yyyymmdd<std::uint32_t>(20251501), 3462594131u);
  EXPECT_EQ(day_number_of_yyyymmdd<std::uint32_t>(20259931), 3462596717u);
}

}  // namespace
}  // namespace quellard
