// JPN_033: custom files and columns that use the namespace GTFS-JP keeps for itself.
#include <fmt/format.h>

#include "k1_parse/known_files.hpp"
#include "k4_cross_ref/gtfs_jp/gtfs_jp.hpp"

namespace quellard::k4::gtfs_jp {

namespace {

// These names are exempt from the suffix test on file names below, but not from the test of their
// columns.
constexpr std::string_view kJpFiles[] = {"agency_jp.txt", "office_jp.txt", "routes_jp.txt", "pattern_jp.txt"};

// Drops one trailing ".txt" so that the suffix is compared with the end of the bare name:
// "extra_jp.txt" becomes "extra_jp". A name without that ending comes back whole.
std::string_view file_stem(std::string_view name) {
  if (name.size() >= 4 && name.ends_with(".txt")) name.remove_suffix(4);
  return name;
}

}  // namespace

void check_reserved_namespace(JpRun& run) {
  // file_headers is ordered by name byte for byte, the order the notices follow.
  for (const auto& [file, columns] : run.feed.file_headers) {
    // Without the stem, a suffix could not match a name that still ends in ".txt".
    if (!k1::is_listed(file, kJpFiles) && file_stem(file).ends_with(run.reserved_suffix)) {
      run.family.findings.add(
          {.rule = "JPN_033",
           .entity_type = EntityType::File,
           .entity_id = copy_text(file),
           .file = file,
           .line = 1,
           .observed = file,
           .expected = [&] { return fmt::format("custom file name must not end with '{}'", run.reserved_suffix); },
           .form = "JPN_033"});
    }
    // The columns are tested whatever the file's name gave, so one file can raise a notice for its
    // name and one more for each offending column.
    const auto known = k1::known_columns_for_file(file);
    for (std::string_view column : columns) {
      // A column with the reserved prefix passes only when it is listed for this very file.
      if (!column.starts_with(run.reserved_prefix) || k1::is_listed(column, known)) continue;
      run.family.findings.add(
          {.rule = "JPN_033",
           .entity_type = EntityType::File,
           .entity_id = copy_text(file),
           .file = file,
           .line = 1,
           .field = std::string_view(column),
           .observed = column,
           .expected = [&] { return fmt::format("custom field must not start with '{}'", run.reserved_prefix); },
           .form = "JPN_033.field"});
    }
  }
}

}  // namespace quellard::k4::gtfs_jp
