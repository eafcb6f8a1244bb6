#pragma once
// What the service and operations tasks share among their files, and what their tests reach directly.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/notice.hpp"
#include "core/notice_sink.hpp"
#include "core/config.hpp"
#include "k2_file_validation/feed_tables.hpp"
#include "k5_derived/k5.hpp"
#include "k6_analytics/indexes.hpp"
#include "k6_analytics/tasks.hpp"

namespace quellard::k6 {

using ServiceDates = k5::ServiceDates;

// The operational checks of a service's days (check_service_activity, check_upcoming_service).
inline constexpr SubCheck kServiceDayChecks[] = {{service_days_known("K6::TRP_023")},
                                                 {service_days_known("K6::CAL_024")},
                                                 {service_days_known("K6::TRP_026")},
                                                 {service_days_known("K6::OPR_011")},
                                                 {service_days_known("K6::OPR_016")}};
// The continuations of transfers.txt judged by their services' days; named only when there are some to judge.
inline constexpr auto kWithTransfers = [](const ValidationConfig&, std::uint32_t, const FileAvailability& a) {
  return a.present("transfers.txt") && a.readable("transfers.txt");
};
inline constexpr SubCheck kLinkedTripChecks[] = {{service_days_known("K6::TRF_022"), nullptr, kWithTransfers},
                                                 {service_days_known("K6::TRF_023"), nullptr, kWithTransfers}};

// ---- Calendar days ----

// Julian day number of a YYYYMMDD date in unsigned 32-bit arithmetic; 0 when its day, month or year part is 0.
std::uint32_t day_number(std::uint32_t date);
// The YYYYMMDD date of a day number.
std::uint32_t date_of_day_number(std::uint32_t day);
// 0 for Monday .. 5 Saturday, 6 Sunday.
inline std::uint32_t weekday_of(std::uint32_t day) { return day % 7; }
// a - b, or 0 when b is larger.
inline std::uint32_t floored_difference(std::uint32_t a, std::uint32_t b) { return a > b ? a - b : 0; }

// The service's dates, none when the calendar does not hold it.
const ServiceDates* service_dates(const k5::CalendarBitmap& calendar, std::string_view service_id);
// True when the two sets share a date; walks the smaller one (the first on equal sizes).
bool dates_intersect(const ServiceDates& a, const ServiceDates& b);
// The earliest date the two sets share.
std::optional<std::uint32_t> earliest_shared_date(const ServiceDates& a, const ServiceDates& b);
// The set's dates in ascending order.
std::vector<std::uint32_t> sorted_dates(const ServiceDates& dates);

// The hash of a list of numbers, for maps keyed by the list itself.
struct NumberListHash {
  std::size_t operator()(const std::vector<std::uint32_t>& v) const noexcept {
    std::size_t h = v.size();
    for (std::uint32_t x : v) h = (h ^ x) * 0x100000001b3ULL;
    return h;
  }
};

// Texts joined with a separator.
std::string join_texts(std::span<const std::string_view> texts, std::string_view separator);
// The first `limit` dates joined with a separator.
std::string join_dates(std::span<const std::uint32_t> dates, std::size_t limit, std::string_view separator);

// ---- Trip references ----

// The entry of a trips text table; empty for index 0, an index beyond the table or an empty entry.
inline std::string_view trip_text(const std::vector<k2::CompactString>& table, std::uint32_t index) {
  return k2::interned_text(table, index);
}
// True for a stop_times time that is neither absent nor unparsable.
bool is_usable_time(std::uint32_t seconds);

// ---- Calendar override task ----

// SipHash-1-3 of the bytes under the two 64-bit keys.
std::uint64_t siphash13(std::string_view bytes, std::uint64_t k0 = 0, std::uint64_t k1 = 0);
// SipHash-2-4, the same construction with the reference rounds; it checks the construction against published
// vectors.
std::uint64_t siphash24(std::string_view bytes, std::uint64_t k0, std::uint64_t k1);
// The hash of each stop_id of the intern table, then of the empty text (a row without a stop): what
// stop_sequence_hash reads, worked out once per stop instead of once per row.
std::vector<std::uint64_t> stop_id_hashes(const k2::StopTimesIndex& st);
// The hash of the stop_ids of the rows, in their order: the same for every trip of a stop pattern.
std::uint64_t stop_sequence_hash(std::span<const k2::StopTimeRow> rows, std::span<const std::uint64_t> stop_hashes);
// The fingerprint of a trip's pattern: direction, short name, the departure of its first row and the
// stop_sequence_hash of its rows.
std::uint64_t trip_pattern_fingerprint(const k2::TripRecord& trip, const k2::TripLookup& lookup,
                                       std::uint32_t first_departure, std::uint64_t stops);
// The OPR_021, OPR_022 and OPR_023 notices of each configured override, in this order, rule by rule.
void check_calendar_override_rules(std::span<const CalendarOverrideRule> rules, const k5::CalendarBitmap& calendar,
                                   NoticeSink& findings);
// The details of an override notice: day count, first ten days, base and override texts.
Details build_override_details(std::size_t day_count, std::span<const std::uint32_t> days, std::string_view base_text,
                               std::string_view override_text);
// OPR_004 (unless the calendar is empty), OPR_012 and OPR_015, each under its step timer.
void check_service_pattern_infos(const k2::FeedTables& feed, const k5::DerivedData& derived,
                                 const ValidationConfig& config, NoticeSink& findings);

// ---- Linked trips ----

struct Continuation {
  std::string_view trip_id;
  std::uint64_t line = 0;
};
struct ContinuationConflict {
  std::string_view first_trip, first_service, second_trip, second_service;
  std::uint32_t date = 0;
  std::uint64_t line = 0;
};
// The first pair of continuation trips on different services that share a date, none when no pair does.
std::optional<ContinuationConflict> find_continuation_calendar_conflict(std::span<const Continuation> entries,
                                                                        const ViewMap<std::string_view>& trip_services,
                                                                        const k5::CalendarBitmap& calendar);

// ---- Operational analytics ----

struct OperationalContext {
  const k2::FeedTables& feed;
  const k5::DerivedData& derived;
  const K6Index& index;
  std::uint32_t today = 0;
  bool feed_not_started = false;
  NoticeSink& findings;
};

// The operational analytics task's body: the frame, then its sub-checks in their fixed order.
void operational_analytics_body(const k2::FeedTables& feed, const k5::DerivedData& derived, const K6Index& index,
                                std::uint32_t today, NoticeSink& findings, SharedStopPatterns* patterns = nullptr);
// OPR_011, OPR_016.
void check_service_activity(OperationalContext& c);
// TRP_023, CAL_024 (when the feed has trips and has started), TRP_026; only with a date for today.
void check_upcoming_service(OperationalContext& c);
// TRP_029 or TRP_028.
void check_trip_wheelchair_coverage(const k2::FeedTables& feed, NoticeSink& findings);
// STP_038 or STP_037.
void check_stop_wheelchair_coverage(const k2::FeedTables& feed, NoticeSink& findings);
// TRP_025.
void check_trip_wheelchair_share(const k2::FeedTables& feed, NoticeSink& findings);
// TRP_024.
void check_block_route_types(const k2::FeedTables& feed, NoticeSink& findings);
// TRP_022.
void check_block_overlaps(const k2::FeedTables& feed, const K6Index& index, const k5::DerivedData& derived,
                          NoticeSink& findings);
// A percentage of two counts with no decimals, an exact half to the even neighbour.
std::string whole_percent(double ratio_times_100);

// ---- Pathways ----

// The pathway analytics task's body.
void pathway_analytics_body(const k2::FeedTables& feed, const k5::DerivedData& derived, NoticeSink& findings);

// ---- Headways ----

struct DepartureGroup {
  // route_id, direction, service_id, first stop, shape or last stop.
  std::array<std::string_view, 5> key;
  std::vector<std::uint32_t> departures;
};
// Orders the groups by their keys, text by text in byte order.
void sort_departure_groups(std::vector<DepartureGroup>& groups);

}  // namespace quellard::k6
