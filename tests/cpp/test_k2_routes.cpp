// routes.txt: the row checks and the names that several routes share.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "k2_file_validation/validators.hpp"
#include "k2_step_testing.hpp"
#include "notice_count.hpp"

using namespace quellard;
using k2_testing::briefs;
using k2_testing::make_table;
using Strings = std::vector<std::string>;

namespace {

// A name's position here is its index in a row, so the order must match Column: with() writes
// cells by enumerator value. Inserting a name in only one of the two would shift the later cells
// under the wrong headers.
const Strings kHeader = {"route_id",         "agency_id",        "route_short_name",  "route_long_name",
                         "route_desc",       "route_type",       "route_url",         "route_color",
                         "route_text_color", "route_sort_order", "continuous_pickup", "continuous_drop_off",
                         "network_id",       "cemv_support",     "jp_office_id"};

// Left unscoped so that an enumerator converts to an index on its own, as in row[column]; kType is
// 5, the place of route_type in kHeader.
enum Column {
  kId,
  kAgency,
  kShort,
  kLong,
  kDesc,
  kType,
  kUrl,
  kColor,
  kTextColor,
  kSort,
  kPickup,
  kDropOff,
  kNetwork,
  kCemv,
  kOffice
};

k2::ValidatedFile<k2::RouteRecord> run(std::vector<k1::CsvRow> rows, Strings header = kHeader) {
  return k2::validate_routes(make_table("routes.txt", std::move(header), std::move(rows)));
}

// A valid row with some cells replaced.
k1::CsvRow with(std::initializer_list<std::pair<Column, std::string>> cells) {
  // The base row must raise nothing by itself, or every case built on it would gain a finding. Red
  // FF0000 against white FFFFFF has a contrast of about 4.0, above the 3.0 limit. Both names are
  // filled, so emptying one of them still leaves the route named.
  k1::CsvRow row = {"R1", "A1", "1", "Merkez", "", "3", "https://r.example.org", "FF0000", "FFFFFF",
                    "1",  "",   "",  "",       "", ""};
  // Cells are replaced in the order given, so a column listed twice keeps its last value.
  for (const auto& [column, value] : cells) row[column] = value;
  return row;
}

}  // namespace

// Each case is a file of one row, and its whole list of findings is compared: an extra finding
// fails the case just as a missing one does.
TEST(Routes, RowFindings) {
  struct Case {
    k1::CsvRow row;
    // The findings in the order they are raised; an empty list means that the row passes every
    // check.
    Strings expected;
  };
  // Six code points but twelve bytes in UTF-8. The limit of 6 applies when the long name is empty,
  // so counting bytes would raise RTS_021 here, and counting the padding would give 8 and raise it
  // too.
  const std::string six_two_byte = "çğıöşü";
  // The less obvious outcomes: a short name of 13 with no long name raises RTS_010 alone, not
  // RTS_021 as well. A padded route_type is refused but shown trimmed, while URLs and colours are
  // shown with their padding. Yellow FFFF00 on white gives 1.05 / 0.978, about 1.07, which is
  // below 3.0; with FFFF0 only the malformed colour is reported. A description equal to both names
  // is reported once.
  const Case cases[] = {
      {with({}), {}},
      {with({{kId, "  "}}), {"RTS_031 field=route_id observed= expected=- line=2"}},
      {with({{kShort, ""}, {kLong, " "}}),
       {"RTS_003 field=route_short_name|route_long_name observed=- expected=- line=2"}},
      // Name lengths count code points of the trimmed names.
      {with({{kShort, "ABCDEFGHIJKLM"}, {kLong, ""}}),
       {"RTS_010 field=route_short_name observed=13 expected=≤12 line=2"}},
      {with({{kShort, "ABCDEFGHIJKL"}, {kLong, ""}}),
       {"RTS_021 field=route_short_name observed=12 expected=≤6 (Google) line=2"}},
      {with({{kShort, "ABCDEFG"}}), {}},
      {with({{kShort, " " + six_two_byte + " "}, {kLong, ""}}), {}},
      {with({{kLong, std::string(101, 'x')}}), {"RTS_011 field=route_long_name observed=101 expected=≤100 line=2"}},
      {with({{kLong, std::string(100, 'x')}}), {}},
      // route_type: parse, missing, extended and invalid forms.
      {with({{kType, " 3"}}), {"RTS_004 field=route_type observed=3 expected=- line=2"}},
      {with({{kType, "-1"}}), {"RTS_004 field=route_type observed=-1 expected=- line=2"}},
      {with({{kType, " "}}), {"RTS_004 field=route_type observed= expected=- line=2"}},
      {with({{kType, "+12"}}), {}},
      {with({{kType, "100"}}), {"RTS_030 field=route_type observed=100 expected=0-7,11,12 line=2"}},
      {with({{kType, "1799"}}), {"RTS_030 field=route_type observed=1799 expected=0-7,11,12 line=2"}},
      {with({{kType, "1800"}}), {"RTS_004 field=route_type observed=1800 expected=0-7,11,12 line=2"}},
      {with({{kType, "9"}}), {"RTS_004 field=route_type observed=9 expected=0-7,11,12 line=2"}},
      {with({{kUrl, "r.example.org"}}), {"RTS_005 field=route_url observed=r.example.org expected=- line=2"}},
      {with({{kUrl, " https://r.example.org"}}),
       {"RTS_005 field=route_url observed= https://r.example.org expected=- line=2"}},
      // Colours: exactly six hex digits; contrast only between two valid colours.
      {with({{kColor, "#FF0000"}}), {"RTS_006 field=route_color observed=#FF0000 expected=6 haneli hex line=2"}},
      {with({{kColor, "FF000"}}), {"RTS_006 field=route_color observed=FF000 expected=6 haneli hex line=2"}},
      {with({{kColor, " FF0000"}}), {"RTS_006 field=route_color observed= FF0000 expected=6 haneli hex line=2"}},
      {with({{kColor, "ff0000"}}), {}},
      {with({{kColor, "FFFFFF"}, {kTextColor, "FFFF0"}}),
       {"RTS_007 field=route_text_color observed=FFFF0 expected=6 haneli hex line=2"}},
      {with({{kColor, "FFFFFF"}, {kTextColor, "FFFF00"}}),
       {"RTS_008 field=route_text_color observed=1.07 expected=>= 3.0 line=2"}},
      {with({{kColor, "FFFFFF"}, {kTextColor, "000000"}}), {}},
      {with({{kColor, ""}, {kTextColor, "FFFFFF"}}), {}},
      {with({{kPickup, "4"}}), {"RTS_013 field=continuous_pickup observed=4 expected=0-3 line=2"}},
      {with({{kDropOff, "x"}}), {"RTS_018 field=continuous_drop_off observed=x expected=0-3 line=2"}},
      {with({{kPickup, "3"}, {kDropOff, "0"}}), {}},
      {with({{kSort, "-5"}}), {"RTS_029 field=route_sort_order observed=-5 expected=negatif olmayan tam sayı line=2"}},
      {with({{kDesc, "Merkez"}, {kShort, "MERKEZ"}, {kLong, "merkez"}}),
       {"RTS_023 field=route_desc observed=Merkez expected=- line=2"}},
      {with({{kDesc, "Merkez hattı"}}), {}},
      {with({{kCemv, "5"}}), {"RTS_024 field=cemv_support observed=5 expected=0, 1 or 2 line=2"}},
      {with({{kCemv, "x"}}), {"RTS_024 field=cemv_support observed=x expected=0, 1 or 2 line=2"}},
      {with({{kCemv, "2"}}), {}},
  };
  for (const auto& c : cases) {
    // The cases have no names, so the row itself is printed to tell which one failed.
    EXPECT_EQ(briefs(run({c.row}).notices), c.expected) << testing::PrintToString(c.row);
  }
}

// One row that fails nine checks at once pins the order in which the checks run, which
// single-fault rows cannot show.
TEST(Routes, AllChecksOfOneRowInOrder) {
  // The row has 14 cells for 15 columns: jp_office_id is left out, and the validator raises
  // nothing for it.
  auto out = run(
      {{"R9", "A1", "ABCDEFGHIJKLM", "", "abcdefghijklm", "x", "ftp://r", "FFFFFF", "FFFF00", "y", "7", "8", "", "9"}});
  // The order is not that of the columns: route_sort_order is checked after the two continuous
  // columns, and route_desc after that, although it stands before route_type in the header.
  EXPECT_EQ(briefs(out.notices),
            (Strings{"RTS_010 field=route_short_name observed=13 expected=≤12 line=2",
                     "RTS_004 field=route_type observed=x expected=- line=2",
                     "RTS_005 field=route_url observed=ftp://r expected=- line=2",
                     "RTS_008 field=route_text_color observed=1.07 expected=>= 3.0 line=2",
                     "RTS_013 field=continuous_pickup observed=7 expected=0-3 line=2",
                     "RTS_018 field=continuous_drop_off observed=8 expected=0-3 line=2",
                     "RTS_029 field=route_sort_order observed=y expected=negatif olmayan tam sayı line=2",
                     "RTS_023 field=route_desc observed=abcdefghijklm expected=- line=2",
                     "RTS_024 field=cemv_support observed=9 expected=0, 1 or 2 line=2"}));
  for (std::size_t i = 0; i < out.notices.size(); ++i) {
    // One counter runs through the file whatever the rule, so the first two ids are k2/RTS_010#1
    // and k2/RTS_004#2.
    EXPECT_EQ(out.notices[i].id, "k2/" + out.notices[i].rule_id + "#" + std::to_string(i + 1));
    EXPECT_EQ(out.notices[i].entity_type, EntityType::Route);
    EXPECT_EQ(out.notices[i].entity_id, "R9");
    EXPECT_EQ(out.notices[i].file, "routes.txt");
  }
  // The comparisons above let the test go on after a mismatch, while the reads below go as far as
  // index 7 and need eight notices.
  ASSERT_NOTICES_UP_TO(out.notices, 8);
  EXPECT_EQ(out.notices[0].message,
            "'R9' hattının route_short_name değeri 13 karakter; kısa isimler 12 karakteri aşmamalıdır.");
  EXPECT_EQ(out.notices[1].message, "'route_type' için u32 bekleniyor, alınan: x");
  EXPECT_EQ(out.notices[3].message, "route_text_color ile route_color arasındaki kontrast oranı düşük (1.07).");
  // The description matches the short name ABCDEFGHIJKLM with letter case ignored, and the message
  // quotes the description's own spelling. The long name is empty, so matched_field can only name
  // the short one.
  EXPECT_EQ(out.notices[7].message, "'R9' hattının route_desc değeri route_short_name ile aynı: 'abcdefghijklm'.");
  EXPECT_EQ(out.notices[7].details, (Details{{"matched_field", "route_short_name"}}));
}

// A finding does not remove a value from the record: ids keep their padding, names, description
// and URL are trimmed, and numbers outside their range are stored as read.
TEST(Routes, RecordKeepsStoredFormsAndReportedValues) {
  auto out = run({{" R1 ", " A1 ", "  7 ", " Merkez ", " Merkez hattı ", "100", " https://r.example.org", "#FF0000",
                   "FFFFFF", "2", "5", " 1", " N1 ", "4", "OF"},
                  {"  ", "", "", "", "", "", "", "", "", "", "", "", "", "", ""}});
  ASSERT_EQ(out.records.size(), 2u);
  const k2::RouteRecord& r = out.records[0];
  EXPECT_EQ(r.route_id, " R1 ");
  EXPECT_EQ(r.agency_id, " A1 ");
  EXPECT_EQ(r.route_short_name, "7");
  EXPECT_EQ(r.route_long_name, "Merkez");
  EXPECT_EQ(r.route_desc, "Merkez hattı");
  EXPECT_EQ(r.route_url, "https://r.example.org");  // the padding alone spoilt it
  // A malformed colour is kept as written, not dropped.
  EXPECT_EQ(r.route_color, "#FF0000");
  EXPECT_EQ(r.route_text_color, "FFFFFF");
  EXPECT_EQ(r.network_id, " N1 ");
  EXPECT_EQ(r.jp_office_id, "OF");
  EXPECT_EQ(r.route_type, 100u);
  EXPECT_EQ(r.route_sort_order, 2u);
  // Above the allowed 0-3, yet stored; the same holds for cemv_support, where 4 is kept.
  EXPECT_EQ(r.continuous_pickup, 5u);
  EXPECT_EQ(r.continuous_drop_off, 1u);
  EXPECT_EQ(r.cemv_support, 4u);
  EXPECT_EQ(r.line, 2u);
  // The record also carries its source row, whose cells stay untrimmed.
  EXPECT_EQ(r.row.get("route_id"), " R1 ");
  for (const Notice& n : out.notices) {
    if (n.line == 2u) {
      EXPECT_EQ(n.entity_id, " R1 ");
      // The two keys differ on purpose of this check: entity_id repeats the cell as written, while
      // scope_key is trimmed.
      EXPECT_EQ(n.scope_key, "R1");
    }
  }

  const k2::RouteRecord& blank = out.records[1];
  // A blank route_id stays as its two spaces, whereas the empty agency_id becomes no value.
  EXPECT_EQ(blank.route_id, "  ");
  EXPECT_EQ(blank.agency_id, std::nullopt);
  EXPECT_EQ(blank.route_type, std::nullopt);
  EXPECT_EQ(blank.line, 3u);
  Strings blank_rules;
  // A notice without an entity_id is marked "-", to tell it from one whose id is blank.
  for (const Notice& n : out.notices)
    if (n.line == 3u) blank_rules.push_back(n.rule_id + (n.entity_id ? " " + *n.entity_id : std::string(" -")));
  // The missing-id notice names no entity, but the later ones carry the blank id: the three
  // trailing spaces are one separator and the two spaces of the id.
  EXPECT_EQ(blank_rules, (Strings{"RTS_031 -", "RTS_003   ", "RTS_004   "}));
}

TEST(Routes, RouteTypeIsKeptWhateverItsFinding) {
  // Reported values such as 9, 1800 and the padded 3 are still kept; only text that gives no
  // unsigned number leaves the field without a value.
  const std::pair<std::string, std::optional<std::uint32_t>> cases[] = {
      {"9", 9u},  {"1800", 1800u},     {"100", 100u},        {"+12", 12u},
      {" 3", 3u}, {"x", std::nullopt}, {"-1", std::nullopt}, {" ", std::nullopt}};
  for (const auto& [cell, kept] : cases) {
    // The quotes around the cell make a blank or padded one visible in the failure text.
    EXPECT_EQ(run({with({{kType, cell}})}).records[0].route_type, kept) << "'" << cell << "'";
  }
}

TEST(Routes, AbsentRouteTypeColumnIsLeftToTheIntakeAbsentIdIsNot) {
  // Neither row raises RTS_004, as the route_type column itself is absent; a blank cell under a
  // present column would. The short name column is absent too, so only the long name saves the
  // first row from RTS_003.
  auto out = run({{"R1", "Kent"}, {"R2", ""}}, {"route_id", "route_long_name"});
  EXPECT_EQ(briefs(out.notices),
            (Strings{"RTS_003 field=route_short_name|route_long_name observed=- expected=- line=3"}));
  EXPECT_EQ(out.records[0].route_type, std::nullopt);
  // An absent route_id column is reported once for each row, not once for the file.
  auto no_id = run({{"Kent", "3"}, {"Liman", "3"}}, {"route_long_name", "route_type"});
  EXPECT_EQ(briefs(no_id.notices), (Strings{"RTS_031 field=route_id observed= expected=- line=2",
                                            "RTS_031 field=route_id observed= expected=- line=3"}));
  ASSERT_NOTICES_UP_TO(no_id.notices, 1);
  EXPECT_EQ(no_id.notices[0].entity_id, std::nullopt);
  // The record holds an empty id here, while the notice above has no entity_id at all.
  EXPECT_EQ(no_id.records[0].route_id, "");
}

// A header without rows is no finding of this validator.
TEST(Routes, EmptyFileGivesNothing) {
  auto out = run({});
  EXPECT_TRUE(out.records.empty());
  EXPECT_TRUE(out.notices.empty());
}

namespace {

// route_id, agency_id, short name, long name, route_type.
struct NamedRoute {
  // The order matters, since the cases fill these by position. The type stays text so that a case
  // can leave it empty.
  std::string id, agency, short_name, long_name, type;
};

// Uses a header of five columns, so the checks of colours, URL and the other optional columns add
// nothing to the notices counted by the tests below.
k2::ValidatedFile<k2::RouteRecord> run_named(const std::vector<NamedRoute>& routes) {
  std::vector<k1::CsvRow> rows;
  for (const auto& r : routes) rows.push_back({r.id, r.agency, r.short_name, r.long_name, r.type});
  return run(std::move(rows), {"route_id", "agency_id", "route_short_name", "route_long_name", "route_type"});
}

// "RULE observed conflicting_routes".
Strings groups(const std::vector<Notice>& notices) {
  Strings out;
  for (const Notice& n : notices) {
    // Cases with blank ids, names or types also raise row findings; dropping those leaves only the
    // three group rules to compare.
    if (n.rule_id != "RTS_019" && n.rule_id != "RTS_026" && n.rule_id != "RTS_027") continue;
    // The notice must carry details with this key: at() throws when the list of routes is missing.
    out.push_back(n.rule_id + " " + n.observed_value.value_or("-") + " [" + n.details->at("conflicting_routes") + "]");
  }
  return out;
}

}  // namespace

// RTS_019 joins routes alike in both names, type and trimmed agency; RTS_026 a short name with
// differing long names; RTS_027 the reverse. Names compare without letter case. With long names A,
// B and a under short name 1, R1 and R3 form an RTS_019 group, and all three an RTS_026 group,
// because an RTS_019 match does not take routes out of it.
TEST(Routes, SharedNameGroups) {
  struct Case {
    std::string what;
    std::vector<NamedRoute> routes;
    Strings expected;
  };
  // Notices come rule by rule, and within a rule by key text: "10" precedes "9" because '1' sorts
  // before '9'. Inside a group the routes keep file order, and the name shown is spelled as in its
  // first route. A missing long name counts as a different one.
  const Case cases[] = {
      {"same names, type and trimmed agency",
       {{"R1", "A", "1", "Merkez", "3"}, {"R2", "A ", "1", "MERKEZ", "3"}},
       {"RTS_019 1 — Merkez [R1, R2]"}},
      {"agency keeps letter case", {{"R1", "A", "1", "Merkez", "3"}, {"R2", "a", "1", "MERKEZ", "3"}}, {}},
      {"types differ", {{"R1", "A", "1", "Merkez", "3"}, {"R2", "A", "1", "Merkez", "0"}}, {}},
      {"one type absent", {{"R1", "A", "1", "Merkez", "3"}, {"R2", "A", "1", "Merkez", ""}}, {}},
      {"long name missing on one",
       {{"R1", "A", "1", "Merkez", "3"}, {"R2", "A", "1", "", "3"}},
       {"RTS_026 1 [R1, R2]"}},
      {"three routes, two long names",
       {{"R1", "A", "1", "A", "3"}, {"R2", "A", "1", "B", "3"}, {"R3", "A", "1", "a", "3"}},
       {"RTS_019 1 — A [R1, R3]", "RTS_026 1 [R1, R2, R3]"}},
      {"long name shared by short names",
       {{"R1", "A", "1", "Merkez", "3"}, {"R2", "A", "2", "Merkez", "3"}},
       {"RTS_027 Merkez [R1, R2]"}},
      {"route without names is in no group", {{"R1", "A", "", "", "3"}, {"R2", "A", "", "", "3"}}, {}},
      {"empty route_id keeps its place in the list",
       {{"", "A", "1", "Merkez", "3"}, {"R2", "A", "1", "Merkez", "3"}, {"", "A", "1", "Merkez", "3"}},
       {"RTS_019 1 — Merkez [, R2, ]"}},
      {"repeated route_id",
       {{"R1", "A", "1", "Merkez", "3"}, {"R1", "A", "1", "Merkez", "3"}},
       {"RTS_019 1 — Merkez [R1, R1]"}},
      {"groups by key bytes, not numbers",
       {{"R1", "A", "9", "X", "3"},
        {"R2", "A", "9", "Y", "3"},
        {"R3", "A", "10", "X", "3"},
        {"R4", "A", "10", "Y", "3"}},
       {"RTS_026 10 [R3, R4]", "RTS_026 9 [R1, R2]", "RTS_027 X [R1, R3]", "RTS_027 Y [R2, R4]"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(groups(run_named(c.routes).notices), c.expected) << c.what;
  }
}

TEST(Routes, GroupNoticesFollowRowNoticesOnOneCounter) {
  // R2's type 99 raises the row finding, yet R2 still shares Merkez with R1 of type 3: a
  // difference of type does not split an RTS_027 group.
  auto out = run_named({{"R1", "A", "1", "Merkez", "3"}, {"R2", "A", "2", "Merkez", "99"}, {"R3", "A", "1", "", "3"}});
  ASSERT_EQ(out.notices.size(), 3u);
  EXPECT_EQ(out.notices[0].rule_id, "RTS_004");
  const Notice& shared = out.notices[1];
  // The row finding took number 1, so the groups go on from 2, although the first group starts on
  // an earlier line than that finding.
  EXPECT_EQ(shared.id, "k2/RTS_026#2");
  // A group notice takes its entity, scope and line from the first route of the group.
  EXPECT_EQ(shared.entity_id, "R1");
  EXPECT_EQ(shared.scope_key, "R1");
  EXPECT_EQ(shared.line, 2u);
  EXPECT_EQ(shared.field, "route_short_name");
  EXPECT_EQ(shared.expected_value, std::nullopt);
  EXPECT_EQ(shared.message, "'1' kısa hat adı, farklı uzun adlı şu hatlar tarafından paylaşılıyor: R1, R3.");
  EXPECT_EQ(out.notices[2].rule_id, "RTS_027");
  EXPECT_EQ(out.notices[2].message,
            "'Merkez' uzun hat adı, farklı kısa adlı şu hatlar tarafından paylaşılıyor: R1, R2.");

  // Both rows first raise their own missing-id finding, which puts the group notice at index 2.
  auto unnamed = run_named({{"", "A", "1", "Merkez", "3"}, {"", "A", "1", "Merkez", "3"}});
  ASSERT_EQ(unnamed.notices.size(), 3u);
  EXPECT_EQ(unnamed.notices[2].rule_id, "RTS_019");
  // Unlike the row finding for a missing id, the group notice carries the empty id as a value.
  EXPECT_EQ(unnamed.notices[2].entity_id, "");
  EXPECT_EQ(unnamed.notices[2].scope_key, "");
  // Two empty ids joined by a comma and a space.
  EXPECT_EQ(unnamed.notices[2].message, "'1 — Merkez' adı birden fazla hatta kullanılıyor: , .");

  auto dup = run_named({{"R1", "A", "1", "Merkez", "3"}, {"R2", "A", "1", "merkez", "3"}});
  ASSERT_EQ(dup.notices.size(), 1u);
  // Both names match, but the finding is placed on the long name.
  EXPECT_EQ(dup.notices[0].field, "route_long_name");
  EXPECT_EQ(dup.notices[0].message, "'1 — Merkez' adı birden fazla hatta kullanılıyor: R1, R2.");
}
