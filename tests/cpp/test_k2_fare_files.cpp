// rider_categories.txt, fare_media.txt and fare_products.txt.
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

TEST(RiderCategories, RowFindings) {
  struct Case {
    // The header is part of the case because a missing column and a blank cell are treated
    // differently.
    Strings header, row;
    Strings expected;
  };
  const Strings h = {"rider_category_id", "rider_category_name", "is_default_fare_category", "min_age",
                     "max_age",           "eligibility_url"};
  // The flag is read as a number, so "+1" and "01" pass while "true" does not. Equal ages are
  // fine, and RCT_005 puts min_age into the expected value (18 and 12 give ">= 18"). That
  // comparison needs both ages: with "-3" and "1" only the bad min_age is reported. The URL is
  // checked untrimmed, so a leading blank makes it invalid, and it is reported with that blank,
  // whereas a bad age such as "x " is reported trimmed. The last case fixes the order: name, flag,
  // ages, URL.
  const Case cases[] = {
      {h, {"RC", "Adult", "1", "", "", "https://a.example.org/x"}, {}},
      {h, {"RC", "Adult", "2"}, {"RCT_003 field=is_default_fare_category observed=2 expected=0 or 1 line=2"}},
      {h, {"RC", "Adult", "+1"}, {}},
      {h, {"RC", "Adult", "01"}, {}},
      {h, {"RC", "Adult", "true"}, {"RCT_003 field=is_default_fare_category observed=true expected=0 or 1 line=2"}},
      {h, {"RC", "  ", "0"}, {"RCT_002 field=rider_category_name observed=- expected=dolu line=2"}},
      {{"rider_category_id"}, {"RC"}, {}},  // no name column, no finding
      {h, {"RC", "A", "0", "-3", "1"}, {"RCT_004 field=min_age observed=-3 expected=>= 0 line=2"}},
      {h, {"RC", "A", "0", "1", "x "}, {"RCT_004 field=max_age observed=x expected=>= 0 line=2"}},
      {h, {"RC", "A", "0", "18", "12"}, {"RCT_005 field=max_age observed=12 expected=>= 18 line=2"}},
      {h, {"RC", "A", "0", "12", "12"}, {}},
      {h,
       {"RC", "A", "0", "", "", "ftp://a.example.org"},
       {"RCT_007 field=eligibility_url observed=ftp://a.example.org expected=- line=2"}},
      {h,
       {"RC", "A", "0", "", "", " https://a.example.org"},
       {"RCT_007 field=eligibility_url observed= https://a.example.org expected=- line=2"}},
      {h,
       {"RC", "", "x", "y", "z", "w"},
       {"RCT_002 field=rider_category_name observed=- expected=dolu line=2",
        "RCT_003 field=is_default_fare_category observed=x expected=0 or 1 line=2",
        "RCT_004 field=min_age observed=y expected=>= 0 line=2",
        "RCT_004 field=max_age observed=z expected=>= 0 line=2",
        "RCT_007 field=eligibility_url observed=w expected=- line=2"}},
  };
  for (const auto& c : cases) {
    auto out = k2::validate_rider_categories(make_table("rider_categories.txt", c.header, {c.row}));
    EXPECT_EQ(briefs(out.notices), c.expected) << testing::PrintToString(c.row);
    // A faulty row still gives a record.
    ASSERT_EQ(out.records.size(), 1u);
  }
}

// The first row gives two findings, for the flag 2 and the age order. The second gives three, for
// "true", -3 and the ftp address. The blank URL of the first row counts as not given.
TEST(RiderCategories, MessagesRecordsAndEntityIds) {
  auto out = k2::validate_rider_categories(make_table(
      "rider_categories.txt",
      {"rider_category_id", "rider_category_name", "is_default_fare_category", "min_age", "max_age", "eligibility_url"},
      {{" RC1 ", " Öğrenci ", "2", "18", "12", "  "}, {"RC2", "x", "true", "-3", "5", "ftp://x"}}));
  ASSERT_EQ(out.records.size(), 2u);
  const auto& r = out.records[0];
  // The id is kept with its blanks, the name is trimmed. Anything that compares these ids has to
  // allow for that.
  EXPECT_EQ(r.rider_category_id, " RC1 ");
  EXPECT_EQ(r.rider_category_name, "Öğrenci");
  // A flag out of range is reported and still kept, as are ages in the wrong order. Only text that
  // does not parse as a number, such as "true" or "-3", leaves the field empty.
  EXPECT_EQ(r.is_default_fare_category, 2u);
  EXPECT_EQ(r.min_age, 18u);
  EXPECT_EQ(r.max_age, 12u);
  EXPECT_EQ(r.eligibility_url, std::nullopt);
  EXPECT_EQ(r.line, 2u);
  EXPECT_EQ(out.records[1].is_default_fare_category, std::nullopt);
  EXPECT_EQ(out.records[1].min_age, std::nullopt);
  // The record holds the URL even though it was rejected, so a value here does not mean it is
  // valid.
  EXPECT_EQ(out.records[1].eligibility_url, "ftp://x");

  ASSERT_EQ(out.notices.size(), 5u);
  EXPECT_EQ(out.notices[0].id, "k2/RCT_003#1");
  EXPECT_EQ(out.notices[0].message, "is_default_fare_category geçerli bir enum değeri değil.");
  EXPECT_EQ(turkish_remedy(out.notices[0]), "0 (varsayılan değil) veya 1 (varsayılan) kullanın.");
  EXPECT_EQ(out.notices[0].entity_type, EntityType::Row);
  // entity_id repeats the id as written, blanks included, while scope_key below has it trimmed.
  EXPECT_EQ(out.notices[0].entity_id, " RC1 ");
  EXPECT_EQ(out.notices[0].scope_key, "RC1");
  EXPECT_EQ(out.notices[0].file, "rider_categories.txt");
  EXPECT_EQ(out.notices[1].message, "max_age (12) min_age (18) değerinden küçük olamaz.");
  EXPECT_EQ(turkish_remedy(out.notices[1]), "max_age değerini min_age'e eşit veya daha büyük yapın.");
  // Same rule as the first finding but another message: "true" cannot be read as a u32, whereas
  // "2" can and is only out of range.
  EXPECT_EQ(out.notices[2].message, "'is_default_fare_category' için u32 bekleniyor, alınan: true");
  EXPECT_EQ(turkish_remedy(out.notices[2]), "0 veya 1 kullanın.");
  EXPECT_EQ(out.notices[3].message, "'min_age' için u32 bekleniyor, alınan: -3");
  EXPECT_EQ(turkish_remedy(out.notices[3]), "min_age için negatif olmayan bir tam sayı girin.");
  EXPECT_EQ(out.notices[4].rule_id, "RCT_007");
  EXPECT_EQ(out.notices[4].message, "eligibility_url geçerli bir URL değil.");
  EXPECT_EQ(out.notices[4].id, "k2/RCT_007#5");

  // Without the id column only the URL finding still names an id, the empty one.
  auto no_id = k2::validate_rider_categories(
      make_table("rider_categories.txt", {"rider_category_name", "min_age", "eligibility_url"}, {{"", "x", "y"}}));
  ASSERT_EQ(no_id.notices.size(), 3u);
  EXPECT_EQ(no_id.notices[0].entity_id, std::nullopt);
  EXPECT_EQ(no_id.notices[1].entity_id, std::nullopt);
  EXPECT_EQ(no_id.notices[2].entity_id, "");
  // The record falls back to blank text for the id, so it cannot show whether the column was
  // missing or the cell was blank.
  EXPECT_EQ(no_id.records[0].rider_category_id, "");
}

// A finding counts as caused by whitespace only if trimming would remove it. " 1 " would be a good
// flag without its blanks; " 2 " would be wrong either way.
TEST(RiderCategories, PaddedFlagIsWhitespaceDerivedOnlyWhenItsTrimmedValueIsAFlag) {
  auto out = k2::validate_rider_categories(make_table(
      "rider_categories.txt", {"rider_category_id", "is_default_fare_category"}, {{"A", " 1 "}, {"B", " 2 "}}));
  ASSERT_EQ(out.notices.size(), 2u);
  EXPECT_EQ(out.notices[0].observed_value, "1");
  EXPECT_TRUE(out.notices[0].whitespace_derived);
  EXPECT_EQ(out.notices[1].observed_value, "2");
  EXPECT_FALSE(out.notices[1].whitespace_derived);  // still not 0 or 1 once trimmed
}

// Only types 2 and 4 ask for a name; 0, 1 and 3 may go without one.
TEST(FareMedia, RowFindings) {
  struct Case {
    Strings header, row;
    Strings expected;
  };
  const Strings h = {"fare_media_id", "fare_media_name", "fare_media_type"};
  // "+07" is read as a number and reported as 7, while text that is no u32, such as "-1" or "x",
  // is reported as written. A blank type and a row too short to have one give the same finding,
  // but a header without the column gives none. A type out of range, such as 5, does not ask for a
  // name.
  const Case cases[] = {
      {h, {"M", "Kart", "2"}, {}},
      {h, {"M", "", "0"}, {}},
      {h, {"M", "", "1"}, {}},
      {h, {"M", "", "3"}, {}},
      {h, {"M", "", "4"}, {"FMD_003 field=fare_media_name observed=- expected=- line=2"}},
      {h, {"M", "  ", "2"}, {"FMD_003 field=fare_media_name observed=- expected=- line=2"}},
      {h, {"M", "", "+07"}, {"FMD_002 field=fare_media_type observed=7 expected=0–4 line=2"}},
      {h, {"M", "", "5"}, {"FMD_002 field=fare_media_type observed=5 expected=0–4 line=2"}},
      {h, {"M", "", "-1"}, {"FMD_002 field=fare_media_type observed=-1 expected=0–4 line=2"}},
      {h, {"M", "", "x"}, {"FMD_002 field=fare_media_type observed=x expected=0–4 line=2"}},
      // The padded type is kept, so the name it calls for is asked for as with an unpadded 2.
      {h,
       {"M", "", " 2"},
       {"FMD_002 field=fare_media_type observed=2 expected=0–4 line=2",
        "FMD_003 field=fare_media_name observed=- expected=- line=2"}},
      {h, {"M", "", " "}, {"FMD_002 field=fare_media_type observed=- expected=0–4 line=2"}},
      {h, {"M", ""}, {"FMD_002 field=fare_media_type observed=- expected=0–4 line=2"}},  // short row
      {{"fare_media_id", "fare_media_name"}, {"M", ""}, {}},
  };
  for (const auto& c : cases) {
    auto out = k2::validate_fare_media(make_table("fare_media.txt", c.header, {c.row}));
    EXPECT_EQ(briefs(out.notices), c.expected) << testing::PrintToString(c.row);
  }
}

// M1 to M5 give one finding each and M6 gives two, one for its padded type and one for its missing
// name, which makes seven. They are numbered by row, so notices 5 and 6 both belong to M6.
TEST(FareMedia, MessagesAndRecords) {
  auto out = k2::validate_fare_media(make_table("fare_media.txt",
                                                {"fare_media_id", "fare_media_name", "fare_media_type"},
                                                {{" M1", "", "4"},
                                                 {"M2", " ", "2"},
                                                 {"M3", " Kart ", "+07"},
                                                 {"M4", "", "x"},
                                                 {"M5", "", ""},
                                                 {"M6", "", " 2"}}));
  ASSERT_EQ(out.records.size(), 6u);
  EXPECT_EQ(out.records[0].fare_media_id, " M1");
  EXPECT_EQ(out.records[0].fare_media_type, 4u);
  EXPECT_EQ(out.records[2].fare_media_name, "Kart");
  // An unpadded number out of range is reported but stays in the record, so later code must not
  // take the type to be 0 to 4.
  EXPECT_EQ(out.records[2].fare_media_type, 7u);
  EXPECT_EQ(out.records[3].fare_media_type, std::nullopt);
  // The padded " 2" is reported too, yet the record has the trimmed value.
  EXPECT_EQ(out.records[5].fare_media_type, 2u);
  EXPECT_EQ(out.records[5].line, 7u);

  ASSERT_EQ(out.notices.size(), 7u);
  EXPECT_EQ(out.notices[0].message, "fare_media_type=4 (mobil uygulama) için fare_media_name tavsiye edilir.");
  EXPECT_EQ(turkish_remedy(out.notices[0]), "Kullanıcıların ödeme aracını tanıyabilmesi için fare_media_name ekleyin.");
  EXPECT_EQ(out.notices[0].entity_id, " M1");
  EXPECT_EQ(out.notices[0].scope_key, "M1");
  EXPECT_EQ(out.notices[1].message, "fare_media_type=2 (fiziksel transit kartı) için fare_media_name tavsiye edilir.");
  EXPECT_EQ(out.notices[2].message, "fare_media_type geçerli bir enum değeri değil.");
  EXPECT_EQ(turkish_remedy(out.notices[2]),
            "0 (yok), 1 (fiziksel kağıt bilet), 2 (fiziksel transit kartı), 3 (cEMV), 4 (mobil uygulama) kullanın.");
  EXPECT_EQ(out.notices[3].message, "'fare_media_type' için u32 bekleniyor, alınan: x");
  EXPECT_EQ(turkish_remedy(out.notices[3]), "Geçerli bir fare_media_type değeri girin.");
  EXPECT_EQ(out.notices[4].message, "fare_media_type zorunludur.");
  // The cell is quoted with its leading blank, hence the two spaces before the 2.
  EXPECT_EQ(out.notices[5].message, "'fare_media_type' için u32 bekleniyor, alınan:  2");
  EXPECT_TRUE(out.notices[5].whitespace_derived);
  EXPECT_FALSE(out.notices[3].whitespace_derived);

  // With no id column the finding has no entity id at all, while the record below holds a blank
  // one.
  auto no_id = k2::validate_fare_media(make_table("fare_media.txt", {"fare_media_type"}, {{"9"}}));
  ASSERT_EQ(no_id.notices.size(), 1u);
  EXPECT_EQ(no_id.notices[0].entity_id, std::nullopt);
  EXPECT_EQ(no_id.records[0].fare_media_id, "");
}

// A padded type is kept only if it is a real one after trimming: " 4 " becomes 4, while " 6 "
// leaves the field empty, unlike the unpadded "+07" above, which is kept as 7.
TEST(FareMedia, PaddedTypeIsWhitespaceDerivedOnlyWhenItsTrimmedValueIsAType) {
  auto out = k2::validate_fare_media(
      make_table("fare_media.txt", {"fare_media_id", "fare_media_type"}, {{"A", " 4 "}, {"B", " 6 "}}));
  ASSERT_EQ(out.notices.size(), 3u);  // A's padded 4 is kept and asks for a name, as an unpadded 4 would
  EXPECT_TRUE(out.notices[0].whitespace_derived);
  // This table has no fare_media_name column, and type 4 still asks for a name. The missing name
  // is not a matter of padding, so the mark is not set.
  EXPECT_EQ(out.notices[1].rule_id, "FMD_003");
  EXPECT_FALSE(out.notices[1].whitespace_derived);
  EXPECT_FALSE(out.notices[2].whitespace_derived);
  EXPECT_EQ(out.records[0].fare_media_type, 4u);
  EXPECT_EQ(out.records[1].fare_media_type, std::nullopt);
}

namespace {

// Takes both arguments by value and moves them on, so each call works on a table of its own.
k2::ValidatedFile<k2::FareProductRecord> fare_products(Strings header, std::vector<k1::CsvRow> rows) {
  return k2::validate_fare_products(make_table("fare_products.txt", std::move(header), std::move(rows)));
}

}  // namespace

TEST(FareProducts, RowFindings) {
  struct Case {
    Strings header, row;
    Strings expected;
  };
  const Strings h = {"fare_product_id", "amount", "currency"};
  // Unlike the price in fare_attributes.txt, an amount may be negative. It has to parse untrimmed
  // and be finite: "1e999" is too large for a double and is refused like "nan". A header without
  // the amount column raises nothing, but one without currency is reported as if the cell were
  // blank. When both are bad, the amount is reported first.
  const Case cases[] = {
      {h, {"P", "1.50", "EUR"}, {}},
      {h, {"P", "-1.00", "EUR"}, {}},
      {h, {"P", "150", "XAU"}, {}},  // no minor units: any count of decimals
      {h, {"P", "abc", "EUR"}, {"FPD_002 field=amount observed=abc expected=- line=2"}},
      {h, {"P", "1e999", "JPY"}, {"FPD_002 field=amount observed=1e999 expected=- line=2"}},
      {h, {"P", "nan", "XAU"}, {"FPD_002 field=amount observed=nan expected=- line=2"}},
      {h, {"P", " 2.50 ", "EUR"}, {"FPD_002 field=amount observed=2.50 expected=- line=2"}},
      {h, {"P", "  ", "EUR"}, {"FPD_002 field=amount observed=- expected=sayısal değer line=2"}},
      {{"fare_product_id", "currency"}, {"P", "EUR"}, {}},
      {h, {"P", "1.50", "eur"}, {"FPD_003 field=currency observed=eur expected=ISO 4217 line=2"}},
      {h, {"P", "1.50", " EUR "}, {}},  // the currency is read trimmed
      {h, {"P", "1.50", ""}, {"FPD_003 field=currency observed= expected=ISO 4217 line=2"}},
      {{"fare_product_id", "amount"}, {"P", "1"}, {"FPD_003 field=currency observed= expected=ISO 4217 line=2"}},
      {h,
       {"P", "x", "TL"},
       {"FPD_002 field=amount observed=x expected=- line=2",
        "FPD_003 field=currency observed=TL expected=ISO 4217 line=2"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(briefs(fare_products(c.header, {c.row}).notices), c.expected) << testing::PrintToString(c.row);
  }
}

// The decimals are the characters after the '.' in the trimmed text, and they must equal the minor
// units of the currency. So "1e3" has 0 and fails for EUR, while "1.5e3" has 3 ("5e3"), which is
// wrong for EUR and right for BHD. "inf" has no '.' either and is counted for EUR with 0 places,
// but "abc" and a blank amount are left out. An unknown currency such as EURO, or one without
// minor units such as XAU, is never counted.
TEST(FareProducts, DecimalPlacesCountedOverTheFile) {
  struct Case {
    std::string amount, currency;
    bool counted;
  };
  const Case cases[] = {
      {"1.5", "JPY", true},
      {"1.5", "EUR", true},
      {"1.50", "EUR", false},
      {"150", "XAU", false},
      {"150", "EUR", true},
      {"1e3", "EUR", true},
      {"1.5e3", "EUR", true},  // 3 characters after the '.'
      {"1.5e3", "BHD", false},
      {"abc", "EUR", false},
      {"inf", "EUR", true},
      {" 2.50 ", "EUR", false},
      {"150", "JPY", false},
      {"1.5", "EURO", false},
      {"", "EUR", false},
      {"1." + std::string(258, '0'), "EUR", true},  // the full count of decimals, not modulo 256
  };
  for (const auto& c : cases) {
    auto out = fare_products({"fare_product_id", "amount", "currency"}, {{"P", c.amount, c.currency}});
    // The file finding comes after the row findings, so looking at the last notice is enough, even
    // when the amount or the currency raised one of its own. The check for an empty list has to
    // come first, since back() on an empty vector is undefined.
    const bool counted = !out.notices.empty() && out.notices.back().rule_id == "FPD_007";
    EXPECT_EQ(counted, c.counted) << c.amount << " " << c.currency;
  }
}

// Five rows with two wrong counts of decimals: P2 writes 1.5 for EUR and P5 writes 7.0 for JPY. P3
// has an amount and a currency that are both invalid, which gives it two findings of its own and
// keeps it out of the count.
TEST(FareProducts, RecordsAndTheFileFinding) {
  auto out = fare_products({"fare_product_id", "fare_product_name", "rider_category_id", "fare_media_id", "amount",
                            "currency"},
                           {{" P1 ", " Tam ", " RC ", "  ", "1.50", "EUR"},
                            {"P2", "", "", "M", "1.5", "EUR"},
                            {"P3", "", "", "", "abc", "eur"},
                            {"P4", "", "", "", "7", "JPY"},
                            {"P5", "", "", "", "7.0", "JPY"}});
  ASSERT_EQ(out.records.size(), 5u);
  const auto& r = out.records[0];
  // The product id and the rider category id keep their blanks, while the product name is trimmed.
  // A blank optional id, as in fare_media_id here, becomes nullopt.
  EXPECT_EQ(r.fare_product_id, " P1 ");
  EXPECT_EQ(r.fare_product_name, "Tam");
  EXPECT_EQ(r.rider_category_id, " RC ");
  EXPECT_EQ(r.fare_media_id, std::nullopt);
  EXPECT_EQ(r.amount, 1.5);
  EXPECT_EQ(r.currency, "EUR");
  EXPECT_EQ(out.records[1].fare_product_name, std::nullopt);
  EXPECT_EQ(out.records[1].fare_media_id, "M");
  EXPECT_EQ(out.records[2].amount, std::nullopt);
  // The rejected currency stays in the record as text, while the amount that did not parse is left
  // without a value.
  EXPECT_EQ(out.records[2].currency, "eur");
  EXPECT_EQ(out.records[4].line, 6u);

  ASSERT_EQ(out.notices.size(), 3u);
  const Notice& bad_amount = out.notices[0];
  EXPECT_EQ(bad_amount.id, "k2/FPD_002#1");
  EXPECT_EQ(bad_amount.entity_type, EntityType::Row);
  EXPECT_EQ(bad_amount.entity_id, "P3");
  EXPECT_EQ(bad_amount.scope_key, "P3");
  EXPECT_EQ(bad_amount.message, "'amount' için sonlu bir f64 bekleniyor, alınan: abc");
  EXPECT_EQ(turkish_remedy(bad_amount), "amount için geçerli bir sayısal değer girin.");
  EXPECT_EQ(out.notices[1].message, "currency geçerli bir ISO 4217 kodu değil.");
  EXPECT_EQ(turkish_remedy(out.notices[1]),
            "3 harfli büyük harf ISO 4217 para birimi kodu kullanın (örn. TRY, EUR, USD).");

  const Notice& decimals = out.notices[2];
  EXPECT_EQ(decimals.id, "k2/FPD_007#3");
  EXPECT_EQ(decimals.entity_type, EntityType::File);
  EXPECT_EQ(decimals.entity_id, std::nullopt);
  EXPECT_EQ(decimals.scope_key, std::nullopt);
  EXPECT_EQ(decimals.line, 3u);
  EXPECT_EQ(decimals.field, "amount");
  EXPECT_EQ(decimals.observed_value, "2 rows");
  EXPECT_EQ(decimals.expected_value, "2 decimal places");
  EXPECT_EQ(decimals.message,
            "fare_products.txt dosyasında 2 tutar, para biriminin ISO 4217 ondalık basamak sayısını taşımıyor "
            "(ör. satır 3: EUR 1.5 — 2 basamak beklenir).");
  EXPECT_EQ(turkish_remedy(decimals),
            "Tutarları para biriminin ondalık basamak sayısıyla yazın (ör. EUR için 0.90, JPY için 150).");

  // No rows means nothing to count, so the finding for the file is not raised with a count of 0.
  EXPECT_TRUE(fare_products({"fare_product_id", "amount", "currency"}, {}).notices.empty());

  // Both rows raise the same rule, but a blank amount gets the message for a required field and a
  // padded one the message for a bad number. The padded 2.50 has its two decimals once trimmed, so
  // no third finding follows.
  auto blank = fare_products({"fare_product_id", "amount", "currency"}, {{"P", " ", "EUR"}, {"P", " 2.50 ", "EUR"}});
  ASSERT_EQ(blank.notices.size(), 2u);
  EXPECT_EQ(blank.notices[0].message, "amount zorunludur.");
  EXPECT_EQ(turkish_remedy(blank.notices[0]), "Fare ürünü için bir amount (tutar) girin.");
  EXPECT_EQ(blank.notices[1].message, "'amount' için sonlu bir f64 bekleniyor, alınan:  2.50 ");
  EXPECT_TRUE(blank.notices[1].whitespace_derived);
}
