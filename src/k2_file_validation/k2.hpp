#pragma once
// K2: per-file validation of the feed tables and the typed feed.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/notice.hpp"
#include "core/config.hpp"
#include "k1_parse/k1.hpp"
#include "k2_file_validation/feed_tables.hpp"

namespace quellard::k2 {

// File name to rule code to the number of findings not raised because only surrounding white space caused them.
using WithheldCounts = std::map<std::string, std::map<std::string, std::uint64_t>>;

// What a per-file validator returns: one record per data row in file order, bad rows included, and its notices.
template <class R>
struct ValidatedFile {
  std::vector<R> records;
  std::vector<Notice> notices;
};

struct K2Output {
  FeedTables tables;
  std::vector<Notice> notices;
  // stop_times.txt's findings, then those of the row limits: they follow `notices` in the report. Kept apart, a
  // flood of them is moved once, into the joined list, rather than first behind the other files' findings too.
  std::vector<Notice> stop_times_notices;
  WithheldCounts withheld;
  std::vector<std::string> unavailable_files;  // streamed files that could not be read whole, in step order
  // stop_times.txt, inflated in pieces during the run, failed at its end: K1's error, which ends the run.
  std::optional<FatalError> fatal;
  // Working data nothing reads any more, let go with the rest of the run's.
  std::shared_ptr<void> spent;
  // Working data nothing reads any more, let go on a thread of its own as the stages after K2 start.
  std::shared_ptr<void> let_go_beside;
};

// Work over every typed file but stop_times.txt, run on a worker beside the merge and the finish of its pieces once
// they are read and the other files typed; K2 returns only after it. Until then K2 writes nothing of `tables` but
// the stop_times index and the row counts, and whether a streamed file is unavailable is known only past it.
using BesideStopTimes = std::function<void(const FeedTables& tables)>;

// Runs the 35 K2 steps over K1's tables (taken over whole) and returns the typed feed, K2's notices and the
// withheld counts. Never fails on feed content. `beside`, when given, is called once at most: not when a step
// fails, nor when stop_times.txt was finished before the other files, nor read whole rather than in pieces.
K2Output k2_validate(std::map<std::string, k1::ParsedTable> tables, std::string_view feed,
                     const ValidationConfig& config, bool gtfs_jp_files_present,
                     const std::set<std::string>& whitespace_files, const BesideStopTimes& beside = {});

}  // namespace quellard::k2
