// Placeholder until the transfers.txt validator lands: no records, no notices.
#include "k2/validators.hpp"

namespace quellard::k2 {

ValidatedFile<TransferRecord> validate_transfers(const TableRef&) { return {}; }

}  // namespace quellard::k2
