#include "core/notice_cap.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdlib>
#include <mutex>
#include <new>

#include <boost/unordered/unordered_flat_set.hpp>

namespace quellard {

namespace {

std::mutex sink_mutex;
std::map<std::string, LeftOutTally>* sink = nullptr;
std::map<std::string, LeftOutTally> sink_storage;
// With the sink: for each group (rule NUL file) that lost findings before the list was whole, the producers that
// left them out and the earliest index each left out.
boost::unordered_flat_map<std::string, std::vector<std::pair<std::uint64_t, std::uint64_t>>> cut_groups;
// In a live scope: the findings counted so far of each group, and the rules not counted.
bool live_scope = false;
std::vector<std::string> uncounted_rules;
boost::unordered_flat_map<std::string, std::uint64_t> live_found;
std::atomic<std::uint64_t> build_limit{UINT64_MAX};
// Set when a producer's tally could not be handed to the run (memory ran out as its budget was let go): the counts
// are then short, so the run must not report them.
bool tally_failed = false;
std::atomic<std::uint64_t> next_owner{1};

// One more than the level the counts so far leave the large groups; unbounded while they fit the list.
void recompute_build_limit() {
  std::vector<std::uint64_t> counts;
  counts.reserve(live_found.size());
  std::uint64_t sum = 0;
  for (const auto& [key, n] : live_found) {
    if (n == 0) continue;
    counts.push_back(n);
    sum += n;
  }
  if (sum <= kNoticeCap) {
    build_limit.store(UINT64_MAX, std::memory_order_relaxed);
    return;
  }
  std::sort(counts.begin(), counts.end());
  std::uint64_t left = kNoticeCap;
  std::uint64_t groups = counts.size();
  for (std::uint64_t n : counts) {
    if (n > left / groups) break;
    left -= n;
    --groups;
  }
  build_limit.store(left / groups + 1, std::memory_order_relaxed);
}

// Adds `add` and takes `taken` from the live count of the group `key` (rule NUL file).
void count_live(const std::string& key, std::uint64_t add, std::uint64_t taken) {
  std::lock_guard lock(sink_mutex);
  if (!sink || !live_scope) return;
  const std::string_view rule = std::string_view(key).substr(0, key.find('\0'));
  if (std::find(uncounted_rules.begin(), uncounted_rules.end(), rule) != uncounted_rules.end()) return;
  std::uint64_t& n = live_found[key];
  n = n + add - std::min(n + add, taken);
  recompute_build_limit();
}

void make_key(std::string& key, std::string_view rule_id, std::string_view file) {
  key.assign(rule_id);
  key.push_back('\0');
  key.append(file);
}

LeftOutTally& tally_of(std::map<std::string, LeftOutTally>& map, std::string_view rule_id) {
  auto it = map.find(std::string(rule_id));
  if (it == map.end()) it = map.emplace(std::string(rule_id), LeftOutTally{}).first;
  return it->second;
}

}  // namespace

std::uint64_t notice_cap_from_setting(std::optional<std::string_view> setting) {
  if (setting && !setting->empty()) {
    std::uint64_t n = 0;
    const auto [end, ec] = std::from_chars(setting->data(), setting->data() + setting->size(), n);
    if (ec == std::errc() && end == setting->data() + setting->size() && n >= kMinNoticeCap && n <= kDefaultNoticeCap) {
      return n;
    }
  }
  return kDefaultNoticeCap;
}

std::uint64_t notice_cap_from_environment() {
  const char* value = std::getenv(std::string(kNoticeCapEnvVar).c_str());
  return notice_cap_from_setting(value ? std::optional<std::string_view>(value) : std::nullopt);
}

namespace {

NoticeKeyParts key_parts_with(const RuleInfo* rule, std::string_view rule_id, std::string_view file,
                              const LeftOutKey& key) {
  return {rule_id,
          rule ? rule->severity : Severity::Info,
          key.entity_type,
          key.entity_id,
          std::optional<std::string_view>(file),
          key.line,
          key.field,
          {},
          key.message,
          key.form};
}

}  // namespace

NoticeKeyParts left_out_key_parts(std::string_view rule_id, std::string_view file, const LeftOutKey& key) {
  return key_parts_with(lookup_rule(rule_id), rule_id, file, key);
}

void KeyHashes::settle() const {
  if (sorted_ == hashes_.size()) return;
  const auto run_end = hashes_.begin() + static_cast<std::ptrdiff_t>(sorted_);
  std::sort(run_end, hashes_.end());
  std::inplace_merge(hashes_.begin(), run_end, hashes_.end());
  hashes_.erase(std::unique(hashes_.begin(), hashes_.end()), hashes_.end());
  sorted_ = hashes_.size();
}

void KeyHashes::merge(KeyHashes&& other) {
  if (hashes_.empty()) {
    hashes_ = std::move(other.hashes_);
    sorted_ = std::exchange(other.sorted_, 0);
    other.hashes_.clear();
    return;
  }
  merge(static_cast<const KeyHashes&>(other));
  other.hashes_ = std::vector<std::uint64_t>();
  other.sorted_ = 0;
}

void KeyHashes::merge(const KeyHashes& other) {
  const std::span<const std::uint64_t> theirs = other.keys();
  settle();
  // Grown by what comes, not doubled: the keys of a whole run are held until the report is made.
  hashes_.reserve(hashes_.size() + theirs.size());
  hashes_.insert(hashes_.end(), theirs.begin(), theirs.end());
  std::inplace_merge(hashes_.begin(), hashes_.begin() + static_cast<std::ptrdiff_t>(sorted_), hashes_.end());
  hashes_.erase(std::unique(hashes_.begin(), hashes_.end()), hashes_.end());
  sorted_ = hashes_.size();
}

void KeyHashes::shrink() {
  settle();
  hashes_.shrink_to_fit();
}

void LeftOutTally::merge(const LeftOutTally& other) {
  alone = other.alone > UINT64_MAX - alone ? UINT64_MAX : alone + other.alone;
  keys.merge(other.keys);
  severities |= other.severities;
}

void LeftOutTally::merge(LeftOutTally&& other) {
  alone = other.alone > UINT64_MAX - alone ? UINT64_MAX : alone + other.alone;
  keys.merge(std::move(other.keys));
  severities |= other.severities;
}

Severity LeftOutTally::gravest() const {
  for (unsigned s = 0; s < 8; ++s) {
    if (severities & (1u << s)) return static_cast<Severity>(s);
  }
  return Severity::Info;
}

std::uint64_t LeftOutTally::lost(const boost::unordered_flat_set<std::uint64_t>& listed, bool one_per_key) const {
  std::uint64_t n = one_per_key ? 0 : alone;
  for (std::uint64_t k : keys.keys()) n += !listed.contains(k);
  return n;
}

bool is_aggregated_rule(std::string_view rule_id) {
  const RuleInfo* rule = lookup_rule(rule_id);
  return rule && rule->handling.aggregated;
}

LeftOutScope::LeftOutScope(bool live, std::vector<std::string> uncounted) {
  std::lock_guard lock(sink_mutex);
  sink_storage.clear();
  cut_groups.clear();
  live_found.clear();
  live_scope = live;
  uncounted_rules = std::move(uncounted);
  build_limit.store(UINT64_MAX, std::memory_order_relaxed);
  tally_failed = false;
  sink = &sink_storage;
}

LeftOutScope::~LeftOutScope() {
  std::lock_guard lock(sink_mutex);
  sink = nullptr;
  sink_storage.clear();
  cut_groups.clear();
  live_found.clear();
  live_scope = false;
  build_limit.store(UINT64_MAX, std::memory_order_relaxed);
}

std::uint64_t notice_build_limit() { return std::min(kNoticeCap, build_limit.load(std::memory_order_relaxed)); }

std::map<std::string, LeftOutTally> LeftOutScope::take() {
  std::lock_guard lock(sink_mutex);
  if (tally_failed) throw std::bad_alloc();
  return std::exchange(sink_storage, {});
}

std::map<std::string, std::uint64_t> LeftOutScope::take_counts() {
  std::map<std::string, std::uint64_t> out;
  for (const auto& [rule, t] : take()) out.emplace(rule, t.count());
  return out;
}

void record_left_out(std::string_view rule_id, std::uint64_t n) {
  if (n == 0) return;
  std::lock_guard lock(sink_mutex);
  if (!sink) return;
  LeftOutTally& t = tally_of(*sink, rule_id);
  t.alone = n > UINT64_MAX - t.alone ? UINT64_MAX : t.alone + n;
  const RuleInfo* rule = lookup_rule(rule_id);
  t.note_severity(rule ? rule->severity : Severity::Info);
}

void record_left_out(const NoticeKeyParts& parts) {
  const std::uint64_t hash = dedup_key_hash(parts);
  std::lock_guard lock(sink_mutex);
  if (!sink) return;
  LeftOutTally& t = tally_of(*sink, parts.rule_id);
  t.keys.insert(hash);
  t.note_severity(parts.severity);
}

void record_left_out(std::string_view rule_id, const LeftOutTally& tally) {
  if (tally.alone == 0 && tally.keys.empty()) return;
  std::lock_guard lock(sink_mutex);
  if (sink) tally_of(*sink, rule_id).merge(tally);
}

void record_left_out(std::string_view rule_id, LeftOutTally&& tally) {
  if (tally.alone == 0 && tally.keys.empty()) return;
  // Sorted and fitted before the lock: the run holds it to the end.
  tally.keys.shrink();
  std::lock_guard lock(sink_mutex);
  if (sink) tally_of(*sink, rule_id).merge(std::move(tally));
}

void record_group_cut(std::string_view rule_id, std::string_view file, std::uint64_t index, std::uint64_t owner) {
  std::string key;
  make_key(key, rule_id, file);
  std::lock_guard lock(sink_mutex);
  if (sink) cut_groups[key].emplace_back(owner, index);
}

void SharedCapGate::publish(std::size_t part, std::string_view key, std::uint64_t found) {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = found_.find(key);
  if (it == found_.end()) it = found_.emplace(std::string(key), std::vector<std::uint64_t>()).first;
  if (it->second.size() <= part) it->second.resize(part + 1, 0);
  it->second[part] = std::max(it->second[part], found);
}

std::uint64_t SharedCapGate::found_before(std::size_t part, std::string_view key) const {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = found_.find(key);
  if (it == found_.end()) return 0;
  std::uint64_t sum = 0;
  for (std::size_t j = 0; j < part && j < it->second.size(); ++j) sum += it->second[j];
  return sum;
}

NoticeBudget::NoticeBudget(NoticeBudget&& other) noexcept
    : admitted_(std::move(other.admitted_)), left_out_(std::move(other.left_out_)), gate_(other.gate_),
      part_(other.part_), id_(std::exchange(other.id_, 0)), counting_(std::exchange(other.counting_, false)) {
  other.admitted_.clear();
  other.left_out_.clear();
  other.gate_ = nullptr;
  other.last_slot_ = nullptr;
  last_slot_ = nullptr;
}

void NoticeBudget::share(SharedCapGate* gate, std::size_t part) {
  if (gate_) {
    for (const auto& [key, slot] : admitted_) gate_->publish(part_, key, slot.found);
  }
  gate_ = gate;
  part_ = part;
}

NoticeBudget& NoticeBudget::operator=(NoticeBudget&& other) noexcept {
  if (this != &other) {
    flush();
    admitted_ = std::move(other.admitted_);
    left_out_ = std::move(other.left_out_);
    gate_ = other.gate_;
    part_ = other.part_;
    id_ = std::exchange(other.id_, 0);
    counting_ = std::exchange(other.counting_, false);
    other.admitted_.clear();
    other.left_out_.clear();
    other.gate_ = nullptr;
    other.last_slot_ = nullptr;
    last_slot_ = nullptr;
  }
  return *this;
}

NoticeBudget::~NoticeBudget() { flush(); }

void NoticeBudget::flush() {
  if (left_out_.empty()) return;
  // Called from the destructor, so nothing may escape: a tally that cannot be handed over fails the run instead,
  // when it takes the tallies.
  try {
    for (auto& [rule, t] : left_out_) record_left_out(rule, std::move(t));
  } catch (const std::bad_alloc&) {
    std::lock_guard lock(sink_mutex);
    tally_failed = true;
  }
  left_out_.clear();
  for (auto& [key, slot] : admitted_) slot.tally = nullptr;
}

bool NoticeBudget::count_shared(Slot& slot, std::uint64_t limit, bool counted) {
  // Checked now and then: what the parts before have found only grows, so a closed rule stays closed; and a group
  // too small to be checked never lowers the limit of the others.
  // The first finding of a group is checked too: a part that starts after the parts before it filled the limit
  // builds none.
  constexpr std::uint64_t kEvery = 256;
  const bool every = ++slot.found % kEvery == 0;
  if (!every && slot.found != 1) return slot.closed;
  // A second pass over the findings tells the run only what the first did not.
  if (counted && every && slot.found > slot.published) {
    count_live(key_, slot.found - slot.published, 0);
    slot.published = slot.found;
  }
  if (gate_ && !slot.closed) {
    gate_->publish(part_, key_, slot.found);
    // The findings before this one: at least those of the parts before and this part's earlier ones.
    slot.closed = gate_->found_before(part_, key_) + slot.found - 1 >= limit;
  }
  return slot.closed;
}

bool NoticeBudget::shared_cap_reached(std::string_view rule_id, std::string_view file) {
  if (!gate_) return false;
  return count_shared(slot_of(rule_id, file), kNoticeCap, false);
}

void NoticeBudget::withdraw() {
  for (auto& [key, slot] : admitted_) {
    if (slot.published != 0) count_live(key, 0, std::exchange(slot.published, 0));
    slot.tally = nullptr;
  }
  // What was left out is told only when the budget ends, and the findings thrown away leave nothing out.
  left_out_.clear();
  if (id_ == 0) return;
  std::lock_guard lock(sink_mutex);
  for (auto& [key, cuts] : cut_groups) {
    std::erase_if(cuts, [&](const auto& cut) { return cut.first == id_; });
  }
}

void NoticeBudget::count_only(bool on) {
  if (counting_ && !on) {
    for (auto& [key, slot] : admitted_) {
      slot.found = 0;
      slot.closed = false;
    }
  }
  counting_ = on;
}

namespace {

// The parts of a line key beside the line that a by-line rule's duplicate key reads.
bool keys_field(const RuleInfo* rule) { return rule && rule->dedup_key != DedupKey::RuleFileLine; }
bool keys_form(const RuleInfo* rule) { return rule && rule->dedup_key == DedupKey::RuleFileFieldLineForm; }

}  // namespace

bool NoticeBudget::repeats_line_key(const Slot& slot, const LeftOutKey& key) {
  if (!slot.last_line_key) return false;
  const LineKey& last = *slot.last_line_key;
  return last.line == key.line.value_or(0) && (!keys_field(slot.rule) || last.field == key.field.value_or("")) &&
         (!keys_form(slot.rule) || last.form == key.form);
}

void NoticeBudget::note_line_key(Slot& slot, const LeftOutKey& key) {
  LineKey& last = slot.last_line_key ? *slot.last_line_key : slot.last_line_key.emplace(LineKey{0, {}, {}});
  last.line = key.line.value_or(0);
  if (keys_field(slot.rule)) last.field.assign(key.field.value_or(""));
  if (keys_form(slot.rule)) last.form.assign(key.form);
}

NoticeBudget::Slot& NoticeBudget::slot_of(std::string_view rule_id, std::string_view file) {
  if (last_slot_ && rule_id == last_rule_ && file == last_file_) return *last_slot_;
  make_key(key_, rule_id, file);
  auto [it, fresh] = admitted_.try_emplace(key_);
  Slot& slot = it->second;
  if (fresh) {
    slot.rule = lookup_rule(rule_id);
    slot.aggregated = slot.rule && slot.rule->handling.aggregated;
    slot.by_line = slot.rule && (slot.rule->dedup_key == DedupKey::RuleFileLine ||
                                 slot.rule->dedup_key == DedupKey::RuleFileFieldLine ||
                                 slot.rule->dedup_key == DedupKey::RuleFileFieldLineForm);
    slot.one_per_key = slot.rule && keeps_one_per_key(*slot.rule);
  }
  last_slot_ = &slot;
  last_rule_.assign(rule_id);
  last_file_.assign(file);
  return slot;
}

bool NoticeBudget::admit(std::string_view rule_id, std::string_view file, const std::optional<LeftOutKey>& key) {
  Slot& slot = slot_of(rule_id, file);
  if (counting_ || slot.aggregated) {
    if (counting_ && !slot.aggregated) count_shared(slot, notice_build_limit(), true);
    return !counting_;
  }
  const std::uint64_t limit = notice_build_limit();
  const bool by_line = key && slot.by_line;
  const bool closed = count_shared(slot, limit, true);
  if (slot.admitted < limit && !closed) {
    ++slot.admitted;
    if (by_line) note_line_key(slot, *key);
    return true;
  }
  if (!slot.cut) {
    slot.cut = true;
    if (id_ == 0) id_ = next_owner.fetch_add(1, std::memory_order_relaxed);
    // This finding's place among the group's: at least the findings before it here and in the parts before.
    const std::uint64_t index = slot.found - 1 + (gate_ ? gate_->found_before(part_, key_) : 0);
    record_group_cut(rule_id, file, index, id_);
  }
  if (!slot.tally) {
    auto it = left_out_.find(rule_id);
    if (it == left_out_.end()) it = left_out_.emplace(std::string(rule_id), LeftOutTally{}).first;
    slot.tally = &it->second;
  }
  LeftOutTally& tally = *slot.tally;
  tally.note_severity(slot.rule ? slot.rule->severity : Severity::Info);
  if (slot.one_per_key) {
    // Its duplicate key needs neither the entity nor the line: counted by key, whatever the producer knows.
    tally.keys.insert(dedup_key_hash(key_parts_with(slot.rule, rule_id, file, LeftOutKey{})));
  } else if (by_line) {
    // Lines come in order: only the line just seen can repeat, so no set of keys is kept for them.
    if (!repeats_line_key(slot, *key)) ++tally.alone;
    note_line_key(slot, *key);
  } else if (key) {
    tally.keys.insert(dedup_key_hash(key_parts_with(slot.rule, rule_id, file, *key)));
  } else {
    ++tally.alone;
  }
  return false;
}

namespace {

// The lists are capped as one list, each keeping its own notices in place.
void cap_notice_lists_at(std::span<std::vector<Notice>* const> lists, std::uint64_t cap) {
  boost::unordered_flat_map<std::string, std::uint64_t> seen;
  std::string key;
  // Neighbours in the list mostly share rule and file: the last rule's row and the last key's count are kept at
  // hand (the count is looked up again whenever the key changes, before the table can move).
  std::string last_rule, last_key;
  bool last_rule_aggregated = false;
  std::uint64_t* last_count = nullptr;
  bool first = true;
  for (std::vector<Notice>* list : lists) {
    std::vector<Notice>& notices = *list;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < notices.size(); ++i) {
      Notice& n = notices[i];
      if (std::exchange(first, false) || n.rule_id != last_rule) {
        last_rule = n.rule_id;
        last_rule_aggregated = is_aggregated_rule(n.rule_id);
      }
      bool keep = last_rule_aggregated;
      if (!keep) {
        make_key(key, n.rule_id, n.file ? std::string_view(*n.file) : std::string_view());
        if (!last_count || key != last_key) {
          last_count = &seen[key];
          last_key = key;
        }
        std::uint64_t& count = *last_count;
        keep = count < cap;
        if (keep) {
          ++count;
        } else {
          if (count == cap) {
            ++count;
            record_group_cut(n.rule_id, n.file ? std::string_view(*n.file) : std::string_view(), cap);
          }
          record_left_out(key_parts_of(n));
        }
      }
      if (keep) {
        if (kept != i) notices[kept] = std::move(n);
        ++kept;
      }
    }
    notices.resize(kept);
  }
}

}  // namespace

void cap_notice_list(std::vector<Notice>& notices) {
  std::vector<Notice>* const lists[] = {&notices};
  cap_notice_lists_at(lists, kNoticeCap);
}

void drop_past_build_limit(std::span<std::vector<Notice>* const> lists) {
  const std::uint64_t limit = notice_build_limit();
  std::size_t count = 0;
  for (const std::vector<Notice>* list : lists) count += list->size();
  if (limit < kNoticeCap && count > limit) cap_notice_lists_at(lists, limit);
}

void drop_past_build_limit(std::vector<Notice>& notices) {
  std::vector<Notice>* const lists[] = {&notices};
  drop_past_build_limit(lists);
}

std::vector<std::uint64_t> fair_shares(std::span<const std::uint64_t> found, std::uint64_t bound) {
  std::vector<std::uint64_t> shares(found.size(), 0);
  std::vector<std::size_t> order(found.size());
  for (std::size_t g = 0; g < order.size(); ++g) order[g] = g;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return found[a] < found[b]; });
  std::vector<bool> whole(found.size(), false);
  std::uint64_t left = bound;
  std::uint64_t groups = found.size();
  for (std::size_t g : order) {
    if (found[g] > left / groups) break;
    shares[g] = found[g];
    whole[g] = true;
    left -= found[g];
    --groups;
  }
  if (groups == 0) return shares;
  const std::uint64_t level = left / groups;
  std::uint64_t extra = left % groups;
  for (std::size_t g = 0; g < found.size(); ++g) {
    if (whole[g]) continue;
    shares[g] = level + (extra > 0 ? 1 : 0);
    if (extra > 0) --extra;
  }
  return shares;
}

bool bound_notice_list(std::vector<Notice>& notices) {
  // The earliest finding each group lost before the list was whole.
  boost::unordered_flat_map<std::string, std::uint64_t> cut_from;
  {
    std::lock_guard lock(sink_mutex);
    for (const auto& [key, cuts] : cut_groups) {
      for (const auto& [owner, index] : cuts) {
        auto [it, added] = cut_from.try_emplace(key, index);
        if (!added) it->second = std::min(it->second, index);
      }
    }
  }
  // Below the bound, and with nothing lost before, every group keeps all it has.
  if (notices.size() <= kNoticeCap && cut_from.empty()) return true;
  boost::unordered_flat_map<std::string, std::uint32_t> index;
  std::vector<std::string> keys;
  std::vector<std::uint64_t> found;
  std::vector<std::uint32_t> group_of(notices.size());
  std::string key, last_key;
  std::uint32_t last_group = 0;
  for (std::size_t i = 0; i < notices.size(); ++i) {
    const Notice& n = notices[i];
    make_key(key, n.rule_id, n.file ? std::string_view(*n.file) : std::string_view());
    if (i == 0 || key != last_key) {
      auto [it, added] = index.try_emplace(key, static_cast<std::uint32_t>(keys.size()));
      if (added) {
        keys.push_back(key);
        found.push_back(0);
      }
      last_group = it->second;
      last_key = key;
    }
    group_of[i] = last_group;
    ++found[last_group];
  }
  std::vector<std::uint64_t> lost_from(keys.size(), kUncounted);
  for (std::size_t g = 0; g < keys.size(); ++g) {
    if (auto it = cut_from.find(keys[g]); it != cut_from.end()) {
      found[g] = kUncounted;
      lost_from[g] = it->second;
    }
  }
  std::vector<std::uint64_t> shares = fair_shares(found, kNoticeCap);
  // A group's share must lie within what was built of it: its findings up to the first one left out.
  for (std::size_t g = 0; g < keys.size(); ++g) {
    if (shares[g] > lost_from[g]) return false;
  }
  // The aggregates of a rule are all there, but where the pass places them depends on how their findings were
  // split between built notices and records: a group of them keeps its first ones in notice order.
  std::vector<bool> keep(notices.size(), false);
  std::vector<std::vector<std::uint32_t>> sorted_groups(keys.size());
  for (std::size_t i = 0; i < notices.size(); ++i) {
    const std::uint32_t g = group_of[i];
    if (shares[g] < found[g] && is_aggregated_rule(notices[i].rule_id)) {
      sorted_groups[g].push_back(static_cast<std::uint32_t>(i));
    } else if (shares[g] > 0) {
      --shares[g];
      keep[i] = true;
    }
  }
  for (std::size_t g = 0; g < keys.size(); ++g) {
    std::vector<std::uint32_t>& members = sorted_groups[g];
    std::stable_sort(members.begin(), members.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return notice_order_less(notices[a], notices[b]); });
    for (std::size_t k = 0; k < members.size() && k < shares[g]; ++k) keep[members[k]] = true;
  }
  std::size_t kept = 0;
  for (std::size_t i = 0; i < notices.size(); ++i) {
    if (!keep[i]) {
      record_left_out(key_parts_of(notices[i]));
      continue;
    }
    if (kept != i) notices[kept] = std::move(notices[i]);
    ++kept;
  }
  notices.resize(kept);
  return true;
}

}  // namespace quellard
