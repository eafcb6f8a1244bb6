#pragma once
// The header and row checks of one known feed file that K1 holds as text, and its storage as a table.
#include <cstdint>
#include <memory>
#include <string_view>

#include "k1_parse/k1_state.hpp"

namespace quellard::k1 {

// Tokenizes `text` (valid UTF-8, no byte-order mark) of the known file `name`, raises its header, row and
// summary findings and stores it in the run's tables unless the tokenizer rejects it or it holds no record.
// A streamed file is only a prefix here: its header alone is read, `cut` tells that the file goes on past `text`,
// `size` is the size the archive declares and `content` its whole text, stored with the table.
void check_feed_table(std::string_view name, std::string_view entry_name, std::string_view text, bool streamed,
                      bool cut, bool required, std::uint64_t size, std::shared_ptr<ByteBuffer> content,
                      K1State& state);

}  // namespace quellard::k1
