// Placeholder until the pathways.txt validator lands: no records, no notices.
#include "k2/validators.hpp"

namespace quellard::k2 {

ValidatedFile<PathwayRecord> validate_pathways(const TableRef&) { return {}; }

}  // namespace quellard::k2
