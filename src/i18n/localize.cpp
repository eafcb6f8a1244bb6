#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/locid.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <string>

#include "core/worker_pool.hpp"
#include "i18n/catalog.hpp"

namespace quellard::i18n {

std::string lower_case(std::string_view text) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

namespace {

const std::string* find_text(const TextMap& map, const std::string& key) {
  auto it = map.find(key);
  return it == map.end() ? nullptr : &it->second;
}

// A catalogue text and the plural rule of the language it is written in.
struct FoundText {
  const std::string* text = nullptr;
  PluralRule plural = PluralRule::None;
};

// Primary first, then fallback, for one key.
FoundText find_in(const Catalogs& catalogs, TextMap Dictionary::*map, const std::string& key) {
  if (const auto* hit = find_text(catalogs.primary.*map, key)) return {hit, catalogs.primary.plural};
  if (catalogs.fallback) {
    if (const auto* hit = find_text((*catalogs.fallback).*map, key)) return {hit, catalogs.fallback->plural};
  }
  return {};
}

// Key-major: a more specific key in the fallback wins over a less specific one in the primary.
FoundText find_by_chain(const Catalogs& catalogs, TextMap Dictionary::*map, const std::vector<std::string>& chain) {
  for (const auto& key : chain) {
    if (const FoundText hit = find_in(catalogs, map, key); hit.text) return hit;
  }
  return {};
}

// The values a message names come first, then the details, then the notice's own fields.
// `scratch` holds the line number's digits.
std::optional<std::string_view> notice_value(const Notice& notice, std::string_view name, std::string& scratch) {
  if (auto value = notice.message_args.find(name)) return value;
  if (notice.details) {
    auto it = notice.details->find(std::string(name));
    if (it != notice.details->end()) return std::string_view(it->second);
  }
  auto text = [](std::optional<std::string_view> v) { return v; };
  if (name == "file") return text(notice.file);
  if (name == "line") {
    if (!notice.line) return std::nullopt;
    scratch = std::to_string(*notice.line);
    return std::string_view(scratch);
  }
  if (name == "field") return text(notice.field);
  if (name == "entity_id") return text(notice.entity_id);
  if (name == "observed_value") return text(notice.observed_value);
  if (name == "expected_value") return text(notice.expected_value);
  return std::nullopt;
}

// What picks a notice's catalogue texts: its rule, the form of its message and the two details that name a
// variant. Neighbours in the list mostly share it, so their texts are looked up once.
struct TextChoice {
  std::string_view rule_id;
  std::string_view form;
  std::string_view remedy_form;
  std::optional<std::string_view> profile;
  std::optional<std::string_view> variant;

  explicit TextChoice(const Notice& n)
      : rule_id(n.rule_id), form(n.message_args.form()), remedy_form(n.message_args.remedy_form()) {
    if (!n.details) return;
    if (auto it = n.details->find("jp_profile"); it != n.details->end()) profile = it->second;
    if (auto it = n.details->find("message_variant"); it != n.details->end()) variant = it->second;
  }
  friend bool operator==(const TextChoice&, const TextChoice&) = default;
};

struct CatalogTexts {
  const std::string* title = nullptr;
  FoundText message;
  FoundText remediation;
  bool remediation_has_placeholder = false;
};

CatalogTexts catalog_texts(const Catalogs& catalogs, const Notice& notice) {
  CatalogTexts texts;
  texts.title = find_in(catalogs, &Dictionary::titles, notice.rule_id).text;
  texts.message = find_by_chain(catalogs, &Dictionary::messages, notice_key_chain(notice));
  texts.remediation = find_by_chain(catalogs, &Dictionary::remediations, remedy_key_chain(notice));
  texts.remediation_has_placeholder = texts.remediation.text && texts.remediation.text->find('{') != std::string::npos;
  return texts;
}

bool is_ascii_name_char(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

bool takes_singular(PluralRule rule, std::string_view count) {
  if (rule == PluralRule::None || count.empty() || count.size() > 1) return false;
  return count == "1" || (rule == PluralRule::ZeroAndOne && count == "0");
}

bool is_placeholder_name(std::string_view name) {
  if (name.empty()) return false;
  // ASCII names, all a catalogue has, without a property lookup: among ASCII, only letters are Alphabetic and
  // only digits are numbers.
  bool ascii = true;
  for (char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80) ascii = false;
    else if (!is_ascii_name_char(byte)) return false;
  }
  if (ascii) return true;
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

std::string fill_placeholders(std::string_view tmpl, const PlaceholderLookup& lookup, PluralRule plural) {
  std::string out;
  out.reserve(tmpl.size());
  fill_into(tmpl, out, lookup, plural);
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
  // The form the message was made in names its text most precisely; a rule's one form has none.
  if (const auto form = notice.message_args.form(); !form.empty()) {
    std::string form_key = notice.rule_id + "." + std::string(form);
    if (form_key != variant_key && form_key != profile_key) chain.push_back(std::move(form_key));
  }
  if (variant_key) chain.push_back(std::move(*variant_key));
  if (profile_key) chain.push_back(std::move(*profile_key));
  chain.push_back(notice.rule_id);
  return chain;
}

std::vector<std::string> remedy_key_chain(const Notice& notice) {
  std::vector<std::string> chain = notice_key_chain(notice);
  if (const auto form = notice.message_args.remedy_form(); !form.empty()) {
    chain.insert(chain.begin(), notice.rule_id + "." + std::string(form));
  }
  return chain;
}

void localize_notices(std::vector<Notice>& notices, const Catalogs& catalogs) {
  // Each notice is worded on its own, so parts of the list are worded at once on the pool.
  constexpr std::size_t kPart = 256;
  run_on_pool((notices.size() + kPart - 1) / kPart, [&](std::size_t part) {
    const std::size_t from = part * kPart;
    localize_notice_range(std::span<Notice>(notices).subspan(from, std::min(kPart, notices.size() - from)), catalogs);
  });
}

void localize_notice_range(std::span<Notice> notices, const Catalogs& catalogs) {
  std::optional<TextChoice> last_choice;
  CatalogTexts texts;
  std::string scratch;
  // Only what the report writes of a message: a value it quotes can be the size of a file. Put together in one
  // block for the whole range and copied into the notice's own, which mostly holds it already: a block grown for
  // each message, and the one it replaced, made the wording of a long list mostly allocating and freeing.
  BoundedText message;
  for (Notice& notice : notices) {
    TextChoice choice(notice);
    if (choice != last_choice) {
      texts = catalog_texts(catalogs, notice);
      last_choice = choice;
    }
    // The catalogue outlives the notices it words: they are written before it is let go.
    if (texts.title) notice.title = SharedText::borrowed(*texts.title);
    auto value = [&](std::string_view name) { return notice_value(notice, name, scratch); };
    if (texts.message.text) {
      fill_into(*texts.message.text, message, value, texts.message.plural);
      message.move_to(notice.message);
    }
    if (texts.remediation.text) {
      // Most remedies name no value of their finding and are shared as they stand.
      if (!texts.remediation_has_placeholder) {
        notice.remediation = SharedText::borrowed(*texts.remediation.text);
      } else {
        std::string filled;
        fill_into(*texts.remediation.text, filled, value, texts.remediation.plural);
        notice.remediation = std::move(filled);
      }
    }
  }
}

void localize_fatal_error(const Catalogs& catalogs, FatalError& error) {
  std::string key(fatal_code_name(error.code));
  if (auto it = error.params.find("variant"); it != error.params.end()) {
    key += '.';
    key += it->second;
  }
  const FoundText tmpl = find_in(catalogs, &Dictionary::fatal_messages, key);
  if (!tmpl.text) return;
  error.message = fill_placeholders(
      *tmpl.text,
      [&](std::string_view name) -> std::optional<std::string> {
        auto it = error.params.find(std::string(name));
        if (it == error.params.end()) return std::nullopt;
        return it->second;
      },
      tmpl.plural);
}

}  // namespace quellard::i18n
