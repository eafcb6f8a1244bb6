/*
 * Exercises the decisions K1 makes from file names, column names and folder layout, then runs the
 * whole parse once on a small archive. The table tests query the known-file lists directly and
 * compare order as well as content. The layout test feeds plain name lists to the root search, so
 * no archive is needed there. The last test builds a real ZIP and checks that the same rules
 * surface as numbered findings, unavailable files and present files.
 */
#include <gtest/gtest.h>

#include "k1_parse/archive_layout.hpp"
#include "k1_parse/k1.hpp"
#include "k1_parse/known_files.hpp"
#include "zip_builder.hpp"

// Archive specs list only the fields a case changes.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

using namespace quellard::k1;

namespace {

// The lookups hand out views, as a span or a vector; owned strings let both compare against one
// expected type.
std::vector<std::string> strings(std::span<const std::string_view> list) { return {list.begin(), list.end()}; }
std::vector<std::string> strings(const std::vector<std::string_view>& list) { return {list.begin(), list.end()}; }

}  // namespace

TEST(KnownFiles, TablesAndLookups) {
  // An assertion rather than an expectation, because front() and back() on an empty list would be
  // undefined.
  ASSERT_EQ(known_gtfs_files().size(), 35u);
  EXPECT_EQ(known_gtfs_files().front(), "agency.txt");
  EXPECT_EQ(known_gtfs_files().back(), "pattern_jp.txt");
  const auto routes = strings(known_columns_for_file("routes.txt"));
  // Only the tail is compared: the jp_ columns must stay at the end of the list, in this order.
  EXPECT_EQ(std::vector<std::string>(routes.end() - 2, routes.end()),
            (std::vector<std::string>{"jp_parent_route_id", "jp_office_id"}));
  const auto trips = strings(known_columns_for_file("trips.txt"));
  EXPECT_EQ(std::vector<std::string>(trips.end() - 4, trips.end()),
            (std::vector<std::string>{"jp_trip_desc", "jp_trip_desc_symbol", "jp_pattern_id", "jp_office_id"}));
  EXPECT_EQ(strings(required_columns_for_file("agency.txt")),
            (std::vector<std::string>{"agency_name", "agency_url", "agency_timezone"}));
  EXPECT_EQ(strings(required_columns_for_file("transfers.txt")), (std::vector<std::string>{"transfer_type"}));
  EXPECT_TRUE(required_columns_for_file("pattern_jp.txt").empty());
  EXPECT_FALSE(known_columns_for_file("pattern_jp.txt").empty());
  // Names match exactly, case and extension included, and an unknown name gives empty lists
  // instead of an error.
  for (std::string_view other : {"Stops.txt", "stops.TXT", "stops", "locations.geojson", ""}) {
    EXPECT_TRUE(known_columns_for_file(other).empty()) << other;
    EXPECT_TRUE(required_columns_for_file(other).empty()) << other;
    EXPECT_FALSE(is_known_gtfs_file(other)) << other;
  }
  EXPECT_TRUE(is_listed("stop_id", known_columns_for_file("stop_times.txt")));
  EXPECT_FALSE(is_listed("stop_ID", known_columns_for_file("stop_times.txt")));
}

TEST(KnownFiles, FlexColumnsAndRequiredFiles) {
  EXPECT_TRUE(has_flex_location_column(std::vector<std::string>{"trip_id", "stop_sequence", "location_group_id"}));
  EXPECT_FALSE(has_flex_location_column(std::vector<std::string>{"trip_id", "stop_sequence"}));
  const std::set<std::string> present{"agency.txt", "routes.txt", "calendar.txt"};
  // With the flag false stops.txt counts as required; with true it drops out of both the missing
  // and the found lists.
  EXPECT_EQ(strings(required_files_missing_from(present, false)),
            (std::vector<std::string>{"stops.txt", "trips.txt", "stop_times.txt"}));
  EXPECT_EQ(strings(required_files_missing_from(present, true)),
            (std::vector<std::string>{"trips.txt", "stop_times.txt"}));
  // The set iterates stop_times.txt before stops.txt, yet the result has stops.txt first, so the
  // order comes from the required list. levels.txt is not required and falls out.
  const std::set<std::string> empty{"stop_times.txt", "stops.txt", "levels.txt"};
  EXPECT_EQ(strings(required_files_found_in(empty, false)), (std::vector<std::string>{"stops.txt", "stop_times.txt"}));
  EXPECT_EQ(strings(required_files_found_in(empty, true)), (std::vector<std::string>{"stop_times.txt"}));
}

TEST(ArchiveLayout, RootPrefix) {
  const std::vector<std::string> required{"agency.txt", "stops.txt", "routes.txt", "trips.txt", "stop_times.txt"};
  auto under = [&](const std::string& folder, std::vector<std::string> extra = {}) {
    std::vector<std::string> names;
    for (const auto& f : required) names.push_back(folder + f);
    names.insert(names.end(), extra.begin(), extra.end());
    return names;
  };
  const std::string deep = "GTFS .txt dosyaları birden fazla/derin alt dizinde bulundu; kök keşfi güvenli değil";
  struct Case {
    const char* what;
    std::vector<std::string> names;
    std::optional<std::string> prefix;
    // Also set when a prefix is found, so an error alone does not mean the search failed; the
    // prefix tells the two apart.
    std::optional<std::string> error;
  };
  // A prefix is accepted only if a single folder holds all the required files and no .txt lies
  // elsewhere or deeper. With a/ holding four of the five, stop_times.csv does not stand in for
  // the fifth, and the result is the deep error. Files without .txt and anything under __MACOSX/
  // are ignored.
  const Case cases[] = {
      {"flat", under(""), std::nullopt, std::nullopt},
      {"flat with a folder aside", under("", {"docs/notes.txt"}), std::nullopt, deep},
      {"one folder", under("gtfs/", {"gtfs/", "gtfs/readme.md", "__MACOSX/gtfs/._stops.txt"}), "gtfs/",
       "GTFS dosyaları ZIP kökünde değil; kök öneki 'gtfs/'"},
      {"two folders", under("a/", {"b/levels.txt"}), std::nullopt, deep},
      {"too deep", under("a/", {"a/b/levels.txt"}), std::nullopt, deep},
      {"required file elsewhere",
       {"a/agency.txt", "a/stops.txt", "a/routes.txt", "a/trips.txt", "stop_times.csv"},
       std::nullopt,
       deep},
      {"another text file in the folder", under("a/", {"a/x.txt"}), "a/",
       "GTFS dosyaları ZIP kökünde değil; kök öneki 'a/'"},
      {"no text files", {"readme.md", "docs/"}, std::nullopt, std::nullopt},
      {"only macOS metadata", {"__MACOSX/._stops.txt"}, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    const RootLayout layout = find_root_prefix(c.names);
    EXPECT_EQ(layout.root_prefix, c.prefix) << c.what;
    EXPECT_EQ(layout.structural_error, c.error) << c.what;
  }
  EXPECT_EQ(normalise_entry_name("a\\b\\c.txt"), "a/b/c.txt");
}

TEST(K1Parse, FindingsComeInScanOrderThenTheFeedLevelOnes) {
  using quellard::testing::build_zip;
  const std::string feed = build_zip({
      {"x.zip", "PK", 0},
      {"readme.md", "hi", 8},
      {"agency.txt", "agency_name,agency_url,agency_timezone\n", 8, 0, 0x031E, 0100644u << 16, true, 7u},
      {"translations.txt", "table_name,field_name,language,translation\n", 8},
      {"Stops.TXT", "stop_id\n", 8},
  });
  // The output borrows the archive's bytes, so feed has to outlive it.
  auto result = k1_parse(feed, 1000000);
  ASSERT_TRUE(std::holds_alternative<K1Output>(result));
  const K1Output& out = std::get<K1Output>(result);
  std::vector<std::string> seen;
  for (const quellard::Notice& n : out.notices) seen.push_back(n.id + " " + n.entity_id.value_or("-"));
  // Findings 1 to 7 follow the entries' order in the archive. The missing required files come
  // next, in list order, and Stops.TXT does not count as stops.txt. The header-only agency.txt
  // gets its ARC_035 only after the scan, while the optional translations.txt gets ARC_009 during
  // it. The number is part of the id, so one extra finding shifts every later id.
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "k1/ARC_023#1 x.zip", "k1/ARC_007#2 readme.md", "k1/ARC_011#3 agency.txt",
                      "k1/ARC_011#4 translations.txt", "k1/ARC_006#5 translations.txt", "k1/ARC_009#6 translations.txt",
                      "k1/ARC_007#7 Stops.TXT", "k1/ARC_004#8 stops.txt", "k1/ARC_004#9 routes.txt",
                      "k1/ARC_004#10 trips.txt", "k1/ARC_004#11 stop_times.txt", "k1/ARC_035#12 agency.txt",
                      "k1/ARC_036#13 -", "k1/ARC_008#14 -", "k1/ARC_031#15 -"}));
  // agency.txt has no data rows but is still not listed as unavailable.
  EXPECT_EQ(out.partial.unavailable_files,
            (std::vector<std::string>{"stops.txt", "routes.txt", "trips.txt", "stop_times.txt"}));
  EXPECT_EQ(out.present_files, (std::set<std::string>{"agency.txt", "translations.txt"}));
}
