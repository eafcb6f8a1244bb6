/*
 * Turns a JSON configuration text into a ValidationConfig, starting from given defaults, or gives
 * back the first problem met as a ConfigProblem. Two constant tables list the keys: the test for
 * known keys and the help text walk both, and the numeric one also drives reading and range
 * checks, so these agree on names and limits. parse_config_json parses the text, refuses unknown
 * keys, reads the values key by key into a copy of the defaults, and checks list sizes and numeric
 * ranges last. The range, date and override-rule checks take plain values, so they can also be run
 * on a configuration that was not read from JSON.
 */
#include "core/config.hpp"
#include "core/config_help.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <map>

#include <fmt/format.h>

#include "core/json_value.hpp"
#include "core/text.hpp"

namespace quellard {

namespace {

using json::Kind;
using json::Value;

// The limit is inclusive, as the checks compare with '>': 100000 entries pass and 100001 do not.
// It holds for each list by itself, the two service lists inside every override rule included.
constexpr std::size_t kListLimit = 100000;
// Compared with the summed byte lengths of the strings in all id lists and override rules
// together; source_url is not counted. A sum equal to the limit passes.
constexpr std::uint64_t kIdentifierBytesLimit = 4194304;

// One number or count of the configuration with its inclusive range, and what it means to a user (help()).
struct NumericField {
  std::string_view key;
  // Just one of `number` and `count` is set in each entry and the other is null. The code tests
  // `number` alone and takes `count` for granted when it is null, so an entry with neither would
  // be read through a null member pointer.
  double ValidationConfig::*number;
  std::uint32_t ValidationConfig::*count;
  // The bounds are doubles for counts too. A double holds every 32-bit integer exactly, so
  // comparing a count with them loses nothing.
  double lowest;
  double highest;
  // False for a field that the JSON text may not set: its key is reported as unknown and the help
  // leaves it out. check_config_ranges still checks it, because its value can come from the
  // defaults.
  bool settable;
  // May hold line feeds; config_keys_help indents each of its lines by itself.
  std::string_view meaning;
};

constexpr NumericField number(std::string_view key, double ValidationConfig::*f, double lo, double hi,
                              std::string_view meaning) {
  return {key, f, nullptr, lo, hi, true, meaning};
}
constexpr NumericField count(std::string_view key, std::uint32_t ValidationConfig::*f, double lo, double hi,
                             std::string_view meaning) {
  return {key, nullptr, f, lo, hi, true, meaning};
}
// The meaning can stay empty because config_keys_help skips entries that are not settable.
constexpr NumericField fixed(std::string_view key, std::uint32_t ValidationConfig::*f, double lo, double hi) {
  return {key, nullptr, f, lo, hi, false, {}};
}

using VC = ValidationConfig;

// Declared order: the order in which values are read and then range-checked.
constexpr NumericField kNumericFields[] = {
    number("max_speed_bus_kmh", &VC::max_speed_bus_kmh, 60, 200,
           "km/h; the highest plausible speed of buses and of every route type not\n"
           "named below"),
    number("max_speed_tram_kmh", &VC::max_speed_tram_kmh, 40, 160, "the same for trams (route_type 0, 900-906)"),
    number("max_speed_metro_kmh", &VC::max_speed_metro_kmh, 80, 250, "the same for metros (route_type 1, 400-405)"),
    number("max_speed_rail_kmh", &VC::max_speed_rail_kmh, 100, 400, "the same for rail (route_type 2, 12, 100-117)"),
    number("max_speed_ferry_kmh", &VC::max_speed_ferry_kmh, 20, 150,
           "the same for ferries (route_type 4, 1000-1021, 1200)"),
    number("max_speed_cablecar_kmh", &VC::max_speed_cablecar_kmh, 10, 60,
           "the same for cable cars, gondolas and funiculars\n(route_type 5, 6, 7, 1300-1307, 1400)"),
    count("min_transfer_time_sec", &VC::min_transfer_time_sec, 30, 1800, "seconds; no check reads it yet"),
    number("max_transfer_distance_m", &VC::max_transfer_distance_m, 50, 2000,
           "busy stops and shared termini with a stop of another route this near and no\n"
           "transfer between them are reported (VAT_002, VAT_007)"),
    number("max_shape_jump_km", &VC::max_shape_jump_km, 1, 50,
           "longest distance between two consecutive points of a shape (GEO_006)"),
    number("max_shape_jump_km_rail", &VC::max_shape_jump_km_rail, 1, 100, "the same for the shapes of rail trips"),
    number("stop_too_close_m", &VC::stop_too_close_m, 1, 20, "two stops closer than this are reported (STP_017)"),
    number("stop_far_from_shape_m", &VC::stop_far_from_shape_m, 20, 500,
           "a stop farther than this from its trip's shape is reported (SHP_012)"),
    number("stop_far_from_shape_m_rail", &VC::stop_far_from_shape_m_rail, 20, 1000, "the same for rail shapes"),
    number("stop_far_from_parent_m", &VC::stop_far_from_parent_m, 10, 1000,
           "a stop farther than this from its parent station is reported"),
    count("feed_expiry_warning_days", &VC::feed_expiry_warning_days, 1, 60,
          "a service ending within this many days of today is reported (CAL_008)"),
    count("feed_info_expiry_warning_days", &VC::feed_info_expiry_warning_days, 1, 60,
          "the same for feed_info.txt's feed_end_date (FIN_019)"),
    count("service_gap_days", &VC::service_gap_days, 3, 30, "days without service that count as a gap (OPR_012)"),
    count("big_gap_days", &VC::big_gap_days, 7, 60,
          "days without service between two dates of a service that make a big gap"),
    count("upcoming_service_days", &VC::upcoming_service_days, 1, 90,
          "days from today in which a service is looked for (CAL_021)"),
    number("max_trip_duration_hours", &VC::max_trip_duration_hours, 8, 72, "longer trips are reported (STM_028)"),
    number("max_trip_duration_hours_rail", &VC::max_trip_duration_hours_rail, 8, 168, "the same for rail trips"),
    count("min_trip_duration_sec", &VC::min_trip_duration_sec, 10, 300, "shorter trips are reported (STM_029)"),
    count("max_headway_warning_min", &VC::max_headway_warning_min, 60, 720,
          "minutes; a longer gap between departures of a route (OPR_001) or a longer\n"
          "headway_secs in frequencies.txt (FRQ_006) is reported"),
    count("max_headway_warning_min_rail", &VC::max_headway_warning_min_rail, 60, 2880,
          "the same for rail routes (OPR_001)"),
    count("service_day_window_hours_rail", &VC::service_day_window_hours_rail, 24, 120,
          "hours of the service-day window of rail trips (STM_045)"),
    count("bunching_threshold_min", &VC::bunching_threshold_min, 1, 10,
          "minutes; shorter gaps count as bunching (OPR_003, FRQ_010)"),
    number("rail_stop_distance_km", &VC::rail_stop_distance_km, 50, 2000,
           "longest distance between consecutive stops of a rail trip (STM_026)"),
    count("max_trips_per_route", &VC::max_trips_per_route, 50, 20000,
          "trips of one route on one service above which it is reported"),
    fixed("max_shape_points", &VC::max_shape_points, 10, 1000000),
    fixed("max_stops_per_trip", &VC::max_stops_per_trip, 5, 100000),
    fixed("max_total_stop_times", &VC::max_total_stop_times, 100, 100000000),
    fixed("max_file_rows", &VC::max_file_rows, 10, 100000000),
    number("duration_outlier_sigma", &VC::duration_outlier_sigma, 1, 6,
           "spreads from the expected duration at which a trip's duration is an outlier"),
    number("headway_outlier_sigma", &VC::headway_outlier_sigma, 1, 6,
           "spreads from the median at which a route's mean headway is an outlier"),
    count("service_day_start_hour", &VC::service_day_start_hour, 0, 6,
          "hour at which the service day starts; 0 leaves times as they are"),
    count("max_calendar_future_years", &VC::max_calendar_future_years, 1, 50,
          "years ahead of today that a calendar may reach (CAL_023)"),
};

// The configuration keys that are not numbers or counts, in declared order, with what help() says of them.
struct OtherKey {
  std::string_view key;
  std::string_view type;
  // Shown by the help as it stands and used nowhere else, unlike the numeric defaults, which the
  // help takes from a ValidationConfig. A changed default has to be changed here as well.
  std::string_view default_value;
  std::string_view meaning;
};

// An entry here makes a key known and documented, no more. Reading its value needs its own step in
// parse_config_json; without one the key would be accepted and its value dropped silently.
constexpr OtherKey kOtherKeys[] = {
    {"source_url", "str or null", "null", "where the feed was fetched from (ARC_028); trimmed, and blank is null"},
    {"stop_name_best_practices", "bool", "false", "true switches the stop-name checks STP_040 and STP_041 on"},
    {"rural_route_ids", "list of str", "[]", "route_ids exempt from the long-headway check OPR_001"},
    {"calendar_override_rules", "list of rules", "[]",
     "expected service replacements (OPR_021, OPR_022, OPR_023); each rule is an\n"
     "object of the five members below, or an array of their five values in that\n"
     "order:\n"
     "  route_id              str, not empty: the route the rule is about\n"
     "  base_service_ids      list of str, not empty: the services replaced\n"
     "  override_service_ids  list of str, not empty: the services replacing them\n"
     "  start_date, end_date  integers YYYYMMDD, real dates from 2000 to 2099,\n"
     "                        start_date not after end_date"},
    {"gtfs_jp_profile", "str", "\"auto\"",
     "the profile of the GTFS-JP rules: \"auto\", \"v3\" or \"v4\" (or {\"v3\": null})"},
    {"disabled_rule_ids", "list of str", "[]",
     "rule ids whose findings are left out of the report; entries are trimmed and\n"
     "must not be blank. An id that names no rule, or a SPEC rule, is not refused\n"
     "here: the call returns {\"Fatal\": {\"code\": \"InvalidInput\", ...}}"},
    {"disabled_rule_ids_gtfs_jp", "list of str", "[]", "the same, applied only to GTFS-JP feeds"},
};

// Runs at compile time for the assertion below. Entries made by fixed() do not count.
constexpr std::size_t settable_key_count() {
  std::size_t n = std::size(kOtherKeys);
  for (const NumericField& f : kNumericFields) n += f.settable ? 1 : 0;
  return n;
}
// 32 settable numbers and counts plus the 7 other keys. Adding or removing a key stops the build
// here until this number is changed too.
static_assert(settable_key_count() == 39);

// Names are compared byte for byte, so a key in another letter case is unknown.
bool is_settable_key(std::string_view name) {
  for (const NumericField& f : kNumericFields) {
    if (f.settable && f.key == name) return true;
  }
  for (const OtherKey& k : kOtherKeys) {
    if (k.key == name) return true;
  }
  return false;
}

using Members = std::map<std::string_view, const Value*>;

// An object's members in ascending byte order of their names.
Members sorted_members(const Value& object) {
  // The map holds views and pointers, not copies, so the object has to outlive it. emplace keeps
  // the entry already there, so of two members with one name the first would count.
  Members out;
  for (const json::Member& m : object.members()) out.emplace(m.name, &m.value);
  return out;
}

// `expected` goes into the text as given, so callers pass a whole phrase such as "a sequence" or
// "u32".
std::string invalid_type(const Value& v, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", json::describe(v), expected);
}

// A JSON array of strings, or the reason it is not one.
std::variant<std::vector<std::string>, std::string> read_string_list(const Value& v) {
  // The string alternative of the result always means failure, which is why callers test for it
  // first.
  if (!v.is_array()) return invalid_type(v, "a sequence");
  std::vector<std::string> out;
  out.reserve(v.items().size());
  for (const Value& item : v.items()) {
    // The first item that is not a string ends the reading, and the items before it are dropped
    // with `out`.
    if (!item.is_string()) return invalid_type(item, "a string");
    out.push_back(item.as_string());
  }
  return out;
}

// The result is the reason for a failure, so an empty optional means success and only then is
// `out` written. Just the integer type is checked here: 20240230 passes and is refused later by
// check_calendar_override_rule.
std::optional<std::string> read_date(const Value& v, std::uint32_t& out) {
  if (v.kind() == Kind::Unsigned) {
    // Has to come before the cast, which would wrap: 4294967297 would turn into 1.
    if (v.as_unsigned() > std::numeric_limits<std::uint32_t>::max()) {
      return fmt::format("invalid value: integer `{}`, expected u32", v.as_unsigned());
    }
    out = static_cast<std::uint32_t>(v.as_unsigned());
    return std::nullopt;
  }
  // An integer held as signed is refused whatever its value, and the message quotes the number
  // instead of naming its type.
  if (v.kind() == Kind::Signed) return fmt::format("invalid value: integer `{}`, expected u32", v.as_signed());
  return invalid_type(v, "u32");
}

// Fields of a calendar override rule in declared order, which is also the order of the array form.
constexpr std::array<std::string_view, 5> kRuleFields = {"route_id", "base_service_ids", "override_service_ids",
                                                         "start_date", "end_date"};

// `field` is an index into kRuleFields, and the cases below follow that order; reordering one
// without the other would put values into the wrong members. Returns the reason for a failure, or
// nothing once the value is stored.
std::optional<std::string> read_rule_field(std::size_t field, const Value& v, CalendarOverrideRule& rule) {
  // `out` is assigned only after the whole list has been read, so a bad item leaves it as it was.
  auto read_list = [&](std::vector<std::string>& out) -> std::optional<std::string> {
    auto list = read_string_list(v);
    if (auto* reason = std::get_if<std::string>(&list)) return *reason;
    out = std::move(std::get<std::vector<std::string>>(list));
    return std::nullopt;
  };
  switch (field) {
    case 0:
      if (!v.is_string()) return invalid_type(v, "a string");
      rule.route_id = v.as_string();
      return std::nullopt;
    case 1: return read_list(rule.base_service_ids);
    case 2: return read_list(rule.override_service_ids);
    case 3: return read_date(v, rule.start_date);
    // Stands for index 4, end_date. Both callers keep the index below 5, so nothing else arrives
    // here.
    default: return read_date(v, rule.end_date);
  }
}

// One element of calendar_override_rules, as an object or as a five-element array; or the reason it is neither.
std::variant<CalendarOverrideRule, std::string> read_calendar_override_rule(const Value& v) {
  CalendarOverrideRule rule;
  if (v.is_object()) {
    // Records which fields were present. The rule alone could not tell a missing route_id from one
    // given as "", and the two are reported differently.
    std::array<bool, 5> seen{};
    // Going by name rather than by position in the text makes the reported problem independent of
    // how the members were written: with a bad route_id and a bad end_date, end_date is the one
    // named.
    for (const auto& [name, value] : sorted_members(v)) {
      auto field = std::find(kRuleFields.begin(), kRuleFields.end(), name);
      // Unknown members of a rule are skipped, whereas unknown keys at the top level are refused.
      if (field == kRuleFields.end()) continue;
      const auto index = static_cast<std::size_t>(field - kRuleFields.begin());
      if (auto reason = read_rule_field(index, *value, rule)) return *reason;
      seen[index] = true;
    }
    // Runs after every present field has been read, so a value of the wrong type is reported
    // before a missing field. Missing ones are looked for in declared order, and the first is
    // named.
    for (std::size_t i = 0; i < kRuleFields.size(); ++i) {
      if (!seen[i]) return fmt::format("missing field `{}`", kRuleFields[i]);
    }
    return rule;
  }
  if (v.is_array()) {
    const auto& items = v.items();
    // Elements are read before the length is judged. A two-element array with a number as route_id
    // is refused for that number; with two good elements it is refused for its length of 2.
    // Elements past the fifth are never read, they only make the array too long.
    for (std::size_t i = 0; i < std::min(items.size(), kRuleFields.size()); ++i) {
      if (auto reason = read_rule_field(i, items[i], rule)) return *reason;
    }
    if (items.size() < kRuleFields.size()) {
      return fmt::format("invalid length {}, expected struct CalendarOverrideRule with 5 elements", items.size());
    }
    if (items.size() > kRuleFields.size()) {
      return fmt::format("invalid length {}, expected fewer elements in array", items.size());
    }
    return rule;
  }
  return invalid_type(v, "struct CalendarOverrideRule");
}

// The reason a gtfs_jp_profile value selects no profile, or the profile.
std::variant<GtfsJpProfile, std::string> read_profile(const Value& v) {
  // Shared by the string form and the object form, so both accept the same names, in lower case
  // only.
  auto by_name = [](std::string_view name) -> std::variant<GtfsJpProfile, std::string> {
    if (name == "auto") return GtfsJpProfile::Auto;
    if (name == "v3") return GtfsJpProfile::V3;
    if (name == "v4") return GtfsJpProfile::V4;
    return fmt::format("unknown variant `{}`, expected one of `auto`, `v3`, `v4`", name);
  };
  if (v.is_string()) return by_name(v.as_string());
  if (v.is_object()) {
    // Exactly one member is required, so front() below always has an element to give.
    if (v.members().size() != 1) return std::string("invalid value: map, expected map with a single key");
    const json::Member& only = v.members().front();
    auto selected = by_name(only.name);
    if (std::holds_alternative<std::string>(selected)) return selected;
    // The name is judged before the value: {"v4": null} selects V4, {"v4": 1} is refused for its
    // value, and {"v9": 1} for its name.
    if (!only.value.is_null()) return invalid_type(only.value, "unit");
    return selected;
  }
  return invalid_type(v, "string or map");
}

// The separator goes between parts only, and an empty list gives an empty text.
std::string join(const std::vector<std::string_view>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

using Problem = ConfigProblem::Kind;

// The reason travels in `value`, the field that other kinds use for the offending value.
ConfigProblem list_unreadable(std::string_view key, std::string reason) {
  return {.kind = Problem::ListUnreadable, .key = std::string(key), .value = std::move(reason)};
}

// `value` carries the limit, not the length that was found.
ConfigProblem list_too_long(std::string_view key) {
  return {.kind = Problem::ListTooLong, .key = std::string(key), .value = std::to_string(kListLimit)};
}

// The size limits, once every key has been read.
std::optional<ConfigProblem> check_sizes(const ValidationConfig& c) {
  // The first list over the limit, in this order, is the one reported.
  if (c.rural_route_ids.size() > kListLimit) return list_too_long("rural_route_ids");
  if (c.calendar_override_rules.size() > kListLimit) return list_too_long("calendar_override_rules");
  // When read from JSON, this list and the next have already been trimmed and freed of repeats, so
  // 100001 copies of one id count as a single entry.
  if (c.disabled_rule_ids.size() > kListLimit) return list_too_long("disabled_rule_ids");
  if (c.disabled_rule_ids_gtfs_jp.size() > kListLimit) return list_too_long("disabled_rule_ids_gtfs_jp");
  std::uint64_t bytes = 0;
  auto add = [&](const std::vector<std::string>& list) {
    for (const std::string& s : list) bytes += s.size();
  };
  add(c.rural_route_ids);
  add(c.disabled_rule_ids);
  add(c.disabled_rule_ids_gtfs_jp);
  for (const CalendarOverrideRule& r : c.calendar_override_rules) {
    bytes += r.route_id.size();
    add(r.base_service_ids);
    add(r.override_service_ids);
  }
  // Checked before the service lists of the single rules, so a rule with 100001 ids of 42 bytes
  // (4200042 bytes) is reported here and not as a list too long.
  if (bytes > kIdentifierBytesLimit) {
    return ConfigProblem{.kind = Problem::IdentifiersTooLong, .value = std::to_string(kIdentifierBytesLimit)};
  }
  // `index` gives the position of the first rule with a service list over the limit; the problem
  // does not say which of its two lists it was.
  for (std::size_t i = 0; i < c.calendar_override_rules.size(); ++i) {
    const CalendarOverrideRule& r = c.calendar_override_rules[i];
    if (r.base_service_ids.size() > kListLimit || r.override_service_ids.size() > kListLimit) {
      return ConfigProblem{.kind = Problem::OverrideServicesTooLong, .value = std::to_string(kListLimit), .index = i};
    }
  }
  return std::nullopt;
}

}  // namespace

bool check_yyyymmdd(std::uint32_t v) {
  // Keeps the year within 2000 to 2099 before the number is taken apart.
  if (v < 20000000 || v > 20999999) return false;
  // 20240229 gives year 2024, month 202402 % 100 = 2 and day 29.
  const std::uint32_t year = v / 10000, month = (v / 100) % 100, day = v % 100;
  // The month has to be proven 1 to 12 here, because it indexes kDays below.
  if (month < 1 || month > 12 || day < 1) return false;
  static constexpr std::uint32_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // February has 29 days in a leap year: 20240229 passes, while 20230229 is compared with 28 and
  // fails.
  const std::uint32_t length = (month == 2 && leap) ? 29 : kDays[month - 1];
  return day <= length;
}

// `i` is the position of the rule in its list and goes only into the reported problem. The empty
// fields are looked for first, then each date by itself, and the order of the dates last.
std::optional<ConfigProblem> check_calendar_override_rule(std::size_t i, const CalendarOverrideRule& rule) {
  auto empty = [&](const char* field) {
    return ConfigProblem{.kind = Problem::OverrideFieldEmpty, .key = field, .index = i};
  };
  // Only a text of no bytes counts as empty; nothing is trimmed first.
  if (rule.route_id.empty()) return empty("route_id");
  if (rule.base_service_ids.empty()) return empty("base_service_ids");
  if (rule.override_service_ids.empty()) return empty("override_service_ids");
  for (auto [name, date] : {std::pair{"start_date", rule.start_date}, std::pair{"end_date", rule.end_date}}) {
    if (!check_yyyymmdd(date)) {
      return ConfigProblem{
          .kind = Problem::OverrideDateInvalid, .key = name, .value = std::to_string(date), .index = i};
    }
  }
  // Year, month and day stand from the highest digits down, so comparing the integers compares the
  // dates. Equal dates pass and make a rule of one day.
  if (rule.start_date > rule.end_date) {
    return ConfigProblem{.kind = Problem::OverrideDatesReversed,
                         .index = i,
                         .lowest = std::to_string(rule.start_date),
                         .highest = std::to_string(rule.end_date)};
  }
  return std::nullopt;
}

std::string config_keys_help() {
  // The defaults shown are those of a freshly made ValidationConfig, not the ones a caller hands
  // to parse_config_json.
  const ValidationConfig defaults;
  std::string out;
  auto meaning = [&](std::string_view text) {
    // Writes each line of `text` behind six spaces. "ab\ncd" has 5 bytes: the first round ends at
    // 2 and the second starts at 3 and ends at 5, which sets `from` to 6 and stops the loop. With
    // '<=' an empty text still gives one line.
    for (std::size_t from = 0; from <= text.size();) {
      // find gives npos, the largest size_t, when no line feed is left, and min turns that into
      // the end of the text.
      const std::size_t end = std::min(text.find('\n', from), text.size());
      out += "      ";
      out += text.substr(from, end - from);
      out += '\n';
      from = end + 1;
    }
  };
  for (const NumericField& f : kNumericFields) {
    if (!f.settable) continue;
    if (f.number) {
      out += fmt::format("  {} (number, default {}, {} to {})\n", f.key, json::format_plain(defaults.*f.number),
                         json::format_plain(f.lowest), json::format_plain(f.highest));
    } else {
      // Every count in the table has whole, non-negative bounds, so the casts drop nothing.
      out += fmt::format("  {} (integer, default {}, {} to {})\n", f.key, defaults.*f.count,
                         static_cast<std::uint32_t>(f.lowest), static_cast<std::uint32_t>(f.highest));
    }
    meaning(f.meaning);
  }
  for (const OtherKey& k : kOtherKeys) {
    out += fmt::format("  {} ({}, default {})\n", k.key, k.type, k.default_value);
    meaning(k.meaning);
  }
  // The last sentence ends without a line feed, unlike the lines before it.
  out += fmt::format("A list holds at most {} entries, and the ids of all lists together at most {} bytes.", kListLimit,
                     kIdentifierBytesLimit);
  return out;
}

// Stops at the first value out of range, in table order. Fields that JSON cannot set are checked
// as well.
std::optional<ConfigProblem> check_config_ranges(const ValidationConfig& config) {
  for (const NumericField& f : kNumericFields) {
    if (f.number) {
      const double v = config.*f.number;
      // Negating the in-range test also refuses NaN, for which both comparisons are false; testing
      // v < lowest || v > highest would let it through.
      if (!(v >= f.lowest && v <= f.highest)) {
        return ConfigProblem{.kind = Problem::OutOfRange,
                             .key = std::string(f.key),
                             .value = json::format_plain(v),
                             .lowest = json::format_plain(f.lowest),
                             .highest = json::format_plain(f.highest)};
      }
    } else {
      const std::uint32_t v = config.*f.count;
      // `v` is converted to double for the comparison, so no bound is cut down to an integer.
      if (v < f.lowest || v > f.highest) {
        return ConfigProblem{.kind = Problem::OutOfRange,
                             .key = std::string(f.key),
                             .value = std::to_string(v),
                             .lowest = std::to_string(static_cast<std::uint32_t>(f.lowest)),
                             .highest = std::to_string(static_cast<std::uint32_t>(f.highest))};
      }
    }
  }
  return std::nullopt;
}

std::variant<ValidationConfig, ConfigProblem> parse_config_json(const ValidationConfig& defaults,
                                                                std::string_view text) {
  auto parsed = json::parse(text);
  if (auto* error = std::get_if<std::string>(&parsed))
    return ConfigProblem{.kind = Problem::JsonSyntax, .value = *error};
  // The document stays inside `parsed`. `members` and every Value pointer below refer into it, so
  // `parsed` must not be moved or reassigned before the function returns.
  const json::Document& doc = std::get<json::Document>(parsed);
  if (!doc.root.is_object()) {
    // An array is refused at its opening bracket, a scalar once it has been read.
    const std::size_t at = doc.root.is_array() ? doc.root_begin : doc.root_end;
    return ConfigProblem{.kind = Problem::JsonSyntax,
                         .value = fmt::format("invalid type: {}, expected a map at {}", json::describe(doc.root),
                                              json::position_text(text, at))};
  }
  const Members members = sorted_members(doc.root);

  // Unknown keys first, so that a misspelt key is never reported as a wrong value.
  std::vector<std::string_view> unknown;
  // `members` is sorted, so the unknown names are listed in byte order. Keys that exist but are
  // not settable, such as max_file_rows, end up here too.
  for (const auto& [name, value] : members) {
    if (!is_settable_key(name)) unknown.push_back(name);
  }
  if (!unknown.empty()) return ConfigProblem{.kind = Problem::UnknownKeys, .value = join(unknown, ", ")};

  // A null pointer means that the key is absent and the default stays. A JSON null is a value like
  // any other: source_url takes it, and the other keys refuse it for its type.
  auto get = [&](std::string_view key) -> const Value* {
    auto it = members.find(key);
    return it == members.end() ? nullptr : it->second;
  };
  // The reads below write into this copy, so a problem found halfway leaves the caller's defaults
  // untouched.
  ValidationConfig config = defaults;

  if (const Value* v = get("stop_name_best_practices")) {
    if (!v->is_bool()) {
      return ConfigProblem{.kind = Problem::NotBool, .key = "stop_name_best_practices", .value = json::to_compact(*v)};
    }
    config.stop_name_best_practices = v->as_bool();
  }

  if (const Value* v = get("source_url")) {
    if (v->is_string()) {
      std::string_view trimmed = trim_white_space(v->as_string());
      // A blank text removes the URL, even one that came with the defaults.
      if (trimmed.empty()) config.source_url.reset();
      else config.source_url = std::string(trimmed);
    } else if (v->is_null()) {
      config.source_url.reset();
    } else {
      return ConfigProblem{.kind = Problem::NotStringOrNull, .key = "source_url", .value = json::to_compact(*v)};
    }
  }

  if (const Value* v = get("gtfs_jp_profile")) {
    auto profile = read_profile(*v);
    if (auto* reason = std::get_if<std::string>(&profile)) {
      return ConfigProblem{.kind = Problem::ProfileUnreadable, .key = "gtfs_jp_profile", .value = *reason};
    }
    config.gtfs_jp_profile = std::get<GtfsJpProfile>(profile);
  }

  // Only the type and the 32-bit limit are checked in this loop. A max_speed_bus_kmh of 500 is
  // stored here and refused by check_config_ranges at the end, so a problem in any list is
  // reported before it.
  for (const NumericField& f : kNumericFields) {
    if (!f.settable) continue;
    const Value* v = get(f.key);
    if (!v) continue;
    if (f.number) {
      if (!v->is_number()) {
        return ConfigProblem{.kind = Problem::NotF64, .key = std::string(f.key), .value = json::to_compact(*v)};
      }
      config.*f.number = v->to_double();
      continue;
    }
    if (v->kind() != Kind::Unsigned) {
      return ConfigProblem{.kind = Problem::NotU32, .key = std::string(f.key), .value = json::to_compact(*v)};
    }
    // Without this the cast could wrap into the allowed range: 4294967326 would become 30, a valid
    // min_transfer_time_sec.
    if (v->as_unsigned() > std::numeric_limits<std::uint32_t>::max()) {
      return ConfigProblem{
          .kind = Problem::AboveU32, .key = std::string(f.key), .value = std::to_string(v->as_unsigned())};
    }
    config.*f.count = static_cast<std::uint32_t>(v->as_unsigned());
  }

  // A given list replaces the default one and is not added to it. These ids are kept as written,
  // with no trimming, sorting or removal of repeats.
  if (const Value* v = get("rural_route_ids")) {
    auto list = read_string_list(*v);
    if (auto* reason = std::get_if<std::string>(&list)) return list_unreadable("rural_route_ids", *reason);
    config.rural_route_ids = std::move(std::get<std::vector<std::string>>(list));
  }

  if (const Value* v = get("calendar_override_rules")) {
    if (!v->is_array()) return list_unreadable("calendar_override_rules", invalid_type(*v, "a sequence"));
    std::vector<CalendarOverrideRule> rules;
    rules.reserve(v->items().size());
    // Every rule is read before any is checked, so a wrong type in the last rule is reported ahead
    // of an empty field in the first.
    for (const Value& item : v->items()) {
      auto rule = read_calendar_override_rule(item);
      if (auto* reason = std::get_if<std::string>(&rule)) return list_unreadable("calendar_override_rules", *reason);
      rules.push_back(std::move(std::get<CalendarOverrideRule>(rule)));
    }
    for (std::size_t i = 0; i < rules.size(); ++i) {
      if (auto message = check_calendar_override_rule(i, rules[i])) return *message;
    }
    config.calendar_override_rules = std::move(rules);
  }

  // Both lists go through the same steps; the pair ties each key to the member it fills.
  for (auto [key, field] : {std::pair{std::string_view("disabled_rule_ids"), &VC::disabled_rule_ids},
                            std::pair{std::string_view("disabled_rule_ids_gtfs_jp"), &VC::disabled_rule_ids_gtfs_jp}}) {
    const Value* v = get(key);
    if (!v) continue;
    auto list = read_string_list(*v);
    if (auto* reason = std::get_if<std::string>(&list)) return list_unreadable(key, *reason);
    std::vector<std::string> ids;
    const auto& entries = std::get<std::vector<std::string>>(list);
    ids.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
      std::string_view trimmed = trim_white_space(entries[i]);
      // The entries are not sorted yet, so `index` is the position in the list as the user wrote
      // it.
      if (trimmed.empty()) return ConfigProblem{.kind = Problem::EmptyListEntry, .key = std::string(key), .index = i};
      ids.emplace_back(trimmed);
    }
    // unique removes only equal neighbours, so the sort has to come first. [" B ", "A", "B"] is
    // trimmed to B, A, B, sorted to A, B, B and stored as A, B.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    config.*field = std::move(ids);
  }

  // Looks at the finished configuration, so lists taken over from the defaults are held to the
  // limits as well.
  if (auto message = check_sizes(config)) return *message;
  // Comes last, so with both a list too long and a number out of range the list is reported.
  if (auto message = check_config_ranges(config)) return *message;
  return config;
}

}  // namespace quellard
