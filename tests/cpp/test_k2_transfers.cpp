// transfers.txt.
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

// Default columns for rows that need no trip or route ids. A row may have fewer cells than this;
// the missing ones are treated as empty.
const Strings kHeader = {"from_stop_id", "to_stop_id", "transfer_type", "min_transfer_time"};

// Runs the transfers validator on an in-memory table. The header is an explicit argument because
// several cases depend on which columns exist.
k2::ValidatedFile<k2::TransferRecord> run(Strings header, std::vector<k1::CsvRow> rows) {
  return k2::validate_transfers(make_table("transfers.txt", std::move(header), std::move(rows)));
}

}  // namespace

TEST(Transfers, RowFindings) {
  struct Case {
    Strings header, row;
    Strings expected;
  };
  const Strings h = kHeader;
  // The type is checked first, then the stop ids, then the time, so type 7 with an empty
  // from_stop_id gives TRF_004 before TRF_001. Types 4 and 5 raise GGL_001 with the parsed number
  // ("+5" and "05" both show 5), and blank stop ids are accepted for type 5. An absent
  // from_stop_id column raises nothing, while an empty cell in it does. For type 2, "abc" gives
  // two TRF_005 findings: the cell is unreadable, and the required value is therefore still
  // missing.
  const Case cases[] = {
      {h, {"A", "B", "0", ""}, {}},
      {h, {"A", "B", "", ""}, {}},
      {h, {"A", "B", "2", "86400"}, {}},
      {h, {"A", "B", "7", ""}, {"TRF_004 field=transfer_type observed=7 expected=0–5 line=2"}},
      {h,
       {"", "B", "7", ""},
       {"TRF_004 field=transfer_type observed=7 expected=0–5 line=2",
        "TRF_001 field=from_stop_id observed= expected=- line=2"}},
      {h, {"A", "B", "-1"}, {"TRF_004 field=transfer_type observed=-1 expected=0–5 line=2"}},
      {h, {"A", "B", "1.0"}, {"TRF_004 field=transfer_type observed=1.0 expected=0–5 line=2"}},
      {h, {"A", "B", " 3"}, {"TRF_004 field=transfer_type observed=3 expected=0–5 line=2"}},
      {h, {"", "", "+5"}, {"GGL_001 field=transfer_type observed=5 expected=- line=2"}},
      {h, {"A", " ", "05"}, {"GGL_001 field=transfer_type observed=5 expected=- line=2"}},
      {h, {"A", "B", "4"}, {"GGL_001 field=transfer_type observed=4 expected=- line=2"}},
      {h, {" ", "B", ""}, {"TRF_001 field=from_stop_id observed= expected=- line=2"}},
      {h, {"A"}, {"TRF_002 field=to_stop_id observed= expected=- line=2"}},  // short row
      {{"to_stop_id", "transfer_type"}, {"B", "1"}, {}},                     // no from_stop_id column
      {h, {"A", "B", "2"}, {"TRF_005 field=min_transfer_time observed= expected=- line=2"}},
      {h,
       {"A", "B", "2", "abc"},
       {"TRF_005 field=min_transfer_time observed=abc expected=>= 0 line=2",
        "TRF_005 field=min_transfer_time observed= expected=- line=2"}},
      {h, {"A", "B", "1", "abc"}, {"TRF_005 field=min_transfer_time observed=abc expected=>= 0 line=2"}},
      {h, {"A", "B", "1", "-60"}, {"TRF_005 field=min_transfer_time observed=-60 expected=>= 0 line=2"}},
      {{"from_stop_id", "to_stop_id", "transfer_type"},
       {"A", "B", "2"},
       {"TRF_005 field=min_transfer_time observed= expected=- line=2"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(briefs(run(c.header, {c.row}).notices), c.expected) << testing::PrintToString(c.row);
  }
}

TEST(Transfers, MessagesEntityIdsAndScopeKeys) {
  auto out = run({"from_stop_id", "to_stop_id", "transfer_type", "min_transfer_time"},
                 {{" A ", "B", "7"}, {"A", "B", "x"}, {"", "B", "1"}, {" ", "B", "2", "y"}, {"A", "B", "4"}});
  // Five rows give seven notices because the fourth row alone gives three: a blank from_stop_id,
  // an unreadable time and a missing required time.
  ASSERT_EQ(out.notices.size(), 7u);
  const Notice& above = out.notices[0];
  EXPECT_EQ(above.id, "k2/TRF_004#1");
  EXPECT_EQ(above.entity_type, EntityType::Row);
  // The entity id joins the raw cells with "|", whereas the scope key joins the trimmed ones.
  EXPECT_EQ(above.entity_id, " A |B");
  EXPECT_EQ(above.scope_key, "A|B");
  EXPECT_EQ(above.message, "transfer_type '7' geçersiz.");
  EXPECT_EQ(turkish_remedy(above), "transfer_type'ı geçerli bir GTFS enum değerine ayarlayın (0–5).");
  EXPECT_EQ(above.file, "transfers.txt");
  // Text that is not an unsigned number gets this wording; a number outside the range, such as 7,
  // gets the one above.
  EXPECT_EQ(out.notices[1].message, "'transfer_type' için u32 bekleniyor, alınan: x");

  const Notice& no_from = out.notices[2];
  EXPECT_EQ(no_from.rule_id, "TRF_001");
  EXPECT_EQ(no_from.entity_id, std::nullopt);  // an empty side leaves the row without a stop pair
  EXPECT_EQ(no_from.scope_key, std::nullopt);
  EXPECT_EQ(no_from.message, "from_stop_id zorunludur.");
  EXPECT_EQ(turkish_remedy(no_from), "Aktarma kaydına from_stop_id ekleyin.");

  EXPECT_EQ(out.notices[3].rule_id, "TRF_001");
  EXPECT_EQ(out.notices[3].entity_id, " |B");         // a blank side still forms the pair
  EXPECT_EQ(out.notices[3].scope_key, std::nullopt);  // rules without key columns
  EXPECT_EQ(out.notices[4].message, "'min_transfer_time' için u32 bekleniyor, alınan: y");
  EXPECT_EQ(turkish_remedy(out.notices[4]), "min_transfer_time için sıfır veya pozitif bir tamsayı girin.");
  EXPECT_EQ(out.notices[5].message, "transfer_type=2 için min_transfer_time zorunludur.");
  EXPECT_EQ(turkish_remedy(out.notices[5]), "min_transfer_time alanını doldurun.");
  EXPECT_EQ(out.notices[6].rule_id, "GGL_001");
  EXPECT_EQ(out.notices[6].message, "transfer_type=4 (in-seat aktarma) Google Transit tarafından yoksayılıyor.");
  EXPECT_EQ(turkish_remedy(out.notices[6]),
            "Google Transit uyumluluğu gerekiyorsa transfer_type değerini 0–3 arasında seçin.");
  // The suffix is the notice's position in the whole list, not a count per rule: this is the first
  // GGL_001 but the seventh notice.
  EXPECT_EQ(out.notices[6].id, "k2/GGL_001#7");
}

TEST(Transfers, Records) {
  auto out = run({"from_stop_id", "to_stop_id", "from_trip_id", "to_trip_id", "from_route_id", "to_route_id",
                  "transfer_type", "min_transfer_time"},
                 {{" A ", "B", " T1 ", "  ", "R1", "", "7", "120"}, {"A", "B", "", "", "", "", "x", "-1"}});
  ASSERT_EQ(out.records.size(), 2u);
  const auto& r = out.records[0];
  EXPECT_EQ(r.from_stop_id, " A ");
  EXPECT_EQ(r.to_stop_id, "B");
  EXPECT_EQ(r.from_trip_id, " T1 ");
  // Optional ids become nullopt when the cell is blank, yet a filled cell such as " T1 " keeps its
  // padding.
  EXPECT_EQ(r.to_trip_id, std::nullopt);
  EXPECT_EQ(r.from_route_id, "R1");
  EXPECT_EQ(r.to_route_id, std::nullopt);
  EXPECT_EQ(r.transfer_type, 7u);  // kept although out of range
  EXPECT_EQ(r.min_transfer_time, 120u);
  EXPECT_EQ(r.line, 2u);
  // Neither "x" nor "-1" can be read as an unsigned number, so both fields stay unset, but the
  // record is still produced.
  EXPECT_EQ(out.records[1].transfer_type, std::nullopt);
  EXPECT_EQ(out.records[1].min_transfer_time, std::nullopt);
  EXPECT_EQ(out.records[1].line, 3u);

  auto none = run({"from_stop_id"}, {{"A"}});
  // Stop ids are plain strings, so an absent column gives an empty string rather than nullopt, and
  // no TRF_002 is raised.
  EXPECT_EQ(none.records[0].to_stop_id, "");
  EXPECT_TRUE(none.notices.empty());
  EXPECT_TRUE(run(kHeader, {}).records.empty());
}

TEST(Transfers, PaddedTypeIsWhitespaceDerivedOnlyWhenItsTrimmedValueIsAType) {
  // Both cells are reported. Trimming " 3 " gives a type within 0–5, so the padding is the cause;
  // " 9 " is still out of range after trimming, so it is not.
  auto out = run(kHeader, {{"A", "B", " 3 "}, {"A", "B", " 9 "}});
  ASSERT_EQ(out.notices.size(), 2u);
  EXPECT_TRUE(out.notices[0].whitespace_derived);
  EXPECT_FALSE(out.notices[1].whitespace_derived);
}
