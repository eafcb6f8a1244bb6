/*
 * Works out from the entry names alone whether a feed lies at the root of its archive or in one
 * top folder. Names have to pass through normalise_entry_name first, since folders are recognised
 * by "/" only. find_root_prefix then sets a prefix with an error text, sets an error text alone,
 * or leaves both empty when no .txt file is nested.
 */
#include "k1_parse/archive_layout.hpp"

#include <algorithm>

#include "i18n/turkish_values.hpp"
#include "k1_parse/known_files.hpp"

namespace quellard::k1 {

std::string normalise_entry_name(std::string_view name) {
  std::string out(name);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

bool is_macos_metadata(std::string_view normalised) {
  return normalised == "__MACOSX" || normalised.starts_with("__MACOSX/");
}

RootLayout find_root_prefix(std::span<const std::string> normalised_names) {
  RootLayout layout;
  std::optional<std::string_view> folder;
  bool flat_candidate = false;
  bool consistent = true;
  for (const std::string& name : normalised_names) {
    if (!name.ends_with(".txt") || is_macos_metadata(name)) continue;
    const std::size_t slash = name.find('/');
    if (slash == std::string::npos) {
      flat_candidate = true;
      break;
    }
    const std::string_view first = std::string_view(name).substr(0, slash);
    // Two kinds of name rule out a single folder: one nested deeper, as a/b/stops.txt, and one
    // under another top folder than the first seen.
    if (name.find('/', slash + 1) != std::string::npos || (folder && *folder != first)) consistent = false;
    if (!folder) folder = first;
  }
  if (!flat_candidate && consistent && folder) {
    const std::string prefix = std::string(*folder) + "/";
    // Sharing one folder is not enough: unless each required file lies directly in it, no prefix
    // is set and the general error below applies.
    const bool all_required = std::all_of(required_gtfs_files().begin(), required_gtfs_files().end(),
                                          [&](std::string_view file) {
                                            return std::find(normalised_names.begin(), normalised_names.end(),
                                                             prefix + std::string(file)) != normalised_names.end();
                                          });
    if (all_required) {
      layout.root_prefix = prefix;
      layout.structural_error = i18n::turkish::files_under_root_prefix(prefix);
      return layout;
    }
  }
  // Also reached with files at the root: stops.txt beside old/stops.txt gives the error without a
  // prefix.
  const bool nested_txt = std::any_of(normalised_names.begin(), normalised_names.end(), [](const std::string& n) {
    return n.ends_with(".txt") && n.find('/') != std::string::npos && !n.starts_with("__MACOSX/");
  });
  if (nested_txt) layout.structural_error = std::string(i18n::turkish::kFilesInSeveralFolders);
  return layout;
}

}  // namespace quellard::k1
