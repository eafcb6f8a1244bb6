#include <gtest/gtest.h>

#include <random>
#include <set>

#include "core/column_names.hpp"
#include "core/fatal.hpp"
#include "core/notice.hpp"
#include "core/notice_sink.hpp"
#include "driver/pipeline.hpp"
#include "k7_reporting/json_writer.hpp"
#include "turkish_report.hpp"

using namespace quellard;

TEST(ColumnNames, NamesEndToEndReadAsTheyWereGivenAndOutliveTheListTheyCameFrom) {
  ColumnNames names{"trip_id", "", "x", "x"};
  ASSERT_EQ(names.size(), 4u);
  EXPECT_EQ(names, (std::vector<std::string>{"trip_id", "", "x", "x"}));
  EXPECT_EQ(std::find(names.begin(), names.end(), "x") - names.begin(), 2);
  const ColumnNames shared = names;
  EXPECT_EQ(shared.text_data(), names.text_data());
  // An iterator reads the shared names, whatever becomes of the list it was taken from.
  const auto first = names.begin();
  names = ColumnNames();
  EXPECT_EQ(*first, "trip_id");
  EXPECT_TRUE(names.empty() && ColumnNames(std::vector<std::string>{}).empty());
}

TEST(Notice, FactoryFillsRuleDataAndCountsFromOne) {
  NoticeSink findings(SinkStage{.id_prefix = "k2"}, "stops.txt");
  Notice n = *findings.add({.rule = "STP_001",
                            .entity_type = EntityType::Stop,
                            .entity_id = "S1",
                            .line = 3,
                            .field = "stop_id",
                            .observed = "S1",
                            .message = "m"});
  EXPECT_EQ(findings.count(), 1u);
  EXPECT_EQ(n.id, "k2/STP_001#1");
  EXPECT_EQ(n.severity, Severity::Critical);
  EXPECT_EQ(n.rule_class, RuleClass::Spec);
  EXPECT_EQ(std::vector<std::string>(n.blocks.begin(), n.blocks.end()),
            (std::vector<std::string>{"STP_009", "STM_002", "GEO_002"}));
  Notice m = *findings.add({.rule = "STP_001", .entity_type = EntityType::Stop, .message = "m"});
  EXPECT_EQ(m.id, "k2/STP_001#2");
}

// A remedy is worded by the catalogue, not the raise: a notice made by the sink carries none until then, and a
// copy of a notice shares the remedy it carries and keeps it when the original goes.
TEST(Notice, RemediesAreTheCataloguesAndSharedByCopies) {
  NoticeSink findings(SinkStage{.id_prefix = "k2"});
  findings.add({.rule = "STP_001", .entity_type = EntityType::Stop, .message = "m"});
  EXPECT_TRUE(findings.list().back().remediation.view().empty());
  Notice copy;
  {
    Notice original = findings.list().back();
    original.remediation = std::string(300, 'x');
    copy = original;
    EXPECT_EQ(copy.remediation.view().data(), original.remediation.view().data());
  }
  EXPECT_EQ(copy.remediation, std::string(300, 'x'));
}

TEST(Notice, ALongIdIsHeldOnceByEveryFieldAndFindingThatNamesIt) {
  NoticeSink findings(SinkStage{.id_prefix = "k6"}, "routes.txt");
  const std::string id(kNoticeTextLimit + 1, 'R');
  auto finding = [&](std::string_view rule, const std::string& entity) {
    return *findings.add({.rule = rule,
                          .entity_type = EntityType::Route,
                          .entity_id = entity,
                          .scope_key = entity,
                          .line = 2,
                          .field = "route_desc",
                          .observed = entity,
                          .message = "Hat " + entity + " için açıklama yok"});
  };
  const Notice a = finding("DQ_003", id);
  const Notice b = finding("DQ_004", id);
  EXPECT_EQ(a.entity_id, id);
  EXPECT_EQ(b.observed_value, id);
  for (const NoticeText* t : {&a.scope_key, &a.observed_value, &b.entity_id, &b.scope_key, &b.observed_value}) {
    EXPECT_EQ((*t)->data(), a.entity_id->data());
  }
  // A copy shares it and outlives the notice it came from.
  NoticeText kept;
  {
    const Notice c = finding("DQ_003", id);
    kept = c.entity_id;
    EXPECT_EQ(kept->data(), a.entity_id->data());
  }
  EXPECT_EQ(kept, a.entity_id);
  // A short id is each field's own.
  const Notice s = finding("DQ_003", "R1");
  EXPECT_NE(s.entity_id->data(), s.scope_key->data());
  EXPECT_EQ(s.scope_key, "R1");
  // The message is kept as the report writes it, unless de-duplication tells the rule's findings by their messages.
  std::string scratch;
  const std::string message = "Hat " + id + " için açıklama yok";
  EXPECT_EQ(a.message, bounded_notice_text(message, scratch));
  EXPECT_EQ(s.message, "Hat R1 için açıklama yok");
  NoticeSink k4_findings(SinkStage{.id_prefix = "k4"}, "stops.txt");
  const Notice by_message = *k4_findings.add({.rule = "XFL_031",
                                              .entity_type = EntityType::Stop,
                                              .entity_id = id,
                                              .scope_key = id,
                                              .line = 2,
                                              .field = "stop_id",
                                              .observed = id,
                                              .message = message});
  EXPECT_EQ(by_message.message, message);
}

TEST(Notice, ABoundedTextIsWhatTheReportWritesOfTheWholeText) {
  std::string accents;
  for (int i = 0; i < 3000; ++i) accents += "ç";
  const std::vector<std::vector<std::string>> cases = {
      {"kısa", " metin"},
      {std::string(kNoticeTextLimit, 'a')},
      {std::string(kNoticeTextLimit, 'a'), "b"},
      {std::string(3000, 'a'), accents, "son"},      // the cut falls inside a two-byte character
      {"x", std::string(1'000'000, 'y'), "{", "z"},  // the length's digits move the cut
  };
  // One text reused for every case, moved into a string that holds the case before's: nothing of either is left.
  BoundedText reused;
  std::string moved = "what the string held before";
  for (const auto& pieces : cases) {
    BoundedText bounded;
    std::string whole;
    for (const std::string& piece : pieces) {
      bounded.append(piece);
      reused.append(piece);
      whole += piece;
    }
    bounded.push_back('!');
    reused.push_back('!');
    whole += '!';
    std::string scratch;
    EXPECT_EQ(bounded.take(), bounded_notice_text(whole, scratch)) << whole.size();
    reused.move_to(moved);
    EXPECT_EQ(moved, bounded_notice_text(whole, scratch)) << whole.size();
  }
}

TEST(Notice, UnknownRuleIsABrokenInvariant) {
  NoticeSink findings(SinkStage{.id_prefix = "k4"});
  try {
    findings.add({.rule = "NOPE_001"});
    FAIL();
  } catch (const InvariantError& e) {
    EXPECT_STREQ(e.what(), "K4: bilinmeyen rule_id NOPE_001");
  }
  EXPECT_EQ(findings.count(), 1u);
}

TEST(NoticeSink, PaddedObservedPieceMarksACandidateWhereTheStageSaysSo) {
  constexpr SinkStage kJoining{.id_prefix = "k4", .padded_observed_is_candidate = true};
  constexpr SinkStage kPlain{.id_prefix = "k4"};
  const struct {
    const SinkStage& stage;
    std::optional<std::string> observed;
    bool candidate;
  } cases[] = {
      {kJoining, "A|B", false},        {kJoining, "A| B", true}, {kJoining, " A", true},
      {kJoining, std::nullopt, false}, {kPlain, "A| B", false},
  };
  for (const auto& c : cases) {
    std::vector<Notice> list;
    NoticeSink sink(c.stage, list, "trips.txt");
    const Notice* n = sink.add({.rule = "TRP_002", .observed = c.observed});
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->whitespace_candidate, c.candidate) << c.observed.value_or("(none)");
  }
}

// A policy may build a finding in place of one built before, taking that one's place and id; the finding folded so
// still takes its number.
TEST(NoticeSink, AFindingBuiltInPlaceTakesThePlaceAndIdOfOneBuiltBefore) {
  struct InPlaceOfTheLast final : FoldingPolicy {
    bool fold(FoldSite& site, const Finding&) override {
      Notice& last = site.list().back();
      Notice made = site.build_in_place();
      made.id = std::move(last.id);
      last = std::move(made);
      return true;
    }
    void built(std::vector<Notice>&, const Finding&) override {}
  } in_place;
  std::vector<Notice> list;
  NoticeSink sink(SinkStage{.id_prefix = "k4"}, list, "trips.txt");
  sink.add({.rule = "TRP_002"});
  sink.fold("TRP_002", in_place);
  EXPECT_EQ(sink.add({.rule = "TRP_002", .line = 9}), nullptr);
  sink.unfold("TRP_002");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].line, 9u);
  EXPECT_EQ(list[0].file, "trips.txt");
  EXPECT_EQ(list[0].id, "k4/TRP_002#1");
  EXPECT_EQ(sink.count(), 2u);
  EXPECT_EQ(sink.add({.rule = "TRP_002"})->id, "k4/TRP_002#3");
}

TEST(NoticeSink, ASinkOfItsOwnListNumbersCapsAndJoinsTheSinkBeforeIt) {
  NoticeSink sink(SinkStage{.id_prefix = "k2"}, "stop_times.txt");
  sink.add({.rule = "TRP_002"});
  EXPECT_EQ(sink.add({.rule = "TRP_002"})->id, "k2/TRP_002#2");
  ASSERT_EQ(sink.list().size(), 2u);
  EXPECT_EQ(sink.list()[1].file, "stop_times.txt");
  for (std::uint64_t i = 2; i < kNoticeCap; ++i) sink.budget().admit("TRP_002", "stop_times.txt");
  EXPECT_EQ(sink.add({.rule = "TRP_002"}), nullptr);

  // The sink of the work before it takes over its findings, numbered on after its own.
  std::vector<Notice> earlier_list;
  NoticeSink earlier(SinkStage{.id_prefix = "k2"}, earlier_list, "stop_times.txt", 3);
  earlier.add_all(sink);
  EXPECT_EQ(earlier_list.size(), 2u);
  EXPECT_TRUE(sink.list().empty());
  EXPECT_EQ(earlier.count(), 5u);
}

TEST(NoticeBound, FairSharesFillTheListEvenlyAndKeepSmallGroupsWhole) {
  constexpr std::uint64_t kCut = kUncounted;
  struct Case {
    std::vector<std::uint64_t> found;
    std::uint64_t bound;
    std::vector<std::uint64_t> shares;
  };
  const std::vector<Case> cases = {
      {{3, 4}, 10, {3, 4}},              // the whole list fits
      {{2, 50, 50}, 10, {2, 4, 4}},      // a small group keeps all, the large ones split the rest
      {{50, 50, 50}, 10, {4, 3, 3}},     // a remainder goes to the first groups in order
      {{kCut, 1, kCut}, 10, {5, 1, 4}},  // a group cut before counts as larger than any share
      {{6, 5, 7}, 15, {5, 5, 5}},        // a group of exactly the share keeps all, the rest even
      {{0, 9}, 4, {0, 4}},
      {{kCut, kCut, kCut, kCut, kCut}, 3, {1, 1, 1, 0, 0}},  // more groups than the bound
  };
  for (const Case& c : cases) EXPECT_EQ(fair_shares(c.found, c.bound), c.shares) << ::testing::PrintToString(c.found);
}

TEST(NoticeBound, LeftOutTalliesCountEachKeyOnceHoweverTheyAreJoined) {
  // Keys repeat within a producer, across producers and with the listed notices; however the tallies are filled
  // (past the sorted run and before it, moved or copied into another), each key counts once.
  std::mt19937_64 rng(68);
  std::uniform_int_distribution<std::uint64_t> key(0, 6000);
  std::vector<LeftOutTally> parts(4);
  std::set<std::uint64_t> all;
  for (std::size_t p = 0; p < parts.size(); ++p) {
    for (int k = 0; k < 5000 * static_cast<int>(p + 1); ++k) {
      const std::uint64_t h = key(rng);
      parts[p].keys.insert(h);
      all.insert(h);
    }
    parts[p].alone = p;
  }
  LeftOutTally run;
  run.merge(std::move(parts[2]));  // into an empty one: taken over
  run.merge(parts[0]);
  run.merge(std::move(parts[3]));
  run.merge(parts[1]);
  EXPECT_EQ(run.count(), all.size() + 0 + 1 + 2 + 3);
  const std::span<const std::uint64_t> keys = run.keys.keys();
  EXPECT_TRUE(std::equal(keys.begin(), keys.end(), all.begin(), all.end()));
  boost::unordered_flat_set<std::uint64_t> listed{*all.begin(), 6001, *all.rbegin()};
  EXPECT_EQ(run.lost(listed), all.size() - 2 + 6);
  // For a rule that keeps one finding per key, those standing alone were folded behind a key: only keys count.
  EXPECT_EQ(run.lost(listed, true), all.size() - 2);
  // Taken from, a tally holds nothing more.
  EXPECT_TRUE(parts[2].keys.empty());
}

TEST(NoticeBound, LeftOutTalliesKeepTheGravestSeverityAcrossMerges) {
  LeftOutTally info, high, critical;
  EXPECT_EQ(info.gravest(), Severity::Info);  // nothing noted
  info.note_severity(Severity::Info);
  high.note_severity(Severity::Low);
  high.note_severity(Severity::High);
  critical.note_severity(Severity::Critical);
  info.merge(high);
  EXPECT_EQ(info.gravest(), Severity::High);
  info.merge(std::move(critical));
  EXPECT_EQ(info.gravest(), Severity::Critical);
}

TEST(JsonWriter, EscapesAndReplacesInvalidUtf8) {
  std::string out;
  using namespace std::literals;
  write_json_string(out, "a\"\\/\x7f\x08\t\n\x0c\r\x01\x1f é\0x"sv);
  EXPECT_EQ(out, "\"a\\\"\\\\/\x7f\\b\\t\\n\\f\\r\\u0001\\u001f é\\u0000x\"");
  out.clear();
  write_json_string(out, "x\xff\xc3(\xed\xa0\x80y");
  EXPECT_EQ(out, "\"x\xEF\xBF\xBD\xEF\xBF\xBD(\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDy\"");
}

TEST(JsonWriter, FatalEnvelopeOmitsEmptyParams) {
  EXPECT_EQ(write_result_json(FatalError{"m\n", {}, FatalCode::ResourceLimit}),
            "{\"Fatal\":{\"code\":\"ResourceLimit\",\"message\":\"m\\n\"}}");
  EXPECT_EQ(write_result_json(FatalError{"m", {{"got", "2"}, {"cap", "1"}}, FatalCode::InvalidInput}),
            "{\"Fatal\":{\"code\":\"InvalidInput\",\"message\":\"m\",\"params\":{\"cap\":\"1\",\"got\":\"2\"}}}");
}

TEST(Driver, DisabledRuleCheck) {
  struct Case {
    std::vector<std::string> ids, jp_ids;
    std::string variant, rule_id, message;
  };
  const Case cases[] = {
      {{"XYZ_999"},
       {},
       "disabled_rule_unknown",
       "XYZ_999",
       "disabled_rule_ids: 'XYZ_999' bilinen bir kural kimliği değil."},
      {{},
       {"STP_001"},
       "disabled_rule_spec",
       "STP_001",
       "disabled_rule_ids: 'STP_001' bir Spec kuralı; yayın kararı bu kurallara dayandığı için kapatılamaz."},
      {{"ARC_002", "XYZ_1"},
       {"XYZ_2"},
       "disabled_rule_unknown",
       "XYZ_1",
       "disabled_rule_ids: 'XYZ_1' bilinen bir kural kimliği değil."},
  };
  for (const Case& c : cases) {
    ValidationConfig config;
    config.disabled_rule_ids = c.ids;
    config.disabled_rule_ids_gtfs_jp = c.jp_ids;
    auto result = run_pipeline("", config, 20240101);
    ASSERT_TRUE(std::holds_alternative<FatalError>(result));
    const auto& e = std::get<FatalError>(result);
    EXPECT_EQ(e.code, FatalCode::InvalidInput);
    EXPECT_EQ(turkish_fatal(e), c.message);
    EXPECT_EQ(e.params, (std::map<std::string, std::string>{{"rule_id", c.rule_id}, {"variant", c.variant}}));
  }
}

TEST(Driver, MergeUniqueStrings) {
  std::vector<std::string> target{"a", "b"};
  merge_unique_strings(target, {"b", "c", "c", "a", "d"});
  EXPECT_EQ(target, (std::vector<std::string>{"a", "b", "c", "d"}));
}
