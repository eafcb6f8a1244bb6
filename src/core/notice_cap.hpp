#pragma once
// The bound on the notice list, as a whole and per rule and file: past it findings are counted, not built.
#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <span>
#include <string_view>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include "core/notice.hpp"

namespace quellard {

// The environment variable that lowers the notice cap, for tests: a flood past a cap of 10,000 is built in a tenth
// of the time of one past the full cap, and takes every path the full one does.
inline constexpr std::string_view kNoticeCapEnvVar = "QUELLARD_NOTICE_CAP";
inline constexpr std::uint64_t kDefaultNoticeCap = 100000;
// The lowest setting taken: below it the producers that fold the last findings before the cap would have none.
inline constexpr std::uint64_t kMinNoticeCap = 100;

// The cap for a setting of the environment variable: a decimal number from kMinNoticeCap to kDefaultNoticeCap
// taken as it is, else kDefaultNoticeCap.
std::uint64_t notice_cap_from_setting(std::optional<std::string_view> setting);

// The most notices that reach the notice list, in all and of one rule and one file: the setting of
// kNoticeCapEnvVar, read once, when the library is loaded; fixed for the life of the process.
std::uint64_t notice_cap_from_environment();
inline const std::uint64_t kNoticeCap = notice_cap_from_environment();

// True for the rules whose findings the aggregation pass collapses (their rows say so); they are built in full so
// that the counts it writes stay exact, and only its aggregates are capped.
bool is_aggregated_rule(std::string_view rule_id);

// True for a rule whose de-duplication keeps one finding per file, or per run: whatever their entities, its
// findings past the cap merge into the one of their key.
inline bool keeps_one_per_key(const RuleInfo& rule) {
  return rule.dedup_key == DedupKey::RuleOnly || rule.dedup_key == DedupKey::RuleFile;
}

// Hashed duplicate keys, each held once: a sorted run and, after it, the latest ones, sorted into the run once
// they are as many. Eight bytes a key, where a hash set takes ten to twenty: a flood leaves millions out.
class KeyHashes {
 public:
  void insert(std::uint64_t hash) {
    hashes_.push_back(hash);
    if (hashes_.size() - sorted_ > std::max(sorted_, kLeastTail)) settle();
  }
  // Takes in the keys of `other`.
  void merge(KeyHashes&& other);
  void merge(const KeyHashes& other);
  // Sorts the keys in and lets the room no key uses go, for a set that is done growing.
  void shrink();
  bool empty() const { return hashes_.empty(); }
  std::size_t size() const {
    settle();
    return hashes_.size();
  }
  // The keys, each once, ascending.
  std::span<const std::uint64_t> keys() const {
    settle();
    return hashes_;
  }

 private:
  static constexpr std::size_t kLeastTail = 1024;
  void settle() const;
  mutable std::vector<std::uint64_t> hashes_;
  mutable std::size_t sorted_ = 0;  // the length of the sorted run
};

// The notices of one rule left out of the list: those that stand alone, and the duplicate keys of the others, so
// that one that de-duplication would merge into another is not counted as lost.
struct LeftOutTally {
  std::uint64_t alone = 0;
  KeyHashes keys;               // hashes of duplicate keys
  std::uint8_t severities = 0;  // a bit per Severity among them, so that a rule none of whose findings is listed
                                // still weighs, and blocks, as gravely as they would have

  void note_severity(Severity s) { severities |= static_cast<std::uint8_t>(1u << static_cast<unsigned>(s)); }
  // The gravest severity noted; Info when none is.
  Severity gravest() const;

  void merge(const LeftOutTally& other);
  void merge(LeftOutTally&& other);
  // The notices tallied, each duplicate key once.
  std::uint64_t count() const { return alone + keys.size(); }
  // How many the report lost, given the hashed duplicate keys of the notices of the rule that it lists. For a rule
  // whose de-duplication keeps one finding per file or per run (`one_per_key`), only keys count: the findings that
  // stand alone were folded past the cap behind a notice of the same key.
  std::uint64_t lost(const boost::unordered_flat_set<std::uint64_t>& listed, bool one_per_key = false) const;
};

// What the report lost of one rule: how many findings, and the gravest severity among them.
struct LostFindings {
  std::uint64_t count = 0;
  Severity severity = Severity::Info;
};

// Collects, while a run is in progress, the notices of each rule that were left out; only one at a time. With
// `live`, producers build no more findings of a group than the share the findings counted so far leave it
// (`notice_build_limit`); the rules of `uncounted` (those a filter may remove whole) are not counted for it.
class LeftOutScope {
 public:
  explicit LeftOutScope(bool live = false, std::vector<std::string> uncounted = {});
  ~LeftOutScope();
  LeftOutScope(const LeftOutScope&) = delete;
  LeftOutScope& operator=(const LeftOutScope&) = delete;
  // The tallies so far by rule id; the scope starts empty again. Throws bad_alloc when a producer's tally was lost
  // to memory running out, rather than give counts short of what was left out.
  std::map<std::string, LeftOutTally> take();
  // Their counts.
  std::map<std::string, std::uint64_t> take_counts();
};

// The most findings of one rule and file a producer builds now: kNoticeCap, or, in a live scope, one more than the
// even share of the list that the findings counted so far leave a large group. It only falls as more are counted.
std::uint64_t notice_build_limit();

// Adds `n` left-out notices of `rule_id` that stand alone to the run in progress; nothing without one.
void record_left_out(std::string_view rule_id, std::uint64_t n);
// Adds one left-out notice known by its duplicate key.
void record_left_out(const NoticeKeyParts& parts);
// Adds the tally of a producer that kept its own.
void record_left_out(std::string_view rule_id, const LeftOutTally& tally);
void record_left_out(std::string_view rule_id, LeftOutTally&& tally);
// Tells the run in progress that findings of `rule_id` in `file` were left out before the list was whole, from
// its `index`-th finding in list order on (counted from 0) at the earliest; `owner` names the producer, so that
// one whose findings are thrown away can take it back.
void record_group_cut(std::string_view rule_id, std::string_view file, std::uint64_t index, std::uint64_t owner = 0);

// What a producer that does not build a notice past the cap knows of it for its duplicate key; its rule, file and
// the rule's severity are the budget's.
struct LeftOutKey {
  EntityType entity_type = EntityType::Feed;
  std::optional<std::string_view> entity_id;
  std::optional<std::uint64_t> line;
  std::optional<std::string_view> field;
  std::optional<std::string_view> message = std::nullopt;  // for RuleEntityMessage rules
  std::string_view form = {};                              // for RuleFileFieldLineForm rules
};

inline LeftOutKey left_out_key(EntityType type, std::optional<std::string_view> entity_id,
                               std::optional<std::uint64_t> line, std::optional<std::string_view> field) {
  return {type, entity_id, line, field};
}

// The duplicate key parts of a notice of `rule_id` in `file` past the cap, the rule's severity with them.
NoticeKeyParts left_out_key_parts(std::string_view rule_id, std::string_view file, const LeftOutKey& key);

// What the parts of one text read side by side have found of each rule so far, published as they go: a lower bound
// of what each part will find, so that a part can tell that the parts before it and its own findings already fill a
// rule's cap, and stop building its findings.
class SharedCapGate {
 public:
  void publish(std::size_t part, std::string_view key, std::uint64_t found);
  std::uint64_t found_before(std::size_t part, std::string_view key) const;

 private:
  mutable std::mutex lock_;
  std::map<std::string, std::vector<std::uint64_t>, std::less<>> found_;
};

// The cap of one producer whose notices join the list in the order it makes them: it admits the first kNoticeCap
// of each rule and file, counts the rest and hands the count to the run when it is destroyed.
class NoticeBudget {
 public:
  NoticeBudget() = default;
  NoticeBudget(NoticeBudget&& other) noexcept;
  NoticeBudget& operator=(NoticeBudget&& other) noexcept;
  NoticeBudget(const NoticeBudget&) = delete;
  NoticeBudget& operator=(const NoticeBudget&) = delete;
  ~NoticeBudget();

  // True when the notice may be built; false when it is only counted, under `key` when given, else as one that
  // stands alone.
  bool admit(std::string_view rule_id, std::string_view file, const std::optional<LeftOutKey>& key = std::nullopt);

  // Makes this budget part `part` of the text `gate` is shared by (or of none): a notice is then also only counted
  // once the parts before this one and this one have found the rule's cap. Before it is let go, the budget's counts
  // are published, and the gate forgotten.
  void share(SharedCapGate* gate, std::size_t part);

  // For an aggregated rule whose producer folds its findings past the cap itself: counts one finding of `rule_id`
  // in `file` with the parts read side by side and says whether the parts before this one and this part's earlier
  // findings already fill the cap. Always false without a gate.
  bool shared_cap_reached(std::string_view rule_id, std::string_view file);

  // Takes back what this budget told the run, for a producer whose findings are thrown away and found again.
  void withdraw();

  // For a producer that goes over its findings twice: while on, `admit` only counts them (none is admitted, left
  // out or folded), with the run and the gate; turned off, the findings are met again from the first, and the
  // second pass knows from the first how many the parts before it have, and tells the run nothing twice.
  void count_only(bool on);

 private:
  void flush();
  // Of a rule keyed by line, the parts of a finding's key that vary within its group, as the key reads them (no
  // line is line 0, no field the empty one): hashed, the key cost more than the rest of admitting a finding, and only
  // the last one before the cap is ever compared.
  struct LineKey {
    std::uint64_t line;
    std::string field;
    std::string form;
  };
  struct Slot {
    std::uint64_t admitted = 0;
    std::uint64_t found = 0;      // every finding of the group this budget has seen
    std::uint64_t published = 0;  // of them, those counted with the run
    bool closed = false;          // with a gate: the parts up to this one have found the cap
    bool cut = false;             // the run has been told that the group lost findings here
    // For a rule keyed by line: the key of the last notice past the cap, or of the last one admitted, so that a
    // repeat of the same line, which a producer makes next to it, is not counted twice.
    std::optional<LineKey> last_line_key;
    // The rule's row and what admit reads of it, looked up once per group.
    const RuleInfo* rule = nullptr;
    bool aggregated = false;
    bool by_line = false;
    bool one_per_key = false;       // keeps_one_per_key
    LeftOutTally* tally = nullptr;  // the rule's in left_out_, once one is left out
  };
  // The slot of the group, the last one kept at hand: a producer mostly raises runs of findings of one group. Sets
  // key_ to the group's key.
  Slot& slot_of(std::string_view rule_id, std::string_view file);
  // Whether `key` is the same line key as the last one of `slot`'s group, which then becomes `key`.
  static bool repeats_line_key(const Slot& slot, const LeftOutKey& key);
  static void note_line_key(Slot& slot, const LeftOutKey& key);
  // Counts a finding of `slot`, the one of `key_`, with the gate and the run; true once the parts up to this one
  // have found `limit`.
  bool count_shared(Slot& slot, std::uint64_t limit, bool counted);
  boost::unordered_flat_map<std::string, Slot> admitted_;  // rule NUL file
  std::map<std::string, LeftOutTally, std::less<>> left_out_;
  std::string key_;
  SharedCapGate* gate_ = nullptr;
  std::size_t part_ = 0;
  std::uint64_t id_ = 0;  // for record_group_cut; 0 until it records one
  bool counting_ = false;
  Slot* last_slot_ = nullptr;  // of last_rule_ and last_file_, whose key key_ holds
  std::string last_rule_, last_file_;
};

// Keeps, in list order, the first kNoticeCap notices of each rule and file and records the rest as left out;
// the notices of aggregated rules are kept whole.
void cap_notice_list(std::vector<Notice>& notices);

// As cap_notice_list, at the build limit of now: for the list of a producer that is done, whose first findings
// were built while the limit was still higher, so that they are not held to the end of the run.
void drop_past_build_limit(std::vector<Notice>& notices);
// The same for lists that are one list to the limit, in that order: each keeps its own notices, as the joined list
// would have kept them.
void drop_past_build_limit(std::span<std::vector<Notice>* const> lists);

// The shares of groups of findings, `found[g]` of them each (kUncounted for a group cut before it was counted),
// in a list of at most `bound`: a group with fewer than the even share keeps all, the others split the rest evenly,
// the first of them in order one more while the division leaves a remainder.
inline constexpr std::uint64_t kUncounted = UINT64_MAX;
std::vector<std::uint64_t> fair_shares(std::span<const std::uint64_t> found, std::uint64_t bound);

// Bounds the final list to kNoticeCap notices in all: each rule and file keeps its fair share of its first
// notices in list order; the rest are recorded as left out. False, with the list untouched, when a producer left
// out a finding within its group's share (the counts it went by held findings later thrown away): the run is then
// made again without a live scope.
bool bound_notice_list(std::vector<Notice>& notices);

}  // namespace quellard
