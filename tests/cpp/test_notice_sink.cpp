// The sink numbers its findings in the order they are raised, counting those it was told to skip, words a message
// from the form a finding names, and folds a rule past the cap as its policy says.
#include <gtest/gtest.h>

#include <vector>

#include "core/notice_sink.hpp"
#include "i18n/turkish_messages.hpp"

using namespace quellard;

TEST(NoticeSink, NumbersOnPastTheFindingsItTook) {
  constexpr SinkStage kStage{.id_prefix = "kx"};
  std::vector<Notice> notices;
  NoticeSink findings(kStage, notices, "stops.txt");
  findings.add({.rule = "STP_016", .entity_type = EntityType::Stop, .entity_id = "S1"});
  findings.take_number();   // one folded into the first
  findings.take_number(5);  // five written in places kept for them
  findings.add({.rule = "STP_016", .entity_type = EntityType::Stop, .entity_id = "S2", .file = "other.txt"});
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[0].id, "kx/STP_016#1");
  EXPECT_EQ(notices[0].file, "stops.txt");
  EXPECT_EQ(notices[1].id, "kx/STP_016#8");
  EXPECT_EQ(notices[1].file, "other.txt");
  EXPECT_EQ(findings.count(), 8u);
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

namespace {

// Folds every finding after the first of each entity into the first, as a record.
class FoldRepeats final : public FoldingPolicy {
 public:
  bool fold(std::vector<Notice>& list, const Finding& finding, const Lazy<FoldedFinding>& record) override {
    for (std::size_t i : built_) {
      if (list[i].entity_id == finding.entity_id) {
        if (!list[i].folded_findings) list[i].folded_findings.emplace();
        list[i].folded_findings->push_back(record.build());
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
