#pragma once
// Words of a text as runs of Unicode letters and digits, for the name checks of the quality tasks.
#include <string_view>

namespace quellard::k6 {

// True when `needle` occurs in `haystack` with no letter or digit right before or right after it; every
// occurrence is tried, overlapping ones included.
bool contains_whole_word(std::string_view haystack, std::string_view needle);

// True when some maximal run of letters and digits of the text equals `word` byte for byte.
bool has_word(std::string_view text, std::string_view word);

}  // namespace quellard::k6
