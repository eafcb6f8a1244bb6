#pragma once
// JSON string quoting, shared by the JSON reader's error texts and the report writer.
#include <cstddef>
#include <string>
#include <string_view>

namespace quellard {

// Appends `s` as a JSON string; invalid UTF-8 becomes U+FFFD so the output always decodes.
void write_json_string(std::string& out, std::string_view s);

// The most bytes a text of `size` bytes takes as a JSON string: every byte escaped as \u00XX, and the quotes.
constexpr std::size_t json_string_bound(std::size_t size) { return 6 * size + 2; }

// Writes `s` as write_json_string does at `out`, which has room for json_string_bound(s.size()) bytes; returns the
// end of what it wrote. For a writer that makes room for a whole object at once rather than for each piece.
char* write_json_string_at(char* out, std::string_view s);

}  // namespace quellard
