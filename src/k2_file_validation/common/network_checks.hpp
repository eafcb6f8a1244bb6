#pragma once
// Checks shared by the validators: enumerated columns of one row, and the drain of a map that groups routes by one
// of their names.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

#include "core/notice.hpp"
#include "k2_file_validation/common/k2_notice.hpp"
#include "k2_file_validation/common/row_map.hpp"
#include "k2_file_validation/common/row_scope.hpp"
#include "k2_file_validation/common/typed_parsers.hpp"

namespace quellard::k2::common {

// One `rule` finding on the row's scope for the cell of `column` that its parser refused: the trimmed cell, worded
// by the parse failure.
template <class T>
void add_unreadable(const RowScope& at, const RowMap& row, std::string_view rule, std::string_view column,
                    const FieldParse<T>& parsed, LazyText expected = {}) {
  const ParseFailure& failure = parsed.failure();
  at.add({.rule = failure.form(rule),
          .field = column,
          .observed = get_field_trimmed(row, column).value_or(std::string_view()),
          .expected = expected,
          .args = {{"column", failure.column}, {"value", failure.cell}}});
}

// An enumerated column of one row: the decimal forms it may hold, and how its findings read.
struct EnumColumn {
  std::string_view rule;
  std::string_view column;
  std::span<const std::string_view> allowed;
  LazyText expected = {};
  // The message form of a readable value outside `allowed` ("FRQ_007.range"); the rule's own when empty.
  std::string_view outside_form = {};
};

// Whether the finding on an unreadable cell, given its trimmed text, is held back (counted elsewhere).
using HeldBack = std::function<bool(std::string_view trimmed)>;

// The column read as an unsigned number, or none when absent, blank or unreadable. An unreadable cell adds one
// `rule` finding on the row's scope in its parse failure's words, unless `held_back` takes it; a value outside
// `allowed` adds one in `outside_form` and is still returned.
std::optional<std::uint32_t> check_enum_column(const RowScope& at, const RowMap& row, const EnumColumn& enumerated,
                                               const HeldBack& held_back = {});

// cemv_support, as agency.txt and routes.txt hold it: 0, 1 or 2; otherwise one `rule` finding.
std::optional<std::uint32_t> check_cemv_support(const RowScope& at, const RowMap& row, std::string_view rule);

// The filled cell of `column`, kept as `kept_text` keeps it, or none; a cell that fails `valid` as stored adds one
// `rule` finding on the row's scope naming the stored cell.
std::optional<std::string> checked_text(const RowScope& at, const RowMap& row, std::string_view rule,
                                        std::string_view column, bool (*valid)(std::string_view),
                                        LazyText expected = {});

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
