#include <string_view>

#include <boost/unordered/unordered_flat_map.hpp>

#include "core/notice.hpp"
#include "core/rule_table.hpp"

namespace quellard {

namespace {
using RuleRegistry = boost::unordered_flat_map<std::string_view, const RuleInfo*>;

// Every rule by its code, sized for the table up front so the build never grows it.
RuleRegistry build_rule_registry() {
  RuleRegistry registry;
  auto rules = rule_table();
  registry.reserve(rules.size());
  for (const RuleInfo& r : rules) registry.insert_or_assign(r.code, &r);
  return registry;
}

const RuleRegistry& rule_registry() {
  // Exactly one thread builds it, concurrent first callers wait; afterwards it is only read.
  static const RuleRegistry registry = build_rule_registry();
  return registry;
}
}  // namespace

const RuleInfo* lookup_rule(std::string_view code) {
  const auto& m = rule_registry();
  auto it = m.find(code);
  return it == m.end() ? nullptr : it->second;
}

std::span<const RuleInfo> all_rules() { return rule_table(); }

}  // namespace quellard
