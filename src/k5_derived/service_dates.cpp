/*
 * Keeps one set of dates in two stores: bit_of gives a date its bit within the span, and a date
 * without one goes to the sorted others_, so no date is in both. The span decides the store, so
 * cover_days comes before any date is added; add_weekdays then fills whole words, while insert and
 * erase change single dates, and all three move count_ only on a real change. Iteration merges
 * both stores into one ascending run. The day, word and weekday queries see the bits alone.
 */
#include "k5_derived/service_dates.hpp"

#include <algorithm>
#include <bit>

#include "k5_derived/calendar_bitmap.hpp"

namespace quellard::k5 {

ServiceDates::const_iterator::const_iterator(const ServiceDates* owner, std::size_t bit, std::size_t other)
    : owner_(owner), bit_(bit), other_(other) {
  load_bit();
}

// Keeps the date so that from_bits and dereferencing need no new conversion. At kNone the old
// value stays, which is harmless because from_bits tests bit_ first.
void ServiceDates::const_iterator::load_bit() {
  if (bit_ != kNone) bit_date_ = date_of_day_number(owner_->first_day_ + static_cast<std::int64_t>(bit_));
}

// Advances only the store that gave the current date, as in a merge: with bits for 20240229 and
// 20240301 and an outsider 20240230, the three come out in number order.
ServiceDates::const_iterator& ServiceDates::const_iterator::operator++() {
  if (from_bits()) {
    bit_ = owner_->next_bit(bit_ + 1);
    load_bit();
  } else {
    ++other_;
  }
  return *this;
}

// Clears the bits but not count_ or others_; a date already in others_ that the new span takes in
// would no longer be found. 65 days take two words.
void ServiceDates::cover_days(std::int64_t first_day, std::int64_t last_day) {
  if (last_day < first_day) return;
  first_day_ = first_day;
  days_ = static_cast<std::size_t>(last_day - first_day + 1);
  bits_.assign((days_ + 63) / 64, 0);
}

namespace {

// For each weekday of a word's first bit, the bits of the word that fall on one of `weekdays`.
void weekday_patterns(std::uint8_t weekdays, std::uint64_t (&pattern)[7]) {
  std::uint64_t monday_first = 0;
  for (std::size_t b = 0; b < 64; ++b) {
    if (weekdays >> (b % 7) & 1u) monday_first |= std::uint64_t{1} << b;
  }
  // The pattern repeats every seven bits, so a later weekday is the same pattern moved down.
  pattern[0] = monday_first;
  // The left shift fills the top `phase` bits that the right shift leaves empty.
  for (std::size_t phase = 1; phase < 7; ++phase)
    pattern[phase] = (monday_first >> phase) | (monday_first << (7 - phase));
}

}  // namespace

void ServiceDates::add_weekdays(std::int64_t first_day, std::int64_t last_day, std::uint8_t weekdays) {
  if (weekdays == 0 || last_day < first_day) return;
  const std::size_t from = static_cast<std::size_t>(first_day - first_day_);
  const std::size_t to = static_cast<std::size_t>(last_day - first_day_);
  std::uint64_t pattern[7];
  weekday_patterns(weekdays, pattern);
  for (std::size_t w = from / 64; w <= to / 64; ++w) {
    std::uint64_t mask = ~std::uint64_t{0};
    // The first and last words are trimmed to the range: from % 64 = 3 drops bits 0 to 2, and to %
    // 64 = 9 keeps bits 0 to 9. Both apply when the range lies in one word.
    if (w == from / 64) mask &= ~std::uint64_t{0} << (from % 64);
    if (w == to / 64) mask &= ~std::uint64_t{0} >> (63 - to % 64);
    const std::int64_t day = first_day_ + static_cast<std::int64_t>(64 * w);
    // Bits already set are taken out, so days shared by overlapping calls are counted once.
    const std::uint64_t added = pattern[static_cast<std::size_t>(day % 7)] & mask & ~bits_[w];
    bits_[w] |= added;
    count_ += static_cast<std::size_t>(std::popcount(added));
  }
}

std::size_t ServiceDates::bit_of(std::uint32_t date) const {
  if (days_ == 0) return kNone;
  const std::uint32_t year = date / 10000, month = date / 100 % 100, day = date % 100;
  if (year == 0 || month < 1 || month > 12 || day < 1 || day > 31) return kNone;
  const std::int64_t n = day_number(year, month, day);
  // The round trip turns away days their month lacks, such as 20230230, which pass the rough test
  // above.
  if (n < first_day_ || n >= first_day_ + static_cast<std::int64_t>(days_) || date_of_day_number(n) != date) {
    return kNone;
  }
  return static_cast<std::size_t>(n - first_day_);
}

void ServiceDates::insert(std::uint32_t date) {
  if (const std::size_t bit = bit_of(date); bit != kNone) {
    std::uint64_t& word = bits_[bit / 64];
    const std::uint64_t mask = std::uint64_t{1} << (bit % 64);
    if (!(word & mask)) {
      word |= mask;
      ++count_;
    }
    return;
  }
  // The insertion point keeps others_ ascending and free of duplicates, as the binary searches and
  // the merge need.
  auto at = std::lower_bound(others_.begin(), others_.end(), date);
  if (at != others_.end() && *at == date) return;
  others_.insert(at, date);
  ++count_;
}

void ServiceDates::erase(std::uint32_t date) {
  if (const std::size_t bit = bit_of(date); bit != kNone) {
    std::uint64_t& word = bits_[bit / 64];
    const std::uint64_t mask = std::uint64_t{1} << (bit % 64);
    if (word & mask) {
      word &= ~mask;
      --count_;
    }
    return;
  }
  auto at = std::lower_bound(others_.begin(), others_.end(), date);
  if (at == others_.end() || *at != date) return;
  others_.erase(at);
  --count_;
}

bool ServiceDates::contains(std::uint32_t date) const {
  if (const std::size_t bit = bit_of(date); bit != kNone) return bits_[bit / 64] >> (bit % 64) & 1u;
  return std::binary_search(others_.begin(), others_.end(), date);
}

// The first set bit at or after `from`, or kNone. No bit past the span is ever set, so the last
// word needs no trimming.
std::size_t ServiceDates::next_bit(std::size_t from) const {
  if (from >= days_) return kNone;
  std::size_t w = from / 64;
  std::uint64_t word = bits_[w] & (~std::uint64_t{0} << (from % 64));
  while (word == 0) {
    if (++w == bits_.size()) return kNone;
    word = bits_[w];
  }
  return w * 64 + static_cast<std::size_t>(std::countr_zero(word));
}

std::uint32_t ServiceDates::back() const {
  std::uint32_t last = others_.empty() ? 0 : others_.back();
  for (std::size_t w = bits_.size(); w-- > 0;) {
    if (bits_[w] == 0) continue;
    const std::size_t bit = w * 64 + 63 - static_cast<std::size_t>(std::countl_zero(bits_[w]));
    last = std::max(last, date_of_day_number(first_day_ + static_cast<std::int64_t>(bit)));
    break;
  }
  return last;
}

bool ServiceDates::any_between(std::uint32_t first, std::uint32_t last) const {
  if (first > last) return false;
  auto at = std::lower_bound(others_.begin(), others_.end(), first);
  if (at != others_.end() && *at <= last) return true;
  if (days_ == 0) return false;
  // Real dates keep their order as day numbers: the bits from the first real day at or after `first`.
  const std::int64_t lo = std::max(first_day_, day_number(std::max(first / 10000, 1u), 1, 1) - 1);
  // The start can lie up to a year before `first`, so earlier days are stepped over. Comparing
  // date numbers lets either bound be an unreal day such as 20240230.
  for (std::size_t bit = next_bit(static_cast<std::size_t>(std::max<std::int64_t>(0, lo - first_day_))); bit != kNone;
       bit = next_bit(bit + 1)) {
    const std::uint32_t date = date_of_day_number(first_day_ + static_cast<std::int64_t>(bit));
    if (date > last) return false;
    if (date >= first) return true;
  }
  return false;
}

bool ServiceDates::any_day_between(std::int64_t first_day, std::int64_t last_day) const {
  if (days_ == 0) return false;
  const std::int64_t lo = std::max(first_day, first_day_);
  const std::int64_t hi = std::min(last_day, first_day_ + static_cast<std::int64_t>(days_) - 1);
  if (lo > hi) return false;
  const std::size_t bit = next_bit(static_cast<std::size_t>(lo - first_day_));
  // next_bit searches to the end of the span, so its result may lie past `hi`.
  return bit != kNone && static_cast<std::int64_t>(bit) <= hi - first_day_;
}

bool ServiceDates::has_inner_gap(std::uint64_t word, std::uint64_t min_between) {
  if (std::popcount(word) < 2) return false;
  if (min_between == 0) return true;
  // Two set bits of one word have at most 62 bits between them.
  if (min_between > 62) return false;
  const unsigned first = static_cast<unsigned>(std::countr_zero(word));
  const unsigned last = 63u - static_cast<unsigned>(std::countl_zero(word));
  // The clear bits strictly between the first and the last set bit, then the starts of runs of min_between of them.
  const std::uint64_t between = (~std::uint64_t{0} >> (63u - last)) & (~std::uint64_t{0} << first);
  std::uint64_t runs = ~word & between;
  std::uint64_t length = 1;
  // A bit of `runs` stays set while `length` clear bits start there. For min_between = 5 the
  // length doubles to 4, and the last shift by 1 makes it 5.
  for (; length * 2 <= min_between; length *= 2) runs &= runs >> length;
  if (length < min_between) runs &= runs >> (min_between - length);
  return runs != 0;
}

std::uint64_t ServiceDates::word_at(std::int64_t day) const {
  const std::int64_t offset = day - first_day_;
  if (days_ == 0 || offset <= -64 || offset >= static_cast<std::int64_t>(days_)) return 0;
  if (offset < 0) return bits_[0] << (-offset);
  const std::size_t w = static_cast<std::size_t>(offset) / 64, shift = static_cast<std::size_t>(offset) % 64;
  std::uint64_t word = bits_[w] >> shift;
  // At offset 70 the low 58 bits come from word 1 and the top 6 from word 2. A zero shift is left
  // out because shifting by 64 is undefined.
  if (shift != 0 && w + 1 < bits_.size()) word |= bits_[w + 1] << (64 - shift);
  return word;
}

bool ServiceDates::any_weekday(std::uint8_t weekdays) const {
  std::uint64_t pattern[7];
  weekday_patterns(weekdays, pattern);
  for (std::size_t w = 0; w < bits_.size(); ++w) {
    const std::int64_t day = first_day_ + static_cast<std::int64_t>(64 * w);
    if (bits_[w] & pattern[static_cast<std::size_t>(day % 7)]) return true;
  }
  return false;
}

// Compares the dates, not their storage, so sets with different spans can be equal.
bool ServiceDates::operator==(const ServiceDates& o) const {
  return count_ == o.count_ && std::equal(begin(), end(), o.begin(), o.end());
}

}  // namespace quellard::k5
