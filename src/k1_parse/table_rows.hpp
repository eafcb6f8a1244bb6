#pragma once
// The data rows of a table held as one text and the ends of its cells, read as views: one allocation per table
// instead of one per row and per long cell.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace quellard::k1 {

// A growable array of plain values whose new room is not written until it is used: the parts of a large table are
// copied into it side by side, each thread touching its own pages first, where a zero-fill would touch them all on
// one thread before the copy.
template <class T>
class RawArray {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  RawArray() = default;
  RawArray(const RawArray& o) { append(o.data(), o.size()); }
  RawArray(RawArray&& o) noexcept
      : data_(std::move(o.data_)), size_(std::exchange(o.size_, 0)), capacity_(std::exchange(o.capacity_, 0)) {}
  RawArray& operator=(RawArray o) noexcept {
    swap(o);
    return *this;
  }
  void swap(RawArray& o) noexcept {
    data_.swap(o.data_);
    std::swap(size_, o.size_);
    std::swap(capacity_, o.capacity_);
  }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T* data() { return data_.get(); }
  const T* data() const { return data_.get(); }
  const T* begin() const { return data(); }
  const T* end() const { return data() + size_; }
  T operator[](std::size_t i) const { return data_[i]; }
  T back() const { return data_[size_ - 1]; }

  // Room for `n` values in all.
  void reserve(std::size_t n) {
    if (n <= capacity_) return;
    auto more = std::make_unique_for_overwrite<T[]>(n);
    if (size_ != 0) std::memcpy(more.get(), data_.get(), size_ * sizeof(T));
    data_ = std::move(more);
    capacity_ = n;
  }
  void push_back(T v) {
    if (size_ == capacity_) reserve(std::max<std::size_t>(16, 2 * capacity_));
    data_[size_++] = v;
  }
  void append(const T* values, std::size_t n) {
    if (n == 0) return;
    if (size_ + n > capacity_) reserve(std::max(size_ + n, 2 * capacity_));
    std::memcpy(data_.get() + size_, values, n * sizeof(T));
    size_ += n;
  }
  // Grows to `n` values, the new ones left for the caller to write; or keeps the first `n`.
  void resize_for_overwrite(std::size_t n) {
    reserve(n);
    size_ = n;
  }
  // Grows to `n` values, the new ones `fill`; or keeps the first `n`.
  void resize(std::size_t n, T fill = T{}) {
    const std::size_t old = size_;
    resize_for_overwrite(n);
    if (n > old) std::fill(data_.get() + old, data_.get() + n, fill);
  }

  friend bool operator==(const RawArray& a, const RawArray& b) {
    return a.size_ == b.size_ && std::equal(a.begin(), a.end(), b.begin());
  }

 private:
  std::unique_ptr<T[]> data_;
  std::size_t size_ = 0, capacity_ = 0;
};

// The first and the last sizeof(Word) of n bytes, for n from sizeof(Word) to twice that: two overlapping copies
// move them all.
template <class Word>
void copy_both_ends(char* to, const char* from, std::size_t n) {
  Word head, tail;
  std::memcpy(&head, from, sizeof(Word));
  std::memcpy(&tail, from + n - sizeof(Word), sizeof(Word));
  std::memcpy(to, &head, sizeof(Word));
  std::memcpy(to + n - sizeof(Word), &tail, sizeof(Word));
}

// Copies a cell's n bytes: most cells are a few bytes, which fixed-size overlapping copies move without the call a
// copy of any length costs. Nothing outside [to, to + n) is written, nor outside [from, from + n) read.
inline void copy_cell_bytes(char* to, const char* from, std::size_t n) {
  if (n > 16) {
    std::memcpy(to, from, n);
  } else if (n >= 8) {
    copy_both_ends<std::uint64_t>(to, from, n);
  } else if (n >= 4) {
    copy_both_ends<std::uint32_t>(to, from, n);
  } else if (n != 0) {
    to[0] = from[0];
    to[n / 2] = from[n / 2];
    to[n - 1] = from[n - 1];
  }
}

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
  // `rows` rows of `cells` cells and `bytes` bytes of text in all, none of them written yet: Writers fill them, side
  // by side, each its own rows.
  static TableRows with_room(std::size_t rows, std::size_t cells, std::size_t bytes);
  // Writes rows into a table made by with_room from its row, cell and byte positions given, as emplace_back would
  // have appended them after the rows, cells and bytes before those positions.
  class Writer {
   public:
    Writer(TableRows& table, std::size_t row, std::size_t cell, std::size_t byte)
        : table_(table), row_(row), cell_(cell), byte_(byte) {}
    template <class It>
    void add_row(It first, It last) {
      for (; first != last; ++first) {
        const std::string_view text(*first);
        copy_cell_bytes(table_.text_.data() + byte_, text.data(), text.size());
        byte_ += text.size();
        table_.cell_ends_.data()[cell_++] = byte_;
      }
      table_.row_ends_.data()[row_++] = cell_;
    }

   private:
    TableRows& table_;
    std::size_t row_, cell_, byte_;
  };
  // Keeps the first n rows, or adds rows without cells up to n.
  void resize(std::size_t n);
  // Keeps, of a table made by with_room, the `rows` rows written first, which hold `cells` cells and `bytes` bytes.
  void keep_written(std::size_t rows, std::size_t cells, std::size_t bytes) {
    row_ends_.resize_for_overwrite(rows);
    cell_ends_.resize_for_overwrite(cells);
    text_.resize_for_overwrite(bytes);
  }
  void swap(TableRows& o) noexcept {
    text_.swap(o.text_);
    cell_ends_.swap(o.cell_ends_);
    row_ends_.swap(o.row_ends_);
  }

  friend bool operator==(const TableRows& a, const TableRows& b);
  friend bool operator==(const TableRows& a, const std::vector<CsvRow>& b);

 private:
  friend class TableRow;
  void add_cell(std::string_view cell) {
    text_.append(cell.data(), cell.size());
    cell_ends_.push_back(text_.size());
  }
  void end_row() { row_ends_.push_back(cell_ends_.size()); }
  std::string_view cell(std::size_t c) const {
    const std::size_t start = c == 0 ? 0 : cell_ends_[c - 1];
    return {text_.data() + start, cell_ends_[c] - start};
  }

  RawArray<char> text_;              // every cell's text, one after another
  RawArray<std::size_t> cell_ends_;  // where each cell ends in text_
  RawArray<std::size_t> row_ends_;   // one past the last cell of each row
};

std::string_view TableRow::operator[](std::size_t j) const { return rows_->cell(begin_ + j); }

}  // namespace quellard::k1
