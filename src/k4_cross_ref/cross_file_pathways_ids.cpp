// Cross-file checks: what the endpoints of pathways are, and the empty identifiers of the optional files.
#include <array>
#include <initializer_list>
#include <utility>

#include <fmt/format.h>

#include "core/entity_place.hpp"
#include "core/text.hpp"
#include "k2_file_validation/common/k2_notice.hpp"
#include "i18n/turkish_values.hpp"
#include "k4_cross_ref/cross_file.hpp"

namespace quellard::k4 {

namespace {

constexpr std::string_view kPathways = "pathways.txt";

// Pairs each column name with a pointer to its cell, so one loop body serves both endpoints and
// the name can go straight into the notice's field. The pointers reach into p, so the pairs must
// not outlive the record.
std::array<std::pair<std::string_view, const std::string*>, 2> endpoints_of(const k2::PathwayRecord& p) {
  return {{{"from_stop_id", &p.from_stop_id}, {"to_stop_id", &p.to_stop_id}}};
}

// An empty id becomes no id, so a finding does not carry an empty string as its entity. The view
// borrows s, which is why callers pass a field of a record that outlives the call.
std::optional<std::string_view> unless_empty(const std::string& s) {
  return s.empty() ? std::nullopt : std::optional<std::string_view>(s);
}

// Appends a finding made as K2 makes a row's findings when the row has the column and its cell is blank.
void report_empty_id(CrossFileContext& c, const k2::common::RowMap& row, std::string_view column, std::string_view rule,
                     std::optional<std::string_view> entity_id, std::string_view file, std::uint64_t line,
                     std::initializer_list<MessageArgs::Arg> args = {}) {
  // Trimming makes a cell of two spaces count as empty. A row without the column yields no cell at
  // all, which is a different case and returns without a finding.
  const auto cell = k2::common::get_field_trimmed(row, column);
  if (!cell || !cell->empty()) return;
  // The rule id doubles as the message form. The args span points into the initializer list, whose
  // array lives only until the end of the caller's full expression.
  c.family.findings.add(k2::common::kK2Findings,
                        {.rule = rule,
                         .entity_type = EntityType::Row,
                         .entity_id = copy_text(entity_id),
                         .row = &row,
                         .file = file,
                         .line = line,
                         .field = column,
                         .observed = std::string(),
                         .expected = i18n::turkish::kFilledInParentheses,
                         .form = rule,
                         .args = std::span<const MessageArgs::Arg>(args.begin(), args.size())});
}

// Appends a K4-built notice for a record that keeps no row, when `emit` holds; the rule's message names no value.
void report_empty_id_k4(CrossFileContext& c, bool emit, std::string_view rule, std::string_view file,
                        std::string_view field, std::uint64_t line) {
  // With no row to consult, the caller has to settle beforehand both that the column exists and
  // that the parsed value is blank.
  if (!emit) return;
  raise_at(c.family.findings, {.type = EntityType::Row, .file = file, .line = line},
           {.rule = rule, .field = field, .observed = std::string(), .expected = i18n::turkish::kFilledInParentheses});
}

bool blank(const std::string& s) { return trim_white_space(s).empty(); }

}  // namespace

void check_pathway_endpoints_exist(CrossFileContext& c) {
  // If stops.txt could not be read, every endpoint would look missing, so the step gives way. A
  // feed without pathways returns before that question is asked.
  if (c.feed.pathways.empty() || c.family.skips_for_unavailable("K4::xfl::pathway_endpoints", {"stops.txt"})) return;
  for (const k2::PathwayRecord& p : c.feed.pathways) {
    for (const auto& [field, id] : endpoints_of(p)) {
      // An empty endpoint names no stop, so it is not a missing reference. If from_stop_id is
      // known and to_stop_id is "X", which is not in the graph, the pathway gets one PTH_003 with
      // "X" observed; two unknown endpoints give two findings.
      if (id->empty() || c.graph.stop_ids.contains(std::string_view(*id))) continue;
      raise_at(c.family.findings, {.type = EntityType::Pathway, .id = p.pathway_id, .file = kPathways, .line = p.line},
               {.rule = field == "from_stop_id" ? "PTH_002" : "PTH_003", .field = field, .observed = *id});
    }
  }
}

// Records that keep their row go through report_empty_id, which looks at the row itself to see
// whether the column exists. The two location group files keep no row, so header flags and parsed
// fields take its place.
void check_empty_optional_ids(CrossFileContext& c) {
  const k2::FeedTables& feed = c.feed;
  for (const k2::AreaRecord& r : feed.areas) {
    report_empty_id(c, r.row, "area_id", "ARS_002", unless_empty(r.area_id), "areas.txt", r.line);
  }
  static constexpr std::array<std::string_view, 7> kDays{"monday", "tuesday",  "wednesday", "thursday",
                                                         "friday", "saturday", "sunday"};
  for (const k2::CalendarRecord& r : feed.calendar) {
    // Each blank day is a finding of its own: a row with saturday and sunday blank gives two
    // CAL_025, both under the row's service_id and told apart by the day argument.
    for (std::string_view day : kDays) {
      report_empty_id(c, r.row, day, "CAL_025", unless_empty(r.service_id), "calendar.txt", r.line,
                      {{"service", r.service_id}, {"day", day}});
    }
  }
  for (const k2::FareMediaRecord& r : feed.fare_media) {
    report_empty_id(c, r.row, "fare_media_id", "FMD_004", unless_empty(r.fare_media_id), "fare_media.txt", r.line);
  }
  for (const k2::NetworkRecord& r : feed.networks) {
    report_empty_id(c, r.row, "network_id", "NET_004", unless_empty(r.network_id), "networks.txt", r.line);
  }
  for (const k2::RiderCategoryRecord& r : feed.rider_categories) {
    report_empty_id(c, r.row, "rider_category_id", "RCT_008", unless_empty(r.rider_category_id), "rider_categories.txt",
                    r.line);
  }
  // A file that was not read has no records, so its unknown header counts as having the column.
  if (feed.location_groups_has_group_id.value_or(true)) {
    for (const k2::LocationGroupRecord& r : feed.location_groups) {
      report_empty_id_k4(c, blank(r.location_group_id), "XFL_032", "location_groups.txt", "location_group_id", r.line);
    }
  }
  // A blank parsed field cannot tell an empty cell from an absent column, so the header decides:
  // when it is known to lack the column, nothing is reported for that column.
  const bool has_group_column = feed.location_group_stops_has_group_id.value_or(true);
  const bool has_stop_column = feed.location_group_stops_has_stop_id.value_or(true);
  for (const k2::LocationGroupStopRecord& r : feed.location_group_stops) {
    if (has_group_column) {
      report_empty_id_k4(c, blank(r.location_group_id), "XFL_033", "location_group_stops.txt", "location_group_id",
                         r.line);
    }
    if (has_stop_column) {
      report_empty_id_k4(c, blank(r.stop_id), "XFL_034", "location_group_stops.txt", "stop_id", r.line);
    }
  }
  // A stop_areas row links two ids and has none of its own, hence no entity id. A row with both
  // cells blank gives SAR_003 and then SAR_004.
  for (const k2::StopAreaRecord& r : feed.stop_areas) {
    report_empty_id(c, r.row, "area_id", "SAR_003", std::nullopt, "stop_areas.txt", r.line);
    report_empty_id(c, r.row, "stop_id", "SAR_004", std::nullopt, "stop_areas.txt", r.line);
  }
  // The finding is filed under the timeframe group, since the blank cell is the service and cannot
  // name the row.
  for (const k2::TimeframeRecord& r : feed.timeframes) {
    report_empty_id(c, r.row, "service_id", "TFR_008", unless_empty(r.timeframe_group_id), "timeframes.txt", r.line);
  }
}

// Runs two separate passes, so the PTH_030 findings of all pathways come before the first PTH_026
// or PTH_031. The first pass works from the stop records alone, the second needs the graph's stop
// index.
void check_pathway_endpoint_kinds(CrossFileContext& c) {
  {
    // Boarding areas (location_type 4) name their platform in parent_station, so collecting those
    // parents gives the platforms that have boarding areas. If B has type 4 and parent P, a
    // pathway ending at P raises PTH_030. A stop without a location_type compares unequal to 4 and
    // is passed over.
    IdSet boarding_area_parents;
    for (const k2::StopRecord& s : c.feed.stops) {
      if (s.location_type != 4u) continue;
      const auto parent = k2::common::get_field_trimmed(s.row, "parent_station");
      if (parent && !parent->empty()) boarding_area_parents.insert(*parent);
    }
    if (!boarding_area_parents.empty()) {
      for (const k2::PathwayRecord& p : c.feed.pathways) {
        for (const auto& [field, id] : endpoints_of(p)) {
          if (!boarding_area_parents.contains(std::string_view(*id))) continue;
          raise_at(c.family.findings, {.type = EntityType::Row, .id = p.pathway_id, .file = kPathways, .line = p.line},
                   {.rule = "PTH_030", .field = field, .observed = *id});
        }
      }
    }
  }
  if (c.graph.stop_ids.empty()) return;
  for (const k2::PathwayRecord& p : c.feed.pathways) {
    for (const auto& [field, id] : endpoints_of(p)) {
      auto found = c.graph.stop_ids.find(std::string_view(*id));
      // Endpoints unknown to the graph are left to check_pathway_endpoints_exist.
      if (found == c.graph.stop_ids.end()) continue;
      // The index maps a stop id to its position in feed.stops, so the graph must have been built
      // from this same feed with the order of stops unchanged.
      const k2::StopRecord& stop = c.feed.stops[found->second];
      // An endpoint gets at most one of the two findings. A station raises PTH_026 whatever its
      // stop_access is; PTH_031 applies to a stop whose location_type is 0 or absent, which GTFS
      // treats alike. An absent stop_access never equals 1.
      if (stop.location_type == 1u) {
        raise_at(c.family.findings,
                 {.type = EntityType::Pathway, .id = p.pathway_id, .file = kPathways, .line = p.line},
                 {.rule = "PTH_026", .field = field, .observed = *id, .expected = "location_type 0, 2, 3 or 4"});
      } else if ((!stop.location_type || *stop.location_type == 0) && stop.stop_access == 1u) {
        raise_at(c.family.findings,
                 {.type = EntityType::Pathway, .id = p.pathway_id, .file = kPathways, .line = p.line},
                 {.rule = "PTH_031", .field = field, .observed = *id, .expected = "stop_access ≠ 1"});
      }
    }
  }
}

}  // namespace quellard::k4
