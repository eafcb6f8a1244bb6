// The sink numbers its findings in the order they are raised, counting those its policies fold or place, words a
// message from the form a finding names, and folds a rule past the cap as its policy says.
#include <gtest/gtest.h>

#include <vector>

#include "core/notice_sink.hpp"
#include "i18n/turkish_messages.hpp"
#include "notice_count.hpp"

using namespace quellard;

TEST(NoticeSink, NumbersOnPastTheFindingsItTook) {
  constexpr SinkStage kStage{.id_prefix = "kx"};
  std::vector<Notice> notices;
  NoticeSink findings(kStage, notices, "stops.txt");
  const Finding s1{.rule = "STP_016", .entity_type = EntityType::Stop, .entity_id = "S1"};
  EntityRunFolding run(1);  // one folded into the first
  findings.fold("STP_016", run);
  findings.add(s1);
  EXPECT_EQ(findings.add(s1), nullptr);
  std::vector<Notice> kept(5);  // five written in places kept for them
  PlacedFindings placed(kept);
  findings.fold("STP_016", placed);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(findings.add(s1), &kept[i]);
  EXPECT_THROW(findings.add(s1), InvariantError);  // no place is left for it
  findings.unfold("STP_016");
  findings.add({.rule = "STP_016", .entity_type = EntityType::Stop, .entity_id = "S2", .file = "other.txt"});
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[0].id, "kx/STP_016#1");
  EXPECT_EQ(notices[0].file, "stops.txt");
  EXPECT_EQ(notices[0].folded, 1u);
  ASSERT_NOTICES_UP_TO(kept, 5);
  EXPECT_EQ(kept[0].id, "kx/STP_016#3");
  EXPECT_EQ(kept[4].id, "kx/STP_016#7");
  EXPECT_EQ(notices[1].id, "kx/STP_016#8");
  EXPECT_EQ(notices[1].file, "other.txt");
  EXPECT_EQ(findings.count(), 8u);
}

// A finding dropped as never raised gives its number back; those after it keep theirs until the list is numbered
// again.
TEST(NoticeSink, ADroppedFindingGivesBackItsNumber) {
  NoticeSink findings(SinkStage{.id_prefix = "kx"}, "stop_times.txt");
  for (std::uint64_t line = 2; line <= 4; ++line) findings.add({.rule = "STM_036", .line = line});
  findings.drop_if([](const Notice& n) { return n.line == 3u; });
  ASSERT_EQ(findings.list().size(), 2u);
  EXPECT_EQ(findings.list()[0].id, "kx/STM_036#1");
  EXPECT_EQ(findings.list()[1].id, "kx/STM_036#3");
  EXPECT_EQ(findings.count(), 2u);
}

// A finding that names only its form is worded in it by the sink: its own arguments first, then the notice's
// fields, as the catalogues fill it; what the notice holds is not carried twice.
TEST(NoticeSink, WordsTheMessageFromTheFormItNames) {
  constexpr SinkStage kStage{.id_prefix = "kx"};
  std::vector<Notice> notices;
  NoticeSink findings(kStage, notices, "stops.txt");
  const MessageArgs::Arg first{"first_stop", "S0"};
  findings.add({.rule = "STP_039",
                .entity_type = EntityType::Stop,
                .entity_id = "S1",
                .line = 3,
                .field = "stop_code",
                .observed = "C1",
                .form = "STP_039",
                .args = std::span<const MessageArgs::Arg>(&first, 1)});
  findings.add({.rule = "STP_039", .entity_type = EntityType::Stop, .message = "as given", .form = "STP_039"});
  ASSERT_EQ(notices.size(), 2u);
  const MessageText expected = i18n::tr_message("STP_039",
                                                {{"observed_value", "C1"}, {"first_stop", "S0"}, {"entity_id", "S1"}});
  EXPECT_EQ(notices[0].message, expected.text);
  EXPECT_EQ(notices[0].message_args, expected.args);
  EXPECT_EQ(notices[1].message, "as given");
}

// With messages worded as the report is written, a finding raised by its form carries the values it is worded from
// and no text, and its lazy arguments are made all the same. A rule keyed by its message, a message given as it
// stands, and a form the catalogue lacks are what they are when worded at once.
TEST(NoticeSink, LeavesTheTextToTheWritingWhenMessagesAreWordedThen) {
  constexpr SinkStage kStage{.id_prefix = "kx"};
  struct WordedWhenWritten {
    WordedWhenWritten() { set_messages_worded_when_written(true); }
    ~WordedWhenWritten() { set_messages_worded_when_written(false); }
  } later;
  std::vector<Notice> notices;
  NoticeSink findings(kStage, notices, "stops.txt");
  const LazyArg most[] = {{"most", [] { return std::string("64"); }}};
  findings.add({.rule = "STP_019",
                .entity_type = EntityType::Stop,
                .entity_id = "S",
                .line = 2,
                .field = "stop_name",
                .observed = "70",
                .form = "STP_019",
                .lazy_args = most});
  findings.add({.rule = "XFL_031", .entity_type = EntityType::Row, .entity_id = "G0", .form = "XFL_031.stop"});
  findings.add({.rule = "STP_039", .entity_type = EntityType::Stop, .message = "as given", .form = "STP_039"});
  ASSERT_EQ(notices.size(), 3u);
  const MessageText stp_019 = i18n::tr_message("STP_019",
                                               {{"entity_id", "S"}, {"observed_value", "70"}, {"most", "64"}});
  EXPECT_EQ(notices[0].message, "");
  EXPECT_EQ(notices[0].message_args, stp_019.args);
  EXPECT_EQ(notices[1].message, i18n::tr_message("XFL_031.stop", {{"entity_id", "G0"}}).text);
  EXPECT_EQ(notices[2].message, "as given");
  EXPECT_THROW(findings.add({.rule = "STP_039", .entity_type = EntityType::Stop, .form = "STP_039.none"}),
               InvariantError);
}

namespace {

// Folds every finding after the first of each entity into the first, as a record.
class FoldRepeats final : public FoldingPolicy {
 public:
  bool fold(FoldSite& site, const Finding& finding) override {
    std::vector<Notice>& list = site.list();
    for (std::size_t i : built_) {
      if (list[i].entity_id == finding.entity_id) {
        if (!list[i].folded_findings) list[i].folded_findings.emplace();
        list[i].folded_findings->push_back(site.record());
        return true;
      }
    }
    return false;
  }
  void built(std::vector<Notice>& list, const Finding&) override { built_.push_back(list.size() - 1); }

 private:
  std::vector<std::size_t> built_;
};

}  // namespace

// A rule's folding policy decides at the one door: a folded finding keeps its number and leaves its record, the
// other rules are untouched.
TEST(NoticeSink, FoldsARuleAsItsPolicySays) {
  constexpr SinkStage kStage{.id_prefix = "kx"};
  std::vector<Notice> notices;
  NoticeSink findings(kStage, notices, "trips.txt");
  FoldRepeats repeats;
  findings.fold("TRP_005", repeats);
  EXPECT_NE(findings.add({.rule = "TRP_005", .entity_type = EntityType::Trip, .entity_id = "T1", .line = 2}), nullptr);
  EXPECT_EQ(findings.add({.rule = "TRP_005", .entity_type = EntityType::Trip, .entity_id = "T1", .line = 3}), nullptr);
  findings.add({.rule = "TRP_014", .entity_type = EntityType::Trip, .entity_id = "T1", .line = 4});
  findings.add({.rule = "TRP_005", .entity_type = EntityType::Trip, .entity_id = "T2", .line = 5});
  ASSERT_EQ(notices.size(), 3u);
  EXPECT_EQ(notices[0].id, "kx/TRP_005#1");
  ASSERT_TRUE(notices[0].folded_findings);
  ASSERT_EQ(notices[0].folded_findings->size(), 1u);
  EXPECT_EQ((*notices[0].folded_findings)[0].line, 3u);
  EXPECT_EQ((*notices[0].folded_findings)[0].entity_id, "T1");
  EXPECT_EQ(notices[1].id, "kx/TRP_014#3");
  EXPECT_EQ(notices[2].id, "kx/TRP_005#4");
  EXPECT_EQ(findings.count(), 4u);
}

// The policies a producer's sink is built with, past the cap: ARC_012 counted on the last finding of its file and
// form (a row with more fields is never counted on one with fewer), SHP_005 on the first finding of its shape;
// below the cap and for a new form or shape, built. `unfold` ends a policy, `fold` replaces one.
TEST(NoticeSink, FoldsPastTheCapByFormAndByEntityRun) {
  constexpr SinkStage kStage{.id_prefix = "kx"};
  std::vector<Notice> notices;
  NoticeSink findings(kStage, notices);
  findings.fold("ARC_012", std::make_unique<FormFolding>());
  auto field_count = [&](std::string_view form, std::uint64_t line) {
    return findings.add(
        {.rule = "ARC_012", .file = "trips.txt", .line = line, .message = MessageText(std::string("m")), .form = form});
  };
  for (std::uint64_t i = 0; i < kNoticeCap; ++i) ASSERT_NE(field_count("ARC_012.fewer", i + 2), nullptr);
  EXPECT_EQ(field_count("ARC_012.fewer", kNoticeCap + 2), nullptr);
  EXPECT_EQ(field_count("ARC_012.fewer", kNoticeCap + 3), nullptr);
  EXPECT_EQ(notices.back().folded, 2u);
  ASSERT_NE(field_count("ARC_012.more", kNoticeCap + 4), nullptr);
  EXPECT_EQ(notices.back().folded, 0u);
  EXPECT_EQ(findings.count(), kNoticeCap + 3);

  notices.clear();
  EntityRunFolding decreases;
  findings.fold("SHP_005", decreases);
  auto decrease = [&](std::string_view shape) {
    return findings.add({.rule = "SHP_005", .entity_type = EntityType::Shape, .entity_id = shape, .message = "m"});
  };
  for (std::uint64_t i = 0; i < kNoticeCap; ++i) ASSERT_NE(decrease(i < 2 ? "A" : "B"), nullptr);
  EXPECT_EQ(decrease("B"), nullptr);
  EXPECT_EQ(notices[2].folded, 1u);  // B's first
  ASSERT_NE(decrease("C"), nullptr);
  EXPECT_EQ(decrease("C"), nullptr);
  EXPECT_EQ(notices.back().folded, 1u);
  findings.unfold("SHP_005");
  EXPECT_NE(decrease("C"), nullptr);
}

// A rule that de-duplication keys by its message is counted past the cap by it, and its message is made once.
// Whether the raise words the message itself or names its form, the message is made once for the cap to count by.
TEST(NoticeSink, CountsARuleKeyedByItsMessageByItsMessage) {
  constexpr SinkStage kStage{.id_prefix = "kx"};
  for (const bool by_form : {false, true}) {
    SCOPED_TRACE(by_form ? "form" : "message");
    LeftOutScope scope;
    {
      std::vector<Notice> notices;
      NoticeSink findings(kStage, notices, "location_groups.txt");
      int worded = 0;
      auto conflict = [&](std::string_view id, std::string_view source) {
        const std::string form = "XFL_031." + std::string(source);
        if (by_form) {
          return findings.add({.rule = "XFL_031", .entity_type = EntityType::Row, .entity_id = id, .form = form});
        }
        return findings.add({.rule = "XFL_031", .entity_type = EntityType::Row, .entity_id = id, .message = [&] {
                               ++worded;
                               return MessageText(std::string(source));
                             }});
      };
      for (std::uint64_t i = 0; i < kNoticeCap; ++i) ASSERT_NE(conflict("G" + std::to_string(i), "stop"), nullptr);
      EXPECT_EQ(worded, by_form ? 0 : static_cast<int>(kNoticeCap));
      ASSERT_NOTICES_UP_TO(notices, 1);
      EXPECT_EQ(notices.front().message,
                by_form ? i18n::tr_message("XFL_031.stop", {{"entity_id", "G0"}}).text : "stop");
      EXPECT_EQ(notices.back().id, "kx/XFL_031#" + std::to_string(kNoticeCap));
      EXPECT_EQ(conflict("X", "stop"), nullptr);
      EXPECT_EQ(conflict("X", "geojson"), nullptr);
      EXPECT_EQ(conflict("X", "stop"), nullptr);
      EXPECT_EQ(findings.count(), kNoticeCap);
    }
    EXPECT_EQ(scope.take_counts()["XFL_031"], 2u);
  }
}

// An argument that costs to make is made for the findings the cap lets in, and for no other.
TEST(NoticeSink, MakesLazyArgumentsOnlyForFindingsItKeeps) {
  constexpr SinkStage kStage{.id_prefix = "kx"};
  LeftOutScope scope;
  std::vector<Notice> notices;
  NoticeSink findings(kStage, notices, "stops.txt");
  std::uint64_t made = 0;
  const auto most = [&] {
    ++made;
    return std::string("64");
  };
  const LazyArg lazy[] = {{"most", most}};
  for (std::uint64_t i = 0; i <= kNoticeCap; ++i) {
    findings.add({.rule = "STP_019",
                  .entity_type = EntityType::Stop,
                  .entity_id = "S",
                  .line = i + 2,
                  .field = "stop_name",
                  .observed = "70",
                  .form = "STP_019",
                  .lazy_args = lazy});
  }
  EXPECT_EQ(made, kNoticeCap);
  ASSERT_NOTICES_UP_TO(notices, 1);
  EXPECT_EQ(notices.front().message,
            i18n::tr_message("STP_019", {{"entity_id", "S"}, {"observed_value", "70"}, {"most", "64"}}).text);
  EXPECT_EQ(notices.front().message_args.all().size(), 1u);
}

// Findings held back for a later decision are built where they are raised, under the numbers they take there, and
// handed back for details; past the most held they are only numbered; the producer places them when it decides.
TEST(NoticeSink, HoldsFindingsNumberedWhereTheyAreRaised) {
  constexpr SinkStage kStage{.id_prefix = "kx"};
  std::vector<Notice> notices;
  NoticeSink findings(kStage, notices, "stops.txt");
  HeldFindings held(2);
  findings.fold("STP_022", held);
  auto missing_code = [&](std::string_view stop) {
    return findings.add({.rule = "STP_022", .entity_type = EntityType::Stop, .entity_id = stop, .message = "m"});
  };
  Notice* first = missing_code("S1");
  ASSERT_NE(first, nullptr);
  first->set_detail("affected_stops", "1");
  findings.add({.rule = "STP_016", .entity_type = EntityType::Stop, .entity_id = "S1", .message = "m"});
  EXPECT_NE(missing_code("S2"), nullptr);
  EXPECT_EQ(missing_code("S3"), nullptr);
  EXPECT_EQ(held.count(), 3u);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].id, "kx/STP_016#2");

  findings.unfold("STP_022");
  held.place(notices);
  ASSERT_EQ(notices.size(), 3u);
  EXPECT_EQ(notices[1].id, "kx/STP_022#1");
  EXPECT_EQ(notices[1].details, (Details{{"affected_stops", "1"}}));
  EXPECT_EQ(notices[2].id, "kx/STP_022#3");
  EXPECT_EQ(findings.add({.rule = "STP_022", .entity_type = EntityType::Stop, .message = "m"})->id, "kx/STP_022#5");
}

namespace {

// Builds a finding of a new line in place of the last one built, which it then stands for; asks the cap for the
// others and counts them on it.
class ReplaceLast final : public FoldingPolicy {
 public:
  bool fold(FoldSite& site, const Finding& finding) override {
    if (!last_) return false;
    Notice& old = site.list()[*last_];
    if (finding.line == 9u) {
      Notice made = site.build_in_place();
      made.id = std::move(old.id);
      made.folded = old.folded + 1;
      old = std::move(made);
      return true;
    }
    if (site.admit()) ++old.folded;
    return true;
  }
  void built(std::vector<Notice>& list, const Finding&) override { last_ = list.size() - 1; }

 private:
  std::optional<std::size_t> last_;
};

}  // namespace

// What the sink lends a policy: a finding built in place of one before it keeps that one's id; a finding the cap
// only counts, when the policy asks it, takes no number; a folded one does.
TEST(NoticeSink, LendsItsPolicyTheBuildInPlaceAndTheCap) {
  constexpr SinkStage kStage{.id_prefix = "kx"};
  LeftOutScope scope;
  {
    std::vector<Notice> notices;
    NoticeSink findings(kStage, notices, "trips.txt");
    ReplaceLast policy;
    findings.fold("TRP_002", policy);
    ASSERT_NE(findings.add({.rule = "TRP_002", .line = 2}), nullptr);
    EXPECT_EQ(findings.add({.rule = "TRP_002", .line = 9}), nullptr);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].id, "kx/TRP_002#1");
    EXPECT_EQ(notices[0].line, 9u);
    EXPECT_EQ(notices[0].folded, 1u);
    EXPECT_EQ(findings.count(), 2u);

    for (std::uint64_t i = 1; i < kNoticeCap; ++i) findings.budget().admit("TRP_002", "trips.txt");
    EXPECT_EQ(findings.add({.rule = "TRP_002", .line = 3}), nullptr);
    EXPECT_EQ(notices[0].folded, 1u);
    EXPECT_EQ(findings.count(), 2u);
  }
  EXPECT_EQ(scope.take_counts()["TRP_002"], 1u);
}

// Work done ahead of its turn numbers its findings from 1; joined, they are numbered on from the sink they join.
TEST(NoticeSink, JoinsTheFindingsOfWorkDoneAheadNumberedOn) {
  std::vector<Notice> run_list;
  NoticeSink run(SinkStage{.id_prefix = "k1"}, run_list, "agency.txt");
  run.add({.rule = "ARC_012"});
  run.add({.rule = "ARC_012"});
  NoticeSink ahead(SinkStage{.id_prefix = "k1"}, "stops.txt");
  ahead.add({.rule = "ARC_012"});
  ahead.add({.rule = "ARC_013"});
  run.add_all(ahead, true);
  ASSERT_EQ(run_list.size(), 4u);
  EXPECT_EQ(run_list[2].id, "k1/ARC_012#3");
  EXPECT_EQ(run_list[3].id, "k1/ARC_013#4");
  EXPECT_EQ(run.add({.rule = "ARC_012"})->id, "k1/ARC_012#5");
}
