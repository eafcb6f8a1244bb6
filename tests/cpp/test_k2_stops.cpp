// stops.txt.
#include <gtest/gtest.h>

#include <algorithm>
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

// Column names in the order of the Column enum below; a cell is found by position, so a column
// added or moved here must change in the enum, in the default row of stop() and in the full rows
// of the Records test.
const Strings kHeader = {"stop_id",     "stop_code",     "stop_name",     "stop_desc",     "stop_lat",
                         "stop_lon",    "location_type", "zone_id",       "stop_timezone", "wheelchair_boarding",
                         "stop_access", "level_id",      "tts_stop_name", "platform_code", "stop_url"};
// Unscoped on purpose of use: the values convert to plain indexes, kId being 0 and kUrl 14, and
// row[column] in stop() does no bounds check.
enum Column {
  kId,
  kCode,
  kName,
  kDesc,
  kLat,
  kLon,
  kType,
  kZone,
  kTimezone,
  kWheelchair,
  kAccess,
  kLevel,
  kTts,
  kPlatform,
  kUrl
};

k2::ValidatedFile<k2::StopRecord> run(std::vector<k1::CsvRow> rows, Strings header = kHeader) {
  return k2::validate_stops(make_table("stops.txt", std::move(header), std::move(rows)));
}

// A stop with code and zone, so that nothing is held back, with some cells replaced.
k1::CsvRow stop(std::vector<std::pair<Column, std::string>> changes = {}) {
  // The fifteen cells follow kHeader. On its own this row gives no notice, so whatever a test sees
  // comes from the cells it replaced. Two default rows in one call would share the code C1 and be
  // reported as a repeat, which is why tests with several stops set or blank the code.
  k1::CsvRow row = {"S1", "C1", "Merkez", "", "41.0082", "28.9784", "", "Z1", "", "", "", "", "", "", ""};
  // Changes are applied in order, so a later entry for the same column wins. The vector is the
  // function's own copy, so moving the strings out of it is harmless to the caller.
  for (auto& [column, value] : changes) row[column] = std::move(value);
  return row;
}

}  // namespace

TEST(Stops, RowFindings) {
  struct Case {
    k1::CsvRow row;
    Strings expected;
  };
  // Fifty characters but 75 bytes, since each ş takes two bytes in UTF-8. It has to pass while one
  // more ş is reported as 51, which shows that the limit counts characters and not bytes. The
  // lambda appends strings because the repeat constructor of std::string takes a single char.
  const std::string code50 = std::string(25, 'a') + [] {
    std::string s;
    for (int i = 0; i < 25; ++i) s += "ş";
    return s;
  }();
  // Each expected string is the brief form of one notice. Nothing after "observed=" means the cell
  // was there but blank, while "-" means the notice carries no value at all, as for zone_id.
  // Padded cells are shown trimmed: " 41.0 " is reported as 41.0. Where a row breaks several
  // rules, the strings stand in the order the notices are produced, for example location_type
  // before stop_name.
  const Case cases[] = {
      {stop(), {}},
      {stop({{kId, "   "}}), {"STP_002 field=stop_id observed= expected=- line=2"}},
      {stop({{kCode, code50}}), {}},
      {stop({{kCode, code50 + "ş"}}), {"STP_028 field=stop_code observed=51 expected=≤50 line=2"}},
      // An out-of-range type is kept, and like the types from 3 on it needs no name, position, code or zone.
      {stop({{kType, "7"}, {kName, ""}, {kLat, ""}, {kLon, ""}, {kCode, ""}, {kZone, ""}}),
       {"STP_008 field=location_type observed=7 expected=0-4 line=2"}},
      {stop({{kType, "x"}, {kName, ""}}),
       {"STP_008 field=location_type observed=x expected=0-4 line=2",
        "STP_003 field=stop_name observed= expected=- line=2"}},
      {stop({{kType, "+3"}, {kName, ""}, {kLat, " "}, {kLon, ""}}), {}},
      {stop({{kType, "1"}, {kCode, ""}, {kZone, ""}}), {"STP_022 field=stop_code observed= expected=- line=2"}},
      {stop({{kType, "2"}, {kCode, ""}, {kZone, ""}, {kName, " "}}),
       {"STP_003 field=stop_name observed= expected=- line=2"}},
      {stop({{kName, std::string(101, 'n')}}), {"STP_019 field=stop_name observed=101 expected=≤100 line=2"}},
      {stop({{kName, std::string(100, 'n')}}), {}},
      {stop({{kName, "Central Station"}, {kDesc, " CENTRAL STATION "}}),
       {"STP_031 field=stop_desc observed=CENTRAL STATION expected=- line=2"}},
      {stop({{kName, "Central Station"}, {kDesc, "Central  Station"}}), {}},
      {stop({{kName, "İzmir"}, {kDesc, "i̇zmir"}}), {"STP_031 field=stop_desc observed=i̇zmir expected=- line=2"}},
      {stop({{kLat, "95"}}), {"STP_003 field=stop_lat observed=95 expected=[-90, 90] line=2"}},
      {stop({{kLat, "-90"}, {kLon, "180"}}), {}},
      {stop({{kLat, "abc"}}), {"STP_004 field=stop_lat observed=abc expected=[-90, 90] line=2"}},
      {stop({{kLat, "NaN"}}), {"STP_004 field=stop_lat observed=NaN expected=[-90, 90] line=2"}},
      {stop({{kLat, "1e400"}}), {"STP_004 field=stop_lat observed=1e400 expected=[-90, 90] line=2"}},
      {stop({{kLat, " 41.0 "}}), {"STP_004 field=stop_lat observed=41.0 expected=[-90, 90] line=2"}},
      {stop({{kLat, ""}}), {"STP_006 field=stop_lat observed= expected=[-90, 90] line=2"}},
      {stop({{kLon, "-200.5"}}), {"STP_005 field=stop_lon observed=-200.5 expected=[-180, 180] line=2"}},
      {stop({{kLon, "abc"}}), {"STP_005 field=stop_lon observed=abc expected=[-180, 180] line=2"}},
      {stop({{kLon, " "}}), {"STP_007 field=stop_lon observed= expected=[-180, 180] line=2"}},
      {stop({{kTimezone, "europe/istanbul"}}),
       {"STP_014 field=stop_timezone observed=europe/istanbul expected=- line=2"}},
      {stop({{kTimezone, " Europe/Istanbul "}}), {}},
      {stop({{kWheelchair, "3"}}), {"STP_013 field=wheelchair_boarding observed=3 expected=0, 1 or 2 line=2"}},
      {stop({{kWheelchair, "+1"}, {kAccess, "2"}}), {}},
      {stop({{kWheelchair, "-1"}}), {"STP_013 field=wheelchair_boarding observed=-1 expected=0, 1 or 2 line=2"}},
      {stop({{kAccess, "3"}}), {"STP_024 field=stop_access observed=3 expected=0–2 line=2"}},
      {stop({{kAccess, "x"}}), {"STP_024 field=stop_access observed=x expected=0–2 line=2"}},
      {stop({{kPlatform, "Gleis 5"}}), {"STP_044 field=platform_code observed=Gleis 5 expected=- line=2"}},
      {stop({{kPlatform, "GLEIS-5"}}), {"STP_044 field=platform_code observed=GLEIS-5 expected=- line=2"}},
      {stop({{kPlatform, "Platform"}}), {"STP_044 field=platform_code observed=Platform expected=- line=2"}},
      {stop({{kPlatform, "ANDÉN 2"}}), {"STP_044 field=platform_code observed=ANDÉN 2 expected=- line=2"}},
      {stop({{kPlatform, "track 1 / voie 2"}}),
       {"STP_044 field=platform_code observed=track 1 / voie 2 expected=- line=2"}},
      {stop({{kPlatform, "Gleis5"}}), {}},
      {stop({{kPlatform, "Bahnsteig 3"}}), {}},
      {stop({{kPlatform, "Platformă"}}), {}},  // a longer word, not the word platform
      {stop({{kTts, "a<b"}}), {"STP_023 field=tts_stop_name observed=a<b expected=- line=2"}},
      {stop({{kTts, "a > b"}}), {"STP_023 field=tts_stop_name observed=a > b expected=- line=2"}},
      {stop({{kZone, " "}}), {"STP_033 field=zone_id observed=- expected=- line=2"}},
      {stop({{kUrl, "ftp://a.example.org"}}),
       {"STP_042 field=stop_url observed=ftp://a.example.org expected=- line=2"}},
      {stop({{kUrl, " https://a.example.org "}}), {}},
  };
  // Every case gets its own run, so the shared id and code of the default row never collide and
  // the line is 2 throughout. The full list is compared, so an unexpected extra notice fails just
  // as a missing one does.
  for (const auto& c : cases) {
    EXPECT_EQ(briefs(run({c.row}).notices), c.expected) << testing::PrintToString(c.row);
  }
}

// Three faulty stops in one file pin the wording and the order. Notices come row by row: two for
// the first stop, seven for the second, five for the third. Within a row the order is not quite
// that of the columns, as platform_code is reported before tts_stop_name.
TEST(Stops, MessagesAndEntityIds) {
  // Type 9 frees the first stop from needing a code, so its blank code adds nothing. The
  // unreadable type q of the third stop gives no such exemption: its missing name and position are
  // still reported.
  auto out = run(
      {stop({{kId, " S1 "}, {kType, "9"}, {kAccess, "5"}, {kCode, ""}}),
       stop({{kId, "S2"},
             {kLat, "-95.5"},
             {kLon, "x"},
             {kTimezone, "Mars/Base"},
             {kWheelchair, "4"},
             {kTts, "<b>"},
             {kPlatform, "quai 1"},
             {kUrl, "nope"},
             {kName, "Liman"},
             {kDesc, "LİMAN"}}),
       stop({{kId, "S3"}, {kCode, "C3"}, {kName, ""}, {kLat, ""}, {kLon, ""}, {kType, "q"}, {kWheelchair, "z"}})});
  // Joining message and remedy lets one comparison cover both. The same rule can speak in two
  // ways: wheelchair_boarding 4 is a number outside the allowed set and gets the rule's own
  // sentence, while z cannot be read as a number and gets the sentence naming the expected type.
  std::vector<std::pair<std::string, std::string>> texts;
  for (const Notice& n : out.notices) texts.emplace_back(n.rule_id, n.message + " | " + turkish_remedy(n));
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"STP_008",
       "location_type 9 geçerli bir değer değil (0-4 olmalı). | location_type alanını 0, 1, 2, 3 veya 4 "
       "olarak ayarlayın."},
      {"STP_024",
       "' S1 ' durağında stop_access '5' geçersiz. | stop_access için 0 veya 1 kullanın; 2 GTFS "
       "tarafından tanımlanmaz."},
      {"STP_003",
       "stop_lat -95.5 değeri [-90, 90] aralığı dışında. | stop_lat için -90 ile 90 arasında bir değer "
       "girin."},
      {"STP_005",
       "'stop_lon' için sonlu bir f64 bekleniyor, alınan: x | stop_lon alanını ondalıklı boylam "
       "değeriyle doldurun."},
      {"STP_014",
       "stop_timezone 'Mars/Base' geçerli bir IANA saat dilimi değil. | Geçerli bir IANA saat dilimi "
       "girin (örn. Europe/Istanbul)."},
      {"STP_013",
       "wheelchair_boarding 0, 1 veya 2 olmalıdır. | wheelchair_boarding alanını 0 (bilgi yok), 1 "
       "(erişilebilir) veya 2 (erişilemez) olarak ayarlayın."},
      {"STP_044",
       "platform_code 'quai 1' gereksiz platform/track sözcüğü içeriyor; yalnız tanımlayıcı olmalı. | "
       "platform_code'da yalnız platform tanımlayıcısını bırakın (ör. 'Gleis 5' yerine '5')."},
      {"STP_023",
       "'S2' durağının tts_stop_name değeri '<' veya '>' karakteri içeriyor. | tts_stop_name'de "
       "HTML/SSML işaret karakterleri kullanmayın."},
      {"STP_042", "stop_url geçerli bir URL değil. | stop_url için geçerli bir http/https URL'si kullanın."},
      {"STP_008",
       "'location_type' için u32 bekleniyor, alınan: q | location_type alanını 0, 1, 2, 3 veya 4 olarak "
       "ayarlayın."},
      {"STP_003", "'S3' durağı için durak adı (stop_name) zorunludur. | Okunabilir bir stop_name değeri girin."},
      {"STP_006",
       "'S3' durağı için enlem (stop_lat) zorunludur. | stop_lat alanını ondalıklı enlem değeriyle "
       "doldurun."},
      {"STP_007",
       "'S3' durağı için boylam (stop_lon) zorunludur. | stop_lon alanını ondalıklı boylam değeriyle "
       "doldurun."},
      {"STP_013",
       "'wheelchair_boarding' için u32 bekleniyor, alınan: z | wheelchair_boarding alanını 0 (bilgi "
       "yok), 1 (erişilebilir) veya 2 (erişilemez) olarak ayarlayın."},
  };
  // "LİMAN" lower-cased character by character is "li̇man", which is not "liman": no STP_031.
  EXPECT_EQ(texts, expected);
  ASSERT_NOTICES_UP_TO(out.notices, 2);
  // The entity id keeps the cell exactly as written, padding included, whereas the scope key is
  // trimmed. Code that matches notices to stops must pick the right one of the two.
  EXPECT_EQ(out.notices[1].entity_id, " S1 ");
  EXPECT_EQ(out.notices[1].scope_key, "S1");
  EXPECT_EQ(out.notices[1].entity_type, EntityType::Stop);
  // The number after # runs through the whole result and does not restart per rule: 2 + 7 + 5
  // notices make this the fourteenth, although it is only the second STP_013.
  EXPECT_EQ(out.notices.back().id, "k2/STP_013#14");
}

TEST(Stops, NameAndDescriptionTexts) {
  // Name and description differ only in case and still count as equal. The message quotes the
  // spelling of the name, while the observed value checked in RowFindings is that of the
  // description. The 51-character code comes first in the list.
  auto out = run({stop({{kName, "Central Station"}, {kDesc, "central station"}, {kCode, std::string(51, 'c')}})});
  ASSERT_EQ(out.notices.size(), 2u);
  EXPECT_EQ(out.notices[0].message, "'S1' durağının stop_code değeri 51 karakter; 50 karakteri aşıyor.");
  EXPECT_EQ(turkish_remedy(out.notices[0]), "stop_code'u 50 karakterin altında tutun.");
  EXPECT_EQ(out.notices[1].message, "'S1' durağının stop_name ve stop_desc değerleri aynı: 'Central Station'.");
  EXPECT_EQ(turkish_remedy(out.notices[1]),
            "stop_desc, stop_name'den farklı ve daha açıklayıcı bir değer içermelidir.");
  auto long_name = run({stop({{kName, std::string(101, 'n')}})});
  EXPECT_EQ(long_name.notices[0].message, "'S1' durağının stop_name değeri 101 karakter; 100 karakteri aşıyor.");
  EXPECT_EQ(turkish_remedy(long_name.notices[0]), "stop_name'i 100 karakterin altında tutun.");
}

TEST(Stops, RepeatedCodesNameTheirFirstStop) {
  // Codes are compared after trimming but with case kept, so " A1 " and "A1" are the same and "a1"
  // is another code. The first holder gets no notice; each later one does, on its own line, and S3
  // is paired with S1, the first holder, not with S2 just before it.
  auto out = run({stop({{kId, "S1"}, {kCode, " A1 "}}), stop({{kId, "S2"}, {kCode, "A1"}}),
                  stop({{kId, "S3"}, {kCode, "A1"}}), stop({{kId, "S4"}, {kCode, "a1"}})});
  ASSERT_EQ(out.notices.size(), 2u);
  EXPECT_EQ(briefs(out.notices),
            (Strings{"STP_039 field=stop_code observed=A1 expected=unique within the feed line=3",
                     "STP_039 field=stop_code observed=A1 expected=unique within the feed line=4"}));
  EXPECT_EQ(out.notices[0].message, "stop_code 'A1' hem 'S1' hem 'S2' duraklarında kullanılıyor.");
  EXPECT_EQ(turkish_remedy(out.notices[0]), "Her yolcu-facing stop_code değerini feed içinde benzersiz yapın.");
  EXPECT_EQ(out.notices[1].message, "stop_code 'A1' hem 'S1' hem 'S3' duraklarında kullanılıyor.");
  EXPECT_EQ(out.notices[1].entity_id, "S3");
  EXPECT_EQ(out.notices[1].scope_key, "A1");  // keyed by the code
}

TEST(Stops, WithoutIdColumn) {
  // A missing stop_id column is not a blank cell: no STP_002 appears, the record gets an empty id
  // and the notices have no entity id. The absent stop_code and zone_id columns do count as
  // missing values, and with a single stop both findings stay per stop.
  auto out = run({{"Merkez", "41.0", "29.0"}}, {"stop_name", "stop_lat", "stop_lon"});
  ASSERT_EQ(out.records.size(), 1u);
  EXPECT_EQ(out.records[0].stop_id, "");
  ASSERT_EQ(out.notices.size(), 2u);
  for (const Notice& n : out.notices) EXPECT_EQ(n.entity_id, std::nullopt);
  EXPECT_EQ(out.notices[0].rule_id, "STP_022");
  EXPECT_EQ(out.notices[0].message, "'' durağında stop_code eksik.");
  EXPECT_EQ(out.notices[1].rule_id, "STP_033");
}

TEST(Stops, HeldBackCodeAndZoneFindings) {
  // Builds n ordinary stops, numbered from 1, that lack both code and zone, so each one raises an
  // STP_022 and an STP_033 before any merging.
  auto stops_without = [](int n, std::string id_prefix = "S") {
    std::vector<k1::CsvRow> rows;
    for (int i = 1; i <= n; ++i) rows.push_back(stop({{kId, id_prefix + std::to_string(i)}, {kCode, ""}, {kZone, ""}}));
    return rows;
  };

  // One stop: kept as it stands, with its own count and example.
  auto one = run(stops_without(1));
  ASSERT_EQ(one.notices.size(), 2u);
  EXPECT_EQ(one.notices[0].rule_id, "STP_022");
  EXPECT_EQ(one.notices[0].message, "'S1' durağında stop_code eksik.");
  EXPECT_EQ(turkish_remedy(one.notices[0]), "Yolcuların tanıyabileceği kısa bir stop_code değeri girin.");
  EXPECT_EQ(one.notices[0].details, (Details{{"affected_stops", "1"}, {"example_stops", "S1"}}));
  EXPECT_EQ(one.notices[1].rule_id, "STP_033");
  EXPECT_EQ(one.notices[1].message, "'S1' durağında zone_id eksik; ücret hesaplamaları etkilenebilir.");
  EXPECT_EQ(turkish_remedy(one.notices[1]), "Ücret hesabı için zone_id alanını doldurun.");
  EXPECT_EQ(one.notices[1].observed_value, std::nullopt);

  // No code anywhere: from two stops on, one notice for the feed.
  auto two = run(stops_without(2));
  // The two code findings merge because no stop in the file has a code. The two zone findings stay
  // separate although no stop has a zone either: for zones only the number of stops matters, and
  // two is far below the limit.
  ASSERT_EQ(two.notices.size(), 3u);
  const Notice& codes = two.notices[0];
  EXPECT_EQ(codes.rule_id, "STP_022");
  EXPECT_EQ(codes.entity_type, EntityType::Feed);
  EXPECT_EQ(codes.entity_id, std::nullopt);
  EXPECT_EQ(codes.line, std::nullopt);
  EXPECT_EQ(codes.observed_value, "2");
  EXPECT_EQ(codes.message,
            "Feed genelinde stop_code hiç kullanılmamış: 2 durakta eksik — yolcular durağı kısa kodla tanıyamaz.");
  EXPECT_EQ(turkish_remedy(codes),
            "stops.txt'teki ilgili duraklara yolcuların tanıyabileceği stop_code değerleri ekleyin.");
  EXPECT_EQ(codes.details, (Details{{"affected_stops", "2"}, {"example_stops", "S1, S2"}}));
  // Two stops with two findings each use up the numbers 1 to 4, so the merged notice gets 5. It
  // still stands first in the list, so position and number do not agree here.
  EXPECT_EQ(codes.id, "k2/STP_022#5");  // numbered after the held-back ones
  EXPECT_EQ(two.notices[1].rule_id, "STP_033");
  EXPECT_EQ(two.notices[2].rule_id, "STP_033");

  // Some stop has a code: 50 stay per stop, 51 become one notice.
  auto partial = [&](int n) {
    // The extra station has a code and a zone, so it raises nothing itself. Without it no stop
    // would have a code, and the code findings would merge from two stops on instead of above 50.
    std::vector<k1::CsvRow> rows = stops_without(n);
    rows.push_back(stop({{kId, "X"}, {kCode, "C"}, {kType, "1"}}));  // a coded station makes the codes partial
    return run(std::move(rows)).notices;
  };
  auto count_rule = [](const std::vector<Notice>& notices, std::string_view rule) {
    return std::count_if(notices.begin(), notices.end(), [&](const Notice& n) { return n.rule_id == rule; });
  };
  // Both sides of the limit are tested: 50 findings of a rule are left alone, one more merges
  // them. The rules are counted separately, so 51 stops with 102 findings end as exactly two
  // notices.
  auto fifty = partial(50);
  EXPECT_EQ(count_rule(fifty, "STP_022"), 50);
  EXPECT_EQ(count_rule(fifty, "STP_033"), 50);
  auto fifty_one = partial(51);
  ASSERT_EQ(fifty_one.size(), 2u);
  EXPECT_EQ(fifty_one[0].message,
            "51 durakta stop_code eksik (feed'de stop_code kısmen kullanılıyor) — yolcular bu durakları kısa kodla "
            "tanıyamaz.");
  // The examples are the first five ids in file order, while the count still covers all 51 stops.
  EXPECT_EQ(fifty_one[0].details, (Details{{"affected_stops", "51"}, {"example_stops", "S1, S2, S3, S4, S5"}}));
  EXPECT_EQ(fifty_one[1].rule_id, "STP_033");
  EXPECT_EQ(fifty_one[1].observed_value, "51");
  EXPECT_EQ(fifty_one[1].field, "zone_id");
  EXPECT_EQ(fifty_one[1].message, "51 durakta zone_id eksik — ücret bölgesi tabanlı hesaplamalar etkilenebilir.");
  EXPECT_EQ(turkish_remedy(fifty_one[1]), "Ücret hesabı gerekiyorsa ilgili duraklara zone_id ekleyin.");
  EXPECT_EQ(fifty_one[1].details, (Details{{"affected_stops", "51"}, {"example_stops", "S1, S2, S3, S4, S5"}}));

  // Stops with an empty id count but give no example.
  std::vector<k1::CsvRow> rows = stops_without(3);
  // Only S2 keeps its id. The blank ids also raise STP_002, so the merged notice is searched for
  // by rule and entity type instead of by index.
  rows[0][kId] = "";
  rows[2][kId] = "";
  auto unnamed = run(std::move(rows)).notices;
  auto aggregate = std::find_if(unnamed.begin(), unnamed.end(), [](const Notice& n) {
    return n.rule_id == "STP_022" && n.entity_type == EntityType::Feed;
  });
  ASSERT_NE(aggregate, unnamed.end());
  EXPECT_EQ(aggregate->details, (Details{{"affected_stops", "3"}, {"example_stops", "S2"}}));
  // With no id to show, the example_stops entry is left out instead of being empty. The zones are
  // filled here, so only the codes merge, and that notice follows the row findings and has no
  // line.
  auto nameless = run({stop({{kId, ""}, {kCode, ""}}), stop({{kId, ""}, {kCode, ""}})});
  EXPECT_EQ(briefs(nameless.notices), (Strings{"STP_002 field=stop_id observed= expected=- line=2",
                                               "STP_002 field=stop_id observed= expected=- line=3",
                                               "STP_022 field=stop_code observed=2 expected=- line=-"}));
  EXPECT_EQ(nameless.notices.back().details, (Details{{"affected_stops", "2"}}));
}

TEST(Stops, EmptyFileAndStationsOnly) {
  // A file with a header but no rows gives a single notice about stops in general. It has no id,
  // line or field, since there is no row to point to.
  auto empty = run({});
  EXPECT_TRUE(empty.records.empty());
  ASSERT_EQ(empty.notices.size(), 1u);
  const Notice& n = empty.notices[0];
  EXPECT_EQ(n.rule_id, "STP_018");
  EXPECT_EQ(n.entity_type, EntityType::Stop);
  EXPECT_EQ(n.entity_id, std::nullopt);
  EXPECT_EQ(n.line, std::nullopt);
  EXPECT_EQ(n.field, std::nullopt);
  EXPECT_EQ(n.message, "stops.txt dosyasında hiç durak kaydı yok.");
  EXPECT_EQ(turkish_remedy(n), "stops.txt'e en az bir durak kaydı ekleyin.");

  // A file holding only stations is not an empty one. The codes C1 and C2 differ so that the
  // repeated-code rule stays quiet too.
  EXPECT_TRUE(run({stop({{kType, "1"}}), stop({{kId, "S2"}, {kType, "1"}, {kCode, "C2"}})}).notices.empty());
}

// The flag separates findings that trimming alone would cure from those with a bad value
// underneath. " 41.0" becomes a valid latitude, so it is true; " 95 " is still above 90 once
// trimmed, so it is false.
TEST(Stops, PaddedNumbersAreWhitespaceDerivedOnlyWhenTheTrimmedValuePasses) {
  struct Case {
    k1::CsvRow row;
    bool derived;
  };
  const Case cases[] = {
      {stop({{kLat, " 41.0"}}), true},  {stop({{kLat, " 95 "}}), false}, {stop({{kLon, "29.0 "}}), true},
      {stop({{kType, " 1 "}}), true},   {stop({{kType, " 5 "}}), false}, {stop({{kWheelchair, " 2"}}), true},
      {stop({{kAccess, " 3"}}), false},
  };
  for (const auto& c : cases) {
    auto out = run({c.row});
    // Exactly one notice per row: a value that is both padded and out of range is reported once,
    // not once for each problem.
    ASSERT_EQ(out.notices.size(), 1u) << testing::PrintToString(c.row);
    EXPECT_EQ(out.notices[0].whitespace_derived, c.derived) << testing::PrintToString(c.row);
  }
}

TEST(Stops, Records) {
  // Cells are given in kHeader order. Neither row is dropped for its faults: each yields a record
  // in which unusable cells are left unset.
  auto out = run({{" S1 ", " C1 ", " Merkez ", "", " 95 ", "200", " 1 ", "", " Europe/Istanbul ", "3", "4", " L1 ",
                   " tts ", "", " https://a.example.org "},
                  {"S2", "", "", "", "abc", "", "7", "", "", "x", "", " ", "", "", ""}});
  ASSERT_EQ(out.records.size(), 2u);
  const auto& r = out.records[0];
  // The stop id and level id keep their padding, while code, name, time zone, spoken name and URL
  // are trimmed. Lookups by id therefore have to allow for the spaces.
  EXPECT_EQ(r.stop_id, " S1 ");
  EXPECT_EQ(r.stop_code, "C1");
  EXPECT_EQ(r.stop_name, "Merkez");
  EXPECT_EQ(r.stop_lat, std::nullopt);  // padded, and out of range once trimmed
  EXPECT_EQ(r.stop_lon, 200.0);         // kept although out of range
  EXPECT_EQ(r.location_type, 1u);       // padded around a valid type
  EXPECT_EQ(r.stop_timezone, "Europe/Istanbul");
  EXPECT_EQ(r.wheelchair_boarding, 3u);
  EXPECT_EQ(r.stop_access, 4u);
  EXPECT_EQ(r.level_id, " L1 ");
  EXPECT_EQ(r.tts_stop_name, "tts");
  EXPECT_EQ(r.stop_url, "https://a.example.org");
  EXPECT_EQ(r.line, 2u);
  // The record also carries its source row, where the cell is still untrimmed.
  EXPECT_EQ(r.row.get("stop_name"), " Merkez ");
  const auto& s = out.records[1];
  EXPECT_EQ(s.stop_code, std::nullopt);
  EXPECT_EQ(s.stop_name, std::nullopt);
  EXPECT_EQ(s.stop_lat, std::nullopt);
  // A number that parses is stored even when it is outside the allowed values, so readers of
  // records must check ranges themselves. Text such as x or abc leaves the field unset.
  EXPECT_EQ(s.location_type, 7u);
  EXPECT_EQ(s.wheelchair_boarding, std::nullopt);
  // A cell of only spaces counts as missing, although the padding of a filled level_id is kept.
  EXPECT_EQ(s.level_id, std::nullopt);
  EXPECT_EQ(s.stop_url, std::nullopt);
  EXPECT_EQ(s.line, 3u);
}
