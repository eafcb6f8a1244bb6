#pragma once
#include <string>
#include <vector>

namespace quellard {

// What made a run incomplete; any entry makes the report PARTIAL.
struct PartialInfo {
  std::vector<std::string> root_structural_errors;
  std::vector<std::string> unavailable_files;
  std::vector<std::string> skipped_stages;
  std::vector<std::string> skipped_checks;

  bool empty() const {
    return root_structural_errors.empty() && unavailable_files.empty() && skipped_stages.empty() &&
           skipped_checks.empty();
  }
};

}  // namespace quellard
