// translations.txt.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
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

// The rows below are written in this column order and may stop short: a fifth cell is record_id, a
// sixth record_sub_id, a seventh field_value. Moving a column here changes what every positional
// row in the tests means.
const Strings kHeader = {"table_name", "field_name",    "language",   "translation",
                         "record_id",  "record_sub_id", "field_value"};

k2::ValidatedFile<k2::TranslationRecord> run(Strings header, std::vector<k1::CsvRow> rows,
                                             GtfsJpProfile profile = GtfsJpProfile::Auto, bool jp = false) {
  return k2::validate_translations(make_table("translations.txt", std::move(header), std::move(rows)), profile, jp);
}

// The rule codes a single row raises.
Strings rules_of(Strings header, k1::CsvRow row, GtfsJpProfile profile = GtfsJpProfile::Auto, bool jp = false) {
  // The codes keep the order of the notices and any repeats, so comparing the result with a list
  // checks order and count as well as membership.
  Strings rules;
  for (const Notice& n : run(std::move(header), {std::move(row)}, profile, jp).notices) rules.push_back(n.rule_id);
  return rules;
}

}  // namespace

TEST(Translations, RowFindings) {
  struct Case {
    Strings header;
    k1::CsvRow row;
    Strings rules;
  };
  const Strings h = kHeader;
  // Each row is judged alone, and most pairs of cases differ in one cell. With table stops,
  // record_id S1 plus field_value Merkez gives TRN_009 and neither of them gives TRN_015, while
  // feed_info must have neither and gives TRN_013 when one is filled. For stop_times a record_id
  // asks for a record_sub_id, so the blank " " gives TRN_017; for other tables a filled one gives
  // TRN_014. The last row breaks five rules at once, which fixes their order within a row.
  const Case cases[] = {
      {h, {"stops", "stop_name", "fr", "Gare", "S1"}, {}},
      {h, {"stops", "stop_name", "fr", "Gare", "", "", "Merkez"}, {}},
      {h, {"translations", "language", "fr", "x", "S1"}, {"TRN_001"}},
      {h, {"Stops", "stop_name", "fr", "x"}, {"TRN_001"}},  // no TRN_002, TRN_011 or TRN_015 without a table
      {h, {"agency_jp", "agency_id", "fr", "x", "A"}, {"TRN_001"}},
      {h, {"stops", "stop_lat", "fr", "x", "S1"}, {"TRN_011"}},
      {h, {"stops", "colour", "fr", "x", "S1"}, {"TRN_002"}},
      {h, {"trips", "jp_trip_desc", "ja", "x", "T1"}, {}},
      {h, {"stops", "stop_name", "", "x", "S1"}, {"TRN_003"}},
      {h, {"stops", "stop_name", "not a tag", "x", "S1"}, {"TRN_003"}},
      {h, {"stops", "stop_name", "fr", "  ", "S1"}, {"TRN_008"}},
      {h, {"stops", "stop_name", "fr", "x", "S1", "", "Merkez"}, {"TRN_009"}},
      {h, {"stops", "stop_name", "fr", "x"}, {"TRN_015"}},
      {h, {"feed_info", "feed_publisher_name", "fr", "x"}, {}},
      {h, {"feed_info", "feed_publisher_name", "fr", "x", "", "", "Kent"}, {"TRN_013"}},
      {h, {"feed_info", "feed_publisher_name", "fr", "x", "", "1"}, {"TRN_013", "TRN_014"}},
      {h, {"stop_times", "stop_headsign", "fr", "x", "T1", " "}, {"TRN_017"}},
      {h, {"stop_times", "stop_headsign", "fr", "x", "T1", "3"}, {}},
      {h, {"stops", "stop_name", "fr", "x", "S1", "1"}, {"TRN_014"}},
      {h, {"stops", "stop_name", "fr", "x", "S1", " None "}, {}},
      {{"field_name", "language", "translation", "record_id", "record_sub_id", "field_value"},
       {"stop_name", "fr", "x", "S1", "1", "v"},
       {"TRN_009", "TRN_014"}},  // without table_name only the record-selection rules apply
      {{"table_name", "field_name", "translation", "record_id"},
       {"stops", "stop_name", "x", "S1"},
       {}},                                                                                      // no language column
      {{"table_name", "language", "translation", "record_id"}, {"stops", "fr", "x", "S1"}, {}},  // no field_name column
      {h, {"", "stop_name", "", "", "S1", "2", "v"}, {"TRN_001", "TRN_003", "TRN_008", "TRN_009", "TRN_014"}},
  };
  // EXPECT lets the loop go on after a mismatch, and the printed row tells which case failed.
  for (const auto& c : cases) EXPECT_EQ(rules_of(c.header, c.row), c.rules) << testing::PrintToString(c.row);
}

// Rows read together find what each finds alone, whatever rows come before them: the verdicts on a table, field and
// language are kept from row to row, and more languages than are kept are still judged.
TEST(Translations, RowsReadTogetherFindWhatEachFindsAlone) {
  std::vector<k1::CsvRow> rows = {
      {"stops", "stop_name", "fr", "Gare", "S1"},  {"stops", "stop_name", "not a tag", "x", "S1"},
      {"stops", "stop_name", "ja", "x", "S1"},     {"stops", "colour", "fr", "x", "S1"},
      {"stops", "stop_lat", "fr", "x", "S1"},      {"Stops", "stop_name", "fr", "x"},
      {"routes", "route_long_name", "", "x", "R"}, {"routes", "route_long_name", "en", "x", "R"},
  };
  // One table and field pair meets twenty more languages, "x-0" to "x-19", then "x-" with nothing
  // after the hyphen. The test does not state which of them pass; it asks only that each gets the
  // same answer as when it is read alone.
  for (int k = 0; k < 20; ++k) rows.push_back({"stops", "stop_name", "x-" + std::to_string(k), "x", "S1"});
  rows.push_back({"stops", "stop_name", "x-", "x", "S1"});
  std::vector<k1::CsvRow> all;
  // The 29 rows are read twice forwards and then once backwards, 87 in all. The second round meets
  // verdicts left by the first, and the backward pass changes which row comes before each one.
  for (int round = 0; round < 2; ++round) all.insert(all.end(), rows.begin(), rows.end());
  all.insert(all.end(), rows.rbegin(), rows.rend());
  std::map<std::uint64_t, Strings> found;
  // Notices are grouped by line to tie them to their rows. One without a line would land under 0,
  // which belongs to no row, and so show up as missing from the row that should have raised it.
  for (const Notice& n : run(kHeader, all).notices) found[n.line.value_or(0)].push_back(n.rule_id);
  for (std::size_t i = 0; i < all.size(); ++i) {
    // Row i stands on line i + 2, after the header. Indexing the map gives an empty list for a row
    // without notices, which equals what rules_of returns for a row that passes.
    EXPECT_EQ(found[i + 2], rules_of(kHeader, all[i])) << testing::PrintToString(all[i]) << " at " << i;
  }
}

// The cell " nOnE\t" is padded and in mixed case, so reading it as empty needs both trimming and
// case folding. It takes profile V4 and jp true together to refuse it; either one alone leaves the
// row without notices.
TEST(Translations, NoneAsRecordSubIdIsRefusedOnlyInStrictMode) {
  const k1::CsvRow row = {"stops", "stop_name", "fr", "x", "S1", " nOnE\t"};
  EXPECT_EQ(rules_of(kHeader, row, GtfsJpProfile::Auto, true), Strings{});
  EXPECT_EQ(rules_of(kHeader, row, GtfsJpProfile::V3, true), Strings{});
  EXPECT_EQ(rules_of(kHeader, row, GtfsJpProfile::V4, false), Strings{});
  // In strict mode "none" is an ordinary value, and a stops row may not have a record_sub_id,
  // hence TRN_014. The notice quotes the cell exactly as written, with its space and tab.
  auto strict = run(kHeader, {row}, GtfsJpProfile::V4, true);
  ASSERT_EQ(strict.notices.size(), 1u);
  EXPECT_EQ(strict.notices[0].rule_id, "TRN_014");
  EXPECT_EQ(strict.notices[0].observed_value, " nOnE\t");
  EXPECT_EQ(strict.notices[0].entity_id, "S1");
}

TEST(Translations, NoticeFields) {
  auto out = run(kHeader, {{"Stops", "x", "", "", " S1 ", "2", "v"},
                           {"stops", "stop_lat", "fr", "x", "S1"},
                           {"stop_times", "stop_headsign", "fr", "x", " T1 "},
                           {"stops", "stop_name", "fr", "x"},
                           {"feed_info", "feed_version", "fr", "x", "R"},
                           {"stops", "colour", "fr", "x", "S"}});
  // In these strings "-" stands for an absent value and nothing after the equals sign for an empty
  // one. TRN_015 therefore observes an empty field_value, while TRN_009 observes no value at all.
  // The notices follow the rows, not the rule numbers, so TRN_002 comes last.
  const std::vector<std::string> expected = {
      "TRN_001 field=table_name observed=Stops expected=- line=2",
      "TRN_003 field=language observed= expected=- line=2",
      "TRN_008 field=translation observed= expected=- line=2",
      "TRN_009 field=record_id|field_value observed=- expected=- line=2",
      "TRN_014 field=record_sub_id observed=2 expected=- line=2",
      "TRN_011 field=field_name observed=stop_lat expected=- line=3",
      "TRN_017 field=record_sub_id observed=- expected=stop_sequence line=4",
      "TRN_015 field=field_value observed= expected=- line=5",
      "TRN_013 field=record_id|record_sub_id|field_value observed=- expected=- line=6",
      "TRN_002 field=field_name observed=colour expected=- line=7",
  };
  EXPECT_EQ(briefs(out.notices), expected);
  const std::vector<Notice>& n = out.notices;
  ASSERT_EQ(n.size(), expected.size());
  for (const Notice& notice : n) {
    EXPECT_EQ(notice.entity_type, EntityType::Row);
    EXPECT_EQ(notice.file, "translations.txt");
  }
  // The number after # counts notices over the whole step, not per rule: the only TRN_002 is the
  // tenth notice and ends in #10.
  EXPECT_EQ(n[0].id, "k2/TRN_001#1");
  EXPECT_EQ(n[0].entity_id, std::nullopt);
  EXPECT_EQ(n[0].scope_key, std::nullopt);
  EXPECT_EQ(n[0].message, "table_name desteklenen bir GTFS tablosu değil.");
  EXPECT_EQ(turkish_remedy(n[0]), "table_name için geçerli bir GTFS tablo adı kullanın.");
  EXPECT_EQ(n[1].message, "language geçerli bir BCP 47 etiketi değil.");
  EXPECT_EQ(turkish_remedy(n[1]), "Geçerli bir IETF BCP 47 dil etiketi kullanın.");
  EXPECT_EQ(n[2].message, "translation değeri boş; çeviri içeriği sağlanmamış.");
  EXPECT_EQ(turkish_remedy(n[2]), "translation alanına çevrilmiş metni girin.");
  EXPECT_EQ(n[3].entity_id, std::nullopt);
  EXPECT_EQ(n[3].scope_key, "S1");  // trimmed record_id
  EXPECT_EQ(n[3].message, "record_id ve field_value aynı anda kullanılamaz.");
  EXPECT_EQ(turkish_remedy(n[3]), "record_id veya field_value alanlarından yalnızca birini kullanın.");
  // entity_id keeps the padding of the cell, while scope_key is the trimmed id. The TRN_009 notice
  // above has only the scope.
  EXPECT_EQ(n[4].entity_id, " S1 ");
  EXPECT_EQ(n[4].scope_key, "S1");
  EXPECT_EQ(n[4].message, "record_sub_id yalnızca stop_times çevirileri için kullanılabilir.");
  EXPECT_EQ(turkish_remedy(n[4]), "table_name=stop_times olmadıkça record_sub_id alanını boş bırakın.");
  EXPECT_EQ(n[5].message, "field_name çevrilebilir bir metin/url/e-posta/telefon alanına benzemiyor.");
  EXPECT_EQ(turkish_remedy(n[5]),
            "Yalnızca metin, URL, e-posta veya telefon içeriği için tasarlanmış alanları çevirin.");
  EXPECT_EQ(n[6].entity_id, " T1 ");
  EXPECT_EQ(n[6].scope_key, "T1");
  EXPECT_EQ(n[6].message,
            "stop_times çevirisinde record_id verilmiş ama record_sub_id eksik — çeviri hangi satıra ait olduğunu "
            "söylemiyor.");
  EXPECT_EQ(turkish_remedy(n[6]), "record_sub_id alanına ilgili stop_sequence değerini girin.");
  EXPECT_EQ(n[7].entity_id, std::nullopt);
  EXPECT_EQ(n[7].scope_key, std::nullopt);
  EXPECT_EQ(n[7].message, "record_id ve field_value ikisi de boş; çevirinin hangi kayda ait olduğu belirsiz.");
  EXPECT_EQ(turkish_remedy(n[7]), "record_id veya field_value alanlarından birini doldurun.");
  EXPECT_EQ(n[8].message, "feed_info çevirileri record_id, record_sub_id veya field_value kullanamaz.");
  EXPECT_EQ(turkish_remedy(n[8]),
            "feed_info satırları için record_id, record_sub_id ve field_value alanlarını boş bırakın.");
  EXPECT_EQ(n[9].message, "field_name bu table_name için geçerli değil.");
  EXPECT_EQ(turkish_remedy(n[9]), "Seçilen table_name için çevirilebilir geçerli bir alan adı kullanın.");
  EXPECT_EQ(n[9].id, "k2/TRN_002#10");
}

TEST(Translations, Records) {
  // Both rows mix padded, blank and missing content to show how each field is stored.
  auto out = run(kHeader, {{" stops ", " stop_name ", " JA-HRKT ", "  えき ", " S1 ", "  ", "  "},
                           {"stops", "stop_name", "fr", "", "", "", " Merkez "}});
  ASSERT_EQ(out.records.size(), 2u);
  const auto& r = out.records[0];
  EXPECT_EQ(r.table_name, "stops");
  EXPECT_EQ(r.field_name, "stop_name");
  EXPECT_EQ(r.language, "JA-HRKT");
  EXPECT_EQ(r.translation, "えき");
  // record_id is the one padded cell here that is stored untrimmed. The other text is trimmed, the
  // language keeps its case, and blank optional cells become nullopt.
  EXPECT_EQ(r.record_id, " S1 ");
  EXPECT_EQ(r.record_sub_id, std::nullopt);
  EXPECT_EQ(r.field_value, std::nullopt);
  EXPECT_EQ(r.line, 2u);
  // An empty translation is kept as an empty string and its record is not dropped, although the
  // row breaks a rule.
  EXPECT_EQ(out.records[1].translation, "");
  EXPECT_EQ(out.records[1].record_id, std::nullopt);
  EXPECT_EQ(out.records[1].field_value, "Merkez");

  // Without the other columns their fields are empty strings and their rules do not run. The
  // record-selection rules do, but a lone record_id satisfies them.
  auto bare = run({"record_id"}, {{"S1"}});
  EXPECT_EQ(bare.records[0].table_name, "");
  EXPECT_EQ(bare.records[0].language, "");
  EXPECT_TRUE(bare.notices.empty());
  EXPECT_TRUE(run(kHeader, {}).records.empty());
}

TEST(Translations, AKanaTranslationPutsTheStepInStrictModeUnderProfileV4) {
  auto run_driver = [](GtfsJpProfile profile) {
    k1::ParsedTable t;
    t.name = "translations.txt";
    t.headers = kHeader;
    t.rows = {{"stops", "stop_name", " JA-HRKT ", "えき", "S1", "none"}};
    std::map<std::string, k1::ParsedTable> tables;
    // The key is copied from t.name before the table is moved, because a pair builds its first
    // member before its second.
    tables.emplace(t.name, std::move(t));
    ValidationConfig config;
    config.gtfs_jp_profile = profile;
    // The final 0 leaves a GTFS_QUIET that is already set as it is. Once set here, it stays set
    // for later tests in the same process.
    setenv("GTFS_QUIET", "1", 0);
    return k2::k2_validate(std::move(tables), "", config, false, {});
  };
  k2::K2Output strict = run_driver(GtfsJpProfile::V4);
  EXPECT_EQ(strict.tables.is_gtfs_jp, true);
  // The single TRN_014 is the sign of strict mode: "none" on a stops row is refused only there.
  ASSERT_EQ(strict.notices.size(), 1u);
  EXPECT_EQ(strict.notices[0].rule_id, "TRN_014");
  EXPECT_EQ(strict.tables.translations.at(0).language, "JA-HRKT");

  // The same table is still recognised as is_gtfs_jp, but under Auto that does not make "none" an
  // error.
  k2::K2Output lenient = run_driver(GtfsJpProfile::Auto);
  EXPECT_EQ(lenient.tables.is_gtfs_jp, true);
  EXPECT_TRUE(lenient.notices.empty());
}
