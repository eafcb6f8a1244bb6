/*
 * Checks the code tables and the small validators built on them: language tags, currencies, time
 * zones, the Japanese profile detection and the fields a translation may name. Most tests run a
 * list of inputs through one function and print the input on failure. The sorted tables are also
 * checked for their order, because a binary search over a table out of order would miss names that
 * are there. Feed tables are filled by hand, so no feed is read from disk.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "k2_file_validation/common/code_tables.hpp"
#include "k2_file_validation/feed_tables.hpp"
#include "typed_feed_builder.hpp"

using namespace quellard::k2;
using namespace quellard::k2::common;

// Several accepted tags sit one step inside a limit the refused list crosses: eight letters in
// "abcdefgh" against nine, three extended language subtags in "zh-cmn-yue-wuu-Hans" against four.
// In "en-a-bbb-x-a-ccc" the second "a" comes after "x", where it is private text and no repeated
// singleton.
TEST(CodeTables, LanguageTags) {
  for (std::string ok : {"en",        "en-US",     "zh-Hant-TW", "de-CH-1901",       "sl-rozaj-biske",
                         "es-419",    "ja-Hrkt",   "x-whatever", "en-a-bbb-x-a-ccc", "i-klingon",
                         "i-Klingon", "EN-GB-OED", "zh-min-nan", "zh-yue-HK",        "zh-cmn-yue-wuu-Hans",
                         "tr",        "ja-JP",     "de-1996",    "en-US-x-twain",    "qaa-Qaaa-QM-x-southern",
                         "abcdefgh"})
    EXPECT_TRUE(is_valid_language_tag(ok)) << ok;
  std::string long_tag = "en";
  while (long_tag.size() < 101) long_tag += "-abcde";
  // The loop stops at 2 + 17 * 6 = 104 characters. Cut to 101, the tag ends in "-ab", so it does
  // not end in a hyphen, which is a case of its own below.
  long_tag.resize(101);
  // A singleton needs something after it ("de-a", "en-a-bbb-x") and may not come twice
  // ("en-a-bbb-a-ccc"). The "Ｈ" in "ja-Ｈrkt" is the full-width letter, which must not pass for an
  // ASCII one.
  for (std::string bad :
       {std::string(), long_tag, std::string("en-"), std::string("-en"), std::string("en--US"), std::string("en_US"),
        std::string("en-abcdefghi"), std::string("x"), std::string("i-foo"), std::string("q-en"), std::string("e1"),
        std::string("de-a"), std::string("en-a-bbb-a-ccc"), std::string("en-a-bbb-x"), std::string("en-US-GB"),
        std::string("zh-cmn-yue-wuu-xxx"), std::string("ja-Ｈrkt"), std::string("abcdefghi")})
    EXPECT_FALSE(is_valid_language_tag(bad)) << bad;
  // The grandfathered lookup is whole-tag: a longer tag that starts like one is judged as an ordinary tag.
  EXPECT_FALSE(is_valid_language_tag("i-klingon-x"));
}

TEST(CodeTables, GtfsJpDetection) {
  struct Case {
    const char* name;
    // A std::function lets lambdas that capture the agency helper and lambdas that capture nothing
    // stand in the same array.
    std::function<void(FeedTables&)> fill;
    bool jp_files;
    bool expected;
  };
  // The cases hold this helper by reference, so it has to be declared before them and live as long
  // as they do.
  auto agency = [](std::string name, std::optional<std::string> lang, std::string tz) {
    return quellard::testing::agency_record(
        {.name = std::move(name), .timezone = std::move(tz), .lang = std::move(lang)});
  };
  // A Japanese language and the Tokyo zone count for an agency only together: "ja" in Seoul and
  // Tokyo without a language both give false. Katakana in a name is enough by itself, even with
  // "en" and UTC.
  const Case cases[] = {
      {"nothing Japanese", [&](FeedTables& t) { t.agency.push_back(agency("Kent", "tr", "Europe/Istanbul")); }, false,
       false},
      {"JP files from the caller", [](FeedTables&) {}, true, true},
      {"JP files flag of the tables", [](FeedTables& t) { t.gtfs_jp_files_present = true; }, false, true},
      {"feed_lang ja-JP",
       [](FeedTables& t) {
         t.feed_info.emplace_back();
         t.feed_info.back().feed_lang = "ja-JP";
       },
       false, true},
      {"feed_lang jpn",
       [](FeedTables& t) {
         t.feed_info.emplace_back();
         t.feed_info.back().feed_lang = "jpn";
       },
       false, false},
      {"only the first feed_info record counts",
       [](FeedTables& t) {
         t.feed_info.emplace_back();
         t.feed_info.back().feed_lang = "en";
         t.feed_info.emplace_back();
         // The second record would decide for Japan if it were read; the expected answer is false
         // because the first says "en".
         t.feed_info.back().feed_lang = "ja";
       },
       false, false},
      {"kana translation",
       [](FeedTables& t) {
         t.translations.emplace_back();
         t.translations.back().language = "JA-hrkt";
       },
       false, true},
      {"Japanese agency in Seoul", [&](FeedTables& t) { t.agency.push_back(agency("X", "ja", "Asia/Seoul")); }, false,
       false},
      {"Japanese agency in Tokyo", [&](FeedTables& t) { t.agency.push_back(agency("X", "ja", "asia/tokyo")); }, false,
       true},
      {"Tokyo agency without a language", [&](FeedTables& t) { t.agency.push_back(agency("X", {}, "Asia/Tokyo")); },
       false, false},
      {"Latin and kanji agency name",
       [&](FeedTables& t) { t.agency.push_back(agency("Toei 都営", "en", "Asia/Tokyo")); }, false, false},
      {"Katakana agency name", [&](FeedTables& t) { t.agency.push_back(agency("トエイ", "en", "UTC")); }, false, true},
      {"half-width Katakana stop",
       [](FeedTables& t) {
         t.stops.emplace_back();
         t.stops.back().stop_name = "ｼﾌﾞﾔ";
       },
       false, true},
      {"Katakana after a long Latin run",
       [](FeedTables& t) {
         t.stops.emplace_back();
         // The Katakana starts at byte 42, after plain ASCII, so a scan that gave up after its
         // first 16 or 32 bytes would miss it.
         t.stops.back().stop_name = "Shibuya Station, East Exit bus terminal 3 シブヤ";
       },
       false, true},
      {"kanji stop",
       [](FeedTables& t) {
         t.stops.emplace_back();
         // Kanji alone proves nothing, since Chinese names use the same characters.
         t.stops.back().stop_name = "渋谷駅";
       },
       false, false},
  };
  for (const auto& c : cases) {
    // Each case starts from empty tables, so no record of an earlier case can decide a later one.
    FeedTables t;
    c.fill(t);
    EXPECT_EQ(detect_gtfs_jp(t, c.jp_files), c.expected) << c.name;
  }
}

TEST(CodeTables, Currencies) {
  EXPECT_EQ(currency_minor_units("EUR"), 2);
  // The minor unit lookup trims blanks around the code, while is_iso4217_currency below refuses "
  // EUR". The two are not interchangeable on raw cells.
  EXPECT_EQ(currency_minor_units(" EUR\t"), 2);
  EXPECT_EQ(currency_minor_units("JPY"), 0);
  EXPECT_EQ(currency_minor_units("KWD"), 3);
  EXPECT_EQ(currency_minor_units("CLF"), 4);
  EXPECT_EQ(currency_minor_units("AED"), 2);
  EXPECT_EQ(currency_minor_units("ZWG"), 2);
  // XAU and XXX are valid codes without a minor unit, so they give no value here and still pass as
  // currencies on the next line.
  for (std::string none : {"XAU", "XXX", "eur", "ABC", "", "EURO"}) EXPECT_FALSE(currency_minor_units(none)) << none;
  for (std::string code : {"XAU", "XXX", "AED", "ZWG", "TRY"}) EXPECT_TRUE(is_iso4217_currency(code)) << code;
  for (std::string code : {" EUR", "eur", "TRL", ""}) EXPECT_FALSE(is_iso4217_currency(code)) << code;

  struct Case {
    std::string price, currency;
    bool ok;
  };
  // The check fails only when a number and a currency with known decimals disagree. An unreadable
  // price, an empty one, an unknown code or a currency without minor units passes. The decimals
  // must match exactly: "1.5" and "1" both fail for USD, which wants two.
  const Case cases[] = {
      {"1.50", "USD", true},
      {"1.5", "USD", false},
      {"1", "USD", false},
      {"100", "JPY", true},
      {"100.00", "JPY", false},
      {"abc", "USD", true},
      {"1.5", "XAU", true},
      {"1.5", "US", true},
      {" 1.50 ", " USD ", true},
      {"", "USD", true},
      {"1.500", "KWD", true},
      {"inf", "JPY", true},
      {"1.5e2", "USD", false},
      // 258 decimals must not wrap to 2.
      {"1." + std::string(258, '0'), "USD", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(price_decimals_match_currency(c.price, c.currency), c.ok) << c.price << " " << c.currency;
}

TEST(CodeTables, TimeZones) {
  // Looked up by binary search: strictly ascending, every name finds itself.
  const auto names = iana_timezone_names();
  // An empty table would pass the order check and the loop, and front() and back() need at least
  // one name, so the test stops here.
  ASSERT_FALSE(names.empty());
  // With greater_equal the search stops at the first name not below its successor, so a duplicate
  // fails as well as a swap.
  EXPECT_EQ(std::adjacent_find(names.begin(), names.end(), std::greater_equal<>()), names.end());
  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(lookup_iana_timezone(names[i]), i) << names[i];
  EXPECT_EQ(names.front(), "Africa/Abidjan");
  EXPECT_EQ(names.back(), "Zulu");
  for (std::string known : {"Asia/Tokyo", "UTC", "Etc/GMT+9", "US/Pacific", "Europe/Kiev", "Europe/Kyiv",
                            "Europe/Istanbul", "America/Argentina/Buenos_Aires", "GMT-0"})
    EXPECT_TRUE(lookup_iana_timezone(known)) << known;
  // Names match whole and in exact case, without trimming. The detection of Japanese feeds is
  // looser and takes "asia/tokyo".
  for (std::string unknown : {"asia/tokyo", "Asia/Tokyo ", " Asia/Tokyo", "Factory", "localtime", "", "Asia",
                              "Etc/GMT+15", "posix/Asia/Tokyo"})
    EXPECT_FALSE(lookup_iana_timezone(unknown)) << unknown;
}

TEST(TranslationTables, TablesAndFieldKinds) {
  EXPECT_TRUE(is_supported_table_name("stops"));
  EXPECT_TRUE(is_supported_table_name("agency"));
  EXPECT_TRUE(is_supported_table_name("trips"));
  for (std::string no : {"stops.txt", "Stops", "translations", "agency_jp", "", "stop"})
    EXPECT_FALSE(is_supported_table_name(no)) << no;

  EXPECT_EQ(translatable_field_kind("stops", "stop_name"), TranslationKind::Translatable);
  EXPECT_EQ(translatable_field_kind("stops", "stop_id"), TranslationKind::NotTranslatable);
  EXPECT_EQ(translatable_field_kind("agency", "agency_email"), TranslationKind::Translatable);
  EXPECT_EQ(translatable_field_kind("trips", "wheelchair_accessible"), TranslationKind::NotTranslatable);
  EXPECT_EQ(translatable_field_kind("calendar", "monday"), TranslationKind::NotTranslatable);
  // No value means the pair is unknown, which differs from NotTranslatable, the answer for a known
  // field such as stop_id.
  EXPECT_FALSE(translatable_field_kind("stops", "stop_nickname"));
  EXPECT_FALSE(translatable_field_kind("translations", "language"));
  EXPECT_FALSE(translatable_field_kind("stop", "stop_name"));
  EXPECT_FALSE(translatable_field_kind("stops", "Stop_name"));

  // Looked up by binary search: rows strictly ascending by table and field, each of a supported table.
  const auto rows = translatable_fields_generated::translatable_fields();
  // Pairs compare by table first and by field within a table, the order the rows must have.
  const auto key = [](const auto& r) { return std::pair(r.table, r.field); };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_TRUE(is_supported_table_name(rows[i].table)) << rows[i].table;
    if (i > 0) {
      EXPECT_LT(key(rows[i - 1]), key(rows[i])) << rows[i].table << "." << rows[i].field;
    }
  }
  const auto tables = translatable_fields_generated::supported_table_names();
  EXPECT_EQ(std::adjacent_find(tables.begin(), tables.end(), std::greater_equal<>()), tables.end());
}

// This asks whether the column is known for the table, not whether its text is worth translating:
// calendar.monday is NotTranslatable in the test above and still accepted here. The table matters
// too, as jp_office_id passes for trips and fails for calendar.
TEST(TranslationTables, TranslatableFields) {
  struct Case {
    const char* table;
    const char* field;
    bool ok;
  };
  const Case cases[] = {
      {"trips", "jp_office_id", true},  // a known column without a row in the field table
      {"routes", "jp_parent_route_id", true}, {"stop_times", "stop_headsign", true}, {"calendar", "monday", true},
      {"fare_products", "amount", true},      {"calendar", "holiday", false},        {"shapes", "shape_name", false},
      {"translations", "language", false},    {"calendar", "jp_office_id", false},   {"stops", "Stop_name", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_translatable_field(c.table, c.field), c.ok) << c.table << "." << c.field;
}
