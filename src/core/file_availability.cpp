/*
 * Decides whether a check can read the files it declares, from what the availability lists as
 * unusable. Each declared entry is parsed and judged by read_block; can_run combines the verdicts,
 * and runs_or_records also notes the cause and the name of a check that cannot run.
 */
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

bool FileAvailability::lacks_column(std::string_view file, std::string_view column) const {
  return std::any_of(lacking_columns.begin(), lacking_columns.end(),
                     [&](const FileColumn& c) { return c.first == file && c.second == column; });
}

bool FileAvailability::present(std::string_view file) const {
  // Without a set, presence is unknown and counts as present.
  return !present_files || present_files->contains(std::string(file));
}

ReadBlock read_block(const FileAvailability& availability, std::string_view entry) {
  const auto [file, columns] = parse_file_read(entry);
  if (file.empty()) return ReadBlock::None;
  if (availability.unavailable(file)) return ReadBlock::File;
  if (columns.empty()) return availability.lacks_required_column(file) ? ReadBlock::Column : ReadBlock::None;
  // For "stop_id,parent_station" (22 characters) start goes 0, 8, 23 and the loop ends; the last
  // name has no comma, so the text's end stands in for one.
  for (std::size_t start = 0; start <= columns.size();) {
    std::size_t comma = columns.find(',', start);
    if (comma == std::string_view::npos) comma = columns.size();
    if (availability.lacks_column(file, columns.substr(start, comma - start))) return ReadBlock::Column;
    start = comma + 1;
  }
  return ReadBlock::None;
}

bool can_run(const FileAvailability& availability, const CheckInputs& check) {
  return std::all_of(check.files.begin(), check.files.end(), [&](std::string_view entry) {
    // Unused slots of the fixed array of six are empty and must not block the check.
    if (entry.empty()) return true;
    // An absent file that is not listed as unavailable passes read_block, so presence is asked
    // separately.
    return read_block(availability, entry) == ReadBlock::None &&
           (!check.needs_presence || availability.present(parse_file_read(entry).file));
  });
}

void note_skip_cause(const FileAvailability& availability, std::span<const std::string_view> entries) {
  if (!availability.column_skip_seen) return;
  const bool column = std::any_of(entries.begin(), entries.end(), [&](std::string_view entry) {
    // An unavailable file yields File before its columns are looked at, so that entry does not set
    // the flag.
    return read_block(availability, entry) == ReadBlock::Column;
  });
  if (column) availability.column_skip_seen->store(true, std::memory_order_relaxed);
}

bool runs_or_records(const FileAvailability& availability, const CheckInputs& check,
                     std::vector<std::string>& skipped) {
  if (can_run(availability, check)) return true;
  note_skip_cause(availability, check.files);
  // The linear search keeps names unique and in order of first skip.
  if (std::find(skipped.begin(), skipped.end(), check.name) == skipped.end()) skipped.emplace_back(check.name);
  return false;
}

}  // namespace quellard
