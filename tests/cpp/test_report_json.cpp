/*
 * Compares the JSON writer's output byte for byte, from single numbers and strings up to a whole
 * validation report. Tests of larger structures fill a report, write all of it and cut one member
 * out of the text with a small bracket-matching helper, so that layout, member order and escaping
 * are checked together. The last test checks that the text written in pieces, even with the
 * notices emptied on the way, joins to the same bytes as the text written at once.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <span>
#include <vector>

#include "k7_reporting/json_writer.hpp"

using namespace quellard;

namespace {

// The writers append to the caller's string instead of replacing it, so each helper starts from an
// empty one.
std::string f64(double v) {
  std::string out;
  write_json_f64(out, v);
  return out;
}

std::string report_json(const ValidationReport& r) {
  std::string out;
  write_report_json(r, out);
  return out;
}

// The text between `"key":` and the end of its value, for members whose value is an object or list.
std::string member(const std::string& json, const std::string& key) {
  // The opening quote in the needle keeps "stops" from matching inside "trip_stops". The first
  // match in the text wins: "coverage_complete" would give the value in r1, not the later one in
  // metrics.
  std::string needle = "\"" + key + "\":";
  auto pos = json.find(needle);
  if (pos == std::string::npos) return "<missing>";
  pos += needle.size();
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = pos; i < json.size(); ++i) {
    char c = json[i];
    if (in_string) {
      // Skips the character after a backslash, so an escaped quote does not end the string and
      // brackets behind it are not counted.
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') in_string = true;
    else if (c == '{' || c == '[') ++depth;
    else if (c == '}' || c == ']') {
      // A closing bracket at depth 0 belongs to the enclosing object, so the value is a scalar in
      // last place. For map_data_deferred this returns "true" without the brace that follows.
      if (depth == 0) return json.substr(pos, i - pos);
      // Here the bracket closes the value itself, so it is included in the result.
      if (--depth == 0) return json.substr(pos, i + 1 - pos);
    } else if (c == ',' && depth == 0) {
      return json.substr(pos, i - pos);
    }
  }
  return json.substr(pos);
}

}  // namespace

TEST(JsonWriter, FloatLayout) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double value;
    const char* text;
  };
  // Finite values use the shortest digits that read back to the same double, which is why 0.1 +
  // 0.2 needs 17 of them. Fixed notation keeps a ".0" on whole numbers; exponent notation does
  // not, and writes the plus sign. So 1e15 ends in ".0" while 1e16 becomes "1e+16". JSON has no
  // NaN or infinity, hence null for these.
  const Case cases[] = {
      {1.0, "1.0"},
      {100.0, "100.0"},
      {139.0, "139.0"},
      {87.3, "87.3"},
      {123.45, "123.45"},
      {0.5, "0.5"},
      {0.05, "0.05"},
      {35.5, "35.5"},
      {139.25, "139.25"},
      {0.1 + 0.2, "0.30000000000000004"},
      {-1.5, "-1.5"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      // Fixed notation reaches from e = -5 to e = 15.
      {1e15, "1000000000000000.0"},
      {9007199254740992.0, "9007199254740992.0"},
      {1.2345e15, "1234500000000000.0"},
      {1e16, "1e+16"},
      {1.5e16, "1.5e+16"},
      {1e21, "1e+21"},
      {0.00001, "0.00001"},
      {0.000012345, "0.000012345"},
      {1e-6, "1e-6"},
      {1.2e-6, "1.2e-6"},
      {1.5e-7, "1.5e-7"},
      {1e100, "1e+100"},
      {-2.5e-10, "-2.5e-10"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {nan, "null"},
      {inf, "null"},
      {-inf, "null"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(f64(c.value), c.text) << "value " << c.text;
  }
}

TEST(JsonWriter, IntegersAndOptionals) {
  std::string out;
  write_json_u64(out, 0);
  out += ' ';
  // The largest 64-bit unsigned value; a detour through a signed type or a double would change its
  // digits.
  write_json_u64(out, 18446744073709551615ull);
  out += ' ';
  write_json_opt_u32(out, std::nullopt);
  out += ' ';
  write_json_opt_u32(out, 20260131u);
  out += ' ';
  write_json_opt_string(out, std::nullopt);
  EXPECT_EQ(out, "0 18446744073709551615 null 20260131 null");
}

TEST(JsonWriter, EscapesOfTheStringRule) {
  std::string out;
  write_json_string(out, "a\tb\nc\"d\\e\x01/f\xC3\xA9g\x7F");
  EXPECT_EQ(out, "\"a\\tb\\nc\\\"d\\\\e\\u0001/f\xC3\xA9g\x7F\"");
}

TEST(JsonWriter, EmptyReportHasEveryMemberInOrder) {
  // Unset dates and the profile appear as null and empty lists as [], but three members are left
  // out altogether: partial, and the agencies and feed_info of feed_summary. The breakdown counts
  // as complete by default, whereas both coverage flags start false.
  const std::string expected =
      "{\"validation_status\":\"COMPLETE\",\"notices\":[],"
      "\"reports\":{\"r1\":{\"publishable\":false,\"coverage_complete\":false,\"blocker_notice_ids\":[]},"
      "\"r2\":{\"items\":[]},\"r3\":{\"items\":[]},\"r4\":{\"items\":[]},"
      "\"r5\":{\"score\":0.0,\"pub_score\":0.0,\"spec_score\":0.0,\"interop_score\":0.0,\"quality_score\":0.0,"
      "\"analytics_score\":0.0},"
      "\"r7\":{\"items\":[]},\"r8\":{\"items\":[]},\"r9\":{\"items\":[]}},"
      "\"metrics\":{\"stop_count\":0,\"route_count\":0,\"trip_count\":0,\"shape_count\":0,"
      "\"active_service_days\":0,\"avg_daily_trips\":0.0,\"feed_start_date\":null,\"feed_end_date\":null,"
      "\"service_start_date\":null,\"service_end_date\":null,\"spec_notice_count\":0,\"interop_notice_count\":0,"
      "\"quality_notice_count\":0,\"analytics_notice_count\":0,\"overall_score\":0.0,\"coverage_complete\":false,"
      "\"file_stats\":[],\"is_gtfs_jp\":false,\"gtfs_jp_profile\":null},"
      "\"name_index\":{\"stops\":{},\"routes\":{},\"trips\":{},\"trip_routes\":{},\"trip_directions\":{},"
      "\"stop_coords\":{},\"trip_first_dep\":{},\"shape_routes\":{},\"shape_coords\":{},\"trip_shapes\":{},"
      "\"trip_stops\":{},\"shape_trips\":{},\"route_shapes\":{},\"map_data_deferred\":false},"
      "\"capped_totals\":{},"
      "\"agency_breakdown\":{\"complete\":true,\"agencies\":[],\"rules\":{}},"
      "\"feed_summary\":{\"agency_count\":0}}";
  EXPECT_EQ(report_json(ValidationReport{}), expected);
  // A successful result is the same report text wrapped in an object with the single member "Ok".
  EXPECT_EQ(write_result_json(ValidationReport{}), "{\"Ok\":" + expected + "}");
}

TEST(JsonWriter, PartialInformation) {
  ValidationReport r;
  r.validation_status = ValidationStatus::Partial;
  r.partial = PartialInfo{{}, {"shapes.txt"}, {}, {}};
  std::string json = report_json(r);
  // Calling rfind with position 0 can match only at the start of the text, so this is a prefix
  // test. The prefix also shows that skipped_checks is left out while empty, though the other
  // three lists are written even then.
  EXPECT_EQ(json.rfind("{\"validation_status\":\"PARTIAL\",\"partial\":{\"root_structural_errors\":[],"
                       "\"unavailable_files\":[\"shapes.txt\"],\"skipped_stages\":[]},\"notices\":[",
                       0),
            0u)
      << json;
  // Once it has an entry, skipped_checks appears as the last member of partial.
  r.partial->skipped_checks = {"K4::transfers"};
  EXPECT_EQ(member(report_json(r), "partial"),
            "{\"root_structural_errors\":[],\"unavailable_files\":[\"shapes.txt\"],\"skipped_stages\":[],"
            "\"skipped_checks\":[\"K4::transfers\"]}");
}

TEST(JsonWriter, NoticeObjects) {
  ValidationReport r;
  Notice bare;
  bare.id = "k1/ARC_001#1";
  bare.rule_id = "ARC_001";
  bare.severity = Severity::Critical;
  bare.rule_class = RuleClass::Spec;
  bare.entity_type = EntityType::Feed;
  bare.title = "t";
  bare.message = "m";
  bare.remediation = "r";
  bare.base_effort = 2;
  // This flag and the attribution below are set on all three notices but are absent from the
  // expected text: they must not reach the JSON.
  bare.whitespace_derived = true;
  bare.attribution = std::map<AttributionOutcome, std::uint64_t>{{AttributionOutcome{}, 3}};
  Notice full = bare;
  full.entity_type = EntityType::Stop;
  full.entity_id = "S1";
  // A set but empty text is written as "", distinct from the null of an unset one. The empty
  // details below follow the same rule and give {}.
  full.scope_key = "";
  full.file = "stops.txt";
  full.line = 7;
  full.field = "shape_pt_lat|shape_pt_lon";
  full.observed_value = "x";
  full.expected_value = "y";
  full.details = Details{};
  static constexpr std::string_view kBlocks[] = {"STP_009", "GEO_002"};
  full.blocks = kBlocks;
  // Unlike the other optional fields, service_id is left out when unset instead of being written
  // as null.
  full.service_id = "WD";
  Notice with_details = bare;
  // Given as b, a but expected as a, b, since details are written in key order.
  with_details.details = Details{{"b", "2"}, {"a", "1"}};
  r.notices = {bare, full, with_details};
  EXPECT_EQ(member(report_json(r), "notices"),
            "[{\"id\":\"k1/ARC_001#1\",\"rule_id\":\"ARC_001\",\"severity\":\"CRITICAL\",\"rule_class\":\"SPEC\","
            "\"entity_type\":\"Feed\",\"entity_id\":null,\"scope_key\":null,\"file\":null,\"line\":null,"
            "\"field\":null,\"observed_value\":null,\"expected_value\":null,\"details\":null,\"title\":\"t\","
            "\"message\":\"m\",\"remediation\":\"r\",\"blocks\":[],\"base_effort\":2},"
            "{\"id\":\"k1/ARC_001#1\",\"rule_id\":\"ARC_001\",\"severity\":\"CRITICAL\",\"rule_class\":\"SPEC\","
            "\"entity_type\":\"Stop\",\"entity_id\":\"S1\",\"scope_key\":\"\",\"file\":\"stops.txt\",\"line\":7,"
            "\"field\":\"shape_pt_lat|shape_pt_lon\",\"observed_value\":\"x\",\"expected_value\":\"y\","
            "\"details\":{},\"title\":\"t\",\"message\":\"m\",\"remediation\":\"r\","
            "\"blocks\":[\"STP_009\",\"GEO_002\"],\"base_effort\":2,\"service_id\":\"WD\"},"
            "{\"id\":\"k1/ARC_001#1\",\"rule_id\":\"ARC_001\",\"severity\":\"CRITICAL\",\"rule_class\":\"SPEC\","
            "\"entity_type\":\"Feed\",\"entity_id\":null,\"scope_key\":null,\"file\":null,\"line\":null,"
            "\"field\":null,\"observed_value\":null,\"expected_value\":null,\"details\":{\"a\":\"1\",\"b\":\"2\"},"
            "\"title\":\"t\",\"message\":\"m\",\"remediation\":\"r\",\"blocks\":[],\"base_effort\":2}]");
}

TEST(JsonWriter, ReportsAndMetrics) {
  ValidationReport r;
  r.reports.r1 = {true, true, {"k1/X#1"}};
  r.reports.r4 = {{"k6/SHP_014#3", ReportId::R4, "GEO_010", true}};
  r.reports.r5 = {100.0, 92.6, 100.0, 87.5, 50.0, 99.9};
  PriorityItem item;
  item.rule_id = "STP_001";
  item.labels = {PriorityLabel::Blocker, PriorityLabel::QuickWin, PriorityLabel::Single, PriorityLabel::HighImpact};
  item.priority_score = 4.0;
  item.score_delta = 3.0;
  item.pub_score_delta = 7.4;
  item.affected_instance_count = 1;
  item.realized_dependent_count = 0;
  item.base_effort = 1;
  item.fix_effort = 1.0;
  item.notice_ids = {"k3/STP_001#1"};
  // Left at its defaults to show that base_effort starts at 1 while the other numbers start at 0.
  PriorityItem bare;
  bare.rule_id = "DQ_005b";
  r.reports.r9 = {item, bare};
  std::string json = report_json(r);
  EXPECT_EQ(member(json, "r1"),
            "{\"publishable\":true,\"coverage_complete\":true,\"blocker_notice_ids\":[\"k1/X#1\"]}");
  EXPECT_EQ(member(json, "r4"),
            "{\"items\":[{\"notice_id\":\"k6/SHP_014#3\",\"report_id\":\"R4\",\"display_label\":\"GEO_010\","
            "\"is_primary\":true}]}");
  EXPECT_EQ(member(json, "r5"),
            "{\"score\":100.0,\"pub_score\":92.6,\"spec_score\":100.0,\"interop_score\":87.5,\"quality_score\":50.0,"
            "\"analytics_score\":99.9}");
  EXPECT_EQ(member(json, "r9"),
            "{\"items\":[{\"rule_id\":\"STP_001\",\"labels\":[\"blocker\",\"quick-win\",\"single\",\"high-impact\"],"
            "\"priority_score\":4.0,\"score_delta\":3.0,\"pub_score_delta\":7.4,\"affected_instance_count\":1,"
            "\"realized_dependent_count\":0,\"base_effort\":1,\"fix_effort\":1.0,\"notice_ids\":[\"k3/STP_001#1\"]},"
            "{\"rule_id\":\"DQ_005b\",\"labels\":[],\"priority_score\":0.0,\"score_delta\":0.0,"
            "\"pub_score_delta\":0.0,\"affected_instance_count\":0,\"realized_dependent_count\":0,\"base_effort\":1,"
            "\"fix_effort\":0.0,\"notice_ids\":[]}]}");

  // Walks the enum by value, so the names must stand in enum order and HighImpact must stay the
  // last label. A label inserted before it needs its name in this array, or the index runs past
  // the end.
  for (int label = 0; label <= static_cast<int>(PriorityLabel::HighImpact); ++label) {
    static const char* names[] = {"blocker",    "interop",   "propagation", "quick-win", "quality",
                                  "widespread", "analytics", "hard",        "single",    "high-impact"};
    EXPECT_EQ(priority_label_name(static_cast<PriorityLabel>(label)), names[label]);
  }

  // The text in json was written before these changes, so the metrics are checked against a fresh
  // call of report_json.
  r.metrics.stop_count = 2;
  r.metrics.avg_daily_trips = 2.5;
  r.metrics.feed_start_date = 20260101u;
  r.metrics.service_end_date = 20271231u;
  r.metrics.overall_score = 100.0;
  // The byte count is the largest 32-bit unsigned value and would come out negative if it were
  // written as a signed one.
  r.metrics.file_stats = {{"agency.txt", 1, 80}, {"stops.txt", 2, 4294967295u}};
  r.metrics.is_gtfs_jp = true;
  r.metrics.gtfs_jp_profile = "auto";
  EXPECT_EQ(member(report_json(r), "metrics"),
            "{\"stop_count\":2,\"route_count\":0,\"trip_count\":0,\"shape_count\":0,\"active_service_days\":0,"
            "\"avg_daily_trips\":2.5,\"feed_start_date\":20260101,\"feed_end_date\":null,\"service_start_date\":null,"
            "\"service_end_date\":20271231,\"spec_notice_count\":0,\"interop_notice_count\":0,"
            "\"quality_notice_count\":0,\"analytics_notice_count\":0,\"overall_score\":100.0,"
            "\"coverage_complete\":false,\"file_stats\":[{\"name\":\"agency.txt\",\"rows\":1,\"bytes\":80},"
            "{\"name\":\"stops.txt\",\"rows\":2,\"bytes\":4294967295}],\"is_gtfs_jp\":true,"
            "\"gtfs_jp_profile\":\"auto\"}");
}

TEST(JsonWriter, NameIndexKeysInByteOrderAndValueForms) {
  ValidationReport r;
  NameIndex& x = r.name_index;
  // Keys are compared as bytes, not as numbers or by locale: "10" comes before "9" because '1' is
  // less than '9', capitals come before small letters, and the accented letter follows "z" because
  // its first byte is 0xC3.
  x.stops = {{"9", "Nine"}, {"10", "Ten"}, {"a", "small"}, {"A", "capital"}, {"\xC3\xA9", "e-acute"}, {"z", "zed"}};
  // A NaN coordinate becomes null inside its pair, so the other coordinate keeps its position.
  x.stop_coords = {
      {"S1", {35.5, 139.25}}, {"S2", {41.0, 139.0}}, {"S3", {std::numeric_limits<double>::quiet_NaN(), 28.5}}};
  x.shape_routes = {{"SH1", {{"R1", "Gidi\xC5\x9F"}, {"", ""}}}};
  // A shape without points keeps its key with an empty list instead of disappearing.
  x.shape_coords = {{"SH1", {{1.0, 2.0}, {1.5, 2.5}}}, {"SH2", {}}};
  // The stop list is a sequence, not a set: the second X must survive, and the order must not
  // change.
  x.trip_stops = {{"T1", {"X", "Y", "X"}}, {"T2", {}}};
  // An empty string is a valid key and is written as "".
  x.route_shapes = {{"", {"SH1"}}};
  x.map_data_deferred = true;
  std::string json = report_json(r);
  EXPECT_EQ(member(json, "stops"),
            "{\"10\":\"Ten\",\"9\":\"Nine\",\"A\":\"capital\",\"a\":\"small\",\"z\":\"zed\",\"\xC3\xA9\":\"e-acute\"}");
  EXPECT_EQ(member(json, "stop_coords"), "{\"S1\":[35.5,139.25],\"S2\":[41.0,139.0],\"S3\":[null,28.5]}");
  EXPECT_EQ(member(json, "shape_routes"), "{\"SH1\":[[\"R1\",\"Gidi\xC5\x9F\"],[\"\",\"\"]]}");
  EXPECT_EQ(member(json, "shape_coords"), "{\"SH1\":[[1.0,2.0],[1.5,2.5]],\"SH2\":[]}");
  EXPECT_EQ(member(json, "trip_stops"), "{\"T1\":[\"X\",\"Y\",\"X\"],\"T2\":[]}");
  EXPECT_EQ(member(json, "route_shapes"), "{\"\":[\"SH1\"]}");
  EXPECT_EQ(member(json, "map_data_deferred"), "true");
}

TEST(JsonWriter, FeedSummaryTrimsAndLeavesOutBlankTexts) {
  ValidationReport r;
  // The count is written as given and not derived from the list, which holds just two agencies
  // here.
  r.feed_summary.agency_count = 250;
  AgencySummary a;
  a.agency_name = "  Metro \t";
  a.agency_url = "https://m.example.org ";
  a.agency_lang = "   ";
  // The writer trims on its own, whatever was done to the texts before. This one is blank after
  // trimming, so its member is left out.
  a.agency_phone = "\xE3\x80\x80";  // U+3000 only
  a.agency_email = "";
  AgencySummary b;
  b.agency_id = " B ";
  // The name is the exception to that rule: a blank one is still written as "", while the unset
  // URL of this agency is left out.
  b.agency_name = "";
  b.agency_timezone = "Asia/Tokyo";
  b.agency_fare_url = "\xE3\x80\x80https://f.example.org\xE3\x80\x80";
  r.feed_summary.agencies = {a, b};
  // A feed_info that is present but has no texts gives {}, whereas an absent one leaves the member
  // out.
  r.feed_summary.feed_info = FeedInfoSummary{};
  EXPECT_EQ(member(report_json(r), "feed_summary"),
            "{\"agency_count\":250,\"agencies\":[{\"agency_name\":\"Metro\","
            "\"agency_url\":\"https://m.example.org\"},"
            "{\"agency_id\":\"B\",\"agency_name\":\"\",\"agency_timezone\":\"Asia/Tokyo\","
            "\"agency_fare_url\":\"https://f.example.org\"}],\"feed_info\":{}}");

  // emplace discards the old value and returns a reference to the new one, so the fields below
  // start out unset.
  FeedInfoSummary& f = r.feed_summary.feed_info.emplace();
  f.feed_publisher_name = " P ";
  f.feed_lang = "tr";
  f.feed_version = " ";
  f.feed_contact_url = "https://c.example.org";
  // With no agencies left, the whole "agencies" member disappears from the text instead of
  // becoming [].
  r.feed_summary.agencies.clear();
  r.feed_summary.agency_count = 0;
  EXPECT_EQ(member(report_json(r), "feed_summary"),
            "{\"agency_count\":0,\"feed_info\":{\"feed_publisher_name\":\"P\",\"feed_lang\":\"tr\","
            "\"feed_contact_url\":\"https://c.example.org\"}}");
}

TEST(JsonWriter, CappedTotalsAsUnsignedIntegers) {
  ValidationReport r;
  r.capped_totals = {{"b", 2}, {"a", 4294967295u}};
  EXPECT_EQ(member(report_json(r), "capped_totals"), "{\"a\":4294967295,\"b\":2}");
}

TEST(JsonWriter, AgencyBreakdownRulesBySetAndReason) {
  using Tag = AttributionOutcome::Tag;
  auto outcome = [](Tag tag, std::uint8_t payload, std::uint32_t value) {
    return AttributionOutcome{tag, payload, value};
  };
  // The id list decides how many agencies are written. The shorter lists are filled up: the third
  // agency gets an empty name, and agencies without an entry get zero trips and no notice indices.
  AgencyBreakdown b;
  b.agency_id_list = {"A", "", "C"};
  b.agency_name_list = {"Alpha", "Beta"};
  b.trip_count_list = {5};
  b.notice_index_lists = {{0, 2}};
  // Sets are looked up by kind and index together. Both entries use index 0, so the Stop outcome
  // below must yield agencies 0 and 1 and not the 0 and 2 stored for Shape.
  b.agency_set_table[{AttributionIndexKind::Stop, 0}] = {0, 1};
  b.agency_set_table[{AttributionIndexKind::Shape, 0}] = {0, 2};
  RuleAttributionTally& t = b.rules["STP_001"];
  t.finding_count = 3;
  t.affected_entity_count = 49;
  t.displayed_sample_count = 3;
  // Outcomes that lead to the same agencies are added up: 4 exact and 2 trimmed matches for agency
  // 1 give a count of 6 with a trim_fallback_count of 2. The set without a table entry yields an
  // empty id list. Agency 9 shows an empty id like agency 1, yet keeps a row of its own. All the
  // counts add up to the 49 affected entities.
  t.outcome_counts = {
      {outcome(Tag::AgencyById, 0, 1), 4},    // agency 1 exactly
      {outcome(Tag::SingleAgency, 1, 1), 2},  // agency 1 after trimming: merges with the above
      {outcome(Tag::SingleAgency, 0, 0), 1},
      {outcome(Tag::AgencySet, static_cast<std::uint8_t>(AttributionIndexKind::Stop), 0), 10},
      {outcome(Tag::AgencySet, static_cast<std::uint8_t>(AttributionIndexKind::Service), 7), 3},  // no table entry
      {outcome(Tag::SingleAgency, 0, 9), 1},  // beyond the agency list
      {outcome(Tag::Unattributed, static_cast<std::uint8_t>(UnattributedReason::UnknownStop), 0), 20},
      {outcome(Tag::Unattributed, static_cast<std::uint8_t>(UnattributedReason::AmbiguousPaddedId), 0), 5},
      {outcome(Tag::Unsupported, 0, 0), 2},
      {outcome(Tag::NotApplicable, 0, 0), 1},
  };
  // Indexing creates a tally of zeros. It is inserted after STP_001 but written before it, as
  // rules come out in key order.
  b.rules["AGN_001"];
  ValidationReport r;
  r.agency_breakdown = b;
  // The agency_sets rows follow the agency indices, not the id texts: none, 0, then 0 and 1, then
  // 1, then 9.
  EXPECT_EQ(member(report_json(r), "agency_breakdown"),
            "{\"complete\":true,\"agencies\":["
            "{\"agency_id\":\"A\",\"agency_name\":\"Alpha\",\"trip_count\":5,\"notice_indices\":[0,2]},"
            "{\"agency_id\":\"\",\"agency_name\":\"Beta\",\"trip_count\":0,\"notice_indices\":[]},"
            "{\"agency_id\":\"C\",\"agency_name\":\"\",\"trip_count\":0,\"notice_indices\":[]}],"
            "\"rules\":{"
            "\"AGN_001\":{\"finding_count\":0,\"affected_entity_count\":0,\"displayed_sample_count\":0,"
            "\"agency_sets\":[],\"unattributed\":{},\"unsupported\":0,\"not_applicable\":0},"
            "\"STP_001\":{\"finding_count\":3,\"affected_entity_count\":49,\"displayed_sample_count\":3,"
            "\"agency_sets\":["
            "{\"agency_ids\":[],\"affected_entity_count\":3,\"trim_fallback_count\":0},"
            "{\"agency_ids\":[\"A\"],\"affected_entity_count\":1,\"trim_fallback_count\":0},"
            "{\"agency_ids\":[\"A\",\"\"],\"affected_entity_count\":10,\"trim_fallback_count\":0},"
            "{\"agency_ids\":[\"\"],\"affected_entity_count\":6,\"trim_fallback_count\":2},"
            "{\"agency_ids\":[\"\"],\"affected_entity_count\":1,\"trim_fallback_count\":0}],"
            "\"unattributed\":{\"AmbiguousPaddedId\":5,\"UnknownStop\":20},\"unsupported\":2,\"not_applicable\":1}}}");

  std::string reason;
  write_unattributed_reason(reason, UnattributedReason::RouteWithoutAgency);
  EXPECT_EQ(reason, "RouteWithoutAgency");
}

// The pieces handed to Python join to the whole text, also when the notice list takes several slices.
TEST(JsonWriter, LongItemListsKeepTheirPlace) {
  ValidationReport r;
  std::string r3 = "{\"items\":[", r8 = r3;
  for (std::size_t i = 0; i < 2500; ++i) {
    const std::string id = "k6/DQ_018#" + std::to_string(i + 1);
    r.reports.r3.push_back({id, ReportId::R3, "DQ_018", true});
    r.reports.r8.push_back({id, ReportId::R8, "DQ_018", false});
    // The separator goes before every item but the first, so there is no trailing comma to remove.
    const std::string sep = i ? "," : "";
    r3 += sep + "{\"notice_id\":\"" + id + "\",\"report_id\":\"R3\",\"display_label\":\"DQ_018\",\"is_primary\":true}";
    r8 += sep + "{\"notice_id\":\"" + id + "\",\"report_id\":\"R8\",\"display_label\":\"DQ_018\",\"is_primary\":false}";
  }
  r.reports.r4 = {{"k6/SHP_014#3", ReportId::R4, "GEO_010", true}};
  const std::string json = report_json(r);
  EXPECT_EQ(member(json, "r2"), "{\"items\":[]}");
  EXPECT_EQ(member(json, "r3"), r3 + "]}");
  EXPECT_EQ(member(json, "r8"), r8 + "]}");
  EXPECT_EQ(member(json, "r4"),
            "{\"items\":[{\"notice_id\":\"k6/SHP_014#3\",\"report_id\":\"R4\",\"display_label\":\"GEO_010\","
            "\"is_primary\":true}]}");
  EXPECT_EQ(member(json, "r9"), "{\"items\":[]}");
}

TEST(JsonWriter, PiecesJoinToTheWholeText) {
  auto joined = [](const std::vector<std::string>& pieces) {
    std::string out;
    for (const std::string& p : pieces) out += p;
    return out;
  };
  // Covers the empty and the single-notice report, counts on both sides of 256 and 1024, and one
  // far larger.
  for (std::size_t count : {0u, 1u, 256u, 257u, 1024u, 1025u, 5000u}) {
    ValidationReport r;
    for (std::size_t i = 0; i < count; ++i) {
      Notice n;
      n.id = "k6/DQ_018#" + std::to_string(i + 1);
      // The reports' item lists as long as the notice list are written in slices of their own.
      const ReportItem item{n.id, ReportId::R2, "DQ_018", i % 2 == 0};
      r.reports.r2.push_back(item);
      r.reports.r3.push_back(item);
      // Takes odd positions only, so this list is about half as long as the others: 128 items for
      // 257 notices.
      if (i % 2) r.reports.r8.push_back(item);
      n.rule_id = "DQ_018";
      n.entity_type = EntityType::Trip;
      n.entity_id = "T" + std::to_string(i);
      n.message = "'T" + std::to_string(i) + "' seferinin yön adı tamamen büyük harf: 'İSTİKLAL'.";
      // The move comes last because the item lists above still read the notice's id.
      r.notices.push_back(std::move(n));
      // The name index's stop lists, written in slices of trips unless a trip id is cut to the report's bound.
      r.name_index.trip_stops["T" + std::to_string(i)] = {"S1", "S" + std::to_string(i)};
    }
    // Both ids share their first kNoticeTextLimit + 10 characters and differ only in the last one,
    // so they become equal when cut to the limit. The pieces must treat such a clash just as the
    // whole text does.
    if (count == 257) {
      const std::string long_id(kNoticeTextLimit + 10, 'x');
      r.name_index.trip_stops[long_id + "a"] = {"S1"};
      r.name_index.trip_stops[long_id + "b"] = {"S2"};
    }
    const std::variant<ValidationReport, FatalError> result = std::move(r);
    EXPECT_EQ(joined(write_result_json_pieces(result)), write_result_json(result)) << count << " notices";
    // A notice let go as soon as its slice is written is read by no other piece, nor is the list once its last
    // notice is.
    std::variant<ValidationReport, FatalError> let_go = result;
    // The callback empties this list, so it works on a copy; result stays intact to provide the
    // expected text.
    std::vector<Notice>& list = std::get<ValidationReport>(let_go).notices;
    // Counts the notices not yet released. Being atomic, it stays correct when slices finish in
    // any order or on different threads.
    std::atomic<std::size_t> left = list.size();
    const auto empty = [&](std::span<Notice> slice) {
      for (Notice& n : slice) n = Notice();
      // fetch_sub returns the value before the subtraction, so it equals the slice size only for
      // the slice that brings the count to zero. With 257 notices in slices of 256 and 1, say, the
      // second call sees 1 and frees the list. Swapping with a temporary gives up the storage
      // itself, which clear() would keep.
      if (left.fetch_sub(slice.size()) == slice.size()) std::vector<Notice>().swap(list);
    };
    EXPECT_EQ(joined(write_result_json_pieces(let_go, {}, empty)), write_result_json(result)) << count << " notices";
  }
  // A fatal error takes the same path through the pieces function and must also match the text
  // written at once.
  const std::variant<ValidationReport, FatalError> fatal = FatalError{"m", {}, FatalCode::InvalidInput};
  EXPECT_EQ(joined(write_result_json_pieces(fatal)), write_result_json(fatal));
}
