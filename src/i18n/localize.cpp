// Placeholder until the catalogues land: nothing is translated.
#include "i18n/catalog.hpp"

namespace quellard::i18n {

std::variant<Dictionary, std::string> parse_catalog(std::string_view, std::string_view) { return Dictionary{}; }
void localize_notices(std::vector<Notice>&, const Catalogs&) {}
void localize_fatal_error(const Catalogs&, FatalError&) {}

}  // namespace quellard::i18n
