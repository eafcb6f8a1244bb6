// JPN_015 to JPN_018: ids and dates of routes_jp.txt and pattern_jp.txt, and the patterns trips refer to.
#include <algorithm>

#include <fmt/format.h>
#include "core/entity_place.hpp"

#include "core/text.hpp"
#include "i18n/turkish_values.hpp"
#include "k2_file_validation/common/typed_columns.hpp"
#include "k4_cross_ref/gtfs_jp/gtfs_jp.hpp"

namespace quellard::k4::gtfs_jp {

// Accepts only real calendar days. "20240229" passes because 2024 is a leap year, while "20230229"
// fails because February then has 28 days.
bool is_yyyymmdd_date(std::string_view text) {
  // This test comes first because number() reads fixed positions and subtracts '0' without
  // checking: it needs eight characters that are all digits.
  if (text.size() != 8 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  auto number = [&](std::size_t from, std::size_t count) {
    unsigned value = 0;
    for (std::size_t i = from; i < from + count; ++i) value = value * 10 + static_cast<unsigned>(text[i] - '0');
    return value;
  };
  const unsigned year = number(0, 4), month = number(4, 2), day = number(6, 2);
  // The month must be known to lie in 1 to 12 before it is used to index kDays.
  if (month == 0 || month > 12 || day == 0) return false;
  constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Gregorian rule: 2000 and 2024 are leap years, 1900 is not.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return day <= (month == 2 && leap ? 29u : kDays[month - 1]);
}

void check_routes_jp_ids(JpRun& run) {
  k3::IdSet routes_txt_ids;
  for (const k2::RouteRecord& route : run.feed.routes) {
    if (!route.route_id.empty()) routes_txt_ids.insert(route.route_id);
  }
  // A missing id, a repeated id and an id unknown to routes.txt are worded apart: the first two
  // through the forms here, the last by the plain JPN_015 raised below.
  const SideFileIdColumn column{.rule = "JPN_015",
                                .entity_type = EntityType::Route,
                                .file = "routes_jp.txt",
                                .field = "route_id",
                                .missing_expected = i18n::turkish::kRouteIdOfRoutes,
                                .missing_form = "JPN_015.missing",
                                .repeated_form = "JPN_015.repeated"};
  IdMap<std::uint64_t> first_lines;
  for (const k2::RoutesJpRecord& row : run.feed.routes_jp) {
    const std::string_view id = check_side_file_id(run, column, first_lines, row.route_id, row.line);
    // A missing id has been reported by the call above. A repeated id goes on, so one row can be
    // reported both as a repeat and as unknown.
    if (id.empty()) continue;
    const std::string trimmed(id);
    // The set is asked first, so skips_for_unavailable is called only for an id that was not
    // found. If it says to skip, the miss is not reported.
    if (!routes_txt_ids.contains(id) &&
        !run.family.skips_for_unavailable("K4::gtfs_jp::routes_jp_references", {"routes.txt:route_id"})) {
      raise_at(run.family.findings,
               {.type = EntityType::Route, .id = trimmed, .file = "routes_jp.txt", .line = row.line},
               {.rule = "JPN_015", .field = "route_id", .observed = trimmed});
    }
  }
}

void check_route_update_dates(JpRun& run) {
  // The record holds the date as stored; a padded valid date is still reported, marked as the padding's doing.
  auto check = [&](std::string_view file, const std::string& key, const k2::OptString& date, std::uint64_t line) {
    // An absent date is allowed. A present one is judged untrimmed, so " 20240229" fails on its
    // size of nine.
    if (!date || is_yyyymmdd_date(*date)) return;
    // Uses add() and not raise_at because the notice is needed afterwards to set
    // whitespace_derived. The result may be null, hence the test before it is written to.
    Notice* n = run.family.findings.add({.rule = "JPN_016",
                                         .entity_type = EntityType::Row,
                                         .entity_id = copy_text(key),
                                         .file = file,
                                         .line = line,
                                         .field = "route_update_date",
                                         .observed = date,
                                         .expected = "YYYYMMDD",
                                         .form = "JPN_016"});
    if (n) n->whitespace_derived = k2::common::is_padded_valid_cell("route_update_date", *date);
  };
  // The patterns go first, so their findings come before those of the routes. Both files share one
  // rule and are told apart by the file name.
  for (const k2::PatternJpRecord& row : run.feed.pattern_jp) {
    check("pattern_jp.txt", row.jp_pattern_id, row.route_update_date, row.line);
  }
  for (const k2::RoutesJpRecord& row : run.feed.routes_jp) {
    check("routes_jp.txt", row.route_id, row.route_update_date, row.line);
  }
}

void check_pattern_ids(JpRun& run) {
  const SideFileIdColumn column{.rule = "JPN_017",
                                .file = "pattern_jp.txt",
                                .field = "jp_pattern_id",
                                .missing_expected = i18n::turkish::kFilledAndUnique,
                                .missing_form = "JPN_017.missing",
                                .repeated_form = "JPN_017"};
  IdMap<std::uint64_t> first_lines;
  for (const k2::PatternJpRecord& row : run.feed.pattern_jp) {
    // The returned id is not needed, because the check ends with missing and repeated ids. The
    // reverse link, from trips to patterns, is tested in check_trip_pattern_references.
    check_side_file_id(run, column, first_lines, row.jp_pattern_id, row.line);
  }
}

// Has no early return for an empty pattern_jp.txt, unlike check_office_references: with no
// patterns, each trip that names one is reported.
void check_trip_pattern_references(JpRun& run) {
  k3::IdSet pattern_ids;
  for (const k2::PatternJpRecord& row : run.feed.pattern_jp) {
    if (!row.jp_pattern_id.empty()) pattern_ids.insert(row.jp_pattern_id);
  }
  const auto& jp_pattern_ids = run.feed.trip_lookup.jp_pattern_ids;
  for (const k2::TripRecord& trip : run.feed.trips) {
    // Index 0 and an index past the table are taken as no pattern, which also keeps the access
    // below in range.
    if (trip.jp_pattern_index == 0 || trip.jp_pattern_index >= jp_pattern_ids.size()) continue;
    const std::string& pattern = jp_pattern_ids[trip.jp_pattern_index];
    if (pattern.empty() || pattern_ids.contains(pattern)) continue;
    raise_at(run.family.findings,
             {.type = EntityType::Trip, .id = trip.trip_id, .file = "trips.txt", .line = trip.line},
             {.rule = "JPN_018", .field = "jp_pattern_id", .observed = pattern});
  }
}

}  // namespace quellard::k4::gtfs_jp
