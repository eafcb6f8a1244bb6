// agency.txt.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "k2_file_validation/validators.hpp"
#include "k2_step_testing.hpp"
#include "turkish_report.hpp"

using namespace quellard;
using k2_testing::briefs;
using k2_testing::make_table;
using Strings = std::vector<std::string>;

namespace {

const Strings kHeader = {"agency_id",    "agency_name",     "agency_url",   "agency_timezone", "agency_lang",
                         "agency_phone", "agency_fare_url", "agency_email", "cemv_support"};

// Rows may have fewer cells than the header: several tests stop after the timezone, and the cells
// left out behave like blank ones. A test passes its own header just to drop columns.
k2::ValidatedFile<k2::AgencyRecord> run(std::vector<k1::CsvRow> rows, Strings header = kHeader) {
  return k2::validate_agency(make_table("agency.txt", std::move(header), std::move(rows)));
}

// A valid row with one cell replaced.
k1::CsvRow with(std::size_t column, std::string value) {
  // These nine values have to pass all agency checks by themselves. Otherwise a case built from
  // this row would show notices that its replaced cell did not cause.
  k1::CsvRow row = {"A1",
                    "Kent",
                    "https://a.example.org",
                    "Europe/Istanbul",
                    "tr",
                    "+90 212 555 00 00",
                    "https://a.example.org/fares",
                    "info@a.example.org",
                    "1"};
  // The index is not checked here, so column must stay below nine, the number of cells above.
  row[column] = std::move(value);
  return row;
}

// Enumerators count from 0 in header order, so kUrl is 2 and kCemv is 8. Inserting a column in the
// middle shifts the ones after it.
enum Column { kId, kName, kUrl, kZone, kLang, kPhone, kFareUrl, kEmail, kCemv };

}  // namespace

TEST(Agency, RowFindings) {
  // One input row and the complete list of briefs it should give, in order. An empty list means
  // the row must raise nothing at all.
  struct Case {
    k1::CsvRow row;
    Strings expected;
  };
  // Padding is treated differently per column: a padded timezone passes, while a padded URL,
  // language or cemv_support is reported. The observed value differs too, since " 1" in
  // cemv_support is shown as 1 but a URL keeps its spaces. Number parsing accepts "+1" and a blank
  // cell, yet refuses "-1" and "1.0". The placeholder phone is recognised through its punctuation,
  // and one extra digit, as in "800 555 12120", is enough to stop the match.
  const Case cases[] = {
      {with(kId, "A1"), {}},
      {with(kName, " "), {"AGN_002 field=agency_name observed= expected=- line=2"}},
      {with(kUrl, ""), {"AGN_003 field=agency_url observed= expected=- line=2"}},
      {with(kUrl, "a.example.org"), {"AGN_003 field=agency_url observed=a.example.org expected=- line=2"}},
      {with(kUrl, "http://a.example.org"),
       {"AGN_015 field=agency_url observed=http://a.example.org expected=https:// line=2"}},
      {with(kUrl, "http://"),
       {"AGN_003 field=agency_url observed=http:// expected=- line=2",
        "AGN_015 field=agency_url observed=http:// expected=https:// line=2"}},
      {with(kUrl, "HTTP://a.example.org"), {}},
      {with(kUrl, " https://a.example.org"),
       {"AGN_003 field=agency_url observed= https://a.example.org expected=- line=2"}},
      // The insecure scheme is judged on the stored text, before the record keeps the trimmed URL.
      {with(kUrl, " http://a.example.org"),
       {"AGN_003 field=agency_url observed= http://a.example.org expected=- line=2"}},
      {with(kUrl, "http://a.example.org "),
       {"AGN_003 field=agency_url observed=http://a.example.org  expected=- line=2",
        "AGN_015 field=agency_url observed=http://a.example.org  expected=https:// line=2"}},
      {with(kPhone, "+1 (800) 555-1212"), {"AGN_016 field=agency_phone observed=+1 (800) 555-1212 expected=- line=2"}},
      {with(kPhone, "800.555.1212"), {"AGN_016 field=agency_phone observed=800.555.1212 expected=- line=2"}},
      {with(kPhone, "800 555 12120"), {}},
      {with(kZone, " "), {"AGN_004 field=agency_timezone observed= expected=- line=2"}},
      {with(kZone, "europe/istanbul"), {"AGN_004 field=agency_timezone observed=europe/istanbul expected=- line=2"}},
      {with(kZone, " Europe/Istanbul "), {}},
      {with(kLang, " tr"), {"AGN_006 field=agency_lang observed= tr expected=- line=2"}},
      {with(kLang, "tr_TR"), {"AGN_006 field=agency_lang observed=tr_TR expected=- line=2"}},
      {with(kPhone, "call us"), {"AGN_007 field=agency_phone observed=call us expected=- line=2"}},
      {with(kFareUrl, "fares"), {"AGN_008 field=agency_fare_url observed=fares expected=- line=2"}},
      {with(kEmail, "info@"), {"AGN_009 field=agency_email observed=info@ expected=- line=2"}},
      {with(kCemv, "2"), {}},
      {with(kCemv, "+1"), {}},
      {with(kCemv, " "), {}},
      {with(kCemv, "3"), {"AGN_012 field=cemv_support observed=3 expected=0, 1 or 2 line=2"}},
      {with(kCemv, "-1"), {"AGN_012 field=cemv_support observed=-1 expected=0, 1 or 2 line=2"}},
      {with(kCemv, "1.0"), {"AGN_012 field=cemv_support observed=1.0 expected=0, 1 or 2 line=2"}},
      {with(kCemv, " 1"), {"AGN_012 field=cemv_support observed=1 expected=0, 1 or 2 line=2"}},
  };
  for (const auto& c : cases) {
    // A table of one row keeps the rule for several agencies out of play and fixes the line at 2.
    // Comparing the whole list also catches an extra notice, not just a missing one.
    EXPECT_EQ(briefs(run({c.row}).notices), c.expected) << testing::PrintToString(c.row);
  }
}

// Breaks all nine cells of one row to pin the order of the checks, which follows neither the rule
// numbers nor the columns strictly: AGN_015 and AGN_016 come straight after AGN_003 and before
// AGN_004. The second row is valid and exists to make the table hold two agencies, without which
// the blank id would raise no AGN_014. The phone is reported twice, first as a placeholder number
// and later for its format.
TEST(Agency, AllChecksOfOneRowInOrder) {
  auto out = run({{"", "", "http://", " ", "x y", "800-555-1212 ext y", "ftp://f", "a b@c", "7"},
                  {"A2", "Kent", "https://a.example.org", "Europe/Istanbul"}});
  EXPECT_EQ(briefs(out.notices), (Strings{"AGN_014 field=agency_id observed= expected=- line=2",
                                          "AGN_002 field=agency_name observed= expected=- line=2",
                                          "AGN_003 field=agency_url observed=http:// expected=- line=2",
                                          "AGN_015 field=agency_url observed=http:// expected=https:// line=2",
                                          "AGN_016 field=agency_phone observed=800-555-1212 ext y expected=- line=2",
                                          "AGN_004 field=agency_timezone observed= expected=- line=2",
                                          "AGN_006 field=agency_lang observed=x y expected=- line=2",
                                          "AGN_007 field=agency_phone observed=800-555-1212 ext y expected=- line=2",
                                          "AGN_008 field=agency_fare_url observed=ftp://f expected=- line=2",
                                          "AGN_009 field=agency_email observed=a b@c expected=- line=2",
                                          "AGN_012 field=cemv_support observed=7 expected=0, 1 or 2 line=2"}));
  for (std::size_t i = 0; i < out.notices.size(); ++i) {
    // The number after # counts through all notices of the run rather than restarting per rule, so
    // the third one is k2/AGN_003#3. Adding or moving a check therefore changes the ids of those
    // behind it.
    EXPECT_EQ(out.notices[i].id, "k2/" + out.notices[i].rule_id + "#" + std::to_string(i + 1));
    EXPECT_EQ(out.notices[i].entity_type, EntityType::Agency);
    EXPECT_EQ(out.notices[i].entity_id, std::nullopt);  // neither id nor name
    EXPECT_EQ(out.notices[i].file, "agency.txt");
  }
}

// A blank agency_id is accepted while the table has one row and becomes a finding as soon as there
// are two, reported on the row that lacks it.
TEST(Agency, MissingIdOnlyMattersWithSeveralAgencies) {
  EXPECT_TRUE(run({{"", "Kent", "https://a.example.org", "Europe/Istanbul"}}).notices.empty());
  auto two = run({{"A1", "Kent", "https://a.example.org", "Europe/Istanbul"},
                  {"  ", "Liman", "https://b.example.org", "Europe/Istanbul"}});
  ASSERT_EQ(two.notices.size(), 1u);
  const Notice& n = two.notices[0];
  EXPECT_EQ(n.rule_id, "AGN_014");
  EXPECT_EQ(n.line, 3u);
  // The row is named Liman, but this finding does not fall back to the name as its label, unlike
  // the URL finding on a row without an id in the next test.
  EXPECT_EQ(n.entity_id, std::nullopt);
  EXPECT_EQ(n.scope_key, std::nullopt);
  EXPECT_EQ(n.message, "Birden fazla kuruluş tanımlıyken agency_id zorunludur.");
  EXPECT_EQ(turkish_remedy(n), "Çoklu kuruluş durumunda her agency satırına benzersiz bir agency_id girin.");
  EXPECT_EQ(two.records[1].agency_id, std::nullopt);  // spaces count as absent
}

// Follows how a notice is labelled when the id is padded, when a name has to stand in for it, and
// when both are blank. The eight notices split by row into one, four and three, and the fixed
// indexes below rely on that split.
TEST(Agency, LabelsAndScopeKeys) {
  auto out = run({{" A1 ", "Kent", "", "Europe/Istanbul"},
                  {"", " Liman ", "x", "Mars/Base", "", "800 555 1212"},
                  {"", "", "http://b.example.org", "Europe/Istanbul"}});
  ASSERT_EQ(out.notices.size(), 8u);
  EXPECT_EQ(out.notices[0].rule_id, "AGN_003");
  // The label keeps the id exactly as stored, spaces included, while the scope key is trimmed.
  // Code that matches the two must allow for this.
  EXPECT_EQ(out.notices[0].entity_id, " A1 ");
  EXPECT_EQ(out.notices[0].scope_key, "A1");
  // An empty URL and a malformed one share the rule AGN_003 but differ in message and remedy; the
  // malformed "x" of the second row gives the other text.
  EXPECT_EQ(out.notices[0].message, "agency_url zorunludur.");
  EXPECT_EQ(turkish_remedy(out.notices[0]), "Geçerli bir http/https URL'si girin.");

  EXPECT_EQ(out.notices[1].rule_id, "AGN_014");
  const Notice& url = out.notices[2];
  // Without an id the trimmed name serves as both label and scope key.
  EXPECT_EQ(url.entity_id, "Liman");
  EXPECT_EQ(url.scope_key, "Liman");
  EXPECT_EQ(url.message, "agency_url geçerli bir URL değil.");
  EXPECT_EQ(turkish_remedy(url), "Geçerli bir http/https URL'si kullanın.");
  const Notice& phone = out.notices[3];
  EXPECT_EQ(phone.rule_id, "AGN_016");
  EXPECT_EQ(phone.scope_key, "800 555 1212");  // keyed by the phone
  EXPECT_EQ(phone.message,
            "agency_phone '800 555 1212' bilinen bir yer-tutucu/hizmet-dışı numara — gerçek iletişim numarası "
            "olmayabilir.");
  EXPECT_EQ(turkish_remedy(phone), "agency_phone'u işleten ajansın gerçek, çalışan numarasıyla güncelleyin.");
  const Notice& zone = out.notices[4];
  EXPECT_EQ(zone.rule_id, "AGN_004");
  EXPECT_EQ(zone.message, "agency_timezone 'Mars/Base' geçerli bir IANA saat dilimi değil.");
  EXPECT_EQ(turkish_remedy(zone), "Geçerli bir IANA saat dilimi kullanın (örn. Europe/Istanbul).");

  EXPECT_EQ(out.notices[5].rule_id, "AGN_014");
  EXPECT_EQ(out.notices[6].rule_id, "AGN_002");
  EXPECT_EQ(out.notices[6].message, "agency_name zorunludur.");
  EXPECT_EQ(turkish_remedy(out.notices[6]), "agency_name alanını doldurun.");
  const Notice& insecure = out.notices[7];
  EXPECT_EQ(insecure.rule_id, "AGN_015");
  // No id and no name leave the label empty, yet the scope key is still set, because this rule
  // uses the URL itself.
  EXPECT_EQ(insecure.entity_id, std::nullopt);
  EXPECT_EQ(insecure.scope_key, "http://b.example.org");  // keyed by the URL
  EXPECT_EQ(insecure.message, "agency_url güvensiz 'http://' kullanıyor — 'https://' önerilir.");
  EXPECT_EQ(turkish_remedy(insecure), "agency_url'yi https:// ile güncelleyin.");
}

// Pins the Turkish messages and remedies. The blank language, phone, fare URL and email of the
// second row add nothing, so its one notice comes from the 5 in cemv_support.
TEST(Agency, MessagesOfTheFormatFindings) {
  auto out = run({{"A1", "Kent", "https://a.example.org", "Europe/Istanbul", "t r", "help", "f", "e", "x"},
                  {"A2", "Kent", "https://a.example.org", "Europe/Istanbul", "", "", "", "", "5"}});
  ASSERT_EQ(out.notices.size(), 6u);
  EXPECT_EQ(out.notices[0].message, "agency_lang 't r' geçerli bir BCP-47 dil kodu değil.");
  EXPECT_EQ(turkish_remedy(out.notices[0]),
            "Geçerli bir BCP-47 dil kodu kullanın (örn. tr, en-US); değerin başında veya sonunda boşluk bırakmayın.");
  EXPECT_EQ(out.notices[1].message, "agency_phone 'help' geçerli bir telefon numarası formatında değil.");
  EXPECT_EQ(turkish_remedy(out.notices[1]),
            "Çevrilebilir bir telefon numarası kullanın; numaranın dışında açıklayıcı metin bulunmasın.");
  EXPECT_EQ(out.notices[2].message, "agency_fare_url geçerli bir URL değil.");
  EXPECT_EQ(turkish_remedy(out.notices[2]), "agency_fare_url için geçerli bir http/https URL'si kullanın.");
  EXPECT_EQ(out.notices[3].message, "agency_email geçerli bir e-posta adresi değil.");
  EXPECT_EQ(turkish_remedy(out.notices[3]), "agency_email için geçerli bir e-posta adresi kullanın.");
  // Text that is no number gets the parser's message, while the readable but out-of-range 5 gets
  // the 0, 1 or 2 message. Both lead to the same remedy.
  EXPECT_EQ(out.notices[4].message, "'cemv_support' için u32 bekleniyor, alınan: x");
  EXPECT_EQ(turkish_remedy(out.notices[4]),
            "cemv_support alanını 0 (bilgi yok), 1 (destekleniyor) veya 2 (desteklenmiyor) olarak ayarlayın.");
  EXPECT_EQ(out.notices[5].message, "cemv_support 0, 1 veya 2 olmalıdır.");
  EXPECT_EQ(turkish_remedy(out.notices[5]), turkish_remedy(out.notices[4]));
}

// whitespace_derived marks a finding that would vanish if the cell were trimmed. " 2 " trims to an
// allowed 2 and is marked; " 5 " trims to 5, which fails anyway, and is not. A bad value without
// padding is not marked either.
TEST(Agency, PaddedValuesAreWhitespaceDerivedOnlyWhenTheTrimmedValuePasses) {
  struct Case {
    k1::CsvRow row;
    std::string rule;
    bool derived;
  };
  const Case cases[] = {
      {with(kFareUrl, " https://a.example.org/fares"), "AGN_008", true},
      {with(kFareUrl, " a.example.org/fares "), "AGN_008", false},
      {with(kFareUrl, "a.example.org/fares"), "AGN_008", false},
      {with(kEmail, "info@a.example.org "), "AGN_009", true},
      {with(kEmail, " info@ "), "AGN_009", false},
      {with(kCemv, " 2 "), "AGN_012", true},
      {with(kCemv, " 5 "), "AGN_012", false},  // still out of range once trimmed
      {with(kLang, " tr"), "AGN_006", true},
      {with(kLang, " tr_TR"), "AGN_006", false},
      {with(kUrl, " https://a.example.org"), "AGN_003", true},
      {with(kUrl, " a.example.org"), "AGN_003", false},
  };
  for (const auto& c : cases) {
    auto out = run({c.row});
    // Stops the test here if the count differs, since the checks below index the first notice.
    ASSERT_EQ(out.notices.size(), 1u) << testing::PrintToString(c.row);
    EXPECT_EQ(out.notices[0].rule_id, c.rule);
    EXPECT_EQ(out.notices[0].whitespace_derived, c.derived) << testing::PrintToString(c.row);
  }
}

// Shows which values a record trims, keeps or drops. An invalid value does not remove the row:
// both rows yield a record in spite of their findings.
TEST(Agency, Records) {
  auto out = run(
      {{" A1 ", " Kent ", " https://a.example.org ", " Europe/Istanbul ", " tr ", " 0212 ", " f ", " e ", "3"},
       {"", "", "", "", " ", " ", "", "", "x"}});
  ASSERT_EQ(out.records.size(), 2u);
  const auto& r = out.records[0];
  // The id is kept as stored, unlike the name and timezone, which are trimmed.
  EXPECT_EQ(r.agency_id, " A1 ");
  EXPECT_EQ(r.agency_name, "Kent");
  EXPECT_EQ(r.agency_url, "https://a.example.org");  // padding alone spoilt it
  EXPECT_EQ(r.agency_timezone, "Europe/Istanbul");
  EXPECT_EQ(r.agency_lang, "tr");
  EXPECT_EQ(r.agency_phone, "0212");
  EXPECT_EQ(r.agency_fare_url, " f ");  // still invalid once trimmed: kept as stored
  EXPECT_EQ(r.agency_email, " e ");
  EXPECT_EQ(r.cemv_support, 3u);  // kept although out of range
  EXPECT_EQ(r.line, 2u);
  // The attached row still gives the raw cell, so the untrimmed text stays available beside the
  // trimmed field.
  EXPECT_EQ(r.row.get("agency_name"), " Kent ");
  const auto& blank = out.records[1];
  EXPECT_EQ(blank.agency_id, std::nullopt);
  // A blank required column becomes an empty string, whereas blank optional columns and the blank
  // id become nullopt.
  EXPECT_EQ(blank.agency_url, "");
  EXPECT_EQ(blank.agency_lang, std::nullopt);
  EXPECT_EQ(blank.agency_phone, std::nullopt);
  // The cell holds "x", from which no number can be read, so nothing is kept. Compare the 3 above,
  // which is readable and survives.
  EXPECT_EQ(blank.cemv_support, std::nullopt);
  EXPECT_EQ(blank.line, 3u);

  // Missing columns are not reported row by row.
  auto bare = run({{"A1"}, {"A2"}}, {"agency_id"});
  // Both rows carry an id, so AGN_014 does not fire, and the absent name, URL and timezone columns
  // raise nothing here.
  EXPECT_TRUE(bare.notices.empty());
  EXPECT_EQ(bare.records[0].agency_name, "");
  EXPECT_EQ(bare.records[0].agency_timezone, "");
  EXPECT_TRUE(run({}).records.empty());
  EXPECT_TRUE(run({}).notices.empty());
}
