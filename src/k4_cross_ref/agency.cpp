// K4::agency: agency languages against the feed and each other, time zones across agencies, and records that name
// no agency in a feed with several.
#include <algorithm>

#include <fmt/format.h>

#include "core/entity_place.hpp"
#include "core/text.hpp"
#include "i18n/catalog.hpp"
#include "i18n/turkish_values.hpp"
#include "k2_file_validation/common/code_tables.hpp"
#include "k4_cross_ref/families.hpp"

namespace quellard::k4 {

namespace {

// Compares each agency's language with the feed language, then, only when there are two or more
// agencies, compares their languages and time zones with each other and counts the routes and
// fares that name no agency. Findings go to family.findings through raise_at in that order.
// Languages and zones are first collected in a vector, which sorted_distinct sorts and reduces, so
// its size is the number of different values and the joined text does not depend on record order.
std::vector<std::string> sorted_distinct(std::vector<std::string> items) {
  std::sort(items.begin(), items.end());
  items.erase(std::unique(items.begin(), items.end()), items.end());
  return items;
}

}  // namespace

void check_agency(const k2::FeedTables& feed, FamilyNotices& family) {
  const std::vector<k2::AgencyRecord>& agencies = feed.agency;
  auto has_lang = [](const k2::AgencyRecord& a) { return a.agency_lang && !a.agency_lang->empty(); };

  // Only the first feed_info record is used. This check stands before the agency count test below,
  // so a feed with a single agency gets it too.
  if (!feed.feed_info.empty() && !feed.feed_info.front().feed_lang.empty()) {
    const std::string& feed_lang = feed.feed_info.front().feed_lang;
    const std::string feed_lang_lower = i18n::lower_case(feed_lang);
    for (const k2::AgencyRecord& a : agencies) {
      // Only letter case is ignored: "TR" matches "tr", but "en" and "en-US" differ. The finding
      // still shows both values as written in the feed.
      if (!has_lang(a) || i18n::lower_case(*a.agency_lang) == feed_lang_lower) continue;
      raise_at(family.findings, {.type = EntityType::Agency, .id = a.agency_id, .file = "agency.txt"},
               {.rule = "AGN_013",
                .field = "agency_lang",
                .observed = *a.agency_lang,
                .expected = feed_lang,
                .args = {{"lang", *a.agency_lang}, {"feed_lang", feed_lang}}});
    }
  }

  const std::size_t n = agencies.size();
  // With one agency a record without agency_id is not ambiguous, and there is nothing to compare.
  if (n < 2) return;

  std::vector<std::string> languages;
  for (const k2::AgencyRecord& a : agencies) {
    if (has_lang(a)) languages.push_back(i18n::lower_case(*a.agency_lang));
  }
  languages = sorted_distinct(std::move(languages));
  // Values were lowered before sorting, so "TR", "tr" and "en" give two languages and the text
  // "en, tr". Agencies without a language do not count as a difference.
  if (languages.size() >= 2) {
    const std::string joined = fmt::format("{}", fmt::join(languages, ", "));
    raise_at(family.findings, {.type = EntityType::Feed, .file = "agency.txt"},
             {.rule = "AGN_017", .field = "agency_lang", .observed = joined, .args = {{"languages", joined}}});
  }

  // Blank or unknown zones are K2's findings and take no part here.
  std::vector<std::string> zones;
  for (const k2::AgencyRecord& a : agencies) {
    // Trimming comes before the lookup, so a zone with stray spaces is recognised and counts as
    // the same zone as its trimmed form.
    std::string_view zone = trim_white_space(a.agency_timezone);
    if (!zone.empty() && k2::common::lookup_iana_timezone(zone)) zones.emplace_back(zone);
  }
  zones = sorted_distinct(std::move(zones));
  if (zones.size() >= 2) {
    raise_at(family.findings, {.type = EntityType::Agency, .file = "agency.txt"},
             {.rule = "AGN_005", .field = "agency_timezone", .observed = [&] {
                return fmt::format("{}", fmt::join(zones, ", "));
              }});
  }

  // One finding carries the count for the whole file. Rows with an empty route_id are left out of
  // it.
  const auto routes_without_agency = std::count_if(feed.routes.begin(), feed.routes.end(),
                                                   [](const auto& r) { return !r.route_id.empty() && !r.agency_id; });
  if (routes_without_agency > 0) {
    raise_at(family.findings, {.type = EntityType::Feed, .file = "routes.txt"},
             {.rule = "AGN_011",
              .field = "agency_id",
              .observed = [&] { return fmt::format("{} routes", routes_without_agency); },
              .expected = i18n::turkish::kFilled,
              .args = {{"agencies", std::to_string(n)}, {"records", std::to_string(routes_without_agency)}}});
  }
  // Unlike routes, fares are counted without looking at their own id.
  const auto fares_without_agency = std::count_if(feed.fare_attributes.begin(), feed.fare_attributes.end(),
                                                  [](const auto& f) { return !f.agency_id; });
  if (fares_without_agency > 0) {
    raise_at(family.findings, {.type = EntityType::Feed, .file = "fare_attributes.txt"},
             {.rule = "AGN_011.fares",
              .field = "agency_id",
              .observed = [&] { return i18n::turkish::fare_count(fares_without_agency); },
              .expected = i18n::turkish::kFilled,
              .args = {{"agencies", std::to_string(n)}, {"records", std::to_string(fares_without_agency)}}});
  }
}

}  // namespace quellard::k4
