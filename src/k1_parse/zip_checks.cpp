/*
 * Reads ZIP structures straight from the feed's bytes, apart from the ZIP reader.
 * diagnose_unreadable_archive follows the chain from the end record to the central directory and
 * on to the local headers, and names the first link that does not hold.
 * count_descriptor_mismatches goes the other way: it takes an archive that opened and compares the
 * descriptors behind the entries' data with the directory's values. Offsets come from the feed
 * itself, so they are checked against its length before use.
 */
#include "k1_parse/zip_checks.hpp"

#include <map>
#include <string>
#include <variant>

#include "core/text.hpp"
#include "k1_parse/decompression_guard.hpp"

namespace quellard::k1 {

namespace {

constexpr std::uint32_t kEocdSignature = 0x06054b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::uint32_t kDescriptorSignature = 0x08074b50;
// The 22 bytes of the end record plus the longest comment its 16-bit length allows, 65535.
constexpr std::uint64_t kEocdSearchWindow = 65557;

// Whether `n` bytes at `at` lie inside the feed; `at` may be a saturated sum.
bool fits(std::uint64_t at, std::uint64_t n, std::uint64_t size) { return at <= size && n <= size - at; }

// The bounds test has to come first, since `at` may be any offset the archive claims.
bool signature_at(std::string_view feed, std::uint64_t at, std::uint32_t signature) {
  return fits(at, 4, feed.size()) && load_le32(feed, at) == signature;
}

// The catalogues word the error from its variant and params.
FatalError plain(std::string_view err) {
  return with_detail_param(with_variant_param(FatalError{{}, {}, FatalCode::ZipUnreadable}, "archive"), err);
}

// The diagnosis becomes part of the variant, as in "archive.cd_signature", and the reader's own
// text is kept as the detail.
FatalError diagnosed(std::string_view diagnosis, std::map<std::string, std::string> params, std::string_view err) {
  FatalError e{{}, std::move(params), FatalCode::ZipUnreadable};
  e = with_variant_param(std::move(e), "archive." + std::string(diagnosis));
  return with_detail_param(std::move(e), err);
}

}  // namespace

FatalError diagnose_unreadable_archive(std::string_view feed, std::string_view err) {
  const std::uint64_t length = feed.size();
  if (length < 22) return plain(err);
  std::optional<std::uint64_t> eocd;
  const std::uint64_t lowest = length > kEocdSearchWindow ? length - kEocdSearchWindow : 0;
  // Tests starts from length - 22 down to `lowest`, both included, without an unsigned value
  // stepping below zero inside the body: for 22 bytes p begins at 1, 0 is tested and the loop
  // ends.
  for (std::uint64_t p = length - 22 + 1; p-- > lowest;) {
    if (load_le32(feed, p) == kEocdSignature) {
      eocd = p;
      break;
    }
  }
  if (!eocd) return plain(err);
  const std::uint64_t p = *eocd;
  const std::uint16_t entry_count = load_le16(feed, p + 10);
  const std::uint32_t cd_offset = load_le32(feed, p + 16);
  // These markers mean that the true values stand in a ZIP64 record, which this walk does not
  // read, so no structure is blamed.
  if (cd_offset == 0xFFFFFFFFu || entry_count == 0xFFFF) return plain(err);

  if (!signature_at(feed, cd_offset, kCentralSignature)) {
    return diagnosed("cd_signature", {{"cd_offset", std::to_string(cd_offset)}, {"eocd", std::to_string(p)}}, err);
  }
  std::uint64_t cursor = cd_offset;
  for (std::uint32_t i = 0; i < entry_count; ++i) {
    if (!signature_at(feed, cursor, kCentralSignature)) {
      return diagnosed("cd_truncated",
                       {{"cursor", std::to_string(cursor)}, {"entry_count", std::to_string(entry_count)}}, err);
    }
    // The signature fits but the 46 fixed bytes do not, and the lengths below could not be read.
    if (!fits(cursor, 46, length)) return plain(err);
    const std::uint16_t name_len = load_le16(feed, cursor + 28);
    const std::uint16_t extra_len = load_le16(feed, cursor + 30);
    const std::uint16_t comment_len = load_le16(feed, cursor + 32);
    const std::uint32_t local_offset = load_le32(feed, cursor + 42);
    // A marker offset is skipped, as the real one is in the entry's ZIP64 extra field.
    if (local_offset != 0xFFFFFFFFu && !signature_at(feed, local_offset, kLocalSignature)) {
      const std::string name = fits(cursor + 46, name_len, length) ? utf8_lossy(feed.substr(cursor + 46, name_len))
                                                                   : "?";
      return diagnosed("local_header", {{"name", name}, {"local_offset", std::to_string(local_offset)}}, err);
    }
    // Records follow one another without gaps: a 9-byte name with no extra field or comment puts
    // the next one 55 bytes on. The sum saturates, so the checks above stay valid.
    cursor = saturating_add(cursor, 46 + std::uint64_t{name_len} + extra_len + comment_len);
  }
  // The directory and the local headers it points to hold together, which leaves the entries' data
  // as the place to name.
  return diagnosed("entry_data", {}, err);
}

FatalError unreadable_archive(std::string_view err) { return plain(err); }

std::uint64_t count_descriptor_mismatches(const ZipArchive& archive, std::string_view feed) {
  const std::uint64_t length = feed.size();
  std::uint64_t mismatches = 0;
  for (std::size_t i = 0; i < archive.size(); ++i) {
    // An entry that does not open has no data range behind which a descriptor could be sought.
    if (std::holds_alternative<std::string>(archive.open_entry(i))) continue;
    const ZipEntryInfo& info = archive.entry(i);
    const std::uint64_t h = info.local_header_offset;
    const std::uint64_t c = info.compressed_size;
    const std::uint64_t u = info.uncompressed_size;
    if (!fits(h, 30, length) || load_le32(feed, h) != kLocalSignature) continue;
    // Bit 3 of the local header's flags announces a descriptor after the data.
    if ((load_le16(feed, h + 6) & 0x08) == 0) continue;
    // Larger sizes do not fit the 32-bit fields compared below. Markers in the local header,
    // tested next, likewise point to ZIP64, whose descriptors hold 64-bit sizes.
    if (c > 0xFFFFFFFEu || u > 0xFFFFFFFEu) continue;
    if (load_le32(feed, h + 18) == 0xFFFFFFFFu || load_le32(feed, h + 22) == 0xFFFFFFFFu) continue;
    std::uint64_t d = saturating_add(h, 30);
    d = saturating_add(d, load_le16(feed, h + 26));
    d = saturating_add(d, load_le16(feed, h + 28));
    // d is now the first byte after the data: a header at 0 with a 9-byte name, no extra field and
    // 100 bytes of data gives 139.
    d = saturating_add(d, c);
    if (!fits(d, 4, length)) {
      ++mismatches;
      continue;
    }
    // The descriptor's signature is optional. With it the CRC and the two sizes start at d + 4,
    // without it at d, and they take 12 bytes either way.
    const std::uint64_t b = load_le32(feed, d) == kDescriptorSignature ? d + 4 : d;
    if (!fits(b, 12, length) || load_le32(feed, b) != info.crc32 || load_le32(feed, b + 4) != c ||
        load_le32(feed, b + 8) != u) {
      ++mismatches;
    }
  }
  return mismatches;
}

}  // namespace quellard::k1
