// The sink numbers its findings in the order they are raised, counting those it was told to skip.
#include <gtest/gtest.h>

#include <vector>

#include "core/notice_sink.hpp"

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
