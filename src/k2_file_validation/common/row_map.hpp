#pragma once
// One data row read by column name, and the two field accessors every K2 step uses.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

#include "core/notice_sink.hpp"
#include "core/text_hash.hpp"
#include "k1_parse/k1.hpp"

namespace quellard::k2::common {

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
using quellard::TextEqual;

// Column name to the cell position it reads; a repeated name reads its rightmost column. Only looked up (for_each
// promises no order), so it takes the faster hash. Its keys are views of the table's own names, which never change.
using ColumnIndex = boost::unordered_flat_map<std::string_view, std::uint32_t, TextHasher, TextEqual>;

// A K1 table whose rows K2 reads; the row maps made from it share it, so cells are never copied.
struct SharedTable : k1::ParsedTable {
  ColumnIndex columns;
};
using TableRef = std::shared_ptr<const SharedTable>;

// The table made shareable, with its column index built once.
TableRef share_table(k1::ParsedTable table);

// One row as a map from column name to its raw, untrimmed cell. Cheap to copy. The row of the findings raised on
// it (scope key and whitespace mark in k2_notice.cpp).
class RowMap final : public FindingRow {
 public:
  RowMap() = default;
  RowMap(TableRef table, std::size_t row) : table_(std::move(table)), row_(row) {}

  // The raw cell of the column; the empty text for a cell past the end of a short row; none when no such column.
  std::optional<std::string_view> get(std::string_view column) const {
    if (!table_) return std::nullopt;
    auto it = table_->columns.find(column);
    if (it == table_->columns.end()) return std::nullopt;
    return cell_at(table_->rows[row_], it->second);
  }
  // The cell at a column's position: the empty text past the end of a short row.
  static std::string_view cell_at(const k1::TableRow& cells, std::uint32_t position) {
    return position < cells.size() ? cells[position] : std::string_view();
  }
  OptText scope_key(std::string_view key_columns) const override;
  bool whitespace_derived(const Notice& built, bool quotes_unreadable_cell) const override;
  std::optional<std::string_view> cell(std::string_view column) const override { return get(column); }
  bool contains(std::string_view column) const { return table_ && table_->columns.contains(column); }
  // Number of distinct columns.
  std::size_t size() const { return table_ ? table_->columns.size() : 0; }
  bool empty() const { return size() == 0; }
  // Calls f(column, cell) once per distinct column, in no particular order.
  template <class F>
  void for_each(F&& f) const {
    if (!table_) return;
    const k1::TableRow cells = table_->rows[row_];
    for (const auto& [name, pos] : table_->columns) {
      f(std::string_view(name), pos < cells.size() ? cells[pos] : std::string_view());
    }
  }

 private:
  TableRef table_;
  std::size_t row_ = 0;
};

// One column of a shared table, found once for a loop over its rows: `get(row)` reads what RowMap::get would.
class TableColumn {
 public:
  TableColumn(const TableRef& table, std::string_view column) : table_(table.get()) {
    auto it = table->columns.find(column);
    if (it != table->columns.end()) position_ = it->second;
  }
  std::optional<std::string_view> get(std::size_t row) const {
    if (!position_) return std::nullopt;
    return RowMap::cell_at(table_->rows[row], *position_);
  }

 private:
  const SharedTable* table_;
  std::optional<std::uint32_t> position_;
};

// The map of data row `row` of a shared table.
inline RowMap build_row_map(const TableRef& table, std::size_t row) { return RowMap(table, row); }
// The map of a free-standing row under `header` (copies both; for rows that belong to no shared table).
RowMap build_row_map(std::span<const std::string> header, std::span<const std::string> row);

// The cell without surrounding white space (possibly empty); none when the column is not in the row.
std::optional<std::string_view> get_field_trimmed(const RowMap& row, std::string_view column);
// The cell as stored when it is not empty or blank; none otherwise or when the column is not in the row.
std::optional<std::string_view> get_field_nonempty(const RowMap& row, std::string_view column);

}  // namespace quellard::k2::common
