// attributions.txt.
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

// Runs k2::validate_attributions on small in-memory tables and checks its notices and records.
// Findings come in two kinds: those tied to one row and its cell, and two counts over the file,
// for rows without an id and rows without a role, which follow the row findings. The expected
// lists and indexes below depend on that order. This header serves the tests that need the full
// set of checked columns, and the others pass their own.
const Strings kHeader = {"attribution_id", "organization_name", "is_producer",      "is_operator",
                         "is_authority",   "attribution_url",   "attribution_email"};

// The header comes first and has no default, because several tests change which columns exist and
// in what order.
k2::ValidatedFile<k2::AttributionRecord> run(Strings header, std::vector<k1::CsvRow> rows) {
  return k2::validate_attributions(make_table("attributions.txt", std::move(header), std::move(rows)));
}

}  // namespace

TEST(Attributions, RowFindings) {
  // An input row laid out in kHeader order, with its complete list of briefs.
  struct Case {
    Strings row;
    Strings expected;
  };
  // All but the last case include a readable role of 1; without it the file-level ATR_003 would
  // join the expected list. So the row with is_producer 2 also sets is_operator to 1. Flags are
  // read as numbers, which lets "+1", "00" and "01" pass as 1, 0 and 1. The last row has no role,
  // so ATR_003 closes its list with a count of 1 rows.
  const Case cases[] = {
      {{"A", "Org", "1", "0", "", "https://a.example.org", "info@a.example.org"}, {}},
      {{"A", "Org", "+1", "00", "01"}, {}},
      {{"A", "  ", "1"}, {"ATR_002 field=organization_name observed= expected=- line=2"}},
      {{"A", "Org", "2", "1"}, {"ATR_004 field=is_producer observed=2 expected=0 or 1 line=2"}},
      {{"A", "Org", "0", "x", "1"}, {"ATR_005 field=is_operator observed=x expected=0 or 1 line=2"}},
      {{"A", "Org", "1", "0", " 1"}, {"ATR_006 field=is_authority observed=1 expected=0 or 1 line=2"}},
      {{"A", "Org", "1", "", "", "https://a.example.org "},
       {"ATR_007 field=attribution_url observed=https://a.example.org  expected=- line=2"}},
      {{"A", "Org", "1", "", "", "", "a@b"}, {"ATR_008 field=attribution_email observed=a@b expected=- line=2"}},
      {{"A", "", "-1", "7", "z", "notaurl", "not an email"},
       {"ATR_002 field=organization_name observed= expected=- line=2",
        "ATR_004 field=is_producer observed=-1 expected=0 or 1 line=2",
        "ATR_005 field=is_operator observed=7 expected=0 or 1 line=2",
        "ATR_006 field=is_authority observed=z expected=0 or 1 line=2",
        "ATR_007 field=attribution_url observed=notaurl expected=- line=2",
        "ATR_008 field=attribution_email observed=not an email expected=- line=2",
        "ATR_003 field=is_producer|is_operator|is_authority observed=1 rows expected=en az bir rol = 1 line=2"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(briefs(run(kHeader, {c.row}).notices), c.expected) << testing::PrintToString(c.row);
  }
}

// Checks the values kept for a row with faulty cells, then the notices it raised. The header
// leaves out attribution_email, which is why that field is nullopt.
TEST(Attributions, RecordsAndRowNotices) {
  auto out = run({"attribution_id", "organization_name", "is_producer", "is_operator", "is_authority",
                  "attribution_url", "agency_id", "route_id", "trip_id"},
                 {{" A1 ", " Kent ", "2", "0", " 1 ", "https://a.example.org ", " AG ", "  ", "T"}});
  ASSERT_EQ(out.records.size(), 1u);
  const auto& r = out.records[0];
  EXPECT_EQ(r.attribution_id, " A1 ");
  EXPECT_EQ(r.organization_name, "Kent");
  // An out-of-range flag stays in the record as read, so users of the record cannot assume 0 or 1.
  EXPECT_EQ(r.is_producer, 2u);
  EXPECT_EQ(r.is_operator, 0u);
  EXPECT_EQ(r.is_authority, 1u);  // padded around a valid flag: the value is kept
  EXPECT_EQ(r.attribution_url, "https://a.example.org");
  EXPECT_EQ(r.attribution_email, std::nullopt);
  // References to other records keep their padding, but a cell of nothing but spaces counts as
  // absent, as route_id shows.
  EXPECT_EQ(r.agency_id, " AG ");
  EXPECT_EQ(r.route_id, std::nullopt);
  EXPECT_EQ(r.trip_id, "T");
  EXPECT_EQ(r.line, 2u);

  ASSERT_EQ(out.notices.size(), 3u);  // ATR_004, ATR_006 and ATR_007; the padded authority flag is a role
  const Notice& producer = out.notices[0];
  EXPECT_EQ(producer.id, "k2/ATR_004#1");
  EXPECT_EQ(producer.entity_type, EntityType::Attribution);
  // The label holds the stored id and the scope key its trimmed form.
  EXPECT_EQ(producer.entity_id, " A1 ");
  EXPECT_EQ(producer.scope_key, "A1");
  EXPECT_EQ(producer.message, "is_producer alanı 0 veya 1 olmalıdır.");
  EXPECT_EQ(turkish_remedy(producer), "Her attribution rol alanını 0 veya 1 olarak ayarlayın.");
  const Notice& authority = out.notices[1];
  // The message quotes the raw cell with its spaces, while observed_value holds the trimmed 1.
  EXPECT_EQ(authority.message, "'is_authority' için u32 bekleniyor, alınan:  1 ");
  EXPECT_EQ(authority.observed_value, "1");
  EXPECT_TRUE(authority.whitespace_derived);
  EXPECT_EQ(out.notices[2].message, "attribution_url geçerli bir URL değil.");
  EXPECT_EQ(turkish_remedy(out.notices[2]), "attribution_url için geçerli bir http/https URL'si kullanın.");
  EXPECT_TRUE(out.notices[2].whitespace_derived);
}

// Trimming " 2 " leaves 2, still not a flag, so the padding is not the cause. The second notice is
// ATR_003, since 2 does not count as a role.
TEST(Attributions, PaddedRoleThatIsStillNoFlagIsNotWhitespaceDerived) {
  auto out = run({"attribution_id", "is_producer"}, {{"A", " 2 "}});
  ASSERT_EQ(out.notices.size(), 2u);
  EXPECT_EQ(out.notices[0].rule_id, "ATR_004");
  EXPECT_FALSE(out.notices[0].whitespace_derived);
}

// Rows without an id or a role are gathered into one notice per rule. Three rows lacking both give
// two notices, not six, and an empty table gives none.
TEST(Attributions, FileCountsReportedOnceAfterTheRows) {
  EXPECT_TRUE(run(kHeader, {}).notices.empty());
  EXPECT_TRUE(run(kHeader, {}).records.empty());

  auto bare = run({"organization_name"}, {{"Org"}, {"Org2"}, {"Org3"}});
  ASSERT_EQ(bare.notices.size(), 2u);
  const Notice& no_id = bare.notices[0];
  EXPECT_EQ(no_id.rule_id, "ATR_001");
  EXPECT_EQ(no_id.id, "k2/ATR_001#1");
  // These notices belong to the file, so they carry no label or scope key; the line is that of the
  // first affected row.
  EXPECT_EQ(no_id.entity_type, EntityType::File);
  EXPECT_EQ(no_id.entity_id, std::nullopt);
  EXPECT_EQ(no_id.scope_key, std::nullopt);
  EXPECT_EQ(no_id.line, 2u);
  EXPECT_EQ(no_id.field, "attribution_id");
  EXPECT_EQ(no_id.observed_value, "3 rows");
  EXPECT_EQ(no_id.expected_value, std::nullopt);
  EXPECT_EQ(no_id.message,
            "attributions.txt dosyasındaki 3 kayıtta attribution_id yok                  (ör. satır "
            "2); bu kayıtlar tekrarda ayrılamaz.");
  EXPECT_EQ(turkish_remedy(no_id), "Her attribution kaydına benzersiz bir attribution_id atayın.");
  const Notice& no_role = bare.notices[1];
  EXPECT_EQ(no_role.rule_id, "ATR_003");
  EXPECT_EQ(no_role.observed_value, "3 rows");
  EXPECT_EQ(no_role.expected_value, "en az bir rol = 1");
  EXPECT_EQ(no_role.message,
            "attributions.txt dosyasındaki 3 kayıtta hiçbir attribution rolü                  "
            "tanımlı değil (ör. satır 2).");
  EXPECT_EQ(turkish_remedy(no_role),
            "is_producer, is_operator veya is_authority değerinden en az birini 1 olarak ayarlayın.");

  // Only the rows without a role of 1 count; the first of them gives the line.
  auto roles = run({"attribution_id", "is_operator", "is_producer"},
                   {{"A", "1"}, {"B", "0", "0"}, {"  ", "0", "1"}, {"D", "2"}, {"E", "x", "1"}});
  ASSERT_EQ(roles.notices.size(), 4u);
  EXPECT_EQ(roles.notices[2].rule_id, "ATR_001");
  EXPECT_EQ(roles.notices[2].observed_value, "1 rows");
  EXPECT_EQ(roles.notices[2].line, 4u);
  EXPECT_EQ(roles.notices[3].rule_id, "ATR_003");
  EXPECT_EQ(roles.notices[3].observed_value, "2 rows");
  EXPECT_EQ(roles.notices[3].line, 3u);
}
