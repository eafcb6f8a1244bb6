// The plain reading of a streamed file in memory against the record loop it stands in for.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "k2_file_validation/common/plain_records.hpp"

using namespace quellard;

namespace {

// Every data record with its line and whether the plain reading took it; the file state as "line:kind" texts.
struct Reading {
  std::vector<std::pair<std::uint64_t, std::vector<std::string>>> records;
  // Counted only in `by_plain`, by the callback that gets views; `by_loop` leaves it at 0, so the
  // two readings are compared field by field and not as whole structs.
  std::size_t plain = 0;
  std::string state;
};

// Flattens the state so that one string comparison covers it and a failure prints it. With nothing
// repaired or unended and no quote rows it gives "quotes:0@0"; a missing first row prints as 0,
// and "q" after the line marks a quote left open.
std::string state_text(const k2::StreamedFileState& s) {
  std::string out;
  if (s.repaired_line) out += "repaired:" + std::to_string(*s.repaired_line) + " ";
  if (s.unended) out += "unended:" + std::to_string(s.unended->line) + (s.unended->open_quote ? "q " : " ");
  out += "quotes:" + std::to_string(s.quotes.rows) + "@" + std::to_string(s.quotes.first_row.value_or(0));
  return out;
}

Reading by_loop(std::string_view text) {
  Reading r;
  k2::StreamedFileState state;
  k2::CsvStreamReader reader(text, std::nullopt, std::nullopt);
  k2::run_record_loop(reader, 4, state, [&](std::span<const std::string> fields, std::uint64_t line) {
    r.records.emplace_back(line, std::vector<std::string>(fields.begin(), fields.end()));
  });
  r.state = state_text(state);
  return r;
}

// Both callbacks append to one list, so a record that arrives out of turn when the reading passes
// from one to the other shows up as a difference from `by_loop`. Only the first counts towards
// `plain`.
Reading by_plain(std::string_view text, std::size_t columns) {
  Reading r;
  k2::StreamedFileState state;
  k2::read_text_records(
      text, columns, state,
      [&](std::span<const std::string_view> fields, std::uint64_t line) {
        r.records.emplace_back(line, std::vector<std::string>(fields.begin(), fields.end()));
        ++r.plain;
      },
      [&](std::span<const std::string> fields, std::uint64_t line) {
        r.records.emplace_back(line, std::vector<std::string>(fields.begin(), fields.end()));
      });
  r.state = state_text(state);
  return r;
}

}  // namespace

TEST(PlainRecords, ReadLikeTheRecordLoopWhateverTheRecords) {
  struct Case {
    const char* what;
    std::string text;
    std::size_t plain;  // records the plain reading takes
  };
  // Quotes alone do not rule a record out: the case with a comma inside them expects 2 of 2. The
  // byte literals are split before "ehir" and "a,b,c" because a hex escape runs on over every hex
  // digit after it, and would swallow the "e" or "a".
  const Case cases[] = {
      {"plain lines", "a,b,c\n1,2,3\n4,5,6\n", 2},
      {"CRLF ends and no end at the last", "a,b,c\r\n1,2,3\r\n4,5,6", 2},
      {"lone CR ends", "a,b,c\r1,2,3\r4,5,6\r", 1},
      {"blank lines, also before the header", "\n\r\na,b,c\n\n1,2,3\n\n4,5,6\n", 2},
      {"quoted fields, a comma inside", "a,b,c\n\"1\",\"x,y\",\"\"\n4,5,6\n", 2},
      {"a line break inside quotes", "a,b,c\n1,\"x\ny,z\",3\n4,5,6\n", 1},
      {"an escaped quote", "a,b,c\n1,\"x\"\"y\",3\n4,5,6\n", 1},
      {"a stray quote, text after a closing one", "a,b,c\n1,x\"y,3\n1,\"x\"y,3\n4,5,6\n", 1},
      {"a quote that never closes", "a,b,c\n1,2,3\n4,\"5,6\n7,8,9\n", 1},
      {"TAB, control, DEL", "a,b,c\n1,\t2,3\n1,\x01,3\n1,\x7f,3\n4,5,6\n", 1},
      {"UTF-8 text, a private-use character, a bad byte",
       "a,b,c\n1,\xC5\x9E"
       "ehir,3\n1,\xEE\x80\x80,3\n1,\xFF,3\n4,5,6\n",
       2},
      {"padded cells and other field counts", "a,b,c\n 1 , 2,3 \n1,2\n1,2,3,4\n4,5,6\n", 2},
      {"a repeated header and empty cells", "a,b,c\na,b,c\n,,\n", 2},
      {"a byte-order mark is not stripped here",
       "\xEF\xBB\xBF"
       "a,b,c\n1,2,3\n",
       1},
      {"a header alone", "a,b,c\n", 0},
      {"nothing", "", 0},
  };
  for (const Case& c : cases) {
    const Reading loop = by_loop(c.text);
    const Reading plain = by_plain(c.text, 3);
    EXPECT_EQ(plain.records, loop.records) << c.what;
    EXPECT_EQ(plain.state, loop.state) << c.what;
    // Pins how many records went the plain way; without it, handing every record to the other
    // callback would still pass the two checks above.
    EXPECT_EQ(plain.plain, c.plain) << c.what;
  }
}

TEST(PlainRecords, LongLinesAndFilesWithoutColumnsGoToTheReader) {
  // The first data line is `kMaxPlainLine` + 2 characters long, just over the limit; the short
  // "2,3" after it is the one record expected to be read plainly.
  const std::string text = "a,b\n" + std::string(k2::kMaxPlainLine, 'x') + ",1\n2,3\n";
  const Reading plain = by_plain(text, 2);
  EXPECT_EQ(plain.records, by_loop(text).records);
  EXPECT_EQ(plain.plain, 1u);
  // With 0 columns only the records are compared, not the state or the plain count.
  EXPECT_EQ(by_plain("\n1\n2\n", 0).records, by_loop("\n1\n2\n").records);
}
