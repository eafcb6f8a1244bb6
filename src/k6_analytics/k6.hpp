#pragma once
// K6: the analytics tasks over the typed feed and the derived data.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/notice.hpp"
#include "core/notice_sink.hpp"
#include "core/config.hpp"
#include "core/file_availability.hpp"
#include "k2_file_validation/feed_tables.hpp"
#include "k5_derived/k5.hpp"

namespace quellard::k6 {

// Findings a task has counted but leaves to be written where the lists are joined, into places kept for them
// there, so that tens of thousands of them are never held apart from the joined list.
struct DeferredFindings {
  std::size_t list = 0;  // they follow this list (a task's own list, then one of K6Output::lists)
  std::size_t count = 0;
  std::size_t before = 0;  // K6 findings ahead of them, by which they are numbered
  std::function<void(std::span<Notice> places, std::size_t before)> write;
};

// Writes the deferred findings at the end of `list`, which they follow (their numbers are set again by the join).
inline void write_deferred_into(std::vector<Notice>& list, const DeferredFindings& deferred) {
  const std::size_t base = list.size();
  list.resize(base + deferred.count);
  deferred.write(std::span<Notice>(list).subspan(base), 0);
}

// The indexes the tasks share; they read only the typed feed (its service days already normalised), so a run can
// build them beside other stages.
struct K6Indexes;
struct K6IndexesDeleter {
  void operator()(K6Indexes* indexes) const;
};
using K6IndexesPtr = std::unique_ptr<K6Indexes, K6IndexesDeleter>;
K6IndexesPtr build_k6_indexes(const k2::FeedTables& feed);

struct K6Output {
  // The tasks' lists joined in task order, ids renumbered "k6/RULE#position".
  std::vector<Notice> notices;
  // Instead, when the caller joins them itself: the lists in task order, ids already as in `notices`, and the
  // findings their join must keep places for after some of them, for the caller to write.
  std::vector<std::vector<Notice>> lists;
  std::vector<DeferredFindings> deferred;
  // Data-quality sub-checks that cannot find anything, then the skipped tasks.
  std::vector<std::string> skipped_checks;
  // The index's join of the trips.txt records with their rows, for later passes that would join them again.
  k2::RecordRuns record_runs;
  // The indexes the tasks read, which nothing after them does: handed back for the caller to let go where that holds
  // nothing up.
  K6IndexesPtr indexes;
};

// Where k6_analytics leaves the tasks' findings: joined into `notices`, or in `lists` and `deferred` for a caller
// that joins them with other stages' lists itself.
enum class K6Join { Joined, ByCaller };

// K6's findings and skipped checks, every task finished; `today` is a YYYYMMDD date, 0 when none was given.
// Throws what a task threw, after the other tasks of its batch have finished. The indexes are built first unless
// given, built from the same feed.
K6Output k6_analytics(const k2::FeedTables& feed, const k5::DerivedData& derived, const ValidationConfig& config,
                      std::uint32_t today, const FileAvailability& availability, K6IndexesPtr indexes = nullptr,
                      K6Join join = K6Join::Joined);

// True when the file is in the archive (or the set of present files is not known) and not unusable.
bool is_file_available(const FileAvailability& availability, std::string_view file);

// Appends a copy of `text` unless an equal text is already listed.
void push_unique_string(std::vector<std::string>& list, std::string_view text);

// How K6 numbers its findings ("k6/RULE#n"); the join numbers them again in task order.
inline constexpr SinkStage kK6Findings{.id_prefix = "k6"};

}  // namespace quellard::k6
