/*
 * Turns a list of entry descriptions into archive bytes and, through a small wrapper, into an
 * opened archive. Local entries go straight into the output while the central directory grows in a
 * second string, appended once its start is known. The recorded positions tell a caller where to
 * aim the patch functions. Header values follow the spec even when they contradict the data.
 */
#pragma once
// Assembles ZIP archives byte by byte, so that tests can damage any field they like.
#include <zlib.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "k1_parse/zip_reader.hpp"

namespace quellard::testing {

struct ZipSpec {
  std::string name;
  std::string data;
  std::uint16_t method = 8;  // 0 stored, 8 deflate, anything else written as stored bytes
  std::uint16_t flags = 0;
  std::uint16_t version_made_by = 0x031E;  // Unix, 3.0
  // The Unix mode sits in the high 16 bits: octal 100644, a regular file, gives 0x81A40000.
  std::uint32_t external_attributes = 0100644u << 16;
  bool descriptor = false;                      // bit 3 with a data descriptor after the data
  std::optional<std::uint32_t> descriptor_crc;  // values written into the descriptor, when they should lie
  // Also reaches the data descriptor unless descriptor_crc is set.
  std::optional<std::uint32_t> crc_override;    // the CRC-32 the headers record
};

// Low byte first; bits above 16 are dropped, so 0x12345 is written as 45 23.
inline void put16(std::string& s, std::uint32_t v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>((v >> 8) & 0xFF));
}
inline void put32(std::string& s, std::uint32_t v) {
  put16(s, v & 0xFFFF);
  put16(s, v >> 16);
}
inline void put64(std::string& s, std::uint64_t v) {
  put32(s, static_cast<std::uint32_t>(v));
  put32(s, static_cast<std::uint32_t>(v >> 32));
}
// Overwrites in place and never grows the string: at + 4 must not pass s.size(), as the indexing
// is unchecked.
inline void patch32(std::string& s, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
inline void patch16(std::string& s, std::size_t at, std::uint32_t v) {
  s[at] = static_cast<char>(v & 0xFF);
  s[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}

inline std::string raw_deflate(const std::string& data, int level = 6) {
  z_stream zs{};
  // Negative window bits leave out the zlib header and trailer, since ZIP method 8 holds a bare
  // deflate stream.
  deflateInit2(&zs, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // Room for the worst case lets the single Z_FINISH call below complete; the string is then cut
  // to the bytes produced.
  std::string out(deflateBound(&zs, data.size()) + 16, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// Positions of the structures in a built archive, for tests that damage them.
struct ZipLayout {
  // Indexed like the specs, as is central_offsets; all positions count from the start of the
  // finished archive.
  std::vector<std::size_t> local_offsets;
  std::vector<std::size_t> central_offsets;
  std::size_t cd_offset = 0;
  std::size_t eocd_offset = 0;
};

// An archive of `specs`; with `zip64` every size and offset goes through the ZIP64 records.
inline std::string build_zip(const std::vector<ZipSpec>& specs, ZipLayout* layout = nullptr, bool zip64 = false) {
  std::string out, central;
  ZipLayout lay;
  for (const ZipSpec& f : specs) {
    const std::string stored = f.method == 8 ? raw_deflate(f.data) : f.data;
    // Taken over the uncompressed data, also for deflated entries.
    const std::uint32_t crc = f.crc_override.value_or(static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(f.data.data()), static_cast<uInt>(f.data.size()))));
    const std::uint16_t flags = static_cast<std::uint16_t>(f.flags | (f.descriptor ? 0x08 : 0));
    const std::size_t offset = out.size();
    lay.local_offsets.push_back(offset);
    put32(out, 0x04034b50);
    put16(out, 20);
    put16(out, flags);
    put16(out, f.method);
    put32(out, 0);
    // With a descriptor the local header holds zeros, and the real values follow the data. The
    // central directory carries them in both cases.
    put32(out, f.descriptor ? 0 : crc);
    put32(out, f.descriptor ? 0 : static_cast<std::uint32_t>(stored.size()));
    put32(out, f.descriptor ? 0 : static_cast<std::uint32_t>(f.data.size()));
    put16(out, static_cast<std::uint32_t>(f.name.size()));
    put16(out, 0);
    out += f.name;
    out += stored;
    if (f.descriptor) {
      put32(out, 0x08074b50);
      put32(out, f.descriptor_crc.value_or(crc));
      put32(out, static_cast<std::uint32_t>(stored.size()));
      put32(out, static_cast<std::uint32_t>(f.data.size()));
    }
    std::string extra;
    // The 24 bytes are three 64-bit values in fixed order: uncompressed size, compressed size,
    // local offset. The 0xFFFFFFFF fields below send a reader here; the local header keeps its
    // 32-bit sizes.
    if (zip64) {
      put16(extra, 0x0001);
      put16(extra, 24);
      put64(extra, f.data.size());
      put64(extra, stored.size());
      put64(extra, offset);
    }
    // Relative to the directory until the loop after the entries shifts it. Two stored entries
    // with 5-byte names and 3 data bytes take 38 bytes each, so 0 and 51 become 76 and 127.
    lay.central_offsets.push_back(central.size());
    put32(central, 0x02014b50);
    put16(central, f.version_made_by);
    put16(central, 20);
    put16(central, flags);
    put16(central, f.method);
    put32(central, 0);
    put32(central, crc);
    put32(central, zip64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(stored.size()));
    put32(central, zip64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(f.data.size()));
    put16(central, static_cast<std::uint32_t>(f.name.size()));
    put16(central, static_cast<std::uint32_t>(extra.size()));
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put32(central, f.external_attributes);
    put32(central, zip64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(offset));
    central += f.name;
    central += extra;
  }
  lay.cd_offset = out.size();
  for (std::size_t& c : lay.central_offsets) c += lay.cd_offset;
  out += central;
  if (zip64) {
    // Noted before the record is written, because the locator after it must point back to its
    // start.
    const std::size_t eocd64 = out.size();
    put32(out, 0x06064b50);
    // Counts what follows this field: the 56-byte record less 12 for signature and size.
    put64(out, 44);
    put16(out, 45);
    put16(out, 45);
    put32(out, 0);
    put32(out, 0);
    put64(out, specs.size());
    put64(out, specs.size());
    put64(out, central.size());
    put64(out, lay.cd_offset);
    put32(out, 0x07064b50);
    put32(out, 0);
    put64(out, eocd64);
    put32(out, 1);
  }
  lay.eocd_offset = out.size();
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  // All ones mark the value as held in the ZIP64 record.
  put16(out, zip64 ? 0xFFFF : static_cast<std::uint32_t>(specs.size()));
  put16(out, zip64 ? 0xFFFF : static_cast<std::uint32_t>(specs.size()));
  put32(out, zip64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(central.size()));
  put32(out, zip64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(lay.cd_offset));
  put16(out, 0);
  if (layout) *layout = lay;
  return out;
}

// The archive of `bytes`, which the case expects to open.
inline k1::ZipArchive open_ok(std::string_view bytes) {
  auto r = k1::ZipArchive::open(bytes);
  // A string in the result is the reason opening failed; throwing it shows that text instead of a
  // bad variant access below.
  if (auto* e = std::get_if<std::string>(&r)) throw std::runtime_error("open failed: " + *e);
  return std::move(std::get<k1::ZipArchive>(r));
}

}  // namespace quellard::testing
