/*
 * Lays entries out one after another and builds the matching central directory alongside, then
 * appends it and the end record. Sizes and offsets are cut to 32 bits and the entry count to 16,
 * with no ZIP64 records, so it suits small feeds only. An empty list gives just the 22-byte end
 * record.
 */
#pragma once
// A stored (uncompressed) ZIP archive written in memory, for the fuzz targets that build feeds.
#include <zlib.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

// Both views must stay valid until zip_stored returns, which copies their bytes.
struct ZipFile {
  std::string_view name;
  std::string_view data;
};

inline void put16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>((v >> 8) & 0xff);
}

inline void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xffff);
  put16(out, v >> 16);
}

inline std::string zip_stored(const std::vector<ZipFile>& files) {
  std::string out, central;
  for (const ZipFile& f : files) {
    const auto crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(f.data.data()), static_cast<uInt>(f.data.size())));
    // Taken before the local header is written, as the central entry must point at its signature.
    const auto offset = static_cast<std::uint32_t>(out.size());
    const auto size = static_cast<std::uint32_t>(f.data.size());
    const auto name_size = static_cast<std::uint32_t>(f.name.size());
    put32(out, 0x04034b50);
    // 0x21 is month 1, day 1 in DOS date form (1 << 5 | 1); zero would name month 0.
    put16(out, 20), put16(out, 0), put16(out, 0), put16(out, 0), put16(out, 0x21);
    put32(out, crc), put32(out, size), put32(out, size);
    put16(out, name_size), put16(out, 0);
    out += f.name;
    out += f.data;
    put32(central, 0x02014b50);
    put16(central, 20), put16(central, 20), put16(central, 0), put16(central, 0), put16(central, 0);
    put16(central, 0x21);
    put32(central, crc), put32(central, size), put32(central, size);
    put16(central, name_size), put16(central, 0), put16(central, 0), put16(central, 0), put16(central, 0);
    put32(central, 0), put32(central, offset);
    central += f.name;
  }
  // Read before the directory is appended, when the output's length is still the directory's
  // start.
  const auto central_offset = static_cast<std::uint32_t>(out.size());
  const auto central_size = static_cast<std::uint32_t>(central.size());
  out += central;
  put32(out, 0x06054b50);
  put16(out, 0), put16(out, 0);
  put16(out, static_cast<std::uint32_t>(files.size())), put16(out, static_cast<std::uint32_t>(files.size()));
  put32(out, central_size), put32(out, central_offset), put16(out, 0);
  return out;
}

}  // namespace fuzz
