#pragma once
// Checks shared by the routes and pathways validators: enumerated columns of one row, and the drain of a map that
// groups routes by one of their names.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

#include "core/notice.hpp"
#include "k2_file_validation/common/k2_notice.hpp"
#include "k2_file_validation/common/row_map.hpp"

namespace quellard::k2::common {

// The column read as an unsigned number, or none when absent, blank or unreadable; an unreadable value or one above
// 3 adds one `rule_id` finding of entity type Route (the value above 3 is still returned).
std::optional<std::uint32_t> check_continuous_pickup_drop_off(const RowMap& row, NoticeSink& findings,
                                                              std::string_view rule_id, std::string_view column,
                                                              const OptText& entity_id, std::uint64_t line);

// The column read as an unsigned number, or none when absent, blank or unreadable; an unreadable value or one
// whose decimal form is not in `allowed` adds one `rule_id` finding of entity type Pathway (the value outside
// the list is still returned).
std::optional<std::uint32_t> check_enum_in_set(const RowMap& row, NoticeSink& findings, std::string_view rule_id,
                                               std::string_view column, std::span<const std::string_view> allowed,
                                               const OptText& entity_id, std::uint64_t line);

// One route of a name group: its id, its other name (trimmed, lower-cased, empty when absent) and its line.
struct NameGroupEntry {
  std::string route_id;
  std::string other_name;
  std::uint64_t line = 0;
};

// Normalised name to the routes that carry it, in file order.
using NameGroupMap = boost::unordered_flat_map<std::string, std::vector<NameGroupEntry>, TextHash, TextEqual>;

struct DuplicateNameGroup {
  std::string name;
  std::vector<NameGroupEntry> entries;
};

// A group map being emptied one group at a time; the map is released with it.
class NameGroupDrain {
 public:
  explicit NameGroupDrain(NameGroupMap groups) : groups_(std::move(groups)), next_(groups_.begin()) {}
  NameGroupDrain(const NameGroupDrain&) = delete;
  NameGroupDrain& operator=(const NameGroupDrain&) = delete;

  // The next group taken out of the map, or none when every group has been taken.
  std::optional<DuplicateNameGroup> take();

 private:
  NameGroupMap groups_;
  NameGroupMap::iterator next_;
};

// The next group with at least two routes whose other names take at least two distinct values (the empty name is
// a value), or none when the map is exhausted; the groups passed over are released.
std::optional<DuplicateNameGroup> collect_duplicate_groups(NameGroupDrain& groups);

}  // namespace quellard::k2::common
