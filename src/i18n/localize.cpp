#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/locid.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <string>

#include "core/worker_pool.hpp"
#include "i18n/catalog.hpp"

namespace quellard::i18n {
namespace {

// A placeholder name: letters (Alphabetic), digits (Nd, Nl, No) and "_", at least one.
bool is_placeholder_name(std::string_view name) {
  if (name.empty()) return false;
  const auto* s = reinterpret_cast<const std::uint8_t*>(name.data());
  const auto n = static_cast<std::int32_t>(name.size());
  std::int32_t i = 0;
  while (i < n) {
    UChar32 c;
    U8_NEXT(s, i, n, c);
    if (c < 0) return false;
    if (c == '_') continue;
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) continue;
    const auto type = u_charType(c);
    if (type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER) continue;
    return false;
  }
  return true;
}

std::string lower_case(std::string_view text) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

const std::string* find_text(const TextMap& map, const std::string& key) {
  auto it = map.find(key);
  return it == map.end() ? nullptr : &it->second;
}

// Primary first, then fallback, for one key.
const std::string* find_in(const Catalogs& catalogs, TextMap Dictionary::*map, const std::string& key) {
  if (const auto* hit = find_text(catalogs.primary.*map, key)) return hit;
  if (catalogs.fallback) return find_text((*catalogs.fallback).*map, key);
  return nullptr;
}

// Key-major: a more specific key in the fallback wins over a less specific one in the primary.
const std::string* find_by_chain(const Catalogs& catalogs, TextMap Dictionary::*map,
                                 const std::vector<std::string>& chain) {
  for (const auto& key : chain) {
    if (const auto* hit = find_in(catalogs, map, key)) return hit;
  }
  return nullptr;
}

// The n-th number (from 1) written in `text`: digits, with single "." or ":" between digits (12.5, 23:10). The
// builder writes counts with English words around them ("3 rows"); a catalogue takes the number and says the rest in
// its own language.
std::optional<std::string> nth_number(const std::optional<std::string>& text, std::string_view n_text) {
  std::size_t n = 0;
  for (char c : n_text) {
    if (c < '0' || c > '9' || n > 1000) return std::nullopt;
    n = n * 10 + static_cast<std::size_t>(c - '0');
  }
  if (!text || n == 0 || n_text.empty()) return std::nullopt;
  const std::string& t = *text;
  auto digit = [&](std::size_t i) { return i < t.size() && t[i] >= '0' && t[i] <= '9'; };
  std::size_t i = 0;
  while (i < t.size()) {
    if (!digit(i)) {
      ++i;
      continue;
    }
    const std::size_t start = i;
    while (digit(i) || (i < t.size() && (t[i] == '.' || t[i] == ':') && digit(i + 1))) ++i;
    if (--n == 0) return t.substr(start, i - start);
  }
  return std::nullopt;
}

std::optional<std::string> notice_value(const Notice& notice, std::string_view name) {
  if (notice.details) {
    auto it = notice.details->find(std::string(name));
    if (it != notice.details->end()) return it->second;
  }
  if (name == "file") return notice.file;
  if (name == "line") {
    if (!notice.line) return std::nullopt;
    return std::to_string(*notice.line);
  }
  if (name == "field") return notice.field;
  if (name == "entity_id") return notice.entity_id;
  if (name == "observed_value") return notice.observed_value;
  if (name == "expected_value") return notice.expected_value;
  constexpr std::string_view kObservedNumber = "observed_number_";
  constexpr std::string_view kExpectedNumber = "expected_number_";
  if (name.starts_with(kObservedNumber)) return nth_number(notice.observed_value, name.substr(kObservedNumber.size()));
  if (name.starts_with(kExpectedNumber)) return nth_number(notice.expected_value, name.substr(kExpectedNumber.size()));
  return std::nullopt;
}

}  // namespace

std::string fill_placeholders(std::string_view tmpl, const PlaceholderLookup& lookup) {
  std::string out;
  out.reserve(tmpl.size());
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
  return out;
}

std::vector<std::string> notice_key_chain(const Notice& notice) {
  std::vector<std::string> chain;
  std::optional<std::string> profile_key;
  std::optional<std::string> variant_key;
  if (notice.details) {
    if (auto it = notice.details->find("jp_profile"); it != notice.details->end()) {
      profile_key = notice.rule_id + "." + lower_case(it->second);
    }
    if (auto it = notice.details->find("message_variant"); it != notice.details->end()) {
      variant_key = profile_key.value_or(notice.rule_id) + "." + it->second;
    }
  }
  if (variant_key) chain.push_back(std::move(*variant_key));
  if (profile_key) chain.push_back(std::move(*profile_key));
  chain.push_back(notice.rule_id);
  return chain;
}

void localize_notices(std::vector<Notice>& notices, const Catalogs& catalogs) {
  // Each notice is worded on its own, so parts of the list are worded at once on the pool.
  constexpr std::size_t kPart = 4096;
  run_on_pool((notices.size() + kPart - 1) / kPart, [&](std::size_t part) {
    const std::size_t end = std::min(notices.size(), (part + 1) * kPart);
    for (std::size_t i = part * kPart; i < end; ++i) {
      Notice& notice = notices[i];
      // The catalogue outlives the notices it words: they are written before it is let go.
      if (const auto* title = find_in(catalogs, &Dictionary::titles, notice.rule_id)) {
        notice.title = SharedText::borrowed(*title);
      }
      const auto chain = notice_key_chain(notice);
      if (const auto* tmpl = find_by_chain(catalogs, &Dictionary::messages, chain)) {
        notice.message = fill_placeholders(*tmpl, [&](std::string_view name) { return notice_value(notice, name); });
      }
      if (const auto* remedy = find_by_chain(catalogs, &Dictionary::remediations, chain)) {
        notice.remediation = SharedText::borrowed(*remedy);
      }
    }
  });
}

void localize_fatal_error(const Catalogs& catalogs, FatalError& error) {
  std::string key(fatal_code_name(error.code));
  if (auto it = error.params.find("variant"); it != error.params.end()) {
    key += '.';
    key += it->second;
  }
  const auto* tmpl = find_in(catalogs, &Dictionary::fatal_messages, key);
  if (!tmpl) return;
  error.message = fill_placeholders(*tmpl, [&](std::string_view name) -> std::optional<std::string> {
    auto it = error.params.find(std::string(name));
    if (it == error.params.end()) return std::nullopt;
    return it->second;
  });
}

}  // namespace quellard::i18n
