#include "core/notice_cap.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>

namespace quellard {

namespace {

// The cap leaves these to the aggregation pass, whose blocks run in this order (the pass checks that it does).
constexpr std::array<std::string_view, 23> kAggregatedRules{
    "STM_036", "DQ_021",  "ARC_012", "CLD_003", "SHP_005", "STM_008", "STM_047", "PTH_007",
    "TRP_003", "TRN_001", "STP_004", "STP_005", "TRF_005", "PTH_012", "STP_042", "STP_032",
    "TRP_005", "STM_022", "FRQ_007", "TRF_019", "CAL_008", "GGL_001", "FAR_010"};

std::mutex sink_mutex;
// Bumped by every run, so that counts kept by address never outlive it.
std::atomic<std::uint64_t> run_generation{0};
std::map<std::string, std::uint64_t>* sink = nullptr;
std::map<std::string, std::uint64_t> sink_storage;

void make_key(std::string& key, std::string_view rule_id, std::string_view file) {
  key.assign(rule_id);
  key.push_back('\0');
  key.append(file);
}

}  // namespace

std::span<const std::string_view> aggregated_rules() { return kAggregatedRules; }

bool is_aggregated_rule(std::string_view rule_id) {
  return std::find(kAggregatedRules.begin(), kAggregatedRules.end(), rule_id) != kAggregatedRules.end();
}

LeftOutScope::LeftOutScope() {
  run_generation.fetch_add(1, std::memory_order_relaxed);
  std::lock_guard lock(sink_mutex);
  sink_storage.clear();
  sink = &sink_storage;
}

LeftOutScope::~LeftOutScope() {
  std::lock_guard lock(sink_mutex);
  sink = nullptr;
  sink_storage.clear();
}

std::map<std::string, std::uint64_t> LeftOutScope::take() {
  std::lock_guard lock(sink_mutex);
  return std::exchange(sink_storage, {});
}

void record_left_out(std::string_view rule_id, std::uint64_t n) {
  if (n == 0) return;
  std::lock_guard lock(sink_mutex);
  if (!sink) return;
  auto it = sink->find(std::string(rule_id));
  if (it == sink->end()) it = sink->emplace(std::string(rule_id), 0).first;
  it->second = n > UINT64_MAX - it->second ? UINT64_MAX : it->second + n;
}

NoticeBudget::NoticeBudget(NoticeBudget&& other) noexcept
    : admitted_(std::move(other.admitted_)), left_out_(std::move(other.left_out_)) {
  other.admitted_.clear();
  other.left_out_.clear();
}

NoticeBudget& NoticeBudget::operator=(NoticeBudget&& other) noexcept {
  if (this != &other) {
    flush();
    admitted_ = std::move(other.admitted_);
    left_out_ = std::move(other.left_out_);
    other.admitted_.clear();
    other.left_out_.clear();
  }
  return *this;
}

NoticeBudget::~NoticeBudget() { flush(); }

void NoticeBudget::flush() {
  for (const auto& [rule, n] : left_out_) record_left_out(rule, n);
  left_out_.clear();
}

bool NoticeBudget::admit(std::string_view rule_id, std::string_view file) {
  if (is_aggregated_rule(rule_id)) return true;
  make_key(key_, rule_id, file);
  std::uint64_t& count = admitted_[key_];
  if (count < kNoticeCap) {
    ++count;
    return true;
  }
  auto it = left_out_.find(rule_id);
  if (it == left_out_.end()) it = left_out_.emplace(std::string(rule_id), 0).first;
  ++it->second;
  return false;
}

bool admit_into(const std::vector<Notice>& list, std::string_view rule_id, std::string_view file) {
  if (is_aggregated_rule(rule_id)) return true;
  struct Counts {
    std::uint64_t generation = 0;
    boost::unordered_flat_map<std::string, std::uint64_t> admitted;
    std::string key;
  };
  thread_local Counts counts;
  const std::uint64_t generation = run_generation.load(std::memory_order_relaxed);
  if (counts.generation != generation) {
    counts.admitted.clear();
    counts.generation = generation;
  }
  const auto address = reinterpret_cast<std::uintptr_t>(&list);
  counts.key.assign(reinterpret_cast<const char*>(&address), sizeof address);
  counts.key.append(rule_id);
  counts.key.push_back('\0');
  counts.key.append(file);
  std::uint64_t& n = counts.admitted[counts.key];
  if (n < kNoticeCap) {
    ++n;
    return true;
  }
  record_left_out(rule_id, 1);
  return false;
}

void cap_notice_list(std::vector<Notice>& notices, bool include_aggregated) {
  boost::unordered_flat_map<std::string, std::uint64_t> seen;
  std::map<std::string, std::uint64_t, std::less<>> left_out;
  std::string key;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < notices.size(); ++i) {
    Notice& n = notices[i];
    bool keep = !include_aggregated && is_aggregated_rule(n.rule_id);
    if (!keep) {
      make_key(key, n.rule_id, n.file ? std::string_view(*n.file) : std::string_view());
      std::uint64_t& count = seen[key];
      keep = count < kNoticeCap;
      if (keep) {
        ++count;
      } else {
        auto it = left_out.find(n.rule_id);
        if (it == left_out.end()) it = left_out.emplace(n.rule_id, 0).first;
        ++it->second;
      }
    }
    if (keep) {
      if (kept != i) notices[kept] = std::move(n);
      ++kept;
    }
  }
  notices.resize(kept);
  for (const auto& [rule, n] : left_out) record_left_out(rule, n);
}

}  // namespace quellard
