// Fuzz target: open any bytes as an archive and read every entry through a guard, as K1 does.
// Built by `make fuzz` with clang's libFuzzer; not part of the unit tests.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "k1_parse/decompression_guard.hpp"
#include "k1_parse/entry_inflate.hpp"
#include "k1_parse/zip_checks.hpp"
#include "k1_parse/zip_reader.hpp"

using namespace quellard::k1;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view feed(reinterpret_cast<const char*>(data), size);
  auto opened = ZipArchive::open(feed);
  if (auto* err = std::get_if<std::string>(&opened)) {
    (void)diagnose_unreadable_archive(feed, *err);
    return 0;
  }
  const ZipArchive& archive = std::get<ZipArchive>(opened);
  (void)count_descriptor_mismatches(archive, feed);
  (void)archive.overlapping_entries();
  std::uint64_t total = 0;
  // Small caps keep each run quick; the reserve follows K1's rule so that a lying size shows up as a huge allocation.
  const GuardLimits limits{1u << 22, 1u << 24, 1u << 16, 100};
  for (std::size_t i = 0; i < archive.size(); ++i) {
    (void)archive.find(archive.entry(i).name);
    (void)archive.entry(i).unix_mode();
    auto entry = archive.open_entry(i);
    auto* reader = std::get_if<ZipEntryReader>(&entry);
    if (!reader) continue;
    DecompressionGuard guard(*reader, total, limits, archive.entry(i).compressed_size);
    ByteBuffer buffer(
        std::max<std::uint64_t>(1, std::min<std::uint64_t>(archive.entry(i).uncompressed_size, 67108864)));
    if (auto err = read_entry_to_end_guarded(guard, buffer)) {
      (void)describe_guard_trip(guard.trip, archive.entry(i).name, *err);
    }
    // The whole-entry read of the large files: one step when the declared size holds, else in pieces.
    auto again = archive.open_entry(i);
    if (auto* fresh = std::get_if<ZipEntryReader>(&again)) {
      const WholeEntry whole = inflate_whole_entry(*fresh, limits);
      if (!whole.error && whole.bytes.size() != archive.entry(i).uncompressed_size) __builtin_trap();
    }
  }
  return 0;
}
