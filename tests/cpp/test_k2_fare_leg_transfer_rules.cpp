// fare_transfer_rules.txt, fare_leg_rules.txt and fare_leg_join_rules.txt.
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

const Strings kTransferHeader = {"from_leg_group_id",   "to_leg_group_id",    "transfer_count", "duration_limit",
                                 "duration_limit_type", "fare_transfer_type", "fare_product_id"};

}  // namespace

// Covers one row at a time, so each expected finding carries line=2. Many rows stop before
// fare_product_id; the missing last cell draws no finding.
TEST(FareTransferRules, RowFindings) {
  struct Case {
    Strings row;
    // The list is compared whole and in order, so an extra, missing or moved finding fails the
    // case. Within a row the findings follow ascending rule numbers, as the last case shows with
    // 001, 005, 006, 008 and 010.
    Strings expected;
  };
  // Columns: from, to, transfer_count, duration_limit, duration_limit_type, fare_transfer_type, fare_product_id.
  const Case cases[] = {
      {{"g1", "g2", "", "600", "1", "0", "P"}, {}},
      {{"g1", "g2", "", "", "", "3"}, {"FTR_001 field=fare_transfer_type observed=3 expected=0–2 line=2"}},
      {{"g1", "g2", "", "", "", "+2"}, {}},
      {{"g1", "g2", "", "", "", "02"}, {}},
      {{"g1", "g2", "", "", "", " 1"}, {"FTR_001 field=fare_transfer_type observed=1 expected=0–2 line=2"}},
      {{"g1", "g2", "", "", "", " "}, {"FTR_001 field=fare_transfer_type observed=- expected=0–2 line=2"}},
      {{"g1", "g2", "", "600", "4", "0"}, {"FTR_005 field=duration_limit_type observed=4 expected=0–3 line=2"}},
      {{"g1", "g2", "", "600", "x", "0"},
       {"FTR_005 field=duration_limit_type observed=x expected=0–3 line=2",
        "FTR_011 field=duration_limit_type observed=- expected=dolu line=2"}},
      {{"g1", "g2", "", "0", "", "0"},
       {"FTR_006 field=duration_limit observed=0 expected=> 0 line=2",
        "FTR_011 field=duration_limit_type observed=- expected=dolu line=2"}},
      {{"g1", "g2", "", "abc", "1", "0"},
       {"FTR_006 field=duration_limit observed=abc expected=> 0 line=2",
        "FTR_007 field=duration_limit observed=- expected=dolu line=2"}},
      {{"g1", "g2", "", "", "1", "0"}, {"FTR_007 field=duration_limit observed=- expected=dolu line=2"}},
      {{"g1", "g2", "", "600", " ", "0"}, {"FTR_011 field=duration_limit_type observed=- expected=dolu line=2"}},
      {{"g1", "g1", "-1", "", "", "0"}, {}},
      {{"g1", "g1", " 3 ", "", "", "0"}, {}},
      {{"g1", "g1", "0", "", "", "0"}, {"FTR_008 field=transfer_count observed=0 expected=-1 or > 0 line=2"}},
      {{"g1", "g1", "-2", "", "", "0"}, {"FTR_008 field=transfer_count observed=-2 expected=-1 or > 0 line=2"}},
      {{"g1", "g1", "2147483648", "", "", "0"},
       {"FTR_008 field=transfer_count observed=2147483648 expected=-1 or > 0 line=2"}},
      {{"g1", "g1", "1.5", "", "", "0"}, {"FTR_008 field=transfer_count observed=1.5 expected=-1 or > 0 line=2"}},
      {{"g1", "g1", "", "", "", "0"}, {"FTR_009 field=transfer_count observed=- expected=dolu line=2"}},
      {{"g1", "g2", "0", "", "", "0"},
       {"FTR_008 field=transfer_count observed=0 expected=-1 or > 0 line=2",
        "FTR_010 field=transfer_count observed=0 expected=(boş) line=2"}},
      {{"g1", "", "", "", "", "0"}, {}},
      {{"g1", " ", "5", "", "", "0"}, {}},
      // The ids are compared as written: a trailing blank makes them different.
      {{"g1", "g1 ", "2", "", "", "0"}, {"FTR_010 field=transfer_count observed=2 expected=(boş) line=2"}},
      {{"g1", "g1 ", "", "", "", "0"}, {}},
      {{"g1", "g2", "0", "0", "9", "7"},
       {"FTR_001 field=fare_transfer_type observed=7 expected=0–2 line=2",
        "FTR_005 field=duration_limit_type observed=9 expected=0–3 line=2",
        "FTR_006 field=duration_limit observed=0 expected=> 0 line=2",
        "FTR_008 field=transfer_count observed=0 expected=-1 or > 0 line=2",
        "FTR_010 field=transfer_count observed=0 expected=(boş) line=2"}},
  };
  // The cross-field rules depend on what counts as present. A duration_limit_type of 4 is out of
  // range but was read, so FTR_005 stands alone; x cannot be read and counts as absent, so with a
  // limit of 600 FTR_011 follows. In the same way a limit of 0 is present and asks for a type,
  // while abc is absent and draws FTR_007.
  for (const auto& c : cases) {
    // The transfer_count cases turn on the two group ids. Equal ids need a count, different ids
    // forbid one, and a blank id on one side switches both rules off. The upper bound is that of a
    // signed 32-bit number: 2147483648 is one past it and is reported as FTR_008. Padding is
    // accepted here, unlike in fare_transfer_type: " 3 " draws nothing, " 1" draws FTR_001.
    auto out = k2::validate_fare_transfer_rules(make_table("fare_transfer_rules.txt", kTransferHeader, {c.row}));
    EXPECT_EQ(briefs(out.notices), c.expected) << testing::PrintToString(c.row);
    // Even the row with five findings must yield its record.
    ASSERT_EQ(out.records.size(), 1u);
  }
}

TEST(FareTransferRules, RecordsMessagesAndEntityIds) {
  // The first row gives three findings for values that read but break a range, the second gives
  // four, and the third gives none, which makes the seven notices counted below. In the second row
  // neither FTR_007 nor FTR_011 appears, because limit and type are both unreadable and so both
  // absent.
  auto out = k2::validate_fare_transfer_rules(make_table(
      "fare_transfer_rules.txt", kTransferHeader,
      {{" g1 ", " g1 ", "-1", "0", "7", "3", " P "}, {"", "g2", "0", "x", "x", "x"}, {" ", " ", " 4 ", "", "", "1"}}));
  ASSERT_EQ(out.records.size(), 3u);
  const auto& a = out.records[0];
  EXPECT_EQ(a.from_leg_group_id, " g1 ");
  EXPECT_EQ(a.to_leg_group_id, " g1 ");
  EXPECT_EQ(a.fare_product_id, " P ");
  EXPECT_EQ(a.transfer_count, -1);
  // Out-of-range numbers stay in the record: 0, 7 and 3 are kept although each has a finding. Code
  // that uses these records cannot take a filled field as a valid one.
  EXPECT_EQ(a.duration_limit, 0u);
  EXPECT_EQ(a.duration_limit_type, 7u);
  EXPECT_EQ(a.fare_transfer_type, 3u);
  const auto& b = out.records[1];
  EXPECT_EQ(b.from_leg_group_id, std::nullopt);
  // The cell holds 0, yet the record has no value. A rejected transfer_count is dropped, unlike
  // the rejected duration_limit of 0 in the row above.
  EXPECT_EQ(b.transfer_count, std::nullopt);
  EXPECT_EQ(b.duration_limit, std::nullopt);
  EXPECT_EQ(b.duration_limit_type, std::nullopt);
  EXPECT_EQ(b.fare_transfer_type, std::nullopt);
  EXPECT_EQ(b.fare_product_id, std::nullopt);
  const auto& c = out.records[2];
  EXPECT_EQ(c.from_leg_group_id, std::nullopt);
  EXPECT_EQ(c.to_leg_group_id, std::nullopt);
  // Padding is removed before the count is read, and the blank group ids beside it become absent,
  // so no rule about equal or different ids applies.
  EXPECT_EQ(c.transfer_count, 4);
  EXPECT_EQ(c.line, 4u);

  const auto& n = out.notices;
  ASSERT_EQ(n.size(), 7u);
  EXPECT_EQ(n[0].id, "k2/FTR_001#1");
  EXPECT_EQ(n[0].entity_type, EntityType::Row);
  // The entity id keeps the cell as written, while the scope key is trimmed. Changing one to match
  // the other breaks this pair of checks.
  EXPECT_EQ(n[0].entity_id, " g1 ");
  EXPECT_EQ(n[0].scope_key, "g1");
  EXPECT_EQ(n[0].message, "fare_transfer_type geçerli bir enum değeri değil.");
  EXPECT_EQ(turkish_remedy(n[0]), "0, 1 veya 2 kullanın.");
  EXPECT_EQ(n[1].message, "duration_limit_type geçerli bir enum değeri değil.");
  EXPECT_EQ(turkish_remedy(n[1]), "0, 1, 2 veya 3 kullanın.");
  EXPECT_EQ(n[2].message, "duration_limit pozitif olmalıdır.");
  EXPECT_EQ(turkish_remedy(n[2]), "duration_limit alanını pozitif bir saniye değerine ayarlayın.");

  // The second row has an empty from_leg_group_id, so its notices name no entity. Its
  // to_leg_group_id of g2 is not used instead.
  EXPECT_EQ(n[3].entity_id, std::nullopt);
  EXPECT_EQ(n[3].message, "'fare_transfer_type' için u32 bekleniyor, alınan: x");
  EXPECT_EQ(turkish_remedy(n[3]), "Geçerli bir fare_transfer_type değeri girin.");
  EXPECT_EQ(n[4].message, "'duration_limit_type' için u32 bekleniyor, alınan: x");
  EXPECT_EQ(turkish_remedy(n[4]), "Geçerli bir duration_limit_type değeri girin.");
  EXPECT_EQ(n[5].message, "'duration_limit' için u32 bekleniyor, alınan: x");
  EXPECT_EQ(turkish_remedy(n[5]), "duration_limit için pozitif bir saniye değeri girin.");
  EXPECT_EQ(n[6].rule_id, "FTR_008");
  EXPECT_EQ(n[6].message, "transfer_count -1 veya pozitif bir tam sayı olmalıdır.");
  EXPECT_EQ(turkish_remedy(n[6]), "-1 (sınırsız) veya 1 gibi pozitif bir değer girin.");

  // Collects the texts for missing and unreadable cells. The first row has equal ids, a type
  // without a limit and a blank transfer type, giving three findings; the second gives the other
  // three.
  auto more = k2::validate_fare_transfer_rules(make_table(
      "fare_transfer_rules.txt", kTransferHeader, {{"g", "g", "", "", "1", " "}, {"g", "h", "x", "5", "", "0"}}));
  const auto& m = more.notices;
  ASSERT_EQ(m.size(), 6u);
  EXPECT_EQ(m[0].message, "fare_transfer_type zorunludur.");
  EXPECT_EQ(m[1].message, "duration_limit_type tanımlandığında duration_limit de belirtilmelidir.");
  EXPECT_EQ(turkish_remedy(m[1]), "duration_limit alanını doldurun ya da duration_limit_type'ı kaldırın.");
  EXPECT_EQ(m[2].message, "from_leg_group_id ile to_leg_group_id aynı olduğunda transfer_count zorunludur.");
  EXPECT_EQ(turkish_remedy(m[2]), "transfer_count girin (-1 = sınırsız veya pozitif bir değer).");
  // An unreadable count still counts as filled in: x draws FTR_008 and then the finding that
  // different groups may not have a count. This differs from the duration fields, where unreadable
  // means absent.
  EXPECT_EQ(m[3].message, "transfer_count sayısal bir değer değil.");
  EXPECT_EQ(turkish_remedy(m[3]), "-1 (sınırsız) veya pozitif bir tam sayı girin.");
  EXPECT_EQ(m[4].message, "from_leg_group_id ile to_leg_group_id farklı olduğunda transfer_count tanımlanamaz.");
  EXPECT_EQ(turkish_remedy(m[4]), "transfer_count alanını kaldırın ya da leg gruplarını eşitleyin.");
  EXPECT_EQ(m[5].message, "duration_limit tanımlandığında duration_limit_type de belirtilmelidir.");
  EXPECT_EQ(turkish_remedy(m[5]), "duration_limit_type alanını (0–3) doldurun ya da duration_limit'i kaldırın.");
}

// A blank fare_transfer_type cell is reported, but a table without that column is not. Reporting
// absent columns here would break the first half of this test.
TEST(FareTransferRules, NoColumnsNoRowsNoFindings) {
  auto bare = k2::validate_fare_transfer_rules(make_table("fare_transfer_rules.txt", {"fare_product_id"}, {{"P"}}));
  EXPECT_TRUE(bare.notices.empty());
  ASSERT_EQ(bare.records.size(), 1u);
  EXPECT_EQ(bare.records[0].fare_transfer_type, std::nullopt);
  auto empty = k2::validate_fare_transfer_rules(make_table("fare_transfer_rules.txt", kTransferHeader, {}));
  EXPECT_TRUE(empty.records.empty());
  EXPECT_TRUE(empty.notices.empty());
}

TEST(FareTransferRules, PaddedNumberIsWhitespaceDerivedOnlyWhenItReads) {
  auto out = k2::validate_fare_transfer_rules(
      make_table("fare_transfer_rules.txt", {"fare_transfer_type", "duration_limit", "duration_limit_type"},
                 {{" 1", "60 ", "1"}, {"x ", "", ""}}));
  // The limit "60 " is reported for its padding but still read as 60, so the type beside it does
  // not trigger FTR_007. Were the value dropped, there would be a fourth notice.
  ASSERT_EQ(out.notices.size(), 3u);  // two parse findings (the limit is still read), then line 3
  EXPECT_TRUE(out.notices[0].whitespace_derived);
  EXPECT_TRUE(out.notices[1].whitespace_derived);
  // Trimming "x " leaves x, which is still no number, so the padding is not the cause of the
  // finding.
  EXPECT_FALSE(out.notices[2].whitespace_derived);
  EXPECT_EQ(out.records[0].fare_transfer_type, 1u);
  EXPECT_EQ(out.records[0].duration_limit, 60u);
  EXPECT_EQ(out.records[1].fare_transfer_type, std::nullopt);
}

TEST(FareLegRules, RulePriority) {
  struct Case {
    std::string priority;
    Strings expected;
    // Kept apart from the findings because the two are independent: " 3" has a finding and the
    // value 3, while an empty cell has neither.
    std::optional<std::uint32_t> value;
  };
  // The range is that of an unsigned 32-bit number, so 4294967296 is the first value too large. A
  // blank cell means no priority, which differs from the explicit priority 0.
  const Case cases[] = {
      {"0", {}, 0u},
      {"7", {}, 7u},
      {"+7", {}, 7u},
      {"", {}, std::nullopt},
      {"  ", {}, std::nullopt},
      {"-1", {"FLG_007 field=rule_priority observed=-1 expected=>= 0 line=2"}, std::nullopt},
      {"4294967296", {"FLG_007 field=rule_priority observed=4294967296 expected=>= 0 line=2"}, std::nullopt},
      {"1.5", {"FLG_007 field=rule_priority observed=1.5 expected=>= 0 line=2"}, std::nullopt},
      {"abc", {"FLG_007 field=rule_priority observed=abc expected=>= 0 line=2"}, std::nullopt},
      {" 3", {"FLG_007 field=rule_priority observed=3 expected=>= 0 line=2"}, 3u},
  };
  for (const auto& c : cases) {
    auto out = k2::validate_fare_leg_rules(make_table(
        "fare_leg_rules.txt", {"leg_group_id", "fare_product_id", "rule_priority"}, {{"L", "P", c.priority}}));
    EXPECT_EQ(briefs(out.notices), c.expected) << c.priority;
    ASSERT_EQ(out.records.size(), 1u);
    EXPECT_EQ(out.records[0].rule_priority, c.value) << c.priority;
  }
}

TEST(FareLegRules, RecordsAndTheNotice) {
  auto out = k2::validate_fare_leg_rules(
      make_table("fare_leg_rules.txt",
                 {"leg_group_id", "network_id", "from_area_id", "to_area_id", "from_timeframe_group_id",
                  "to_timeframe_group_id", "fare_product_id", "rule_priority"},
                 {{"G1 ", " N ", "  ", "B", "T1", "T2", "  ", " 3"}, {"", "", "", "", "", "", "", "-1"}}));
  ASSERT_EQ(out.records.size(), 2u);
  const auto& a = out.records[0];
  EXPECT_EQ(a.leg_group_id, "G1 ");
  EXPECT_EQ(a.network_id, " N ");
  // Two spaces become no value here, yet the same two spaces in fare_product_id are kept as
  // written further down. That field is a plain string, and it is empty when its column is
  // missing.
  EXPECT_EQ(a.from_area_id, std::nullopt);
  EXPECT_EQ(a.to_area_id, "B");
  EXPECT_EQ(a.from_timeframe_group_id, "T1");
  EXPECT_EQ(a.to_timeframe_group_id, "T2");
  EXPECT_EQ(a.fare_product_id, "  ");
  EXPECT_EQ(a.line, 2u);
  EXPECT_EQ(out.records[1].leg_group_id, std::nullopt);
  EXPECT_EQ(out.records[1].line, 3u);

  ASSERT_EQ(out.notices.size(), 2u);
  const Notice& n = out.notices[0];
  EXPECT_EQ(n.id, "k2/FLG_007#1");
  EXPECT_EQ(n.entity_type, EntityType::Row);
  EXPECT_EQ(n.entity_id, "G1 ");
  EXPECT_EQ(n.scope_key, "G1");
  EXPECT_EQ(n.file, "fare_leg_rules.txt");
  // The double space is intended: the message quotes the cell as written, " 3", while the observed
  // value in the table of cases above is trimmed.
  EXPECT_EQ(n.message, "'rule_priority' için u32 bekleniyor, alınan:  3");
  EXPECT_EQ(turkish_remedy(n), "rule_priority için negatif olmayan bir tam sayı girin.");
  EXPECT_TRUE(n.whitespace_derived);
  EXPECT_EQ(out.notices[1].entity_id, std::nullopt);
  EXPECT_FALSE(out.notices[1].whitespace_derived);

  auto bare = k2::validate_fare_leg_rules(make_table("fare_leg_rules.txt", {"leg_group_id"}, {{"G"}}));
  EXPECT_EQ(bare.records.at(0).fare_product_id, "");
  EXPECT_TRUE(bare.notices.empty());
  EXPECT_TRUE(k2::validate_fare_leg_rules(make_table("fare_leg_rules.txt", {"leg_group_id"}, {})).records.empty());
}

// Unlike the two validators, this reader hands back just the records, with no notices. It trims
// its ids, and an id that is missing is an empty string rather than an absent value.
TEST(FareLegJoinRules, ReadsTrimmedIds) {
  auto records = k2::read_fare_leg_join_rules(
      make_table("fare_leg_join_rules.txt", {"from_network_id", "to_network_id", "from_stop_id", "to_stop_id", "extra"},
                 {{" N1 ", "N2", "S1", "S2", "x"}, {"N3"}}));
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].from_network_id, "N1");
  EXPECT_EQ(records[0].to_network_id, "N2");
  EXPECT_EQ(records[0].from_stop_id, "S1");
  EXPECT_EQ(records[0].to_stop_id, "S2");
  // A column without a field of its own stays reachable through the row kept in the record.
  EXPECT_EQ(records[0].row.get("extra"), std::string_view("x"));
  EXPECT_EQ(records[0].line, 2u);
  EXPECT_EQ(records[1].from_network_id, "N3");
  // The second row has one cell for five columns; the cells it lacks read as empty.
  EXPECT_EQ(records[1].to_stop_id, "");
  EXPECT_EQ(records[1].line, 3u);

  auto missing = k2::read_fare_leg_join_rules(make_table("fare_leg_join_rules.txt", {"from_network_id"}, {{"N"}}));
  EXPECT_EQ(missing.at(0).to_network_id, "");
  EXPECT_TRUE(k2::read_fare_leg_join_rules(make_table("fare_leg_join_rules.txt", {"from_network_id"}, {})).empty());
}
