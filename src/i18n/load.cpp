#include "i18n/catalog.hpp"

namespace quellard::i18n {
namespace {

// One language's catalogues as parsed, or why they cannot be.
struct Loaded {
  std::optional<Catalogs> catalogs;
  std::string error;
};

Loaded parse_language(Lang lang) {
  Loaded loaded;
  auto parse = [&](std::string_view name) -> std::optional<Dictionary> {
    // A language whose catalogue is not built in yet serves every text from the English fallback.
    if (name != "en" && embedded_catalog(name).empty()) return Dictionary{};
    auto parsed = parse_catalog(embedded_catalog(name), name);
    if (auto* e = std::get_if<std::string>(&parsed)) {
      loaded.error = std::move(*e);
      return std::nullopt;
    }
    return std::move(std::get<Dictionary>(parsed));
  };
  std::string_view primary_name = lang == Lang::Tr ? "tr" : lang == Lang::En ? "en" : (lang == Lang::Ja ? "ja" : "fr");
  auto primary = parse(primary_name);
  if (!primary) return loaded;
  Catalogs catalogs{std::move(*primary), std::nullopt};
  // Turkish is the language the checks are written in: its catalogue has every text, and no other stands in.
  if (lang == Lang::Ja || lang == Lang::Fr) {
    auto fallback = parse("en");
    if (!fallback) return loaded;
    catalogs.fallback = std::move(*fallback);
  }
  loaded.catalogs = std::move(catalogs);
  return loaded;
}

}  // namespace

bool load_catalogs(Lang lang, const Catalogs*& out, std::string& error) {
  out = nullptr;
  // The embedded texts never change: each language is parsed on its first call and only read after that.
  const Loaded& loaded = [lang]() -> const Loaded& {
    switch (lang) {
      case Lang::Ja: {
        static const Loaded ja = parse_language(Lang::Ja);
        return ja;
      }
      case Lang::Fr: {
        static const Loaded fr = parse_language(Lang::Fr);
        return fr;
      }
      case Lang::Tr: {
        static const Loaded tr = parse_language(Lang::Tr);
        return tr;
      }
      default: {
        static const Loaded en = parse_language(Lang::En);
        return en;
      }
    }
  }();
  if (!loaded.catalogs) {
    error = loaded.error;
    return false;
  }
  out = &*loaded.catalogs;
  return true;
}

}  // namespace quellard::i18n
