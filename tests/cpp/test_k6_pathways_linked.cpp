// Pathway reachability and walking speeds; trip continuations whose calendars collide.
#include <gtest/gtest.h>

#include <array>

#include "k6_analytics/tasks.hpp"
#include "k6_service_testing.hpp"
#include "turkish_report.hpp"

namespace {

using namespace quellard;
using namespace k6_service_testing;
using Strings = std::vector<std::string>;

// The graph is built at the moment of the call, so a test must add its stops and pathways first.
// The non-const reference is needed because building changes the feed fixture.
std::vector<Notice> run_pathways(ServiceFeed& f) {
  f.build_pathway_graph();
  return k6::pathway_analytics(f.feed, f.derived);
}

// rule entity file: one line per notice.
Strings where(const std::vector<Notice>& notices) {
  // The order of the notices is kept, so comparing the result with an expected list checks their
  // order as well as their content.
  Strings out;
  for (const Notice& n : notices) out.push_back(n.rule_id + " " + opt(n.entity_id) + " " + opt(n.file));
  return out;
}

// Station ST with entrance E and platform P.
ServiceFeed station() {
  // E and P start out unconnected; each test adds the pathways that decide whether P is reached.
  ServiceFeed f;
  f.stop("ST", 1u);
  f.stop("E", 2u, "ST");
  f.stop("P", 0u, "ST");
  return f;
}

// Both fields are overwritten, so std::nullopt stands for a measure the feed does not give.
void measures(k2::PathwayRecord& p, std::optional<double> slope, std::optional<double> width) {
  p.max_slope = slope;
  p.min_width = width;
}

// PTH_012 names a platform that no entrance reaches, PTH_013 a station without a step-free route
// from an entrance to a platform. Direction matters: with W1 running from P to E nothing leads out
// of E, so both rules fire, while the same row marked as two-way raises neither.
TEST(K6Pathways, Reachability) {
  struct Case {
    const char* what;
    std::function<void(ServiceFeed&)> build;
    Strings found;
  };
  const std::vector<Case> cases = {
      {"one step-free pathway from the entrance",
       [](ServiceFeed& f) { measures(f.pathway("W1", "E", "P"), 0.05, 1.2); },
       {}},
      {"the same pathway the other way",
       [](ServiceFeed& f) { measures(f.pathway("W1", "P", "E"), 0.05, 1.2); },
       {"PTH_012 P pathways.txt", "PTH_013 ST pathways.txt"}},
      {"the other way, both directions",
       [](ServiceFeed& f) { measures(f.pathway("W1", "P", "E", true), 0.05, 1.2); },
       {}},
      {"through a generic node",
       [](ServiceFeed& f) {
         // W2 is written from P to N, so the walk E, N, P works only because the row is two-way.
         // Neither pathway has measures, and the route still counts as step-free.
         f.stop("N", 3u, "ST");
         f.pathway("W1", "E", "N", true);
         f.pathway("W2", "P", "N", true);
       },
       {}},
      {"through a stop of another station",
       [](ServiceFeed& f) {
         // X has no parent station, yet the walk passes through it: the search follows edges and
         // is not confined to children of ST.
         f.stop("X", 3u);
         f.pathway("W1", "E", "X");
         f.pathway("W2", "X", "P");
       },
       {}},
      {"a boarding area of the platform is reached",
       [](ServiceFeed& f) {
         // P has no pathway of its own here; only its child BA is reached. That is enough for P
         // and for the step-free route, whereas P2 in the last case, also without pathways, is
         // reported.
         f.stop("BA", 4u, "P");
         f.pathway("W1", "E", "BA");
       },
       {}},
      {"children only at the end of one-way pathways",
       [](ServiceFeed& f) {
         // Both edges leave Y, so neither E nor P has an outgoing edge. Such a station is passed
         // over, although E cannot reach P.
         f.stop("Y", 3u);
         f.pathway("W1", "Y", "P");
         f.pathway("W2", "Y", "E");
       },
       {}},
      {"no step-free pathway",
       [](ServiceFeed& f) { measures(f.pathway("W1", "E", "P"), 0.1, std::nullopt); },
       {"PTH_013 ST pathways.txt"}},
      {"an unreachable platform beside a step-free one",
       [](ServiceFeed& f) {
         // P2 has no location type and is still treated as a platform. P3 has an edge, but it
         // leads away to E. PTH_013 stays silent because W1 gives the station one step-free route,
         // and one is enough.
         f.stop("P2", std::nullopt, "ST");
         f.stop("P3", 0u, "ST");
         f.pathway("W1", "E", "P");
         f.pathway("W2", "P3", "E");
       },
       {"PTH_012 P2 pathways.txt", "PTH_012 P3 pathways.txt"}},
  };
  for (const Case& c : cases) {
    // Each case gets a fresh station, so pathways from one case cannot connect stops in the next.
    ServiceFeed f = station();
    c.build(f);
    EXPECT_EQ(where(run_pathways(f)), c.found) << c.what;
  }
}

TEST(K6Pathways, StationsLeftAlone) {
  ServiceFeed no_pathways = station();
  EXPECT_TRUE(run_pathways(no_pathways).empty());

  // Entrances but no platform-like child.
  ServiceFeed no_platform;
  no_platform.stop("ST", 1u);
  no_platform.stop("E", 2u, "ST");
  no_platform.stop("N", 3u, "ST");
  no_platform.pathway("W1", "E", "N");
  EXPECT_TRUE(run_pathways(no_platform).empty());

  // No entrance: only platforms that edges leave, in the stops file's order.
  ServiceFeed no_entrance;
  // Without an entrance there is nowhere to start a walk, so PTH_012 refers to stops.txt instead
  // of pathways.txt, and PTH_013 does not appear. P2 is only the end of W1 and is left out.
  no_entrance.stop("ST", 1u);
  no_entrance.stop("P1", 0u, " ST ");  // the parent cell is read trimmed
  no_entrance.stop("P2", 0u, "ST");
  no_entrance.pathway("W1", "P1", "P2");
  const std::vector<Notice> found = run_pathways(no_entrance);
  // The assertion stops the test on a mismatch, because found[0] is read right after it.
  ASSERT_EQ(where(found), Strings{"PTH_012 P1 stops.txt"});
  EXPECT_EQ(found[0].message,
            "Platform 'P1' (istasyon 'ST') pathway ağında tanımlanmış ama istasyonda "
            "location_type=2 entrance yok.");
  EXPECT_EQ(turkish_remedy(found[0]),
            "İstasyona giriş noktası (location_type=2) ekleyin ve pathway bağlantılarını tamamlayın.");
  EXPECT_EQ(found[0].entity_type, EntityType::Stop);

  // A station listed twice is examined twice.
  ServiceFeed twice = station();
  twice.stop("ST", 1u);
  measures(twice.pathway("W1", "P", "E"), 0.05, 1.2);
  // The alternating ids show that notices are grouped by station row, not by rule.
  EXPECT_EQ(rule_ids(run_pathways(twice)), (Strings{"PTH_012", "PTH_013", "PTH_012", "PTH_013"}));
}

// Both limits are inclusive, and slope is judged by its size: -0.08 passes and -0.09 fails. A
// missing value passes, but NaN fails, so a measure has to satisfy the limit; merely not exceeding
// it would let NaN through, since comparisons with NaN are false.
TEST(K6Pathways, StepFreeMeasures) {
  struct Case {
    std::optional<double> slope, width;
    bool step_free;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<Case> cases = {
      {0.08, 0.9, true},   {-0.08, std::nullopt, true}, {std::nullopt, std::nullopt, true},
      {-0.09, 1.0, false}, {0.081, 1.0, false},         {0.0, 0.89, false},
      {nan, 1.0, false},   {0.0, nan, false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    ServiceFeed f = station();
    k2::PathwayRecord& p = f.pathway("W1", "E", "P");
    measures(p, cases[i].slope, cases[i].width);
    p.pathway_mode = 2u;  // stairs: the mode plays no part
    // W1 leads from E to P in every case, so PTH_012 cannot arise and any notice at all means
    // PTH_013.
    const bool pth_013 = !run_pathways(f).empty();
    EXPECT_EQ(pth_013, !cases[i].step_free) << "case " << i;
  }
  ServiceFeed f = station();
  measures(f.pathway("W1", "E", "P"), 0.2, std::nullopt);
  const Notice n = run_pathways(f).at(0);
  // The observed text is fixed: it names both limits although only the slope, 0.2, breaks one and
  // the width is absent.
  EXPECT_EQ(n.observed_value, "max_slope > 8% or min_width < 0.9m");
  EXPECT_EQ(n.expected_value, "max_slope ≤ 8% ve min_width ≥ 0.9m olan en az 1 path");
  EXPECT_EQ(n.message,
            "İstasyon 'ST' — entrance'tan platforma tekerlekli sandalye ile erişilebilir pathway rotası "
            "yok (tüm pathlarda max_slope > 8% veya min_width < 0.9m).");
  EXPECT_EQ(turkish_remedy(n),
            "Accessibility koşullarını (max_slope ≤ 0.08, min_width ≥ 0.9) sağlayan bir "
            "entrance-to-platform rotası oluşturun.");
}

TEST(K6Pathways, UnreachableTexts) {
  ServiceFeed f = station();
  f.pathway("W1", "P", "E");
  // This feed yields PTH_012 and then PTH_013; index 0 picks the unreachable platform.
  const Notice n = run_pathways(f).at(0);
  EXPECT_EQ(n.message,
            "Platform 'P' (istasyon 'ST') hiçbir entrance'tan (location_type=2) pathway graph üzerinden "
            "ulaşılamıyor.");
  EXPECT_EQ(turkish_remedy(n), "Entrance ile bu platform arasındaki pathway bağlantılarını tamamlayın.");
  EXPECT_FALSE(n.line || n.field || n.observed_value || n.details);
}

TEST(K6Pathways, WalkingSpeeds) {
  struct Case {
    std::string id;
    std::optional<double> length;
    std::optional<std::uint32_t> time;
    std::string observed;  // empty: no notice
  };
  // Speed is length divided by time and must exceed 3 m/s to be reported: 100 / 30 = 3.33 is, 90 /
  // 30 = 3 exactly is not. A zero time gives no notice, nor does a negative length. The row with
  // an empty id is skipped even at 100 m/s.
  const std::vector<Case> cases = {
      {"P1", 100.0, 30u, "3.33 m/s (100m / 30s)"},
      {"P2", 90.0, 30u, ""},
      {"P3", 12.5, 2u, "6.25 m/s (12.5m / 2s)"},
      {"P4", 100.0, 0u, ""},
      {"P5", 0.0, 1u, ""},
      {"P6", -100.0, 1u, ""},
      {"", 100.0, 1u, ""},
      {"P7", std::nullopt, 1u, ""},
      {"P8", 100.0, std::nullopt, ""},
  };
  ServiceFeed f;
  Strings expected;
  for (const Case& c : cases) {
    // The stop ids are empty because the speed check needs only the pathway row itself, and
    // without stations no other pathway rule can add notices.
    k2::PathwayRecord& p = f.pathway(c.id, "", "");
    p.length = c.length;
    p.traversal_time = c.time;
    // The line number is taken from the record, so the expectation follows whatever numbering the
    // fixture gives.
    if (!c.observed.empty()) expected.push_back(c.id + " " + c.observed + " line " + std::to_string(p.line));
  }
  Strings got;
  const std::vector<Notice> found = run_pathways(f);
  for (const Notice& n : found)
    got.push_back(*n.entity_id + " " + *n.observed_value + " line " + std::to_string(*n.line));
  EXPECT_EQ(got, expected);
  ASSERT_FALSE(found.empty());
  EXPECT_EQ(found[0].message,
            "pathway_id 'P1' length=100m ve traversal_time=30s'den türetilen hız 3.33 m/s — makul sınır 3 m/s.");
  EXPECT_EQ(turkish_remedy(found[0]), "traversal_time ve length değerlerini gerçekçi olarak güncelleyin.");
  EXPECT_EQ(found[0].field, "traversal_time|length");
  EXPECT_EQ(found[0].expected_value, "≤ 3 m/s");
  EXPECT_EQ(found[0].entity_type, EntityType::Pathway);
}

TEST(K6Pathways, SpeedsComeAfterTheStations) {
  ServiceFeed f = station();
  k2::PathwayRecord& p = f.pathway("W1", "P", "E");
  // 100 m in 10 s is 10 m/s, so the one pathway breaks the speed rule as well as both station
  // rules.
  p.length = 100.0;
  p.traversal_time = 10u;
  EXPECT_EQ(rule_ids(run_pathways(f)), (Strings{"PTH_012", "PTH_013", "PTH_015"}));
}

// Trip T1 continues into the listed trips (or, backwards, is continued into); services and their dates.
ServiceFeed continuations() {
  ServiceFeed f;
  f.trip("T1", {.service = "WK"});
  f.trip("T2", {.service = "WK"});
  f.trip("T3", {.service = "SA"});
  f.trip("T4", {.service = "SU"});
  f.trip("T5");  // no service
  // WK and SA share only 20260307, while SU meets neither. T2 and T3 therefore conflict, and T2
  // and T4 do not.
  f.runs("WK", {20260302, 20260307});
  f.runs("SA", {20260307, 20260314});
  f.runs("SU", {20260308});
  return f;
}

std::vector<Notice> run_linked(const ServiceFeed& f) { return k6::linked_trips(f.feed, f.derived); }

// One trip continued by, or continuing, two trips whose calendars share a day.
TEST(K6LinkedTrips, OneIntoManyAndManyIntoOne) {
  struct Case {
    struct Row {
      const char* from;
      const char* to;
      std::uint32_t type;
    };
    std::array<Row, 2> transfers;  // on lines 2 and 3
    const char* summary;
    // The line belongs to the trip named second in the summary, here T3.
    std::uint64_t line;
    const char* field;
    const char* message;
    const char* remediation;
  };
  const Case cases[] = {
      {{{{"T1", "T2", 4}, {"T1", "T3", 5}}},
       "TRF_022 T1 T2 (WK) / T3 (SA)",
       3,
       "to_trip_id",
       "'T1' seferi birden çok sefere bağlanıyor ama devam seferlerinin takvimleri çelişiyor: 'T2' → WK, 'T3' → SA; "
       "ikisi de 20260307 günü aktif.",
       "1-to-n devamlılıkta tüm to_trip_id seferleri aynı service_id'yi kullanmalıdır. Bunlar ayrı devamlılıklarsa "
       "takvimleri hiçbir günde çakışmamalıdır."},
      {{{{"T2", "T1", 4}, {"T3", "T1", 4}}},
       "TRF_023 T1 T2 (WK) / T3 (SA)",
       3,
       "from_trip_id",
       "'T1' seferine birden çok sefer bağlanıyor ama gelen seferlerin takvimleri çelişiyor: 'T2' → WK, 'T3' → SA; "
       "ikisi de 20260307 günü aktif.",
       "n-to-1 devamlılıkta tüm from_trip_id seferleri aynı service_id'yi kullanmalıdır. Bunlar ayrı "
       "devamlılıklarsa takvimleri hiçbir günde çakışmamalıdır."},
  };
  for (const Case& c : cases) {
    ServiceFeed f = continuations();
    for (const auto& [from, to, type] : c.transfers) f.transfer(from, to, type);
    const std::vector<Notice> found = run_linked(f);
    // Exactly one notice is expected: T2 and T3 each have a single link, so the opposite rule has
    // nothing to compare.
    ASSERT_EQ(summaries(found), Strings{c.summary});
    const Notice& n = found[0];
    EXPECT_EQ(n.line, c.line) << c.summary;
    EXPECT_EQ(n.field, c.field);
    EXPECT_EQ(n.file, "transfers.txt");
    EXPECT_EQ(n.entity_type, EntityType::Trip);
    EXPECT_EQ(n.message, c.message);
    EXPECT_EQ(turkish_remedy(n), c.remediation);
  }
}

TEST(K6LinkedTrips, RowsThatTakeNoPart) {
  struct Case {
    const char* what;
    std::optional<std::string> from, to;
    std::optional<std::uint32_t> type;
  };
  const std::vector<Case> cases = {
      {"transfer type 3", "T1", "T3", 3u},
      {"no transfer type", "T1", "T3", std::nullopt},
      {"no to_trip_id", "T1", std::nullopt, 4u},
      {"no from_trip_id", std::nullopt, "T3", 4u},
      {"equal trips", "T1", "T1", 4u},
      {"an unknown trip", "T1", "T9", 4u},
      {"a trip without service", "T1", "T5", 4u},
  };
  for (const Case& c : cases) {
    ServiceFeed f = continuations();
    // This valid link to T2 on WK is the partner for the tested row. If a row naming T3 were
    // wrongly counted, the two would clash on 20260307.
    f.transfer("T1", "T2", 4u);
    f.transfer(c.from, c.to, c.type);
    f.runs("", {20260302});  // a service under the empty id does not make T5 one
    EXPECT_TRUE(run_linked(f).empty()) << c.what;
  }
  // Calendars that never meet, one service for all, and a service the calendar lacks.
  for (auto [first, second] : {std::pair("T2", "T4"), std::pair("T1", "T2")}) {
    ServiceFeed f = continuations();
    f.transfer("T9", first, 4u);
    // T9 is added after a transfer already names it, so row order between the two does not matter.
    f.trip("T9", {.service = "X"});
    f.transfer("T9", second, 4u);
    EXPECT_TRUE(run_linked(f).empty()) << first << second;
  }
  ServiceFeed missing = continuations();
  missing.trip("T6", {.service = "GONE"});
  missing.transfer("T1", "T2", 4u);
  missing.transfer("T1", "T6", 4u);
  EXPECT_TRUE(run_linked(missing).empty());
}

// Pairs are tried in ascending order, not in row order, and only the first conflict is reported.
// TA shares no date with TB or TC, so TB and TC, both active on 20260305, are named. The repeated
// TC row adds no second entry.
TEST(K6LinkedTrips, FirstConflictingPair) {
  ServiceFeed f;
  f.trip("T", {.service = "X"});
  f.trip("TA", {.service = "SA"});
  f.trip("TB", {.service = "SB"});
  f.trip("TC", {.service = "SC"});
  f.runs("SA", {20260301});
  f.runs("SB", {20260305});
  f.runs("SC", {20260312, 20260305});
  f.transfer("T", "TC", 4u);  // line 2
  f.transfer("T", "TB", 4u);  // line 3
  f.transfer("T", "TA", 4u);  // line 4
  f.transfer("T", "TC", 4u);  // line 5: the same continuation again
  EXPECT_EQ(summaries(run_linked(f)), Strings{"TRF_022 T TB (SB) / TC (SC)"});
  EXPECT_NE(run_linked(f)[0].message.find("ikisi de 20260305 günü"), std::string::npos);
  EXPECT_EQ(run_linked(f)[0].line, 2u);  // TC's smallest line
  // With 20260312 added, TA meets TC, and that pair comes before TB and TC. The calendar is edited
  // in place, and the next run picks up the change.
  f.derived.calendar_bitmap["SA"].insert(20260312);
  EXPECT_EQ(summaries(run_linked(f)), Strings{"TRF_022 T TA (SA) / TC (SC)"});
}

TEST(K6LinkedTrips, KeysInByteOrder) {
  ServiceFeed f = continuations();
  // T10 sorts before T9 because '1' precedes '9', although T9 is added first. T2 and T3 are each
  // continued from both trips, but these share service X, so TRF_023 stays silent.
  for (const char* from : {"T9", "T10"}) {
    f.trip(from, {.service = "X"});
    f.transfer(from, "T2", 4u);
    f.transfer(from, "T3", 4u);
  }
  EXPECT_EQ(summaries(run_linked(f)), (Strings{"TRF_022 T10 T2 (WK) / T3 (SA)", "TRF_022 T9 T2 (WK) / T3 (SA)"}));
}

TEST(K6LinkedTrips, NoTripWithService) {
  ServiceFeed f;
  f.trip("T1");
  f.trip("T2");
  f.transfer("T1", "T2", 4u);
  EXPECT_TRUE(run_linked(f).empty());
}

}  // namespace
