#include "k6_analytics/geo_speed/geo_common.hpp"
#include "k6_analytics/indexes.hpp"

namespace quellard::k6 {

StopTable::StopTable(const k2::FeedTables& feed) {
  // The ids are numbered first, so that each list is made at its size at once: grown one stop at a time, they held
  // up to twice their room.
  numbers_.reserve(feed.stops.size());
  for (const k2::StopRecord& stop : feed.stops) {
    numbers_.try_emplace(std::string_view(stop.stop_id), static_cast<std::uint32_t>(numbers_.size()));
  }
  coords_.resize(numbers_.size());
  names_.resize(numbers_.size());
  filled_names_.resize(numbers_.size());
  lines_.resize(numbers_.size());
  for (const k2::StopRecord& stop : feed.stops) {
    const std::uint32_t n = numbers_.find(std::string_view(stop.stop_id))->second;
    lines_[n] = stop.line;
    if (const std::optional<LatLon> c = resolve_stop_coords(stop)) coords_[n] = c;
    if (stop.stop_name) {
      names_[n] = *stop.stop_name;
      if (!stop.stop_name->empty()) filled_names_[n] = *stop.stop_name;
    }
  }
  const std::vector<k2::CompactString>& intern = feed.stop_times.stop_intern;
  coords_by_stop_index_.resize(intern.size() + 1);
  for (std::size_t i = 0; i < intern.size(); ++i) coords_by_stop_index_[i] = coords(std::string_view(intern[i]));
  coords_by_stop_index_.back() = coords(std::string_view());
}

}  // namespace quellard::k6
