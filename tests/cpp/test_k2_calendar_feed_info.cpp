// calendar.txt and feed_info.txt.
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

// Cells 1 to 7 are the days from Monday to Sunday, the same order as in the record's days array,
// with the two dates behind them.
const Strings kCalendarHeader = {"service_id", "monday",   "tuesday", "wednesday",  "thursday",
                                 "friday",     "saturday", "sunday",  "start_date", "end_date"};

// The rows come first so that the header can be left to its default; a test passes its own to drop
// columns. The default is copied for each call, so moving it into the table leaves the constant
// intact.
k2::ValidatedFile<k2::CalendarRecord> calendar(std::vector<k1::CsvRow> rows, Strings header = kCalendarHeader) {
  return k2::validate_calendar(make_table("calendar.txt", std::move(header), std::move(rows)));
}

// The test rows follow this order and may stop after feed_version, since the two contact cells
// raise nothing when they are left out.
const Strings kFeedInfoHeader = {"feed_publisher_name", "feed_publisher_url", "feed_lang",
                                 "default_lang",        "feed_start_date",    "feed_end_date",
                                 "feed_version",        "feed_contact_email", "feed_contact_url"};

k2::ValidatedFile<k2::FeedInfoRecord> feed_info(std::vector<k1::CsvRow> rows, Strings header = kFeedInfoHeader) {
  return k2::validate_feed_info(make_table("feed_info.txt", std::move(header), std::move(rows)));
}

// Turns a date into a number such as 20240101 and keeps an absent date absent. The explicit
// optional is needed because a plain integer and nullopt have no common type in a conditional
// expression.
std::optional<std::uint32_t> number(const std::optional<k2::GtfsDate>& d) {
  return d ? std::optional<std::uint32_t>(d->number()) : std::nullopt;
}

}  // namespace

// Day cells are read as numbers before they are judged: " 1 ", "00", "+1" and "01" all pass, and
// "02" is reported as 2. A day of 2 is no service day, so with six zeros beside it CAL_006 follows
// CAL_002, while a single 1 elsewhere in the week prevents that.
TEST(Calendar, RowFindings) {
  struct Case {
    Strings row;
    // The order check needs two readable dates: 20240230 is not in the calendar, so only CAL_003
    // is raised although the end date 20240101 would lie before it. Equal dates pass. For a blank
    // date the expected part is "-" instead of YYYYMMDD.
    Strings expected;
  };
  const Case cases[] = {
      {{"S1", "1", "1", "1", "1", "1", "0", "0", "20240101", "20241231"}, {}},
      {{"S1", " 1 ", "00", "+1", "01", "0", "0", "0", "20240101", "20240101"}, {}},
      {{"S1", "2", "0", "0", "0", "0", "0", "0", "20240101", "20241231"},
       {"CAL_002 field=monday observed=2 expected=0 or 1 line=2",
        "CAL_006 field=monday|tuesday|wednesday|thursday|friday|saturday|sunday observed=- expected=- line=2"}},
      {{"S1", "02", "1", "", "", "", "", "", "20240101", "20241231"},
       {"CAL_002 field=monday observed=2 expected=0 or 1 line=2"}},
      {{"S1", " x ", "1", "-1", "", "", "", "", "20240101", "20241231"},
       {"CAL_002 field=monday observed=x expected=0 or 1 line=2",
        "CAL_002 field=wednesday observed=-1 expected=0 or 1 line=2"}},
      // Blank or unreadable days have no value, so they make no week without service.
      {{"S1", "", " ", "x", "", "", "", "", "20240101", "20241231"},
       {"CAL_002 field=wednesday observed=x expected=0 or 1 line=2"}},
      {{"S1", "0", "0", "0", "0", "0", "0", "0", "20240101", "20241231"},
       {"CAL_006 field=monday|tuesday|wednesday|thursday|friday|saturday|sunday observed=- expected=- line=2"}},
      {{" ", "1", "", "", "", "", "", "", "20240101", "20241231"},
       {"CAL_022 field=service_id observed= expected=- line=2"}},
      {{"S1", "1", "", "", "", "", "", "", "20240230", "20240101"},
       {"CAL_003 field=start_date observed=20240230 expected=YYYYMMDD line=2"}},
      {{"S1", "1", "", "", "", "", "", "", " ", ""},
       {"CAL_003 field=start_date observed= expected=- line=2", "CAL_004 field=end_date observed= expected=- line=2"}},
      {{"S1", "1", "", "", "", "", "", "", "20240102", "20240101"},
       {"CAL_005 field=end_date observed=20240101 expected=>= 20240102 line=2"}},
      // A padded date is reported and still kept, so the order check follows.
      {{"S1", "1", "", "", "", "", "", "", " 20240101", "20231231 "},
       {"CAL_003 field=start_date observed=20240101 expected=YYYYMMDD line=2",
        "CAL_004 field=end_date observed=20231231 expected=YYYYMMDD line=2",
        "CAL_005 field=end_date observed=20231231 expected=>= 20240101 line=2"}},
      {{"S1", "1", "", "", "", "", "", "", "2024-01-01", "20240101"},
       {"CAL_003 field=start_date observed=2024-01-01 expected=YYYYMMDD line=2"}},
  };
  for (const auto& c : cases) {
    // Each row gets a table of its own, which keeps the line at 2 in every case.
    EXPECT_EQ(briefs(calendar({c.row}).notices), c.expected) << testing::PrintToString(c.row);
  }
}

// The first row gives four notices, the second three and the third none, so the seven numbers show
// that counting runs on across rows and rules.
TEST(Calendar, RecordsAndNoticeTexts) {
  auto out = calendar({{"S1", "2", "0", " 1 ", "x", "", "0", "0", " 20240101", "20240230"},
                       {"  ", "0", "0", "0", "0", "0", "0", "0", "", "20241231"},
                       {"S1", "1", "1", "1", "1", "1", "1", "1", "20240101", "20241231"}});
  ASSERT_EQ(out.records.size(), 3u);
  const auto& r = out.records[0];
  EXPECT_EQ(r.service_id, "S1");
  // The 2 is stored although CAL_002 reports it; "x" and the empty cell both become nullopt, so
  // the record does not tell them apart.
  EXPECT_EQ(r.days, (std::array<k2::OptU32, 7>{2u, 0u, 1u, std::nullopt, std::nullopt, 0u, 0u}));
  // The padding is reported as CAL_003, yet the trimmed date is stored.
  EXPECT_EQ(number(r.start_date), 20240101u);
  EXPECT_EQ(r.end_date, std::nullopt);
  EXPECT_EQ(r.line, 2u);
  // The blanks stay in the record as written, although CAL_022 calls the id missing.
  EXPECT_EQ(out.records[1].service_id, "  ");
  EXPECT_EQ(out.records[2].line, 4u);  // a repeated service id is a record of its own

  std::vector<std::string> messages;
  for (const Notice& n : out.notices) messages.push_back(n.id + " " + n.message);
  EXPECT_EQ(messages, (Strings{
                          "k2/CAL_002#1 monday alanı 0 veya 1 olmalıdır.",
                          "k2/CAL_002#2 'thursday' için u32 bekleniyor, alınan: x",
                          "k2/CAL_003#3 'start_date' için YYYYMMDD bekleniyor, alınan:  20240101",
                          "k2/CAL_004#4 'end_date' takvimde olmayan tarih: 20240230",
                          "k2/CAL_022#5 service_id zorunludur.",
                          "k2/CAL_006#6 '  ' takviminde haftalık gün alanlarının tümü 0 — haftalık tekrar yok; servis "
                          "yalnızca calendar_dates.txt istisnalarıyla aktif olabilir.",
                          "k2/CAL_003#7 start_date zorunludur.",
                      }));
  const Notice& day = out.notices[0];
  EXPECT_EQ(day.entity_type, EntityType::Service);
  EXPECT_EQ(day.entity_id, "S1");
  // Notices about a service are scoped by its id as well.
  EXPECT_EQ(day.scope_key, "S1");
  EXPECT_EQ(day.file, "calendar.txt");
  EXPECT_EQ(turkish_remedy(day), "Her gün alanını 0 veya 1 olarak ayarlayın.");
  EXPECT_FALSE(day.details.has_value());
  ASSERT_NOTICES_UP_TO(out.notices, 6);
  EXPECT_TRUE(out.notices[2].whitespace_derived);  // the padded start date is valid once trimmed
  // The notice about the missing id itself names no service.
  EXPECT_EQ(out.notices[4].entity_id, std::nullopt);
  // A service id of blanks still names the service in the row's later notices.
  EXPECT_EQ(out.notices[5].entity_id, "  ");
}

TEST(Calendar, AbsentColumnsRaiseNothing) {
  auto out = calendar({{"1"}, {"0"}}, {"monday"});
  EXPECT_EQ(briefs(out.notices),
            (Strings{"CAL_006 field=monday|tuesday|wednesday|thursday|friday|saturday|sunday observed=- expected=- "
                     "line=3"}));
  ASSERT_NOTICES_UP_TO(out.notices, 1);
  // With no id to quote, the message opens with an empty pair of quotes and the notice names no
  // entity.
  EXPECT_EQ(out.notices[0].message.substr(0, 3), "'' ");
  EXPECT_EQ(out.notices[0].entity_id, std::nullopt);
  EXPECT_EQ(out.records[0].service_id, "");
  EXPECT_TRUE(calendar({}).records.empty());
}

// The order check for the feed dates reports the start date and writes dates with dashes, unlike
// the one for calendar.txt, which reports the end date in plain digits. Equal dates pass here too.
// An unreadable start with a blank end gives FIN_005 for the cell and one FIN_014 for the row,
// which names no field.
TEST(FeedInfo, RowFindings) {
  struct Case {
    Strings row;
    Strings expected;
  };
  const Case cases[] = {
      {{"Kent", "https://kent.example.org", "tr", "en", "20240101", "20241231", "v1", "info@kent.example.org",
        "https://kent.example.org/iletisim"},
       {}},
      {{" ", "", "  ", "", "20240101", "20240101", "v1"},
       {"FIN_001 field=feed_publisher_name observed= expected=- line=2",
        "FIN_002 field=feed_publisher_url observed= expected=- line=2",
        "FIN_003 field=feed_lang observed= expected=- line=2"}},
      {{"Kent", " https://kent.example.org", "xx-", "tr ", "20240101", "20241231", "v1"},
       {"FIN_002 field=feed_publisher_url observed= https://kent.example.org expected=- line=2",
        "FIN_003 field=feed_lang observed=xx- expected=- line=2",
        "FIN_004 field=default_lang observed=tr  expected=- line=2"}},
      {{"Kent", "https://kent.example.org", "tr", "", "20240230", "", ""},
       {"FIN_005 field=feed_start_date observed=20240230 expected=YYYYMMDD line=2",
        "FIN_014 field=- observed=- expected=- line=2", "FIN_007 field=feed_version observed= expected=- line=2"}},
      // The padded date is kept, so the order of the two dates is judged as for the unpadded cell.
      {{"Kent", "https://kent.example.org", "tr", "", "20240105", " 20231231", "v1"},
       {"FIN_006 field=feed_end_date observed=20231231 expected=YYYYMMDD line=2",
        "FIN_012 field=feed_start_date observed=2024-01-05 expected=≤ 2023-12-31 line=2"}},
      {{"Kent", "https://kent.example.org", "tr", "", "20240105", "20231231", "v1", "kent", "ftp://kent"},
       {"FIN_012 field=feed_start_date observed=2024-01-05 expected=≤ 2023-12-31 line=2",
        "FIN_008 field=feed_contact_email observed=kent expected=- line=2",
        "FIN_009 field=feed_contact_url observed=ftp://kent expected=- line=2"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(briefs(feed_info({c.row}).notices), c.expected) << testing::PrintToString(c.row);
  }
}

// An absent column is treated differently from field to field: URL, language and version are
// reported on each row, but a missing feed_publisher_name column raises no FIN_001.
TEST(FeedInfo, MissingColumnsAndRecords) {
  auto out = feed_info({{"en"}, {"tr"}, {"ja"}}, {"default_lang"});
  Strings per_row = {"FIN_002 field=feed_publisher_url observed= expected=- line=",
                     "FIN_003 field=feed_lang observed= expected=- line=",
                     "FIN_014 field=- observed=- expected=- line=",
                     "FIN_007 field=feed_version observed= expected=- line="};
  Strings expected;
  for (int line = 2; line <= 4; ++line) {
    for (const auto& s : per_row) expected.push_back(s + std::to_string(line));
  }
  // The row count is judged for the file as a whole: its single finding comes after those of the
  // rows, has no line, and is therefore number 13.
  expected.push_back("FIN_015 field=- observed=3 expected=1 line=-");
  EXPECT_EQ(briefs(out.notices), expected);
  EXPECT_EQ(out.notices.back().message, "feed_info.txt'de 3 kayıt var; yalnızca 1 satır olmalıdır.");
  EXPECT_EQ(out.notices.back().id, "k2/FIN_015#13");
  EXPECT_EQ(out.notices.back().file, "feed_info.txt");
  for (const Notice& n : out.notices) {
    EXPECT_EQ(n.entity_type, EntityType::Feed);
    // A feed has no id of its own, so these notices have neither an entity id nor a scope key.
    EXPECT_EQ(n.entity_id, std::nullopt);
    EXPECT_EQ(n.scope_key, std::nullopt);
  }

  // Nearly every cell is padded, to show that these text fields are stored trimmed, unlike the ids
  // in calendar.txt.
  auto one = feed_info({{" Kent ", " https://kent.example.org ", " tr", "tr ", "20240101", "x", " v1 ", " a@b.org",
                         " https://kent.example.org"}});
  ASSERT_EQ(one.records.size(), 1u);
  const auto& r = one.records[0];
  EXPECT_EQ(r.feed_publisher_name, "Kent");
  EXPECT_EQ(r.feed_publisher_url, "https://kent.example.org");
  EXPECT_EQ(r.feed_lang, "tr");
  EXPECT_EQ(r.feed_version, "v1");
  EXPECT_EQ(r.feed_contact_email, "a@b.org");
  EXPECT_EQ(r.feed_contact_url, "https://kent.example.org");
  EXPECT_EQ(number(r.feed_start_date), 20240101u);
  // "x" is no date and leaves the field empty, while the start date beside it is kept.
  EXPECT_EQ(r.feed_end_date, std::nullopt);
  // Looked up by rule, because the other padded cells raise notices too and the position in the
  // list is not fixed here.
  const Notice* default_lang = nullptr;
  for (const Notice& n : one.notices) {
    if (n.rule_id == "FIN_004") default_lang = &n;
  }
  // Must stop the test here, since the pointer is dereferenced next.
  ASSERT_NE(default_lang, nullptr);
  // "tr " is a valid tag once trimmed, so the padding alone caused the finding.
  EXPECT_TRUE(default_lang->whitespace_derived);
  EXPECT_EQ(default_lang->message, "default_lang geçerli bir BCP 47 dil etiketi değil.");

  // A padded tag that is still invalid is not a whitespace-only finding.
  auto bad = feed_info({{"Kent", "https://kent.example.org", "tr", " xx- ", "20240101", "20241231", "v1"}});
  ASSERT_EQ(bad.notices.size(), 1u);
  EXPECT_FALSE(bad.notices[0].whitespace_derived);
  // A file without rows raises nothing, not even the finding on the row count.
  EXPECT_TRUE(feed_info({}).notices.empty());
}
