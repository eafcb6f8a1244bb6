#pragma once
// Shared fixtures of the K2 step tests: a shared table from literal rows, and a one-line view of a notice.
#include <string>
#include <vector>

#include "core/notice.hpp"
#include "k2/common/row_map.hpp"

namespace k2_testing {

inline quellard::k2::common::TableRef make_table(std::string name, std::vector<std::string> header,
                                                 std::vector<quellard::k1::CsvRow> rows) {
  quellard::k1::ParsedTable t;
  t.name = std::move(name);
  t.headers = std::move(header);
  t.rows = std::move(rows);
  return quellard::k2::common::share_table(std::move(t));
}

// "RULE field=... observed=... expected=... line=N", with "-" for an absent value.
inline std::string brief(const quellard::Notice& n) {
  auto opt = [](const std::optional<std::string>& v) { return v ? *v : std::string("-"); };
  return n.rule_id + " field=" + opt(n.field) + " observed=" + opt(n.observed_value) +
         " expected=" + opt(n.expected_value) + " line=" + (n.line ? std::to_string(*n.line) : "-");
}

inline std::vector<std::string> briefs(const std::vector<quellard::Notice>& notices) {
  std::vector<std::string> out;
  for (const auto& n : notices) out.push_back(brief(n));
  return out;
}

}  // namespace k2_testing
