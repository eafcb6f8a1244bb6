#include <algorithm>
#include <array>
#include <deque>
#include <initializer_list>
#include <cstdint>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include "aggregation/aggregation.hpp"
#include "core/notice_cap.hpp"
#include "core/notice_sink.hpp"
#include "core/stage_timer.hpp"
#include "core/string_lists.hpp"
#include "core/text.hpp"
#include "core/worker_pool.hpp"
#include "aggregation/whitespace_join.hpp"
#include "i18n/turkish_values.hpp"

namespace quellard::aggregation {

namespace {

using Agency = AgencyAttributionContext;

// A group's finished base with the notices it replaces.
struct Taken {
  Notice base;
  std::vector<const Notice*> rest;
  std::vector<Notice> owned;  // what `rest` points into, unless the notices stay in the list's store
  // The group's findings kept past the cap as records, and the base's own, which it no longer carries.
  std::vector<const FoldedFinding*> records;
  OutOfLine<std::vector<FoldedFinding>> base_records;
  std::uint64_t n = 0;
  std::string count;  // n in decimal
};

// The records the notices of a group hold.
std::vector<const FoldedFinding*> records_of(std::span<Notice* const> group) {
  std::vector<const FoldedFinding*> out;
  for (const Notice* n : group) {
    if (!n->folded_findings) continue;
    for (const FoldedFinding& f : *n->folded_findings) out.push_back(&f);
  }
  return out;
}

// A notice of `host`'s rule and file standing for a record, for a group that has no notice of its own.
Notice notice_of_record(const Notice& host, const FoldedFinding& f) {
  Notice n;
  n.id = host.id;
  n.rule_id = host.rule_id;
  n.severity = host.severity;
  n.rule_class = host.rule_class;
  n.entity_type = f.entity_type;
  n.entity_id = f.entity_id;
  n.scope_key = f.scope_key();
  n.file = host.file;
  n.line = f.line;
  n.field = host.field;
  n.expected_value = host.expected_value;
  n.title = host.title;
  n.remediation = host.remediation;
  // The catalogues word its remedy as the holder's: the producer picked a holder of the record's remedy.
  const MessageArgs& held = host.message_args;
  if (const std::string_view form = held.remedy_form().empty() ? held.form() : held.remedy_form(); !form.empty()) {
    n.message_args = MessageArgs({}, {}, form);
  }
  n.blocks = host.blocks;
  n.base_effort = host.base_effort;
  n.whitespace_derived = f.whitespace_derived;
  n.whitespace_candidate = f.whitespace_candidate;
  n.folded = f.folded;
  return n;
}

// The aggregate's message in `form`, filled from `args` and then from its own fields: the text, and the values it
// names for the catalogues.
void set_message(Notice& aggregate, std::string_view form, std::initializer_list<MessageArgs::Arg> args = {}) {
  MessageText made = worded(aggregate, form, args);
  aggregate.message = std::move(made.text);
  if (const std::string_view remedy = aggregate.message_args.remedy_form(); !remedy.empty()) {
    made.args = MessageArgs(made.args.form(), made.args.all(), remedy);
  }
  aggregate.message_args = std::move(made.args);
}

// What a group's findings add up to: their count, the attribution counts, and whether every one has each whitespace
// flag.
struct RecordTally {
  bool derived = true;
  bool candidate = true;
  std::uint64_t n = 0;
  std::map<AttributionOutcome, std::uint64_t> counts;
};

// Adds the records of `host`'s rule to the tally. A flood of them is attributed in parts side by side, when the
// context is only read: the sums do not depend on the order.
void tally_records(std::span<const FoldedFinding* const> records, const Notice& host, Agency& agency,
                   RecordTally& tally) {
  const auto add = [&](std::span<const FoldedFinding* const> part, RecordTally& into) {
    for (const FoldedFinding* f : part) {
      into.derived = into.derived && f->whitespace_derived;
      into.candidate = into.candidate && f->whitespace_candidate;
      into.n += 1 + f->folded;
      into.counts[attribute_folded(agency, host, *f)] += 1 + f->folded;
    }
  };
  constexpr std::size_t kPart = 2048;
  const std::size_t parts = records.size() / kPart;
  if (parts < 2 || !attribution_reads_only(agency)) {
    add(records, tally);
    return;
  }
  std::vector<RecordTally> tallies(parts);
  run_on_pool(parts, [&](std::size_t part) {
    const std::size_t first = part * kPart;
    add(records.subspan(first, part + 1 == parts ? records.size() - first : kPart), tallies[part]);
  });
  for (RecordTally& part : tallies) {
    tally.derived = tally.derived && part.derived;
    tally.candidate = tally.candidate && part.candidate;
    tally.n += part.n;
    for (const auto& [outcome, count] : part.counts) tally.counts[outcome] += count;
  }
}

// The base of a non-empty group with what every aggregate carries: attribution counts, no service id, and each
// whitespace flag only when every finding of the group has it. The base is moved out of the group's first
// notice; the others are only read. `records` are the group's findings kept past the cap as records, each
// counted, attributed and drawn from as its notice would be.
// With `rows` the group counts rows, not the notices made about them: a notice on a line already counted adds
// nothing.
Taken take_base(std::span<Notice* const> group, std::vector<const FoldedFinding*> records, Agency& agency,
                bool rows = false) {
  if (group.empty()) throw InvariantError("aggregate of an empty group");
  RecordTally tally;
  Taken t;
  boost::unordered_flat_set<std::uint64_t> lines;
  for (const Notice* n : group) {
    tally.derived = tally.derived && n->whitespace_derived;
    tally.candidate = tally.candidate && n->whitespace_candidate;
    if (rows && n->line && !lines.insert(*n->line).second) continue;
    tally.n += 1 + n->folded;
    tally.counts[attribute_notice(agency, *n)] += 1 + n->folded;
  }
  tally_records(records, *group.front(), agency, tally);
  const bool derived = tally.derived;
  const bool candidate = tally.candidate;
  t.n = tally.n;
  std::map<AttributionOutcome, std::uint64_t> counts = std::move(tally.counts);
  t.records = std::move(records);
  t.count = std::to_string(t.n);
  t.base = std::move(*group.front());
  t.base_records = std::move(t.base.folded_findings);
  t.base.folded_findings.reset();
  t.base.attribution = std::move(counts);
  t.base.folded = 0;
  t.rest.assign(group.begin() + 1, group.end());
  t.base.service_id.reset();
  // The aggregate words a message of its own (set_message): the first finding's arguments do not describe it. Its
  // remedy stays the first finding's, in every language as in Turkish.
  const MessageArgs& first = t.base.message_args;
  const std::string remedy(first.remedy_form().empty() ? first.form() : first.remedy_form());
  t.base.message_args = remedy.empty() ? MessageArgs() : MessageArgs({}, {}, remedy);
  t.base.whitespace_derived = derived;
  t.base.whitespace_candidate = candidate;
  return t;
}

Taken take_base(std::vector<Notice> group, Agency& agency) {
  std::vector<Notice*> refs;
  refs.reserve(group.size());
  for (Notice& n : group) refs.push_back(&n);
  Taken t = take_base(refs, records_of(refs), agency);
  t.owned = std::move(group);  // moving the vector keeps its notices where `rest` points
  return t;
}

std::string join(const std::vector<std::string>& texts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += sep;
    out += texts[i];
  }
  return out;
}

// A block whose examples need more of a finding than its record keeps.
std::optional<std::string> no_record_value(const FoldedFinding&) {
  throw InvariantError("an aggregate draws its examples from what a record past the cap does not keep");
}

// Offers `v` to the values kept: all of them without a limit, else only the smallest `limit`, ascending and
// distinct, so that a group of tens of thousands of findings is not sorted whole for five examples.
void offer_example(std::vector<std::string>& values, std::string v, std::size_t limit) {
  if (limit == SIZE_MAX) {
    values.push_back(std::move(v));
    return;
  }
  if (limit == 0 || (values.size() == limit && !(v < values.back()))) return;
  auto at = std::lower_bound(values.begin(), values.end(), v);
  if (at != values.end() && *at == v) return;
  values.insert(at, std::move(v));
  if (values.size() > limit) values.pop_back();
}

// The distinct values that `value` reads from the group, and `record_value` from its records, ascending by
// bytes, the first `limit` of them.
template <class F, class R = decltype(&no_record_value)>
std::vector<std::string> example_texts(const Taken& t, F value, std::size_t limit = 5,
                                       R record_value = &no_record_value) {
  std::vector<std::string> values;
  auto add = [&](const Notice& n) {
    if (std::optional<std::string> v = value(n)) offer_example(values, std::move(*v), limit);
  };
  add(t.base);
  for (const Notice* n : t.rest) add(*n);
  // A flood of records is read in parts side by side, each part keeping what it would keep alone: what the whole
  // keeps is among them.
  constexpr std::size_t kPart = 4096;
  const std::size_t parts = t.records.size() / kPart;
  std::vector<std::vector<std::string>> kept(std::max<std::size_t>(parts, 1));
  const auto read_part = [&](std::size_t part) {
    const std::size_t first = part * kPart;
    const std::size_t end = part + 1 == kept.size() ? t.records.size() : first + kPart;
    for (std::size_t i = first; i < end; ++i) {
      if (std::optional<std::string> v = record_value(*t.records[i])) offer_example(kept[part], std::move(*v), limit);
    }
  };
  if (kept.size() == 1) {
    read_part(0);
  } else {
    run_on_pool(kept.size(), read_part);
  }
  for (std::vector<std::string>& part : kept) {
    for (std::string& v : part) offer_example(values, std::move(v), limit);
  }
  if (limit != SIZE_MAX) return values;
  std::sort(values.begin(), values.end());
  dedup_strings(values);
  return values;
}

// The five smallest distinct lines of the group, in decimal.
std::vector<std::string> example_lines(const Taken& t) {
  std::vector<std::uint64_t> lines;
  if (t.base.line) lines.push_back(*t.base.line);
  for (const Notice* n : t.rest) {
    if (n->line) lines.push_back(*n->line);
  }
  for (const FoldedFinding* f : t.records) {
    if (f->line) lines.push_back(*f->line);
  }
  std::sort(lines.begin(), lines.end());
  lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
  if (lines.size() > 5) lines.resize(5);
  std::vector<std::string> out;
  for (std::uint64_t l : lines) out.push_back(std::to_string(l));
  return out;
}

std::optional<std::string> entity_id_of(const Notice& n) { return copy_text(n.entity_id); }
std::optional<std::string> observed_of(const Notice& n) { return copy_text(n.observed_value); }
std::optional<std::string> record_entity_id(const FoldedFinding& f) { return f.entity_id; }
// What a record shows of a finding whose examples are its observed value.
std::optional<std::string> record_example(const FoldedFinding& f) {
  if (!f.example) return no_record_value(f);
  return *f.example;
}
// The two fares of an overlap, when the finding names both.
std::optional<std::string> fare_pair_of(const Notice& n) {
  if (!n.observed_value || !n.expected_value) return std::nullopt;
  return *n.observed_value + " \u2194 " + *n.expected_value;
}

// A details map of the count and, when there are examples, the examples.
Details count_and_examples(std::string_view count_key, const std::string& count, std::string_view example_key,
                           const std::vector<std::string>& examples, std::string_view sep = ", ") {
  Details d;
  d.emplace(count_key, count);
  if (!examples.empty()) d.emplace(example_key, join(examples, sep));
  return d;
}

void insert_at(std::vector<std::uint32_t>& list, std::size_t index, std::uint32_t n) {
  if (index > list.size()) index = list.size();
  list.insert(list.begin() + static_cast<std::ptrdiff_t>(index), n);
}

// A number for each aggregated rule, 0 for every other rule: a block finds its rule's notices by this number kept
// beside the list, without reading the notices, which in a flood are tens of megabytes of other rules' findings.
using RuleCode = ListedRules::Code;

RuleCode rule_code(std::string_view rule) {
  static const boost::unordered_flat_map<std::string_view, RuleCode> codes = [] {
    boost::unordered_flat_map<std::string_view, RuleCode> out;
    for (const RuleInfo& r : all_rules()) {
      if (!r.handling.aggregated) continue;
      if (out.size() >= std::numeric_limits<RuleCode>::max()) throw InvariantError("too many aggregated rules");
      out.emplace(r.code, static_cast<RuleCode>(out.size() + 1));
    }
    return out;
  }();
  const auto it = codes.find(rule);
  return it == codes.end() ? 0 : it->second;
}

// The list being aggregated: an order of numbers naming notices, so that a block moves numbers, not notices.
// The joined notices keep their numbers; the aggregates a block builds are numbered after them.
class Working {
 public:
  // `codes` holds the rule code of each notice.
  Working(std::vector<Notice> notices, std::vector<RuleCode> codes)
      : store_(std::move(notices)), codes_(std::move(codes)), order(store_.size()) {
    if (codes_.size() != store_.size()) throw InvariantError("rule codes out of step with the notices");
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::uint32_t>(i);
  }
  Notice& at(std::size_t position) { return get(order[position]); }
  // Whether the notice at the position is one of the rule's, read without the notice.
  bool is_of(std::size_t position, RuleCode rule) const { return codes_[order[position]] == rule; }
  std::uint32_t add(Notice n) {
    codes_.push_back(rule_code(n.rule_id));
    added_.push_back(std::move(n));
    return static_cast<std::uint32_t>(store_.size() + added_.size() - 1);
  }
  // The notices in list order. The blocks keep the order of the notices they leave and put each aggregate where
  // the first of its group stood, so the list is usually closed up in place, front to back: a notice then only
  // moves to a place whose own notice is gone or already moved. Otherwise it is gathered afresh.
  std::vector<Notice> take() {
    if (closes_up_in_place()) {
      for (std::size_t p = 0; p < order.size(); ++p) {
        if (order[p] != p) store_[p] = std::move(get(order[p]));
      }
      store_.resize(order.size());
      return std::move(store_);
    }
    std::vector<Notice> out;
    out.reserve(order.size());
    for (std::uint32_t k : order) out.push_back(std::move(get(k)));
    return out;
  }

 private:
  Notice& get(std::uint32_t k) { return k < store_.size() ? store_[k] : added_[k - store_.size()]; }
  // True when every notice of the first list is taken from its own place or a later one, in rising order.
  bool closes_up_in_place() const {
    if (order.size() > store_.size()) return false;
    std::size_t previous = 0;
    bool first = true;
    for (std::size_t p = 0; p < order.size(); ++p) {
      const std::uint32_t k = order[p];
      if (k >= store_.size()) continue;
      if (k < p || (!first && k <= previous)) return false;
      previous = k;
      first = false;
    }
    return true;
  }
  std::vector<Notice> store_;
  std::vector<RuleCode> codes_;  // by number, the added notices' after the store's
  std::deque<Notice> added_;

 public:
  std::vector<std::uint32_t> order;
};

// ---- Splitting ----

struct FeedSplit {
  std::vector<std::uint32_t> kept;
  std::size_t first_index = 0;
};

struct KeyedGroup {
  std::size_t first_index = 0;
  std::vector<Notice> notices;
};

template <class Key>
struct KeyedSplit {
  std::vector<std::uint32_t> kept;
  std::map<Key, KeyedGroup> groups;
};

// Moves the notices of the rule into the groups of their keys, noting each key's first position in the list. The
// records past the cap that a notice holds go with it: only a block whose producer keeps each record on a notice
// of the record's own key (`records_share_key`) may be given any, since a record keyed apart would need a place of
// its own in the list.
template <class Key, class KeyOf>
KeyedSplit<Key> split_by_key(Working& list, std::string_view rule, KeyOf key_of, bool records_share_key = false) {
  KeyedSplit<Key> s;
  s.kept.reserve(list.order.size());
  const RuleCode code = rule_code(rule);
  for (std::size_t i = 0; i < list.order.size(); ++i) {
    if (list.is_of(i, code)) {
      Notice& n = list.at(i);
      if (n.folded_findings && !records_share_key) {
        throw InvariantError(std::string(rule) + " findings past the cap kept as records, which it groups apart");
      }
      auto [it, added] = s.groups.try_emplace(key_of(n));
      if (added) it->second.first_index = i;
      it->second.notices.push_back(std::move(n));
    } else {
      s.kept.push_back(list.order[i]);
    }
  }
  list.order.clear();
  return s;
}

// (first index, aggregate) in ascending key order.
using Records = std::vector<std::pair<std::size_t, std::uint32_t>>;

// Free slots of a list being filled out of order; finds the k-th free slot in logarithmic time.
class FreeSlots {
 public:
  explicit FreeSlots(std::size_t n) : tree_(n + 1, 0), free_(n) {
    for (std::size_t i = 1; i <= n; ++i) {
      tree_[i] += 1;
      if (std::size_t up = i + (i & (~i + 1)); up <= n) tree_[up] += tree_[i];
    }
    top_ = 1;
    while (top_ * 2 <= n) top_ *= 2;
  }
  // Takes the free slot of rank k (from 0) and returns its position; k must be below the number of free slots.
  std::size_t take(std::size_t k) {
    if (k >= free_) throw InvariantError("no free slot of that rank");
    --free_;
    std::size_t pos = 0;
    for (std::size_t step = top_; step > 0; step /= 2) {
      if (pos + step < tree_.size() && tree_[pos + step] <= k) {
        pos += step;
        k -= tree_[pos];
      }
    }
    for (std::size_t i = pos + 1; i < tree_.size(); i += i & (~i + 1)) tree_[i] -= 1;
    return pos;
  }

 private:
  std::vector<std::size_t> tree_;
  std::size_t free_ = 0;
  std::size_t top_ = 0;
};

// The list that inserting the aggregates one by one from the greatest key down gives, each at its key's first
// index or at the end: with several groups an aggregate need not land exactly where its group began. Built
// without shifting the list once per group, so that a group per trip stays linear: the aggregate inserted last
// keeps its index, and each earlier one takes the free slot of its index's rank once the later ones are placed.
std::vector<std::uint32_t> place_by_key(std::vector<std::uint32_t> kept, Records records) {
  if (records.empty()) return kept;
  const std::size_t m = kept.size();
  const std::size_t total = m + records.size();
  std::vector<std::optional<std::uint32_t>> slots(total);
  FreeSlots free(total);
  // records[j] is inserted as number g - 1 - j, into a list of m + (g - 1 - j) notices.
  for (std::size_t j = 0; j < records.size(); ++j) {
    const std::size_t size_then = m + (records.size() - 1 - j);
    slots[free.take(std::min(records[j].first, size_then))] = std::move(records[j].second);
  }
  std::vector<std::uint32_t> out;
  out.reserve(total);
  std::size_t next_kept = 0;
  for (std::optional<std::uint32_t>& slot : slots) out.push_back(slot ? *slot : kept[next_kept++]);
  return out;
}

// Each aggregate at its own first index, unless the kept notices run out before it.
std::vector<std::uint32_t> place_by_first_index(std::vector<std::uint32_t> kept, Records records,
                                                std::size_t original_size) {
  std::sort(records.begin(), records.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::uint32_t> out;
  out.reserve(kept.size() + records.size());
  std::size_t next_record = 0;
  std::size_t next_kept = 0;
  for (std::size_t i = 0; i < original_size; ++i) {
    if (next_record < records.size() && records[next_record].first == i) {
      out.push_back(std::move(records[next_record++].second));
    } else if (next_kept < kept.size()) {
      out.push_back(std::move(kept[next_kept++]));
    }
  }
  for (; next_kept < kept.size(); ++next_kept) out.push_back(std::move(kept[next_kept]));
  for (; next_record < records.size(); ++next_record) out.push_back(std::move(records[next_record].second));
  return out;
}

std::string text_or(std::optional<std::string_view> text, std::string_view fallback) {
  return std::string(text.value_or(fallback));
}

// The fields every file-level aggregate shares.
void make_file_level(Notice& base, const std::string& key) {
  base.entity_type = EntityType::File;
  base.entity_id = key;
  base.scope_key.reset();
  base.file = key;
  base.line.reset();
}

// ---- Feed-level blocks ----

enum class Source : std::uint8_t { EntityId, ObservedValue, FarePair };
enum class Skip : std::uint8_t { Never, WhitespaceJoinDetail, MixedWhitespaceFlags };

struct ExampleSpec {
  std::string_view key;  // empty: none
  Source source = Source::EntityId;
};

struct FeedBlock {
  std::string_view rule;
  std::string_view file;
  std::optional<std::string_view> field = std::nullopt;     // none: the base's stays
  std::optional<std::string_view> expected = std::nullopt;  // none: absent
  std::string_view count_key;
  std::array<ExampleSpec, 2> examples;
  Skip skip = Skip::Never;
  bool every_example_always = false;  // GGL_001: all values, the detail also when empty
  bool counts_rows = false;           // two findings of one row count once
};

constexpr FeedBlock kStopTimesOutOfOrder{.rule = "STM_036",
                                         .file = "stop_times.txt",
                                         .field = "trip_id",
                                         .expected = "feed-level aggregate",
                                         .count_key = "affected_trips",
                                         .examples = {{{.key = "example_trips"}}}};
constexpr FeedBlock kDecreasingShapeDistances{.rule = "SHP_005",
                                              .file = "shapes.txt",
                                              .field = "shape_dist_traveled",
                                              .expected = "feed-level aggregate",
                                              .count_key = "affected_shapes",
                                              .examples = {{{.key = "example_shapes"}}}};
constexpr FeedBlock kUndefinedServiceIds{
    .rule = "TRP_003",
    .file = "trips.txt",
    .field = "service_id",
    .expected = "service_id defined in calendar.txt or calendar_dates.txt",
    .count_key = "affected_trips",
    .examples = {{{.key = "example_trips"}, {.key = "example_service_ids", .source = Source::ObservedValue}}},
    .skip = Skip::WhitespaceJoinDetail};
constexpr FeedBlock kUnsupportedTranslationTables{
    .rule = "TRN_001",
    .file = "translations.txt",
    .field = "table_name",
    .expected = "supported GTFS table name",
    .count_key = "affected_rows",
    .examples = {{{.key = "example_table_names", .source = Source::ObservedValue}}}};
constexpr FeedBlock kNonNumericLatitudes{.rule = "STP_004",
                                         .file = "stops.txt",
                                         .expected = "valid floating-point latitude",
                                         .count_key = "affected_stops",
                                         .examples = {{{.key = "example_stop_ids"}}},
                                         .skip = Skip::MixedWhitespaceFlags};
constexpr FeedBlock kInvalidLongitudes{.rule = "STP_005",
                                       .file = "stops.txt",
                                       .expected = "valid longitude in [-180, 180]",
                                       .count_key = "affected_stops",
                                       .examples = {{{.key = "example_stop_ids"}}}};
constexpr FeedBlock kInvalidMinTransferTimes{.rule = "TRF_005",
                                             .file = "transfers.txt",
                                             .expected = "non-negative integer seconds",
                                             .count_key = "affected_rows",
                                             .examples = {{{.key = "example_transfers"}}},
                                             .counts_rows = true};
constexpr FeedBlock kUnreachablePlatforms{.rule = "PTH_012",
                                          .file = "pathways.txt",
                                          .expected = "every platform reachable from an entrance",
                                          .count_key = "affected_platforms",
                                          .examples = {{{.key = "example_platforms"}}}};
constexpr FeedBlock kInvalidStopUrls{.rule = "STP_042",
                                     .file = "stops.txt",
                                     .expected = "valid http/https URL",
                                     .count_key = "affected_stops",
                                     .examples = {{{.key = "example_stop_ids"}}}};
constexpr FeedBlock kPlatformsWithoutParent{.rule = "STP_032",
                                            .file = "stops.txt",
                                            .expected = "parent_station defined",
                                            .count_key = "affected_platforms",
                                            .examples = {{{.key = "example_platforms"}}}};
constexpr FeedBlock kInvalidDirectionIds{.rule = "TRP_005",
                                         .file = "trips.txt",
                                         .expected = "direction_id 0 or 1",
                                         .count_key = "affected_trips",
                                         .examples = {{{.key = "example_trips"}}}};
constexpr FeedBlock kInvalidTimepoints{.rule = "STM_022",
                                       .file = "stop_times.txt",
                                       .expected = "timepoint 0 or 1",
                                       .count_key = "affected_rows",
                                       .examples = {{{.key = "example_trips"}}}};
constexpr FeedBlock kInvalidExactTimes{.rule = "FRQ_007",
                                       .file = "frequencies.txt",
                                       .field = "exact_times",
                                       .expected = "exact_times 0 or 1",
                                       .count_key = "affected_trips",
                                       .examples = {{{.key = "example_trips"}}}};
constexpr FeedBlock kInSeatRouteTypeMismatches{.rule = "TRF_019",
                                               .file = "transfers.txt",
                                               .field = "route_type",
                                               .expected = i18n::turkish::kSameRouteTypeInSeat,
                                               .count_key = "affected_transfers",
                                               .examples = {
                                                   {{.key = "example_route_types", .source = Source::ObservedValue}}}};
constexpr FeedBlock kIgnoredInSeatTransfers{.rule = "GGL_001",
                                            .file = "transfers.txt",
                                            .field = "transfer_type",
                                            .expected = i18n::turkish::kTransferTypesZeroToThree,
                                            .count_key = "affected_transfers",
                                            .examples = {{{.key = "transfer_types", .source = Source::ObservedValue}}},
                                            .every_example_always = true};
constexpr FeedBlock kOverlappingFareRules{.rule = "FAR_010",
                                          .file = "fare_rules.txt",
                                          .field = "fare_id",
                                          .count_key = "affected_rows",
                                          .examples = {{{.key = "example_fares", .source = Source::FarePair}}}};

std::optional<std::string> example_value(Source source, const Notice& n) {
  switch (source) {
    case Source::EntityId: return entity_id_of(n);
    case Source::ObservedValue: return observed_of(n);
    case Source::FarePair: return fare_pair_of(n);
  }
  return std::nullopt;
}

std::optional<std::string> record_example_value(Source source, const FoldedFinding& f) {
  if (source == Source::EntityId) return f.entity_id;
  if (!f.example) return no_record_value(f);
  return *f.example;
}

// A record left out of the list with the findings it stands for: the record under its duplicate key, as its
// notice would have been capped, the others as the findings folded into a notice are.
void left_out_record(const Notice& host, const FoldedFinding& f) {
  NoticeKeyParts parts = key_parts_of(host);
  parts.entity_type = f.entity_type;
  parts.entity_id = f.entity_id ? std::optional<std::string_view>(*f.entity_id) : std::nullopt;
  parts.line = f.line;
  record_left_out(parts);
  record_left_out(host.rule_id, f.folded);
}

// TRP_003 findings that follow from a padded id, and STP_004 findings whose whitespace flags disagree, stay
// single so that the suppression can still judge each one.
bool keeps_single(Skip skip, const std::vector<Notice*>& group, const std::vector<const FoldedFinding*>& records) {
  switch (skip) {
    case Skip::Never: return false;
    case Skip::WhitespaceJoinDetail:
      return std::any_of(group.begin(), group.end(),
                         [](const Notice* n) { return n->details && n->details->contains("whitespace_join_file"); });
    case Skip::MixedWhitespaceFlags: {
      const bool derived = group.empty() ? records.front()->whitespace_derived : group.front()->whitespace_derived;
      const bool candidate = group.empty() ? records.front()->whitespace_candidate
                                           : group.front()->whitespace_candidate;
      return std::any_of(group.begin(), group.end(),
                         [&](const Notice* n) {
                           return n->whitespace_derived != derived || n->whitespace_candidate != candidate;
                         }) ||
             std::any_of(records.begin(), records.end(), [&](const FoldedFinding* f) {
               return f->whitespace_derived != derived || f->whitespace_candidate != candidate;
             });
    }
  }
  return false;
}

// The block's aggregate of a non-empty group, whose notices stay in the list's store.
Notice feed_aggregate(const FeedBlock& block, const std::vector<Notice*>& group,
                      std::vector<const FoldedFinding*> records, Agency& agency) {
  Taken t = take_base(group, std::move(records), agency, block.counts_rows);
  Details details;
  details.emplace(block.count_key, t.count);
  for (const ExampleSpec& e : block.examples) {
    if (e.key.empty()) continue;
    std::vector<std::string> examples = example_texts(
        t, [&](const Notice& n) { return example_value(e.source, n); }, block.every_example_always ? SIZE_MAX : 5,
        [&](const FoldedFinding& f) { return record_example_value(e.source, f); });
    if (!examples.empty() || block.every_example_always) details.emplace(e.key, join(examples, ", "));
  }
  Notice& a = t.base;
  a.entity_type = EntityType::Feed;
  a.entity_id.reset();
  a.scope_key.reset();
  a.file = std::string(block.file);
  a.line.reset();
  if (block.field) a.field = std::string(*block.field);
  a.observed_value = t.count;
  a.expected_value = block.expected ? std::optional<std::string>(*block.expected) : std::nullopt;
  set_message(a, block.rule);
  a.details = std::move(details);
  return std::move(a);
}

void run_feed_block(Working& list, const FeedBlock& block, Agency& agency) {
  // The rule's notices are named, not moved: an aggregate reads them where they are. Findings that only padding
  // made are not counted with the real ones: they form a group of their own, which the whitespace suppression
  // takes under the file's DQ_016. It comes second, so that where nothing takes it the real count is the one
  // de-duplication keeps.
  // A finding kept past the cap as a record goes by its own flags, whichever notice holds it.
  FeedSplit s;
  std::vector<Notice*> real;
  std::vector<Notice*> derived;
  std::vector<const FoldedFinding*> real_records;
  std::vector<const FoldedFinding*> derived_records;
  const Notice* host = nullptr;
  // The records, taken off their holders so that they outlive whichever notice an aggregate is moved out of.
  std::vector<OutOfLine<std::vector<FoldedFinding>>> held;
  s.kept.reserve(list.order.size());
  const RuleCode code = rule_code(block.rule);
  for (std::size_t i = 0; i < list.order.size(); ++i) {
    if (!list.is_of(i, code)) {
      s.kept.push_back(list.order[i]);
      continue;
    }
    Notice& n = list.at(i);
    if (real.empty() && derived.empty()) s.first_index = i;
    (n.whitespace_derived ? derived : real).push_back(&n);
    if (n.folded_findings) {
      host = &n;
      for (const FoldedFinding& f : *n.folded_findings) {
        (f.whitespace_derived ? derived_records : real_records).push_back(&f);
      }
      held.push_back(std::move(n.folded_findings));
      n.folded_findings.reset();
    }
  }
  list.order.clear();
  // What the records share with their holder, taken before any notice is moved.
  const Notice holder = host ? notice_of_record(*host, {}) : Notice();
  std::size_t at = s.first_index;
  std::vector<std::uint32_t> singles;
  std::deque<Notice> standing_in;  // for a group of records only
  for (auto [group, records] : {std::pair{&real, &real_records}, std::pair{&derived, &derived_records}}) {
    if (group->empty() && records->empty()) continue;
    if (keeps_single(block.skip, *group, *records)) {
      for (Notice* n : *group) {
        // Findings folded past the cap have no place of their own among the single ones.
        record_left_out(n->rule_id, std::exchange(n->folded, 0));
        singles.push_back(list.add(std::move(*n)));
      }
      for (const FoldedFinding* f : *records) left_out_record(holder, *f);
    } else {
      std::vector<Notice*> notices = *group;
      std::vector<const FoldedFinding*> kept_records = *records;
      if (notices.empty()) {
        notices.push_back(&standing_in.emplace_back(notice_of_record(holder, *kept_records.front())));
        kept_records.erase(kept_records.begin());
      }
      insert_at(s.kept, at++, list.add(feed_aggregate(block, notices, std::move(kept_records), agency)));
    }
  }
  list.order = std::move(s.kept);
  list.order.insert(list.order.end(), singles.begin(), singles.end());
}

// ---- Per-key blocks ----

void aggregate_duplicate_keys(Working& list, Agency& agency) {
  // Past the cap its producer keeps a record, which shows its observed key, on a finding of the same file.
  auto s = split_by_key<std::string>(
      list, "DQ_021", [](const Notice& n) { return text_or(n.file, "unknown file"); }, true);
  Records records;
  for (auto& [key, group] : s.groups) {
    Taken t = take_base(std::move(group.notices), agency);
    Details details = count_and_examples("affected_duplicates", t.count, "example_keys",
                                         example_texts(t, observed_of, 5, &record_example), " | ");
    Notice& a = t.base;
    make_file_level(a, key);
    a.field.reset();
    a.observed_value = t.count;
    a.expected_value = "file-level aggregate";
    set_message(a, "DQ_021");
    a.details = std::move(details);
    records.emplace_back(group.first_index, list.add(std::move(a)));
  }
  list.order = place_by_key(std::move(s.kept), std::move(records));
}

void aggregate_invalid_exception_types(Working& list, Agency& agency) {
  auto s = split_by_key<std::string>(
      list, "CLD_003", [](const Notice& n) { return text_or(n.file, "calendar_dates.txt"); }, true);
  Records records;
  for (auto& [key, group] : s.groups) {
    Taken t = take_base(std::move(group.notices), agency);
    Details details = count_and_examples("affected_rows", t.count, "example_lines", example_lines(t));
    Notice& a = t.base;
    make_file_level(a, key);
    a.field = "exception_type";
    a.observed_value = t.count;
    a.expected_value = "1 or 2";
    set_message(a, "CLD_003");
    a.details = std::move(details);
    records.emplace_back(group.first_index, list.add(std::move(a)));
  }
  list.order = place_by_key(std::move(s.kept), std::move(records));
}

// The groups of a block keyed by the findings' entity whose producer keeps each finding past the cap as a record
// on a built finding of the rule, whatever its entity, so that it costs no notice.
struct EntityGroup {
  std::size_t first_index = 0;
  std::vector<Notice> notices;
  std::vector<const FoldedFinding*> records;
  std::vector<std::string> record_fields;  // the distinct fields of the records' holders
};

struct EntityGroups {
  std::vector<std::uint32_t> kept;
  std::map<std::string, EntityGroup> groups;
  std::size_t size = 0;                                     // of the list with a place for each record
  std::vector<OutOfLine<std::vector<FoldedFinding>>> held;  // the records, taken off their holders
};

// Moves the rule's notices into the groups of their entities, and puts each record in the group of its own, at
// the place its notice would have had: before the first notice of the rule of a later line, since the producer
// makes them in line order, one per line, whichever built finding holds them. A group that a record starts is
// worded from the record's holder, whose field and remediation the producer picked to be the record's.
EntityGroups split_by_entity(Working& list, std::string_view rule) {
  EntityGroups s;
  s.kept.reserve(list.order.size());
  struct Held {
    const FoldedFinding* record;
    std::size_t holder;  // in `holders`
  };
  std::vector<Held> records;
  std::vector<Notice> holders;  // what each holder lends the records it held
  const RuleCode code = rule_code(rule);
  for (std::size_t i = 0; i < list.order.size(); ++i) {
    if (!list.is_of(i, code)) continue;
    Notice& n = list.at(i);
    if (!n.folded_findings) continue;
    holders.push_back(notice_of_record(n, {}));
    for (const FoldedFinding& f : *n.folded_findings) records.push_back({&f, holders.size() - 1});
    s.held.push_back(std::move(n.folded_findings));
    n.folded_findings.reset();
  }
  std::stable_sort(records.begin(), records.end(), [](const Held& a, const Held& b) {
    return a.record->line.value_or(0) < b.record->line.value_or(0);
  });
  std::size_t next = 0;
  std::size_t at = 0;  // place in the list with a place for each record
  auto place_records_before = [&](std::optional<std::uint64_t> line) {
    for (; next < records.size() && (!line || records[next].record->line.value_or(0) < *line); ++next, ++at) {
      const FoldedFinding& f = *records[next].record;
      const Notice& holder = holders[records[next].holder];
      auto [g, fresh] = s.groups.try_emplace(text_or(f.entity_id, ""));
      EntityGroup& group = g->second;
      if (fresh) {
        group.first_index = at;
        group.notices.push_back(notice_of_record(holder, f));
        continue;
      }
      group.records.push_back(&f);
      if (holder.field && std::find(group.record_fields.begin(), group.record_fields.end(), *holder.field) ==
                              group.record_fields.end()) {
        group.record_fields.push_back(*holder.field);
      }
    }
  };
  for (std::size_t i = 0; i < list.order.size(); ++i, ++at) {
    if (!list.is_of(i, code)) {
      s.kept.push_back(list.order[i]);
      continue;
    }
    Notice& n = list.at(i);
    place_records_before(n.line.value_or(0));
    auto [it, added] = s.groups.try_emplace(text_or(n.entity_id, ""));
    if (added) it->second.first_index = at;
    it->second.notices.push_back(std::move(n));
  }
  place_records_before(std::nullopt);
  s.size = at;
  list.order.clear();
  return s;
}

// The base of an entity group, with its records.
Taken take_entity_base(EntityGroup& group, Agency& agency) {
  std::vector<Notice*> refs;
  refs.reserve(group.notices.size());
  for (Notice& n : group.notices) refs.push_back(&n);
  Taken t = take_base(refs, std::move(group.records), agency);
  t.owned = std::move(group.notices);  // moving the vector keeps its notices where `rest` points
  return t;
}

// The fields every per-trip or per-pathway aggregate shares.
void make_keyed_entity(Notice& a, EntityType type, const std::string& key, const Taken& t) {
  a.entity_type = type;
  a.entity_id = key;
  a.scope_key = key;
  a.observed_value = t.count;
}

void aggregate_backward_time_steps(Working& list, Agency& agency) {
  auto s = split_by_key<std::string>(list, "STM_008",
                                     [](const Notice& n) { return text_or(n.entity_id, "unknown trip"); });
  Records records;
  for (auto& [key, group] : s.groups) {
    Taken t = take_base(std::move(group.notices), agency);
    Notice& a = t.base;
    make_keyed_entity(a, EntityType::Trip, key, t);
    a.expected_value = "monotonic trip chronology";
    set_message(a, "STM_008");
    a.set_detail("affected_segments", t.count);
    records.emplace_back(group.first_index, list.add(std::move(a)));
  }
  list.order = place_by_key(std::move(s.kept), std::move(records));
}

// The distinct time columns of the group's fields and of `more`, joined with "|"; none when no notice has a field.
std::optional<std::string> joined_time_fields(const Taken& t, const std::vector<std::string>& more) {
  std::vector<std::string> pieces;
  bool any = false;
  auto add = [&](std::string_view f) {
    any = true;
    while (true) {
      const std::size_t bar = f.find('|');
      pieces.emplace_back(f.substr(0, bar));
      if (bar == std::string_view::npos) break;
      f.remove_prefix(bar + 1);
    }
  };
  if (t.base.field) add(*t.base.field);
  for (const Notice* n : t.rest) {
    if (n->field) add(*n->field);
  }
  for (const std::string& field : more) add(field);
  if (!any) return std::nullopt;
  std::sort(pieces.begin(), pieces.end());
  dedup_strings(pieces);
  std::string out;
  for (std::size_t i = 0; i < pieces.size(); ++i) out += (i ? "|" : "") + pieces[i];
  return out;
}

void aggregate_timepoints_without_times(Working& list, Agency& agency) {
  EntityGroups s = split_by_entity(list, "STM_047");
  Records records;
  for (auto& [key, group] : s.groups) {
    Taken t = take_entity_base(group, agency);
    Notice& a = t.base;
    a.field = joined_time_fields(t, group.record_fields);
    make_keyed_entity(a, EntityType::Trip, key, t);
    a.line.reset();
    a.expected_value = "filled at timepoint=1";
    // The remedy names every field the trip misses. Past the cap which finding comes first depends on how the
    // file was split, so it must not choose.
    const std::string_view remedy = a.field == "arrival_time"     ? "missing_arrival"
                                    : a.field == "departure_time" ? "missing_departure"
                                                                  : "missing_both";
    a.message_args = MessageArgs({}, {}, remedy);
    set_message(a, "STM_047");
    // A new map: the variant of a single finding must not word the aggregate.
    a.details = Details{{"affected_rows", t.count}};
    records.emplace_back(group.first_index, list.add(std::move(a)));
  }
  list.order = place_by_key(std::move(s.kept), std::move(records));
}

void aggregate_invalid_traversal_times(Working& list, Agency& agency) {
  EntityGroups s = split_by_entity(list, "PTH_007");
  const std::size_t original_size = s.size;
  Records records;
  for (auto& [key, group] : s.groups) {
    Taken t = take_entity_base(group, agency);
    Notice& a = t.base;
    make_keyed_entity(a, EntityType::Pathway, key, t);
    a.line.reset();
    a.expected_value = "positive integer seconds";
    set_message(a, "PTH_007");
    a.details = Details{{"affected_rows", t.count}};
    records.emplace_back(group.first_index, list.add(std::move(a)));
  }
  if (records.empty()) {
    list.order = std::move(s.kept);
    return;
  }
  list.order = place_by_first_index(std::move(s.kept), std::move(records), original_size);
}

void aggregate_services_ending_soon(Working& list, Agency& agency) {
  // Past the cap its producer keeps a record on a finding of the same end date.
  auto s = split_by_key<std::string>(
      list, "CAL_008", [](const Notice& n) { return text_or(n.observed_value, ""); }, true);
  Records records;
  for (auto& [key, group] : s.groups) {
    Taken t = take_base(std::move(group.notices), agency);
    Details details = count_and_examples("affected_services", t.count, "example_services",
                                         example_texts(t, entity_id_of, 5, &record_entity_id));
    Notice& a = t.base;
    a.entity_type = EntityType::Feed;
    a.entity_id.reset();
    a.scope_key.reset();
    a.line.reset();
    a.file = "calendar.txt";
    a.field = "end_date";
    a.observed_value = key;
    set_message(a, "CAL_008", {{"affected_services", t.count}});
    a.details = std::move(details);
    records.emplace_back(group.first_index, list.add(std::move(a)));
  }
  list.order = place_by_key(std::move(s.kept), std::move(records));
}

template <class F>
void timed(std::string_view rule, F&& block) {
  StageTimer timer("aggregate::" + std::string(rule));
  block();
}

// The notices in parts side by side: what `f` gives for each part, in part order.
template <class T, class F>
std::vector<T> over_parts(const std::vector<Notice>& notices, F f) {
  constexpr std::size_t kPart = 4096;
  std::vector<T> out((notices.size() + kPart - 1) / kPart);
  run_on_pool(out.size(), [&](std::size_t part) {
    f(std::span<const Notice>(notices).subspan(part * kPart, std::min(kPart, notices.size() - part * kPart)),
      part * kPart, out[part]);
  });
  return out;
}

}  // namespace

Notice build_aggregate_notice(std::vector<Notice>& group, AgencyAttributionContext& agency) {
  if (group.empty()) throw InvariantError("aggregate of an empty group");
  std::map<AttributionOutcome, std::uint64_t> counts;
  for (const Notice& n : group) {
    counts[attribute_notice(agency, n)] += 1 + n.folded;
    if (!n.folded_findings) continue;
    for (const FoldedFinding& f : *n.folded_findings) counts[attribute_folded(agency, n, f)] += 1 + f.folded;
  }
  Notice base = std::move(group.front());
  if (group.size() > 1) group.front() = std::move(group.back());
  group.pop_back();
  base.attribution = std::move(counts);
  base.folded = 0;
  base.folded_findings.reset();
  return base;
}

namespace {

void field_count_block(Working& list, AgencyAttributionContext& agency) {
  using Key = std::pair<std::string, Severity>;
  auto s = split_by_key<Key>(list, "ARC_012",
                             [](const Notice& n) { return Key(text_or(n.file, "unknown file"), n.severity); });
  Records records;
  for (auto& [key, group] : s.groups) {
    Taken t = take_base(std::move(group.notices), agency);
    Details details = count_and_examples("affected_rows", t.count, "example_lines", example_lines(t));
    Notice& a = t.base;
    const std::string& file = key.first;
    make_file_level(a, file);
    a.field.reset();
    a.observed_value = t.count;
    a.expected_value = "file-level aggregate";
    // At INFO the rows only leave out trailing optional columns.
    set_message(a, key.second == Severity::Info ? "ARC_012.trailing" : "ARC_012");
    a.details = std::move(details);
    records.emplace_back(group.first_index, list.add(std::move(a)));
  }
  list.order = place_by_key(std::move(s.kept), std::move(records));
}

}  // namespace

void aggregate_field_count_mismatches(std::vector<Notice>& notices, AgencyAttributionContext& agency) {
  std::vector<RuleCode> codes;
  codes.reserve(notices.size());
  for (const Notice& n : notices) codes.push_back(rule_code(n.rule_id));
  Working list(std::move(notices), std::move(codes));
  field_count_block(list, agency);
  notices = list.take();
}

void aggregate_notices(std::vector<Notice>& notices, const k2::FeedTables& feed, const k5::CalendarBitmap& calendar) {
  AgencyAttributionContext agency = build_agency_context(feed);
  SharedWhitespaceJoinContext joins(feed, calendar);
  aggregate_notices(notices, agency, joins);
}

ListedRules mark_whitespace_joins(std::vector<Notice>& notices, SharedWhitespaceJoinContext& joins) {
  // The list is walked once, in parts side by side: each notice's rule code is noted, and the notices of the join
  // rules that name an entity are gathered. Findings come in runs of one rule: a rule is looked up where its run
  // starts.
  struct Part {
    boost::unordered_flat_set<std::string_view> rules;
    std::vector<std::size_t> of_join_rules;
  };
  ListedRules listed;
  listed.codes.resize(notices.size());
  const std::vector<Part> parts = over_parts<Part>(notices, [&](std::span<const Notice> part, std::size_t first,
                                                                Part& out) {
    std::string_view run;
    RuleCode code = 0;
    bool joins_ids = false;
    for (std::size_t i = 0; i < part.size(); ++i) {
      const Notice& n = part[i];
      if (i == 0 || n.rule_id != run) {
        run = n.rule_id;
        code = rule_code(run);
        joins_ids = whitespace_join_of(run) != WhitespaceJoinKind::None;
        out.rules.emplace(run);
      }
      listed.codes[first + i] = code;
      if (joins_ids && n.entity_id) out.of_join_rules.push_back(first + i);
    }
  });
  boost::unordered_flat_set<std::string> rules;  // owned: the notices move
  for (const Part& part : parts) rules.insert(part.rules.begin(), part.rules.end());
  listed.rules.assign(rules.begin(), rules.end());
  // The context is built only when some notice belongs to a join rule and a padded id could have made it: its own,
  // or one on either side of the join. A flood of findings on unpadded ids of an unpadded feed builds none.
  for (const Part& part : parts) {
    for (const std::size_t i : part.of_join_rules) {
      Notice& n = notices[i];
      if (!has_surrounding_white_space(*n.entity_id) && !joins.joined_ids_padded()) continue;
      if (std::optional<std::string_view> file = find_whitespace_join_file(joins.get(), n)) {
        n.set_detail("whitespace_join_file", std::string(*file));
      }
    }
  }
  return listed;
}

void aggregate_notices(std::vector<Notice>& notices, AgencyAttributionContext& agency,
                       SharedWhitespaceJoinContext& joins) {
  ListedRules listed = mark_whitespace_joins(notices, joins);
  aggregate_marked_notices(notices, std::move(listed), agency);
}

std::vector<std::string> aggregate_marked_notices(std::vector<Notice>& notices, ListedRules listed,
                                                  AgencyAttributionContext& agency) {
  // A block changes only its own rule's notices and leaves the list as it is when the rule has none: a block
  // without notices of its rule walks nothing (its timer line still comes).
  if (listed.codes.size() != notices.size()) throw InvariantError("rule codes out of step with the notices");
  const boost::unordered_flat_set<std::string_view> present(listed.rules.begin(), listed.rules.end());
  auto has = [&](std::string_view rule) { return present.contains(rule); };
  // The list is taken over by numbers when the first block has work.
  std::optional<Working> list;
  auto working = [&]() -> Working& {
    if (!list) list.emplace(std::move(notices), std::move(listed.codes));
    return *list;
  };
  // The notice cap leaves whole exactly the rules whose rows say they are aggregated, and their producers fold what
  // lies past the cap into the findings they build: each such rule needs one block, and no other rule may have one.
  boost::unordered_flat_set<std::string_view> blocks;
  auto in_step = [&](std::string_view rule) {
    if (!is_aggregated_rule(rule) || !blocks.insert(rule).second) {
      throw InvariantError("aggregation block out of step with the rule table: " + std::string(rule));
    }
  };
  auto feed_block = [&](const FeedBlock& block) {
    in_step(block.rule);
    timed(block.rule, [&] {
      if (has(block.rule)) run_feed_block(working(), block, agency);
    });
  };
  auto keyed_block = [&](std::string_view rule, void (*block)(Working&, Agency&)) {
    in_step(rule);
    timed(rule, [&] {
      if (has(rule)) block(working(), agency);
    });
  };
  feed_block(kStopTimesOutOfOrder);
  keyed_block("DQ_021", aggregate_duplicate_keys);
  keyed_block("ARC_012", field_count_block);
  keyed_block("CLD_003", aggregate_invalid_exception_types);
  feed_block(kDecreasingShapeDistances);
  keyed_block("STM_008", aggregate_backward_time_steps);
  keyed_block("STM_047", aggregate_timepoints_without_times);
  keyed_block("PTH_007", aggregate_invalid_traversal_times);
  feed_block(kUndefinedServiceIds);
  feed_block(kUnsupportedTranslationTables);
  feed_block(kNonNumericLatitudes);
  for (const FeedBlock* block : {&kInvalidLongitudes, &kInvalidMinTransferTimes, &kUnreachablePlatforms,
                                 &kInvalidStopUrls, &kPlatformsWithoutParent, &kInvalidDirectionIds,
                                 &kInvalidTimepoints, &kInvalidExactTimes, &kInSeatRouteTypeMismatches}) {
    feed_block(*block);
  }
  keyed_block("CAL_008", aggregate_services_ending_soon);
  feed_block(kIgnoredInSeatTransfers);
  feed_block(kOverlappingFareRules);
  static const std::size_t aggregated = static_cast<std::size_t>(
      std::count_if(all_rules().begin(), all_rules().end(), [](const RuleInfo& r) { return r.handling.aggregated; }));
  if (blocks.size() != aggregated) throw InvariantError("aggregated rule without a block");
  if (list) notices = list->take();
  // A block leaves its rule with findings, single or aggregate, when it had some: the rules are those listed.
  return std::move(listed.rules);
}

}  // namespace quellard::aggregation
