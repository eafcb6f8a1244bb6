// Placeholder until the frequencies.txt validator lands: no records, no notices.
#include "k2/validators.hpp"

namespace quellard::k2 {

ValidatedFile<FrequencyRecord> validate_frequencies(const TableRef&) { return {}; }

}  // namespace quellard::k2
