#pragma once
// Letter case and character counts of cell texts, as the name checks of the network files compare them.
#include <cstddef>
#include <string>
#include <string_view>

namespace quellard::k2::common {

// The text under the full Unicode lower-case mapping, in context (a word-final capital sigma becomes ς), with no
// language-specific rule.
std::string lower_case_full(std::string_view text);
// True when both texts are equal once every character is replaced by its full lower-case mapping on its own;
// stops at the first difference.
bool equal_lower_case_by_character(std::string_view a, std::string_view b);
// The number of Unicode scalar values of the text (an ill-formed sequence counts as one).
std::size_t code_point_count(std::string_view text);
// True for a character of the Alphabetic property or of the general categories Nd, Nl and No.
bool is_alphanumeric(char32_t c);

}  // namespace quellard::k2::common
