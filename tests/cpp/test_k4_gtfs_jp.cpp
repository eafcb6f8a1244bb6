// The GTFS-JP family of K4 over hand-built typed feeds: the gate and profiles, each JPN rule, and the helpers
// the family shares (translation coverage, summaries, stop zones, the date test).
#include <gtest/gtest.h>

#include <set>

#include "core/text.hpp"
#include "k4_cross_ref/gtfs_jp/gtfs_jp.hpp"
#include "k4_testing.hpp"
#include "turkish_report.hpp"
#include "notice_count.hpp"

namespace {

using namespace quellard;
using namespace k4_testing;
using k2_testing::brief;
using k2_testing::briefs;
using Strings = std::vector<std::string>;
using Columns = std::vector<std::pair<std::string, std::string>>;
using k4::gtfs_jp::is_yyyymmdd_date;

using quellard::testing::intern;

// Splits the pairs into two parallel lists, so the cell at a position belongs to the header at the
// same position. The order of the pairs becomes the column order of the row.
k2::common::RowMap columns_row(const Columns& columns) {
  std::vector<std::string> header, cells;
  for (const auto& [name, cell] : columns) {
    header.push_back(name);
    cells.push_back(cell);
  }
  return row_of(std::move(header), std::move(cells));
}

// A feed already judged GTFS-JP under the profile.
k2::FeedTables jp_feed(GtfsJpProfile profile = GtfsJpProfile::Auto) {
  k2::FeedTables feed;
  // The flag is optional: a set value decides the gate outright, while a test that wants detection
  // to decide has to reset it first.
  feed.is_gtfs_jp = true;
  feed.gtfs_jp_profile = profile;
  return feed;
}

// The defaults keep a plain agency quiet: Asia/Tokyo raises no JPN_025 and an absent language
// raises no JPN_024. An absent id and an empty id are different inputs, so the id stays optional.
k2::AgencyRecord agency(std::optional<std::string> id, std::string name, std::uint64_t line,
                        std::optional<std::string> lang = std::nullopt, std::string tz = "Asia/Tokyo") {
  return quellard::testing::agency_record(
      {.id = std::move(id), .name = std::move(name), .timezone = std::move(tz), .lang = std::move(lang)}, line);
}

// Makes a stop whose extra columns exist both as raw cells and, for location_type, as a typed
// value. Rules that ask whether a column exists and rules that read its number therefore see the
// same input.
k2::StopRecord jp_stop(std::string id, std::optional<std::string> name, std::uint64_t line, Columns extra = {}) {
  std::optional<std::uint32_t> location_type;
  for (const auto& [column, cell] : extra) {
    // The cell is trimmed before it is read, so " 0 " gives the typed value 0, while the row keeps
    // the padded text. Without a location_type column the typed value stays absent.
    if (column == "location_type") location_type = k2::common::read_u32(trim_white_space(cell));
  }
  return quellard::testing::stop_record(
      std::move(id), {.name = std::move(name), .location_type = location_type, .cells = std::move(extra)}, line);
}

// The defaults describe a bus route of agency A1, which raises neither JPN_011 for a missing
// agency nor JPN_027 for a type other than 3. A test that wants one of these has to clear or
// change the field.
struct RouteSpec {
  std::string id;
  std::uint64_t line = 0;
  std::optional<std::string> agency_id = "A1";
  std::optional<std::uint32_t> route_type = 3;
  std::optional<std::string> long_name = std::nullopt;
  std::optional<std::string> short_name = std::nullopt;
  std::optional<std::string> desc = std::nullopt;
  std::optional<std::string> jp_office_id = std::nullopt;
};

k2::RouteRecord route(RouteSpec spec) {
  return quellard::testing::route_record(std::move(spec.id),
                                         {.short_name = std::move(spec.short_name),
                                          .long_name = std::move(spec.long_name),
                                          .type = spec.route_type,
                                          .agency_id = std::move(spec.agency_id),
                                          .desc = std::move(spec.desc),
                                          .jp_office = std::move(spec.jp_office_id)},
                                         spec.line);
}

// Reference fields left at the empty string mean that the trip names no office, pattern or
// headsign; JPN_002 and JPN_018 expect no notice for such trips.
struct TripSpec {
  std::string id;
  std::uint64_t line = 0;
  std::string route_id = "";
  std::string headsign = "";
  std::string jp_office_id = "";
  std::string jp_pattern_id = "";
  std::string short_name = "";
};

// Adds the trips row first and then fills in its texts. The record holds index values, while the
// texts themselves go into the lookup tables of the feed, so both must come from the same feed or
// an index would point at the wrong text.
void add_trip_record(k2::FeedTables& feed, const TripSpec& spec) {
  k2::TripRecord& t = add_trips_row(feed, spec.id, spec.line, spec.route_id);
  k2::TripLookup& l = feed.trip_lookup;
  t.headsign_index = intern(l.trip_headsigns, spec.headsign);
  t.jp_office_index = intern(l.jp_office_ids, spec.jp_office_id);
  t.jp_pattern_index = intern(l.jp_pattern_ids, spec.jp_pattern_id);
  t.short_name_index = intern(l.trip_short_names, spec.short_name);
}

// Tests fill this by position, as in {"stops", "stop_name", "ja-Hrkt", "X", "NOPE"}, where the
// fifth value is the record id. The order of the fields is thus part of every such call, and a new
// field belongs at the end.
struct TranslationSpec {
  std::string table;
  std::string field;
  std::string language;
  std::string translation;
  std::optional<std::string> record_id = std::nullopt;
  std::optional<std::string> record_sub_id = std::nullopt;
  std::optional<std::string> field_value = std::nullopt;
  std::uint64_t line = 2;
};

k2::TranslationRecord translation(TranslationSpec spec) {
  k2::TranslationRecord t;
  t.table_name = std::move(spec.table);
  t.field_name = std::move(spec.field);
  t.language = std::move(spec.language);
  t.translation = std::move(spec.translation);
  t.record_id = std::move(spec.record_id);
  t.record_sub_id = std::move(spec.record_sub_id);
  t.field_value = std::move(spec.field_value);
  t.line = spec.line;
  return t;
}

// Gives a complete row: with the version filled in it raises no JPN_022, so a test for a gap has
// to reset that field itself. The language has no default because JPN_023 depends on it.
k2::FeedInfoRecord feed_info(std::string lang, std::uint64_t line = 2) {
  k2::FeedInfoRecord f;
  f.feed_publisher_name = "Kent";
  f.feed_publisher_url = "https://a.example.org";
  f.feed_lang = std::move(lang);
  f.feed_version = "1";
  f.feed_start_date = k2::GtfsDate{2026, 1, 1};
  f.feed_end_date = k2::GtfsDate{2026, 12, 31};
  f.line = line;
  return f;
}

// Each column is used twice: as a raw cell of the row and, for the known names, as a typed field.
// A column that is not passed is missing from both, which is how a fare without a payment method
// is made.
k2::FareAttributeRecord fare(std::string id, Columns columns, std::uint64_t line,
                             std::optional<std::string> agency_id = std::nullopt) {
  k2::FareAttributeRecord f;
  f.fare_id = id;
  f.line = line;
  f.agency_id = std::move(agency_id);
  // The id goes in front of the other columns before the loop, so the finished row also has a
  // fare_id cell.
  columns.insert(columns.begin(), {"fare_id", id});
  for (const auto& [name, cell] : columns) {
    if (name == "price") f.price = k2::common::read_decimal(cell);
    if (name == "currency_type") f.currency_type = cell;
    if (name == "payment_method") f.payment_method = k2::common::read_u32(cell);
    if (name == "transfers") {
      auto v = k2::common::read_u32(cell);
      // A transfers value above 2 is not stored, though the raw cell keeps it. With "3" the typed
      // field is absent and the row still says 3, so the two can be told apart from a fare with an
      // empty cell, which means unlimited transfers.
      if (v && *v <= 2) f.transfers = v;
    }
  }
  f.row = columns_row(columns);
  return f;
}

// A yen fare of the given price, payable on board, with unlimited transfers.
k2::FareAttributeRecord yen_fare(std::string id, std::string price, std::uint64_t line,
                                 std::optional<std::string> agency_id = std::nullopt) {
  return fare(std::move(id), {{"price", std::move(price)}, {"currency_type", "JPY"}, {"payment_method", "0"}}, line,
              std::move(agency_id));
}

// The name is set on the record alone and gets no cell in the row, whereas the columns in extra,
// such as office_url or office_phone, exist as cells alone. Rules on the name must therefore be
// tested through the argument and not through extra.
k2::OfficeJpRecord office(std::string id, std::optional<std::string> name, std::uint64_t line, Columns extra = {}) {
  k2::OfficeJpRecord o;
  o.office_id = id;
  o.office_name = std::move(name);
  o.line = line;
  extra.insert(extra.begin(), {"office_id", id});
  o.row = columns_row(extra);
  return o;
}

k2::AgencyJpRecord agency_jp(std::optional<std::string> id, std::uint64_t line, Columns extra = {}) {
  k2::AgencyJpRecord a;
  a.agency_id = std::move(id);
  a.line = line;
  // The id was moved into the record above, so it is read back from there. An absent id becomes an
  // empty cell in the row while the typed field stays absent.
  extra.insert(extra.begin(), {"agency_id", a.agency_id.value_or("")});
  a.row = columns_row(extra);
  return a;
}

// Leaves the date absent unless one is passed, so rows made for the id checks of JPN_015 raise no
// JPN_016 on the side.
k2::RoutesJpRecord routes_jp(std::string route_id, std::uint64_t line, k2::OptString date = std::nullopt) {
  k2::RoutesJpRecord r;
  r.route_id = std::move(route_id);
  r.route_update_date = std::move(date);
  r.line = line;
  return r;
}

k2::PatternJpRecord pattern_jp(std::string pattern_id, std::uint64_t line, k2::OptString date = std::nullopt) {
  k2::PatternJpRecord p;
  p.jp_pattern_id = std::move(pattern_id);
  p.route_update_date = std::move(date);
  p.line = line;
  return p;
}

// An absent set and an empty set mean different things. Absent says that the archive's files are
// not known, so the tables must decide; empty says that they are known and that none is there.
struct Availability {
  std::vector<std::string> unavailable;
  std::optional<std::set<std::string>> present;
};

// The notices of one run of the family, over a list that may already hold notices.
std::vector<Notice> run_jp(const k2::FeedTables& feed, const Availability& files = {},
                           std::vector<Notice> notices = {}) {
  // The graph is built from the feed on each run, so a test may change the feed between two runs
  // and needs no other update.
  const k3::K3Output k3 = k3::k3_entity_map(feed);
  // The availability takes a plain pointer to the set inside files, or null when there is none.
  // The set must stay alive until the check has returned, so it is not copied into a shorter-lived
  // local.
  const FileAvailability availability{files.unavailable, files.present ? &*files.present : nullptr};
  std::vector<k4::FamilyNotices> families(1);
  k4::FamilyNotices& family = families.front();
  // Notices passed in are placed in the family's own list before the check, so the tests can see
  // that the family appends behind them and leaves them as they were.
  family.notices = std::move(notices);
  k4::check_gtfs_jp(feed, k3.graph, family, availability);
  return std::move(family.notices);
}

// Runs the whole family and keeps the notices of the named rules. A feed may thus trip other rules
// without disturbing the comparison, but a test that leaves a rule out of the list will not notice
// it.
Strings jp_briefs(const k2::FeedTables& feed, std::initializer_list<std::string> rules,
                  const Availability& files = {}) {
  return briefs(of_rules(run_jp(feed, files), rules));
}

// The rule codes in the order they first appear.
Strings rule_order(const std::vector<Notice>& notices) {
  Strings order;
  for (const Notice& n : notices) {
    // The linear search keeps the first position of each code. For codes A, B, A the result is A,
    // B, so a rule that runs in two separate places is shown once, at the earlier one.
    if (std::find(order.begin(), order.end(), n.rule_id) == order.end()) order.push_back(n.rule_id);
  }
  return order;
}

std::string detail(const Notice& n, const std::string& key) {
  if (!n.details) return "<none>";
  auto it = n.details->find(key);
  return it == n.details->end() ? "<none>" : it->second;
}

// ---- Gate, profiles, order ----

TEST(GtfsJpGate, NotAGtfsJpFeedGetsNothing) {
  k2::FeedTables feed = jp_feed(GtfsJpProfile::V3);
  feed.is_gtfs_jp = false;
  // This kanji name has no reading and would raise JPN_001 if the family ran, so a result of one
  // notice proves that the gate held. The missing details show that the profile was not stamped on
  // the earlier notice either.
  feed.stops = {jp_stop("S1", "東京駅", 2)};
  std::vector<Notice> before(1);
  before[0].rule_id = "STP_001";
  const auto after = run_jp(feed, {}, before);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_FALSE(after[0].details.has_value());
}

TEST(GtfsJpGate, UndecidedFeedsAreDetectedWithTheFilesOfTheArchive) {
  struct Case {
    std::string name;
    std::optional<std::set<std::string>> present;
    bool agency_jp_rows;
    bool runs;
  };
  // A known file list outranks the tables: with an empty set the family stays off although
  // agency_jp has rows. The rows count just when no list is given.
  const std::vector<Case> cases{
      {"present files name office_jp.txt", std::set<std::string>{"office_jp.txt"}, false, true},
      {"present files given but empty", std::set<std::string>{}, true, false},
      {"no present files, agency_jp rows", std::nullopt, true, true},
      {"no present files, no JP records", std::nullopt, false, false},
  };
  for (const Case& c : cases) {
    k2::FeedTables feed = jp_feed();
    feed.is_gtfs_jp.reset();
    if (c.agency_jp_rows) feed.agency_jp = {agency_jp("A1", 2)};
    const auto notices = run_jp(feed, {{}, c.present});
    // JPN_004 serves as the probe, because these feeds have no translation rows and the rule fires
    // on that whenever the family runs.
    EXPECT_EQ(!of_rules(notices, {"JPN_004"}).empty(), c.runs) << c.name;
  }
}

// One feed that trips nearly every rule; each profile selects its steps in the family's order.
k2::FeedTables busy_feed(GtfsJpProfile profile) {
  k2::FeedTables feed = jp_feed(profile);
  // Makes pattern_jp.txt count as part of the feed, without which the trip's unknown pattern P9
  // would not raise JPN_018.
  feed.has_pattern_jp = true;
  // The file name foo_jp.txt ends in the reserved suffix and raises JPN_033 under all three
  // profiles.
  feed.file_headers = {{"foo_jp.txt", {"x"}}, {"stops.txt", {"stop_id", "stop_name", "zone_id"}}};
  // One agency serves several rules: the kanji name without a reading raises JPN_010, the language
  // JPN_024, the time zone JPN_025, and under v3 the id "A1", which is not a corporate number,
  // JPN_032.
  feed.agency = {agency("A1", "東京バス", 2, "en", "Asia/Seoul")};
  // S1 lacks a kana reading for JPN_001 and carries the zone that the fare rule names. S2 has an
  // empty zone on the same trip, which gives JPN_031. Neither has a location_type column, which
  // gives JPN_022 under v4.
  feed.stops = {jp_stop("S1", "東京駅", 2, {{"zone_id", "Z1"}}), jp_stop("S2", "Station", 3, {{"zone_id", ""}})};
  // The missing agency gives JPN_011, type 2 gives JPN_027, the long name JPN_008, the description
  // JPN_028 and the unknown office O9 JPN_002. The profile decides which of them are judged.
  feed.routes = {route({.id = "R1",
                        .line = 2,
                        .agency_id = std::nullopt,
                        .route_type = 2,
                        .long_name = "山手線",
                        .desc = "環状線",
                        .jp_office_id = "O9"})};
  add_trip_record(
      feed, {.id = "T1", .line = 2, .route_id = "R1", .headsign = "渋谷", .jp_office_id = "O9", .jp_pattern_id = "P9"});
  add_trip(feed.stop_times, "T1", {{"S1", 1, 2}, {"S2", 2, 3}});
  // This row does three jobs. Its unknown record NOPE gives JPN_019, its text "X" without any kana
  // gives JPN_021, and its mere presence keeps JPN_004 away and lets the v3 translation coverage
  // run.
  feed.translations = {translation({"stops", "stop_name", "ja-Hrkt", "X", "NOPE"})};
  feed.feed_info = {feed_info("en")};
  // The missing version adds to JPN_022, while the row itself prevents JPN_007, which would
  // otherwise join each expected list.
  feed.feed_info[0].feed_version.reset();
  // USD gives JPN_026. With no payment_method the record is not usable as fare data, which gives
  // JPN_006 under v3 and v4.
  feed.fare_attributes = {fare("F1", {{"price", "200"}, {"currency_type", "USD"}}, 2)};
  feed.fare_rules.push_back({});
  feed.fare_rules[0].fare_id = "F1";
  feed.fare_rules[0].route_id = "R1";
  // The origin ties route R1 to a zone fare. Without it the rule would be flat and S2 would need
  // no zone, so JPN_031 would disappear from the lists.
  feed.fare_rules[0].origin_id = "Z1";
  // A9 is not in agency.txt and gives JPN_003, its zip number with a hyphen gives JPN_013, and the
  // second row without an id gives JPN_012.
  feed.agency_jp = {agency_jp("A9", 2, {{"agency_zip_number", "123-4567"}}), agency_jp(std::nullopt, 3)};
  // The first office has no name and an ftp address for JPN_005 and JPN_020; the second repeats
  // the id O1 for JPN_014.
  feed.office_jp = {office("O1", std::nullopt, 2, {{"office_url", "ftp://x"}}), office("O1", "本社", 3)};
  // The unknown route R9 gives JPN_015 and the date with hyphens gives JPN_016.
  feed.routes_jp = {routes_jp("R9", 2, "2026-01-01")};
  // The empty id gives JPN_017 and also defines no pattern, so P9 stays unknown.
  feed.pattern_jp = {pattern_jp("", 2)};
  k2::AttributionRecord attribution;
  // The kanji organization name has no kana reading and feeds JPN_029, which v4 alone raises here.
  attribution.organization_name = "東京都";
  attribution.line = 2;
  feed.attributions = {attribution};
  return feed;
}

TEST(GtfsJpGate, EachProfileRunsItsStepsInOrder) {
  // Without a chosen profile the language, currency, zone and fare coverage rules are missing:
  // neither JPN_006 nor any code from JPN_022 to JPN_032 appears, although the feed contains the
  // causes.
  const Strings auto_order{"JPN_033", "JPN_001", "JPN_008", "JPN_009", "JPN_010", "JPN_002", "JPN_003",
                           "JPN_011", "JPN_005", "JPN_012", "JPN_013", "JPN_014", "JPN_015", "JPN_016",
                           "JPN_017", "JPN_018", "JPN_019", "JPN_020", "JPN_021"};
  // V3 has all the codes of the automatic list and adds its own between them. JPN_031 comes before
  // JPN_028, and JPN_006 follows JPN_005, so the list is in order of steps and not of numbers.
  const Strings v3_order{"JPN_033", "JPN_001", "JPN_008", "JPN_009", "JPN_010", "JPN_002", "JPN_003",
                         "JPN_011", "JPN_032", "JPN_023", "JPN_024", "JPN_025", "JPN_026", "JPN_027",
                         "JPN_031", "JPN_028", "JPN_005", "JPN_006", "JPN_012", "JPN_013", "JPN_014",
                         "JPN_015", "JPN_016", "JPN_017", "JPN_018", "JPN_019", "JPN_020", "JPN_021"};
  // V4 drops the checks of the office, agency_jp, routes_jp and pattern_jp records, and it
  // replaces the translation rule JPN_028 by JPN_029. JPN_022 appears in this profile alone.
  const Strings v4_order{"JPN_033", "JPN_001", "JPN_008", "JPN_009", "JPN_010", "JPN_011", "JPN_022", "JPN_023",
                         "JPN_024", "JPN_025", "JPN_026", "JPN_031", "JPN_029", "JPN_006", "JPN_019", "JPN_021"};
  // The pairs hold pointers to the lists above, so these must outlive the loop. The profile number
  // in the failure message tells which of the three runs went wrong.
  const std::pair<GtfsJpProfile, const Strings*> cases[] = {
      {GtfsJpProfile::Auto, &auto_order}, {GtfsJpProfile::V3, &v3_order}, {GtfsJpProfile::V4, &v4_order}};
  for (const auto& [profile, expected] : cases) {
    EXPECT_EQ(rule_order(run_jp(busy_feed(profile))), *expected) << static_cast<int>(profile);
  }
}

TEST(GtfsJpGate, EveryJpnNoticeOfTheRunCarriesTheProfile) {
  const std::pair<GtfsJpProfile, std::string> cases[] = {
      {GtfsJpProfile::Auto, "auto"}, {GtfsJpProfile::V3, "v3"}, {GtfsJpProfile::V4, "v4"}};
  for (const auto& [profile, name] : cases) {
    std::vector<Notice> before(1);
    before[0].rule_id = "JPN_001";  // made before the family ran: left alone
    const auto notices = run_jp(busy_feed(profile), {}, before);
    // Without a second notice the loop below would check nothing and the test would pass for an
    // empty run.
    ASSERT_GT(notices.size(), 1u);
    EXPECT_FALSE(notices[0].details.has_value());
    // Starts at 1 because index 0 is the notice made before the run. That one has the same kind of
    // rule code, so the profile must be stamped by position in the run and not by code alone.
    for (std::size_t i = 1; i < notices.size(); ++i) EXPECT_EQ(detail(notices[i], "jp_profile"), name);
  }
}

// ---- JPN_033 ----

TEST(GtfsJpReservedNamespace, FilesAndColumnsByProfile) {
  using Headers = decltype(k2::FeedTables::file_headers);
  struct Case {
    GtfsJpProfile profile;
    Headers headers;
    Strings expected;
  };
  // Under v3 and the automatic profile the reserved suffix and prefix contain the underscore,
  // under v4 they do not: busjp.txt and jpname are reported under v4 alone. Standard names are
  // exempt, such as jp_office_id in trips.txt or the file routes_jp.txt, but an unknown column
  // inside a standard file is still reported.
  const std::vector<Case> cases{
      {GtfsJpProfile::V3,
       {{"fares_jp.txt", {"fare_id", "jp_note"}}},
       {"JPN_033 field=- observed=fares_jp.txt expected=custom file name must not end with '_jp' line=1",
        "JPN_033 field=jp_note observed=jp_note expected=custom field must not start with 'jp_' line=1"}},
      {GtfsJpProfile::V4,
       {{"busjp.txt", {}}},
       {"JPN_033 field=- observed=busjp.txt expected=custom file name must not end with 'jp' line=1"}},
      {GtfsJpProfile::V3, {{"busjp.txt", {}}}, {}},
      {GtfsJpProfile::Auto, {{"busjp.txt", {}}}, {}},
      {GtfsJpProfile::V4,
       {{"stops.txt", {"stop_id", "jpname"}}},
       {"JPN_033 field=jpname observed=jpname expected=custom field must not start with 'jp' line=1"}},
      {GtfsJpProfile::V3, {{"stops.txt", {"stop_id", "jpname"}}}, {}},
      {GtfsJpProfile::V3, {{"trips.txt", {"trip_id", "jp_trip_desc", "jp_office_id"}}}, {}},
      {GtfsJpProfile::V3,
       {{"routes_jp.txt", {"route_id", "jp_extra"}}},
       {"JPN_033 field=jp_extra observed=jp_extra expected=custom field must not start with 'jp_' line=1"}},
      // Byte order: upper-case names first.
      {GtfsJpProfile::Auto,
       {{"a_jp.txt", {}}, {"B_jp.txt", {}}},
       {"JPN_033 field=- observed=B_jp.txt expected=custom file name must not end with '_jp' line=1",
        "JPN_033 field=- observed=a_jp.txt expected=custom file name must not end with '_jp' line=1"}},
      // Only a ".txt" ending is dropped from the stem.
      {GtfsJpProfile::Auto, {{"x_jp.csv", {}}}, {}},
      {GtfsJpProfile::Auto,
       {{"x_jp", {}}},
       {"JPN_033 field=- observed=x_jp expected=custom file name must not end with '_jp' line=1"}},
  };
  for (const Case& c : cases) {
    k2::FeedTables feed = jp_feed(c.profile);
    feed.file_headers = c.headers;
    EXPECT_EQ(jp_briefs(feed, {"JPN_033"}), c.expected) << c.headers.begin()->first;
  }
  // A second feed checks the fields that the short form leaves out. The file notice comes before
  // the notice of its column.
  k2::FeedTables feed = jp_feed(GtfsJpProfile::V3);
  feed.file_headers = {{"fares_jp.txt", {"jp_note"}}};
  const auto notices = of_rules(run_jp(feed), {"JPN_033"});
  ASSERT_NOTICES_UP_TO(notices, 2);
  EXPECT_EQ(notices[0].entity_type, EntityType::File);
  EXPECT_EQ(notices[0].entity_id, "fares_jp.txt");
  EXPECT_EQ(notices[0].message, "GTFS-JP reserved namespace: custom file 'fares_jp.txt' uses the reserved suffix.");
  EXPECT_EQ(notices[1].message, "GTFS-JP reserved namespace: custom field 'jp_note' in 'fares_jp.txt' is reserved.");
}

// ---- JPN_001, JPN_008, JPN_009, JPN_010, JPN_004 ----

TEST(GtfsJpKana, StopNamesByLocationTypeAndReading) {
  // Each case has one stop, S1, and asks whether it needs a kana reading. The extra columns decide
  // by location type, the name by its script, and the translations by whether a reading reaches
  // the stop.
  struct Case {
    std::string name;
    Columns extra;
    std::string stop_name;
    std::vector<k2::TranslationRecord> translations;
    bool reported;
  };
  // Makes a stop_name reading that targets either a record or a source value. Table and language
  // are parameters so that a case can get exactly one of them wrong.
  const auto kana = [](std::string table, std::string lang, std::optional<std::string> record,
                       std::optional<std::string> value = std::nullopt) {
    return translation({table, "stop_name", lang, "とうきょうえき", record, std::nullopt, value});
  };
  // Types 0 and 1 and an empty or missing type need a reading; type 2 and cells that give no valid
  // type do not. The language is compared without regard to case, the table name with regard to
  // it. Half-width katakana counts as Japanese script, but its two voicing marks alone do not, and
  // neither do full-width Latin letters.
  const std::vector<Case> cases{
      {"entrance", {{"location_type", "2"}}, "東京駅", {}, false},
      {"station", {{"location_type", "1"}}, "東京駅", {}, true},
      {"empty type", {{"location_type", ""}}, "東京駅", {}, true},
      {"no type column", {}, "東京駅", {}, true},
      {"type +1", {{"location_type", "+1"}}, "東京駅", {}, true},
      {"type 0 padded", {{"location_type", " 0 "}}, "東京駅", {}, true},
      {"type x", {{"location_type", "x"}}, "東京駅", {}, false},
      {"type -1", {{"location_type", "-1"}}, "東京駅", {}, false},
      {"reading by record, upper-case language", {}, "東京駅", {kana("stops", "JA-HRKT", "S1")}, false},
      {"language ja is no reading", {}, "東京駅", {kana("stops", "ja", "S1")}, true},
      {"table names compared exactly", {}, "東京駅", {kana("Stops", "ja-Hrkt", "S1")}, true},
      {"reading by value", {}, "東京駅", {kana("stops", "ja-Hrkt", std::nullopt, "東京駅")}, false},
      {"latin", {}, "Tokyo", {}, false},
      {"full-width latin", {}, "\xEF\xBC\xB4\xEF\xBD\x8F", {}, false},
      {"half-width katakana U+FF71", {}, "A\xEF\xBD\xB1", {}, true},
      {"only U+FF9E and U+FF9F", {}, "A\xEF\xBE\x9E\xEF\xBE\x9F", {}, false},
  };
  for (const Case& c : cases) {
    k2::FeedTables feed = jp_feed();
    feed.stops = {jp_stop("S1", c.stop_name, 7, c.extra)};
    feed.translations = c.translations;
    const auto notices = of_rules(run_jp(feed), {"JPN_001"});
    EXPECT_EQ(notices.size(), c.reported ? 1u : 0u) << c.name;
  }
  k2::FeedTables feed = jp_feed();
  // S2 has no name at all, so there is nothing to read and no second notice is expected.
  feed.stops = {jp_stop("S1", "東京駅", 7), jp_stop("S2", std::nullopt, 8)};
  const auto notices = of_rules(run_jp(feed), {"JPN_001"});
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(brief(notices[0]), "JPN_001 field=stop_name observed=- expected=ja-Hrkt line=7");
  EXPECT_EQ(notices[0].entity_id, "S1");
  EXPECT_EQ(notices[0].message,
            "'S1' durağının adı ('東京駅') için kana (ja-Hrkt) okuması eksik — GTFS-JP'de zorunlu.");
}

TEST(GtfsJpKana, RouteTripAndAgencyNamesWithTheProfileWord) {
  // The message ends with a word that depends on the profile, while rule, field and line are the
  // same for all three. The loop therefore repeats one feed and varies just this word.
  const std::pair<GtfsJpProfile, std::string> labels[] = {
      {GtfsJpProfile::Auto, "beklenen"}, {GtfsJpProfile::V3, "zorunlu"}, {GtfsJpProfile::V4, "önerilen"}};
  for (const auto& [profile, label] : labels) {
    k2::FeedTables feed = jp_feed(profile);
    // The first agency has no id, which forces the notice to use the name in its place. "Kent" is
    // Latin text and needs no reading.
    feed.agency = {agency(std::nullopt, "都営バス", 2), agency("A2", "Kent", 3)};
    feed.routes = {route({.id = "R1", .line = 2, .long_name = "山手線", .short_name = "山"}),
                   route({.id = "R2", .line = 3, .long_name = "中央線", .short_name = "中"})};
    add_trip_record(feed, {.id = "T1", .line = 2, .headsign = "渋谷"});
    // The Latin headsign must stay silent, so that JPN_009 counts T1 alone.
    add_trip_record(feed, {.id = "T2", .line = 3, .headsign = "Shibuya"});
    // A reading of one long name covers neither that route's short name nor another route.
    feed.translations = {translation({"routes", "route_long_name", "ja-Hrkt", "やまのてせん", "R1"})};
    const auto notices = of_rules(run_jp(feed), {"JPN_008", "JPN_009", "JPN_010"});
    // R1 is reported for its short name alone, since its long name has a reading. R2 is reported
    // for both, the long name first. Notices are grouped by rule and, within a rule, follow the
    // order of the rows.
    ASSERT_EQ(briefs(notices), (Strings{"JPN_008 field=route_short_name observed=- expected=ja-Hrkt line=2",
                                        "JPN_008 field=route_long_name observed=- expected=ja-Hrkt line=3",
                                        "JPN_008 field=route_short_name observed=- expected=ja-Hrkt line=3",
                                        "JPN_009 field=trip_headsign observed=- expected=ja-Hrkt line=2",
                                        "JPN_010 field=agency_name observed=- expected=ja-Hrkt line=2"}));
    EXPECT_EQ(notices[0].message,
              "'R1' hattının route_short_name değeri ('山') için kana (ja-Hrkt) okuması eksik — "
              "seçilen GTFS-JP profilinde " +
                  label + ".");
    EXPECT_EQ(notices[3].message,
              "'T1' seferinin trip_headsign'ı ('渋谷') için kana (ja-Hrkt) okuması eksik — seçilen "
              "GTFS-JP profilinde " +
                  label + ".");
    // An agency without agency_id is known by its name.
    EXPECT_EQ(notices[4].entity_id, "都営バス");
    EXPECT_EQ(notices[4].scope_key, "都営バス");
    EXPECT_EQ(notices[4].message,
              "'都営バス' işleticisinin adı için kana (ja-Hrkt) okuması eksik — seçilen GTFS-JP profilinde " + label +
                  ".");
  }
}

TEST(GtfsJpKana, TranslationsWithoutRowsAfterTheReferenceChecks) {
  k2::FeedTables feed = jp_feed();
  feed.agency = {agency("A1", "Kent", 2)};
  // The unknown agency A9 adds a JPN_003 notice, against which the place of JPN_004 can be
  // checked: it comes after the reference checks and not with the other kana rules.
  feed.agency_jp = {agency_jp("A9", 2)};
  const auto notices = of_rules(run_jp(feed), {"JPN_003", "JPN_004"});
  ASSERT_EQ(briefs(notices), (Strings{"JPN_003 field=agency_id observed=A9 expected=- line=2",
                                      "JPN_004 field=translations observed=- expected=- line=-"}));
  EXPECT_EQ(notices[1].file, "translations.txt");
  // One translation row of any language is enough to silence JPN_004. This one is English, so the
  // rule asks for rows and not for kana.
  feed.translations = {translation({"stops", "stop_name", "en", "x", "S1"})};
  EXPECT_TRUE(jp_briefs(feed, {"JPN_004"}).empty());
}

// ---- JPN_002, JPN_003, JPN_011, JPN_032 ----

TEST(GtfsJpIdentifiers, OfficeReferencesOutsideV4) {
  for (GtfsJpProfile profile : {GtfsJpProfile::Auto, GtfsJpProfile::V3, GtfsJpProfile::V4}) {
    k2::FeedTables feed = jp_feed(profile);
    // The second office has an empty id. It must not count as a definition, yet it also must not
    // keep the check from running.
    feed.office_jp = {office("O1", "本社", 2), office("", "x", 3)};
    add_trip_record(feed, {.id = "T1", .line = 2, .jp_office_id = "O1"});
    add_trip_record(feed, {.id = "T2", .line = 3, .jp_office_id = "O2"});
    // T3 names no office, and R2 below does not either. An empty reference is not an unknown one,
    // so neither is reported.
    add_trip_record(feed, {.id = "T3", .line = 4});
    feed.routes = {route({.id = "R1", .line = 2, .jp_office_id = "O3"}), route({.id = "R2", .line = 3})};
    const Strings expected = profile == GtfsJpProfile::V4
                                 ? Strings{}
                                 : Strings{"JPN_002 field=jp_office_id observed=O2 expected=- line=3",
                                           "JPN_002 field=jp_office_id observed=O3 expected=- line=2"};
    EXPECT_EQ(jp_briefs(feed, {"JPN_002"}), expected);
    // Without any office rows there is nothing to compare with, so O2 and O3 are no longer
    // reported.
    feed.office_jp.clear();
    EXPECT_TRUE(jp_briefs(feed, {"JPN_002"}).empty());
  }
}

TEST(GtfsJpIdentifiers, AgencyJpReferencesAndMissingAgencyIds) {
  k2::FeedTables feed = jp_feed(GtfsJpProfile::V3);
  // One id is absent and one is a single blank, and both count as missing, so the summary for
  // agency.txt says 2.
  feed.agency = {agency(std::nullopt, "Kent", 2), agency("A2", "Kent", 3), agency(" ", "Kent", 4)};
  // The row without an id names no agency and raises no JPN_003. Its missing id is the subject of
  // JPN_012.
  feed.agency_jp = {agency_jp("A2", 2), agency_jp(std::nullopt, 3), agency_jp("A3", 4)};
  feed.routes = {route({.id = "R1", .line = 2, .agency_id = std::nullopt}), route({.id = "R2", .line = 3}),
                 route({.id = "R3", .line = 4, .agency_id = std::nullopt})};
  const auto notices = of_rules(run_jp(feed), {"JPN_003", "JPN_011"});
  // JPN_011 gives one summary per file with the count as the observed value and no line. Two
  // agencies and two routes lack the id, so both summaries read alike and the file has to be
  // checked separately.
  EXPECT_EQ(briefs(notices), (Strings{"JPN_003 field=agency_id observed=A3 expected=- line=4",
                                      "JPN_011 field=agency_id observed=2 expected=dolu line=-",
                                      "JPN_011 field=agency_id observed=2 expected=dolu line=-"}));
  ASSERT_NOTICES_UP_TO(notices, 3);
  EXPECT_EQ(notices[1].file, "agency.txt");
  EXPECT_EQ(notices[2].file, "routes.txt");
  EXPECT_EQ(notices[2].message, "GTFS-JP: 2 hatta agency_id eksik; JP profilinde routes.agency_id zorunludur.");
  // The agency_jp references are not judged under v4, though the unknown A3 is still in the feed.
  feed.gtfs_jp_profile = GtfsJpProfile::V4;
  EXPECT_TRUE(jp_briefs(feed, {"JPN_003"}).empty());
}

TEST(GtfsJpIdentifiers, CorporateNumbersUnderV3) {
  struct Case {
    std::string id;
    bool reported;
  };
  // The branch part is optional but may not be empty, so a trailing underscore is reported, while
  // a second underscore is simply part of the branch. The count is of ASCII digits: thirteen
  // full-width digits are reported too.
  const std::vector<Case> cases{
      {"1234567890123", false},     {"1234567890123_A", false},
      {"1234567890123_A_B", false}, {"1234567890123_", true},
      {"123456789012", true},       {"12345678901234", true},
      {"123456789012X", true},      {"１２３４５６７８９０１２３", true},
  };
  for (const Case& c : cases) {
    k2::FeedTables feed = jp_feed(GtfsJpProfile::V3);
    feed.agency = {agency(c.id, "Kent", 5)};
    const auto notices = of_rules(run_jp(feed), {"JPN_032"});
    ASSERT_EQ(notices.size(), c.reported ? 1u : 0u) << c.id;
    if (c.reported) {
      EXPECT_EQ(brief(notices[0]), "JPN_032 field=agency_id observed=" + c.id +
                                       " expected=13 ASCII digits, optionally followed by '_' and a non-empty branch "
                                       "id line=5");
    }
    // The same id is run under the other profiles, so even a reported id must be silent there.
    for (GtfsJpProfile other : {GtfsJpProfile::Auto, GtfsJpProfile::V4}) {
      feed.gtfs_jp_profile = other;
      EXPECT_TRUE(jp_briefs(feed, {"JPN_032"}).empty());
    }
  }
}

// ---- JPN_022 and its summaries ----

TEST(GtfsJpCoreFields, V4RequiredFieldsAreSummarizedPerFileAndField) {
  k2::FeedTables feed = jp_feed(GtfsJpProfile::V4);
  feed.agency = {agency("A1", "Kent", 2), agency("A2", "Kent", 3, " ")};
  // One language is absent and the other is a blank, and both have to be counted, which makes the
  // observed value 2.
  feed.agency[0].agency_lang.reset();
  // These stops have no location_type column. That is the gap that is counted, and the last part
  // of the test shows that a column with empty cells is not one.
  feed.stops = {jp_stop("S1", "x", 2), jp_stop("S2", "y", 3)};
  feed.feed_info = {feed_info("ja", 2)};
  feed.feed_info[0].feed_version.reset();
  const auto notices = of_rules(run_jp(feed), {"JPN_022"});
  // The order is by file name and then by field. A summary over one record keeps that record's
  // line, here 2 for feed_info, while a summary over several has none.
  ASSERT_EQ(briefs(notices), (Strings{"JPN_022 field=agency_lang observed=2 expected=- line=-",
                                      "JPN_022 field=feed_version observed=1 expected=- line=2",
                                      "JPN_022 field=location_type observed=2 expected=- line=-"}));
  EXPECT_EQ(notices[0].entity_type, EntityType::Feed);
  EXPECT_EQ(detail(notices[0], "example_record_ids"), "A1, A2");
  EXPECT_EQ(turkish_remedy(notices[0]), "agency.txt içindeki ilgili zorunlu alanı tüm kayıtlar için doldurun.");
  EXPECT_EQ(notices[1].message, "GTFS-JP v4'te feed_info.txt içindeki feed_version alanı 1 kayıtta eksik veya boş.");
  EXPECT_EQ(turkish_remedy(notices[1]), "feed_info.txt içindeki ilgili zorunlu alanı tüm kayıtlar için doldurun.");
  // A feed_info row has no id to offer, so the key for examples is left out instead of being
  // empty.
  EXPECT_EQ(detail(notices[1], "example_record_ids"), "<none>");
  EXPECT_EQ(detail(notices[2], "affected_records"), "2");
  EXPECT_EQ(detail(notices[2], "example_record_ids"), "S1, S2");
  EXPECT_EQ(detail(notices[2], "jp_profile"), "v4");

  // An existing location_type column, even of empty cells, a complete feed_info, or another profile: nothing.
  feed.agency = {agency("A1", "Kent", 2, "ja")};
  // The column now exists, although its cell is empty, and that is enough for JPN_022.
  feed.stops = {jp_stop("S1", "x", 2, {{"location_type", ""}})};
  feed.feed_info = {feed_info("ja")};
  EXPECT_TRUE(jp_briefs(feed, {"JPN_022"}).empty());
  // Without a feed_info row there is no record whose version could be missing; that situation
  // belongs to JPN_007.
  feed.feed_info.clear();
  EXPECT_TRUE(jp_briefs(feed, {"JPN_022"}).empty());
  // Takes the column away again, so that the silence under v3 comes from the profile and not from
  // a complete feed.
  feed.stops = {jp_stop("S1", "x", 2)};
  feed.gtfs_jp_profile = GtfsJpProfile::V3;
  EXPECT_TRUE(jp_briefs(feed, {"JPN_022"}).empty());
}

TEST(GtfsJpCoreFields, SummaryOfOneKeepsTheRecordOfManyNamesFive) {
  std::vector<Notice> k4_list;
  NoticeSink findings(k4::kK4Findings, k4_list);
  k4::gtfs_jp::AffectedRecords none;
  // With nothing collected no summary may be written, not even one with a count of 0.
  none.summarize(findings);
  EXPECT_TRUE(k4_list.empty());

  k4::gtfs_jp::AffectedRecords records;
  // The id is passed as both entity id and scope key. For the stops it is a view of a temporary
  // string that ends with the call, so the collected records need their own copy for the later
  // summaries.
  auto record = [&](std::string file, std::string field, std::optional<std::string_view> id, std::uint64_t line) {
    records.add(EntityType::Agency, id, id, file, line, field);
  };
  // Seven stops, more than the five that a summary may list, so the count and the examples must
  // differ.
  for (int i = 1; i <= 7; ++i) record("stops.txt", "location_type", "S" + std::to_string(i), i + 1);
  record("agency.txt", "agency_lang", "A1", 4);
  // These two records have no id. They count towards the summary but cannot supply examples.
  record("agency.txt", "agency_id", std::nullopt, 5);
  record("agency.txt", "agency_id", std::nullopt, 6);
  records.summarize(findings);
  // The ten records form three groups by file and field: 7 for location_type, 1 for agency_lang
  // and 2 for agency_id.
  ASSERT_EQ(k4_list.size(), 3u);
  // agency.txt before stops.txt; agency_id before agency_lang.
  EXPECT_EQ(k4_list[0].field, "agency_id");
  EXPECT_EQ(detail(k4_list[0], "affected_records"), "2");
  EXPECT_EQ(detail(k4_list[0], "example_record_ids"), "<none>");
  const Notice& one = k4_list[1];
  // A group of one keeps the type, id, scope key and line of its record, so the notice still
  // points at the row.
  EXPECT_EQ(one.entity_type, EntityType::Agency);
  EXPECT_EQ(one.entity_id, "A1");
  EXPECT_EQ(one.scope_key, "A1");
  EXPECT_EQ(one.line, 4u);
  EXPECT_EQ(one.observed_value, "1");
  EXPECT_EQ(turkish_remedy(one), "agency.txt içindeki ilgili zorunlu alanı tüm kayıtlar için doldurun.");
  EXPECT_EQ(one.message, "GTFS-JP v4'te agency.txt içindeki agency_lang alanı 1 kayıtta eksik veya boş.");
  EXPECT_EQ(detail(one, "example_record_ids"), "A1");
  const Notice& many = k4_list[2];
  // Numbered as raised, in key order: one number per summary.
  EXPECT_EQ(many.id, "k4/JPN_022#3");
  // For a group of several no single record can be named, so the notice is about the feed, and id,
  // scope key and line are cleared.
  EXPECT_EQ(many.entity_type, EntityType::Feed);
  EXPECT_EQ(many.entity_id, std::nullopt);
  EXPECT_EQ(many.scope_key, std::nullopt);
  EXPECT_EQ(many.line, std::nullopt);
  EXPECT_EQ(many.observed_value, "7");
  EXPECT_EQ(many.message, "GTFS-JP v4'te stops.txt içindeki location_type alanı 7 kayıtta eksik veya boş.");
  // The first five ids in the order they were added, although the observed value counts all seven.
  EXPECT_EQ(detail(many, "example_record_ids"), "S1, S2, S3, S4, S5");
  EXPECT_EQ(turkish_remedy(many), "stops.txt içindeki ilgili zorunlu alanı tüm kayıtlar için doldurun.");
  // Ten records were added but three notices raised, so the sink must count summaries.
  EXPECT_EQ(findings.count(), 3u);
}

// ---- JPN_023, JPN_024, JPN_025 ----

TEST(GtfsJpCoreFields, FeedAndAgencyLanguageAndTimeZone) {
  struct Case {
    std::string feed_lang;
    Strings expected;
  };
  // The comparison ignores case but wants the bare code: "ja-JP" and "jpn" are reported although
  // both mean Japanese. An empty language is left to other checks.
  const std::vector<Case> feed_cases{
      {"JA", {}},
      {"ja-JP", {"JPN_023 field=feed_lang observed=ja-JP expected=ja line=2"}},
      {"jpn", {"JPN_023 field=feed_lang observed=jpn expected=ja line=2"}},
      {"", {}},
  };
  for (const Case& c : feed_cases) {
    k2::FeedTables feed = jp_feed(GtfsJpProfile::V4);
    feed.feed_info = {feed_info(c.feed_lang)};
    EXPECT_EQ(jp_briefs(feed, {"JPN_023"}), c.expected) << c.feed_lang;
  }

  k2::FeedTables feed = jp_feed(GtfsJpProfile::V3);
  feed.feed_info = {feed_info("en")};
  // The second agency has no id and is known by its name "A"; the third has an empty id, which is
  // kept as it is. The fourth has a malformed language and an unknown zone, and neither rule
  // reports it. "Japan" is an alias of Asia/Tokyo in the time zone database, but the names are
  // compared as text.
  feed.agency = {agency("A1", "Kent", 2, "ja", "Asia/Tokyo"), agency(std::nullopt, "A", 3, "en", "Asia/Seoul"),
                 agency("", "B", 4, std::nullopt, "Japan"), agency("A4", "C", 5, "e n", "Mars/Base")};
  const auto notices = of_rules(run_jp(feed), {"JPN_024", "JPN_025"});
  ASSERT_EQ(briefs(notices), (Strings{"JPN_024 field=agency_lang observed=en expected=ja line=3",
                                      "JPN_025 field=agency_timezone observed=Asia/Seoul expected=Asia/Tokyo line=3",
                                      "JPN_025 field=agency_timezone observed=Japan expected=Asia/Tokyo line=4"}));
  EXPECT_EQ(notices[0].entity_id, "A");
  EXPECT_EQ(notices[1].scope_key, "A");
  EXPECT_EQ(notices[2].entity_id, "");

  feed.gtfs_jp_profile = GtfsJpProfile::Auto;
  EXPECT_TRUE(jp_briefs(feed, {"JPN_023", "JPN_024", "JPN_025"}).empty());
}

// ---- JPN_026, JPN_027 ----

TEST(GtfsJpAggregates, CurrenciesOtherThanYen) {
  k2::FeedTables feed = jp_feed(GtfsJpProfile::V3);
  // USD occurs four times and is not next to each other in the table, so the rows have to be
  // grouped by currency. The lower-case "jpy" must not form a group of its own.
  const std::pair<std::string, std::string> rows[] = {{"F1", "USD"}, {"F2", "EUR"}, {"F3", "USD"}, {"F4", "JPY"},
                                                      {"F5", "USD"}, {"F6", "USD"}, {"F7", "jpy"}};
  std::uint64_t line = 2;
  for (const auto& [id, currency] : rows)
    feed.fare_attributes.push_back(fare(id, {{"currency_type", currency}}, line++));
  const auto notices = of_rules(run_jp(feed), {"JPN_026"});
  // The groups come in order of the currency code, so EUR precedes USD although USD appears first.
  // Each keeps the line of its first row.
  ASSERT_EQ(briefs(notices), (Strings{"JPN_026 field=currency_type observed=EUR expected=JPY line=3",
                                      "JPN_026 field=currency_type observed=USD expected=JPY line=2"}));
  const Notice& usd = notices[1];
  EXPECT_EQ(usd.entity_id, "F1");
  EXPECT_EQ(usd.message,
            "Açık GTFS-JP profilinde currency_type değeri JPY olmalıdır; 4 ücret kaydı 'USD' kullanıyor. "
            "Örnekler: F1, F3, F5.");
  // Compares the whole map, so an added or missing key fails here. The examples stop after three
  // ids, while the count includes F6.
  EXPECT_EQ(*usd.details, (Details{{"affected_records", "4"},
                                   {"example_record_ids", "F1, F3, F5"},
                                   {"jp_profile", "v3"},
                                   {"message_variant", "aggregate"}}));
  feed.gtfs_jp_profile = GtfsJpProfile::V4;
  EXPECT_EQ(detail(of_rules(run_jp(feed), {"JPN_026"})[0], "jp_profile"), "v4");
  feed.gtfs_jp_profile = GtfsJpProfile::Auto;
  EXPECT_TRUE(jp_briefs(feed, {"JPN_026"}).empty());
}

TEST(GtfsJpAggregates, RouteTypesOtherThanBusUnderV3) {
  k2::FeedTables feed = jp_feed(GtfsJpProfile::V3);
  // Two routes share type 2 around a bus route, and R5 has no type at all. Neither the bus route
  // nor R5 may be counted.
  feed.routes = {route({.id = "R1", .line = 2, .route_type = 700}), route({.id = "R2", .line = 3, .route_type = 2}),
                 route({.id = "R3", .line = 4, .route_type = 3}), route({.id = "R4", .line = 5, .route_type = 2}),
                 route({.id = "R5", .line = 6, .route_type = std::nullopt})};
  const auto notices = of_rules(run_jp(feed), {"JPN_027"});
  // Groups are in order of the type, so 2 comes before 700, although 700 is found on an earlier
  // line.
  ASSERT_EQ(briefs(notices), (Strings{"JPN_027 field=route_type observed=2 expected=3 line=3",
                                      "JPN_027 field=route_type observed=700 expected=3 line=2"}));
  EXPECT_EQ(notices[0].message,
            "GTFS-JP V3 otobüs profilinde route_type=2 kullanan 2 hat var; 3 olmalıdır. Örnekler: R2, R4.");
  EXPECT_EQ(detail(notices[1], "example_record_ids"), "R1");
  for (GtfsJpProfile other : {GtfsJpProfile::Auto, GtfsJpProfile::V4}) {
    feed.gtfs_jp_profile = other;
    EXPECT_TRUE(jp_briefs(feed, {"JPN_027"}).empty());
  }
}

// ---- Translation coverage: JPN_028, JPN_029, JPN_030 ----

TEST(GtfsJpTranslationCoverage, WhatARowCovers) {
  using namespace k4::gtfs_jp;
  // Each row covers its target in a different way: by record, by source value, by record with sub
  // id, or for the whole of feed_info. The last rows look similar but must not cover what the
  // cases ask for.
  const std::vector<k2::TranslationRecord> rows{
      translation({"stops", "stop_desc", "ja-Hrkt", "x", "S1"}),
      translation({"routes", "route_desc", "JA-HRKT", "x", std::nullopt, std::nullopt, "環状線"}),
      translation({"stop_times", "stop_headsign", "ja-Hrkt", "x", "T1", "3"}),
      translation({"stop_times", "stop_headsign", "ja-Hrkt", "x", "T2"}),
      translation({"feed_info", "feed_publisher_name", "ja", "x", "whatever"}),
      translation({"stops", "stop_desc", "ja-Kana", "x", "S2"}),
      translation({"stops", "stop_desc", "ja-JP", "x", "S3"}),
      translation({"stops", "stop_desc", "ja-Hrkt", "x", ""}),
  };
  const TranslationTargetIndex index = build_translation_target_index(rows);
  // The flag kana chooses the question: true asks for a ja-Hrkt reading, false for a translation
  // in plain ja. A row answers one of the two and not the other.
  struct Case {
    std::string table, field;
    std::optional<std::string_view> record, sub;
    std::string source;
    bool kana, covered;
  };
  // S1 has a kana reading, so the same target fails when plain ja is wanted. A match by source
  // value works for any record, here R7, while a stop_times match needs both the trip and the
  // sequence. For feed_info the record id "whatever" does not matter.
  const std::vector<Case> cases{
      {"stops", "stop_desc", "S1", {}, "駅", true, true},
      {"stops", "stop_desc", "S1", {}, "駅", false, false},
      {"stops", "stop_desc", "S9", {}, "駅", true, false},
      {"routes", "route_desc", "R7", {}, "環状線", true, true},
      {"stop_times", "stop_headsign", "T1", "3", "渋谷", true, true},
      {"stop_times", "stop_headsign", "T1", "4", "渋谷", true, false},
      {"stop_times", "stop_headsign", "T2", "1", "渋谷", true, false},  // a trip id alone covers nothing
      {"feed_info", "feed_publisher_name", {}, {}, "東京", false, true},
      {"feed_info", "feed_publisher_name", {}, {}, "東京", true, false},
      {"stops", "stop_desc", "S2", {}, "駅", true, false},  // ja-Kana is neither
      {"stops", "stop_desc", "S3", {}, "駅", false, false},
      {"stops", "stop_desc", "", {}, "駅", true, false},  // an empty record id names no record
  };
  for (const Case& c : cases) {
    EXPECT_EQ(has_japanese_translation(index, c.table, c.field, c.record, c.sub, c.source, c.kana), c.covered)
        << c.table << " " << c.record.value_or("-") << " " << c.kana;
  }
}

TEST(GtfsJpTranslationCoverage, TallyKeepsTheFiveSmallestLinesAndBothFlags) {
  using namespace k4::gtfs_jp;
  // The index is empty, so every Japanese text counts as missing in both languages.
  const TranslationTargetIndex index;
  MissingTranslationTally tally;
  // The lines come in mixed order, so keeping the first five seen would give 9, 3, 12, 7 and 2.
  // The expected examples are the five smallest, 2 to 6, in rising order.
  for (std::uint64_t line : {9, 3, 12, 7, 2, 8, 5, 11, 4, 10, 6, 13}) {
    record_missing_translations(index, tally, "routes", "route_desc", std::string_view("R" + std::to_string(line)), {},
                                "環状線", line);
  }
  record_missing_kana(tally, index, "routes", "route_desc", std::nullopt, std::nullopt, "Loop line", 1);
  ASSERT_EQ(tally.size(), 1u);
  const MissingTranslationEntry& e = tally.begin()->second;
  EXPECT_EQ(e.count, 12u);
  EXPECT_TRUE(e.missing_kana && e.missing_ja);
  EXPECT_EQ(example_texts(e.examples),
            (Strings{"record_id=R2 (line=2)", "record_id=R3 (line=3)", "record_id=R4 (line=4)", "record_id=R5 (line=5)",
                     "record_id=R6 (line=6)"}));
  // Flags are ORed per entry.
  MissingTranslationTally mixed;
  tally_missing_translation(mixed, "stops", "stop_desc", std::nullopt, std::nullopt, "駅", 2, true, false);
  tally_missing_translation(mixed, "stops", "stop_desc", "T", "4", "駅", 3, false, true);
  tally_missing_translation(mixed, "stops", "stop_desc", std::nullopt, std::nullopt, "駅", 4, false, false);
  const MissingTranslationEntry& m = mixed.begin()->second;
  EXPECT_EQ(m.count, 2u);
  EXPECT_TRUE(m.missing_kana && m.missing_ja);
  // The form of an example depends on which ids are there: without any, just the line; with a sub
  // id, the trip and stop sequence instead of a record id.
  EXPECT_EQ(example_texts(m.examples), (Strings{"line=2", "trip_id=T,stop_sequence=4 (line=3)"}));
}

TEST(GtfsJpTranslationCoverage, V3NeedsKanaAndJapanese) {
  k2::FeedTables feed = jp_feed(GtfsJpProfile::V3);
  feed.agency = {agency("A1", "Kent", 2)};
  feed.agency[0].agency_url = "https://例え.jp";
  // The padding around the description is trimmed in the notice. The address is plain ASCII and
  // needs no translation, unlike the agency address above with its Japanese letters.
  feed.stops = {jp_stop("S1", "x", 2, {{"stop_desc", " 東口 "}, {"stop_url", "https://a.example.org"}})};
  for (int i = 0; i < 12; ++i) {
    feed.routes.push_back(
        route({.id = "R" + std::to_string(i + 1), .line = static_cast<std::uint64_t>(i + 2), .desc = "環状線"}));
  }
  // S1 now has its kana reading and lacks just the plain ja one, which turns its notice from
  // JPN_028 into JPN_030.
  feed.translations = {translation({"stops", "stop_desc", "ja-Hrkt", "ひがしぐち", "S1"})};
  const auto notices = of_rules(run_jp(feed), {"JPN_028", "JPN_029", "JPN_030"});
  // Groups in key order: agency, routes, stops.
  ASSERT_EQ(briefs(notices), (Strings{"JPN_028 field=agency_url observed=https://例え.jp expected=ja-Hrkt,ja line=2",
                                      "JPN_028 field=route_desc observed=環状線 expected=ja-Hrkt,ja line=2",
                                      "JPN_030 field=stop_desc observed=東口 expected=ja line=2"}));
  const Notice& routes = notices[1];
  EXPECT_EQ(routes.file, "routes.txt");
  EXPECT_EQ(routes.entity_type, EntityType::Feed);
  EXPECT_EQ(routes.entity_id, std::nullopt);
  const std::string examples =
      "record_id=R1 (line=2); record_id=R2 (line=3); record_id=R3 (line=4); "
      "record_id=R4 (line=5); record_id=R5 (line=6)";
  EXPECT_EQ(routes.message,
            "GTFS-JP V3: routes.route_desc = '環状線' için zorunlu ja-Hrkt ve language=ja çevirileri "
            "eksik — 12 satırı etkiliyor. Örnekler: " +
                examples + ".");
  EXPECT_EQ(*routes.details, (Details{{"affected_records", "12"},
                                      {"example_record_ids", examples},
                                      {"jp_profile", "v3"},
                                      {"message_variant", "aggregate_both"},
                                      {"missing_languages", "ja-Hrkt,ja"},
                                      {"source_value", "環状線"},
                                      {"table_name", "routes"}}));
  EXPECT_EQ(detail(notices[2], "message_variant"), "aggregate");
  // Lists what is still missing, so the kana reading that exists is left out of it.
  EXPECT_EQ(detail(notices[2], "missing_languages"), "ja");

  // Without translation rows the step does not run at all.
  feed.translations.clear();
  EXPECT_TRUE(jp_briefs(feed, {"JPN_028", "JPN_030"}).empty());
}

TEST(GtfsJpTranslationCoverage, V3ReadsTripsStopTimesAndFeedInfo) {
  k2::FeedTables feed = jp_feed(GtfsJpProfile::V3);
  add_trip_record(feed, {.id = "T1", .line = 2, .short_name = "快速"});
  // This text is kept in a map by trip id, not by an index in the trip record, so the factory does
  // not set it.
  feed.trip_lookup.jp_trip_desc_by_trip["T1"] = "各駅";
  add_trip(feed.stop_times, "T1", {{"S1", 1, 5}, {"S2", 2, 6}});
  feed.stop_times.stop_headsigns.set(0, feed.stop_times.stop_headsigns.number("新宿"));  // the row of line 5
  feed.feed_info = {feed_info("ja")};
  feed.feed_info[0].feed_publisher_name = "東京都";
  // The first two rows give the headsign of T1 at sequence 1 both languages, so it is not
  // reported. The publisher name gets kana alone and still lacks plain ja.
  feed.translations = {translation({"stop_times", "stop_headsign", "ja-Hrkt", "しんじゅく", "T1", "1"}),
                       translation({"stop_times", "stop_headsign", "ja", "新宿", "T1", "1"}),
                       translation({"feed_info", "feed_publisher_name", "ja-Hrkt", "とうきょうと"})};
  const auto notices = of_rules(run_jp(feed), {"JPN_028", "JPN_030"});
  // The feed_info group comes before the trips groups, so a JPN_030 notice stands before two of
  // JPN_028: the order follows table and field and not the rule code.
  ASSERT_EQ(briefs(notices), (Strings{"JPN_030 field=feed_publisher_name observed=東京都 expected=ja line=2",
                                      "JPN_028 field=jp_trip_desc observed=各駅 expected=ja-Hrkt,ja line=2",
                                      "JPN_028 field=trip_short_name observed=快速 expected=ja-Hrkt,ja line=2"}));
  EXPECT_EQ(detail(notices[0], "example_record_ids"), "line=2");
  // v4 looks only at stop_headsign and organization_name, for a kana reading.
  feed.gtfs_jp_profile = GtfsJpProfile::V4;
  feed.translations.pop_back();
  // Together with the line above this removes both kana readings and leaves the plain ja row.
  // Under v4 the headsign is therefore reported, which also shows that a ja translation does not
  // replace the reading.
  feed.translations.erase(feed.translations.begin());
  k2::AttributionRecord a;
  a.organization_name = "東京都";
  a.attribution_id = "AT1";
  a.line = 4;
  feed.attributions = {a};
  const auto v4 = of_rules(run_jp(feed), {"JPN_028", "JPN_029", "JPN_030"});
  ASSERT_EQ(briefs(v4), (Strings{"JPN_029 field=organization_name observed=東京都 expected=ja-Hrkt line=4",
                                 "JPN_029 field=stop_headsign observed=新宿 expected=ja-Hrkt line=5"}));
  EXPECT_EQ(detail(v4[1], "example_record_ids"), "trip_id=T1,stop_sequence=1 (line=5)");
  // v4 asks for a single language, so the list of missing languages is not written.
  EXPECT_EQ(detail(v4[1], "missing_languages"), "<none>");
  EXPECT_EQ(v4[0].message,
            "GTFS-JP V4: attributions.organization_name = '東京都' için önerilen ja-Hrkt okuması eksik — "
            "1 satırı etkiliyor. Örnekler: record_id=AT1 (line=4).");
}

// ---- JPN_006, JPN_007 ----

TEST(GtfsJpFareCoverage, VariantsByProfileFileAndRecords) {
  using Fares = std::vector<k2::FareAttributeRecord>;
  const std::set<std::string> with_file{"fare_attributes.txt"};
  const std::set<std::string> without_file{"agency.txt"};
  struct Case {
    std::string name;
    GtfsJpProfile profile;
    Fares fares;
    bool fare_rules;
    std::optional<std::set<std::string>> present;
    std::string expected;  // "variant file" or empty
  };
  // A price of 0 is a real price, so this record counts as usable.
  const Fares one_usable{yen_fare("F1", "0", 2)};
  // The prices are equal as numbers but differ as text, and the pair still counts as two different
  // fares that need rules to tell them apart.
  const Fares two_profiles{yen_fare("F1", "200", 2), yen_fare("F2", "200.0", 3)};
  const Fares same_profile{yen_fare("F1", "200", 2), yen_fare("F2", "200", 3)};
  // The price column exists but is empty, which leaves the typed price absent and the record
  // unusable.
  const Fares blank_prices{fare("F1", {{"price", ""}, {"currency_type", "JPY"}, {"payment_method", "0"}}, 2)};
  // The value 3 is outside the allowed range, so the fare factory leaves the typed field unset,
  // and v3 judges the record unusable.
  const Fares three_transfers{
      fare("F1", {{"price", "200"}, {"currency_type", "JPY"}, {"payment_method", "0"}, {"transfers", "3"}}, 2)};
  // Two questions are asked in turn: is there usable fare data, and if there are different fares,
  // are there rules? When the fare file is known to be absent, v4 asks for a review instead of
  // reporting a fault. The automatic profile reports an absent file but does not judge the
  // records, and without a file list the file counts as present.
  const std::vector<Case> cases{
      {"auto, nothing, file absent", GtfsJpProfile::Auto, {}, false, without_file, "unusable fare_attributes.txt"},
      {"v4, file absent", GtfsJpProfile::V4, {}, false, without_file, "missing_review fare_attributes.txt"},
      {"v4, blank prices", GtfsJpProfile::V4, blank_prices, false, with_file, "unusable fare_attributes.txt"},
      {"v3, usable", GtfsJpProfile::V3, one_usable, false, with_file, ""},
      {"v3, three transfers", GtfsJpProfile::V3, three_transfers, false, with_file, "unusable fare_attributes.txt"},
      {"auto judges no records", GtfsJpProfile::Auto, three_transfers, false, with_file, ""},
      {"auto, two profiles", GtfsJpProfile::Auto, two_profiles, false, with_file, "missing_rules fare_rules.txt"},
      {"two profiles with rules", GtfsJpProfile::V3, two_profiles, true, with_file, ""},
      {"one profile, two fares", GtfsJpProfile::V3, same_profile, false, with_file, ""},
      {"no present files: present", GtfsJpProfile::V4, {}, false, std::nullopt, "unusable fare_attributes.txt"},
      {"v4, file absent, two profiles", GtfsJpProfile::V4, two_profiles, false, without_file,
       "missing_review fare_rules.txt"},
  };
  for (const Case& c : cases) {
    k2::FeedTables feed = jp_feed(c.profile);
    feed.fare_attributes = c.fares;
    // One empty row is enough, since the check asks whether rules exist and not what they say.
    if (c.fare_rules) feed.fare_rules.push_back({});
    const auto notices = of_rules(run_jp(feed, {{}, c.present}), {"JPN_006"});
    // Joins the variant with the file, because the same variant can point at either of the two
    // fare files. No notice gives an empty text.
    const std::string got = notices.empty()
                                ? ""
                                : detail(notices[0], "message_variant") + " " + notices[0].file.value_or("-");
    EXPECT_EQ(got, c.expected) << c.name;
  }

  k2::FeedTables feed = jp_feed(GtfsJpProfile::V4);
  const auto review = of_rules(run_jp(feed, {{}, without_file}), {"JPN_006"});
  ASSERT_EQ(review.size(), 1u);
  EXPECT_EQ(review[0].field, "fare_attributes");
  // The flag marks the case that a person has to decide. For v3 below the same key is written with
  // "false", so it is there in both.
  EXPECT_EQ(detail(review[0], "review_required"), "true");
  EXPECT_EQ(turkish_remedy(review[0]),
            "Ücret tarifesinin MLIT karmaşık ücret istisnasına uyduğunu elle doğrulayın; "
            "uymuyorsa fare_attributes.txt ekleyin.");
  // Run without a file list, so the file counts as present and the empty table is the cause. The
  // v3 message covers a missing file and an empty one alike.
  feed.gtfs_jp_profile = GtfsJpProfile::V3;
  const auto v3 = of_rules(run_jp(feed), {"JPN_006"});
  ASSERT_NOTICES_UP_TO(v3, 1);
  EXPECT_EQ(v3[0].message,
            "GTFS-JP V3'te fare_attributes.txt zorunludur ancak dosya eksik, boş veya kullanılabilir "
            "kayıt içermiyor.");
  EXPECT_EQ(detail(v3[0], "review_required"), "false");
}

TEST(GtfsJpFareCoverage, FeedInfoWithoutRows) {
  // The rule runs under all three profiles, and any one row of feed_info satisfies it.
  for (GtfsJpProfile profile : {GtfsJpProfile::Auto, GtfsJpProfile::V3, GtfsJpProfile::V4}) {
    k2::FeedTables feed = jp_feed(profile);
    EXPECT_EQ(jp_briefs(feed, {"JPN_007"}), Strings{"JPN_007 field=feed_info observed=- expected=- line=-"});
    feed.feed_info = {feed_info("ja")};
    EXPECT_TRUE(jp_briefs(feed, {"JPN_007"}).empty());
  }
}

// ---- JPN_005, JPN_012, JPN_013, JPN_014, JPN_020 ----

TEST(GtfsJpOperatorFiles, AgencyJpRows) {
  k2::FeedTables feed = jp_feed(GtfsJpProfile::V3);
  // The five rows are a wrong form, full-width digits, a padded but valid number, a blank cell and
  // a missing column. The number is trimmed before the test, and blank or missing values are not
  // reported.
  feed.agency_jp = {agency_jp("A1", 2, {{"agency_zip_number", "123-4567"}}),
                    agency_jp(std::nullopt, 3, {{"agency_zip_number", "１２３４５６７"}}),
                    agency_jp("A3", 4, {{"agency_zip_number", " 1234567 "}}),
                    agency_jp("A4", 5, {{"agency_zip_number", "  "}}), agency_jp("A5", 6)};
  const auto notices = of_rules(run_jp(feed), {"JPN_012", "JPN_013"});
  // The second row is reported twice, once for each rule: a missing id does not keep its zip
  // number from being judged.
  ASSERT_EQ(briefs(notices), (Strings{"JPN_012 field=agency_id observed= expected=dolu line=3",
                                      "JPN_013 field=agency_zip_number observed=123-4567 expected=7 ASCII rakam line=2",
                                      "JPN_013 field=agency_zip_number observed=１２３４５６７ expected=7 ASCII rakam "
                                      "line=3"}));
  EXPECT_EQ(notices[1].entity_id, "A1");
  // No id was given, so the notice names no agency instead of one with an empty id.
  EXPECT_EQ(notices[2].entity_id, std::nullopt);
  feed.gtfs_jp_profile = GtfsJpProfile::V4;
  EXPECT_TRUE(jp_briefs(feed, {"JPN_012", "JPN_013"}).empty());
}

TEST(GtfsJpOperatorFiles, OfficeJpRows) {
  k2::FeedTables feed = jp_feed(GtfsJpProfile::Auto);
  feed.office_jp = {office("  ", std::nullopt, 2), office("O1", " ", 3, {{"office_phone", "(0)12"}}),
                    office("O1", "本社", 5, {{"office_url", "ftp://x.example.org"}, {"office_phone", "12"}}),
                    office("O2", "支社", 7, {{"office_phone", "03.1234.5678"}}), office("O1", "本社", 9)};
  const auto notices = of_rules(run_jp(feed), {"JPN_005", "JPN_014", "JPN_020"});
  ASSERT_EQ(briefs(notices),
            (Strings{"JPN_005 field=office_name observed=- expected=- line=2",
                     "JPN_005 field=office_name observed=- expected=- line=3",
                     "JPN_014 field=office_id observed= expected=dolu ve tekil line=2",
                     "JPN_014 field=office_id observed=O1 expected=unique line=5",
                     "JPN_014 field=office_id observed=O1 expected=unique line=9",
                     "JPN_020 field=office_url observed=ftp://x.example.org expected=http:// veya https:// URL line=5",
                     "JPN_020 field=office_phone observed=12 expected=telefon numarası line=5",
                     "JPN_020 field=office_phone observed=03.1234.5678 expected=telefon numarası line=7"}));
  // The message quotes the blank id exactly as it stands in the file, although the id rule shows
  // it as empty.
  EXPECT_EQ(notices[0].message, "office_jp.txt'teki '  ' ofisinin office_name değeri boş — GTFS-JP'de zorunludur.");
  EXPECT_EQ(notices[4].message, "office_id 'O1' tekrarlanıyor (ilk görünüm: satır 3).");
  EXPECT_EQ(notices[4].entity_type, EntityType::Agency);
  feed.gtfs_jp_profile = GtfsJpProfile::V4;
  EXPECT_TRUE(jp_briefs(feed, {"JPN_005", "JPN_014", "JPN_020"}).empty());
}

// ---- JPN_015 to JPN_018 and the date test ----

TEST(GtfsJpLegacyFiles, DateTest) {
  // The text must be eight ASCII digits and a real day. 2000 is a leap year because 400 divides
  // it, 1900 is not, and year 0 is accepted and counts as leap. The forms with a leading space or
  // plus sign are eight characters long, so length alone would let them through.
  const std::pair<std::string, bool> cases[] = {
      {"20240229", true},  {"20000229", true},          {"20230229", false}, {"19000229", false}, {"20261231", true},
      {"20261301", false}, {"20260001", false},         {"20260100", false}, {"20260431", false}, {"2026-01-01", false},
      {"2026011", false},  {"202601011", false},        {" 2026010", false}, {"+2026010", false}, {"00000229", true},
      {"00000101", true},  {"２０２６０１０１", false},
  };
  for (const auto& [text, valid] : cases) EXPECT_EQ(is_yyyymmdd_date(text), valid) << text;
}

TEST(GtfsJpLegacyFiles, RoutesJpAndPatternJpRows) {
  k2::FeedTables feed = jp_feed(GtfsJpProfile::V3);
  feed.routes = {route({.id = "R1", .line = 2})};
  // R1 is known but repeated, R9 is unknown and repeated, and the first id is blank. 29 February
  // does not exist in 1900 but does in 2000, so just the first of the two dates is wrong.
  feed.routes_jp = {routes_jp("   ", 2), routes_jp("R1", 3, "19000229"), routes_jp("R1", 4),
                    routes_jp("R9", 5, "20000229"), routes_jp("R9", 7)};
  // The date with a leading space is rejected because dates are not trimmed. Ids are: "P1 " equals
  // P1 and is reported as repeated.
  feed.pattern_jp = {pattern_jp(" ", 2, " 20260101"), pattern_jp("P1", 3), pattern_jp("P1 ", 4)};
  const auto notices = of_rules(run_jp(feed), {"JPN_015", "JPN_016", "JPN_017"});
  ASSERT_EQ(briefs(notices), (Strings{"JPN_015 field=route_id observed= expected=routes.txt'te tanımlı route_id line=2",
                                      "JPN_015 field=route_id observed=R1 expected=unique line=4",
                                      "JPN_015 field=route_id observed=R9 expected=- line=5",
                                      "JPN_015 field=route_id observed=R9 expected=unique line=7",
                                      "JPN_015 field=route_id observed=R9 expected=- line=7",
                                      "JPN_016 field=route_update_date observed= 20260101 expected=YYYYMMDD line=2",
                                      "JPN_016 field=route_update_date observed=19000229 expected=YYYYMMDD line=3",
                                      "JPN_017 field=jp_pattern_id observed= expected=dolu ve tekil line=2",
                                      "JPN_017 field=jp_pattern_id observed=P1 expected=unique line=4"}));
  EXPECT_EQ(notices[1].message, "routes_jp.txt route_id 'R1' tekrarlanıyor (ilk görünüm: satır 3).");
  // The two dates come from different files, and the one of pattern_jp stands first.
  EXPECT_EQ(notices[5].file, "pattern_jp.txt");
  EXPECT_EQ(notices[5].entity_type, EntityType::Row);
  // The blank id is kept as it is in the notice, while the observed value of the id rule is empty.
  EXPECT_EQ(notices[5].entity_id, " ");
  EXPECT_EQ(notices[5].scope_key, std::nullopt);
  EXPECT_EQ(notices[6].file, "routes_jp.txt");
  feed.gtfs_jp_profile = GtfsJpProfile::V4;
  EXPECT_TRUE(jp_briefs(feed, {"JPN_015", "JPN_016", "JPN_017"}).empty());
}

TEST(GtfsJpLegacyFiles, TripPatternsOnlyWhenPatternJpIsPartOfTheFeed) {
  k2::FeedTables feed = jp_feed(GtfsJpProfile::Auto);
  add_trip_record(feed, {.id = "T1", .line = 2, .jp_pattern_id = "P1"});
  add_trip_record(feed, {.id = "T2", .line = 3, .jp_pattern_id = "P2"});
  // T3 names no pattern and stays silent even when all other patterns are unknown.
  add_trip_record(feed, {.id = "T3", .line = 4});
  EXPECT_TRUE(jp_briefs(feed, {"JPN_018"}).empty());
  // Present in the archive without usable ids: every pattern reference is unknown.
  EXPECT_EQ(jp_briefs(feed, {"JPN_018"}, {{}, std::set<std::string>{"pattern_jp.txt"}}),
            (Strings{"JPN_018 field=jp_pattern_id observed=P1 expected=- line=2",
                     "JPN_018 field=jp_pattern_id observed=P2 expected=- line=3"}));
  // The flag now says that the file is part of the feed, so no file list is needed. P1 is defined
  // and P2 alone remains.
  feed.has_pattern_jp = true;
  feed.pattern_jp = {pattern_jp("P1", 2)};
  const auto notices = of_rules(run_jp(feed), {"JPN_018"});
  ASSERT_EQ(briefs(notices), Strings{"JPN_018 field=jp_pattern_id observed=P2 expected=- line=3"});
  EXPECT_EQ(notices[0].message, "'T2' seferindeki jp_pattern_id 'P2' pattern_jp.txt'te tanımlı değil.");
}

// ---- JPN_019, JPN_021 ----

TEST(GtfsJpKanaRows, TargetsThatDoNotExist) {
  struct Case {
    std::string name;
    GtfsJpProfile profile;
    TranslationSpec row;
    bool reported;
  };
  // A target needs an existing record and a known field, while an unknown table is not judged
  // here. Under v3 the word None, even padded, counts as no sub id; under v4 it is an id like any
  // other and has no match. For stop_times the sequence is read as a number, so "+20" finds 20 but
  // " 20" finds nothing, and a trip without a sub id is enough.
  const std::vector<Case> cases{
      {"existing stop", GtfsJpProfile::V3, {"stops", "stop_name", "ja-Hrkt", "え", "S1"}, false},
      {"unknown stop", GtfsJpProfile::V3, {"stops", "stop_name", "ja-Hrkt", "え", "S9"}, true},
      {"feed_info with record", GtfsJpProfile::V3, {"feed_info", "feed_publisher_name", "ja-Hrkt", "え", "X"}, true},
      {"feed_info without record", GtfsJpProfile::V3, {"feed_info", "feed_publisher_name", "ja-Hrkt", "え"}, false},
      {"unknown field", GtfsJpProfile::V3, {"stops", "stop_colour", "ja-Hrkt", "え", "S1"}, true},
      {"unsupported table", GtfsJpProfile::V3, {"nowhere", "x", "ja-Hrkt", "え", "S1"}, false},
      {"not kana", GtfsJpProfile::V3, {"stops", "stop_name", "ja", "え", "S9"}, false},
      {"sub id None under v3",
       GtfsJpProfile::V3,
       {"routes", "route_long_name", "ja-Hrkt", "え", "R1", " None "},
       false},
      {"sub id None under v4", GtfsJpProfile::V4, {"routes", "route_long_name", "ja-Hrkt", "え", "R1", "None"}, true},
      {"stop_times sequence exists",
       GtfsJpProfile::V3,
       {"stop_times", "stop_headsign", "ja-Hrkt", "え", "T1", "20"},
       false},
      {"stop_times sequence missing",
       GtfsJpProfile::V3,
       {"stop_times", "stop_headsign", "ja-Hrkt", "え", "T1", "15"},
       true},
      {"stop_times without sub id", GtfsJpProfile::V3, {"stop_times", "stop_headsign", "ja-Hrkt", "え", "T1"}, false},
      {"stop_times padded sub id",
       GtfsJpProfile::V3,
       {"stop_times", "stop_headsign", "ja-Hrkt", "え", "T1", " 20"},
       true},
      {"stop_times +20", GtfsJpProfile::V3, {"stop_times", "stop_headsign", "ja-Hrkt", "え", "T1", "+20"}, false},
      {"stop_times max sequence",
       GtfsJpProfile::V3,
       {"stop_times", "stop_headsign", "ja-Hrkt", "え", "T1", "4294967295"},
       true},
      {"stop_times trip without rows",
       GtfsJpProfile::V3,
       {"stop_times", "stop_headsign", "ja-Hrkt", "え", "T2", "1"},
       true},
      {"stop_times sub id without record",
       GtfsJpProfile::V3,
       {"stop_times", "stop_headsign", "ja-Hrkt", "え", std::nullopt, "1"},
       true},
  };
  for (const Case& c : cases) {
    k2::FeedTables feed = jp_feed(c.profile);
    feed.stops = {jp_stop("S1", "駅", 2)};
    feed.routes = {route({.id = "R1", .line = 2})};
    add_trip_record(feed, {.id = "T1", .line = 2, .route_id = "R1"});
    add_trip_record(feed, {.id = "T2", .line = 3, .route_id = "R1"});
    // The sequences leave gaps, so 15 lies between the first and the last but does not exist. A
    // test of the range alone would accept it.
    add_trip(feed.stop_times, "T1", {{"S1", 10, 2}, {"S1", 20, 3}, {"S1", 30, 4}});
    feed.translations = {translation(c.row)};
    EXPECT_EQ(of_rules(run_jp(feed), {"JPN_019"}).size(), c.reported ? 1u : 0u) << c.name;
  }
  k2::FeedTables feed = jp_feed();
  // The agency has no id, so the record A1 of the first row points at nothing.
  feed.agency = {agency(std::nullopt, "Kent", 2)};
  feed.translations = {translation({"agency", "agency_name", "ja-Hrkt", "けんと", "A1"}),
                       translation({"stops", "stop_name", "ja-Hrkt", "えき", std::nullopt, std::nullopt, "駅"})};
  feed.stops = {jp_stop("S1", "x", 2)};
  const auto notices = of_rules(run_jp(feed), {"JPN_019"});
  ASSERT_EQ(briefs(notices), Strings{"JPN_019 field=record_id|record_sub_id|field_name observed=A1 expected=- line=2"});
  EXPECT_EQ(notices[0].entity_type, EntityType::Translation);
  EXPECT_EQ(notices[0].scope_key, "A1");
}

TEST(GtfsJpKanaRows, EmptyConflictingAndKanaLessReadings) {
  k2::FeedTables feed = jp_feed(GtfsJpProfile::V4);
  // Readings of the same stop share one target unless another record is given, so most of the rows
  // below compete with each other.
  auto row = [](std::string text, std::uint64_t line, std::string record = "S1") {
    return translation(
        {"stops", "stop_name", "ja-Hrkt", std::move(text), std::move(record), std::nullopt, std::nullopt, line});
  };
  feed.translations = {row("  ", 2), row("とうきょう", 3), row("トウキョウ", 4), row("東京", 5), row("ﾄｳｷｮｳ", 6, "S2"),
                       translation({"stops", "stop_name", "ja", "東京", "S3", std::nullopt, std::nullopt, 7}),
                       // "|" inside ids does not make two different targets one.
                       row("あ", 8, "a|b"),
                       translation({"stops", "stop_name|a", "ja-Hrkt", "い", "b", std::nullopt, std::nullopt, 9})};
  const auto notices = of_rules(run_jp(feed), {"JPN_021"});
  ASSERT_EQ(briefs(notices), (Strings{"JPN_021 field=translation observed=   expected=dolu Japonca kana line=2",
                                      "JPN_021 field=translation observed=トウキョウ expected=とうきょう line=4",
                                      "JPN_021 field=translation observed=東京 expected=とうきょう line=5",
                                      "JPN_021 field=translation observed=東京 expected=Hiragana/Katakana line=5"}));
  EXPECT_EQ(notices[1].message, "Aynı ja-Hrkt çeviri hedefi ilk satır 3 ile çelişiyor.");
  EXPECT_EQ(notices[0].entity_id, "S1");
}

// ---- JPN_031 ----

// A v3 feed with two zones, two routes and a trip per route over three stops.
k2::FeedTables zone_feed() {
  k2::FeedTables feed = jp_feed(GtfsJpProfile::V3);
  feed.agency = {agency("A1", "Kent", 2)};
  // Three of the stops lack a zone, but just S2 needs one: S3 is a station and S5 has a type that
  // cannot be read. S1 and S4 carry the two zones that the rules name.
  feed.stops = {jp_stop("S1", "x", 2, {{"zone_id", "Z1"}, {"location_type", ""}}),
                jp_stop("S2", "x", 3, {{"zone_id", ""}, {"location_type", "0"}}),
                jp_stop("S3", "x", 4, {{"zone_id", " "}, {"location_type", "1"}}),
                jp_stop("S4", "x", 5, {{"zone_id", "Z2"}}), jp_stop("S5", "x", 6, {{"location_type", "x"}})};
  // Makes sure that the typed value is absent while the raw cell keeps its "x".
  feed.stops[4].location_type.reset();
  // The routes name no agency, so they fall back to the single agency of the feed. The cases with
  // a second agency depend on this.
  feed.routes = {route({.id = "R1", .line = 2, .agency_id = std::nullopt}),
                 route({.id = "R2", .line = 3, .agency_id = std::nullopt})};
  add_trip_record(feed, {.id = "T1", .line = 2, .route_id = "R1"});
  add_trip_record(feed, {.id = "T2", .line = 3, .route_id = "R2"});
  // S2 is on both trips, so each route alone can cause its notice and together they must give one
  // notice with two routes.
  add_trip(feed.stop_times, "T1", {{"S1", 1, 2}, {"S2", 2, 3}, {"S3", 3, 4}, {"S5", 4, 5}});
  add_trip(feed.stop_times, "T2", {{"S4", 1, 6}, {"S2", 2, 7}});
  feed.fare_attributes = {yen_fare("F1", "200", 2), yen_fare("F2", "300", 3)};
  return feed;
}

// A rule with an origin or destination ties the fare to zones, and one without either is flat. An
// absent route makes the rule apply across the agency.
k2::FareRuleRecord fare_rule(std::string fare_id, k2::OptString route_id, k2::OptString origin = std::nullopt,
                             k2::OptString destination = std::nullopt) {
  using quellard::testing::kept_text;
  k2::FareRuleRecord r;
  r.fare_id = kept_text(fare_id);
  r.route_id = kept_text(route_id);
  r.origin_id = kept_text(origin);
  r.destination_id = kept_text(destination);
  return r;
}

TEST(GtfsJpStopZones, RoutesWithZoneFaresAndTheirStopsWithoutZone) {
  struct Case {
    std::string name;
    std::function<void(k2::FeedTables&)> adjust;
    Strings stops;  // "stop_id: routes"
  };
  // Returns a function that replaces the fare rules of a feed. The list is captured by value
  // because the function runs later, when the argument no longer exists.
  auto rules = [](std::vector<k2::FareRuleRecord> r) {
    return [r](k2::FeedTables& f) { f.fare_rules.assign(r.begin(), r.end()); };
  };
  // A zoned rule marks its route even if a flat rule stands beside it. Zones must match exactly,
  // so " Z1" is unknown, and one unknown zone makes the whole rule count for nothing. A rule
  // without a route marks the routes that serve its zone, R2 through S4 for Z2, unless the route
  // has a flat rule of its own.
  const std::vector<Case> cases{
      {"zoned route rule", rules({fare_rule("F1", "R1", "Z1")}), {"S2: R1"}},
      {"flat rule only", rules({fare_rule("F1", "R1")}), {}},
      {"zoned and flat rule", rules({fare_rule("F1", "R1"), fare_rule("F2", "R1", "Z1")}), {"S2: R1"}},
      {"padded zone", rules({fare_rule("F1", "R1", " Z1")}), {}},
      {"unknown zone spoils the row", rules({fare_rule("F1", "R1", "Z1", "Z9")}), {}},
      {"agency-wide zones promote routes", rules({fare_rule("F1", std::nullopt, "Z2")}), {"S2: R2"}},
      {"flat rule blocks promotion", rules({fare_rule("F1", std::nullopt, "Z2"), fare_rule("F2", "R2")}), {}},
      {"both routes", rules({fare_rule("F1", "R1", "Z1"), fare_rule("F2", "R2", "Z2")}), {"S2: R1, R2"}},
      {"negative price",
       [](k2::FeedTables& f) {
         // A negative price makes the fare unusable, and a rule on an unusable fare does not mark
         // its route.
         f.fare_attributes[0].price = -1;
         f.fare_rules = {fare_rule("F1", "R1", "Z1")};
       },
       {}},
      {"unlisted currency",
       [](k2::FeedTables& f) {
         // The code has the right form but is not a listed currency, which makes the fare unusable
         // as well.
         f.fare_attributes[0].currency_type = "XXY";
         f.fare_rules = {fare_rule("F1", "R1", "Z1")};
       },
       {}},
      {"fare of another agency",
       [](k2::FeedTables& f) {
         f.agency.push_back(agency("A2", "Öbür", 3));
         // The route now belongs to A1 and the fare to A2, so the rule joins two agencies and
         // marks nothing.
         f.routes[0].agency_id = "A1";
         f.fare_attributes[0].agency_id = "A2";
         f.fare_rules = {fare_rule("F1", "R1", "Z1")};
       },
       {}},
      {"fare of the route's default agency",
       [](k2::FeedTables& f) {
         // The route names no agency, but the feed has one alone, so A1 counts as its agency and
         // the fare fits.
         f.fare_attributes[0].agency_id = "A1";
         f.fare_rules = {fare_rule("F1", "R1", "Z1")};
       },
       {"S2: R1"}},
      {"two agencies: no default for agency-wide zones",
       [](k2::FeedTables& f) {
         // With a second agency the routes have no default any more. A fare of A1 cannot be
         // matched to R2, so the rule for Z2 promotes nothing.
         f.agency.push_back(agency("A2", "Öbür", 3));
         f.fare_attributes[0].agency_id = "A1";
         f.fare_rules = {fare_rule("F1", std::nullopt, "Z2")};
       },
       {}},
      {"auto profile",
       [](k2::FeedTables& f) {
         // The same rule marks R1 under v3, so the empty result comes from the profile.
         f.gtfs_jp_profile = GtfsJpProfile::Auto;
         f.fare_rules = {fare_rule("F1", "R1", "Z1")};
       },
       {}},
  };
  for (const Case& c : cases) {
    // Each case starts from a new feed, because adjust changes agencies, fares and rules in place.
    k2::FeedTables feed = zone_feed();
    c.adjust(feed);
    Strings got;
    for (const Notice& n : of_rules(run_jp(feed), {"JPN_031"})) {
      // The entity id is read without a check, which relies on each JPN_031 notice naming a stop.
      got.push_back(*n.entity_id + ": " + detail(n, "example_route_ids"));
    }
    EXPECT_EQ(got, c.stops) << c.name;
  }

  k2::FeedTables feed = zone_feed();
  feed.fare_rules = {fare_rule("F1", "R1", "Z1")};
  const auto notices = of_rules(run_jp(feed), {"JPN_031"});
  ASSERT_EQ(briefs(notices), Strings{"JPN_031 field=zone_id observed=- expected=zone_id line=3"});
  EXPECT_EQ(notices[0].message,
            "GTFS-JP: 'S2' durağı bölgeye bağlı ücret kullanılan hatlarda (R1) hizmet görüyor ancak zone_id eksik.");
  EXPECT_EQ(detail(notices[0], "jp_profile"), "v3");
  // The tables are unchanged, but agency.txt is listed as unavailable. The check then gives
  // nothing instead of judging routes by an incomplete list of agencies.
  EXPECT_TRUE(of_rules(run_jp(feed, {{"agency.txt"}, std::nullopt}), {"JPN_031"}).empty());
}

TEST(GtfsJpStopZones, AStopListsItsFiveSmallestRoutesInByteOrder) {
  k2::FeedTables feed = jp_feed(GtfsJpProfile::V4);
  feed.agency = {agency("A1", "Kent", 2)};
  // S1 has the zone that the rules need and S0 has none, so one notice is expected however many
  // routes serve S0.
  feed.stops = {jp_stop("S1", "x", 2, {{"zone_id", "Z1"}}), jp_stop("S0", "x", 3)};
  feed.fare_attributes = {yen_fare("F1", "200", 2)};
  std::uint64_t line = 2;
  for (std::string id : {"R1", "R2", "R3", "R4", "R10", "R11", "R12"}) {
    feed.routes.push_back(route({.id = id, .line = line}));
    feed.fare_rules.push_back(fare_rule("F1", id, "Z1"));
    add_trip_record(feed, {.id = "T" + id, .line = line, .route_id = id});
    add_trip(feed.stop_times, "T" + id,
             {{"S1", 1, static_cast<std::uint32_t>(line * 2)}, {"S0", 2, static_cast<std::uint32_t>(line * 2 + 1)}});
    ++line;
  }
  const auto notices = of_rules(run_jp(feed), {"JPN_031"});
  ASSERT_EQ(notices.size(), 1u);
  // Compared byte by byte, R10, R11 and R12 come before R2. The list is cut after five, so R3 and
  // R4 are left out although they were added before R10.
  EXPECT_EQ(detail(notices[0], "example_route_ids"), "R1, R10, R11, R12, R2");
}

}  // namespace
