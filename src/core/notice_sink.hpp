#pragma once
// The one way a finding is raised: by named fields, into the sink of the task, family or chunk that owns the list.
#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/notice.hpp"
#include "core/notice_cap.hpp"
#include "core/text_hash.hpp"

namespace quellard {

// A value of a finding given as itself or as a function that builds it, so that a finding past the cap costs no
// text. It refers to what it was given, so it lives only as an argument of NoticeSink::add.
template <class T>
class Lazy {
 public:
  Lazy() = default;
  Lazy(std::nullopt_t) {}  // NOLINT
  template <class U>
    requires(!std::same_as<std::remove_cvref_t<U>, Lazy> && !std::same_as<std::remove_cvref_t<U>, std::nullopt_t>)
  Lazy(U&& value)  // NOLINT: a text or a function of one, as the raise site has it
      : value_(const_cast<std::remove_cvref_t<U>*>(&value)),
        build_(&build_from<std::remove_cvref_t<U>, !std::is_lvalue_reference_v<U> && !std::is_const_v<U>>) {}

  bool given() const { return build_ != nullptr; }
  // The value; called once, by the sink, only for a finding the cap lets in or a record that reads it.
  T build() const { return build_ ? build_(value_) : T(); }

 private:
  template <class V, bool movable>
  static T build_from(void* value) {
    V& v = *static_cast<V*>(value);
    if constexpr (std::is_invocable_v<V&>) {
      return T(v());
    } else if constexpr (movable) {
      return T(std::move(v));
    } else {
      return T(v);
    }
  }
  void* value_ = nullptr;
  T (*build_)(void*) = nullptr;
};

// A text of a finding; an absent one is left out of the notice.
using LazyText = Lazy<NoticeText>;
using LazyMessage = Lazy<MessageText>;

// An argument of a finding's message whose text costs something to make (a number formatted, a list joined): made
// only for a finding the cap lets in, so that a flood past the cap pays nothing for it.
struct LazyArg {
  std::string_view name;
  Lazy<std::string> value;
};

// The row a finding was read from, for a stage that can say more of a finding from its row than its named fields:
// the scope key from the rule's key columns, and whether the finding only follows from a padded cell.
class FindingRow {
 public:
  // The trimmed cells of the "|"-separated key columns joined with "|"; none when one is absent or blank.
  virtual OptText scope_key(std::string_view key_columns) const = 0;
  // Whether the built finding only complains of a padded cell of its `field` whose trimmed value is valid;
  // `quotes_unreadable_cell` when its message form says the cell does not read as its type.
  virtual bool whitespace_derived(const Notice& built, bool quotes_unreadable_cell) const = 0;
  // The raw cell of `column`; none when the row has no such column.
  virtual std::optional<std::string_view> cell(std::string_view column) const = 0;

 protected:
  ~FindingRow() = default;
};

// A finding by its named fields. The rule's row lends severity, class, blocked rules and effort.
struct Finding {
  std::string_view rule;
  EntityType entity_type = EntityType::Feed;
  NoticeText entity_id = std::nullopt;
  // Without it, a rule with key columns takes them from `row`, else the entity id.
  NoticeText scope_key = std::nullopt;
  const FindingRow* row = nullptr;
  // The sink's file unless given.
  std::optional<std::string_view> file = std::nullopt;
  std::optional<std::uint64_t> line = std::nullopt;
  std::optional<std::string_view> field = std::nullopt;
  LazyText observed = {};
  LazyText expected = {};
  LazyMessage message = {};
  // Without a message, the sink words it in `form` (the rule code, or code "." form: "STP_003.name"), filled from
  // `args`, then from the notice's own fields (entity_id, observed_value, ...), as the catalogues fill it. A folding
  // policy may group findings by their form (FormFolding).
  std::string_view form = {};
  std::span<const MessageArgs::Arg> args = {};
  // Arguments of the form made only when the message is: they follow `args`.
  std::span<const LazyArg> lazy_args = {};
  // For the aggregation pass: a padded id on one side of a join may alone cause the finding.
  bool whitespace_candidate = false;
};

// How a stage numbers its findings and fills what a raise site leaves out.
struct SinkStage {
  // Ids read "<id_prefix>/RULE#n".
  std::string_view id_prefix;
  // A finding that gives no scope key takes it, for a rule with key columns, from its row, else its entity id.
  bool scope_from_key_columns = false;
  // A finding whose observed value holds a padded "|"-separated piece is a whitespace candidate: the stage joins
  // ids across files and shows the ids it joined.
  bool padded_observed_is_candidate = false;
};

// Whether a form's wording makes the message's text, or only the values the catalogues word it from later.
enum class FormText { Worded, ValuesOnly };
// Words the message of form `key` from `args` (the Turkish catalogue's wording, which i18n sets when it loads).
using FormWording = MessageText (*)(std::string_view key, std::span<const MessageArgs::Arg> args, FormText text);
void set_form_wording(FormWording wording);
// When every message is worded again in the report's language as it is written, as the module's are, a finding
// raised by its form carries only its values until then: the text the sink would word is never read, but for a
// rule keyed by its message. Off, every message is worded as it is raised.
void set_messages_worded_when_written(bool later);
// The message of form `key` (as Finding::form) for `notice`: filled from `args`, then from the notice's own fields
// (entity_id, observed_value, ...), carrying the values the catalogues fill it from. For a notice made otherwise than
// by a sink (an aggregate).
MessageText worded(const Notice& notice, std::string_view key, std::span<const MessageArgs::Arg> args);
inline MessageText worded(const Notice& notice, std::string_view key,
                          std::initializer_list<MessageArgs::Arg> args = {}) {
  return worded(notice, key, std::span<const MessageArgs::Arg>(args.begin(), args.size()));
}
// Words the broken invariant of a stage ("K4") raising a rule the table does not hold; i18n sets it too.
using UnknownRuleWording = std::string (*)(std::string_view stage, std::string_view rule);
void set_unknown_rule_wording(UnknownRuleWording wording);

class NoticeSink;

// The sink's private face, lent to a folding policy for the one finding the sink offers it: what the policy may do
// with that finding instead of the sink building it into the list.
class FoldSite {
 public:
  std::vector<Notice>& list() const;
  // What the aggregation pass reads of the finding, kept past the cap in place of it: whether it is a whitespace
  // candidate as the notice would be, not whether its row's padding made it.
  FoldedFinding record() const;
  // The finding built, without the cap, under the number it takes: for a policy that holds it back and places it
  // itself.
  Notice build() const;
  // The same, written straight into `place`, an empty notice: a flood of findings built aside and moved in spent a
  // tenth of its time on the moves.
  void build_into(Notice& place) const;
  // The finding built without the cap or a number, to take the place, and the id, of one built before it.
  Notice build_in_place() const;
  // Asks the cap for the finding, as `add` would: false when the cap only counts it, which the sink then does not
  // number.
  bool admit();
  // Keeps the finding's record, with the whitespace flags given, on `holder` once the cap numbers it; one the cap
  // left out is only counted.
  void keep_on(Notice& holder, bool whitespace_derived, bool whitespace_candidate);
  // Names the notice the policy built and holds for the finding, which `add` then returns for details to be set.
  void held(Notice& notice) { held_ = &notice; }

 private:
  friend class NoticeSink;
  FoldSite(NoticeSink& sink, const SinkStage& stage, const Finding& finding)
      : sink_(sink), stage_(stage), finding_(finding) {}
  NoticeSink& sink_;
  const SinkStage& stage_;
  const Finding& finding_;
  bool left_out_ = false;
  Notice* held_ = nullptr;
};

// How the findings of one rule are folded or held instead of being built into the list: a policy a sink is given for
// the rule (`NoticeSink::fold`), which its `add` then asks. Most fold findings past the cap into findings built
// before them, so that the aggregation pass still counts each.
class FoldingPolicy {
 public:
  // True when the finding is not to be built into the list: counted on or kept in a finding of `site.list()`,
  // built by the policy in place of one or held by it. The sink numbers it, unless `site.admit()` refused it.
  virtual bool fold(FoldSite& site, const Finding& finding) = 0;
  // Notes `finding`, just built at the end of `list`.
  virtual void built(std::vector<Notice>& list, const Finding& finding) = 0;
  virtual ~FoldingPolicy() = default;
};

// The notice list of one task, family or chunk, the counter its ids are numbered by, and the cap of each rule and
// file in it. Passed explicitly to whatever raises findings into that list, on the thread that owns it.
class NoticeSink {
 public:
  // `file` is the file of findings that name none; `numbered` counts the findings of the list that the sink of an
  // earlier phase numbered, so that this one's follow them.
  NoticeSink(const SinkStage& stage, std::vector<Notice>& list, std::optional<std::string_view> file = std::nullopt,
             std::uint32_t numbered = 0)
      : stage_(stage), file_(file), list_(&list), counter_(numbered), first_(numbered) {}
  // A sink that holds its own list, for a piece of work whose findings travel with its result (a chunk of a file
  // read side by side, which holds its sink by pointer: a sink never moves, so that the list stays its own).
  explicit NoticeSink(const SinkStage& stage, std::optional<std::string_view> file = std::nullopt,
                      std::uint32_t numbered = 0)
      : stage_(stage), file_(file), list_(&own_), counter_(numbered), first_(numbered) {}
  NoticeSink(const NoticeSink&) = delete;
  NoticeSink& operator=(const NoticeSink&) = delete;

  // Folds the findings of `rule` past the cap as `policy` says, in place of the policy it had, until the sink ends
  // or `unfold(rule)`; `policy` outlives that.
  void fold(std::string_view rule, FoldingPolicy& policy);
  // As fold, the sink holding the policy: for a sink whose owner moves.
  void fold(std::string_view rule, std::unique_ptr<FoldingPolicy> policy) {
    fold(rule, *policy);
    owned_.push_back(std::move(policy));
  }
  void unfold(std::string_view rule) {
    std::erase_if(policies_, [&](const auto& p) { return p.first == rule; });
  }

  // Appends the finding and returns it, for details to be added; null when the cap only counts it or its rule's
  // folding policy folds it (its number taken all the same). A finding the policy holds back or places is returned
  // too.
  Notice* add(const Finding& finding) { return add(stage_, finding); }
  // As add, the finding made as `stage` makes it, for a stage that raises a finding of a row as the stage that read
  // the row would; numbered and capped with this sink's findings.
  Notice* add(const SinkStage& stage, const Finding& finding);
  // Takes over the findings of `later`, the sink of the work after this one's: its list joins this one's and its
  // numbers follow this one's (`later` numbered on from where it was told this one would stand). Each keeps its
  // own cap. With `renumber`, `later` numbered its findings from 1,
  // not knowing how many this one would have (work done ahead of its turn): their ids are numbered on from here.
  void add_all(NoticeSink& later, bool renumber = false);

  // Drops the findings of the list that `dropped` names and gives back their numbers: for findings that what is
  // learnt later shows would never have been raised (a chunk's, once the chunks before it are known). The findings
  // after them keep theirs until the joined list is numbered again.
  template <class Dropped>
  void drop_if(Dropped&& dropped) {
    counter_ -= static_cast<std::uint32_t>(std::erase_if(*list_, std::forward<Dropped>(dropped)));
  }

  std::vector<Notice>& list() { return *list_; }
  const std::vector<Notice>& list() const { return *list_; }
  NoticeBudget& budget() { return budget_; }
  std::string_view file() const { return file_.value_or(std::string_view()); }
  // The notices numbered so far.
  std::uint32_t count() const { return counter_; }

 private:
  friend class FoldSite;
  // The finding made without the cap under number `number`; throws InvariantError for an unknown rule.
  Notice make(const SinkStage& stage, const Finding& finding, std::uint32_t number) const;
  FoldedFinding record(const SinkStage& stage, const Finding& finding) const;
  std::optional<std::string_view> file_of(const Finding& f) const { return f.file ? f.file : file_; }
  bool admit(const Finding& finding, const LeftOutKey& key);
  // How de-duplication keys the findings of `rule`, which the cap counts them by.
  DedupKey dedup_key_of(std::string_view rule);
  FoldingPolicy* policy_of(std::string_view rule) const {
    for (const auto& [folded, policy] : policies_) {
      if (same_text(folded, rule)) return policy;
    }
    return nullptr;
  }
  SinkStage stage_;
  std::optional<std::string_view> file_;
  std::vector<Notice> own_;
  std::vector<Notice>* list_;
  std::uint32_t counter_ = 0;
  std::uint32_t first_ = 0;  // the findings numbered before this sink's own
  NoticeBudget budget_;
  std::vector<std::pair<std::string_view, FoldingPolicy*>> policies_;
  std::vector<std::unique_ptr<FoldingPolicy>> owned_;
  // The rule last looked up and its row (null for a code outside the table): a producer raises runs of one rule.
  const RuleInfo* rule_info_of(std::string_view rule);
  // Its row, which a rule outside the table lacks, a fault of the raise.
  const RuleInfo& rule_for(const SinkStage& stage, std::string_view rule);
  std::string looked_up_rule_;
  const RuleInfo* looked_up_ = nullptr;
  bool looked_up_once_ = false;
};

// The folding policy of an aggregated rule whose findings of one entity come together and whose aggregate shows
// only the entity: past the cap (or once `from` findings are built), a finding of the entity whose findings were
// built last is counted on the first of them.
class EntityRunFolding final : public FoldingPolicy {
 public:
  explicit EntityRunFolding(std::uint64_t from = kNoticeCap) : from_(from) {}
  bool fold(FoldSite& site, const Finding& finding) override;
  void built(std::vector<Notice>& list, const Finding& finding) override;

 private:
  std::uint64_t from_;
  std::uint64_t built_ = 0;
  std::optional<std::string> entity_;
  std::size_t first_ = 0;
};

// The examples of its findings an aggregate shows: the first lines, or values, of its group.
inline constexpr std::size_t kAggregateExamples = 5;

// The folding policy of an aggregated rule whose findings past the cap its aggregate would only count: once a file
// has `from` findings of one form (`Finding::form`), the next of that file and form is counted on the last one
// built, which stands for it. Only for findings whose attribution and flags are those of the last one and that add
// no example the aggregation pass would keep (later lines of one producer): a producer whose lines rise folds from
// kAggregateExamples on, whatever the cap.
class FormFolding final : public FoldingPolicy {
 public:
  explicit FormFolding(std::uint64_t from = kNoticeCap) : from_(from) {}
  bool fold(FoldSite& site, const Finding& finding) override;
  void built(std::vector<Notice>& list, const Finding& finding) override;

 private:
  struct Slot {
    std::uint64_t built = 0;
    std::size_t last = 0;
  };
  Slot& slot_of(const Finding& finding);
  std::uint64_t from_;
  std::vector<std::pair<std::string, Slot>> groups_;  // file NUL form; a producer has a few
};

// The folding policy of a rule whose findings wait for a decision made once the producer is done: each is built
// where it is raised, under the number it takes, and held (`add` returns it, for details); the producer then
// places them in a list or raises one finding that counts them instead. Past `most`, they are only counted.
class HeldFindings final : public FoldingPolicy {
 public:
  explicit HeldFindings(std::size_t most = static_cast<std::size_t>(-1)) : most_(most) {}
  bool fold(FoldSite& site, const Finding& finding) override;
  void built(std::vector<Notice>&, const Finding&) override {}

  // The findings raised, those past `most` included.
  std::size_t count() const { return count_; }
  const std::vector<Notice>& held() const { return held_; }
  // Appends the held findings to `list`, in the order they were raised.
  void place(std::vector<Notice>& list) {
    list.insert(list.end(), std::make_move_iterator(held_.begin()), std::make_move_iterator(held_.end()));
    held_.clear();
  }

 private:
  std::size_t most_;
  std::size_t count_ = 0;
  std::vector<Notice> held_;
};

// The folding policy of findings planned under the cap whose places were kept for them beforehand, in a list that
// other work fills side by side: each is built under the number it takes straight into the next place, which `add`
// returns. Planned, they never ask the cap.
class PlacedFindings final : public FoldingPolicy {
 public:
  explicit PlacedFindings(std::span<Notice> places) : places_(places) {}
  bool fold(FoldSite& site, const Finding& finding) override;
  void built(std::vector<Notice>&, const Finding&) override {}

 private:
  std::span<Notice> places_;
  std::size_t next_ = 0;
};

}  // namespace quellard
