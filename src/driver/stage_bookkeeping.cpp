#include "driver/stage_bookkeeping.hpp"

#include <algorithm>

#include "driver/pipeline.hpp"

namespace quellard {

std::set<std::string> whitespace_flagged_files(const std::vector<Notice>& k1_notices) {
  std::set<std::string> files;
  for (const Notice& n : k1_notices) {
    if (rule_names_padded_file(n.rule_id) && n.file) files.insert(*n.file);
  }
  return files;
}

std::vector<FileStat> k1_file_stats(const std::map<std::string, k1::ParsedTable>& tables) {
  std::vector<FileStat> stats;
  stats.reserve(tables.size());
  // The map iterates in byte order of the names already.
  for (const auto& [name, table] : tables) {
    stats.push_back({name, static_cast<std::uint32_t>(table.rows.size()), table.byte_size});
  }
  return stats;
}

void apply_k2_row_counts(std::vector<FileStat>& stats, const std::map<std::string, std::uint64_t>& k2_row_counts) {
  for (FileStat& stat : stats) {
    auto it = k2_row_counts.find(stat.name);
    if (it != k2_row_counts.end()) {
      stat.rows = static_cast<std::uint32_t>(std::min<std::uint64_t>(it->second, UINT32_MAX));
    }
  }
}

void adopt_k2_unavailable_files(PartialInfo& partial, std::vector<FileStat>& stats, std::vector<std::string> files) {
  for (const std::string& file : files) {
    std::erase_if(stats, [&](const FileStat& s) { return s.name == file; });
  }
  merge_unique_strings(partial.unavailable_files, std::move(files));
}

void adopt_k1_file_facts(k2::FeedTables& feed, const std::map<std::string, std::vector<std::string>>& row_columns,
                         bool pattern_jp_present) {
  for (const auto& [name, columns] : row_columns) feed.file_headers.insert_or_assign(name, columns);
  if (pattern_jp_present) feed.has_pattern_jp = true;
}

void place_geojson_tables(k3::EntityGraph& graph, const std::set<std::string>& location_ids,
                          const std::map<std::string, k1::GeojsonZone>& polygons) {
  graph.geojson_location_ids = decltype(graph.geojson_location_ids)(location_ids.begin(), location_ids.end());
  graph.geojson_polygons = decltype(graph.geojson_polygons)(polygons.begin(), polygons.end());
}

std::vector<FileColumn> lacking_required_columns(const std::vector<Notice>& k1_notices) {
  std::vector<FileColumn> lacking;
  for (const Notice& n : k1_notices) {
    if (n.rule_id != "ARC_025" || !n.file || !n.field) continue;
    FileColumn column{std::string(*n.file), std::string(*n.field)};
    if (std::find(lacking.begin(), lacking.end(), column) == lacking.end()) lacking.push_back(std::move(column));
  }
  return lacking;
}

void drop_findings_on_lacking_columns(std::vector<Notice>& notices, std::span<const FileColumn> lacking) {
  if (lacking.empty()) return;
  std::erase_if(notices, [&](const Notice& n) {
    if (!n.file || !n.field) return false;
    return std::any_of(lacking.begin(), lacking.end(), [&](const FileColumn& c) {
      return std::string_view(*n.file) == c.first && std::string_view(*n.field) == c.second;
    });
  });
}

void record_skipped_column_checks(PartialInfo& partial, std::span<const FileColumn> lacking) {
  std::vector<std::string> names;
  for (const auto& [file, column] : lacking) {
    const std::string_view stem = std::string_view(file).substr(0, file.rfind(".txt"));
    names.push_back("K2::" + std::string(stem) + "::" + column);
  }
  merge_unique_strings(partial.skipped_checks, std::move(names));
}

void merge_skipped_checks(PartialInfo& partial, bool column_skipped, std::vector<std::string> k4,
                          std::vector<std::string> k5, std::vector<std::string> k6) {
  if (partial.empty() && !column_skipped) return;
  merge_unique_strings(partial.skipped_checks, std::move(k4));
  merge_unique_strings(partial.skipped_checks, std::move(k5));
  merge_unique_strings(partial.skipped_checks, std::move(k6));
}

}  // namespace quellard
