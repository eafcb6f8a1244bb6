/*
 * Checks ZIP reading, the decompression guard and the diagnosis of broken archives, on archives
 * built in memory. The damaged ones start as valid output of build_zip, whose recorded offsets
 * then let a test overwrite a single header field in place. Entry bytes are pulled through
 * repeated read calls until one returns an error or a count of 0. The guard wraps such a source,
 * adds what it reads to a running total shared between entries, and leaves a trip record that is
 * later turned into a fatal error. Error texts meant for users are compared after passing through
 * the Turkish catalogue.
 */
#include <gtest/gtest.h>

#include <random>

#include "k1_parse/decompression_guard.hpp"
#include "k1_parse/zip_checks.hpp"
#include "k1_parse/zip_reader.hpp"
#include "turkish_report.hpp"
#include "zip_builder.hpp"

// Archive specs list only the fields a case changes.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

using namespace quellard;
using namespace quellard::k1;
using quellard::testing::build_zip;
using quellard::testing::open_ok;
using quellard::testing::patch16;
using quellard::testing::patch32;
using quellard::testing::ZipLayout;
using quellard::testing::ZipSpec;

namespace {

// Returns an empty string when the archive opens, so callers test for damage by comparing with "".
std::string open_error(std::string_view bytes) {
  auto r = ZipArchive::open(bytes);
  return std::holds_alternative<std::string>(r) ? std::get<std::string>(r) : std::string();
}

// All bytes of entry `i` read in pieces of `piece`, or the error text prefixed by "ERR:".
std::string read_all(const ZipArchive& a, std::size_t i, std::size_t piece = 4096) {
  // Each call opens the entry afresh, so reads start at its first byte whatever was read before.
  auto opened = a.open_entry(i);
  if (auto* e = std::get_if<std::string>(&opened)) return "ERR:" + *e;
  ZipEntryReader& r = std::get<ZipEntryReader>(opened);
  std::string out;
  std::string buf(piece, '\0');
  for (;;) {
    ReadOutcome o = r.read(buf.data(), buf.size());
    // The error is tested before the count, and the bytes gathered so far are dropped, so a caller
    // never mistakes part of an entry for the whole.
    if (o.error) return "ERR:" + *o.error;
    if (o.count == 0) return out;
    out.append(buf.data(), o.count);
  }
}

// Builds compressible lines such as "T123,08:04:00". The fixed seed makes the text the same on
// every run, so a failure can be repeated.
std::string pseudo_text(std::size_t n) {
  std::mt19937 rng(7);
  std::string s;
  s.reserve(n);
  while (s.size() < n) s += "T" + std::to_string(rng() % 1000) + ",08:0" + std::to_string(rng() % 10) + ":00\n";
  // Lines are 12 to 14 bytes long, so the loop can overshoot n by up to 13 bytes; this cuts the
  // text to exactly n, often in the middle of a line.
  s.resize(n);
  return s;
}

}  // namespace

TEST(ZipReader, ReadsStoredAndDeflatedEntriesInAnyPieceSize) {
  const std::string big = pseudo_text(300000);
  // The specs give name, content and compression method, 0 for stored and 8 for deflate. Both
  // methods also get an empty entry, whose first read must already report the end.
  const std::string bytes = build_zip(
      {{"a.txt", "hello", 0}, {"b.txt", big, 8}, {"empty.txt", "", 8}, {"e0.txt", "", 0}});
  ZipArchive a = open_ok(bytes);
  ASSERT_EQ(a.size(), 4u);
  EXPECT_EQ(a.entry(1).uncompressed_size, big.size());
  EXPECT_LT(a.entry(1).compressed_size, big.size());
  // A piece of 1 byte forces the reader to keep its state between calls, while 1 << 20 is larger
  // than the biggest entry and lets one call ask for all of it.
  for (std::size_t piece : {1u, 7u, 4096u, 1u << 20}) {
    EXPECT_EQ(read_all(a, 0, piece), "hello");
    EXPECT_EQ(read_all(a, 1, piece), big);
    EXPECT_EQ(read_all(a, 2, piece), "");
    EXPECT_EQ(read_all(a, 3, piece), "");
  }
  EXPECT_EQ(a.find("b.txt"), 1u);
  // Lookup is case-sensitive.
  EXPECT_EQ(a.find("B.txt"), std::nullopt);
  // Of a name stored twice, the last copy: the one the entry scan reads.
  const ZipArchive twice = open_ok(build_zip({{"a.txt", "one", 0}, {"b.txt", "x", 0}, {"a.txt", "two", 8}}));
  EXPECT_EQ(twice.find("a.txt"), 2u);
}

TEST(ZipReader, NamesAreUtf8WithTheFlagAndCodePage437Without) {
  // 0x0800 is general purpose flag bit 11, which declares the name to be UTF-8. Without it the
  // byte 0x80 has to be decoded as code page 437, where it is Ç.
  const std::string bytes = build_zip(
      {{"dur\xC4\xB1\xC5\x9F.txt", "x", 0, 0x0800}, {"\x80\xE1\xFF.txt", "x", 0}, {"bad\xFF.txt", "x", 0, 0x0800}});
  ZipArchive a = open_ok(bytes);
  EXPECT_EQ(a.entry(0).name, "dur\xC4\xB1\xC5\x9F.txt");
  EXPECT_EQ(a.entry(1).name, "\xC3\x87\xC3\x9F\xC2\xA0.txt");  // Ç ß NBSP
  // The flag does not make the bytes valid: 0xFF cannot occur in UTF-8 and becomes U+FFFD, so
  // names stay valid UTF-8.
  EXPECT_EQ(a.entry(2).name, "bad\xEF\xBF\xBD.txt");
  // The search uses the decoded name, not the raw bytes stored in the archive.
  EXPECT_EQ(a.find("\xC3\x87\xC3\x9F\xC2\xA0.txt"), 1u);
}

TEST(ZipReader, UnixModeByHostSystem) {
  struct Case {
    std::uint16_t made_by;
    std::uint32_t attrs;
    std::optional<std::uint32_t> mode;
  };
  // The high byte of made_by is the host system: 3 is Unix, which keeps the mode in the upper 16
  // bits of the attributes, and 0 is DOS, whose attribute bits are mapped to a mode. There 0x10
  // marks a directory and 0x01 read-only, so 0x21 gives 0100664 & 0555 = 0444. A Unix entry with
  // attributes of 0 has no mode at all.
  const Case cases[] = {
      {0x031E, 0100200u << 16, 0100200u},
      {0x031E, 0, std::nullopt},
      {0x0014, 0x20, 0100664u},
      {0x0014, 0x10, 040775u},
      {0x0014, 0x21, 0100664u & 0555u},
      {0x0A14, 0x20, std::nullopt},  // another host system says nothing about Unix modes
  };
  for (const Case& c : cases) {
    ZipEntryInfo info;
    info.version_made_by = c.made_by;
    info.external_attributes = c.attrs;
    EXPECT_EQ(info.unix_mode(), c.mode) << std::hex << c.made_by << " " << c.attrs;
  }
}

TEST(ZipReader, Zip64RecordsAndExtraFieldsAreFollowed) {
  // The last argument asks build_zip for the ZIP64 form, so these small entries exercise the
  // 64-bit records without a huge archive.
  const std::string bytes = build_zip({{"a.txt", "alpha", 8}, {"b.txt", "beta", 0}}, nullptr, true);
  ZipArchive a = open_ok(bytes);
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a.entry(1).uncompressed_size, 4u);
  EXPECT_EQ(read_all(a, 0), "alpha");
  EXPECT_EQ(read_all(a, 1), "beta");
}

// What a run must inflate decides whether it wakes the workers: a small archive can declare a thousand times its size.
TEST(ZipReader, DeclaredInflatedBytesAddWhatEveryEntrySays) {
  const std::string text = pseudo_text(200000);
  ZipLayout lay;
  std::string huge = build_zip({{"a.txt", "alpha", 8}, {"b.txt", "beta", 0}}, &lay, true);
  for (std::size_t entry : {0, 1}) {  // each ZIP64 extra field says its entry inflates to 2^63
    // The uncompressed size in the ZIP64 extra field comes after the 46 fixed bytes of the central
    // record, the 5 bytes of the name and the 4 bytes of the field's id and length. A name of
    // another length would move it.
    const std::size_t size_at = lay.central_offsets[entry] + 46 + 5 + 4;
    // The size is a little-endian 64-bit number: a low half of 0 and a high half of 0x80000000
    // make 2^63. Two of them add up to 2^64, which would wrap to 0 in 64 bits, hence the expected
    // UINT64_MAX.
    patch32(huge, size_at, 0);
    patch32(huge, size_at + 4, 0x80000000u);
  }
  struct Case {
    const char* what;
    std::string bytes;
    std::uint64_t expected;
  };
  // The first sum is 200000 + 4 + 0 = 200004 and the ZIP64 one is 5 + 4 = 9. Bytes that are no
  // archive count as 0 rather than as an error.
  const Case cases[] = {
      {"deflated and stored", build_zip({{"a.txt", text, 8}, {"b.txt", "beta", 0}, {"e.txt", "", 8}}), 200004},
      {"zip64", build_zip({{"a.txt", "alpha", 8}, {"b.txt", "beta", 0}}, nullptr, true), 9},
      {"sizes past 2^64 stay at the most", huge, UINT64_MAX},
      {"not an archive", std::string(100, 'x'), 0},
      {"empty", "", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(declared_inflated_bytes(c.bytes), c.expected) << c.what;
}

TEST(ZipReader, DamagedArchivesAreRefusedWithAReason) {
  ZipLayout lay;
  const std::string good = build_zip({{"a.txt", "alpha", 8}}, &lay);
  struct Case {
    const char* what;
    std::string bytes;
  };
  std::vector<Case> cases;
  cases.push_back({"empty", ""});
  cases.push_back({"no end record", std::string(100, 'x')});
  std::string s = good;
  // Offset 16 of the end record holds the start of the central directory.
  patch32(s, lay.eocd_offset + 16, 0x7FFFFFFF);
  cases.push_back({"directory outside", s});
  s = good;
  // Clears the signature of the first central directory record.
  patch32(s, lay.cd_offset, 0);
  cases.push_back({"record signature", s});
  s = good;
  // Offset 28 of a central record is the name length; 200 bytes reach beyond this one-entry
  // directory.
  patch16(s, lay.central_offsets[0] + 28, 200);
  cases.push_back({"name past the directory", s});
  // The ZIP64 form has other offsets, so lay is passed again before the next patches use it.
  s = build_zip({{"a.txt", "alpha", 8}}, &lay, true);
  // The 20-byte ZIP64 locator stands directly before the end record and the 56-byte ZIP64 end
  // record before that, so this clears the latter's signature.
  patch32(s, lay.eocd_offset - 20 - 56, 0);
  cases.push_back({"zip64 record", s});
  s = build_zip({{"a.txt", "alpha", 8}}, &lay, true);
  // Offset 30 is the extra field length; 4 bytes hold only the id and length of the ZIP64 field,
  // without the sizes.
  patch16(s, lay.central_offsets[0] + 30, 4);  // the extra field is cut short
  cases.push_back({"zip64 extra", s});
  for (const Case& c : cases) EXPECT_NE(open_error(c.bytes), "") << c.what;
}

TEST(ZipReader, DirectoryIsWalkedByItsSizeWhateverItsCount) {
  ZipLayout lay;
  for (std::uint16_t count : {0, 1, 60000}) {
    std::string s = build_zip({{"a.txt", "alpha", 8}, {"b.txt", "beta", 0}}, &lay);
    // Offset 10 of the end record is the total entry count. The values lie below and above the
    // true 2, but under 0xFFFF, which would mark a ZIP64 count.
    patch16(s, lay.eocd_offset + 10, count);
    auto opened = ZipArchive::open(s);
    // An assertion, since std::get on the next line would throw if open had returned an error
    // text.
    ASSERT_TRUE(std::holds_alternative<ZipArchive>(opened)) << count;
    EXPECT_EQ(std::get<ZipArchive>(opened).size(), 2u) << count;
  }
}

TEST(ZipReader, EntryFailuresAreErrorsOfThatEntryAndStay) {
  ZipLayout lay;
  // Apart from ok.txt, each entry has one defect of its own. The archive must still open, so that
  // one bad entry does not keep the others from being read. The last value of crc.txt replaces the
  // CRC-32 of its content.
  std::string bytes = build_zip({{"ok.txt", "fine", 8},
                                 {"crc.txt", "payload", 8, 0, 0x031E, 0, false, {}, 0x12345678u},
                                 {"bz.txt", "xx", 12},
                                 {"enc.txt", "xx", 0, 0x0001},
                                 {"cut.txt", pseudo_text(5000), 8},
                                 {"moved.txt", "x", 0}},
                                &lay);
  // Declare a shorter deflate stream for cut.txt, and point moved.txt's header at nothing.
  patch32(bytes, lay.central_offsets[4] + 20, 10);
  // Offset 42 of a central record is the position of the local header.
  patch32(bytes, lay.central_offsets[5] + 42, 3);
  ZipArchive a = open_ok(bytes);
  EXPECT_EQ(read_all(a, 0), "fine");
  EXPECT_NE(read_all(a, 1).find("ERR:CRC-32 mismatch"), std::string::npos);
  EXPECT_NE(read_all(a, 2).find("compression method 12"), std::string::npos);
  EXPECT_NE(read_all(a, 3).find("encrypted"), std::string::npos);
  EXPECT_NE(read_all(a, 4).find("truncated"), std::string::npos);
  EXPECT_NE(read_all(a, 5).find("ERR:local file header"), std::string::npos);

  // Opening succeeds even though the checksum is wrong, because the mismatch can only be found
  // once the data has been read.
  auto opened = a.open_entry(1);
  ZipEntryReader& r = std::get<ZipEntryReader>(opened);
  char buf[64];
  // The 7 bytes of "payload" fit in one read, so the checksum failure is already reported by this
  // first call.
  const ReadOutcome first = r.read(buf, sizeof buf);
  ASSERT_TRUE(first.error);
  // A failed reader has to repeat its error; a count of 0 without one would make the damaged entry
  // look properly finished.
  const ReadOutcome again = r.read(buf, sizeof buf);
  EXPECT_EQ(again.error, first.error);
}

TEST(ZipReader, CorruptDeflateDataAndLyingSizesFailTheRead) {
  ZipLayout lay;
  std::string bytes = build_zip({{"a.txt", pseudo_text(2000), 8}, {"b.txt", "abc", 0}}, &lay);
  // The data begins after the 30-byte local header and the 5-byte name. In 0xFF the lowest three
  // bits are set, which a deflate stream reads as a final block of the reserved type 3, so
  // decoding fails at the start.
  bytes[lay.local_offsets[0] + 30 + 5] = '\xFF';
  bytes[lay.local_offsets[0] + 30 + 6] = '\xFF';
  // Offset 24 of a central record is the uncompressed size.
  patch32(bytes, lay.central_offsets[1] + 24, 4);  // b.txt claims 4 bytes
  ZipArchive a = open_ok(bytes);
  // Only the prefix is checked, as rfind with position 0 can match at the start alone.
  EXPECT_EQ(read_all(a, 0).rfind("ERR:", 0), 0u);
  EXPECT_NE(read_all(a, 1).find("yields 3 bytes"), std::string::npos);
}

// ---- decompression guard ----

namespace {

// Yields `total` zero bytes in pieces of at most `piece`, counting how often it was asked.
struct FakeSource : EntryByteSource {
  // The size of the whole entry. Its content is the letter z throughout, so tests can compare a
  // buffer with a string of that length.
  std::uint64_t total;
  std::size_t piece;
  std::uint64_t given = 0;
  int calls = 0;
  // When set, it is returned in place of the normal end, after all bytes have been given, as a
  // checksum failure would be.
  std::optional<std::string> error_at_end;
  FakeSource(std::uint64_t t, std::size_t p) : total(t), piece(p) {}
  ReadOutcome read(char* out, std::size_t capacity) override {
    ++calls;
    // given grows by at most total - given, so the unsigned subtraction cannot wrap below zero.
    const std::uint64_t n = std::min<std::uint64_t>({capacity, piece, total - given});
    if (n == 0 && error_at_end) return {0, error_at_end};
    std::fill(out, out + n, 'z');
    given += n;
    return {static_cast<std::size_t>(n), std::nullopt};
  }
};

}  // namespace

TEST(DecompressionGuard, TripsOnTheReadThatCrossesALimitAndStaysTripped) {
  struct Case {
    const char* what;
    GuardLimits limits;
    // start_total stands for what earlier entries of the archive have already produced.
    std::uint64_t start_total, compressed, entry_size;
    std::size_t piece;
    // Without a kind the guard must stay quiet and deliver the whole entry; value and cap are then
    // ignored.
    std::optional<GuardTrip::Kind> kind;
    // For the two caps these are the bytes reached and the limit. For a ratio trip cap holds the
    // compressed size instead.
    std::uint64_t value, cap;
  };
  // The limits are entry cap, total cap, the floor below which the ratio is not judged, and the
  // ratio. With a cap of 1000 and pieces of 300, the fourth read reaches 1200 and trips. In the
  // ratio case 4096 bytes are not above the floor, so the fifth piece trips at 5120, well over 10
  // * 100. With a compressed size of 0 the allowance is 0, and passing the floor is enough. A read
  // that crosses both caps is reported as the entry cap.
  const Case cases[] = {
      {"entry cap reached exactly", {1000, 1u << 30, 1u << 30, 100}, 0, 1000, 1000, 100, std::nullopt, 0, 0},
      {"entry cap crossed", {1000, 1u << 30, 1u << 30, 100}, 0, 1000, 2000, 300, GuardTrip::Kind::EntryCap, 1200, 1000},
      {"total cap crossed",
       {1u << 20, 5000, 1u << 30, 100},
       4000,
       1000,
       2000,
       600,
       GuardTrip::Kind::TotalCap,
       5200,
       5000},
      {"floor reached exactly", {1u << 20, 1u << 30, 4096, 100}, 0, 1, 4096, 1024, std::nullopt, 0, 0},
      {"ratio crossed", {1u << 20, 1u << 30, 4096, 100}, 0, 10, 8000, 1024, GuardTrip::Kind::Ratio, 5120, 10},
      {"compressed size 0", {1u << 20, 1u << 30, 4096, 100}, 0, 0, 8000, 1024, GuardTrip::Kind::Ratio, 5120, 0},
      {"ratio product overflows", {1u << 20, 1u << 30, 4096, UINT64_MAX / 2}, 0, 3, 8000, 1024, std::nullopt, 0, 0},
      {"entry cap before total cap", {100, 100, 1u << 30, 100}, 0, 1000, 300, 200, GuardTrip::Kind::EntryCap, 200, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeSource src(c.entry_size, c.piece);
    // The guard updates this variable itself, which is how one total can span several entries.
    std::uint64_t total = c.start_total;
    DecompressionGuard guard(src, total, c.limits, c.compressed);
    std::string buf(c.piece, '\0');
    ReadOutcome r;
    // In the tripping cases the crossing read fills a whole piece, so delivered + c.piece below
    // gives the bytes the guard counted.
    std::uint64_t delivered = 0;
    while (!(r = read(guard, buf.data(), buf.size())).error && r.count > 0) delivered += r.count;
    if (!c.kind) {
      EXPECT_FALSE(r.error);
      EXPECT_FALSE(guard.trip);
      EXPECT_EQ(delivered, c.entry_size);
      continue;
    }
    EXPECT_EQ(r.error, "decompression guard tripped");
    EXPECT_EQ(r.count, 0u);
    ASSERT_TRUE(guard.trip);
    EXPECT_EQ(guard.trip->kind, *c.kind);
    EXPECT_EQ(guard.trip->value, c.value);
    EXPECT_EQ(guard.trip->cap, c.cap);
    EXPECT_EQ(guard.trip->ratio, c.limits.ratio);
    // The crossing read is counted but not delivered.
    EXPECT_EQ(delivered + c.piece, guard.entry_bytes);
    EXPECT_EQ(total, c.start_total + guard.entry_bytes);
    // After a trip the guard must answer by itself: an unchanged call count shows that nothing
    // more was pulled from the source.
    const int calls = src.calls;
    EXPECT_EQ(read(guard, buf.data(), buf.size()).error, "decompression guard tripped");
    EXPECT_EQ(src.calls, calls);
  }
}

TEST(DecompressionGuard, ReadToEndKeepsWhatCameBeforeATrip) {
  // The huge piece leaves the size of each read to the reading loop and its buffer instead of the
  // source.
  FakeSource src(100000, 1u << 30);
  std::uint64_t total = 0;
  DecompressionGuard guard(src, total, GuardLimits{50000, 1u << 30, 1u << 30, 100}, 100000);
  ByteBuffer buffer(20000);
  EXPECT_EQ(read_entry_to_end_guarded(guard, buffer), "decompression guard tripped");
  ASSERT_TRUE(guard.trip);
  // The checks are bounds, not exact numbers, so they hold for whatever step the buffer grows by.
  // The guard has counted the crossing read, while the buffer ends before it.
  EXPECT_GT(guard.entry_bytes, 50000u);
  EXPECT_LE(buffer.size(), 50000u);
  EXPECT_LT(buffer.size(), guard.entry_bytes);
  EXPECT_EQ(buffer.view(), std::string(buffer.size(), 'z'));

  // total still contains the bytes of the first guard, as it would for the next entry of an
  // archive.
  FakeSource whole(70000, 1u << 30);
  DecompressionGuard open(whole, total, GuardLimits{}, 70000);
  ByteBuffer exact(70000);
  EXPECT_EQ(read_entry_to_end_guarded(open, exact), std::nullopt);
  EXPECT_EQ(exact.size(), 70000u);
  EXPECT_EQ(exact.capacity(), 70000u);  // the end is found without growing

  // Starting from a capacity of 1, the buffer has to grow to take 70001 bytes, and the comparison
  // shows that growing keeps what was already read.
  FakeSource longer(70001, 1000);
  DecompressionGuard grows(longer, total, GuardLimits{}, 70000);
  ByteBuffer small(1);
  EXPECT_EQ(read_entry_to_end_guarded(grows, small), std::nullopt);
  EXPECT_EQ(small.view(), std::string(70001, 'z'));
}

TEST(DecompressionGuard, ReaderErrorsPassThroughWithoutATrip) {
  // The reads give 4, 4 and 2 bytes, and the fourth returns the error.
  FakeSource src(10, 4);
  src.error_at_end = "CRC-32 mismatch";
  std::uint64_t total = 0;
  DecompressionGuard guard(src, total, GuardLimits{}, 10);
  ByteBuffer buffer;
  EXPECT_EQ(read_entry_to_end_guarded(guard, buffer), "CRC-32 mismatch");
  EXPECT_EQ(buffer.view(), "zzzzzzzzzz");
  // The absent trip is what tells a reader's failure from a limit that was crossed.
  EXPECT_FALSE(guard.trip);
}

TEST(DecompressionGuard, CrcMismatchOfARealEntryIsAnEntryReadError) {
  // The last value stores 1 as the CRC-32, so the entry inflates properly and fails only at the
  // checksum.
  const std::string bytes = build_zip({{"stops.txt", "stop_id\nS1\n", 8, 0, 0x031E, 0, false, {}, 1u}});
  ZipArchive a = open_ok(bytes);
  auto reader = std::get<ZipEntryReader>(a.open_entry(0));
  std::uint64_t total = 0;
  DecompressionGuard guard(reader, total, GuardLimits{}, a.entry(0).compressed_size);
  ByteBuffer buffer(a.entry(0).uncompressed_size);
  auto err = read_entry_to_end_guarded(guard, buffer);
  ASSERT_TRUE(err);
  // With no trip set, the description falls back to the reader's own error text and the entry_read
  // variant.
  const FatalError e = describe_guard_trip(guard.trip, "stops.txt", *err);
  EXPECT_EQ(e.code, FatalCode::ZipUnreadable);
  EXPECT_EQ(turkish_fatal(e), "'stops.txt' okunamadı: " + *err);
  EXPECT_EQ(e.params,
            (std::map<std::string, std::string>{{"variant", "entry_read"}, {"file", "stops.txt"}, {"detail", *err}}));
}

TEST(DecompressionGuard, DescribesEachTripKind) {
  struct Case {
    GuardTrip trip;
    FatalError expected;
  };
  // Each trip lists kind, value, cap and ratio. In the ratio case the cap of 100 is the compressed
  // size and appears as the "compressed" param, while the "cap" param is the ratio.
  const Case cases[] = {
      {{GuardTrip::Kind::EntryCap, 12884901889ull, 12884901888ull, 100},
       {"'stop_times.txt' sıkıştırma koruması sınırını aştı: girdi başına açılmış-boyut sınırı aşıldı "
        "(12884901889 > 12884901888 bayt)",
        {{"variant", "entry_cap"}, {"file", "stop_times.txt"}, {"got", "12884901889"}, {"cap", "12884901888"}},
        FatalCode::DecompressionLimit}},
      {{GuardTrip::Kind::TotalCap, 17179869200ull, 17179869184ull, 100},
       {"'stop_times.txt' sıkıştırma koruması sınırını aştı: arşiv geneli açılmış-boyut sınırı aşıldı "
        "(17179869200 > 17179869184 bayt)",
        {{"variant", "total_cap"}, {"file", "stop_times.txt"}, {"got", "17179869200"}, {"cap", "17179869184"}},
        FatalCode::DecompressionLimit}},
      {{GuardTrip::Kind::Ratio, 16842752ull, 100, 100},
       {"'stop_times.txt' sıkıştırma koruması sınırını aştı: sıkıştırma oranı 100:1 sınırını aştı (açılmış "
        "16842752, sıkıştırılmış 100 bayt)",
        {{"variant", "ratio"},
         {"file", "stop_times.txt"},
         {"decompressed", "16842752"},
         {"compressed", "100"},
         {"cap", "100"}},
        FatalCode::DecompressionLimit}},
  };
  for (const Case& c : cases) {
    const FatalError e = describe_guard_trip(c.trip, "stop_times.txt", "decompression guard tripped");
    EXPECT_EQ(e.code, c.expected.code);
    // The wording is compared after localization, whereas code and params are checked as the
    // guard's description returned them.
    EXPECT_EQ(turkish_fatal(e), c.expected.message);
    EXPECT_EQ(e.params, c.expected.params);
  }
  // Setting the same param twice keeps the later value, here 100000 in place of 7.
  const FatalError limit = fatal_with_limit(fatal_with_limit(FatalError{}, "limit", 7), "limit", 100000);
  EXPECT_EQ(limit.params, (std::map<std::string, std::string>{{"limit", "100000"}}));
}

// ---- raw structure checks ----

TEST(ZipChecks, DiagnosisNamesTheDamagedStructure) {
  ZipLayout lay;
  const std::string good = build_zip({{"a.txt", "alpha", 8}, {"b.txt", "beta", 8}}, &lay);
  struct Case {
    const char* what;
    std::string bytes;
    std::string variant;
    std::map<std::string, std::string> params;  // besides variant and detail
  };
  std::vector<Case> cases;
  // An end record takes at least 22 bytes, so 21 bytes cannot contain one.
  cases.push_back({"21 bytes", std::string(21, 'P'), "archive", {}});
  cases.push_back({"no end record", std::string(400, 'P'), "archive", {}});
  std::string s = good;
  patch32(s, lay.eocd_offset + 16, 900000);
  cases.push_back({"directory past the end",
                   s,
                   "archive.cd_signature",
                   {{"cd_offset", "900000"}, {"eocd", std::to_string(lay.eocd_offset)}}});
  s = good;
  // Breaks the signature of the second central record; the cursor param must then name the place
  // where the walk stopped.
  patch32(s, lay.central_offsets[1], 0x11111111);
  cases.push_back({"second record cut",
                   s,
                   "archive.cd_truncated",
                   {{"cursor", std::to_string(lay.central_offsets[1])}, {"entry_count", "2"}}});
  s = good;
  patch32(s, lay.local_offsets[1], 0);
  cases.push_back({"local header",
                   s,
                   "archive.local_header",
                   {{"name", "b.txt"}, {"local_offset", std::to_string(lay.local_offsets[1])}}});
  // When the structure is intact the fault is placed in the entry data, the one part these checks
  // have not ruled out.
  cases.push_back({"everything in place", good, "archive.entry_data", {}});
  s = good;
  // In a ZIP64 archive this value means that the real offset is stored elsewhere. It must not be
  // reported as a directory past the end, so the general variant is expected.
  patch32(s, lay.eocd_offset + 16, 0xFFFFFFFFu);
  cases.push_back({"zip64 offset marker", s, "archive", {}});
  s = good;
  patch16(s, lay.eocd_offset + 10, 0xFFFF);
  cases.push_back({"zip64 count marker", s, "archive", {}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const FatalError e = diagnose_unreadable_archive(c.bytes, "boom");
    EXPECT_EQ(e.code, FatalCode::ZipUnreadable);
    // Comparing the complete map also catches params that should not be there.
    auto expected = c.params;
    expected["variant"] = c.variant;
    expected["detail"] = "boom";
    EXPECT_EQ(e.params, expected);
    // The general variant has no finding to add, so its message is just the prefix and the
    // library's text; the others put their finding between the two.
    if (c.variant == "archive") {
      EXPECT_EQ(turkish_fatal(e), "ZIP arşivi açılamadı: boom");
    } else {
      const std::string message = turkish_fatal(e);
      EXPECT_TRUE(message.starts_with("ZIP arşivi açılamadı: ")) << message;
      EXPECT_TRUE(message.ends_with(". Kütüphane hatası: boom")) << message;
    }
  }
  s = good;
  patch32(s, lay.local_offsets[1], 0);
  EXPECT_EQ(turkish_fatal(diagnose_unreadable_archive(s, "boom")),
            "ZIP arşivi açılamadı: 'b.txt' yerel başlığı " + std::to_string(lay.local_offsets[1]) +
                ". bayta göre bozuk (imza yok); EOCD ve merkez dizin sağlam, bir önceki girdinin sıkıştırılmış "
                "verisi taşmış olabilir. Kütüphane hatası: boom");
}

TEST(ZipChecks, CountsDescriptorsThatDisagreeWithTheDirectory) {
  ZipLayout lay;
  // The true in a spec adds a data descriptor after the entry's data, and the value after it
  // replaces the CRC-32 in that descriptor alone. last.txt is stored, so only the size in the
  // directory tells where its data ends and its descriptor begins.
  std::string bytes = build_zip({{"good.txt", "alpha", 8, 0, 0x031E, 0100644u << 16, true},
                                 {"bad.txt", "beta", 8, 0, 0x031E, 0100644u << 16, true, 0xDEADBEEFu},
                                 {"plain.txt", "gamma", 0},
                                 {"last.txt", "delta", 0, 0, 0x031E, 0100644u << 16, true}},
                                &lay);
  // plain.txt has no bit 3: the bytes after its data are never examined, even when they hold nonsense.
  ZipArchive a = open_ok(bytes);
  EXPECT_EQ(count_descriptor_mismatches(a, bytes), 1u);
  EXPECT_EQ(read_all(a, 0), "alpha");
  EXPECT_EQ(read_all(a, 1), "beta");  // the reader trusts the central directory
}
