// The K2 steps that only type their rows: fare rules, areas, location groups, networks and the GTFS-JP side files.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "k2_file_validation/k2.hpp"

using namespace quellard;

namespace {

using Strings = std::vector<std::string>;
using Opt = std::optional<std::string>;

// One input table. Rows may be shorter than the header, which several tests use.
struct File {
  std::string name;
  Strings header;
  std::vector<k1::CsvRow> rows;
};

// Runs the whole of k2_validate on tables built in memory, so the tests see records as later
// stages would. Tables are keyed by file name, and a name given twice keeps its first table, since
// emplace does not overwrite.
k2::K2Output run_k2(std::vector<File> files) {
  std::map<std::string, k1::ParsedTable> tables;
  for (File& f : files) {
    k1::ParsedTable t;
    t.name = f.name;
    t.headers = std::move(f.header);
    t.rows = std::move(f.rows);
    tables.emplace(f.name, std::move(t));
  }
  // The final 0 leaves the variable alone if the environment already sets it.
  setenv("GTFS_QUIET", "1", 0);
  return k2::k2_validate(std::move(tables), "", ValidationConfig{}, false, {});
}

// The later stages read fare_rules.txt by number: each number must name the text its record holds, an absent
// selector none.
void expect_numbers_name_the_records(const k2::FeedTables& feed) {
  const auto numbers = k2::numbered_fare_rules(feed);
  // Rows and records run in parallel, with index i the same rule in both, so the sizes must match
  // before the loop. A fatal failure leaves this helper but not the test that called it.
  ASSERT_EQ(numbers->rows.size(), feed.fare_rules.size());
  // Turns a number back into text. kAbsent becomes an empty optional, which then equals a selector
  // the record does not have.
  auto named = [](const k2::common::TextNumbering& texts, std::uint32_t number) {
    return number == k2::common::TextNumbering::kAbsent ? Opt() : Opt(std::string(texts.name(number)));
  };
  for (std::size_t i = 0; i < feed.fare_rules.size(); ++i) {
    const k2::FareRuleRecord& r = feed.fare_rules[i];
    const k2::NumberedFareRules::Row& n = numbers->rows[i];
    // fare_id is never optional: a missing one is the empty string and needs a number that names
    // "", not kAbsent.
    EXPECT_EQ(named(numbers->fares, n.fare), Opt(r.fare_id)) << "row " << i;
    EXPECT_EQ(named(numbers->routes, n.route), r.route_id) << "row " << i;
    // Origin, destination and contains share one numbering, so a zone has the same number in
    // whichever of the three columns it appears.
    EXPECT_EQ(named(numbers->zones, n.origin), r.origin_id) << "row " << i;
    EXPECT_EQ(named(numbers->zones, n.destination), r.destination_id) << "row " << i;
    EXPECT_EQ(named(numbers->zones, n.contains), r.contains_id) << "row " << i;
  }
}

// K2's numbers of the records it typed are those the records, typed elsewhere, are given when asked: each text
// numbered where it first appears in the file.
void expect_numbered_as_asked(const k2::FeedTables& read) {
  // Starts empty and receives the records alone, so it has no fare_rule_numbers and
  // numbered_fare_rules has to work from the records.
  k2::FeedTables typed_elsewhere;
  typed_elsewhere.fare_rules = read.fare_rules;
  expect_numbers_name_the_records(typed_elsewhere);
  const auto as_read = k2::numbered_fare_rules(read), as_asked = k2::numbered_fare_rules(typed_elsewhere);
  ASSERT_EQ(as_read->rows.size(), as_asked->rows.size());
  for (std::size_t i = 0; i < as_read->rows.size(); ++i) {
    const k2::NumberedFareRules::Row &a = as_read->rows[i], &b = as_asked->rows[i];
    // Compares the numbers themselves, which is stricter than naming the same texts. The outer
    // parentheses keep the macro from splitting at the commas, and the fatal check stops at the
    // first differing row instead of reporting thousands.
    ASSERT_EQ((std::array{a.fare, a.route, a.origin, a.destination, a.contains}),
              (std::array{b.fare, b.route, b.origin, b.destination, b.contains}))
        << "row " << i;
  }
}

}  // namespace

TEST(K2Records, FareRulesKeepRawIds) {
  // Cells with padding, blanks, nothing and a trailing tab in one row, then a row with a single
  // cell, then a row that mixes filled and empty selectors.
  k2::K2Output out = run_k2({{"fare_rules.txt",
                              {"fare_id", "route_id", "origin_id", "destination_id", "contains_id"},
                              {{" F1 ", "   ", " Z1", "", "C\t"}, {"F2"}, {"F3", "R", "", "Z2", ""}}}});
  const auto& r = out.tables.fare_rules;
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].fare_id, " F1 ");
  // A selector of nothing but blanks counts as absent, while " Z1" with one leading space is kept
  // exactly as written.
  EXPECT_EQ(r[0].route_id, std::nullopt);
  EXPECT_EQ(r[0].origin_id, " Z1");
  EXPECT_EQ(r[0].destination_id, std::nullopt);
  EXPECT_EQ(r[0].contains_id, "C\t");
  EXPECT_EQ(r[0].line, 2u);
  // A short row reads its missing cells as empty.
  EXPECT_EQ(r[1].fare_id, "F2");
  EXPECT_EQ(r[1].route_id, std::nullopt);
  EXPECT_EQ(r[1].contains_id, std::nullopt);
  EXPECT_EQ(r[2].route_id, "R");
  EXPECT_EQ(r[2].destination_id, "Z2");
  EXPECT_EQ(r[2].line, 4u);
  EXPECT_TRUE(out.notices.empty());
  // The numbers must already be there after the run, not just be obtainable on request.
  ASSERT_TRUE(out.tables.fare_rule_numbers);
  expect_numbers_name_the_records(out.tables);
  // Records typed elsewhere carry no numbers: they are numbered when asked, alike, to the same numbers.
  expect_numbered_as_asked(out.tables);

  k2::K2Output no_id = run_k2({{"fare_rules.txt", {"route_id"}, {{"R1"}, {"R2"}}}});
  ASSERT_EQ(no_id.tables.fare_rules.size(), 2u);
  // Without the column, each row still makes a record, with an empty fare_id. The check below then
  // needs "" to be a numbered text.
  for (const auto& rec : no_id.tables.fare_rules) EXPECT_EQ(rec.fare_id, "");
  expect_numbers_name_the_records(no_id.tables);
}

// K2 numbers a large file in parts side by side: texts first met in a later part, texts met again after a part
// without them, and a zone met first as a destination or contains_id keep the numbers of one pass in file order.
TEST(K2Records, FareRuleNumbersAcrossParts) {
  std::vector<k1::CsvRow> rows;
  for (std::size_t i = 0; i < 70000; ++i) {
    // G0 to G7 each fill 20 rows at the start of a 9000-row stretch, so G7 is first met at row
    // 63000. The 37 F fares recur throughout.
    const std::string fare = i % 9000 < 20 ? "G" + std::to_string(i / 9000) : "F" + std::to_string(i % 37);
    // Every third row has no route. Otherwise each of R0 to R34 fills its own 2000 rows and does
    // not come back.
    const std::string route = i % 3 == 0 ? "" : "R" + std::to_string(i / 2000);
    // Cycles through Z0 to Z100 every 101 rows, since 7 and 101 share no factor.
    const std::string origin = "Z" + std::to_string((i * 7) % 101);
    // Runs from Z100 to Z169 and overlaps the origins at Z100: row 0 has it as destination, and it
    // first appears as origin at row 72, because 72 * 7 = 504 = 4 * 101 + 100.
    const std::string destination = "Z" + std::to_string(100 + i / 1000);
    // Present on each 17th row. C1 first appears at row 25007 and C2 at row 50014. The single
    // space elsewhere reads as absent.
    const std::string contains = i % 17 == 0 ? "C" + std::to_string(i / 25000) : " ";
    rows.push_back({fare, route, origin, destination, contains});
  }
  k2::K2Output out = run_k2(
      {{"fare_rules.txt", {"fare_id", "route_id", "origin_id", "destination_id", "contains_id"}, rows}});
  ASSERT_EQ(out.tables.fare_rules.size(), rows.size());
  expect_numbers_name_the_records(out.tables);
  expect_numbered_as_asked(out.tables);
}

TEST(K2Records, AreasStopAreasNetworksAndRouteNetworks) {
  // Ids keep their padding and names lose it. The stop area's "A1 " does not match the area's " A1
  // " exactly, and no notice is raised for that here.
  k2::K2Output out = run_k2({
      {"areas.txt", {"area_id", "area_name"}, {{" A1 ", "  "}, {"A2", " Kuzey "}, {"A3"}}},
      {"stop_areas.txt", {"stop_id", "area_id"}, {{" S1", "A1 "}}},
      {"networks.txt", {"network_id", "network_name"}, {{"N1 ", "\xE3\x80\x80Hat\xE3\x80\x80"}, {"", ""}}},
      {"route_networks.txt", {"route_id"}, {{" R1 "}}},
  });
  const k2::FeedTables& ft = out.tables;
  ASSERT_EQ(ft.areas.size(), 3u);
  EXPECT_EQ(ft.areas[0].area_id, " A1 ");
  EXPECT_EQ(ft.areas[0].area_name, std::nullopt);
  EXPECT_EQ(ft.areas[1].area_name, "Kuzey");
  // The short row has no name cell, which reads the same as a blank one.
  EXPECT_EQ(ft.areas[2].area_name, std::nullopt);
  EXPECT_EQ(ft.areas[2].line, 4u);
  ASSERT_EQ(ft.stop_areas.size(), 1u);
  EXPECT_EQ(ft.stop_areas[0].stop_id, " S1");
  EXPECT_EQ(ft.stop_areas[0].area_id, "A1 ");
  ASSERT_EQ(ft.networks.size(), 2u);
  EXPECT_EQ(ft.networks[0].network_id, "N1 ");
  // The bytes around the name are ideographic spaces (U+3000) in UTF-8, so trimming covers more
  // than ASCII blanks.
  EXPECT_EQ(ft.networks[0].network_name, "Hat");
  // A row of empty cells is still a record and is not reported.
  EXPECT_EQ(ft.networks[1].network_id, "");
  EXPECT_EQ(ft.networks[1].network_name, std::nullopt);
  ASSERT_EQ(ft.route_networks.size(), 1u);
  EXPECT_EQ(ft.route_networks[0].route_id, " R1 ");
  EXPECT_EQ(ft.route_networks[0].network_id, "");  // column absent
  EXPECT_EQ(ft.route_networks[0].line, 2u);
  EXPECT_TRUE(out.notices.empty());
}

TEST(K2Records, LocationGroupsAndTheirColumnFlags) {
  k2::K2Output out = run_k2({
      {"location_groups.txt", {"Location_Group_Id", "location_group_name"}, {{"G1", "x"}, {"G2", "y"}}},
      {"location_group_stops.txt", {"location_group_id", "stop_id"}, {{" G1 ", " S1"}, {"G2"}}},
  });
  const k2::FeedTables& ft = out.tables;
  EXPECT_EQ(ft.location_groups_has_group_id, false);  // names compare case-sensitively
  ASSERT_EQ(ft.location_groups.size(), 2u);
  // With the header spelled differently, the cells G1 and G2 are not taken as group ids, but both
  // rows still make records.
  EXPECT_EQ(ft.location_groups[0].location_group_id, "");
  EXPECT_EQ(ft.location_groups[1].line, 3u);
  EXPECT_EQ(ft.location_group_stops_has_group_id, true);
  EXPECT_EQ(ft.location_group_stops_has_stop_id, true);
  ASSERT_EQ(ft.location_group_stops.size(), 2u);
  EXPECT_EQ(ft.location_group_stops[0].location_group_id, " G1 ");
  EXPECT_EQ(ft.location_group_stops[0].stop_id, " S1");
  // The flag says the column exists, and the short row merely lacks the cell. The flag is what
  // separates this from an absent column.
  EXPECT_EQ(ft.location_group_stops[1].stop_id, "");

  // A header alone still sets the flags; an absent file leaves them undecided.
  k2::K2Output header_only = run_k2({{"location_groups.txt", {"location_group_id"}, {}}});
  EXPECT_EQ(header_only.tables.location_groups_has_group_id, true);
  EXPECT_TRUE(header_only.tables.location_groups.empty());
  // Three states: true, false and undecided. False would mean that the file was there without the
  // column.
  EXPECT_EQ(header_only.tables.location_group_stops_has_group_id, std::nullopt);
  EXPECT_EQ(header_only.tables.location_group_stops_has_stop_id, std::nullopt);
  EXPECT_TRUE(header_only.tables.location_group_stops.empty());
}

TEST(K2Records, GtfsJpSideFiles) {
  // Covers what each side table trims: office ids stay raw, while the route and pattern ids lose
  // their padding, and so do names and stops.
  k2::K2Output out = run_k2({
      {"agency_jp.txt", {"agency_id", "agency_official_name"}, {{"  ", "x"}, {" A1 ", "y"}}},
      {"office_jp.txt", {"office_id", "office_name", "office_url"}, {{" O1 ", "   ", "u"}, {"O2", " Merkez "}}},
      {"routes_jp.txt",
       {"route_id", "route_update_date", "origin_stop", "via_stop", "destination_stop"},
       {{" R1 ", " 2024-13-45 ", " Ekimae ", "", "  "}, {"R2"}}},
      {"pattern_jp.txt",
       {"jp_pattern_id", "route_update_date", "origin_stop", "via_stop", "destination_stop"},
       {{" P1\t", "20240101", "", " V ", "D"}, {" P1\t", "20240101", "", " V ", "D"}}},
  });
  const k2::FeedTables& ft = out.tables;
  ASSERT_EQ(ft.agency_jp.size(), 2u);
  // A blank agency_id becomes absent, while a filled one keeps its padding.
  EXPECT_EQ(ft.agency_jp[0].agency_id, std::nullopt);
  EXPECT_EQ(ft.agency_jp[1].agency_id, " A1 ");
  // Columns without a typed field here are still reachable by name through the row.
  EXPECT_EQ(ft.agency_jp[1].row.get("agency_official_name"), "y");
  EXPECT_EQ(ft.agency_jp[1].line, 3u);

  ASSERT_EQ(ft.office_jp.size(), 2u);
  EXPECT_EQ(ft.office_jp[0].office_id, " O1 ");
  EXPECT_EQ(ft.office_jp[0].office_name, std::nullopt);
  EXPECT_EQ(ft.office_jp[1].office_name, "Merkez");

  ASSERT_EQ(ft.routes_jp.size(), 2u);
  EXPECT_EQ(ft.routes_jp[0].route_id, "R1");                     // trimmed, unlike routes.txt
  EXPECT_EQ(ft.routes_jp[0].route_update_date, " 2024-13-45 ");  // kept as stored, never judged here
  EXPECT_EQ(ft.routes_jp[0].origin_stop, "Ekimae");
  EXPECT_EQ(ft.routes_jp[0].via_stop, std::nullopt);
  EXPECT_EQ(ft.routes_jp[0].destination_stop, std::nullopt);
  EXPECT_EQ(ft.routes_jp[1].route_id, "R2");
  EXPECT_EQ(ft.routes_jp[1].route_update_date, std::nullopt);  // short row

  // A repeated pattern id is a second record, not a finding.
  EXPECT_TRUE(ft.has_pattern_jp);
  ASSERT_EQ(ft.pattern_jp.size(), 2u);
  // Trimming removes the trailing tab as well as the leading space.
  EXPECT_EQ(ft.pattern_jp[0].jp_pattern_id, "P1");
  EXPECT_EQ(ft.pattern_jp[1].jp_pattern_id, "P1");
  EXPECT_EQ(ft.pattern_jp[0].route_update_date, "20240101");
  EXPECT_EQ(ft.pattern_jp[0].origin_stop, std::nullopt);
  EXPECT_EQ(ft.pattern_jp[0].via_stop, "V");
  EXPECT_EQ(ft.pattern_jp[0].destination_stop, "D");
  // Neither the impossible date nor the repeated pattern brings a notice.
  EXPECT_TRUE(out.notices.empty());
}

TEST(K2Records, GtfsJpSideFilesWithoutTheirIdColumns) {
  k2::K2Output out = run_k2({
      {"office_jp.txt", {"office_name"}, {{"x"}}},
      {"routes_jp.txt", {"origin_stop"}, {{"x"}}},
      {"pattern_jp.txt", {"jp_pattern_id"}, {}},
      {"agency_jp.txt", {"agency_zip_number"}, {{"100-0001"}}},
  });
  const k2::FeedTables& ft = out.tables;
  // Missing ids differ by type: office_id and route_id are plain strings and become empty, while
  // agency_id is optional and becomes unset. at(0) throws if there is no record, which fails the
  // test.
  EXPECT_EQ(ft.office_jp.at(0).office_id, "");
  EXPECT_EQ(ft.routes_jp.at(0).route_id, "");
  EXPECT_EQ(ft.agency_jp.at(0).agency_id, std::nullopt);
  EXPECT_TRUE(ft.has_pattern_jp);  // a header alone is enough
  EXPECT_TRUE(ft.pattern_jp.empty());

  // An unrelated table, so that the run has input but none of the files asked about below.
  k2::K2Output none = run_k2({{"agency.txt", {"agency_id"}, {}}});
  // Together with the header-only case above, this shows that the flag tells an absent table from
  // an empty one, which the record list alone cannot.
  EXPECT_FALSE(none.tables.has_pattern_jp);
  EXPECT_TRUE(none.tables.agency_jp.empty());
  EXPECT_TRUE(none.tables.fare_rules.empty());
}
