#include "k1_parse/entry_inflate.hpp"

#include <libdeflate.h>

#include <algorithm>
#include <memory>

namespace quellard::k1 {

namespace {

constexpr std::size_t kPiece = 65536;
constexpr std::uint64_t kReserveCap = 67108864;  // a lying declared size must not force a huge allocation

struct DecompressorDeleter {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// True when the entry inflated in one step to exactly its declared size and CRC-32.
bool inflate_in_one_step(const ZipEntryReader& entry, const GuardLimits& limits, ByteBuffer& out) {
  const ZipEntryInfo& info = entry.info();
  const std::string_view data = entry.stored_data();
  if (info.method != 8 || (info.flags & 0x0001) || data.empty()) return false;
  const std::uint64_t size = info.uncompressed_size;
  if (size == 0 || size > SIZE_MAX || test_guard_limits(limits, size, size, info.compressed_size)) return false;
  // A decompressor keeps nothing of an entry once it is done: each thread keeps one for every call.
  thread_local std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> d;
  if (!d) d.reset(libdeflate_alloc_decompressor());
  if (!d) return false;
  out.reserve(static_cast<std::size_t>(size));
  std::size_t produced = 0;
  const libdeflate_result r = libdeflate_deflate_decompress(d.get(), data.data(), data.size(), out.spare(),
                                                            static_cast<std::size_t>(size), &produced);
  if (r != LIBDEFLATE_SUCCESS || produced != size) return false;
  if (libdeflate_crc32(0, out.spare(), produced) != info.crc32) return false;
  out.commit(produced);
  return true;
}

}  // namespace

bool inflate_within_limits(const ZipEntryReader& entry, std::uint64_t archive_total, ByteBuffer& out) {
  const ZipEntryInfo& info = entry.info();
  const std::uint64_t size = info.uncompressed_size;
  // Every limit grows with the bytes read: counts that pass at the end passed at every read before it.
  if (test_guard_limits(GuardLimits{}, size, saturating_add(archive_total, size), info.compressed_size)) return false;
  return inflate_in_one_step(entry, GuardLimits{}, out);
}

WholeEntry inflate_whole_entry(ZipEntryReader& entry, const GuardLimits& limits) {
  WholeEntry out;
  if (inflate_in_one_step(entry, limits, out.bytes)) {
    out.counted = out.bytes.size();
    return out;
  }
  out.bytes = ByteBuffer();
  std::uint64_t total = 0;
  DecompressionGuard guard(entry, total, limits, entry.info().compressed_size);
  const std::uint64_t declared = entry.info().uncompressed_size;
  out.bytes.reserve(static_cast<std::size_t>(std::max<std::uint64_t>(1, std::min(declared, kReserveCap))));
  for (;;) {
    if (out.bytes.capacity() - out.bytes.size() < kPiece) {
      out.bytes.reserve(std::max(out.bytes.size() + kPiece, out.bytes.capacity() * 2));
    }
    ReadOutcome r = read(guard, out.bytes.spare(), kPiece);
    if (r.error) {
      out.error = std::move(r.error);
      out.trip = guard.trip;
      out.bytes = ByteBuffer();
      break;
    }
    if (r.count == 0) break;
    out.bytes.commit(r.count);
  }
  out.counted = guard.entry_bytes;
  return out;
}

}  // namespace quellard::k1
