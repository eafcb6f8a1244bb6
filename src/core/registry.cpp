#include <string_view>

#include <boost/unordered/unordered_flat_map.hpp>

#include "core/notice.hpp"
#include "core/rule_table.hpp"

namespace quellard {

namespace {
const boost::unordered_flat_map<std::string_view, const RuleInfo*>& registry() {
  // Function-local static: exactly one thread builds it, concurrent first callers wait; then read-only.
  static const auto map = [] {
    boost::unordered_flat_map<std::string_view, const RuleInfo*> m;
    auto rules = rule_table();
    m.reserve(rules.size());
    for (const RuleInfo& r : rules) m.insert_or_assign(r.code, &r);
    return m;
  }();
  return map;
}
}  // namespace

const RuleInfo* lookup_rule(std::string_view code) {
  const auto& m = registry();
  auto it = m.find(code);
  return it == m.end() ? nullptr : it->second;
}

std::span<const RuleInfo> all_rules() { return rule_table(); }

}  // namespace quellard
