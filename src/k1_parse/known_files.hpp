#pragma once
// The feed files the system recognises, and the columns it knows and requires in each.
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/column_names.hpp"

namespace quellard::k1 {

// The 35 recognised text files, in their fixed order.
std::span<const std::string_view> known_gtfs_files();
// agency.txt, stops.txt, routes.txt, trips.txt, stop_times.txt.
std::span<const std::string_view> required_gtfs_files();
// Whether `name` is one of the 35 recognised files (exact, case-sensitive).
bool is_known_gtfs_file(std::string_view name);
// The known columns of `file` in table order; empty for an unrecognised name.
std::span<const std::string_view> known_columns_for_file(std::string_view file);
// The required columns of `file`; empty for the GTFS-JP files and unrecognised names.
std::span<const std::string_view> required_columns_for_file(std::string_view file);
// Whether `name` equals one of the texts of `list`, byte for byte.
bool is_listed(std::string_view name, std::span<const std::string_view> list);
// Whether the header names location_id or location_group_id (stop_times.txt then needs no stop_id).
bool has_flex_location_column(const ColumnNames& header);
// The required files, in order, that are not in `present`; stops.txt is left out when `geojson_ok`.
std::vector<std::string_view> required_files_missing_from(const std::set<std::string>& present, bool geojson_ok);
// The required files, in order, that are in `files`; stops.txt is left out when `geojson_ok`.
std::vector<std::string_view> required_files_found_in(const std::set<std::string>& files, bool geojson_ok);

}  // namespace quellard::k1
