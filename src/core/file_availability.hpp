#pragma once
// Which feed files later stages may rely on, as K1 left them, and what a check reads of them.
#include <array>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quellard {

// A file and a column of it.
using FileColumn = std::pair<std::string, std::string>;

// Borrowed from the driver: its copy of K1's unavailable files, K1's set of files present in the archive, and the
// required columns missing from the files' headers.
struct FileAvailability {
  std::span<const std::string> unavailable_files;
  const std::set<std::string>* present_files = nullptr;
  std::span<const FileColumn> lacking_columns = {};

  // True when `file` is present but unreadable, or required and missing.
  bool unavailable(std::string_view file) const;
  // True when the file's header lacks a column every record of it needs.
  bool lacks_required_column(std::string_view file) const;
  // True when the file's records can be read: it is not unavailable and its header has its required columns. An
  // optional file that is absent reads as no records.
  bool readable(std::string_view file) const { return !unavailable(file) && !lacks_required_column(file); }
  // True when the archive holds the file, or when that is not known.
  bool present(std::string_view file) const;
};

// What one check reads, declared where the check is: the files whose records it needs. `name` is the skipped-check
// name the report gives when one of them cannot be read ("K4::family::check", "K6::RULE"); it is output.
struct CheckInputs {
  std::string_view name;
  std::array<std::string_view, 6> files{};
  // A check of a file's content, which has nothing to judge of one the archive does not hold either.
  bool needs_presence = false;
};

// True when every file the check reads can be read (and is present, when it needs that).
bool can_run(const FileAvailability& availability, const CheckInputs& check);

// can_run; when false, the check's name is added to `skipped` unless already there.
bool runs_or_records(const FileAvailability& availability, const CheckInputs& check, std::vector<std::string>& skipped);

}  // namespace quellard
