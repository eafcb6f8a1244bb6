#pragma once
// The ids of the cross-file joins, untrimmed and trimmed side by side, and the test that tells a finding which
// only exists because one side of a join carries surrounding white space.
#include <optional>
#include <string_view>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include "core/notice.hpp"
#include "k2_file_validation/feed_tables.hpp"
#include "k5_derived/k5.hpp"

namespace quellard::aggregation {

using IdSet = boost::unordered_flat_set<std::string_view>;
template <class V>
using IdMap = boost::unordered_flat_map<std::string_view, V>;

struct ServiceJoinEntry {
  bool active = false;
  // The calendar file of a padded id with this trimmed form when there is one, else of the id itself.
  std::string_view calendar_file;
};

// Views into the typed feed and the service calendar; it must not outlive either.
struct WhitespaceJoinContext {
  const k2::TripLookup* trip_id_tables = nullptr;
  IdMap<const k2::TripRecord*> trip_by_id;  // the last trip of a repeated id
  IdSet route_ids;
  IdMap<bool> route_has_name_by_trimmed_id;
  IdSet defined_service_ids;
  IdMap<ServiceJoinEntry> service_by_trimmed_id;
  IdSet active_service_ids;
  IdSet trip_service_ids;
  IdSet trip_service_ids_trimmed;
  const k2::TextSet* stop_times_stop_ids = nullptr;  // the index's own set
  IdSet stop_times_stop_ids_trimmed;
  IdSet trip_shape_ids;
  IdSet trip_shape_ids_trimmed;
  IdMap<std::vector<std::string_view>> trips_by_shape_id;
  // The trips of stop_times.txt, looked up in the index rather than copied.
  std::optional<k2::KeysOf<k2::TextMap<k2::TripRange>>> stop_times_trip_ids;
  IdSet stop_times_trip_ids_trimmed;
  IdMap<std::vector<const k2::TripRecord*>> trips_by_route_id;
  IdSet weekend_service_ids;
  IdSet weekend_service_ids_trimmed;
  // A set `_trimmed` is left empty when no id of its set as written is padded: it would equal that set, which
  // answers instead (see holds_trimmed).

  // The route id of a trip, or the empty text when its index names no entry.
  std::string_view route_of(const k2::TripRecord& trip) const;
  // The service id of a trip, or the empty text when its index names no entry.
  std::string_view service_of(const k2::TripRecord& trip) const;
};

// The join context of the typed feed and the service calendar. Never fails.
WhitespaceJoinContext build_whitespace_join_context(const k2::FeedTables& feed, const k5::CalendarBitmap& calendar);

// Whether any id the join context holds carries surrounding white space: the trips' own ids and those they name,
// the routes', the services' of both calendar files and of the calendar, and the trips and stops of stop_times.txt.
bool any_joined_id_padded(const k2::FeedTables& feed, const k5::CalendarBitmap& calendar);

// The join context of one run, built when first asked for, so that the passes that judge padded ids share it.
class SharedWhitespaceJoinContext {
 public:
  SharedWhitespaceJoinContext(const k2::FeedTables& feed, const k5::CalendarBitmap& calendar)
      : feed_(feed), calendar_(calendar) {}
  const WhitespaceJoinContext& get() {
    if (!context_) context_.emplace(build_whitespace_join_context(feed_, calendar_));
    return *context_;
  }
  // False when no id the joins read is padded, so that only a finding on a padded id of its own can follow from a
  // join: the context is then never built for the others. Looked over once.
  bool joined_ids_padded() {
    if (!joined_ids_padded_) joined_ids_padded_ = any_joined_id_padded(feed_, calendar_);
    return *joined_ids_padded_;
  }

 private:
  const k2::FeedTables& feed_;
  const k5::CalendarBitmap& calendar_;
  std::optional<WhitespaceJoinContext> context_;
  std::optional<bool> joined_ids_padded_;
};

// True when the YYYYMMDD date falls on a Saturday or Sunday; a date with a zero day or month never does.
bool is_weekend_date(std::uint32_t date);

// The join whose padded id may alone cause a finding of the rule, as its row says; None for most rules.
WhitespaceJoinKind whitespace_join_of(std::string_view rule_id);

// The file whose padded id broke the join behind the notice, or none.
std::optional<std::string_view> find_whitespace_join_file(const WhitespaceJoinContext& context, const Notice& notice);

}  // namespace quellard::aggregation
