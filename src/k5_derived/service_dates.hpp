#pragma once
// The dates of one service: a bit per day over the span of its calendar rows, and the few dates that lie outside
// that span or name no real day (added by calendar_dates.txt). A service costs an eighth of a byte per day of its
// rows instead of a set entry, and its dates come out in ascending order.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <span>
#include <vector>

namespace quellard::k5 {

class ServiceDates {
 public:
  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::uint32_t;
    using difference_type = std::ptrdiff_t;
    using pointer = const std::uint32_t*;
    using reference = std::uint32_t;

    const_iterator() = default;
    std::uint32_t operator*() const { return from_bits() ? bit_date_ : owner_->others_[other_]; }
    const_iterator& operator++();
    const_iterator operator++(int) {
      const_iterator old = *this;
      ++*this;
      return old;
    }
    bool operator==(const const_iterator& o) const { return bit_ == o.bit_ && other_ == o.other_; }

   private:
    friend class ServiceDates;
    const_iterator(const ServiceDates* owner, std::size_t bit, std::size_t other);
    bool from_bits() const {
      return bit_ != kNone && (other_ == owner_->others_.size() || bit_date_ < owner_->others_[other_]);
    }
    void load_bit();

    const ServiceDates* owner_ = nullptr;
    std::size_t bit_ = kNone;
    std::size_t other_ = 0;
    std::uint32_t bit_date_ = 0;
  };
  using iterator = const_iterator;
  using value_type = std::uint32_t;

  ServiceDates() = default;
  ServiceDates(std::initializer_list<std::uint32_t> dates) {
    for (std::uint32_t d : dates) insert(d);
  }

  // Gives the bits the days `first_day` to `last_day` (day numbers, both included); only while it holds no date.
  void cover_days(std::int64_t first_day, std::int64_t last_day);
  // Sets every day from `first_day` to `last_day` whose weekday (day number mod 7, Monday 0) is in `weekdays`;
  // the days lie within the span given to cover_days.
  void add_weekdays(std::int64_t first_day, std::int64_t last_day, std::uint8_t weekdays);
  void insert(std::uint32_t date);
  template <class It>
  void insert(It first, It last) {
    for (; first != last; ++first) insert(static_cast<std::uint32_t>(*first));
  }
  void erase(std::uint32_t date);

  bool contains(std::uint32_t date) const;
  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  // The smallest and the largest date; only when not empty.
  std::uint32_t front() const { return *begin(); }
  std::uint32_t back() const;
  // Whether a date from `first` to `last` (YYYYMMDD numbers, both included) is held.
  bool any_between(std::uint32_t first, std::uint32_t last) const;

  // Fast paths over the bits alone; the outsiders, few and possibly no real days, are each caller's to judge.
  std::span<const std::uint32_t> outsiders() const { return others_; }
  // Whether a day from `first_day` to `last_day` (day numbers, both included) is set in the bits.
  bool any_day_between(std::int64_t first_day, std::int64_t last_day) const;
  // Whether a day set in the bits falls on one of `weekdays` (bit w for day number mod 7 == w, Monday 0).
  bool any_weekday(std::uint8_t weekdays) const;
  // Calls `visit(day, next_day)` for each two consecutive days set in the bits at least `min_between` days apart
  // (days strictly between them), in ascending order.
  template <class F>
  void for_each_gap(std::uint64_t min_between, F&& visit) const {
    std::size_t prev = next_bit(0);
    if (prev == kNone) return;
    auto report = [&](std::size_t from, std::size_t to) {
      if (to - from - 1 >= min_between) {
        visit(first_day_ + static_cast<std::int64_t>(from), first_day_ + static_cast<std::int64_t>(to));
      }
    };
    // Word by word: a word whose own gaps are all shorter than asked is passed over from its first to its last day.
    for (std::size_t w = prev / 64; w < bits_.size(); ++w) {
      std::uint64_t word = bits_[w];
      if (w == prev / 64) word &= ~std::uint64_t{0} << (prev % 64);
      if (word == 0) continue;
      const std::size_t first = w * 64 + static_cast<std::size_t>(std::countr_zero(word));
      const std::size_t last = w * 64 + 63 - static_cast<std::size_t>(std::countl_zero(word));
      if (first != prev) report(prev, first);
      if (!has_inner_gap(word, min_between)) {
        prev = last;
        continue;
      }
      for (std::size_t bit = first; bit != last;) {
        const std::size_t next = next_bit(bit + 1);
        report(bit, next);
        bit = next;
      }
      prev = last;
    }
  }
  // The bits of the days `day` to `day + 63`, the first in the lowest bit.
  std::uint64_t word_at(std::int64_t day) const;
  // The first day the bits cover and how many they cover.
  std::int64_t first_day() const { return first_day_; }
  std::size_t span_days() const { return days_; }
  // Calls `visit(day_of_bit_0, word)` for each word of the bits.
  template <class F>
  void for_each_word(F&& visit) const {
    for (std::size_t w = 0; w < bits_.size(); ++w) visit(first_day_ + static_cast<std::int64_t>(64 * w), bits_[w]);
  }

  const_iterator begin() const { return const_iterator(this, next_bit(0), 0); }
  const_iterator end() const { return const_iterator(this, kNone, others_.size()); }

  bool operator==(const ServiceDates& o) const;

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  // The bit of a YYYYMMDD date, or kNone when it names no real day or lies outside the span.
  std::size_t bit_of(std::uint32_t date) const;
  std::size_t next_bit(std::size_t from) const;
  // Whether two set bits of the word have at least `min_between` clear bits between them.
  static bool has_inner_gap(std::uint64_t word, std::uint64_t min_between);

  std::int64_t first_day_ = 0;
  std::size_t days_ = 0;
  std::vector<std::uint64_t> bits_;
  std::vector<std::uint32_t> others_;  // ascending
  std::size_t count_ = 0;
};

}  // namespace quellard::k5
