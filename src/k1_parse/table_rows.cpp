/*
 * Builds, joins, trims and compares tables kept as three flat arrays: cell text, where each cell
 * ends in it, and where each row ends among the cells. Ends count from the start of their own
 * table, so joining parts must shift them, and trimming rows must shorten all three arrays in
 * step.
 */
#include "k1_parse/table_rows.hpp"

#include <algorithm>
#include <array>

#include "core/worker_pool.hpp"

namespace quellard::k1 {

TableRows::TableRows(std::initializer_list<CsvRow> rows) : TableRows(std::vector<CsvRow>(rows)) {}

TableRows::TableRows(const std::vector<CsvRow>& rows) {
  for (const CsvRow& row : rows) emplace_back(row.begin(), row.end());
}

void TableRows::reserve(std::size_t rows, std::size_t cells, std::size_t bytes) {
  // RawArray::reserve takes a total, so the present size is added.
  row_ends_.reserve(row_ends_.size() + rows);
  cell_ends_.reserve(cell_ends_.size() + cells);
  text_.reserve(text_.size() + bytes);
}

TableRows TableRows::joined(std::span<const TableRows> parts) {
  // Where each part goes; the parts are then copied side by side.
  std::vector<std::array<std::size_t, 3>> at(parts.size() + 1);
  for (std::size_t k = 0; k < parts.size(); ++k) {
    // Running totals: a first part of 5 bytes, 2 cells and 1 row puts the second at {5, 2, 1}; the
    // last entry sizes the result.
    at[k + 1] = {at[k][0] + parts[k].text_.size(), at[k][1] + parts[k].cell_ends_.size(),
                 at[k][2] + parts[k].row_ends_.size()};
  }
  TableRows all;
  all.text_.resize_for_overwrite(at.back()[0]);
  all.cell_ends_.resize_for_overwrite(at.back()[1]);
  all.row_ends_.resize_for_overwrite(at.back()[2]);
  // The arrays have their full size by now, so tasks write disjoint ranges and nothing reallocates
  // under them.
  run_on_pool(parts.size(), [&](std::size_t k) {
    const TableRows& part = parts[k];
    const auto [text_at, cells_at, rows_at] = at[k];
    std::copy(part.text_.begin(), part.text_.end(), all.text_.data() + text_at);
    std::size_t* cell_end = all.cell_ends_.data() + cells_at;
    // A cell ending at 3 in a part placed at byte 5 ends at 8.
    for (std::size_t end : part.cell_ends_) *cell_end++ = text_at + end;
    std::size_t* row_end = all.row_ends_.data() + rows_at;
    for (std::size_t end : part.row_ends_) *row_end++ = cells_at + end;
  });
  return all;
}

TableRows TableRows::with_room(std::size_t rows, std::size_t cells, std::size_t bytes) {
  TableRows all;
  all.text_.resize_for_overwrite(bytes);
  all.cell_ends_.resize_for_overwrite(cells);
  all.row_ends_.resize_for_overwrite(rows);
  return all;
}

void TableRows::resize(std::size_t n) {
  if (n >= size()) {
    // Repeating the current cell count as their end leaves the added rows empty.
    row_ends_.resize(n, cell_ends_.size());
    return;
  }
  row_ends_.resize(n);
  // Row ends are cut first because the last one left gives the cells to keep, and the last cell
  // end then gives the bytes.
  cell_ends_.resize(n == 0 ? 0 : row_ends_.back());
  text_.resize(cell_ends_.empty() ? 0 : cell_ends_.back());
}

bool operator==(const TableRows& a, const TableRows& b) {
  // Ends matter too: "ab", "c" and "a", "bc" have the same text.
  return a.text_ == b.text_ && a.cell_ends_ == b.cell_ends_ && a.row_ends_ == b.row_ends_;
}

bool operator==(const TableRows& a, const std::vector<CsvRow>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (!std::ranges::equal(a[i], b[i])) return false;
  }
  return true;
}

}  // namespace quellard::k1
