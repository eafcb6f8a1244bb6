#pragma once
// Removal of the findings that only follow from whitespace-padded ids.
#include <cstdint>
#include <memory>
#include <vector>

#include "core/notice.hpp"
#include "aggregation/whitespace_join.hpp"
#include "k2_file_validation/feed_tables.hpp"
#include "k2_file_validation/k2.hpp"
#include "k5_derived/k5.hpp"

namespace quellard::k7 {

// Every id the feed defines, per kind, as written and trimmed: what judges a finding that names a padded id.
struct KnownIdSets;
struct KnownIdSetsDeleter {
  void operator()(const KnownIdSets* sets) const;
};
using KnownIdSetsPtr = std::unique_ptr<const KnownIdSets, KnownIdSetsDeleter>;

// The shape of each run of the shapes' points, in file order: all the sets read of the points, so that a run can let
// the points go before it builds the sets.
std::vector<std::uint32_t> shapes_of_point_runs(const std::vector<k2::ShapePoint>& points);

// The sets of the typed feed; they walk every trip and shape point, so a run that will need them can build them
// beside other work. `point_runs`, when given, stands for the points (shapes_of_point_runs), which may then be gone.
KnownIdSetsPtr build_known_id_sets(const k2::FeedTables& feed, const std::vector<std::uint32_t>* point_runs = nullptr);

// Flags, by position, the notices that are derivatives of padded ids, and puts their count and rules into the
// details of the DQ_016 findings not flagged; empty when none is. Consumes the withheld counts; `known` and `joins`
// as below. Never fails.
std::vector<std::uint8_t> flag_whitespace_derivatives(std::vector<Notice>& notices, const k2::FeedTables& feed,
                                                      aggregation::SharedWhitespaceJoinContext& joins,
                                                      k2::WithheldCounts withheld, const KnownIdSets* known = nullptr);
// The notices without the derivatives of padded ids; their count and rules go into the DQ_016 finding's details.
// Consumes the withheld counts. `known` is the feed's sets when built already; they are built here when needed
// otherwise, as is the join context of `joins`. Never fails.
std::vector<Notice> suppress_whitespace_derivatives(std::vector<Notice> notices, const k2::FeedTables& feed,
                                                    aggregation::SharedWhitespaceJoinContext& joins,
                                                    k2::WithheldCounts withheld, const KnownIdSets* known = nullptr);
// The same with a join context of its own.
std::vector<Notice> suppress_whitespace_derivatives(std::vector<Notice> notices, const k2::FeedTables& feed,
                                                    const k5::CalendarBitmap& calendar, k2::WithheldCounts withheld,
                                                    const KnownIdSets* known = nullptr);

}  // namespace quellard::k7
