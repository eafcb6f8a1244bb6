// Placeholder until the archive reader lands: every archive is unreadable.
#include "k1_parse/k1.hpp"

namespace quellard::k1 {

std::variant<K1Output, FatalError> k1_parse(std::string_view, std::uint32_t) {
  return with_variant_param(FatalError{"ZIP arşivi açılamadı", {}, FatalCode::ZipUnreadable}, "archive");
}

}  // namespace quellard::k1
