#pragma once
// The steps of the data-quality task that live in files of their own; internal to the task.
#include <cstdint>

#include "k6_analytics/tasks.hpp"

namespace quellard::k6::feed_checks {

// The day number (Julian Day Number, proleptic Gregorian) of a YYYYMMDD date; 0 below 10000 or with a zero month
// or day. Unsigned 32-bit arithmetic throughout, as the window checks compare it.
std::uint32_t ymd_to_day_number(std::uint32_t ymd);

// FIN_010, FIN_016 to FIN_019 (only with `today`), FIN_020 and CAL_020 on the first feed_info.txt row.
void check_feed_window(const FeedTables& feed, const ValidationConfig& config, std::uint32_t today, bool not_in_service,
                       NoticeSink& findings);

// DQ_021: keys repeated within each of thirteen files, each available file checked in turn.
void check_duplicate_keys(const FeedTables& feed, const FileAvailability& availability, NoticeSink& findings);

}  // namespace quellard::k6::feed_checks
