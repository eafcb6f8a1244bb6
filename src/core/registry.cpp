#include <algorithm>
#include <string_view>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

#include "core/notice.hpp"
#include "core/rule_table.hpp"
#include "core/text_hash.hpp"

namespace quellard {

namespace {
using RuleRegistry = boost::unordered_flat_map<std::string_view, const RuleInfo*, TextHasher, TextEqual>;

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

using RuleCodes = std::vector<std::string_view>;

// The codes whose row sets a handling fact: a few at most, so that asking per notice is a short scan, not a hash.
template <bool RuleHandling::*Fact>
const RuleCodes& codes_with() {
  static const RuleCodes codes = [] {
    RuleCodes found;
    for (const RuleInfo& r : rule_table()) {
      if (r.handling.*Fact) found.push_back(r.code);
    }
    return found;
  }();
  return codes;
}

template <bool RuleHandling::*Fact>
bool has_fact(std::string_view code) {
  const RuleCodes& codes = codes_with<Fact>();
  return std::find(codes.begin(), codes.end(), code) != codes.end();
}
}  // namespace

const RuleInfo* lookup_rule(std::string_view code) {
  const auto& m = rule_registry();
  auto it = m.find(code);
  return it == m.end() ? nullptr : it->second;
}

std::span<const RuleInfo> all_rules() { return rule_table(); }

bool rule_names_padded_file(std::string_view code) { return has_fact<&RuleHandling::names_padded_file>(code); }

bool rule_kept_only_where_fares_use_zones(std::string_view code) {
  return has_fact<&RuleHandling::kept_only_where_fares_use_zones>(code);
}

}  // namespace quellard
