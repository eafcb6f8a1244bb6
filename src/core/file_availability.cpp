#include "core/file_availability.hpp"

#include <algorithm>

namespace quellard {

bool FileAvailability::unavailable(std::string_view file) const {
  return std::find(unavailable_files.begin(), unavailable_files.end(), file) != unavailable_files.end();
}

bool FileAvailability::lacks_required_column(std::string_view file) const {
  return std::any_of(lacking_columns.begin(), lacking_columns.end(),
                     [&](const FileColumn& c) { return c.first == file; });
}

bool FileAvailability::present(std::string_view file) const {
  return !present_files || present_files->contains(std::string(file));
}

bool can_run(const FileAvailability& availability, const CheckInputs& check) {
  return std::all_of(check.files.begin(), check.files.end(), [&](std::string_view file) {
    return file.empty() || (availability.readable(file) && (!check.needs_presence || availability.present(file)));
  });
}

bool runs_or_records(const FileAvailability& availability, const CheckInputs& check,
                     std::vector<std::string>& skipped) {
  if (can_run(availability, check)) return true;
  if (std::find(skipped.begin(), skipped.end(), check.name) == skipped.end()) skipped.emplace_back(check.name);
  return false;
}

}  // namespace quellard
