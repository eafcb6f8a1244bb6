/*
 * Folds stops.txt rows with equal ids into one slot, then looks up coordinates once per interned
 * stop_times id, which needs the slots filled first.
 */
#include "k6_analytics/geo_speed/geo_common.hpp"
#include "k6_analytics/indexes.hpp"

namespace quellard::k6 {

StopTable::StopTable(const k2::FeedTables& feed)
    : stops_(&feed.stops), numbers_(0, IdHash{&feed.stops}, IdEqual{&feed.stops}) {
  const std::size_t count = feed.stops.size();
  numbers_.reserve(count);
  coords_.resize(count);
  located_.assign(count, 0);
  last_records_.assign(count, kNone);
  name_records_.assign(count, kNone);
  filled_name_records_.assign(count, kNone);
  for (std::uint32_t k = 0; k < count; ++k) {
    const k2::StopRecord& stop = feed.stops[k];
    // Insert returns the earlier row when ids match: if rows 0 and 3 are equal, both use slot 0
    // and last_records_[0] ends as 3.
    const std::uint32_t n = *numbers_.insert(k).first;
    last_records_[n] = k;
    // A later duplicate without coordinates leaves the earlier ones in place.
    if (const std::optional<LatLon> c = resolve_stop_coords(stop)) {
      coords_[n] = *c;
      located_[n] = 1;
    }
    if (stop.stop_name) {
      name_records_[n] = k;
      if (!stop.stop_name->empty()) filled_name_records_[n] = k;
    }
  }
  const std::vector<k2::CompactString>& intern = feed.stop_times.stop_intern;
  // The extra last slot answers for an empty id.
  coords_by_stop_index_.resize(intern.size() + 1);
  for (std::size_t i = 0; i < intern.size(); ++i) coords_by_stop_index_[i] = coords(std::string_view(intern[i]));
  coords_by_stop_index_.back() = coords(std::string_view());
}

}  // namespace quellard::k6
