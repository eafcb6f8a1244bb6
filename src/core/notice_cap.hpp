#pragma once
// The bound on the findings of one rule and file: past it they are counted, not built.
#include <cstdint>
#include <map>
#include <string>
#include <span>
#include <string_view>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

#include "core/notice.hpp"

namespace quellard {

// The most notices of one rule and one file that reach the notice list.
inline constexpr std::uint64_t kNoticeCap = 100000;

// True for the rules whose findings the aggregation pass collapses; they are built in full so that the counts
// it writes stay exact, and only its aggregates are capped.
bool is_aggregated_rule(std::string_view rule_id);

// The rules the aggregation pass collapses, in the order of its blocks.
std::span<const std::string_view> aggregated_rules();

// Collects, while a run is in progress, how many notices of each rule were left out; only one at a time.
class LeftOutScope {
 public:
  LeftOutScope();
  ~LeftOutScope();
  LeftOutScope(const LeftOutScope&) = delete;
  LeftOutScope& operator=(const LeftOutScope&) = delete;
  // The counts so far by rule id; the scope starts empty again.
  std::map<std::string, std::uint64_t> take();
};

// Adds `n` left-out notices of `rule_id` to the run in progress; nothing without one.
void record_left_out(std::string_view rule_id, std::uint64_t n);

// The cap of one producer whose notices join the list in the order it makes them: it admits the first kNoticeCap
// of each rule and file, counts the rest and hands the count to the run when it is dropped.
class NoticeBudget {
 public:
  NoticeBudget() = default;
  NoticeBudget(NoticeBudget&& other) noexcept;
  NoticeBudget& operator=(NoticeBudget&& other) noexcept;
  NoticeBudget(const NoticeBudget&) = delete;
  NoticeBudget& operator=(const NoticeBudget&) = delete;
  ~NoticeBudget();

  // True when the notice may be built; false when it is only counted.
  bool admit(std::string_view rule_id, std::string_view file);

 private:
  void flush();
  boost::unordered_flat_map<std::string, std::uint64_t> admitted_;  // rule NUL file
  std::map<std::string, std::uint64_t, std::less<>> left_out_;
  std::string key_;
};

// Folds the findings of an aggregated rule past the cap into the last one built of the same group, which then
// stands for them, so that the aggregation pass still counts each. Only for findings whose group, attribution and
// flags are those of the last one and that add no example the pass would keep (later lines of one producer).
class FoldingBudget {
 public:
  // Appends `build()` to `list`, or, once `group` has kNoticeCap findings in `list`, counts it on the last of them.
  template <class F>
  void add(std::vector<Notice>& list, std::string_view group, F&& build) {
    Slot& slot = groups_[std::string(group)];
    if (slot.built >= kNoticeCap && slot.last < list.size()) {
      ++list[slot.last].folded;
      return;
    }
    list.push_back(build());
    ++slot.built;
    slot.last = list.size() - 1;
  }

 private:
  struct Slot {
    std::uint64_t built = 0;
    std::size_t last = 0;
  };
  boost::unordered_flat_map<std::string, Slot> groups_;
};

// For a producer that holds no budget of its own: true while the notices of `rule_id` and `file` that it has put
// into `list` (known by the list's address, for the run in progress) stay under the cap; the rest are counted.
// The counts are kept per thread, so one list must be filled by one thread for the kept notices not to depend on
// the scheduling.
bool admit_into(const std::vector<Notice>& list, std::string_view rule_id, std::string_view file);

// Appends `notice` to `list` while admit_into lets its rule and file in; otherwise it is only counted.
inline void push_capped(std::vector<Notice>& list, Notice notice) {
  if (admit_into(list, notice.rule_id, notice.file ? std::string_view(*notice.file) : std::string_view())) {
    list.push_back(std::move(notice));
  }
}

// Keeps, in list order, the first kNoticeCap notices of each rule and file and records the rest as left out;
// the notices of aggregated rules are kept whole unless `include_aggregated`.
void cap_notice_list(std::vector<Notice>& notices, bool include_aggregated);

}  // namespace quellard
