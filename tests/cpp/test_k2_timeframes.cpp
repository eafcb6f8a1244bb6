// timeframes.txt.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "k2_file_validation/validators.hpp"
#include "k2_step_testing.hpp"
#include "turkish_report.hpp"
#include "notice_count.hpp"

using namespace quellard;
using k2_testing::briefs;
using k2_testing::make_table;
using Strings = std::vector<std::string>;

namespace {

const Strings kHeader = {"timeframe_group_id", "start_time", "end_time", "service_id"};

// Builds an in-memory timeframes.txt and returns the validator's records and notices together.
// Rows are taken by value so they can be moved into the table; a test about absent columns passes
// its own header.
k2::ValidatedFile<k2::TimeframeRecord> run(std::vector<k1::CsvRow> rows, const Strings& header = kHeader) {
  return k2::validate_timeframes(make_table("timeframes.txt", header, std::move(rows)));
}

}  // namespace

TEST(Timeframes, RowFindings) {
  struct Case {
    Strings row;
    Strings expected;
  };
  // Findings are compared in order: start_time before end_time. An unreadable cell still counts as
  // filled, so "8:00" with an empty end yields TFR_003 and then TFR_007. The upper limit is
  // inclusive: 24:00:00 passes and 24:00:01 does not. The end must be strictly later than the
  // start, so 10:00:00 to 10:00:00 raises TFR_004. Two empty times are a valid pair.
  const Case cases[] = {
      {{"G", "08:00:00", "09:00:00", "S"}, {}},
      {{"G", "", "", "S"}, {}},
      {{"G", "08:00:00", " ", "S"}, {"TFR_007 field=end_time observed= expected=dolu line=2"}},
      {{"G", "", "08:00:00", "S"}, {"TFR_007 field=start_time observed= expected=dolu line=2"}},
      {{"G", "8:00", "09:00:00", "S"}, {"TFR_003 field=start_time observed=8:00 expected=HH:MM:SS line=2"}},
      {{"G", "8:00", "", "S"},
       {"TFR_003 field=start_time observed=8:00 expected=HH:MM:SS line=2",
        "TFR_007 field=end_time observed= expected=dolu line=2"}},
      {{"G", "08:00:00", "08:60:00", "S"}, {"TFR_003 field=end_time observed=08:60:00 expected=HH:MM:SS line=2"}},
      {{"G", "08:00:00", "24:00:00", "S"}, {}},
      {{"G", "08:00:00", "24:00:01", "S"}, {"TFR_006 field=end_time observed=24:00:01 expected=<= 24:00:00 line=2"}},
      {{"G", "25:00:00", "26:00:00", "S"},
       {"TFR_006 field=start_time observed=25:00:00 expected=<= 24:00:00 line=2",
        "TFR_006 field=end_time observed=26:00:00 expected=<= 24:00:00 line=2"}},
      {{"G", "25:00:00", "08:00:00", "S"},
       {"TFR_006 field=start_time observed=25:00:00 expected=<= 24:00:00 line=2",
        "TFR_004 field=end_time observed=08:00:00 expected=> start_time line=2"}},
      {{"G", "10:00:00", "10:00:00", "S"}, {"TFR_004 field=end_time observed=10:00:00 expected=> start_time line=2"}},
      {{"  ", "08:00:00", "09:00:00", "S"}, {"TFR_001 field=timeframe_group_id observed=- expected=dolu line=2"}},
      {{"", "", "", ""}, {"TFR_001 field=timeframe_group_id observed=- expected=dolu line=2"}},
  };
  for (const auto& c : cases) {
    auto out = run({c.row});
    EXPECT_EQ(briefs(out.notices), c.expected) << testing::PrintToString(c.row);
    // A row with findings still yields its record; notices never replace it here.
    ASSERT_EQ(out.records.size(), 1u);
  }
}

TEST(Timeframes, RecordsMessagesAndEntityIds) {
  auto out = run({{"G1 ", " 08:00:00", "25:10:00", " S "}, {"  ", "09:00:00", "", "S"}, {"G2", "8:00", "07:00:00"}});
  ASSERT_EQ(out.records.size(), 3u);
  const auto& a = out.records[0];
  // Records keep the raw cell with its padding; trimming shows up only in derived values such as
  // scope_key.
  EXPECT_EQ(a.timeframe_group_id, "G1 ");
  EXPECT_EQ(a.service_id, " S ");
  EXPECT_EQ(a.start_time, (k2::HmsTime{8, 0, 0}));  // reported for its padding, still read
  // A time past the limit is reported but still stored as read.
  EXPECT_EQ(a.end_time, (k2::HmsTime{25, 10, 0}));
  EXPECT_EQ(a.line, 2u);
  EXPECT_EQ(out.records[1].timeframe_group_id, "  ");
  EXPECT_EQ(out.records[1].start_time, (k2::HmsTime{9, 0, 0}));
  EXPECT_EQ(out.records[2].end_time, (k2::HmsTime{7, 0, 0}));

  const auto& n = out.notices;
  ASSERT_EQ(n.size(), 5u);
  EXPECT_EQ(n[0].id, "k2/TFR_003#1");
  EXPECT_EQ(n[0].entity_type, EntityType::Row);
  EXPECT_EQ(n[0].entity_id, "G1 ");
  EXPECT_EQ(n[0].scope_key, "G1");
  // The observed value is trimmed, while the message quotes the raw cell, hence the two spaces
  // after "alınan:" below.
  EXPECT_EQ(n[0].observed_value, "08:00:00");
  EXPECT_EQ(n[0].message, "'start_time' için [H]H:MM:SS bekleniyor (dakika/saniye iki basamaklı), alınan:  08:00:00");
  EXPECT_EQ(turkish_remedy(n[0]), "start_time için HH:MM:SS formatında geçerli bir değer girin.");
  // Set because " 08:00:00" is a valid time once trimmed. "8:00" in the last notice is malformed
  // without any padding, so its flag stays false.
  EXPECT_TRUE(n[0].whitespace_derived);
  EXPECT_EQ(n[1].rule_id, "TFR_006");
  EXPECT_EQ(n[1].message, "end_time değeri 24:00:00'dan büyük olamaz.");
  EXPECT_EQ(turkish_remedy(n[1]), "timeframes.txt'te start_time/end_time değerlerini 24:00:00 ve altına indirin.");

  // A group of blanks raises TFR_001 and still names the row's other findings.
  EXPECT_EQ(n[2].rule_id, "TFR_001");
  EXPECT_EQ(n[2].entity_id, std::nullopt);
  EXPECT_EQ(n[2].message, "timeframe_group_id zorunludur.");
  EXPECT_EQ(turkish_remedy(n[2]), "Her zaman dilimi kaydı için bir timeframe_group_id girin.");
  EXPECT_EQ(n[3].rule_id, "TFR_007");
  EXPECT_EQ(n[3].entity_id, "  ");
  EXPECT_EQ(n[3].message, "start_time tanımlıyken end_time da tanımlanmalıdır.");
  EXPECT_EQ(turkish_remedy(n[3]),
            "timeframes.txt'te start_time ve end_time alanlarını birlikte doldurun veya ikisini de boş bırakın.");

  EXPECT_EQ(n[4].rule_id, "TFR_003");
  EXPECT_EQ(n[4].message, "'start_time' için HH:MM:SS bekleniyor, alınan: 8:00");
  EXPECT_FALSE(n[4].whitespace_derived);
  EXPECT_EQ(n[4].line, 4u);  // no TFR_007: both cells are filled
}

TEST(Timeframes, MissingColumnsAndNoRows) {
  auto out = run({{"08:00:00"}}, {"start_time"});
  ASSERT_EQ(out.records.size(), 1u);
  // An absent group column leaves an empty id in the record and raises no TFR_001, unlike a blank
  // cell in a column that exists. An absent end_time column, however, counts as an empty end.
  EXPECT_EQ(out.records[0].timeframe_group_id, "");
  EXPECT_EQ(briefs(out.notices), Strings{"TFR_007 field=end_time observed= expected=dolu line=2"});
  ASSERT_NOTICES_UP_TO(out.notices, 1);
  EXPECT_EQ(out.notices[0].entity_id, std::nullopt);
  EXPECT_TRUE(run({}).records.empty());
  EXPECT_TRUE(run({}).notices.empty());
}

TEST(Timeframes, Overlaps) {
  struct Case {
    std::string name;
    std::vector<k1::CsvRow> rows;
    Strings expected;  // "line observed"
  };
  const Case cases[] = {
      {"touching", {{"G", "08:00:00", "09:00:00", "S"}, {"G", "09:00:00", "10:00:00", "S"}}, {}},
      {"later row first", {{"G", "09:00:00", "10:00:00", "S"}, {"G", "08:00:00", "09:30:00", "S"}}, {"2 2 / 3"}},
      {"earlier row first", {{"G", "08:00:00", "09:30:00", "S"}, {"G", "09:00:00", "10:00:00", "S"}}, {"3 3 / 2"}},
      {"only the direct predecessor counts",
       {{"G", "08:00:00", "12:00:00", "S"}, {"G", "09:00:00", "10:00:00", "S"}, {"G", "11:00:00", "11:30:00", "S"}},
       {"3 3 / 2"}},
      {"same start keeps file order",
       {{"G", "08:00:00", "10:00:00", "S"}, {"G", "08:00:00", "09:00:00", "S"}},
       {"3 3 / 2"}},
      {"other service", {{"G", "08:00:00", "12:00:00", "S"}, {"G", "09:00:00", "10:00:00", "T"}}, {}},
      {"other group", {{"G", "08:00:00", "12:00:00", "S"}, {"H", "09:00:00", "10:00:00", "S"}}, {}},
      {"padded ids differ", {{"G", "08:00:00", "12:00:00", "S"}, {"G ", "09:00:00", "10:00:00", "S"}}, {}},
      {"a window without an end takes no part", {{"G", "08:00:00", "12:00:00", "S"}, {"G", "09:00:00", "", "S"}}, {}},
  };
  for (const auto& c : cases) {
    auto out = run(c.rows);
    Strings got;
    for (const auto& n : out.notices) {
      // Other rules are filtered out because a window without an end also raises TFR_007.
      // Dereferencing is fine only while TFR_005 sets both line and observed value.
      if (n.rule_id == "TFR_005") got.push_back(std::to_string(*n.line) + " " + *n.observed_value);
    }
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

TEST(Timeframes, OverlapNoticeAndFlaggedWindows) {
  // Windows after the day's end and backwards ones still take part.
  auto out = run({{"G", "25:00:00", "26:00:00", "S"},
                  {"G", "25:30:00", "27:00:00", "S"},
                  {"", "10:00:00", "11:00:00", ""},
                  {"", "10:30:00", "10:00:00", ""}});
  // The pointers refer into out.notices, so that vector must not change while they are used.
  std::vector<const Notice*> overlaps;
  for (const auto& n : out.notices)
    if (n.rule_id == "TFR_005") overlaps.push_back(&n);
  ASSERT_EQ(overlaps.size(), 2u);
  // The two groups are told apart by entity id, so the test does not depend on which group is
  // reported first.
  const Notice* g = overlaps[0]->entity_id == "G" ? overlaps[0] : overlaps[1];
  const Notice* empty = overlaps[0]->entity_id == "G" ? overlaps[1] : overlaps[0];
  EXPECT_EQ(g->line, 3u);
  EXPECT_EQ(g->field, "start_time");
  EXPECT_EQ(g->observed_value, "3 / 2");
  EXPECT_EQ(g->expected_value, std::nullopt);
  EXPECT_EQ(g->entity_type, EntityType::Row);
  // Times appear as seconds since midnight: 25:00:00 is 25 × 3600 = 90000 and 25:30:00 is 91800.
  // The earlier window is given in full, the later one only by its start.
  EXPECT_EQ(g->message, "timeframe_group_id 'G' service_id 'S': 90000–93600s ile 91800s aralıkları örtüşüyor.");
  EXPECT_EQ(turkish_remedy(*g), "Aynı grup ve service_id içindeki zaman aralıklarının örtüşmediğinden emin olun.");
  EXPECT_FALSE(g->whitespace_derived);
  // Empty ids form a group like any other.
  EXPECT_EQ(empty->entity_id, "");
  EXPECT_EQ(empty->line, 5u);
  EXPECT_EQ(empty->message, "timeframe_group_id '' service_id '': 36000–39600s ile 37800s aralıkları örtüşüyor.");
  EXPECT_EQ(out.notices.back().rule_id, "TFR_005");
}
