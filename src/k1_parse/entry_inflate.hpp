#pragma once
// One archive entry inflated whole into memory, under the decompression guard's limits, its size and CRC-32
// checked: the four large feed files are read this way once and handed on.
#include <cstdint>
#include <optional>
#include <string>

#include "k1_parse/decompression_guard.hpp"
#include "k1_parse/zip_reader.hpp"

namespace quellard::k1 {

struct WholeEntry {
  ByteBuffer bytes;                  // the entry's decompressed bytes, when it read to its end
  std::optional<std::string> error;  // the error of the read that failed, the guard's trip text included
  std::optional<GuardTrip> trip;     // the limit that stopped the read, if one did
  std::uint64_t counted = 0;         // decompressed bytes the guard counted
};

// The whole of an entry not yet read from. A declared size that passes the limits is inflated in one step; any
// other entry, or one that does not inflate to exactly its declared size and CRC-32, is read again in 64 KiB
// pieces through a guard, so that its failure is the one a piecewise read reports.
WholeEntry inflate_whole_entry(ZipEntryReader& entry, const GuardLimits& limits);

// Inflates the entry in one step into `out` (empty) when it inflates to exactly its declared size and CRC-32 and a
// guarded read of it after `archive_total` bytes of the archive passes every limit, as such a read then would;
// false otherwise, `out` still empty, for the guarded read to say what is wrong.
bool inflate_within_limits(const ZipEntryReader& entry, std::uint64_t archive_total, ByteBuffer& out);

}  // namespace quellard::k1
