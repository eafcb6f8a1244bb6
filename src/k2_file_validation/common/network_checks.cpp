#include "k2_file_validation/common/network_checks.hpp"

#include <boost/unordered/unordered_flat_set.hpp>

#include "k2_file_validation/common/k2_notice.hpp"
#include "k2_file_validation/common/typed_parsers.hpp"
#include "i18n/turkish_messages.hpp"

namespace quellard::k2::common {

namespace {

std::string joined(std::span<const std::string_view> texts) {
  std::string out;
  for (std::string_view t : texts) {
    if (!out.empty()) out += ", ";
    out += t;
  }
  return out;
}

std::string trimmed_text(const RowMap& row, std::string_view column) {
  return std::string(get_field_trimmed(row, column).value_or(std::string_view()));
}

}  // namespace

std::optional<std::uint32_t> check_continuous_pickup_drop_off(const RowMap& row, NoticeSink& findings,
                                                              std::string_view rule_id, std::string_view column,
                                                              const OptText& entity_id, std::uint64_t line) {
  FieldParse<std::uint32_t> parsed = parse_u32_field(row, column);
  if (parsed.is_error()) {
    findings.add({.rule = rule_id,
                  .entity_type = EntityType::Route,
                  .entity_id = entity_id,
                  .row = &row,
                  .line = line,
                  .field = column,
                  .observed = [&] { return trimmed_text(row, column); },
                  .expected = std::string("0-3"),
                  .message = [&] { return parsed.message(rule_id); }});
    if (!parsed.has_value()) return std::nullopt;
  }
  if (parsed.has_value() && parsed.value() > 3) {
    findings.add({.rule = rule_id,
                  .entity_type = EntityType::Route,
                  .entity_id = entity_id,
                  .row = &row,
                  .line = line,
                  .field = column,
                  .observed = [&] { return std::to_string(parsed.value()); },
                  .expected = std::string("0-3"),
                  .message =
                      [&] {
                        return i18n::tr_message(rule_id, {{"field", column}});
                      }});
  }
  return parsed.get();
}

std::optional<std::uint32_t> check_enum_in_set(const RowMap& row, NoticeSink& findings, std::string_view rule_id,
                                               std::string_view column, std::span<const std::string_view> allowed,
                                               const OptText& entity_id, std::uint64_t line) {
  FieldParse<std::uint32_t> parsed = parse_u32_field(row, column);
  if (parsed.is_none()) return std::nullopt;
  auto add = [&](auto&& observed, auto&& message) {
    findings.add({.rule = rule_id,
                  .entity_type = EntityType::Pathway,
                  .entity_id = entity_id,
                  .row = &row,
                  .line = line,
                  .field = column,
                  .observed = observed,
                  .expected = [&] { return joined(allowed); },
                  .message = message});
  };
  if (parsed.is_error()) {
    add([&] { return trimmed_text(row, column); }, [&] { return parsed.message(rule_id); });
    if (!parsed.has_value()) return std::nullopt;
  }
  const std::string decimal = std::to_string(parsed.value());
  for (std::string_view a : allowed)
    if (a == decimal) return parsed.get();
  add(decimal, [&] { return i18n::tr_message(rule_id, {{"field", column}}); });
  return parsed.get();
}

std::optional<DuplicateNameGroup> NameGroupDrain::take() {
  if (next_ == groups_.end()) return std::nullopt;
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
      if (names.size() >= 2) return group;
    }
  }
  return std::nullopt;
}

}  // namespace quellard::k2::common
