#pragma once
// The first reporting steps: service ids on trip findings, one finding per duplicate key, whitespace markers.
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

#include "core/notice.hpp"
#include "k2_file_validation/feed_tables.hpp"

namespace quellard::k7 {

using ServiceByTrip = boost::unordered_flat_map<std::string_view, std::string_view>;

// The service of every trip that names one, by trip id (the last trips.txt row of an id wins), in one map or in
// shards by the hash of the id. Borrows the typed feed.
struct TripServices {
  std::vector<ServiceByTrip> shards;
  const ServiceByTrip& of(std::string_view trip) const;
};

// Gives the trip findings on rows of trips.txt the service of their row when no two trips share an id
// (`trip_ids_unique`: every trip has an id of its own), the row then being the one of their trip, as
// fill_service_ids would; a short list is left as it is. Returns the trip findings still wanting a service.
std::size_t fill_service_ids_by_line(std::vector<Notice>& notices, const k2::FeedTables& feed, bool trip_ids_unique);
// The services of all trips, which a caller may map beside other work.
TripServices map_trip_services(const k2::FeedTables& feed);

// A step for each notice of a list, with its position, that may run beside the same step for others.
using NoticeStep = std::function<void(Notice&, std::size_t)>;

// Gives every trip finding without a service id the service of its trip (the last trips.txt row of that id wins),
// from `services` when given; `also`, when given, is done for every notice in the same walk. `none_wanting` tells
// that no notice wants one, as an earlier walk found, so that the list is not walked to count them.
void fill_service_ids(std::vector<Notice>& notices, const k2::FeedTables& feed, const TripServices* services = nullptr,
                      const NoticeStep& also = {}, bool none_wanting = false);

// Writes the duplicate key of a notice into `key` (replacing its content): the parts its rule's DedupKey names,
// and the severity, so that findings of different severity never merge.
void build_dedup_key(const Notice& notice, std::string& key);

// The notices in notice order, keeping the first of every duplicate key among those `left_out` (by position, when
// not empty) does not flag; the flagged ones are dropped.
std::vector<Notice> dedup_notices(std::vector<Notice> notices, std::span<const std::uint8_t> left_out = {});

// Copies the whitespace flags of every notice into its details as "true" entries.
void mark_whitespace_details(std::vector<Notice>& notices);
void mark_whitespace_details(Notice& notice);

}  // namespace quellard::k7
