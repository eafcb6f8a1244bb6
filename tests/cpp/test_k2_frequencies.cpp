// frequencies.txt.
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

// Runs the frequencies validator over small in-memory tables and pins its findings, their texts
// and the records it builds. Checks work on two levels: those of a single row, which cover its
// cells and how they fit together, and a comparison of the periods that share a trip. Tests of the
// first level compare whole notices, while those of the second filter by rule, so that row
// findings do not disturb them. The header is the default of the shared helper, and rows may stop
// early, in which case the cells left out read as empty.
const Strings kHeader = {"trip_id", "start_time", "end_time", "headway_secs", "exact_times"};

k2::ValidatedFile<k2::FrequencyRecord> run(std::vector<k1::CsvRow> rows, Strings header = kHeader) {
  return k2::validate_frequencies(make_table("frequencies.txt", std::move(header), std::move(rows)));
}

// "RULE line" of each notice of one rule.
Strings lines_of(const std::vector<Notice>& notices, std::string_view rule) {
  Strings out;
  // The line is dereferenced without a test, so this suits rules whose notices carry one, such as
  // FRQ_011. The order of the notices is kept.
  for (const Notice& n : notices)
    if (n.rule_id == rule) out.push_back(n.rule_id + " " + std::to_string(*n.line));
  return out;
}

}  // namespace

TEST(Frequencies, RowFindings) {
  struct Case {
    k1::CsvRow row;
    Strings expected;
  };
  // Hours may have one digit and may pass 24, as in 6:00:00 and 25:30:00, but minutes need two
  // digits and stay below 60. Headway has two limits: 0 breaks FRQ_008, and 1 to 59 is the range
  // of FRQ_009, shown by 59 here and by 60 passing. An end equal to the start is already FRQ_005.
  const Case cases[] = {
      {{"T1", "06:00:00", "07:00:00", "600", "0"}, {}},
      {{"T1", "6:00:00", "25:30:00", "60", ""}, {}},
      {{" ", "06:00:00", "07:00:00", "600"}, {"FRQ_001 field=trip_id observed= expected=- line=2"}},
      {{"T1", "", "07:00:00", "600"}, {"FRQ_002 field=start_time observed= expected=HH:MM:SS line=2"}},
      {{"T1", "06:60:00", "07:00:00", "600"}, {"FRQ_002 field=start_time observed=06:60:00 expected=HH:MM:SS line=2"}},
      {{"T1", "06:00", "07:00:00", "600"}, {"FRQ_002 field=start_time observed=06:00 expected=HH:MM:SS line=2"}},
      {{"T1", "06:0:00", "07:00:00", "600"}, {"FRQ_002 field=start_time observed=06:0:00 expected=HH:MM:SS line=2"}},
      {{"T1", " 06:00:00", "07:00:00", "600"}, {"FRQ_002 field=start_time observed=06:00:00 expected=HH:MM:SS line=2"}},
      {{"T1", "06:00:00", "07:00:60", "600"}, {"FRQ_003 field=end_time observed=07:00:60 expected=HH:MM:SS line=2"}},
      {{"T1", "06:00:00", " ", "600"}, {"FRQ_003 field=end_time observed= expected=HH:MM:SS line=2"}},
      {{"T1", "06:00:00", "07:00:00", ""}, {"FRQ_004 field=headway_secs observed= expected=> 0 line=2"}},
      {{"T1", "06:00:00", "07:00:00", " 600"}, {"FRQ_004 field=headway_secs observed=600 expected=> 0 line=2"}},
      {{"T1", "06:00:00", "07:00:00", "0"}, {"FRQ_008 field=headway_secs observed=0 expected=> 0 line=2"}},
      {{"T1", "06:00:00", "07:00:00", "59"}, {"FRQ_009 field=headway_secs observed=59s expected=≥ 60s line=2"}},
      {{"T1", "06:00:00", "06:00:00", "600"},
       {"FRQ_005 field=end_time observed=06:00:00 expected=start_time'dan sonra line=2"}},
      {{"T1", "07:00:00", "06:00:00", "600"},
       {"FRQ_005 field=end_time observed=06:00:00 expected=start_time'dan sonra line=2"}},
      {{"T1", "06:00:00", "07:00:00", "600", "1"},
       {"FRQ_012 field=end_time observed=07:00:00 expected=last departure + 1..599 s line=2"}},
      {{"T1", "06:00:00", "07:00:00", "700", "1"}, {}},
      {{"T1", "06:00:00", "07:00:00", "600", "01"}, {}},
      {{"T1", "06:00:00", "07:00:00", "600", " 1 "},
       {"FRQ_012 field=end_time observed=07:00:00 expected=last departure + 1..599 s line=2",
        "FRQ_007 field=exact_times observed=1 expected=0 or 1 line=2"}},
      {{"T1", "06:00:00", "07:00:00", "600", "2"}, {"FRQ_007 field=exact_times observed=2 expected=0 or 1 line=2"}},
      {{"T1", "06:00:00", "07:00:00", "600", "x"}, {"FRQ_007 field=exact_times observed=x expected=0 or 1 line=2"}},
      {{"T1", "06:00:00", "07:00:00", "600", " "}, {}},
  };
  // FRQ_012 concerns exact_times of 1 when the period is a whole number of headways. From 06:00:00
  // to 07:00:00 is 3600 s: 600 divides it six times and is reported, while 700 leaves 100 s and
  // passes. The padded " 1 " draws this finding before FRQ_007, whereas 01 draws neither.
  for (const auto& c : cases) {
    EXPECT_EQ(briefs(run({c.row}).notices), c.expected) << testing::PrintToString(c.row);
  }
}

TEST(Frequencies, Texts) {
  // The four rows give five, two, two and one findings. In the third, 30 is below the 60 s minimum
  // and also divides the 3600 s period exactly, so both rules fire. In the last, the hour has too
  // many digits to be held as a number, which gives a message of its own.
  auto out = run({{"", "", "6", "x", "-1"},
                  {" T1 ", "06:00:00", "05:00:00", "0"},
                  {"T2", "06:00:00", "07:00:00", "30", "1"},
                  {"T3", "99999999999:00:00", "1:00:00", "60"}});
  std::vector<std::pair<std::string, std::string>> texts;
  for (const Notice& n : out.notices) texts.emplace_back(n.rule_id, n.message + " | " + turkish_remedy(n));
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"FRQ_001", "trip_id zorunludur. | trip_id alanını doldurun."},
      {"FRQ_002", "start_time zorunludur. | HH:MM:SS formatında start_time girin."},
      {"FRQ_003", "'end_time' için HH:MM:SS bekleniyor, alınan: 6 | HH:MM:SS formatında end_time girin."},
      {"FRQ_004", "'headway_secs' için u32 bekleniyor, alınan: x | headway_secs pozitif bir tam sayı olarak girin."},
      {"FRQ_007",
       "'exact_times' için u32 bekleniyor, alınan: -1 | exact_times değerini 0 (frekans bazlı) veya 1 "
       "(tarifeli) olarak ayarlayın."},
      {"FRQ_008",
       "headway_secs sıfırdan büyük olmalıdır. | headway_secs değerini pozitif bir saniye sayısına "
       "ayarlayın."},
      {"FRQ_005",
       "end_time, start_time'dan sonra olmalıdır. | end_time değerini start_time'dan sonra olacak "
       "şekilde ayarlayın."},
      {"FRQ_009",
       "headway_secs '30' saniye — 1 dakikadan kısa frekans gerçekçi değil. | headway_secs değerini en "
       "az 60 saniye olarak ayarlayın."},
      {"FRQ_012",
       "exact_times=1 iken end_time (07:00:00) son seferin kalkışına headway (30 sn) kadar uzakta — son "
       "sefer belirsiz kalıyor. | end_time'ı son seferin kalkışından sonra, bir sonraki kalkıştan ÖNCE bir "
       "değere ayarlayın."},
      {"FRQ_002", "'start_time' saat bölümü geçersiz: 99999999999:00:00 | HH:MM:SS formatında start_time girin."},
  };
  EXPECT_EQ(texts, expected);
  // Six covers index 5, the highest fixed position read below.
  ASSERT_NOTICES_UP_TO(out.notices, 6);
  EXPECT_EQ(out.notices[0].entity_id, std::nullopt);
  EXPECT_EQ(out.notices[1].entity_id, std::nullopt);  // an empty trip_id names no trip
  // The entity id keeps the padding of the cell and the scope key drops it.
  EXPECT_EQ(out.notices[5].entity_id, " T1 ");
  EXPECT_EQ(out.notices[5].scope_key, "T1");
  EXPECT_EQ(out.notices[5].entity_type, EntityType::Trip);
  EXPECT_EQ(out.notices[4].scope_key, std::nullopt);  // FRQ_007 has no key column
  // The number after # runs over all notices of the call, not per rule: this is the second FRQ_002
  // but the tenth notice.
  EXPECT_EQ(out.notices.back().id, "k2/FRQ_002#10");
}

TEST(Frequencies, PaddedValuesAreWhitespaceDerivedOnlyWhenTheTrimmedValuePasses) {
  struct Case {
    k1::CsvRow row;
    std::string rule;
    // True when the cell would pass with its padding removed. " 600 " qualifies; " 6x " and
    // "07:60:00 " fail either way.
    bool derived;
  };
  const Case cases[] = {
      {{"T1", "06:00:00", "07:00:00", " 600 "}, "FRQ_004", true},
      {{"T1", "06:00:00", "07:00:00", " 6x "}, "FRQ_004", false},
      {{"T1", "06:00:00", "07:00:00", "600", " 0"}, "FRQ_007", true},
      {{"T1", "06:00:00", "07:00:00", "600", " 2"}, "FRQ_007", false},  // out of range once trimmed
      {{"T1", "06:00:00", "07:00:00 ", "600"}, "FRQ_003", true},
      {{"T1", "06:00:00", "07:60:00 ", "600"}, "FRQ_003", false},
  };
  for (const auto& c : cases) {
    auto out = run({c.row});
    // Exactly one notice is required, so a padded cell must not set off further findings, such as
    // an end time check on "07:00:00 ".
    ASSERT_EQ(out.notices.size(), 1u) << testing::PrintToString(c.row);
    EXPECT_EQ(out.notices[0].rule_id, c.rule);
    EXPECT_EQ(out.notices[0].whitespace_derived, c.derived) << testing::PrintToString(c.row);
  }
}

TEST(Frequencies, OverlappingPeriodsOfOneTrip) {
  struct Case {
    std::vector<k1::CsvRow> rows;
    Strings expected;
  };
  // Leaves exact_times out and fixes the headway at 600, so the cases differ just in trip and
  // times.
  auto f = [](std::string trip, std::string start, std::string end) {
    return k1::CsvRow{std::move(trip), std::move(start), std::move(end), "600"};
  };
  // Periods may touch: an end at 08:00:00 and a start at 08:00:00 do not overlap, but a start at
  // 07:59:59 does. The finding goes to the period that starts later, even if it comes first in the
  // file, and on equal starts to the later row.
  const Case cases[] = {
      {{f("T1", "06:00:00", "08:00:00"), f("T1", "08:00:00", "10:00:00")}, {}},
      {{f("T1", "06:00:00", "08:00:00"), f("T1", "07:59:59", "10:00:00")}, {"FRQ_011 3"}},
      {{f("T1", "07:59:59", "10:00:00"), f("T1", "06:00:00", "08:00:00")}, {"FRQ_011 2"}},
      {{f("T1", "06:00:00", "07:00:00"), f("T1", "06:00:00", "06:30:00")}, {"FRQ_011 3"}},
      {{f("T1", "06:00:00", "12:00:00"), f("T1", "07:00:00", "08:00:00"), f("T1", "09:00:00", "10:00:00")},
       {"FRQ_011 3", "FRQ_011 4"}},
      {{f("T1", "06:00:00", "08:00:00"), f("T2", "07:00:00", "09:00:00")}, {}},
      // A period that ends before it starts takes no part.
      {{f("T1", "06:00:00", "08:00:00"), f("T1", "09:00:00", "07:00:00")}, {}},
      {{f("  ", "06:00:00", "08:00:00"), f("  ", "07:00:00", "09:00:00")}, {"FRQ_011 3"}},
      {{f("", "06:00:00", "08:00:00"), f("", "07:00:00", "09:00:00")}, {}},
      {{f("T1", "24:00:00", "26:00:00"), f("T1", "25:00:00", "27:00:00")}, {"FRQ_011 3"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lines_of(run(c.rows).notices, "FRQ_011"), c.expected) << testing::PrintToString(c.rows);
  }

  auto out = run({f("T1", "06:00:00", "08:00:00"), f("T1", " 07:00:00 ", "09:00:00"), f("T1", "07:30:00", "09:00:00")});
  const Notice& n = out.notices.back();
  EXPECT_EQ(n.rule_id, "FRQ_011");
  EXPECT_EQ(n.entity_id, "T1");
  EXPECT_EQ(n.scope_key, "T1");
  EXPECT_EQ(n.field, "start_time");
  EXPECT_EQ(n.observed_value, "07:30:00");
  EXPECT_EQ(n.expected_value, "önceki dönemle çakışmamalı");
  EXPECT_EQ(n.message, "trip_id 'T1' için frequencies dönemleri zaman aralığı çakışıyor.");
  EXPECT_EQ(turkish_remedy(n), "Aynı trip'in frequencies dönemlerini çakışmayacak biçimde ayarlayın.");
  EXPECT_EQ(n.line, 4u);
}

TEST(Frequencies, Records) {
  auto out = run({{" T1 ", "6:00:00", "30:00:00", "0", "7"}, {"T2", "x", " ", "-5", "x"}});
  ASSERT_EQ(out.records.size(), 2u);
  const auto& r = out.records[0];
  EXPECT_EQ(r.trip_id, " T1 ");
  EXPECT_EQ(r.start_time, (k2::HmsTime{6, 0, 0}));
  EXPECT_EQ(r.end_time, (k2::HmsTime{30, 0, 0}));
  // Values that read are kept although they are reported: a headway of 0 and an exact_times of 7
  // both reach the record. A consumer that divides by the headway has to check for 0 itself.
  EXPECT_EQ(r.headway_secs, 0u);
  EXPECT_EQ(r.exact_times, 7u);
  EXPECT_EQ(r.line, 2u);
  const auto& s = out.records[1];
  // Cells that cannot be read leave their fields without a value, but the row still gives a record
  // with its own line number.
  EXPECT_EQ(s.start_time, std::nullopt);
  EXPECT_EQ(s.end_time, std::nullopt);
  EXPECT_EQ(s.headway_secs, std::nullopt);
  EXPECT_EQ(s.exact_times, std::nullopt);
  EXPECT_EQ(s.line, 3u);

  // Missing columns are not reported.
  auto bare = run({{"T1"}}, {"trip_id"});
  EXPECT_TRUE(bare.notices.empty());
  EXPECT_TRUE(run({}).records.empty());
  EXPECT_TRUE(run({}).notices.empty());
}
