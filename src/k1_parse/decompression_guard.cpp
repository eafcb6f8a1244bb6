/*
 * Counts what an archive entry expands to as it is read, and turns a crossed limit into a lasting
 * failure that ends up as a fatal error. Each guarded read adds its bytes to the entry's own count
 * and to the archive total its guard refers to, then tests both against the limits. The
 * whole-entry loop appends such reads to a growable buffer until one returns no bytes or an error.
 * When it fails, the caller passes the guard's trip, if set, and the error text to the describing
 * function, which picks the fatal code and params.
 */
#include "k1_parse/decompression_guard.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>
#include <string>

#include "core/block_cache.hpp"

namespace quellard::k1 {

namespace {

// The most one guarded read asks of the entry, so that a trip overshoots a cap by at most this.
constexpr std::size_t kMaxPiece = std::size_t{1} << 20;

std::string decimal(std::uint64_t v) { return std::to_string(v); }

}  // namespace

// A count equal to its limit passes; only one above it trips.
std::optional<GuardTrip> test_guard_limits(const GuardLimits& limits, std::uint64_t entry_bytes,
                                           std::uint64_t archive_total, std::uint64_t compressed_size) {
  if (entry_bytes > limits.entry_cap) {
    return GuardTrip{GuardTrip::Kind::EntryCap, entry_bytes, limits.entry_cap, limits.ratio};
  }
  if (archive_total > limits.total_cap) {
    return GuardTrip{GuardTrip::Kind::TotalCap, archive_total, limits.total_cap, limits.ratio};
  }
  if (entry_bytes > limits.ratio_floor) {
    // A product too large for 64 bits is above any possible count, so the ratio cannot trip. With
    // ratio 100 and 200,000 compressed bytes, 20,000,000 bytes pass and 20,000,001 trip; a
    // compressed size of 0 trips for anything above the floor.
    const bool product_fits = compressed_size == 0 || limits.ratio <= UINT64_MAX / compressed_size;
    if (product_fits && entry_bytes > limits.ratio * compressed_size) {
      // For this kind `cap` carries the compressed size, not a limit; describe_guard_trip relies
      // on that.
      return GuardTrip{GuardTrip::Kind::Ratio, entry_bytes, compressed_size, limits.ratio};
    }
  }
  return std::nullopt;
}

ReadOutcome read(DecompressionGuard& guard, char* out, std::size_t capacity) {
  if (guard.trip) return {0, std::string(kGuardTrippedText)};
  ReadOutcome r = guard.inner.read(out, capacity);
  if (r.error || r.count == 0) return r;
  // The counts include the piece that trips, and saturate so that they cannot wrap back under a
  // cap.
  guard.entry_bytes = saturating_add(guard.entry_bytes, r.count);
  guard.archive_total = saturating_add(guard.archive_total, r.count);
  const GuardLimits limits{guard.entry_cap, guard.total_cap, guard.ratio_floor, guard.ratio};
  if (auto trip = test_guard_limits(limits, guard.entry_bytes, guard.archive_total, guard.compressed_size)) {
    guard.trip = trip;
    // The inner read has already written to `out`, but a count of 0 keeps the caller from using
    // those bytes.
    return {0, std::string(kGuardTrippedText)};
  }
  return r;
}

ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept {
  // Without this test a self-move would give away the block the buffer still uses.
  if (this != &other) {
    large_blocks().give(data_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

ByteBuffer::~ByteBuffer() { large_blocks().give(data_); }

void ByteBuffer::reserve(std::size_t n) {
  if (n <= capacity_) return;
  // An entry's text is most often reserved whole, at its declared size: a block the call before let go serves it.
  void* grown = data_ == nullptr && n >= BlockCache::kCachedFrom ? large_blocks().take(n) : std::realloc(data_, n);
  // Thrown before any member changes, so the old block and its contents stay owned by the buffer.
  if (!grown) throw std::bad_alloc();
  data_ = static_cast<char*>(grown);
  capacity_ = n;
}

void ByteBuffer::append(const char* bytes, std::size_t n) {
  // An empty buffer's data is null, and memcpy takes no null pointer even for no bytes.
  if (n == 0) return;
  // Doubling keeps repeated small appends from reallocating each time: 10 bytes added to a full
  // 65,536-byte buffer make it 131,072. Growing may move the block, so `bytes` must not point into
  // this buffer.
  if (n > capacity_ - size_) reserve(std::max(size_ + n, capacity_ * 2));
  std::memcpy(data_ + size_, bytes, n);
  size_ += n;
}

std::optional<std::string> read_entry_to_end_guarded(DecompressionGuard& guard, ByteBuffer& buffer) {
  for (;;) {
    const std::size_t spare = buffer.capacity() - buffer.size();
    if (spare == 0) {
      // A full buffer is often a finished entry: ask for the end before growing it.
      std::array<char, 16384> probe;
      ReadOutcome r = read(guard, probe.data(), probe.size());
      if (r.error) return r.error;
      if (r.count == 0) return std::nullopt;
      // The probed bytes are already counted by the guard and cannot be read again, so they are
      // copied in before the loop goes on.
      buffer.append(probe.data(), r.count);
      continue;
    }
    ReadOutcome r = read(guard, buffer.spare(), std::min(spare, kMaxPiece));
    if (r.error) return r.error;
    if (r.count == 0) return std::nullopt;
    buffer.commit(r.count);
  }
}

FatalError describe_guard_trip(const std::optional<GuardTrip>& trip, std::string_view file, std::string_view error) {
  if (!trip) {
    FatalError e{{}, {}, FatalCode::ZipUnreadable};
    return with_detail_param(with_file_param(with_variant_param(std::move(e), "entry_read"), file), error);
  }
  const std::string value = decimal(trip->value);
  const std::string cap = decimal(trip->cap);
  std::string_view variant;
  switch (trip->kind) {
    case GuardTrip::Kind::EntryCap: variant = "entry_cap"; break;
    case GuardTrip::Kind::TotalCap: variant = "total_cap"; break;
    case GuardTrip::Kind::Ratio: variant = "ratio"; break;
  }
  // The catalogues word the error from its variant and params.
  FatalError e{{}, {}, FatalCode::DecompressionLimit};
  e = with_file_param(with_variant_param(std::move(e), variant), file);
  // The trip's `cap` is the compressed size here, so the "cap" param is filled from the ratio
  // instead.
  if (trip->kind == GuardTrip::Kind::Ratio) {
    e.params.insert_or_assign("decompressed", value);
    e.params.insert_or_assign("compressed", cap);
    return fatal_with_limit(std::move(e), "cap", trip->ratio);
  }
  e.params.insert_or_assign("got", value);
  e.params.insert_or_assign("cap", cap);
  return e;
}

FatalError with_file_param(FatalError error, std::string_view file) {
  error.params.insert_or_assign("file", std::string(file));
  return error;
}

FatalError with_detail_param(FatalError error, std::string_view reader_error) {
  error.params.insert_or_assign("detail", std::string(reader_error));
  return error;
}

FatalError fatal_with_limit(FatalError error, std::string_view key, std::uint64_t value) {
  error.params.insert_or_assign(std::string(key), decimal(value));
  return error;
}

}  // namespace quellard::k1
