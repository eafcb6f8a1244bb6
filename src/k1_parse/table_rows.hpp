#pragma once
// The data rows of a table held as one text and the ends of its cells, read as views: one allocation per table
// instead of one per row and per long cell.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace quellard::k1 {

using CsvRow = std::vector<std::string>;
class TableRows;

// An iterator over the positions of something read by index, giving by value what its operator[] gives.
template <class Owner, class Value>
class IndexIterator {
 public:
  using value_type = Value;
  using difference_type = std::ptrdiff_t;
  using iterator_concept = std::forward_iterator_tag;
  IndexIterator() = default;
  IndexIterator(const Owner* owner, std::size_t i) : owner_(owner), i_(i) {}
  Value operator*() const { return (*owner_)[i_]; }
  IndexIterator& operator++() {
    ++i_;
    return *this;
  }
  IndexIterator operator++(int) {
    IndexIterator t = *this;
    ++i_;
    return t;
  }
  bool operator==(const IndexIterator& o) const { return i_ == o.i_; }

 private:
  const Owner* owner_ = nullptr;
  std::size_t i_ = 0;
};

// One row of a table: its cells as views into the table, valid while the table is neither changed nor destroyed.
class TableRow {
 public:
  using iterator = IndexIterator<TableRow, std::string_view>;

  std::size_t size() const { return end_ - begin_; }
  bool empty() const { return begin_ == end_; }
  inline std::string_view operator[](std::size_t j) const;
  iterator begin() const { return {this, 0}; }
  iterator end() const { return {this, size()}; }

 private:
  friend class TableRows;
  TableRow(const TableRows* rows, std::size_t begin, std::size_t end) : rows_(rows), begin_(begin), end_(end) {}
  const TableRows* rows_;
  std::size_t begin_, end_;  // the row's cells, by index in the table
};

// The rows of a table, each a TableRow.
class TableRows {
 public:
  using iterator = IndexIterator<TableRows, TableRow>;

  TableRows() = default;
  TableRows(std::initializer_list<CsvRow> rows);
  TableRows(const std::vector<CsvRow>& rows);  // implicit: a table is often given as plain rows

  std::size_t size() const { return row_ends_.size(); }
  bool empty() const { return row_ends_.empty(); }
  TableRow operator[](std::size_t i) const { return {this, i == 0 ? 0 : row_ends_[i - 1], row_ends_[i]}; }
  iterator begin() const { return {this, 0}; }
  iterator end() const { return {this, size()}; }

  // Room for `rows` rows of `cells` cells and `bytes` bytes of text in all, beyond those held.
  void reserve(std::size_t rows, std::size_t cells, std::size_t bytes);
  // Appends a row of the texts in [first, last).
  template <class It>
  void emplace_back(It first, It last) {
    for (; first != last; ++first) add_cell(std::string_view(*first));
    end_row();
  }
  // The rows of `parts`, one part after another.
  static TableRows joined(std::span<const TableRows> parts);
  // Keeps the first n rows, or adds rows without cells up to n.
  void resize(std::size_t n);

  friend bool operator==(const TableRows& a, const TableRows& b);
  friend bool operator==(const TableRows& a, const std::vector<CsvRow>& b);

 private:
  friend class TableRow;
  void add_cell(std::string_view cell) {
    text_.append(cell);
    cell_ends_.push_back(text_.size());
  }
  void end_row() { row_ends_.push_back(cell_ends_.size()); }
  std::string_view cell(std::size_t c) const {
    const std::size_t start = c == 0 ? 0 : cell_ends_[c - 1];
    return {text_.data() + start, cell_ends_[c] - start};
  }

  std::string text_;                    // every cell's text, one after another
  std::vector<std::size_t> cell_ends_;  // where each cell ends in text_
  std::vector<std::size_t> row_ends_;   // one past the last cell of each row
};

std::string_view TableRow::operator[](std::size_t j) const { return rows_->cell(begin_ + j); }

}  // namespace quellard::k1
