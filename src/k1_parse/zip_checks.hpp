#pragma once
// Checks K1 makes on the raw feed bytes besides the ZIP reader: why an archive does not open, and
// which entries a streaming reader would trip over.
#include <cstdint>
#include <string_view>

#include "core/fatal.hpp"
#include "k1_parse/zip_reader.hpp"

namespace quellard::k1 {

// The ZipUnreadable error for an archive the reader refused with `err`, naming the damaged structure when one is found.
FatalError diagnose_unreadable_archive(std::string_view feed, std::string_view err);

// The ZipUnreadable error of an archive whose structure the reader accepted but K1 refuses, for the reason `err`.
FatalError unreadable_archive(std::string_view err);

// The number of entries whose data descriptor disagrees with the central directory.
std::uint64_t count_descriptor_mismatches(const ZipArchive& archive, std::string_view feed);

}  // namespace quellard::k1
