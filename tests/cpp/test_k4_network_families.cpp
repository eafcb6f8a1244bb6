// K4 families over agency, routes, trips, frequencies and stops.
#include <gtest/gtest.h>

#include "k4_testing.hpp"
#include "notice_count.hpp"

namespace {

using namespace quellard;
using namespace k4_testing;
using k2_testing::brief;
using k2_testing::briefs;
using quellard::testing::add_calendar;
using quellard::testing::add_calendar_date;
using quellard::testing::agency_record;
using Strings = std::vector<std::string>;

// An absent id or language is passed as nullopt, which the tests keep apart from an empty string.
// The time zone defaults to empty, so tests about languages bring no zone into play.
k2::AgencyRecord agency(std::optional<std::string> id, std::optional<std::string> lang, std::string tz = "") {
  return agency_record({.id = std::move(id), .timezone = std::move(tz), .lang = std::move(lang)});
}

// Only the language is set. The language tests build feed_info rows from it, and the order of
// those rows matters there.
k2::FeedInfoRecord feed_info(std::string lang) {
  k2::FeedInfoRecord f;
  f.feed_lang = std::move(lang);
  return f;
}

// The line is a required argument because the expected briefs print it as line=N. Leaving out the
// agency gives a route without agency_id, which is what AGN_011 counts.
k2::RouteRecord route(std::string id, std::uint64_t line, std::optional<std::string> agency = std::nullopt) {
  return quellard::testing::route_record(std::move(id), {.agency_id = std::move(agency)}, line);
}

// The briefs are compared as an ordered list, so every caller also pins the order in which
// findings are emitted. The order of the rules argument does not group the result: a TRP_003 may
// stand between two TRP_002.
Strings rule_briefs(const Run& r, std::initializer_list<std::string> rules) {
  return briefs(of_rules(r.k4.notices, rules));
}

// Only the first feed_info row sets the expected language. With the second row, EN, agency A1
// would match and fr would be the only mismatch. A3 has an empty language and A4 differs from de
// only in case, so neither is reported.
TEST(K4Agency, LanguageAgainstTheFeedComparedLowerCased) {
  k2::FeedTables feed;
  feed.feed_info = {feed_info("de"), feed_info("EN")};
  feed.agency = {agency("A1", "EN"), agency(std::nullopt, "fr"), agency("A3", ""), agency("A4", "DE")};
  const auto r = run_k4(feed);
  const auto agn = of_rules(r.k4.notices, {"AGN_013"});
  // The comparison is lower-cased, but the observed value keeps the spelling of the file: EN, not
  // en.
  EXPECT_EQ(briefs(agn), (Strings{"AGN_013 field=agency_lang observed=EN expected=de line=-",
                                  "AGN_013 field=agency_lang observed=fr expected=de line=-"}));
  ASSERT_NOTICES_UP_TO(agn, 2);
  EXPECT_EQ(agn[0].message, "agency_lang 'EN' feed_info.txt'deki feed_lang 'de' ile uyuşmuyor.");
  EXPECT_EQ(agn[0].entity_id, "A1");
  // An agency without an id yields a finding with no entity id and no scope key at all, rather
  // than empty strings.
  EXPECT_EQ(agn[1].entity_id, std::nullopt);
  EXPECT_EQ(agn[1].scope_key, std::nullopt);

  // Lower-casing is the full Unicode mapping.
  feed.feed_info = {feed_info("ça")};
  // An ASCII-only mapping would turn ÇA into Ça, which still differs from ça, and AGN_013 would be
  // raised.
  feed.agency = {agency("A1", "ÇA")};
  EXPECT_TRUE(of_rules(run_k4(feed).k4.notices, {"AGN_013"}).empty());
}

// Each case runs on a fresh feed and compares AGN_017, AGN_005 and AGN_011 together, so a case
// that expects an empty list also proves that the other two rules stay silent.
TEST(K4Agency, LanguagesAndTimeZonesAcrossAgencies) {
  struct Case {
    std::vector<k2::AgencyRecord> agencies;
    Strings expected;
  };
  // Values are compared after normalising: en and EN are one language, and a padded
  // Europe/Istanbul is the same zone as the bare one. Mars/Olympus, not a real zone, does not
  // count as a second value, so one zone remains and nothing is reported. The observed list holds
  // distinct values, so the third agency's en adds nothing, and Berlin comes before Istanbul
  // although its agency is second. A single agency cannot disagree with itself.
  const std::vector<Case> cases{
      {{agency("A", "en"), agency("B", "EN")}, {}},
      {{agency("A", "en"), agency("B", "fr"), agency("C", "en")},
       {"AGN_017 field=agency_lang observed=en, fr expected=- line=-"}},
      {{agency("A", std::nullopt, "Europe/Istanbul"), agency("B", std::nullopt, " Europe/Istanbul ")}, {}},
      {{agency("A", std::nullopt, "Europe/Istanbul"), agency("B", std::nullopt, "Mars/Olympus")}, {}},
      {{agency("A", std::nullopt, "Europe/Istanbul"), agency("B", std::nullopt, "Europe/Berlin")},
       {"AGN_005 field=agency_timezone observed=Europe/Berlin, Europe/Istanbul expected=- line=-"}},
      {{agency("A", "en", "Europe/Istanbul")}, {}},
  };
  for (const Case& c : cases) {
    k2::FeedTables feed;
    feed.agency = c.agencies;
    // The route names its agency. Without that, the cases with two or more agencies would also
    // raise AGN_011 for a route lacking agency_id.
    feed.routes = {route("R1", 2, "A")};
    const auto r = run_k4(feed);
    EXPECT_EQ(rule_briefs(r, {"AGN_017", "AGN_005", "AGN_011"}), c.expected);
  }
  k2::FeedTables feed;
  feed.agency = {agency("A", "en"), agency("B", "fr")};
  // at(0) throws on an empty result, so a missing AGN_017 fails the test instead of reading past
  // the end of the vector.
  EXPECT_EQ(of_rules(run_k4(feed).k4.notices, {"AGN_017"}).at(0).message,
            "Feed'deki agency'ler farklı agency_lang değerleri taşıyor (en, fr) — diller arası tutarsızlık.");
}

// With more than one agency, records lacking agency_id are summed into one finding per file, which
// therefore has no line. The routes.txt finding comes before the fare_attributes.txt one.
TEST(K4Agency, RecordsWithoutAgencyCountedPerFileRoutesFirst) {
  k2::FeedTables feed;
  feed.agency = {agency("A", std::nullopt), agency("B", std::nullopt)};
  // Two routes lack an agency, yet the expected count is 1: the route with the empty id is left
  // out, R2 is counted and R3 names agency A.
  feed.routes = {route("", 2), route("R2", 3), route("R3", 4, "A")};
  k2::FareAttributeRecord fare;
  // Both fares are default records with no id set, and both count. The exemption for an empty id
  // holds for routes only.
  feed.fare_attributes = {fare, fare};
  const auto r = run_k4(feed);
  const auto agn = of_rules(r.k4.notices, {"AGN_011"});
  EXPECT_EQ(briefs(agn), (Strings{"AGN_011 field=agency_id observed=1 routes expected=dolu line=-",
                                  "AGN_011 field=agency_id observed=2 ücret expected=dolu line=-"}));
  ASSERT_NOTICES_UP_TO(agn, 2);
  EXPECT_EQ(agn[0].file, "routes.txt");
  EXPECT_EQ(agn[0].message,
            "Feed'de 2 işletici var; 1 hatta agency_id belirtilmemiş — hangi işleticinin çalıştırdığı "
            "belirlenemiyor.");
  EXPECT_EQ(agn[1].file, "fare_attributes.txt");
  EXPECT_EQ(agn[1].message,
            "Feed'de 2 işletici var; 2 ücret kaydında agency_id belirtilmemiş — hangi işleticinin ücreti olduğu "
            "belirlenemiyor.");
}

// RTS_002 covers an agency_id that agency.txt does not define, RTS_012 a route without trips. All
// RTS_002 findings come first, then all RTS_012 ones, each group in the order of the routes.
TEST(K4Routes, AgencyAndTripReferences) {
  k2::FeedTables feed;
  feed.agency = {agency("A1", std::nullopt)};
  // R3 has no agency_id and so nothing to look up. The route with the empty id names the unknown
  // A9 but is skipped by both rules. R4's trailing blank is kept in the lookup, so "A1 " does not
  // match A1.
  feed.routes = {route("R1", 2, "A1"), route("R2", 3, "A9"), route("R3", 4), route("", 5, "A9"), route("R4", 6, "A1 ")};
  // The message of RTS_012 shows this short name, while observed_value stays the route id R3.
  feed.routes[2].route_short_name = "3A";
  add_trips_row(feed, "T1", 2, "R1");
  add_trips_row(feed, "T2", 3, "R2");
  // This undoes the link from T2 to R2, so R2 is left without a trip and is expected under RTS_012
  // along with R3 and R4.
  feed.trips.back().route_index = 99;  // beyond the interned list: the route with the empty id
  const auto r = run_k4(feed);
  EXPECT_EQ(rule_briefs(r, {"RTS_002", "RTS_012"}), (Strings{"RTS_002 field=agency_id observed=A9 expected=- line=3",
                                                             "RTS_002 field=agency_id observed=A1  expected=- line=6",
                                                             "RTS_012 field=route_id observed=R2 expected=- line=3",
                                                             "RTS_012 field=route_id observed=R3 expected=- line=4",
                                                             "RTS_012 field=route_id observed=R4 expected=- line=6"}));
  const auto rts = of_rules(r.k4.notices, {"RTS_002", "RTS_012"});
  ASSERT_NOTICES_UP_TO(rts, 4);
  EXPECT_EQ(rts[0].message, "'A9' işletici kodu agency.txt'te tanımlı değil.");
  // The finding for "A1 " is marked because trimming the value would make it match a defined
  // agency.
  EXPECT_TRUE(rts[1].whitespace_candidate);
  EXPECT_EQ(rts[3].message, "'3A' kodlu hattın hiçbir seferi bulunmamaktadır.");
  EXPECT_EQ(rts[3].observed_value, "R3");
}

// A route with a Flex trip may not have continuous_pickup or continuous_drop_off set to 0, 2 or 3.
// There is at most one finding per route, and pickup is looked at before drop-off.
TEST(K4Routes, ContinuousStoppingOnRoutesWithFlexTrips) {
  struct Case {
    std::optional<std::uint32_t> pickup, drop_off;
    std::string expected;  // empty: nothing
  };
  // In the third case both values are forbidden, but only pickup=3 is reported. In the second,
  // pickup=1 is allowed, so the drop-off is reported instead. The value 7 lies outside 0 to 3 and
  // raises no RTS_028.
  const std::vector<Case> cases{
      {0u, std::nullopt, "RTS_028 field=continuous_pickup observed=0 expected=1 or empty line=2"},
      {1u, 2u, "RTS_028 field=continuous_drop_off observed=2 expected=1 or empty line=2"},
      {3u, 0u, "RTS_028 field=continuous_pickup observed=3 expected=1 or empty line=2"},
      {7u, std::nullopt, ""},
      {1u, 1u, ""},
  };
  for (const Case& c : cases) {
    k2::FeedTables feed;
    feed.routes = {route("R1", 2)};
    feed.routes[0].continuous_pickup = c.pickup;
    feed.routes[0].continuous_drop_off = c.drop_off;
    add_trips_row(feed, "PLAIN", 2, "R1");
    add_trips_row(feed, "F1", 3, "R1");
    add_trips_row(feed, "F2", 4, "R1");
    k2::StopTimeFlex window;
    // Only the end of the window is set, and that is enough to make the trip a Flex trip.
    window.end_pickup_drop_off_window = k2::HmsTime{9, 0, 0};
    // F2 enters stop_times before F1, whereas trips.txt lists F1 first. The message checked below
    // names F1, so the example trip follows the order of trips.txt.
    add_trip(feed.stop_times, "F2", {{"S", 1, 2, window}});
    add_trip(feed.stop_times, "F1", {{"S", 1, 3, window}});
    add_trip(feed.stop_times, "PLAIN", {{"S", 1, 4}});
    const auto r = run_k4(feed);
    const auto rts = of_rules(r.k4.notices, {"RTS_028"});
    EXPECT_EQ(briefs(rts), c.expected.empty() ? Strings{} : Strings{c.expected});
    // Comparing an optional with 0u is false when it is empty, so the message is checked only for
    // the case whose pickup really is 0.
    if (!rts.empty() && c.pickup == 0u) {
      EXPECT_EQ(rts[0].message, "'R1' hattının 'F1' seferinde Flex penceresi tanımlı — continuous_pickup=0 yasaktır.");
    }
    // Without the stop_times family there is no Flex trip.
    EXPECT_TRUE(of_rules(run_k4(feed, {"stop_times.txt"}).k4.notices, {"RTS_028"}).empty());
  }
}

// Shared base for the trip tests: R1 is a plain route, RC has continuous stopping, WK is defined
// in the calendar and HOL only through a calendar date, and SH1 is the one shape with a point.
k2::FeedTables trips_feed() {
  k2::FeedTables feed;
  feed.routes = {route("R1", 2), route("RC", 3)};
  feed.routes[1].continuous_drop_off = 2;
  add_calendar(feed, "WK");
  add_calendar_date(feed, "HOL", 20260101);
  // Shape points refer to a shape by its index in this list. Slot 0 holds the empty id, so SH1 is
  // index 1, the value given to the point below.
  feed.shape_ids = {"", "SH1"};
  k2::ShapePoint p;
  p.shape = 1;
  feed.shapes = {p};
  return feed;
}

TEST(K4Trips, RouteServiceAndShapeReferences) {
  k2::FeedTables feed = trips_feed();
  add_trips_row(feed, "T1", 2, "R1", "WK", "SH1");
  // HOL exists only in calendar_dates, and that suffices: this row gives TRP_002 for R9 and no
  // TRP_003.
  add_trips_row(feed, "T2", 3, "R9", "HOL", "S9");
  add_trips_row(feed, "T3", 4, "", "XX", "S9");
  add_trips_row(feed, "T4", 5, "R1 ", "", "S8");
  // The route, service and shape are all unknown, but a trip with an empty id yields no finding
  // for any of them, so S7 never appears.
  add_trips_row(feed, "", 6, "R9", "XX", "S7");
  add_trips_row(feed, "T6", 7, "R1", "WK", "S9");
  // A shape id made only of blanks counts as no reference.
  add_trips_row(feed, "T7", 8, "R1", "WK", "  ");
  const auto r = run_k4(feed);
  EXPECT_EQ(rule_briefs(r, {"TRP_002", "TRP_003", "TRP_004"}),
            (Strings{"TRP_002 field=route_id observed=R9 expected=- line=3",
                     "TRP_003 field=service_id observed=XX expected=- line=4",
                     "TRP_002 field=route_id observed=R1  expected=- line=5",
                     "TRP_004 field=shape_id observed=S8 expected=- line=5",
                     "TRP_004 field=shape_id observed=S9 expected=- line=3"}));
  const auto trp = of_rules(r.k4.notices, {"TRP_002", "TRP_004"});
  ASSERT_NOTICES_UP_TO(trp, 4);
  EXPECT_TRUE(trp[1].whitespace_candidate);
  EXPECT_EQ(trp[2].message, "'S8' güzergahı shapes.txt'te tanımlı değil; 'T4' seferi bu güzergaha başvuruyor.");
  EXPECT_EQ(trp[3].message, "'S9' güzergahı shapes.txt'te tanımlı değil; 3 sefer bu güzergaha başvuruyor (ör. 'T2').");
  // Three trips use S9: T2, T3 and T6. The first of them is the example.
  EXPECT_EQ(trp[3].details, (Details{{"affected_trips", "3"}, {"example_trip", "T2"}}));
  EXPECT_EQ(trp[3].entity_type, EntityType::Shape);
  EXPECT_EQ(trp[3].file, "trips.txt");

  EXPECT_TRUE(of_rules(run_k4(feed, {"shapes.txt"}).k4.notices, {"TRP_004"}).empty());
  // Leaving out shapes.txt removes only the shape distance check from the run. The trips family
  // still runs and just drops TRP_004, since no shape is known to be missing.
  EXPECT_EQ(run_k4(feed, {"shapes.txt"}).k4.skipped_checks, Strings{"K4::stm_shape_dist"});
}

TEST(K4Trips, UnknownServicesFoldEarlyOnlyWhereNoServiceIsPadded) {
  // 300 trips naming unknown services: the aggregation pass makes one count of them, so past a few built findings
  // the rest are folded into them; a padded service id on either side may give a finding a join of its own, and
  // then they are built up to the cap.
  struct Case {
    const char* name;
    const char* padded_trip_service;  // a last trip's service, or none
    bool padded_calendar;
    bool folded_early;
  };
  const std::vector<Case> cases = {
      {"nothing padded", nullptr, false, true},
      {"a trip's service padded", " ZZ", false, false},
      {"a defined service padded", nullptr, true, false},
  };
  for (const Case& c : cases) {
    k2::FeedTables feed = trips_feed();
    // No trip uses "WK2 ". Its mere presence among the defined services is enough to turn early
    // folding off.
    if (c.padded_calendar) add_calendar(feed, "WK2 ");
    for (int k = 0; k < 300; ++k) {
      // Every service id is different and unknown, so each trip is a finding of its own. The even
      // trips also name the unknown route R9, so a second rule fires in the same pass.
      add_trips_row(feed, "T" + std::to_string(k), 2 + k, k % 2 ? "R1" : "R9", "X" + std::to_string(k), "SH1");
    }
    if (c.padded_trip_service) add_trips_row(feed, "TP", 400, "R1", c.padded_trip_service, "SH1");
    const auto r = run_k4(feed);
    const auto trp = of_rules(r.k4.notices, {"TRP_003"});
    std::uint64_t findings = 0;
    // A notice stands for itself plus those folded into it, so the sum must be 300, or 301 with
    // the extra trip, whether or not folding took place.
    for (const Notice& n : trp) findings += 1 + n.folded;
    EXPECT_EQ(findings, 300u + (c.padded_trip_service ? 1 : 0)) << c.name;
    if (c.folded_early) {
      // This is an upper bound rather than an exact size, so the number of findings built before
      // folding starts may change below it.
      EXPECT_LE(trp.size(), 64u) << c.name;
    } else {
      // The sum equals the number of notices only if every folded count is zero, that is, if each
      // finding was built.
      EXPECT_EQ(trp.size(), findings) << c.name;
    }
  }
}

// TRP_019 fires when a trip has continuous stopping, from its route or from its stop times, and no
// shape_id. WITH_SHAPE passes although S9 is not defined, because having an id is enough here. An
// unknown route contributes no continuous stopping.
TEST(K4Trips, ShapeNeededForContinuousStopping) {
  k2::FeedTables feed = trips_feed();
  add_trips_row(feed, "ON_ROUTE", 2, "RC");
  add_trips_row(feed, "IN_STOP_TIMES", 3, "R1");
  add_trips_row(feed, "WITH_SHAPE", 4, "RC", "", "S9");
  add_trips_row(feed, "PLAIN", 5, "R1");
  add_trips_row(feed, "UNKNOWN_ROUTE", 6, "R9");
  add_trip(feed.stop_times, "IN_STOP_TIMES", {{"S", 1, 2}});
  // The stop time added above carries no continuous value, so the trip is marked in the set
  // directly.
  feed.stop_times.continuous.insert("IN_STOP_TIMES");
  const auto trp = of_rules(run_k4(feed, {"shapes.txt"}).k4.notices, {"TRP_019"});
  EXPECT_EQ(briefs(trp), (Strings{"TRP_019 field=shape_id observed=- expected=- line=2",
                                  "TRP_019 field=shape_id observed=- expected=- line=3"}));
  ASSERT_NOTICES_UP_TO(trp, 1);
  EXPECT_EQ(trp[0].message, "trip_id 'ON_ROUTE' için continuous_pickup/drop_off aktif — shape_id zorunludur.");
}

TEST(K4Frequencies, UnknownTripOrTripWithoutStopTimes) {
  k2::FeedTables feed;
  add_trips_row(feed, "T1", 2);
  add_trips_row(feed, "T2", 3);
  add_trip(feed.stop_times, "T1", {{"S", 1, 2}});
  auto freq = [](std::string trip, std::uint64_t line) {
    k2::FrequencyRecord f;
    f.trip_id = std::move(trip);
    f.line = line;
    return f;
  };
  feed.frequencies = {freq("T1", 2), freq("T2", 3), freq("T9", 4), freq("", 5), freq("T2", 6)};
  const auto r = run_k4(feed);
  const auto found = of_rules(r.k4.notices, {"FRQ_001", "TRP_017"});
  EXPECT_EQ(briefs(found), (Strings{"TRP_017 field=trip_id observed=T2 expected=- line=3",
                                    "FRQ_001 field=trip_id observed=T9 expected=- line=4",
                                    "TRP_017 field=trip_id observed=T2 expected=- line=6"}));
  ASSERT_NOTICES_UP_TO(found, 2);
  EXPECT_EQ(found[0].message, "'T2' frekans tabanlı seferin stop_times.txt'te durağı tanımlanmamış.");
  EXPECT_EQ(found[1].message, "'T9' sefer kodu trips.txt'te tanımlı değil.");
  EXPECT_EQ(found[0].file, "frequencies.txt");

  // Without the stop_times checks no trip is known to lack stop times.
  EXPECT_EQ(rule_briefs(run_k4(feed, {"stop_times.txt"}), {"FRQ_001", "TRP_017"}),
            (Strings{"FRQ_001 field=trip_id observed=T9 expected=- line=4"}));
}

// The parent is looked up by its exact id, then its type is checked against the child: platforms
// need a station, boarding areas a platform, and stations no parent at all. Each stop gives at
// most one of these findings, and the stop with the empty id gives none although NOPE is
// undefined.
TEST(K4Stops, StationHierarchy) {
  k2::FeedTables feed;
  feed.stops = {
      stop("ST", 2, 1u),          stop("P1", 3, 0u, "ST"),
      stop("P2", 4, 0u, "NOPE"),  stop("P3", 5, std::nullopt, "P1"),  // parent is a platform
      stop("E1", 6, 2u, ""),                                          // entrance without parent
      stop("ST2", 7, 1u, "ST"),                                       // station with a parent
      stop("B1", 8, 4u, "ST"),                                        // boarding area on a station
      stop("B2", 9, 4u, "P1"),                                        // boarding area on a platform
      stop("P4", 10, 0u, " ST "),                                     // padded parent is not found
      stop("N1", 11, 3u, "   "),                                      // blank parent: empty for the hierarchy
      stop("", 12, 3u, "NOPE"),
  };
  const auto r = run_k4(feed);
  // STP_010 shows the parent's type as observed, so P3 gives 0, the type of P1. STP_036 and
  // STP_021 show the parent's id instead.
  EXPECT_EQ(rule_briefs(r, {"STP_009", "STP_010", "STP_011", "STP_036", "STP_021"}),
            (Strings{"STP_009 field=parent_station observed=NOPE expected=- line=4",
                     "STP_010 field=parent_station observed=0 expected=1 line=5",
                     "STP_011 field=parent_station observed=- expected=must be set line=6",
                     "STP_036 field=parent_station observed=ST expected=must be empty line=7",
                     "STP_021 field=parent_station observed=ST (location_type=1) expected=location_type=0 line=8",
                     "STP_009 field=parent_station observed= ST  expected=- line=10",
                     "STP_011 field=parent_station observed=- expected=must be set line=11"}));
  const auto stp = of_rules(r.k4.notices, {"STP_009", "STP_010", "STP_011", "STP_036", "STP_021"});
  ASSERT_NOTICES_UP_TO(stp, 6);
  EXPECT_EQ(stp[0].message, "parent_station 'NOPE' stops.txt'te tanımlı değil.");
  EXPECT_EQ(stp[1].message, "'P1' istasyonunun location_type'ı 1 (station) olmalı.");
  EXPECT_EQ(stp[2].message, "location_type=2 olan durak için parent_station zorunludur.");
  EXPECT_EQ(stp[3].message,
            "İstasyon 'ST2' (location_type=1) parent_station='ST' içeriyor; istasyonlar üst varlık olarak "
            "parent_station içermemelidir.");
  EXPECT_EQ(stp[4].message, "Boarding area 'B1' için parent_station 'ST' platform (location_type=0) olmalı.");
  EXPECT_TRUE(stp[5].whitespace_candidate);
  EXPECT_FALSE(stp[0].whitespace_candidate);
}

TEST(K4Stops, StopTimesLevelsAccessAndPathways) {
  k2::FeedTables feed;
  // stop_access is handed over as raw column text, which lets the cases keep forms such as " 1 "
  // and "01".
  auto access = [](std::string v) { return std::vector<std::pair<std::string, std::string>>{{"stop_access", v}}; };
  // Blanks around stop_access are ignored, so P1 passes with " 1 ". The rest is compared as text,
  // so "01" is not taken for 1. On a station, or on a platform without a parent, any value given
  // is reported as STP_043 even when it is 0 or 1.
  feed.stops = {
      stop("ST", 2, 1u, "", access("1")),           stop("P1", 3, 0u, "ST", access(" 1 ")),
      stop("P2", 4, std::nullopt, "", access("0")), stop("P3", 5, 0u, "ST", access("2")),
      stop("P4", 6, 0u, "ST", access("01")),        stop("PW", 7, 0u),
      stop("PW2", 8, std::nullopt, "  "),
  };
  feed.stops[1].level_id = "L1";
  feed.stops[2].level_id = "L1 ";
  k2::LevelRecord level;
  level.level_id = "L1";
  feed.levels = {level};
  k2::PathwayRecord p;
  p.from_stop_id = "PW";
  p.to_stop_id = "PW2";
  // The same pathway is listed twice, yet PW is reported once. PW2, which has no location_type and
  // a blank parent, is not reported.
  feed.pathways = {p, p};
  // A station used in stop_times gives STP_012 for ST, while the platform P1 is fine.
  add_trip(feed.stop_times, "T", {{"ST", 1, 2}, {"P1", 2, 3}});
  const auto r = run_k4(feed);
  EXPECT_EQ(rule_briefs(r, {"STP_012", "STP_015", "STP_026", "STP_043", "STP_032"}),
            (Strings{"STP_012 field=location_type observed=1 expected=0 or empty line=2",
                     "STP_043 field=stop_access observed=1 expected=(boş) line=2",
                     "STP_015 field=level_id observed=L1  expected=- line=4",
                     "STP_043 field=stop_access observed=0 expected=(boş) line=4",
                     "STP_026 field=stop_access observed=2 expected=0 or 1 line=5",
                     "STP_026 field=stop_access observed=01 expected=0 or 1 line=6",
                     "STP_032 field=parent_station observed=- expected=- line=7"}));
  const auto stp = of_rules(r.k4.notices, {"STP_012", "STP_043", "STP_015"});
  ASSERT_NOTICES_UP_TO(stp, 4);
  EXPECT_EQ(stp[0].message, "stop_id 'ST' stop_times'ta kullanılıyor ama location_type=1 (sadece 0 veya boş olmalı).");
  EXPECT_EQ(stp[1].message, "stop_access yalnız üst istasyonu olan platformlarda kullanılabilir (location_type=1).");
  EXPECT_EQ(stp[2].message, "'P2' durağının level_id 'L1 ' levels.txt'te tanımlı değil.");
  EXPECT_EQ(stp[3].message, "stop_access yalnız üst istasyonu olan platformlarda kullanılabilir (parent_station boş).");
}

TEST(K4Stops, ParentTypeComesFromTheFirstRowOfADuplicatedId) {
  k2::FeedTables feed;
  feed.stops = {stop("ST", 2, 0u), stop("ST", 3, 1u), stop("P", 4, 0u, "ST")};
  EXPECT_EQ(rule_briefs(run_k4(feed), {"STP_010"}),
            (Strings{"STP_010 field=parent_station observed=0 expected=1 line=4"}));
}

}  // namespace
