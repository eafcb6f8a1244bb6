// The cross-file checks over hand-built feeds: trips without stop times, pathway endpoints, empty ids of the optional
// files, unserved shapes, services and routes, shapes of both directions, translation and attribution references,
// shared identifiers and networks defined twice.
#include <gtest/gtest.h>

#include "k4_cross_ref/cross_file.hpp"
#include "k4_testing.hpp"
#include "notice_count.hpp"

namespace {

using namespace quellard;
using namespace k4_testing;
using quellard::testing::add_agency;
using quellard::testing::add_calendar;
using quellard::testing::add_calendar_date;
using quellard::testing::calendar_record;
using quellard::testing::route_record;
using Strings = std::vector<std::string>;

// An absent value prints as "-" and an empty one as nothing, so the two can be told apart in the
// expected strings. Ids are not trimmed: a trip "T3 " prints with two spaces after it.
std::string describe(const Notice& n) {
  auto opt = [](std::optional<std::string_view> v) { return std::string(v.value_or("-")); };
  return n.rule_id + " " + opt(n.entity_id) + " " + opt(n.field) + "=" + opt(n.observed_value) +
         " line=" + (n.line ? std::to_string(*n.line) : "-");
}

// Only the listed rules are kept, since a small hand-built feed also breaks rules that a test is
// not about.
Strings findings(const k2::FeedTables& feed, std::initializer_list<std::string> rules) {
  Strings out;
  for (const Notice& n : of_rules(run_k4(feed).k4.notices, rules)) out.push_back(describe(n));
  return out;
}

k2::TripRecord& with_headsign(k2::FeedTables& feed, k2::TripRecord& t, const std::string& headsign) {
  // A trip holds an index into the shared headsign list, not the text. The index is the list's
  // size before the push, so it must be taken first; after the push it would point one past the
  // new entry.
  t.headsign_index = static_cast<std::uint32_t>(feed.trip_lookup.trip_headsigns.size());
  feed.trip_lookup.trip_headsigns.push_back(headsign);
  return t;
}

TEST(K4CrossFile, TripsWithoutEnoughStopTimes) {
  k2::FeedTables feed;
  // T1 and T2 have no stop times, T3 has one and T4 has two, the least a usable trip needs. The
  // trip without an id is skipped, and the second T2 is reported again on its own line. "T3 " is
  // not matched with the stop time of T3, because ids are compared as they are written.
  with_headsign(feed, add_trips_row(feed, "T1", 2, "R1"), "Merkez");
  add_trips_row(feed, "T2", 3, "R1");
  add_trips_row(feed, "T3", 4, "R1");
  add_trips_row(feed, "T4", 5, "R1");
  add_trips_row(feed, "", 6, "R1");
  add_trips_row(feed, "T2", 7, "");
  add_trips_row(feed, "T3 ", 8, "R1");
  add_trip(feed.stop_times, "T3", {{"S1", 1, 2}});
  add_trip(feed.stop_times, "T4", {{"S1", 1, 3}, {"S2", 2, 4}});
  const auto notices = of_rules(run_k4(feed).k4.notices, {"XFL_002", "STM_033"});
  Strings got;
  for (const Notice& n : notices) got.push_back(describe(n));
  // The XFL_002 notices come first, in file order. STM_033 follows and observes the number of stop
  // times, 1, instead of the trip id.
  EXPECT_EQ(got,
            (Strings{"XFL_002 T1 trip_id=T1 line=2", "XFL_002 T2 trip_id=T2 line=3", "XFL_002 T2 trip_id=T2 line=7",
                     "XFL_002 T3  trip_id=T3  line=8", "STM_033 T3 trip_id=1 line=4"}));
  ASSERT_NOTICES_UP_TO(notices, 5);
  EXPECT_EQ(notices[0].message,
            "'R1' hattının 'Merkez' istikametli seferi tanımlanmış ama çalışma saatleri "
            "girilmemiş (stop_times.txt'te kayıt yok).");
  // T2 has no headsign, so the message drops that part instead of quoting an empty one. A missing
  // route, as in the next notice, is still quoted as ''.
  EXPECT_EQ(notices[1].message,
            "'R1' hattının seferi tanımlanmış ama çalışma saatleri girilmemiş (stop_times.txt'te "
            "kayıt yok).");
  EXPECT_EQ(notices[2].message,
            "'' hattının seferi tanımlanmış ama çalışma saatleri girilmemiş (stop_times.txt'te "
            "kayıt yok).");
  // "T3 " differs from a trip that has stop times only by its trailing space, and the notice
  // carries that hint.
  EXPECT_TRUE(notices[3].whitespace_candidate);
  EXPECT_EQ(notices[4].expected_value, "≥ 2");
  EXPECT_EQ(notices[4].message, "'T3' seferinin stop_times.txt'te yalnızca 1 durağı var; sefer kullanılamaz.");
  EXPECT_EQ(notices[4].entity_type, EntityType::Trip);
}

k2::PathwayRecord pathway(std::string id, std::string from, std::string to, std::uint64_t line) {
  k2::PathwayRecord p;
  p.pathway_id = std::move(id);
  p.from_stop_id = std::move(from);
  p.to_stop_id = std::move(to);
  p.line = line;
  return p;
}

k2::StopRecord accessed(k2::StopRecord s, std::uint32_t access) {
  s.stop_access = access;
  return s;
}

TEST(K4CrossFile, PathwayEndpoints) {
  k2::FeedTables feed;
  feed.stops = {
      stop("P1", 2, 0u),           stop("B1", 3, 4u, "P1"),         stop("B2", 4, 4u, " P1 "),       stop("ST", 5, 1u),
      accessed(stop("SA", 6), 1u), accessed(stop("EA", 7, 2u), 1u), accessed(stop("ZA", 8, 0u), 1u), stop("ST", 9, 0u),
      stop("B3", 10, 4u, "  ")};
  // W1 starts at P1, which has boarding areas. W2 has one unknown end and one empty end, and only
  // the unknown one is reported. W3 has two unknown ends. W4 joins the station ST to SA. W5
  // reports ZA but not EA, since an entrance may have stop_access 1. In W6 " P1" is unknown
  // because of its space, while "P1" is found and gets PTH_030.
  feed.pathways = {pathway("W1", "P1", "B1", 2), pathway("W2", "S9", "", 3),   pathway("W3", "X1", "X2", 4),
                   pathway("W4", "ST", "SA", 5), pathway("W5", "EA", "ZA", 6), pathway("W6", " P1", "P1", 7)};
  const auto notices = of_rules(run_k4(feed).k4.notices,
                                {"PTH_002", "PTH_003", "PTH_030", "PTH_026", "PTH_031", "ARS_002"});
  Strings got;
  for (const Notice& n : notices) got.push_back(describe(n));
  EXPECT_EQ(got, (Strings{"PTH_002 W2 from_stop_id=S9 line=3", "PTH_002 W3 from_stop_id=X1 line=4",
                          "PTH_003 W3 to_stop_id=X2 line=4", "PTH_002 W6 from_stop_id= P1 line=7",
                          "PTH_030 W1 from_stop_id=P1 line=2", "PTH_030 W6 to_stop_id=P1 line=7",
                          "PTH_026 W4 from_stop_id=ST line=5", "PTH_031 W4 to_stop_id=SA line=5",
                          "PTH_031 W5 to_stop_id=ZA line=6"}));
  ASSERT_NOTICES_UP_TO(notices, 8);
  EXPECT_EQ(notices[0].entity_type, EntityType::Pathway);
  EXPECT_EQ(notices[0].message, "from_stop_id 'S9' stops.txt'te tanımlı değil.");
  EXPECT_EQ(notices[4].entity_type, EntityType::Row);
  EXPECT_EQ(notices[4].message,
            "pathway 'W1' from_stop_id='P1' platformuna bağlanıyor ama o platformun boarding "
            "area'ları tanımlı — pathway'ler boarding area'lara bağlanmalıdır.");
  EXPECT_EQ(notices[6].expected_value, "location_type 0, 2, 3 or 4");
  EXPECT_EQ(notices[7].expected_value, "stop_access ≠ 1");
  EXPECT_EQ(notices[7].message,
            "to_stop_id 'SA' stop_access=1 ile işaretli (sokaktan doğrudan erişilir); böyle bir "
            "durak pathway uç noktası olamaz.");

  // Without stops every endpoint is unknown and nothing else is said.
  feed.stops.clear();
  EXPECT_EQ(findings(feed, {"PTH_030", "PTH_026", "PTH_031"}), Strings{});
  // Six pathways have twelve ends, and the empty one of W2 is not counted, which leaves eleven.
  EXPECT_EQ(findings(feed, {"PTH_002", "PTH_003"}).size(), 11u);
}

// The raw row is attached beside the typed fields because the empty-id checks need to tell an
// empty cell from a column that the file does not have.
template <class R>
R with_row(R r, std::vector<std::string> header, std::vector<std::string> cells, std::uint64_t line) {
  r.row = row_of(std::move(header), std::move(cells));
  r.line = line;
  return r;
}

TEST(K4CrossFile, EmptyIdentifiersOfOptionalFiles) {
  k2::FeedTables feed;
  k2::AreaRecord area;
  feed.areas = {with_row(area, {"area_id", "area_name"}, {"  ", "x"}, 2), with_row(area, {"area_name"}, {"x"}, 3)};
  const Strings days{"service_id", "monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday"};
  feed.calendar = {with_row(calendar_record("WK", {}), days, {"WK", "", "1", "1", "1", "1", "1", " "}, 2),
                   with_row(calendar_record("", {}), days, {"", "1", "", "1", "1", "1", "1", "1"}, 3)};
  k2::FareMediaRecord media;
  feed.fare_media = {with_row(media, {"fare_media_id"}, {""}, 2)};
  k2::NetworkRecord network;
  feed.networks = {with_row(network, {"network_id"}, {""}, 2)};
  k2::RiderCategoryRecord rider;
  feed.rider_categories = {with_row(rider, {"rider_category_id"}, {""}, 2)};
  k2::LocationGroupRecord group;
  group.location_group_id = " ";
  group.line = 2;
  feed.location_groups = {group};
  k2::LocationGroupStopRecord group_stop;
  group_stop.line = 2;
  feed.location_group_stops = {group_stop};
  k2::StopAreaRecord stop_area;
  feed.stop_areas = {with_row(stop_area, {"area_id", "stop_id"}, {"", ""}, 2)};
  k2::TimeframeRecord tf;
  tf.timeframe_group_id = "PEAK";
  feed.timeframes = {with_row(tf, {"timeframe_group_id", "service_id"}, {"PEAK", ""}, 2)};
  // Location groups and their stops have no raw row here, so flags on the feed say whether a
  // column exists. With this one off, the empty stop_id is not reported: XFL_034 is among the
  // rules asked for but not in the result.
  feed.location_group_stops_has_stop_id = false;

  const std::initializer_list<std::string> rules{"ARS_002", "CAL_025", "FMD_004", "NET_004", "RCT_008", "XFL_032",
                                                 "XFL_033", "XFL_034", "SAR_003", "SAR_004", "TFR_008"};
  const auto notices = of_rules(run_k4(feed).k4.notices, rules);
  Strings got;
  for (const Notice& n : notices) got.push_back(describe(n) + " scope=" + n.scope_key.value_or("-"));
  // The id that belongs to the record, when there is one, serves as both entity and scope: WK for
  // the calendar, PEAK for the timeframe. Where the empty cell is itself the id, both are absent.
  EXPECT_EQ(got, (Strings{"ARS_002 - area_id= line=2 scope=-", "CAL_025 WK monday= line=2 scope=WK",
                          "CAL_025 WK sunday= line=2 scope=WK", "CAL_025 - tuesday= line=3 scope=-",
                          "FMD_004 - fare_media_id= line=2 scope=-", "NET_004 - network_id= line=2 scope=-",
                          "RCT_008 - rider_category_id= line=2 scope=-", "XFL_032 - location_group_id= line=2 scope=-",
                          "XFL_033 - location_group_id= line=2 scope=-", "SAR_003 - area_id= line=2 scope=-",
                          "SAR_004 - stop_id= line=2 scope=-", "TFR_008 PEAK service_id= line=2 scope=PEAK"}));
  for (const Notice& n : notices) {
    EXPECT_EQ(n.expected_value, "(dolu)");
    EXPECT_EQ(n.entity_type, EntityType::Row);
  }
  ASSERT_NOTICES_UP_TO(notices, 8);
  EXPECT_EQ(notices[1].message, "service_id 'WK' için 'monday' alanı boş; gün alanları zorunludur (0 veya 1).");
  EXPECT_EQ(notices[3].message, "service_id '' için 'tuesday' alanı boş; gün alanları zorunludur (0 veya 1).");
  // The prefix is not the same for all of these notices: ARS_002 is numbered under k2 and XFL_032
  // under k4, although both come out of one run.
  EXPECT_EQ(notices[0].id.substr(0, 3), "k2/");
  EXPECT_EQ(notices[7].id.substr(0, 3), "k4/");

  // The blank group id is still in the feed; turning off the column flag alone is what removes its
  // notice.
  feed.location_groups_has_group_id = false;
  EXPECT_TRUE(findings(feed, {"XFL_032"}).empty());
}

k2::ShapePoint point(std::uint32_t shape, std::uint32_t line) {
  k2::ShapePoint p;
  p.shape = shape;
  p.line = line;
  return p;
}

TEST(K4CrossFile, ShapesServicesAndRoutesThatNothingServes) {
  k2::FeedTables feed;
  feed.shape_ids = {"", "S2", "S1"};
  feed.shapes = {point(1, 2), point(2, 3), point(2, 4), point(1, 5)};
  // S1 is used by three trip rows, T1 twice and T2 once, and none has stop times, so it is
  // reported with 3. S2 passes because T4 has a stop time. S3 and S4 have one trip each, without
  // stop times, and no points, so their notices have no line. The trip without an id counts for
  // its shape S4 but not for its route R3.
  add_trips_row(feed, "T1", 2, "R1", "WK", "S1");
  add_trips_row(feed, "T2", 3, "R1", "WK", "S1");
  add_trips_row(feed, "T1", 4, "R1", "WK", "S1");
  add_trips_row(feed, "T4", 5, "R2", "WK", "S2");
  add_trips_row(feed, "T5", 6, "R2", "WK", "S3");
  add_trips_row(feed, "", 7, "R3", "WK", "S4");
  add_trip(feed.stop_times, "T4", {{"X", 1, 2}});
  auto route = [](std::string id, std::uint64_t line) { return route_record(std::move(id), {}, line); };
  // R1 is listed twice and reported on both lines, 2 and 6. R2 passes because one of its two
  // trips, T4, is served. R3 has only a trip without an id and R4 has no trips, and neither is
  // reported.
  feed.routes = {route("R1", 2), route("R2", 3), route("R3", 4), route("R4", 5), route("R1", 6)};
  add_calendar(feed, "WK");
  // B2 and B10 have only removed days and are not in calendar, so they can never run. WK is saved
  // by calendar and MIX by the added day below. The two are listed in text order, which puts B10
  // before B2.
  for (const char* s : {"B2", "B10", "WK", "MIX"}) add_calendar_date(feed, s, 20260101, 2);
  add_calendar_date(feed, "MIX", 20260102, 1);

  const auto notices = of_rules(run_k4(feed).k4.notices, {"SHP_019", "XFL_006", "XFL_012"});
  Strings got;
  for (const Notice& n : notices) got.push_back(describe(n));
  EXPECT_EQ(got, (Strings{"SHP_019 S1 shape_id=3 line=3", "SHP_019 S3 shape_id=1 line=-",
                          "SHP_019 S4 shape_id=1 line=-", "XFL_006 - service_id=B10, B2 line=-",
                          "XFL_012 R1 route_id=R1 line=2", "XFL_012 R1 route_id=R1 line=6"}));
  ASSERT_NOTICES_UP_TO(notices, 4);
  EXPECT_EQ(notices[0].message,
            "'S1' güzergah şekli 3 sefer tarafından referans alınmış ama bu seferlerin "
            "hiçbirinde stop_times kaydı yok.");
  EXPECT_EQ(notices[3].message,
            "calendar_dates.txt'te yalnızca exception_type=2 (iptal) kaydı olan ve calendar.txt'te "
            "tanımlı olmayan service_id'ler: B10, B2. Bu servisler hiç aktif olamaz.");
  EXPECT_EQ(notices[3].entity_type, EntityType::Service);

  // No stop times at all: every referenced shape, every route with a named trip.
  feed.stop_times = {};
  // R2 joins now that T4 has lost its stop time. R3 stays out, as its only trip has no id.
  EXPECT_EQ(findings(feed, {"XFL_012"}), (Strings{"XFL_012 R1 route_id=R1 line=2", "XFL_012 R2 route_id=R2 line=3",
                                                  "XFL_012 R1 route_id=R1 line=6"}));
  // The four are S1 to S4: S2 was served only by T4.
  EXPECT_EQ(findings(feed, {"SHP_019"}).size(), 4u);
}

// The input is a set, so the order in which values are given does not matter and they come out
// sorted. An empty set gives a dash, not an empty string.
TEST(K4CrossFile, JoinSetHead) {
  EXPECT_EQ(k4::join_set_head({}, 5), "—");
  EXPECT_EQ(k4::join_set_head({"b", "a"}, 5), "a, b");
  // Seven values with a limit of five leave two over, shown as "(+2)".
  EXPECT_EQ(k4::join_set_head({"R1", "R2", "R3", "R4", "R5", "R6", "R7"}, 5), "R1, R2, R3, R4, R5 (+2)");
}

TEST(K4CrossFile, ShapesUsedInBothDirections) {
  k2::FeedTables feed;
  // Adds one trip and, when a departure is given, a single stop time for it. The departure is in
  // seconds after midnight and is written into the row just added, so it has to come after
  // add_trip.
  auto trip = [&](std::string id, std::string shape, std::optional<std::uint32_t> direction, std::string route,
                  std::string service, std::optional<std::uint32_t> departure) {
    add_trips_row(feed, id, feed.trips.size() + 2, route, service, shape).direction_id = direction;
    if (!departure) return;
    add_trip(feed.stop_times, id, {{"X", 1, static_cast<std::uint32_t>(feed.stop_times.rows.size() + 2)}});
    feed.stop_times.rows.back().departure_time = *departure;
  };
  // S1 has one trip each way. 7 * 3600 + 5 * 60 is shown as 07:05, and the 45 seconds of trip B
  // are dropped to give 17:30.
  trip("A", "S1", 0u, "R1", "WK", 7 * 3600 + 5 * 60);
  trip("B", "S1", 1u, "R1", "WK", 17 * 3600 + 30 * 60 + 45);
  // S9 has direction 0 in one trip; the other two have 2 and none. Neither of these counts as the
  // opposite direction, so S9 is not reported.
  trip("C", "S9", 0u, "R1", "WK", 25 * 3600 + 10 * 60);
  trip("D", "S9", 2u, "R2", "SA", 3600);
  trip("E", "S9", std::nullopt, "R2", "SA", 3600);
  // Seven departures from 06:00 to 12:00 go past the limit for the list: six are shown and the
  // seventh becomes "(+1)".
  for (int i = 0; i < 7; ++i) trip("F" + std::to_string(i), "S10", 0u, "R1", "WK", (6 + i) * 3600);
  // The return side of S10 has little to show. G has no route, service or departure, and the time
  // of H cannot be read, so only route R3 is listed and the other two parts are dashes.
  trip("G", "S10", 1u, "", "", std::nullopt);
  trip("H", "S10", 1u, "R3", "", k2::common::kTimeUnparsable);
  // S11 also has a trip each way, but the one in direction 0 has no route, service or departure,
  // and no notice comes out for it.
  trip("I", "S11", 1u, "", "", 100 * 3600);
  trip("J", "S11", 0u, "", "", std::nullopt);

  const auto notices = of_rules(run_k4(feed).k4.notices, {"XFL_013"});
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[0].entity_id, "S1");
  EXPECT_EQ(notices[0].message,
            "shape_id 'S1' hem gidiş (yön 0) hem dönüş (yön 1) seferlerinde kullanılıyor. Gidiş → "
            "hat R1, takvim WK, kalkış 07:05; Dönüş → hat R1, takvim WK, kalkış 17:30.");
  // The finding belongs to a group of trips and not to one row, so it names the file but no line.
  EXPECT_EQ(notices[0].line, std::nullopt);
  EXPECT_EQ(notices[0].file, "trips.txt");
  EXPECT_EQ(notices[1].entity_id, "S10");
  EXPECT_EQ(*notices[1].details, (Details{{"bwd_deps", "—"},
                                          {"bwd_routes", "R3"},
                                          {"bwd_services", "—"},
                                          {"fwd_deps", "06:00, 07:00, 08:00, 09:00, 10:00, 11:00 (+1)"},
                                          {"fwd_routes", "R1"},
                                          {"fwd_services", "WK"}}));
}

// A translation finds its target either by field_value or by record_id. With a value and no record
// it is judged by TRN_016; with a record it is left to the reference check, XFL_014.
k2::TranslationRecord translation(std::string table, std::string field, std::optional<std::string> value,
                                  std::optional<std::string> record = std::nullopt, std::string language = "en") {
  k2::TranslationRecord t;
  t.table_name = std::move(table);
  t.field_name = std::move(field);
  t.field_value = std::move(value);
  t.record_id = std::move(record);
  t.language = std::move(language);
  return t;
}

TEST(K4CrossFile, TranslationsByValueThatMatchNoRow) {
  struct Case {
    std::string name;
    std::vector<k2::TranslationRecord> translations;
    std::string expected;  // "N: examples", empty for no notice
  };
  // Values are compared exactly, including case and spaces, and counted once however many
  // languages translate them. Nothing is reported when the target column or table is missing, the
  // table has no rows, the table is not one of those checked, or a record_id is given. With seven
  // unmatched values the count is 7, but only the first five in sorted order serve as examples.
  const std::vector<Case> cases{
      {"padded stop name", {translation("stops", "stop_name", "Merkez")}, "1: stops.stop_name=Merkez"},
      {"one value in three languages",
       {translation("stops", "stop_name", "Merkez", std::nullopt, "en"),
        translation("stops", "stop_name", "Merkez", std::nullopt, "de"),
        translation("stops", "stop_name", "Merkez", std::nullopt, "fr")},
       "1: stops.stop_name=Merkez"},
      {"exact match", {translation("stops", "stop_name", "Merkez ")}, ""},
      {"case differs", {translation("stops", "stop_name", "merkez ")}, "1: stops.stop_name=merkez "},
      {"by record", {translation("stops", "stop_name", "Merkez", "S1")}, ""},
      {"column the file lacks", {translation("stops", "platform_name", "x")}, ""},
      {"table outside the list", {translation("networks", "network_name", "x")}, ""},
      {"empty target file", {translation("agency", "agency_name", "x")}, ""},
      {"headsign column without headsigns",
       {translation("trips", "trip_headsign", "Liman")},
       "1: trips.trip_headsign=Liman"},
      {"a short name that a trip has", {translation("trips", "trip_short_name", "101")}, ""},
      {"stop headsign that a row carries", {translation("stop_times", "stop_headsign", "Sahil")}, ""},
      {"stop headsign that no row carries",
       {translation("stop_times", "stop_headsign", "Koy")},
       "1: stop_times.stop_headsign=Koy"},
      {"seven values",
       {translation("stops", "stop_name", "g"), translation("stops", "stop_name", "f"),
        translation("stops", "stop_name", "e"), translation("stops", "stop_name", "d"),
        translation("stops", "stop_name", "c"), translation("stops", "stop_name", "b"),
        translation("stops", "stop_name", "a")},
       "7: stops.stop_name=a, stops.stop_name=b, stops.stop_name=c, stops.stop_name=d, stops.stop_name=e"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    k2::FeedTables feed;
    // The stop's name ends in a space. That is why "Merkez" is unmatched and "Merkez " is found.
    feed.stops = {stop("S1", 2, 0u, "", {{"stop_name", "Merkez "}})};
    // The column is declared present although the only trip has no headsign, so "Liman" is
    // compared and finds nothing. Without the flag the case would look like a missing column.
    feed.trip_lookup.has_trip_headsign = true;
    add_trips_row(feed, "T1", 2, "R1");
    feed.trips[0].short_name_index = 1;
    feed.trip_lookup.trip_short_names.push_back("101");
    // Stop headsigns are held as a number per row: number() gives the number for the text, and
    // set() assigns it to row 0. No stop time is added here, so row_count must be set by hand for
    // that row to exist.
    feed.stop_times.stop_headsigns.set(0, feed.stop_times.stop_headsigns.number("Sahil"));
    feed.stop_times.row_count = 1;
    feed.translations = c.translations;
    const auto found = of_rules(run_k4(feed).k4.notices, {"TRN_016"});
    if (c.expected.empty()) {
      // The streamed part runs only when the expectation fails. found then has an element, so
      // at(0) does not throw on the empty result of a passing case.
      EXPECT_TRUE(found.empty()) << found.at(0).message;
      continue;
    }
    ASSERT_EQ(found.size(), 1u);
    // The expected text joins the count and the examples, so both are checked by one comparison.
    EXPECT_EQ(found[0].observed_value.value() + ": " + found[0].details->at("examples"), c.expected);
    EXPECT_EQ(found[0].details->at("unmatched_values"), found[0].observed_value);
  }
  k2::FeedTables feed;
  feed.stops = {stop("S1", 2, 0u, "", {{"stop_name", "Merkez "}})};
  feed.translations = {translation("stops", "stop_name", "Merkez")};
  const auto found = of_rules(run_k4(feed).k4.notices, {"TRN_016"});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].message,
            "1 çeviri kaydının 'field_value' değeri hedef dosyada hiçbir satırla eşleşmiyor — bu "
            "çeviriler uygulanmaz. Örnek: stops.stop_name=Merkez.");
}

TEST(K4CrossFile, TranslationAndAttributionReferences) {
  k2::FeedTables feed;
  feed.stops = {stop("S1", 2)};
  add_trips_row(feed, "T1", 2, "R1");
  add_agency(feed, {.id = "A1"});
  // S9 is missing and translated twice but listed once, and T7 is missing while T1 exists. AR1 is
  // unknown because the feed has no areas. The empty record_id is ignored, and neither the
  // stop_times reference T9 nor the feed_info one is listed in XFL_014. The tables "feed_info" and
  // "Feed_Info" together give a single XFL_016, named in lower case.
  feed.translations = {translation("stops", "stop_name", std::nullopt, "S9"),
                       translation("stops", "stop_name", std::nullopt, "S9"),
                       translation("trips", "trip_headsign", std::nullopt, "T7"),
                       translation("trips", "trip_headsign", std::nullopt, "T1"),
                       translation("stop_times", "stop_headsign", std::nullopt, "T9"),
                       translation("feed_info", "feed_publisher_name", std::nullopt, "F"),
                       translation("stops", "stop_name", std::nullopt, ""),
                       translation("areas", "area_name", std::nullopt, "AR1"),
                       translation("Feed_Info", "feed_lang", "x")};
  k2::AttributionRecord a1, a2;
  // Each reference is judged on its own: in the first attribution A9 is unknown while T1 exists,
  // and in the second R5 is unknown because the feed has no routes.
  a1.agency_id = "A9";
  a1.trip_id = "T1";
  a2.route_id = "R5";
  a2.agency_id = " A1";  // padded, but A1 is an agency: its padding is reported on its own
  feed.attributions = {a1, a2};
  auto notices = of_rules(run_k4(feed).k4.notices, {"XFL_014", "XFL_015", "XFL_016"});
  Strings got;
  for (const Notice& n : notices) got.push_back(describe(n));
  EXPECT_EQ(got, (Strings{"XFL_014 - record_id=areas:AR1, stops:S9, trips:T7 line=-",
                          "XFL_015 - -=agency_id:A9, route_id:R5 line=-", "XFL_016 - table_name=feed_info line=-"}));
  ASSERT_NOTICES_UP_TO(notices, 3);
  EXPECT_EQ(notices[0].message,
            "translations.txt'te silinmiş veya tanımsız kayıtlara referans veren çeviriler: "
            "areas:AR1, stops:S9, trips:T7.");
  EXPECT_EQ(notices[1].message, "attributions.txt'te geçersiz referanslar: agency_id:A9, route_id:R5.");
  EXPECT_EQ(notices[2].message, "translations.txt'te table_name='feed_info' kaydı var ama feed_info.txt dosyası yok.");

  // One row of feed_info is enough, even an empty one; nothing in it is compared with the
  // translation.
  feed.feed_info.emplace_back();
  EXPECT_TRUE(findings(feed, {"XFL_016"}).empty());
}

TEST(K4CrossFile, SharedIdentifiersAndNetworksDefinedTwice) {
  k2::FeedTables feed;
  // The stop ids, the group ids and the geojson ids set further down share one namespace. F1 is in
  // all three, LG1 and B are in stops and groups, and Z1 is in groups and geojson. Empty ids in
  // each of them must not clash with one another.
  feed.stops = {stop("LG1", 2), stop("F1", 3), stop("B", 4), stop("", 5)};
  auto group = [](std::string id, std::uint64_t line) {
    k2::LocationGroupRecord g;
    g.location_group_id = std::move(id);
    g.line = line;
    return g;
  };
  feed.location_groups = {group("LG1", 2), group("Z1", 3), group("LG1", 4),
                          group("", 5),    group("F1", 6), group("B", 7)};
  const Strings got = [&] {
    Strings out;
    // The geojson ids are put straight into the graph by this callback, because these feed tables
    // are filled without any geojson.
    const auto r = run_k4(feed, {}, 0, {}, [](k3::EntityGraph& g) { g.geojson_location_ids = {"Z1", "F1", ""}; });
    for (const Notice& n : of_rules(r.k4.notices, {"XFL_031"})) out.push_back(n.entity_id.value() + " " + n.message);
    return out;
  }();
  const std::string tail =
      " ile çakışıyor — stop_id, locations.geojson id ve location_group_id ortak bir isim "
      "alanını paylaşır.";
  // Clashes are sorted by id, and LG1 appears once although two groups have it. F1 gives two: the
  // group against the stop, and the geojson id against the stop. The group F1 is not also reported
  // against geojson, whereas Z1, which no stop has, is.
  EXPECT_EQ(got,
            (Strings{"B 'B' kimliği 'stops.stop_id'" + tail, "F1 'F1' kimliği 'stops.stop_id'" + tail,
                     "F1 'F1' kimliği 'stops.stop_id (locations.geojson id ile)'" + tail,
                     "LG1 'LG1' kimliği 'stops.stop_id'" + tail, "Z1 'Z1' kimliği 'locations.geojson id'" + tail}));

  // No stops: geojson ids are not compared at all.
  feed.stops.clear();
  const auto r = run_k4(feed, {}, 0, {}, [](k3::EntityGraph& g) { g.geojson_location_ids = {"Z1", "F1"}; });
  // The two left are the groups Z1 and F1 against the geojson ids. While there were stops, the
  // group F1 was reported against stop_id instead.
  EXPECT_EQ(of_rules(r.k4.notices, {"XFL_031"}).size(), 2u);

  struct Case {
    bool networks, route_networks, named;
    std::string expected;  // file named by XFL_019, empty for none
  };
  // The clash needs a route with a network_id and at least one of the two files. When both files
  // exist, only route_networks.txt is named.
  for (const Case& c : std::vector<Case>{{false, true, true, "route_networks.txt"},
                                         {true, false, true, "networks.txt"},
                                         {true, true, true, "route_networks.txt"},
                                         {true, true, false, ""},
                                         {false, false, true, ""}}) {
    k2::FeedTables f;
    f.has_networks = c.networks;
    f.has_route_networks = c.route_networks;
    k2::RouteRecord plain, named;
    plain.route_id = "R1";
    plain.network_id = "";
    named.route_id = "R2";
    if (c.named) named.network_id = "N1";
    // The first route has an empty network_id, which does not count as one. The named route is
    // there twice and must still give a single notice.
    f.routes = {plain, named, named};
    const auto found = of_rules(run_k4(f).k4.notices, {"XFL_019"});
    if (c.expected.empty()) {
      EXPECT_TRUE(found.empty());
      continue;
    }
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].message, "routes.txt'te network_id tanımlı VE " + c.expected +
                                    " dosyası da mevcut — ağ tanımı iki yerde çakışıyor.");
  }
}

TEST(K4CrossFile, OrderOfTheSteps) {
  k2::FeedTables feed;
  add_trips_row(feed, "T1", 2, "R1");
  // The feed breaks one rule in each of four steps: a trip without stop times, a pathway from an
  // unknown stop, an area with an empty id and a feed_info translation without feed_info.
  feed.pathways = {pathway("W1", "X", "", 2)};
  k2::AreaRecord area;
  feed.areas = {with_row(area, {"area_id"}, {""}, 2)};
  feed.translations = {translation("feed_info", "feed_lang", std::nullopt, "x")};
  const auto notices = run_k4(feed).k4.notices;
  Strings rules;
  for (const Notice& n : notices) {
    if (n.rule_id == "XFL_002" || n.rule_id == "PTH_002" || n.rule_id == "ARS_002" || n.rule_id == "XFL_016") {
      rules.push_back(n.rule_id);
    }
  }
  // The order is that of the checks, and the loop above keeps it as it reads the notices. A step
  // that is moved shows up here even when its own test still passes.
  EXPECT_EQ(rules, (Strings{"XFL_002", "PTH_002", "ARS_002", "XFL_016"}));
  // Naming routes.txt in this argument silences XFL_002, although T1 still has no stop times.
  const auto r = run_k4(feed, {"routes.txt"});
  EXPECT_TRUE(of_rules(r.k4.notices, {"XFL_002"}).empty());
}

}  // namespace
