#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/worker_pool.hpp"
#include "k1_parse/k1.hpp"
#include "k1_parse/streamed_text.hpp"
#include "zip_builder.hpp"

// Archive specs list only the fields a case changes.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

using namespace quellard;
using namespace quellard::k1;
using quellard::testing::build_zip;
using quellard::testing::ZipSpec;

namespace {

const std::vector<std::pair<std::string, std::string>> kMinimal = {
    {"agency.txt", "agency_name,agency_url,agency_timezone\nKent,https://a.example.org,Europe/Istanbul\n"},
    {"stops.txt", "stop_id,stop_name\nS1,Merkez\n"},
    {"routes.txt", "route_id,route_type\nR1,3\n"},
    {"trips.txt", "route_id,service_id,trip_id\nR1,WD,T1\n"},
    {"stop_times.txt", "trip_id,stop_id,stop_sequence\nT1,S1,1\n"},
    {"calendar.txt",
     "service_id,monday,tuesday,wednesday,thursday,friday,saturday,sunday,start_date,end_date\n"
     "WD,1,1,1,1,1,0,0,20260101,20271231\n"},
};

// The minimal feed with `files` replacing or joining its files; a file given as a spec keeps its method.
std::string feed_with(const std::vector<ZipSpec>& files) {
  std::vector<ZipSpec> specs;
  for (const auto& [name, data] : kMinimal) {
    bool replaced = false;
    for (const ZipSpec& f : files) replaced = replaced || f.name == name;
    if (!replaced) specs.push_back({name, data, 8});
  }
  specs.insert(specs.end(), files.begin(), files.end());
  return build_zip(specs);
}

// K1's output borrows the feed, from which stop_times.txt may still be inflating: the feeds stay for the process.
K1Output parse_ok(std::string feed, std::uint32_t max_file_rows = 1000000) {
  static std::deque<std::string> kept;
  auto result = k1_parse(kept.emplace_back(std::move(feed)), max_file_rows);
  if (auto* fatal = std::get_if<FatalError>(&result)) ADD_FAILURE() << fatal->message;
  return std::get<K1Output>(std::move(result));
}

K1Output parse_files(const std::vector<ZipSpec>& files) { return parse_ok(feed_with(files)); }

std::string brief(const Notice& n) {
  return fmt::format("{}@{} [{}] {}", n.rule_id, n.line ? std::to_string(*n.line) : "-", n.field.value_or("-"),
                     n.observed_value.value_or("-"));
}

// The findings about `file` in the order they were made; the size and optional-file notes left out.
std::vector<std::string> findings_of(const K1Output& out, std::string_view file) {
  std::vector<std::string> found;
  for (const Notice& n : out.notices) {
    if (n.file == file && n.rule_id != "ARC_011" && n.rule_id != "ARC_006") found.push_back(brief(n));
  }
  return found;
}

const Notice* find_notice(const K1Output& out, std::string_view rule, std::string_view file) {
  for (const Notice& n : out.notices) {
    if (n.rule_id == rule && n.file == file) return &n;
  }
  return nullptr;
}

using Texts = std::vector<std::string>;

}  // namespace

TEST(K1Tables, HeaderFindings) {
  struct Case {
    const char* file;
    const char* text;
    Texts found;
  };
  const Case cases[] = {
      {"stops.txt", "stop_id, stop_name\nS1,Merkez\n", {"ARC_014@1 [ stop_name] \" stop_name\""}},
      {"stops.txt",
       "stop_id,\tstop_name\xC2\xA0\nS1,Merkez\n",
       {"ARC_014@1 [\tstop_name\xC2\xA0] \"\\tstop_name\\u{a0}\""}},
      {"levels.txt",
       "a,,b,\n1,2,3,4\n",
       {"ARC_019@1 [-] (boş)", "ARC_015@1 [] ", "ARC_017@1 [a] a", "ARC_017@1 [] ", "ARC_017@1 [b] b",
        "ARC_025@1 [level_id] ", "ARC_025@1 [level_index] "}},
      {"stops.txt",
       "stop_id,jp_stop_kana,foo,stop_id\nS1,k,f,S1\n",
       {"ARC_015@1 [stop_id] stop_id", "ARC_017@1 [foo] foo"}},
      {"stop_times.txt", "trip_id,stop_sequence,location_group_id\nT1,1,G1\n", {}},
      {"stop_times.txt", "trip_id,stop_sequence\nT1,1\n", {"ARC_025@1 [stop_id] "}},
      {"stop_times.txt", "trip_id,stop_sequence,location_id\nT1,1,L1\n", {}},
      {"routes.txt", "route_id,route_short_name\nR1,1\n", {"ARC_025@1 [route_type] "}},
      {"agency_jp.txt", "agency_id,custom\nA1,x\n", {"ARC_017@1 [custom] custom"}},
  };
  for (const Case& c : cases) {
    const K1Output out = parse_files({{c.file, c.text, 8}});
    EXPECT_EQ(findings_of(out, c.file), c.found) << c.text;
  }
  const K1Output out = parse_files({{"stops.txt", " stop_id ,stop_name\nS1,Merkez\n", 8}});
  EXPECT_EQ(out.tables.at("stops.txt").headers, (Texts{"stop_id", "stop_name"}));
  const Notice* n = find_notice(out, "ARC_014", "stops.txt");
  ASSERT_TRUE(n);
  EXPECT_EQ(n->message, "'stops.txt' başlığında ' stop_id ' sütununda gereksiz boşluk var.");
  EXPECT_EQ(n->entity_type, EntityType::File);
  EXPECT_EQ(n->entity_id, "stops.txt");
}

TEST(K1Tables, RowFindingsAndKeptRows) {
  const std::string text =
      "level_id,level_index,level_name,extra_col\n"     // line 1
      "L1,1,Zemin,x\n"                                  // 2
      ",,,\n"                                           // 3: blank, dropped
      "\n"                                              // no record, no number
      "L2,2\n"                                          // 4: fewer fields, kept
      " level_id , level_index,level_name,extra_col\n"  // 5: the header again, dropped
      "L3,3,Üst,x,y\n"                                  // 6: more fields, kept
      " , \n";                                          // 7: fewer fields and blank
  const K1Output out = parse_files({{"levels.txt", text, 8}});
  EXPECT_EQ(findings_of(out, "levels.txt"),
            (Texts{"ARC_017@1 [extra_col] extra_col", "ARC_018@3 [-] -", "ARC_012@4 [-] 2 columns (expected 4)",
                   "ARC_034@5 [-] -", "ARC_012@6 [-] 5 columns (expected 4)", "ARC_012@7 [-] 2 columns (expected 4)",
                   "ARC_018@7 [-] -"}));
  std::vector<Severity> severities;
  for (const Notice& n : out.notices) {
    if (n.rule_id == "ARC_012") severities.push_back(n.severity);
  }
  EXPECT_EQ(severities, (std::vector<Severity>{Severity::Info, Severity::Critical, Severity::Info}));
  const ParsedTable& table = out.tables.at("levels.txt");
  EXPECT_EQ(table.rows, (std::vector<CsvRow>{{"L1", "1", "Zemin", "x"}, {"L2", "2"}, {"L3", "3", "Üst", "x", "y"}}));
  EXPECT_EQ(table.byte_size, text.size());
  EXPECT_FALSE(table.entry_name);
  // Later stages report the kept rows by their lines in the file.
  EXPECT_EQ(table.row_lines, (std::vector<std::uint64_t>{2, 4, 6}));
  EXPECT_EQ(table.line_of(2), 6u);

  const Notice* blank = find_notice(out, "ARC_018", "levels.txt");
  ASSERT_TRUE(blank);
  EXPECT_EQ(blank->message, "'levels.txt' 3. satırı tamamen boş.");
  const Notice* repeated = find_notice(out, "ARC_034", "levels.txt");
  ASSERT_TRUE(repeated);
  EXPECT_EQ(repeated->message, "'levels.txt' 5. satırı başlık satırının tekrarı — veri olarak okunuyor.");
}

TEST(K1Tables, PaddedValueWhoseRowIsDroppedIsNotCounted) {
  // The repeated header at line 3 is padded but dropped before the tally sees it.
  const K1Output out = parse_files({{"levels.txt", "level_id,level_index\n L1,1\n level_id,level_index\n", 8}});
  EXPECT_EQ(findings_of(out, "levels.txt"), (Texts{"ARC_034@3 [-] -", "DQ_016@2 [level_id] 1 rows"}));
  EXPECT_EQ(out.tables.at("levels.txt").line_of(0), 2u);
}

TEST(K1Tables, TextContentIsReportedOncePerFile) {
  const std::string text =
      "stop_id,stop_name,stop_desc,tts_stop_name\n"
      "S1,Merkez,ok,ok\n"                        // 2
      "S2,Liman\tBatı,x\x07y,\n"                 // 3: a tab and a bell
      "S3,\"Çok\nsatırlı\",a\x01,\n"             // 4: a line break and another control, both already reported
      "S4,Caf&eacute;,<b>x</b>,<i>spoken</i>\n"  // 5
      "S5,\"a \"\"b\"\"\",c\"d,\n";              // 6: a stray quotation mark in an unquoted field
  const K1Output out = parse_files({{"stops.txt", text, 8}});
  EXPECT_EQ(findings_of(out, "stops.txt"),
            (Texts{"ARC_021@3 [-] U+0007", "ARC_030@3 [-] U+0009", "ARC_032@5 [stop_desc, stop_name] &eacute;",
                   "ARC_033@6 [-] 1 rows · tırnaksız alan tırnak işareti içeriyor"}));
  const Notice* markup = find_notice(out, "ARC_032", "stops.txt");
  ASSERT_TRUE(markup);
  EXPECT_EQ(markup->message,
            "'stops.txt' dosyasında 1 satırda HTML işareti var (ör. '&eacute;'); etkilenen sütunlar: stop_desc, "
            "stop_name.");
  EXPECT_EQ(out.tables.at("stops.txt").rows.size(), 5u);
  EXPECT_TRUE(out.tables.at("stops.txt").row_lines.empty());  // nothing dropped: row i is line i + 2
  EXPECT_EQ(out.tables.at("stops.txt").line_of(4), 6u);
}

TEST(K1Tables, LargeFilesCheckedInPiecesReportAsOnePass) {
  // Rows far enough apart to fall into different pieces.
  std::string text = "stop_id,stop_name,stop_desc\n";
  std::map<std::uint64_t, std::string> planted = {
      {3, "S,only two"},                      // fewer fields
      {2500, "stop_id,stop_name,stop_desc"},  // the header again
      {6000, "S, Padded,a\x07"},              // the first padded name and the first control character
      {9000, "S,Name,\tdesc <b>x</b> "},      // a tab, markup and a padded description
      {12000, "S,Other ,<i>y</i>"},           // a later padded name and markup: the first samples stay
      {15000, ",,"},                          // blank: dropped
      {17000, "S,x\x01,d"},                   // a later control character: not reported again
  };
  constexpr std::uint64_t kLastLine = 20001;
  for (std::uint64_t line = 2; line <= kLastLine; ++line) {
    auto p = planted.find(line);
    // Rows long enough that the text is read in pieces cut at line ends, at one worker too.
    text += p != planted.end() ? p->second : fmt::format("S{},Name {},a description as long as a real one", line, line);
    text += '\n';
  }
  const std::string feed = feed_with({{"stops.txt", text, 8}});
  const auto described = [](const K1Output& out) {
    std::vector<std::string> all;
    for (const Notice& n : out.notices) {
      if (n.file != "stops.txt") continue;
      std::string details;
      if (n.details) {
        for (const auto& [k, v] : *n.details) details += fmt::format("{}={};", k, v);
      }
      all.push_back(fmt::format("{} {} {} {}", n.id, brief(n), n.message, details));
    }
    return all;
  };
  const std::size_t workers = pool_worker_count();
  set_pool_worker_count(1);
  const K1Output one = parse_ok(feed);
  set_pool_worker_count(4);
  const K1Output four = parse_ok(feed);
  set_pool_worker_count(workers);
  EXPECT_EQ(findings_of(four, "stops.txt"),
            (Texts{"ARC_012@3 [-] 2 columns (expected 3)", "ARC_034@2500 [-] -", "ARC_021@6000 [-] U+0007",
                   "ARC_030@9000 [-] U+0009", "ARC_018@15000 [-] -", "DQ_016@6000 [stop_desc, stop_name] 3 rows",
                   "ARC_032@9000 [stop_desc] <b>"}));
  EXPECT_EQ(described(four), described(one));
  const Notice* padded = find_notice(four, "DQ_016", "stops.txt");
  ASSERT_TRUE(padded && padded->details);
  EXPECT_EQ(padded->details->at("raw_samples"), "stop_desc=\"\\tdesc <b>x</b> \"; stop_name=\" Padded\"");
  EXPECT_EQ(find_notice(four, "ARC_032", "stops.txt")->message, find_notice(one, "ARC_032", "stops.txt")->message);
  const ParsedTable& a = one.tables.at("stops.txt");
  const ParsedTable& b = four.tables.at("stops.txt");
  EXPECT_EQ(b.rows.size(), kLastLine - 3);  // less the repeated header and the blank row
  EXPECT_EQ(b.rows, a.rows);
  EXPECT_EQ(b.row_lines, a.row_lines);
  const auto cells = [](const TableRow& row) { return std::vector<std::string>(row.begin(), row.end()); };
  EXPECT_EQ(cells(b.rows[0]), (std::vector<std::string>{"S2", "Name 2", "a description as long as a real one"}));
  EXPECT_EQ(cells(b.rows[1]), (std::vector<std::string>{"S", "only two"}));
  EXPECT_EQ(cells(b.rows[2498]),
            (std::vector<std::string>{"S2501", "Name 2501", "a description as long as a real one"}));
  EXPECT_EQ(cells(b.rows[b.rows.size() - 1]),
            (std::vector<std::string>{"S20001", "Name 20001", "a description as long as a real one"}));
  EXPECT_EQ(b.line_of(2497), 2499u);
  EXPECT_EQ(b.line_of(2498), 2501u);
  EXPECT_EQ(b.line_of(b.rows.size() - 1), kLastLine);
}

TEST(K1Tables, LargeFilesReadWhileTheyInflateReportAsAWholeRead) {
  // A deflated file of a MiB or more is read in pieces as it inflates; the same text stored is read
  // whole once it is out. Each text is long enough to span many pieces.
  const auto rows = [](std::size_t from, std::size_t to, const std::function<std::string(std::size_t)>& row) {
    std::string out;
    for (std::size_t i = from; i < to; ++i) out += row(i) + "\n";
    return out;
  };
  const std::string header = "stop_id,stop_name,stop_desc\n";
  const auto usual = [](std::size_t i) { return fmt::format("S{},Name {},a description as long as a real one", i, i); };
  struct Case {
    std::string what, text;
  };
  const std::vector<Case> cases = {
      {"findings in late pieces", header + rows(0, 12000, usual) + "S, Padded,a\x07\n,,\nS,only two\n" +
                                      rows(12000, 24000, usual) +
                                      "stop_id,stop_name,stop_desc\nS,Name,\tdesc <b>x</b> \n"},
      // Short rows after long ones: more rows than the first piece's share leaves room for.
      {"rows denser than at the start",
       header + rows(0, 3000, [](std::size_t i) { return fmt::format("S{},{},d", i, std::string(300, 'n')); }) +
           rows(0, 150000, [](std::size_t i) { return i % 5000 == 0 ? std::string(",,") : std::string("a,,"); })},
      {"a byte-order mark, a header past the first piece and no last line end",
       "\xEF\xBB\xBF"
       "stop_id,stop_name," +
           std::string(300000, 'h') + "\n" + rows(0, 16000, usual) + "S,end,x"},
      {"a quoted field late", header + rows(0, 21000, usual) + "S,\"quoted, name\",d\n" + rows(21000, 21100, usual)},
      {"a CR late", header + rows(0, 21000, usual) + "S,N,d\r\n" + rows(21000, 21100, usual)},
      {"invalid UTF-8 late", header + rows(0, 21000, usual) + "S,M\xFC,d\n" + rows(21000, 21100, usual)},
  };
  const auto described = [](const K1Output& out) {
    std::vector<std::string> all;
    for (const Notice& n : out.notices) {
      if (n.file == "stops.txt") all.push_back(fmt::format("{} {} {}", n.id, brief(n), n.message));
    }
    if (auto t = out.tables.find("stops.txt"); t != out.tables.end()) {
      all.push_back(fmt::format("{} rows, {} lines", t->second.rows.size(), t->second.row_lines.size()));
    }
    return all;
  };
  const std::size_t workers = pool_worker_count();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_GT(c.text.size(), std::size_t{1} << 20);
    for (std::size_t pool : {std::size_t{1}, std::size_t{4}}) {
      set_pool_worker_count(pool);
      const K1Output stored = parse_files({{"stops.txt", c.text, 0}});
      const K1Output deflated = parse_files({{"stops.txt", c.text, 8}});
      EXPECT_EQ(described(deflated), described(stored));
      if (auto t = stored.tables.find("stops.txt"); t != stored.tables.end()) {
        const ParsedTable& read = deflated.tables.at("stops.txt");
        EXPECT_EQ(read.headers, t->second.headers);
        EXPECT_EQ(read.rows, t->second.rows);
        EXPECT_EQ(read.row_lines, t->second.row_lines);
      }
    }
  }
  set_pool_worker_count(workers);

  // A damaged entry fails as a piecewise read of it does, whatever was read of it before.
  ZipSpec damaged{"stops.txt", cases[0].text, 8};
  damaged.crc_override = 7;
  ZipSpec damaged_stored = damaged;
  damaged_stored.method = 0;
  static std::deque<std::string> kept;
  const auto fatal = [&](const ZipSpec& spec) {
    auto result = k1_parse(kept.emplace_back(feed_with({spec})), 1000000);
    auto* error = std::get_if<FatalError>(&result);
    return error ? error->params : std::map<std::string, std::string>{};
  };
  EXPECT_NE(fatal(damaged)["detail"].find("CRC-32 mismatch"), std::string::npos);
  EXPECT_EQ(fatal(damaged), fatal(damaged_stored));
}

TEST(K1Tables, TableRowsKeepTheirCellsThroughGrowthJoinCopyAndResize) {
  // Enough rows and long enough cells that each array grows past its first room several times.
  std::vector<CsvRow> plain;
  for (int i = 0; i < 3000; ++i) plain.push_back({fmt::format("id{}", i), std::string(i % 37, 'x'), ""});
  const TableRows whole(plain);
  EXPECT_EQ(whole, plain);
  const std::vector<TableRows> parts = {std::vector<CsvRow>(plain.begin(), plain.begin() + 1000), TableRows(),
                                        std::vector<CsvRow>(plain.begin() + 1000, plain.end())};
  EXPECT_EQ(TableRows::joined(parts), whole);
  TableRows copy = whole;
  EXPECT_EQ(copy, plain);
  copy.resize(2);
  EXPECT_EQ(copy, (std::vector<CsvRow>{plain[0], plain[1]}));
  copy.resize(4);
  EXPECT_EQ(copy, (std::vector<CsvRow>{plain[0], plain[1], {}, {}}));
  copy.emplace_back(plain[5].begin(), plain[5].end());
  EXPECT_EQ(copy[4][1], plain[5][1]);
  EXPECT_EQ(whole, plain);  // the copy shares nothing with what it was made from
}

TEST(K1Tables, CellBytesAreCopiedWholeAndNothingAroundThem) {
  for (std::size_t n = 0; n <= 40; ++n) {
    std::string from(n, ' ');
    for (std::size_t i = 0; i < n; ++i) from[i] = static_cast<char>('a' + i % 26);
    std::string to(n + 16, '#');
    k1::copy_cell_bytes(to.data() + 8, from.data(), n);
    EXPECT_EQ(to, std::string(8, '#') + from + std::string(8, '#')) << n;
  }
  // A table written side by side holds each row's cells as they were given, of every length.
  std::vector<CsvRow> rows;
  for (std::size_t i = 0; i < 40; ++i) rows.push_back({std::string(i, 'x'), "", std::string(40 - i, 'y')});
  std::size_t cells = 0, bytes = 0;
  for (const CsvRow& row : rows) {
    cells += row.size();
    for (const std::string& cell : row) bytes += cell.size();
  }
  TableRows table = TableRows::with_room(rows.size(), cells, bytes);
  TableRows::Writer writer(table, 0, 0, 0);
  for (const CsvRow& row : rows) writer.add_row(row.begin(), row.end());
  EXPECT_EQ(table, rows);
}

TEST(K1Tables, EmptyFilesAndTheCalendarPair) {
  struct Case {
    std::vector<ZipSpec> files;
    std::string file;
    Texts found;
    bool stored;
  };
  const Case cases[] = {
      {{{"frequencies.txt", "trip_id,start_time,end_time,headway_secs\n", 8}},
       "frequencies.txt",
       {"ARC_009@- [-] -"},
       true},
      {{{"frequencies.txt", "", 8}}, "frequencies.txt", {"ARC_009@- [-] -"}, false},
      {{{"frequencies.txt", "\n\n\"\"\n", 8}}, "frequencies.txt", {"ARC_009@- [-] -"}, false},
      // An empty calendar.txt is fine beside a calendar_dates.txt with data, and the other way round.
      {{{"calendar.txt", "", 8}, {"calendar_dates.txt", "service_id,date,exception_type\nWD,20260101,1\n", 8}},
       "calendar.txt",
       {},
       false},
      {{{"calendar_dates.txt", "service_id,date,exception_type\n", 8}}, "calendar_dates.txt", {}, true},
      {{{"calendar.txt", "", 8}, {"calendar_dates.txt", "service_id,date,exception_type\n", 8}},
       "calendar_dates.txt",
       {"ARC_009@- [-] -"},
       true},
      // The pair is judged by declared sizes: a header-only calendar.txt covers for calendar_dates.txt.
      {{{"calendar.txt", "service_id\n", 8}, {"calendar_dates.txt", "service_id,date,exception_type\n", 8}},
       "calendar_dates.txt",
       {},
       true},
      // A required file gets its finding after the scan.
      {{{"agency.txt", "agency_name,agency_url,agency_timezone\n", 8}},
       "agency.txt",
       {"ARC_035@- [-] agency.txt"},
       true},
  };
  for (const Case& c : cases) {
    const K1Output out = parse_files(c.files);
    EXPECT_EQ(findings_of(out, c.file), c.found) << c.file << " " << c.files[0].data;
    EXPECT_EQ(out.tables.contains(c.file), c.stored) << c.file << " " << c.files[0].data;
  }
  const K1Output header_only = parse_files({{"frequencies.txt", "trip_id,start_time,end_time,headway_secs\n", 8}});
  EXPECT_EQ(find_notice(header_only, "ARC_009", "frequencies.txt")->message,
            "'frequencies.txt' dosyasında başlık satırı var ama veri satırı yok.");
  EXPECT_TRUE(header_only.tables.at("frequencies.txt").rows.empty());
  const K1Output zero = parse_files({{"frequencies.txt", "", 8}});
  EXPECT_EQ(find_notice(zero, "ARC_009", "frequencies.txt")->message,
            "'frequencies.txt' dosyası boş veya yalnızca başlık satırı içeriyor.");
}

TEST(K1Tables, RowLimitReportsAndKeepsEveryRow) {
  const std::string feed = feed_with({{"levels.txt", "level_id,level_index\nA,1\nB,2\nC,3\n", 8}});
  const K1Output at_limit = parse_ok(feed, 3);
  EXPECT_EQ(findings_of(at_limit, "levels.txt"), Texts{});
  const K1Output over = parse_ok(feed, 2);
  EXPECT_EQ(findings_of(over, "levels.txt"), (Texts{"ARC_022@- [-] 3"}));
  EXPECT_EQ(find_notice(over, "ARC_022", "levels.txt")->message,
            "'levels.txt' dosyasında en az 3 satır var; 2 satır sınırını aşıyor.");
  EXPECT_EQ(over.tables.at("levels.txt").rows.size(), 3u);
}

TEST(K1Tables, UnclosedQuoteLeavesTheFileOut) {
  const K1Output out = parse_files({{"levels.txt", "level_id,level_index\nA,\"1\n", 8}});
  EXPECT_EQ(findings_of(out, "levels.txt"), (Texts{"ARC_013@- [-] Kapanmamış tırnak işareti (unclosed quote)"}));
  EXPECT_FALSE(out.tables.contains("levels.txt"));
  EXPECT_EQ(out.partial.unavailable_files, (Texts{"levels.txt"}));
}

TEST(K1Files, ReadingNotesComeFirstInTheirOrder) {
  const std::string text = "\xEF\xBB\xBFlevel_id,level_index\r\nL1,1\rL2,2\n";
  const K1Output out = parse_files({{"levels.txt", text, 8}});
  std::vector<std::string> found;
  for (const Notice& n : out.notices) {
    if (n.file == "levels.txt") found.push_back(brief(n));
  }
  EXPECT_EQ(found, (Texts{"ARC_026@- [-] CR not followed by LF", fmt::format("ARC_011@- [-] {} bytes", text.size()),
                          "ARC_006@- [-] -", "ARC_010@- [-] UTF-8 BOM (EF BB BF)"}));
  const ParsedTable& table = out.tables.at("levels.txt");
  EXPECT_EQ(table.headers, (Texts{"level_id", "level_index"}));
  EXPECT_EQ(table.byte_size, text.size() - 3);
  EXPECT_EQ(find_notice(out, "ARC_011", "levels.txt")->message,
            fmt::format("'levels.txt' boyutu: {} bayt.", text.size()));
  EXPECT_EQ(find_notice(out, "ARC_006", "levels.txt")->message, "İsteğe bağlı dosya mevcut: 'levels.txt'.");
  // Required files are not optional.
  EXPECT_EQ(find_notice(out, "ARC_006", "agency.txt"), nullptr);
}

TEST(K1Files, LineEnds) {
  struct Case {
    std::string text;
    bool lone;
  };
  const Case cases[] = {
      {"level_id,level_index\r\nL1,1\r\n", false},
      {"level_id,level_index\nL1,1\n", false},
      {"level_id,level_index\nL1,1\r", true},  // a CR as the last byte
      {"level_id,level_index\rL1,1\n", true},
  };
  for (const Case& c : cases) {
    const K1Output out = parse_files({{"levels.txt", c.text, 8}});
    EXPECT_EQ(find_notice(out, "ARC_026", "levels.txt") != nullptr, c.lone) << c.text;
  }
  // Pieces of an entry are 64 KiB: a CR LF across two pieces is one line end, a CR before another byte is not.
  for (const char next : {'\n', 'x'}) {
    std::string text = "a,b\n" + std::string(65536 - 5, 'x') + '\r' + next + "1,2\n";
    ASSERT_EQ(text[65535], '\r');
    for (const char* name : {"notes.txt", "stop_times.txt", "levels.txt"}) {
      const K1Output out = parse_files({{name, text, 0}});
      EXPECT_EQ(find_notice(out, "ARC_026", name) != nullptr, next != '\n') << name;
    }
  }
}

TEST(K1Files, LineEndsOfStopTimesAreSettledInTheirPlace) {
  // A lone CR far past the header: K1 goes on without it, and settling raises its finding where K1 would have, the
  // findings after it numbered on.
  std::string rows = "trip_id,stop_id,stop_sequence\n";
  while (rows.size() < (300u << 10)) rows += "T1,S1,1\n";
  rows += "T1,S1,2\rT1,S1,3\n";
  static std::deque<std::string> kept;
  const std::string& feed = kept.emplace_back(feed_with({{"stop_times.txt", rows, 8}, {"notes.txt", "a,b\n1,2\n", 8}}));
  for (const bool clean : {false, true}) {
    auto result = k1_parse_unsettled(clean ? kept.emplace_back(feed_with({{"notes.txt", "a,b\n1,2\n", 8}})) : feed,
                                     1000000);
    K1Output& out = std::get<K1Output>(result);
    ASSERT_TRUE(out.pending_line_ends);
    EXPECT_EQ(find_notice(out, "ARC_026", "stop_times.txt"), nullptr);
    const std::size_t before = out.notices.size();
    settle_k1_findings(out);
    EXPECT_FALSE(out.pending_line_ends);
    ASSERT_EQ(out.notices.size(), before + (clean ? 0 : 1));
    for (std::size_t i = 0; i < out.notices.size(); ++i) {
      EXPECT_EQ(out.notices[i].id, fmt::format("k1/{}#{}", out.notices[i].rule_id, i + 1));
    }
    if (clean) continue;
    const auto lone = std::find_if(out.notices.begin(), out.notices.end(),
                                   [](const Notice& n) { return n.rule_id == "ARC_026"; });
    ASSERT_NE(lone, out.notices.end());
    EXPECT_EQ(brief(*lone), "ARC_026@- [-] CR not followed by LF");
    EXPECT_EQ(lone->file, "stop_times.txt");
    EXPECT_EQ(std::next(lone)->rule_id, "ARC_011");
    EXPECT_EQ(std::next(lone)->file, "stop_times.txt");
    EXPECT_EQ(out.notices.back().file, "notes.txt");
  }
}

TEST(K1Files, Encoding) {
  const std::string latin1 = "level_id,level_index,level_name\nL1,1,Zemin kat\xFC\n";
  // Two entries of one name: only the last is read, so its findings come once.
  const K1Output optional = parse_files({{"levels.txt", latin1, 8}, {"levels.txt", latin1, 8}});
  EXPECT_EQ(findings_of(optional, "levels.txt"), (Texts{"ARC_002@- [-] -", "ARC_003@- [-] -"}));
  EXPECT_EQ(optional.partial.unavailable_files, (Texts{"levels.txt"}));
  EXPECT_FALSE(optional.tables.contains("levels.txt"));
  EXPECT_EQ(find_notice(optional, "ARC_002", "levels.txt")->message, "'levels.txt' UTF-8 kodlamasıyla okunamıyor.");
  EXPECT_EQ(find_notice(optional, "ARC_003", "levels.txt")->message,
            "'levels.txt' UTF-8 dışı olduğu için dosya atlandı.");

  const K1Output required = parse_files({{"stops.txt", "stop_id,stop_name\nS1,M\xFC\n", 8}});
  EXPECT_EQ(findings_of(required, "stops.txt"), (Texts{"ARC_002@- [-] -"}));
  EXPECT_EQ(required.partial.unavailable_files, (Texts{"stops.txt"}));
  EXPECT_TRUE(required.present_files.contains("stops.txt"));
}

TEST(K1Files, StreamedFilesAreReadOnlyAtTheirStart) {
  // The 8 KiB prefix ends inside a two-byte character: not an encoding error.
  std::string trips = "route_id,service_id,trip_id,trip_headsign\n";
  while (trips.size() < 8191) trips += "R1,WD,T,x\n";
  trips.resize(8191);
  trips += "\xC3\xA9\n";
  trips += "R1,WD,T9,\xFF\n";  // past the prefix: left to the streaming reader
  const K1Output out = parse_files({{"trips.txt", trips, 8}, {"trips.txt", trips, 0}});
  EXPECT_EQ(findings_of(out, "trips.txt"), Texts{});
  const ParsedTable& table = out.tables.at("trips.txt");
  EXPECT_EQ(table.headers, (Texts{"route_id", "service_id", "trip_id", "trip_headsign"}));
  EXPECT_TRUE(table.rows.empty());
  EXPECT_EQ(table.byte_size, trips.size());

  // A small streamed file that really ends inside a character is broken, not cut.
  const K1Output broken = parse_files({{"trips.txt", "route_id,service_id,trip_id\nR1,WD,T\xC3", 8}});
  EXPECT_EQ(findings_of(broken, "trips.txt"), (Texts{"ARC_002@- [-] -"}));
}

TEST(K1Files, StreamedPrefixScanStopsPast16MiB) {
  // Stored, so that the ratio test stays quiet; the only lone CR lies past the scan.
  std::string big = "trip_id,arrival_time,departure_time,stop_id,stop_sequence\n";
  const std::string row = "T1,08:00:00,08:00:00,S1,1\n";
  while (big.size() < (20u << 20)) big += row;
  big += "T1,08:00:00,08:00:00,S1,2\r";
  big += row;
  const K1Output out = parse_files({{"stop_times.txt", big, 0}});
  EXPECT_EQ(findings_of(out, "stop_times.txt"), Texts{});
  EXPECT_EQ(find_notice(out, "ARC_011", "stop_times.txt")->observed_value, fmt::format("{} bytes", big.size()));
  EXPECT_TRUE(out.tables.at("stop_times.txt").rows.empty());

  // The same bytes deflated far beyond 100:1 trip the ratio test during the scan.
  const std::string zeros(20u << 20, '0');
  auto result = k1_parse(feed_with({{"stop_times.txt", zeros, 8}}), 1000000);
  ASSERT_TRUE(std::holds_alternative<FatalError>(result));
  const FatalError& fatal = std::get<FatalError>(result);
  EXPECT_EQ(fatal.code, FatalCode::DecompressionLimit);
  EXPECT_EQ(fatal.params.at("variant"), "ratio");
  EXPECT_EQ(fatal.params.at("file"), "stop_times.txt");
  EXPECT_GT(std::stoull(fatal.params.at("decompressed")), 16777216u);
  EXPECT_LE(std::stoull(fatal.params.at("decompressed")), 16777216u + 65536u);
}

TEST(K1Files, CalendarDatesEmptinessLooksAtItsStart) {
  const K1Output empty = parse_files(
      {{"calendar.txt", "", 8}, {"calendar_dates.txt", "service_id,date,exception_type\n \n\n", 8}});
  EXPECT_EQ(findings_of(empty, "calendar_dates.txt"), (Texts{"ARC_009@- [-] -"}));
  const K1Output data = parse_files({{"calendar_dates.txt", "service_id,date,exception_type\nWD,20260101,1\n", 8}});
  EXPECT_EQ(findings_of(data, "calendar_dates.txt"), Texts{});
  EXPECT_TRUE(data.tables.at("calendar_dates.txt").rows.empty());
}

TEST(K1Files, UnknownFilesGiveTheirColumns) {
  struct Case {
    std::string text;
    std::optional<Texts> columns;
  };
  const std::string long_tail(3 * 65536, 'z');
  const Case cases[] = {
      {"a, b\n1,2\n", Texts{"a", "b"}},
      {"\xEF\xBB\xBF"
       "a,b\n",
       Texts{"a", "b"}},
      {"\"multi\nline\",x\n1,2\n3,4\n", Texts{"multi"}},            // read only to the first line end
      {"a,b\n\"1\n" + long_tail + "\",2\n3,4\n", Texts{"a", "b"}},  // the second record spans many pieces
      {"a,b\n1,\"2\n", Texts{"a", "b"}},                            // nothing after the header is read
      {"a,\"b", std::nullopt},                                      // the file ends inside the header
      {"a," + std::string(9000, 'b') + "\n", Texts{"a", std::string(8190, 'b')}},  // the header stops at 8 KiB
      {"a,b\n1,2\n" + long_tail + "\xFF\n", std::nullopt},                         // not UTF-8, far past the header
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    const K1Output out = parse_files({{"notes.txt", c.text, 0}});
    const auto it = out.row_columns.find("notes.txt");
    EXPECT_EQ(it == out.row_columns.end() ? std::nullopt : std::optional<Texts>(it->second), c.columns)
        << c.text.substr(0, 20);
    EXPECT_FALSE(out.tables.contains("notes.txt"));
    EXPECT_EQ(findings_of(out, "notes.txt"), (Texts{"ARC_007@- [-] notes.txt"}));
    EXPECT_EQ(find_notice(out, "ARC_011", "notes.txt")->observed_value, fmt::format("{} bytes", c.text.size()));
  }
}

TEST(K1Files, FilesUnderTheRootFolderKeepTheirEntryName) {
  std::vector<ZipSpec> specs;
  for (const auto& [name, data] : kMinimal) specs.push_back({"gtfs/" + name, data, 8});
  const K1Output out = parse_ok(build_zip(specs));
  EXPECT_EQ(out.tables.at("stops.txt").entry_name, "gtfs/stops.txt");
  EXPECT_EQ(out.tables.at("trips.txt").entry_name, "gtfs/trips.txt");
  EXPECT_EQ(out.tables.at("trips.txt").byte_size, kMinimal[3].second.size());
}

TEST(K1Files, DeclaredSizesPast4GiBAreKeptWhole) {
  // stop_times.txt holds 17 MiB but declares 5 GiB: the size is read whole, and the lie ends the run.
  std::string rows = "trip_id,stop_id,stop_sequence\n";
  while (rows.size() < (17u << 20)) rows += "T1,S1,1\n";
  std::vector<ZipSpec> specs;
  for (const auto& [name, data] : kMinimal) specs.push_back({name, name == "stop_times.txt" ? rows : data, 0});
  quellard::testing::ZipLayout layout;
  std::string feed = build_zip(specs, &layout, /*zip64=*/true);
  const std::size_t at = layout.central_offsets[4] + 46 + std::string("stop_times.txt").size() + 4;
  const std::uint64_t declared = 5ull << 30;
  for (int i = 0; i < 8; ++i) feed[at + i] = static_cast<char>((declared >> (8 * i)) & 0xFF);

  auto result = k1_parse(feed, 1000000);
  // stop_times.txt's read fails at its end: in K1 when the read is over by the time K1 looks at its start, else
  // when its reader in K2 asks, which ends the run there.
  std::optional<FatalError> failed;
  if (auto* early = std::get_if<FatalError>(&result)) {
    failed = *early;
  } else {
    const ParsedTable& table = std::get<K1Output>(result).tables.at("stop_times.txt");
    ASSERT_TRUE(table.stream);
    failed = table.stream->fatal();
  }
  ASSERT_TRUE(failed);
  const FatalError& fatal = *failed;
  EXPECT_EQ(fatal.code, FatalCode::ZipUnreadable);
  EXPECT_EQ(fatal.params.at("variant"), "entry_read");
  EXPECT_EQ(fatal.params.at("detail"),
            fmt::format("'stop_times.txt' yields {} bytes but its central directory records 5368709120", rows.size()));
}
