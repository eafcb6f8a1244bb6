// K4::fare_attributes and K4::levels: the agencies that fares name, and levels that no stop uses.
#include <algorithm>

#include <fmt/format.h>

#include "core/text.hpp"
#include "k4_cross_ref/families.hpp"
#include "i18n/turkish_messages.hpp"

namespace quellard::k4 {

void check_fare_attributes(const k2::FeedTables& feed, const k3::EntityGraph& graph, std::vector<Notice>& notices,
                           std::uint32_t& counter, bool whitespace_flagged, k2::WithheldCounts& withheld) {
  constexpr std::string_view kFile = "fare_attributes.txt";
  const std::vector<k2::FareAttributeRecord>& fares = feed.fare_attributes;
  bool reported_missing = false;
  // Both findings read agency.txt: its agencies, and how many there are.
  if (!fares.empty() && skips_for_unavailable("K4::fare_attributes::agency_reference", {"agency.txt"})) return;
  for (const k2::FareAttributeRecord& f : fares) {
    if (!f.agency_id) {
      // With several agencies the agency family reports these.
      if (feed.agency.size() >= 2 || reported_missing) continue;
      reported_missing = true;
      const auto missing = std::count_if(fares.begin(), fares.end(), [](const auto& r) { return !r.agency_id; });
      make_k4_notice(
          notices, counter, "FIN_013", EntityType::Feed, std::nullopt, std::nullopt, kFile, std::nullopt, "agency_id",
          [&] {
            return K4Texts{fmt::format("{} missing records", missing), std::string("dolu"),
                           i18n::tr_message("FIN_013", {{"fares", std::to_string(missing)}})};
          },
          "agency_id sütununu ücret tarifeleri için doldurun.");
      continue;
    }
    const std::string& agency_id = *f.agency_id;
    if (graph.agency_ids.contains(agency_id)) continue;
    // K1 already reported the padding of this file; the trimmed id resolves, so the finding is only counted.
    if (whitespace_flagged && !graph.agency_ids.empty() && graph.agency_ids.contains(trim_white_space(agency_id))) {
      ++withheld[std::string(kFile)]["FAR_008"];
      continue;
    }
    make_k4_notice(
        notices, counter, "FAR_008", EntityType::Fare, f.fare_id, f.fare_id, kFile, f.line, "agency_id",
        [&] {
          return K4Texts{agency_id, std::nullopt, i18n::tr_message("FAR_008", {{"observed_value", agency_id}})};
        },
        "Geçerli bir agency_id kullanın.");
  }
}

void check_levels(const k2::FeedTables& feed, std::vector<Notice>& notices, std::uint32_t& counter) {
  IdSet referenced;
  for (const k2::StopRecord& s : feed.stops) {
    if (s.level_id) referenced.insert(*s.level_id);
  }
  for (const k2::LevelRecord& l : feed.levels) {
    if (l.level_id.empty() || referenced.contains(l.level_id)) continue;
    make_k4_notice(
        notices, counter, "LVL_004", EntityType::Level, l.level_id, l.level_id, "levels.txt", l.line, "level_id",
        [&] {
          return K4Texts{l.level_id, std::nullopt, i18n::tr_message("LVL_004", {{"entity_id", l.level_id}})};
        },
        "Kullanılmayan level'ı silin veya bir durağın level_id'sini bu değere ayarlayın.");
  }
}

}  // namespace quellard::k4
