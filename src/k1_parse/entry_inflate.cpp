#include "k1_parse/entry_inflate.hpp"

#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <cstdint>
#include <memory>

#include "core/vector_state.hpp"

namespace quellard::k1 {

namespace {

constexpr std::size_t kPiece = 65536;
constexpr std::uint64_t kReserveCap = 67108864;  // a lying declared size must not force a huge allocation

// True when the entry inflated in one step to exactly its declared size and CRC-32.
bool inflate_in_one_step(const ZipEntryReader& entry, const GuardLimits& limits, ByteBuffer& out) {
  const ZipEntryInfo& info = entry.info();
  const std::string_view data = entry.stored_data();
  if (info.method != 8 || (info.flags & 0x0001) || data.empty()) return false;
  const std::uint64_t size = info.uncompressed_size;
  if (size == 0 || size > SIZE_MAX || test_guard_limits(limits, size, size, info.compressed_size)) return false;
  if (size > UINT32_MAX || data.size() > UINT32_MAX) return false;
  // igzip: on the literal-heavy text of shapes.txt a fifth faster than libdeflate, and its CRC-32 comes with the
  // inflate. Its state is large and isal_inflate_init sets what it reads: each thread keeps one, never zeroed.
  thread_local std::unique_ptr<inflate_state> state;
  if (!state) state = std::make_unique_for_overwrite<inflate_state>();
  inflate_state& s = *state;
  isal_inflate_init(&s);
  s.crc_flag = ISAL_GZIP_NO_HDR;  // raw deflate, with the CRC-32 of the output
  out.reserve(static_cast<std::size_t>(size));
  s.next_in = reinterpret_cast<std::uint8_t*>(const_cast<char*>(data.data()));
  s.avail_in = static_cast<std::uint32_t>(data.size());
  s.next_out = reinterpret_cast<std::uint8_t*>(out.spare());
  s.avail_out = static_cast<std::uint32_t>(size);
  const int rc = isal_inflate_stateless(&s);
  clear_upper_vector_state();
  const std::size_t produced = s.total_out;
  // Every byte of the declared size, the stream ended there, and its CRC-32 the entry's.
  if (rc != ISAL_DECOMP_OK || produced != size || s.crc != info.crc32) return false;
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
