#pragma once
#include <cstdint>
#include <string_view>
#include <variant>

#include "core/fatal.hpp"
#include "core/config.hpp"
#include "k7_reporting/report.hpp"

namespace quellard {

// Runs K1 to K7 over the borrowed feed bytes; the report, or the error that ended the run. The name index is
// built only when asked for (it is left empty otherwise).
std::variant<ValidationReport, FatalError> run_pipeline(std::string_view feed, const ValidationConfig& config,
                                                        std::uint32_t today, bool with_name_index = true);

// Appends each string of `source` not yet in `target`.
void merge_unique_strings(std::vector<std::string>& target, std::vector<std::string> source);

}  // namespace quellard
