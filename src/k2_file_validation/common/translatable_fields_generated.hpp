#pragma once
// The tables and fields that translations.txt may name, and which fields carry text worth translating.
#include <cstdint>
#include <span>
#include <string_view>

namespace quellard::k2 {

enum class TranslationKind : std::uint8_t { NotTranslatable = 0, Translatable = 1 };

namespace translatable_fields_generated {

struct TranslatableField {
  std::string_view table;
  std::string_view field;
  TranslationKind kind;
};

// The supported table names (without ".txt") in ascending byte order.
std::span<const std::string_view> supported_table_names();
// Every (table, field) row, ordered by table and then field in ascending byte order.
std::span<const TranslatableField> translatable_fields();

}  // namespace translatable_fields_generated
}  // namespace quellard::k2
