#pragma once
// Message catalogues and localisation of results.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

#include "core/fatal.hpp"
#include "core/notice.hpp"

namespace quellard::i18n {

enum class Lang : std::uint8_t { Tr = 0, En, Ja, Fr };

using TextMap = boost::unordered_flat_map<std::string, std::string>;

// Which counts take the first form of a "{count|singular|plural}" choice: 1 alone (English), 0 and 1 (French), or
// none, for a language whose nouns do not change with their number (Japanese, and Turkish, which has no choices).
enum class PluralRule : std::uint8_t { None = 0, OneAlone, ZeroAndOne };

// True when `count`, a whole number in decimal, takes the singular under the rule; any other text takes the plural.
bool takes_singular(PluralRule rule, std::string_view count);

struct Dictionary {
  TextMap messages;
  TextMap remediations;
  TextMap titles;
  TextMap fatal_messages;
  // The rule of the language the texts are written in.
  PluralRule plural = PluralRule::None;
};

struct Catalogs {
  Dictionary primary;
  std::optional<Dictionary> fallback;
};

// The embedded catalogue text of a language ("tr", "en", "ja", "fr"), empty when none is built in.
std::string_view embedded_catalog(std::string_view lang);
// The parsed catalogue, or the error text "embedded '<lang>' locale is not readable: ...".
std::variant<Dictionary, std::string> parse_catalog(std::string_view text, std::string_view lang);
// The catalogues of a language, parsed once per process and shared read-only by every call; false
// with the error text when one cannot be parsed.
bool load_catalogs(Lang lang, const Catalogs*& out, std::string& error);
// A placeholder's value by name, or none when the source has no such name.
using PlaceholderLookup = std::function<std::optional<std::string>(std::string_view)>;

// True for a placeholder name: letters (Alphabetic), digits (Nd, Nl, No) and "_", at least one.
bool is_placeholder_name(std::string_view name);

// The form of "count|singular|plural" (the text between a choice's braces) that the value of its count takes, or
// none when the text is no such choice: a placeholder name, then exactly two forms, none holding a brace.
template <class Lookup>
std::optional<std::string_view> chosen_form(std::string_view choice, const Lookup& lookup, PluralRule plural) {
  const auto first = choice.find('|');
  if (first == std::string_view::npos || choice.find('{') != std::string_view::npos) return std::nullopt;
  const auto second = choice.find('|', first + 1);
  if (second == std::string_view::npos || choice.find('|', second + 1) != std::string_view::npos) return std::nullopt;
  const std::string_view name = choice.substr(0, first);
  if (!is_placeholder_name(name)) return std::nullopt;
  const auto count = lookup(name);
  const bool singular = count && takes_singular(plural, *count);
  return singular ? choice.substr(first + 1, second - first - 1) : choice.substr(second + 1);
}

// Appends the template to `out` (a string, or a BoundedText) with every well-formed "{name}" replaced by
// `lookup(name)` (an optional text or view; nothing when it has none), and every "{name|singular|plural}" by the
// form the value of `name` takes in a language of the `plural` rule. An inserted value is not scanned again.
template <class Out, class Lookup>
void fill_into(std::string_view tmpl, Out& out, const Lookup& lookup, PluralRule plural = PluralRule::None) {
  std::size_t pos = 0;
  while (pos < tmpl.size()) {
    const auto open = tmpl.find('{', pos);
    if (open == std::string_view::npos) break;
    out.append(tmpl.substr(pos, open - pos));
    const auto close = tmpl.find('}', open + 1);
    if (close == std::string_view::npos) {
      pos = open;
      break;
    }
    const auto name = tmpl.substr(open + 1, close - open - 1);
    if (const auto form = chosen_form(name, lookup, plural)) {
      out.append(*form);
      pos = close + 1;
      continue;
    }
    if (!is_placeholder_name(name)) {
      // Rescan right after this brace so a well-formed placeholder inside is still filled.
      out.push_back('{');
      pos = open + 1;
      continue;
    }
    if (auto value = lookup(name)) out.append(*value);
    pos = close + 1;
  }
  out.append(tmpl.substr(std::min(pos, tmpl.size())));
}

// The template with every well-formed "{name}" replaced by its looked-up value (nothing when unknown), and every
// choice by its form under `plural`.
std::string fill_placeholders(std::string_view tmpl, const PlaceholderLookup& lookup,
                              PluralRule plural = PluralRule::None);
// The catalogue keys of a notice's message and remediation, most specific first: variant, profile, rule.
std::vector<std::string> notice_key_chain(const Notice& notice);
// The keys of its remediation: the form of the finding whose remedy it keeps first, when it names one.
std::vector<std::string> remedy_key_chain(const Notice& notice);
// Replaces title, message and remediation of every notice from the catalogues, filled from the notice.
void localize_notices(std::vector<Notice>& notices, const Catalogs& catalogs);
// The same for a part of a list, on the calling thread alone.
void localize_notice_range(std::span<Notice> notices, const Catalogs& catalogs);

// The text under the full Unicode lower-case mapping, the same in every locale (no Turkish dotless i).
std::string lower_case(std::string_view text);
// Replaces the fatal error's message from the catalogues.
void localize_fatal_error(const Catalogs& catalogs, FatalError& error);

}  // namespace quellard::i18n
