// Placeholder until the configuration parser lands: only the defaults.
#include "driver/config.hpp"

namespace quellard {

std::variant<ValidationConfig, std::string> parse_config_json(ValidationConfig defaults, std::string_view) {
  return defaults;
}

}  // namespace quellard
