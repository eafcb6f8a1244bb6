// One chunk of stop_times.txt read record by record from memory and checked into a state of its own.
#include <algorithm>
#include <array>

#include "core/byte_scan.hpp"
#include "core/free_now.hpp"
#include "core/text.hpp"
#include "k2_file_validation/common/streamed_reader.hpp"
#include "k2_file_validation/stop_times/stop_times_parts.hpp"

namespace quellard::k2::stop_times {

namespace {

// Byte classes of the plain reading: 0 text, 1 comma, 2 line feed, 3 any byte it leaves to the reader (quote, CR,
// TAB or another control, DEL), 4 a byte of a multi-byte character.
constexpr std::array<std::uint8_t, 256> kPlainClass = [] {
  std::array<std::uint8_t, 256> c{};
  for (int b = 0; b < 256; ++b) c[b] = byte_scan::breaks_plain_text(static_cast<unsigned char>(b)) ? 3 : 0;
  for (int b = 0x80; b < 256; ++b) c[b] = 4;
  c[','] = 1;
  c['\n'] = 2;
  return c;
}();

// The lead bytes of the characters U+E000 to U+FFFF, among them the private-use and specials ranges.
bool is_special_lead(char b) { return b == '\xEE' || b == '\xEF'; }

// True once the chunk of an unverified entry has built more findings than its bound allows, or another chunk has.
bool past_unverified_bound(StopTimesChunkResult& chunk) {
  if (!chunk.unverified) return false;
  if (chunk.unverified->exceeded.load(std::memory_order_relaxed)) return true;
  const std::uint64_t held = chunk.findings->list().size() + chunk.continuous_pickup_notices->findings.size() +
                             chunk.continuous_drop_off_notices->findings.size();
  if (held <= std::max(kUnverifiedFindingsAtLeast, chunk.unverified_bytes / kUnverifiedBytesPerFinding)) return false;
  chunk.unverified->exceeded.store(true, std::memory_order_relaxed);
  return true;
}

// A record this long is left to the reader, which ends the file at one that does not end within its bound: the
// text read whole has no reader before this one to stop it there.
constexpr std::size_t kLongRecord = k1::kMaxRecordBytes / 2;

// Checks the leading records of `bytes` that hold printable ASCII and valid UTF-8 alone, cut at commas and line
// feeds into views of the bytes: they need no UTF-8 repair and hold no quote, CR, TAB or control, as the reader
// would read them; a record with a multi-byte character has its characters checked. Returns where the first other
// record starts (a record end the reader also finds, since no quote came before), or the end.
std::size_t check_plain_records(const StopTimesColumns& columns, StopTimesChunkResult& chunk, std::string_view bytes,
                                std::uint64_t& line, std::vector<std::string_view>& views) {
  const char* p = bytes.data();
  const std::size_t n = bytes.size();
  std::size_t record = 0, field = 0;
  bool abandoned = false;
  bool multi_byte = false;  // the record holds a byte of a multi-byte character
  bool special = false;     // and a lead byte of a private-use or special character among them
  views.clear();
  // False for a record whose bytes are not valid UTF-8, which the reader repairs.
  const auto end_record = [&](std::size_t at) {
    if (multi_byte && !is_valid_utf8(bytes.substr(record, at - record))) return false;
    views.emplace_back(p + field, at - field);
    if (views.size() > 1 || !views[0].empty()) {
      // A plain record holds no control, tab or line break: only such a character can be found in it.
      check_stop_time_row(columns, chunk, views, line, !special);
      ++line;
      abandoned = past_unverified_bound(chunk);
    }
    views.clear();
    record = field = at + 1;
    multi_byte = special = false;
    return true;
  };
  // False at a byte the plain reading leaves to the reader.
  const auto take = [&](std::size_t at) {
    const std::uint8_t c = kPlainClass[static_cast<unsigned char>(p[at])];
    if (c == 1) {
      views.emplace_back(p + field, at - field);
      field = at + 1;
    } else if (c == 2) {
      if (at - record >= kLongRecord || !end_record(at)) return false;
      return !abandoned;
    } else if (c == 3) {
      return false;
    } else if (c == 4) {
      multi_byte = true;
      special = special || is_special_lead(p[at]);
    }
    return true;
  };
  // Sixteen bytes at a time, only the bytes other than plain text are looked at.
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    for (std::uint32_t mask = byte_scan::plain_text_breaks16(p + i); mask != 0; mask &= mask - 1) {
      if (!take(i + static_cast<std::size_t>(__builtin_ctz(mask)))) return record;
    }
  }
  for (; i < n; ++i) {
    if (!take(i)) return record;
  }
  if (record < n && n - record < kLongRecord && end_record(n)) record = n;
  return record;
}

}  // namespace

StopTimesChunkResult parse_stop_times_chunk(const StopTimesColumns& columns, std::string_view bytes,
                                            std::uint64_t first_line, bool has_booking_rules, std::uint64_t byte_cap,
                                            SharedCapGate* gate, std::size_t part, UnverifiedBound* unverified) {
  StopTimesChunkResult chunk;
  chunk.has_booking_rules = has_booking_rules;
  chunk.unverified = unverified;
  chunk.text_bytes = bytes.size();
  chunk.findings->budget().share(gate, part);
  // Most records are longer than this; a shorter guess costs one more growth of the row lists.
  chunk.rows.reserve(bytes.size() / 48);
  if (columns.shape_dist_traveled != kNoColumn) chunk.shape_dists.reserve(bytes.size() / 48);
  parse_stop_times_records(columns, chunk, bytes, first_line, byte_cap);
  free_now(chunk.next_stop);
  chunk.findings->budget().share(nullptr, 0);
  chunk.unverified = nullptr;
  return chunk;
}

void parse_stop_times_records(const StopTimesColumns& columns, StopTimesChunkResult& chunk, std::string_view bytes,
                              std::uint64_t first_line, std::uint64_t byte_cap) {
  std::vector<std::string_view> views;
  views.reserve(columns.column_count + 1);
  std::uint64_t line = first_line;
  if (chunk.unverified) chunk.unverified_bytes += bytes.size();
  // A chunk over the cap is left to the reader whole, which stops where the cap says.
  if (bytes.size() <= byte_cap) bytes.remove_prefix(check_plain_records(columns, chunk, bytes, line, views));
  if (bytes.empty() || past_unverified_bound(chunk)) return;
  CsvStreamReader reader(bytes, byte_cap, std::nullopt);
  std::vector<std::string> fields;
  fields.reserve(columns.column_count + 1);
  while (read_csv_record(reader, fields)) {
    if (fields.size() == 1 && fields[0].empty()) {
      // Only the last record can hold a quote that never closes; a blank one has the line after the others.
      if (reader.unclosed_quote) chunk.unended = k1::UnendedRecord{.line = line, .open_quote = true};
      continue;
    }
    repair_utf8(fields);
    if (reader.unclosed_quote) chunk.unended = k1::UnendedRecord{.line = line, .open_quote = true};
    take_quote_anomaly(reader, chunk.quote_anomalies, line);
    views.assign(fields.begin(), fields.end());
    check_stop_time_row(columns, chunk, views, line);
    ++line;
    if (past_unverified_bound(chunk)) return;
  }
  if (reader.unended_record) chunk.unended = k1::UnendedRecord{.line = line, .open_quote = reader.unclosed_quote};
}

}  // namespace quellard::k2::stop_times
