#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include <fmt/format.h>

#include "i18n/catalog.hpp"

namespace quellard::i18n {
namespace {

// "at line L column C" of a byte offset, lines counted from 1 and columns from 0.
std::string position_text(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return fmt::format("line {} column {}", line, offset - line_start);
}

std::optional<std::string> read_map(const rapidjson::Value& root, const char* name, TextMap& out) {
  // The last member of that name counts, as in every JSON object the system reads.
  const rapidjson::Value* found = nullptr;
  for (const auto& member : root.GetObject()) {
    if (member.name == name) found = &member.value;
  }
  if (!found) return fmt::format("missing field `{}`", name);
  if (!found->IsObject()) return fmt::format("invalid type for `{}`, expected a map", name);
  out.reserve(found->MemberCount());
  for (const auto& member : found->GetObject()) {
    std::string key(member.name.GetString(), member.name.GetStringLength());
    if (!member.value.IsString()) return fmt::format("invalid type for `{}` in `{}`, expected a string", key, name);
    out.insert_or_assign(std::move(key), std::string(member.value.GetString(), member.value.GetStringLength()));
  }
  return std::nullopt;
}

}  // namespace

std::variant<Dictionary, std::string> parse_catalog(std::string_view text, std::string_view lang) {
  auto failure = [&](std::string_view reason) {
    return fmt::format("embedded '{}' locale is not readable: {}", lang, reason);
  };
  rapidjson::Document doc;
  doc.Parse<rapidjson::kParseIterativeFlag>(text.data(), text.size());
  if (doc.HasParseError()) {
    const auto code = doc.GetParseError();
    const std::string reason = code == rapidjson::kParseErrorDocumentEmpty
                                   ? "EOF while parsing a value"
                                   : std::string(rapidjson::GetParseError_En(code));
    return failure(fmt::format("{} at {}", reason, position_text(text, doc.GetErrorOffset())));
  }
  if (!doc.IsObject()) return failure("invalid type, expected a map");
  Dictionary dict;
  for (auto [name, map] : {std::pair{"messages", &Dictionary::messages},
                           std::pair{"remediations", &Dictionary::remediations},
                           std::pair{"titles", &Dictionary::titles},
                           std::pair{"fatal_messages", &Dictionary::fatal_messages}}) {
    if (auto err = read_map(doc, name, dict.*map)) return failure(*err);
  }
  return dict;
}

}  // namespace quellard::i18n
