// K4::fares_v2: the ids that fare_products, fare_leg_rules, fare_transfer_rules, stop_areas, location_group_stops
// and timeframes name, each looked up in the file that defines it, and one default rider category per product.
#include <algorithm>
#include <array>
#include <span>

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/entity_place.hpp"
#include "core/text.hpp"
#include "k4_cross_ref/fares_v2.hpp"
#include "k4_cross_ref/k4_ops.hpp"

namespace quellard::k4 {

namespace {

using OptView = std::optional<std::string_view>;
// Keeps the difference between an absent cell and one holding an empty string: the latter still
// counts as given and will be looked up. The view borrows the record's own characters, so the
// record has to outlive it.
OptView view_of(const std::optional<std::string>& s) { return s ? OptView(*s) : OptView(); }
// A text column whose empty value means "not given".
OptView unless_empty(const std::string& s) { return s.empty() ? OptView() : OptView(s); }
// The trimmed cell, none when blank: how a product's rider category and fare media read.
OptView trimmed_view(const std::optional<std::string>& s) {
  // An absent cell and one that holds only blanks both end as none, so neither is looked up later.
  // A cell reading " adult " yields "adult".
  if (!s) return std::nullopt;
  const std::string_view t = trim_white_space(*s);
  return t.empty() ? OptView() : OptView(t);
}

// A template so that the graph's differing id containers can share one lookup; a table only needs
// a contains that accepts a string_view.
template <class Table>
bool defines(const Table& table, std::string_view id) {
  return table.contains(id);
}

// One reference rule: its file and the column it tests (its message and remedy are the rule's forms, naming the
// value); the check it belongs to and the files that define the ids, without whose rows it says nothing.
struct Reference {
  std::string_view rule, file, field;
  // Several rules may share one check name, as the two area columns of fare_leg_rules do; they are
  // then skipped under the same name.
  std::string_view check;
  // Unused slots stay empty. The names must fill the array from the front, because
  // check_id_reference hands on only a leading part of it.
  std::array<std::string_view, 3> defined_in;
};

// Appends the rule's notice when the value is given and the table lacks it; `key` is entity id and scope key.
template <class Table>
void check_id_reference(const Reference& ref, OptView value, const Table& table, OptView key, std::uint64_t line,
                        FamilyNotices& family) {
  // No value means no reference, so there is nothing to look up. The callers decide what counts as
  // given by choosing view_of, unless_empty or trimmed_view.
  if (!value) return;
  // The number of non-empty names serves as the length of the span below. For {"calendar.txt",
  // "calendar_dates.txt"} the third slot is empty, so the count is 2 and the span covers just
  // those two names.
  const std::size_t files = std::count_if(ref.defined_in.begin(), ref.defined_in.end(),
                                          [](std::string_view f) { return !f.empty(); });
  // Availability is asked before the lookup: an id missing from a table whose files could not be
  // used proves nothing about the id.
  if (family.skips_for_unavailable(ref.check, std::span(ref.defined_in.data(), files)) || defines(table, *value)) {
    return;
  }
  // The observed text is given as a lambda that captures the parameter by reference, so it can be
  // called only while this function is running.
  raise_at(family.findings, {.type = EntityType::Row, .id = key, .file = ref.file, .line = line},
           {.rule = ref.rule, .field = ref.field, .observed = [&] { return std::string(*value); }});
}

constexpr Reference kFareMedia{
    "FPD_004", "fare_products.txt", "fare_media_id", "K4::fares_v2::fare_media_reference", {"fare_media.txt"}};
constexpr Reference kRiderCategory{"FPD_005",
                                   "fare_products.txt",
                                   "rider_category_id",
                                   "K4::fares_v2::rider_category_reference",
                                   {"rider_categories.txt"}};
constexpr Reference kLegProduct{
    "FLG_001", "fare_leg_rules.txt", "fare_product_id", "K4::fares_v2::fare_product_reference", {"fare_products.txt"}};
// Uses all three slots of defined_in; a fourth defining file would need a larger array in
// Reference.
constexpr Reference kLegNetwork{"FLG_002",
                                "fare_leg_rules.txt",
                                "network_id",
                                "K4::fares_v2::network_reference",
                                {"networks.txt", "routes.txt", "route_networks.txt"}};
constexpr Reference kLegFromArea{
    "FLG_003", "fare_leg_rules.txt", "from_area_id", "K4::fares_v2::area_reference", {"areas.txt"}};
constexpr Reference kLegToArea{
    "FLG_004", "fare_leg_rules.txt", "to_area_id", "K4::fares_v2::area_reference", {"areas.txt"}};
constexpr Reference kLegFromTimeframe{"FLG_005",
                                      "fare_leg_rules.txt",
                                      "from_timeframe_group_id",
                                      "K4::fares_v2::timeframe_reference",
                                      {"timeframes.txt"}};
constexpr Reference kLegToTimeframe{
    "FLG_006", "fare_leg_rules.txt", "to_timeframe_group_id", "K4::fares_v2::timeframe_reference", {"timeframes.txt"}};
constexpr Reference kTransferFrom{"FTR_002",
                                  "fare_transfer_rules.txt",
                                  "from_leg_group_id",
                                  "K4::fares_v2::leg_group_reference",
                                  {"fare_leg_rules.txt"}};
constexpr Reference kTransferTo{"FTR_003",
                                "fare_transfer_rules.txt",
                                "to_leg_group_id",
                                "K4::fares_v2::leg_group_reference",
                                {"fare_leg_rules.txt"}};
constexpr Reference kTransferProduct{"FTR_004",
                                     "fare_transfer_rules.txt",
                                     "fare_product_id",
                                     "K4::fares_v2::fare_product_reference",
                                     {"fare_products.txt"}};
constexpr Reference kStopAreaArea{
    "SAR_001", "stop_areas.txt", "area_id", "K4::fares_v2::area_reference", {"areas.txt"}};
constexpr Reference kStopAreaStop{
    "SAR_002", "stop_areas.txt", "stop_id", "K4::fares_v2::stop_reference", {"stops.txt"}};
constexpr Reference kGroupStopGroup{"XFL_022",
                                    "location_group_stops.txt",
                                    "location_group_id",
                                    "K4::fares_v2::location_group_reference",
                                    {"location_groups.txt"}};
constexpr Reference kGroupStopStop{
    "XFL_023", "location_group_stops.txt", "stop_id", "K4::fares_v2::stop_reference", {"stops.txt"}};
// A service may be defined in either calendar file, so both are named while a single table of
// service ids is searched.
constexpr Reference kTimeframeService{"TFR_002",
                                      "timeframes.txt",
                                      "service_id",
                                      "K4::fares_v2::service_reference",
                                      {"calendar.txt", "calendar_dates.txt"}};

using CategorySet = boost::unordered_flat_set<std::string_view>;

// A product whose eligible categories hold no default or more than one. It owns nothing: the id
// views the feed's text and the set lives in a map local to check_default_rider_categories.
struct DefaultCategoryIssue {
  std::string_view fare_product_id;
  // Points into a flat map, which moves its elements when it grows, so it may be taken only once
  // that map is complete.
  const CategorySet* eligible_categories = nullptr;
  // Counts only defaults the product is eligible for, not those of the whole feed. In a stored
  // issue it is 0 or at least 2, never 1.
  std::size_t default_count = 0;
};

// How many members of `a` are also in `b`, walking the smaller set.
std::size_t common_count(const CategorySet& a, const CategorySet& b) {
  // Both selections must test the same condition. With equal sizes it picks a as small and b as
  // large; if the two tests differed on a tie, one set could be compared with itself. Sets of 3
  // and 200 members cost 3 lookups.
  const CategorySet& small = a.size() <= b.size() ? a : b;
  const CategorySet& large = a.size() <= b.size() ? b : a;
  return static_cast<std::size_t>(
      std::count_if(small.begin(), small.end(), [&](std::string_view c) { return large.contains(c); }));
}

}  // namespace

// Works in three steps: unite the eligible categories over all rows of a product, keep the
// products whose default count is not 1, then report them either together or row by row. The sets
// and maps hold views into the feed, which must stay unchanged meanwhile.
void check_default_rider_categories(const k2::FeedTables& feed, FamilyNotices& family) {
  CategorySet all_categories, default_categories;
  for (const k2::RiderCategoryRecord& c : feed.rider_categories) {
    // An empty id names no category, so it must not raise the number of eligible categories of a
    // product with a blank cell.
    if (!c.rider_category_id.empty()) all_categories.insert(c.rider_category_id);
    if (c.is_default_fare_category == 1u) default_categories.insert(c.rider_category_id);
  }
  boost::unordered_flat_map<std::string_view, std::uint64_t> first_line;
  boost::unordered_flat_map<std::string_view, CategorySet> eligible_categories;
  for (const k2::FareProductRecord& p : feed.fare_products) {
    if (p.fare_product_id.empty()) continue;
    first_line.try_emplace(p.fare_product_id, p.line);
    // Creates the set on the product's first row and extends it on later ones. The reference is
    // used only within this iteration, since the next insertion may move the sets.
    CategorySet& eligible = eligible_categories[p.fare_product_id];
    const OptView category = trimmed_view(p.rider_category_id);
    // A blank category opens the product to all categories. With adult, child and senior defined,
    // rows for adult and child give two eligible categories; one further row with a blank cell
    // makes it three.
    if (!category) {
      eligible.insert(all_categories.begin(), all_categories.end());
    } else if (all_categories.contains(*category)) {
      // Only defined categories are added. An undefined one leaves the set as it was and is the
      // business of the kRiderCategory reference instead.
      eligible.insert(*category);
    }
  }
  std::vector<DefaultCategoryIssue> issues;
  // The binding must be a reference, because the address of the set is stored below. From here on
  // the map must not be modified.
  for (const auto& [product, eligible] : eligible_categories) {
    // With no category or a single one there is no choice for a default to settle.
    if (eligible.size() < 2) continue;
    const std::size_t defaults = common_count(eligible, default_categories);
    // For eligible {adult, child}, defaults {child, senior} share one member and pass. Defaults
    // {adult, child} share two and defaults {senior} none, and both of these become issues.
    if (defaults != 1) issues.push_back({product, &eligible, defaults});
  }
  if (issues.empty()) return;
  // The map has no useful iteration order; sorting makes the notices and the example list
  // repeatable. Ids are map keys and hence distinct, so no ties arise.
  std::sort(issues.begin(), issues.end(), [](const DefaultCategoryIssue& a, const DefaultCategoryIssue& b) {
    return a.fare_product_id < b.fare_product_id;
  });

  // Without any default in the feed, all issues have the same cause, so one feed notice stands for
  // them. A lone affected product still gets its own row notice below.
  if (default_categories.empty() && issues.size() >= 2) {
    // A category shared by all affected products must also be in the smallest set, so only that
    // set's members need testing. The size test above guarantees that min_element finds an
    // element.
    const DefaultCategoryIssue& smallest = *std::min_element(
        issues.begin(), issues.end(), [](const DefaultCategoryIssue& a, const DefaultCategoryIssue& b) {
          return a.eligible_categories->size() < b.eligible_categories->size();
        });
    // Categories eligible for every affected product: making exactly one of them the default would
    // give each such product a count of 1. Products with {adult, child} and {adult, senior} leave
    // adult; adding one with {child, senior} leaves nothing.
    std::vector<std::string_view> resolving;
    for (std::string_view c : *smallest.eligible_categories) {
      if (std::all_of(issues.begin(), issues.end(),
                      [&](const DefaultCategoryIssue& i) { return i.eligible_categories->contains(c); })) {
        resolving.push_back(c);
      }
    }
    std::sort(resolving.begin(), resolving.end());
    const std::string n = std::to_string(issues.size());
    const std::string joined = fmt::format("{}", fmt::join(resolving, ", "));
    std::vector<std::string_view> examples;
    // Takes at most five ids, the first in sorted order because issues is already sorted.
    for (std::size_t i = 0; i < issues.size() && i < 5; ++i) examples.push_back(issues[i].fare_product_id);
    // The rule's form depends on whether a single category could settle all the products; when
    // none can, the joined list is empty.
    Notice* notice = raise_at(family.findings, {.type = EntityType::Feed, .file = "rider_categories.txt"},
                              {.rule = resolving.empty() ? "RCT_006.feed_unresolvable" : "RCT_006.feed",
                               .field = "is_default_fare_category",
                               .observed = n,
                               .args = {{"products", n}, {"categories", joined}}});
    // raise_at may return null, and then there is no notice to attach details to.
    if (!notice) return;
    notice->set_detail("affected_products", n);
    notice->set_detail("example_products", fmt::format("{}", fmt::join(examples, ", ")));
    if (!resolving.empty()) notice->set_detail("resolving_categories", joined);
    // Leaving here keeps the same products from being reported a second time, row by row.
    return;
  }
  for (const DefaultCategoryIssue& issue : issues) {
    const std::string_view p = issue.fare_product_id;
    // Issues never have a count of 1, so "not many" means no default at all.
    const bool many = issue.default_count >= 2;
    // The number shown depends on the form: the defaults when there are too many, the eligible
    // categories when there is none. Three eligible and no default give "3" here, while the
    // observed value is "0".
    const std::string count = std::to_string(many ? issue.default_count : issue.eligible_categories->size());
    // The lookup with at cannot fail: first_line and eligible_categories receive their keys in the
    // same pass over the products.
    raise_at(family.findings, {.type = EntityType::Row, .id = p, .file = "fare_products.txt", .line = first_line.at(p)},
             {.rule = many ? "RCT_006.many_defaults" : "RCT_006.no_default",
              .observed = [&] { return std::to_string(issue.default_count); },
              .expected = "1",
              .args = {{"product", p}, {many ? "defaults" : "eligible", count}}});
  }
}

// Findings are appended file by file in the order of these loops, so moving a loop changes the
// order of the notices.
void check_fares_v2(const k2::FeedTables& feed, const k3::EntityGraph& graph, FamilyNotices& family) {
  for (const k2::FareProductRecord& p : feed.fare_products) {
    const OptView key(p.fare_product_id);
    // The trimmed text is what gets looked up, so blanks around an id alone do not make it
    // undefined.
    check_id_reference(kFareMedia, trimmed_view(p.fare_media_id), graph.fare_media_ids, key, p.line, family);
    check_id_reference(kRiderCategory, trimmed_view(p.rider_category_id), graph.rider_category_ids, key, p.line,
                       family);
  }

  // Runs once, outside the loop, because it has to see all rows of a product together.
  check_default_rider_categories(feed, family);

  for (const k2::FareLegRuleRecord& r : feed.fare_leg_rules) {
    const OptView key = view_of(r.leg_group_id);
    // An empty cell gets this notice alone, since unless_empty below then yields no value to look
    // up.
    if (trim_white_space(r.fare_product_id).empty()) {
      raise_at(family.findings, {.type = EntityType::Row, .id = key, .file = "fare_leg_rules.txt", .line = r.line},
               {.rule = "FLG_008", .field = "fare_product_id", .observed = [&] { return std::string(); }});
    }
    check_id_reference(kLegProduct, unless_empty(r.fare_product_id), graph.fare_product_ids, key, r.line, family);
    check_id_reference(kLegNetwork, view_of(r.network_id), graph.network_ids, key, r.line, family);
    // The from and to columns share the table and the check name; only rule and field tell their
    // notices apart.
    check_id_reference(kLegFromArea, view_of(r.from_area_id), graph.area_ids, key, r.line, family);
    check_id_reference(kLegToArea, view_of(r.to_area_id), graph.area_ids, key, r.line, family);
    check_id_reference(kLegFromTimeframe, view_of(r.from_timeframe_group_id), graph.timeframe_group_ids, key, r.line,
                       family);
    check_id_reference(kLegToTimeframe, view_of(r.to_timeframe_group_id), graph.timeframe_group_ids, key, r.line,
                       family);
  }
  for (const k2::FareTransferRuleRecord& r : feed.fare_transfer_rules) {
    // The leg group under test doubles as the notice's key.
    check_id_reference(kTransferFrom, view_of(r.from_leg_group_id), graph.leg_group_ids, view_of(r.from_leg_group_id),
                       r.line, family);
    check_id_reference(kTransferTo, view_of(r.to_leg_group_id), graph.leg_group_ids, view_of(r.to_leg_group_id), r.line,
                       family);
    // Keyed by the from leg group, not by the product. That group may be absent, and then file and
    // line alone locate the row.
    check_id_reference(kTransferProduct, view_of(r.fare_product_id), graph.fare_product_ids,
                       view_of(r.from_leg_group_id), r.line, family);
  }
  for (const k2::StopAreaRecord& r : feed.stop_areas) {
    // Value and key come from the same expression, so whenever a notice is raised its key is given
    // too.
    check_id_reference(kStopAreaArea, unless_empty(r.area_id), graph.area_ids, unless_empty(r.area_id), r.line, family);
    check_id_reference(kStopAreaStop, unless_empty(r.stop_id), graph.stop_ids, unless_empty(r.stop_id), r.line, family);
  }
  for (const k2::LocationGroupStopRecord& r : feed.location_group_stops) {
    check_id_reference(kGroupStopGroup, unless_empty(r.location_group_id), graph.location_group_ids,
                       unless_empty(r.location_group_id), r.line, family);
    check_id_reference(kGroupStopStop, unless_empty(r.stop_id), graph.stop_ids, unless_empty(r.stop_id), r.line,
                       family);
  }
  for (const k2::TimeframeRecord& r : feed.timeframes) {
    // Keyed by the timeframe group, while the value under test is the service.
    check_id_reference(kTimeframeService, unless_empty(r.service_id), graph.service_ids, OptView(r.timeframe_group_id),
                       r.line, family);
  }
}

}  // namespace quellard::k4
