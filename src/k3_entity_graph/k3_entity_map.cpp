// Placeholder until the entity maps land: an empty graph and no findings.
#include "k3_entity_graph/k3.hpp"

namespace quellard::k3 {

K3Output k3_entity_map(const k2::FeedTables&) { return {}; }

}  // namespace quellard::k3
