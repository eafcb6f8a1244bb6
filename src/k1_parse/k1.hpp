#pragma once
// K1: archive intake.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/fatal.hpp"
#include "core/notice.hpp"
#include "core/partial_info.hpp"

namespace quellard::k1 {

using CsvRow = std::vector<std::string>;

// One CSV file in memory.
struct ParsedTable {
  std::string name;
  std::vector<std::string> headers;
  std::vector<CsvRow> rows;
  std::optional<std::string> entry_name;
  std::uint32_t byte_size = 0;
};

struct K1Output {
  std::vector<Notice> notices;
  PartialInfo partial;
  std::map<std::string, ParsedTable> tables;
  std::set<std::string> present_files;
  std::set<std::string> geojson_location_ids;
  std::map<std::string, std::vector<std::string>> row_columns;
  bool geojson_ok = false;
};

// Opens the archive and reads every recognised file, or the fatal error that stops the run.
std::variant<K1Output, FatalError> k1_parse(std::string_view feed, std::uint32_t max_file_rows);

}  // namespace quellard::k1
