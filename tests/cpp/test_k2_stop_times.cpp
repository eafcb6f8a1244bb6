// stop_times.txt: chunk plan, record checks, the merge of chunks and the finishing phases.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "k2_file_validation/common/k2_notice.hpp"
#include "k2_file_validation/stop_times/stop_times_parts.hpp"
#include "k2_file_validation/validators.hpp"
#include "k2_step_testing.hpp"
#include "zip_builder.hpp"
#include "notice_count.hpp"

using namespace quellard;
using namespace quellard::k2::stop_times;
using k2_testing::brief;
using k2_testing::briefs;
using Strings = std::vector<std::string>;

namespace {

constexpr std::size_t kFourMiB = 4194304;

k1::ParsedTable table_of(Strings header) {
  k1::ParsedTable t;
  t.name = "stop_times.txt";
  t.headers = std::move(header);
  return t;
}

const Strings kBasicHeader = {"trip_id", "arrival_time", "departure_time", "stop_id", "stop_sequence"};

// The bytes of a file: header, then the records, each with its own terminator.
std::string file_bytes(const Strings& header, const Strings& records, std::string_view eol = "\n") {
  std::string out;
  for (std::size_t i = 0; i < header.size(); ++i) out += (i ? "," : "") + header[i];
  out += eol;
  for (const std::string& r : records) out += r + std::string(eol);
  return out;
}

// The whole validator past the archive: plan for `processors`, parse, merge, end-of-file findings, finishing.
k2::StopTimesOutput run_bytes(const k1::ParsedTable& table, std::string_view bytes, std::size_t processors = 1,
                              bool booking = false) {
  const StopTimesColumns columns = find_stop_times_columns(table);
  return conclude_stop_times(parse_stop_times_entry(columns, bytes, booking, UINT64_MAX, processors), columns);
}

k2::StopTimesOutput run_records(const Strings& header, const Strings& records, bool booking = false) {
  const k1::ParsedTable table = table_of(header);
  return run_bytes(table, file_bytes(header, records), 1, booking);
}

// The findings of one record checked alone, in a fresh chunk.
std::vector<Notice> row_notices(const Strings& header, const Strings& fields, bool booking = false,
                                StopTimesChunkResult* keep = nullptr) {
  const k1::ParsedTable table = table_of(header);
  const StopTimesColumns columns = find_stop_times_columns(table);
  StopTimesChunkResult chunk;
  chunk.has_booking_rules = booking;
  std::vector<std::string_view> views(fields.begin(), fields.end());
  check_stop_time_row(columns, chunk, views, 2);
  std::vector<Notice> all = chunk.findings->list();
  for (const HeldEnumFindings* held : {chunk.continuous_pickup_notices.get(), chunk.continuous_drop_off_notices.get()})
    all.insert(all.end(), held->findings.begin(), held->findings.end());
  if (keep) *keep = std::move(chunk);
  return all;
}

Strings rules_of(const std::vector<Notice>& notices) {
  Strings out;
  for (const Notice& n : notices) out.push_back(n.rule_id);
  return out;
}

// A notice without its provisional id, for comparing the findings of two runs.
std::string full_text(const Notice& n) {
  std::string s = brief(n) + " sev=" + std::string(severity_name(n.severity)) + " entity=" + n.entity_id.value_or("-") +
                  " scope=" + n.scope_key.value_or("-") + " msg=" + n.message;
  if (n.details)
    for (const auto& [k, v] : *n.details) s += " " + k + "=" + v;
  return s;
}

}  // namespace

// ---- chunk plan ----

TEST(StopTimesChunkPlan, NothingToParse) {
  EXPECT_TRUE(plan_stop_times_chunks("", 8, 0).empty());
  EXPECT_TRUE(plan_stop_times_chunks("trip_id,stop_id", 8, 0).empty());
  EXPECT_TRUE(plan_stop_times_chunks("stop_id\nS1\n", 8, kNoColumn).empty());
  const std::string header_only = "trip_id,stop_id\n";
  EXPECT_EQ(plan_stop_times_chunks(header_only, 8, 0),
            (std::vector<StopTimesChunkSpan>{{header_only.size(), header_only.size(), 2}}));
  // A header ended by a lone CR still has records after it.
  EXPECT_EQ(plan_stop_times_chunks("trip_id\rT1\r", 1, 0), (std::vector<StopTimesChunkSpan>{{8, 11, 2}}));
  // Blank lines before the header are skipped, as by the other readers: the header is not taken for a row.
  EXPECT_EQ(plan_stop_times_chunks("\n\"\"\r\ntrip_id\nT1\n", 1, 0), (std::vector<StopTimesChunkSpan>{{13, 16, 2}}));
  EXPECT_TRUE(plan_stop_times_chunks("\n\n", 8, 0).empty());
}

TEST(StopTimesChunkPlan, ParallelFromFourMiBAfterTheHeader) {
  const std::string header = "trip_id,x\n";
  auto file_of = [&](std::size_t data_bytes) {
    // Lines of 64 bytes, each its own trip, padded to the exact size with a last line.
    std::string b = header;
    std::size_t i = 0;
    while (b.size() - header.size() + 64 <= data_bytes) {
      std::string line = "T" + std::to_string(i++) + ",";
      line.resize(63, 'x');
      b += line + "\n";
    }
    b.append(data_bytes - (b.size() - header.size()), 'y');
    return b;
  };
  const std::string below = file_of(kFourMiB - 1);
  EXPECT_EQ(plan_stop_times_chunks(below, 8, 0).size(), 1u);
  const std::string at = file_of(kFourMiB);
  const auto spans = plan_stop_times_chunks(at, 8, 0);
  ASSERT_EQ(spans.size(), 8u);
  EXPECT_EQ(spans.front().start, header.size());
  EXPECT_EQ(spans.back().end, at.size());
  for (std::size_t i = 1; i < spans.size(); ++i) {
    EXPECT_EQ(spans[i].start, spans[i - 1].end);
    EXPECT_EQ(at[spans[i].start - 1], '\n');
    EXPECT_EQ(spans[i].first_line, 2 + (spans[i].start - header.size()) / 64);
  }
  EXPECT_EQ(plan_stop_times_chunks(at, 1, 0).size(), 1u);
  // Fewer records than processors: one span.
  std::string few = header + std::string(kFourMiB, 'z') + "\n";
  EXPECT_EQ(plan_stop_times_chunks(few, 8, 0), (std::vector<StopTimesChunkSpan>{{header.size(), few.size(), 2}}));
}

TEST(StopTimesChunkPlan, BordersFollowTrips) {
  // Ten long lines of trips A A A B B B C C D D on four processors: per = 2.
  const std::string header = "trip_id,pad\n";
  std::string b = header;
  std::vector<std::size_t> starts;
  for (char trip : std::string("AAABBBCCDD")) {
    starts.push_back(b.size());
    b += std::string(1, trip) + "," + std::string(kFourMiB / 8, 'p') + "\n";
  }
  const auto spans = plan_stop_times_chunks(b, 4, 0);
  EXPECT_EQ(spans, (std::vector<StopTimesChunkSpan>{{starts[0], starts[3], 2},
                                                    {starts[3], starts[6], 5},
                                                    {starts[6], starts[8], 8},
                                                    {starts[8], b.size(), 10}}));
  // One trip throughout: one span.
  std::string one = header;
  for (int i = 0; i < 10; ++i) one += "A," + std::string(kFourMiB / 8, 'p') + "\n";
  EXPECT_EQ(plan_stop_times_chunks(one, 4, 0).size(), 1u);
}

TEST(StopTimesChunkPlan, BordersNeverInsideQuotesAndLinesCountRecords) {
  // Blank lines lie between some records, and in the second file every record holds a quoted field with a line
  // break: the borders fall only where a record ends, and each span's first line counts the records before it
  // that the reader does not skip, not the line feeds.
  const std::string header = "trip_id,note\n";
  for (const bool quoted : {false, true}) {
    std::string b = header;
    std::vector<std::size_t> starts;
    std::size_t i = 0;
    while (b.size() < kFourMiB + header.size() + 1000) {
      starts.push_back(b.size());
      b += "T" + std::to_string(i) + (quoted ? ",\"first\n" : ",first ") + std::string(500, 'n') +
           (quoted ? "\"\n" : "\n");
      if (i % 3 == 0) b += "\n";
      ++i;
    }
    const auto spans = plan_stop_times_chunks(b, 4, 0);
    ASSERT_GE(spans.size(), 4u);
    for (std::size_t s = 1; s < spans.size(); ++s) {
      // A span may begin with a blank line; its first record is the next one.
      const auto at = std::lower_bound(starts.begin(), starts.end(), spans[s].start);
      ASSERT_NE(at, starts.end());
      ASSERT_EQ(b.substr(spans[s].start, *at - spans[s].start), std::string(*at - spans[s].start, '\n'))
          << "span " << s << " starts inside a record";
      EXPECT_EQ(spans[s].first_line, 2 + static_cast<std::uint64_t>(at - starts.begin())) << quoted;
      EXPECT_EQ(spans[s].start, spans[s - 1].end);
    }
  }
}

TEST(StopTimesChunkPlan, TripKeysCompareTheirRawBytes) {
  // trip_id last: "A\n" and "A\r\n" are different keys, so a border may fall between them; two records without
  // a trip_id field have equal keys.
  const std::string header = "x,trip_id\n";
  const std::string pad(kFourMiB / 4, 'p');
  std::string b = header;
  const std::size_t first = b.size();
  b += pad + ",A\n";
  const std::size_t second = b.size();
  b += pad + ",A\r\n" + pad + ",B\n" + pad + ",B\n";
  auto spans = plan_stop_times_chunks(b, 4, 1);
  ASSERT_GE(spans.size(), 2u);
  EXPECT_EQ(spans[0], (StopTimesChunkSpan{first, second, 2}));

  std::string nokey = header;
  for (int i = 0; i < 4; ++i) nokey += pad + "\n";
  EXPECT_EQ(plan_stop_times_chunks(nokey, 4, 1).size(), 1u);
}

// ---- times ----

TEST(StopTimesRecord, TimeTexts) {
  struct Case {
    std::string text;
    std::optional<std::uint64_t> seconds;
    std::string message;
  };
  const Case cases[] = {
      {"25:30:00", 91800, ""},
      {"00:00:00", 0, ""},
      {"99:59:59", 359999, ""},
      {"7:05:00", 25500, ""},
      {"123:00:00", 442800, ""},
      {"0000024:00:00", 86400, ""},
      {"4294967295:59:59", 4294967295ull * 3600 + 3599, ""},
      {"07:5:00", {}, "'arrival_time' için [H]H:MM:SS bekleniyor (dakika/saniye iki basamaklı), alınan: 07:5:00"},
      {"07:05", {}, "'arrival_time' için [H]H:MM:SS bekleniyor (dakika/saniye iki basamaklı), alınan: 07:05"},
      {"7:05:00:00", {}, "'arrival_time' için [H]H:MM:SS bekleniyor (dakika/saniye iki basamaklı), alınan: 7:05:00:00"},
      {":05:00", {}, "'arrival_time' için [H]H:MM:SS bekleniyor (dakika/saniye iki basamaklı), alınan: :05:00"},
      {"+7:05:00", {}, "'arrival_time' için [H]H:MM:SS bekleniyor (dakika/saniye iki basamaklı), alınan: +7:05:00"},
      {"0/:00:00", {}, "'arrival_time' için [H]H:MM:SS bekleniyor (dakika/saniye iki basamaklı), alınan: 0/:00:00"},
      {"07:00:0:", {}, "'arrival_time' için [H]H:MM:SS bekleniyor (dakika/saniye iki basamaklı), alınan: 07:00:0:"},
      // Eight bytes read as one word: each byte in each place, and what lies next to a digit or a colon.
      {"09:59:59", 35999, ""},
      {"19:09:09", 68949, ""},
      {"07;00:00", {}, "'arrival_time' için [H]H:MM:SS bekleniyor (dakika/saniye iki basamaklı), alınan: 07;00:00"},
      {"07:00;00", {}, "'arrival_time' için [H]H:MM:SS bekleniyor (dakika/saniye iki basamaklı), alınan: 07:00;00"},
      {"0a:00:00", {}, "'arrival_time' için [H]H:MM:SS bekleniyor (dakika/saniye iki basamaklı), alınan: 0a:00:00"},
      {"07:00:0 ", {}, "'arrival_time' için [H]H:MM:SS bekleniyor (dakika/saniye iki basamaklı), alınan: 07:00:0 "},
      {"07:\xC3\xA9:00",
       {},
       "'arrival_time' için [H]H:MM:SS bekleniyor (dakika/saniye iki basamaklı), alınan: 07:\xC3\xA9:00"},
      {"\xFF"
       "7:00:00",
       {},
       "'arrival_time' için [H]H:MM:SS bekleniyor (dakika/saniye iki basamaklı), alınan: \xFF"
       "7:00:00"},
      {"0700:0:0", {}, "'arrival_time' için [H]H:MM:SS bekleniyor (dakika/saniye iki basamaklı), alınan: 0700:0:0"},
      {"07:0::00", {}, "'arrival_time' için [H]H:MM:SS bekleniyor (dakika/saniye iki basamaklı), alınan: 07:0::00"},
      {"07:59:60", {}, "'arrival_time' dakika/saniye aralığı geçersiz: 07:59:60"},
      {"07:60:00", {}, "'arrival_time' dakika/saniye aralığı geçersiz: 07:60:00"},
      {"07:00:61", {}, "'arrival_time' dakika/saniye aralığı geçersiz: 07:00:61"},
      {"99999999999:00:00", {}, "'arrival_time' için HH:MM:SS bekleniyor, alınan: 99999999999:00:00"},
      {"4294967296:00:00", {}, "'arrival_time' için HH:MM:SS bekleniyor, alınan: 4294967296:00:00"},
  };
  for (const Case& c : cases) {
    auto parsed = parse_stop_time_hms(c.text, "arrival_time");
    if (c.seconds) {
      ASSERT_TRUE(parsed.has_value()) << c.text;
      EXPECT_EQ(parsed.value().total_seconds(), *c.seconds) << c.text;
    } else {
      ASSERT_TRUE(parsed.is_error()) << c.text;
      EXPECT_EQ(parsed.message(), c.message);
    }
  }
  EXPECT_TRUE(parse_stop_time_hms("", "arrival_time").is_none());
}

TEST(StopTimesRecord, StoredTimesAndMarkers) {
  const auto out = run_records(kBasicHeader, {"T1,25:30:00,,S1,1", "T1,abc,7:05:00,S1,2",
                                              "T1,1193046:28:13,1193046:28:14,S1,3", "T1,99999:00:00,,S1,4"});
  ASSERT_EQ(out.index.rows.size(), 4u);
  const auto& r = out.index.rows;
  EXPECT_EQ(r[0].arrival_time, 91800u);
  EXPECT_EQ(r[0].departure_time, k2::common::kTimeAbsent);
  EXPECT_EQ(r[1].arrival_time, k2::common::kTimeUnparsable);
  EXPECT_EQ(r[1].departure_time, 25500u);
  // A real time never turns into a marker: past the last value below them it stays at that value.
  EXPECT_EQ(r[2].arrival_time, 4294967293u);
  EXPECT_EQ(r[2].departure_time, 4294967293u);
  EXPECT_EQ(r[3].arrival_time, 359996400u);
  const Strings expected = {"STM_034 field=departure_time observed=- expected=dolu line=2",
                            "STM_003 field=arrival_time observed=abc expected=HH:MM:SS line=3",
                            "STM_034 field=departure_time observed=- expected=dolu line=5"};
  Strings got;
  for (const Notice& n : out.notices)
    if (n.rule_id != "STM_048") got.push_back(brief(n));
  EXPECT_EQ(got, expected);
}

// ---- record checks ----

TEST(StopTimesRecord, Findings) {
  const Strings h = {"trip_id",       "arrival_time",       "departure_time",
                     "stop_id",       "stop_sequence",      "pickup_type",
                     "drop_off_type", "continuous_pickup",  "continuous_drop_off",
                     "timepoint",     "shape_dist_traveled"};
  struct Case {
    Strings fields;
    Strings expected;
  };
  const Case cases[] = {
      {{"T1", "08:00:00", "08:00:00", "S1", "1", "0", "1", "1", "1", "1", "0.5"}, {}},
      {{"", "08:00:00", "08:00:00", "S1", "1", "", "", "", "", "", ""},
       {"STM_046 field=trip_id observed= expected=- line=2"}},
      {{"T1", "08:00:00", "08:00:00", "", "", "", "", "", "", "", ""},
       {"STM_005 field=stop_sequence observed= expected=- line=2",
        "STM_006 field=stop_id observed= expected=- line=2"}},
      {{"T1", "08:00:00", "08:00:00", "S1", "1.5", "", "", "", "", "", ""},
       {"STM_005 field=stop_sequence observed=1.5 expected=- line=2"}},
      {{"T1", "08:00:00", "08:00:00", "S1", "-1", "", "", "", "", "", ""},
       {"STM_005 field=stop_sequence observed=-1 expected=- line=2"}},
      {{"T1", "08:00:00", "08:00:00", "S1", "+5", "7", "x", "4", "+07", "", ""},
       {"STM_009 field=pickup_type observed=7 expected=0-3 line=2",
        "STM_010 field=drop_off_type observed=x expected=0-3 line=2",
        "STM_018 field=continuous_pickup observed=4 expected=0-3 line=2",
        "STM_019 field=continuous_drop_off observed=7 expected=0-3 line=2"}},
      {{"T1", "", "", "S1", "1", "", "", "", "", "1", ""},
       {"STM_047 field=arrival_time|departure_time observed= expected=dolu line=2"}},
      {{"T1", "abc", "", "S1", "1", "", "", "", "", "1", ""},
       {"STM_003 field=arrival_time observed=abc expected=HH:MM:SS line=2",
        "STM_047 field=departure_time observed= expected=dolu line=2"}},
      {{"T1", "", "08:00:00", "S1", "1", "", "", "", "", "0", ""},
       {"STM_034 field=arrival_time observed=- expected=dolu line=2"}},
      {{"T1", "08:00:00", "", "S1", "1", "", "", "", "", "2", ""},
       {"STM_022 field=timepoint observed=2 expected=0 or 1 line=2",
        "STM_034 field=departure_time observed=- expected=dolu line=2"}},
      {{"T1", "08:00:00", "08:00:00", "S1", "1", "", "", "", "", "yes", ""},
       {"STM_022 field=timepoint observed=yes expected=0 or 1 line=2"}},
      {{"T1", "08:00:00", "08:00:00", "S1", "1", "", "", "", "", "", "-0.5"},
       {"STM_030 field=shape_dist_traveled observed=-0.5 expected=>= 0 line=2"}},
      {{"T1", "08:00:00", "08:00:00", "S1", "1", "", "", "", "", "", "-1e-7"},
       {"STM_030 field=shape_dist_traveled observed=-0.0000001 expected=>= 0 line=2"}},
      {{"T1", "08:00:00", "08:00:00", "S1", "1", "", "", "", "", "", "-inf"},
       {"STM_030 field=shape_dist_traveled observed=-inf expected=>= 0 line=2"}},
      {{"T1", "08:00:00", "08:00:00", "S1", "1", "", "", "", "", "", "abc"},
       {"STM_030 field=shape_dist_traveled observed=abc expected=>= 0 line=2"}},
      {{"T1", "08:00:00", "08:00:00", "S1", "1", "", "", "", "", "", "-0"}, {}},
      {{"T1", "08:00:00", "08:00:00", "S1", "1", "", "", "", "", "", "nan"}, {}},
      // The whole record repeats the header, padded: dropped.
      {{" trip_id", "arrival_time ", "departure_time", "stop_id", "stop_sequence", "pickup_type", "drop_off_type",
        "continuous_pickup", "continuous_drop_off", "timepoint", "shape_dist_traveled"},
       {"ARC_034 field=- observed=- expected=- line=2"}},
      {{"", " ", "", "", "", "", "", "", "", "", ""}, {"ARC_018 field=- observed=- expected=- line=2"}},
      {{""},
       {"ARC_012 field=- observed=1 columns (expected 11) expected=- line=2",
        "ARC_018 field=- observed=- expected=- line=2"}},
      {{"T1", "08:00:00", "08:00:00", "S\x01", "1", "", "", "", "", "", "", "\t"},
       {"ARC_012 field=- observed=12 columns (expected 11) expected=- line=2",
        "ARC_021 field=- observed=U+0001 expected=- line=2", "ARC_030 field=- observed=U+0009 expected=- line=2"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(briefs(row_notices(h, c.fields)), c.expected) << ::testing::PrintToString(c.fields);
  }
}

TEST(StopTimesRecord, NoticeTexts) {
  const Strings h = {"trip_id",       "arrival_time", "departure_time", "stop_id",
                     "stop_sequence", "pickup_type",  "timepoint"};
  auto one = [&](Strings fields) {
    auto n = row_notices(h, fields);
    EXPECT_EQ(n.size(), 1u) << ::testing::PrintToString(fields);
    return n.empty() ? Notice{} : n.front();
  };
  Notice n = one({"T1", "08:00:00", "08:00:00", "S1", "1", "7", ""});
  EXPECT_EQ(n.message, "pickup_type 0, 1, 2 veya 3 olmalıdır.");
  EXPECT_EQ(n.entity_type, EntityType::Trip);
  EXPECT_EQ(n.entity_id, "T1");
  EXPECT_EQ(n.scope_key, "T1");
  n = one({"T1", "08:00:00", "08:00:00", "S1", "1", "x", ""});
  EXPECT_EQ(n.message, "'pickup_type' için u32 bekleniyor, alınan: x");
  n = one({"T1", "", "", "S1", "1", "", "1"});
  EXPECT_EQ(n.message,
            "trip_id 'T1' satırında timepoint=1 (kesin zaman noktası) ama arrival_time ve departure_time eksik.");
  EXPECT_EQ(n.details, (Details{{"message_variant", "missing_both"}}));
  n = one({"T1", "", "08:00:00", "S1", "1", "", ""});
  EXPECT_EQ(n.message, "trip_id 'T1' satırında departure_time tanımlı ama arrival_time eksik.");
  n = one({"", "08:00:00", "08:00:00", "S1", "1", "", ""});
  EXPECT_EQ(n.message, "trip_id zorunludur.");
  EXPECT_FALSE(n.entity_id.has_value());
  n = one({"T1", "08:00:00", "08:00:00", "", "1", "", ""});
  EXPECT_EQ(n.entity_type, EntityType::Stop);
  EXPECT_EQ(n.entity_id, "T1");
  n = one({"T1", "08:00:00", "08:00:00", "S1", "1", "", "2"});
  EXPECT_EQ(n.message, "timepoint 0 veya 1 olmalıdır.");
  EXPECT_FALSE(n.scope_key.has_value());
  // Fewer fields: INFO, and the record goes on with the missing columns empty.
  auto short_row = row_notices(h, {"T1", "08:00:00", "08:00:00", "S1", "1", ""});
  ASSERT_EQ(short_row.size(), 1u);
  EXPECT_EQ(short_row[0].severity, Severity::Info);
  EXPECT_EQ(short_row[0].message,
            "'stop_times.txt' 2. satırda sondaki 1 isteğe bağlı alan atlanmış (6 sütun, başlık: 7).");
  auto long_row = row_notices(h, {"T1", "08:00:00", "08:00:00", "S1", "1", "", "", "x"});
  ASSERT_NOTICES_UP_TO(long_row, 1);
  EXPECT_EQ(long_row[0].severity, Severity::Critical);
}

TEST(StopTimesRecord, CharacterScansOncePerChunk) {
  const Strings h = {"trip_id", "stop_id", "stop_sequence"};
  struct Case {
    Strings records;
    Strings observed;
  };
  const Case cases[] = {
      {{"T1,S\x07,1", "T1,S\x01,2"}, {"U+0007"}},
      {{"T1,\xC3\xA9\xC2\xA0\xC2\x85\xE2\x80\x8B,1", "T1,\xC2\x80\x0B\x0C,2"}, {}},
      {{"T1,\xEE\x80\x80,1"}, {"U+E000"}},
      {{"T1,\xEF\xA3\xBF,1"}, {"U+F8FF"}},
      {{"T1,\xEF\xA4\x80,1"}, {}},
      {{"T1,\xEF\xBF\xBD,1"}, {"U+FFFD"}},
      {{"T1,\xFF,1"}, {"U+FFFD"}},  // not UTF-8: read with a replacement character
      {{"T1,\"a\nb\",1", "T1,\"c\rd\",2"}, {"U+000A"}},
      {{"T1,\"a\tb\",1"}, {"U+0009"}},
  };
  for (const Case& c : cases) {
    Strings observed;
    for (const Notice& n : run_records(h, c.records).notices)
      if (n.rule_id == "ARC_021" || n.rule_id == "ARC_030") observed.push_back(*n.observed_value);
    EXPECT_EQ(observed, c.observed) << ::testing::PrintToString(c.records);
  }
  const auto lf = run_records(h, {"T1,\"a\nb\",1"});
  ASSERT_EQ(lf.notices.size(), 1u);
  EXPECT_EQ(lf.notices[0].message,
            "'stop_times.txt' dosyasında bir alan değeri satır sonu (LF) karakteri içeriyor (U+000A).");
}

TEST(StopTimesRecord, StopSequenceOrder) {
  const Strings h = {"trip_id", "stop_id", "stop_sequence"};
  auto order = [&](const Strings& records) {
    Strings out;
    for (const Notice& n : run_records(h, records).notices)
      if (n.rule_id == "STM_036")
        out.push_back(*n.observed_value + " " + *n.expected_value + " " + std::to_string(*n.line));
    return out;
  };
  EXPECT_EQ(order({"T1,S1,1", "T1,S2,2", "T1,S3,2"}), (Strings{"2 @ 'S3' > 2 @ 'S2' 4"}));
  EXPECT_EQ(order({"T1,S1,3", "T1,S2,1", "T1,S3,2"}), (Strings{"1 @ 'S2' > 3 @ 'S1' 3"}));
  EXPECT_EQ(order({"T1,S1,1", "T1,S2,", "T1,S3,2"}), Strings{});
  EXPECT_EQ(order({"T1,S1,1", "T2,S1,1", "T1,S2,1"}), (Strings{"1 @ 'S2' > 1 @ 'S1' 4"}));
  // Records without a trip_id follow the order together.
  EXPECT_EQ(order({",S1,2", ",S2,1"}), (Strings{"1 @ 'S2' > 2 @ 'S1' 3"}));

  const auto out = run_records(h, {"T1,S1,1", "T1,S2,2", "T1,S3,2"});
  const Notice* n = nullptr;
  for (const Notice& x : out.notices)
    if (x.rule_id == "STM_036") n = &x;
  ASSERT_TRUE(n);
  EXPECT_EQ(n->message,
            "'T1' seferinde stop_times satır sırası artmıyor: 'S3' durağı da bir önceki 'S2' durağıyla AYNI "
            "stop_sequence (2) değerini taşıyor. Değerler sefer boyunca artmalıdır.");
  EXPECT_EQ(n->details, (Details{{"curr_seq", "2"}, {"curr_stop", "S3"}, {"prev_seq", "2"}, {"prev_stop", "S2"}}));
  ASSERT_EQ(out.index.unsorted_seq.size(), 1u);
  EXPECT_EQ(out.index.unsorted_seq[0].line, 4u);
}

TEST(StopTimesRecord, FlexibleServiceFields) {
  const Strings h = {"trip_id",
                     "arrival_time",
                     "departure_time",
                     "stop_id",
                     "stop_sequence",
                     "pickup_type",
                     "drop_off_type",
                     "continuous_pickup",
                     "start_pickup_drop_off_window",
                     "end_pickup_drop_off_window",
                     "location_id",
                     "location_group_id",
                     "pickup_booking_rule_id",
                     "drop_off_booking_rule_id",
                     "stop_headsign"};
  struct Case {
    Strings fields;
    Strings expected;
    bool booking = false;
  };
  const Case cases[] = {
      {{"T1", "", "", "", "1", "2", "2", "", "10:00:00", "11:00:00", "Z1", "", "B1", "", ""}, {}},
      {{"T1", "", "", "", "1", "", "2", "", "10:00:00", "11:00:00", "Z1", "", "B1", "", ""},
       {"STM_051 field=pickup_type observed=(boş → örtük 0) expected=1 or 2 line=2"}},
      {{"T1", "", "", "", "1", "3", "0", "2", "10:00:00", "11:00:00", "Z1", "", "B1", "", ""},
       {"STM_051 field=pickup_type observed=3 expected=1 or 2 line=2",
        "STM_052 field=drop_off_type observed=0 expected=1 or 2 line=2",
        "STM_054 field=continuous_pickup observed=2 expected=1 or empty line=2"}},
      {{"T1", "", "", "", "1", "2", "3", "1", "10:00:00", "11:00:00", "Z1", "", "B1", "", ""}, {}},
      {{"T1", "08:00:00", "", "", "1", "2", "2", "", "10:00:00", "09:30:00", "Z1", "", "B1", "", ""},
       {"STM_034 field=departure_time observed=- expected=dolu line=2",
        "STM_037 field=arrival_time observed=08:00:00 expected=(boş) line=2",
        "STM_038 field=start_pickup_drop_off_window observed=10:00:00 >= 09:30:00 expected=- line=2"}},
      {{"T1", "", "08:00:00", "", "1", "2", "2", "", "10:00:00", "10:00:00", "Z1", "", "B1", "", ""},
       {"STM_034 field=arrival_time observed=- expected=dolu line=2",
        "STM_037 field=arrival_time observed= expected=(boş) line=2",
        "STM_038 field=start_pickup_drop_off_window observed=10:00:00 >= 10:00:00 expected=- line=2"}},
      {{"T1", "abc", "", "", "1", "2", "2", "", "9:00:00", "10:00:00", "Z1", "", "B1", "", ""},
       {"STM_003 field=arrival_time observed=abc expected=HH:MM:SS line=2",
        "STM_034 field=departure_time observed=- expected=dolu line=2"}},
      {{"T1", "", "", "", "1", "2", "2", "", "08:00", "11:00:00", "Z1", "", "B1", "", ""},
       {"STM_058 field=start_pickup_drop_off_window observed=08:00 expected=HH:MM:SS line=2"}},
      {{"T1", "", "", "", "1", "2", "2", "", "", "", "Z1", "", "", "", ""},
       {"STM_039 field=start_pickup_drop_off_window observed=- expected=HH:MM:SS line=2"}},
      {{"T1", "", "", "", "1", "2", "2", "", "10:00:00", "", "", "G1", "B1", "", ""},
       {"STM_039 field=end_pickup_drop_off_window observed=- expected=HH:MM:SS line=2"}},
      {{"T1", "", "", "", "1", "2", "2", "", "10:00:00", "11:00:00", "Z1", "", "", "", ""},
       {"STM_040 field=pickup_booking_rule_id observed=- expected=- line=2"}},
      {{"T1", "", "", "", "1", "2", "2", "", "10:00:00", "11:00:00", "Z1", "", " ", "", ""}, {}},
      {{"T1", "", "", "S1", "1", "0", "", "", "", "", "Z1", "", "", "", ""},
       {"STM_039 field=start_pickup_drop_off_window observed=- expected=HH:MM:SS line=2",
        "STM_041 field=stop_id|location_id|location_group_id observed=Z1 expected=(boş) line=2"}},
      {{"T1", "", "", "S1", "1", "", "", "", "10:00:00", "11:00:00", "", "G1", "B1", "", ""},
       {"STM_051 field=pickup_type observed=(boş → örtük 0) expected=1 or 2 line=2",
        "STM_052 field=drop_off_type observed=(boş → örtük 0) expected=1 or 2 line=2",
        "STM_041 field=stop_id|location_id|location_group_id observed=G1 expected=(boş) line=2"}},
      {{"T1", "08:00:00", "08:00:00", "S1", "1", "", "", "", "", "", "", "", "", "", "A_B*C"},
       {"STM_042 field=stop_headsign observed='_' karakteri içeriyor expected=- line=2"}},
      {{"T1", "08:00:00", "08:00:00", "S1", "1", "", "", "", "", "", "", "", "", "", "A+B#C/D"}, {}},
      {{"T1", "08:00:00", "08:00:00", "S1", "1", " 2 ", "2", "", "", "", "", "", "", "", ""},
       {"STM_059 field=pickup_booking_rule_id observed=- expected=- line=2"},
       true},
      {{"T1", "08:00:00", "08:00:00", "S1", "1", "02", "2", "", "", "", "", "", "", "", ""},
       {"STM_059 field=drop_off_booking_rule_id observed=- expected=- line=2"},
       true},
      {{"T1", "08:00:00", "08:00:00", "S1", "1", "2", "2", "", "", "", "", "", "", "", ""}, {}, false},
      {{"T1", "", "", "", "1", "2", "2", "", "10:00:00", "11:00:00", "Z1", "", "", "", ""},
       {"STM_059 field=pickup_booking_rule_id observed=- expected=- line=2",
        "STM_040 field=pickup_booking_rule_id observed=- expected=- line=2"},
       true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(briefs(row_notices(h, c.fields, c.booking)), c.expected) << ::testing::PrintToString(c.fields);
  }

  auto message_of = [&](Strings fields, bool booking = false) {
    auto n = row_notices(h, fields, booking);
    return n.empty() ? std::string() : n.back().message;
  };
  EXPECT_EQ(
      message_of({"T1", "", "", "", "1", "", "2", "", "10:00:00", "11:00:00", "Z1", "", "B1", "", ""}),
      "trip_id 'T1' Flex penceresi tanımlı iken pickup_type=0 yasaktır. Alan boş bırakılmış; spec boş değeri 0 sayar.");
  EXPECT_EQ(message_of({"T1", "08:00:00", "08:00:00", "S1", "1", "2", "2", "", "", "", "", "", "", "", ""}, true),
            "trip_id 'T1' pickup_type=2 (telefonla rezervasyon) ama pickup_booking_rule_id eksik.");
  EXPECT_EQ(message_of({"T1", "08:00:00", "08:00:00", "S1", "1", "", "", "", "", "", "", "", "", "", "A_B*C"}),
            "stop_headsign 'A_B*C' Google Transit tarafından desteklenmeyen karakter içeriyor: '_'.");
  EXPECT_EQ(message_of({"", "", "", "", "1", "2", "2", "", "", "", "Z1", "", "", "", ""}),
            "trip_id '' location_id/group_id tanımlı ama start_pickup_drop_off_window eksik.");

  // Without any of the six columns, none of their findings and no record.
  const Strings plain = {"trip_id", "arrival_time", "departure_time", "stop_id", "stop_sequence", "pickup_type"};
  StopTimesChunkResult chunk;
  EXPECT_EQ(briefs(row_notices(plain, {"T1", "08:00:00", "08:00:00", "S1", "1", "0"}, false, &chunk)), Strings{});
  EXPECT_TRUE(chunk.flex_rows.empty());
}

TEST(StopTimesRecord, FlexRecordsAndIntake) {
  const Strings h = {"trip_id",
                     "arrival_time",
                     "departure_time",
                     "stop_id",
                     "stop_sequence",
                     "pickup_type",
                     "drop_off_type",
                     "start_pickup_drop_off_window",
                     "end_pickup_drop_off_window",
                     "location_id",
                     "pickup_booking_rule_id",
                     "stop_headsign"};
  const auto out = run_records(h, {
                                      "T1,,,,1,2,1,08:00:00,09:00:00,Z1,B1,",
                                      "T1,,,,2,1,1,bad,,,,  ",
                                      "T1,08:00:00,08:00:00,S1,3,1,0,,,,, Centre ",
                                      ",,,S9,4,,,,,L2,,x",
                                  });
  const k2::StopTimesIndex& ix = out.index;
  EXPECT_EQ(ix.row_count, 4u);
  ASSERT_EQ(ix.rows.size(), 3u);
  ASSERT_EQ(ix.flex_rows.size(), 1u);
  const k2::StopTimeFlex& f = *ix.flex_rows.at(2);
  EXPECT_EQ(f.start_pickup_drop_off_window, (k2::HmsTime{8, 0, 0}));
  EXPECT_EQ(f.end_pickup_drop_off_window, (k2::HmsTime{9, 0, 0}));
  EXPECT_EQ(f.pickup_type, 2u);
  EXPECT_EQ(f.drop_off_type, 1u);
  EXPECT_EQ(f.location_id, "Z1");
  EXPECT_FALSE(f.location_group_id.has_value());
  EXPECT_EQ(f.pickup_booking_rule_id, "B1");
  EXPECT_EQ(ix.no_pickup_drop_off, (boost::unordered_flat_map<std::uint32_t, std::uint8_t>{{3, 3}, {4, 1}, {2, 2}}));
  // Held by place: the third row, line 4.
  EXPECT_EQ(ix.stop_headsigns.texts, (std::vector<k2::CompactString>{"", "Centre"}));
  EXPECT_EQ(ix.stop_headsigns.at(2), "Centre");
  EXPECT_EQ(ix.stop_headsigns.at(0), "");
  EXPECT_EQ(ix.stop_headsigns.at(1), "");
  EXPECT_TRUE(ix.has_headsign_column);
  // The record without a trip_id is counted and its stop interned, but it makes no row and names no stop.
  EXPECT_EQ(ix.stop_intern, (std::vector<k2::CompactString>{"S1", "S9"}));
  EXPECT_FALSE(ix.stop_id_set.contains("S9"));
  EXPECT_EQ(ix.stop_first_line.at("S1"), 4u);
  EXPECT_EQ(ix.rows[0].stop_index, k2::kNoStop);
  EXPECT_TRUE(ix.trip_ranges.contains("T1"));
  EXPECT_FALSE(ix.trip_ranges.contains(""));
}

// The plain reading of printable ASCII records, and of those with valid multi-byte characters (checked as the
// reader's are), hands over to the reader at the first record it cannot take, at whatever byte of a record and of
// its block of bytes that comes; the results are those of the reader alone, which takes the whole text when the
// first record already holds a quote.
TEST(StopTimesRecords, PlainReadingHandsOverToTheReader) {
  const Strings h = {"trip_id", "arrival_time", "departure_time", "stop_id", "stop_sequence", "pickup_type"};
  Strings records;
  for (int i = 0; i < 12; ++i) {
    records.push_back("T" + std::to_string(i % 3) + ",08:0" + std::to_string(i % 10) + ":00,08:0" +
                      std::to_string(i % 10) + ":30,S" + std::string(i % 5, 'x') + "," + std::to_string(i + 1) + "," +
                      std::to_string(i % 4));
  }
  const k1::ParsedTable table = table_of(h);
  const auto summary = [](const k2::StopTimesOutput& out) {
    Strings got;
    for (const auto& r : out.index.rows) {
      got.push_back(std::to_string(out.index.line(r)) + ":" + std::to_string(r.stop_index) + ":" +
                    std::to_string(r.arrival_time) + ":" + std::to_string(r.departure_time) + ":" +
                    std::to_string(r.stop_sequence));
    }
    for (const Notice& n : out.notices) got.push_back(full_text(n));
    return got;
  };
  for (const std::string odd : {"\"Sq\"", "S\tt", "S\xc3\xa9", "S\x7f", "S\x01", "S\r", "S\xc3", "S\xff\xc3\xa9",
                                "S\xc2\x85", "S\xee\x80\x80", "\xe3\x81\x82S", " S", "S ", "S\xe3\x80\x80"}) {
    for (std::size_t k = 0; k < records.size(); ++k) {
      for (const bool last_newline : {true, false}) {
        Strings changed = records;
        const std::size_t stop = changed[k].find(",S") + 1;
        changed[k].replace(stop, changed[k].find(',', stop) - stop, odd);
        Strings quoted = changed;
        quoted[0] = "\"" + quoted[0].substr(0, 2) + "\"" + quoted[0].substr(2);
        std::string plain = file_bytes(h, changed), whole = file_bytes(h, quoted);
        if (!last_newline) {
          plain.pop_back();
          whole.pop_back();
        }
        EXPECT_EQ(summary(run_bytes(table, plain)), summary(run_bytes(table, whole))) << k << " " << odd;
      }
    }
  }
}

// Each stop and trip is numbered by its whole id, whatever stop came before it, whatever the id's length: ids of 1
// to 20 bytes, each also with one byte changed at its start, middle or end, in trips whose patterns overlap.
TEST(StopTimesRecords, StopsAndTripsNumberedByTheirWholeIds) {
  const Strings h = {"trip_id", "stop_id", "stop_sequence"};
  Strings ids;
  for (std::size_t n = 1; n <= 20; ++n) {
    std::string id(n, 'a');
    for (std::size_t i = 0; i < n; ++i) id[i] = static_cast<char>('a' + i % 26);
    ids.push_back(id);
    for (const std::size_t at : {std::size_t{0}, n / 2, n - 1}) {
      std::string changed = id;
      changed[at] = 'Z';
      ids.push_back(changed);
    }
  }
  Strings records;
  std::vector<std::pair<std::string, std::string>> expected;  // trip and stop of each record
  for (std::size_t trip = 0; trip < ids.size(); ++trip) {
    for (std::size_t s = 0; s < 5; ++s) {
      const std::string& stop = ids[(trip / 2 + s * 3) % ids.size()];
      records.push_back(ids[trip] + "," + stop + "," + std::to_string(s + 1));
      expected.emplace_back(ids[trip], stop);
    }
  }
  const k1::ParsedTable table = table_of(h);
  const StopTimesColumns columns = find_stop_times_columns(table);
  std::string bytes = file_bytes({}, records);
  bytes.erase(0, 1);  // the header's line ending
  const StopTimesChunkResult chunk = parse_stop_times_chunk(columns, bytes, 2, false, UINT64_MAX);
  ASSERT_EQ(chunk.rows.size(), expected.size());
  std::size_t i = 0;
  for (const std::uint32_t trip : chunk.row_trips) {
    EXPECT_EQ(std::string(chunk.trips[trip].trip_id), expected[i].first) << i;
    EXPECT_EQ(std::string(interned_stop_id(chunk.stop_intern, chunk.rows[i].stop_index)), expected[i].second) << i;
    ++i;
  }
  EXPECT_EQ(std::set<std::string>(chunk.stop_intern.begin(), chunk.stop_intern.end()).size(), chunk.stop_intern.size());
  std::set<std::string> trips;
  for (const TripEntry& t : chunk.trips) trips.insert(t.trip_id);
  EXPECT_EQ(trips.size(), chunk.trips.size());
}

// A chunk builds the field-count findings of a form only as far as the examples of their aggregate and counts the
// rest on the last one built, and counts a trip's findings of a field without times on the first of their run:
// chunks read side by side then hold a few notices, as one read of the file does, rather than one a row. Cut into
// two chunks and merged, every finding is still counted.
TEST(StopTimesRecords, RowFloodsCountedOnTheFindingsBuilt) {
  const Strings h = {"trip_id",       "arrival_time", "departure_time", "stop_id",
                     "stop_sequence", "timepoint",    "pickup_type"};
  const k1::ParsedTable table = table_of(h);
  const StopTimesColumns columns = find_stop_times_columns(table);
  Strings records;  // one cell short, without times at a timepoint
  for (int t = 0; t < 3; ++t) {
    for (int s = 1; s <= 10; ++s) records.push_back(fmt::format("T{},,,S{},{},1", t, s, s));
  }
  records.push_back("T3,08:00:00,08:00:00,S1,1,0,0,x");                // one cell more
  using Built = std::vector<std::pair<std::uint64_t, std::uint64_t>>;  // line and findings counted on it
  const auto built = [](const std::vector<Notice>& list, std::string_view rule, Severity severity) {
    Built out;
    for (const Notice& n : list) {
      if (n.rule_id == rule && n.severity == severity) out.emplace_back(*n.line, n.folded);
    }
    return out;
  };
  const auto text = [&](std::size_t from, std::size_t to) {
    std::string out;
    for (std::size_t i = from; i < to; ++i) out += records[i] + "\n";
    return out;
  };
  const StopTimesChunkResult whole = parse_stop_times_chunk(columns, text(0, records.size()), 2, false, UINT64_MAX);
  const std::vector<Notice>& list = whole.findings->list();
  EXPECT_EQ(built(list, "ARC_012", Severity::Info), (Built{{2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 25}}));
  EXPECT_EQ(built(list, "ARC_012", Severity::Critical), (Built{{32, 0}}));
  EXPECT_EQ(built(list, "STM_047", Severity::Critical), (Built{{2, 9}, {12, 9}, {22, 9}}));
  EXPECT_EQ(whole.findings->count(), 61u);  // every finding numbered, built or counted

  std::vector<StopTimesChunkResult> chunks;
  chunks.push_back(parse_stop_times_chunk(columns, text(0, 15), 2, false, UINT64_MAX));
  chunks.push_back(parse_stop_times_chunk(columns, text(15, records.size()), 17, false, UINT64_MAX));
  const StopTimesChunkResult merged = merge_stop_times_chunks(std::move(chunks), "stop_times.txt", false);
  EXPECT_EQ(built(merged.findings->list(), "ARC_012", Severity::Info),
            (Built{{2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 10}, {17, 0}, {18, 0}, {19, 0}, {20, 0}, {21, 10}}));
  EXPECT_EQ(built(merged.findings->list(), "STM_047", Severity::Critical), (Built{{2, 9}, {12, 4}, {17, 4}, {22, 9}}));
  EXPECT_EQ(merged.findings->count(), 61u);
}

// ---- finishing phases ----

TEST(StopTimesFinish, RowsOrderedByTripAndSequence) {
  const Strings h = {"trip_id", "stop_id", "stop_sequence", "shape_dist_traveled"};
  const auto out = run_records(h, {"B,S1,2,", "A,S2,3,", "B,S3,1,", "A,S4,1,", "C,,,", "A,S5,3,", "A,S6,,"});
  const k2::StopTimesIndex& ix = out.index;
  std::vector<std::uint32_t> lines;
  for (const auto& r : ix.rows) lines.push_back(ix.line(r));
  // B first (first seen), then A, then C; equal sequences keep file order, a missing one sorts last.
  EXPECT_EQ(lines, (std::vector<std::uint32_t>{4, 2, 5, 3, 7, 8, 6}));
  EXPECT_EQ(ix.trip_ranges.at("B"), (k2::TripRange{0, 2}));
  EXPECT_EQ(ix.trip_ranges.at("A"), (k2::TripRange{2, 6}));
  EXPECT_EQ(ix.trip_ranges.at("C"), (k2::TripRange{6, 7}));
  EXPECT_EQ(ix.trip_ranges.at("A").first_line, 3u);
  EXPECT_TRUE(ix.trip_ids().contains("C"));
  Strings dup;
  for (const Notice& n : out.notices)
    if (n.rule_id == "STM_032") dup.push_back(brief(n));
  EXPECT_EQ(dup, (Strings{"STM_032 field=stop_sequence observed=3 expected=- line=7"}));
}

// The trips of the rows are held as runs while a trip's rows follow each other, row by row once they change too
// often; both read back the same, appended with or without a renumbering.
TEST(StopTimesRowTrips, RunsAndRowsReadAlike) {
  std::vector<std::uint32_t> grouped, interleaved;
  for (std::uint32_t i = 0; i < 3000; ++i) {
    grouped.push_back(i / 100);
    interleaved.push_back(i % 2);
  }
  for (const std::vector<std::uint32_t>* trips : {&grouped, &interleaved}) {
    RowTrips rows;
    for (std::uint32_t t : *trips) rows.push_back(t);
    EXPECT_EQ(std::vector<std::uint32_t>(rows.begin(), rows.end()), *trips);
    std::size_t covered = 0;
    rows.each_run([&](std::uint32_t, std::size_t from, std::size_t to) {
      EXPECT_EQ(from, covered);
      covered = to;
    });
    EXPECT_EQ(covered, trips->size());
    RowTrips twice = rows;
    twice.append(rows, {1, 2});  // trips 0 and 1 renumbered, the others kept
    std::vector<std::uint32_t> expected = *trips;
    for (std::uint32_t t : *trips) expected.push_back(t < 2 ? t + 1 : t);
    EXPECT_EQ(std::vector<std::uint32_t>(twice.begin(), twice.end()), expected);
  }
}

// A file that takes its trips in turn row by row is sorted into them as one written trip by trip.
TEST(StopTimesFinish, InterleavedTripsSortedIntoTheirRanges) {
  std::vector<std::string> records;
  for (int i = 0; i < 3000; ++i) records.push_back(std::string(i % 2 ? "B" : "A") + ",S1," + std::to_string(i / 2));
  const auto out = run_records({"trip_id", "stop_id", "stop_sequence"}, records);
  EXPECT_EQ(out.index.trip_ranges.at("A"), (k2::TripRange{0, 1500}));
  EXPECT_EQ(out.index.trip_ranges.at("B"), (k2::TripRange{1500, 3000}));
  EXPECT_EQ(out.index.line(1499), 3000u);
  EXPECT_EQ(out.index.line(1500), 3u);
}

// Rows already grouped by trip are left in place unless a trip's sequences fall; either way the order is the one
// of trip, stop_sequence and file position.
TEST(StopTimesFinish, RowsGroupedByTripKeepOrGainTheirOrder) {
  const Strings h = {"trip_id", "stop_id", "stop_sequence"};
  const struct {
    std::vector<std::string> records;
    std::vector<std::uint32_t> lines;
  } cases[] = {
      {{"A,S1,1", "A,S2,2", "A,S3,2", "B,S1,1", "B,S2,"}, {2, 3, 4, 5, 6}},
      {{"A,S1,1", "A,S2,3", "A,S3,2", "B,S1,1", "B,S2,"}, {2, 4, 3, 5, 6}},
      {{"A,S1,1", "B,S1,2", "B,S2,1", "A,S2,2"}, {2, 5, 4, 3}},
  };
  for (const auto& c : cases) {
    const auto out = run_records(h, c.records);
    std::vector<std::uint32_t> lines;
    for (const auto& r : out.index.rows) lines.push_back(out.index.line(r));
    EXPECT_EQ(lines, c.lines) << c.records[1];
    EXPECT_EQ(out.index.trip_ranges.at("B").end, c.records.size());
  }
}

TEST(StopTimesFinish, DistancesAndDuplicates) {
  const Strings h = {"trip_id", "stop_id", "stop_sequence", "shape_dist_traveled"};
  const auto out = run_records(h, {"T,S1,1,5.0", "T,S2,2,5.0", "T,S3,3,", "T,S4,4,1", "T,S5,5,0.125", "T,S6,5,3",
                                   "T,S7,5,12.5", "U,S1,1,", "U,S2,1,"});
  Strings got;
  for (const Notice& n : out.notices)
    if (n.rule_id == "STM_032" || n.rule_id == "STM_056") got.push_back(brief(n));
  EXPECT_EQ(got, (Strings{"STM_032 field=stop_sequence observed=5 expected=- line=7",
                          "STM_032 field=stop_sequence observed=5 expected=- line=8",
                          "STM_032 field=stop_sequence observed=1 expected=- line=10",
                          "STM_056 field=shape_dist_traveled observed=5 expected=> 5 line=3",
                          "STM_056 field=shape_dist_traveled observed=0.125 expected=> 1 line=6"}));
  for (const Notice& n : out.notices) {
    if (n.rule_id == "STM_056" && n.line == 6u) {
      EXPECT_EQ(n.message,
                "'T' seferinde shape_dist_traveled artmıyor: stop_sequence 5 değeri 0.125, önceki durakta 1. "
                "Değerler stop_sequence boyunca artmalıdır.");
      EXPECT_EQ(n.details, (Details{{"affected_rows", "1"}, {"example_trips", "T"}}));
    }
  }
}

// Distances stay with their rows through the merge of pieces and the sort into trip order, and none are kept
// when no row has a usable one.
TEST(StopTimesFinish, DistancesFollowTheirRows) {
  const Strings h = {"trip_id", "stop_id", "stop_sequence", "shape_dist_traveled"};
  // Each trip's rows come in falling stop_sequence order; a row's distance is its line, every seventh left empty.
  Strings records;
  for (int trip = 0; records.size() < 120000; ++trip) {
    for (int seq = 5; seq >= 1; --seq) {
      const std::size_t line = records.size() + 2;
      const std::string dist = line % 7 == 0 ? "" : std::to_string(line);
      records.push_back("T" + std::to_string(trip) + ",S_long_enough_for_pieces," + std::to_string(seq) + "," + dist);
    }
  }
  const k1::ParsedTable table = table_of(h);
  const std::string bytes = file_bytes(h, records);
  ASSERT_GT(plan_stop_times_chunks(bytes, 4, 0).size(), 1u);
  for (std::size_t processors : {1u, 4u}) {
    const auto out = run_bytes(table, bytes, processors);
    const k2::StopTimesIndex& ix = out.index;
    ASSERT_EQ(ix.rows.size(), records.size()) << processors;
    EXPECT_EQ(ix.rows[0].stop_sequence, 1u) << processors;
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < ix.rows.size(); ++i) {
      const std::uint32_t line = ix.line(i);
      const float d = ix.shape_dist(ix.rows[i]);
      wrong += line % 7 == 0 ? !std::isnan(d) : d != static_cast<float>(line);
    }
    EXPECT_EQ(wrong, 0u) << processors;
  }
  for (const Strings& dists : {Strings{"", ""}, Strings{"x", ""}}) {
    const auto out = run_records(h, {"T,S1,2," + dists[0], "T,S2,1," + dists[1]});
    EXPECT_TRUE(out.index.shape_dists.empty()) << dists[0];
    EXPECT_TRUE(std::isnan(out.index.shape_dist(out.index.rows[1])));
  }
  const auto without = run_records({"trip_id", "stop_id", "stop_sequence"}, {"T,S1,1", "T,S2,2"});
  EXPECT_TRUE(without.index.shape_dists.empty());
  // A row that is not one of the index's has no place there.
  const k2::StopTimeRow stray;
  EXPECT_THROW((void)without.index.shape_dist(stray), InvariantError);
}

TEST(StopTimesFinish, AggregationFromFiftyOne) {
  const Strings h = {"trip_id", "stop_id", "stop_sequence", "continuous_pickup"};
  for (int count : {50, 51}) {
    Strings records;
    for (int i = 0; i < count; ++i) records.push_back("T" + std::to_string(i % 7) + ",S,1" + std::to_string(i) + ",9");
    const auto out = run_records(h, records);
    std::vector<const Notice*> found;
    for (const Notice& n : out.notices)
      if (n.rule_id == "STM_018") found.push_back(&n);
    if (count == 50) {
      EXPECT_EQ(found.size(), 50u);
      continue;
    }
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0]->entity_type, EntityType::Feed);
    EXPECT_EQ(found[0]->observed_value, "51");
    EXPECT_EQ(
        found[0]->message,
        "51 stop_times satırında continuous_pickup alanı 0-3 dışında — aynı enum ihlali yüksek hacimde tekrarlanıyor.");
    EXPECT_EQ(found[0]->details, (Details{{"affected_rows", "51"}, {"example_trips", "T0, T1, T2, T3, T4"}}));
  }
  // Past the fiftieth finding of a piece only its trip id is kept: the smallest trips come last here, and in pieces.
  Strings late;
  for (int i = 199999; i >= 0; --i) late.push_back("U" + std::to_string(i) + ",S_long_enough_for_pieces,1,x");
  const k1::ParsedTable table = table_of(h);
  const std::string bytes = file_bytes(h, late);
  ASSERT_GT(plan_stop_times_chunks(bytes, 4, 0).size(), 1u);
  for (std::size_t processors : {1u, 4u}) {
    std::vector<const Notice*> found;
    const auto out = run_bytes(table, bytes, processors);
    for (const Notice& n : out.notices)
      if (n.rule_id == "STM_018") found.push_back(&n);
    ASSERT_EQ(found.size(), 1u) << processors;
    EXPECT_EQ(found[0]->details, (Details{{"affected_rows", "200000"}, {"example_trips", "U0, U1, U10, U100, U1000"}}))
        << processors;
  }
  std::vector<Notice> collected(51);
  std::vector<Notice> notices;
  NoticeSink findings(k2::common::kK2Findings, notices, "stop_times.txt");
  aggregate_enum_violations(collected, notices, findings, "STM_056", "shape_dist_traveled", "STM_056.summary");
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].details, (Details{{"affected_rows", "51"}}));
}

TEST(StopTimesFinish, AfterMidnightTimes) {
  const Strings h = {"trip_id", "arrival_time", "departure_time", "stop_id", "stop_sequence"};
  const auto out = run_records(h, {"T,23:50:00,23:50:00,S1,1", "T,00:10:00,00:10:00,S2,2", "T,00:20:00,00:20:00,,3",
                                   "U,10:00:00,10:00:00,S1,1", "U,04:00:01,04:00:01,S2,2", "X,10:00:00,10:00:00,S1,1",
                                   "X,04:00:00,04:00:00,S2,2", "W,23:59:00,00:01:00,S3,1", "Y,10:00:00,09:00:00,S4,1",
                                   "V,06:00:00,06:00:00,S1,1", "V,abc,,S1,2", "V,00:00:00,00:00:00,,3"});
  Strings got;
  for (const Notice& n : out.notices)
    if (n.rule_id == "STM_048" || n.rule_id == "STM_049") got.push_back(brief(n));
  // A drop of six hours exactly counts, one second less does not; an unreadable arrival is passed over.
  EXPECT_EQ(got, (Strings{"STM_048 field=arrival_time observed=00:10:00 expected=24:10:00 line=3",
                          "STM_048 field=arrival_time observed=04:00:00 expected=28:00:00 line=8",
                          "STM_048 field=arrival_time observed=00:00:00 expected=24:00:00 line=13",
                          "STM_049 field=departure_time observed=00:01:00 expected=24:01:00 line=9"}));
  for (const Notice& n : out.notices) {
    if (n.rule_id == "STM_048" && n.line == 3u) {
      EXPECT_EQ(n.message,
                "'T' trip'inde 3 satırında arrival_time değeri 00:10:00 olarak yazılmış; önceki saat "
                "23:50:00. GTFS servis günü için 24:10:00 kullanılmalıdır.");
      EXPECT_EQ(n.details, (Details{{"expected_time", "24:10:00"},
                                    {"observed_time", "00:10:00"},
                                    {"previous_time", "23:50:00"},
                                    {"stop_id", "S2"},
                                    {"trip_id", "T"}}));
    }
    if (n.rule_id == "STM_048" && n.line == 13u) {
      EXPECT_EQ(n.details->at("stop_id"), "");
    }
  }
  EXPECT_EQ(time_text(378000), "105:00:00");
}

TEST(StopTimesFinish, FileLevelFindings) {
  const Strings h = {"trip_id", "stop_id", "stop_sequence", "timepoint"};
  const auto out = run_records(h, {"T1, S1,1,", "T1,S2,2, 0", "T1,S3,3,"});
  ASSERT_GE(out.notices.size(), 2u);
  const Notice& ws = out.notices[0];
  EXPECT_EQ(brief(ws), "DQ_016 field=stop_id, timepoint observed=2 rows expected=- line=2");
  EXPECT_EQ(ws.details->at("raw_samples"), "stop_id=\" S1\"; timepoint=\" 0\"");
  EXPECT_EQ(brief(out.notices[1]), "STM_050 field=timepoint observed=2 expected=- line=-");
  EXPECT_EQ(
      out.notices[1].message,
      "2 stop_times satırında timepoint sütunu var ama değer boş; bu satırlar örtük olarak 1 (kesin zaman) sayılır.");

  for (const std::string& bytes : {std::string(), std::string("trip_id,stop_id"), std::string("trip_id,stop_id\n"),
                                   std::string("trip_id,stop_id\ntrip_id,stop_id\n")}) {
    const auto empty = run_bytes(table_of({"trip_id", "stop_id"}), bytes);
    ASSERT_FALSE(empty.notices.empty());
    EXPECT_EQ(brief(empty.notices.back()), "ARC_035 field=- observed=stop_times.txt expected=- line=-") << bytes;
    EXPECT_EQ(empty.index.row_count, 0u);
  }
  // Without a trip_id column no record is read: the file holds rows, which K1's ARC_025 leaves unknown.
  const auto no_trip = run_bytes(table_of({"stop_id"}), "stop_id\nS1\n");
  EXPECT_EQ(rules_of(no_trip.notices), Strings{});
}

TEST(StopTimesFinish, EndOfFileQuoteFindings) {
  const Strings h = {"trip_id", "stop_id", "stop_sequence"};
  // A quote that never closes, even alone on the last line: the file is unreadable from there, ARC_013 alone.
  for (const auto& [body, line] :
       {std::pair<std::string, std::uint64_t>{"T1,S1,1\nT1,\"S2,2\n", 3}, {"T1,S1,1\n\"", 3}}) {
    const auto unclosed = run_bytes(table_of(h), "trip_id,stop_id,stop_sequence\n" + body);
    EXPECT_TRUE(unclosed.unavailable);
    ASSERT_EQ(rules_of(unclosed.notices), (Strings{"ARC_013"}));
    EXPECT_EQ(unclosed.notices[0].line, line);
    EXPECT_EQ(unclosed.index.row_count, 0u);
  }
  const auto stray = run_bytes(table_of(h), "trip_id,stop_id,stop_sequence\nT1,S\"1,1\n\n\"T1\"x,S2,2\n");
  ASSERT_EQ(rules_of(stray.notices), Strings{"ARC_033"});
  EXPECT_EQ(stray.notices[0].observed_value, "2 rows · tırnaksız alan tırnak işareti içeriyor");
  EXPECT_EQ(stray.notices[0].line, 2u);
  EXPECT_EQ(stray.index.line(1), 3u);  // the blank line is not counted
}

TEST(StopTimesFinish, ARecordNotEndedWithin16MiBReadWhole) {
  // Read whole, as well as in pieces: a plain field past the bound makes the file unreadable at its record, on
  // the last line or before others, and one within it is a field like any other.
  const Strings h = {"trip_id", "stop_id", "stop_sequence"};
  const std::string head = "trip_id,stop_id,stop_sequence\nT1,S1,1\n";
  const std::string too_long(k1::kMaxRecordBytes + 10, 'a'), long_enough(k1::kMaxRecordBytes - 100, 'a');
  for (const std::string& tail : {"T1," + too_long + ",2\nT1,S3,3\n", "T1,S2,2\nT1," + too_long}) {
    const auto out = run_bytes(table_of(h), head + tail);
    EXPECT_TRUE(out.unavailable);
    ASSERT_EQ(rules_of(out.notices), (Strings{"ARC_013"}));
    EXPECT_EQ(out.notices[0].line, tail.starts_with("T1,S2") ? 4u : 3u);
  }
  const auto within = run_bytes(table_of(h), head + "T1," + long_enough + ",2\n");
  EXPECT_FALSE(within.unavailable);
  EXPECT_EQ(within.index.row_count, 2u);
}

// ---- merge ----

namespace {

// A generated stop_times.txt above 4 MiB whose records put most of what crosses chunk borders in play: trips
// that come back later in the file, order breaks on both sides of a border, quoted line breaks, blank lines,
// control characters, stray quotes, padded values, repeated headers and flexible-service rows.
std::string generated_file(const Strings& header, bool quoted) {
  std::string header_line;
  for (std::size_t i = 0; i < header.size(); ++i) header_line += (i ? "," : "") + header[i];
  header_line += "\n";
  std::string b = header_line;
  unsigned seed = 12345;
  auto rnd = [&](unsigned n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % n;
  };
  std::size_t record = 0;
  while (b.size() < kFourMiB + kFourMiB / 2) {
    const unsigned trip = static_cast<unsigned>(record / 40 % 900 + (rnd(50) == 0 ? rnd(900) : 0));
    const unsigned seq = static_cast<unsigned>(record % 40) + (rnd(200) == 0 ? 0 : 1) - (rnd(300) == 0 ? 1 : 0);
    std::string stop = "S" + std::to_string(rnd(3000));
    std::string t = std::to_string(6 + record % 40 / 3) + ":" + (record % 2 ? "05" : "35") + ":00";
    std::string headsign = quoted && rnd(100) == 0 ? "\"Line\nbreak\"" : (rnd(80) == 0 ? "A_B" : "Centre");
    if (rnd(5000) == 0) stop += "\x01";
    if (quoted && rnd(4000) == 0) headsign = "x\"y";
    if (rnd(3000) == 0) t = " " + t;
    std::string flex = rnd(150) == 0 ? "10:00:00,09:00:00,Z1" : ",,";
    b += "T" + std::to_string(trip) + "," + t + "," + t + "," + stop + "," + std::to_string(seq) + "," + headsign +
         "," + std::to_string(rnd(5)) + "," + flex + "\n";
    if (rnd(400) == 0) b += "\n";
    if (rnd(5000) == 0) b += header_line;
    if (quoted && rnd(6000) == 0) b += "T1,25:00:00,01:00:00,S1,99,\"tab\there\",0,,,\n";
    ++record;
  }
  return b;
}

}  // namespace

TEST(StopTimesMerge, SameReportWhateverTheNumberOfChunks) {
  const Strings h = {"trip_id",
                     "arrival_time",
                     "departure_time",
                     "stop_id",
                     "stop_sequence",
                     "stop_headsign",
                     "continuous_pickup",
                     "start_pickup_drop_off_window",
                     "end_pickup_drop_off_window",
                     "location_id"};
  const k1::ParsedTable table = table_of(h);
  for (const bool quoted : {false, true}) {
    const std::string bytes = generated_file(h, quoted);
    const auto one = run_bytes(table, bytes, 1);
    ASSERT_GT(one.index.rows.size(), 50000u);
    std::set<std::string> rules;
    for (const Notice& n : one.notices) rules.insert(n.rule_id);
    for (const char* rule : {"ARC_021", "ARC_034", "STM_036", "STM_032", "STM_038", "STM_041", "DQ_016"})
      EXPECT_TRUE(rules.contains(rule)) << rule;
    if (quoted) {
      EXPECT_TRUE(rules.contains("ARC_030") && rules.contains("ARC_033"));
    }
    for (std::size_t processors : {2u, 8u, 13u}) {
      ASSERT_GT(plan_stop_times_chunks(bytes, processors, 0).size(), 1u);
      const auto many = run_bytes(table, bytes, processors);
      ASSERT_EQ(many.notices.size(), one.notices.size()) << processors;
      for (std::size_t i = 0; i < one.notices.size(); ++i) {
        ASSERT_EQ(full_text(many.notices[i]), full_text(one.notices[i])) << processors << " notice " << i;
      }
      const k2::StopTimesIndex& a = one.index;
      const k2::StopTimesIndex& b = many.index;
      ASSERT_EQ(a.rows.size(), b.rows.size());
      for (std::size_t i = 0; i < a.rows.size(); ++i) {
        ASSERT_EQ(std::make_tuple(a.line(i), a.rows[i].stop_index, a.rows[i].arrival_time, a.rows[i].stop_sequence),
                  std::make_tuple(b.line(i), b.rows[i].stop_index, b.rows[i].arrival_time, b.rows[i].stop_sequence));
      }
      EXPECT_EQ(a.stop_intern, b.stop_intern);
      EXPECT_EQ(a.trip_ranges, b.trip_ranges);
      for (const auto& [trip, range] : a.trip_ranges) EXPECT_EQ(range.first_line, b.trip_ranges.at(trip).first_line);
      // Later stages walk the trips in the map's own order, which the merge must leave as one parse does.
      std::vector<std::string> a_order, b_order;
      for (const auto& trip : a.trip_ids()) a_order.push_back(trip);
      for (const auto& trip : b.trip_ids()) b_order.push_back(trip);
      EXPECT_EQ(a_order, b_order) << processors;
      EXPECT_EQ(a.stop_first_line, b.stop_first_line);
      EXPECT_EQ(a.stop_headsigns.texts, b.stop_headsigns.texts);
      for (std::size_t i = 0; i < a.rows.size(); ++i) {
        ASSERT_EQ(a.stop_headsigns.id(i), b.stop_headsigns.id(i)) << processors << " row " << i;
      }
      EXPECT_EQ(a.continuous, b.continuous);
      EXPECT_EQ(a.no_pickup_drop_off, b.no_pickup_drop_off);
      EXPECT_EQ(a.flex_rows.size(), b.flex_rows.size());
      EXPECT_EQ(a.row_count, b.row_count);
      ASSERT_EQ(a.unsorted_seq.size(), b.unsorted_seq.size());
      for (std::size_t i = 0; i < a.unsorted_seq.size(); ++i) {
        EXPECT_EQ(std::tie(a.unsorted_seq[i].trip_id, a.unsorted_seq[i].line, a.unsorted_seq[i].previous_stop_sequence),
                  std::tie(b.unsorted_seq[i].trip_id, b.unsorted_seq[i].line,
                           b.unsorted_seq[i].previous_stop_sequence));
      }
    }
  }
}

namespace {

// The merge of three chunks built by hand, the first `ahead` of them folded before it.
void merged_order_of_a_trip_across_chunks(std::size_t ahead) {
  const Strings h = {"trip_id", "stop_id", "stop_sequence"};
  const k1::ParsedTable table = table_of(h);
  const StopTimesColumns columns = find_stop_times_columns(table);
  const std::string a = "T,S1,1\nT,S2,5\nU,S1,1\nU,S2,2\n";
  const std::string b = "T,S3,5\nT,S4,7\nT,S5,6\nU,S3,1\n";
  const std::string c = "U,S1,9\nU,S2,3\nV,S1,1\n";
  std::vector<StopTimesChunkResult> chunks;
  chunks.push_back(parse_stop_times_chunk(columns, a, 2, false, UINT64_MAX));
  chunks.push_back(parse_stop_times_chunk(columns, b, 6, false, UINT64_MAX));
  chunks.push_back(parse_stop_times_chunk(columns, c, 10, false, UINT64_MAX));
  ChunkFold fold;
  for (std::size_t k = 0; k < ahead; ++k) fold.fold_next(chunks[k], "stop_times.txt");
  StopTimesChunkResult merged = merge_stop_times_chunks(std::move(chunks), "stop_times.txt", false, &fold);
  Strings got;
  for (const Notice& n : merged.findings->list())
    got.push_back(*n.entity_id + " " + *n.observed_value + " " + std::to_string(*n.line));
  EXPECT_EQ(got, (Strings{"T 5 @ 'S3' 6", "U 1 @ 'S3' 9"}));
  ASSERT_EQ(merged.unsorted_seq.size(), 2u);
  EXPECT_EQ(merged.unsorted_seq[0].line, 6u);
  EXPECT_EQ(merged.unsorted_seq[1].line, 9u);
  EXPECT_EQ(merged.findings->count(), 2u);
  EXPECT_EQ(merged.trips.size(), 3u);
  EXPECT_EQ(std::vector<std::uint32_t>(merged.row_trips.begin(), merged.row_trips.end()),
            (std::vector<std::uint32_t>{0, 0, 1, 1, 0, 0, 0, 1, 1, 1, 2}));
  EXPECT_EQ(merged.stop_intern, (std::vector<k2::CompactString>{"S1", "S2", "S3", "S4", "S5"}));
  const std::string whole = "trip_id,stop_id,stop_sequence\n" + a + b + c;
  const auto single = run_bytes(table, whole, 1);
  Strings single_got;
  for (const Notice& n : single.notices)
    if (n.rule_id == "STM_036")
      single_got.push_back(*n.entity_id + " " + *n.observed_value + " " + std::to_string(*n.line));
  EXPECT_EQ(single_got, got);
}

}  // namespace

TEST(StopTimesMerge, OrderOfATripAcrossChunks) {
  // Chunks built by hand: the order of trip T breaks where its second chunk begins, and trip U's own break in
  // the third chunk is not reported again after the break in the second. The merge gives the same state whether
  // none, some or all of the chunks were folded ahead of it, as the parse of a streamed text folds them.
  for (std::size_t ahead = 0; ahead <= 3; ++ahead) {
    SCOPED_TRACE(ahead);
    merged_order_of_a_trip_across_chunks(ahead);
  }
}

namespace {

// What the merged state holds of its rows, row by row, and its trips with an id in the order its map walks them.
Strings merged_rows(const StopTimesChunkResult& m) {
  Strings out;
  for (std::size_t i = 0; i < m.rows.size(); ++i) {
    const k2::StopTimeRow& r = m.rows[i];
    const float d = i < m.shape_dists.size() ? m.shape_dists[i] : std::numeric_limits<float>::quiet_NaN();
    out.push_back(std::string(interned_stop_id(m.stop_intern, r.stop_index)) + " " + std::to_string(r.stop_sequence) +
                  " line " + std::to_string(m.lines.at(i)) + " trip " +
                  std::to_string(*std::next(m.row_trips.begin(), static_cast<std::ptrdiff_t>(i))) + " headsign '" +
                  std::string(m.stop_headsigns.at(i)) + "' dist " +
                  (std::isnan(d) ? std::string("none") : std::to_string(d)) +
                  (m.no_pickup_drop_off.contains(m.lines.at(i)) ? " no pickup" : ""));
  }
  out.push_back(m.has_shape_dist ? "with distances" : "without distances");
  if (m.trip_ranges) {
    for (const auto& [id, range] : *m.trip_ranges)
      out.push_back(std::string(id) + " is trip " + std::to_string(range.start));
  }
  return out;
}

}  // namespace

TEST(StopTimesMerge, RowsCopiedAsTheChunksAreFolded) {
  // The fold ahead copies each chunk's rows into the merged rows while they have room, the room the text's size
  // foretells; the merge copies the rest. Whether the room holds all chunks, some or none, and however many chunks
  // were folded ahead, the rows, their side arrays and the map of trips are those of a merge with nothing ahead.
  const k1::ParsedTable table = table_of(
      {"trip_id", "stop_id", "stop_sequence", "stop_headsign", "shape_dist_traveled", "pickup_type"});
  const StopTimesColumns columns = find_stop_times_columns(table);
  const std::vector<std::pair<std::string, std::uint64_t>> texts = {{"T,S1,1,H1,0,\nT,S2,2,,1.5,1\nU,S1,1,H2,,\n", 2},
                                                                    {"U,S3,2,,,1\nV,S2,1,H1,0,\n", 5},
                                                                    {"V,S4,2,H3,2,1\nW,S1,1,,,\n", 7}};
  const auto chunks = [&] {
    std::vector<StopTimesChunkResult> out;
    for (const auto& [text, line] : texts)
      out.push_back(parse_stop_times_chunk(columns, text, line, false, UINT64_MAX));
    return out;
  };
  const Strings expected = merged_rows(merge_stop_times_chunks(chunks(), "stop_times.txt", false));
  ASSERT_EQ(expected.size(), 7u + 1 + 4);
  // Sizes that give no room, room for the first chunk's rows only, for two chunks' and for all.
  for (const std::uint64_t text_bytes : {0, 48, 64, 16000}) {
    for (std::size_t ahead = 0; ahead <= 3; ++ahead) {
      SCOPED_TRACE(std::to_string(text_bytes) + " bytes, " + std::to_string(ahead) + " ahead");
      std::vector<StopTimesChunkResult> parsed = chunks();
      ChunkFold fold;
      fold.text_bytes = text_bytes;
      for (std::size_t k = 0; k < ahead; ++k) fold.fold_next(parsed[k], "stop_times.txt");
      EXPECT_EQ(merged_rows(merge_stop_times_chunks(std::move(parsed), "stop_times.txt", false, &fold)), expected);
    }
  }
}

TEST(StopTimesMerge, TripMapEnteredAheadWalksAsOneEnteredAtTheMerge) {
  // The map of trips entered while the text is parsed walks in the order of the one the merge builds: whether it is
  // entered after each fold or not until the merge, and whether the room the text's size foretells is the merge's,
  // too small (it runs out) or larger (it is dropped), or never foretold.
  const k1::ParsedTable table = table_of({"trip_id", "stop_id", "stop_sequence"});
  const StopTimesColumns columns = find_stop_times_columns(table);
  std::vector<std::string> texts(4);
  std::uint64_t whole = 0;
  for (std::size_t c = 0; c < texts.size(); ++c) {
    // Each chunk goes on with the last trip of the one before, as chunks cut at bytes would not.
    for (std::size_t t = c * 150; t <= c * 150 + 150; ++t) texts[c] += "T" + std::to_string(t) + ",S,1\n";
    whole += texts[c].size();
  }
  const auto chunks = [&] {
    std::vector<StopTimesChunkResult> out;
    std::uint64_t line = 2;
    for (const std::string& text : texts) {
      out.push_back(parse_stop_times_chunk(columns, text, line, false, UINT64_MAX));
      out.back().text_bytes = text.size();
      line += 151;
    }
    return out;
  };
  const Strings expected = merged_rows(merge_stop_times_chunks(chunks(), "stop_times.txt", false));
  for (const std::uint64_t text_bytes : {std::uint64_t{0}, whole, whole / 8, whole * 4, whole * 64}) {
    for (const bool each_fold : {false, true}) {
      SCOPED_TRACE(std::to_string(text_bytes) + " bytes" + (each_fold ? ", entered after each fold" : ""));
      std::vector<StopTimesChunkResult> parsed = chunks();
      ChunkFold fold;
      fold.text_bytes = text_bytes;
      for (std::size_t k = 0; k < 3; ++k) {
        fold.fold_next(parsed[k], "stop_times.txt");
        if (each_fold) fold.ranges_ahead.enter_pending();
      }
      EXPECT_EQ(merged_rows(merge_stop_times_chunks(std::move(parsed), "stop_times.txt", false, &fold)), expected);
    }
  }
}

TEST(StopTimesMerge, OnceForTheFileFindings) {
  const k1::ParsedTable table = table_of({"trip_id", "stop_id", "stop_sequence"});
  const StopTimesColumns columns = find_stop_times_columns(table);
  std::vector<StopTimesChunkResult> chunks;
  chunks.push_back(parse_stop_times_chunk(columns, "T,S\x01,1\n", 2, false, UINT64_MAX));
  chunks.push_back(parse_stop_times_chunk(columns, "T,S\x02,2\nT,\"a\tb\",3\nT,a\"b,4\n", 3, false, UINT64_MAX));
  chunks.push_back(parse_stop_times_chunk(columns, "T,S\t,5\nT,x\"y,6\n", 6, false, UINT64_MAX));
  StopTimesChunkResult merged = merge_stop_times_chunks(std::move(chunks), "stop_times.txt", false);
  add_end_of_file_notices(merged, "stop_times.txt");
  EXPECT_EQ(briefs(merged.findings->list()),
            (Strings{"ARC_021 field=- observed=U+0001 expected=- line=2",
                     "ARC_030 field=- observed=U+0009 expected=- line=4",
                     "ARC_033 field=- observed=2 rows · tırnaksız alan tırnak işareti içeriyor "
                     "expected=- line=5"}));
  EXPECT_EQ(merged.quote_anomalies.sample, "a");
  // The later chunks' own were dropped as never raised: their numbers are given back.
  EXPECT_EQ(merged.findings->count(), merged.findings->list().size());
}

// ---- the entry ----

namespace {

std::string zip_of(std::string name, std::string data, std::optional<std::uint32_t> crc = std::nullopt) {
  quellard::testing::ZipSpec spec;
  spec.name = std::move(name);
  spec.data = std::move(data);
  spec.crc_override = crc;
  return quellard::testing::build_zip({spec});
}

}  // namespace

TEST(StopTimesEntry, ReopenReadAndBudget) {
  const std::string data = "trip_id,stop_id,stop_sequence\nT1,S1,1\nT1,S2,2\n";
  k1::ParsedTable table = table_of({"trip_id", "stop_id", "stop_sequence"});
  const std::string feed = zip_of("stop_times.txt", data);

  std::uint64_t budget = 1000;
  auto ok = k2::validate_stop_times(table, feed, false, &budget);
  EXPECT_EQ(ok.index.rows.size(), 2u);
  EXPECT_TRUE(ok.notices.empty());
  EXPECT_EQ(budget, 1000u - data.size());
  budget = 10;
  k2::validate_stop_times(table, feed, false, &budget);
  EXPECT_EQ(budget, 0u);  // spent, not wrapped

  // Under a root folder the entry is reopened by the name K1 found it under.
  table.entry_name = "feed/stop_times.txt";
  EXPECT_EQ(k2::validate_stop_times(table, zip_of("feed/stop_times.txt", data), false, nullptr).index.rows.size(), 2u);
  table.entry_name.reset();

  auto missing = k2::validate_stop_times(table, zip_of("trips.txt", data), false, nullptr);
  EXPECT_EQ(rules_of(missing.notices), (Strings{"ARC_009", "ARC_035"}));
  ASSERT_NOTICES_UP_TO(missing.notices, 1);
  EXPECT_EQ(missing.notices[0].message,
            "'stop_times.txt' ZIP girdisi bulunamadı: specified file not found in archive.");
  EXPECT_EQ(rules_of(k2::validate_stop_times(table, "not a zip", false, nullptr).notices),
            (Strings{"ARC_009", "ARC_035"}));

  // A checksum mismatch is reported, nothing of the damaged entry becomes a row, and what the guard let through
  // before the failure is spent.
  std::string long_data = "trip_id,stop_id,stop_sequence\n";
  for (int i = 0; i < 20000; ++i) long_data += "T1,S" + std::to_string(i) + "," + std::to_string(i + 1) + "\n";
  budget = 100000000;
  auto bad = k2::validate_stop_times(table, zip_of("stop_times.txt", long_data, 0x12345678u), false, &budget);
  EXPECT_EQ(rules_of(bad.notices), (Strings{"ARC_013", "ARC_035"}));
  EXPECT_TRUE(bad.index.rows.empty());
  EXPECT_LT(budget, 100000000u);
}

// Chunks read side by side share the cap: once what the chunks before one have found so far and its own earlier
// findings fill a rule's cap, it builds no more of them, while the list the merge keeps is the one a single reader
// gives.
TEST(StopTimesChunks, ChunksReadSideBySideBuildLittlePastTheCap) {
  const k1::ParsedTable table = table_of(kBasicHeader);
  Strings records;
  const std::size_t rows = 5 * static_cast<std::size_t>(kNoticeCap);
  records.reserve(rows);
  for (std::size_t i = 0; i < rows; ++i)
    records.push_back(fmt::format("T{},8:0x:00,08:00:00,S1,{}", i / 20, i % 20 + 1));
  const std::string bytes = file_bytes(kBasicHeader, records);
  const StopTimesColumns columns = find_stop_times_columns(table);
  const auto spans = plan_stop_times_chunks(bytes, 8, columns.trip_id);
  ASSERT_GE(spans.size(), 4u);
  std::vector<StopTimesChunkResult> chunks = parse_stop_times_chunks(spans, columns, bytes, false, UINT64_MAX);
  std::size_t built = 0;
  for (const StopTimesChunkResult& c : chunks) {
    const std::vector<Notice>& list = c.findings->list();
    built += std::count_if(list.begin(), list.end(), [](const Notice& n) { return n.rule_id == "STM_003"; });
  }
  // Chunks that run at once see only what the others have found so far, so some build past the cap, but far
  // from every row's finding.
  EXPECT_GE(built, kNoticeCap);
  EXPECT_LE(built, 3 * kNoticeCap);

  const k2::StopTimesOutput merged = conclude_stop_times(
      merge_stop_times_results(std::move(chunks), columns.file(), false), columns);
  const k2::StopTimesOutput single = run_bytes(table, bytes, 1);
  auto lines = [](const std::vector<Notice>& notices) {
    std::vector<std::uint64_t> out;
    for (const Notice& n : notices)
      if (n.rule_id == "STM_003") out.push_back(n.line.value_or(0));
    out.resize(std::min<std::size_t>(out.size(), kNoticeCap));
    return out;
  };
  EXPECT_EQ(lines(merged.notices), lines(single.notices));
}

// Findings of the aggregated rules past the cap are kept as records on built ones, and the chunks read side by side
// share the cap: few are built, and the merged list still holds every finding once.
TEST(StopTimesChunks, AggregatedFindingsPastTheCapAreKeptAsRecords) {
  const Strings timed = {"trip_id", "arrival_time", "departure_time", "stop_id", "stop_sequence", "timepoint"};
  const std::size_t trips = 5 * static_cast<std::size_t>(kNoticeCap) / 2;
  struct Case {
    const char* what;
    const char* rule;
    Strings header;
    std::function<Strings()> records;
    std::uint64_t findings;
  };
  const std::vector<Case> cases = {
      {"bad timepoints of trips of twenty rows", "STM_022", timed,
       [&] {
         Strings out;
         for (std::size_t i = 0; i < 2 * trips; ++i)
           out.push_back(fmt::format("T{},8:00:00,8:00:00,S1,{},7", i / 20, i % 20 + 1));
         return out;
       },
       2 * trips},
      {"trips whose second row goes back", "STM_036", kBasicHeader,
       [&] {
         Strings out;
         for (std::size_t i = 0; i < trips; ++i) {
           out.push_back(fmt::format("T{},8:00:00,8:00:00,S1,2", i));
           out.push_back(fmt::format("T{},8:05:00,8:05:00,S2,1", i));
         }
         return out;
       },
       trips},
      {"trips whose second row, going back, comes after every first", "STM_036", kBasicHeader,
       [&] {
         Strings out;
         for (std::size_t i = 0; i < trips; ++i) out.push_back(fmt::format("T{},8:00:00,8:00:00,S1,2", i));
         for (std::size_t i = 0; i < trips; ++i) out.push_back(fmt::format("T{},8:05:00,8:05:00,S2,1", i));
         return out;
       },
       trips},
  };
  struct Count {
    std::uint64_t built = 0;
    std::uint64_t findings = 0;
  };
  auto count = [](const std::vector<Notice>& notices, std::string_view rule, Count& c) {
    for (const Notice& n : notices) {
      if (n.rule_id != rule) continue;
      ++c.built;
      c.findings += 1 + n.folded;
      if (!n.folded_findings) continue;
      for (const FoldedFinding& f : *n.folded_findings) c.findings += 1 + f.folded;
    }
  };
  for (const Case& c : cases) {
    const k1::ParsedTable table = table_of(c.header);
    const std::string bytes = file_bytes(c.header, c.records());
    const StopTimesColumns columns = find_stop_times_columns(table);
    const auto spans = plan_stop_times_chunks(bytes, 8, columns.trip_id);
    ASSERT_GE(spans.size(), 4u) << c.what;
    std::vector<StopTimesChunkResult> chunks = parse_stop_times_chunks(spans, columns, bytes, false, UINT64_MAX);
    Count parsed;
    for (const StopTimesChunkResult& chunk : chunks) count(chunk.findings->list(), c.rule, parsed);
    // Chunks that run at once see only what the others have found so far, so some build past the cap; the merge
    // finds the order broken across chunks, and builds at most one chunk's worth before it has a holder.
    EXPECT_LE(parsed.built, 3 * kNoticeCap) << c.what;

    Count merged;
    count(conclude_stop_times(merge_stop_times_results(std::move(chunks), columns.file(), false), columns).notices,
          c.rule, merged);
    EXPECT_EQ(merged.findings, c.findings) << c.what;
    EXPECT_LE(merged.built, 3 * kNoticeCap) << c.what;
  }
}
