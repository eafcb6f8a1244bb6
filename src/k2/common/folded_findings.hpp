#pragma once
// Findings of an aggregated rule past the cap kept as records on a built one instead of being built.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/notice_cap.hpp"
#include "core/text.hpp"
#include "k2/feed_tables.hpp"

namespace quellard::k2::common {

// The findings of one aggregated rule of one file. Past the cap a finding is not built: the aggregation pass reads
// only its entity, scope key, line and whitespace flags, which a record on the last finding built keeps, so every
// count, attribution and example stays what the built finding would give. A later finding of the class of a
// record is counted on it: the caller names as a class only findings that the pass would attribute alike and
// that add no example of their own.
class RecordFolding {
 public:
  bool past_cap() const { return built_ >= kNoticeCap; }

  // Notes the finding just built at the end of `list`.
  void built(const std::vector<Notice>& list) {
    ++built_;
    last_ = list.size() - 1;
  }

  // Past the cap, counts the finding on its class's record or keeps `record()` on the last finding built; true when
  // so, false when it is to be built.
  template <class Record>
  bool keep(std::vector<Notice>& list, std::optional<std::string_view> cls, Record&& record) {
    if (!past_cap()) return false;
    if (cls) {
      if (auto it = classes_.find(*cls); it != classes_.end()) {
        ++(*list[it->second.notice].folded_findings)[it->second.record].folded;
        return true;
      }
    }
    Notice& holder = list[last_];
    if (!holder.folded_findings) holder.folded_findings.emplace();
    holder.folded_findings->push_back(record());
    if (cls) classes_.try_emplace(CompactString(*cls), Slot{last_, holder.folded_findings->size() - 1});
    return true;
  }

  // As keep, unless `cell`, which the finding judges, is padded: that one is built by `build()` (null when the cap
  // left it out), since only its texts tell whether padding alone made it. True when kept as a record.
  template <class Record, class Build>
  bool keep_or_build(std::vector<Notice>& list, std::string_view cls, std::string_view cell, Record&& record,
                     Build&& build) {
    if (trim_white_space(cell).size() == cell.size() && keep(list, cls, record)) return true;
    if (build()) built(list);
    return false;
  }

 private:
  struct Slot {
    std::size_t notice = 0;
    std::size_t record = 0;
  };
  std::uint64_t built_ = 0;
  std::size_t last_ = 0;
  TextMap<Slot> classes_;
};

}  // namespace quellard::k2::common
