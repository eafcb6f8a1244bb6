#pragma once
// The steps of the data-quality task that live in files of their own; internal to the task.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "k6_analytics/tasks.hpp"

namespace quellard::k6::feed_checks {

// What the task's checks read. A feed-level check judges a file the archive holds; one that is absent counts as not
// readable.
constexpr SubCheck feed_level(std::string_view name, std::array<std::string_view, 6> files,
                              decltype(SubCheck::wanted) wanted = nullptr) {
  return {.reads = {.name = name, .files = files, .needs_presence = true}, .wanted = wanted};
}
inline constexpr auto kWithBestPractices = [](const ValidationConfig& config, std::uint32_t, const FileAvailability&) {
  return config.stop_name_best_practices;
};
inline constexpr auto kWithToday = [](const ValidationConfig&, std::uint32_t today, const FileAvailability&) {
  return today != 0;
};
inline constexpr SubCheck kStopNamePractices[] = {feed_level("K6::STP_040", {"stops.txt"}, kWithBestPractices),
                                                  feed_level("K6::STP_041", {"stops.txt"}, kWithBestPractices)};
inline constexpr SubCheck kActiveService{
    .reads = {.name = "K6::DQ_005", .files = {"trips.txt", "calendar.txt", "calendar_dates.txt"}},
    .files_usable = [](const FileAvailability& a) {
      return a.present("trips.txt") && (a.present("calendar.txt") || a.present("calendar_dates.txt"));
    }};
inline constexpr SubCheck kShapelessTrips = feed_level("K6::DQ_006", {"trips.txt"});
inline constexpr SubCheck kFewTrips = feed_level("K6::DQ_013", {"trips.txt"});
inline constexpr SubCheck kNoStopTimes = feed_level("K6::DQ_009", {"trips.txt", "stop_times.txt"});
inline constexpr SubCheck kOneStop = feed_level("K6::DQ_011", {"stops.txt"});
inline constexpr SubCheck kNullIsland = feed_level("K6::DQ_017", {"stops.txt"});
inline constexpr SubCheck kDominantStopName = feed_level("K6::DQ_022", {"stops.txt"});
inline constexpr SubCheck kAgenciesOfRoutes[] = {feed_level("K6::DQ_012", {"agency.txt", "routes.txt"}),
                                                 feed_level("K6::RTS_025", {"agency.txt", "routes.txt"})};
inline constexpr SubCheck kBlankRouteCells[] = {feed_level("K6::DQ_003", {"routes.txt"}),
                                                feed_level("K6::DQ_004", {"routes.txt"})};
// FIN_010 and FIN_016 to FIN_019 judge the window against today; FIN_020 and CAL_020 need no day.
inline constexpr SubCheck kFeedWindowToday[] = {feed_level("K6::FIN_010", {"feed_info.txt"}, kWithToday),
                                                feed_level("K6::FIN_016", {"feed_info.txt"}, kWithToday),
                                                feed_level("K6::FIN_017", {"feed_info.txt"}, kWithToday),
                                                feed_level("K6::FIN_018", {"feed_info.txt"}, kWithToday),
                                                feed_level("K6::FIN_019", {"feed_info.txt"}, kWithToday)};
inline constexpr SubCheck kFeedWindow[] = {feed_level("K6::FIN_020", {"feed_info.txt"}),
                                           feed_level("K6::CAL_020", {"feed_info.txt"})};
// DQ_021, each of the thirteen files it reads on its own.
inline constexpr SubCheck kDuplicateKeys[] = {
    feed_level("K6::DQ_021::stops.txt", {"stops.txt"}),
    feed_level("K6::DQ_021::routes.txt", {"routes.txt"}),
    feed_level("K6::DQ_021::trips.txt", {"trips.txt"}),
    feed_level("K6::DQ_021::attributions.txt", {"attributions.txt"}),
    feed_level("K6::DQ_021::route_networks.txt", {"route_networks.txt"}),
    feed_level("K6::DQ_021::fare_leg_rules.txt", {"fare_leg_rules.txt"}),
    feed_level("K6::DQ_021::fare_leg_join_rules.txt", {"fare_leg_join_rules.txt"}),
    feed_level("K6::DQ_021::fare_transfer_rules.txt", {"fare_transfer_rules.txt"}),
    feed_level("K6::DQ_021::location_groups.txt", {"location_groups.txt"}),
    feed_level("K6::DQ_021::location_group_stops.txt", {"location_group_stops.txt"}),
    feed_level("K6::DQ_021::stop_areas.txt", {"stop_areas.txt"}),
    feed_level("K6::DQ_021::fare_rules.txt", {"fare_rules.txt"}),
    feed_level("K6::DQ_021::calendar_dates.txt", {"calendar_dates.txt"})};
// ARC_020 judges only whether a recommended file is in the archive; one there but unusable is named, as its content
// goes unjudged, and one that is absent is left to the check.
inline constexpr SubCheck kRecommendedFiles[] = {
    {.reads = {.name = "K6::ARC_020::shapes.txt", .files = {"shapes.txt"}},
     .wanted = [](const ValidationConfig&, std::uint32_t,
                  const FileAvailability& a) { return a.present_files && a.present("shapes.txt"); }},
    {.reads = {.name = "K6::ARC_020::feed_info.txt", .files = {"feed_info.txt"}},
     .wanted = [](const ValidationConfig&, std::uint32_t, const FileAvailability& a) {
       return a.present_files && a.present("feed_info.txt");
     }}};

// Every sub-check of the task above, in the order the runner names them.
std::span<const SubCheck> data_quality_checks();

// The day number (Julian Day Number, proleptic Gregorian) of a YYYYMMDD date; 0 below 10000 or with a zero month
// or day. Unsigned 32-bit arithmetic throughout, as the window checks compare it.
std::uint32_t ymd_to_day_number(std::uint32_t ymd);

// FIN_010, FIN_016 to FIN_019 (only with `today`), FIN_020 and CAL_020 on the first feed_info.txt row.
void check_feed_window(const FeedTables& feed, const ValidationConfig& config, std::uint32_t today, bool not_in_service,
                       NoticeSink& findings);

// DQ_021: keys repeated within each of thirteen files, each available file checked in turn.
void check_duplicate_keys(const FeedTables& feed, const FileAvailability& availability, NoticeSink& findings);

}  // namespace quellard::k6::feed_checks
