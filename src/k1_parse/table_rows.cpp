#include "k1_parse/table_rows.hpp"

#include <algorithm>

namespace quellard::k1 {

TableRows::TableRows(std::initializer_list<CsvRow> rows) : TableRows(std::vector<CsvRow>(rows)) {}

TableRows::TableRows(const std::vector<CsvRow>& rows) {
  for (const CsvRow& row : rows) emplace_back(row.begin(), row.end());
}

void TableRows::reserve(std::size_t rows, std::size_t cells, std::size_t bytes) {
  row_ends_.reserve(row_ends_.size() + rows);
  cell_ends_.reserve(cell_ends_.size() + cells);
  text_.reserve(text_.size() + bytes);
}

TableRows TableRows::joined(std::span<const TableRows> parts) {
  TableRows all;
  std::size_t rows = 0, cells = 0, bytes = 0;
  for (const TableRows& part : parts) {
    rows += part.row_ends_.size();
    cells += part.cell_ends_.size();
    bytes += part.text_.size();
  }
  all.reserve(rows, cells, bytes);
  for (const TableRows& part : parts) {
    const std::size_t text_at = all.text_.size(), cells_at = all.cell_ends_.size();
    all.text_.append(part.text_);
    for (std::size_t end : part.cell_ends_) all.cell_ends_.push_back(text_at + end);
    for (std::size_t end : part.row_ends_) all.row_ends_.push_back(cells_at + end);
  }
  return all;
}

void TableRows::resize(std::size_t n) {
  if (n >= size()) {
    row_ends_.resize(n, cell_ends_.size());
    return;
  }
  row_ends_.resize(n);
  cell_ends_.resize(n == 0 ? 0 : row_ends_.back());
  text_.resize(cell_ends_.empty() ? 0 : cell_ends_.back());
}

bool operator==(const TableRows& a, const TableRows& b) {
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
