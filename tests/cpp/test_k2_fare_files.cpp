// rider_categories.txt, fare_media.txt and fare_products.txt.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "k2/validators.hpp"
#include "k2_step_testing.hpp"

using namespace quellard;
using k2_testing::briefs;
using k2_testing::make_table;
using Strings = std::vector<std::string>;

TEST(RiderCategories, RowFindings) {
  struct Case {
    Strings header, row;
    Strings expected;
  };
  const Strings h = {"rider_category_id", "rider_category_name", "is_default_fare_category", "min_age", "max_age",
                     "eligibility_url"};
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
      {h, {"RC", "A", "0", "", "", "ftp://a.example.org"},
       {"RCT_007 field=eligibility_url observed=ftp://a.example.org expected=- line=2"}},
      {h, {"RC", "A", "0", "", "", " https://a.example.org"},
       {"RCT_007 field=eligibility_url observed= https://a.example.org expected=- line=2"}},
      {h, {"RC", "", "x", "y", "z", "w"},
       {"RCT_002 field=rider_category_name observed=- expected=dolu line=2",
        "RCT_003 field=is_default_fare_category observed=x expected=0 or 1 line=2",
        "RCT_004 field=min_age observed=y expected=>= 0 line=2", "RCT_004 field=max_age observed=z expected=>= 0 line=2",
        "RCT_007 field=eligibility_url observed=w expected=- line=2"}},
  };
  for (const auto& c : cases) {
    auto out = k2::validate_rider_categories(make_table("rider_categories.txt", c.header, {c.row}));
    EXPECT_EQ(briefs(out.notices), c.expected) << testing::PrintToString(c.row);
    ASSERT_EQ(out.records.size(), 1u);
  }
}

TEST(RiderCategories, MessagesRecordsAndEntityIds) {
  auto out = k2::validate_rider_categories(make_table(
      "rider_categories.txt", {"rider_category_id", "rider_category_name", "is_default_fare_category", "min_age",
                               "max_age", "eligibility_url"},
      {{" RC1 ", " Öğrenci ", "2", "18", "12", "  "}, {"RC2", "x", "true", "-3", "5", "ftp://x"}}));
  ASSERT_EQ(out.records.size(), 2u);
  const auto& r = out.records[0];
  EXPECT_EQ(r.rider_category_id, " RC1 ");
  EXPECT_EQ(r.rider_category_name, "Öğrenci");
  EXPECT_EQ(r.is_default_fare_category, 2u);
  EXPECT_EQ(r.min_age, 18u);
  EXPECT_EQ(r.max_age, 12u);
  EXPECT_EQ(r.eligibility_url, std::nullopt);
  EXPECT_EQ(r.line, 2u);
  EXPECT_EQ(out.records[1].is_default_fare_category, std::nullopt);
  EXPECT_EQ(out.records[1].min_age, std::nullopt);
  EXPECT_EQ(out.records[1].eligibility_url, "ftp://x");

  ASSERT_EQ(out.notices.size(), 5u);
  EXPECT_EQ(out.notices[0].id, "k2/RCT_003#1");
  EXPECT_EQ(out.notices[0].message, "is_default_fare_category geçerli bir enum değeri değil.");
  EXPECT_EQ(out.notices[0].remediation, "0 (varsayılan değil) veya 1 (varsayılan) kullanın.");
  EXPECT_EQ(out.notices[0].entity_type, EntityType::Row);
  EXPECT_EQ(out.notices[0].entity_id, " RC1 ");
  EXPECT_EQ(out.notices[0].scope_key, "RC1");
  EXPECT_EQ(out.notices[0].file, "rider_categories.txt");
  EXPECT_EQ(out.notices[1].message, "max_age (12) min_age (18) değerinden küçük olamaz.");
  EXPECT_EQ(out.notices[1].remediation, "max_age değerini min_age'e eşit veya daha büyük yapın.");
  EXPECT_EQ(out.notices[2].message, "'is_default_fare_category' için u32 bekleniyor, alınan: true");
  EXPECT_EQ(out.notices[2].remediation, "0 veya 1 kullanın.");
  EXPECT_EQ(out.notices[3].message, "'min_age' için u32 bekleniyor, alınan: -3");
  EXPECT_EQ(out.notices[3].remediation, "min_age için negatif olmayan bir tam sayı girin.");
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
  EXPECT_EQ(no_id.records[0].rider_category_id, "");
}

TEST(RiderCategories, PaddedFlagIsWhitespaceDerivedOnlyWhenItsTrimmedValueIsAFlag) {
  auto out = k2::validate_rider_categories(make_table(
      "rider_categories.txt", {"rider_category_id", "is_default_fare_category"}, {{"A", " 1 "}, {"B", " 2 "}}));
  ASSERT_EQ(out.notices.size(), 2u);
  EXPECT_EQ(out.notices[0].observed_value, "1");
  EXPECT_TRUE(out.notices[0].whitespace_derived);
  EXPECT_EQ(out.notices[1].observed_value, "2");
  EXPECT_FALSE(out.notices[1].whitespace_derived);  // still not 0 or 1 once trimmed
}

TEST(FareMedia, RowFindings) {
  struct Case {
    Strings header, row;
    Strings expected;
  };
  const Strings h = {"fare_media_id", "fare_media_name", "fare_media_type"};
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
      {h, {"M", "", " 2"}, {"FMD_002 field=fare_media_type observed=2 expected=0–4 line=2"}},
      {h, {"M", "", " "}, {"FMD_002 field=fare_media_type observed=- expected=0–4 line=2"}},
      {h, {"M", ""}, {"FMD_002 field=fare_media_type observed=- expected=0–4 line=2"}},  // short row
      {{"fare_media_id", "fare_media_name"}, {"M", ""}, {}},
  };
  for (const auto& c : cases) {
    auto out = k2::validate_fare_media(make_table("fare_media.txt", c.header, {c.row}));
    EXPECT_EQ(briefs(out.notices), c.expected) << testing::PrintToString(c.row);
  }
}

TEST(FareMedia, MessagesAndRecords) {
  auto out = k2::validate_fare_media(make_table("fare_media.txt", {"fare_media_id", "fare_media_name", "fare_media_type"},
                                                {{" M1", "", "4"}, {"M2", " ", "2"}, {"M3", " Kart ", "+07"},
                                                 {"M4", "", "x"}, {"M5", "", ""}, {"M6", "", " 2"}}));
  ASSERT_EQ(out.records.size(), 6u);
  EXPECT_EQ(out.records[0].fare_media_id, " M1");
  EXPECT_EQ(out.records[0].fare_media_type, 4u);
  EXPECT_EQ(out.records[2].fare_media_name, "Kart");
  EXPECT_EQ(out.records[2].fare_media_type, 7u);
  EXPECT_EQ(out.records[3].fare_media_type, std::nullopt);
  EXPECT_EQ(out.records[5].fare_media_type, std::nullopt);
  EXPECT_EQ(out.records[5].line, 7u);

  ASSERT_EQ(out.notices.size(), 6u);
  EXPECT_EQ(out.notices[0].message, "fare_media_type=4 (mobil uygulama) için fare_media_name tavsiye edilir.");
  EXPECT_EQ(out.notices[0].remediation, "Kullanıcıların ödeme aracını tanıyabilmesi için fare_media_name ekleyin.");
  EXPECT_EQ(out.notices[0].entity_id, " M1");
  EXPECT_EQ(out.notices[0].scope_key, "M1");
  EXPECT_EQ(out.notices[1].message,
            "fare_media_type=2 (fiziksel transit kartı) için fare_media_name tavsiye edilir.");
  EXPECT_EQ(out.notices[2].message, "fare_media_type geçerli bir enum değeri değil.");
  EXPECT_EQ(out.notices[2].remediation,
            "0 (yok), 1 (fiziksel kağıt bilet), 2 (fiziksel transit kartı), 3 (cEMV), 4 (mobil uygulama) kullanın.");
  EXPECT_EQ(out.notices[3].message, "'fare_media_type' için u32 bekleniyor, alınan: x");
  EXPECT_EQ(out.notices[3].remediation, "Geçerli bir fare_media_type değeri girin.");
  EXPECT_EQ(out.notices[4].message, "fare_media_type zorunludur.");
  EXPECT_EQ(out.notices[5].message, "'fare_media_type' için u32 bekleniyor, alınan:  2");
  EXPECT_TRUE(out.notices[5].whitespace_derived);
  EXPECT_FALSE(out.notices[3].whitespace_derived);

  auto no_id = k2::validate_fare_media(make_table("fare_media.txt", {"fare_media_type"}, {{"9"}}));
  ASSERT_EQ(no_id.notices.size(), 1u);
  EXPECT_EQ(no_id.notices[0].entity_id, std::nullopt);
  EXPECT_EQ(no_id.records[0].fare_media_id, "");
}

TEST(FareMedia, PaddedTypeIsWhitespaceDerivedOnlyWhenItsTrimmedValueIsAType) {
  auto out = k2::validate_fare_media(
      make_table("fare_media.txt", {"fare_media_id", "fare_media_type"}, {{"A", " 4 "}, {"B", " 6 "}}));
  ASSERT_EQ(out.notices.size(), 2u);
  EXPECT_TRUE(out.notices[0].whitespace_derived);
  EXPECT_FALSE(out.notices[1].whitespace_derived);
}
