/*
 * Reads ZIP archives from a buffer in memory. ZipArchive::open finds the central directory through
 * the end record, with ZIP64 values where they are announced, and turns its records into a list of
 * ZipEntryInfo. open_entry then follows an entry to its local header and hands the compressed
 * bytes to a ZipEntryReader, whose read delivers the content in chunks. Size and CRC-32 are
 * compared when the last chunk is reached, so content counts as verified after read has come to
 * its end without an error. Faults of the archive are returned as text, while running out of
 * memory throws.
 */
#include "k1_parse/zip_reader.hpp"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <new>

#include <fmt/format.h>

#include "core/text.hpp"

namespace quellard::k1 {

namespace {

// Signatures are compared as little-endian numbers, so this one stands in the archive as the bytes
// 50 4B 05 06.
constexpr std::uint32_t kEocdSignature = 0x06054b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kZip64EocdSignature = 0x06064b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::size_t kEocdSize = 22;
// The record's comment has a 16-bit length, so the record starts at most 22 + 65535 = 65557 bytes
// before the end.
constexpr std::size_t kEocdSearchWindow = kEocdSize + 65535;
constexpr std::size_t kZip64LocatorSize = 20;
constexpr std::size_t kZip64EocdSize = 56;
constexpr std::size_t kCentralSize = 46;
constexpr std::size_t kLocalSize = 30;
// zlib counts in 32 bits; larger requests are served in several steps.
constexpr std::size_t kZlibStep = std::size_t{1} << 30;

constexpr std::array<std::uint16_t, 128> kCp437High{
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Bytes below 0x80 are kept as they are; the others index the table from 0x80 on, so 0x81 takes
// entry 1, U+00FC. The result can outgrow the reserved size, because those characters need two or
// three bytes in UTF-8.
std::string decode_cp437(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      out.push_back(c);
    } else {
      append_utf8(out, static_cast<char32_t>(kCp437High[b - 0x80]));
    }
  }
  return out;
}

// Whether `n` bytes starting at `at` lie inside a buffer of `size` bytes.
bool fits(std::uint64_t at, std::uint64_t n, std::uint64_t size) { return at <= size && n <= size - at; }

// Once locate_central_directory returns it, offset and size are known to lie inside the archive.
// The count is merely a bound for reserving memory and does not steer the walk.
struct CentralDirectory {
  std::uint64_t entry_count = 0;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};

// Finds the end-of-central-directory record nearest the end, with its ZIP64 record when one is announced.
std::variant<CentralDirectory, std::string> locate_central_directory(std::string_view bytes) {
  if (bytes.size() < kEocdSize) return std::string("archive too short to hold an end-of-central-directory record");
  const std::size_t last = bytes.size() - kEocdSize;
  const std::size_t first = bytes.size() > kEocdSearchWindow ? bytes.size() - kEocdSearchWindow : 0;
  std::optional<std::size_t> eocd;
  // Searches backwards so that the record nearest the end wins over the same four bytes inside an
  // entry's data. Both `last` and `first` are tested.
  for (std::size_t p = last + 1; p-- > first;) {
    if (load_le32(bytes, p) == kEocdSignature) {
      eocd = p;
      break;
    }
  }
  if (!eocd) return std::string("no end-of-central-directory record found");
  const std::size_t p = *eocd;
  // The fields are filled in the struct's order, count, offset, size, while the record stores the
  // size at 12 ahead of the offset at 16.
  CentralDirectory cd{load_le16(bytes, p + 10), load_le32(bytes, p + 16), load_le32(bytes, p + 12)};
  // The ZIP64 locator takes the 20 bytes right before the end record. The first test keeps the
  // subtraction from wrapping when the record lies nearer to the start.
  if (p >= kZip64LocatorSize && load_le32(bytes, p - kZip64LocatorSize) == kZip64LocatorSignature) {
    const std::uint64_t at = load_le64(bytes, p - kZip64LocatorSize + 8);
    // Once a locator is there, its record has to be found; falling back on the 16- and 32-bit
    // values could mean reading markers as real numbers.
    if (!fits(at, kZip64EocdSize, bytes.size()) || load_le32(bytes, at) != kZip64EocdSignature) {
      return std::string("ZIP64 end-of-central-directory record missing or damaged");
    }
    cd.entry_count = load_le64(bytes, at + 32);
    cd.size = load_le64(bytes, at + 40);
    cd.offset = load_le64(bytes, at + 48);
  }
  // open() cuts the directory out of the archive by these two values without a further check.
  if (!fits(cd.offset, cd.size, bytes.size())) {
    return fmt::format("central directory ({} bytes at offset {}) lies outside the archive of {} bytes", cd.size,
                       cd.offset, bytes.size());
  }
  // The directory is walked by its size: the count may have wrapped at 16 bits, and a count the directory
  // cannot hold is no size to reserve.
  cd.entry_count = std::min<std::uint64_t>(cd.entry_count, cd.size / kCentralSize);
  return cd;
}

// Applies the ZIP64 extended-information field to the values that the record left at their markers.
std::optional<std::string> apply_zip64_extra(std::string_view extra, ZipEntryInfo& info) {
  // The needs are noted before anything is read, because take() overwrites the very values they
  // are judged by.
  const bool need_usize = info.uncompressed_size == 0xFFFFFFFFu;
  const bool need_csize = info.compressed_size == 0xFFFFFFFFu;
  const bool need_offset = info.local_header_offset == 0xFFFFFFFFu;
  if (!need_usize && !need_csize && !need_offset) return std::nullopt;
  std::size_t at = 0;
  // `at` never passes extra.size(), so the subtraction cannot wrap; the length test below keeps it
  // so.
  while (extra.size() - at >= 4) {
    const std::uint16_t id = load_le16(extra, at);
    const std::uint16_t len = load_le16(extra, at + 2);
    at += 4;
    if (len > extra.size() - at) break;
    if (id == 0x0001) {
      std::string_view field = extra.substr(at, len);
      std::size_t pos = 0;
      // Reads the next 8 bytes of the field and moves on, or leaves the value alone and reports
      // failure when fewer remain.
      auto take = [&](std::uint64_t& value) {
        if (field.size() - pos < 8) return false;
        value = load_le64(field, pos);
        pos += 8;
        return true;
      };
      // The field holds just the values whose 32-bit places carry the marker, in the fixed order
      // uncompressed size, compressed size, offset. If the offset alone is marked, it is therefore
      // the first 8 bytes, and reading an unneeded size first would shift it.
      if ((need_usize && !take(info.uncompressed_size)) || (need_csize && !take(info.compressed_size)) ||
          (need_offset && !take(info.local_header_offset))) {
        return "ZIP64 extra field of '" + info.name + "' is too short";
      }
      return std::nullopt;
    }
    at += len;
  }
  return "entry '" + info.name + "' lacks the ZIP64 extra field its sizes call for";
}

}  // namespace

std::optional<std::uint32_t> ZipEntryInfo::unix_mode() const {
  // Attributes of zero are treated as no mode recorded, whatever the system.
  if (external_attributes == 0) return std::nullopt;
  // The high byte names the system that the attributes follow: 3 is Unix, 0 is DOS.
  switch (version_made_by >> 8) {
    // Unix keeps the file type and permissions in the upper 16 bits: 0x81A40000 gives 0x81A4,
    // which is 0100644.
    case 3: return external_attributes >> 16;
    case 0: {
      // DOS attributes hold no Unix permissions, so a usual mode is chosen by the directory bit
      // 0x10.
      std::uint32_t mode = (external_attributes & 0x10) ? 040775 : 0100664;
      if (external_attributes & 0x01) mode &= 0555;
      return mode;
    }
    default: return std::nullopt;
  }
}

// Lives on the heap behind a pointer, because zlib's state refers back to its z_stream, which must
// keep its address when the reader is moved. `ready` is set after a successful start, so
// inflateEnd does not run on a stream that was never set up.
struct ZipEntryReader::Inflater {
  z_stream stream{};
  bool ready = false;
  ~Inflater() {
    if (ready) inflateEnd(&stream);
  }
};

// Keeps a pointer to the entry's info, so the archive that owns it must outlive the reader.
ZipEntryReader::ZipEntryReader(const ZipEntryInfo& info, std::string_view data) : info_(&info), data_(data) {}
// Defined here and not in the class, because destroying the pointer to Inflater needs the complete
// type.
ZipEntryReader::ZipEntryReader(ZipEntryReader&&) noexcept = default;
ZipEntryReader& ZipEntryReader::operator=(ZipEntryReader&&) noexcept = default;
ZipEntryReader::~ZipEntryReader() = default;

// The error sticks: later calls to read return it again without touching the data.
ReadOutcome ZipEntryReader::fail(std::string text) {
  error_ = std::move(text);
  return {0, error_};
}

// Called once the data has ended. A mismatch returns a count of 0, even though the last chunk is
// already in the caller's buffer and earlier ones have been handed out. The size is compared
// first, so a wrong length is reported as such and not as a CRC error.
ReadOutcome ZipEntryReader::finish(std::size_t count) {
  done_ = true;
  if (produced_ != info_->uncompressed_size) {
    return fail(fmt::format("'{}' yields {} bytes but its central directory records {}", info_->name, produced_,
                            info_->uncompressed_size));
  }
  if (crc_ != info_->crc32) {
    return fail(
        fmt::format("CRC-32 mismatch in '{}' (computed {:08x}, recorded {:08x})", info_->name, crc_, info_->crc32));
  }
  return {count, std::nullopt};
}

// Fills `out` with the next bytes of the content. For a capacity above zero, a count of 0 without
// an error means the end, so a caller loops until then. Encryption and unknown methods show up
// here and not in open_entry.
ReadOutcome ZipEntryReader::read(char* out, std::size_t capacity) {
  if (error_) return {0, error_};
  if (done_) return {0, std::nullopt};
  if (info_->flags & 0x0001) return fail("'" + info_->name + "' is encrypted");
  // A larger buffer is filled in part: with 3 GiB of room, one call yields at most 1 GiB.
  capacity = std::min(capacity, kZlibStep);
  if (capacity == 0) return {0, std::nullopt};

  std::size_t count = 0;
  bool ended = false;
  if (info_->method == 0) {
    count = std::min(capacity, data_.size() - consumed_);
    std::memcpy(out, data_.data() + consumed_, count);
    consumed_ += count;
    // True at once for an empty stored entry, so that one is checked by finish too.
    ended = consumed_ == data_.size();
  } else if (info_->method == 8 && data_.empty()) {
    // Some writers store an empty file as deflate with no bytes at all.
    ended = true;
  } else if (info_->method == 8) {
    if (!inflater_) {
      inflater_ = std::make_unique<Inflater>();
      // Negative window bits select raw deflate, since ZIP entries carry no zlib header or
      // trailer.
      const int rc = inflateInit2(&inflater_->stream, -MAX_WBITS);
      // Memory running out is not a fault of the archive.
      if (rc == Z_MEM_ERROR) throw std::bad_alloc();
      if (rc != Z_OK) return fail("inflate could not start");
      inflater_->ready = true;
    }
    z_stream& zs = inflater_->stream;
    zs.next_out = reinterpret_cast<Bytef*>(out);
    zs.avail_out = static_cast<uInt>(capacity);
    // Runs until the buffer is full or the stream ends. If the buffer fills first, `ended` stays
    // false and the next call resumes from the state kept in the inflater.
    while (zs.avail_out > 0) {
      // New input is handed over when zlib has used up the last piece, which may be in a later
      // call. consumed_ therefore counts bytes given to zlib, not bytes decoded.
      if (zs.avail_in == 0 && consumed_ < data_.size()) {
        const std::size_t step = std::min(data_.size() - consumed_, kZlibStep);
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data_.data() + consumed_));
        zs.avail_in = static_cast<uInt>(step);
        consumed_ += step;
      }
      const int rc = inflate(&zs, Z_NO_FLUSH);
      if (rc == Z_STREAM_END) {
        ended = true;
        break;
      }
      // Progress was made but there may be room left. When no input remains, the next inflate call
      // can do nothing and answers Z_BUF_ERROR, which here means that the stream stops before its
      // end marker.
      if (rc == Z_OK) continue;
      if (rc == Z_BUF_ERROR) return fail("deflate stream of '" + info_->name + "' is truncated");
      if (rc == Z_MEM_ERROR) throw std::bad_alloc();
      return fail("deflate stream of '" + info_->name + "' is corrupt: " + (zs.msg ? zs.msg : "invalid data"));
    }
    count = capacity - zs.avail_out;
  } else {
    return fail(fmt::format("'{}' uses compression method {}, which is not supported", info_->name, info_->method));
  }
  produced_ += count;
  // The checksum runs on from chunk to chunk, so it covers the whole content in order, whatever
  // buffer sizes the caller picks.
  crc_ = libdeflate_crc32(crc_, out, count);
  if (ended) return finish(count);
  return {count, std::nullopt};
}

std::variant<ZipArchive, std::string> ZipArchive::open(std::string_view bytes) {
  auto located = locate_central_directory(bytes);
  if (auto* err = std::get_if<std::string>(&located)) return std::move(*err);
  const CentralDirectory cd = std::get<CentralDirectory>(located);
  const std::string_view dir = bytes.substr(cd.offset, cd.size);

  ZipArchive archive;
  archive.bytes_ = bytes;
  archive.entries_.reserve(cd.entry_count);
  std::size_t cursor = 0;
  // The size of the directory ends the walk, and i serves the messages alone. All its bytes must
  // belong to whole records, so leftovers at the end make the archive unreadable.
  for (std::uint64_t i = 0; cursor < dir.size(); ++i) {
    if (!fits(cursor, kCentralSize, dir.size()) || load_le32(dir, cursor) != kCentralSignature) {
      return fmt::format("central directory record {} is missing or damaged (offset {})", i, cd.offset + cursor);
    }
    const std::uint16_t name_len = load_le16(dir, cursor + 28);
    const std::uint16_t extra_len = load_le16(dir, cursor + 30);
    const std::uint16_t comment_len = load_le16(dir, cursor + 32);
    // Widened before adding: three lengths of up to 65535 can reach 196605, beyond 16 bits.
    const std::size_t variable = std::size_t{name_len} + extra_len + comment_len;
    if (!fits(cursor + kCentralSize, variable, dir.size())) {
      return fmt::format("central directory record {} runs past the end of the directory", i);
    }
    ZipEntryInfo info;
    info.version_made_by = load_le16(dir, cursor + 4);
    info.flags = load_le16(dir, cursor + 8);
    info.method = load_le16(dir, cursor + 10);
    info.crc32 = load_le32(dir, cursor + 16);
    info.compressed_size = load_le32(dir, cursor + 20);
    info.uncompressed_size = load_le32(dir, cursor + 24);
    info.external_attributes = load_le32(dir, cursor + 38);
    info.local_header_offset = load_le32(dir, cursor + 42);
    const std::string_view raw_name = dir.substr(cursor + kCentralSize, name_len);
    // Flag bit 11 marks the name as UTF-8; without it the name is read as code page 437.
    info.name = (info.flags & 0x0800) ? utf8_lossy(raw_name) : decode_cp437(raw_name);
    // Comes after the name is set, because the error texts quote it.
    if (auto err = apply_zip64_extra(dir.substr(cursor + kCentralSize + name_len, extra_len), info)) return *err;
    archive.entries_.push_back(std::move(info));
    cursor += kCentralSize + variable;
  }
  return archive;
}

// Adds up the sizes the directory records, without inflating anything. An archive that does not
// open gives 0, and the sum stops at the largest value instead of wrapping.
std::uint64_t declared_inflated_bytes(std::string_view bytes) {
  const auto opened = ZipArchive::open(bytes);
  const auto* archive = std::get_if<ZipArchive>(&opened);
  std::uint64_t total = 0;
  if (archive != nullptr) {
    for (const ZipEntryInfo& info : archive->entries()) total = saturating_add(total, info.uncompressed_size);
  }
  return total;
}

// Gives each entry the range from its local header to the end of its data, then looks for ranges
// that meet. A descriptor after the data is not part of the range.
std::optional<std::string> ZipArchive::overlapping_entries() const {
  struct Span {
    std::uint64_t start, end;
    std::size_t index;
  };
  std::vector<Span> spans;
  spans.reserve(entries_.size());
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const std::uint64_t h = entries_[i].local_header_offset;
    // An entry whose local header cannot be read still takes up the 30 bytes of a header, so two
    // entries pointing to the same bad offset are noticed.
    std::uint64_t end = saturating_add(h, kLocalSize);
    if (fits(h, kLocalSize, bytes_.size()) && load_le32(bytes_, h) == kLocalSignature) {
      end = saturating_add(end, std::uint64_t{load_le16(bytes_, h + 26)} + load_le16(bytes_, h + 28));
      end = saturating_add(end, entries_[i].compressed_size);
    }
    spans.push_back({h, end, i});
  }
  // Ties are ordered by index, so the same archive always gives the same message.
  std::sort(spans.begin(), spans.end(),
            [](const Span& a, const Span& b) { return a.start != b.start ? a.start < b.start : a.index < b.index; });
  // Comparing neighbours is enough: if a range reaches into any later one, it also reaches into
  // the next, which starts no later than that one.
  for (std::size_t k = 1; k < spans.size(); ++k) {
    const Span& a = spans[k - 1];
    const Span& b = spans[k];
    // Ranges may touch. After one that ends at 139 a start at 139 is fine, while 120 is an
    // overlap.
    if (b.start >= a.end) continue;
    const char* how = b.start == a.start ? "share the local header at offset" : "overlap at offset";
    return fmt::format("entries '{}' and '{}' {} {}", entries_[a.index].name, entries_[b.index].name, how, b.start);
  }
  return std::nullopt;
}

std::optional<std::size_t> ZipArchive::find(std::string_view name) const {
  // Goes from the back, so the last of several entries with the same name is found.
  for (std::size_t i = entries_.size(); i-- > 0;) {
    if (entries_[i].name == name) return i;
  }
  return std::nullopt;
}

std::variant<ZipEntryReader, std::string> ZipArchive::open_entry(std::size_t index) const {
  if (index >= entries_.size()) return fmt::format("no entry with index {}", index);
  const ZipEntryInfo& info = entries_[index];
  const std::uint64_t h = info.local_header_offset;
  if (!fits(h, kLocalSize, bytes_.size()) || load_le32(bytes_, h) != kLocalSignature) {
    return fmt::format("local file header of '{}' not found at offset {}", info.name, h);
  }
  // The name and extra lengths come from the local header, as its extra field may differ from the
  // directory's. With h = 200, a 9-byte name and 28 extra bytes the data starts at 267. The sum
  // cannot overflow, since h was just found to lie inside the archive.
  const std::uint64_t data_start = h + kLocalSize + load_le16(bytes_, h + 26) + load_le16(bytes_, h + 28);
  if (!fits(data_start, info.compressed_size, bytes_.size())) {
    return fmt::format("data of '{}' runs past the end of the archive", info.name);
  }
  // The length is the directory's compressed size, because a local header may leave it to a
  // descriptor behind the data.
  return ZipEntryReader(info, bytes_.substr(data_start, info.compressed_size));
}

}  // namespace quellard::k1
