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

// The records of a known file read while it inflated: its text's records are its lines, and the text is valid UTF-8
// after a byte-order mark.
struct RecordsReadAhead;
struct InflatedInPieces {
  ByteBuffer text;                            // the whole text, a byte-order mark included
  std::shared_ptr<RecordsReadAhead> records;  // none when they are not so, for the whole text to be read as it is
};
// The entry inflated to exactly its declared size and CRC-32 within the guard's limits after `archive_total`, as
// inflate_within_limits takes it, its records tokenized and checked on the pool in pieces while the rest inflates;
// none for an entry too small to gain from it, or one that does not inflate so, for the guarded read to say why.
std::optional<InflatedInPieces> inflate_reading_pieces(const ZipEntryReader& entry, std::uint64_t archive_total);

// Tokenizes `text` (valid UTF-8, no byte-order mark) of the known file `name`, raises its header, row and
// summary findings and stores it in the run's tables unless the tokenizer rejects it or it holds no record.
// A streamed file (`streamed` present) is only the start of its text here: its header alone is read, `size` is
// the size the archive declares and `content` its whole text, stored with the table.
// With `read_ahead`, the records of `text` as inflate_reading_pieces read them.
void check_feed_table(std::string_view name, std::string_view entry_name, std::string_view text,
                      const std::optional<StreamedStart>& streamed, bool required, std::uint64_t size,
                      std::shared_ptr<ByteBuffer> content, K1State& state,
                      std::shared_ptr<RecordsReadAhead> read_ahead = nullptr);

}  // namespace quellard::k1
