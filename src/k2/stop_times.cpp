// The stop_times.txt validator: the text K1 inflated (or the entry read whole through a guard), cut into chunks that the
// worker pool parses, the chunk results merged in file order, and the finishing phases that build the index.
#include "core/stage_timer.hpp"
#include "core/worker_pool.hpp"
#include "k1_parse/decompression_guard.hpp"
#include "k2/common/streamed_reader.hpp"
#include "k2/stop_times/stop_times_parts.hpp"
#include "k2/validators.hpp"

namespace quellard::k2 {

namespace {

constexpr std::size_t kSpansPerWorker = 4;

// Several spans per worker: one that finishes early takes the next span instead of waiting for the slowest.
std::size_t span_count() {
  const std::size_t workers = pool_worker_count();
  return workers < 2 ? workers : kSpansPerWorker * workers;
}

}  // namespace

StopTimesOutput validate_stop_times(const k1::ParsedTable& table, std::string_view feed,
                                    bool booking_rules_has_rows, std::uint64_t* byte_budget) {
  using namespace stop_times;
  const std::string_view file = table.name;
  const StopTimesColumns columns = find_stop_times_columns(table);
  StopTimesChunkResult merged;
  merged.has_booking_rules = booking_rules_has_rows;

  auto opened = open_streamed_entry(table, feed);
  if (auto* message = std::get_if<std::string>(&opened)) {
    merged.notices.push_back(reopen_failure_notice(merged.notice_counter, file, std::move(*message)));
  } else {
    StreamedEntry& entry = *std::get<std::unique_ptr<StreamedEntry>>(opened);
    if (!entry.reader) {
      auto chunks = parse_stop_times_text(columns, entry.content.view(), booking_rules_has_rows,
                                          byte_cap_from_budget(byte_budget), span_count());
      spend_byte_budget(byte_budget, entry.content.size());
      // Nothing borrows the text once parsed; freed before the merge copies the rows.
      opened = std::string();
      return conclude_stop_times(merge_stop_times_results(std::move(chunks), file, booking_rules_has_rows), columns);
    }
    std::uint64_t decompressed = 0;
    k1::DecompressionGuard guard(*entry.reader, decompressed, k1::GuardLimits{}, entry.reader->info().compressed_size);
    k1::ByteBuffer buffer;
    const std::uint64_t byte_cap = byte_cap_from_budget(byte_budget);
    StageTimer inflate_timer("K2::st::inflate");
    auto error = k1::read_entry_to_end_guarded(guard, buffer);
    inflate_timer.end();
    if (error) {
      // What came before the failure is not parsed: a cut entry would yield a cut record.
      buffer = k1::ByteBuffer();
      merged.notices.push_back(read_failure_notice(merged.notice_counter, file, *error, guard.trip));
    } else {
      merged = parse_stop_times_entry(columns, buffer.view(), booking_rules_has_rows, byte_cap, span_count());
    }
    spend_byte_budget(byte_budget, guard.entry_bytes);
  }
  return conclude_stop_times(std::move(merged), columns);
}

}  // namespace quellard::k2
