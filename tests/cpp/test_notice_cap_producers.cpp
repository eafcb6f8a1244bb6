// Producers that find something on every row stop building findings at the cap of their rule and file and count
// the rest, so a file of a million bad rows costs the memory of the cap, not of a million findings.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "core/notice_cap.hpp"
#include "k2/validators.hpp"
#include "k2_step_testing.hpp"
#include "k6_analytics/tasks.hpp"
#include "k6_service_testing.hpp"

using namespace quellard;

namespace {

constexpr std::uint64_t kExtra = 3;

std::size_t count_of(const std::vector<Notice>& notices, std::string_view rule) {
  return std::count_if(notices.begin(), notices.end(), [&](const Notice& n) { return n.rule_id == rule; });
}

}  // namespace

TEST(NoticeCapProducers, RowChecksOfAFileReadWhole) {
  LeftOutScope left_out;
  std::vector<k1::CsvRow> rows;
  for (std::uint64_t i = 0; i < kNoticeCap + kExtra; ++i) rows.push_back({"R" + std::to_string(i), "A1", "", "3"});
  {
    const auto out = k2::validate_routes(k2_testing::make_table(
        "routes.txt", {"route_id", "agency_id", "route_short_name", "route_type"}, std::move(rows)));
    EXPECT_EQ(count_of(out.notices, "RTS_003"), kNoticeCap);
  }
  EXPECT_EQ(left_out.take_counts(), (std::map<std::string, std::uint64_t>{{"RTS_003", kExtra}}));
}

TEST(NoticeCapProducers, AnalyticsOverEveryRow) {
  LeftOutScope left_out;
  k6_service_testing::ServiceFeed f;
  for (std::uint64_t i = 0; i < kNoticeCap + kExtra; ++i) {
    k2::FrequencyRecord r;
    r.trip_id = "T" + std::to_string(i);
    r.headway_secs = 0;
    r.line = i + 2;
    f.feed.frequencies.push_back(std::move(r));
  }
  const std::vector<Notice> found = k6::frequency_headway(f.feed, f.config);
  EXPECT_EQ(count_of(found, "FRQ_010"), kNoticeCap);
  EXPECT_EQ(found.back().line, kNoticeCap + 1);
  EXPECT_EQ(left_out.take_counts(), (std::map<std::string, std::uint64_t>{{"FRQ_010", kExtra}}));
}
