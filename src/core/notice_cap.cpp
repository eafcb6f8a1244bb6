#include "core/notice_cap.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <mutex>

#include <boost/unordered/unordered_flat_set.hpp>

namespace quellard {

namespace {

std::mutex sink_mutex;
std::map<std::string, LeftOutTally>* sink = nullptr;
std::map<std::string, LeftOutTally> sink_storage;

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

NoticeKeyParts left_out_key_parts(std::string_view rule_id, std::string_view file, const LeftOutKey& key) {
  const RuleInfo* rule = lookup_rule(rule_id);
  return {rule_id,
          rule ? rule->severity : Severity::Info,
          key.entity_type,
          key.entity_id,
          std::optional<std::string_view>(file),
          key.line,
          key.field,
          {},
          key.message};
}

void LeftOutTally::merge(const LeftOutTally& other) {
  alone = other.alone > UINT64_MAX - alone ? UINT64_MAX : alone + other.alone;
  if (keys.empty()) keys = other.keys;
  else keys.insert(other.keys.begin(), other.keys.end());
}

std::uint64_t LeftOutTally::lost(const boost::unordered_flat_set<std::uint64_t>& listed) const {
  std::uint64_t n = alone;
  for (std::uint64_t k : keys) n += !listed.contains(k);
  return n;
}

bool is_aggregated_rule(std::string_view rule_id) {
  const RuleInfo* rule = lookup_rule(rule_id);
  return rule && rule->handling.aggregated;
}

LeftOutScope::LeftOutScope() {
  std::lock_guard lock(sink_mutex);
  sink_storage.clear();
  sink = &sink_storage;
}

LeftOutScope::~LeftOutScope() {
  std::lock_guard lock(sink_mutex);
  sink = nullptr;
  sink_storage.clear();
}

std::map<std::string, LeftOutTally> LeftOutScope::take() {
  std::lock_guard lock(sink_mutex);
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
}

void record_left_out(const NoticeKeyParts& parts) {
  const std::uint64_t hash = dedup_key_hash(parts);
  std::lock_guard lock(sink_mutex);
  if (sink) tally_of(*sink, parts.rule_id).keys.insert(hash);
}

void record_left_out(std::string_view rule_id, const LeftOutTally& tally) {
  if (tally.alone == 0 && tally.keys.empty()) return;
  std::lock_guard lock(sink_mutex);
  if (sink) tally_of(*sink, rule_id).merge(tally);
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
      part_(other.part_) {
  other.admitted_.clear();
  other.left_out_.clear();
  other.gate_ = nullptr;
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
    other.admitted_.clear();
    other.left_out_.clear();
    other.gate_ = nullptr;
  }
  return *this;
}

NoticeBudget::~NoticeBudget() { flush(); }

void NoticeBudget::flush() {
  if (left_out_.empty()) return;
  {
    for (const auto& [rule, t] : left_out_) record_left_out(rule, t);
  }
  left_out_.clear();
}

bool NoticeBudget::count_shared(Slot& slot) {
  if (gate_ && !slot.closed) {
    // Checked now and then: what the parts before have found only grows, so a closed rule stays closed.
    constexpr std::uint64_t kEvery = 256;
    if (++slot.found % kEvery == 0) {
      gate_->publish(part_, key_, slot.found);
      // The findings before this one: at least those of the parts before and this part's earlier ones.
      slot.closed = gate_->found_before(part_, key_) + slot.found - 1 >= kNoticeCap;
    }
  }
  return slot.closed;
}

bool NoticeBudget::shared_cap_reached(std::string_view rule_id, std::string_view file) {
  if (!gate_) return false;
  make_key(key_, rule_id, file);
  return count_shared(admitted_[key_]);
}

bool NoticeBudget::admit(std::string_view rule_id, std::string_view file, const std::optional<LeftOutKey>& key) {
  if (is_aggregated_rule(rule_id)) return true;
  make_key(key_, rule_id, file);
  Slot& slot = admitted_[key_];
  const RuleInfo* rule = key ? lookup_rule(rule_id) : nullptr;
  const bool by_line = rule &&
                       (rule->dedup_key == DedupKey::RuleFileLine || rule->dedup_key == DedupKey::RuleFileFieldLine);
  const bool closed = count_shared(slot);
  if (slot.admitted < kNoticeCap && !closed) {
    ++slot.admitted;
    if (by_line && (slot.admitted == kNoticeCap || gate_)) {
      slot.last_line_key = dedup_key_hash(left_out_key_parts(rule_id, file, *key));
    }
    return true;
  }
  auto it = left_out_.find(rule_id);
  if (it == left_out_.end()) it = left_out_.emplace(std::string(rule_id), LeftOutTally{}).first;
  if (by_line) {
    // Lines come in order: only the line just seen can repeat, so no set of keys is kept for them.
    const std::uint64_t hash = dedup_key_hash(left_out_key_parts(rule_id, file, *key));
    if (slot.last_line_key != hash) ++it->second.alone;
    slot.last_line_key = hash;
  } else if (key) {
    it->second.keys.insert(dedup_key_hash(left_out_key_parts(rule_id, file, *key)));
  } else {
    ++it->second.alone;
  }
  return false;
}

void cap_notice_list(std::vector<Notice>& notices, bool include_aggregated) {
  boost::unordered_flat_map<std::string, std::uint64_t> seen;
  std::string key;
  std::size_t kept = 0;
  // Neighbours in the list mostly share rule and file: the last rule's row and the last key's count are kept at
  // hand (the count is looked up again whenever the key changes, before the table can move).
  std::string last_rule, last_key;
  bool last_rule_aggregated = false;
  std::uint64_t* last_count = nullptr;
  for (std::size_t i = 0; i < notices.size(); ++i) {
    Notice& n = notices[i];
    if (i == 0 || n.rule_id != last_rule) {
      last_rule = n.rule_id;
      last_rule_aggregated = is_aggregated_rule(n.rule_id);
    }
    bool keep = !include_aggregated && last_rule_aggregated;
    if (!keep) {
      make_key(key, n.rule_id, n.file ? std::string_view(*n.file) : std::string_view());
      if (!last_count || key != last_key) {
        last_count = &seen[key];
        last_key = key;
      }
      std::uint64_t& count = *last_count;
      keep = count < kNoticeCap;
      if (keep) {
        ++count;
      } else {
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

}  // namespace quellard
