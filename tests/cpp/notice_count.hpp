#pragma once
// A test that reads notices by index checks first that the list holds them: a short list then fails that test,
// naming the rules it holds, instead of reading past its end and ending the whole test binary.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "core/notice.hpp"

namespace quellard::notice_count {

// The size of the list and the rule ids of its notices, in order, for the failure text.
template <class List>
std::string notice_rules(const List& list) {
  std::string out = std::to_string(list.size()) + " items";
  if constexpr (requires { std::string(list.front().rule_id); }) {
    out += ":";
    for (const auto& n : list) out += " " + std::string(n.rule_id);
  }
  return out;
}

}  // namespace quellard::notice_count

// Ends the test unless `list` holds notices up to index `count` - 1.
#define ASSERT_NOTICES_UP_TO(list, count) \
  ASSERT_GE((list).size(), std::size_t{count}) << quellard::notice_count::notice_rules(list)
