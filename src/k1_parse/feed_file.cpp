// Stand-in for the reading of one feed file until the CSV reader and the table checks land: reads the
// entry under the guard and keeps a valid known file as a table split at line ends and commas, without
// any finding.
#include <algorithm>

#include "core/text.hpp"
#include "k1_parse/decompression_guard.hpp"
#include "k1_parse/k1_state.hpp"
#include "k1_parse/known_files.hpp"

namespace quellard::k1 {

namespace {

constexpr std::string_view kStreamedFiles[] = {"trips.txt", "shapes.txt", "stop_times.txt", "calendar_dates.txt"};

std::vector<std::string> split_record(std::string_view line) {
  std::vector<std::string> cells;
  for (;;) {
    const std::size_t comma = line.find(',');
    cells.emplace_back(line.substr(0, comma));
    if (comma == std::string_view::npos) return cells;
    line.remove_prefix(comma + 1);
  }
}

}  // namespace

std::optional<FatalError> read_feed_file(ZipEntryReader& entry, std::string_view name, std::string_view entry_name,
                                         K1State& state) {
  state.out.present_files.insert(std::string(name));
  const ZipEntryInfo& info = entry.info();
  DecompressionGuard guard(entry, state.archive_total, GuardLimits{}, info.compressed_size);
  ByteBuffer buffer(std::max<std::uint64_t>(1, std::min<std::uint64_t>(info.uncompressed_size, 67108864)));
  if (auto err = read_entry_to_end_guarded(guard, buffer)) return describe_guard_trip(guard.trip, name, *err);
  if (!is_known_gtfs_file(name)) return std::nullopt;

  std::string_view text = buffer.view();
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  if (!is_valid_utf8(text)) return std::nullopt;
  const bool streamed = is_listed(name, kStreamedFiles);
  ParsedTable table;
  table.name = std::string(name);
  if (entry_name != name) table.entry_name = std::string(entry_name);
  table.byte_size = static_cast<std::uint32_t>(streamed ? info.uncompressed_size : text.size());
  bool header = true;
  bool data = false;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty()) continue;
    if (header) {
      for (std::string& cell : split_record(line)) table.headers.emplace_back(trim_white_space(cell));
      header = false;
    } else {
      data = true;
      if (!streamed) table.rows.push_back(split_record(line));
    }
  }
  if (!data) state.empty_files.insert(table.name);
  state.out.tables.insert_or_assign(table.name, std::move(table));
  return std::nullopt;
}

}  // namespace quellard::k1
