#pragma once
// The ways the K2 steps read a cell into a typed record, and the loop over a table's data rows.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/text.hpp"
#include "k2_file_validation/common/row_map.hpp"
#include "k2_file_validation/common/typed_columns.hpp"

namespace quellard::k2::common {

// The cell as stored, also when blank; the empty text when the column is absent.
inline std::string raw_cell(const RowMap& row, std::string_view column) {
  return std::string(row.get(column).value_or(std::string_view()));
}

// The cell as stored when its trimmed text is non-empty; none otherwise.
inline std::optional<std::string> raw_if_filled(const RowMap& row, std::string_view column) {
  auto cell = get_field_nonempty(row, column);
  return cell ? std::optional<std::string>(std::string(*cell)) : std::nullopt;
}

// raw_cell and raw_if_filled of row `row` of a column found once.
inline std::string raw_cell(const TableColumn& column, std::size_t row) {
  return std::string(column.get(row).value_or(std::string_view()));
}
// The raw cell, none when it is missing or blank.
inline std::optional<std::string_view> filled_cell(const TableColumn& column, std::size_t row) {
  auto cell = column.get(row);
  return cell && !trim_white_space(*cell).empty() ? cell : std::nullopt;
}
inline std::optional<std::string> raw_if_filled(const TableColumn& column, std::size_t row) {
  auto cell = filled_cell(column, row);
  return cell ? std::optional<std::string>(std::string(*cell)) : std::nullopt;
}

// trimmed_cell and trimmed_if_filled below, of row `row` of a column found once.
inline std::string trimmed_cell(const TableColumn& column, std::size_t row) {
  return std::string(trim_white_space(column.get(row).value_or(std::string_view())));
}
inline std::optional<std::string> trimmed_if_filled(const TableColumn& column, std::size_t row) {
  const std::string_view trimmed = trim_white_space(column.get(row).value_or(std::string_view()));
  return trimmed.empty() ? std::nullopt : std::optional<std::string>(trimmed);
}

// The trimmed cell, possibly empty; the empty text when the column is absent.
inline std::string trimmed_cell(const RowMap& row, std::string_view column) {
  return std::string(get_field_trimmed(row, column).value_or(std::string_view()));
}

// The trimmed cell when it is non-empty; none otherwise.
inline std::optional<std::string> trimmed_if_filled(const RowMap& row, std::string_view column) {
  auto cell = get_field_trimmed(row, column);
  return cell && !cell->empty() ? std::optional<std::string>(std::string(*cell)) : std::nullopt;
}

// The record's copy of a typed cell whose stored form was checked: its trimmed text when surrounding white space
// alone spoilt a valid value, else the cell as stored.
inline std::string kept_text(std::string_view column, const std::string& stored) {
  return std::string(kept_cell_text(column, stored));
}
inline std::optional<std::string> kept_text(std::string_view column, const std::optional<std::string>& stored) {
  return stored ? std::optional<std::string>(kept_cell_text(column, *stored)) : std::nullopt;
}

// Calls f(row_map, line) for every data row in file order; line is the row's line in the file.
template <class F>
void for_each_data_row(const TableRef& table, F&& f) {
  for (std::size_t i = 0; i < table->rows.size(); ++i) f(build_row_map(table, i), table->line_of(i));
}

}  // namespace quellard::k2::common
