#include "k2_file_validation/common/plain_records.hpp"

#include <algorithm>

#include "core/text.hpp"

namespace quellard::k2 {

bool split_plain_line(std::string_view line, std::span<std::string_view> fields) {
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

}  // namespace quellard::k2
