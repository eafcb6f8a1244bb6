#pragma once
// The in-memory CSV tokenizer and the small text functions around it.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "k1_parse/csv_findings.hpp"
#include "k1_parse/k1.hpp"

namespace quellard::k1 {

// Storage for the cells that differ from their bytes (doubled or stray quotation marks); blocks never move,
// so the views into them survive a move of the owner.
class CellArena {
 public:
  void begin_cell() { start_ = used_; }
  void append(const char* p, std::size_t n);
  std::string_view cell_so_far() const { return {cur_ + start_, used_ - start_}; }

 private:
  void grow(std::size_t n);
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* cur_ = nullptr;
  std::size_t cap_ = 0, used_ = 0, start_ = 0;
};

// The records of a file, the header first. A cell is stored as the end of its field relative to the start
// of its record, four bytes in all but absurdly long records; it is read as a view of the input bytes or of
// the result's own storage.
class CsvRecords {
 public:
  class Record {
   public:
    using iterator = IndexIterator<Record, std::string_view>;

    std::size_t size() const { return end_ - begin_; }
    bool empty() const { return size() == 0; }
    // The text of cell j.
    std::string_view operator[](std::size_t j) const { return owner_->cell(begin_ + j, start_, j == 0); }
    iterator begin() const { return {this, 0}; }
    iterator end() const { return {this, size()}; }
    // Every cell's text, into a buffer the caller reuses.
    void views(std::vector<std::string_view>& out) const { owner_->views(begin_, end_, start_, out); }

   private:
    friend class CsvRecords;
    Record(const CsvRecords* owner, std::size_t begin, std::size_t end, std::uint64_t start)
        : owner_(owner), begin_(begin), end_(end), start_(start) {}
    const CsvRecords* owner_;
    std::size_t begin_, end_;
    std::uint64_t start_;
  };

  std::size_t size() const { return record_ends_.size() - first_; }
  bool empty() const { return size() == 0; }
  // Record i (0 is the first that has not been popped).
  Record operator[](std::size_t i) const {
    std::size_t k = first_ + i;
    return Record(this, k == 0 ? 0 : record_ends_[k - 1], record_ends_[k], record_starts_[k]);
  }
  // Drops the first record; returns false when there is none.
  bool pop_front() {
    if (empty()) return false;
    ++first_;
    return true;
  }

 private:
  template <class End>
  friend class CsvTokenizer;
  std::string_view cell(std::size_t c, std::uint64_t record_start, bool first_in_record) const;
  std::string_view rewritten_cell(std::size_t c) const;
  void views(std::size_t begin, std::size_t end, std::uint64_t record_start, std::vector<std::string_view>& out) const;

  const char* base_ = nullptr;
  // Per cell: where its field ends, counted from the record's start; the top bit marks a cell whose text is
  // in `rewritten_`. `wide_ends_` is used instead when a record is too long for 31 bits.
  std::vector<std::uint32_t> narrow_ends_;
  std::vector<std::uint64_t> wide_ends_;
  bool wide_ = false;
  std::vector<std::uint64_t> record_starts_;                         // byte position of each record's first field
  std::vector<std::size_t> record_ends_;                             // one past the last cell of each record
  std::vector<std::pair<std::size_t, std::string_view>> rewritten_;  // by cell index, ascending
  std::size_t first_ = 0;
  bool quoted_ = false;  // some field opens with a quote
};

// A tokenized file. Cells borrow from the input bytes and from `storage`: keep both alive while reading.
struct TokenizedCsv {
  CsvRecords rows;
  bool truncated = false;
  QuoteAnomalies anomalies;
  CellArena storage;

  TokenizedCsv() = default;
  TokenizedCsv(TokenizedCsv&&) = default;
  TokenizedCsv& operator=(TokenizedCsv&&) = default;
  TokenizedCsv(const TokenizedCsv&) = delete;
  TokenizedCsv& operator=(const TokenizedCsv&) = delete;
};

// The records of `bytes` (valid UTF-8, no byte-order mark), at most max_rows + 1 of them; or the
// unclosed-quote error text.
std::variant<TokenizedCsv, std::string> tokenize_csv(std::string_view bytes,
                                                     std::optional<std::uint64_t> max_rows = std::nullopt);
// tokenize_csv of the first bytes of a longer file: a quoted field that runs to their end is cut there, not unclosed.
std::variant<TokenizedCsv, std::string> tokenize_csv_start(std::string_view bytes, std::uint64_t max_rows);

namespace detail {
// tokenize_csv with 64-bit cell ends throughout, as it runs for a record of 2 GiB or more.
std::variant<TokenizedCsv, std::string> tokenize_csv_wide(std::string_view bytes,
                                                          std::optional<std::uint64_t> max_rows = std::nullopt);
}  // namespace detail

// Where the first record that is not blank ends in `bytes`, past its terminator, by the rules of tokenize_csv;
// none when no record of them ends with a terminator (they end inside it).
std::optional<std::size_t> first_record_end(std::string_view bytes);

// The cells of one record as owned texts.
CsvRow to_csv_row(const CsvRecords::Record& record);
// The cells of one record as views, into a buffer the caller reuses.
void record_views(const CsvRecords::Record& record, std::vector<std::string_view>& out);
// A header's names, each cell trimmed of Unicode white space, and those of its cells that were padded, as they
// stand: all that is read of its raw cells. A header can name millions of columns, so no copy of it is kept.
struct HeaderNames {
  ColumnNames names;
  std::vector<std::string> padded;
};
// Removes the first record and returns its names (none when there is no record).
HeaderNames take_header(CsvRecords& rows);
// Each cell of the row trimmed of Unicode white space.
std::vector<std::string> row_to_trimmed_texts(CsvRow row);
// Shortens `buffer` by a multi-byte character cut off at its very end, if that is all that is wrong with it.
void trim_partial_utf8_tail(std::string& buffer);
// The length of `buffer` without a multi-byte character cut off at its very end.
std::size_t partial_utf8_tail_cut(std::string_view buffer);
// The number of LF-separated lines that are not blank after trimming.
std::uint64_t count_nonblank_lines(std::string_view text);

}  // namespace quellard::k1
