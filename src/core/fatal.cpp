/*
 * Gives each fatal code its printable name and returns errors with one named parameter set,
 * replacing any value already there.
 */
#include "core/fatal.hpp"

#include <array>

namespace quellard {

std::string_view fatal_code_name(FatalCode c) {
  // Indexed by the enum's value, so the order must match FatalCode; at() throws std::out_of_range
  // for a value past 6.
  static constexpr std::array<std::string_view, 7> names{"ZipUnreadable", "Utf8Critical",       "NoRequiredFiles",
                                                         "CsvMalformed",  "DecompressionLimit", "ResourceLimit",
                                                         "InvalidInput"};
  return names.at(static_cast<std::size_t>(c));
}

FatalError with_variant_param(FatalError error, std::string_view variant) {
  error.params.insert_or_assign("variant", std::string(variant));
  return error;
}

FatalError with_rule_id_param(FatalError error, std::string_view rule_id) {
  error.params.insert_or_assign("rule_id", std::string(rule_id));
  return error;
}

}  // namespace quellard
