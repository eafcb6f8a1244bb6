// The text hash reads words whole, with overlapping reads at the ends: every byte and the length must still count.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/text_hash.hpp"

using namespace quellard;

TEST(TextHash, EveryByteAndTheLengthCount) {
  std::set<std::uint64_t> seen;
  std::size_t texts = 0;
  // Every length around the read widths, each text with every one of its bytes changed in turn.
  for (std::size_t n = 0; n <= 40; ++n) {
    const std::string base(n, 'a');
    seen.insert(hash_text(base));
    ++texts;
    for (std::size_t i = 0; i < n; ++i) {
      std::string changed = base;
      changed[i] = 'b';
      seen.insert(hash_text(changed));
      ++texts;
    }
  }
  EXPECT_EQ(seen.size(), texts);
}

TEST(TextHash, ChainsPiecesApart) {
  // A key of pieces chained by seed: where one piece ends and the next begins is part of the key.
  const auto chained = [](std::string_view a, std::string_view b) { return hash_text(b, hash_text(a)); };
  EXPECT_NE(chained("ab", "c"), chained("a", "bc"));
  EXPECT_NE(chained("", "abc"), chained("abc", ""));
  EXPECT_EQ(chained("STM_010", "stop_times.txt"), chained("STM_010", "stop_times.txt"));
  EXPECT_EQ(hash_text(std::string_view("xSTM_010x").substr(1, 7)), hash_text("STM_010"));
}

TEST(TextHash, EqualityReadsEveryByteAndTheLength) {
  // Every length around the word widths, each text against itself elsewhere in memory, against every one-byte change
  // and against the text a byte shorter.
  for (std::size_t n = 0; n <= 40; ++n) {
    const std::string base(n, 'a');
    const std::string copy = "x" + base + "x";
    const std::string_view same = std::string_view(copy).substr(1, n);
    EXPECT_TRUE(same_text(base, same)) << n;
    EXPECT_TRUE(TextEqual{}(same, base)) << n;
    if (n > 0) {
      EXPECT_FALSE(same_text(base, same.substr(1))) << n;
    }
    for (std::size_t i = 0; i < n; ++i) {
      std::string changed = base;
      changed[i] = 'b';
      EXPECT_FALSE(same_text(base, changed)) << n << " at " << i;
    }
  }
  EXPECT_TRUE(same_text(std::string_view(), ""));
}
