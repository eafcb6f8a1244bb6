#pragma once
// The one value that ends a run without a report.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace quellard {

enum class FatalCode : std::uint8_t {
  ZipUnreadable = 0,
  Utf8Critical,
  NoRequiredFiles,
  CsvMalformed,
  DecompressionLimit,
  ResourceLimit,
  InvalidInput
};

std::string_view fatal_code_name(FatalCode c);

struct FatalError {
  std::string message;
  std::map<std::string, std::string> params;
  FatalCode code = FatalCode::ZipUnreadable;
};

// The error with params["variant"] set.
FatalError with_variant_param(FatalError error, std::string_view variant);
// The error with params["rule_id"] set.
FatalError with_rule_id_param(FatalError error, std::string_view rule_id);

}  // namespace quellard
