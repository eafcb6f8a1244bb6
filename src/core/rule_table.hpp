#pragma once
#include <span>

#include "core/notice.hpp"

namespace quellard {
// The constant table of every catalogued rule, in table order.
std::span<const RuleInfo> rule_table();
}  // namespace quellard
