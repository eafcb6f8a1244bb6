#pragma once
// Where the feed files sit in the archive: at its root, or all in one top folder.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quellard::k1 {

// The name with every "\" turned into "/".
std::string normalise_entry_name(std::string_view name);

// Whether a normalised name is the macOS resource folder or lies inside it.
bool is_macos_metadata(std::string_view normalised);

struct RootLayout {
  std::optional<std::string> root_prefix;  // the top folder with its trailing "/"
  std::optional<std::string> structural_error;
};

// The single top folder holding every .txt file and the five required ones, or why the layout is not flat.
RootLayout find_root_prefix(std::span<const std::string> normalised_names);

}  // namespace quellard::k1
