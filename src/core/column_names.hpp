#pragma once
// The column names of one file's header, held once however many keep them.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quellard {

// A header can name millions of columns (16 MiB of "x,"): the names are kept end to end in one text with the end of
// each, a few bytes a column where a list of strings took forty, and a file's tables and the run's list of every
// file's columns share them. They never change once read.
class ColumnNames {
  struct Storage {
    std::string text;
    std::vector<std::uint32_t> ends;

    std::string_view name(std::size_t i) const {
      const std::uint32_t begin = i == 0 ? 0 : ends[i - 1];
      return std::string_view(text).substr(begin, ends[i] - begin);
    }
  };

 public:
  // Adds the names one by one, then gives them as one list.
  class Builder {
   public:
    void reserve(std::size_t names) { storage_->ends.reserve(names); }
    void add(std::string_view name) {
      storage_->text.append(name);
      storage_->ends.push_back(static_cast<std::uint32_t>(storage_->text.size()));
    }
    ColumnNames done() && {
      ColumnNames names;
      if (!storage_->ends.empty()) names.storage_ = std::move(storage_);
      return names;
    }

   private:
    std::shared_ptr<Storage> storage_ = std::make_shared<Storage>();
  };

  // Reads the shared names, not the list: it stays good when the list it came from is moved or let go of.
  class iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = std::string_view;

    iterator() = default;
    iterator(const Storage* names, std::size_t at) : names_(names), at_(at) {}
    std::string_view operator*() const { return names_->name(at_); }
    std::string_view operator[](difference_type n) const { return names_->name(at_ + n); }
    iterator& operator++() { return ++at_, *this; }
    iterator operator++(int) { return {names_, at_++}; }
    iterator& operator--() { return --at_, *this; }
    iterator operator--(int) { return {names_, at_--}; }
    iterator& operator+=(difference_type n) { return at_ += n, *this; }
    iterator& operator-=(difference_type n) { return at_ -= n, *this; }
    friend iterator operator+(iterator i, difference_type n) { return i += n; }
    friend iterator operator+(difference_type n, iterator i) { return i += n; }
    friend iterator operator-(iterator i, difference_type n) { return i -= n; }
    friend difference_type operator-(iterator a, iterator b) {
      return static_cast<difference_type>(a.at_) - static_cast<difference_type>(b.at_);
    }
    friend bool operator==(iterator a, iterator b) { return a.at_ == b.at_; }
    friend bool operator<(iterator a, iterator b) { return a.at_ < b.at_; }
    friend bool operator>(iterator a, iterator b) { return a.at_ > b.at_; }
    friend bool operator<=(iterator a, iterator b) { return a.at_ <= b.at_; }
    friend bool operator>=(iterator a, iterator b) { return a.at_ >= b.at_; }

   private:
    const Storage* names_ = nullptr;
    std::size_t at_ = 0;
  };
  using const_iterator = iterator;

  ColumnNames() = default;
  ColumnNames(std::span<const std::string> names) { assign(names.begin(), names.end()); }                   // NOLINT
  ColumnNames(const std::vector<std::string>& names) : ColumnNames(std::span<const std::string>(names)) {}  // NOLINT
  ColumnNames(std::initializer_list<std::string_view> names) { assign(names.begin(), names.end()); }

  std::size_t size() const { return storage_ ? storage_->ends.size() : 0; }
  bool empty() const { return size() == 0; }
  std::string_view operator[](std::size_t i) const { return storage_->name(i); }
  iterator begin() const { return {storage_.get(), 0}; }
  iterator end() const { return {storage_.get(), size()}; }
  // Where the names' text lies: the same for every list that shares them.
  const char* text_data() const { return storage_ ? storage_->text.data() : nullptr; }

  friend bool operator==(const ColumnNames& a, const ColumnNames& b) { return std::ranges::equal(a, b); }
  friend bool operator==(const ColumnNames& a, const std::vector<std::string>& b) { return std::ranges::equal(a, b); }

 private:
  template <class It>
  void assign(It first, It last) {
    Builder builder;
    for (; first != last; ++first) builder.add(*first);
    *this = std::move(builder).done();
  }

  std::shared_ptr<const Storage> storage_;
};

}  // namespace quellard
