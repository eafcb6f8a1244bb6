// One chunk of stop_times.txt read record by record from memory and checked into a state of its own.
#include "k2/common/streamed_reader.hpp"
#include "k2/stop_times/stop_times_parts.hpp"

namespace quellard::k2::stop_times {

StopTimesChunkResult parse_stop_times_chunk(const StopTimesColumns& columns, std::string_view bytes,
                                            std::uint64_t first_line, bool has_booking_rules,
                                            std::uint64_t byte_cap) {
  StopTimesChunkResult chunk;
  chunk.has_booking_rules = has_booking_rules;
  // Most records are longer than this; a shorter guess costs one more growth of the row lists.
  chunk.rows.reserve(bytes.size() / 48);
  chunk.row_trips.reserve(bytes.size() / 48);
  CsvStreamReader reader(bytes, byte_cap, std::nullopt);
  std::vector<std::string> fields;
  fields.reserve(columns.column_count + 1);
  std::vector<std::string_view> views;
  views.reserve(columns.column_count + 1);
  std::uint64_t line = first_line;
  while (read_csv_record(reader, fields)) {
    if (fields.size() == 1 && fields[0].empty()) {
      // Only the last record can hold a quote that never closes; a blank one has the line after the others.
      if (reader.unclosed_quote) chunk.unclosed_line = line;
      continue;
    }
    repair_utf8(fields);
    if (reader.unclosed_quote) chunk.unclosed_line = line;
    take_quote_anomaly(reader, chunk.quote_anomalies, line);
    views.assign(fields.begin(), fields.end());
    check_stop_time_row(columns, chunk, views, line);
    ++line;
  }
  return chunk;
}

}  // namespace quellard::k2::stop_times
