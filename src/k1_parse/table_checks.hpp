#pragma once
// The header and row checks of one known feed file that K1 holds as text, and its storage as a table.
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "k1_parse/k1_state.hpp"

namespace quellard::k1 {

// What K1 reads of a streamed file besides its kept start: where its header record ends in that text; none when
// the header does not end within 16 MiB.
struct StreamedStart {
  std::optional<std::size_t> header_end;
  std::shared_ptr<StreamedText> stream;  // the text in pieces, stored with the table instead of `content`
};

// Tokenizes `text` (valid UTF-8, no byte-order mark) of the known file `name`, raises its header, row and
// summary findings and stores it in the run's tables unless the tokenizer rejects it or it holds no record.
// A streamed file (`streamed` present) is only the start of its text here: its header alone is read, `size` is
// the size the archive declares and `content` its whole text, stored with the table.
void check_feed_table(std::string_view name, std::string_view entry_name, std::string_view text,
                      const std::optional<StreamedStart>& streamed, bool required, std::uint64_t size,
                      std::shared_ptr<ByteBuffer> content, K1State& state);

}  // namespace quellard::k1
