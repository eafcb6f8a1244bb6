#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

#include "k2_file_validation/row_lines.hpp"

namespace quellard::k2 {
namespace {

RowLines lines_of(const std::vector<std::uint32_t>& lines) {
  RowLines out;
  for (std::uint32_t line : lines) out.push_back(line);
  return out;
}

std::vector<std::uint32_t> read_back(const RowLines& lines) {
  std::vector<std::uint32_t> out;
  for (std::size_t k = 0; k < lines.size(); ++k) out.push_back(lines.at(k));
  return out;
}

std::vector<std::uint32_t> walked(const RowLines& lines, std::size_t start, std::size_t end) {
  std::vector<std::uint32_t> out;
  lines.each(start, end, [&](std::uint32_t line) { out.push_back(line); });
  return out;
}

// Lines rising one by one, with the gaps of blank records, rows left out and lines falling back; and enough of
// them out of order that the runs give way to one line a row.
std::vector<std::uint32_t> scattered(std::size_t n) {
  std::vector<std::uint32_t> out;
  for (std::size_t k = 0; k < n; ++k) out.push_back(static_cast<std::uint32_t>((k * 7919) % n + 2));
  return out;
}

TEST(RowLines, EveryLineReadBackAsGiven) {
  std::vector<std::uint32_t> rising(3000);
  std::iota(rising.begin(), rising.end(), 2u);
  const std::vector<std::vector<std::uint32_t>> cases = {
      {}, {2}, {2, 3, 4, 5}, {2, 3, 5, 6, 9, 4, 5, 100}, {7, 7, 7}, rising, scattered(5000),
  };
  for (const auto& lines : cases) {
    const RowLines held = lines_of(lines);
    EXPECT_EQ(held.size(), lines.size());
    EXPECT_EQ(read_back(held), lines) << lines.size();
    EXPECT_EQ(walked(held, 0, lines.size()), lines) << lines.size();
    if (lines.size() > 3) {
      EXPECT_EQ(walked(held, 1, lines.size() - 1), std::vector<std::uint32_t>(lines.begin() + 1, lines.end() - 1));
    }
  }
}

TEST(RowLines, AppendedChunksReadAsOneFile) {
  // Chunks of one file: the second continues the first's lines, the third starts after a gap; a chunk of scattered
  // lines turns the whole into one line a row.
  const std::vector<std::vector<std::vector<std::uint32_t>>> cases = {
      {{2, 3, 4}, {5, 6}, {9, 10}},
      {{}, {2, 3}, {}, {4}},
      {{2, 3, 4}, scattered(4000), {9000, 9001}},
      {scattered(4000), {9000, 9001}},
  };
  for (const auto& chunks : cases) {
    RowLines merged = lines_of(chunks.front());
    std::vector<std::uint32_t> all = chunks.front();
    for (std::size_t i = 1; i < chunks.size(); ++i) {
      merged.append(lines_of(chunks[i]));
      all.insert(all.end(), chunks[i].begin(), chunks[i].end());
    }
    EXPECT_EQ(read_back(merged), all) << chunks.size();
    // Rows added after the join go on from where it ended.
    merged.push_back(all.empty() ? 2 : all.back() + 1);
    EXPECT_EQ(merged.at(all.size()), all.empty() ? 2 : all.back() + 1);
  }
}

TEST(RowLines, PermutedFollowsTheRowsMoved) {
  const std::vector<std::uint32_t> lines = {2, 3, 4, 6, 7, 8};
  const RowLines held = lines_of(lines);
  const std::vector<std::vector<std::uint32_t>> orders = {
      {0, 1, 2, 3, 4, 5},
      {3, 4, 5, 0, 1, 2},
      {5, 4, 3, 2, 1, 0},
  };
  for (const auto& order : orders) {
    std::vector<std::uint32_t> expected;
    for (std::uint32_t p : order) expected.push_back(lines[p]);
    EXPECT_EQ(read_back(held.permuted(order)), expected);
  }
  // Reversed, no two rows' lines follow one another: held one by one.
  const std::vector<std::uint32_t> many = scattered(6000);
  std::vector<std::uint32_t> reverse(many.size());
  std::iota(reverse.rbegin(), reverse.rend(), 0u);
  const RowLines turned = lines_of(many).permuted(reverse);
  EXPECT_EQ(read_back(turned), std::vector<std::uint32_t>(many.rbegin(), many.rend()));
}

TEST(RowLines, MovedAwayLeavesNone) {
  RowLines lines = lines_of({2, 3, 9});
  const RowLines taken = std::move(lines);
  EXPECT_EQ(read_back(taken), (std::vector<std::uint32_t>{2, 3, 9}));
  EXPECT_TRUE(lines.empty());  // NOLINT: the moved-from state is what is tested
  lines.push_back(4);
  EXPECT_EQ(read_back(lines), std::vector<std::uint32_t>{4});
}

}  // namespace
}  // namespace quellard::k2
