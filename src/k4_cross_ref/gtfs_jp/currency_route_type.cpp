// JPN_026: fares in a currency other than yen; JPN_027: non-bus routes under the v3 bus profile. One aggregate
// notice per offending value, with a count and three examples.
#include <map>

#include <fmt/format.h>
#include "core/entity_place.hpp"

#include "k2_file_validation/common/code_tables.hpp"
#include "k4_cross_ref/gtfs_jp/gtfs_jp.hpp"

namespace quellard::k4::gtfs_jp {

namespace {

// Collects the records whose value breaks the profile into one group per distinct value, then
// raises one notice per group. Both checks share this accumulator and the detail writer, and
// differ in the column they read and the value they accept. The ordered maps make notices ascend
// by currency code or route type. Ids are kept as views, so groups must not outlive the feed
// records.
struct Group {
  std::uint64_t count = 0;
  std::vector<std::string_view> examples;
  std::uint64_t first_line = 0;

  void add(std::string_view id, std::uint64_t line) {
    // Must run before the increment, since a zero count is what marks the first record.
    if (count == 0) first_line = line;
    ++count;
    if (examples.size() < 3) examples.push_back(id);
  }
};

void set_aggregate_details(Notice& n, const JpRun& run, const Group& g, const std::string& examples) {
  n.set_detail("message_variant", "aggregate");
  n.set_detail("jp_profile", std::string(run.profile_name));
  n.set_detail("affected_records", std::to_string(g.count));
  n.set_detail("example_record_ids", examples);
}

}  // namespace

void check_fare_currency(JpRun& run) {
  std::map<std::string_view, Group> groups;
  for (const k2::FareAttributeRecord& fare : run.feed.fare_attributes) {
    // Unknown codes are fare_attributes.txt's own findings.
    if (!k2::common::currency_minor_units(fare.currency_type) || fare.currency_type == "JPY") continue;
    // A group is created only together with its first record, so front() below always finds an
    // example.
    groups[fare.currency_type].add(fare.fare_id, fare.line);
  }
  for (const auto& [currency, g] : groups) {
    const std::string examples = fmt::format("{}", fmt::join(g.examples, ", "));
    const std::string count = std::to_string(g.count);
    Notice* n = raise_at(
        run.family.findings,
        {.type = EntityType::Fare, .id = g.examples.front(), .file = "fare_attributes.txt", .line = g.first_line},
        {.rule = "JPN_026",
         .field = "currency_type",
         .observed = [&] { return std::string(currency); },
         .expected = "JPY",
         .args = {{"affected_records", count}, {"example_record_ids", examples}}});
    // The details can only be written once the notice exists, and raise_at may return null.
    if (n) set_aggregate_details(*n, run, g, examples);
  }
}

void check_bus_route_type(JpRun& run) {
  std::map<std::uint32_t, Group> groups;
  for (const k2::RouteRecord& route : run.feed.routes) {
    // A route without a route_type is passed over here. Types 3, 0, 2, 0 give two groups: 0 with
    // count 2, then 2 with count 1.
    if (route.route_type && *route.route_type != 3) groups[*route.route_type].add(route.route_id, route.line);
  }
  for (const auto& [route_type, g] : groups) {
    const std::string examples = fmt::format("{}", fmt::join(g.examples, ", "));
    const std::string count = std::to_string(g.count);
    Notice* n = raise_at(
        run.family.findings,
        {.type = EntityType::Route, .id = g.examples.front(), .file = "routes.txt", .line = g.first_line},
        {.rule = "JPN_027",
         .field = "route_type",
         .observed = [&] { return std::to_string(route_type); },
         .expected = "3",
         .args = {{"affected_records", count}, {"example_record_ids", examples}}});
    // The count goes out as text both in the message arguments and in the details, so both show
    // the same number.
    if (n) set_aggregate_details(*n, run, g, examples);
  }
}

}  // namespace quellard::k4::gtfs_jp
