#pragma once
// Which feed files later stages may rely on, as K1 left them.
#include <set>
#include <span>
#include <string>

namespace quellard {

// Borrowed from the driver: its copy of K1's unavailable files and K1's set of files present in the archive.
struct FileAvailability {
  std::span<const std::string> unavailable_files;
  const std::set<std::string>* present_files = nullptr;
};

}  // namespace quellard
