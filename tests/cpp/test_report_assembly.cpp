/*
 * Checks how report parts are turned into a finished report: when coverage counts as complete, how
 * the status follows the partial information, and how agency and feed_info texts are condensed
 * into a summary. The tests share no state; they build inputs by hand and compare the results.
 * Coverage and status are separate decisions: a skipped stage or check leaves the coverage flag
 * true, yet makes the report Partial.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "k7_reporting/report_assembly.hpp"

using namespace quellard;
using namespace quellard::k7;

TEST(ReportAssembly, CoverageFlag) {
  struct Case {
    PartialInfo partial;
    bool complete;
  };
  // One calendar_dates.txt or stop_times.txt among the unavailable files is enough to clear the
  // flag, as is a root structural error. Losing shapes.txt and feed_info.txt does not.
  const Case cases[] = {
      {{}, true},
      {{{}, {"calendar_dates.txt"}, {}, {}}, false},
      {{{}, {"shapes.txt", "feed_info.txt"}, {}, {}}, true},
      {{{}, {"shapes.txt", "stop_times.txt"}, {}, {}}, false},
      {{{"gtfs/"}, {}, {}, {}}, false},
      {{{}, {}, {"K2"}, {"K4::fares"}}, true},
      {{{}, {"Stops.txt", "agency.txt "}, {}, {}}, true},  // exact names only
  };
  for (const Case& c : cases) EXPECT_EQ(coverage_complete(c.partial), c.complete);
}

TEST(ReportAssembly, NameIndexRestrictedFrom60001TripRows) {
  EXPECT_FALSE(name_index_restricted(0));
  // 60000 rows is the last unrestricted count, so these two lines catch an off-by-one in the
  // comparison.
  EXPECT_FALSE(name_index_restricted(60000));
  EXPECT_TRUE(name_index_restricted(60001));
}

TEST(ReportAssembly, StatusFollowsPartialInformation) {
  {
    ReportParts parts;
    parts.notices.resize(2);
    parts.metrics.file_stats = {{"agency.txt", 1, 10}};
    ValidationReport r = assemble_report(std::move(parts));
    EXPECT_EQ(r.validation_status, ValidationStatus::Complete);
    EXPECT_FALSE(r.partial);
    EXPECT_EQ(r.notices.size(), 2u);
    EXPECT_EQ(r.metrics.file_stats.size(), 1u);
    EXPECT_TRUE(r.capped_totals.empty());
  }
  // Each entry fills just one of the four lists, which proves that any single list on its own
  // turns the status to Partial.
  const PartialInfo partials[] = {
      {{"x"}, {}, {}, {}}, {{}, {"shapes.txt"}, {}, {}}, {{}, {}, {"K3"}, {}}, {{}, {}, {}, {"K4::x"}}};
  for (const PartialInfo& p : partials) {
    ReportParts parts;
    parts.partial = p;
    ValidationReport r = assemble_report(std::move(parts));
    EXPECT_EQ(r.validation_status, ValidationStatus::Partial);
    // This must be an ASSERT, because the next lines dereference the optional.
    ASSERT_TRUE(r.partial);
    EXPECT_EQ(r.partial->unavailable_files, p.unavailable_files);
    EXPECT_EQ(r.partial->skipped_checks, p.skipped_checks);
    EXPECT_TRUE(r.capped_totals.empty());
  }
}

TEST(ReportAssembly, FeedSummaryKeepsTheFirstHundredAgencies) {
  std::vector<std::string> names;
  for (int i = 0; i < 150; ++i) names.push_back("A" + std::to_string(i));
  std::vector<AgencySummarySource> agencies;
  for (const std::string& n : names) agencies.push_back({n, "https://x.example", "Asia/Tokyo", n, {}, {}, {}, {}});
  FeedSummary s = build_feed_summary(agencies, {});
  // The count reports the full 150 while the list stops at 100 entries, A0 to A99, so readers can
  // tell that agencies were left out.
  EXPECT_EQ(s.agency_count, 150u);
  ASSERT_EQ(s.agencies.size(), 100u);
  EXPECT_EQ(s.agencies.front().agency_name, "A0");
  EXPECT_EQ(s.agencies.back().agency_id, "A99");
  EXPECT_FALSE(s.feed_info);

  FeedSummary empty = build_feed_summary({}, {});
  EXPECT_EQ(empty.agency_count, 0u);
  EXPECT_TRUE(empty.agencies.empty());
  EXPECT_FALSE(empty.feed_info);
}

TEST(ReportAssembly, FeedSummaryTrimsAndDropsEmptyTexts) {
  // The id is the fourth value here, after name, URL and timezone. The ideographic space U+3000 is
  // trimmed like ASCII blanks.
  const AgencySummarySource agency{"  Metro  ", " https://m.example ", "\t",        "\u3000M1", "",
                                   " ",         "ops@m.example ",      std::nullopt};
  // Only the first row feeds the summary. Its blank URL and missing version stay nullopt even
  // though the second row has both.
  const FeedInfoSummarySource infos[] = {
      {" Yayıncı ", "", "tr", std::nullopt, " ", "https://c.example"},
      {"Second", "https://second.example", "en", "2", {}, {}},
  };
  FeedSummary s = build_feed_summary({&agency, 1}, infos);
  ASSERT_EQ(s.agencies.size(), 1u);
  const AgencySummary& a = s.agencies[0];
  EXPECT_EQ(a.agency_name, "Metro");
  EXPECT_EQ(a.agency_url, "https://m.example");
  EXPECT_EQ(a.agency_timezone, std::nullopt);
  EXPECT_EQ(a.agency_id, "M1");
  EXPECT_EQ(a.agency_lang, std::nullopt);
  EXPECT_EQ(a.agency_phone, std::nullopt);
  EXPECT_EQ(a.agency_email, "ops@m.example");
  EXPECT_EQ(a.agency_fare_url, std::nullopt);
  ASSERT_TRUE(s.feed_info);
  EXPECT_EQ(s.feed_info->feed_publisher_name, "Yayıncı");
  EXPECT_EQ(s.feed_info->feed_publisher_url, std::nullopt);
  EXPECT_EQ(s.feed_info->feed_lang, "tr");
  EXPECT_EQ(s.feed_info->feed_version, std::nullopt);
  EXPECT_EQ(s.feed_info->feed_contact_email, std::nullopt);
  EXPECT_EQ(s.feed_info->feed_contact_url, "https://c.example");

  const AgencySummarySource blank{" ", "", "", {}, {}, {}, {}, {}};
  FeedSummary b = build_feed_summary({&blank, 1}, {});
  EXPECT_EQ(b.agencies.at(0).agency_name, "");  // always present, possibly empty
}
