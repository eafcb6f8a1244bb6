/*
 * Checks how a JSON text becomes a ValidationConfig, and which single problem is reported when it
 * cannot. Parsing gives either a config or a ConfigProblem, and the helpers turn the problem into
 * its Turkish message, so the tests pin both the choice of problem and its exact wording. Many
 * inputs hold several faults at once, because the order of the checks is part of what is promised:
 * unknown keys come before values, values are read in a fixed order, and empty entries are found
 * before size limits. Numeric ranges are also checked directly on a config, which reaches limits
 * the JSON cannot set.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/config.hpp"
#include "i18n/config_problems.hpp"

using namespace quellard;

namespace {

// Parsing starts from a default config, so the answer depends on the text alone. "OK" stands for
// any text that parses, which lets accepted and refused inputs share one table of cases.
std::string error_of(std::string_view text) {
  auto r = parse_config_json(ValidationConfig{}, text);
  if (auto* e = std::get_if<ConfigProblem>(&r)) return i18n::config_problem_text(*e);
  return "OK";
}

// The text of the first number out of range, or "OK".
std::string range_error_of(const ValidationConfig& config) {
  // Takes a config rather than a text because max_file_rows and its like are unknown keys in JSON:
  // only code can set them.
  const std::optional<ConfigProblem> problem = check_config_ranges(config);
  return problem ? i18n::config_problem_text(*problem) : "OK";
}

ValidationConfig config_of(std::string_view text) {
  auto r = parse_config_json(ValidationConfig{}, text);
  // The message, with its second parse, is evaluated only when the expectation fails. The test
  // then goes on with a default config, so the caller's field checks still run instead of throwing
  // on the wrong alternative.
  EXPECT_TRUE(std::holds_alternative<ValidationConfig>(r)) << text << ": " << error_of(text);
  return std::holds_alternative<ValidationConfig>(r) ? std::get<ValidationConfig>(r) : ValidationConfig{};
}

// A JSON array of `n` strings made by `make(i)`.
template <typename F>
std::string string_array(std::size_t n, F make) {
  // What make returns goes between the quotes unescaped, so it must not hold a quote, a backslash
  // or a control character. With n = 0 the result is "[]".
  std::string out = "[";
  for (std::size_t i = 0; i < n; ++i) {
    if (i) out += ',';
    out += '"' + make(i) + '"';
  }
  return out + "]";
}

// A valid rule in its object form. Put first in a list, it moves the rule under test to index 1,
// which shows that messages carry the real position and not a constant 0.
const char* kRule = R"({"route_id":"R1","base_service_ids":["WK"],"override_service_ids":["HOL"],)"
                    R"("start_date":20241224,"end_date":20241224})";

struct Case {
  std::string text;
  std::string expected;
};

// The text is printed on failure, since the expected message alone would not tell which case
// broke.
void expect_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(error_of(c.text), c.expected) << c.text;
}

}  // namespace

TEST(ConfigParse, DocumentMustBeAJsonObject) {
  // Columns count the characters read when the problem is noticed. " 5" gives 2 and "null" gives
  // 4, because a scalar is read before its type is refused, while "[]" gives 0 because the list is
  // refused before its bracket is taken. Blanks, tabs and line ends around the object are allowed.
  expect_cases({
      {"", "JSON parse hatası: EOF while parsing a value at line 1 column 0"},
      {"{} x", "JSON parse hatası: trailing characters at line 1 column 4"},
      {"{\"a\":", "JSON parse hatası: EOF while parsing a value at line 1 column 5"},
      {"[]", "JSON parse hatası: invalid type: sequence, expected a map at line 1 column 0"},
      {" 5", "JSON parse hatası: invalid type: integer `5`, expected a map at line 1 column 2"},
      {"\"x\"", "JSON parse hatası: invalid type: string \"x\", expected a map at line 1 column 3"},
      {"null", "JSON parse hatası: invalid type: null, expected a map at line 1 column 4"},
      {"{}", "OK"},
      {" \r\n\t{} \n", "OK"},
  });
}

TEST(ConfigParse, UnknownKeysAreAllListedInByteOrderBeforeAnyValue) {
  // Names are listed once each, sorted by byte: "Z" (0x5A), "b" (0x62), then "é" (0xC3 first in
  // UTF-8), although "b" is given twice and "é" comes first in the text. In the second case the
  // wrong value of max_speed_bus_kmh goes unmentioned, since unknown keys end the parse before any
  // value is read. Case counts, so Max_Speed_Bus_Kmh is unknown.
  expect_cases({
      {R"({"max_file_rows": 10})", "Bilinmeyen config anahtarları: max_file_rows"},
      {R"({"zeta": 1, "alpha": 2, "max_speed_bus_kmh": "x"})", "Bilinmeyen config anahtarları: alpha, zeta"},
      {R"({"Max_Speed_Bus_Kmh": 150})", "Bilinmeyen config anahtarları: Max_Speed_Bus_Kmh"},
      {R"({"max_total_stop_times":1,"max_stops_per_trip":1,"max_shape_points":1,"max_file_rows":1})",
       "Bilinmeyen config anahtarları: max_file_rows, max_shape_points, max_stops_per_trip, max_total_stop_times"},
      {R"({"\u00e9": 1, "b": 1, "Z": 1, "b": 2})", "Bilinmeyen config anahtarları: Z, b, é"},
      {R"({"source\u005furl": "x"})", "OK"},  // names compare after their escapes are resolved
  });
}

TEST(ConfigParse, ValuesOfTheWrongKind) {
  // The refused value is written out afresh from what was parsed, not copied from the text: 1e2
  // becomes 100.0, -0 becomes -0.0, and object members come out sorted. For u32, any number with a
  // fraction or exponent is the wrong kind, even 180.0. An integer from 2^32 = 4294967296 up to
  // 2^64 - 1 gets the message about the limit instead; one more, 2^64, no longer fits an integer,
  // is held as a floating point number and falls back to the wrong kind message.
  expect_cases({
      {R"({"stop_name_best_practices": null})", "'stop_name_best_practices' için bool bekleniyor, alınan: null"},
      {R"({"stop_name_best_practices": "true"})", "'stop_name_best_practices' için bool bekleniyor, alınan: \"true\""},
      // Step order: the flag is read before any number.
      {R"({"max_speed_bus_kmh": "x", "stop_name_best_practices": 1})",
       "'stop_name_best_practices' için bool bekleniyor, alınan: 1"},
      {R"({"source_url": 5})", "'source_url' için string veya null bekleniyor, alınan: 5"},
      {R"({"source_url": ["a"]})", "'source_url' için string veya null bekleniyor, alınan: [\"a\"]"},
      {R"({"max_speed_bus_kmh": "x"})", "'max_speed_bus_kmh' için f64 bekleniyor, alınan: \"x\""},
      {R"({"max_speed_bus_kmh": null})", "'max_speed_bus_kmh' için f64 bekleniyor, alınan: null"},
      {R"({"headway_outlier_sigma": [1, {"b": "\n", "a": 1.50}]})",
       "'headway_outlier_sigma' için f64 bekleniyor, alınan: [1,{\"a\":1.5,\"b\":\"\\n\"}]"},
      {R"({"min_transfer_time_sec": 180.0})", "'min_transfer_time_sec' için u32 bekleniyor, alınan: 180.0"},
      {R"({"min_transfer_time_sec": 1e2})", "'min_transfer_time_sec' için u32 bekleniyor, alınan: 100.0"},
      {R"({"min_transfer_time_sec": -1})", "'min_transfer_time_sec' için u32 bekleniyor, alınan: -1"},
      {R"({"min_transfer_time_sec": -0})", "'min_transfer_time_sec' için u32 bekleniyor, alınan: -0.0"},
      {R"({"min_transfer_time_sec": true})", "'min_transfer_time_sec' için u32 bekleniyor, alınan: true"},
      {R"({"min_transfer_time_sec": 4294967296})", "'min_transfer_time_sec' değeri u32 sınırını aşıyor: 4294967296"},
      {R"({"min_transfer_time_sec": 18446744073709551615})",
       "'min_transfer_time_sec' değeri u32 sınırını aşıyor: 18446744073709551615"},
      {R"({"min_transfer_time_sec": 18446744073709551616})",
       "'min_transfer_time_sec' için u32 bekleniyor, alınan: 1.8446744073709552e19"},
      {R"({"max_calendar_future_years": "3"})", "'max_calendar_future_years' için u32 bekleniyor, alınan: \"3\""},
      // Numbers are read in declared order.
      {R"({"max_calendar_future_years": null, "max_speed_cablecar_kmh": null})",
       "'max_speed_cablecar_kmh' için f64 bekleniyor, alınan: null"},
  });
}

TEST(ConfigParse, GtfsJpProfileForms) {
  const std::string prefix = "'gtfs_jp_profile' parse hatası (auto, v3 veya v4 bekleniyor): ";
  // A profile is either a bare name or an object with one member whose value is null. The name is
  // judged before the value, so {"v5": 1} is reported for "v5" and not for the 1. Names are case
  // sensitive: "V3" is unknown.
  expect_cases({
      {R"({"gtfs_jp_profile": "V3"})", prefix + "unknown variant `V3`, expected one of `auto`, `v3`, `v4`"},
      {R"({"gtfs_jp_profile": {"v5": null}})", prefix + "unknown variant `v5`, expected one of `auto`, `v3`, `v4`"},
      {R"({"gtfs_jp_profile": {"v5": 1}})", prefix + "unknown variant `v5`, expected one of `auto`, `v3`, `v4`"},
      {R"({"gtfs_jp_profile": null})", prefix + "invalid type: null, expected string or map"},
      {R"({"gtfs_jp_profile": true})", prefix + "invalid type: boolean `true`, expected string or map"},
      {R"({"gtfs_jp_profile": -3})", prefix + "invalid type: integer `-3`, expected string or map"},
      {R"({"gtfs_jp_profile": 1.5})", prefix + "invalid type: floating point `1.5`, expected string or map"},
      {R"({"gtfs_jp_profile": ["v3"]})", prefix + "invalid type: sequence, expected string or map"},
      {R"({"gtfs_jp_profile": {}})", prefix + "invalid value: map, expected map with a single key"},
      {R"({"gtfs_jp_profile": {"v3": null, "v4": null}})",
       prefix + "invalid value: map, expected map with a single key"},
      {R"({"gtfs_jp_profile": {"v3": "x"}})", prefix + "invalid type: string \"x\", expected unit"},
      {R"({"gtfs_jp_profile": {"v3": {}}})", prefix + "invalid type: map, expected unit"},
  });
  EXPECT_EQ(config_of(R"({"gtfs_jp_profile": "v3"})").gtfs_jp_profile, GtfsJpProfile::V3);
  EXPECT_EQ(config_of(R"({"gtfs_jp_profile": {"v4": null}})").gtfs_jp_profile, GtfsJpProfile::V4);
  // Repeated keys collapse into one member before the object is counted, so this still has a
  // single key, unlike the object with both v3 and v4 above.
  EXPECT_EQ(config_of(R"({"gtfs_jp_profile": {"v3": null, "v3": null}})").gtfs_jp_profile, GtfsJpProfile::V3);
  EXPECT_EQ(config_of(R"({"gtfs_jp_profile": "auto"})").gtfs_jp_profile, GtfsJpProfile::Auto);
}

TEST(ConfigParse, ListsOfTexts) {
  // A list cannot be cleared with null, unlike source_url; an empty array does that. Blank means
  // blank in Unicode: the ideographic space, the no-break space and the line separator count as
  // empty too. The kinds of all entries are checked before any is tested for emptiness, so ["", 5]
  // is reported for its 5.
  expect_cases({
      {R"({"rural_route_ids": null})", "'rural_route_ids' parse hatası: invalid type: null, expected a sequence"},
      {R"({"rural_route_ids": "R1"})",
       "'rural_route_ids' parse hatası: invalid type: string \"R1\", expected a sequence"},
      {R"({"rural_route_ids": ["a", 5, null]})",
       "'rural_route_ids' parse hatası: invalid type: integer `5`, expected a string"},
      {R"({"disabled_rule_ids": null})", "'disabled_rule_ids' parse hatası: invalid type: null, expected a sequence"},
      {R"({"disabled_rule_ids_gtfs_jp": [{}]})",
       "'disabled_rule_ids_gtfs_jp' parse hatası: invalid type: map, expected a string"},
      {R"({"disabled_rule_ids": ["STP_001", "  "]})", "disabled_rule_ids[1] boş olamaz"},
      {R"({"disabled_rule_ids_gtfs_jp": ["\u3000\u00a0\u2028"]})", "disabled_rule_ids_gtfs_jp[0] boş olamaz"},
      // The position is the one given, before sorting.
      {R"({"disabled_rule_ids": ["Z", "A", "", "B"]})", "disabled_rule_ids[2] boş olamaz"},
      {R"({"disabled_rule_ids": ["", 5]})",
       "'disabled_rule_ids' parse hatası: invalid type: integer `5`, expected a string"},
  });
  // Five entries become three: the two spellings of STP_001 and the two of ARC_012 merge once
  // trimmed, while stp_001 stays apart because case counts. The result is sorted by byte, so
  // capitals come before small letters.
  ValidationConfig c = config_of(
      R"({"disabled_rule_ids": [" STP_001 ", "STP_001", "ARC_012", "stp_001", "\u3000ARC_012\t"],)"
      R"( "disabled_rule_ids_gtfs_jp": ["b", "a", "b"], "rural_route_ids": [" R1", " R1", ""]})");
  EXPECT_EQ(c.disabled_rule_ids, (std::vector<std::string>{"ARC_012", "STP_001", "stp_001"}));
  EXPECT_EQ(c.disabled_rule_ids_gtfs_jp, (std::vector<std::string>{"a", "b"}));
  // Route ids are feed data and are kept exactly as given: the leading blank, the duplicate and
  // the empty entry all survive, in their order.
  EXPECT_EQ(c.rural_route_ids, (std::vector<std::string>{" R1", " R1", ""}));
}

TEST(ConfigParse, CalendarOverrideRuleReading) {
  const std::string p = "'calendar_override_rules' parse hatası: ";
  // A rule may be an object or an array of its five values in order. Too few values and too many
  // give different messages: 4 names the struct and its 5 elements, 6 asks for fewer. In the
  // object form an unknown member such as "note" is ignored, unlike an unknown key at the top
  // level, and of several missing fields route_id is named first. Dates must be integers that fit
  // u32, so neither "20241224" nor 2.0e7 is taken.
  expect_cases({
      {R"({"calendar_override_rules": {}})", p + "invalid type: map, expected a sequence"},
      {R"({"calendar_override_rules": null})", p + "invalid type: null, expected a sequence"},
      {R"({"calendar_override_rules": [5]})", p + "invalid type: integer `5`, expected struct CalendarOverrideRule"},
      {R"({"calendar_override_rules": [["R1", ["WK"], ["HOL"], 20241224]]})",
       p + "invalid length 4, expected struct CalendarOverrideRule with 5 elements"},
      {R"({"calendar_override_rules": [[]]})",
       p + "invalid length 0, expected struct CalendarOverrideRule with 5 elements"},
      {R"({"calendar_override_rules": [["R1", ["WK"], ["HOL"], 20241224, 20241224, null]]})",
       p + "invalid length 6, expected fewer elements in array"},
      // A wrong element is reported before a wrong length.
      {R"({"calendar_override_rules": [["R1", ["WK"], "HOL"]]})",
       p + "invalid type: string \"HOL\", expected a sequence"},
      {R"({"calendar_override_rules": [["R1", ["WK"], ["HOL"], 1, 2, 3, 4]]})",
       p + "invalid length 7, expected fewer elements in array"},
      {R"({"calendar_override_rules": [{"route_id": "R1", "base_service_ids": ["WK"], "override_service_ids": ["H"],)"
       R"( "start_date": 20241224, "note": 1}]})",
       p + "missing field `end_date`"},
      {R"({"calendar_override_rules": [{"end_date": 20241224}]})", p + "missing field `route_id`"},
      // Members are examined in ascending name order: end_date before route_id.
      {R"({"calendar_override_rules": [{"route_id": 5, "end_date": "x"}]})",
       p + "invalid type: string \"x\", expected u32"},
      {R"({"calendar_override_rules": [{"route_id": null}]})", p + "invalid type: null, expected a string"},
      {R"({"calendar_override_rules": [{"base_service_ids": ["a", 1]}]})",
       p + "invalid type: integer `1`, expected a string"},
      {R"({"calendar_override_rules": [["R1", ["WK"], ["HOL"], "20241224", 20241224]]})",
       p + "invalid type: string \"20241224\", expected u32"},
      {R"({"calendar_override_rules": [["R1", ["WK"], ["HOL"], -1, 20241224]]})",
       p + "invalid value: integer `-1`, expected u32"},
      {R"({"calendar_override_rules": [["R1", ["WK"], ["HOL"], 20241224, 4294967296]]})",
       p + "invalid value: integer `4294967296`, expected u32"},
      {R"({"calendar_override_rules": [["R1", ["WK"], ["HOL"], 2.0e7, 20241224]]})",
       p + "invalid type: floating point `20000000.0`, expected u32"},
      // Every rule is read before any is checked.
      {std::string(R"({"calendar_override_rules": [["", [], [], 0, 0], 7]})"),
       p + "invalid type: integer `7`, expected struct CalendarOverrideRule"},
  });

  // Mixes both forms in one list. The second rule shows how little is refused: a route_id of one
  // blank and empty service ids pass, because only an empty route_id and an empty list are errors,
  // and nothing is trimmed.
  ValidationConfig c = config_of(std::string(R"({"calendar_override_rules": [)") + kRule +
                                 R"(, [" ", ["", ""], ["H"], 20240229, 20240301]]})");
  // The references below index the list, so a wrong size has to stop the test here.
  ASSERT_EQ(c.calendar_override_rules.size(), 2u);
  const CalendarOverrideRule& a = c.calendar_override_rules[0];
  EXPECT_EQ(a.route_id, "R1");
  EXPECT_EQ(a.base_service_ids, std::vector<std::string>{"WK"});
  EXPECT_EQ(a.override_service_ids, std::vector<std::string>{"HOL"});
  EXPECT_EQ(a.start_date, 20241224u);
  EXPECT_EQ(a.end_date, 20241224u);
  const CalendarOverrideRule& b = c.calendar_override_rules[1];
  EXPECT_EQ(b.route_id, " ");
  EXPECT_EQ(b.base_service_ids, (std::vector<std::string>{"", ""}));
  EXPECT_EQ(b.start_date, 20240229u);
  EXPECT_EQ(b.end_date, 20240301u);
}

TEST(ConfigParse, CalendarOverrideRuleChecks) {
  // Only the route is quoted here. The lists and dates are pasted in as raw JSON, so callers pass
  // their brackets and quotes themselves.
  auto rule = [](std::string_view route, std::string_view base, std::string_view over, std::string_view start,
                 std::string_view end) {
    return std::string(R"({"calendar_override_rules": [)") + kRule + ", [\"" + std::string(route) + "\", " +
           std::string(base) + ", " + std::string(over) + ", " + std::string(start) + ", " + std::string(end) + "]]}";
  };
  // The checks of one rule run in the order of these cases: route, base list, override list, start
  // date, end date, then the two dates against each other. The third case has the invalid start
  // date 0 as well and is reported for its empty list; the fourth would also end before it starts
  // and is reported for 30 February. Equal dates are a valid rule of one day.
  expect_cases({
      {rule("", "[\"W\"]", "[\"H\"]", "20240101", "20240101"), "calendar_override_rules[1]: route_id boş olamaz"},
      {rule("R", "[]", "[\"H\"]", "20240101", "20240101"), "calendar_override_rules[1]: base_service_ids boş olamaz"},
      {rule("R", "[\"W\"]", "[]", "0", "20240101"), "calendar_override_rules[1]: override_service_ids boş olamaz"},
      {rule("R", "[\"W\"]", "[\"H\"]", "20240230", "20240101"),
       "calendar_override_rules[1]: start_date '20240230' geçerli takvim tarihi değil (YYYYMMDD, 2000-2099)"},
      {rule("R", "[\"W\"]", "[\"H\"]", "20240101", "21000101"),
       "calendar_override_rules[1]: end_date '21000101' geçerli takvim tarihi değil (YYYYMMDD, 2000-2099)"},
      {rule("R", "[\"W\"]", "[\"H\"]", "20240102", "20240101"),
       "calendar_override_rules[1]: start_date (20240102) > end_date (20240101)"},
      {rule("R", "[\"W\"]", "[\"H\"]", "20240101", "20240101"), "OK"},
  });
  // Only the first failing rule is reported.
  EXPECT_EQ(error_of(R"({"calendar_override_rules": [["R", ["W"], ["H"], 20240102, 20240101], ["", [], [], 0, 0]]})"),
            "calendar_override_rules[0]: start_date (20240102) > end_date (20240101)");
}

TEST(ConfigParse, CalendarDates) {
  // A date needs a year from 2000 to 2099 and a day that exists in its month. 2000 is a leap year
  // because it divides by 400, and 2100 is out of range before its February matters. Zero for a
  // month or a day is refused, as is 0 altogether.
  const std::pair<std::uint32_t, bool> cases[] = {
      {20240229, true},  {20230229, false}, {20000229, true},  {21000229, false}, {20990228, true},
      {19991231, false}, {21000101, false}, {20991231, true},  {20000101, true},  {20240431, false},
      {20240430, true},  {20241301, false}, {20240001, false}, {20240100, false}, {0, false},
  };
  for (auto [date, valid] : cases) EXPECT_EQ(check_yyyymmdd(date), valid) << date;
}

TEST(ConfigParse, RangesInDeclaredOrder) {
  // Both bounds belong to the range: 60 and 160.0 pass, 59.999 and 200.0000001 do not. Messages
  // write the number in full and without an exponent, so 1e21 appears with all its zeros and -5
  // without a decimal point. With two bad values the declared order decides, not the text:
  // max_speed_bus_kmh is reported although min_transfer_time_sec stands before it. 4294967295 is
  // the largest u32, so it gets past the reading and fails only on its range.
  expect_cases({
      {R"({"max_speed_bus_kmh": -5})", "'max_speed_bus_kmh' aralık dışı: -5 (beklenen 60-200)"},
      {R"({"max_speed_bus_kmh": 59.999})", "'max_speed_bus_kmh' aralık dışı: 59.999 (beklenen 60-200)"},
      {R"({"max_speed_bus_kmh": 1e21})", "'max_speed_bus_kmh' aralık dışı: 1000000000000000000000 (beklenen 60-200)"},
      {R"({"max_speed_bus_kmh": 60, "max_speed_tram_kmh": 160.0})", "OK"},
      {R"({"max_speed_bus_kmh": 200.0000001})", "'max_speed_bus_kmh' aralık dışı: 200.0000001 (beklenen 60-200)"},
      {R"({"max_speed_metro_kmh": 250.5})", "'max_speed_metro_kmh' aralık dışı: 250.5 (beklenen 80-250)"},
      {R"({"duration_outlier_sigma": 0.5})", "'duration_outlier_sigma' aralık dışı: 0.5 (beklenen 1-6)"},
      {R"({"service_day_start_hour": 0})", "OK"},
      {R"({"service_day_start_hour": 7})", "'service_day_start_hour' aralık dışı: 7 (beklenen 0-6)"},
      {R"({"min_transfer_time_sec": 4294967295})",
       "'min_transfer_time_sec' aralık dışı: 4294967295 (beklenen 30-1800)"},
      {R"({"min_transfer_time_sec": 5, "max_speed_bus_kmh": 10})",
       "'max_speed_bus_kmh' aralık dışı: 10 (beklenen 60-200)"},
      {R"({"max_trips_per_route": 20001, "duration_outlier_sigma": 9})",
       "'max_trips_per_route' aralık dışı: 20001 (beklenen 50-20000)"},
      {R"({"max_calendar_future_years": 51})", "'max_calendar_future_years' aralık dışı: 51 (beklenen 1-50)"},
      {R"({"max_headway_warning_min_rail": 59})", "'max_headway_warning_min_rail' aralık dışı: 59 (beklenen 60-2880)"},
  });
  // The defaults must lie within their own ranges, or a config of "{}" would be refused.
  EXPECT_EQ(range_error_of(ValidationConfig{}), "OK");

  // The fixed limits are checked right after max_trips_per_route.
  ValidationConfig c;
  // The faults pile up on one config, each checked earlier than those already there: max_file_rows
  // hides duration_outlier_sigma, then max_shape_points hides max_file_rows, then
  // max_trips_per_route hides them all. Clearing a value between the steps would lose that proof
  // of the order.
  c.max_file_rows = 9;
  c.duration_outlier_sigma = 0.5;
  EXPECT_EQ(range_error_of(c), "'max_file_rows' aralık dışı: 9 (beklenen 10-100000000)");
  c.max_shape_points = 1000001;
  EXPECT_EQ(range_error_of(c), "'max_shape_points' aralık dışı: 1000001 (beklenen 10-1000000)");
  c.max_trips_per_route = 49;
  EXPECT_EQ(range_error_of(c), "'max_trips_per_route' aralık dışı: 49 (beklenen 50-20000)");
}

TEST(ConfigParse, EveryKeyReachesItsField) {
  // Every number lies within its range, and neighbours that are easy to swap differ: 2 and 3 for
  // the shape jump and its rail form, 61 and 62 for the headways, "A" and "B" for the two lists of
  // disabled rules. A key stored in the wrong one of a pair therefore fails below.
  ValidationConfig c = config_of(R"({
    "max_speed_bus_kmh": 61, "max_speed_tram_kmh": 41, "max_speed_metro_kmh": 81, "max_speed_rail_kmh": 101,
    "max_speed_ferry_kmh": 21, "max_speed_cablecar_kmh": 11, "min_transfer_time_sec": 31,
    "max_transfer_distance_m": 51, "max_shape_jump_km": 2, "max_shape_jump_km_rail": 3, "stop_too_close_m": 4,
    "stop_far_from_shape_m": 21, "stop_far_from_shape_m_rail": 22, "stop_far_from_parent_m": 11,
    "feed_expiry_warning_days": 2, "feed_info_expiry_warning_days": 3, "service_gap_days": 4, "big_gap_days": 8,
    "upcoming_service_days": 5, "max_trip_duration_hours": 9, "max_trip_duration_hours_rail": 10,
    "min_trip_duration_sec": 11, "max_headway_warning_min": 61, "max_headway_warning_min_rail": 62,
    "service_day_window_hours_rail": 25, "bunching_threshold_min": 6, "rail_stop_distance_km": 51,
    "max_trips_per_route": 51, "duration_outlier_sigma": 1.5, "headway_outlier_sigma": 5.5,
    "service_day_start_hour": 0, "max_calendar_future_years": 7, "source_url": " \thttps://x.example/f.zip\n",
    "stop_name_best_practices": true, "rural_route_ids": ["R"], "calendar_override_rules": [],
    "gtfs_jp_profile": "v4", "disabled_rule_ids": ["A"], "disabled_rule_ids_gtfs_jp": ["B"]})");
  EXPECT_EQ(c.max_speed_bus_kmh, 61);
  EXPECT_EQ(c.max_speed_tram_kmh, 41);
  EXPECT_EQ(c.max_speed_metro_kmh, 81);
  EXPECT_EQ(c.max_speed_rail_kmh, 101);
  EXPECT_EQ(c.max_speed_ferry_kmh, 21);
  EXPECT_EQ(c.max_speed_cablecar_kmh, 11);
  EXPECT_EQ(c.min_transfer_time_sec, 31u);
  EXPECT_EQ(c.max_transfer_distance_m, 51);
  EXPECT_EQ(c.max_shape_jump_km, 2);
  EXPECT_EQ(c.max_shape_jump_km_rail, 3);
  EXPECT_EQ(c.stop_too_close_m, 4);
  EXPECT_EQ(c.stop_far_from_shape_m, 21);
  EXPECT_EQ(c.stop_far_from_shape_m_rail, 22);
  EXPECT_EQ(c.stop_far_from_parent_m, 11);
  EXPECT_EQ(c.feed_expiry_warning_days, 2u);
  EXPECT_EQ(c.feed_info_expiry_warning_days, 3u);
  EXPECT_EQ(c.service_gap_days, 4u);
  EXPECT_EQ(c.big_gap_days, 8u);
  EXPECT_EQ(c.upcoming_service_days, 5u);
  EXPECT_EQ(c.max_trip_duration_hours, 9);
  EXPECT_EQ(c.max_trip_duration_hours_rail, 10);
  EXPECT_EQ(c.min_trip_duration_sec, 11u);
  EXPECT_EQ(c.max_headway_warning_min, 61u);
  EXPECT_EQ(c.max_headway_warning_min_rail, 62u);
  EXPECT_EQ(c.service_day_window_hours_rail, 25u);
  EXPECT_EQ(c.bunching_threshold_min, 6u);
  EXPECT_EQ(c.rail_stop_distance_km, 51);
  EXPECT_EQ(c.max_trips_per_route, 51u);
  // Compared exactly, which is sound here because 1.5 and 5.5 have exact binary forms.
  EXPECT_EQ(c.duration_outlier_sigma, 1.5);
  EXPECT_EQ(c.headway_outlier_sigma, 5.5);
  EXPECT_EQ(c.service_day_start_hour, 0u);
  EXPECT_EQ(c.max_calendar_future_years, 7u);
  // The blank, the tab and the line end around the address are trimmed away.
  EXPECT_EQ(c.source_url, "https://x.example/f.zip");
  EXPECT_TRUE(c.stop_name_best_practices);
  EXPECT_EQ(c.rural_route_ids, std::vector<std::string>{"R"});
  EXPECT_EQ(c.gtfs_jp_profile, GtfsJpProfile::V4);
  EXPECT_EQ(c.disabled_rule_ids, std::vector<std::string>{"A"});
  EXPECT_EQ(c.disabled_rule_ids_gtfs_jp, std::vector<std::string>{"B"});
  // The fixed limits keep their defaults.
  EXPECT_EQ(c.max_file_rows, 1000000u);
  EXPECT_EQ(c.max_shape_points, 5000u);
}

TEST(ConfigParse, LaterMemberReplacesEarlierAndNullSourceUrlIsAbsent) {
  // The "x" would be the wrong kind, but the later member has replaced it before values are read,
  // so the parse succeeds.
  EXPECT_EQ(config_of(R"({"max_speed_bus_kmh": "x", "max_speed_bus_kmh": 150})").max_speed_bus_kmh, 150);
  // Trimmed to nothing, the address counts as not given, the same as null.
  EXPECT_EQ(config_of(R"({"source_url": "   "})").source_url, std::nullopt);
  EXPECT_EQ(config_of(R"({"source_url": null})").source_url, std::nullopt);
  EXPECT_EQ(config_of(R"({"source_url": " a "})").source_url, "a");
  // The config passed in is the base the text is laid over. A key left out keeps the base's value,
  // and an explicit null removes it, so the two must not be treated alike.
  ValidationConfig defaults;
  defaults.source_url = "kept";
  auto r = parse_config_json(defaults, R"({"source_url": null})");
  EXPECT_EQ(std::get<ValidationConfig>(r).source_url, std::nullopt);
  EXPECT_EQ(std::get<ValidationConfig>(parse_config_json(defaults, "{}")).source_url, "kept");
}

TEST(ConfigParse, SizeLimits) {
  auto id = [](std::size_t i) { return "r" + std::to_string(i); };
  // The limit itself is allowed: 100000 entries pass and 100001 do not. In the de-duplicated case
  // i % 100000 makes the last id "r0" again, which leaves exactly 100000. In the last case 100001
  // * 50 = 5000050 bytes would also break the limit of 4194304 bytes, so the message shows which
  // check comes first.
  expect_cases({
      {R"({"rural_route_ids": )" + string_array(100000, id) + "}", "OK"},
      {R"({"rural_route_ids": )" + string_array(100001, id) + "}",
       "'rural_route_ids' 100000 öğelik güvenlik sınırını aşıyor"},
      {R"({"disabled_rule_ids_gtfs_jp": )" + string_array(100001, id) + "}",
       "'disabled_rule_ids_gtfs_jp' 100000 öğelik güvenlik sınırını aşıyor"},
      // Counted after de-duplication.
      {R"({"disabled_rule_ids": )" + string_array(100001, [&](std::size_t i) { return id(i % 100000); }) + "}", "OK"},
      // Empty entries are found before the size limits.
      {R"({"disabled_rule_ids": )" + string_array(100001, [&](std::size_t i) { return i == 7 ? " " : id(i); }) + "}",
       "disabled_rule_ids[7] boş olamaz"},
      // The list limits come before the byte limit.
      {R"({"rural_route_ids": )" + string_array(100001, [](std::size_t) { return std::string(50, 'x'); }) + "}",
       "'rural_route_ids' 100000 öğelik güvenlik sınırını aşıyor"},
  });

  // The same limit holds for the number of rules. Each of these is valid in itself, so nothing but
  // their count can be reported.
  std::string rules = "[";
  for (int i = 0; i < 100001; ++i) rules += std::string(i ? "," : "") + R"(["R", ["W"], ["H"], 20240101, 20240101])";
  rules += "]";
  EXPECT_EQ(error_of(R"({"calendar_override_rules": )" + rules + "}"),
            "'calendar_override_rules' 100000 öğelik güvenlik sınırını aşıyor");

  // Here the list inside a rule is too long, not the list of rules. The message names the rule by
  // its index, 1, as the rule before it is within bounds.
  const std::string big_list = string_array(100001, [](std::size_t) { return std::string("W"); });
  EXPECT_EQ(error_of(R"({"calendar_override_rules": [["R", ["W"], ["H"], 20240101, 20240101], ["R", ["W"], )" +
                     big_list + R"(, 20240101, 20240101]]})"),
            "calendar_override_rules[1] servis listesi 100000 öğelik güvenlik sınırını aşıyor");
}

TEST(ConfigParse, IdentifierBytesLimit) {
  // 4194304 bytes in all: rural ids as given, disabled ids trimmed and de-duplicated, rule ids.
  const std::string long_id(4194304 - 10 - 3 - 2, 'x');
  // The long id leaves room for exactly 15 bytes: 10 for ABCDE and FGHIJ, 3 for the route and 2
  // for "W" and "H". If the disabled ids were counted as written, they would take 8 + 5 + 5 = 18
  // bytes and even the first call would fail. The 100000 bytes of source_url are there to show
  // that it is not counted.
  auto text = [&](std::string_view route) {
    return R"({"rural_route_ids": [")" + long_id + R"("], "disabled_rule_ids": ["  ABCDE ", "ABCDE", "FGHIJ"],)" +
           R"( "calendar_override_rules": [[")" + std::string(route) + R"(", ["W"], ["H"], 20240101, 20240101]],)" +
           R"( "source_url": ")" + std::string(100000, 's') + R"("})";
  };
  // "RRR" brings the sum to exactly 4194304, which is still allowed; the fourth letter below is
  // the one byte too many.
  EXPECT_EQ(error_of(text("RRR")), "OK");
  EXPECT_EQ(error_of(text("RRRR")), "config string alanları 4194304 baytlık güvenlik sınırını aşıyor");
}
