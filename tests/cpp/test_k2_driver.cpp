/*
 * Runs the K2 pass over small in-memory tables and checks which steps ran, in which order, and
 * what the pass hands on in its FeedTables. Apart from the row limit test, which calls
 * row_limit_notices directly, the tests build a map of tables, pass it through run_k2 and read the
 * returned K2Run. The step names come from the timing lines on stderr, so these tests depend on
 * the text format of those lines. run_k2 changes GTFS_QUIET and the process's stderr while it
 * works, so two runs must not overlap in one process.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "k2_file_validation/k2.hpp"
#include "k2_file_validation/validators.hpp"
#include "turkish_report.hpp"

using namespace quellard;

namespace {

using Tables = std::map<std::string, k1::ParsedTable>;

k1::ParsedTable table(std::string name, std::vector<std::string> header, std::vector<k1::CsvRow> rows = {}) {
  k1::ParsedTable t;
  t.name = std::move(name);
  t.headers = std::move(header);
  t.rows = std::move(rows);
  return t;
}

// Gives each file one "id" column and no rows, enough for a file to count as present. The map
// keeps the first table for a name given twice, since emplace does not overwrite.
Tables with_files(std::initializer_list<std::string> names) {
  Tables tables;
  for (const std::string& name : names) tables.emplace(name, table(name, {"id"}));
  return tables;
}

struct K2Run {
  k2::K2Output out;
  std::vector<std::string> step_lines;  // the K2 step names, in the order their timing lines came
};

// Runs K2 with timing lines on and collects the names of the K2 steps that printed one.
K2Run run_k2(Tables tables, bool jp_files = false, ValidationConfig config = {},
             const std::set<std::string>& whitespace_files = {}) {
  // The value is copied into a string because the pointer from getenv may no longer be valid once
  // unsetenv has run.
  std::optional<std::string> quiet;
  if (const char* q = std::getenv("GTFS_QUIET")) quiet = q;
  unsetenv("GTFS_QUIET");
  // Capturing has to start before k2_validate, or the timing lines would go to the real stderr and
  // step_lines would stay empty. GoogleTest allows one stderr capture at a time, so each must be
  // ended by GetCapturedStderr.
  testing::internal::CaptureStderr();
  K2Run run{k2::k2_validate(std::move(tables), "", config, jp_files, whitespace_files), {}};
  // stop_times.txt's findings follow the others' in the report.
  for (Notice& n : run.out.stop_times_notices) run.out.notices.push_back(std::move(n));
  // The loop above left moved-from notices here, so the list is emptied to keep a test from
  // reading them by mistake.
  run.out.stop_times_notices.clear();
  std::istringstream err(testing::internal::GetCapturedStderr());
  // Restored only if it was set before. An unset variable stays unset, so the run leaves the
  // environment as it found it.
  if (quiet) setenv("GTFS_QUIET", quiet->c_str(), 1);
  // A line such as "[timing] K2::agency: ..." has a prefix of 13 characters and its next colon at
  // 19, so 6 characters, "agency", are kept. Stderr lines without the prefix are skipped. The test
  // for "K2::st::" does not drop the stop_times step, whose name goes on with "op" after "st".
  for (std::string line; std::getline(err, line);) {
    const std::string prefix = "[timing] K2::";
    // The phases inside a step time themselves as "K2::st::...".
    if (line.rfind(prefix, 0) == 0 && line.rfind("[timing] K2::st::", 0) != 0)
      run.step_lines.push_back(line.substr(prefix.size(), line.find(':', prefix.size()) - prefix.size()));
  }
  return run;
}

}  // namespace

// Levels.txt and unknown.txt have no step: file names match by exact case, and a file K2 does not
// know is passed over. Both still count among the nine files with a header, so seven steps stand
// against nine headers.
TEST(K2Driver, StepsRunForExactlyThePresentFilesInStepOrder) {
  Tables tables = with_files(
      {"trips.txt", "stop_times.txt", "routes.txt", "calendar.txt", "agency.txt", "Levels.txt", "unknown.txt"});
  tables.emplace("levels.txt", table("levels.txt", {"level_id"}));  // header only
  // A stops.txt without stops, or with a stop lacking code or zone, has findings of its own.
  tables.emplace("stops.txt",
                 table("stops.txt", {"stop_id", "stop_code", "stop_name", "stop_lat", "stop_lon", "zone_id"},
                       {{"S1", "101", "Merkez", "41.0", "29.0", "Z1"}}));
  // Taken before the tables are moved into the run, because the map cannot be relied on
  // afterwards. The text_data() check below needs this header.
  const ColumnNames stops_header = tables.at("stops.txt").headers;
  K2Run run = run_k2(std::move(tables));
  EXPECT_EQ(run.step_lines,
            (std::vector<std::string>{"agency", "calendar", "levels", "routes", "stops", "trips", "stop_times"}));
  EXPECT_EQ(run.out.tables.file_headers.size(), 9u);
  EXPECT_EQ(run.out.tables.file_headers.at("stop_times.txt"), std::vector<std::string>{"id"});
  // The list of every file's columns holds the tables' own names, not copies (a header can name millions).
  EXPECT_EQ(run.out.tables.file_headers.at("stops.txt").text_data(), stops_header.text_data());
  // The two streamed files get an entry of 0 even though they could not be read. shapes.txt is not
  // in this feed and gets no entry.
  EXPECT_EQ(run.out.tables.streamed_row_counts,
            (std::map<std::string, std::uint64_t>{{"stop_times.txt", 0}, {"trips.txt", 0}}));
  // value() throws on an empty optional, so this also checks that the pass decided the question
  // rather than leaving it open.
  EXPECT_FALSE(run.out.tables.is_gtfs_jp.value());
  // The feed bytes are empty, so trips.txt and stop_times.txt cannot be opened again; nothing else is found. A
  // stop_times.txt without trip_id has no record read, so only ARC_009 says it is empty.
  std::vector<std::string> rules;
  for (const Notice& n : run.out.notices) rules.push_back(n.rule_id + " " + n.file.value_or("-"));
  EXPECT_EQ(rules, (std::vector<std::string>{"ARC_009 trips.txt", "ARC_035 trips.txt", "ARC_009 stop_times.txt"}));
}

// All 35 steps at once. The expected list is neither alphabetical nor the order of insertion, so
// the order can only come from the driver. A step that is added or moved must be changed here too.
TEST(K2Driver, EveryStepInItsPlace) {
  const std::vector<std::string> order = {"agency",
                                          "agency_jp",
                                          "office_jp",
                                          "pattern_jp",
                                          "routes_jp",
                                          "attributions",
                                          "calendar",
                                          "calendar_dates",
                                          "feed_info",
                                          "fare_attributes",
                                          "fare_rules",
                                          "frequencies",
                                          "levels",
                                          "pathways",
                                          "routes",
                                          "shapes",
                                          "stops",
                                          "transfers",
                                          "translations",
                                          "trips",
                                          "areas",
                                          "booking_rules",
                                          "stop_areas",
                                          "location_groups",
                                          "location_group_stops",
                                          "networks",
                                          "rider_categories",
                                          "fare_media",
                                          "fare_products",
                                          "fare_leg_rules",
                                          "fare_transfer_rules",
                                          "timeframes",
                                          "fare_leg_join_rules",
                                          "route_networks",
                                          "stop_times"};
  Tables tables;
  // The tables go in backwards, but the map sorts them by name anyway. The header "x" is a column
  // no step asks for, so what is set below follows from the files being there.
  for (auto it = order.rbegin(); it != order.rend(); ++it) tables.emplace(*it + ".txt", table(*it + ".txt", {"x"}));
  K2Run run = run_k2(std::move(tables));
  EXPECT_EQ(run.step_lines, order);
  const k2::FeedTables& ft = run.out.tables;
  // These three flags tell whether a file is present and do not look at its columns, unlike the
  // location group flags below, which are false because the header has only "x".
  EXPECT_TRUE(ft.has_pattern_jp);
  EXPECT_TRUE(ft.has_route_networks);
  EXPECT_TRUE(ft.has_networks);
  EXPECT_EQ(ft.location_groups_has_group_id, false);
  EXPECT_EQ(ft.location_group_stops_has_group_id, false);
  EXPECT_EQ(ft.location_group_stops_has_stop_id, false);
  // Out of 35 files only four are counted as streamed. The others are left out of the map rather
  // than entered with 0.
  EXPECT_EQ(ft.streamed_row_counts.size(), 4u);
}

TEST(K2Driver, OnlyStopTimes) {
  K2Run run = run_k2(with_files({"stop_times.txt"}));
  EXPECT_EQ(run.step_lines, std::vector<std::string>{"stop_times"});
  const k2::FeedTables& ft = run.out.tables;
  EXPECT_EQ(ft.is_gtfs_jp, false);
  EXPECT_FALSE(ft.has_route_networks);
  EXPECT_FALSE(ft.has_networks);
  EXPECT_FALSE(ft.has_pattern_jp);
  EXPECT_FALSE(ft.location_groups_has_group_id);
  // Even with neither trips.txt nor shapes.txt the list is not empty but holds one blank entry, so
  // code that walks it has to expect that.
  EXPECT_EQ(ft.shape_ids, std::vector<std::string>{""});
}

TEST(K2Driver, WithoutStopTimes) {
  K2Run run = run_k2(with_files({"agency.txt"}));
  EXPECT_EQ(run.step_lines, std::vector<std::string>{"agency"});
  EXPECT_FALSE(run.out.tables.file_headers.contains("stop_times.txt"));
  // agency.txt is not a streamed file, so the map has no entry at all. A count of 0 would mean a
  // streamed file that was present.
  EXPECT_TRUE(run.out.tables.streamed_row_counts.empty());
  EXPECT_TRUE(run.out.tables.stop_times.rows.empty());
}

// The jp_files argument alone makes the feed GTFS-JP here, with no translations.txt to support it.
// It does not set has_pattern_jp, which depends on the table being in the map.
TEST(K2Driver, StartValuesAndConfigurationCarriedOver) {
  ValidationConfig config;
  config.gtfs_jp_profile = GtfsJpProfile::V4;
  K2Run run = run_k2(with_files({"agency.txt"}), true, config);
  EXPECT_TRUE(run.out.tables.gtfs_jp_files_present);
  EXPECT_EQ(run.out.tables.is_gtfs_jp, true);
  EXPECT_EQ(run.out.tables.gtfs_jp_profile, GtfsJpProfile::V4);
  EXPECT_FALSE(run.out.tables.has_pattern_jp);
}

// The id column stands second in location_groups.txt and is still found, so the lookup goes by
// name and not by position.
TEST(K2Driver, LocationGroupFlagsReadTheHeader) {
  Tables tables;
  tables.emplace("location_groups.txt", table("location_groups.txt", {"location_group_name", "location_group_id"}));
  tables.emplace("location_group_stops.txt", table("location_group_stops.txt", {"stop_id"}));
  K2Run run = run_k2(std::move(tables));
  EXPECT_EQ(run.out.tables.location_groups_has_group_id, true);
  EXPECT_EQ(run.out.tables.location_group_stops_has_group_id, false);
  EXPECT_EQ(run.out.tables.location_group_stops_has_stop_id, true);
}

TEST(K2Driver, KanaTranslationMakesTheFeedGtfsJp) {
  struct Case {
    std::vector<std::string> header;
    std::vector<k1::CsvRow> rows;
    bool jp;
  };
  // The first case shows that one matching row is enough, that it need not be the first, and that
  // letter case and surrounding blanks, also non-ASCII ones, are ignored in the value. The rest of
  // the value must match in full: "ja-Hrkt-x" and "ja" do not count. The column name, in contrast,
  // is case-sensitive, so "Language" is not found.
  const Case cases[] = {
      {{"table_name", "language"}, {{"stops", "fr"}, {"stops", " JA-HRKT\xE3\x80\x80"}}, true},
      {{"table_name", "language"}, {{"stops", "ja-Hrkt-x"}, {"stops", "ja"}}, false},
      {{"table_name", "language"}, {{"stops"}}, false},       // row too short for the cell
      {{"language", "language"}, {{"ja-Hrkt", "fr"}}, true},  // the first such column counts
      {{"table_name", "Language"}, {{"stops", "ja-Hrkt"}}, false},
      {{"table_name", "language"}, {}, false},
  };
  for (const auto& c : cases) {
    Tables tables;
    tables.emplace("translations.txt", table("translations.txt", c.header, c.rows));
    K2Run run = run_k2(std::move(tables));
    // Each header above has at least two names, which header[1] in the failure text relies on.
    EXPECT_EQ(run.out.tables.is_gtfs_jp, c.jp) << c.header[1];
  }
}

TEST(K2Driver, WithheldStaysEmptyWhenFareAttributesIsNotFlagged) {
  K2Run run = run_k2(with_files({"fare_attributes.txt"}), false, {}, {"stops.txt"});
  EXPECT_TRUE(run.out.withheld.empty());
}

TEST(K2Driver, RowLimitOfTheStreamedFiles) {
  // The limit itself is allowed: 1000000 rows pass and 1000001 do not. The count of 5000000000 is
  // above 4294967295, so it would be cut short if any part of the path held it in 32 bits.
  const std::map<std::string, std::uint64_t> counts = {
      {"trips.txt", 1000001}, {"stop_times.txt", 1000000}, {"shapes.txt", 5000000000ull}};
  std::vector<Notice> notices = k2::row_limit_notices(counts, 1000000);
  ASSERT_EQ(notices.size(), 2u);
  // Findings follow the map's key order, not the order written above, so shapes.txt comes before
  // trips.txt and takes number 1.
  EXPECT_EQ(notices[0].file, "shapes.txt");
  EXPECT_EQ(notices[0].id, "k2/ARC_022#1");
  EXPECT_EQ(notices[0].entity_type, EntityType::File);
  EXPECT_EQ(notices[0].entity_id, "shapes.txt");
  EXPECT_EQ(notices[0].observed_value, "5000000000");
  EXPECT_FALSE(notices[0].line);
  EXPECT_FALSE(notices[0].field);
  EXPECT_EQ(notices[0].message, "'shapes.txt' dosyasında 5000000000 satır var; 1000000 satır sınırını aşıyor.");
  EXPECT_EQ(turkish_remedy(notices[0]), "Dosyayı küçük parçalara bölün veya gereksiz satırları kaldırın.");
  EXPECT_EQ(notices[1].file, "trips.txt");
  EXPECT_EQ(notices[1].id, "k2/ARC_022#2");
}
