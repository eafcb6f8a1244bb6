#pragma once
// ClassFolding as the folding policy of one rule of a sink, for the rules whose class a finding's own fields give.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/notice_sink.hpp"
#include "core/text.hpp"
#include "k2_file_validation/common/class_folding.hpp"

namespace quellard::k2::common {

// Whether the cell of the finding's field in its row is padded: only its texts tell whether padding alone made the
// finding, so such a finding is built and stands for no other.
inline bool judges_padded_cell(const Finding& finding) {
  if (!finding.row || !finding.field) return false;
  const std::string_view cell = finding.row->cell(*finding.field).value_or(std::string_view());
  return trim_white_space(cell).size() != cell.size();
}

// A finding's class is its observed value (a rule shown by the value it judges): past the cap it is folded into the
// last one built with the same value, unless its cell is padded.
class ObservedClassFolding final : public FoldingPolicy {
 public:
  bool fold(FoldSite& site, const Finding& finding) override {
    if (!folding_.past_cap() || judges_padded_cell(finding)) return false;
    const NoticeText observed = finding.observed.build();
    return folding_.fold(site.list(), observed.view());
  }
  void built(std::vector<Notice>& list, const Finding& finding) override {
    const Notice& n = list.back();
    if (judges_padded_cell(finding)) {
      folding_.built(list, std::nullopt);
    } else {
      folding_.built(list, n.observed_value ? std::string_view(*n.observed_value) : std::string_view());
    }
  }

 private:
  ClassFolding folding_;
};

// A finding shown by its entity id among the five smallest: past the cap one whose id is not (or has none) is folded
// into the last one built of its rule, unless its cell is padded; one whose id has just become an example is built.
class EntityExampleFolding final : public FoldingPolicy {
 public:
  bool fold(FoldSite& site, const Finding& finding) override {
    class_.reset();
    if (!finding.entity_id || !note_example(examples_, finding.entity_id.view())) class_ = std::string_view();
    if (judges_padded_cell(finding)) class_.reset();
    return class_ && folding_.fold(site.list(), *class_);
  }
  void built(std::vector<Notice>& list, const Finding&) override { folding_.built(list, class_); }

 private:
  ClassFolding folding_;
  std::vector<std::string> examples_;
  std::optional<std::string_view> class_;  // of the finding just offered
};

}  // namespace quellard::k2::common
