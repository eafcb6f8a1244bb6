// Placeholder until the shapes.txt validator lands: no records, no notices.
#include "k2/validators.hpp"

namespace quellard::k2 {

ShapesResult validate_shapes(const k1::ParsedTable&, std::string_view, std::uint64_t*) { return {}; }

}  // namespace quellard::k2
