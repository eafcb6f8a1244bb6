#pragma once
// Shared fixtures of the K2 step tests: a shared table from literal rows, and a one-line view of a notice.
#include <string>
#include <vector>

#include "core/notice.hpp"
#include "k1_parse/k1.hpp"
#include "k2_file_validation/common/row_map.hpp"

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
  auto opt = [](std::optional<std::string_view> v) { return std::string(v.value_or("-")); };
  return n.rule_id + " field=" + opt(n.field) + " observed=" + opt(n.observed_value) +
         " expected=" + opt(n.expected_value) + " line=" + (n.line ? std::to_string(*n.line) : "-");
}

inline std::vector<std::string> briefs(const std::vector<quellard::Notice>& notices) {
  std::vector<std::string> out;
  for (const auto& n : notices) out.push_back(brief(n));
  return out;
}

// The K1 table of `name` with the header of the body's first line, as K1 hands over a file read in pieces.
inline quellard::k1::ParsedTable streamed_table_of(const std::string& name, const std::string& body) {
  quellard::k1::ParsedTable t;
  t.name = name;
  std::string_view first(body);
  first = first.substr(0, first.find_first_of("\r\n"));
  std::vector<std::string> header;
  for (;;) {
    const std::size_t comma = first.find(',');
    header.emplace_back(first.substr(0, comma));
    if (comma == std::string_view::npos) break;
    first.remove_prefix(comma + 1);
  }
  t.headers = std::move(header);
  return t;
}

}  // namespace k2_testing
