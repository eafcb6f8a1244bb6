#pragma once
// The first reporting steps: service ids on trip findings, one finding per duplicate key, whitespace markers.
#include <string>
#include <vector>

#include "core/notice.hpp"
#include "k2_file_validation/feed_tables.hpp"

namespace quellard::k7 {

// Gives every trip finding without a service id the service of its trip (the last trips.txt row of that id wins).
void fill_service_ids(std::vector<Notice>& notices, const k2::FeedTables& feed);

// Writes the duplicate key of a notice into `key` (replacing its content): the parts its rule's DedupKey names,
// and the severity, so that findings of different severity never merge.
void build_dedup_key(const Notice& notice, std::string& key);

// The notices in notice order, keeping the first of every duplicate key.
std::vector<Notice> dedup_notices(std::vector<Notice> notices);

// Copies the whitespace flags of every notice into its details as "true" entries.
void mark_whitespace_details(std::vector<Notice>& notices);

}  // namespace quellard::k7
