// JPN_022: the core fields v4 requires, summarized per file and field; JPN_023, JPN_024, JPN_025: Japanese
// feed and agency languages and the Tokyo time zone under an explicit profile.
#include <fmt/format.h>

#include "core/entity_place.hpp"
#include "core/text.hpp"
#include "k2_file_validation/common/code_tables.hpp"
#include "k4_cross_ref/gtfs_jp/gtfs_jp.hpp"

namespace quellard::k4::gtfs_jp {

namespace {

bool is_plain_ja(std::string_view tag) {
  return tag.size() == 2 && (tag[0] == 'j' || tag[0] == 'J') && (tag[1] == 'a' || tag[1] == 'A');
}

// The agency's id when it has one (even an empty one), else its non-empty name.
OptText agency_key(const k2::AgencyRecord& agency) {
  if (agency.agency_id) return agency.agency_id;
  if (!agency.agency_name.empty()) return agency.agency_name;
  return std::nullopt;
}

}  // namespace

void check_v4_core_fields(JpRun& run) {
  AffectedRecords records;
  for (const k2::AgencyRecord& agency : run.feed.agency) {
    if (agency.agency_lang && !trim_white_space(*agency.agency_lang).empty()) continue;
    records.add(EntityType::Agency, agency.agency_id, std::nullopt, "agency.txt", agency.line, "agency_lang");
  }
  for (const k2::StopRecord& stop : run.feed.stops) {
    if (stop.row.contains("location_type")) continue;
    records.add(EntityType::Stop, stop.stop_id, std::nullopt, "stops.txt", stop.line, "location_type");
  }
  if (!run.feed.feed_info.empty()) {
    const k2::FeedInfoRecord& info = run.feed.feed_info.front();
    const bool version_missing = !info.feed_version || trim_white_space(*info.feed_version).empty();
    const std::pair<std::string_view, bool> fields[] = {{"feed_start_date", !info.feed_start_date},
                                                        {"feed_end_date", !info.feed_end_date},
                                                        {"feed_version", version_missing}};
    for (const auto& [field, missing] : fields) {
      if (!missing) continue;
      records.add(EntityType::Feed, std::nullopt, std::nullopt, "feed_info.txt", info.line, field);
    }
  }
  records.summarize(run.family.findings);
}

void check_feed_lang(JpRun& run) {
  if (run.feed.feed_info.empty()) return;
  const k2::FeedInfoRecord& info = run.feed.feed_info.front();
  // A malformed tag is feed_info's own finding.
  if (!k2::common::is_valid_language_tag(info.feed_lang) || is_plain_ja(info.feed_lang)) return;
  raise_at(run.family.findings, {.type = EntityType::Feed, .file = "feed_info.txt", .line = info.line},
           {.rule = "JPN_023", .field = "feed_lang", .observed = info.feed_lang, .expected = "ja"});
}

void check_agency_lang_and_timezone(JpRun& run) {
  for (const k2::AgencyRecord& agency : run.feed.agency) {
    const OptText key = agency_key(agency);
    if (agency.agency_lang && k2::common::is_valid_language_tag(*agency.agency_lang) &&
        !is_plain_ja(*agency.agency_lang)) {
      raise_at(run.family.findings, {.type = EntityType::Agency, .id = key, .file = "agency.txt", .line = agency.line},
               {.rule = "JPN_024", .field = "agency_lang", .observed = agency.agency_lang, .expected = "ja"});
    }
    // Unknown zones are the agency checks' findings; a link such as Japan is still not the text Asia/Tokyo.
    if (k2::common::lookup_iana_timezone(agency.agency_timezone) && agency.agency_timezone != "Asia/Tokyo") {
      raise_at(run.family.findings, {.type = EntityType::Agency, .id = key, .file = "agency.txt", .line = agency.line},
               {.rule = "JPN_025",
                .field = "agency_timezone",
                .observed = agency.agency_timezone,
                .expected = "Asia/Tokyo"});
    }
  }
}

}  // namespace quellard::k4::gtfs_jp
