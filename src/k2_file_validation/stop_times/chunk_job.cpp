// One chunk of stop_times.txt read record by record from memory and checked into a state of its own.
#include <algorithm>

#include "core/byte_scan.hpp"
#include "core/free_now.hpp"
#include "core/text.hpp"
#include "k2_file_validation/common/streamed_reader.hpp"
#include "k2_file_validation/stop_times/stop_times_parts.hpp"

namespace quellard::k2::stop_times {

namespace {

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
  bool multi_byte = false;     // the record holds a byte of a multi-byte character
  bool special = false;        // and a lead byte of a private-use or special character among them
  std::size_t spaces_end = 0;  // past the last space seen, or further
  views.clear();
  // False for a record whose bytes are not valid UTF-8, which the reader repairs.
  const auto end_record = [&](std::size_t at) {
    if (multi_byte && !is_valid_utf8(bytes.substr(record, at - record))) return false;
    views.emplace_back(p + field, at - field);
    if (views.size() > 1 || !views[0].empty()) {
      // A plain record holds no control, tab or line break: only such a character can be found in it. Nor can a
      // field of it be padded but by a space or a multi-byte character.
      check_stop_time_row(columns, chunk, views, line, !special, multi_byte || spaces_end > record);
      ++line;
      abandoned = past_unverified_bound(chunk);
    }
    views.clear();
    record = field = at + 1;
    multi_byte = special = false;
    return true;
  };
  const auto end_field = [&](std::size_t at) {
    views.emplace_back(p + field, at - field);
    field = at + 1;
  };
  // False at a byte the plain reading leaves to the reader: a quote, CR, TAB or another control, DEL.
  const auto take = [&](std::size_t at) {
    const char b = p[at];
    if (b == ',') {
      end_field(at);
    } else if (b == '\n') {
      if (at - record >= kLongRecord || !end_record(at)) return false;
      return !abandoned;
    } else if (static_cast<unsigned char>(b) >= 0x80) {
      multi_byte = true;
      special = special || is_special_lead(b);
    } else {
      return false;
    }
    return true;
  };
  // Sixteen bytes at a time, only the bytes other than plain text are looked at; the commas, most of them, are told
  // by their mask without reading the byte again.
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const std::uint32_t commas = byte_scan::equal16(p + i, ',');
    if (const std::uint32_t spaces = byte_scan::equal16(p + i, ' ')) spaces_end = i + 32 - __builtin_clz(spaces);
    for (std::uint32_t mask = byte_scan::plain_text_breaks16(p + i); mask != 0; mask &= mask - 1) {
      const auto k = static_cast<unsigned>(__builtin_ctz(mask));
      if ((commas >> k) & 1) {
        end_field(i + k);
      } else if (!take(i + k)) {
        return record;
      }
    }
  }
  spaces_end = n;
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
