// The streaming CSV record reader and the reopening of a streamed file's entry.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "i18n/turkish_values.hpp"
#include "k2_file_validation/common/streamed_reader.hpp"
#include "zip_builder.hpp"

using namespace quellard;
using Records = std::vector<std::vector<std::string>>;

namespace {

// Hands out the bytes in pieces of at most `piece` bytes, then fails with `error` if one is given.
class PiecewiseSource final : public k1::EntryByteSource {
 public:
  PiecewiseSource(std::string bytes, std::size_t piece, std::optional<std::string> error = std::nullopt)
      : bytes_(std::move(bytes)), piece_(piece), error_(std::move(error)) {}
  k1::ReadOutcome read(char* out, std::size_t capacity) override {
    // The smallest of the three limits wins. Since at_ grows only by n, it can't pass
    // bytes_.size(), and the unsigned subtraction can't wrap. With piece_ 3 and 8 bytes, the reads
    // give 3, 3 and 2 bytes.
    const std::size_t n = std::min({capacity, piece_, bytes_.size() - at_});
    // The error comes only once all the bytes are out, in a read of its own with a count of zero,
    // and again on each later read. Without an error the same point is a plain end of input.
    if (n == 0) return error_ ? k1::ReadOutcome{0, error_} : k1::ReadOutcome{};
    std::memcpy(out, bytes_.data() + at_, n);
    at_ += n;
    return {n, std::nullopt};
  }

 private:
  // Held by value, so that a test may pass a temporary string.
  std::string bytes_;
  std::size_t piece_;
  std::optional<std::string> error_;
  std::size_t at_ = 0;
};

// Drains the reader. Each record is copied out because the next call overwrites the same field
// list.
Records read_all(k2::CsvStreamReader& reader) {
  Records out;
  std::vector<std::string> fields;
  while (k2::read_csv_record(reader, fields)) out.push_back(fields);
  // The end must clear the field list, so that the last record can't be taken for one more, and
  // must hold: asking again still gives no record.
  EXPECT_TRUE(fields.empty());
  EXPECT_FALSE(k2::read_csv_record(reader, fields));
  return out;
}

struct Outcome {
  Records records;
  std::string anomaly;  // "kind|sample" of the pending anomaly, or empty
  bool unclosed = false;
};

// The anomaly and the quote flag are looked at only after the last record, since any record up to
// the end may set them.
Outcome read_with(k2::CsvStreamReader& reader) {
  Outcome o;
  o.records = read_all(reader);
  if (reader.anomaly) o.anomaly = std::string(reader.anomaly->kind) + "|" + reader.anomaly->sample;
  o.unclosed = reader.unclosed_quote;
  return o;
}

// Built as std::string so that the cases below can append "|" and the sample with +.
const std::string kStray(i18n::turkish::kQuoteInUnquotedField);
const std::string kAfter(i18n::turkish::kTextAfterClosingQuote);

}  // namespace

// Runs each input at five piece sizes and once from memory, and expects the same records, anomaly
// and quote flag from all of them. State lost between two reads, such as a CR whose LF has not
// come yet, shows up as a difference at the small sizes.
TEST(CsvStreamReader, RecordsAreTheSameWhateverThePieceSize) {
  struct Case {
    std::string input;
    Records records;
    std::string anomaly;
    bool unclosed = false;
  };
  // A blank line is a record of one empty field, while empty input has no record, and a line end
  // at the end of the input starts no further one. The sample is the field's text before the odd
  // spot: "abc"def reads as abcdef with sample abc. Of several stray quotes in a field the first
  // is kept: a"b"c"d gives the sample a, not a"b.
  const Case cases[] = {
      {"a,\"b,c\",d\r\nx", {{"a", "b,c", "d"}, {"x"}}, "", false},
      {"a,\"b,c\",d\nx", {{"a", "b,c", "d"}, {"x"}}, "", false},
      {"a,\"b,c\",d\rx", {{"a", "b,c", "d"}, {"x"}}, "", false},
      {"a\rb\n", {{"a"}, {"b"}}, "", false},
      {"a\r", {{"a"}}, "", false},
      {"h\n\nx\n", {{"h"}, {""}, {"x"}}, "", false},
      {"\"line\nbreak\",2\r\nnext", {{"line\nbreak", "2"}, {"next"}}, "", false},
      {"\"quoted\"\r\n\"end\"", {{"quoted"}, {"end"}}, "", false},
      {"\"x\"\"y\"", {{"x\"y"}}, "", false},
      {"\"abc\"def", {{"abcdef"}}, kAfter + "|abc", false},
      {"ab\"c", {{"ab\"c"}}, kStray + "|ab", false},
      {"a\"b\"c\"d", {{"a\"b\"c\"d"}}, kStray + "|a", false},
      {",", {{"", ""}}, "", false},
      {"a,\"bc", {{"a", "bc"}}, "", true},
      {"\"", {{""}}, "", true},
      {"\"\"", {{""}}, "", false},
      {"", {}, "", false},
      {"\n", {{""}}, "", false},
  };
  for (const Case& c : cases) {
    // At a piece of 1, each CRLF and each doubled quote falls across two reads.
    for (std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7}, k2::kStreamBufferSize}) {
      PiecewiseSource source(c.input, piece);
      k2::CsvStreamReader reader(source, std::nullopt, std::nullopt);
      const Outcome o = read_with(reader);
      EXPECT_EQ(o.records, c.records) << ::testing::PrintToString(c.input) << " piece " << piece;
      EXPECT_EQ(o.anomaly, c.anomaly) << ::testing::PrintToString(c.input);
      EXPECT_EQ(o.unclosed, c.unclosed) << ::testing::PrintToString(c.input);
      // All bytes count, quotes and line ends included, though they don't reach the fields; the
      // first record counts as well as the others.
      EXPECT_EQ(reader.bytes_read, c.input.size());
      EXPECT_EQ(reader.records_read, c.records.size());
    }
    k2::CsvStreamReader memory(std::string_view(c.input), std::nullopt, std::nullopt);
    const Outcome o = read_with(memory);
    EXPECT_EQ(o.records, c.records) << "in memory: " << ::testing::PrintToString(c.input);
    EXPECT_EQ(o.anomaly, c.anomaly);
    EXPECT_EQ(o.unclosed, c.unclosed);
  }
}

// The reader and the scanner follow one rule of record borders: both end each record at the same byte, whatever
// the pieces the reader is handed.
TEST(CsvStreamReader, EndsRecordsWhereTheScannerDoes) {
  struct Case {
    std::string input;
    // Offsets into the input; the last one is the input's length. In a, LF, CR, b the LF at 1 ends
    // the first record (2), the CR at 2 ends a blank one (3), and b runs to the end (4).
    std::vector<std::size_t> ends;  // where each record's next one starts
    bool unclosed = false;          // the last record's quote never closed
  };
  const Case cases[] = {
      {"\"a\nb\",c\nd", {8, 9}},             // a quoted LF
      {"\"a\r\nb\"\r\nc", {8, 9}},           // a quoted CRLF
      {"\"a\"\"b\",\"\"\"\"\nx", {12, 13}},  // doubled quotes
      {"\"a\"\"\n\"\nx", {7, 8}},            // a doubled quote before a quoted LF
      {"a\r\nb\r\n", {3, 6}},                // CRLF, split across pieces of 1 and 2 bytes
      {"a\rb", {2, 3}},                      // a lone CR
      {"a\n\rb", {2, 3, 4}},                 // LF then CR: a blank record between
      {"\"a\"\r\n\"b\"", {5, 8}},            // a closing quote before CRLF and at the end
      {"a\"b\nc", {4, 5}},                   // a quote inside text opens nothing
      {"\"a\"b\"c\n\"d", {7, 9}, true},      // nor one after text after a closing quote
      {"a,\"b\nc\"\nd", {8, 9}},             // a quote after a comma opens a field
      {"a,\"b\nc", {6}, true},               // unclosed
      {"\"", {1}, true},
      {"\"\"", {2}},
  };
  for (const Case& c : cases) {
    const std::string label = ::testing::PrintToString(c.input);
    std::vector<std::size_t> scanned;
    bool scanned_unclosed = false;
    k1::RecordScanner scan(c.input, 0);
    // The flag is overwritten for each record, so what remains after the loop belongs to the last
    // one, the only one that a missing closing quote can leave open.
    for (k1::RecordScanner::Record r; scan.next(r);) {
      scanned.push_back(r.next);
      scanned_unclosed = r.unclosed;
    }
    EXPECT_EQ(scanned, c.ends) << label;
    EXPECT_EQ(scanned_unclosed, c.unclosed) << label;
    for (std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7}, k2::kStreamBufferSize}) {
      PiecewiseSource source(c.input, piece);
      k2::CsvStreamReader reader(source, std::nullopt, std::nullopt);
      std::vector<std::size_t> read;
      // taken() is asked after each record and must give the offset where the next starts, not how
      // far the source has been read. For a CRLF split by a piece of 2, the first record must
      // already include the LF: 3, not 2.
      for (std::vector<std::string> fields; k2::read_csv_record(reader, fields);) read.push_back(reader.taken());
      EXPECT_EQ(read, c.ends) << label << " piece " << piece;
      EXPECT_EQ(reader.unclosed_quote, c.unclosed) << label << " piece " << piece;
    }
  }
}

// The list starts longer than the record, with old text in it. Neither the surplus strings nor the
// old contents may show through, both when four shrink to three and when three shrink to one.
TEST(CsvStreamReader, FieldListIsReusedAndCutToTheRecord) {
  k2::CsvStreamReader reader(std::string_view("a,b,c\nd\n"), std::nullopt, std::nullopt);
  std::vector<std::string> fields{"old", "older", "oldest", "extra"};
  ASSERT_TRUE(k2::read_csv_record(reader, fields));
  EXPECT_EQ(fields, (std::vector<std::string>{"a", "b", "c"}));
  ASSERT_TRUE(k2::read_csv_record(reader, fields));
  EXPECT_EQ(fields, (std::vector<std::string>{"d"}));
}

// A cap ends the input as if it stopped there: the record under way is still returned, and
// truncated tells the caller that more was left.
TEST(CsvStreamReader, ByteAndRowCapsStopTheReading) {
  const std::string input = "h\n1\n2\n3\n";
  PiecewiseSource source(input, 3);
  // Five bytes are h, LF, 1, LF, 2, so the record 2 comes back without its line end. The cap falls
  // inside the second piece of 3 bytes, and bytes_read must be 5, not 6.
  k2::CsvStreamReader by_bytes(source, 5, std::nullopt);
  EXPECT_EQ(read_all(by_bytes), (Records{{"h"}, {"1"}, {"2"}}));
  EXPECT_EQ(by_bytes.bytes_read, 5u);
  EXPECT_TRUE(by_bytes.truncated);

  // The cap cuts after "abc, before the closing quote, so the quote counts as unclosed although
  // the full text closes it.
  k2::CsvStreamReader in_quotes(std::string_view("\"abc,def\"\n"), 4, std::nullopt);
  EXPECT_EQ(read_all(in_quotes), (Records{{"abc"}}));
  EXPECT_TRUE(in_quotes.unclosed_quote);

  // A row cap of 2 lets three records through: the header is not counted against it.
  k2::CsvStreamReader by_rows(std::string_view(input), std::nullopt, 2);
  EXPECT_EQ(read_all(by_rows), (Records{{"h"}, {"1"}, {"2"}}));
  EXPECT_TRUE(by_rows.truncated);

  // The largest possible cap must act as no cap; a sum such as cap + 1 would wrap to 0 and stop
  // the reading at once.
  k2::CsvStreamReader uncapped(std::string_view(input), UINT64_MAX, std::nullopt);
  EXPECT_EQ(read_all(uncapped).size(), 4u);
  EXPECT_FALSE(uncapped.truncated);
}

// The records before the failure are returned, even the last one, which has no line end. They look
// just like a complete file, so a caller has to check read_error after the last record.
TEST(CsvStreamReader, ReadErrorEndsTheInputAndIsKept) {
  PiecewiseSource source("h\n1,2\n3,4", 4, std::string("deflate stream is corrupt"));
  k2::CsvStreamReader reader(source, std::nullopt, std::nullopt);
  EXPECT_EQ(read_all(reader), (Records{{"h"}, {"1", "2"}, {"3", "4"}}));
  EXPECT_EQ(reader.read_error, "deflate stream is corrupt");
}

// Tries records just below, at and past kMaxRecordBytes, from a source and from memory. A record
// that goes over is not returned, not even in part, and no later record is either; unended_record
// tells this from a normal end.
TEST(CsvStreamReader, ARecordNotEndedWithinTheBoundStopsTheReadingAndHoldsNoMore) {
  const std::size_t bound = k1::kMaxRecordBytes;
  struct Case {
    const char* name;
    std::string input;
    Records before;  // the records returned before the reading stops
    bool unended = false;
    bool open_quote = false;
  };
  const std::string tail = "\nx,y\n";
  // The bound counts the record's raw bytes, quotes included. A record of bound - 1 bytes passes,
  // since its line end is the byte at the bound; one of bound bytes with no end fails, even as the
  // last of the input. A quote, bound - 2 letters and a quote fill the bound exactly: a line end
  // next closes the record, but a second quote makes it a doubled one, and the field stays open.
  const std::vector<Case> cases = {
      {"long field", "h\na," + std::string(bound, 'b') + tail, {{"h"}}, true, false},
      {"open quote", "h\na,\"" + std::string(bound, 'b') + tail, {{"h"}}, true, true},
      {"quote closed only past the bound", "h\n\"" + std::string(bound, 'b') + "\"" + tail, {{"h"}}, true, true},
      {"quote closed before the bound", "h\n\"a\"" + std::string(bound, 'b') + tail, {{"h"}}, true, false},
      {"long last record", "h\n" + std::string(bound, 'b'), {{"h"}}, true, false},
      {"just within", "h\n" + std::string(bound - 1, 'b') + tail, {{"h"}, {std::string(bound - 1, 'b')}, {"x", "y"}}},
      // The byte after a quote at the bound is still read: it tells whether the quote closed the field.
      {"closing quote at the bound",
       "h\n\"" + std::string(bound - 2, 'b') + "\"" + tail,
       {{"h"}, {std::string(bound - 2, 'b')}, {"x", "y"}}},
      {"doubled quote at the bound", "h\n\"" + std::string(bound - 2, 'b') + "\"\"" + tail, {{"h"}}, true, true},
      {"just within with CRLF",
       "h\r\n" + std::string(bound - 1, 'b') + "\r\nx,y",
       {{"h"}, {std::string(bound - 1, 'b')}, {"x", "y"}}},
  };
  for (const Case& c : cases) {
    PiecewiseSource source(c.input, k2::kStreamBufferSize);
    k2::CsvStreamReader from_entry(source, std::nullopt, std::nullopt);
    k2::CsvStreamReader from_memory(std::string_view(c.input), std::nullopt, std::nullopt);
    for (k2::CsvStreamReader* reader : {&from_entry, &from_memory}) {
      const Records records = read_all(*reader);
      EXPECT_EQ(records.size(), c.before.size()) << c.name;
      // Compared inside EXPECT_TRUE so that a failure doesn't print fields as long as the bound;
      // the sizes checked above give a first hint.
      EXPECT_TRUE(records == c.before) << c.name;
      EXPECT_EQ(reader->unended_record, c.unended) << c.name;
      EXPECT_EQ(reader->unclosed_quote, c.open_quote) << c.name;
      EXPECT_EQ(reader->bytes_read, c.input.size()) << c.name;  // an entry is still read to its end
    }
  }
  // The rest of an entry is read only to verify it: a damaged one is still found.
  PiecewiseSource damaged("h\n" + std::string(bound + 10, 'b') + tail, 4096, std::string("bad CRC"));
  k2::CsvStreamReader reader(damaged, std::nullopt, std::nullopt);
  EXPECT_EQ(read_all(reader), (Records{{"h"}}));
  EXPECT_TRUE(reader.unended_record);
  // The source fails only after its last byte, so this error can be seen only if the reader went
  // on past the stopped record to the end.
  EXPECT_EQ(reader.read_error, "bad CRC");
}

// Goes through the two ways of failing to open, then a success, on one table. The archive holds
// the file in a folder, so the bare table name doesn't find it until entry_name is set.
TEST(StreamedEntry, ReopensByEntryNameAndReportsWhatFails) {
  quellard::testing::ZipSpec spec;
  spec.name = "feed/trips.txt";
  spec.data = "trip_id\nT1\n";
  const std::string feed = quellard::testing::build_zip({spec});
  k1::ParsedTable table;
  table.name = "trips.txt";

  std::vector<Notice> notices;
  // One sink takes both failures, so their notices stand in the order of the calls: the missing
  // entry at 0, the unreadable archive at 1.
  NoticeSink findings(k2::common::kK2Findings, notices, table.name);
  auto missing = k2::open_streamed_entry(table, feed);
  ASSERT_TRUE(std::holds_alternative<k2::OpenFailure>(missing));
  k2::add_reopen_failure(findings, std::get<k2::OpenFailure>(missing));
  EXPECT_EQ(notices.at(0).message, "'trips.txt' ZIP girdisi bulunamadı: specified file not found in archive.");

  auto broken = k2::open_streamed_entry(table, "not a zip");
  ASSERT_TRUE(std::holds_alternative<k2::OpenFailure>(broken));
  k2::add_reopen_failure(findings, std::get<k2::OpenFailure>(broken));
  // Only the beginning is compared; the rest of the message is the detail of the failure.
  EXPECT_TRUE(notices.at(1).message.starts_with("'trips.txt' ZIP yeniden açılamadı: "));

  table.entry_name = "feed/trips.txt";
  auto opened = k2::open_streamed_entry(table, feed);
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<k2::StreamedEntry>>(opened));
  // The reader draws on guarded, which belongs to the entry that opened owns, so opened has to
  // outlive the reader.
  k2::CsvStreamReader reader(*std::get<std::unique_ptr<k2::StreamedEntry>>(opened)->guarded, std::nullopt,
                             std::nullopt);
  EXPECT_EQ(read_all(reader), (Records{{"trip_id"}, {"T1"}}));
  EXPECT_FALSE(reader.read_error);
}

// A wrong checksum doesn't stop the entry from opening, as it can be told only when all the data
// has been inflated. Here entry_name is left unset, and the entry is found by the table's name.
TEST(StreamedEntry, CrcMismatchIsAReadError) {
  quellard::testing::ZipSpec spec;
  spec.name = "trips.txt";
  spec.data = "trip_id\nT1\n";
  spec.crc_override = 0x12345678u;
  const std::string feed = quellard::testing::build_zip({spec});
  k1::ParsedTable table;
  table.name = "trips.txt";
  auto opened = k2::open_streamed_entry(table, feed);
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<k2::StreamedEntry>>(opened));
  k2::CsvStreamReader reader(*std::get<std::unique_ptr<k2::StreamedEntry>>(opened)->guarded, std::nullopt,
                             std::nullopt);
  // The records don't matter here; reading to the end is what brings the checksum comparison
  // about.
  read_all(reader);
  ASSERT_TRUE(reader.read_error);
  EXPECT_NE(reader.read_error->find("CRC-32 mismatch"), std::string::npos);
}

TEST(CsvContentChecks, ProblemCharactersAndLineBreaks) {
  using Fields = std::vector<std::string>;
  // Tab, LF, CR, vertical tab and form feed are let through, as are letters outside ASCII. The
  // literal is split after \x0b because a hex escape takes in all the hex digits that follow, and
  // the ff would become part of it.
  EXPECT_EQ(k2::find_problem_character(Fields{"ok",
                                              "tab\tlf\ncr\rvt\x0b"
                                              "ff\x0c",
                                              "ü漢"}),
            std::nullopt);
  // The first problem character in field order is returned, so the 0x7F in the third field doesn't
  // come up.
  EXPECT_EQ(k2::find_problem_character(Fields{"a", "b\x01", "\x7f"}), char32_t{0x01});
  // C2 85 is U+0085, which is passed over; EF BF BD is U+FFFD, the replacement character, which is
  // reported.
  EXPECT_EQ(k2::find_problem_character(Fields{"\xc2\x85", "\xef\xbf\xbd"}), char32_t{0xFFFD});
  // EE 80 80 decodes to U+E000, the first private use character: the result is the code point, not
  // a byte.
  EXPECT_EQ(k2::find_problem_character(Fields{"\xee\x80\x80"}), char32_t{0xE000});
  // The CR stands before the LF and the tab, so it is the one returned.
  EXPECT_EQ(k2::find_tab_or_line_break(Fields{"a", "b\r\n", "\t"}), '\r');
  EXPECT_EQ(k2::find_tab_or_line_break(Fields{"a b"}), std::nullopt);

  std::vector<Notice> notices;
  NoticeSink findings(k2::common::kK2Findings, notices, "shapes.txt");
  k2::add_problem_character(findings, 4, 0x1F);
  k2::add_tab_or_line_break(findings, 4, '\t');
  ASSERT_EQ(notices.size(), 2u);
  // The code point is padded to four hex digits: 0x1F becomes U+001F, and the tab below U+0009.
  EXPECT_EQ(notices[0].observed_value, "U+001F");
  EXPECT_EQ(notices[0].message,
            "'shapes.txt' dosyasında yazdırılamaz veya sorunlu karakter içeren değer var (U+001F).");
  EXPECT_EQ(notices[1].observed_value, "U+0009");
  EXPECT_EQ(notices[1].message, "'shapes.txt' dosyasında bir alan değeri sekme (TAB) karakteri içeriyor (U+0009).");
  EXPECT_EQ(notices[1].id, "k2/ARC_030#2");
}
