/*
 * Builds the shared tables behind RowMap and reads their cells by column name. The accessors
 * return views into the table, so a RowMap or TableRef must keep it alive while they are used.
 */
#include "k2_file_validation/common/row_map.hpp"

#include "core/text.hpp"

namespace quellard::k2::common {

TableRef share_table(k1::ParsedTable table) {
  auto shared = std::make_shared<SharedTable>();
  static_cast<k1::ParsedTable&>(*shared) = std::move(table);
  shared->columns.reserve(shared->headers.size());
  // Indexed after the move, so the keys view the shared table's own names. Headers a, b, a map "a"
  // to position 2.
  for (std::size_t i = 0; i < shared->headers.size(); ++i) {
    shared->columns.insert_or_assign(shared->headers[i], static_cast<std::uint32_t>(i));
  }
  return shared;
}

RowMap build_row_map(std::span<const std::string> header, std::span<const std::string> row) {
  k1::ParsedTable table;
  table.headers = header;
  // Cells past the header are never read.
  table.rows.emplace_back(row.begin(), row.begin() + static_cast<std::ptrdiff_t>(std::min(row.size(), header.size())));
  // Each call builds a whole table and index for its single row, number 0.
  return RowMap(share_table(std::move(table)), 0);
}

std::optional<std::string_view> get_field_trimmed(const RowMap& row, std::string_view column) {
  auto cell = row.get(column);
  if (!cell) return std::nullopt;
  return trim_white_space(*cell);
}

std::optional<std::string_view> get_field_nonempty(const RowMap& row, std::string_view column) {
  auto cell = row.get(column);
  // Blankness is judged on the trimmed text, but the padding is kept: " a " comes back unchanged.
  if (!cell || trim_white_space(*cell).empty()) return std::nullopt;
  return cell;
}

}  // namespace quellard::k2::common
