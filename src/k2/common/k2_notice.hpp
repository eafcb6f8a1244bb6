#pragma once
// The K2 notice builder, the typed-value test behind its whitespace mark, and two shared checks built on it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/notice.hpp"
#include "core/notice_cap.hpp"
#include "k2/common/lazy_text.hpp"
#include "k2/common/row_map.hpp"
#include "k2/common/typed_parsers.hpp"

namespace quellard::k2::common {

// A K2 notice (stage "K2", ids "k2/RULE#n", `counter` bumped first). Its scope key is the rule's key columns read
// trimmed from `row`, else the entity id; it is marked whitespace-derived when a row and field are given, the
// message is a typed-value complaint and the trimmed cell passes that value's own check.
Notice make_k2_notice(std::uint32_t& counter, std::string_view rule_id, EntityType entity_type, OptText entity_id,
                      const RowMap* row, std::string_view file, std::optional<std::uint64_t> line,
                      std::optional<std::string_view> field, OptText observed_value, OptText expected_value,
                      MessageText message, std::string_view remediation);

// What the aggregation pass reads of the finding that make_k2_notice would make of an unpadded cell (so it has no
// whitespace flag), kept past the cap instead of it.
FoldedFinding make_k2_record(std::string_view rule_id, EntityType entity_type, OptText entity_id, const RowMap* row,
                             std::optional<std::uint64_t> line);

// Where the row findings of one file go: each asks the cap first, under the duplicate key the built finding would
// have, and its texts are built only once the cap lets it in.
struct RowFindings {
  std::vector<Notice>& list;
  std::uint32_t& counter;
  NoticeBudget& budget;
  std::string_view file;

  // The finding appended to the list, or null when it is past the cap and only counted. The texts are given as
  // themselves or as functions that build them.
  template <class Observed, class Expected, class Message, class Remediation>
  Notice* add(std::string_view rule, EntityType type, const OptText& entity, const RowMap* row,
              std::optional<std::uint64_t> line, std::optional<std::string_view> field, Observed&& observed,
              Expected&& expected, Message&& message, Remediation&& remediation) {
    if (!budget.admit(rule, file, left_out_key(type, entity, line, field))) return nullptr;
    list.push_back(make_k2_notice(counter, rule, type, entity, row, file, line, field, OptText(built_text(observed)),
                                  OptText(built_text(expected)), MessageText(built_text(message)),
                                  std::string_view(built_text(remediation))));
    return &list.back();
  }
};

// True when one of the "|"-separated columns of `field` holds a padded cell, the observed value is that cell or its
// trimmed text, and the trimmed text is a valid value of the column.
bool is_valid_typed_value(std::string_view rule_id, const RowMap& row, std::string_view field,
                          std::optional<std::string_view> observed_value);

// The column's date, or none; an unreadable date adds one `rule_id` finding (a date spoilt only by surrounding
// white space is still returned).
std::optional<GtfsDate> check_service_date(const RowMap& row, RowFindings& findings, std::string_view rule_id,
                                           std::string_view column, std::optional<std::uint64_t> line);

// (true, value) for a trimmed cell that reads as a signed 64-bit integer; (false, 0) otherwise, with one BKR_023
// finding added when the cell is not blank.
std::pair<bool, std::int64_t> parse_int_field_or_notice(const RowMap& row, std::string_view column,
                                                         const OptText& entity_id, std::optional<std::uint64_t> line,
                                                         RowFindings& findings);

}  // namespace quellard::k2::common
