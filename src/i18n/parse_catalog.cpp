/*
 * Turns the JSON text of one language into a Dictionary of four text maps and a plural rule. The
 * first problem ends the parse and comes back as a string naming the language.
 */
#include <fmt/format.h>

#include "core/json_value.hpp"
#include "i18n/catalog.hpp"

namespace quellard::i18n {
namespace {

// An empty result means success and a string is the reason for failure. On failure out may be
// partly filled; parse_catalog then drops the whole dictionary.
std::optional<std::string> read_map(const json::Value& root, const char* name, TextMap& out) {
  const json::Value* map = root.find(name);
  if (!map) return fmt::format("missing field `{}`", name);
  if (!map->is_object()) return fmt::format("invalid type: {}, expected a map", json::describe(*map));
  out.reserve(map->members().size());
  for (const auto& member : map->members()) {
    if (!member.value.is_string()) {
      return fmt::format("invalid type: {}, expected a string", json::describe(member.value));
    }
    out.insert_or_assign(member.name, member.value.as_string());
  }
  return std::nullopt;
}

}  // namespace

std::variant<Dictionary, std::string> parse_catalog(std::string_view text, std::string_view lang) {
  auto failure = [&](std::string_view reason) {
    return fmt::format("embedded '{}' locale is not readable: {}", lang, reason);
  };
  auto parsed = json::parse(text);
  if (auto* error = std::get_if<std::string>(&parsed)) return failure(*error);
  // root refers into parsed, which must outlive the reads below.
  const json::Value& root = std::get<json::Document>(parsed).root;
  if (!root.is_object()) return failure(fmt::format("invalid type: {}, expected a map", json::describe(root)));
  Dictionary dict;
  // All four fields are required, so a catalogue without titles still needs an empty object there.
  for (auto [name, map] :
       {std::pair{"messages", &Dictionary::messages}, std::pair{"remediations", &Dictionary::remediations},
        std::pair{"titles", &Dictionary::titles}, std::pair{"fatal_messages", &Dictionary::fatal_messages}}) {
    if (auto error = read_map(root, name, dict.*map)) return failure(*error);
  }
  // "tr" and "ja" get None, under which takes_singular is false for every count.
  dict.plural = lang == "en" ? PluralRule::OneAlone : lang == "fr" ? PluralRule::ZeroAndOne : PluralRule::None;
  return dict;
}

}  // namespace quellard::i18n
