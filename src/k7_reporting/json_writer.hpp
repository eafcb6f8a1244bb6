#pragma once
// JSON output under the report's value rules: compact, fixed key order, exact escapes.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/fatal.hpp"
#include "core/json_text.hpp"
#include "k7_reporting/report.hpp"

namespace quellard {

// Value writers: each appends one JSON value to `out`.

// Appends the text, or null when absent.
void write_json_opt_string(std::string& out, const std::optional<std::string>& s);
// Appends an unsigned integer in plain decimal (serves the 8-, 32- and 64-bit fields).
void write_json_u64(std::string& out, std::uint64_t v);
// Appends the integer, or null when absent.
void write_json_opt_u32(std::string& out, std::optional<std::uint32_t> v);
// Appends the shortest round-trip form, fixed for exponents -5..15, else scientific; null when not finite.
void write_json_f64(std::string& out, double v);
// Appends true or false.
void write_json_bool(std::string& out, bool v);
// Appends a list of texts.
void write_json_string_list(std::string& out, const std::vector<std::string>& list);
void write_json_string_list(std::string& out, std::span<const std::string_view> list);
// Appends an object of the map's entries in key order.
void write_string_map_json(const std::map<std::string, std::string>& map, std::string& out);

// "blocker", "quick-win", ... as written in the report.
std::string_view priority_label_name(PriorityLabel label);
// Appends the bare name of the reason ("UnknownStop"), without quotes.
void write_unattributed_reason(std::string& out, UnattributedReason reason);

// Appends the agency_breakdown object.
void write_agency_breakdown_json(const AgencyBreakdown& breakdown, std::string& out);
// Appends the report object.
void write_report_json(const ValidationReport& report, std::string& out);
// The whole result text: {"Ok":report} or {"Fatal":{...}}.
std::string write_result_json(const std::variant<ValidationReport, FatalError>& result);
// The same text in pieces, in order: a report's notice list comes in slices written side by side.
std::vector<std::string> write_result_json_pieces(const std::variant<ValidationReport, FatalError>& result);
// The same, each slice of the notice list handed to `prepare` just before it is written (to word its texts in the
// caller's language beside the writing of the other pieces), and to `written` (when given) once it is.
std::vector<std::string> write_result_json_pieces(std::variant<ValidationReport, FatalError>& result,
                                                  const std::function<void(std::span<Notice>)>& prepare,
                                                  const std::function<void(std::span<Notice>)>& written = {});

}  // namespace quellard
