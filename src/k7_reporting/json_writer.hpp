#pragma once
// JSON output under the report's value rules: compact, fixed key order, exact escapes.
#include <map>
#include <string>
#include <string_view>
#include <variant>

#include "core/fatal.hpp"
#include "k7_reporting/report.hpp"

namespace quellard {

// Appends `s` as a JSON string; invalid UTF-8 becomes U+FFFD so the output always decodes.
void write_json_string(std::string& out, std::string_view s);
// Appends an object of the map's entries in key order.
void write_string_map_json(const std::map<std::string, std::string>& map, std::string& out);
// Appends the report object.
void write_report_json(const ValidationReport& report, std::string& out);
// The whole result text: {"Ok":report} or {"Fatal":{...}}.
std::string write_result_json(const std::variant<ValidationReport, FatalError>& result);

}  // namespace quellard
