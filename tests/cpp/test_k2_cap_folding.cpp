// Findings of aggregated rules past the cap: folded into built ones or kept as records on them, each still counted
// once.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/notice_cap.hpp"
#include "k2_file_validation/validators.hpp"
#include "k2_step_testing.hpp"
#include "zip_builder.hpp"

using namespace quellard;

namespace {

std::string zip_of(const std::string& name, const std::string& body) {
  quellard::testing::ZipSpec spec;
  spec.name = name;
  spec.data = body;
  return quellard::testing::build_zip({spec});
}
const auto streamed_table = k2_testing::streamed_table_of;

// `n` rows, the row number in place of "#".
std::string rows(const std::string& pattern, std::uint64_t n) {
  std::string out;
  const std::size_t at = pattern.find('#');
  for (std::uint64_t i = 0; i < n; ++i) {
    out += at == std::string::npos ? pattern : pattern.substr(0, at) + std::to_string(i) + pattern.substr(at + 1);
  }
  return out;
}

std::vector<Notice> calendar_dates(const std::string& body) {
  const std::string full = "service_id,date,exception_type\n" + body;
  return k2::validate_calendar_dates(streamed_table("calendar_dates.txt", full), zip_of("calendar_dates.txt", full))
      .notices;
}

std::vector<Notice> trips(const std::string& body) {
  const std::string full = "route_id,service_id,trip_id,direction_id\n" + body;
  return k2::validate_trips(streamed_table("trips.txt", full), zip_of("trips.txt", full), nullptr).notices;
}

std::vector<Notice> stops(std::uint64_t n, const std::string& id) {
  std::vector<k1::CsvRow> table;
  for (std::uint64_t i = 0; i < n; ++i) table.push_back({id, "Yer", "x", "200"});
  return k2::validate_stops(
             k2_testing::make_table("stops.txt", {"stop_id", "stop_name", "stop_lat", "stop_lon"}, std::move(table)))
      .notices;
}

// `n` stops each of an id of its own, with a latitude that is no number and a longitude out of range.
std::vector<Notice> stops_each(std::uint64_t n) {
  std::vector<k1::CsvRow> table;
  for (std::uint64_t i = 0; i < n; ++i) table.push_back({"P" + std::to_string(i), "Yer", "x", "200"});
  return k2::validate_stops(
             k2_testing::make_table("stops.txt", {"stop_id", "stop_name", "stop_lat", "stop_lon"}, std::move(table)))
      .notices;
}

std::vector<Notice> transfers(std::uint64_t n) {
  std::vector<k1::CsvRow> table;
  for (std::uint64_t i = 0; i < n; ++i) table.push_back({"S1", "S2", "4", "x"});
  return k2::validate_transfers(
             k2_testing::make_table("transfers.txt",
                                    {"from_stop_id", "to_stop_id", "transfer_type", "min_transfer_time"},
                                    std::move(table)))
      .notices;
}

std::vector<Notice> translations(std::uint64_t n) {
  std::vector<k1::CsvRow> table;
  for (std::uint64_t i = 0; i < n; ++i) table.push_back({"stop", "stop_name", "en", "Centre", "S1"});
  return k2::validate_translations(
             k2_testing::make_table("translations.txt",
                                    {"table_name", "field_name", "language", "translation", "record_id"},
                                    std::move(table)),
             GtfsJpProfile::Auto, false)
      .notices;
}

// `n` rows of `file`, each `row`.
k2::common::TableRef table_of(const std::string& file, std::vector<std::string> header, const k1::CsvRow& row,
                              std::uint64_t n) {
  return k2_testing::make_table(file, std::move(header), std::vector<k1::CsvRow>(n, row));
}

std::vector<Notice> frequencies(std::uint64_t n) {
  return k2::validate_frequencies(table_of("frequencies.txt",
                                           {"trip_id", "start_time", "end_time", "headway_secs", "exact_times"},
                                           {"X", "08:00:00", "09:00:00", "600", "7"}, n))
      .notices;
}

std::vector<Notice> pathways(std::uint64_t n) {
  return k2::validate_pathways(table_of("pathways.txt",
                                        {"pathway_id", "from_stop_id", "to_stop_id", "pathway_mode", "is_bidirectional",
                                         "traversal_time"},
                                        {"W", "S1", "S2", "1", "0", "0"}, n))
      .notices;
}

// `n` pathways each of an id of its own whose traversal time is zero, then `bad` more whose traversal time is no
// number.
std::vector<Notice> pathways_each(std::uint64_t n, std::uint64_t bad) {
  std::vector<k1::CsvRow> table;
  for (std::uint64_t i = 0; i < n + bad; ++i) {
    table.push_back({"W" + std::to_string(i), "S1", "S2", "1", "0", i < n ? "0" : "x"});
  }
  return k2::validate_pathways(k2_testing::make_table("pathways.txt",
                                                      {"pathway_id", "from_stop_id", "to_stop_id", "pathway_mode",
                                                       "is_bidirectional", "traversal_time"},
                                                      std::move(table)))
      .notices;
}

std::vector<Notice> stop_urls(std::uint64_t n) {
  return k2::validate_stops(table_of("stops.txt", {"stop_id", "stop_name", "stop_lat", "stop_lon", "stop_url"},
                                     {"P", "Yer", "10", "20", "nope"}, n))
      .notices;
}

constexpr std::uint64_t kPast = 500;

}  // namespace

TEST(CapFolding, FindingsOfOneClassPastTheCapAreFoldedNotBuilt) {
  struct Case {
    const char* what;
    std::string rule;
    std::function<std::vector<Notice>()> run;
    std::uint64_t findings;
    std::uint64_t built;        // the cap, and at most one built past it to stand for the rest of its class
    std::uint64_t records = 0;  // findings past the cap kept as records instead
  };
  const std::vector<Case> cases = {
      {"exception types of one service", "CLD_003",
       [] { return calendar_dates(rows("WD,20260105,9\n", kNoticeCap + kPast)); }, kNoticeCap + kPast, kNoticeCap, 1},
      {"exception types each of its own service", "CLD_003",
       [] { return calendar_dates(rows("S#,20260105,9\n", kNoticeCap + kPast)); }, kNoticeCap + kPast, kNoticeCap,
       kPast},
      {"directions each of its own trip", "TRP_005", [] { return trips(rows("R1,WD,X#,7\n", kNoticeCap + kPast)); },
       kNoticeCap + kPast, kNoticeCap, kPast},
      {"directions of one repeated trip id", "TRP_005",
       [] { return trips(rows("R1,WD,X#,7\n", kNoticeCap) + rows("R1,WD,X1,7\n", kPast)); }, kNoticeCap + kPast,
       kNoticeCap, 1},
      {"directions of trips without id", "TRP_005",
       [] { return trips(rows("R1,WD,X#,7\n", kNoticeCap) + rows("R1,WD,,7\n", kPast)); }, kNoticeCap + kPast,
       kNoticeCap, 1},
      {"latitudes of one stop id", "STP_004", [] { return stops(kNoticeCap + kPast, "P"); }, kNoticeCap + kPast,
       kNoticeCap, 1},
      {"longitudes of one stop id", "STP_005", [] { return stops(kNoticeCap + kPast, "P"); }, kNoticeCap + kPast,
       kNoticeCap, 1},
      {"latitudes each of its own stop", "STP_004", [] { return stops_each(kNoticeCap + kPast); }, kNoticeCap + kPast,
       kNoticeCap, kPast},
      {"longitudes each of its own stop", "STP_005", [] { return stops_each(kNoticeCap + kPast); }, kNoticeCap + kPast,
       kNoticeCap, kPast},
      {"minimum times of one stop pair", "TRF_005", [] { return transfers(kNoticeCap + kPast); }, kNoticeCap + kPast,
       kNoticeCap},
      {"in-seat transfers of one type", "GGL_001", [] { return transfers(kNoticeCap + kPast); }, kNoticeCap + kPast,
       kNoticeCap},
      {"unsupported tables of one name", "TRN_001", [] { return translations(kNoticeCap + kPast); }, kNoticeCap + kPast,
       kNoticeCap},
      {"exact times of one trip", "FRQ_007", [] { return frequencies(kNoticeCap + kPast); }, kNoticeCap + kPast,
       kNoticeCap, 1},
      {"traversal times of one pathway", "PTH_007", [] { return pathways(kNoticeCap + kPast); }, kNoticeCap + kPast,
       kNoticeCap, 1},
      // The first past the cap of the other remediation is built to hold the rest of its kind.
      {"traversal times each of its own pathway", "PTH_007", [] { return pathways_each(kNoticeCap, 2 * kPast); },
       kNoticeCap + 2 * kPast, kNoticeCap + 1, 2 * kPast - 1},
      {"URLs of one stop id", "STP_042", [] { return stop_urls(kNoticeCap + kPast); }, kNoticeCap + kPast, kNoticeCap,
       1},
  };
  for (const Case& c : cases) {
    std::uint64_t findings = 0;
    std::uint64_t built = 0;
    std::uint64_t records = 0;
    for (const Notice& n : c.run()) {
      if (n.rule_id != c.rule) continue;
      ++built;
      findings += 1 + n.folded;
      if (!n.folded_findings) continue;
      for (const FoldedFinding& f : *n.folded_findings) {
        ++records;
        findings += 1 + f.folded;
      }
    }
    EXPECT_EQ(findings, c.findings) << c.what;
    EXPECT_EQ(built, c.built) << c.what;
    EXPECT_EQ(records, c.records) << c.what;
  }
}

// A record keeps what the aggregation pass reads of the finding it replaces: entity, scope key and line.
TEST(CapFolding, RecordsPastTheCapKeepTheirEntityAndLine) {
  struct Case {
    const char* what;
    std::string rule;
    std::function<std::vector<Notice>()> run;
    EntityType type;
    std::string last_id;  // of the last finding, on the last line
  };
  const std::vector<Case> cases = {
      {"a service of its own", "CLD_003", [] { return calendar_dates(rows("S#,20260105,9\n", kNoticeCap + kPast)); },
       EntityType::Service, "S" + std::to_string(kNoticeCap + kPast - 1)},
      {"a trip of its own", "TRP_005", [] { return trips(rows("R1,WD,X#,7\n", kNoticeCap + kPast)); }, EntityType::Trip,
       "X" + std::to_string(kNoticeCap + kPast - 1)},
      {"a stop of its own", "STP_004", [] { return stops_each(kNoticeCap + kPast); }, EntityType::Stop,
       "P" + std::to_string(kNoticeCap + kPast - 1)},
  };
  for (const Case& c : cases) {
    const std::vector<Notice> notices = c.run();
    const Notice* holder = nullptr;
    for (const Notice& n : notices) {
      if (n.rule_id == c.rule && n.folded_findings) holder = &n;
    }
    ASSERT_NE(holder, nullptr) << c.what;
    const FoldedFinding& last = holder->folded_findings->back();
    EXPECT_EQ(last.entity_type, c.type) << c.what;
    EXPECT_EQ(last.entity_id, c.last_id) << c.what;
    EXPECT_EQ(last.scope_key(), std::optional<std::string_view>(holder->scope_key))
        << c.what;                                           // neither rule has key columns
    EXPECT_EQ(last.line, kNoticeCap + kPast + 1) << c.what;  // after the header
    EXPECT_EQ(last.folded, 0u) << c.what;
  }
}

// A padded coordinate is built only to read its whitespace flag; under the cap too it is then kept as a record on
// the first built with the same flag, and the built ones keep the numbers they had when every one was built.
TEST(CapFolding, PaddedCoordinatesAreRecordsOnTheFirstOfTheirFlag) {
  auto stp_004 = [](const std::vector<std::string>& latitudes) {
    std::vector<k1::CsvRow> table;
    for (std::size_t i = 0; i < latitudes.size(); ++i) {
      table.push_back({"P" + std::to_string(i), "Yer", latitudes[i], "20"});
    }
    const std::vector<std::string> header = {"stop_id", "stop_name", "stop_lat", "stop_lon"};
    std::vector<Notice> out;
    for (Notice& n : k2::validate_stops(k2_testing::make_table("stops.txt", header, std::move(table))).notices) {
      if (n.rule_id == "STP_004") out.push_back(std::move(n));
    }
    return out;
  };
  // P0: padding alone made it; P1: padded, and no number either.
  const std::vector<Notice> notices = stp_004({" 41.0 ", " x ", " 42.0", " y", "abc"});
  ASSERT_EQ(notices.size(), 3u);
  struct Expected {
    std::string stop;
    bool derived;
    std::vector<std::pair<std::string, std::uint64_t>> records;  // stop, line
  };
  const std::vector<Expected> expected = {
      {"P0", true, {{"P2", 4}}},
      {"P1", false, {{"P3", 5}}},
      {"P4", false, {}},
  };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const Notice& n = notices[i];
    const Expected& e = expected[i];
    EXPECT_EQ(n.entity_id, e.stop);
    EXPECT_EQ(n.whitespace_derived, e.derived) << e.stop;
    std::vector<std::pair<std::string, std::uint64_t>> records;
    if (n.folded_findings) {
      for (const FoldedFinding& f : *n.folded_findings) {
        EXPECT_EQ(f.whitespace_derived, e.derived) << e.stop;
        EXPECT_EQ(f.scope_key(), std::optional<std::string_view>(n.scope_key)) << e.stop;
        records.emplace_back(f.entity_id.value_or(""), f.line.value_or(0));
      }
    }
    EXPECT_EQ(records, e.records) << e.stop;
  }
  // With no record before it, the last finding has the number it has here.
  EXPECT_EQ(notices.back().id, stp_004({" 41.0 ", " x ", "a", "b", "abc"}).back().id);
}
