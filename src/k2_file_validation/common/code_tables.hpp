#pragma once
// Fixed code tables: language tags, currencies with their minor units, time-zone names; GTFS-JP detection.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "k2_file_validation/common/translatable_fields_generated.hpp"

namespace quellard::k2 {
struct FeedTables;
}

namespace quellard::k2::common {

// True for a well-formed BCP 47 language tag, grandfathered tags included.
bool is_valid_language_tag(std::string_view tag);
// True when a valid language tag's primary subtag is "ja" in any letter case.
bool is_japanese_language_tag(std::string_view tag);
// True when the text holds a Hiragana, Katakana or half-width Katakana character.
bool contains_kana(std::string_view text);
// Whether the feed is to be treated as GTFS-JP: its JP files, its languages, a Tokyo agency or kana in names.
bool detect_gtfs_jp(const FeedTables& tables, bool jp_files_present);

// The minor-unit digits of the trimmed currency code; none for an unknown code or one without minor units.
std::optional<std::uint8_t> currency_minor_units(std::string_view code);
// True for every code of the currency table, read as it stands.
bool is_iso4217_currency(std::string_view code);
// False only when a readable price has another count of decimals than its currency's minor units.
bool price_decimals_match_currency(std::string_view price, std::string_view currency);

// The position of the name in the sorted time-zone table, or none; exact and case-sensitive.
std::optional<std::uint16_t> lookup_iana_timezone(std::string_view name);
// The 597 time-zone names in ascending byte order.
std::span<const std::string_view> iana_timezone_names();

// True for one of the 30 tables that translations.txt may name (exact, without ".txt").
bool is_supported_table_name(std::string_view name);
// The kind of the field of a translatable table, or none when the table has no such field.
std::optional<TranslationKind> translatable_field_kind(std::string_view table, std::string_view field);
// True when translations.txt may name `field` of `table`: a known column of nine core files, or any row of the
// translatable-field table.
bool is_translatable_field(std::string_view table, std::string_view field);

}  // namespace quellard::k2::common
