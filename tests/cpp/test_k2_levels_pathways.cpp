// levels.txt and pathways.txt.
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

// Column order that the rows below are written in. A row is a plain list of cells, so its second
// cell is level_index because of its place here.
const Strings kLevelHeader = {"level_id", "level_index", "level_name"};

k2::ValidatedFile<k2::LevelRecord> levels(std::vector<k1::CsvRow> rows, Strings header = kLevelHeader) {
  return k2::validate_levels(make_table("levels.txt", std::move(header), std::move(rows)));
}

// The names must stay in the same order as Column below. A test that passes its own header has to
// write its rows in that header's order instead.
const Strings kPathwayHeader = {"pathway_id",       "from_stop_id", "to_stop_id",     "pathway_mode",
                                "is_bidirectional", "length",       "traversal_time", "stair_count",
                                "max_slope",        "min_width",    "signposted_as"};
// Positions of the cells in a row laid out by kPathwayHeader, from kId = 0 to kSign = 10. It is an
// unscoped enum, so a name can index a row directly. A column added to the header needs its
// enumerator at the same place, or each later change lands in the wrong cell.
enum Column { kId, kFrom, kTo, kMode, kBidi, kLength, kTime, kStairs, kSlope, kWidth, kSign };

k2::ValidatedFile<k2::PathwayRecord> pathways(std::vector<k1::CsvRow> rows, Strings header = kPathwayHeader) {
  return k2::validate_pathways(make_table("pathways.txt", std::move(header), std::move(rows)));
}

// An escalator with all it needs, so that no tally counts it, with some cells replaced.
k1::CsvRow pathway(std::vector<std::pair<Column, std::string>> changes = {}) {
  // Mode 4 with a traversal_time of 30. Length, stair_count, max_slope and min_width stay empty,
  // which brings no notice for this mode, so a test sees just what its own changes cause.
  k1::CsvRow row = {"P1", "S1", "S2", "4", "0", "", "30", "", "", "", ""};
  // Changes are applied in order, so the last one wins if a column is named twice. The row above
  // has all eleven cells, which keeps each Column index in range.
  for (auto& [column, value] : changes) row[column] = std::move(value);
  return row;
}

// Repeats the bytes of s, so the byte length is n times that of s: "ş" takes two bytes in UTF-8,
// and 128 of them make 256. Zero or a negative n gives an empty string.
std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

}  // namespace

// A blank cell and a malformed one are different findings: " " as level_index is LVL_007, while
// "abc" or the padded " 1" is LVL_002. A row may carry a fractional or negative index without a
// notice.
TEST(Levels, RowFindings) {
  struct Case {
    k1::CsvRow row;
    // Briefs in the order the notices are raised. An empty list means the row must bring no notice
    // at all.
    Strings expected;
  };
  // level_index has to be a finite number, so "1e3" passes while "inf" and "nan" do not. The name
  // limit is measured after trimming and in bytes: 255 letters between two spaces pass, 100 "ş"
  // pass as 200 bytes, and 128 "ş" are reported as 256.
  const Case cases[] = {
      {{"L1", "0", "Zemin"}, {}},
      {{"L1", "-1", "Bodrum"}, {}},
      {{"L1", "2.5", "Ara"}, {}},
      {{"L1", "1e3", "Yüksek"}, {}},
      {{" ", "0", "Zemin"}, {"LVL_008 field=level_id observed= expected=- line=2"}},
      {{"L1", " 1", "Zemin"}, {"LVL_002 field=level_index observed=1 expected=- line=2"}},
      {{"L1", "abc", "Zemin"}, {"LVL_002 field=level_index observed=abc expected=- line=2"}},
      {{"L1", "inf", "Zemin"}, {"LVL_002 field=level_index observed=inf expected=- line=2"}},
      {{"L1", "nan", "Zemin"}, {"LVL_002 field=level_index observed=nan expected=- line=2"}},
      {{"L1", " ", "Zemin"}, {"LVL_007 field=level_index observed= expected=- line=2"}},
      {{"L1", "0", " "}, {"LVL_003 field=level_name observed= expected=- line=2"}},
      {{"L1", "0", repeat("a", 255)}, {}},
      {{"L1", "0", " " + repeat("a", 255) + " "}, {}},
      {{"L1", "0", repeat("a", 256)},
       {"LVL_005 field=level_name observed=256 karakter expected=≤ 255 karakter line=2"}},
      {{"L1", "0", repeat("ş", 100)}, {}},
      {{"L1", "0", repeat("ş", 128)},
       {"LVL_005 field=level_name observed=256 karakter expected=≤ 255 karakter line=2"}},
  };
  // Each row is validated as a table of its own, so each expected brief says line=2 and no case
  // can influence another. The printed row tells which case failed.
  for (const auto& c : cases) {
    EXPECT_EQ(briefs(levels({c.row}).notices), c.expected) << testing::PrintToString(c.row);
  }
}

TEST(Levels, TextsLabelsAndRecords) {
  // Three rows with seven notices: the first brings LVL_008, LVL_002 and LVL_003, the second
  // LVL_002 and LVL_005, the third LVL_008 and LVL_007. The indexes used below follow from that
  // order.
  auto out = levels({{"  ", " 1", ""}, {" L1 ", "x", repeat("n", 300)}, {"", "", "Z"}});
  // Must be fatal, since the lines below index up to 6.
  ASSERT_EQ(out.notices.size(), 7u);
  const Notice& id = out.notices[0];
  EXPECT_EQ(id.rule_id, "LVL_008");
  EXPECT_EQ(id.entity_type, EntityType::Level);
  // The notice about a missing id carries no id, even though the cell holds two spaces.
  EXPECT_EQ(id.entity_id, std::nullopt);
  EXPECT_EQ(id.message, "level_id zorunludur.");
  EXPECT_EQ(turkish_remedy(id), "Her kata benzersiz bir level_id verin.");
  const Notice& index = out.notices[1];
  // Other notices of the same row do carry the blank cell as it stands. The scope key keeps the
  // spaces too, whereas " L1 " below is trimmed to "L1" for its scope key.
  EXPECT_EQ(index.entity_id, "  ");
  EXPECT_EQ(index.scope_key, "  ");
  // The message quotes the raw cell, hence the two spaces before the 1. The brief for the same
  // kind of cell shows the trimmed value.
  EXPECT_EQ(index.message, "'level_index' için sonlu bir f64 bekleniyor, alınan:  1");
  EXPECT_EQ(turkish_remedy(index), "level_index için geçerli bir sayısal değer girin.");
  // Set because the cell would have been valid without its padding: " 1" trims to a number. The
  // "x" of the second row is wrong with or without trimming, so its flag stays false.
  EXPECT_TRUE(index.whitespace_derived);
  EXPECT_EQ(out.notices[2].message, "level_name önerilen ancak eksik.");
  EXPECT_EQ(turkish_remedy(out.notices[2]), "Okunabilir bir level_name ekleyin.");
  EXPECT_EQ(out.notices[3].entity_id, " L1 ");
  EXPECT_EQ(out.notices[3].scope_key, "L1");
  EXPECT_FALSE(out.notices[3].whitespace_derived);
  const Notice& name = out.notices[4];
  // The id is quoted untrimmed in the text, although the scope key of this row is "L1".
  EXPECT_EQ(name.message, "' L1 ' katmanının level_name değeri 300 karakter — 255 sınırını aşıyor.");
  EXPECT_EQ(turkish_remedy(name), "level_name'i 255 karakterin altına kısaltın.");
  EXPECT_EQ(out.notices[5].rule_id, "LVL_008");
  EXPECT_EQ(out.notices[6].rule_id, "LVL_007");
  EXPECT_EQ(out.notices[6].message, "level_index zorunludur.");
  EXPECT_EQ(turkish_remedy(out.notices[6]), "level_index alanını sayısal bir değerle doldurun.");
  // A truly empty id cell leaves the row's other notices without an id as well, unlike the two
  // spaces of the first row.
  EXPECT_EQ(out.notices[6].entity_id, std::nullopt);

  // Each row yields a record, whatever was reported about it.
  ASSERT_EQ(out.records.size(), 3u);
  EXPECT_EQ(out.records[0].level_id, "  ");
  EXPECT_EQ(out.records[0].level_index, 1.0);  // the padding alone spoilt it
  EXPECT_EQ(out.records[0].level_name, std::nullopt);
  // The overlong name is reported but stored whole, not cut to 255.
  EXPECT_EQ(out.records[1].level_name->size(), 300u);
  EXPECT_EQ(out.records[2].level_name, "Z");
  // Third row plus the header line gives 4.
  EXPECT_EQ(out.records[2].line, 4u);
  // Index and name are both read trimmed, but level_id is not, as records[0] above shows with its
  // two spaces.
  EXPECT_EQ(levels({{"L1", "-2.5", " B2 "}}).records[0].level_index, -2.5);
  EXPECT_EQ(levels({{"L1", "-2.5", " B2 "}}).records[0].level_name, "B2");

  // Missing columns: only level_name is reported, on every row.
  auto bare = levels({{"L1"}, {"L2"}}, {"level_id"});
  // The absent level_index column brings no LVL_007, although an empty cell in a present column
  // does.
  EXPECT_EQ(briefs(bare.notices), (Strings{"LVL_003 field=level_name observed= expected=- line=2",
                                           "LVL_003 field=level_name observed= expected=- line=3"}));
  EXPECT_TRUE(levels({}).notices.empty());
}

// Each case changes a few cells of a row that brings no notice by itself. Integer cells accept a
// sign or leading zeros, so "+4" and "04" both mean mode 4, but padding is reported. Rules that
// combine cells read mode and direction trimmed: mode 7 with " 1 " gets PTH_005 for the padding
// and PTH_016 for the combination.
TEST(Pathways, RowFindings) {
  struct Case {
    k1::CsvRow row;
    // Order matters here as well: the notices of a row come in the fixed order of the checks,
    // which AllChecksOfOneRowInOrder spells out.
    Strings expected;
  };
  // A length may be zero, so "-0" passes, but min_width must exceed zero, so "-0" fails there. An
  // expected value of "-" marks a cell that could not be read, such as "-5" or "1.5" for the
  // unsigned traversal_time, while "0" is read and then found too small. The two stops are
  // compared untrimmed: "S1" and " S1" differ, two cells of blanks are equal and get PTH_011, and
  // two empty cells are only reported as missing.
  const Case cases[] = {
      {pathway(), {}},
      {pathway({{kId, "  "}}), {"PTH_020 field=pathway_id observed= expected=- line=2"}},
      {pathway({{kMode, "9"}}), {"PTH_004 field=pathway_mode observed=9 expected=1, 2, 3, 4, 5, 6, 7 line=2"}},
      {pathway({{kMode, "+4"}}), {}},
      {pathway({{kMode, "04"}}), {}},
      {pathway({{kMode, " 4"}}), {"PTH_004 field=pathway_mode observed=4 expected=1, 2, 3, 4, 5, 6, 7 line=2"}},
      {pathway({{kMode, " "}}), {"PTH_023 field=pathway_mode observed= expected=- line=2"}},
      {pathway({{kBidi, "2"}}), {"PTH_005 field=is_bidirectional observed=2 expected=0, 1 line=2"}},
      {pathway({{kBidi, ""}}), {"PTH_024 field=is_bidirectional observed= expected=- line=2"}},
      {pathway({{kMode, "7"}, {kBidi, "1"}, {kLength, "5"}}),
       {"PTH_016 field=pathway_mode|is_bidirectional observed=pathway_mode=7, is_bidirectional=1 "
        "expected=is_bidirectional=0 line=2"}},
      {pathway({{kMode, "7"}, {kBidi, " 1 "}, {kLength, "5"}}),
       {"PTH_005 field=is_bidirectional observed=1 expected=0, 1 line=2",
        "PTH_016 field=pathway_mode|is_bidirectional observed=pathway_mode=7, is_bidirectional=1 "
        "expected=is_bidirectional=0 line=2"}},
      {pathway({{kLength, "-0"}}), {}},
      {pathway({{kLength, "-1"}}), {"PTH_006 field=length observed=-1 expected=>= 0 line=2"}},
      {pathway({{kLength, "inf"}}), {"PTH_006 field=length observed=inf expected=- line=2"}},
      {pathway({{kLength, "1e999"}}), {"PTH_006 field=length observed=1e999 expected=- line=2"}},
      {pathway({{kTime, "0"}}), {"PTH_007 field=traversal_time observed=0 expected=> 0 line=2"}},
      {pathway({{kTime, "-5"}}), {"PTH_007 field=traversal_time observed=-5 expected=- line=2"}},
      {pathway({{kTime, "1.5"}}), {"PTH_007 field=traversal_time observed=1.5 expected=- line=2"}},
      {pathway({{kWidth, "0"}}), {"PTH_010 field=min_width observed=0 expected=> 0 line=2"}},
      {pathway({{kWidth, "-0"}}), {"PTH_010 field=min_width observed=-0 expected=> 0 line=2"}},
      {pathway({{kWidth, "0.0001"}}), {}},
      {pathway({{kWidth, "wide"}}), {"PTH_010 field=min_width observed=wide expected=- line=2"}},
      {pathway({{kFrom, ""}, {kTo, ""}}),
       {"PTH_021 field=from_stop_id observed= expected=- line=2",
        "PTH_022 field=to_stop_id observed= expected=- line=2"}},
      {pathway({{kFrom, "  "}, {kTo, "  "}}),
       {"PTH_021 field=from_stop_id observed= expected=- line=2",
        "PTH_022 field=to_stop_id observed= expected=- line=2",
        "PTH_011 field=from_stop_id|to_stop_id observed=   expected=- line=2"}},
      {pathway({{kFrom, "S1"}, {kTo, "S1"}}), {"PTH_011 field=from_stop_id|to_stop_id observed=S1 expected=- line=2"}},
      {pathway({{kFrom, "S1"}, {kTo, " S1"}}), {}},
      {pathway({{kSlope, "0.1"}}), {"PTH_028 field=max_slope observed=0.1 expected=pathway_mode 1 or 3 line=2"}},
      {pathway({{kMode, "3"}, {kSlope, "-0.08"}}), {}},
      {pathway({{kSlope, "steep"}}), {"PTH_017 field=max_slope observed=steep expected=- line=2"}},
      {pathway({{kStairs, "-12"}}), {}},
      {pathway({{kStairs, "0"}}), {"PTH_027 field=stair_count observed=0 expected=0 dışında tam sayı line=2"}},
      {pathway({{kStairs, "-0"}}), {"PTH_027 field=stair_count observed=0 expected=0 dışında tam sayı line=2"}},
      {pathway({{kStairs, "3.0"}}), {"PTH_027 field=stair_count observed=3.0 expected=0 dışında tam sayı line=2"}},
      {pathway({{kSign, repeat("a", 255)}}), {}},
      {pathway({{kSign, repeat("a", 256)}}),
       {"PTH_018 field=signposted_as observed=256 karakter expected=≤ 255 karakter line=2"}},
      {pathway({{kSign, repeat("ş", 100)}}), {}},
      {pathway({{kSign, repeat("ş", 130)}}),
       {"PTH_018 field=signposted_as observed=260 karakter expected=≤ 255 karakter line=2"}},
  };
  // As for levels, a one-row table per case keeps the line at 2 and the cases independent.
  for (const auto& c : cases) {
    EXPECT_EQ(briefs(pathways({c.row}).notices), c.expected) << testing::PrintToString(c.row);
  }
}

// Pins the order of the checks, which is neither that of the rule numbers nor wholly that of the
// columns: PTH_028 on max_slope comes before PTH_027 on stair_count. It also shows that no failed
// check keeps a later one from running.
TEST(Pathways, AllChecksOfOneRowInOrder) {
  // The padded " 7" and " 1" are each reported, yet still combine into the exit gate finding.
  // Length is negative but present, so no tally of missing lengths follows and the list ends with
  // the eleventh notice of the row.
  auto out = pathways({{"", "S1", "S1", " 7", " 1", "-3", "0", "0", "0.5", "0", repeat("x", 300)}});
  EXPECT_EQ(briefs(out.notices),
            (Strings{"PTH_020 field=pathway_id observed= expected=- line=2",
                     "PTH_004 field=pathway_mode observed=7 expected=1, 2, 3, 4, 5, 6, 7 line=2",
                     "PTH_005 field=is_bidirectional observed=1 expected=0, 1 line=2",
                     "PTH_006 field=length observed=-3 expected=>= 0 line=2",
                     "PTH_007 field=traversal_time observed=0 expected=> 0 line=2",
                     "PTH_010 field=min_width observed=0 expected=> 0 line=2",
                     "PTH_011 field=from_stop_id|to_stop_id observed=S1 expected=- line=2",
                     "PTH_016 field=pathway_mode|is_bidirectional observed=pathway_mode=7, is_bidirectional=1 "
                     "expected=is_bidirectional=0 line=2",
                     "PTH_028 field=max_slope observed=0.5 expected=pathway_mode 1 or 3 line=2",
                     "PTH_027 field=stair_count observed=0 expected=0 dışında tam sayı line=2",
                     "PTH_018 field=signposted_as observed=300 karakter expected=≤ 255 karakter line=2"}));
  // Built by a lambda called on the spot so that the list can be const. Pairing message with
  // remedy checks both and their order in one comparison.
  const std::vector<std::pair<std::string, std::string>> texts = [&] {
    std::vector<std::pair<std::string, std::string>> t;
    for (const Notice& n : out.notices) t.emplace_back(n.message, turkish_remedy(n));
    return t;
  }();
  // The texts for mode and direction quote the raw cell, so two spaces stand before the 7 and the
  // 1, where the briefs above show the trimmed values.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"pathway_id zorunludur.", "Her geçide benzersiz bir pathway_id verin."},
      {"'pathway_mode' için u32 bekleniyor, alınan:  7",
       "pathway_mode için şu değerlerden birini kullanın: 1, 2, 3, 4, 5, 6, 7."},
      {"'is_bidirectional' için u32 bekleniyor, alınan:  1",
       "is_bidirectional için şu değerlerden birini kullanın: 0, 1."},
      {"length alanı negatif olamaz.", "Alanı sıfır veya pozitif bir değere ayarlayın."},
      {"traversal_time alanı pozitif olmalıdır.", "Alanı pozitif bir tam sayıya ayarlayın."},
      {"min_width alanı pozitif olmalıdır.", "Alanı pozitif bir değere ayarlayın."},
      {"from_stop_id ve to_stop_id aynı.", "Her pathway satırında iki farklı durak belirtin."},
      {"Çıkış kapısı geçitleri çift yönlü olamaz.",
       "pathway_mode=7 için is_bidirectional değerini 0 olarak ayarlayın."},
      {"max_slope yalnızca pathway_mode 1 veya 3 için geçerlidir.",
       "max_slope yalnızca yürüme yolu veya hareketli yürüme yolu geçitlerinde kullanın."},
      {"stair_count sıfır olamaz — pozitif değer yukarı, negatif aşağı yönü gösterir.",
       "stair_count değerini gerçek basamak sayısıyla (yukarı için pozitif, aşağı için negatif) değiştirin ya da "
       "alanı boş bırakın."},
      {"signposted_as alanı 300 karakter uzunluğunda; önerilen maksimum 255.",
       "signposted_as değerini 255 karakterin altına kısaltın."},
  };
  EXPECT_EQ(texts, expected);
  // The comparisons above let the test run on after a mismatch, so the number of notices is dealt
  // with before indexes 0 to 2 are read.
  ASSERT_NOTICES_UP_TO(out.notices, 3);
  EXPECT_EQ(out.notices[0].entity_id, std::nullopt);
  EXPECT_EQ(out.notices[0].scope_key, std::nullopt);
  EXPECT_EQ(out.notices[1].entity_type, EntityType::Pathway);
  // Both cells parse once trimmed, so their notices are marked as caused by whitespace alone.
  EXPECT_TRUE(out.notices[1].whitespace_derived);
  EXPECT_TRUE(out.notices[2].whitespace_derived);
  // The number after # is the notice's place in the list, counted from 1: the eleventh here.
  EXPECT_EQ(out.notices.back().id, "k2/PTH_018#11");
}

// Each numeric cell holds a letter. The message names the type that was wanted: a finite f64 for
// length, min_width and max_slope, u32 for traversal_time and i32 for stair_count, which may be
// negative. The unreadable slope gets its format notice alone, not also the one about the wrong
// mode, and the unreadable time is not tallied as missing.
TEST(Pathways, InvalidNumberTexts) {
  auto out = pathways({pathway({{kLength, "x"}, {kTime, "t"}, {kWidth, "w"}, {kSlope, "s"}, {kStairs, "c"}})});
  std::vector<std::pair<std::string, std::string>> texts;
  for (const Notice& n : out.notices) texts.emplace_back(n.message, turkish_remedy(n));
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"'length' için sonlu bir f64 bekleniyor, alınan: x", "Alanı geçerli bir sayısal değere ayarlayın."},
      {"'traversal_time' için u32 bekleniyor, alınan: t", "Alanı geçerli bir tam sayıya ayarlayın."},
      {"'min_width' için sonlu bir f64 bekleniyor, alınan: w", "Alanı geçerli bir sayısal değere ayarlayın."},
      {"'max_slope' için sonlu bir f64 bekleniyor, alınan: s", "max_slope için geçerli bir sayısal değer girin."},
      {"'stair_count' için i32 bekleniyor, alınan: c",
       "stair_count değerini tam sayı olarak girin (yukarı için pozitif, aşağı için negatif)."},
  };
  EXPECT_EQ(texts, expected);
}

TEST(Pathways, Labels) {
  // The first row brings two notices, for its blank id and for mode 9. The second brings one,
  // since a padded id is not a finding.
  auto out = pathways({pathway({{kId, "  "}, {kMode, "9"}}), pathway({{kId, " P1 "}, {kMode, "9"}})});
  ASSERT_EQ(out.notices.size(), 3u);
  EXPECT_EQ(out.notices[0].rule_id, "PTH_020");
  // The missing-id notice is unlabelled, while the next notice of the same row uses the blanks as
  // both id and scope key.
  EXPECT_EQ(out.notices[0].entity_id, std::nullopt);
  EXPECT_EQ(out.notices[0].scope_key, std::nullopt);
  EXPECT_EQ(out.notices[1].entity_id, "  ");
  EXPECT_EQ(out.notices[1].scope_key, "  ");
  // The id keeps its padding for display, and the scope key is trimmed.
  EXPECT_EQ(out.notices[2].entity_id, " P1 ");
  EXPECT_EQ(out.notices[2].scope_key, "P1");
}

TEST(Pathways, ModeRulesReadTheTrimmedMode) {
  // " 1 " is reported for its padding, and both the record and the walkway rules read it as 1.
  auto out = pathways({pathway({{kMode, " 1 "}, {kSlope, "0.1"}, {kLength, "10"}})});
  // No PTH_028 for the slope, because mode 1 allows it, and no tally, because slope and length are
  // both filled.
  EXPECT_EQ(briefs(out.notices),
            (Strings{"PTH_004 field=pathway_mode observed=1 expected=1, 2, 3, 4, 5, 6, 7 line=2"}));
  ASSERT_NOTICES_UP_TO(out.notices, 1);
  EXPECT_TRUE(out.notices[0].whitespace_derived);
  EXPECT_EQ(out.records[0].pathway_mode, 1u);
  // Without the column there is no mode, and any slope is out of place.
  auto bare = pathways({{"P1", "0.1"}}, {"pathway_id", "max_slope"});
  // The other absent columns, the two stop ids and is_bidirectional, bring no missing-value
  // notices either.
  EXPECT_EQ(briefs(bare.notices),
            (Strings{"PTH_028 field=max_slope observed=0.1 expected=pathway_mode 1 or 3 line=2"}));
  // A slope in the wrong place is reported but still stored.
  EXPECT_EQ(bare.records[0].max_slope, 0.1);
}

TEST(Pathways, Records) {
  // The first row holds values that can be read but mostly break a range rule, the second mainly
  // values that cannot be read. The record keeps the former and leaves the latter unset.
  auto out = pathways({{" P1 ", " S1 ", "S2", "9", "+1", "-1", "0", "-12", "0.1", "-0", "sign"},
                       {"P2", "", "", " 2 ", "x", "inf", "1.5", "0", "x", "abc", ""}});
  ASSERT_EQ(out.records.size(), 2u);
  const auto& r = out.records[0];
  // Pathway and stop ids are stored untrimmed.
  EXPECT_EQ(r.pathway_id, " P1 ");
  EXPECT_EQ(r.from_stop_id, " S1 ");
  EXPECT_EQ(r.to_stop_id, "S2");
  // Outside 1 to 7 and reported, yet kept. Code reading the record cannot take the range for
  // granted.
  EXPECT_EQ(r.pathway_mode, 9u);
  EXPECT_EQ(r.is_bidirectional, 1u);
  EXPECT_EQ(r.length, -1.0);
  // Zero is reported for traversal_time but survives in the record, unlike the zero stair_count of
  // the second row.
  EXPECT_EQ(r.traversal_time, 0u);
  EXPECT_EQ(r.stair_count, -12);
  EXPECT_EQ(r.max_slope, 0.1);
  // Compared with ==, for which -0.0 and 0.0 are equal, so the sign of the zero is not tested.
  EXPECT_EQ(r.min_width, -0.0);
  EXPECT_EQ(r.row.get("signposted_as"), "sign");
  EXPECT_EQ(r.line, 2u);
  const auto& s = out.records[1];
  // Padding is reported as a finding, but the trimmed number is stored.
  EXPECT_EQ(s.pathway_mode, 2u);
  EXPECT_EQ(s.is_bidirectional, std::nullopt);
  // "inf" is not finite, so it counts as unreadable.
  EXPECT_EQ(s.length, std::nullopt);
  EXPECT_EQ(s.traversal_time, std::nullopt);
  // The cell is "0". A zero stair count is dropped from the record, which is also why the tally
  // below counts it as missing.
  EXPECT_EQ(s.stair_count, std::nullopt);
  EXPECT_EQ(s.max_slope, std::nullopt);
  EXPECT_EQ(s.min_width, std::nullopt);
  EXPECT_EQ(s.line, 3u);
  EXPECT_TRUE(pathways({}).records.empty());
  EXPECT_TRUE(pathways({}).notices.empty());
}

// Missing recommended values are summed up in one notice per rule for the whole table instead of
// one per row. Which value is wanted depends on the mode.
TEST(Pathways, MissingRecommendedFieldsAreCountedForTheFeed) {
  // Keeps the table-wide notices and drops those of single rows, so the cases below can use rows
  // with other findings. The text joins rule, field, count and, if present, examples.
  auto tallies = [](const std::vector<Notice>& notices) {
    Strings out;
    for (const Notice& n : notices) {
      if (n.entity_type != EntityType::Feed) continue;
      // Feed notices must have field, observed_value and details set, since all three are
      // dereferenced here.
      std::string s = n.rule_id + " " + *n.field + " " + *n.observed_value +
                      " affected=" + n.details->at("affected_pathways");
      // The examples are left out altogether when no counted row has an id.
      if (n.details->contains("example_pathways")) s += " examples=" + n.details->at("example_pathways");
      out.push_back(s);
    }
    return out;
  };
  struct Case {
    // Several rows where the count or the examples span more than one pathway.
    std::vector<k1::CsvRow> rows;
    Strings expected;
  };
  // Walkways (1) want max_slope and length, stairs (2) want stair_count, modes 3 and 5 want
  // traversal_time, and 6 and 7 want length. An unreadable slope or a time of "0" or "-3" counts
  // as given, but a stair_count of "0" or "x" counts as missing. Rows with mode 9, an empty mode
  // or "x" enter no tally. Ids are listed as often as they occur, so two rows P1 give "P1, P1".
  const Case cases[] = {
      {{pathway()}, {}},
      {{pathway({{kMode, "1"}, {kLength, ""}, {kSlope, ""}})},
       {"PTH_009 max_slope 1 affected=1 examples=P1", "PTH_025 length 1 affected=1 examples=P1"}},
      {{pathway({{kMode, "1"}, {kLength, "5"}, {kSlope, "abc"}})}, {}},
      {{pathway({{kMode, "2"}, {kStairs, "0"}, {kTime, ""}})}, {"PTH_008 stair_count 1 affected=1 examples=P1"}},
      {{pathway({{kMode, "2"}, {kStairs, "12"}})}, {}},
      {{pathway({{kMode, "2"}, {kStairs, "x"}})}, {"PTH_008 stair_count 1 affected=1 examples=P1"}},
      {{pathway({{kMode, "5"}, {kTime, "0"}})}, {}},
      {{pathway({{kMode, "5"}, {kTime, "-3"}})}, {}},
      {{pathway({{kMode, "3"}, {kTime, " "}})}, {"PTH_029 traversal_time 1 affected=1 examples=P1"}},
      {{pathway({{kMode, "6"}})}, {"PTH_025 length 1 affected=1 examples=P1"}},
      {{pathway({{kMode, " 1 "}, {kLength, "3"}})}, {"PTH_009 max_slope 1 affected=1 examples=P1"}},
      {{pathway({{kMode, "9"}, {kLength, ""}}), pathway({{kMode, ""}}), pathway({{kMode, "x"}})}, {}},
      {{pathway({{kId, ""}, {kMode, "6"}}), pathway({{kId, ""}, {kMode, "7"}})}, {"PTH_025 length 2 affected=2"}},
      {{pathway({{kMode, "6"}}), pathway({{kMode, "6"}})}, {"PTH_025 length 2 affected=2 examples=P1, P1"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tallies(pathways(c.rows).notices), c.expected) << testing::PrintToString(c.rows);
  }

  // Seven walkways without slope, the first two without id: five examples from the third row on.
  std::vector<k1::CsvRow> rows;
  for (int i = 1; i <= 7; ++i) {
    // The length is filled so that PTH_025 stays away and PTH_009 is the last notice. Rows 1 and 2
    // count towards the seven but have no id to offer as an example.
    rows.push_back(pathway({{kId, i <= 2 ? "" : "W" + std::to_string(i)}, {kMode, "1"}, {kLength, "4"}}));
  }
  auto out = pathways(rows);
  // The tallies come after all notices of single rows.
  const Notice& n = out.notices.back();
  EXPECT_EQ(n.rule_id, "PTH_009");
  EXPECT_EQ(n.entity_type, EntityType::Feed);
  // A sum over many rows belongs to no single one, so id, scope key and line are all unset.
  EXPECT_EQ(n.entity_id, std::nullopt);
  EXPECT_EQ(n.scope_key, std::nullopt);
  EXPECT_EQ(n.line, std::nullopt);
  EXPECT_EQ(n.file, "pathways.txt");
  EXPECT_EQ(n.observed_value, "7");
  EXPECT_EQ(n.message, "7 yürüme yolu geçidinde (pathway_mode=1) max_slope eksik.");
  EXPECT_EQ(turkish_remedy(n), "İlgili pathways.txt kayıtlarına max_slope ekleyin veya veri kaynağını düzeltin.");
  // The count is stored as text, like the joined ids.
  EXPECT_EQ(n.details, (Details{{"affected_pathways", "7"}, {"example_pathways", "W3, W4, W5, W6, W7"}}));
  EXPECT_EQ(n.id, "k2/PTH_009#3");  // after the two PTH_020 of the rows
}

TEST(Pathways, FeedNoticeTextsInOrder) {
  // No row here has a finding of its own, so all four notices are tallies. The first pathway lacks
  // both slope and length, the second its stair count and the third its time.
  auto out = pathways({pathway({{kMode, "1"}}), pathway({{kId, "P2"}, {kMode, "2"}}),
                       pathway({{kId, "P3"}, {kMode, "5"}, {kTime, ""}})});
  std::vector<std::pair<std::string, std::string>> texts;
  // Rule first, then message and remedy joined by a bar, so one comparison covers the three.
  for (const Notice& n : out.notices) texts.emplace_back(n.rule_id, n.message + " | " + turkish_remedy(n));
  // The order follows the rules and not the rows: PTH_025 comes from the first pathway but stands
  // last.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"PTH_009",
       "1 yürüme yolu geçidinde (pathway_mode=1) max_slope eksik. | İlgili pathways.txt kayıtlarına "
       "max_slope ekleyin veya veri kaynağını düzeltin."},
      {"PTH_008",
       "1 merdiven geçidinde (pathway_mode=2) stair_count eksik. | İlgili pathways.txt kayıtlarına "
       "stair_count ekleyin veya veri kaynağını düzeltin."},
      {"PTH_029",
       "1 yürüyen bant/yürüyen merdiven/asansör kaydında önerilen traversal_time eksik. | pathway_mode "
       "3, 4 veya 5 olan kayıtlara saniye cinsinden traversal_time ekleyin."},
      {"PTH_025",
       "1 walkway/fare gate/exit gate kaydında önerilen length eksik. | pathway_mode 1, 6 veya 7 olan "
       "kayıtlara metre cinsinden length ekleyin."},
  };
  EXPECT_EQ(texts, expected);
}
