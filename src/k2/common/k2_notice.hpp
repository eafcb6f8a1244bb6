#pragma once
// The K2 notice builder, the typed-value test behind its whitespace mark, and two shared checks built on it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/notice.hpp"
#include "k2/common/row_map.hpp"
#include "k2/common/typed_parsers.hpp"

namespace quellard::k2::common {

// A K2 notice (stage "K2", ids "k2/RULE#n", `counter` bumped first). Its scope key is the rule's key columns read
// trimmed from `row`, else the entity id; it is marked whitespace-derived when a row and field are given, the
// message is a typed-value complaint and the trimmed cell passes that value's own check.
Notice make_k2_notice(std::uint32_t& counter, std::string_view rule_id, EntityType entity_type, OptText entity_id,
                      const RowMap* row, std::string_view file, std::optional<std::uint64_t> line,
                      std::optional<std::string_view> field, OptText observed_value, OptText expected_value,
                      std::string message, std::string_view remediation);

// True when one of the "|"-separated columns of `field` holds a padded cell, the observed value is that cell or its
// trimmed text, and the trimmed text is a valid value of the column.
bool is_valid_typed_value(std::string_view rule_id, const RowMap& row, std::string_view field,
                          std::optional<std::string_view> observed_value);

// The column's date, or none; an unreadable date appends one `rule_id` notice to `notices` (a date spoilt only by
// surrounding white space is still returned).
std::optional<GtfsDate> check_service_date(const RowMap& row, std::vector<Notice>& notices, std::uint32_t& counter,
                                           std::string_view rule_id, std::string_view column,
                                           std::optional<std::uint64_t> line, std::string_view file);

// (true, value) for a trimmed cell that reads as a signed 64-bit integer; (false, 0) otherwise, with one BKR_023
// notice appended when the cell is not blank.
std::pair<bool, std::int64_t> parse_int_field_or_notice(const RowMap& row, std::string_view column,
                                                         OptText entity_id, std::string_view file,
                                                         std::optional<std::uint64_t> line,
                                                         std::vector<Notice>& notices, std::uint32_t& counter);

}  // namespace quellard::k2::common
