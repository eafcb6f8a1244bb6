// Cost of reading an entry through the ZIP reader and the decompression guard, against a bare inflate loop.
// Built by `make build`; run: build/quellard_bench_zip_guard
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "k1_parse/decompression_guard.hpp"
#include "k1_parse/zip_reader.hpp"
#include "zip_builder.hpp"

using namespace quellard::k1;

namespace {

// Inflates one deflated entry twice per round, first with plain zlib calls plus a separate CRC
// pass, then through the archive reader and guard, and prints the guarded cost relative to the
// first two together. The text is built and zipped once, so all three rounds read the same bytes.
double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

std::string stop_times_text(std::size_t bytes) {
  std::string s = "trip_id,arrival_time,departure_time,stop_id,stop_sequence\n";
  s.reserve(bytes + 64);
  for (unsigned i = 0; s.size() < bytes; ++i) {
    char line[96];
    const unsigned t = 6 * 3600 + (i * 37) % 60000;
    // Row 59 gives trip T1 and sequence 30, the last of its trip; row 60 starts T2 at sequence 1.
    std::snprintf(line, sizeof line, "T%u,%02u:%02u:%02u,%02u:%02u:%02u,S%u,%u\n", i / 30, t / 3600, t / 60 % 60,
                  t % 60, t / 3600, t / 60 % 60, t % 60, (i * 7919) % 50000, i % 30 + 1);
    s += line;
  }
  return s;
}

}  // namespace

int main() {
  const std::string text = stop_times_text(200u << 20);
  quellard::testing::ZipSpec entry;  // deflated
  entry.name = "stop_times.txt";
  entry.data = text;
  const std::string zip = quellard::testing::build_zip({entry});
  auto archive = std::get<ZipArchive>(ZipArchive::open(zip));
  const ZipEntryInfo& info = archive.entry(0);
  // A ZIP local header has 30 fixed bytes followed by the name, so the data starts at 30 + 14 =
  // 44. This relies on the entry being first and its header having no extra field.
  const std::string_view stored = std::string_view(zip).substr(30 + info.name.size(), info.compressed_size);
  const double mb = text.size() / 1e6;

  for (int round = 0; round < 3; ++round) {
    // Bare loop: inflate into one buffer that grows like a read-to-end buffer, and the CRC of it.
    auto t0 = std::chrono::steady_clock::now();
    std::string out;
    out.reserve(info.uncompressed_size);
    out.resize(info.uncompressed_size);
    z_stream zs{};
    // Negative window bits select raw deflate, since ZIP entries carry no zlib header or trailer.
    inflateInit2(&zs, -MAX_WBITS);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stored.data()));
    zs.avail_in = static_cast<uInt>(stored.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    // Input and output are both supplied whole, so the loop ends at the stream end or on an error
    // code.
    while (inflate(&zs, Z_NO_FLUSH) == Z_OK) {
    }
    inflateEnd(&zs);
    const double bare = seconds_since(t0);
    t0 = std::chrono::steady_clock::now();
    // The volatile result keeps the otherwise unused CRC from being optimized away.
    volatile uLong crc = crc32(0, reinterpret_cast<const Bytef*>(out.data()), static_cast<uInt>(out.size()));
    (void)crc;
    const double crc_time = seconds_since(t0);

    t0 = std::chrono::steady_clock::now();
    auto reader = std::get<ZipEntryReader>(archive.open_entry(0));
    std::uint64_t total = 0;
    DecompressionGuard guard(reader, total, GuardLimits{}, info.compressed_size);
    ByteBuffer buffer(std::min<std::uint64_t>(info.uncompressed_size, 67108864));
    auto err = read_entry_to_end_guarded(guard, buffer);
    const double guarded = seconds_since(t0);
    // Compared after the clock stops, so checking the bytes adds nothing to the guarded time.
    if (err || buffer.view() != text) return std::puts("read mismatch"), 1;
    // With 1.0 s bare, 0.1 s CRC and 1.21 s guarded, the last figure is 10.0%.
    std::printf("bare inflate %.0f MB/s, +crc %.0f MB/s, guarded read-to-end %.0f MB/s (%.1f%% over bare+crc)\n",
                mb / bare, mb / (bare + crc_time), mb / guarded, 100.0 * (guarded / (bare + crc_time) - 1));
  }
}
