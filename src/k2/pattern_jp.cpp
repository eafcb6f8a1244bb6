// Placeholder until the pattern_jp.txt validator lands: no records, no notices.
#include "k2/validators.hpp"

namespace quellard::k2 {

std::vector<PatternJpRecord> validate_pattern_jp(const TableRef&) { return {}; }

}  // namespace quellard::k2
