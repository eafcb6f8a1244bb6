// K4::fare_attributes and K4::levels: the agencies that fares name, and levels that no stop uses.
#include <algorithm>

#include <fmt/format.h>

#include "core/entity_place.hpp"
#include "core/text.hpp"
#include "k4_cross_ref/families.hpp"
#include "i18n/turkish_values.hpp"

namespace quellard::k4 {

void check_fare_attributes(const k2::FeedTables& feed, const k3::EntityGraph& graph, FamilyNotices& family,
                           bool whitespace_flagged, k2::WithheldCounts& withheld) {
  constexpr std::string_view kFile = "fare_attributes.txt";
  const std::vector<k2::FareAttributeRecord>& fares = feed.fare_attributes;
  bool reported_missing = false;
  // Both findings read agency.txt: its agencies, and how many there are.
  if (!fares.empty() && family.skips_for_unavailable("K4::fare_attributes::agency_reference", {"agency.txt:agency_id"}))
    return;
  for (const k2::FareAttributeRecord& f : fares) {
    if (!f.agency_id) {
      // With several agencies the agency family reports these.
      if (feed.agency.size() >= 2 || reported_missing) continue;
      reported_missing = true;
      const auto missing = std::count_if(fares.begin(), fares.end(), [](const auto& r) { return !r.agency_id; });
      const std::string fares = std::to_string(missing);
      raise_at(family.findings, {.type = EntityType::Feed, .file = kFile},
               {.rule = "FIN_013",
                .field = "agency_id",
                .observed = [&] { return fmt::format("{} missing records", missing); },
                .expected = i18n::turkish::kFilled,
                .args = {{"fares", fares}}});
      continue;
    }
    const std::string& agency_id = *f.agency_id;
    if (graph.agency_ids.contains(agency_id)) continue;
    // K1 already reported the padding of this file; the trimmed id resolves, so the finding is only counted.
    if (whitespace_flagged && !graph.agency_ids.empty() && graph.agency_ids.contains(trim_white_space(agency_id))) {
      ++withheld[std::string(kFile)]["FAR_008"];
      continue;
    }
    raise_at(family.findings, {.type = EntityType::Fare, .id = f.fare_id, .file = kFile, .line = f.line},
             {.rule = "FAR_008", .field = "agency_id", .observed = agency_id});
  }
}

void check_levels(const k2::FeedTables& feed, FamilyNotices& family) {
  IdSet referenced;
  for (const k2::StopRecord& s : feed.stops) {
    if (s.level_id) referenced.insert(*s.level_id);
  }
  for (const k2::LevelRecord& l : feed.levels) {
    if (l.level_id.empty() || referenced.contains(l.level_id)) continue;
    raise_at(family.findings, {.type = EntityType::Level, .id = l.level_id, .file = "levels.txt", .line = l.line},
             {.rule = "LVL_004", .field = "level_id", .observed = l.level_id});
  }
}

}  // namespace quellard::k4
