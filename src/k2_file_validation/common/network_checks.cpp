/*
 * Checks coded and free-text cells of one row, and picks out groups of routes that share one name
 * but differ in the other. The checks on coded columns supply a value list and a scope, then end
 * in check_enum_column, which adds the findings and hands back the number it could read. The group
 * search is separate: collect_duplicate_groups pulls groups through NameGroupDrain::take, and the
 * drain keeps its place, so repeated calls give successive matches.
 */
#include "k2_file_validation/common/network_checks.hpp"

#include <algorithm>

#include <boost/unordered/unordered_flat_set.hpp>

#include "k2_file_validation/common/cells.hpp"
#include "k2_file_validation/common/k2_notice.hpp"
#include "k2_file_validation/common/typed_parsers.hpp"

namespace quellard::k2::common {

namespace {

std::string joined(std::span<const std::string_view> texts) {
  std::string out;
  for (std::string_view t : texts) {
    // The separator depends on text already written: "0" and "1" give "0, 1", but an empty first
    // entry leaves no comma.
    if (!out.empty()) out += ", ";
    out += t;
  }
  return out;
}

}  // namespace

std::optional<std::uint32_t> check_enum_column(const RowScope& at, const RowMap& row, const EnumColumn& enumerated,
                                               const HeldBack& held_back) {
  const auto& [rule, column, allowed, expected, outside_form] = enumerated;
  FieldParse<std::uint32_t> parsed = parse_u32_field(row, column);
  // Error and value are tested separately, so a parse that reports an error yet carries a value
  // still reaches the list check and may add a second finding.
  if (parsed.is_error()) {
    if (!held_back || !held_back(get_field_trimmed(row, column).value_or(std::string_view()))) {
      add_unreadable(at, row, rule, column, parsed, expected);
    }
  }
  if (!parsed.has_value()) return std::nullopt;
  // The number's plain decimal form is compared, not the cell, so an entry such as "01" in
  // `allowed` could never match. With 0, 1 and 2 allowed, a 5 adds a finding and is still
  // returned.
  const std::string decimal = std::to_string(parsed.value());
  if (std::find(allowed.begin(), allowed.end(), decimal) == allowed.end()) {
    at.add({.rule = outside_form.empty() ? rule : outside_form,
            .field = column,
            .observed = decimal,
            .expected = expected});
  }
  return parsed.get();
}

std::optional<std::uint32_t> check_cemv_support(const RowScope& at, const RowMap& row, std::string_view rule) {
  static constexpr std::string_view kCemvSupport[] = {"0", "1", "2"};
  return check_enum_column(at, row,
                           {.rule = rule, .column = "cemv_support", .allowed = kCemvSupport, .expected = "0, 1 or 2"});
}

std::optional<std::string> checked_text(const RowScope& at, const RowMap& row, std::string_view rule,
                                        std::string_view column, bool (*valid)(std::string_view), LazyText expected) {
  std::optional<std::string> cell = raw_if_filled(row, column);
  if (cell && !valid(*cell)) at.add({.rule = rule, .field = column, .observed = *cell, .expected = expected});
  // A failed test does not drop the text; kept_text gets the cell either way.
  return kept_text(column, cell);
}

std::optional<std::uint32_t> check_continuous_pickup_drop_off(const RowMap& row, NoticeSink& findings,
                                                              std::string_view rule_id, std::string_view column,
                                                              const OptText& entity_id, std::uint64_t line) {
  static constexpr std::string_view kContinuous[] = {"0", "1", "2", "3"};
  const RowScope at(findings, EntityType::Route, entity_id, row, line);
  return check_enum_column(at, row, {.rule = rule_id, .column = column, .allowed = kContinuous, .expected = "0-3"});
}

std::optional<std::uint32_t> check_enum_in_set(const RowMap& row, NoticeSink& findings, std::string_view rule_id,
                                               std::string_view column, std::span<const std::string_view> allowed,
                                               const OptText& entity_id, std::uint64_t line) {
  const RowScope at(findings, EntityType::Pathway, entity_id, row, line);
  return check_enum_column(
      at, row, {.rule = rule_id, .column = column, .allowed = allowed, .expected = [&] { return joined(allowed); }});
}

std::optional<DuplicateNameGroup> NameGroupDrain::take() {
  if (next_ == groups_.end()) return std::nullopt;
  // The key is const inside the map and has to be copied, while the entries are moved out. The
  // emptied element stays in place, which keeps `next_` valid.
  DuplicateNameGroup group{next_->first, std::move(next_->second)};
  ++next_;
  return group;
}

std::optional<DuplicateNameGroup> collect_duplicate_groups(NameGroupDrain& groups) {
  while (auto group = groups.take()) {
    if (group->entries.size() < 2) continue;
    boost::unordered_flat_set<std::string_view> names;
    for (const NameGroupEntry& e : group->entries) {
      names.insert(e.other_name);
      // Two distinct names settle it, and the group is returned with all its entries, not just
      // those visited. Other names "a", "a", "" match at the third entry.
      if (names.size() >= 2) return group;
    }
  }
  return std::nullopt;
}

}  // namespace quellard::k2::common
