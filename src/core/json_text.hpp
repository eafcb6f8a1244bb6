#pragma once
// JSON string quoting, shared by the JSON reader's error texts and the report writer.
#include <string>
#include <string_view>

namespace quellard {

// Appends `s` as a JSON string; invalid UTF-8 becomes U+FFFD so the output always decodes.
void write_json_string(std::string& out, std::string_view s);

}  // namespace quellard
