// Placeholder until the translations.txt validator lands: no records, no notices.
#include "k2/validators.hpp"

namespace quellard::k2 {

ValidatedFile<TranslationRecord> validate_translations(const TableRef&, GtfsJpProfile, bool) { return {}; }

}  // namespace quellard::k2
