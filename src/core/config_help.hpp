#pragma once
// What help() says of the configuration keys.
#include <string>

namespace quellard {

// Each configuration key with its type, default and accepted range, then what it means, from the tables the parser
// reads and checks by, so that the two cannot drift.
std::string config_keys_help();

}  // namespace quellard
