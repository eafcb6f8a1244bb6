// routes.txt: each row's id, names, type, URL, colours and their contrast, continuous service, sort order,
// description and cEMV support; then the names that several routes share, once per group.
#include <algorithm>
#include <map>
#include <tuple>

#include <boost/unordered/unordered_flat_map.hpp>
#include <fmt/format.h>

#include "core/entity_place.hpp"
#include "core/notice_cap.hpp"
#include "core/text.hpp"
#include "i18n/turkish_values.hpp"
#include "k2_file_validation/common/cells.hpp"
#include "k2_file_validation/common/format_checks.hpp"
#include "k2_file_validation/common/k2_notice.hpp"
#include "k2_file_validation/common/row_scope.hpp"
#include "k2_file_validation/common/network_checks.hpp"
#include "k2_file_validation/common/text_case.hpp"
#include "k2_file_validation/validators.hpp"

namespace quellard::k2 {

namespace {

// The most characters a route's long name may have.
constexpr std::size_t kRouteLongNameMostCharacters = 100;
// Counted in code points, not bytes, so a name with accented letters isn't charged twice for them.
constexpr std::size_t kRouteShortNameMostCharacters = 12;

// With the extended range below, this splits the numbers three ways in validate_routes: 3 passes,
// 700 raises RTS_030, and 8 or 1800 raises RTS_004.
bool is_core_route_type(std::uint32_t v) { return v <= 7 || v == 11 || v == 12; }
bool is_extended_route_type(std::uint32_t v) { return v >= 100 && v <= 1799; }

// Exactly six ASCII hex digits: no "#", no padding.
bool is_hex_color(std::string_view text) {
  return text.size() == 6 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

// The key under which names are compared, so that case doesn't tell them apart. A missing name
// gives an empty key, which the grouping code treats as nothing to compare.
std::string name_key(const OptString& name) { return name ? common::lower_case_full(*name) : std::string(); }

OptText entity_of(const std::string& route_id) { return route_id.empty() ? OptText() : OptText(route_id); }

// The ids of a group's routes in file order, repeats kept.
template <class Entries>
std::string joined_ids(const Entries& entries) {
  std::string out;
  // A flag rather than a test for empty output: when the first id is itself empty, the separator
  // must still be written, as in ", R2".
  bool first = true;
  for (const auto& e : entries) {
    if (!first) out += ", ";
    out += e.route_id;
    first = false;
  }
  return out;
}

// Compares route names across the whole file, once every record is in place. It holds a reference
// to the records and pointers into them, so the vector must not grow, be reordered or be destroyed
// while an object of this class is in use.
class NameGroupChecks {
 public:
  NameGroupChecks(const std::vector<RouteRecord>& records, NoticeSink& findings)
      : records_(records), findings_(findings) {
    first_record_.reserve(records.size());
    for (const RouteRecord& r : records) first_record_.try_emplace(r.route_id, &r);
  }

  void run() {
    duplicate_names();
    shared_names(&RouteRecord::route_short_name, &RouteRecord::route_long_name, "RTS_026", "route_short_name");
    shared_names(&RouteRecord::route_long_name, &RouteRecord::route_short_name, "RTS_027", "route_long_name");
  }

 private:
  struct Member {
    std::string route_id;
    std::uint64_t line;
  };
  // Short name key, long name key, route_type, agency key: ordered as the groups are reported.
  using RouteNameKey = std::tuple<std::string, std::string, OptU32, std::string>;

  // The lookup relies on the id coming from records_, as each group member's does; at() throws for
  // an unknown one.
  const RouteRecord& first_with(const std::string& route_id) const { return *first_record_.at(route_id); }

  // A group names its first route even when that id is empty: the group is of routes, not of rows. Past the cap
  // its name and message are not built; a feed has few such groups, so their id lists are.
  template <class Name>
  void emit(std::string_view rule, const std::string& first_id, std::uint64_t line, std::string_view field, Name&& name,
            std::string routes) {
    Notice* n = raise_at(findings_, {.type = EntityType::Route, .id = first_id, .line = line},
                         {.rule = rule, .field = field, .observed = name, .args = {{"routes", routes}}});
    // The id list is moved only here, after raise_at has had it for the arguments.
    if (n) n->set_detail("conflicting_routes", std::move(routes));
  }

  // Groups routes that agree on both names, route_type and agency. Two routes "5" / "Harbour" of
  // type 3 under one agency form a group; if one of them had type 0, they would not. The ordered
  // map makes the order of the findings follow the keys.
  void duplicate_names() {
    std::map<RouteNameKey, std::vector<Member>> groups;
    for (const RouteRecord& r : records_) {
      std::string short_key = name_key(r.route_short_name), long_key = name_key(r.route_long_name);
      // A route with neither name would otherwise be grouped with every other nameless route of
      // its type and agency.
      if (short_key.empty() && long_key.empty()) continue;
      // The record keeps agency_id with its padding, so it is trimmed here for "A1 " and "A1" to
      // count as one agency. No agency becomes an empty key.
      std::string agency(r.agency_id ? trim_white_space(*r.agency_id) : std::string_view());
      groups[RouteNameKey(std::move(short_key), std::move(long_key), r.route_type, std::move(agency))].push_back(
          {r.route_id, r.line});
    }
    for (const auto& [key, members] : groups) {
      if (members.size() < 2) continue;
      // Members were added in record order, so the front one is the earliest route of the group.
      const std::string& first_id = members.front().route_id;
      // Shows the name as the record has it, not the lower-cased key: both parts joined by a dash,
      // or the one that is there.
      auto name = [&] {
        const RouteRecord& shown = first_with(first_id);
        if (shown.route_short_name && shown.route_long_name) {
          return *shown.route_short_name + " — " + *shown.route_long_name;
        }
        return shown.route_short_name.value_or(shown.route_long_name.value_or(std::string()));
      };
      emit("RTS_019", first_id, members.front().line, "route_long_name", name, joined_ids(members));
    }
  }

  // Groups routes by one name alone. The member pointers choose which name is the key and which
  // goes along in the entry for collect_duplicate_groups; run() calls this twice with the two
  // swapped.
  void shared_names(OptString RouteRecord::*name_field, OptString RouteRecord::*other_field, std::string_view rule,
                    std::string_view field) {
    common::NameGroupMap map;
    for (const RouteRecord& r : records_) {
      std::string key = name_key(r.*name_field);
      if (key.empty()) continue;
      map[std::move(key)].push_back({r.route_id, name_key(r.*other_field), r.line});
    }
    // The map is given up to the drain, which then hands out the groups one at a time until none
    // is left.
    common::NameGroupDrain drain(std::move(map));
    std::vector<common::DuplicateNameGroup> kept;
    while (auto group = common::collect_duplicate_groups(drain)) kept.push_back(std::move(*group));
    // Sorting by key fixes the order of the findings, whatever order the drain yields the groups
    // in.
    std::sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    for (const common::DuplicateNameGroup& g : kept) {
      const common::NameGroupEntry& first = g.entries.front();
      auto name = [&] { return (first_with(first.route_id).*name_field).value_or(std::string()); };
      emit(rule, first.route_id, first.line, field, name, joined_ids(g.entries));
    }
  }

  const std::vector<RouteRecord>& records_;
  NoticeSink& findings_;
  // The keys are views of the route_id strings inside records_, so they last only as long as those
  // records stay unchanged.
  boost::unordered_flat_map<std::string_view, const RouteRecord*> first_record_;
};

}  // namespace

// Works in two stages that share one sink. The loop checks each row alone and keeps its record
// even when it has findings; NameGroupChecks then compares the names of all the records, which it
// can do only when the list is complete.
ValidatedFile<RouteRecord> validate_routes(const TableRef& table) {
  using namespace common;
  ValidatedFile<RouteRecord> out;
  out.records.reserve(table->rows.size());
  const std::string& file = table->name;
  NoticeSink findings(kK2Findings, out.notices, file);

  for_each_data_row(table, [&](RowMap row, std::uint64_t line) {
    RouteRecord r;
    r.route_id = raw_cell(row, "route_id");
    const OptText label = entity_of(r.route_id);
    const RowScope at(findings, EntityType::Route, label, row, line);

    // Unlike route_type, a missing route_id column leaves every row without its id, so each row says so.
    if (trim_white_space(r.route_id).empty()) {
      at.naming(std::nullopt).add({.rule = "RTS_031", .field = "route_id", .observed = std::string()});
    }

    // Stored untrimmed; duplicate_names trims its own copy for comparing.
    r.agency_id = raw_if_filled(row, "agency_id");
    r.route_short_name = trimmed_if_filled(row, "route_short_name");
    r.route_long_name = trimmed_if_filled(row, "route_long_name");

    if (!r.route_short_name && !r.route_long_name) {
      at.add({.rule = "RTS_003", .field = "route_short_name|route_long_name"});
    } else {
      if (r.route_short_name) {
        // At most one length finding per short name. Over 12 characters raises RTS_010; 7 to 12
        // raises RTS_021, and only when there is no long name. So "Harbour" alone is reported, but
        // not beside a long name.
        const std::string n = std::to_string(code_point_count(*r.route_short_name));
        if (code_point_count(*r.route_short_name) > kRouteShortNameMostCharacters) {
          const std::string most = std::to_string(kRouteShortNameMostCharacters);
          at.add({.rule = "RTS_010",
                  .field = "route_short_name",
                  .observed = n,
                  .expected = "≤" + most,
                  .args = {{"most", most}}});
        } else if (code_point_count(*r.route_short_name) > 6 && !r.route_long_name) {
          at.add(
              {.rule = "RTS_021", .field = "route_short_name", .observed = n, .expected = std::string("≤6 (Google)")});
        }
      }
      if (r.route_long_name && code_point_count(*r.route_long_name) > kRouteLongNameMostCharacters) {
        const std::string n = std::to_string(code_point_count(*r.route_long_name));
        const std::string most = std::to_string(kRouteLongNameMostCharacters);
        at.add({.rule = "RTS_011",
                .field = "route_long_name",
                .observed = n,
                .expected = "≤" + most,
                .args = {{"most", most}}});
      }
    }

    FieldParse<std::uint32_t> type = parse_u32_field(row, "route_type");
    if (type.is_error()) {
      add_unreadable(at, row, "RTS_004", "route_type", type);
    }
    // An empty cell is reported, while a missing column is passed over here without a finding on
    // each row.
    if (type.is_none()) {
      if (row.contains("route_type")) {
        at.add({.rule = "RTS_004.missing", .field = "route_type", .observed = std::string()});
      }
    } else if (type.has_value()) {
      const std::uint32_t v = type.value();
      if (is_extended_route_type(v)) {
        at.add({.rule = "RTS_030",
                .field = "route_type",
                .observed = [&] { return std::to_string(v); },
                .expected = std::string("0-7,11,12")});
      } else if (!is_core_route_type(v)) {
        at.add({.rule = "RTS_004",
                .field = "route_type",
                .observed = [&] { return std::to_string(v); },
                .expected = std::string("0-7,11,12")});
      }
    }
    // A number outside the known types is reported but still stored, so it also counts in the key
    // of duplicate_names.
    r.route_type = type.get();

    r.route_url = checked_text(at, row, "RTS_005", "route_url", is_valid_http_url);
    r.route_color = checked_text(at, row, "RTS_006", "route_color", is_hex_color, "6 haneli hex");
    r.route_text_color = checked_text(at, row, "RTS_007", "route_text_color", is_hex_color, "6 haneli hex");
    // The contrast is judged on the kept colours, so a padded colour is compared as its unpadded form would be.
    const bool color_ok = r.route_color && is_hex_color(*r.route_color);
    const bool text_color_ok = r.route_text_color && is_hex_color(*r.route_text_color);
    if (color_ok && text_color_ok) {
      // Both colours have passed is_hex_color before these results are dereferenced.
      const double l1 = *parse_hex_color(*r.route_color), l2 = *parse_hex_color(*r.route_text_color);
      // The larger value goes on top, so swapping the two colours changes nothing. Values of 1.0
      // and 0.0 give 1.05 / 0.05 = 21, and equal ones give 1. The test uses the unrounded ratio;
      // two decimals are only for display.
      const double ratio = (std::max(l1, l2) + 0.05) / (std::min(l1, l2) + 0.05);
      if (ratio < 3.0) {
        const std::string shown = fmt::format("{:.2f}", ratio);
        at.add({.rule = "RTS_008", .field = "route_text_color", .observed = shown, .expected = std::string(">= 3.0")});
      }
    }

    r.continuous_pickup = check_continuous_pickup_drop_off(row, findings, "RTS_013", "continuous_pickup", label, line);
    r.continuous_drop_off = check_continuous_pickup_drop_off(row, findings, "RTS_018", "continuous_drop_off", label,
                                                             line);

    FieldParse<std::uint32_t> sort_order = parse_u32_field(row, "route_sort_order");
    if (sort_order.is_error()) {
      add_unreadable(at, row, "RTS_029", "route_sort_order", sort_order, i18n::turkish::kNonNegativeInteger);
    }
    r.route_sort_order = sort_order.get();

    r.route_desc = trimmed_if_filled(row, "route_desc");
    if (r.route_desc) {
      // Compared without regard to case, so a description "HARBOUR LINE" repeats the long name
      // "Harbour Line".
      const std::string desc = lower_case_full(*r.route_desc);
      const bool long_match = r.route_long_name && lower_case_full(*r.route_long_name) == desc;
      const bool short_match = r.route_short_name && lower_case_full(*r.route_short_name) == desc;
      if (long_match || short_match) {
        // A description equal to both names yields one finding that lists both fields, not two
        // findings.
        const std::string matched = long_match && short_match ? "route_long_name, route_short_name"
                                    : long_match              ? "route_long_name"
                                                              : "route_short_name";
        // Past the cap there is no finding to take the detail: the last one listed belongs to another row.
        if (Notice* n = at.add({.rule = "RTS_023",
                                .field = "route_desc",
                                .observed = [&] { return *r.route_desc; },
                                .args = {{"matched_field", matched}}})) {
          n->set_detail("matched_field", matched);
        }
      }
    }

    r.network_id = raw_if_filled(row, "network_id");
    r.jp_office_id = raw_if_filled(row, "jp_office_id");

    r.cemv_support = check_cemv_support(at, row, "RTS_024");

    r.row = std::move(row);
    r.line = line;
    out.records.push_back(std::move(r));
  });

  // Must follow the loop: adding records later could move them and leave the pointers held by this
  // object dangling. The object is gone by the end of the statement, before out is returned.
  NameGroupChecks(out.records, findings).run();
  return out;
}

}  // namespace quellard::k2
