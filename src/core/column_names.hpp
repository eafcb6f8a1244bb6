#pragma once
// The column names of one file's header, held once however many keep them.
#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace quellard {

// A header can name millions of columns (16 MiB of "x,"), and a file's tables and the run's list of every file's
// columns keep the same names: copied, they took tens of bytes a column for each keeper. They never change once
// read, so a copy shares them.
class ColumnNames {
 public:
  ColumnNames() = default;
  ColumnNames(std::vector<std::string> names)  // NOLINT: a header is its list of names
      : names_(std::make_shared<const std::vector<std::string>>(std::move(names))) {}
  ColumnNames(std::initializer_list<std::string> names) : ColumnNames(std::vector<std::string>(names)) {}

  std::span<const std::string> view() const { return names_ ? std::span<const std::string>(*names_) : empty_view(); }
  operator std::span<const std::string>() const { return view(); }  // NOLINT: read wherever a list of names is

  std::size_t size() const { return view().size(); }
  bool empty() const { return view().empty(); }
  const std::string& operator[](std::size_t i) const { return view()[i]; }
  const std::string* begin() const { return view().data(); }
  const std::string* end() const { return view().data() + view().size(); }

  friend bool operator==(const ColumnNames& a, const ColumnNames& b) { return std::ranges::equal(a.view(), b.view()); }
  friend bool operator==(const ColumnNames& a, const std::vector<std::string>& b) {
    return std::ranges::equal(a.view(), b);
  }

 private:
  static std::span<const std::string> empty_view() { return {}; }
  std::shared_ptr<const std::vector<std::string>> names_;
};

}  // namespace quellard
