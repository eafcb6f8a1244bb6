#include "k2_file_validation/common/plain_records.hpp"

#include <algorithm>

#include "core/byte_scan.hpp"
#include "core/text.hpp"

namespace quellard::k2 {

namespace {

// split_plain_line of a line that holds a quotation mark.
bool split_quoted_line(std::string_view line, std::span<std::string_view> fields) {
  bool wide = false;
  for (const char c : line) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) return false;
    wide |= b >= 0x80;
  }
  if (wide && (!is_valid_utf8(line) || find_problem_character(line))) return false;
  std::size_t at = 0;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    std::size_t end;
    if (at < line.size() && line[at] == '"') {
      const std::size_t close = line.find('"', at + 1);
      if (close == std::string_view::npos) return false;
      end = close + 1;
      fields[i] = line.substr(at + 1, close - at - 1);
    } else {
      end = std::min(line.find(',', at), line.size());
      fields[i] = line.substr(at, end - at);
      if (fields[i].find('"') != std::string_view::npos) return false;
    }
    const bool last = i + 1 == fields.size();
    if (last ? end != line.size() : (end >= line.size() || line[end] != ',')) return false;
    at = end + 1;
  }
  return true;
}

}  // namespace

bool split_plain_line(std::string_view line, std::span<std::string_view> fields) {
  // The bytes that break plain text, 16 at a time: commas cut the fields as they come, and a line without a
  // quotation mark is then read in one walk, rather than searched for each field's comma and quote.
  if (fields.empty()) return split_quoted_line(line, fields);
  const char* p = line.data();
  const std::size_t n = line.size();
  std::size_t field = 0, start = 0;
  bool wide = false;
  bool private_lead = false;
  enum class Step { kOn, kFails, kQuoted };
  const auto take = [&](std::size_t pos) {
    const auto b = static_cast<unsigned char>(p[pos]);
    if (b == ',') {
      // A comma past the last field leaves a field more than the header has.
      if (field + 1 == fields.size()) return Step::kFails;
      fields[field++] = line.substr(start, pos - start);
      start = pos + 1;
      return Step::kOn;
    }
    if (b == '"') return Step::kQuoted;
    if (b >= 0x80) {
      wide = true;
      // Past ASCII, only U+E000..U+F8FF and U+FFF0..U+FFFF are problem characters: their lead bytes are EE and EF.
      private_lead |= b == 0xEE || b == 0xEF;
      return Step::kOn;
    }
    return Step::kFails;  // a control or DEL
  };
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    for (std::uint32_t breaks = byte_scan::plain_text_breaks16(p + i); breaks != 0; breaks &= breaks - 1) {
      const Step step = take(i + static_cast<std::size_t>(__builtin_ctz(breaks)));
      if (step == Step::kFails) return false;
      if (step == Step::kQuoted) return split_quoted_line(line, fields);
    }
  }
  for (; i < n; ++i) {
    if (!byte_scan::breaks_plain_text(static_cast<unsigned char>(p[i]))) continue;
    const Step step = take(i);
    if (step == Step::kFails) return false;
    if (step == Step::kQuoted) return split_quoted_line(line, fields);
  }
  if (field + 1 != fields.size()) return false;
  if (wide && (!is_valid_utf8(line) || (private_lead && find_problem_character(line)))) return false;
  fields[field] = line.substr(start);
  return true;
}

}  // namespace quellard::k2
