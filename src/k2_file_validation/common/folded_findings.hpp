#pragma once
// Findings of an aggregated rule past the cap kept as records on a built one instead of being built.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/notice_cap.hpp"
#include "core/notice_sink.hpp"
#include "core/text.hpp"
#include "k2_file_validation/feed_tables.hpp"

namespace quellard::k2::common {

// The findings of one aggregated rule of one file. Past the cap a finding is not built: the aggregation pass reads
// only its entity, scope key, line and whitespace flags, which a record on the last finding built keeps, so every
// count, attribution and example stays what the built finding would give. A later finding of the class of a
// record is counted on it: the caller names as a class only findings that the pass would attribute alike and
// that add no example of their own.
class RecordFolding {
 public:
  // Past the cap also once the parts of the file read before this one have filled it.
  bool past_cap() const { return built_ >= kNoticeCap || closed_; }

  // Notes that the parts read before this one and this one's findings so far fill the cap.
  void close() { closed_ = true; }

  // Notes the finding just built at the end of `list`, which may then hold the records of findings of `kind`.
  void built(const std::vector<Notice>& list, std::size_t kind = 0) {
    ++built_;
    if (last_.size() <= kind) last_.resize(kind + 1, kNone);
    last_[kind] = list.size() - 1;
  }

  // Past the cap, counts the finding on its class's record or keeps `record()` on the last finding built of its
  // `kind`; true when so, false when it is to be built. A kind names the findings whose aggregate, when a record
  // stands first for its entity, takes its field and remediation from the record's holder; the first finding of
  // a kind is built to hold the others, so a part that starts past the cap builds one.
  template <class Record>
  bool keep(std::vector<Notice>& list, std::optional<std::string_view> cls, Record&& record, std::size_t kind = 0) {
    if (!past_cap()) return false;
    if (cls) {
      if (auto it = classes_.find(*cls); it != classes_.end()) {
        ++(*list[it->second.notice].folded_findings)[it->second.record].folded;
        return true;
      }
    }
    if (kind >= last_.size() || last_[kind] == kNone) return false;
    const std::size_t at = last_[kind];
    Notice& holder = list[at];
    if (!holder.folded_findings) holder.folded_findings.emplace();
    holder.folded_findings->push_back(record());
    if (cls) classes_.try_emplace(CompactString(*cls), Slot{at, holder.folded_findings->size() - 1});
    return true;
  }

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  struct Slot {
    std::size_t notice = 0;
    std::size_t record = 0;
  };
  std::uint64_t built_ = 0;
  std::vector<std::size_t> last_;  // by kind: the last finding built
  bool closed_ = false;
  TextMap<Slot> classes_;
};

// RecordFolding as the folding policy of one rule of a sink: a finding's class is its entity id, so that those of one
// entity past the cap are counted on one record. With `build_padded`, a finding whose cell of its field is padded is
// always built, since only its texts tell whether padding alone made it. `kind_of` names the kind of a finding
// (RecordFolding::keep) where the rule's aggregate takes a field or remedy from a record's holder.
class EntityFolding final : public FoldingPolicy {
 public:
  using KindOf = std::size_t (*)(const Finding&);
  explicit EntityFolding(bool build_padded = false, KindOf kind_of = nullptr)
      : build_padded_(build_padded), kind_of_(kind_of) {}
  bool fold(FoldSite& site, const Finding& finding) override {
    kind_ = kind_of_ ? kind_of_(finding) : 0;
    if (build_padded_ && finding.row && finding.field) {
      const std::string_view cell = finding.row->cell(*finding.field).value_or(std::string_view());
      if (trim_white_space(cell).size() != cell.size()) return false;
    }
    return folding_.keep(
        site.list(), finding.entity_id.view(), [&] { return site.record(); }, kind_);
  }
  void built(std::vector<Notice>& list, const Finding&) override { folding_.built(list, kind_); }

 private:
  RecordFolding folding_;
  bool build_padded_;
  KindOf kind_of_;
  std::size_t kind_ = 0;  // of the finding just offered
};

// What the aggregate of a rule shows of each finding: its entity id, or, kept on its record, its observed value.
enum class FoldedExample { EntityId, Observed };

// RecordFolding as the folding policy of one rule whose findings its aggregate reads alike: past the cap a finding
// is kept as a record on the last one built.
class LastBuiltFolding final : public FoldingPolicy {
 public:
  explicit LastBuiltFolding(FoldedExample example = FoldedExample::EntityId)
      : observed_is_example_(example == FoldedExample::Observed) {}
  bool fold(FoldSite& site, const Finding& finding) override {
    return folding_.keep(site.list(), std::nullopt, [&] {
      FoldedFinding kept = site.record();
      if (!observed_is_example_) return kept;
      if (NoticeText observed = finding.observed.build()) kept.example = *observed;
      return kept;
    });
  }
  void built(std::vector<Notice>& list, const Finding&) override { folding_.built(list); }

 private:
  RecordFolding folding_;
  bool observed_is_example_;
};

// The folding policy of one rule whose aggregate groups findings by their observed value: past the cap a finding
// is kept as a record on the first one built with the same observed value; one whose value has none is built.
class ObservedHolderFolding final : public FoldingPolicy {
 public:
  bool fold(FoldSite& site, const Finding& finding) override {
    if (built_ < kNoticeCap) return false;
    const NoticeText observed = finding.observed.build();
    auto holder = holders_.find(observed.view());
    if (holder == holders_.end()) return false;
    Notice& n = site.list()[holder->second];
    if (!n.folded_findings) n.folded_findings.emplace();
    n.folded_findings->push_back(site.record());
    return true;
  }
  void built(std::vector<Notice>& list, const Finding&) override {
    ++built_;
    const Notice& n = list.back();
    holders_.try_emplace(CompactString(n.observed_value ? std::string_view(*n.observed_value) : std::string_view()),
                         list.size() - 1);
  }

 private:
  std::uint64_t built_ = 0;
  TextMap<std::size_t> holders_;
};

}  // namespace quellard::k2::common
