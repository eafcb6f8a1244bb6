/*
 * Checks the rule table, the Turkish titles that belong to it, and the code that looks rules up,
 * orders notices and builds them. The RuleTable tests walk the rows for relations between columns
 * that must hold throughout, then compare chosen rows with values written out here. The later
 * tests cover lookup_rule, also from many threads at once, the sort order of notices, and a
 * NoticeSink that receives only a rule code and the finding's own data and takes the rest from the
 * table.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/notice.hpp"
#include "core/notice_sink.hpp"
#include "core/rule_table.hpp"
#include "i18n/catalog.hpp"
#include "k1_parse/known_files.hpp"

using namespace quellard;

namespace {

// The part before the first underscore; a code without one comes back whole.
std::string family(std::string_view code) { return std::string(code.substr(0, code.find('_'))); }

bool has_report(const RuleInfo& r, ReportId id) {
  return std::find(r.reports.begin(), r.reports.end(), id) != r.reports.end();
}

// Copies the codes into strings, in table order, so they compare directly with the lists written
// in the tests.
std::vector<std::string> blocks_of(const RuleInfo& r) { return {r.blocks.begin(), r.blocks.end()}; }

// A rule's title in the Turkish catalogue, the only place it is written; empty when it has none.
std::string_view turkish_title(std::string_view code) {
  // The loader sets this pointer and the catalogue is not owned here. The returned view points
  // into its text, so the catalogue has to outlive the view.
  const i18n::Catalogs* catalogs = nullptr;
  std::string error;
  // Throws because gtest's ASSERT macros need a function returning void. The exception fails the
  // calling test, so a catalogue that does not load cannot pass for a missing title.
  if (!i18n::load_catalogs(i18n::Lang::Tr, catalogs, error)) throw std::runtime_error(error);
  const auto it = catalogs->primary.titles.find(std::string(code));
  return it == catalogs->primary.titles.end() ? std::string_view() : std::string_view(it->second);
}

}  // namespace

TEST(RuleTable, CodesAndFamilies) {
  std::set<std::string_view> codes;
  for (const RuleInfo& r : rule_table()) {
    EXPECT_TRUE(codes.insert(r.code).second) << r.code;
    std::string fam = family(r.code);
    EXPECT_TRUE(fam.size() == 2 || fam.size() == 3) << r.code;
    EXPECT_TRUE(std::all_of(fam.begin(), fam.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) << r.code;
    // For a code without an underscore the start lies past the end, and substr throws
    // std::out_of_range, which fails the test.
    std::string_view num = r.code.substr(fam.size() + 1);
    // The length test comes first because begin() + 3 must not pass the end. Only the first three
    // characters are checked here; the next line settles what may follow them, which is nothing
    // except in the two lettered codes.
    bool digits = num.size() >= 3 &&
                  std::all_of(num.begin(), num.begin() + 3, [](char c) { return c >= '0' && c <= '9'; });
    EXPECT_TRUE(digits && (num.size() == 3 || r.code == "DQ_005b" || r.code == "DQ_005c")) << r.code;
  }
}

// The columns of a row hold together: a slip in one of them breaks a rule the others keep.
TEST(RuleTable, ColumnsAgree) {
  for (const RuleInfo& r : rule_table()) {
    // Exact comparison is fine for 0 and 1, which a double holds exactly. The weight works as a
    // switch: a rule counts or it does not.
    EXPECT_TRUE(r.weight == 0.0 || r.weight == 1.0) << r.code;
    EXPECT_TRUE(r.base_effort >= 1 && r.base_effort <= 3) << r.code;
    // What decides publishability, or is critical, always counts in the scores.
    if (r.rule_class == RuleClass::Spec || r.severity == Severity::Critical) {
      EXPECT_EQ(r.weight, 1.0) << r.code;
    }
    // Findings told apart by their entity need the columns naming it.
    if (r.dedup_key == DedupKey::RuleEntityMessage) {
      EXPECT_TRUE(r.entity_key.has_value()) << r.code;
    }
  }
}

TEST(RuleTable, Reports) {
  for (const RuleInfo& r : rule_table()) {
    // Sorted order also allows equal neighbours, and adjacent_find sees repeats only when they
    // stand side by side, so the two checks together mean strictly ascending.
    EXPECT_TRUE(std::is_sorted(r.reports.begin(), r.reports.end())) << r.code;
    EXPECT_EQ(std::adjacent_find(r.reports.begin(), r.reports.end()), r.reports.end()) << r.code;
    for (ReportId every : {ReportId::R2, ReportId::R5, ReportId::R9}) {
      EXPECT_TRUE(has_report(r, every)) << r.code << " leaves out " << report_id_name(every);
    }
    // An equality of two truths, so it works both ways: an Interop rule missing from R8 fails just
    // like another rule listed in it.
    EXPECT_EQ(has_report(r, ReportId::R8), r.rule_class == RuleClass::Interop) << r.code;
    // The publishability verdict holds the critical SPEC rules, and one SPEC rule below them.
    if (has_report(r, ReportId::R1)) {
      // One direction: what is in R1 must be Spec, and Critical unless it is DQ_021. The reverse,
      // that critical Spec rules are in R1, is checked below; nothing here demands that DQ_021 be
      // listed.
      EXPECT_EQ(r.rule_class, RuleClass::Spec) << r.code;
      EXPECT_TRUE(r.severity == Severity::Critical || r.code == "DQ_021") << r.code;
    }
    if (r.rule_class == RuleClass::Spec && r.severity == Severity::Critical) {
      EXPECT_TRUE(has_report(r, ReportId::R1)) << r.code;
    }
  }
}

TEST(RuleTable, BlockedRulesAreRulesInTheirOrder) {
  for (const RuleInfo& r : rule_table()) {
    // Starts empty for each rule, since different rules may block the same code; only a repeat
    // within one list is wrong.
    std::set<std::string_view> seen;
    for (std::string_view b : r.blocks) {
      EXPECT_NE(lookup_rule(b), nullptr) << r.code << " blocks " << b;
      EXPECT_NE(b, r.code) << r.code << " blocks itself";
      EXPECT_TRUE(seen.insert(b).second) << r.code << " blocks " << b << " twice";
    }
  }
  // Compared as vectors, so the order of the codes counts as well. DQ_005 and DQ_005b stand side
  // by side because their codes differ by one letter and their lists must not be mixed up.
  const std::pair<std::string_view, std::vector<std::string>> lists[] = {
      {"ARC_004", {"RTS_002", "STM_002", "XFL_002", "DQ_005", "DQ_005b"}},
      {"STP_003", {"STP_021", "GEO_002", "GEO_009", "GEO_012", "STP_016", "STP_017"}},
      {"TRP_003", {"DQ_005", "DQ_005b", "CAL_009", "CAL_012", "OPR_011", "OPR_016"}},
      {"STM_006", {"STM_007", "STM_008", "STM_012", "STM_028", "STM_029", "OPR_008"}},
      {"DQ_005b", {"DQ_009"}},
      {"DQ_005", {}},
  };
  for (const auto& [code, blocks] : lists) EXPECT_EQ(blocks_of(*lookup_rule(code)), blocks) << code;
}

// Every column of an entity key is one a feed file has: K2 and agency attribution read the key's cells by name.
// "file" keys a finding by the file it is in.
TEST(RuleTable, EntityKeysNameKnownColumns) {
  // Gathers the columns of all known files into one set, so a key column passes if at least one
  // file has it, not necessarily the file the rule reports on.
  std::set<std::string_view> columns{"file"};
  for (std::string_view file : k1::known_gtfs_files()) {
    for (std::string_view column : k1::known_columns_for_file(file)) columns.insert(column);
  }
  for (const RuleInfo& r : rule_table()) {
    if (!r.entity_key) continue;
    std::string_view rest = *r.entity_key;
    // Cuts the key at each bar. For "from_stop_id|to_stop_id" the bar is at 12: the first 12
    // characters are looked up, 13 are removed, and the next round finds no bar, takes the rest
    // and stops. An empty piece, such as one after a trailing bar, is looked up too and not
    // skipped.
    for (;;) {
      const std::size_t bar = rest.find('|');
      const std::string_view column = rest.substr(0, bar);
      EXPECT_TRUE(columns.contains(column)) << r.code << " keys by " << column;
      if (bar == std::string_view::npos) break;
      rest.remove_prefix(bar + 1);
    }
  }
}

TEST(RuleTable, TitlesAreTurkishAndDistinct) {
  std::set<std::string_view> titles;
  for (const RuleInfo& r : rule_table()) {
    // A missing title arrives as an empty view, so the first check reports it; a second rule
    // without one would also fail as a repeat.
    const std::string_view title = turkish_title(r.code);
    EXPECT_FALSE(title.empty()) << r.code;
    EXPECT_TRUE(titles.insert(title).second) << r.code << " repeats " << title;
    if (family(r.code) == "JPN") {
      EXPECT_EQ(title.substr(0, 7), "GTFS-JP") << r.code;
    }
  }
}

// Titles that once read otherwise than the words of their rules' own descriptions.
TEST(RuleTable, TitlesInTheirRulesWords) {
  const std::pair<std::string_view, std::string_view> rows[] = {
      {"PTH_008", "stair_count eksik"},
      {"PTH_009", "max_slope eksik"},
      {"PTH_025", "Önerilen pathway length bilgisi eksik"},
      {"PTH_029", "Önerilen pathway traversal_time bilgisi eksik"},
      {"VAT_002", "Aktarma merkezi tanımsız — çok sayıda hat geçiyor ama aktarma yok"},
      {"VAT_003", "Sefer süresi istatistiksel aykırı değer"},
  };
  for (const auto& [code, title] : rows) {
    const RuleInfo* r = lookup_rule(code);
    // The title below is fetched by code from the catalogue and not through this row, so the
    // lookup is what shows that the rule itself still exists.
    ASSERT_NE(r, nullptr) << code;
    EXPECT_EQ(turkish_title(code), title) << code;
  }
}

TEST(RuleTable, SampleRowsInFull) {
  // What a row should contain, column by column. The walks above notice only columns that
  // contradict each other; these copies also catch a change that leaves a row consistent but
  // different.
  struct Row {
    std::optional<std::string_view> entity_key;
    std::string_view code;
    std::vector<std::string> blocks;
    std::vector<ReportId> reports;
    std::string_view title;
    double weight;
    int effort;
    Severity severity;
    DedupKey dedup;
    RuleClass rule_class;
  };
  using R = ReportId;
  const Row rows[] = {
      {std::nullopt,
       "ARC_001",
       {},
       {R::R1, R::R2, R::R5, R::R9},
       "ZIP arşivi açılamadı",
       1.0,
       1,
       Severity::Critical,
       DedupKey::RuleOnly,
       RuleClass::Spec},
      {std::nullopt,
       "ARC_002",
       {"ARC_010", "AGN_003", "AGN_009", "FIN_008", "ATR_010", "STP_022", "DQ_016"},
       {R::R2, R::R5, R::R9},
       "Dosya UTF-8 ile okunamıyor",
       1.0,
       1,
       Severity::Critical,
       DedupKey::RuleFile,
       RuleClass::Quality},
      {"stop_id",
       "STP_001",
       {"STP_009", "STM_002", "GEO_002"},
       {R::R1, R::R2, R::R5, R::R9},
       "stop_id yineleniyor",
       1.0,
       1,
       Severity::Critical,
       DedupKey::RuleEntity,
       RuleClass::Spec},
      {"from_stop_id|to_stop_id",
       "TRF_003",
       {"TRF_004", "TRF_010", "TRF_011"},
       {R::R1, R::R2, R::R5, R::R9},
       "from_stop_id veya to_stop_id bulunamadı",
       1.0,
       1,
       Severity::Critical,
       DedupKey::RuleFileFieldLine,
       RuleClass::Spec},
      {std::nullopt,
       "CAL_015",
       {},
       {R::R2, R::R3, R::R5, R::R9},
       "Tüm takvim tarihleri gelecekte (bugün aktif sefer yok)",
       0.0,
       1,
       Severity::Info,
       DedupKey::RuleOnly,
       RuleClass::Analytics},
      {"route_id",
       "OPR_001",
       {},
       {R::R2, R::R3, R::R5, R::R9},
       "Hat sefer sıklığı düşük",
       1.0,
       3,
       Severity::Medium,
       DedupKey::RuleEntity,
       RuleClass::Analytics},
      {"fare_id",
       "JPN_026",
       {},
       {R::R2, R::R5, R::R8, R::R9},
       "GTFS-JP: fare_attributes.currency_type değeri JPY değil",
       1.0,
       1,
       Severity::High,
       DedupKey::RuleFileFieldLine,
       RuleClass::Interop},
  };
  for (const Row& row : rows) {
    const RuleInfo* r = lookup_rule(row.code);
    ASSERT_NE(r, nullptr) << row.code;
    EXPECT_EQ(r->code, row.code);
    // Optional against optional: a rule without a key must have none at all, and an empty key
    // would not match.
    EXPECT_EQ(r->entity_key, row.entity_key) << row.code;
    EXPECT_EQ(blocks_of(*r), row.blocks) << row.code;
    EXPECT_EQ(std::vector<ReportId>(r->reports.begin(), r->reports.end()), row.reports) << row.code;
    EXPECT_EQ(turkish_title(row.code), row.title) << row.code;
    EXPECT_EQ(r->weight, row.weight) << row.code;
    EXPECT_EQ(r->base_effort, row.effort) << row.code;
    EXPECT_EQ(r->severity, row.severity) << row.code;
    EXPECT_EQ(r->dedup_key, row.dedup) << row.code;
    EXPECT_EQ(r->rule_class, row.rule_class) << row.code;
  }
}

// The aggregated rules are held to the aggregation pass's blocks by the pass itself (test_aggregation.cpp).
TEST(RuleTable, HandlingColumns) {
  // Rule codes collected by the special handling they ask for. The values None and ByColumn mean
  // no special handling and are left out, so that the counts after the loop cover real uses only.
  std::map<WhitespaceJoinKind, std::vector<std::string_view>> joins;
  std::map<PaddedIdJudge, std::vector<std::string_view>> judges;
  for (const RuleInfo& r : rule_table()) {
    const RuleHandling& h = r.handling;
    if (h.whitespace_join != WhitespaceJoinKind::None) joins[h.whitespace_join].push_back(r.code);
    if (h.padded_id_judge != PaddedIdJudge::ByColumn) judges[h.padded_id_judge].push_back(r.code);
    if (!h.r4_label.empty()) {
      EXPECT_TRUE(has_report(r, ReportId::R4)) << r.code << ": no R4 item carries its label";
      // A label that only repeats the code would add nothing, and leaving the column empty already
      // says there is none.
      EXPECT_NE(h.r4_label, r.code);
    }
    if (!h.weightless_beside.empty()) {
      // The rule named here must exist and must be another rule, just as with the blocked codes.
      EXPECT_NE(lookup_rule(h.weightless_beside), nullptr) << r.code << " beside " << h.weightless_beside;
      EXPECT_NE(h.weightless_beside, r.code);
    }
    // A form named as quoting an unreadable cell is one the rule words its findings in, in every language.
    for (std::string_view form : h.unreadable_cell_forms) {
      // An empty form stands for the rule's plain message, stored under its code alone; a form "x"
      // of STP_001 would be looked up as "STP_001.x".
      const std::string key = form.empty() ? std::string(r.code) : std::string(r.code) + "." + std::string(form);
      for (auto lang : {i18n::Lang::Tr, i18n::Lang::En, i18n::Lang::Ja, i18n::Lang::Fr}) {
        const i18n::Catalogs* catalogs = nullptr;
        std::string error;
        ASSERT_TRUE(i18n::load_catalogs(lang, catalogs, error)) << error;
        EXPECT_TRUE(catalogs->primary.messages.contains(key)) << key << " in language " << static_cast<int>(lang);
      }
    }
  }
  // Each join and each judge is one rule's: a kind nobody uses is a rule that lost it.
  for (auto kind = static_cast<int>(WhitespaceJoinKind::TripRoute);
       kind <= static_cast<int>(WhitespaceJoinKind::RouteTripWeekendService); ++kind) {
    // operator[] adds an empty list for a kind no rule uses, so a lost join shows as size 0. The
    // loop counts through the enum's values, so the kinds must stay consecutive and a new one must
    // lie between the two named ends to be checked.
    EXPECT_EQ(joins[static_cast<WhitespaceJoinKind>(kind)].size(), 1u) << "join kind " << kind;
  }
  const std::pair<PaddedIdJudge, std::string_view> judged_columns[] = {{PaddedIdJudge::StopTimesTrips, "trip_id"},
                                                                       {PaddedIdJudge::FareAttributeFares, "fare_id"}};
  for (const auto& [judge, column] : judged_columns) {
    // Has to stop the test on failure, because the next line reads the first element.
    ASSERT_EQ(judges[judge].size(), 1u) << column;
    EXPECT_EQ(lookup_rule(judges[judge][0])->entity_key, column) << judges[judge][0];
  }
}

TEST(RuleRegistry, LookupIsExact) {
  for (std::string_view known : {"STP_001", "DQ_005", "DQ_005b", "DQ_005c", "ARC_036", "JPN_033", "PDW_006"}) {
    const RuleInfo* r = lookup_rule(known);
    ASSERT_NE(r, nullptr) << known;
    EXPECT_EQ(r->code, known);
  }
  // Compares addresses: the lettered code has a row of its own and is not an alias of the plain
  // one.
  EXPECT_NE(lookup_rule("DQ_005b"), lookup_rule("DQ_005"));
  // Near misses: wrong case, blanks at either end, too few or too many digits, a bare family.
  // ARC_005 and ARC_016 are shaped like codes but are not rules.
  for (std::string_view unknown : {"stp_001", " STP_001", "STP_001 ", "STP_1", "STP_0001", "", "ARC_005", "ARC_016",
                                   "DQ_005d", "DQ_005B", "STP"}) {
    EXPECT_EQ(lookup_rule(unknown), nullptr) << '"' << unknown << '"';
  }
  using namespace std::literals;
  // The sv literal keeps the zero byte, so the text is 8 characters long. A lookup that went
  // through a C string would stop at the zero and find STP_001.
  EXPECT_EQ(lookup_rule("STP_001\0"sv), nullptr);
}

// Each test runs in a process of its own, so this is the registry's first use: every thread races the build.
TEST(RuleRegistry, FirstLookupsFromManyThreadsSeeTheWholeRegistry) {
  // Collected before any thread starts, so the threads share nothing that changes except the two
  // atomics.
  std::vector<std::string_view> codes;
  for (const RuleInfo& r : rule_table()) codes.push_back(r.code);
  std::atomic<bool> go{false};
  std::atomic<int> misses{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // t is captured by value because the loop goes on changing it. The rest is captured by
    // reference and must outlive the threads, which the joins below ensure.
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      for (std::size_t i = 0; i < codes.size(); ++i) {
        // Steps through the table 7 places at a time, with each thread starting 11 steps after the
        // one before, so that they ask for different codes at the same moment. The stride reaches
        // every code as long as their number is not a multiple of 7: with 10 codes, thread 0 would
        // visit 0, 7, 4, 1, 8, 5, 2, 9, 6, 3.
        std::string_view code = codes[(i * 7 + t * 77) % codes.size()];
        // A fresh string, so the lookup has to compare characters and cannot succeed by
        // recognising the table's own pointer. It is gone before r is used, so the result must not
        // depend on it.
        const RuleInfo* r = lookup_rule(std::string(code));
        if (!r || r->code != code) ++misses;
      }
    });
  }
  // Releases the waiting threads together; without the gate the first might finish the build
  // before the last one exists.
  go = true;
  for (auto& th : threads) th.join();
  EXPECT_EQ(misses.load(), 0);
}

TEST(NoticeOrder, KeysInTurn) {
  // Sets the sort keys and nothing else, in the order in which they are compared.
  auto notice = [](std::string rule, EntityType type, OptText id, std::optional<std::uint64_t> line, OptText file,
                   OptText field, OptText scope) {
    Notice n;
    n.rule_id = std::move(rule);
    n.entity_type = type;
    n.entity_id = std::move(id);
    n.line = line;
    n.file = std::move(file);
    n.field = std::move(field);
    n.scope_key = std::move(scope);
    return n;
  };
  const auto E = EntityType::Stop;
  struct Case {
    Notice before, after;
  };
  const Case cases[] = {
      // The rule decides alone.
      {notice("AGN_002", EntityType::Trip, "z", 9, "z", "z", "z"),
       notice("STP_001", EntityType::Agency, {}, {}, {}, {}, {})},
      {notice("DQ_005", E, {}, {}, {}, {}, {}), notice("DQ_005b", E, {}, {}, {}, {}, {})},
      // Entity types by their lower-case names, not their stored values.
      {notice("X", EntityType::Agency, {}, {}, {}, {}, {}), notice("X", EntityType::Feed, {}, {}, {}, {}, {})},
      {notice("X", EntityType::Stop, "z", {}, {}, {}, {}), notice("X", EntityType::Transfer, "a", {}, {}, {}, {})},
      {notice("X", EntityType::Translation, {}, {}, {}, {}, {}), notice("X", EntityType::Trip, {}, {}, {}, {}, {})},
      // Entity ids as bytes; absent counts as empty.
      {notice("X", E, {}, 5, {}, {}, {}), notice("X", E, "a", 1, {}, {}, {})},
      {notice("X", E, "ab", 5, {}, {}, {}), notice("X", E, "abc", 1, {}, {}, {})},
      {notice("X", E, "B", {}, {}, {}, {}), notice("X", E, "a", {}, {}, {}, {})},
      {notice("X", E, "z", {}, {}, {}, {}), notice("X", E, "\xc3\xa9", {}, {}, {}, {})},
      // Lines as numbers; absent counts as 0.
      {notice("X", E, "a", {}, "z", {}, {}), notice("X", E, "a", 2, "a", {}, {})},
      {notice("X", E, "a", 2, "z", {}, {}), notice("X", E, "a", 10, "a", {}, {})},
      // Then file, field and scope key.
      {notice("X", E, "a", 2, "a", "z", "z"), notice("X", E, "a", 2, "b", "a", "a")},
      {notice("X", E, "a", 2, "a", {}, "z"), notice("X", E, "a", 2, "a", "a", "a")},
      {notice("X", E, "a", 2, "a", "a", "a"), notice("X", E, "a", 2, "a", "a", "b")},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(notice_order_less(c.before, c.after)) << c.before.rule_id << " / " << c.after.rule_id;
    // Asked both ways round because sorting needs a strict order: a comparison true in both
    // directions would make std::stable_sort undefined.
    EXPECT_FALSE(notice_order_less(c.after, c.before)) << c.before.rule_id << " / " << c.after.rule_id;
  }
  // Absent and empty texts, an absent line and line 0 are not told apart.
  Notice a = notice("X", E, {}, {}, {}, {}, {});
  Notice b = notice("X", E, "", 0, "", "", "");
  // Neither comes first, so the two are equal to the order and a stable sort leaves them as they
  // were.
  EXPECT_FALSE(notice_order_less(a, b));
  EXPECT_FALSE(notice_order_less(b, a));
}

TEST(NoticeOrder, BothSortsAreStableAndAgree) {
  std::mt19937 rng(7);
  for (std::size_t size : {0u, 1u, 2u, 5u, 20u, 21u, 300u}) {
    std::vector<Notice> notices(size);
    for (std::size_t i = 0; i < size; ++i) {
      notices[i].rule_id = rng() % 2 ? "STP_001" : "ARC_012";
      notices[i].entity_type = rng() % 2 ? EntityType::Stop : EntityType::Feed;
      if (rng() % 3) notices[i].line = rng() % 4;
      notices[i].id = std::to_string(i);  // not a key: shows the order of equal notices
    }
    // Both copies are taken before sort_notices rearranges the original in place, so the three
    // sorts start from the same order.
    std::vector<Notice> expected = notices;
    std::stable_sort(expected.begin(), expected.end(), notice_order_less);
    std::vector<Notice> small = notices;
    sort_notices_small(small);
    sort_notices(notices);
    auto ids = [](const std::vector<Notice>& v) {
      std::vector<std::string> out;
      for (const Notice& n : v) out.push_back(n.id);
      return out;
    };
    EXPECT_EQ(ids(notices), ids(expected)) << size;
    EXPECT_EQ(ids(small), ids(expected)) << size;
  }
}

TEST(Notice, FactoryTakesRuleDataFromTheRegistryOnly) {
  std::vector<Notice> list;
  NoticeSink findings(SinkStage{.id_prefix = "k2"}, list, "transfers.txt", 16);
  // Takes a copy, so the notices added further down cannot affect n when the list grows.
  Notice n = *findings.add({.rule = "TRF_003",
                            .entity_type = EntityType::Transfer,
                            .entity_id = "A|B",
                            .scope_key = "A|B",
                            .line = 0,
                            .field = "",
                            .observed = "",
                            .message = "mesaj"});
  // The id joins the sink's prefix, the rule and a running number, which continues from the 16
  // given to the sink: the first notice is number 17.
  EXPECT_EQ(n.id, "k2/TRF_003#17");
  EXPECT_EQ(n.rule_id, "TRF_003");
  EXPECT_TRUE(n.title.view().empty());  // the catalogue's, when the notice is worded
  EXPECT_EQ(std::vector<std::string>(n.blocks.begin(), n.blocks.end()),
            (std::vector<std::string>{"TRF_004", "TRF_010", "TRF_011"}));
  EXPECT_EQ(n.base_effort, 1);
  EXPECT_EQ(n.line, 0u);
  EXPECT_EQ(n.field, "");
  EXPECT_FALSE(n.expected_value);
  EXPECT_FALSE(n.details);
  EXPECT_FALSE(n.service_id);
  EXPECT_FALSE(n.attribution);
  EXPECT_FALSE(n.whitespace_derived || n.whitespace_candidate);
  // Same sink, another rule: the effort changes from 1 to 3, so it comes from the rule's row and
  // not from the sink.
  EXPECT_EQ(findings.add({.rule = "OPR_001", .entity_type = EntityType::Route})->base_effort, 3);
  EXPECT_TRUE(findings.add({.rule = "DQ_005"})->blocks.empty());
}

TEST(Notice, PaddedPieceOfObservedValue) {
  // The value is judged piece by piece between the bars, so "A| B" counts because of its second
  // piece. A blank inside a piece, as in "a b", does not count, nor does an empty piece. The
  // ideographic space U+3000 and the no-break space, written as its two UTF-8 bytes, count as
  // blanks.
  const std::pair<std::string_view, bool> cases[] = {
      {"S1", false}, {" S1", true}, {"S1\u3000", true}, {"A|B", false},   {"A| B", true},     {"A||B", false},
      {"|", false},  {"", false},   {"A |B", true},     {"A|B|C ", true}, {"\xc2\xa0", true}, {"a b", false},
  };
  for (const auto& [value, padded] : cases) EXPECT_EQ(has_padded_piece(value), padded) << '"' << value << '"';
  EXPECT_EQ(copy_text(std::optional<std::string_view>("x")), OptText("x"));
  // Absent stays absent and does not turn into an empty text.
  EXPECT_EQ(copy_text(std::nullopt), std::nullopt);
}
