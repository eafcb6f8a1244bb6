#pragma once
// What the driver carries from one stage to the next: file statistics, flagged files, geojson tables, skipped
// checks.
#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "core/file_availability.hpp"
#include "core/notice.hpp"
#include "core/partial_info.hpp"
#include "k1_parse/k1.hpp"
#include "k2_file_validation/feed_tables.hpp"
#include "k3_entity_graph/k3.hpp"
#include "k7_reporting/report.hpp"

namespace quellard {

// The files of K1's DQ_016 findings: values with surrounding white space.
std::set<std::string> whitespace_flagged_files(const std::vector<Notice>& k1_notices);

// One statistic per K1 table, sorted by name in byte order; rows keep the low 32 bits of K1's count.
std::vector<FileStat> k1_file_stats(const std::map<std::string, k1::ParsedTable>& tables);

// Replaces the rows of every statistic whose file K2 counted itself.
void apply_k2_row_counts(std::vector<FileStat>& stats, const std::map<std::string, std::uint64_t>& k2_row_counts);

// Names the streamed files that K2 could not read whole among the unavailable files, and drops their file
// statistics, as for a file K1 could not read.
void adopt_k2_unavailable_files(PartialInfo& partial, std::vector<FileStat>& stats, std::vector<std::string> files);

// Hands K1's column names of unknown files and its pattern_jp.txt presence to the typed feed.
void adopt_k1_file_facts(k2::FeedTables& feed, const std::map<std::string, std::vector<std::string>>& row_columns,
                         bool pattern_jp_present);

// Replaces the graph's locations.geojson tables with copies of K1's.
void place_geojson_tables(k3::EntityGraph& graph, const std::set<std::string>& location_ids,
                          const std::map<std::string, k1::GeojsonZone>& polygons);

// The required columns K1 found missing from the headers (its ARC_025 findings), each file and column once.
std::vector<FileColumn> lacking_required_columns(const std::vector<Notice>& k1_notices);

// Drops the findings about cells of a column the header lacks: K1's ARC_025 already names it, and the file holds
// no such cells to judge.
void drop_findings_on_lacking_columns(std::vector<Notice>& notices, std::span<const FileColumn> lacking);

// Records among the skipped checks the column checks of K2 that a header lacking the columns passes over, one name
// per column ("K2::fare_products::currency"), as K4 to K6 record theirs: the report is then partial.
void record_skipped_column_checks(PartialInfo& partial, std::span<const FileColumn> lacking);

// Appends the skipped checks of K4, K5 and K6 (each once) when K1 left partial information or a check was passed
// over for a column its file's header lacks; otherwise a run that K1 found whole reports none.
void merge_skipped_checks(PartialInfo& partial, bool column_skipped, std::vector<std::string> k4,
                          std::vector<std::string> k5, std::vector<std::string> k6);

}  // namespace quellard
