#pragma once
// How K2 numbers its findings, the typed-value test behind their whitespace mark, and two shared checks.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/notice.hpp"
#include "core/notice_cap.hpp"
#include "core/notice_sink.hpp"
#include "k2_file_validation/common/row_map.hpp"
#include "k2_file_validation/common/typed_parsers.hpp"

namespace quellard::k2::common {

// How K2 numbers its findings ("k2/RULE#n"); a rule with key columns takes its scope key from the finding's row.
inline constexpr SinkStage kK2Findings{.id_prefix = "k2", .scope_from_key_columns = true};

// True when one of the "|"-separated columns of `field` holds a padded cell, the observed value is that cell or its
// trimmed text, and the trimmed text is a valid value of the column.
bool is_valid_typed_value(const RowMap& row, std::string_view field, std::optional<std::string_view> observed_value);
// True when the observed value is, as stored, a padded cell of one of the "|"-separated columns of `field` around a
// valid value: what a finding whose message is no typed-value complaint is whitespace-derived by.
bool quotes_padded_valid_cell(const RowMap& row, std::string_view field, std::string_view observed);

// The column's date, or none; an unreadable date adds one `rule_id` finding (a date spoilt only by surrounding
// white space is still returned).
std::optional<GtfsDate> check_service_date(const RowMap& row, NoticeSink& findings, std::string_view rule_id,
                                           std::string_view column, std::optional<std::uint64_t> line);

// (true, value) for a trimmed cell that reads as a signed 64-bit integer; (false, 0) otherwise, with one BKR_023
// finding added when the cell is not blank.
std::pair<bool, std::int64_t> parse_int_field_or_notice(const RowMap& row, std::string_view column,
                                                        const OptText& entity_id, std::optional<std::uint64_t> line,
                                                        NoticeSink& findings);

}  // namespace quellard::k2::common
