// The data-quality task: its gates and step order, and each feed-level finding.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>

#include "k6_analytics/quality/feed_checks.hpp"
#include "k6_analytics/tasks.hpp"
#include "k6_quality_feed.hpp"
#include "notice_count.hpp"

using namespace quellard;
using namespace quellard::testing;

namespace {

// Default for DqRun::present. Every file counts as present until a test erases a name, so checks
// for absent files stay quiet in tests that are about something else.
const std::set<std::string> kAllFiles = {"agency.txt",
                                         "stops.txt",
                                         "routes.txt",
                                         "trips.txt",
                                         "stop_times.txt",
                                         "calendar.txt",
                                         "calendar_dates.txt",
                                         "feed_info.txt",
                                         "shapes.txt",
                                         "attributions.txt",
                                         "route_networks.txt",
                                         "fare_leg_rules.txt",
                                         "fare_leg_join_rules.txt",
                                         "fare_transfer_rules.txt",
                                         "location_groups.txt",
                                         "location_group_stops.txt",
                                         "stop_areas.txt",
                                         "fare_rules.txt"};

// Runs the whole task on one feed under adjustable conditions. A test changes only the fields it
// cares about and then calls the object. The call is const and builds its arguments afresh each
// time, so one DqRun can be called again after a field or the feed has changed.
struct DqRun {
  ValidationConfig config;
  // A date as yyyymmdd, where 0 stands for no known day. Findings that compare with today, such as
  // FIN_010, FIN_016 and FIN_018, then stay out, while those on a window's own length still come.
  std::uint32_t today = 0;
  std::set<std::string> present = kAllFiles;
  // Independent of present: a file may be listed in both, which makes it present but unusable.
  // Checks that read such a file are skipped even when the feed still holds its records.
  std::vector<std::string> unavailable;
  bool present_known = true;

  std::vector<Notice> operator()(const QualityFeed& f) const {
    // The availability object points at this object's own set, so it must not outlive the call. A
    // null pointer says that the present files are unknown, which differs from an empty set.
    const FileAvailability a{unavailable, present_known ? &present : nullptr};
    return k6::data_quality(f.feed, f.derived, config, today, a);
  }
};

// Keeps the order and repeats of the notices, so comparing the result with a list checks the order
// of the steps as well as their findings.
std::vector<std::string> rules(const std::vector<Notice>& notices) {
  std::vector<std::string> out;
  for (const Notice& n : notices) out.push_back(n.rule_id);
  return out;
}

// Builds a feed_info row from yyyymmdd numbers. An empty optional leaves that date unset, and a
// row built without email and url has no contact, which raises FIN_018 as soon as today is known.
k2::FeedInfoRecord feed_info(std::optional<std::uint32_t> start, std::optional<std::uint32_t> end,
                             Opt email = std::nullopt, Opt url = std::nullopt) {
  auto date = [](std::optional<std::uint32_t> v) -> std::optional<k2::GtfsDate> {
    if (!v) return std::nullopt;
    return gtfs_date(*v);
  };
  k2::FeedInfoRecord r;
  r.feed_start_date = date(start);
  r.feed_end_date = date(end);
  r.feed_contact_email = std::move(email);
  r.feed_contact_url = std::move(url);
  return r;
}

TEST(DataQuality, PublishingUrl) {
  struct Case {
    const char* url;
    bool reported;
  };
  // Only the path decides, without regard to case. The query and fragment are cut off first, so
  // f.zip?v=2#top passes and get.php?file=f.zip does not. In x#.zip?y the fragment starts at the
  // #, which leaves the path ending in x. The dot is required: "zip" is reported and ".zip" is
  // not.
  const Case cases[] = {
      {"https://a.org/feed.zip", false},
      {"https://a.org/FEED.ZIP", false},
      {"https://a.org/f.zip?v=2#top", false},
      {"https://a.org/get.php?file=f.zip", true},
      {"https://a.org/x#.zip?y", true},
      {"zip", true},
      {".zip", false},
      {"https://a.org/feed", true},
  };
  for (const Case& c : cases) {
    DqRun run;
    run.config.source_url = c.url;
    const auto found = of_rule(run(QualityFeed()), "ARC_028");
    // Must be an ASSERT, because the lines below index found[0], which would be out of range if
    // the notice were missing.
    ASSERT_EQ(found.size(), c.reported ? 1u : 0u) << c.url;
    if (!c.reported) continue;
    EXPECT_EQ(found[0].observed_value, c.url);
    EXPECT_EQ(found[0].file, "source_url");
    EXPECT_EQ(found[0].expected_value, "kalıcı URL .../dosya.zip");
    EXPECT_EQ(found[0].message, std::string("GTFS yayın URL'si bir .zip dosya adıyla bitmiyor: '") + c.url + "'.");
  }
}

TEST(DataQuality, StopNameBestPractices) {
  struct Case {
    const char* name;
    const char* parent_name;  // nullptr: no parent
    bool generic;
    bool missing_parent;
  };
  // STP_040 looks for whole words in any case, with space, hyphen and underscore as separators:
  // "bus_stop" matches, "Stopover" and "Stop1" do not. "Station" is accepted as the last word
  // after a name, as in "Central Station", but not alone or further forward. STP_041 wants the
  // parent's name inside the child's, again in any case, so "CENTRAL STATION Platform 1" satisfies
  // it.
  const Case cases[] = {
      {"Main St Stop", nullptr, true, false},
      {"Bus-Stop 5", nullptr, true, false},
      {"bus_stop", nullptr, true, false},
      {"STATION", nullptr, true, false},
      {"Stopover Plaza", nullptr, false, false},
      {"Stop1", nullptr, false, false},
      {"Stationsplatz", nullptr, false, false},
      {"Central Station", nullptr, false, false},
      {"UNION STATION", nullptr, false, false},
      {"Central Station East", nullptr, true, false},
      {"Central Station Platform 1", "Central Station", true, false},
      {"Platform 1", "Central Station", false, true},
      {"CENTRAL STATION Platform 1", "Central Station", true, false},
  };
  for (const Case& c : cases) {
    QualityFeed f;
    StopSpec child{"C", c.name};
    if (c.parent_name) {
      f.stop({"P", c.parent_name});
      // The padding is deliberate: the reference must be trimmed before the lookup, or P would not
      // be found and the "Platform 1" case would lose its STP_041.
      child.parent_station = " P ";
    }
    f.stop(child);
    DqRun run;
    run.config.stop_name_best_practices = true;
    std::vector<Notice> out = run(f);
    std::vector<std::string> got;
    for (const Notice& n : out) {
      // Narrowed to the child stop and these two rules, so that findings on the parent or from
      // other steps cannot disturb the comparison.
      if (n.entity_id == "C" && (n.rule_id == "STP_040" || n.rule_id == "STP_041")) got.push_back(n.rule_id);
    }
    std::vector<std::string> want;
    if (c.generic) want.push_back("STP_040");
    if (c.missing_parent) want.push_back("STP_041");
    EXPECT_EQ(got, want) << c.name;
  }

  QualityFeed f;
  f.stop({"P", "Old name"}).stop({"P", "Merkez"});  // the later record names the parent
  f.stop({"C", "Platform 1", std::nullopt, std::nullopt, "P"});
  // Neither a stop that is its own parent nor the nameless child in the next row may add a
  // finding. Only C is left, which the size check of 1 relies on.
  f.stop({"SELF", "Anything", std::nullopt, std::nullopt, "SELF"});
  f.stop({"NONAME", std::nullopt, std::nullopt, std::nullopt, "P"});
  DqRun run;
  run.config.stop_name_best_practices = true;
  const auto found = of_rule(run(f), "STP_041");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].line, 4u);
  EXPECT_EQ(found[0].observed_value, "Platform 1");
  EXPECT_EQ(found[0].expected_value, "Merkez içermeli");
  EXPECT_EQ(found[0].message, "Alt durak 'Platform 1' adı üst istasyon 'Merkez' adını içermiyor.");

  // The name rules are opt-in, and they also fall silent when stops.txt is unusable, although the
  // records are still in the feed.
  run.config.stop_name_best_practices = false;
  EXPECT_TRUE(of_rule(run(f), "STP_041").empty());
  run.config.stop_name_best_practices = true;
  run.unavailable = {"stops.txt"};
  EXPECT_TRUE(of_rule(run(f), "STP_041").empty());
}

TEST(DataQuality, ActiveService) {
  struct Case {
    const char* what;
    std::uint32_t today;
    std::vector<std::pair<std::string, std::vector<std::uint32_t>>> calendar;
    bool reported;
  };
  // With a known day, a service counts as active if it has a date on or after today, so 20250101
  // itself is enough. Without a known day, a calendar entry is enough, even one with no dates. An
  // empty calendar is reported in both situations.
  const Case cases[] = {
      {"last date before today", 20250101, {{"S", {20241231}}}, true},
      {"a date on today", 20250101, {{"S", {20241231, 20250101}}}, false},
      {"no today, a service without dates", 0, {{"S", {}}}, false},
      {"no today, no calendar", 0, {}, true},
      {"today and no calendar", 20250101, {}, true},
  };
  for (const Case& c : cases) {
    QualityFeed f;
    // One trip is needed for the rule to run at all, since a feed without trips is not judged.
    f.trip({"T"});
    for (const auto& [service, dates] : c.calendar) {
      // Indexing creates the service's entry even when its date list is empty, which the "service
      // without dates" case depends on.
      auto& set = f.derived.calendar_bitmap[service];
      set.insert(dates.begin(), dates.end());
    }
    DqRun run;
    run.today = c.today;
    const auto found = of_rule(run(f), "DQ_005");
    ASSERT_EQ(found.size(), c.reported ? 1u : 0u) << c.what;
    if (c.reported) {
      EXPECT_EQ(found[0].file, "calendar.txt");
    }
  }
  QualityFeed f;
  f.trip({"T"});
  DqRun run;
  run.present.erase("calendar.txt");
  EXPECT_EQ(of_rule(run(f), "DQ_005").size(), 1u);  // calendar_dates.txt alone is a source
  // With calendar.txt absent and calendar_dates.txt unusable there is no source left to judge, so
  // the missing service is not reported.
  run.unavailable = {"calendar_dates.txt"};
  EXPECT_TRUE(of_rule(run(f), "DQ_005").empty());
  EXPECT_TRUE(of_rule(DqRun()(QualityFeed()), "DQ_005").empty());  // no trips
}

TEST(DataQuality, ShapeCoverage) {
  struct Case {
    int trips;
    int shapeless;
    int location_only;    // of the shapeless ones
    const char* percent;  // nullptr: no notice
  };
  // A notice needs more than 80 percent: 4 of 5 is exactly 80 and stays quiet, and 6 of 7 is 85.7,
  // shown as 86. Location-only trips leave both sides of the ratio. With 10 trips and 8 of them
  // location-only, 2 of 2 remain and give 100, not 20; with 3 of 3 location-only nothing remains
  // to judge.
  const Case cases[] = {{10, 9, 0, "90"}, {5, 4, 0, nullptr}, {10, 10, 8, "100"}, {3, 3, 3, nullptr}, {7, 6, 0, "86"}};
  for (const Case& c : cases) {
    QualityFeed f;
    for (int i = 0; i < c.trips; ++i) {
      const std::string id = "T" + std::to_string(i);
      f.trip({id, "R", "S", i < c.shapeless ? "" : "SH"});
      // These trips come from the front of the shapeless ones, so location_only must not exceed
      // shapeless in a case.
      if (i < c.location_only) {
        auto flex = std::make_unique<k2::StopTimeFlex>();
        flex->location_id = "L";
        // The flexible part is stored under the line number that the coming row will have, so it
        // must be read and filled in before rows() adds that row.
        f.feed.stop_times.flex_rows[f.next_stop_time_line] = std::move(flex);
        f.rows(id, {{std::nullopt}});
      }
    }
    const auto found = of_rule(DqRun()(f), "DQ_006");
    ASSERT_EQ(found.size(), c.percent ? 1u : 0u) << c.trips << "/" << c.shapeless;
    if (!c.percent) continue;
    EXPECT_EQ(found[0].observed_value, std::string(c.percent) + "%");
    EXPECT_EQ(found[0].expected_value, "≤ %80");
    EXPECT_EQ(found[0].message, std::string("Seferlerin %") + c.percent +
                                    "'ında shape_id eksik — harita gösterimi ve coğrafi analiz kısıtlı.");
  }
}

TEST(DataQuality, ContentMinimums) {
  struct Case {
    int trips;
    int stops;
    bool stop_times;
    std::vector<std::string> unavailable;
    std::vector<std::string> found;
  };
  // DQ_009 is trips without stop times, DQ_011 a feed with a single stop, and DQ_013 fewer than
  // three trips. An empty feed raises none of them. An unusable file silences the rules that
  // depend on it: without trips.txt all three are quiet, while losing stop_times.txt and stops.txt
  // still leaves DQ_013.
  const Case cases[] = {
      {2, 2, false, {}, {"DQ_009", "DQ_013"}},
      {3, 2, false, {}, {"DQ_009"}},
      {3, 1, true, {}, {"DQ_011"}},
      {1, 2, true, {}, {"DQ_013"}},
      {0, 0, false, {}, {}},
      {2, 1, false, {"stop_times.txt", "stops.txt"}, {"DQ_013"}},
      {2, 2, false, {"trips.txt"}, {}},
  };
  for (const Case& c : cases) {
    QualityFeed f;
    for (int i = 0; i < c.trips; ++i) f.trip({"T" + std::to_string(i), "R", "S", "SH"});
    for (int i = 0; i < c.stops; ++i) f.stop({"S" + std::to_string(i), "Durak " + std::to_string(i)});
    // The trip visits S0 twice so that the same call also works in the case with just one stop.
    if (c.stop_times) f.stops_of("T0", {"S0", "S0"});
    f.runs("S", {20990101});
    DqRun run;
    run.unavailable = c.unavailable;
    std::vector<std::string> got;
    for (const Notice& n : run(f)) {
      if (n.rule_id == "DQ_009" || n.rule_id == "DQ_011" || n.rule_id == "DQ_013") got.push_back(n.rule_id);
    }
    EXPECT_EQ(got, c.found) << c.trips << " trips, " << c.stops << " stops";
  }
  QualityFeed f;
  f.trip({"T1"}).trip({"T2"});
  const std::vector<Notice> out = DqRun()(f);
  EXPECT_EQ(of_rule(out, "DQ_013")[0].observed_value, "2");
  EXPECT_EQ(of_rule(out, "DQ_013")[0].message,
            "Feed'de yalnızca 2 sefer var — işlevsel transit veri için en az 3 sefer önerilir.");
  EXPECT_EQ(of_rule(out, "DQ_009")[0].observed_value, "0 stop_times kaydı");
}

TEST(DataQuality, RouteAgenciesDescriptionsAndUrls) {
  // The four routes differ in which cells are missing or blank. A cell of spaces counts as empty
  // for agency_id, route_desc and route_url alike. A route with an empty route_id still gets
  // RTS_025 but is left out of DQ_003 and DQ_004.
  QualityFeed f;
  f.route({"R1", "", "Ring", 3, std::nullopt, std::nullopt, " "});    // blank desc, no URL
  f.route({"R2", "2", std::nullopt, 3, "not a url", "  ", "Hat 2"});  // blank agency_id cell
  f.route({"", "X", std::nullopt, 3, std::nullopt, std::nullopt, std::nullopt});
  f.route({"R4", std::nullopt, std::nullopt, 3, " ", "A"});
  std::vector<Notice> out = DqRun()(f);

  // No agency records: RTS_025 for every route without agency_id, the empty route_id included.
  const auto agency = of_rule(out, "RTS_025");
  ASSERT_EQ(agency.size(), 3u);
  EXPECT_EQ(agency[0].entity_id, "R1");
  EXPECT_EQ(agency[0].message,
            "'R1' hattında agency_id boş — önerilen alan; tek işletici olsa bile doldurulması iyi uygulamadır.");
  EXPECT_EQ(agency[1].entity_id, "R2");
  EXPECT_EQ(agency[2].entity_id, "");
  // Third route after the header line. With an empty entity_id, the line number is what identifies
  // the row.
  EXPECT_EQ(agency[2].line, 4u);

  const auto desc = of_rule(out, "DQ_003");
  ASSERT_EQ(desc.size(), 2u);
  // The name in brackets is the long name here because the short one is blank. R4 has neither, so
  // its id is repeated as "(R4)".
  EXPECT_EQ(desc[0].message, "'R1' (Ring) hattında route_desc alanı boş; kullanıcılar hat hakkında ek bilgi alamıyor.");
  EXPECT_EQ(desc[0].observed_value, "R1");
  EXPECT_EQ(desc[1].entity_id, "R4");
  EXPECT_EQ(desc[1].message, "'R4' (R4) hattında route_desc alanı boş; kullanıcılar hat hakkında ek bilgi alamıyor.");

  const auto url = of_rule(out, "DQ_004");
  ASSERT_EQ(url.size(), 2u);  // R2's malformed URL is present
  EXPECT_EQ(url[0].entity_id, "R1");
  EXPECT_EQ(url[1].entity_id, "R4");
  EXPECT_EQ(url[1].message, "'R4' (R4) hattında route_url alanı boş; yolcular hat web sayfasına yönlendirilemiyor.");

  // Three agencies: neither rule; six and no route with agency_id: DQ_012 once.
  for (int i = 0; i < 3; ++i) f.agency("A" + std::to_string(i));
  out = DqRun()(f);
  EXPECT_TRUE(of_rule(out, "RTS_025").empty());
  EXPECT_TRUE(of_rule(out, "DQ_012").empty());
  for (int i = 3; i < 6; ++i) f.agency("A" + std::to_string(i));
  EXPECT_TRUE(of_rule(DqRun()(f), "DQ_012").empty());  // R4 names an agency
  // R4 holds the only real agency_id. Once it is gone no route names an agency, which is the
  // condition for DQ_012 with this many agencies.
  f.feed.routes[3].agency_id = std::nullopt;
  f.feed.routes[1].agency_id = std::nullopt;
  out = DqRun()(f);
  ASSERT_EQ(of_rule(out, "DQ_012").size(), 1u);
  EXPECT_EQ(of_rule(out, "DQ_012")[0].message, "Feed'de 6 işletici var ancak hiçbir rotada agency_id atanmamış.");

  // The feed is unchanged from the step above, so only the availability silences DQ_012. The
  // description findings do not depend on agency.txt and must remain.
  DqRun no_agency;
  no_agency.unavailable = {"agency.txt"};
  out = no_agency(f);
  EXPECT_TRUE(of_rule(out, "DQ_012").empty());
  EXPECT_EQ(of_rule(out, "DQ_003").size(), 2u);
  DqRun no_routes;
  no_routes.unavailable = {"routes.txt"};
  out = no_routes(f);
  EXPECT_TRUE(of_rule(out, "DQ_003").empty());
  EXPECT_TRUE(of_rule(out, "DQ_004").empty());
}

TEST(DataQuality, SuspiciousCoordinatesAndPlaceholderNames) {
  struct Spot {
    const char* id;
    std::optional<double> lat, lon;
  };
  QualityFeed f;
  // Both coordinates must lie strictly between -1 and 1. A and E qualify; B fails on its latitude
  // of exactly 1.0, C on its longitude of 1.0, and D has no longitude. The stop with an empty id
  // is near zero too but is not counted, which gives the observed 2.
  for (const Spot& s : {Spot{"A", 0.5, -0.5}, Spot{"B", 1.0, 0.0}, Spot{"C", -0.999, 1.0}, Spot{"D", 0.1, {}},
                        Spot{"", 0.1, 0.1}, Spot{"E", -0.2, 0.3}}) {
    f.stop({s.id, std::nullopt, s.lat, s.lon});
  }
  const auto found = of_rule(DqRun()(f), "DQ_017");
  // One notice covers the whole feed and carries the number of stops, rather than one notice per
  // stop.
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].observed_value, "2");
  EXPECT_EQ(found[0].field, "stop_lat/stop_lon");

  struct Case {
    std::vector<std::string> names;
    const char* percent;  // nullptr: no notice
    const char* message;
  };
  // The same name must be on more than 80 percent of the named stops: 4 of 5 is exactly 80 and
  // passes, 5 of 6 is 83 and is reported. Four stops are too few to judge even when all share one
  // name.
  const Case cases[] = {
      {{"X", "X", "X", "X"}, nullptr, ""},
      {{"X", "X", "X", "X", "X"}, "100", "Durakların 5/5 tanesinin adı 'X' — yer tutucu veya test verisi olabilir."},
      {{"X", "X", "X", "X", "Y"}, nullptr, ""},
      {{"X", "X", "X", "X", "X", "Y"},
       "83",
       "Durakların 5/6 tanesinin adı 'X' — yer tutucu veya test verisi olabilir."},
      // A stop without a name is not counted; names differing in case are two names.
      {{"X", "X", "X", "X", "X", "x", ""},
       "83",
       "Durakların 5/6 tanesinin adı 'X' — yer tutucu veya test verisi olabilir."},
  };
  for (const Case& c : cases) {
    QualityFeed g;
    int i = 0;
    for (const std::string& name : c.names) {
      // An empty text in the case becomes a stop with no name at all. The ids are numbered so that
      // the stops differ in everything except what the case is about.
      g.stop({"S" + std::to_string(i++), name.empty() ? Opt() : Opt(name)});
    }
    const auto dominant = of_rule(DqRun()(g), "DQ_022");
    ASSERT_EQ(dominant.size(), c.percent ? 1u : 0u) << c.names.size();
    if (!c.percent) continue;
    EXPECT_EQ(dominant[0].observed_value, std::string(c.percent) + "%");
    EXPECT_EQ(dominant[0].message, c.message);
  }
}

TEST(DataQuality, DayNumbers) {
  // The numbers are Julian day numbers, so differences between them are real day counts across
  // months and leap years: from 28 February to 1 March is 1 day in 2025 and 2 in 2024.
  EXPECT_EQ(k6::feed_checks::ymd_to_day_number(20000101), 2451545u);
  EXPECT_EQ(k6::feed_checks::ymd_to_day_number(20250301) - k6::feed_checks::ymd_to_day_number(20250228), 1u);
  EXPECT_EQ(k6::feed_checks::ymd_to_day_number(20240301) - k6::feed_checks::ymd_to_day_number(20240228), 2u);
  // Numbers that are not a date give 0: 20250100 has day 0 and 20250001 has month 0. Callers must
  // rule out 0 before subtracting, since the result is unsigned.
  for (std::uint32_t v : {0u, 9999u, 20250100u, 20250001u}) EXPECT_EQ(k6::feed_checks::ymd_to_day_number(v), 0u) << v;
}

TEST(DataQuality, FeedValidityWindow) {
  struct Case {
    const char* what;
    std::uint32_t today;
    k2::FeedInfoRecord info;
    std::vector<std::string> found;
  };
  // Given to the cases with a known day so that FIN_018, the missing contact, does not mix with
  // the date rule under test.
  const Opt mail = "ops@kent.example";
  // The cases sit on both sides of each limit. Days left from 0 to 7 give FIN_019, and one day
  // past the end gives FIN_010 instead. More than 730 days ahead gives FIN_017. A window shorter
  // than 7 days, or one that runs backwards, gives FIN_020, and one longer than 1825 days gives
  // CAL_020. Lengths are end minus start, so 20250101 to 20250107 is 6 days.
  const Case cases[] = {
      {"no today: only the window's own length", 0, feed_info(20250101, 20250101), {"FIN_020"}},
      {"no today: no contact is not reported", 0, feed_info(20250101, 20250301), {}},
      {"ends today", 20250301, feed_info(20250101, 20250301, mail), {"FIN_019"}},
      {"ended yesterday", 20250302, feed_info(20250101, 20250301, mail), {"FIN_010"}},
      {"seven days left", 20250301, feed_info(20250101, 20250308, mail), {"FIN_019"}},
      {"eight days left", 20250301, feed_info(20250101, 20250309, mail), {}},
      {"starts today", 20250101, feed_info(20250101, 20250301, mail), {}},
      {"starts tomorrow", 20250101, feed_info(20250102, 20250301, mail), {"FIN_016"}},
      {"730 days ahead", 20250101, feed_info(20250101, 20270101, mail), {}},
      {"731 days ahead", 20250101, feed_info(20250101, 20270102, mail), {"FIN_017"}},
      {"a blank contact", 20250101, feed_info(20250101, 20250301, " "), {"FIN_018"}},
      {"a contact URL", 20250101, feed_info(20250101, 20250301, std::nullopt, "https://k.example"), {}},
      {"six-day window", 0, feed_info(20250101, 20250107), {"FIN_020"}},
      {"seven-day window", 0, feed_info(20250101, 20250108), {}},
      {"start after end", 0, feed_info(20250108, 20250101), {"FIN_020"}},
      {"1825 days", 0, feed_info(20200101, 20241230), {}},
      {"1826 days", 0, feed_info(20200101, 20241231), {"CAL_020"}},
      {"no dates", 20250101, feed_info(std::nullopt, std::nullopt, mail), {}},
  };
  for (const Case& c : cases) {
    QualityFeed f;
    f.feed.feed_info.push_back(c.info);
    // This row would raise FIN_020 by itself, having a window of 0 days, so reading past the first
    // row would change most of the expected lists.
    f.feed.feed_info.push_back(feed_info(19990101, 19990101));  // a second row is ignored
    DqRun run;
    run.today = c.today;
    std::vector<std::string> got;
    for (const Notice& n : run(f)) {
      if (n.rule_id.starts_with("FIN_") || n.rule_id == "CAL_020") got.push_back(n.rule_id);
    }
    EXPECT_EQ(got, c.found) << c.what;
  }

  QualityFeed f;
  f.feed.feed_info.push_back(feed_info(20250301, 20250305));
  DqRun run;
  run.today = 20250303;
  std::vector<Notice> out = run(f);
  // Compares the full list without filtering: the feed must raise nothing else. The window is 4
  // days long and 2 of them are left on 20250303, hence both FIN_019 and FIN_020.
  EXPECT_EQ(rules(out), (std::vector<std::string>{"FIN_018", "FIN_019", "FIN_020"}));
  // A reference into out, so out must not be reassigned while soon is still in use.
  const Notice& soon = out[1];
  EXPECT_EQ(soon.observed_value, "2025-03-05");
  EXPECT_EQ(soon.expected_value, "> +7");
  EXPECT_EQ(soon.message, "Feed'in geçerlilik süresi 2025-03-05 tarihinde doluyor — 2 gün kaldı (uyarı eşiği: 7 gün).");
  EXPECT_EQ(detail(soon, "days_left"), "2");
  EXPECT_EQ(detail(soon, "warning_days"), "7");
  ASSERT_NOTICES_UP_TO(out, 3);
  EXPECT_EQ(out[2].observed_value, "4");
  EXPECT_EQ(out[2].message,
            "Feed geçerlilik penceresi yalnızca 4 gün (2025-03-01 → 2025-03-05) — operasyonel kullanım için çok kısa.");

  // A GTFS-JP feed whose service starts after today is not yet in service: no FIN_016.
  f.feed.feed_info.front() = feed_info(20250310, 20250601, mail);
  // The same feed is first judged as an ordinary one, where a start of 20250310 after today's
  // 20250303 is reported. This proves that the silence below comes from the GTFS-JP flag and the
  // calendar.
  EXPECT_EQ(of_rule(run(f), "FIN_016").size(), 1u);
  f.feed.is_gtfs_jp = true;
  f.runs("S", {20250312});
  EXPECT_TRUE(of_rule(run(f), "FIN_016").empty());
  // A service date before today means the feed is already in service, so the exemption ends and
  // the late feed_start_date is reported again.
  f.runs("S", {20250301});
  EXPECT_EQ(of_rule(run(f), "FIN_016").size(), 1u);

  run.unavailable = {"feed_info.txt"};
  f.feed.feed_info.front() = feed_info(20250101, 20250101);
  EXPECT_TRUE(of_rule(run(f), "FIN_020").empty());

  QualityFeed g;
  g.feed.feed_info.push_back(feed_info(20200101, 20260101, mail));
  // Back to the defaults, above all today = 0 and no unusable files; otherwise feed_info.txt would
  // still be skipped from the step before.
  run = DqRun();
  const auto span = of_rule(run(g), "CAL_020");
  ASSERT_EQ(span.size(), 1u);
  // The window runs 2192 days, from 20200101 to 20260101 with two leap days, which rounds to 6
  // years.
  EXPECT_EQ(span[0].observed_value, "6 years");
  EXPECT_EQ(span[0].message, "Feed geçerlilik penceresi 2192 gün (~6 yıl) — gerçekçi olmayan zaman dilimi.");
}

TEST(DataQuality, DuplicateKeys) {
  QualityFeed f;
  // A repeated id gives one finding however often it occurs, placed where its second row stands. B
  // repeats at the third stop and A at the fourth, so B comes first, and A's third row adds
  // nothing. Empty ids are not treated as duplicates of each other.
  for (const char* id : {"A", "B", "B", "A", "A", "", "", " S1", "S1"}) f.stop({id});
  k2::FareRuleRecord rule;
  rule.fare_id = "F1";
  f.feed.fare_rules = {rule, rule};
  k2::FareTransferRuleRecord t1;
  t1.transfer_count = -1;
  k2::FareTransferRuleRecord t2;
  // A limit of 0 must stay different from no limit. If both were written as empty, t2 would match
  // the default record in the list and add a ninth finding.
  t2.duration_limit = 0;
  f.feed.fare_transfer_rules = {t1, t1, t2, k2::FareTransferRuleRecord()};
  k2::FareLegRuleRecord l1, l2;
  l1.fare_product_id = l2.fare_product_id = "P";
  l1.leg_group_id = "G1";
  l2.leg_group_id = "G2";
  f.feed.fare_leg_rules = {l1, l2};
  k2::LocationGroupRecord g;
  g.location_group_id = "LG";
  f.feed.location_groups = {g, g};
  k2::RouteNetworkRecord rn;
  rn.route_id = "R";
  f.feed.route_networks = {rn, rn};
  // Parts that hold the old separator stay apart.
  k2::StopAreaRecord a1, a2;
  // Joined with \x1f, both rows would read x, y, z and look alike. The key parts have to be
  // compared one by one, and then the rows are distinct and give no finding.
  a1.area_id = "x\x1fy";
  a1.stop_id = "z";
  a2.area_id = "x";
  a2.stop_id = "y\x1fz";
  f.feed.stop_areas = {a1, a2};

  std::vector<Notice> out = DqRun()(f);
  std::vector<Notice> dups = of_rule(out, "DQ_021");
  // Three from stops.txt and one each from route_networks, fare_leg_rules, fare_transfer_rules,
  // location_groups and fare_rules, in that order. The asserts below depend on these positions.
  ASSERT_EQ(dups.size(), 8u);
  EXPECT_EQ(dups[0].entity_id, "B");
  EXPECT_EQ(dups[0].entity_type, EntityType::Stop);
  EXPECT_EQ(dups[0].scope_key, "B");
  EXPECT_EQ(dups[0].message, "stop_id 'B' stops.txt'de birden fazla kez tanımlanmış.");
  EXPECT_EQ(dups[1].entity_id, "A");
  EXPECT_EQ(dups[2].entity_id, "S1");  // " S1" then S1: keys are compared trimmed
  EXPECT_EQ(dups[3].entity_type, EntityType::Route);
  EXPECT_EQ(dups[3].file, "route_networks.txt");
  EXPECT_EQ(dups[4].observed_value, ", , , , , P");  // leg_group_id is not part of the key
  EXPECT_EQ(dups[4].file, "fare_leg_rules.txt");
  // Absent parts stay as empty places between the commas, so a value's position shows its column:
  // here transfer_count is the fourth of five.
  EXPECT_EQ(dups[5].observed_value, ", , , -1, ");
  EXPECT_EQ(dups[5].entity_id, "fare_transfer_rules.txt: , , , -1, ");
  // A key of several columns has no single entity to scope to, unlike a stop, whose scope_key is
  // its id.
  EXPECT_FALSE(dups[5].scope_key);
  EXPECT_EQ(dups[6].entity_type, EntityType::Row);
  EXPECT_EQ(dups[6].file, "location_groups.txt");
  EXPECT_EQ(dups[7].observed_value, "F1, , , , ");
  EXPECT_EQ(dups[7].entity_id, "fare_rules.txt: F1, , , , ");
  EXPECT_EQ(dups[7].field, "fare_id|route_id|origin_id|destination_id|contains_id");
  EXPECT_EQ(dups[7].message, "fare_rules.txt'de birincil anahtar yineleniyor: (F1, , , , ).");

  DqRun run;
  run.unavailable = {"stops.txt", "fare_rules.txt"};
  out = run(f);
  // Of the 8 findings, the 3 on stops and the 1 on fare_rules drop out; the other files are still
  // judged.
  EXPECT_EQ(of_rule(out, "DQ_021").size(), 4u);
}

// A zone-priced fare_rules.txt is judged in parts by the keys' hashes: the repeated keys still come in the order of
// their second rows, whichever part found them.
TEST(DataQuality, DuplicateFareRuleKeysOfALargeFileInRowOrder) {
  QualityFeed f;
  constexpr int kDistinct = 39990;
  // Must stay alive and unchanged until the run has returned, because each record refers to these
  // strings instead of owning a copy. The same holds for zones, which is why it is a named array
  // and not built inside the loop.
  std::vector<std::string> fares;  // the records view their texts
  fares.reserve(kDistinct);
  for (int n = 0; n < kDistinct; ++n) fares.push_back("F" + std::to_string(n));
  const std::string zones[] = {"Z0", "Z1", "Z2", "Z3", "Z4", "Z5", "Z6"};
  for (int i = 0; i < kDistinct + 10; ++i) {
    k2::FareRuleRecord rule;
    // The last ten rows repeat the first ten, the latest first.
    const int n = i < kDistinct ? i : kDistinct + 9 - i;
    rule.fare_id = fares[n];
    // Derived from n and not from i, so a repeated row gets the same zone as its first one and the
    // whole key matches: F9 has Z2 both times.
    rule.origin_id = zones[n % 7];
    f.feed.fare_rules.push_back(rule);
  }
  const std::vector<Notice> dups = of_rule(DqRun()(f), "DQ_021");
  ASSERT_EQ(dups.size(), 10u);
  for (int j = 0; j < 10; ++j) {
    // Follows the second rows: j = 0 expects F9 with Z2, and j = 9 expects F0 with Z0. Order by
    // fare id or by first row would be the reverse.
    const int i = 9 - j;
    EXPECT_EQ(dups[j].observed_value, fmt::format("F{}, , Z{}, , ", i, i % 7)) << j;
  }
}

TEST(DataQuality, DuplicateServiceDates) {
  QualityFeed f;
  auto& cd = f.feed.calendar_dates;
  cd.added_dates["S2"] = {20250101, 20250101};
  cd.added_dates["S10"] = {20250102};
  cd.removed_dates["S10"] = {20250102};
  cd.removed_dates["ONLY2"] = {20250101, 20250103, 20250103};
  // Dates 1 to 6 repeat among the added ones, and 1 does so three times but counts once. Date 7 is
  // added once and removed once, which also makes a repeated key. Dates 8 and 9 occur once, so
  // seven findings are expected.
  cd.added_dates["SEVEN"] = {1, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 8};
  cd.removed_dates["SEVEN"] = {7, 9};
  cd.added_dates["CLEAN"] = {1, 2};
  cd.removed_dates["CLEAN"] = {3};
  std::vector<Notice> out = DqRun()(f);
  // One finding per (service, date) key given more than once, shown whole.
  const auto found = of_rule(out, "DQ_021");
  std::vector<std::string> keys;
  for (const Notice& n : found) keys.push_back(std::string(n.observed_value.value_or("")));
  // Sorted by service id as text and then by date, whichever list a date came from. As text S10
  // stands before S2, and S2 before SEVEN.
  EXPECT_EQ(keys, (std::vector<std::string>{"ONLY2, 20250103", "S10, 20250102", "S2, 20250101", "SEVEN, 1", "SEVEN, 2",
                                            "SEVEN, 3", "SEVEN, 4", "SEVEN, 5", "SEVEN, 6", "SEVEN, 7"}));
  ASSERT_NOTICES_UP_TO(found, 4);
  EXPECT_EQ(found[1].entity_id, "S10");
  EXPECT_EQ(found[1].entity_type, EntityType::Service);
  // A date that is both added and removed gets its own message, since the two rows contradict each
  // other; a plain repeat gets the shorter text tested next.
  EXPECT_EQ(found[1].message,
            "service_id 'S10' için 20250102 tarihi calendar_dates.txt'te hem exception_type 1 hem 2 ile yazılmış — "
            "o günün servisi tanımsız.");
  EXPECT_EQ(found[2].message, "service_id 'S2' için 20250101 tarihi calendar_dates.txt'te birden fazla kez yazılmış.");
  EXPECT_EQ(found[3].field, "service_id|date");

  DqRun run;
  run.unavailable = {"calendar_dates.txt"};
  EXPECT_TRUE(of_rule(run(f), "DQ_021").empty());

  // Service ids are judged trimmed: the written forms of one are one service, named by the first.
  QualityFeed padded;
  auto& pd = padded.feed.calendar_dates;
  // The three spellings form one service. Date 5 is then added twice and date 6 is both added and
  // removed, though no single spelling repeats a date. Q shares date 5 but is another service and
  // stays out.
  pd.added_dates[" P"] = {5};
  pd.added_dates["P"] = {5, 6};
  pd.removed_dates["P "] = {6};
  pd.added_dates["Q"] = {5};
  const auto merged = of_rule(DqRun()(padded), "DQ_021");
  ASSERT_EQ(merged.size(), 2u);
  EXPECT_EQ(merged[0].entity_id, " P");
  EXPECT_EQ(merged[0].observed_value, " P, 5");
  EXPECT_EQ(merged[1].observed_value, " P, 6");
}

TEST(DataQuality, RecommendedFiles) {
  struct Case {
    const char* what;
    std::vector<std::string> absent;
    std::function<void(QualityFeed&)> change;
    const char* file;  // nullptr: no notice
  };
  // A missing shapes.txt is reported here only while nothing asks for more than the
  // recommendation. A continuous_pickup of 2, a trip with continuous stop times, or trips served
  // only through location groups silence it; a continuous_pickup of 1 does not. A feed with no
  // core records gets no notice at all.
  const Case cases[] = {
      {"both missing", {"shapes.txt", "feed_info.txt"}, nullptr, "shapes.txt/feed_info.txt"},
      {"continuous pickup 2", {"shapes.txt"}, [](QualityFeed& f) { f.feed.routes[0].continuous_pickup = 2; }, nullptr},
      {"continuous pickup 1",
       {"shapes.txt"},
       [](QualityFeed& f) { f.feed.routes[0].continuous_pickup = 1; },
       "shapes.txt"},
      {"continuous stop times",
       {"shapes.txt"},
       [](QualityFeed& f) { f.feed.stop_times.continuous.insert("T"); },
       nullptr},
      {"only feed_info missing", {"feed_info.txt"}, nullptr, "feed_info.txt"},
      {"flexible-only",
       {"shapes.txt"},
       [](QualityFeed& f) {
         // Drops the ordinary stop time from the common setup, which would keep T from being
         // flexible-only. It must happen before flex_rows is filled, or the new entry would be
         // lost too.
         f.feed.stop_times = {};
         auto flex = std::make_unique<k2::StopTimeFlex>();
         flex->location_group_id = "G";
         f.feed.stop_times.flex_rows[f.next_stop_time_line] = std::move(flex);
         f.rows("T", {{std::nullopt}});
       },
       nullptr},
      {"no agency, route, trip or stop", {"shapes.txt", "feed_info.txt"}, [](QualityFeed& f) { f.feed = {}; }, nullptr},
  };
  for (const Case& c : cases) {
    QualityFeed f;
    f.route({"R"}).trip({"T", "R"}).stop({"S"});
    f.stops_of("T", {"S"});
    // Runs after the common feed is built, because the changes rely on routes[0] and trip T being
    // there. A nullptr case leaves the function empty, and calling it without this test would
    // throw.
    if (c.change) c.change(f);
    DqRun run;
    for (const std::string& file : c.absent) run.present.erase(file);
    const auto found = of_rule(run(f), "ARC_020");
    ASSERT_EQ(found.size(), c.file ? 1u : 0u) << c.what;
    if (c.file) {
      EXPECT_EQ(found[0].file, c.file) << c.what;
    }
  }
  // Present but unusable counts as present; without a set of present files the records decide.
  QualityFeed f;
  f.stop({"S"});
  DqRun run;
  run.unavailable = {"shapes.txt"};
  EXPECT_TRUE(of_rule(run(f), "ARC_020").empty());
  // The feed holds neither shapes nor feed_info records, so both files are now taken as missing,
  // although present still lists them.
  run.present_known = false;
  const auto found = of_rule(run(f), "ARC_020");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].file, "shapes.txt/feed_info.txt");
  EXPECT_EQ(found[0].message, "Feed'de shapes.txt ve feed_info.txt dosyaları yok — her ikisi de önerilir.");
}

TEST(DataQuality, StepOrder) {
  // One small feed that sets off many steps at once: "Main Stop" ends in a generic word, service X
  // has no calendar, the two trips have no shape or stop times, the stop lies near 0,0, and the
  // one-day window ends tomorrow without a contact.
  QualityFeed f;
  f.stop({"S", "Main Stop", 0.1, 0.1});
  f.route({"R", "1"});
  f.trip({"T1", "R", "X"}).trip({"T2", "R", "X"});
  f.feed.feed_info.push_back(feed_info(20250101, 20250102));
  DqRun run;
  run.config.source_url = "https://a.org/feed";
  run.config.stop_name_best_practices = true;
  run.today = 20250101;
  run.present.erase("shapes.txt");
  // The full list in order, so moving a step in the task breaks this test even if each finding
  // stays the same. RTS_025 stands between DQ_011 and DQ_013: the order follows the steps, not the
  // rule numbers.
  EXPECT_EQ(rules(run(f)),
            (std::vector<std::string>{"ARC_028", "STP_040", "DQ_005", "DQ_006", "DQ_009", "DQ_011", "RTS_025", "DQ_013",
                                      "DQ_003", "DQ_004", "DQ_017", "FIN_018", "FIN_019", "FIN_020", "ARC_020"}));
}

}  // namespace
