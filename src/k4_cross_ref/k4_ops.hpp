#pragma once
// What every K4 check family shares: the notice builder, the lookups, the sets the stop_times family derives for
// the families after it, and the entries of the families that live outside this folder's driver.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include "core/notice.hpp"
#include "core/notice_cap.hpp"
#include "core/notice_sink.hpp"
#include "core/file_availability.hpp"
#include "k2_file_validation/common/class_folding.hpp"
#include "k2_file_validation/common/folded_findings.hpp"
#include "k2_file_validation/common/row_map.hpp"
#include "k2_file_validation/feed_tables.hpp"
#include "k3_entity_graph/k3.hpp"

namespace quellard::k4 {

using k3::IdSet;
template <class V>
using IdMap = boost::unordered_flat_map<std::string_view, V, k2::common::TextHash, k2::common::TextEqual>;

// The trips with stop_times rows, and how many rows each has, read from the index's map of trip ranges: copied into
// sets of their own, they cost the stop_times family a pass over every trip that the families reading them waited
// for. Empty when there is no map.
class StopTimesTrips {
 public:
  StopTimesTrips() = default;
  explicit StopTimesTrips(const k2::TextMap<k2::TripRange>& ranges) : ranges_(&ranges) {}
  bool contains(std::string_view trip) const { return ranges_ && ranges_->contains(trip); }
  bool empty() const { return !ranges_ || ranges_->empty(); }
  std::size_t size() const { return ranges_ ? ranges_->size() : 0; }
  // The rows of `trip`; none for a trip without a range.
  std::optional<std::uint64_t> row_count(std::string_view trip) const {
    if (!ranges_) return std::nullopt;
    const auto range = ranges_->find(trip);
    if (range == ranges_->end()) return std::nullopt;
    return range->second.end - range->second.start;
  }

 private:
  const k2::TextMap<k2::TripRange>* ranges_ = nullptr;
};

// The ids of a set of the typed feed, borrowed rather than copied; none without a set.
class BorrowedIds {
 public:
  BorrowedIds() = default;
  explicit BorrowedIds(const k2::TextSet& ids) : ids_(&ids) {}
  bool contains(std::string_view id) const { return ids_ && ids_->contains(id); }
  std::size_t size() const { return ids_ ? ids_->size() : 0; }

 private:
  const k2::TextSet* ids_ = nullptr;
};

// Made by the stop_times family, read by later ones; texts borrowed from FeedTables. All empty when that family
// was skipped.
struct DerivedSets {
  StopTimesTrips trips_with_stop_times;
  BorrowedIds stops_in_stop_times;
  BorrowedIds continuous_trips;
  IdSet flex_window_trips;  // trips with a row that has a pickup/drop-off window
  // The range of each trips.txt record's trip_id, by the record's place: looked up once for the steps that walk
  // every trip.
  std::vector<const k2::TripRange*> record_ranges;

  // The range of the trips.txt record at `k`, or none.
  const k2::TripRange* range_of_record(std::size_t k) const {
    return k < record_ranges.size() ? record_ranges[k] : nullptr;
  }
};

// How K4 numbers its findings ("k4/RULE#n"); a padded id in an observed value may alone have made a finding.
inline constexpr SinkStage kK4Findings{.id_prefix = "k4", .padded_observed_is_candidate = true};

// The findings of one family while the families run side by side, and the checks it passed over. Its own findings
// of each rule and file are capped within it; join_family_notices applies the cap across the families in their
// order, so the kept notices and their numbers are those of one run after another.
struct FamilyNotices {
  std::vector<Notice> notices;
  NoticeSink findings{kK4Findings, notices};
  const FileAvailability* availability = nullptr;
  std::vector<std::string> skipped;  // checks passed over for want of a file's rows, in the order met

  // Records `check` among the skipped checks, once.
  void record_skipped_check(std::string_view check);
  // True when one of `files` (FileRead entries: "file" or "file:column,column") cannot be read, and then records
  // `check`: a check that needs those files' rows, or those columns, says nothing of what they would have held. An
  // optional file that is absent or has no rows is not unavailable.
  bool skips_for_unavailable(std::string_view check, std::span<const std::string_view> files);
  bool skips_for_unavailable(std::string_view check, std::initializer_list<std::string_view> files) {
    return skips_for_unavailable(check, std::span<const std::string_view>(files.begin(), files.size()));
  }
  // True, with `check` recorded, when the file of the table (bare name) cannot be read: its records are unknown.
  // The services of calendar and calendar_dates are one set, known only when both files read.
  bool skips_unreadable_table(std::string_view check, std::string_view table);
};

// The families' notices in family order, no more than the cap of each rule and file across them all, numbered on
// as one counter would have numbered them; the findings left out are recorded with the run.
std::vector<Notice> join_family_notices(std::vector<FamilyNotices>& families);

// The folding policy of an aggregated rule of a family's sink: its findings past the cap are folded into built ones
// instead of being built, so that the aggregation pass still counts, shows and attributes every one. `class_of`
// names as a class only findings that the pass attributes alike (it is asked only near the cap), `example_of` each
// finding's example, the value the pass shows of it. A finding whose example is not among the five smallest seen
// is folded into the last one built of its class; one whose example is takes the place of a recent one of its class
// whose example no longer is, which then stands for both. With `records`, a finding that no built one can stand for
// is kept past the cap as a record on the last one built; by example, one whose example a record shows is counted
// on that record.
class ExampleFolding final : public FoldingPolicy {
 public:
  using ClassOf = std::function<std::optional<std::string_view>(const Finding&)>;
  using ExampleOf = std::function<std::string(const Finding&)>;
  enum class Records : std::uint8_t { None, OnLastBuilt, ByExample };
  ExampleFolding(ClassOf class_of, ExampleOf example_of, Records records = Records::None)
      : class_of_(std::move(class_of)), example_of_(std::move(example_of)), records_(records) {}

  bool fold(FoldSite& site, const Finding& finding) override;
  void built(std::vector<Notice>& list, const Finding& finding) override;

 private:
  // More than the examples, so that one that shows none is always among them.
  static constexpr std::size_t kRecent = 6;
  struct Recent {
    std::size_t at;  // position in the list
    std::string example;
  };
  bool is_example(std::string_view value) const {
    return std::binary_search(smallest_.begin(), smallest_.end(), value);
  }
  // True once findings need their class: from the last few built before the cap on.
  bool near_cap() const { return built_ + kRecent + 1 >= kNoticeCap; }
  bool fold_into_class(FoldSite& site, bool new_example);

  ClassOf class_of_;
  ExampleOf example_of_;
  Records records_;
  std::uint64_t built_ = 0;
  std::vector<std::string> smallest_;
  boost::unordered_flat_map<std::string, std::vector<Recent>, k2::common::TextHash, k2::common::TextEqual> classes_;
  k2::common::RecordFolding records_kept_;
  // Of the finding just offered.
  std::optional<std::string> class_;
  std::string example_;
};

// The cell without surrounding white space; the empty text when the row has no such column.
std::string_view get_trimmed_value(const k2::common::RowMap& row, std::string_view column);

// The station an id resolves to: its parent chain followed for at most 8 steps, else the id itself when it is a
// station (location_type 1), else none.
std::optional<std::string_view> resolve_id_alias(std::string_view id, const IdMap<std::string_view>& parents,
                                                 const IdMap<std::optional<std::uint32_t>>& location_types);

// Table name ("attributions", "location_groups", ...) to the non-empty ids of seven optional files; every name is
// present, with an empty set for a file without records.
using OptionalIdSets = std::map<std::string, IdSet, std::less<>>;
OptionalIdSets build_optional_id_sets(const k2::FeedTables& feed);

enum class RecordPresence : std::uint8_t { Missing = 0, Found = 1, NotCheckable = 2 };
// Whether the table (bare name, no ".txt") has a record with this id, byte for byte or, for a padded id, trimmed:
// the padding is reported on its own.
RecordPresence record_exists_in_table(const k3::EntityGraph& graph, const OptionalIdSets& optional_id_sets,
                                      std::string_view table, std::string_view record_id);

// The trip's stop_times rows, empty when stop_times has no such trip. A row without a stop names none; a stop the
// trip serves twice is named twice.
std::span<const k2::StopTimeRow> trip_rows(const k2::StopTimesIndex& st, std::string_view trip_id);
bool trip_serves_stop(std::span<const k2::StopTimeRow> rows, std::uint32_t stop_index);

// Families outside this driver's own: transfers, fares v2, GTFS-JP and the generic cross-file checks.
// Each raises its findings into the family's sink.
void check_transfers(const k2::FeedTables& feed, const k3::EntityGraph& graph, FamilyNotices& family,
                     const StopTimesTrips& trips_with_stop_times, const k2::TextMap<std::uint32_t>& stop_index_by_id);
// The rows bound to trips or routes that repeat another's six ids (TRF_016), and the rows bound to neither that
// repeat another's stop pair (TRF_012): steps of their own, side by side with check_transfers and after it.
void check_conflicting_transfers(const k2::FeedTables& feed, FamilyNotices& family);
void check_duplicate_transfers(const k2::FeedTables& feed, FamilyNotices& family);
void check_fares_v2(const k2::FeedTables& feed, const k3::EntityGraph& graph, FamilyNotices& family);
void check_gtfs_jp(const k2::FeedTables& feed, const k3::EntityGraph& graph, FamilyNotices& family,
                   const FileAvailability& availability);
// The cross-file steps in runs of their own, in this order: the trips without enough stop times, the steps up to
// the shapes that both directions use, that step alone, the rest.
enum class XflSteps : std::uint8_t { TripsWithoutStopTimes, Leading, SharedShapes, Trailing };
void check_cross_file(const k2::FeedTables& feed, const k3::EntityGraph& graph, FamilyNotices& family,
                      const DerivedSets& stop_times_sets, XflSteps steps);

}  // namespace quellard::k4
