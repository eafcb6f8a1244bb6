// The streamed validators of trips.txt, shapes.txt and calendar_dates.txt, read from archives built in memory.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <memory>
#include <random>
#include <tuple>
#include <cmath>
#include <string>
#include <vector>

#include "core/worker_pool.hpp"
#include "k1_parse/decompression_guard.hpp"
#include "k2_file_validation/validators.hpp"
#include "k2_step_testing.hpp"
#include "zip_builder.hpp"
#include "turkish_report.hpp"
#include "notice_count.hpp"

using namespace quellard;
using k2_testing::briefs;
using Strings = std::vector<std::string>;

namespace {

// A validator takes two inputs: the parsed table made here and the archive bytes it reads again.
// Most tests derive both from one body, but some make them disagree on purpose, for example to put
// a fault in the header of the archive while the table keeps the right column names.
const auto table_of = k2_testing::streamed_table_of;

quellard::testing::ZipSpec entry(const std::string& name, const std::string& body) {
  quellard::testing::ZipSpec spec;
  spec.name = name;
  spec.data = body;
  return spec;
}

std::string feed_of(const std::string& name, const std::string& body) {
  return quellard::testing::build_zip({entry(name, body)});
}

// The same body goes into the table and the archive, so the header known to the table matches the
// text that is streamed. The null last argument means that no byte budget is tracked;
// ByteBudgetCapsTheRead passes a real one.
k2::TripsResult trips(const std::string& body) {
  return k2::validate_trips(table_of("trips.txt", body), feed_of("trips.txt", body), nullptr);
}
k2::ShapesResult shapes(const std::string& body) {
  return k2::validate_shapes(table_of("shapes.txt", body), feed_of("shapes.txt", body), nullptr);
}
k2::CalendarDatesOutput calendar_dates(const std::string& body) {
  return k2::validate_calendar_dates(table_of("calendar_dates.txt", body), feed_of("calendar_dates.txt", body));
}

// Returns the first match only, as a pointer into the given vector, so the result that owns the
// notices must outlive it. A rule that was not reported gives null, which is why callers assert
// the pointer before reading through it.
const Notice* find(const std::vector<Notice>& notices, std::string_view rule) {
  auto it = std::find_if(notices.begin(), notices.end(), [&](const Notice& n) { return n.rule_id == rule; });
  return it == notices.end() ? nullptr : &*it;
}

// Keeps order and duplicates, so comparing the list with an expected one also proves that no
// further notice was made.
std::vector<std::string> rules(const std::vector<Notice>& notices) {
  std::vector<std::string> out;
  for (const Notice& n : notices) out.push_back(n.rule_id);
  return out;
}

std::string repeat(const std::string& line, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += line;
  return out;
}

}  // namespace

// ---- Streamed frame, seen through the validators ----

TEST(StreamedFrame, LinesCountRecordsNotPhysicalLines) {
  // The header is record 1. The blank line after it takes no number, the quoted id that spans two
  // physical lines is record 2, and T2, which stands on the sixth physical line, is record 3.
  // Notices and trips both carry this record number.
  const auto r = trips("trip_id,route_id,service_id,bikes_allowed\n\n\"T\n1\",R,S,1\r\n\nT2,,S,1\n");
  ASSERT_EQ(r.trips.size(), 2u);
  EXPECT_EQ(r.trips[0].trip_id, "T\n1");
  EXPECT_EQ(r.trips[0].line, 2u);
  EXPECT_EQ(r.trips[1].line, 3u);
  // The quoted line break that joined two lines into one record is reported.
  EXPECT_EQ(briefs(r.notices), (Strings{"ARC_030 field=- observed=U+000A expected=- line=2",
                                        "TRP_031 field=route_id observed= expected=- line=3"}));
}

TEST(StreamedFrame, QuoteFindingsAtTheEndOfTheFile) {
  // A stray quote in the header is counted with the first data record.
  const std::string body = "trip_id,ro\"ute_id,service_id,bikes_allowed\nT1,R,S,1\nT2,\"R\"x,S,1\nT3,a\"b\"c,S,1\n";
  // The table gets a correct header while the archive holds 'ro"ute_id', so the columns are still
  // found and the stray quote shows up purely as a quoting finding. The three counted rows are the
  // first data record (which takes on the header's quote), T2 with text after a closing quote, and
  // T3 with quotes inside an unquoted cell.
  auto r = k2::validate_trips(table_of("trips.txt", "trip_id,route_id,service_id,bikes_allowed"),
                              feed_of("trips.txt", body), nullptr);
  const Notice* quotes = find(r.notices, "ARC_033");
  ASSERT_TRUE(quotes);
  EXPECT_EQ(quotes->line, 2u);
  EXPECT_EQ(quotes->observed_value, "3 rows · tırnaksız alan tırnak işareti içeriyor");
  EXPECT_EQ(quotes->message,
            "'trips.txt' RFC 4180'e uymuyor: tırnaksız alan tırnak işareti içeriyor (3 satırda; ilk "
            "örnek: 'ro').");
  // Slot 0 of the interned texts is the empty string, T1's R takes slot 1 and T2's route takes
  // slot 2. The text after the closing quote is joined to the quoted part, so '"R"x' reads as Rx.
  EXPECT_EQ(r.trips[1].route_index, 2u);
  EXPECT_EQ(r.lookup.route_ids[2], "Rx");

  // A quote that never closes leaves the file unreadable from the record where it opened, a lone one at the
  // very end (a blank record) included: ARC_013 at that line and nothing else, no record.
  for (const auto& [body, line] : {std::pair<std::string, std::uint64_t>{"T1,R,S,\"1", 2},
                                   {"T1,R,S,1\n\n\"T2,R,S\nT3,R,S,1\n", 3},
                                   {"T1,R,S,1\n\"", 3},
                                   {"", 1}}) {
    r = trips(body.empty() ? "trip_id,route_id,\"service_id" : "trip_id,route_id,service_id,bikes_allowed\n" + body);
    EXPECT_TRUE(r.unavailable) << body;
    ASSERT_EQ(rules(r.notices), (Strings{"ARC_013"})) << body;
    EXPECT_EQ(r.notices[0].line, line) << body;
    // T1 was complete before the quote opened in two of the cases, yet it is dropped too: an
    // unreadable file yields no partial list of trips.
    EXPECT_TRUE(r.trips.empty());
  }
}

TEST(StreamedFrame, WhitespaceSummaryAndUtf8Repair) {
  const auto r = trips("trip_id,route_id,service_id\n x,R,S\nT2,R ,S\nT\xff,R,S\n");
  const Notice* ws = find(r.notices, "DQ_016");
  ASSERT_TRUE(ws);
  EXPECT_EQ(ws->line, 2u);
  EXPECT_EQ(ws->field, "route_id, trip_id");
  EXPECT_EQ(ws->observed_value, "2 rows");
  EXPECT_EQ(ws->message,
            "'trips.txt' dosyasında 2 satırda baştaki/sondaki boşluk var; etkilenen sütunlar: route_id, trip_id.");
  ASSERT_TRUE(ws->details);
  EXPECT_EQ(ws->details->at("affected_rows"), "2");
  // The lone byte 0xFF is not valid UTF-8 and is replaced by U+FFFD, whose UTF-8 form is EF BF BD.
  // The record is kept with the altered id.
  EXPECT_EQ(r.trips[2].trip_id, "T\xef\xbf\xbd");
  // The repair is reported once, at the first record it altered.
  const Notice* repaired = find(r.notices, "ARC_021");
  ASSERT_TRUE(repaired);
  EXPECT_EQ(repaired->line, 4u);
  EXPECT_EQ(repaired->observed_value, "U+FFFD");
  const auto dates = calendar_dates(
      "service_id,date,exception_type\nWD,20260101,1\nW\xfe,20260102,1\nW\xff,20260103,1\n");
  std::vector<std::pair<std::string, std::optional<std::uint64_t>>> found;
  for (const Notice& n : dates.notices)
    if (n.rule_id == "ARC_021") found.emplace_back(*n.observed_value, n.line);
  EXPECT_EQ(found, (std::vector<std::pair<std::string, std::optional<std::uint64_t>>>{{"U+FFFD", 3}}));
}

TEST(StreamedFrame, ByteBudgetCapsTheRead) {
  const std::string body = "trip_id,route_id,service_id\nT1,R,S\nT2,R,S\n";
  // The header with its line end is 28 bytes and T1's record 7, so a budget of 40 leaves 5 bytes:
  // 'T2,R,'. The cut record still counts as a trip, with an empty service_id that maps to index 0.
  // The budget is passed by pointer and reduced by what was read, so it ends at 0.
  std::uint64_t budget = 40;
  auto r = k2::validate_trips(table_of("trips.txt", body), feed_of("trips.txt", body), &budget);
  EXPECT_EQ(budget, 0u);
  ASSERT_EQ(r.trips.size(), 2u);
  EXPECT_EQ(r.trips[1].service_index, 0u);  // the cut fell before T2's service_id

  budget = 1000;
  r = k2::validate_trips(table_of("trips.txt", body), feed_of("trips.txt", body), &budget);
  // With room to spare, the amount taken off is the length of the entry's text, not the size of
  // the archive around it.
  EXPECT_EQ(budget, 1000 - body.size());
  EXPECT_EQ(r.trips.size(), 2u);
}

TEST(StreamedFrame, ReopenAndReadFailures) {
  const std::string body = "trip_id,route_id,service_id\nT1,R,S\n";
  // The table names trips.txt but the archive holds a different entry. The failed lookup is
  // reported first as ARC_009, then the absence of any trip as ARC_035.
  auto r = k2::validate_trips(table_of("trips.txt", body), feed_of("other.txt", body), nullptr);
  EXPECT_EQ(rules(r.notices), (Strings{"ARC_009", "ARC_035"}));
  ASSERT_NOTICES_UP_TO(r.notices, 1);
  EXPECT_EQ(r.notices[0].message, "'trips.txt' ZIP girdisi bulunamadı: specified file not found in archive.");
  EXPECT_EQ(r.notices[0].message_args.form(), "no_entry");

  // These bytes are no ZIP archive at all, so opening fails before any entry is looked up. For
  // that reason it does not matter that the table was built from a trips header. Only the fixed
  // start of the message is compared, since the reason follows the colon.
  auto dates = k2::validate_calendar_dates(table_of("calendar_dates.txt", body), "garbage");
  EXPECT_EQ(rules(dates.notices), (Strings{"ARC_009"}));
  EXPECT_TRUE(dates.notices[0].message.starts_with("'calendar_dates.txt' ZIP yeniden açılamadı: "));

  // shapes.txt makes no notice of its own for it: the file reads as one without data records.
  auto points = k2::validate_shapes(table_of("shapes.txt", body), "garbage", nullptr);
  EXPECT_EQ(rules(points.notices), (Strings{"ARC_009"}));
  EXPECT_EQ(points.notices[0].message, "'shapes.txt' dosyasında başlık satırı var ama veri satırı yok.");

  // A damaged entry is reported, never taken for a short file.
  quellard::testing::ZipSpec spec = entry("trips.txt", body);
  // The text of the entry is intact and just the recorded checksum is wrong, so the records alone
  // give no hint of damage. The failure becomes visible only because the checksum is compared with
  // the data read.
  spec.crc_override = 1;
  r = k2::validate_trips(table_of("trips.txt", body), quellard::testing::build_zip({spec}), nullptr);
  const Notice* failure = find(r.notices, "ARC_013");
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->severity, Severity::Critical);
  EXPECT_NE(failure->observed_value->find("CRC-32 mismatch"), std::string::npos);
  EXPECT_TRUE(failure->message.starts_with("'trips.txt' okunamadı: CRC-32 mismatch"));
  EXPECT_TRUE(failure->message.ends_with(" — dosyanın kalanı okunamadı."));
}

TEST(StreamedFrame, DecompressionGuardStopsABomb) {
  // More than 16 MiB that shrink more than a hundredfold trip the ratio limit.
  std::string body = "shape_id,shape_pt_lat,shape_pt_lon,shape_pt_sequence\n";
  // 17u << 20 is 17 MiB, one above the 16 MiB mark, and a run of a single byte deflates far beyond
  // a hundredfold. Blank lines give no records, so no row finding gets in the way of the guard's
  // notice.
  body += std::string(17u << 20, '\n');
  const auto r = shapes(body);
  const Notice* failure = find(r.notices, "ARC_013");
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->observed_value, "decompression guard tripped");
  EXPECT_NE(failure->message.find("sıkıştırma koruması sınırını aştı"), std::string::npos);
}

// ---- trips.txt ----

TEST(Trips, RowFindings) {
  // Each case pairs a whole file with the exact list of notice briefs, in order. An empty list
  // states that the input must pass without any finding.
  struct Case {
    std::string body;
    Strings expected;
  };
  // Rows below this header fill bikes_allowed, because a blank there would add the TRP_021 summary
  // to the expected list. A 0 or an unreadable value does not count as blank. The cases with a
  // shorter header lack the column and therefore do expect TRP_021.
  const std::string h =
      "trip_id,route_id,service_id,trip_short_name,direction_id,wheelchair_accessible,"
      "bikes_allowed,cars_allowed,safe_duration_factor,safe_duration_offset\n";
  // Integers may carry a plus sign or leading zeros: '+1' and '02' pass as 1 and 2, while '1.0',
  // '-1' and 4294967296 (one past 32 bits) are refused and quoted as written. The short name limit
  // counts characters: twenty 'ş' take 40 bytes and pass, one more letter gives 21. Cells of
  // blanks count as filled for the required ids, so they bring whitespace notices and no TRP_001.
  // Decimals reject a comma, nan, inf and 1e999, which overflows a double.
  const Case cases[] = {
      {h + "T,R,S,,0,0,0,0,1.5,-0.5\n", {}},
      {h + "T,R,S,,+1,02,1,2,,\n", {}},
      {h + ",,,,,,1,,,\n",
       {"TRP_001 field=trip_id observed= expected=- line=2", "TRP_031 field=route_id observed= expected=- line=2",
        "TRP_035 field=service_id observed= expected=(dolu) line=2"}},
      {h + " ,  ,\t,,,,1,,,\n",
       {"ARC_030 field=- observed=U+0009 expected=- line=2",
        "DQ_016 field=route_id, service_id, trip_id observed=1 rows expected=- line=2"}},
      {h + "T,R,S,şşşşşşşşşşşşşşşşşşşş,,,1,,,\n", {}},
      {h + "T,R,S,şşşşşşşşşşşşşşşşşşşşx,,,1,,,\n", {"TRP_014 field=trip_short_name observed=21 expected=≤20 line=2"}},
      {h + "T,R,S,,2,3,5,9,,\n",
       {"TRP_005 field=direction_id observed=2 expected=0 or 1 line=2",
        "TRP_006 field=wheelchair_accessible observed=3 expected=0, 1 or 2 line=2",
        "TRP_007 field=bikes_allowed observed=5 expected=0, 1 or 2 line=2",
        "TRP_032 field=cars_allowed observed=9 expected=0, 1 or 2 line=2"}},
      {h + "T,R,S,,-1,x,1.0,4294967296,,\n",
       {"TRP_005 field=direction_id observed=-1 expected=0 or 1 line=2",
        "TRP_006 field=wheelchair_accessible observed=x expected=0, 1 or 2 line=2",
        "TRP_007 field=bikes_allowed observed=1.0 expected=0, 1 or 2 line=2",
        "TRP_032 field=cars_allowed observed=4294967296 expected=0, 1 or 2 line=2"}},
      {h + "T,R,S,,,,1,,\"1,5\",1e999\n",
       {"TRP_034 field=safe_duration_factor observed=1,5 expected=ondalık sayı line=2",
        "TRP_034 field=safe_duration_offset observed=1e999 expected=ondalık sayı line=2"}},
      {h + "T,R,S,,,,1,,nan,inf\n",
       {"TRP_034 field=safe_duration_factor observed=nan expected=ondalık sayı line=2",
        "TRP_034 field=safe_duration_offset observed=inf expected=ondalık sayı line=2"}},
      // Fewer fields: an INFO ARC_012, and the record still counts.
      {"trip_id,route_id,service_id\nt1,r1\n",
       {"ARC_012 field=- observed=2 columns (expected 3) expected=- line=2",
        "TRP_035 field=service_id observed= expected=(dolu) line=2",
        "TRP_021 field=bikes_allowed observed=1/1 expected=0 line=-"}},
      {h + " trip_id ,route_id,service_id,trip_short_name,direction_id,wheelchair_accessible,bikes_allowed,"
           "cars_allowed,safe_duration_factor,safe_duration_offset\n",
       {"ARC_034 field=- observed=- expected=- line=2", "ARC_035 field=- observed=trips.txt expected=- line=-"}},
      // Without the columns nothing is required.
      {"trip_id\nT\n", {"TRP_021 field=bikes_allowed observed=1/1 expected=0 line=-"}},
  };
  for (const Case& c : cases) EXPECT_EQ(briefs(trips(c.body).notices), c.expected) << c.body;
}

TEST(Trips, NoticeTexts) {
  const std::string h = "trip_id,direction_id,wheelchair_accessible,bikes_allowed,safe_duration_factor\n";
  // A value that was read as an integer but is out of range appears bare in the message, as in
  // 'direction_id 2'. One that could not be read, such as '-1', is quoted. The second record has a
  // blank trip_id, so the same input also shows how notices name a trip without an id.
  const auto r = trips(h + "T1,2,3,1,\n,-1,,1,abc\nT3,1,1,1,1\nT4,1,1,1,1\n" + repeat("T,1,1,1,1\n", 1));
  Strings messages;
  for (const Notice& n : r.notices) messages.push_back(n.message);
  EXPECT_EQ(messages,
            (Strings{"direction_id 2 geçersiz; 0 veya 1 olmalıdır.", "wheelchair_accessible 0, 1 veya 2 olmalıdır.",
                     "trip_id zorunludur.", "direction_id '-1' geçersiz; 0 veya 1 olmalıdır.",
                     "safe_duration_factor 'abc' ondalık sayı olarak okunamıyor."}));
  ASSERT_NOTICES_UP_TO(r.notices, 5);
  EXPECT_EQ(r.notices[0].entity_id, "T1");
  EXPECT_EQ(r.notices[0].entity_type, EntityType::Trip);
  // With a blank trip_id the direction_id notice has no entity id at all, which differs from the
  // empty string that the TRP_034 notice below carries.
  EXPECT_EQ(r.notices[3].entity_id, std::nullopt);
  EXPECT_EQ(r.notices[4].entity_id, "");  // TRP_034 always names the trip
  EXPECT_EQ(r.notices[4].line, 3u);
}

TEST(Trips, RecordsAndInternedTexts) {
  // The four rows differ in padding, blanks and repeats so that each interning rule can be seen.
  // T1 occurs twice, and both records are kept in the trip list although maps keyed by trip_id can
  // hold just one entry for it.
  const auto r = trips(
      "trip_id,route_id,service_id,shape_id,trip_headsign,trip_short_name,block_id,jp_office_id,jp_pattern_id,"
      "jp_trip_desc,direction_id,bikes_allowed,safe_duration_offset\n"
      "T1,R1,S,s1, Centrum ,10,B, ,P,first,+1,0,-0.5\n"
      "T2,R2,S, s1 ,Centrum,,B,O,,,01,1,\n"
      "T3,R1,S,  ,,10,,,,\" \",,2,\n"
      "T1,  ,S,,,,,,,second,,1,\n");
  ASSERT_EQ(r.trips.size(), 4u);
  const k2::TripLookup& l = r.lookup;
  // Texts are stored once, in order of first appearance, after the reserved empty string at index
  // 0. T3 repeats R1 and gets index 1 again. A route_id of two spaces is kept as a text of its
  // own, so the fourth trip points at index 3.
  EXPECT_EQ(l.route_ids, (Strings{"", "R1", "R2", "  "}));
  EXPECT_EQ((std::vector<std::uint32_t>{r.trips[0].route_index, r.trips[1].route_index, r.trips[2].route_index,
                                        r.trips[3].route_index}),
            (std::vector<std::uint32_t>{1, 2, 1, 3}));
  EXPECT_EQ(l.service_ids, (Strings{"", "S"}));
  // Ids are not trimmed, so 's1' and ' s1 ' stay two different shapes. A shape_id of spaces alone
  // is treated as absent and gives index 0, unlike a route_id of spaces.
  EXPECT_EQ(l.shape_ids, (Strings{"", "s1", " s1 "}));
  EXPECT_EQ(r.trips[2].shape_index, 0u);
  // Headsigns are trimmed before they are interned: ' Centrum ' and 'Centrum' share index 1.
  EXPECT_EQ(l.trip_headsigns, (Strings{"", "Centrum"}));
  EXPECT_EQ(r.trips[1].headsign_index, 1u);
  EXPECT_EQ(l.trip_short_names, (Strings{"", "10"}));
  EXPECT_EQ(l.block_ids, (Strings{"", "B"}));
  EXPECT_EQ(l.jp_office_ids, (Strings{"", "O"}));
  EXPECT_EQ(r.trips[0].jp_office_index, 0u);
  EXPECT_EQ(l.jp_pattern_ids, (Strings{"", "P"}));
  // Descriptions are keyed by trip_id. T2's empty cell makes no entry, the later T1 row replaces
  // 'first' with 'second', and T3 keeps its single space untrimmed.
  EXPECT_EQ(l.jp_trip_desc_by_trip.size(), 2u);
  EXPECT_EQ(l.jp_trip_desc_by_trip.at("T1"), "second");
  EXPECT_EQ(l.jp_trip_desc_by_trip.at("T3"), " ");
  EXPECT_TRUE(l.has_trip_headsign && l.has_trip_short_name && l.has_jp_trip_desc);
  EXPECT_EQ(r.trips[0].direction_id, 1u);
  EXPECT_EQ(r.trips[1].direction_id, 1u);
  // A blank direction_id stays without a value instead of becoming 0, which is a valid direction.
  EXPECT_EQ(r.trips[2].direction_id, std::nullopt);
  EXPECT_EQ(r.trips[2].bikes_allowed, 2u);
  EXPECT_EQ(find(r.notices, "TRP_034"), nullptr);  // -0.5 is a number, checked and not kept
  EXPECT_EQ(r.trips[3].line, 5u);
  EXPECT_EQ(find(r.notices, "TRP_031"), nullptr);

  // A column that is not in the header gives index 0 just as a blank cell does. The has_ flags are
  // what lets a caller tell the two apart.
  const auto bare = trips("trip_id\nT\n");
  EXPECT_EQ(bare.trips[0].route_index, 0u);
  EXPECT_FALSE(bare.lookup.has_trip_headsign || bare.lookup.has_trip_short_name || bare.lookup.has_jp_trip_desc);
}

TEST(Trips, BikesAllowedSummary) {
  // Packs message, observed value and line into one string so that a single comparison covers the
  // three. A dash stands for a notice without a line, and 'none' for no notice at all.
  auto message_of = [](const std::string& body) {
    const auto r = trips(body);
    const Notice* n = find(r.notices, "TRP_021");
    return n ? n->message + " | " + *n->observed_value + " | " + (n->line ? std::to_string(*n->line) : "-")
             : std::string("none");
  };
  // Readable rows come first, so the first blank one stands at line readable + 2.
  auto rows = [](int blank, int readable) {
    std::string body = "trip_id,bikes_allowed\n";
    for (int i = 0; i < readable; ++i) body += "R" + std::to_string(i) + ",1\n";
    for (int i = 0; i < blank; ++i) body += "B" + std::to_string(i) + ",\n";
    return body;
  };
  EXPECT_EQ(message_of(rows(0, 3)), "none");
  // When no trip states the field, here because the column itself is absent, the text has its own
  // wording and the notice has no line, as no single record is at fault.
  EXPECT_EQ(message_of("trip_id\n" + repeat("T\n", 120)),
            "Bu feed'de bikes_allowed alanı hiçbir seferde belirtilmemiş (120 sefer). | 120/120 | -");
  // Three rows with 1, thirty blanks and 67 rows with 0 make 100 trips, of which 30 count as
  // unstated: an explicit 0 is a statement. The first blank is record 5, after the header and r1
  // to r3. Five ids are listed, then an ellipsis stands for the other 25.
  std::string mixed = "trip_id,bikes_allowed\nr1,1\nr2,1\nr3,1\n";
  for (char id = 'a'; id < 'a' + 30; ++id) mixed += std::string(1, id) + ",\n";
  mixed += repeat("r,0\n", 67);
  EXPECT_EQ(message_of(mixed),
            "100 seferin 30 tanesinde bikes_allowed belirtilmemiş (30%). Örnek seferler: a, b, c, d, e, …. | "
            "30/100 | 5");
  // Percentages are rounded to whole numbers with halves going to the even one: 3 of 8 is 37.5 and
  // gives 38, 1 of 8 is 12.5 and gives 12. Thus 1 of 300 shows as 0% and 999 of 1000 as 100%,
  // although neither is exact.
  EXPECT_TRUE(message_of(rows(3, 5)).starts_with("8 seferin 3 tanesinde bikes_allowed belirtilmemiş (38%)."));
  EXPECT_TRUE(message_of(rows(1, 7)).starts_with("8 seferin 1 tanesinde bikes_allowed belirtilmemiş (12%)."));
  EXPECT_TRUE(message_of(rows(1, 299)).starts_with("300 seferin 1 tanesinde bikes_allowed belirtilmemiş (0%)."));
  EXPECT_TRUE(message_of(rows(999, 1)).starts_with("1000 seferin 999 tanesinde bikes_allowed belirtilmemiş (100%)."));
  EXPECT_TRUE(
      message_of("trip_id,bikes_allowed\nt1,\nt2,\nx,1\nt3,\n")
          .starts_with("4 seferin 3 tanesinde bikes_allowed belirtilmemiş (75%). Örnek seferler: t1, t2, t3. |"));
  // The one blank row has no trip_id to show, so the sentence with the examples is left out
  // altogether.
  EXPECT_TRUE(message_of("trip_id,bikes_allowed\n,\nx,1\n")
                  .starts_with("2 seferin 1 tanesinde bikes_allowed belirtilmemiş (50%). |"));
  // An unreadable value is not a blank one and does not enter this summary.
  EXPECT_EQ(message_of("trip_id,bikes_allowed\nt1,x\nt2,x\n"), "none");
}

// ---- shapes.txt ----

TEST(Shapes, RowFindings) {
  struct Case {
    std::string rows;
    Strings expected;
  };
  const std::string h = "shape_id,shape_pt_lat,shape_pt_lon,shape_pt_sequence,shape_dist_traveled\n";
  // Range ends are inclusive: -90, 180 and the sequence 4294967295 pass, and so does a distance of
  // -0. NaN and inf fall outside each range. Repeats are judged per shape and by number, so '+1'
  // repeats 1 of shape A while B's 1 does not matter, and the notice shows the parsed 1. In the
  // last case ARC_021 and ARC_030 each name the first character of their kind only; the later
  // U+0002 and CR add nothing.
  const Case cases[] = {
      {"A,41.5,29,1,0\nA,-90,180,4294967295,-0\n", {}},
      {",41,29,1,\n", {"SHP_001 field=shape_id observed= expected=- line=2"}},
      {"A,41,29,,\nA,41,29,7.0,\nA,41,29,-1,\n",
       {"SHP_004 field=shape_pt_sequence observed= expected=- line=2",
        "SHP_004 field=shape_pt_sequence observed=7.0 expected=- line=3",
        "SHP_004 field=shape_pt_sequence observed=-1 expected=- line=4"}},
      {"A,41,29,1,\nB,41,29,1,\nA,41,29,+1,\n", {"SHP_008 field=shape_pt_sequence observed=1 expected=- line=4"}},
      {"A,91,29,1,\nA,abc,-180.5,2,\nA,NaN,inf,3,\nA,,29,4,\n",
       {"SHP_002 field=shape_pt_lat observed=91 expected=[-90, 90] line=2",
        "SHP_002 field=shape_pt_lat observed=abc expected=[-90, 90] line=3",
        "SHP_003 field=shape_pt_lon observed=-180.5 expected=[-180, 180] line=3",
        "SHP_002 field=shape_pt_lat observed=NaN expected=[-90, 90] line=4",
        "SHP_003 field=shape_pt_lon observed=inf expected=[-180, 180] line=4",
        "SHP_002 field=shape_pt_lat observed= expected=[-90, 90] line=5"}},
      {"A,41,29,1,-0.5\nA,41,29,2,x\n",
       {"SHP_021 field=shape_dist_traveled observed=-0.5 expected=>= 0 line=2",
        "SHP_021 field=shape_dist_traveled observed=x expected=>= 0 line=3"}},
      {"A, 45.5 ,29,1,\n", {"DQ_016 field=shape_pt_lat observed=1 rows expected=- line=2"}},
      // A repeated header and an empty record yield no point but keep their lines.
      {" shape_id,shape_pt_lat,shape_pt_lon,shape_pt_sequence,shape_dist_traveled\n,, ,,\nA,41,29,x,\n",
       {"ARC_034 field=- observed=- expected=- line=2", "ARC_018 field=- observed=- expected=- line=3",
        "SHP_004 field=shape_pt_sequence observed=x expected=- line=4"}},
      {"", {"ARC_009 field=- observed=- expected=- line=-"}},
      {"A,41,29,1\n", {"ARC_012 field=- observed=4 columns (expected 5) expected=- line=2"}},
      {"A\x01,41,29,1,\n\"A\tB\",41,29,2,\nA\x02,41,29,3,\n\"A\rB\",41,29,4,\n",
       {"ARC_021 field=- observed=U+0001 expected=- line=2", "ARC_030 field=- observed=U+0009 expected=- line=3"}},
  };
  for (const Case& c : cases) EXPECT_EQ(briefs(shapes(h + c.rows).notices), c.expected) << c.rows;
}

TEST(Shapes, PointsAndShapeIds) {
  // Five rows give five points, faulty ones included, because a finding does not remove its point.
  // Later steps must therefore expect coordinates outside the range and absent values.
  const auto r = shapes(
      "shape_id,shape_pt_lat,shape_pt_lon,shape_pt_sequence,shape_dist_traveled\n"
      "a,91,29,+7,12.5\n a,41,29,,\n,41,29,1,\nb,x,29,4294967295,\na,41,29,3,\n");
  ASSERT_EQ(r.points.size(), 5u);
  // Ids are interned untrimmed after the reserved empty one. The final 'a' row finds its shape
  // again at index 1, although ' a' and 'b' were added in between.
  EXPECT_EQ(r.shape_ids, (Strings{"", "a", " a", "b"}));
  const k2::ShapePoint& p = r.points[0];
  EXPECT_EQ(p.shape, 1u);
  EXPECT_EQ(p.shape_pt_lat, 91.0);
  EXPECT_EQ(p.shape_pt_sequence, 7u);
  EXPECT_EQ(p.shape_dist_traveled, 12.5);
  EXPECT_EQ(p.line, 2u);
  EXPECT_EQ(r.points[1].shape, 2u);
  // A blank sequence is stored as kNoSequence. The number alone cannot tell it from a valid value
  // at the very top of the range, so readers of the point must consult sequence_at_top as well.
  EXPECT_EQ(r.points[1].shape_pt_sequence, k2::kNoSequence);
  EXPECT_FALSE(r.points[1].sequence_at_top);
  EXPECT_TRUE(r.points[3].sequence_at_top);  // a valid 4294967295, not an absent one
  EXPECT_TRUE(std::isnan(r.points[1].shape_dist_traveled));
  EXPECT_EQ(r.points[2].shape, 0u);
  // An unreadable latitude is stored as NaN, whereas the readable but impossible 91 of the first
  // point is kept as it is.
  EXPECT_TRUE(std::isnan(r.points[3].shape_pt_lat));
  EXPECT_EQ(r.points[4].shape, 1u);
  EXPECT_EQ(r.points[4].line, 6u);
  const Notice* range = find(r.notices, "SHP_002");
  ASSERT_TRUE(range);
  EXPECT_EQ(range->message, "shape_pt_lat 91 değeri [-90, 90] aralığı dışında.");
  EXPECT_EQ(range->entity_id, "a");

  // A latitude column absent from the header brings no notice, and the point still exists with NaN
  // in its place.
  const auto no_lat = shapes("shape_id,shape_pt_lon,shape_pt_sequence\nA,29,1\n");
  EXPECT_TRUE(no_lat.notices.empty());
  EXPECT_TRUE(std::isnan(no_lat.points[0].shape_pt_lat));
}

TEST(Shapes, RepeatedSequencesInAnyOrder) {
  // Once a sequence fails to increase, the pairs seen before still count.
  auto dup_lines = [](const std::string& rows) {
    std::vector<std::uint64_t> lines;
    // The header has just the two columns that matter here, which shows that the check for repeats
    // does not depend on coordinates. Other notices are filtered out.
    for (const Notice& n : shapes("shape_id,shape_pt_sequence\n" + rows).notices) {
      if (n.rule_id == "SHP_008") lines.push_back(*n.line);
    }
    return lines;
  };
  using Lines = std::vector<std::uint64_t>;
  EXPECT_EQ(dup_lines("A,3\nA,2\nA,1\n"), Lines{});
  EXPECT_EQ(dup_lines("A,1\nB,1\nA,2\nB,0\nA,1\nB,1\nB,2\n"), (Lines{6, 7}));
  EXPECT_EQ(dup_lines("A,4294967295\nA,1\nA,4294967295\n"), (Lines{4}));
  EXPECT_EQ(dup_lines("A,\nA,5\nA,\nA,4294967295\nA,4294967295\n"), (Lines{6}));
  // Points without a shape_id share one group, so their sequences are compared with each other.
  EXPECT_EQ(dup_lines(",1\n,1\n"), (Lines{3}));
  const auto r = shapes("shape_id,shape_pt_sequence\nA,1\nB,1\nA,1\n");
  const Notice* n = find(r.notices, "SHP_008");
  ASSERT_TRUE(n);
  EXPECT_EQ(n->message, "shape_id 'A' için shape_pt_sequence 1 yineleniyor.");
  // The repeated point is reported and kept.
  EXPECT_EQ(r.points.size(), 3u);
}

// Plain records are read off the pool from K1's text and the rest by the record reader where each begins: the
// whole read must give what the record reader alone gives, reading the entry again from the archive.
TEST(Shapes, TextInMemoryReadsAsTheRecordReaderDoes) {
  // No line end is included, because the bodies follow the header with LF, CRLF or blank lines.
  const std::string h = "shape_id,shape_pt_lat,shape_pt_lon,shape_pt_sequence,shape_dist_traveled";
  const std::string plain = "A,41.0123,29.5,1,0\n";
  std::string long_quote = "\"Q";  // a quoted field whose lines read as plain records, across piece borders
  for (int i = 0; i < 60000; ++i) long_quote += "\nB,41,29," + std::to_string(i) + ",";
  long_quote += "\",41,29,7,\n";
  // Shapes of rising points, many to a piece and some across piece borders, taken a shape at a time; then shapes
  // seen before again, whose points are judged one by one.
  std::string rising;
  for (int shape = 0; shape < 3000; ++shape) {
    for (int seq = 1; seq <= 20; ++seq) rising += fmt::format("S{},41.{},29.{},{},{}\n", shape, seq, seq, seq * 3, seq);
  }
  // The rising shapes use the sequences 3, 6, up to 60. Of these rows only S9's 3 is therefore a
  // repeat; 2, 61, 70, 71 and 4 are new numbers for shapes that had already been finished.
  const std::string again = "S7,41,29,2,\nS7,41,29,61,\nS8,41,29,70,\nS8,41,29,71,\nS9,41,29,3,\nS9,41,29,4,\n";
  // Some bodies are cut at fixed byte offsets, which need not fall on a line end. This does no
  // harm, since both readings get the same bytes and a broken record is one more thing they must
  // agree on.
  const std::string bodies[] = {
      h + "\r\n" + plain + "A,41.02,29.6,2,1.5\r\nB,-33.9,151.2,1,\r\nB,-33.91,151.21,2,",
      "\n\n" + h + "\n\n" + plain + "\n\nA,41,29,2,\n",
      h + "\n\"A\",\"41\",\"29\",\"3\",\"\"\n\"A,B\",41,29,1,\n\"A\"\"B\",41,29,1,\n\"A\"x,41,29,2,\nA\"y,41,29,3,\n",
      h + "\n\"X\nA,41,29,9,\n\",41,29,1,\n" + plain,
      h + "\nA,41,29,1,\rA,41,29,2,\r\rA,41,29,3,\n" + plain,
      h + "\nA, 41,29,2,\n\xC3\x9C,41,29,1,\nA\xE3\x80\x80,41,29,1,\n\xC3\x9C\xFF,41,29,2,\nA\x01,41,29,4,\n" + plain,
      // A private-use character and U+FFFF, each the file's first problem character.
      h + "\nP\xEE\x80\x80,41,29,1,\n" + plain,
      h + "\nP\xC3\x9C\xEF\xBF\xBF,41.0123456789,29.0123456789,2,\n" + plain,
      h + "\nA,41,29 ,2,\nA,41,29,3, \nA\x7F,41,29,4,\nA,41.,29,5,\nA,-0.0,-29.1234567890123,6,1e1\n" + plain,
      h + "\n" + plain + plain +
          "A,41,29,+1,\nA,91,29,5,\nA,41,181,6,\nA,41,29,7,-1\nA,41,29,8\nA,41,29,9,,\n,41,29,1,\n" + h + "\n",
      h + "\n" + plain + "\"B,41,29,1,\n",
      // Lines of 15 to 18 bytes, so that each line end, CR and LF falls on either side of a 16-byte border, and a
      // last line without its line end shorter than 16 bytes.
      h + "\nA,41,29,1,1234\nA,41,29,2,12345\r\nA,41,29,3,123456\r\nA,41,29,4,1\r2\nA,41,29,5,\t\nA,41,29,6,1",
      h + "\nA,41,29,1,\nA,41,29,2,,\nA,41,29\nA,41,29,3, \nA ,41,29,9,\n B,41,29,1,\nA,41,29,4,\r\r\nA,41,29,5,\r",
      h + "\n" + repeat("A,41.1234567,29.1234567,1,1234.5\r\n", 300) + "AB,41,29,2,\xC3\x9C\n" +
          repeat("B,41,29,7,1\n", 50) + "B,41,29,8,9",
      "shape_id,shape_pt_lon,shape_pt_sequence\nA,29,1\n",
      h + "\n" + std::string(1 << 20, 'x') + "\n" + repeat(plain, 40000) + long_quote + repeat("C,41,29,1,\n", 30000),
      h + "\n" + rising + again + rising.substr(0, 5000),
      // Rising runs broken by a padded cell, a blank line, a record that is not plain and the absent sequence's number.
      h + "\n" + rising.substr(0, 200000) + "T,41,29,1,\nT,41,29, 2,\nT,41,29,3,\n\nT,41,29,4,\nT,\"41\",29,5,\n" +
          "T,41,29,4294967294,\nT,41,29,4294967295,\nT,41,29,4294967295,\nU,41,29,1,\nT,41,29,7,\n" +
          rising.substr(200000, 200000),
  };
  const std::size_t workers = pool_worker_count();
  // Four workers are set so that the split reading does not depend on the machine's default. The
  // setting is shared by the process, hence the saved count is put back at the end.
  set_pool_worker_count(4);
  for (const std::string& body : bodies) {
    // The table is built from the first byte that is not a line feed, so that its header is the
    // real header line. The archive and the memory text keep the leading blank lines, which the
    // validator has to skip by itself.
    k1::ParsedTable table = table_of("shapes.txt", body.substr(body.find_first_not_of('\n')));
    const k2::ShapesResult expected = k2::validate_shapes(table, feed_of("shapes.txt", body), nullptr);
    // Setting content switches the validator to the text in memory, so this must come after the
    // expected result was computed with the same table. Everything else in the table stays equal
    // between the two runs.
    table.content = std::make_shared<k1::ByteBuffer>();
    table.content->append(body.data(), body.size());
    const k2::ShapesResult read = k2::validate_shapes(table, "", nullptr);
    // Bodies can exceed a megabyte, so failure messages show just the start.
    const std::string shown = body.substr(0, 200);
    EXPECT_EQ(briefs(read.notices), briefs(expected.notices)) << shown;
    // The shorter length bounds the loop because a difference in count has been reported above but
    // does not stop the test.
    for (std::size_t i = 0; i < std::min(read.notices.size(), expected.notices.size()); ++i) {
      EXPECT_EQ(read.notices[i].message, expected.notices[i].message) << shown;
      EXPECT_EQ(read.notices[i].entity_id, expected.notices[i].entity_id) << shown;
    }
    EXPECT_EQ(read.shape_ids, expected.shape_ids) << shown;
    EXPECT_EQ(read.unavailable, expected.unavailable) << shown;
    ASSERT_EQ(read.points.size(), expected.points.size()) << shown;
    for (std::size_t i = 0; i < read.points.size(); ++i) {
      const k2::ShapePoint& a = read.points[i];
      const k2::ShapePoint& b = expected.points[i];
      // Doubles are compared by their bits. With ordinary equality two absent values, both NaN,
      // would differ, and -0.0 would pass for 0.0. The assertion ends the test at the first
      // differing point instead of printing thousands.
      ASSERT_EQ(std::make_tuple(a.shape, a.shape_pt_sequence, a.line, std::bit_cast<std::uint64_t>(a.shape_pt_lat),
                                std::bit_cast<std::uint64_t>(a.shape_pt_lon),
                                std::bit_cast<std::uint64_t>(a.shape_dist_traveled)),
                std::make_tuple(b.shape, b.shape_pt_sequence, b.line, std::bit_cast<std::uint64_t>(b.shape_pt_lat),
                                std::bit_cast<std::uint64_t>(b.shape_pt_lon),
                                std::bit_cast<std::uint64_t>(b.shape_dist_traveled)))
          << shown << " point " << i;
    }
  }
  set_pool_worker_count(workers);
}

// The text of trips.txt and calendar_dates.txt in memory is read a plain line at a time where it can be; what that
// reads must be what the record reader makes of the same entry in the archive.
TEST(StreamedFrame, PlainLinesReadAsTheRecordReaderReadsThem) {
  const std::string trips_header = "route_id,service_id,trip_id,trip_headsign,direction_id,shape_id\n";
  const std::string dates_header = "service_id,date,exception_type\n";
  // Lines cut by every kind of byte the plain reading stops at, on either side of a 16-byte border: quoted fields
  // with commas and doubled quotes in them, controls, DEL, UTF-8 (valid, cut, private use), fields too few and too
  // many, padding, blank lines, CR and CRLF ends, a repeated header, a line longer than the plain reading takes.
  const std::string lines[] = {
      "R1,S,T1,Merkez,0,SH\n",
      "R1,S,T2,\"Merkez, Kuzey\",1,SH\n",
      "\"R1\",\"S\",\"T3\",\"\",\"0\",\"\"\n",
      "R1,S,T4,Say \"\"x\"\",0,\n",
      "R1,S,T5,\"a\"\"b\",0,\n",
      "R1,S,T6,\"unclosed,0,\n",
      "R1,S,T7,Çarşı Meydanı,0,SH\n",
      "R1,S,T8,\xC3,0,SH\n",
      "R1,S,T9,\xEE\x80\x80,0,SH\n",
      "R1,S,T10,a\tb,0,SH\n",
      "R1,S,T11,a\x01,0,SH\n",
      "R1,S,T12,a\x7F,0,SH\n",
      "R1,S,T13,0\n",
      "R1,S,T14,x,0,SH,extra\n",
      "R1,S,T15,x,0,SH,\n",
      " R1 , S ,T16, x ,0,SH\n",
      "\n",
      "R1,S,T17,x,0,SH\r\n",
      "R1,S,T18,x,0,SH\rR1,S,T19,x,0,SH\n",
      "route_id,service_id,trip_id,trip_headsign,direction_id,shape_id\n",
      "R1,S,T20," + std::string(5000, 'y') + ",0,SH\n",
      "R1,S,T21,abcdefghijklmno,0,S\n",
      "R1,S,T22,abcdefghijklmn\xC3\x9C,0,S\n",
      "R1,S,T23,\"abcdefghijklmn\",0,S\n",
      ",,,,,\n",
      "S,20240105,1\n",
      "S,20240106,2\n",
      "T,20240105,1\n",
      "S,\"20240107\",1\n",
      "S,20240108,1,\n",
      "S,2024\xC3\x9C,1\n",
      "\"S,T\",20240109,1\n",
      "S,20240110,1\r\n",
      "U,20240111,3\n",
      "S , 20240112 ,1\n",
      "V,20240113,2\nV,20240114,2\nS,20240115,2\nV,20240116,1\n",
  };
  std::vector<std::string> bodies;
  for (const std::string& header : {trips_header, dates_header}) {
    std::string all = header;
    // Both headers get the whole set of lines. Lines meant for the other file then serve as
    // records with too few or too many fields, or with unreadable values.
    for (const std::string& line : lines) all += line;
    bodies.push_back(all);
    // Dropping the last byte removes the final line end, so one body tests the byte-order mark and
    // an unterminated last record together.
    bodies.push_back("\xEF\xBB\xBF" + all.substr(0, all.size() - 1));  // a byte-order mark, no last line end
    // Lines of random bytes from those the plain reading tells apart.
    std::mt19937 random(static_cast<unsigned>(header.size()));
    // The comma is listed three times among 18 pieces, so about one piece in six starts a new
    // field. The generator's seed is the length of the header, which keeps the noise the same from
    // run to run.
    const std::string pieces[] = {",",  ",",        ",",    "\"",    "a",        "b",    "1",
                                  " ",  "\t",       "\x01", "\x7F",  "\xC3\x9C", "\xC3", "\xEE\x80\x80",
                                  "\r", "20240105", "S",    "Merkez"};
    std::string noisy = header;
    for (int line = 0; line < 3000; ++line) {
      // Between 0 and 11 pieces make a line, and 0 gives a blank one. The remainder of the raw
      // engine value is used because the standard fixes that engine's output, while the results of
      // its distributions may differ between libraries.
      const int n = static_cast<int>(random() % 12);
      for (int k = 0; k < n; ++k) noisy += pieces[random() % std::size(pieces)];
      noisy += "\n";
    }
    bodies.push_back(noisy);
  }
  for (const std::string& body : bodies) {
    const std::string shown = body.substr(0, 120);
    // The position matters, not the mere presence: the dates bodies also contain a trips header as
    // one of their lines. A match at 3 is the header after the three bytes of the byte-order mark.
    const bool is_trips = body.find("route_id") == 0 || body.find("route_id") == 3;
    const std::string name = is_trips ? "trips.txt" : "calendar_dates.txt";
    // The mark is cut off for the table only, where it would become part of the first column name.
    // The archive and the memory text keep it, so both readings must step over it.
    k1::ParsedTable in_archive = table_of(name, body.substr(body.starts_with("\xEF\xBB\xBF") ? 3 : 0));
    // Copied before content is set, so in_archive has no text in memory and its run reads the
    // archive.
    k1::ParsedTable in_memory = in_archive;
    in_memory.content = std::make_shared<k1::ByteBuffer>();
    in_memory.content->append(body.data(), body.size());
    if (is_trips) {
      const k2::TripsResult expected = k2::validate_trips(in_archive, feed_of(name, body), nullptr);
      const k2::TripsResult read = k2::validate_trips(in_memory, "", nullptr);
      EXPECT_EQ(briefs(read.notices), briefs(expected.notices)) << shown;
      ASSERT_EQ(read.trips.size(), expected.trips.size()) << shown;
      for (std::size_t i = 0; i < read.trips.size(); ++i) {
        const k2::TripRecord& a = read.trips[i];
        const k2::TripRecord& b = expected.trips[i];
        EXPECT_EQ(std::tie(a.trip_id, a.line, a.route_index, a.service_index, a.headsign_index, a.direction_id),
                  std::tie(b.trip_id, b.line, b.route_index, b.service_index, b.headsign_index, b.direction_id))
            << shown << " trip " << i;
      }
      // Equal headsign indexes prove little by themselves; the interned texts must match in
      // content and order too.
      EXPECT_EQ(read.lookup.trip_headsigns, expected.lookup.trip_headsigns) << shown;
    } else {
      const k2::CalendarDatesOutput expected = k2::validate_calendar_dates(in_archive, feed_of(name, body));
      const k2::CalendarDatesOutput read = k2::validate_calendar_dates(in_memory, "");
      EXPECT_EQ(briefs(read.notices), briefs(expected.notices)) << shown;
      for (std::size_t i = 0; i < std::min(read.notices.size(), expected.notices.size()); ++i) {
        EXPECT_EQ(read.notices[i].message, expected.notices[i].message) << shown;
        EXPECT_EQ(read.notices[i].entity_id, expected.notices[i].entity_id) << shown;
      }
      EXPECT_EQ(read.index.row_count, expected.index.row_count) << shown;
      EXPECT_EQ(read.index.added_dates, expected.index.added_dates) << shown;
      EXPECT_EQ(read.index.removed_dates, expected.index.removed_dates) << shown;
      EXPECT_EQ(read.index.exception_counts, expected.index.exception_counts) << shown;
      // The index is compared besides the notices, since a row read wrongly but without a finding
      // would show up only there.
      EXPECT_EQ(read.index.service_first_lines, expected.index.service_first_lines) << shown;
    }
  }
}

// ---- calendar_dates.txt ----

TEST(CalendarDates, RowFindings) {
  struct Case {
    std::string body;
    Strings expected;
  };
  const std::string h = "service_id,date,exception_type\n";
  // Blanks around a date are trimmed before it is read. 2000 is a leap year as a multiple of 400
  // and 1900 is not, so 0229 passes in the first and fails in the second. 19991231 is a real date
  // outside the accepted years, which gives CLD_005 with the date rewritten with dashes. An absent
  // date column is reported for the record, while an absent service_id or exception_type column
  // brings no notice.
  const Case cases[] = {
      {h + "S,20240105,1\nS, 20000229 ,+1\nS,20240106,02\n", {"DQ_016 field=date observed=1 rows expected=- line=3"}},
      {h + ",20240105,1\n", {"CLD_001 field=service_id observed= expected=- line=2"}},
      {h + "S,,1\nS,20240230,1\nS,19000229,1\nS,2024-01-05,1\nS,2024+1+5,1\nS,2024010x,1\nS,202x0105,1\n",
       {"CLD_002 field=date observed= expected=YYYYMMDD line=2",
        "CLD_002 field=date observed=20240230 expected=YYYYMMDD line=3",
        "CLD_002 field=date observed=19000229 expected=YYYYMMDD line=4",
        "CLD_002 field=date observed=2024-01-05 expected=YYYYMMDD line=5",
        "CLD_002 field=date observed=2024+1+5 expected=YYYYMMDD line=6",
        "CLD_002 field=date observed=2024010x expected=YYYYMMDD line=7",
        "CLD_002 field=date observed=202x0105 expected=YYYYMMDD line=8"}},
      {h + "S,19991231,1\n", {"CLD_005 field=date observed=1999-12-31 expected=2000–2099 line=2"}},
      {h + "S,20240105,\nS,20240105,3\nS,20240105,x\nS,20240105,4294967296\n",
       {"CLD_003 field=exception_type observed= expected=1 or 2 line=2",
        "CLD_003 field=exception_type observed=3 expected=1 or 2 line=3",
        "CLD_003 field=exception_type observed=x expected=1 or 2 line=4",
        "CLD_003 field=exception_type observed=4294967296 expected=1 or 2 line=5"}},
      {"service_id,exception_type\nS,1\n", {"CLD_002 field=date observed= expected=YYYYMMDD line=2"}},
      {"date,exception_type\n20240105,1\n", {}},
      {"service_id,date\nS,20240105\n", {}},
      {h + "\nS,20240105,1\n service_id , date,exception_type\n\nS,20240106,1,9\n",
       {"ARC_034 field=- observed=- expected=- line=3",
        "ARC_012 field=- observed=4 columns (expected 3) expected=- line=4"}},
  };
  for (const Case& c : cases) EXPECT_EQ(briefs(calendar_dates(c.body).notices), c.expected) << c.body;
}

TEST(CalendarDates, NoticeTexts) {
  // The 7 was read as a number and gets the plain wording, whereas 'x' is quoted as unreadable.
  // '2024+1+5' has the right length of eight, so it gets as far as the month, where '+1' is
  // refused even though exception_type accepts a plus sign.
  const auto r = calendar_dates("service_id,date,exception_type\nS,20240230,7\n,19991231,x\nS,2024+1+5,1\n");
  Strings messages;
  for (const Notice& n : r.notices) messages.push_back(n.message);
  EXPECT_EQ(messages,
            (Strings{"'20240230' takvimde olmayan tarih.", "exception_type 1 veya 2 olmalıdır.",
                     "service_id zorunludur.", "service_id '' için tarih 1999-12-31 makul yıl aralığı dışında.",
                     "exception_type 'x' geçersiz; 1 veya 2 olmalıdır.", "'2024+1+5' geçersiz ay."}));
  ASSERT_NOTICES_UP_TO(r.notices, 4);
  EXPECT_EQ(r.notices[0].entity_id, "S");
  EXPECT_EQ(r.notices[0].entity_type, EntityType::Service);
  // A blank service_id leaves the notice without an entity id, although its message still prints
  // the empty name.
  EXPECT_EQ(r.notices[3].entity_id, std::nullopt);
}

TEST(CalendarDates, IndexByService) {
  const auto r = calendar_dates(
      "service_id,date,exception_type\n"
      "S,20240110,1\nS,20240105,1\n\nS,20240105,1\nS,19991231,1\nS,20240230,2\n S,20240101,2\n,20240101,1\nT,x,3\n");
  const k2::CalendarDatesIndex& i = r.index;
  EXPECT_EQ(i.row_count, 8u);
  // Dates are sorted and repeats are kept. 19991231 is included as well: being outside the
  // accepted years earns a notice but does not keep a real date out.
  EXPECT_EQ(i.added_dates.at("S"), (std::vector<std::uint32_t>{19991231, 20240105, 20240105, 20240110}));
  // The only removal of S has the impossible date 20240230. Its list exists but is empty, so at()
  // succeeds here, unlike for T.
  EXPECT_EQ(i.removed_dates.at("S"), std::vector<std::uint32_t>{});
  EXPECT_EQ(i.removed_dates.at(" S"), std::vector<std::uint32_t>{20240101});
  // Counts cover records whatever their date is worth: four additions and the impossible removal
  // make 5. The row without a service_id is part of row_count but has no entry of its own, which
  // leaves three services.
  EXPECT_EQ(i.exception_counts.at("S"), 5u);
  EXPECT_EQ(i.exception_counts.at("T"), 1u);
  EXPECT_EQ(i.exception_counts.size(), 3u);
  EXPECT_EQ(i.service_first_lines.at("S"), 2u);
  EXPECT_EQ(i.service_first_lines.at(" S"), 7u);
  EXPECT_EQ(i.service_first_lines.at("T"), 9u);
  EXPECT_FALSE(i.added_dates.contains("T") || i.removed_dates.contains("T"));
}

TEST(CalendarDates, ManyExceptionsOfOneService) {
  std::string body = "service_id,date,exception_type\n";
  // Thirty different dates, 20241001 to 20241030, are spread over 61 records, so the limit applies
  // to records and not to distinct days. EDGE has exactly 60 and stays within it, which pins the
  // boundary from both sides.
  for (int d = 0; d < 61; ++d) body += "BIG,2024" + std::to_string(1001 + d % 30) + ",1\n";
  for (int d = 0; d < 60; ++d) body += "EDGE,20240101,2\n";
  const auto r = calendar_dates(body);
  EXPECT_EQ(briefs(r.notices), Strings{"CLD_006 field=service_id observed=61 expected=≤ 60 line=-"});
  ASSERT_NOTICES_UP_TO(r.notices, 1);
  EXPECT_EQ(r.notices[0].message, "'BIG' servisinin 61 istisna günü var; bu çok fazla olabilir.");
}
