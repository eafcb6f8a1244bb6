#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "core/worker_pool.hpp"
#include "k1_parse/entry_inflate.hpp"
#include "k1_parse/streamed_text.hpp"
#include "k1_parse/zip_reader.hpp"
#include "zip_builder.hpp"

// Archive specs list only the fields a case changes.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

using namespace quellard;
using namespace quellard::k1;
using quellard::testing::build_zip;
using quellard::testing::open_ok;
using quellard::testing::ZipLayout;
using quellard::testing::ZipSpec;

namespace {

// What a piecewise read through a guard in 64 KiB reads makes of entry `i`: its bytes or its error, and the trip.
struct WholeRead {
  std::string bytes;
  std::optional<std::string> error;
  std::optional<GuardTrip> trip;
};

WholeRead guarded_read(const ZipArchive& a, std::size_t i) {
  auto reader = std::get<ZipEntryReader>(a.open_entry(i));
  std::uint64_t total = 0;
  DecompressionGuard guard(reader, total, GuardLimits{}, a.entry(i).compressed_size);
  WholeRead out;
  std::string buf(65536, '\0');
  for (;;) {
    ReadOutcome r = read(guard, buf.data(), buf.size());
    if (r.error) {
      out.error = r.error;
      out.trip = guard.trip;
      return out;
    }
    if (r.count == 0) return out;
    out.bytes.append(buf.data(), r.count);
  }
}

// CSV-like text of `n` bytes: records of a few fields, some quoted with commas, quotes and line breaks inside,
// some blank, some ending in CRLF, and multi-byte characters.
std::string mixed_text(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s = "trip_id,stop_id,stop_headsign\n";
  while (s.size() < n) {
    switch (rng() % 7) {
      case 0: s += "\n"; break;
      case 1: s += "T" + std::to_string(rng() % 50) + ",S1,\"a,\"\"b\"\"\nc\"\r\n"; break;
      case 2: s += "T" + std::to_string(rng() % 50) + ",S2,Çarşı ★\n"; break;
      case 3: s += "\"\"\n"; break;
      default: s += "T" + std::to_string(rng() % 50) + ",S" + std::to_string(rng() % 9) + ",x\n"; break;
    }
  }
  return s;
}

// Records a reader does not skip as blank, counted by the cut over a whole text.
std::uint64_t nonblank_records(std::string_view text) { return cut_at_last_record_end(text).records; }

}  // namespace

TEST(PieceCut, EndsAtTheLastRecordEndOutsideQuotes) {
  struct Case {
    std::string_view bytes;
    std::size_t cut;
    std::uint64_t records;
  } cases[] = {
      {"", 0, 0},
      {"a,b", 0, 0},  // no record ends yet
      {"a,b\nc", 4, 1},
      {"a\n\nb\n", 5, 2},  // an empty line is blank
      {"\na\n", 3, 1},     // so is one at the start
      {"a\r\nb\r\n", 6, 2},
      {"a\r\nb\r", 3, 1},            // a CR at the end may be the first half of a CRLF
      {"a\rb\n", 4, 2},              // a lone CR ends a record
      {"\"x\ny\"\nz", 6, 1},         // a line break inside quotes ends nothing
      {"\"x\ny", 0, 0},              // a quote still open
      {"\"\"\na\n", 5, 1},           // a record of one empty quoted field is blank
      {"a\"b\nc\n", 6, 2},           // a quote inside a field opens nothing
      {"\"a\"b,\"c\nd\"\n", 11, 1},  // text after a closing quote, then a quoted field with a break
  };
  for (const Case& c : cases) {
    const PieceCut got = cut_at_last_record_end(c.bytes);
    EXPECT_EQ(got.cut, c.cut) << c.bytes;
    EXPECT_EQ(got.records, c.records) << c.bytes;
  }
}

TEST(PieceCut, CountsLineFeedsOfLongPlainTextAsTheScanDoes) {
  // Long enough for the wide count, with empty lines at every offset within its blocks.
  std::string text;
  for (int i = 0; i < 3000; ++i) text += i % 7 == 0 ? "\n" : std::string(static_cast<std::size_t>(i % 23), 'x') + "\n";
  text += "tail";
  std::uint64_t lines = 0;
  for (std::size_t i = 0; i + 4 < text.size(); ++i) lines += text[i] == '\n' && i > 0 && text[i - 1] != '\n';
  const PieceCut got = cut_at_last_record_end(text);
  EXPECT_EQ(got.cut, text.size() - 4);
  EXPECT_EQ(got.records, lines);
}

// Spans of a piece: record ends before the cut, in order, each with the records before it, as the cut of the
// bytes before it counts them.
void expect_sound_spans(std::string_view bytes, const PieceCut& cut, const std::vector<PieceCut>& spans,
                        const std::string& label) {
  std::size_t previous = 0;
  for (const PieceCut& s : spans) {
    EXPECT_GT(s.cut, previous) << label;
    EXPECT_LT(s.cut, cut.cut) << label;
    const PieceCut before = cut_at_last_record_end(bytes.substr(0, s.cut));
    EXPECT_EQ(before.cut, s.cut) << label;
    EXPECT_EQ(before.records, s.records) << label;
    previous = s.cut;
  }
}

TEST(PieceCut, SpansEndAtRecordEndsWithTheRecordsBeforeThem) {
  struct Case {
    std::string_view bytes;
    std::size_t parts;
    std::vector<std::size_t> spans;  // where they end
  } cases[] = {
      {"a\nb\nc\nd\n", 2, {4}},
      {"a\n\n\nb\n", 2, {3}},        // a span that starts with an empty line: it stays blank
      {"aaaaaaaa\nb\n", 5, {9}},     // fewer spans where records are long
      {"\"x\ny\"\na\nb\n", 3, {6}},  // never inside quotes
      {"a\r\nb\r\nc\r", 3, {3}},     // a CR at the end ends nothing yet, and cuts no span
      {"a\nb\n", 1, {}},
      {"a\nb", 4, {}},  // the cut is the only record end
  };
  for (const Case& c : cases) {
    std::vector<PieceCut> spans;
    const PieceCut cut = cut_at_last_record_end(c.bytes, c.parts, &spans);
    EXPECT_EQ(cut.cut, cut_at_last_record_end(c.bytes).cut) << c.bytes;
    EXPECT_EQ(cut.records, cut_at_last_record_end(c.bytes).records) << c.bytes;
    std::vector<std::size_t> ends;
    for (const PieceCut& s : spans) ends.push_back(s.cut);
    EXPECT_EQ(ends, c.spans) << c.bytes;
    expect_sound_spans(c.bytes, cut, spans, std::string(c.bytes));
  }
  // Long texts of either kind: the spans are about equal.
  std::string plain;
  for (int i = 0; i < 20000; ++i) plain += i % 5 == 0 ? "\n" : "T" + std::to_string(i) + ",S1,x\n";
  for (const std::string& text : {plain, mixed_text(300000, 11)}) {
    for (std::size_t parts : {2ul, 7ul, 32ul}) {
      std::vector<PieceCut> spans;
      const PieceCut cut = cut_at_last_record_end(text, parts, &spans);
      EXPECT_EQ(spans.size(), parts - 1);
      expect_sound_spans(text, cut, spans, std::to_string(parts));
      std::size_t previous = 0;
      for (const PieceCut& s : spans) {
        EXPECT_LT(s.cut - previous, 2 * text.size() / parts) << parts;
        previous = s.cut;
      }
    }
  }
}

TEST(EntryInflater, ReadsACleanEntryAndFailsADamagedOneAsAPiecewiseReadDoes) {
  const std::string text = mixed_text(300000, 3);
  ZipLayout lay;
  std::string bytes = build_zip({{"ok.txt", text, 8},
                                 {"crc.txt", text, 8, 0, 0x031E, 0100644u << 16, false, {}, 0x12345678u},
                                 {"cut.txt", text, 8},
                                 {"stored.txt", text, 0},
                                 {"fewer.txt", text, 8},
                                 {"more.txt", text, 8}},
                                &lay);
  // cut.txt: its deflate data damaged half way.
  for (int k = 0; k < 64; ++k) bytes[lay.local_offsets[2] + 30 + 7 + 40000 + static_cast<std::size_t>(k)] ^= '\x5A';
  // fewer.txt and more.txt declare a byte fewer and a byte more than they hold, in both their headers.
  for (const auto& [entry, size] : {std::pair{4, text.size() - 1}, {5, text.size() + 1}}) {
    quellard::testing::patch32(bytes, lay.local_offsets[entry] + 22, static_cast<std::uint32_t>(size));
    quellard::testing::patch32(bytes, lay.central_offsets[entry] + 24, static_cast<std::uint32_t>(size));
  }
  ZipArchive a = open_ok(bytes);
  for (std::size_t i = 0; i < a.size(); ++i) {
    const WholeRead expected = guarded_read(a, i);
    auto reader = std::get<ZipEntryReader>(a.open_entry(i));
    EntryInflater inflater(a.entry(i), reader.stored_data());
    std::string got;
    std::optional<std::string> error;
    std::string buf(12345, '\0');  // a size unlike the guard's reads
    for (;;) {
      ReadOutcome r = inflater.read(buf.data(), buf.size());
      if (r.error) {
        error = r.error;
        break;
      }
      if (r.count == 0) break;
      got.append(buf.data(), r.count);
    }
    EXPECT_EQ(error.value_or("none").substr(0, 200), expected.error.value_or("none").substr(0, 200)) << a.entry(i).name;
    if (!expected.error) {
      EXPECT_TRUE(got == text) << a.entry(i).name << " " << got.size();
      EXPECT_EQ(inflater.counted(), text.size());
    }
    // The whole entry at once: the same bytes, or the same failure.
    auto fresh = std::get<ZipEntryReader>(a.open_entry(i));
    const WholeEntry whole = inflate_whole_entry(fresh, GuardLimits{});
    EXPECT_EQ(whole.error.value_or("none").substr(0, 200), expected.error.value_or("none").substr(0, 200))
        << a.entry(i).name;
    EXPECT_EQ(whole.trip.has_value(), expected.trip.has_value()) << a.entry(i).name;
    if (!expected.error) {
      EXPECT_TRUE(whole.bytes.view() == text) << a.entry(i).name;
      EXPECT_EQ(whole.counted, text.size());
    }
  }
}

TEST(StreamedText, PiecesEndAtRecordEndsAndCountTheRecordsBeforeThem) {
  const std::string text = mixed_text(60000, 5);
  const std::string bytes = build_zip({{"stop_times.txt", text, 8}});
  ZipArchive a = open_ok(bytes);
  auto reader = std::get<ZipEntryReader>(a.open_entry(0));
  for (bool threaded : {false, true}) {
    for (std::size_t piece : {1ul, 17ul, 4096ul, 1ul << 20}) {
      StreamedText stream(a.entry(0), reader.stored_data(), piece, threaded);
      const StreamedText::Head head = stream.head();
      EXPECT_TRUE(head.bytes == text);  // shorter than the head: all of it
      std::string joined;
      std::uint64_t pieces = 0;
      while (auto p = stream.next_piece()) {
        const std::string_view b = p->bytes;
        ASSERT_FALSE(b.empty());
        EXPECT_EQ(p->records_before, nonblank_records(joined)) << piece;
        joined += b;
        // Every piece but the last ends where a record ends.
        if (joined.size() < text.size()) {
          EXPECT_EQ(cut_at_last_record_end(joined).cut, joined.size()) << piece;
        }
        ++pieces;
      }
      EXPECT_TRUE(joined == text) << piece;
      EXPECT_GT(pieces, piece < 4096 ? 100u : 0u);  // small pieces cross many borders
      EXPECT_FALSE(stream.fatal());
    }
  }
}

TEST(StreamedText, PiecesAreCutIntoSpansForTheWorkers) {
  const std::string text = mixed_text(std::size_t{3} << 20, 7);
  const std::string bytes = build_zip({{"stop_times.txt", text, 8}});
  ZipArchive a = open_ok(bytes);
  auto reader = std::get<ZipEntryReader>(a.open_entry(0));
  const std::size_t workers = pool_worker_count();
  for (std::size_t pool : {1ul, 4ul}) {
    set_pool_worker_count(pool);
    for (std::size_t piece : {std::size_t{65536}, std::size_t{1} << 20, std::size_t{4} << 20}) {
      StreamedText stream(a.entry(0), reader.stored_data(), piece, true);
      std::string joined;
      std::size_t spans = 0;
      while (auto p = stream.next_piece()) {
        const std::string_view b = p->bytes;
        const PieceCut whole{b.size(), 0};
        expect_sound_spans(b, whole, p->spans, std::to_string(piece));
        for (const PieceCut& s : p->spans) {
          EXPECT_EQ(p->records_before + s.records, nonblank_records(joined + std::string(b.substr(0, s.cut))));
        }
        if (pool == 1) {
          EXPECT_TRUE(p->spans.empty()) << piece;  // one worker parses the pieces whole
        }
        spans += p->spans.size() + 1;
        joined += b;
      }
      EXPECT_TRUE(joined == text);
      // Several workers take a few spans each, however few the pieces.
      if (pool > 1) {
        EXPECT_GE(spans, 3 * pool) << piece;
      }
    }
  }
  set_pool_worker_count(workers);
}

TEST(StreamedText, PiecesLetGoInAnyWayKeepTheInflateGoing) {
  // The inflate keeps only a few pieces out: each piece let go, whether given back, dropped or overwritten, must
  // count, or the inflate would wait for it for ever.
  const std::string text = mixed_text(std::size_t{1} << 20, 11);
  const std::string bytes = build_zip({{"stop_times.txt", text, 8}});
  ZipArchive a = open_ok(bytes);
  auto reader = std::get<ZipEntryReader>(a.open_entry(0));
  // Without a head, so that every piece is one the inflate counts.
  StreamedText stream(a.entry(0), reader.stored_data(), 4096, true, false);
  std::deque<TextPiece> held;
  std::string joined;
  std::size_t taken = 0;
  const auto let_go_oldest = [&] {
    joined += held.front().bytes;
    switch (taken % 3) {
      case 0: stream.recycle_piece(std::move(held.front())); break;
      case 1: held.front() = TextPiece(); break;
      default: break;  // dropped with its place
    }
    held.pop_front();
  };
  while (auto p = stream.next_piece()) {
    held.push_back(std::move(*p));
    if (++taken % 2 == 0) {
      // Two at a time, so that a few stay out while the next is asked for.
      let_go_oldest();
      if (held.size() > 3) let_go_oldest();
    }
    // Checked at once: a piece not counted as let go would soon hold the inflate up.
    ASSERT_EQ(stream.pieces_out(), held.size()) << "after " << taken << " pieces";
  }
  while (!held.empty()) let_go_oldest();
  EXPECT_EQ(stream.pieces_out(), 0u);
  EXPECT_GT(taken, 100u);
  EXPECT_TRUE(joined == text);
  EXPECT_FALSE(stream.fatal());
}

TEST(StreamedText, PiecesShrinkTowardsTheDeclaredEnd) {
  // The last pieces are what the parse works on after the inflate is done: they are cut to a quarter of what is
  // left, down to 1 MiB, while the others keep the size asked for (past the start of the text, which comes in
  // pieces of its own size: read here without it, as a second read is).
  const std::string text = mixed_text(std::size_t{12} << 20, 3);
  const std::string bytes = build_zip({{"stop_times.txt", text, 8}});
  ZipArchive a = open_ok(bytes);
  auto reader = std::get<ZipEntryReader>(a.open_entry(0));
  constexpr std::size_t kPiece = std::size_t{2} << 20, kLeast = std::size_t{1} << 20, kRecord = 64;
  StreamedText stream(a.entry(0), reader.stored_data(), kPiece, true, false);
  std::vector<std::size_t> sizes;
  std::size_t read = 0;
  while (auto p = stream.next_piece()) {
    const std::size_t left = text.size() - read;
    const std::size_t size = p->bytes.size();
    read += size;
    if (read == text.size()) break;  // the last piece is whatever remains
    // A piece starts with the record the one before left unfinished, and ends with the last one it finishes.
    const std::size_t asked = std::clamp(left / 4, kLeast, kPiece);
    EXPECT_LT(size, asked + kRecord) << "piece " << sizes.size();
    EXPECT_GT(size + kRecord, asked) << "piece " << sizes.size();
    sizes.push_back(size);
  }
  EXPECT_EQ(read, text.size());
  ASSERT_GE(sizes.size(), 4u);
  EXPECT_GT(sizes.front() + kRecord, kPiece);
  EXPECT_LT(sizes.back(), kPiece * 3 / 4);
}

TEST(StreamedText, TheStartOfTheTextComesInSmallPiecesWhoseSpansShrinkTowardsTheEnd) {
  // The start of the text is inflated whatever waits: its pieces are small, so that the workers start early, and
  // the spans of the last ones are smaller than those of the first, so that every worker shares the last bytes.
  const std::string text = mixed_text(std::size_t{3} << 20, 5);
  const std::string bytes = build_zip({{"stop_times.txt", text, 8}});
  ZipArchive a = open_ok(bytes);
  auto reader = std::get<ZipEntryReader>(a.open_entry(0));
  const std::size_t workers = pool_worker_count();
  set_pool_worker_count(4);
  constexpr std::size_t kRecord = 64;
  // Inflated as the pieces are asked for, so that where a piece ends does not hang on how far a thread got.
  StreamedText stream(a.entry(0), reader.stored_data(), std::size_t{4} << 20, false);
  std::vector<std::size_t> largest_spans;  // of each piece
  std::size_t last_full_piece = 0;
  std::size_t read = 0;
  while (auto p = stream.next_piece()) {
    const std::string_view b = p->bytes;
    read += b.size();
    if (read < text.size()) {
      EXPECT_LT(b.size(), (std::size_t{512} << 10) + kRecord) << largest_spans.size();
    }
    std::size_t from = 0, largest = 0;
    for (const PieceCut& s : p->spans) {
      largest = std::max(largest, s.cut - from);
      from = s.cut;
    }
    // A remainder of a few bytes left for a piece of its own is one span whatever the rule.
    if (b.size() >= (std::size_t{64} << 10)) last_full_piece = largest_spans.size();
    largest_spans.push_back(std::max(largest, b.size() - from));
  }
  set_pool_worker_count(workers);
  EXPECT_EQ(read, text.size());
  ASSERT_GE(largest_spans.size(), 6u);
  EXPECT_GE(largest_spans.front(), 2 * largest_spans[last_full_piece]);
}

TEST(StreamedText, AFailureAtTheEndWithholdsTheRestAndEndsTheRun) {
  const std::string text = mixed_text(400000, 9);
  const std::string bytes = build_zip({{"stop_times.txt", text, 8, 0, 0x031E, 0100644u << 16, false, {}, 7u}});
  ZipArchive a = open_ok(bytes);
  auto reader = std::get<ZipEntryReader>(a.open_entry(0));
  const WholeRead expected = guarded_read(a, 0);
  ASSERT_TRUE(expected.error);
  for (bool threaded : {false, true}) {
    StreamedText stream(a.entry(0), reader.stored_data(), 4096, threaded);
    stream.set_fatal_context("stop_times.txt", 0);
    std::string joined;
    while (auto p = stream.next_piece()) joined += p->bytes;
    EXPECT_LT(joined.size(), text.size());
    const auto fatal = stream.fatal();
    ASSERT_TRUE(fatal);
    const FatalError whole = describe_guard_trip(expected.trip, "stop_times.txt", *expected.error);
    EXPECT_EQ(fatal->code, whole.code);
    EXPECT_EQ(fatal->params, whole.params);
  }
}

TEST(StreamedText, AReadOverAndSoundIsToldWithoutLosingItsPieces) {
  const std::string text = mixed_text(300000, 4);
  struct Case {
    const char* name;
    std::optional<std::uint32_t> crc;  // a CRC-32 that lies: the entry is damaged
    bool wait;
    bool sound;
  };
  for (const Case c : {Case{"clean", {}, true, true}, Case{"damaged", 7u, true, false},
                       Case{"clean, not yet read", {}, false, false}}) {
    const std::string bytes = build_zip({{"stop_times.txt", text, 8, 0, 0x031E, 0100644u << 16, false, {}, c.crc}});
    ZipArchive a = open_ok(bytes);
    auto reader = std::get<ZipEntryReader>(a.open_entry(0));
    // Read by the callers as they wait, so that nothing is inflated before the first of them asks.
    StreamedText stream(a.entry(0), reader.stored_data(), 4096, false);
    stream.set_fatal_context("stop_times.txt", 0);
    EXPECT_EQ(stream.read_sound(c.wait), c.sound) << c.name;
    std::string joined;
    while (auto p = stream.next_piece()) joined += p->bytes;
    if (!c.crc) {
      EXPECT_EQ(joined, text) << c.name;
    }
    EXPECT_EQ(stream.fatal().has_value(), c.crc.has_value()) << c.name;
  }
}

TEST(StreamedText, TheHeadKeepsAByteOrderMarkThatThePiecesLeaveOut) {
  const std::string text = "\xEF\xBB\xBF\ntrip_id,stop_id\nT1,S1\n";
  const std::string bytes = build_zip({{"stop_times.txt", text, 8}});
  ZipArchive a = open_ok(bytes);
  auto reader = std::get<ZipEntryReader>(a.open_entry(0));
  for (std::size_t piece : {1ul, 2ul, 4096ul}) {
    StreamedText stream(a.entry(0), reader.stored_data(), piece, false);
    EXPECT_EQ(stream.head().bytes, text);
    std::string joined;
    while (auto p = stream.next_piece()) joined += p->bytes;
    EXPECT_EQ(joined, text.substr(3)) << piece;
  }
}

TEST(StreamedText, ARecordNotEndedWithinTheBoundEndsThePiecesAndIsVerifiedToTheEnd) {
  // Pieces cut into spans for workers, whose lines the readers count, as well as those the inflate counts.
  struct Workers {
    std::size_t before = pool_worker_count();
    Workers() { set_pool_worker_count(4); }
    ~Workers() { set_pool_worker_count(before); }
  } workers;
  const std::string head = "trip_id,stop_id,stop_sequence\nT1,S1,1\n\nT1,S2,2\nT2,\"S\n1\",1\n";
  const std::string past(kMaxRecordBytes, 'a');
  // Past the start of the text, after pieces of lines whose readers count them: those taken and those still
  // waiting are counted.
  std::string lines = "trip_id,stop_id,stop_sequence\n";
  for (int i = 0; i < 2300000; ++i) lines += i % 1000 == 0 ? "\n" : "T1,S1,1\n";
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::uint32_t> crc;      // a CRC-32 that lies: the entry is damaged
    std::optional<UnendedRecord> unended;  // none: the pieces carry the whole text
  };
  const std::vector<Case> cases = {
      {"open quote", head + "T3,\"" + past + "\nT4,S1,1\n", {}, UnendedRecord{5, true}},
      {"long field", head + "T3," + past + ",1\nT4,S1,1\n", {}, UnendedRecord{5, false}},
      {"long last record", head + "T3," + past, {}, UnendedRecord{5, false}},
      {"after lines", lines + "T3," + past + ",1\nT4,S1,1\n", {}, UnendedRecord{2297702, false}},
      {"long header", "trip_id" + past + "\nT1,S1,1\n", {}, UnendedRecord{1, false}},
      {"just within", head + "T3," + past.substr(0, kMaxRecordBytes - 6) + "\nT4,S1,1\n", {}, std::nullopt},
      {"damaged", head + "T3,\"" + past + "\nT4,S1,1\n", 7u, std::nullopt},
  };
  for (const Case& c : cases) {
    ZipSpec spec{"stop_times.txt", c.text, 0};  // stored: quick to build, and no ratio limit to trip
    spec.crc_override = c.crc;
    const std::string bytes = build_zip({spec});
    ZipArchive a = open_ok(bytes);
    auto reader = std::get<ZipEntryReader>(a.open_entry(0));
    for (bool threaded : {false, true}) {
      for (std::size_t piece : {std::size_t{65536}, std::size_t{4} << 20}) {
        const std::string label = std::string(c.name) + (threaded ? " threaded " : " ") + std::to_string(piece);
        StreamedText stream(a.entry(0), reader.stored_data(), piece, threaded);
        stream.set_fatal_context("stop_times.txt", 0);
        // The start of a sound text is all there, however the pieces in it ended; they outlive its release.
        if (!c.crc) {
          EXPECT_TRUE(stream.head().bytes == std::string_view(c.text).substr(0, kStreamHeadBytes)) << label;
        }
        stream.release_head();
        std::string joined;
        while (auto p = stream.next_piece()) {
          EXPECT_LE(p->bytes.size(), kMaxRecordBytes + piece) << label;
          joined += p->bytes;
        }
        const EntryVerdict& verdict = stream.verdict();
        if (c.crc) {
          EXPECT_TRUE(stream.fatal()) << label;
          continue;
        }
        EXPECT_FALSE(verdict.error) << label;
        EXPECT_EQ(verdict.counted, c.text.size()) << label;  // read to its end all the same
        ASSERT_EQ(verdict.unended.has_value(), c.unended.has_value()) << label;
        if (!c.unended) {
          EXPECT_TRUE(joined == c.text) << label;
          continue;
        }
        EXPECT_EQ(verdict.unended->line, c.unended->line) << label;
        EXPECT_EQ(verdict.unended->open_quote, c.unended->open_quote) << label;
        EXPECT_LT(joined.size(), c.text.size()) << label;
      }
    }
  }
}

TEST(StreamedText, ARecordOfSeveralLinesDeepInAPieceKeepsItWhole) {
  // A piece of plain lines is cut at its last line end without a scan of its records; whether it is plain is
  // searched for step by step as it is inflated, the record it carries on from the piece before among the steps.
  // One record of two lines (a quoted line break) or a CR line end, at the start or end of a step, of a piece or of
  // the carried record, must send the cut through the scan.
  constexpr std::size_t kStep = std::size_t{256} << 10, kPiece = std::size_t{1} << 20;
  const std::size_t workers = pool_worker_count();
  set_pool_worker_count(4);
  for (const char* odd : {"T1,S1,\"a\nb\"\n", "T1,S1,x\r\n", "T1,S1,\"x\"\n"}) {
    for (std::size_t at : {std::size_t{0}, kStep - 3, kStep, kStep + 1, kPiece - 12, kPiece - 1, kPiece, 3 * kPiece,
                           3 * kPiece + 2 * kStep - 5}) {
      std::string text = "trip_id,stop_id,stop_headsign\n";
      for (std::size_t k = 0; text.size() < 5 * kPiece; ++k) {
        if (text.size() <= at && at < text.size() + 16) text += odd;
        text += "T" + std::to_string(k % 97) + ",S" + std::to_string(k % 13) + ",x\n";
      }
      const std::string bytes = build_zip({{"stop_times.txt", text, 8}});
      ZipArchive a = open_ok(bytes);
      auto reader = std::get<ZipEntryReader>(a.open_entry(0));
      StreamedText stream(a.entry(0), reader.stored_data(), kPiece, true, false);
      std::string joined;
      while (auto p = stream.next_piece()) {
        EXPECT_EQ(p->records_before, nonblank_records(joined)) << at;
        joined += p->bytes;
        if (joined.size() < text.size()) {
          EXPECT_EQ(cut_at_last_record_end(joined).cut, joined.size()) << at;
        }
      }
      EXPECT_TRUE(joined == text) << at;
    }
  }
  set_pool_worker_count(workers);
}

TEST(StreamedText, PiecesOfTheStartHeldByReadersDoNotHoldTheInflateUp) {
  // The pieces of the start of the text are views of it: a reader may hold all of them while it takes the pieces
  // after them, which the inflate goes on making; only those count as out.
  std::string text = "trip_id,stop_id,stop_headsign\n";
  for (std::size_t k = 0; text.size() < kStreamHeadBytes + (std::size_t{3} << 20); ++k) {
    text += "T" + std::to_string(k % 97) + ",S" + std::to_string(k % 13) + ",x\n";
  }
  const std::string bytes = build_zip({{"stop_times.txt", text, 8}});
  ZipArchive a = open_ok(bytes);
  auto reader = std::get<ZipEntryReader>(a.open_entry(0));
  StreamedText stream(a.entry(0), reader.stored_data(), std::size_t{1} << 20, true);
  std::vector<TextPiece> start;
  std::string joined;
  while (auto p = stream.next_piece()) {
    joined += p->bytes;
    if (p->head) {
      start.push_back(std::move(*p));
      ASSERT_EQ(stream.pieces_out(), 0u) << start.size();
    } else {
      ASSERT_EQ(stream.pieces_out(), 1u);
    }
  }
  EXPECT_GT(start.size(), 5u);
  EXPECT_TRUE(joined == text);
  EXPECT_FALSE(stream.fatal());
}
