// Calendar days, date sets, joins and the SipHash used by the service and operations tasks.
#include <algorithm>
#include <bit>

#include <fmt/format.h>

#include "core/day_numbers.hpp"
#include "k2_file_validation/common/typed_parsers.hpp"
#include "k6_analytics/service_ops/service_ops.hpp"

namespace quellard::k6 {

// Supplies the date, text and hash helpers that the service checks build on. Dates travel as
// YYYYMMDD numbers and become day numbers only for arithmetic; an invalid date gives 0 instead of
// an error. The set functions work on the ServiceDates found by service_dates, and both public
// SipHash functions run one shared routine that differs only in its round counts.
std::uint32_t day_number(std::uint32_t date) { return day_number_of_yyyymmdd<std::uint32_t>(date).value_or(0); }

std::uint32_t date_of_day_number(std::uint32_t day) { return quellard::date_of_day_number(day); }

const ServiceDates* service_dates(const k5::CalendarBitmap& calendar, std::string_view service_id) {
  auto it = calendar.find(service_id);
  // The pointer leads into the calendar itself, so it must not be used after the calendar is
  // changed or destroyed.
  return it == calendar.end() ? nullptr : &it->second;
}

bool dates_intersect(const ServiceDates& a, const ServiceDates& b) {
  const ServiceDates& small = b.size() < a.size() ? b : a;
  const ServiceDates& large = b.size() < a.size() ? a : b;
  return std::any_of(small.begin(), small.end(), [&](std::uint32_t d) { return large.contains(d); });
}

std::optional<std::uint32_t> earliest_shared_date(const ServiceDates& a, const ServiceDates& b) {
  const ServiceDates& small = b.size() < a.size() ? b : a;
  const ServiceDates& large = b.size() < a.size() ? a : b;
  std::optional<std::uint32_t> earliest;
  for (std::uint32_t d : small) {
    // Keeping the minimum makes the result independent of the order in which the smaller set is
    // walked.
    if (large.contains(d) && (!earliest || d < *earliest)) earliest = d;
  }
  return earliest;
}

std::vector<std::uint32_t> sorted_dates(const ServiceDates& dates) {
  std::vector<std::uint32_t> out;
  out.reserve(dates.size());
  // Nothing is sorted here: the ascending order comes from the iteration order of ServiceDates.
  out.insert(out.end(), dates.begin(), dates.end());
  return out;
}

std::string join_texts(std::span<const std::string_view> texts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i) out += separator;
    out += texts[i];
  }
  return out;
}

std::string join_dates(std::span<const std::uint32_t> dates, std::size_t limit, std::string_view separator) {
  std::string out;
  // Dates past the limit are dropped without a mark, and a limit of 0 gives an empty text.
  for (std::size_t i = 0; i < dates.size() && i < limit; ++i) {
    if (i) out += separator;
    out += std::to_string(dates[i]);
  }
  return out;
}

bool is_usable_time(std::uint32_t seconds) {
  return seconds != k2::common::kTimeAbsent && seconds != k2::common::kTimeUnparsable;
}

// The caller has already multiplied by 100: 12.5 gives "12" and 13.5 gives "14".
std::string whole_percent(double ratio_times_100) { return fmt::format("{:.0f}", ratio_times_100); }

namespace {

struct SipState {
  std::uint64_t v0, v1, v2, v3;
  // The additions must wrap modulo 2^64, and each step reads values the earlier ones changed, so
  // the order is part of the hash.
  void round() {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }
};

std::uint64_t siphash(std::string_view bytes, std::uint64_t k0, std::uint64_t k1, int c_rounds, int d_rounds) {
  // These constants belong to the SipHash definition; changing one changes every hash.
  SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
             k1 ^ 0x7465646279746573ULL};
  auto compress = [&](std::uint64_t m) {
    s.v3 ^= m;
    for (int i = 0; i < c_rounds; ++i) s.round();
    s.v0 ^= m;
  };
  const std::size_t n = bytes.size();
  std::size_t pos = 0;
  for (; pos + 8 <= n; pos += 8) {
    std::uint64_t m = 0;
    // Bytes are assembled lowest first, so the hash does not depend on the machine's byte order.
    // The cast to unsigned char keeps bytes from 0x80 up from being sign-extended over the higher
    // bits.
    for (int i = 0; i < 8; ++i) m |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[pos + i])) << (8 * i);
    compress(m);
  }
  // The final word carries the length modulo 256 in its top byte and the 0 to 7 leftover bytes
  // below. Ten bytes make one full word, then a last word with 10 on top and two bytes at the
  // bottom.
  std::uint64_t last = static_cast<std::uint64_t>(n & 0xFF) << 56;
  for (std::size_t i = 0; pos + i < n; ++i) {
    last |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[pos + i])) << (8 * i);
  }
  compress(last);
  s.v2 ^= 0xFF;
  for (int i = 0; i < d_rounds; ++i) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

}  // namespace

std::uint64_t siphash13(std::string_view bytes, std::uint64_t k0, std::uint64_t k1) {
  return siphash(bytes, k0, k1, 1, 3);
}

std::uint64_t siphash24(std::string_view bytes, std::uint64_t k0, std::uint64_t k1) {
  return siphash(bytes, k0, k1, 2, 4);
}

}  // namespace quellard::k6
