#pragma once
// The run's configuration and its parser.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quellard {

struct CalendarOverrideRule {
  std::string route_id;
  std::vector<std::string> base_service_ids;
  std::vector<std::string> override_service_ids;
  std::uint32_t start_date = 0;
  std::uint32_t end_date = 0;
};

enum class GtfsJpProfile : std::uint8_t { Auto = 0, V3, V4 };

struct ValidationConfig {
  double max_speed_bus_kmh = 120;
  double max_speed_tram_kmh = 100;
  double max_speed_metro_kmh = 150;
  double max_speed_rail_kmh = 300;
  double max_speed_ferry_kmh = 80;
  double max_speed_cablecar_kmh = 30;
  std::uint32_t min_transfer_time_sec = 180;
  double max_transfer_distance_m = 500;
  double max_shape_jump_km = 10;
  double max_shape_jump_km_rail = 30;
  double stop_too_close_m = 5;
  double stop_far_from_shape_m = 100;
  double stop_far_from_shape_m_rail = 200;
  double stop_far_from_parent_m = 150;
  std::uint32_t feed_expiry_warning_days = 30;
  std::uint32_t feed_info_expiry_warning_days = 7;
  std::uint32_t service_gap_days = 7;
  std::uint32_t big_gap_days = 14;
  std::uint32_t upcoming_service_days = 7;
  double max_trip_duration_hours = 24;
  double max_trip_duration_hours_rail = 48;
  std::uint32_t min_trip_duration_sec = 60;
  std::uint32_t max_headway_warning_min = 240;
  std::uint32_t max_headway_warning_min_rail = 720;
  std::uint32_t service_day_window_hours_rail = 48;
  std::uint32_t bunching_threshold_min = 2;
  double rail_stop_distance_km = 500;
  std::uint32_t max_trips_per_route = 500;
  // Fixed limits: not configuration keys, yet range-checked in this place of the order.
  std::uint32_t max_shape_points = 5000;
  std::uint32_t max_stops_per_trip = 200;
  std::uint32_t max_total_stop_times = 2000000;
  std::uint32_t max_file_rows = 1000000;
  double duration_outlier_sigma = 3.5;
  double headway_outlier_sigma = 2.5;
  std::uint32_t service_day_start_hour = 3;
  std::uint32_t max_calendar_future_years = 3;
  std::optional<std::string> source_url;
  bool stop_name_best_practices = false;
  std::vector<std::string> rural_route_ids;
  std::vector<CalendarOverrideRule> calendar_override_rules;
  GtfsJpProfile gtfs_jp_profile = GtfsJpProfile::Auto;
  std::vector<std::string> disabled_rule_ids;
  std::vector<std::string> disabled_rule_ids_gtfs_jp;
};

// Why a configuration is refused: the kind of problem and the values that name it. The caller words it
// (i18n::config_problem_text) where the call refuses the configuration.
struct ConfigProblem {
  enum class Kind : std::uint8_t {
    JsonSyntax,               // value: the parser's reason
    UnknownKeys,              // value: the keys, in byte order, joined by ", "
    NotBool,                  // key, value: what was given, as compact JSON
    NotStringOrNull,          // key, value: as NotBool
    ProfileUnreadable,        // key, value: the reason
    NotF64,                   // key, value: as NotBool
    NotU32,                   // key, value: as NotBool
    AboveU32,                 // key, value: the number given
    ListUnreadable,           // key, value: the reason
    EmptyListEntry,           // key, index
    ListTooLong,              // key, value: the most entries a list may hold
    IdentifiersTooLong,       // value: the most bytes the texts of all lists may hold
    OverrideServicesTooLong,  // index of the calendar override rule, value: the most services of a list
    OverrideFieldEmpty,       // index, key: the rule's field
    OverrideDateInvalid,      // index, key: the rule's field, value: the date given
    OverrideDatesReversed,    // index, lowest: start_date, highest: end_date
    OutOfRange,               // key, value: the number given, lowest and highest: its range
  };
  Kind kind;
  std::string key{};
  std::string value{};
  std::size_t index = 0;
  std::string lowest{};
  std::string highest{};
  friend bool operator==(const ConfigProblem&, const ConfigProblem&) = default;
};

// The configuration of `text` applied over `defaults`, or the first problem found.
std::variant<ValidationConfig, ConfigProblem> parse_config_json(const ValidationConfig& defaults,
                                                                std::string_view text);

// The problem of one calendar override rule at list position `index`, if any.
std::optional<ConfigProblem> check_calendar_override_rule(std::size_t index, const CalendarOverrideRule& rule);
// True for a real calendar date YYYYMMDD in the years 2000 to 2099.
bool check_yyyymmdd(std::uint32_t value);
// The first number or count outside its range, in declared order, if any.
std::optional<ConfigProblem> check_config_ranges(const ValidationConfig& config);

}  // namespace quellard
