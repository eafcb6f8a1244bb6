// The record borders every streamed reader shares: where the records after the header start, and when records are
// lines.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "k1_parse/record_scanner.hpp"

namespace quellard::k1 {
namespace {

TEST(RecordScanner, RecordsAfterTheHeaderStartPastItsTerminator) {
  struct Case {
    std::string text;
    std::optional<std::size_t> start;
  };
  const std::vector<Case> cases = {
      {"a,b\n1,2\n", 4},        {"a,b\r\n1,2\r\n", 5}, {"a,b\r1,2", 4},
      {"\n\r\na,b\n1,2\n", 7},   // blank records before the header are skipped, as every reader skips them
      {"\"\"\na\n", 5},          // so is a record of one empty quoted field
      {"\"a\nb\",c\n1,2\n", 8},  // a quoted line break does not end the header
      {"a,b", std::nullopt},     // no terminator: nothing follows the header
      {"\n\n", std::nullopt},   {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(records_after_header(c.text, 0), c.start) << c.text;
  // After a byte-order mark, from where the text starts.
  const std::string marked = std::string("\xEF\xBB\xBF") + "a\nb\n";
  EXPECT_EQ(records_after_header(marked, 3), 5u);
}

TEST(RecordScanner, RecordsAreLinesWithoutQuotesOrCarriageReturns) {
  EXPECT_TRUE(records_are_lines("a,b\n1,2\n\n"));
  EXPECT_TRUE(records_are_lines(""));
  EXPECT_FALSE(records_are_lines("a,\"b\"\n"));
  EXPECT_FALSE(records_are_lines("a,b\r\n"));
}

}  // namespace
}  // namespace quellard::k1
