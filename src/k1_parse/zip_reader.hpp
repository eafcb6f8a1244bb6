#pragma once
// Reader of ZIP archives held in memory: central directory, local headers, stored and deflate entries.
// Works on the borrowed feed bytes; never reads outside them and never sizes an allocation from a
// declared length alone.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quellard::k1 {

// Reads an unaligned little-endian value; the caller has checked the bounds.
inline std::uint16_t load_le16(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                    (static_cast<unsigned char>(bytes[at + 1]) << 8));
}
inline std::uint32_t load_le32(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint32_t>(load_le16(bytes, at)) |
         (static_cast<std::uint32_t>(load_le16(bytes, at + 2)) << 16);
}
inline std::uint64_t load_le64(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint64_t>(load_le32(bytes, at)) |
         (static_cast<std::uint64_t>(load_le32(bytes, at + 4)) << 32);
}

// a + b, or the largest value when that overflows.
inline std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > UINT64_MAX - a ? UINT64_MAX : a + b;
}

// One central-directory record, as the archive states it.
struct ZipEntryInfo {
  std::string name;  // UTF-8 (flag 0x800) or decoded from code page 437
  std::uint64_t compressed_size = 0;
  std::uint64_t uncompressed_size = 0;
  std::uint64_t local_header_offset = 0;
  std::uint32_t crc32 = 0;
  std::uint32_t external_attributes = 0;
  std::uint16_t version_made_by = 0;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;

  // The Unix permission and type bits, or none when the archive does not say.
  std::optional<std::uint32_t> unix_mode() const;
};

// The outcome of one read: a count (0 at the end of the entry) or an error text.
struct ReadOutcome {
  std::size_t count = 0;
  std::optional<std::string> error;
};

// Anything that yields an entry's decompressed bytes in pieces.
class EntryByteSource {
 public:
  virtual ~EntryByteSource() = default;
  // Up to `capacity` bytes into `out`; a count of 0 means the end.
  virtual ReadOutcome read(char* out, std::size_t capacity) = 0;
};

// The decompressing reader of one opened entry; checks size and CRC-32 when the data ends.
class ZipEntryReader final : public EntryByteSource {
 public:
  ZipEntryReader(const ZipEntryInfo& info, std::string_view data);
  ZipEntryReader(ZipEntryReader&&) noexcept;
  ZipEntryReader& operator=(ZipEntryReader&&) noexcept;
  ~ZipEntryReader() override;

  ReadOutcome read(char* out, std::size_t capacity) override;
  const ZipEntryInfo& info() const { return *info_; }
  // The entry's bytes as stored in the archive, before any decompression.
  std::string_view stored_data() const { return data_; }

 private:
  struct Inflater;
  ReadOutcome fail(std::string text);
  ReadOutcome finish(std::size_t count);

  const ZipEntryInfo* info_;
  std::string_view data_;  // the entry's stored bytes
  std::size_t consumed_ = 0;
  std::uint64_t produced_ = 0;
  std::uint32_t crc_ = 0;
  bool done_ = false;
  std::optional<std::string> error_;  // sticky once a read has failed
  std::unique_ptr<Inflater> inflater_;
};

// An archive opened over borrowed bytes; the bytes must outlive it and every entry reader.
class ZipArchive {
 public:
  // The archive, or the text of why it cannot be opened.
  static std::variant<ZipArchive, std::string> open(std::string_view bytes);

  std::size_t size() const { return entries_.size(); }
  const ZipEntryInfo& entry(std::size_t index) const { return entries_[index]; }
  const std::vector<ZipEntryInfo>& entries() const { return entries_; }
  // Why the entries cannot all be read apart: two of them share a local header or their data overlap.
  std::optional<std::string> overlapping_entries() const;
  // The index of the last entry named exactly `name`: of a name stored twice, the copy every stage reads.
  std::optional<std::size_t> find(std::string_view name) const;
  // The reader of entry `index` after its local header checked out, or the error text.
  std::variant<ZipEntryReader, std::string> open_entry(std::size_t index) const;

 private:
  std::string_view bytes_;
  std::vector<ZipEntryInfo> entries_;
};

// What the entries of the archive `bytes` say they inflate to, together (saturating); 0 when its directory cannot
// be read. The work of a run grows with it, not with the archive's size: a size that lies fails its entry's read.
std::uint64_t declared_inflated_bytes(std::string_view bytes);

}  // namespace quellard::k1
