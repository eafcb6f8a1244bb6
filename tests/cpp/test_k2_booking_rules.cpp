// booking_rules.txt.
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

// The position of a cell in a test row picks its column here, so a change of order shifts the
// meaning of the rows below. Rows may stop early: {"R", "0"} has two cells, the ten it lacks count
// as empty, and so it raises nothing.
const Strings kHeader = {"booking_rule_id",
                         "booking_type",
                         "prior_notice_duration_min",
                         "prior_notice_duration_max",
                         "prior_notice_last_day",
                         "prior_notice_last_time",
                         "prior_notice_start_day",
                         "prior_notice_start_time",
                         "prior_notice_service_id",
                         "booking_url",
                         "info_url",
                         "phone_number"};

k2::ValidatedFile<k2::BookingRuleRecord> run(const Strings& header, std::vector<k1::CsvRow> rows) {
  return k2::validate_booking_rules(make_table("booking_rules.txt", header, std::move(rows)));
}

}  // namespace

TEST(BookingRules, RowFindings) {
  // A cell counts as filled by its text, even when it cannot be parsed. With type 2 and last_day
  // "x", BKR_023 is raised but not BKR_008, which reports a missing day, and BKR_011 stays away
  // too, since there is no number to compare with start_day 3. Likewise start_time "8:00" without
  // a start day gives BKR_025 for its form and BKR_003 for the missing partner.
  struct Case {
    // Cells in the order of kHeader. The two days may be equal: last_day 3 with start_day 3
    // passes, while 4 with 3 gives BKR_011. Hours may go past 24, so 25:10:00 is a valid start
    // time once a start day stands beside it.
    Strings row;
    // Findings in the order they are raised, compared as a whole list, so an extra, missing or
    // moved one fails the case. The observed part is not always the cell itself: BKR_004 and
    // BKR_001 show the booking type, BKR_011 shows both days, and BKR_025 carries the parse
    // message.
    Strings expected;
  };
  // Columns: id, type, duration_min, duration_max, last_day, last_time, start_day, start_time, service_id,
  // booking_url, info_url, phone_number.
  const Case cases[] = {
      {{"R", "0"}, {}},
      {{"R", "1", "30", "60"}, {}},
      {{"R", "2", "", "", "1", "17:00:00", "3", "08:00:00", "S"}, {}},
      {{"R", "+1", "30"}, {}},
      {{"R", "01", "30"}, {}},
      // booking_type itself
      {{"R", "1.0"}, {"BKR_016 field=booking_type observed=1.0 expected=0-2 line=2"}},
      {{"R", " "}, {"BKR_016 field=booking_type observed= expected=0-2 line=2"}},
      {{"R", "3"}, {"BKR_016 field=booking_type observed=3 expected=0-2 line=2"}},
      {{"R", "-0"}, {"BKR_016 field=booking_type observed=-0 expected=0-2 line=2"}},
      {{"R", "256", "", "", "1"}, {"BKR_016 field=booking_type observed=256 expected=0-2 line=2"}},
      // type 0: one BKR_004 however many columns are filled
      {{"R", "0", "", "", "1"},
       {"BKR_004 field=prior_notice_duration_min observed=0 expected=(boş) line=2",
        "BKR_001 field=prior_notice_last_day observed=0 expected=2 line=2"}},
      {{"R", "0", "5", "9", "", "", "", "", ""},
       {"BKR_004 field=prior_notice_duration_min observed=0 expected=(boş) line=2"}},
      {{"R", "0", "", "", "", "", "1", "08:00:00"},
       {"BKR_004 field=prior_notice_duration_min observed=0 expected=(boş) line=2",
        "BKR_001 field=prior_notice_start_day observed=0 expected=(boş) line=2"}},
      {{"R", "0", "", "", "", "", "", "", "S"}, {"BKR_014 field=prior_notice_service_id observed=0 expected=2 line=2"}},
      // type 1
      {{"R", "1"}, {"BKR_007 field=prior_notice_duration_min observed=- expected=integer > 0 line=2"}},
      {{"R", "1", "30", "", "", "", "", "", "S"},
       {"BKR_014 field=prior_notice_service_id observed=1 expected=2 line=2"}},
      {{"R", "1", "30", "", "2", "17:00:00"}, {"BKR_001 field=prior_notice_last_day observed=1 expected=2 line=2"}},
      {{"R", "1", "30", "60", "", "", "2", "08:00:00"},
       {"BKR_001 field=prior_notice_start_day observed=1 expected=(boş) line=2",
        "BKR_024 field=prior_notice_start_day observed=2 expected=(boş) line=2"}},
      {{"R", "1", "30", "", "", "", "2", "08:00:00"}, {}},
      // type 2
      {{"R", "2"},
       {"BKR_008 field=prior_notice_last_day observed=- expected=integer ≥ 0 line=2",
        "BKR_009 field=prior_notice_last_time observed=- expected=HH:MM:SS line=2"}},
      {{"R", "2", "30", "60", "1", "17:00:00"},
       {"BKR_005 field=prior_notice_duration_max observed=60 expected=(boş) line=2",
        "BKR_012 field=prior_notice_duration_min observed=30 expected=(boş) line=2"}},
      // duration_min values, whatever the type
      {{"R", "1", "abc"},
       {"BKR_023 field=prior_notice_duration_min observed=abc expected=tam sayı line=2",
        "BKR_006 field=prior_notice_duration_min observed=abc expected=integer > 0 line=2"}},
      {{"R", "1", "0"}, {"BKR_006 field=prior_notice_duration_min observed=0 expected=> 0 line=2"}},
      {{"R", "1", " -5 "}, {"BKR_006 field=prior_notice_duration_min observed=-5 expected=> 0 line=2"}},
      {{"R", "1", "+05"}, {}},
      {{"R", "2", "-5", "", "1", "17:00:00"},
       {"BKR_012 field=prior_notice_duration_min observed=-5 expected=(boş) line=2",
        "BKR_006 field=prior_notice_duration_min observed=-5 expected=> 0 line=2"}},
      {{"R", "", "5.0"},
       {"BKR_016 field=booking_type observed= expected=0-2 line=2",
        "BKR_023 field=prior_notice_duration_min observed=5.0 expected=tam sayı line=2",
        "BKR_006 field=prior_notice_duration_min observed=5.0 expected=integer > 0 line=2"}},
      // day and time pairs
      {{"R", "2", "", "", "3", "17:00:00", "3", "08:00:00"}, {}},
      {{"R", "2", "", "", "4", "17:00:00", "3", "08:00:00"},
       {"BKR_011 field=prior_notice_last_day observed=last_day=4, start_day=3 expected=- line=2"}},
      {{"R", "2", "", "", "x", "17:00:00", "3", "08:00:00"},
       {"BKR_023 field=prior_notice_last_day observed=x expected=tam sayı line=2"}},
      {{"R", "2", "", "", "1", "17:00:00", "1", "8:00"},
       {"BKR_025 field=prior_notice_start_time observed='prior_notice_start_time' için HH:MM:SS bekleniyor, "
        "alınan: 8:00 expected=HH:MM:SS line=2"}},
      {{"R", "2", "", "", "1", "17:00:00", "1", "25:10:00"}, {}},
      {{"R", "1", "30", "", "", "", "", "25:10:00"},
       {"BKR_003 field=prior_notice_start_time observed=25:10:00 expected=- line=2"}},
      {{"R", "1", "30", "", "", "", "", "8:00"},
       {"BKR_025 field=prior_notice_start_time observed='prior_notice_start_time' için HH:MM:SS bekleniyor, "
        "alınan: 8:00 expected=HH:MM:SS line=2",
        "BKR_003 field=prior_notice_start_time observed=8:00 expected=- line=2"}},
      {{"R", "1", "30", "", "", "17:00:00"},
       {"BKR_013 field=prior_notice_last_time observed=17:00:00 expected=- line=2"}},
      {{"R", "1", "30", "", "", "", "2"},
       {"BKR_010 field=prior_notice_start_time observed=- expected=HH:MM:SS line=2"}},
      // contact fields
      {{"R", "0", "", "", "", "", "", "", "", "   ", "", ""}, {}},
      {{"R", "0", "", "", "", "", "", "", "", "https://a.example.org/b", "http://a.example.org", "+90 212 555 00 00"},
       {}},
      {{"R", "0", "", "", "", "", "", "", "", "ftp://a.example.org", "nota url", "ara bizi"},
       {"BKR_020 field=booking_url observed=ftp://a.example.org expected=- line=2",
        "BKR_021 field=info_url observed=nota url expected=- line=2",
        "BKR_022 field=phone_number observed=ara bizi expected=- line=2"}},
  };
  // An unreadable duration_min and one that is too small end in the same rule with different
  // texts: "abc" gives BKR_023 and then BKR_006 with "integer > 0", while 0 or -5 can be read and
  // gives BKR_006 with "> 0".
  for (const auto& c : cases) {
    auto out = run(kHeader, {c.row});
    // The cases have no names, so the printed row is what tells a failing one apart.
    EXPECT_EQ(briefs(out.notices), c.expected) << testing::PrintToString(c.row);
    // A row keeps its record whatever its findings, even when its type cannot be read. ASSERT
    // leaves the test at the first row that breaks this, while the EXPECT above lets later cases
    // run.
    ASSERT_EQ(out.records.size(), 1u);
  }
}

TEST(BookingRules, IdsDuplicatesAndEntityIds) {
  auto out = run({"booking_rule_id", "booking_type"},
                 {{"R1", "0"}, {"R1", "0"}, {" R1", "0"}, {"R1", "0"}, {"", "0"}, {"  ", "0"}, {"  ", "0"}});
  // Repeated and empty ids do not drop a row: seven rows in, seven records out.
  ASSERT_EQ(out.records.size(), 7u);
  // The record keeps the id as written, padding included; trimming serves only the comparison.
  EXPECT_EQ(out.records[2].booking_rule_id, " R1");
  EXPECT_EQ(out.records[4].booking_rule_id, "");
  EXPECT_EQ(out.records[5].booking_rule_id, "  ");
  // " R1" repeats R1: ids are compared trimmed.
  EXPECT_EQ(briefs(out.notices), (Strings{"BKR_019 field=booking_rule_id observed=R1 expected=- line=3",
                                          "BKR_019 field=booking_rule_id observed= R1 expected=- line=4",
                                          "BKR_019 field=booking_rule_id observed=R1 expected=- line=5",
                                          "BKR_019 field=booking_rule_id observed= expected=- line=6",
                                          "BKR_019 field=booking_rule_id observed=   expected=- line=8"}));
  const auto& n = out.notices;
  // The checks below read n[0] to n[4], so five notices must be there first.
  ASSERT_NOTICES_UP_TO(n, 5);
  // The number after # starts at 1 for the first notice of the run.
  EXPECT_EQ(n[0].id, "k2/BKR_019#1");
  EXPECT_EQ(n[0].entity_type, EntityType::Row);
  EXPECT_EQ(n[0].entity_id, "R1");
  EXPECT_EQ(n[0].message, "booking_rule_id 'R1' yineleniyor; bu alan dosyanın birincil anahtarıdır.");
  EXPECT_EQ(turkish_remedy(n[0]), "Her satıra benzersiz bir booking_rule_id verin.");
  // The entity is named by the id as written, so this duplicate of R1 is filed under " R1".
  EXPECT_EQ(n[1].entity_id, " R1");
  // An empty id names no entity, whereas the id of blanks in n[4] still does.
  EXPECT_EQ(n[3].entity_id, std::nullopt);
  // A missing id shares BKR_019 with a repeated one; only the message and the remedy tell them
  // apart.
  EXPECT_EQ(n[3].message, "booking_rule_id zorunludur.");
  EXPECT_EQ(turkish_remedy(n[3]), "Her rezervasyon kuralına benzersiz bir booking_rule_id verin.");
  EXPECT_EQ(n[4].entity_id, "  ");

  // Without an id column: no key finding; the syntax and contact findings name the empty id, the others none.
  auto no_id = run({"booking_type", "prior_notice_duration_min", "booking_url", "info_url", "phone_number"},
                   {{"1", "x", "x", "y", "z"}});
  EXPECT_EQ(no_id.records.at(0).booking_rule_id, "");
  // Five notices from one row: the duration "x" gives BKR_023 and BKR_006, and the two URLs and
  // the phone number give one each.
  ASSERT_EQ(no_id.notices.size(), 5u);
  EXPECT_EQ(no_id.notices[0].rule_id, "BKR_023");
  EXPECT_EQ(no_id.notices[0].entity_id, "");
  EXPECT_EQ(no_id.notices[1].rule_id, "BKR_006");
  EXPECT_EQ(no_id.notices[1].entity_id, std::nullopt);
  for (std::size_t i = 2; i < 5; ++i) EXPECT_EQ(no_id.notices[i].entity_id, "") << no_id.notices[i].rule_id;

  // Without a booking_type column no type test runs.
  auto no_type = run({"booking_rule_id", "prior_notice_service_id"}, {{"R", "S"}});
  // The service id would raise BKR_014 under type 0 or 1. An absent column does not even raise
  // BKR_016, unlike a column whose cell is blank.
  EXPECT_TRUE(no_type.notices.empty());
  // A table with a header and no rows is valid input and gives no records.
  EXPECT_TRUE(run(kHeader, {}).records.empty());
}

// Checks what is stored rather than what is reported. Numbers and times are trimmed before they
// are stored, and a cell that fails a rule may still leave its value in the record.
TEST(BookingRules, Records) {
  // The second row has only two cells, and its type 9 is out of range, so it shows how both absent
  // and rejected values are stored.
  auto out = run(kHeader, {{" R ", "+2", " 10 ", "x", "-3", " 17:00:00 ", "+4", "8:00", " S1 "}, {"R2", "9"}});
  ASSERT_EQ(out.records.size(), 2u);
  const auto& a = out.records[0];
  EXPECT_EQ(a.booking_rule_id, " R ");
  // The plus sign is accepted and dropped: "+2" is stored as 2, just as "+4" becomes 4 for the
  // start day.
  EXPECT_EQ(a.booking_type, 2);
  EXPECT_EQ(a.prior_notice_duration_min, 10);
  // "x" is no number, so the field stays empty instead of holding a default such as 0.
  EXPECT_EQ(a.prior_notice_duration_max, std::nullopt);
  // A negative day can be read and is kept as it is.
  EXPECT_EQ(a.prior_notice_last_day, -3);
  EXPECT_EQ(a.prior_notice_last_time, "17:00:00");
  EXPECT_EQ(a.prior_notice_start_day, 4);
  // Times are stored as text, so "8:00" is kept although it does not have the form HH:MM:SS.
  EXPECT_EQ(a.prior_notice_start_time, "8:00");
  EXPECT_EQ(a.prior_notice_service_id, "S1");
  EXPECT_EQ(a.line, 2u);
  const auto& b = out.records[1];
  // A type outside 0 to 2 is not stored, so code that reads the record cannot tell it from a blank
  // one.
  EXPECT_EQ(b.booking_type, std::nullopt);
  // Cells the row lacks become nullopt, not empty strings.
  EXPECT_EQ(b.prior_notice_last_time, std::nullopt);
  EXPECT_EQ(b.prior_notice_service_id, std::nullopt);
  EXPECT_EQ(b.line, 3u);
}

// Pins the exact Turkish message and remedy of each finding, and the order in which the rules run
// within a row.
TEST(BookingRules, Messages) {
  // Row R breaks ten rules at once and so shows the order: the form of the time cell first, then
  // the tests on the type, then the day and time pairs, then the contact fields. R2 gets two
  // notices for the same start_day, one from the general type test and one from the test on
  // duration_max.
  auto out = run(kHeader, {{"R", "0", "", "", "4", "x", "3", "", "S", "ftp://x", "y", "z"},
                           {"R2", "1", "30", "60", "", "", "2", "08:00:00"},
                           {"R3", "2", "0", "5"},
                           {"R4", "1", "", "", "", "08:00:00", "", "09:00:00"},
                           {"R5", "7"},
                           {"R6", "1", "x"}});
  std::vector<std::pair<std::string, std::string>> got;
  // Message and remedy are paired per notice, so a remedy that moves to the wrong finding fails
  // even if the texts themselves are unchanged.
  for (const auto& n : out.notices) got.emplace_back(n.message, turkish_remedy(n));
  const std::vector<std::pair<std::string, std::string>> expected = {
      // R
      {"prior_notice_last_time 'x' geçerli bir GTFS saati değil.",
       "Saati HH:MM:SS biçiminde yazın; gece yarısını aşan servisler için 24'ten büyük saat kullanın (örn. 25:10:00)."},
      {"booking_type=0 (anlık rezervasyon) iken prior_notice alanları dolu olmamalı.",
       "Anlık rezervasyon için prior_notice alanlarını kaldırın ya da booking_type değerini düzeltin."},
      {"booking_type=0 iken prior_notice_service_id yasaktır; bu alan yalnızca booking_type=2 ile kullanılır.",
       "prior_notice_service_id alanını kaldırın ya da booking_type değerini 2 (önceki gün rezervasyonu) yapın."},
      {"booking_type=0 iken prior_notice_last_day yasaktır; bu alan yalnızca booking_type=2 ile kullanılır.",
       "prior_notice_last_day alanını yalnızca booking_type=2 ile kullanın ya da booking_type değerini düzeltin."},
      {"booking_type=0 iken prior_notice_start_day yasaktır.",
       "prior_notice_start_day alanını kaldırın ya da booking_type / prior_notice_duration_max değerlerini düzeltin."},
      {"prior_notice_start_day belirtilmişse prior_notice_start_time zorunludur.",
       "Erken rezervasyon penceresi başlangıç saatini girin (HH:MM:SS)."},
      {"prior_notice_last_day (4) > prior_notice_start_day (3): rezervasyon penceresi geçersiz.",
       "prior_notice_start_day değerini prior_notice_last_day değerinden büyük ya da eşit yapın."},
      {"booking_url geçerli bir URL değil.", "booking_url için geçerli bir http/https URL'si kullanın."},
      {"info_url geçerli bir URL değil.", "info_url için geçerli bir http/https URL'si kullanın."},
      {"phone_number 'z' geçerli bir telefon numarası formatında değil.",
       "Çevrilebilir bir telefon numarası kullanın; numaranın dışında açıklayıcı metin bulunmasın."},
      // R2
      {"booking_type=1 ve prior_notice_duration_max tanımlı iken prior_notice_start_day yasaktır.",
       "prior_notice_start_day alanını kaldırın ya da booking_type / prior_notice_duration_max değerlerini düzeltin."},
      {"booking_type=1 ve prior_notice_duration_max tanımlıyken prior_notice_start_day yasaktır.",
       "prior_notice_start_day alanını boşaltın ya da prior_notice_duration_max'i kaldırın."},
      // R3
      {"booking_type=2 iken prior_notice_duration_max yasaktır.",
       "prior_notice_duration_max yalnızca booking_type=1 (aynı gün) ile kullanılabilir."},
      {"booking_type=2 iken prior_notice_duration_min yasaktır.",
       "prior_notice_duration_min yalnızca booking_type=1 (aynı gün) ile kullanılabilir."},
      {"booking_type=2 iken prior_notice_last_day zorunludur.",
       "Önceki gün rezervasyonu için son bildirim gününü girin."},
      {"booking_type=2 iken prior_notice_last_time zorunludur.",
       "Son bildirim günü için saat bilgisini girin (HH:MM:SS)."},
      {"prior_notice_duration_min sıfır veya negatif olamaz.",
       "Minimum bildirim süresini pozitif bir dakika değeri olarak girin."},
      // R4
      {"booking_type=1 iken prior_notice_duration_min zorunludur.",
       "Aynı gün rezervasyon için minimum önceden bildirim süresini (dakika) girin."},
      {"prior_notice_start_time yalnızca prior_notice_start_day ile birlikte kullanılabilir.",
       "prior_notice_start_day ekleyin ya da prior_notice_start_time kaldırın."},
      {"prior_notice_last_time yalnızca prior_notice_last_day ile birlikte kullanılabilir.",
       "prior_notice_last_day ekleyin ya da prior_notice_last_time kaldırın."},
      // R5
      {"booking_type '7' geçerli bir değer değil (0, 1 veya 2 olmalıdır).",
       "booking_type alanını 0 (anlık), 1 (aynı gün) veya 2 (önceki gün) yapın."},
      // R6
      {"prior_notice_duration_min 'x' tam sayı olarak okunamıyor.", "Bu alanı tam sayı olarak girin."},
      {"prior_notice_duration_min sayısal bir değer değil.", "Geçerli bir tam sayı (dakika) girin."},
  };
  // The six rows make 23 pairs: ten for R, two for R2, five for R3, three for R4, one for R5 and
  // two for R6.
  EXPECT_EQ(got, expected);
}
