// K4::gtfs_jp: decides whether the feed is GTFS-JP, runs the JPN checks that the configured profile selects in
// their fixed order, and marks every JPN notice of the run with the profile.
#include "k4_cross_ref/gtfs_jp/gtfs_jp.hpp"

#include <initializer_list>

#include "k2_file_validation/common/code_tables.hpp"
#include "k4_cross_ref/families.hpp"

namespace quellard::k4 {

namespace {

using namespace gtfs_jp;

// Gates the family and dispatches its checks. Each call for a part first settles whether the feed
// counts as GTFS-JP, then builds a JpRun and passes it to the checks of that part, which append to
// the shared family notices. The profile decides which checks run and, for the stop zones, where
// in the sequence. Last, the notices added since the call began are stamped with the profile name.
// The full run is simply all parts in turn.
constexpr std::string_view kJpFiles[] = {"agency_jp.txt", "office_jp.txt", "routes_jp.txt", "pattern_jp.txt"};

// Whether the feed carries a GTFS-JP file: K2's flag, else the archive's names, else the records.
bool jp_files_in_feed(const k2::FeedTables& feed, const FileAvailability& availability) {
  if (feed.gtfs_jp_files_present) return true;
  // A known list of names is final: when none of the four is in it the answer is no, without
  // looking at the records.
  if (availability.present_files) {
    for (std::string_view name : kJpFiles) {
      if (availability.present_files->count(std::string(name)) > 0) return true;
    }
    return false;
  }
  return !feed.agency_jp.empty() || !feed.office_jp.empty() || !feed.routes_jp.empty() || !feed.pattern_jp.empty() ||
         feed.has_pattern_jp;
}

// Looks only at the flag and the name list; the result decides whether trips are checked against
// patterns.
bool pattern_jp_in_feed(const k2::FeedTables& feed, const FileAvailability& availability) {
  if (feed.has_pattern_jp) return true;
  return availability.present_files && availability.present_files->count("pattern_jp.txt") > 0;
}

// Every finding the run raised, from `start` on, names the profile it was judged by.
void mark_profile(std::vector<Notice>& notices, std::size_t start, std::string_view profile_name) {
  // Works by index from a remembered size, because the vector may reallocate while checks append
  // to it. Notices before `start` keep their details.
  for (std::size_t i = start; i < notices.size(); ++i) notices[i].set_detail("jp_profile", std::string(profile_name));
}

}  // namespace

namespace gtfs_jp {

// The run stores references to the feed, graph, availability and family, so all four must outlive
// it. The name views string literals and stays valid.
JpRun make_jp_run(const k2::FeedTables& feed, const k3::EntityGraph& graph, const FileAvailability& availability,
                  FamilyNotices& family, GtfsJpProfile profile, bool pattern_jp_seen) {
  const std::string_view name = [&] {
    switch (profile) {
      case GtfsJpProfile::V3: return "v3";
      case GtfsJpProfile::V4: return "v4";
      default: return "auto";
    }
  }();
  // v4 reserves the bare letters, so that "busjp.txt" and "jpname" are caught too.
  const bool v4 = profile == GtfsJpProfile::V4;
  return JpRun{.feed = feed,
               .graph = graph,
               .availability = availability,
               .family = family,
               .profile = profile,
               .profile_name = name,
               .reserved_prefix = v4 ? "jp" : "jp_",
               .reserved_suffix = v4 ? "jp" : "_jp",
               .pattern_jp_seen = pattern_jp_seen};
}

}  // namespace gtfs_jp

void check_gtfs_jp_part(const k2::FeedTables& feed, const k3::EntityGraph& graph, FamilyNotices& family,
                        const FileAvailability& availability, GtfsJpPart part) {
  // Must be read before any check appends, or the first notices would miss their profile.
  const std::size_t start = family.notices.size();
  const bool jp_present = jp_files_in_feed(feed, availability);
  const bool pattern_jp_seen = pattern_jp_in_feed(feed, availability);
  // A value already set on the feed wins over detection, in both directions; detection runs only
  // when it is unset. Either refusal returns before any notice is raised.
  if (!feed.is_gtfs_jp.has_value()) {
    if (!k2::common::detect_gtfs_jp(feed, jp_present)) return;
  } else if (!*feed.is_gtfs_jp) {
    return;
  }

  JpRun run = make_jp_run(feed, graph, availability, family, feed.gtfs_jp_profile, pattern_jp_seen);
  const bool auto_profile = run.profile == GtfsJpProfile::Auto;
  const bool v3 = run.profile == GtfsJpProfile::V3;
  const bool v4 = run.profile == GtfsJpProfile::V4;
  // Kept as a callable because the Files part runs it at one of two places, depending on the
  // profile.
  auto stop_zones = [&] { check_jp_stop_zones(feed, graph, availability, family); };
  // The readings of a translations.txt that could not be read are unknown, not missing; so are those of records
  // that could not be read.
  constexpr std::string_view kKanaReadings = "K4::gtfs_jp::kana_readings";

  switch (part) {
    case GtfsJpPart::Readings:
      check_reserved_namespace(run);
      // Each reading check asks about its own source file besides translations.txt, so an
      // unavailable trips.txt holds back only the headsign check.
      if (!family.skips_for_unavailable(kKanaReadings, {"translations.txt", "stops.txt"})) check_stop_name_kana(run);
      if (!family.skips_for_unavailable(kKanaReadings, {"translations.txt", "routes.txt"})) check_route_name_kana(run);
      if (!family.skips_for_unavailable(kKanaReadings, {"translations.txt", "trips.txt"})) {
        check_trip_headsign_kana(run);
      }
      if (!family.skips_for_unavailable(kKanaReadings, {"translations.txt", "agency.txt:agency_id,agency_name"}))
        check_agency_name_kana(run);
      break;
    case GtfsJpPart::Files:
      if (!v4) check_office_references(run);
      // The availability question comes last in the condition, so it is not asked under v4 or when
      // agency_jp has no rows.
      if (!v4 && !feed.agency_jp.empty() &&
          !family.skips_for_unavailable("K4::gtfs_jp::agency_jp_references", {"agency.txt:agency_id"})) {
        check_agency_jp_references(run);
      }
      if (!family.skips_for_unavailable("K4::gtfs_jp::translations_present", {"translations.txt"})) {
        check_translations_present(run);
      }
      check_agency_ids_required(run);
      if (v3) check_corporate_numbers(run);
      if (v4) check_v4_core_fields(run);
      // The auto profile checks stop zones here, an explicit one after the route types. The two
      // conditions exclude each other, so the check runs once per Files part.
      if (auto_profile) stop_zones();
      if (run.explicit_profile()) {
        check_feed_lang(run);
        check_agency_lang_and_timezone(run);
        check_fare_currency(run);
      }
      if (v3) check_bus_route_type(run);
      if (run.explicit_profile()) {
        stop_zones();
        if (!family.skips_for_unavailable("K4::gtfs_jp::translation_requirements", {"translations.txt"})) {
          check_translation_requirements(run);
        }
      }
      if (!v4) check_office_names(run);
      if (!family.skips_for_unavailable("K4::gtfs_jp::fare_coverage", {"fare_attributes.txt", "fare_rules.txt"})) {
        check_fare_coverage(run);
      }
      if (!family.skips_for_unavailable("K4::gtfs_jp::feed_info_present", {"feed_info.txt"})) {
        check_feed_info_present(run);
      }
      if (!v4) {
        check_agency_jp_ids(run);
        check_agency_zip_numbers(run);
        check_office_ids(run);
        check_routes_jp_ids(run);
        check_route_update_dates(run);
        check_pattern_ids(run);
        // Without a pattern_jp.txt there is nothing for trips to refer to, so the references are
        // judged only when it was seen.
        if (run.pattern_jp_seen) check_trip_pattern_references(run);
      }
      break;
    case GtfsJpPart::KanaTargets:
      if (!family.skips_for_unavailable("K4::gtfs_jp::kana_translation_rows", {"translations.txt"})) {
        check_kana_translation_targets(run);
      }
      break;
    case GtfsJpPart::KanaTexts:
      // Office contacts do not depend on translations.txt, so they are checked outside the guard
      // that follows.
      if (!v4) check_office_contacts(run);
      if (!family.skips_for_unavailable("K4::gtfs_jp::kana_translation_rows", {"translations.txt"})) {
        check_kana_translation_texts(run);
      }
      break;
  }

  mark_profile(family.notices, start, run.profile_name);
}

void check_gtfs_jp(const k2::FeedTables& feed, const k3::EntityGraph& graph, FamilyNotices& family,
                   const FileAvailability& availability) {
  // No run state carries over between parts: each call repeats the acceptance test and builds its
  // own JpRun. The order of kGtfsJpParts therefore sets the order of the notices.
  for (GtfsJpPart part : kGtfsJpParts) check_gtfs_jp_part(feed, graph, family, availability, part);
}

}  // namespace quellard::k4
