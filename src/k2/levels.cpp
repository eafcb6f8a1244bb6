// Placeholder until the levels.txt validator lands: no records, no notices.
#include "k2/validators.hpp"

namespace quellard::k2 {

ValidatedFile<LevelRecord> validate_levels(const TableRef&) { return {}; }

}  // namespace quellard::k2
