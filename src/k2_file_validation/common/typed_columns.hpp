#pragma once
// The value type of the GTFS columns K2 reads: whether a trimmed text is a usable value of a column, and the text
// a record keeps for a cell whose only fault is surrounding white space.
#include <optional>
#include <string_view>

namespace quellard::k2::common {

// Whether `text` (already trimmed) is a valid value of `column`; none for a column without a value type
// (identifiers and free texts).
std::optional<bool> typed_column_accepts(std::string_view column, std::string_view text);

// True when the cell carries surrounding white space around a valid value of its typed column.
bool is_padded_valid_cell(std::string_view column, std::string_view cell);

// The text a record keeps for a typed cell: the trimmed text when only surrounding white space spoils the stored
// cell, else the cell as stored. Identifiers and free texts always keep the stored form.
std::string_view kept_cell_text(std::string_view column, std::string_view cell);

}  // namespace quellard::k2::common
