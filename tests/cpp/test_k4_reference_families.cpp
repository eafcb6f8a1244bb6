// K4 families over pathways, booking rules, fare attributes, levels, translations, attributions, route networks
// and fare leg join rules.
#include <gtest/gtest.h>

#include "k4_testing.hpp"
#include "notice_count.hpp"

namespace {

using namespace quellard;
using namespace k4_testing;
using k2_testing::brief;
using k2_testing::briefs;
using quellard::testing::add_agency;
using quellard::testing::add_calendar;
using quellard::testing::add_calendar_date;
using quellard::testing::add_route;
using quellard::testing::agency_record;
using Strings = std::vector<std::string>;

// The unnamed namespace gives this helper internal linkage, so a function of the same name in
// another test source does not clash with it at link time.
Strings rule_briefs(const Run& r, std::initializer_list<std::string> rules) {
  return briefs(of_rules(r.k4.notices, rules));
}

// The defaults describe a pathway of mode 1 without a length. The distance test sets the length,
// and the elevator test passes mode 5.
k2::PathwayRecord pathway(std::string id, std::string from, std::string to, std::uint64_t line,
                          std::optional<double> length = std::nullopt, std::optional<std::uint32_t> mode = 1u) {
  k2::PathwayRecord p;
  p.pathway_id = std::move(id);
  p.from_stop_id = std::move(from);
  p.to_stop_id = std::move(to);
  p.line = line;
  p.length = length;
  p.pathway_mode = mode;
  return p;
}

// Takes and returns the stop by value so that it can wrap a stop() call inside an initializer
// list. Stops not passed through it stay without coordinates, which PX relies on.
k2::StopRecord located(k2::StopRecord s, double lat, double lon) {
  s.stop_lat = lat;
  s.stop_lon = lon;
  return s;
}

// PTH_014 is raised when the two ends belong to different stations and nothing shows them to be
// close. A positive length decides if there is one; otherwise the distance between the coordinates
// does, and with neither the pathway is reported.
TEST(K4Pathways, PathwaysBetweenStations) {
  // A and B are stations 0.0025 degrees of latitude (about 278 m) apart; C is 0.01 degrees (about 1.1 km) away.
  auto stations = [] {
    // PB's parent is padded, yet it resolves to station B here, unlike in the stop hierarchy
    // check. N has no parent and is no station, so it resolves to nothing.
    return std::vector<k2::StopRecord>{stop("A", 2, 1u),
                                       stop("B", 3, 1u),
                                       stop("C", 4, 1u),
                                       located(stop("PA", 5, 0u, "A"), 41.0, 29.0),
                                       located(stop("PB", 6, 0u, " B "), 41.0025, 29.0),
                                       located(stop("PC", 7, 0u, "C"), 41.01, 29.0),
                                       stop("EB", 8, 2u, "B"),
                                       stop("N", 9, 3u),
                                       stop("PX", 10, 0u, "A")};
  };
  struct Case {
    k2::PathwayRecord pathway;
    std::string expected;  // observed value of PTH_014, empty for none
  };
  // W2 and W3 fix the limit: 300.0 is still accepted, 300.5 is not. W4's negative length is
  // ignored, and the 278 m between the coordinates then clears it, while W5 with no length fails
  // on 1.1 km. W1 has neither measure and is reported. A pathway with an empty id is never
  // reported.
  const std::vector<Case> cases{
      {pathway("W1", "PX", "PB", 2), "from_station=A, to_station=B"},  // no length, PX has no coordinates
      {pathway("W2", "PX", "PB", 2, 300.0), ""},
      {pathway("W3", "PX", "PB", 2, 300.5), "from_station=A, to_station=B"},
      {pathway("W4", "PA", "PB", 2, -1.0), ""},  // negative length: 278 m apart
      {pathway("W5", "PA", "PC", 2), "from_station=A, to_station=C"},
      {pathway("W6", "PA", "EB", 2), ""},  // an entrance end
      {pathway("W7", "PA", "A", 2), ""},   // both resolve to A
      {pathway("W8", "PA", "N", 2), ""},   // N resolves to no station
      {pathway("W9", "PA", "ZZ", 2), ""},  // not a stop
      {pathway("", "PX", "PB", 2), ""},
  };
  for (const Case& c : cases) {
    // Names the case in the failure output, since all cases share the same assertions.
    SCOPED_TRACE(c.pathway.pathway_id);
    k2::FeedTables feed;
    feed.stops = stations();
    feed.pathways = {c.pathway};
    const auto found = of_rules(run_k4(feed).k4.notices, {"PTH_014"});
    if (c.expected.empty()) {
      // The streamed text is evaluated only when the expectation fails, that is, when found has an
      // element, so at(0) does not throw for a passing case.
      EXPECT_TRUE(found.empty()) << brief(found.at(0));
      continue;
    }
    // ASSERT_EQ returns from the test body, so found[0] is not read when nothing was found. It
    // also ends the remaining cases.
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].observed_value, c.expected);
    EXPECT_EQ(found[0].field, "from_stop_id|to_stop_id");
    EXPECT_EQ(found[0].expected_value, "must be within the same station");
    EXPECT_EQ(found[0].details->at("from_station"), "A");
    // The target station is taken from the finding's own details. Its correctness rests on the
    // observed_value check above, and this line only proves that the message agrees with the
    // details.
    EXPECT_EQ(found[0].message, "pathway_id '" + c.pathway.pathway_id +
                                    "' farklı istasyonlar arası bağlantı kuruyor "
                                    "(from_station='A', to_station='" +
                                    found[0].details->at("to_station") + "').");
  }
}

// PTH_019 is raised for a generic node with a single connection, and LVL_006 for an end of an
// elevator pathway without a level. Node findings come first.
TEST(K4Pathways, DeadEndNodesAndElevatorsWithoutLevel) {
  k2::FeedTables feed;
  feed.stops = {stop("N1", 2, 3u), stop("N2", 3, 3u), stop("N3", 4, 3u),
                stop("P", 5, 0u),  stop("Q", 6, 0u),  stop("N1", 7, 3u)};
  // Index 4 is Q, which thereby has a level and stays out of LVL_006.
  feed.stops[4].level_id = "L1";
  // N1 and P are joined by two pathways, one each way, and N1 still counts 1. N2 leads to both P
  // and Q and passes. N3's only pathway has no id and loops back to N3, and it is not reported.
  feed.pathways = {pathway("W1", "N1", "P", 2),
                   pathway("W2", "P", "N1", 3),
                   pathway("W3", "N2", "P", 4),
                   pathway("W4", "N2", "Q", 5),
                   pathway("", "N3", "N3", 6),
                   pathway("E1", "P", "Q", 7, std::nullopt, 5u),
                   pathway("E2", "P", "ZZ", 8, std::nullopt, 5u)};
  const auto r = run_k4(feed);
  // N1 is defined twice in stops, and each row gets its own PTH_019. P is an end of both elevators
  // but gets one LVL_006. ZZ is not in stops.txt, so its finding has no line.
  EXPECT_EQ(rule_briefs(r, {"PTH_019", "LVL_006"}),
            (Strings{"PTH_019 field=stop_id observed=1 expected=≥2 line=2",
                     "PTH_019 field=stop_id observed=1 expected=≥2 line=7",
                     "LVL_006 field=level_id observed=- expected=dolu line=5",
                     "LVL_006 field=level_id observed=- expected=dolu line=-"}));
  const auto found = of_rules(r.k4.notices, {"PTH_019", "LVL_006"});
  ASSERT_NOTICES_UP_TO(found, 4);
  EXPECT_EQ(found[0].message,
            "stop_id 'N1' (generic node, location_type=3) yalnızca 1 pathway'e bağlı — geçiş ağında çıkmaz.");
  EXPECT_EQ(found[2].message, "stop_id 'P' bir asansör pathway'ine bağlı ancak level_id tanımlı değil.");
  EXPECT_EQ(found[3].entity_id, "ZZ");
  // With no pathways in the feed, generic nodes are not called dead ends, although none of them
  // has a connection.
  feed.pathways.clear();
  EXPECT_TRUE(of_rules(run_k4(feed).k4.notices, {"PTH_019", "LVL_006"}).empty());
}

TEST(K4BookingRules, UndefinedRulesOncePerColumnInIndexOrder) {
  k2::FeedTables feed;
  k2::BookingRuleRecord known;
  // The defined id keeps its trailing blank. References are compared exactly, so "R1 " matches
  // while "R1" is reported.
  known.booking_rule_id = "R1 ";
  feed.booking_rules = {known};
  // An empty id and an absent one both mean no reference; the cases below use each of them for
  // drop-off.
  auto flex = [](std::optional<std::string> pickup, std::optional<std::string> drop_off) {
    k2::StopTimeFlex f;
    f.pickup_booking_rule_id = std::move(pickup);
    f.drop_off_booking_rule_id = std::move(drop_off);
    return f;
  };
  add_trip(feed.stop_times, "A", {{"S", 1, 40, flex("R9", "")}, {"S", 2, 41, flex("R9", "R9")}});
  add_trip(feed.stop_times, "B", {{"S", 1, 2, flex("R1", std::nullopt)}, {"S", 2, 3, flex("R1 ", "R8")}});
  const auto r = run_k4(feed);
  EXPECT_EQ(rule_briefs(r, {"BKR_017", "BKR_018"}),
            (Strings{"BKR_017 field=pickup_booking_rule_id observed=R9 expected=- line=40",
                     "BKR_018 field=drop_off_booking_rule_id observed=R9 expected=- line=41",
                     "BKR_017 field=pickup_booking_rule_id observed=R1 expected=- line=2",
                     "BKR_018 field=drop_off_booking_rule_id observed=R8 expected=- line=3"}));
  EXPECT_EQ(of_rules(r.k4.notices, {"BKR_017"})[0].message,
            "'R9' rezervasyon kuralı booking_rules.txt'te tanımlı değil.");
}

// The prior notice service is looked up for booking type 2 and for a missing type, but not for
// types 0 and 1. HOL, defined only by a calendar date, counts as known.
TEST(K4BookingRules, PriorNoticeServiceByBookingType) {
  k2::FeedTables feed;
  add_calendar(feed, "WK");
  add_calendar_date(feed, "HOL", 20260101);
  auto rule = [](std::string id, std::optional<std::uint8_t> type, std::string service, std::uint64_t line) {
    k2::BookingRuleRecord b;
    b.booking_rule_id = std::move(id);
    b.booking_type = type;
    b.prior_notice_service_id = std::move(service);
    b.line = line;
    return b;
  };
  // B1, B3 and the rule with the empty id are reported. B2 and B6 name the same unknown XX but
  // have types 1 and 0, B4's service exists, and B7 names no service.
  feed.booking_rules = {rule("B1", 2, "XX", 2),  rule("B2", 1, "XX", 3), rule("B3", std::nullopt, "XX", 4),
                        rule("B4", 2, "HOL", 5), rule("", 2, "XX", 6),   rule("B6", 0, "XX", 7),
                        rule("B7", 2, "", 8)};
  const auto found = of_rules(run_k4(feed).k4.notices, {"BKR_015"});
  EXPECT_EQ(briefs(found), (Strings{"BKR_015 field=prior_notice_service_id observed=XX expected=- line=2",
                                    "BKR_015 field=prior_notice_service_id observed=XX expected=- line=4",
                                    "BKR_015 field=prior_notice_service_id observed=XX expected=- line=6"}));
  ASSERT_NOTICES_UP_TO(found, 3);
  EXPECT_EQ(found[0].message, "service_id 'XX' calendar veya calendar_dates'te tanımlı değil.");
  EXPECT_EQ(found[0].entity_id, "B1");
  // A booking rule with an empty id is still checked; its finding carries no entity id and no
  // scope key.
  EXPECT_EQ(found[2].entity_id, std::nullopt);
  EXPECT_EQ(found[2].scope_key, std::nullopt);
}

// A nullopt agency gives a fare with no agency_id, which FIN_013 counts. A given one is looked up
// for FAR_008.
k2::FareAttributeRecord fare(std::string id, std::uint64_t line, std::optional<std::string> agency) {
  k2::FareAttributeRecord f;
  f.fare_id = std::move(id);
  f.line = line;
  f.agency_id = std::move(agency);
  return f;
}

TEST(K4FareAttributes, AgencyReferencesAndTheMissingAgencyCount) {
  k2::FeedTables feed;
  const k2::AgencyRecord a1 = agency_record({.id = "A1"});
  feed.agency = {a1};
  feed.fare_attributes = {fare("F1", 2, "A9"),         fare("F2", 3, std::nullopt), fare("F3", 4, "A8"),
                          fare("F4", 5, std::nullopt), fare("F5", 6, "A1"),         fare("", 7, "A7")};
  const auto found = of_rules(run_k4(feed).k4.notices, {"FAR_008", "FIN_013"});
  EXPECT_EQ(briefs(found), (Strings{"FAR_008 field=agency_id observed=A9 expected=- line=2",
                                    "FIN_013 field=agency_id observed=2 missing records expected=dolu line=-",
                                    "FAR_008 field=agency_id observed=A8 expected=- line=4",
                                    "FAR_008 field=agency_id observed=A7 expected=- line=7"}));
  ASSERT_NOTICES_UP_TO(found, 4);
  EXPECT_EQ(found[0].message, "'A9' işletici kodu agency.txt'te tanımlı değil.");
  EXPECT_EQ(found[1].message, "2 ücret tarifesinde agency_id eksik; tek kuruluşta önerilir.");
  // The fare with the empty id is not skipped, and its finding has an empty entity id. The booking
  // rule family reports nullopt in the same situation.
  EXPECT_EQ(found[3].entity_id, "");

  // Two agencies: the agency family counts these; none at all counts as at most one.
  feed.agency = {a1, a1};
  EXPECT_TRUE(of_rules(run_k4(feed).k4.notices, {"FIN_013"}).empty());
  feed.agency.clear();
  EXPECT_EQ(of_rules(run_k4(feed).k4.notices, {"FIN_013"}).size(), 1u);
}

// The fourth argument of run_k4 names files flagged for padded values. In such a file, a finding
// that trimming would resolve is not emitted but counted under withheld, by file and rule.
TEST(K4FareAttributes, PaddedAgencyIsWithheldOnlyInAFlaggedFileWithDefinedAgencies) {
  k2::FeedTables feed;
  add_agency(feed, {.id = "A1"});
  feed.fare_attributes = {fare("F1", 2, " A1"), fare("F2", 3, "A1 ")};
  const auto flagged = run_k4(feed, {}, 0, {"fare_attributes.txt"});
  EXPECT_TRUE(of_rules(flagged.k4.notices, {"FAR_008"}).empty());
  // Both " A1" and "A1 " trim to A1, which gives the count of 2.
  EXPECT_EQ(flagged.k4.withheld, (k2::WithheldCounts{{"fare_attributes.txt", {{"FAR_008", 2}}}}));

  // Without the flag the same two values are reported in full, marked as whitespace candidates,
  // and nothing is withheld.
  const auto plain = run_k4(feed);
  const auto found = of_rules(plain.k4.notices, {"FAR_008"});
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].message, "' A1' işletici kodu agency.txt'te tanımlı değil.");
  EXPECT_TRUE(found[0].whitespace_candidate);
  EXPECT_TRUE(plain.k4.withheld.empty());

  // With no agency id defined, trimming cannot lead to a match, so both findings are emitted even
  // though the file is flagged.
  feed.agency[0].agency_id.reset();
  EXPECT_EQ(of_rules(run_k4(feed, {}, 0, {"fare_attributes.txt"}).k4.notices, {"FAR_008"}).size(), 2u);
}

TEST(K4Levels, LevelsNoStopUses) {
  k2::FeedTables feed;
  auto level = [](std::string id, std::uint64_t line) {
    k2::LevelRecord l;
    l.level_id = std::move(id);
    l.line = line;
    return l;
  };
  feed.levels = {level("L0", 2), level("L1", 3), level("L2", 4), level("", 5), level("L2", 6)};
  feed.stops = {stop("S0", 2), stop("S1", 3)};
  feed.stops[0].level_id = "L0";
  // The padded reference does not count as a use of L1, which is why L1 is expected in the list.
  feed.stops[1].level_id = "L1 ";
  feed.pathways = {pathway("W", "S0", "S1", 2)};  // pathways do not count as references
  const auto r = run_k4(feed);
  EXPECT_EQ(rule_briefs(r, {"LVL_004"}), (Strings{"LVL_004 field=level_id observed=L1 expected=- line=3",
                                                  "LVL_004 field=level_id observed=L2 expected=- line=4",
                                                  "LVL_004 field=level_id observed=L2 expected=- line=6"}));
  EXPECT_EQ(of_rules(r.k4.notices, {"LVL_004"})[0].message,
            "level_id 'L1' hiçbir durak tarafından referans edilmiyor.");
  // The levels family depends on pathways.txt as well: leaving that file out skips both families.
  EXPECT_EQ(run_k4(feed, {"pathways.txt"}).k4.skipped_checks, (Strings{"K4::pathways", "K4::levels"}));
}

// record_id has no default because each test must choose between a record and none. A nullopt sub
// id or field value means the column is absent, whereas an empty sub id is a value that gets
// checked.
k2::TranslationRecord translation(std::string table, std::string field, std::string language, std::string text,
                                  std::optional<std::string> record_id, std::uint64_t line,
                                  std::optional<std::string> sub_id = std::nullopt,
                                  std::optional<std::string> value = std::nullopt) {
  k2::TranslationRecord t;
  t.table_name = std::move(table);
  t.field_name = std::move(field);
  t.language = std::move(language);
  t.translation = std::move(text);
  t.record_id = std::move(record_id);
  t.record_sub_id = std::move(sub_id);
  t.field_value = std::move(value);
  t.line = line;
  return t;
}

// record_sub_id is read as a number and must equal one of the trip's stop_sequence values, here 1,
// 3 and 10.
TEST(K4Translations, StopTimesSubRecords) {
  k2::FeedTables feed;
  add_trip(feed.stop_times, "T1", {{"S", 1, 2}, {"S", 3, 3}, {"S", 10, 4}});
  // A leading plus sign or zeros are accepted, so "+3" and "03" both find sequence 3. A minus
  // sign, a decimal part or a leading blank makes the text invalid. "2" is a valid number but
  // falls in the gap between 1 and 3, and 4294967295 is the largest 32-bit unsigned value, which
  // no row has. An empty text and a lone plus sign hold no number.
  const std::vector<std::pair<std::string, bool>> cases{{"+3", false},        {"03", false}, {"10", false},
                                                        {"-3", true},         {"3.0", true}, {" 3", true},
                                                        {"4294967295", true}, {"2", true},   {"", true},
                                                        {"+", true}};
  for (const auto& [sub_id, raised] : cases) {
    SCOPED_TRACE(sub_id);
    feed.translations = {translation("stop_times", "stop_headsign", "en", "x", "T1", 2, sub_id)};
    const auto found = of_rules(run_k4(feed).k4.notices, {"TRN_010", "TRN_004"});
    EXPECT_EQ(briefs(found),
              raised ? Strings{"TRN_010 field=record_sub_id observed=" + sub_id + " expected=stop_sequence line=2"}
                     : Strings{});
  }
  // T9 has no stop times at all. Neither the missing record nor the sub id is reported for it.
  feed.translations = {translation("stop_times", "stop_headsign", "en", "x", "T9", 2, "1")};
  EXPECT_TRUE(of_rules(run_k4(feed).k4.notices, {"TRN_010", "TRN_004"}).empty());
}

// Rows repeat when table, field, language, record, sub record and field value are all equal. The
// same text again gives TRN_005, a different text TRN_006. TRN_004 is a record that cannot be
// found, TRN_007 a translation into the feed's own language.
TEST(K4Translations, RecordReferencesSameLanguageAndRepeats) {
  k2::FeedTables feed;
  feed.stops = {stop("S1", 2)};
  k2::FeedInfoRecord info;
  info.feed_lang = "en";
  feed.feed_info = {info};
  feed.translations = {
      translation("stops", "stop_name", "tr", "Merkez", "S1", 2),
      translation("stops", "stop_name", "tr", "Merkez", "S1", 3),
      translation("stops", "stop_name", "tr", "Centre", "S1", 4),
      translation("stops", "stop_name", "EN", "Centre", "S9", 5),
      translation("routes", "route_long_name", "tr", "a", std::nullopt, 6),
      translation("routes", "route_long_name", "tr", "b", std::nullopt, 7),
      translation("feed_info", "feed_publisher_name", "tr", "a", std::nullopt, 8),
      translation("feed_info", "feed_publisher_name", "tr", "a", std::nullopt, 9),
      translation("areas", "area_name", "en", "x", "Z1", 10),
      // Parts are compared one by one: joined with "|" these two keys would be the same.
      translation("stops", "stop_name", "tr", "x", std::nullopt, 11, "Merkez|x", "y"),
      translation("stops", "stop_name", "tr", "y", std::nullopt, 12, "Merkez", "x|y"),
  };
  const auto r = run_k4(feed);
  EXPECT_EQ(rule_briefs(r, {"TRN_004", "TRN_005", "TRN_006", "TRN_007"}),
            (Strings{"TRN_005 field=table_name|field_name|language|record_id|record_sub_id|field_value "
                     "observed=stops/stop_name/tr expected=- line=3",
                     "TRN_006 field=table_name|field_name|language|record_id|record_sub_id|field_value "
                     "observed=stops/stop_name/tr expected=- line=4",
                     "TRN_004 field=record_id observed=S9 expected=- line=5",
                     "TRN_005 field=table_name|field_name|language|record_id|record_sub_id|field_value "
                     "observed=feed_info/feed_publisher_name/tr expected=- line=9",
                     "TRN_004 field=record_id observed=Z1 expected=- line=10",
                     "TRN_007 field=language observed=en expected=≠ en line=10"}));
  const auto found = of_rules(r.k4.notices, {"TRN_004", "TRN_005", "TRN_006", "TRN_007"});
  ASSERT_NOTICES_UP_TO(found, 6);
  EXPECT_EQ(found[0].message,
            "table_name='stops', field_name='stop_name', language='tr' için aynı çeviri değeri ('Merkez') birden "
            "çok satırda tekrarlanıyor.");
  EXPECT_EQ(found[1].message,
            "table_name='stops', field_name='stop_name', language='tr' kombinasyonu farklı çeviri değerleriyle "
            "tekrarlanıyor; hangisinin geçerli olduğu belirsiz.");
  EXPECT_EQ(found[2].message, "record_id 'S9' table_name='stops' tablosunda bulunamadı.");
  // The missing record is named by the message and the observed value, but the finding has no
  // scope key.
  EXPECT_EQ(found[2].scope_key, std::nullopt);
  EXPECT_EQ(found[5].message, "Çeviri dili 'en' feed_lang 'en' ile aynı — orijinal dilde çeviri gereksiz.");
  EXPECT_EQ(found[5].entity_id, "Z1");

  // Two rows in the feed's language become one feed-level finding.
  feed.translations.push_back(translation("stops", "stop_name", "en", "x", std::nullopt, 13));
  const auto feed_level = of_rules(run_k4(feed).k4.notices, {"TRN_007"});
  // A single such row is reported with its own line. From two on, one finding for the whole feed
  // gives the number and has no line.
  EXPECT_EQ(briefs(feed_level), Strings{"TRN_007 field=language observed=2 expected=≠ en line=-"});
  ASSERT_NOTICES_UP_TO(feed_level, 1);
  EXPECT_EQ(feed_level[0].entity_type, EntityType::Feed);
  EXPECT_EQ(feed_level[0].message,
            "Feed genelinde 2 çeviri satırı feed_lang ('en') ile aynı dilde — orijinal dilde çeviri gereksiz.");
}

// Each reference is checked for itself, even in a row that wrongly names several. ATR_009 is then
// one finding for the file, placed last.
TEST(K4Attributions, ReferencesAndRowsNamingMoreThanOne) {
  k2::FeedTables feed;
  add_agency(feed, {.id = "A1"});
  add_route(feed, "R1", {});
  auto attribution = [](std::optional<std::string> id, std::optional<std::string> agency,
                        std::optional<std::string> route, std::optional<std::string> trip, std::uint64_t line) {
    k2::AttributionRecord r;
    r.attribution_id = std::move(id);
    r.agency_id = std::move(agency);
    r.route_id = std::move(route);
    r.trip_id = std::move(trip);
    r.line = line;
    return r;
  };
  // AT2 and AT4 fill more than one of the three columns, which gives 2 rows; the line is that of
  // the first, 3. The feed has no trips, so T9 is unknown in both.
  feed.attributions = {attribution("AT1", "A1", std::nullopt, std::nullopt, 2),
                       attribution("AT2", "A9", std::nullopt, "T9", 3),
                       attribution(std::nullopt, std::nullopt, "R9", std::nullopt, 4),
                       attribution("AT4", "A1", "R1", "T9", 5)};
  const auto found = of_rules(run_k4(feed).k4.notices, {"ATR_009", "ATR_010", "ATR_011", "ATR_012"});
  EXPECT_EQ(briefs(found), (Strings{"ATR_010 field=agency_id observed=A9 expected=- line=3",
                                    "ATR_012 field=trip_id observed=T9 expected=- line=3",
                                    "ATR_011 field=route_id observed=R9 expected=- line=4",
                                    "ATR_012 field=trip_id observed=T9 expected=- line=5",
                                    "ATR_009 field=agency_id|route_id|trip_id observed=2 rows expected=at most one "
                                    "may be set (agency_id/route_id/trip_id) line=3"}));
  ASSERT_NOTICES_UP_TO(found, 5);
  EXPECT_EQ(found[0].entity_id, "AT2");
  // An attribution without an id yields nullopt here, so the row is identified by its line.
  EXPECT_EQ(found[2].entity_id, std::nullopt);
  EXPECT_EQ(found[4].message,
            "attributions.txt dosyasındaki 2 kayıtta agency_id, route_id ve trip_id alanlarından birden fazlası dolu "
            "(ör. satır 3).");
  EXPECT_EQ(found[4].entity_type, EntityType::File);
}

// Both columns are checked in every row, network before route. An empty value is reported under
// the same rule id as an undefined one, with a message saying that the column is required.
TEST(K4RouteNetworks, NetworkAndRouteOfEveryRow) {
  k2::FeedTables feed;
  add_route(feed, "R1", {});
  add_route(feed, "R2", {.network = "N_ROUTE"});  // named by a route only: not defined here
  k2::NetworkRecord n;
  n.network_id = "N1";
  feed.networks = {n};
  auto row = [](std::string network, std::string route, std::uint64_t line) {
    k2::RouteNetworkRecord r;
    r.network_id = std::move(network);
    r.route_id = std::move(route);
    r.line = line;
    return r;
  };
  // The row with both columns empty gives two findings, the one without a network gives one. Route
  // ids are compared exactly, so r1 does not match R1.
  feed.route_networks = {row("N1", "R1", 2), row("", "", 3), row("", "R1", 4), row("N_ROUTE", "r1", 5)};
  const auto found = of_rules(run_k4(feed).k4.notices, {"NET_002", "NET_003"});
  EXPECT_EQ(briefs(found), (Strings{"NET_002 field=network_id observed= expected=- line=3",
                                    "NET_003 field=route_id observed= expected=- line=3",
                                    "NET_002 field=network_id observed= expected=- line=4",
                                    "NET_002 field=network_id observed=N_ROUTE expected=- line=5",
                                    "NET_003 field=route_id observed=r1 expected=- line=5"}));
  ASSERT_NOTICES_UP_TO(found, 5);
  EXPECT_EQ(found[0].entity_id, std::nullopt);
  EXPECT_EQ(found[0].message, "route_networks.txt satırında network_id zorunludur.");
  EXPECT_EQ(found[1].message, "route_networks.txt satırında route_id zorunludur.");
  EXPECT_EQ(found[2].entity_id, "R1");
  EXPECT_EQ(found[3].message, "'N_ROUTE' ağ kodu networks.txt'te tanımlı değil.");
  EXPECT_EQ(found[4].message, "'r1' hattı routes.txt'te tanımlı değil.");
  EXPECT_EQ(found[4].scope_key, "r1");
}

// Both networks are required. The two stops are optional as a pair, but once one is given the
// other is needed, and a stop must be a platform or a station.
TEST(K4FareLegJoinRules, NetworksAndStopPairs) {
  k2::FeedTables feed;
  add_route(feed, "R1", {.network = "N_ROUTE"});
  k2::RouteNetworkRecord rn;
  rn.network_id = "N_RN";
  // There is no networks.txt record in this feed. N_ROUTE is known from a route and N_RN from
  // route_networks, and both count as defined here, whereas the route_networks check does not
  // accept a network that only a route names.
  feed.route_networks = {rn};
  feed.stops = {stop("S0", 2), stop("ST", 3, 1u), stop("E", 4, 2u), stop("B", 5, 4u)};
  auto join = [](std::string fn, std::string tn, std::string fs, std::string ts, std::uint64_t line) {
    k2::FareLegJoinRuleRecord r;
    r.from_network_id = std::move(fn);
    r.to_network_id = std::move(tn);
    r.from_stop_id = std::move(fs);
    r.to_stop_id = std::move(ts);
    r.line = line;
    return r;
  };
  feed.fare_leg_join_rules = {join("N_ROUTE", "N_RN", "", "", 2), join("", "", "", "", 3),
                              join("N9", "N_RN", "S0", "", 4),    join("N_RN", "N_RN", "S9", "", 5),
                              join("N_RN", "N_RN", "E", "ST", 6), join("N_RN", "N_RN", "S0", "B", 7)};
  const auto found = of_rules(run_k4(feed).k4.notices, {"FLJ_001", "FLJ_002", "FLJ_003", "FLJ_004"});
  EXPECT_EQ(briefs(found), (Strings{"FLJ_001 field=from_network_id observed= expected=- line=3",
                                    "FLJ_002 field=to_network_id observed= expected=- line=3",
                                    "FLJ_001 field=from_network_id observed=N9 expected=- line=4",
                                    "FLJ_004 field=to_stop_id observed= expected=- line=4",
                                    "FLJ_003 field=from_stop_id observed=S9 expected=- line=5",
                                    "FLJ_004 field=to_stop_id observed= expected=- line=5",
                                    "FLJ_003 field=from_stop_id observed=E expected=location_type 0 or 1 line=6",
                                    "FLJ_004 field=to_stop_id observed=B expected=location_type 0 or 1 line=7"}));
  ASSERT_NOTICES_UP_TO(found, 7);
  EXPECT_EQ(found[0].message, "fare_leg_join_rules.txt satırında from_network_id zorunludur.");
  EXPECT_EQ(found[2].message, "'N9' ağ kodu networks.txt/routes.txt içinde tanımlı değil.");
  EXPECT_EQ(found[3].message, "from_stop_id tanımlıyken to_stop_id da zorunludur.");
  EXPECT_EQ(found[4].message, "'S9' durağı stops.txt'te tanımlı değil.");
  EXPECT_EQ(found[6].message, "'E' bir durak veya istasyon değil (location_type=2).");
  EXPECT_EQ(found[0].entity_id, std::nullopt);
}

}  // namespace

namespace {

// Appends a shape whose points carry only a distance, in the order given, with no coordinates.
void add_shape(k2::FeedTables& feed, const std::string& id, std::vector<double> distances) {
  // Read before the push, so it is the index that the new id is about to take. Reading it
  // afterwards would tie the points to the next shape.
  const auto ref = static_cast<std::uint32_t>(feed.shape_ids.size());
  feed.shape_ids.push_back(id);
  for (double d : distances) {
    k2::ShapePoint p;
    p.shape = ref;
    p.shape_dist_traveled = d;
    feed.shapes.push_back(p);
  }
}

// Adds the trip and its stop times together, tied to the shape by id. Route and service stay empty
// because the distance check needs neither.
void add_trip_with_distances(k2::FeedTables& feed, const std::string& trip, const std::string& shape,
                             std::vector<float> distances, std::uint32_t first_line) {
  add_trips_row(feed, trip, first_line, "", "", shape);
  std::vector<StopTimeSpec> rows;
  for (std::size_t i = 0; i < distances.size(); ++i) {
    rows.emplace_back("S", static_cast<std::uint32_t>(i + 1), first_line + static_cast<std::uint32_t>(i), std::nullopt,
                      distances[i]);
  }
  add_trip(feed.stop_times, trip, rows);
}

// Used for a row whose distance is unusable. NaN compares false with every number, so such a row
// must be left out when the largest distance is sought.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr double kNaNd = std::numeric_limits<double>::quiet_NaN();

// The trip's largest distance is divided by the shape's largest. Ratios of 0.4 and 2.5 are still
// inside the band, and 5.1 / 2.0 = 2.55 is outside. A trip or shape without a positive distance is
// not judged.
TEST(K4ShapeDistances, RatioOutsideTheBandOncePerShape) {
  k2::FeedTables feed;
  // The trailing NaN does not disturb the maximum, which stays 12400.
  add_shape(feed, "KM", {0.0, 12400.0, kNaNd});
  add_shape(feed, "LOW", {0.0, 5.0});
  add_shape(feed, "HIGH", {2.0});
  add_shape(feed, "NONE", {kNaNd});
  add_shape(feed, "NEG", {-3.0});
  add_trip_with_distances(feed, "T_KM", "KM", {0.0f, 12.4f, kNaN}, 2);
  add_trip_with_distances(feed, "T_KM2", "KM", {0.0f, 1.0f}, 10);  // same shape: reported once
  add_trip_with_distances(feed, "T_LOW", "LOW", {2.0f}, 20);       // ratio 0.4
  // This trip is in bounds and does not use up the shape's one report, so T_OUT on the same shape
  // is still found.
  add_trip_with_distances(feed, "T_HIGH", "HIGH", {5.0f}, 30);     // ratio 2.5
  add_trip_with_distances(feed, "T_OUT", "HIGH", {5.1f}, 40);      // ratio 2.55
  add_trip_with_distances(feed, "T_NONE", "NONE", {100.0f}, 50);
  add_trip_with_distances(feed, "T_NEG", "NEG", {100.0f}, 60);
  add_trip_with_distances(feed, "T_NAN", "LOW", {kNaN}, 70);
  // The largest distance is 0, a ratio far below the band, yet nothing is reported because there
  // is no positive distance to compare.
  add_trip_with_distances(feed, "T_ZERO", "LOW", {0.0f, -1.0f}, 80);
  add_trips_row(feed, "T_NO_ROWS", 90, "", "", "LOW");
  const auto found = of_rules(run_k4(feed).k4.notices, {"STM_024"});
  EXPECT_EQ(briefs(found), (Strings{"STM_024 field=shape_dist_traveled observed=12.40 expected=12400.00 line=-",
                                    "STM_024 field=shape_dist_traveled observed=5.10 expected=2.00 line=-"}));
  ASSERT_NOTICES_UP_TO(found, 2);
  EXPECT_EQ(found[0].entity_id, "T_KM");
  // 12.4 / 12400 is 0.001, which two decimals show as 0.00.
  EXPECT_EQ(found[0].message,
            "'T_KM' seferinin stop_times.txt'teki shape_dist_traveled (max 12.40) ile shape 'KM' toplam mesafesi "
            "(12400.00) arasındaki oran 0.00× — birim uyumsuzluğu (metre/ayak/km karışımı) olabilir.");
  EXPECT_EQ(found[1].entity_id, "T_OUT");
}

// Type 3 is the contactless medium in these tests; type 2 serves as one that is not.
k2::FareMediaRecord media(std::string id, std::uint32_t type) {
  k2::FareMediaRecord m;
  m.fare_media_id = std::move(id);
  m.fare_media_type = type;
  return m;
}

// A product may have several rows with the same id and different media, and nullopt gives a row
// without any medium.
k2::FareProductRecord product(std::string id, std::optional<std::string> medium) {
  k2::FareProductRecord p;
  p.fare_product_id = std::move(id);
  p.fare_media_id = std::move(medium);
  return p;
}

// Network and area narrow the routes that the rule reaches; with both absent it reaches every
// route.
k2::FareLegRuleRecord leg(std::string product, std::optional<std::string> network,
                          std::optional<std::string> from_area = std::nullopt) {
  k2::FareLegRuleRecord r;
  r.fare_product_id = std::move(product);
  r.network_id = std::move(network);
  r.from_area_id = std::move(from_area);
  return r;
}

// The cemv value is the route's own contactless flag. The tests use 1 for accepting and 2 for
// refusing.
k2::RouteRecord cemv_route(std::string id, std::optional<std::uint32_t> cemv,
                           std::optional<std::string> network = std::nullopt) {
  return quellard::testing::route_record(std::move(id), {.network = std::move(network), .cemv = cemv});
}

// XFL_028 answers an agency flag of 1 and XFL_029 a route flag of 1, when the feed sells fare
// products but has no contactless medium. Both describe the feed as a whole, so they name no file.
TEST(K4ContactlessFares, FlagsWithoutContactlessMedia) {
  struct Case {
    std::optional<std::uint32_t> agency, route;
    bool products;
    Strings expected;
  };
  // The second case has the same flags as the first but no products, and stays silent: a fare
  // medium alone does not count as using Fares v2. Flags 0 and 3 raise nothing.
  const std::vector<Case> cases{
      {1u, 1u, true, {"XFL_028", "XFL_029"}},
      {1u, 1u, false, {}},
      {std::nullopt, 1u, true, {"XFL_029"}},
      {0u, 3u, true, {}},
  };
  for (const Case& c : cases) {
    k2::FeedTables feed;
    add_agency(feed, {.cemv = c.agency});
    feed.routes = {cemv_route("R1", c.route)};
    feed.fare_media = {media("CARD", 2)};
    if (c.products) feed.fare_products = {product("P1", "CARD")};
    Strings got;
    for (const Notice& n : of_rules(run_k4(feed).k4.notices, {"XFL_027", "XFL_028", "XFL_029", "XFL_030"})) {
      got.push_back(n.rule_id);
      EXPECT_EQ(n.file, "");
      EXPECT_EQ(n.entity_type, EntityType::Feed);
    }
    EXPECT_EQ(got, c.expected);
  }
  k2::FeedTables feed;
  add_agency(feed, {.cemv = 1u});
  // The product has no medium, and there is no fare media table at all. The product alone is
  // enough for the rule to apply.
  feed.fare_products = {product("P1", std::nullopt)};
  EXPECT_EQ(of_rules(run_k4(feed).k4.notices, {"XFL_028"}).at(0).message,
            "agency_cemv_support=1 var ve Fares v2 kullaniliyor ama hic contactless fare media (fare_media_type=3) "
            "yok.");
}

// XFL_027 is raised for a route whose flag is 2 although a leg rule with a contactless product
// reaches it, either through its network or through an area that contains a stop of one of its
// trips.
TEST(K4ContactlessFares, RoutesRefusingWhatContactlessProductsReach) {
  k2::FeedTables feed;
  feed.fare_media = {media("TAP", 3), media("CARD", 2)};
  // P1 is contactless through its second row only; P2 never.
  feed.fare_products = {product("P1", std::nullopt), product("P1", "TAP"), product("P2", "CARD")};
  feed.fare_leg_rules = {leg("P1", "N1"), leg("P1", std::nullopt, "AREA1"), leg("P2", "N2"),
                         leg("P2", std::nullopt, "AREA2")};
  // R_NET is reached through N1. R_NONE and R_OTHER_AREA are reached only by P2, which is not
  // contactless. R_OK is in N1 too but accepts, so it is not reported; it has to stay last because
  // it is removed by position further down.
  feed.routes = {cemv_route("R_NET", 2u, "N1"), cemv_route("R_AREA", 2u), cemv_route("R_NONE", 2u, "N2"),
                 cemv_route("R_OTHER_AREA", 2u), cemv_route("R_OK", 1u, "N1")};
  feed.stop_areas = {{"AREA1", "S1", {}, 2}, {"AREA2", "S2", {}, 3}};
  add_trips_row(feed, "T1", 2, "R_AREA");
  add_trips_row(feed, "T2", 3, "R_OTHER_AREA");
  // Only the second stop lies in AREA1, so R_AREA is found only if all stops of the trip are
  // considered.
  add_trip(feed.stop_times, "T1", {{"S0", 1, 2}, {"S1", 2, 3}});
  add_trip(feed.stop_times, "T2", {{"S2", 1, 4}});
  // The lambda holds the feed by reference and runs the checks anew on each call, so the second
  // call sees the routes and rules changed in between.
  auto routes_reported = [&] {
    Strings got;
    for (const Notice& n : of_rules(run_k4(feed).k4.notices, {"XFL_027", "XFL_030"})) {
      // XFL_030 concerns the whole feed and has no entity, which shows as a dash.
      got.push_back(n.rule_id + " " + n.entity_id.value_or("-"));
    }
    return got;
  };
  // R_OK accepts contactless payment, and that one flag keeps XFL_030 out of this list.
  EXPECT_EQ(routes_reported(), (Strings{"XFL_027 R_NET", "XFL_027 R_AREA"}));
  const auto xfl = of_rules(run_k4(feed).k4.notices, {"XFL_027"});
  ASSERT_NOTICES_UP_TO(xfl, 1);
  EXPECT_EQ(xfl[0].message,
            "'R_NET' route'unda cEMV bayragi ile Fares v2 bilgisi farkli; GTFS precedence geregi Fares v2 bilgisi "
            "gecerlidir.");
  EXPECT_EQ(xfl[0].field, "cemv_support");
  EXPECT_EQ(xfl[0].line, std::nullopt);

  // A contactless rule that names no network and no area reaches every route; no accepting flag gives XFL_030.
  feed.routes.pop_back();
  feed.fare_leg_rules.push_back(leg("P1", std::nullopt));
  // The feed-level finding comes first, then the routes in table order. R_NONE and R_OTHER_AREA
  // join the list because the new rule now reaches them with P1.
  EXPECT_EQ(routes_reported(),
            (Strings{"XFL_030 -", "XFL_027 R_NET", "XFL_027 R_AREA", "XFL_027 R_NONE", "XFL_027 R_OTHER_AREA"}));
}

}  // namespace
