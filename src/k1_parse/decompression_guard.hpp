#pragma once
// The reader put around every archive entry: it counts what the entry expands to and stops a
// decompression bomb on the read that crosses a limit.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/fatal.hpp"
#include "k1_parse/zip_reader.hpp"

namespace quellard::k1 {

// The text of the error that every read of a tripped guard returns.
inline constexpr std::string_view kGuardTrippedText = "decompression guard tripped";

inline constexpr std::uint64_t kTxtEntryCap = 12884901888ull;      // 12 GiB
inline constexpr std::uint64_t kGeojsonEntryCap = 67108864ull;     // 64 MiB
inline constexpr std::uint64_t kArchiveTotalCap = 17179869184ull;  // 16 GiB
inline constexpr std::uint64_t kRatioFloor = 16777216ull;          // 16 MiB
inline constexpr std::uint64_t kMaxRatio = 100;

struct GuardTrip {
  enum class Kind : std::uint8_t { EntryCap = 0, TotalCap = 1, Ratio = 2 };
  Kind kind = Kind::EntryCap;
  std::uint64_t value = 0;
  std::uint64_t cap = 0;
  std::uint64_t ratio = 0;
};

struct GuardLimits {
  std::uint64_t entry_cap = kTxtEntryCap;
  std::uint64_t total_cap = kArchiveTotalCap;
  std::uint64_t ratio_floor = kRatioFloor;
  std::uint64_t ratio = kMaxRatio;
};

// The trip that these counts cause, tested in the fixed order entry cap, total cap, ratio; none when they pass.
std::optional<GuardTrip> test_guard_limits(const GuardLimits& limits, std::uint64_t entry_bytes,
                                           std::uint64_t archive_total, std::uint64_t compressed_size);

struct DecompressionGuard {
  std::optional<GuardTrip> trip;
  EntryByteSource& inner;
  std::uint64_t& archive_total;  // shared by every guard of one pass over the archive
  std::uint64_t total_cap = kArchiveTotalCap;
  std::uint64_t entry_cap = kTxtEntryCap;
  std::uint64_t ratio_floor = kRatioFloor;
  std::uint64_t ratio = kMaxRatio;
  std::uint64_t compressed_size = 0;  // as the central directory records it
  std::uint64_t entry_bytes = 0;

  DecompressionGuard(EntryByteSource& source, std::uint64_t& total, const GuardLimits& limits, std::uint64_t compressed)
      : inner(source), archive_total(total), total_cap(limits.total_cap), entry_cap(limits.entry_cap),
        ratio_floor(limits.ratio_floor), ratio(limits.ratio), compressed_size(compressed) {}
};

// Up to `capacity` bytes through the guard; a read that crosses a limit delivers nothing and fails, as do all later
// ones.
ReadOutcome read(DecompressionGuard& guard, char* out, std::size_t capacity);

// A growable byte buffer that never zero-fills and lets the allocator grow large blocks in place;
// whole entries are read into it.
class ByteBuffer {
 public:
  ByteBuffer() = default;
  explicit ByteBuffer(std::size_t capacity) { reserve(capacity); }
  ByteBuffer(ByteBuffer&& other) noexcept;
  ByteBuffer& operator=(ByteBuffer&& other) noexcept;
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;
  ~ByteBuffer();

  const char* data() const { return data_; }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  std::string_view view() const { return {data_, size_}; }
  // Capacity for at least `n` bytes in all; throws std::bad_alloc when there is none.
  void reserve(std::size_t n);
  void append(const char* bytes, std::size_t n);
  // The writable capacity after the data, and the step that makes `n` bytes of it part of the data.
  char* spare() { return data_ + size_; }
  void commit(std::size_t n) { size_ += n; }
  void clear() { size_ = 0; }

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// Nothing when the entry was appended to `buffer` to its end, else the error of the failing read
// (`buffer` then holds what came before it).
std::optional<std::string> read_entry_to_end_guarded(DecompressionGuard& guard, ByteBuffer& buffer);

// The fatal error of a failed guarded read of `file`: DecompressionLimit for a trip, else ZipUnreadable "entry_read".
FatalError describe_guard_trip(const std::optional<GuardTrip>& trip, std::string_view file, std::string_view error);

// The error with params["file"] set.
FatalError with_file_param(FatalError error, std::string_view file);
// The error with params["detail"] set to a reader's error text.
FatalError with_detail_param(FatalError error, std::string_view reader_error);
// The error with params[key] set to `value` in decimal.
FatalError fatal_with_limit(FatalError error, std::string_view key, std::uint64_t value);

}  // namespace quellard::k1
