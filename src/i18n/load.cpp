#include "i18n/catalog.hpp"

namespace quellard::i18n {

bool load_catalogs(Lang lang, std::optional<Catalogs>& out, std::string& error) {
  out.reset();
  if (lang == Lang::Tr) return true;
  auto parse = [&](std::string_view name) -> std::optional<Dictionary> {
    // A language whose catalogue is not built in yet serves every text from the English fallback.
    if (name != "en" && embedded_catalog(name).empty()) return Dictionary{};
    auto parsed = parse_catalog(embedded_catalog(name), name);
    if (auto* e = std::get_if<std::string>(&parsed)) {
      error = std::move(*e);
      return std::nullopt;
    }
    return std::move(std::get<Dictionary>(parsed));
  };
  std::string_view primary_name = lang == Lang::En ? "en" : (lang == Lang::Ja ? "ja" : "fr");
  auto primary = parse(primary_name);
  if (!primary) return false;
  Catalogs catalogs{std::move(*primary), std::nullopt};
  if (lang != Lang::En) {
    auto fallback = parse("en");
    if (!fallback) return false;
    catalogs.fallback = std::move(*fallback);
  }
  out = std::move(catalogs);
  return true;
}

}  // namespace quellard::i18n
