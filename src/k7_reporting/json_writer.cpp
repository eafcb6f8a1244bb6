#include "k7_reporting/json_writer.hpp"

#include <charconv>
#include <cstdint>

namespace quellard {

namespace {

// Length of the valid UTF-8 sequence starting at s[i], or 0 when it is not valid.
std::size_t utf8_sequence_length(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  std::size_t n = s.size() - i;
  auto cont = [&](std::size_t k) { return k < s.size() && (b(k) & 0xC0) == 0x80; };
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return n >= 2 && cont(i + 1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (n < 3 || !cont(i + 1) || !cont(i + 2)) return 0;
    unsigned char c1 = b(i + 1);
    if (c == 0xE0 && c1 < 0xA0) return 0;  // overlong
    if (c == 0xED && c1 > 0x9F) return 0;  // surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (n < 4 || !cont(i + 1) || !cont(i + 2) || !cont(i + 3)) return 0;
    unsigned char c1 = b(i + 1);
    if (c == 0xF0 && c1 < 0x90) return 0;
    if (c == 0xF4 && c1 > 0x8F) return 0;
    return 4;
  }
  return 0;
}

void write_opt_string(std::string& out, const std::optional<std::string>& s) {
  if (s) write_json_string(out, *s);
  else out += "null";
}

void write_u64(std::string& out, std::uint64_t v) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  (void)ec;
  out.append(buf, end);
}

void write_string_list(std::string& out, const std::vector<std::string>& list) {
  out += '[';
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) out += ',';
    write_json_string(out, list[i]);
  }
  out += ']';
}

void write_notice(std::string& out, const Notice& n) {
  out += "{\"id\":";
  write_json_string(out, n.id);
  out += ",\"rule_id\":";
  write_json_string(out, n.rule_id);
  out += ",\"severity\":\"";
  out += severity_name(n.severity);
  out += "\",\"rule_class\":\"";
  out += rule_class_name(n.rule_class);
  out += "\",\"entity_type\":\"";
  out += entity_type_name(n.entity_type);
  out += "\",\"entity_id\":";
  write_opt_string(out, n.entity_id);
  out += ",\"scope_key\":";
  write_opt_string(out, n.scope_key);
  out += ",\"file\":";
  write_opt_string(out, n.file);
  out += ",\"line\":";
  if (n.line) write_u64(out, *n.line);
  else out += "null";
  out += ",\"field\":";
  write_opt_string(out, n.field);
  out += ",\"observed_value\":";
  write_opt_string(out, n.observed_value);
  out += ",\"expected_value\":";
  write_opt_string(out, n.expected_value);
  out += ",\"details\":";
  if (n.details) write_string_map_json(*n.details, out);
  else out += "null";
  out += ",\"title\":";
  write_json_string(out, n.title);
  out += ",\"message\":";
  write_json_string(out, n.message);
  out += ",\"remediation\":";
  write_json_string(out, n.remediation);
  out += ",\"blocks\":";
  write_string_list(out, n.blocks);
  out += ",\"base_effort\":";
  write_u64(out, n.base_effort);
  if (n.service_id) {
    out += ",\"service_id\":";
    write_json_string(out, *n.service_id);
  }
  out += '}';
}

}  // namespace

void write_json_string(std::string& out, std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  std::size_t run = 0;  // start of the pending run of bytes copied as they are
  std::size_t i = 0;
  auto flush = [&](std::size_t upto) {
    out.append(s.data() + run, upto - run);
  };
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    const char* esc = nullptr;
    switch (c) {
      case '"': esc = "\\\""; break;
      case '\\': esc = "\\\\"; break;
      case 0x08: esc = "\\b"; break;
      case 0x09: esc = "\\t"; break;
      case 0x0A: esc = "\\n"; break;
      case 0x0C: esc = "\\f"; break;
      case 0x0D: esc = "\\r"; break;
      default: break;
    }
    if (esc) {
      flush(i);
      out += esc;
      run = ++i;
    } else if (c < 0x20) {
      flush(i);
      out += "\\u00";
      out += hex[c >> 4];
      out += hex[c & 0xF];
      run = ++i;
    } else if (c < 0x80) {
      ++i;
    } else if (std::size_t len = utf8_sequence_length(s, i)) {
      i += len;
    } else {
      flush(i);
      out += "\xEF\xBF\xBD";
      run = ++i;
    }
  }
  flush(i);
  out += '"';
}

void write_string_map_json(const std::map<std::string, std::string>& map, std::string& out) {
  out += '{';
  bool first = true;
  for (const auto& [k, v] : map) {
    if (!first) out += ',';
    first = false;
    write_json_string(out, k);
    out += ':';
    write_json_string(out, v);
  }
  out += '}';
}

void write_report_json(const ValidationReport& report, std::string& out) {
  out += "{\"validation_status\":";
  out += report.validation_status == ValidationStatus::Partial ? "\"PARTIAL\"" : "\"COMPLETE\"";
  if (report.partial) {
    const PartialInfo& p = *report.partial;
    out += ",\"partial\":{\"root_structural_errors\":";
    write_string_list(out, p.root_structural_errors);
    out += ",\"unavailable_files\":";
    write_string_list(out, p.unavailable_files);
    out += ",\"skipped_stages\":";
    write_string_list(out, p.skipped_stages);
    if (!p.skipped_checks.empty()) {
      out += ",\"skipped_checks\":";
      write_string_list(out, p.skipped_checks);
    }
    out += '}';
  }
  out += ",\"notices\":[";
  for (std::size_t i = 0; i < report.notices.size(); ++i) {
    if (i) out += ',';
    write_notice(out, report.notices[i]);
  }
  out += "],\"reports\":{},\"metrics\":{},\"name_index\":{},\"capped_totals\":{";
  bool first = true;
  for (const auto& [k, v] : report.capped_totals) {
    if (!first) out += ',';
    first = false;
    write_json_string(out, k);
    out += ':';
    write_u64(out, v);
  }
  out += "},\"agency_breakdown\":{},\"feed_summary\":{}}";
}

std::string write_result_json(const std::variant<ValidationReport, FatalError>& result) {
  std::string out;
  out.reserve(128);
  if (const auto* report = std::get_if<ValidationReport>(&result)) {
    out += "{\"Ok\":";
    write_report_json(*report, out);
    out += '}';
    return out;
  }
  const auto& fatal = std::get<FatalError>(result);
  out += "{\"Fatal\":{\"code\":\"";
  out += fatal_code_name(fatal.code);
  out += "\",\"message\":";
  write_json_string(out, fatal.message);
  if (!fatal.params.empty()) {
    out += ",\"params\":";
    write_string_map_json(fatal.params, out);
  }
  out += "}}";
  return out;
}

}  // namespace quellard
