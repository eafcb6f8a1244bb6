// Cutting stop_times.txt into chunks, parsing them on the worker pool, and folding their results together so
// that the whole reads as one parse of the file.
#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <span>
#include <type_traits>

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include "core/free_now.hpp"
#include "core/byte_scan.hpp"
#include "core/hash_shards.hpp"
#include "core/pages.hpp"
#include "core/stage_timer.hpp"
#include "core/worker_pool.hpp"
#include "k2_file_validation/common/k2_notice.hpp"
#include "k1_parse/record_scanner.hpp"
#include "k2_file_validation/common/streamed_reader.hpp"
#include "k2_file_validation/stop_times/stop_times_parts.hpp"

namespace quellard::k2::stop_times {

namespace {

using k1::RecordScanner;

// The bytes of field `column` of a record, split at every comma whatever the quoting, up to the next comma or to
// the end of the record with its terminator; none when the record has fewer fields.
std::optional<std::string_view> trip_key(std::string_view bytes, const RecordScanner::Record& r, std::size_t column) {
  std::string_view rec = bytes.substr(r.start, r.next - r.start);
  for (std::size_t i = 0; i < column; ++i) {
    const std::size_t comma = rec.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    rec.remove_prefix(comma + 1);
  }
  return rec.substr(0, rec.find(','));
}

// The removal and insertion of STM_036 findings that one chunk needs once the state of the earlier chunks is
// known: its own finding for a trip whose order broke earlier or at its first record, and the finding of a
// first record that did not rise above where the earlier chunks left the trip.
struct OrderFix {
  std::uint64_t drop_line = 0;                     // line of the chunk's own finding to drop, or 0
  std::optional<std::size_t> held = std::nullopt;  // the finding raised for the record, among OrderFixFolding's
  std::size_t slot = 0;  // of the finding: where the chunk's list stood when its record was checked
  std::optional<UnsortedSeq> unsorted = std::nullopt;
};

// The folding policy of the STM_036 findings the fold raises into a chunk's sink: each is built under the number
// it takes and held, to be placed among the chunk's findings where its record was checked. Past the cap it is kept
// as a record of its trip on the last STM_036 finding of the earlier chunks, else of this one, else on the last one
// held: the feed's aggregate reads only its trip.
class OrderFixFolding final : public FoldingPolicy {
 public:
  // `earlier` is the state of the chunks before this one, whose count of STM_036 findings the fold keeps.
  explicit OrderFixFolding(StopTimesChunkResult& earlier) : earlier_(earlier) {}
  bool fold(FoldSite& site, const Finding&) override {
    if (earlier_.order_findings > kNoticeCap) {
      if (Notice* h = holder(site.list())) {
        if (!h->folded_findings) h->folded_findings.emplace();
        h->folded_findings->push_back(site.record());
        return true;
      }
    }
    held_.push_back(site.build());
    site.held(held_.back());
    return true;
  }
  void built(std::vector<Notice>&, const Finding&) override {}
  std::vector<Notice>& held() { return held_; }

 private:
  Notice* holder(std::vector<Notice>& own) {
    if (!found_) {
      auto is_order = [](const Notice& n) { return n.rule_id == "STM_036"; };
      std::vector<Notice>& earlier = earlier_.findings->list();
      auto in_earlier = std::find_if(earlier.rbegin(), earlier.rend(), is_order);
      auto in_own = std::find_if(own.rbegin(), own.rend(), is_order);
      found_ = in_earlier != earlier.rend() ? &*in_earlier : in_own != own.rend() ? &*in_own : nullptr;
    }
    if (*found_) return *found_;
    return held_.empty() ? nullptr : &held_.back();
  }
  StopTimesChunkResult& earlier_;
  std::optional<Notice*> found_;
  std::vector<Notice> held_;
};

template <class T>
void append_moved(std::vector<T>& to, std::vector<T>& from) {
  to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

// Applies the order fixes to the chunk's notices and order breaks, keeping both in line order. A record has at
// most one STM_036, so its line names it. A finding past the cap kept as a record on a built one is dropped as its
// notice would be; the records that a dropped notice holds are left in `orphans`.
void apply_order_fixes(StopTimesChunkResult& r, std::vector<OrderFix>& fixes, std::vector<Notice>& held,
                       std::vector<FoldedFinding>& orphans) {
  if (fixes.empty()) return;
  boost::unordered_flat_set<std::uint64_t> drops;
  std::vector<OrderFix*> inserts;
  for (OrderFix& f : fixes) {
    if (f.drop_line != 0) drops.insert(f.drop_line);
    if (f.held) inserts.push_back(&f);
  }
  std::vector<Notice>& list = r.findings->list();
  for (Notice& n : list) {
    if (n.rule_id != "STM_036" || !n.folded_findings) continue;
    std::erase_if(*n.folded_findings, [&](const FoldedFinding& f) { return f.line && drops.contains(*f.line); });
  }
  const auto dropped = [&](const Notice& n) { return n.rule_id == "STM_036" && drops.contains(n.line.value_or(0)); };
  std::vector<std::size_t> dropped_at;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (!dropped(list[i])) continue;
    dropped_at.push_back(i);
    if (list[i].folded_findings) append_moved(orphans, *list[i].folded_findings);
  }
  // Each in the place it would have been raised in, among the findings of its record as among the records: before
  // the finding its slot names, the dropped ones no longer counted.
  for (OrderFix* f : inserts) {
    f->slot -= static_cast<std::size_t>(std::lower_bound(dropped_at.begin(), dropped_at.end(), f->slot) -
                                        dropped_at.begin());
  }
  r.findings->drop_if(dropped);
  std::stable_sort(inserts.begin(), inserts.end(),
                   [](const OrderFix* a, const OrderFix* b) { return a->slot < b->slot; });
  std::vector<Notice> notices;
  notices.reserve(list.size() + inserts.size());
  std::size_t next = 0;
  for (std::size_t i = 0; i < list.size(); ++i) {
    while (next < inserts.size() && inserts[next]->slot <= i)
      notices.push_back(std::move(held[*inserts[next++]->held]));
    notices.push_back(std::move(list[i]));
  }
  for (; next < inserts.size(); ++next) notices.push_back(std::move(held[*inserts[next]->held]));
  list = std::move(notices);

  std::vector<UnsortedSeq> added;
  for (OrderFix& f : fixes)
    if (f.unsorted) added.push_back(std::move(*f.unsorted));
  std::stable_sort(added.begin(), added.end(),
                   [](const UnsortedSeq& a, const UnsortedSeq& b) { return a.line < b.line; });
  std::vector<UnsortedSeq> seqs;
  seqs.reserve(r.unsorted_seq.size() + added.size());
  std::size_t k = 0;
  for (UnsortedSeq& u : r.unsorted_seq) {
    while (k < added.size() && added[k].line < u.line) seqs.push_back(std::move(added[k++]));
    if (drops.contains(u.line)) continue;
    seqs.push_back(std::move(u));
  }
  for (; k < added.size(); ++k) seqs.push_back(std::move(added[k]));
  r.unsorted_seq = std::move(seqs);
}

// Where a chunk's trip first appears in the file: a chunk and the trip's position in that chunk's trips.
struct TripOrigin {
  std::uint32_t chunk = 0;
  std::uint32_t trip = 0;
};

// The origin of every trip of every chunk, found side by side: the trip ids are spread over shards by their hash,
// and each shard walks the chunks in file order, so that the fold in file order looks nothing up.
std::vector<std::vector<TripOrigin>> trip_origins(std::span<const std::vector<TripEntry>* const> chunk_trips) {
  // Every chunk's trips numbered one after another, in file order.
  std::vector<TripOrigin> all;
  std::vector<std::vector<TripOrigin>> origins(chunk_trips.size());
  for (std::size_t i = 0; i < chunk_trips.size(); ++i) {
    origins[i].resize(chunk_trips[i]->size());
    for (std::size_t t = 0; t < chunk_trips[i]->size(); ++t) {
      all.push_back({static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(t)});
    }
  }
  auto trip_id = [&](std::size_t k) { return std::string_view((*chunk_trips[all[k].chunk])[all[k].trip].trip_id); };
  const std::vector<std::vector<std::uint32_t>> shards = items_by_shard(all.size(), trip_id);
  run_on_pool(shards.size(), [&](std::size_t shard) {
    boost::unordered_flat_map<std::string_view, TripOrigin, common::TextHash, common::TextEqual> first;
    first.reserve(shards[shard].size());
    for (std::uint32_t k : shards[shard]) {
      origins[all[k].chunk][all[k].trip] = first.try_emplace(trip_id(k), all[k]).first->second;
    }
  });
  return origins;
}

// Folds the trips of `r` into `a`; returns the trip remap and leaves in `fixes` what the order check needs, the
// STM_036 findings it raises into `r`'s sink held by `order`, its policy of them. `earlier(position)` is the merged
// index of the entry that the chunks before gave the trip at that position of `r`'s trips, none for a trip they do
// not have.
std::vector<std::uint32_t> merge_trips(StopTimesChunkResult& a, StopTimesChunkResult& r,
                                       const std::function<std::optional<std::uint32_t>(std::size_t)>& earlier_of,
                                       const std::vector<std::uint32_t>& stop_remap, std::string_view file,
                                       std::vector<OrderFix>& fixes, OrderFixFolding& order) {
  // The chunk's stops numbered as the merged state numbers them; its texts have moved there already.
  const auto merged_stop = [&](std::uint32_t stop) { return stop < stop_remap.size() ? stop_remap[stop] : kNoStop; };
  std::vector<std::uint32_t> remap(r.trips.size(), kNoSequence);
  a.order_findings += r.order_findings;
  for (std::size_t position = 0; position < r.trips.size(); ++position) {
    TripEntry& t = r.trips[position];
    const std::optional<std::uint32_t> earlier = earlier_of(position);
    if (!earlier) {
      const auto index = static_cast<std::uint32_t>(a.trips.size());
      remap[t.trip_index] = index;
      t.trip_index = index;
      t.first_stop = merged_stop(t.first_stop);
      t.last_stop = merged_stop(t.last_stop);
      a.trips.push_back(std::move(t));
      continue;
    }
    TripEntry& e = a.trips[*earlier];
    remap[t.trip_index] = e.trip_index;
    e.first_line = std::min(e.first_line, t.first_line);
    e.has_continuous = e.has_continuous || t.has_continuous;
    if (!t.has_sequence) continue;
    if (e.order_reported) {
      // The order of this trip is no longer followed: this chunk's own finding would not have been made.
      if (t.order_reported) {
        fixes.push_back({.drop_line = t.reported_line});
        --a.order_findings;
      }
      continue;
    }
    if (e.has_sequence && !(e.last_stop_sequence == kNoSequence || e.last_stop_sequence < t.first_stop_sequence)) {
      OrderFix fix{.drop_line = t.order_reported ? t.reported_line : 0};
      if (!t.order_reported) ++a.order_findings;
      const std::size_t held = order.held().size();
      raise_order_finding(*r.findings, file, t.trip_id, t.first_stop_sequence,
                          interned_stop_id(a.stop_intern, merged_stop(t.first_stop)), e.last_stop_sequence,
                          interned_stop_id(a.stop_intern, e.last_stop), t.first_sequence_line);
      if (order.held().size() != held) {
        fix.held = held;
        fix.slot = t.first_sequence_slot;
      }
      fix.unsorted = UnsortedSeq{t.trip_id, e.last_stop_sequence, t.first_stop_sequence, t.first_sequence_line};
      fixes.push_back(std::move(fix));
      e.order_reported = true;
      continue;
    }
    e.has_sequence = true;
    e.last_stop_sequence = t.last_stop_sequence;
    e.last_stop = merged_stop(t.last_stop);
    e.order_reported = t.order_reported;
  }
  return remap;
}

void fold_quote_anomalies(k1::QuoteAnomalies& a, k1::QuoteAnomalies& r) {
  if (r.rows == 0) return;
  a.rows += r.rows;
  if (r.first_row && (!a.first_row || *r.first_row < *a.first_row)) a.first_row = r.first_row;
  if (!a.kind) a.kind = std::move(r.kind);
  if (!a.sample) a.sample = std::move(r.sample);
}

// Folds everything of `r` but its rows into `a`; its stop indices map through `stop_remap` (filled in here where it
// has none) into those of `a`, and its trips as `earlier_of` says (see merge_trips), through the remap returned.
std::vector<std::uint32_t> fold(StopTimesChunkResult& a, StopTimesChunkResult& r,
                                const std::function<std::optional<std::uint32_t>(std::size_t)>& earlier_of,
                                std::string_view file, std::vector<std::uint32_t>& stop_remap) {
  fold_quote_anomalies(a.quote_anomalies, r.quote_anomalies);
  if (!a.unended) a.unended = r.unended;

  stop_remap.resize(r.stop_intern.size(), kNoStop);
  for (std::size_t i = 0; i < r.stop_intern.size(); ++i) {
    if (stop_remap[i] != kNoStop) continue;  // found among the first chunk's stops already
    auto found = a.stop_indices.find(r.stop_intern[i]);
    if (found != a.stop_indices.end()) {
      stop_remap[i] = found->second;
    } else {
      const auto index = static_cast<std::uint32_t>(a.stop_intern.size());
      a.stop_indices.emplace(r.stop_intern[i], index);
      a.stop_intern.push_back(std::move(r.stop_intern[i]));
      a.stop_first_line.push_back(0);
      stop_remap[i] = index;
    }
  }

  std::vector<OrderFix> fixes;
  OrderFixFolding order(a);
  r.findings->fold("STM_036", order);
  std::vector<std::uint32_t> trip_remap = merge_trips(a, r, earlier_of, stop_remap, file, fixes, order);
  r.findings->unfold("STM_036");
  std::vector<FoldedFinding> orphans;
  apply_order_fixes(r, fixes, order.held(), orphans);
  if (!orphans.empty()) {
    // Any STM_036 finding may hold them: the feed's aggregate reads only their trips. A notice dropped for an
    // order already broken leaves one of that trip among the earlier chunks' when the chunk keeps none.
    auto holds = [](const Notice& n) { return n.rule_id == "STM_036"; };
    std::vector<Notice>& own = r.findings->list();
    std::vector<Notice>& earlier = a.findings->list();
    auto it = std::find_if(own.rbegin(), own.rend(), holds);
    if (it == own.rend()) {
      it = std::find_if(earlier.rbegin(), earlier.rend(), holds);
      if (it == earlier.rend()) throw InvariantError("STM_036 records past the cap without a finding to hold them");
    }
    if (!it->folded_findings) it->folded_findings.emplace();
    append_moved(*it->folded_findings, orphans);
  }

  fold_character_findings(a, r);
  a.findings->add_all(*r.findings);
  // Emptied, the list keeps its room, which the chunks parsed ahead of the fold would all hold to the end.
  free_now(r.findings->list());
  a.continuous_pickup_notices->merge(*r.continuous_pickup_notices);
  a.continuous_drop_off_notices->merge(*r.continuous_drop_off_notices);

  for (std::size_t i = 0; i < r.stop_first_line.size(); ++i) {
    const std::uint64_t line = r.stop_first_line[i];
    std::uint64_t& first = a.stop_first_line[stop_remap[i]];
    if (line != 0 && (first == 0 || line < first)) first = line;
  }
  a.row_count += r.row_count;
  a.empty_timepoint_rows += r.empty_timepoint_rows;
  append_moved(a.unsorted_seq, r.unsorted_seq);
  k1::fold_whitespace(a.whitespace, r.whitespace);
  append_moved(a.dropped_lines, r.dropped_lines);
  return trip_remap;
}

// Capacity for `count` entries, left unset and unwritten: the jobs that fill them fault their pages in side by side,
// each just before it frees the piece it copies from.
template <class T>
void grow_unset(RowArray<T>& list, std::size_t count) {
  if (count <= list.size()) return;
  list.reserve(count);
  list.resize(count);
}

// Folds the by-line maps of `r` into `a`.
void fold_line_maps(StopTimesChunkResult& a, StopTimesChunkResult& r) {
  for (auto& [line, flex] : r.flex_rows) a.flex_rows.insert_or_assign(line, std::move(flex));
  for (auto& [line, mask] : r.no_pickup_drop_off) a.no_pickup_drop_off.insert_or_assign(line, mask);
  for (auto& [line, cell] : r.late_departure_cells) a.late_departure_cells.insert_or_assign(line, std::move(cell));
}

// A span covering everything after the header.
std::vector<StopTimesChunkSpan> one_span(std::size_t header_end, std::size_t length) {
  return {{header_end, length, 2}};
}

// Line feeds of b[from, to) and those of them that end an empty line; `first` is where the first record after the
// header starts, so a line feed there is an empty line.
byte_scan::LineFeeds line_feeds_between(std::string_view b, std::size_t first, std::size_t from, std::size_t to) {
  if (from == first) return byte_scan::count_line_feeds(b.data() + from, to - from);
  // Counted from the byte before, so that a line feed at `from` sees it; that byte is then taken out again.
  byte_scan::LineFeeds c = byte_scan::count_line_feeds(b.data() + from - 1, to - from + 1);
  const std::uint64_t before = b[from - 1] == '\n' ? 1 : 0;
  c.all -= before;
  c.empty -= before;
  return c;
}

// Line feeds and empty lines of a buffer without quotation marks or CRs, counted per block on the worker pool,
// so that the plan finds the n-th record and the records before an offset without a pass of its own.
class LineCounts {
 public:
  static constexpr std::size_t kBlock = 65536;

  LineCounts(std::string_view b, std::size_t first, std::size_t workers) : b_(b), first_(first) {
    const std::size_t blocks = (b.size() - first + kBlock - 1) / kBlock;
    lf_.assign(blocks + 1, 0);
    empty_.assign(blocks + 1, 0);
    const std::size_t jobs = std::max<std::size_t>(1, std::min(workers, blocks));
    run_on_pool(jobs, [&](std::size_t job) {
      for (std::size_t k = blocks * job / jobs; k < blocks * (job + 1) / jobs; ++k) {
        const std::size_t from = block_start(k), to = std::min(from + kBlock, b_.size());
        const byte_scan::LineFeeds c = line_feeds_between(b_, first_, from, to);
        lf_[k + 1] = c.all;
        empty_[k + 1] = c.empty;
      }
    });
    for (std::size_t k = 1; k <= blocks; ++k) {
      lf_[k] += lf_[k - 1];
      empty_[k] += empty_[k - 1];
    }
  }

  std::size_t line_feeds() const { return lf_.back(); }

  // Where record `r` starts: just after the r-th line feed (the first record starts at `first`).
  std::size_t record_start(std::size_t r) const {
    if (r == 0) return first_;
    // The block holding the r-th line feed.
    const std::size_t k = static_cast<std::size_t>(std::lower_bound(lf_.begin(), lf_.end(), r) - lf_.begin()) - 1;
    std::size_t pos = block_start(k);
    for (std::size_t left = r - lf_[k]; left > 0; --left) {
      pos = static_cast<std::size_t>(static_cast<const char*>(std::memchr(b_.data() + pos, '\n', b_.size() - pos)) -
                                     b_.data()) +
            1;
    }
    return pos;
  }

  // The empty lines that start before `pos`.
  std::size_t empty_before(std::size_t pos) const {
    const std::size_t k = (pos - first_) / kBlock;
    return empty_[k] + line_feeds_between(b_, first_, block_start(k), pos).empty;
  }

 private:
  std::size_t block_start(std::size_t k) const { return first_ + k * kBlock; }

  std::string_view b_;
  std::size_t first_;
  std::vector<std::size_t> lf_;     // line feeds before each block
  std::vector<std::size_t> empty_;  // empty lines before each block
};

// The chunk plan of a buffer without quotation marks or CRs: records are lines.
std::vector<StopTimesChunkSpan> plan_plain(std::string_view b, std::size_t header_end, std::size_t processors,
                                           std::size_t column) {
  const std::size_t length = b.size();
  const LineCounts lines(b, header_end, processors);
  const std::size_t n = lines.line_feeds() + (b.back() != '\n' ? 1 : 0);
  if (n < processors) return one_span(header_end, length);
  const std::size_t per = n / processors;
  auto key_at = [&](std::size_t start) {
    RecordScanner::Record r;
    r.start = start;
    const void* lf = std::memchr(b.data() + start, '\n', length - start);
    r.next = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - b.data()) + 1 : length;
    return std::make_pair(trip_key(b, r, column), r.next);
  };
  std::vector<StopTimesChunkSpan> spans;
  std::size_t pos = header_end, start = 0;
  while (start < n) {
    std::size_t end = start + per;
    std::size_t next = length;
    if (end < n) {
      // The last record of the tentative chunk, then every following record of the same trip.
      auto [key, after] = key_at(lines.record_start(end - 1));
      next = after;
      while (end < n) {
        auto [k, a] = key_at(next);
        if (k != key) break;
        next = a;
        ++end;
      }
    } else {
      end = n;
    }
    spans.push_back({pos, next, 2 + start - lines.empty_before(pos)});
    pos = next;
    start = end;
  }
  return spans;
}

// The chunk plan of any buffer, record by record.
std::vector<StopTimesChunkSpan> plan_quoted(std::string_view bytes, std::size_t header_end, std::size_t processors,
                                            std::size_t column) {
  const std::size_t length = bytes.size();
  RecordScanner::Record rec;
  std::size_t n = 0;
  for (RecordScanner count(bytes, header_end); count.next(rec);) ++n;
  if (n < processors) return one_span(header_end, length);
  const std::size_t per = n / processors;

  std::vector<StopTimesChunkSpan> spans;
  RecordScanner scan(bytes, header_end);
  std::size_t index = 0;           // of the record `rec`
  std::uint64_t data_records = 0;  // records before `rec` that the reader does not skip as blank
  std::size_t chunk_first = 0;
  StopTimesChunkSpan open{header_end, length, 2};
  std::optional<std::string_view> key;
  bool extending = false;
  while (scan.next(rec)) {
    if (extending && trip_key(bytes, rec, column) != key) {
      // `rec` begins the next chunk.
      open.end = rec.start;
      spans.push_back(open);
      open = {rec.start, length, 2 + data_records};
      chunk_first = index;
      extending = false;
    }
    if (!extending && chunk_first + per < n && index == chunk_first + per - 1) {
      key = trip_key(bytes, rec, column);
      extending = true;
    }
    if (!rec.blank) ++data_records;
    ++index;
  }
  spans.push_back(open);
  return spans;
}

}  // namespace

StopTimesColumns find_stop_times_columns(const k1::ParsedTable& table) {
  using C = StopTimesColumns;
  static constexpr std::pair<std::string_view, std::size_t C::*> kColumns[] = {
      {"trip_id", &C::trip_id},
      {"stop_id", &C::stop_id},
      {"arrival_time", &C::arrival_time},
      {"departure_time", &C::departure_time},
      {"stop_headsign", &C::stop_headsign},
      {"pickup_type", &C::pickup_type},
      {"drop_off_type", &C::drop_off_type},
      {"shape_dist_traveled", &C::shape_dist_traveled},
      {"timepoint", &C::timepoint},
      {"continuous_pickup", &C::continuous_pickup},
      {"continuous_drop_off", &C::continuous_drop_off},
      {"stop_sequence", &C::stop_sequence},
      {"start_pickup_drop_off_window", &C::start_pickup_drop_off_window},
      {"end_pickup_drop_off_window", &C::end_pickup_drop_off_window},
      {"location_id", &C::location_id},
      {"location_group_id", &C::location_group_id},
      {"pickup_booking_rule_id", &C::pickup_booking_rule_id},
      {"drop_off_booking_rule_id", &C::drop_off_booking_rule_id}};
  std::array<std::string_view, std::size(kColumns)> names;
  for (std::size_t k = 0; k < names.size(); ++k) names[k] = kColumns[k].first;
  StopTimesColumns c;
  c.table = &table;
  c.column_count = table.headers.size();
  const std::vector<Position> at = find_columns(table.headers, names);
  for (std::size_t k = 0; k < names.size(); ++k) {
    if (at[k]) c.*kColumns[k].second = *at[k];
  }
  c.has_flex_columns = c.start_pickup_drop_off_window != kNoColumn || c.end_pickup_drop_off_window != kNoColumn ||
                       c.location_id != kNoColumn || c.location_group_id != kNoColumn ||
                       c.pickup_booking_rule_id != kNoColumn || c.drop_off_booking_rule_id != kNoColumn;
  return c;
}

std::vector<StopTimesChunkSpan> plan_stop_times_chunks(std::string_view bytes, std::size_t processors,
                                                       std::size_t trip_id_column) {
  constexpr std::uint64_t kParallelFrom = 4194304;
  if (trip_id_column == kNoColumn || bytes.empty()) return {};
  const std::optional<std::size_t> records = k1::records_after_header(bytes, 0);
  if (!records) return {};
  const std::size_t header_end = *records;
  const std::size_t length = bytes.size();
  if (processors < 2 || length - header_end < kParallelFrom) return one_span(header_end, length);

  return k1::records_are_lines(bytes) ? plan_plain(bytes, header_end, processors, trip_id_column)
                                      : plan_quoted(bytes, header_end, processors, trip_id_column);
}

std::vector<StopTimesChunkResult> parse_stop_times_chunks(std::span<const StopTimesChunkSpan> spans,
                                                          const StopTimesColumns& columns, std::string_view bytes,
                                                          bool has_booking_rules, std::uint64_t byte_cap) {
  SharedCapGate gate;
  return parallel_map<StopTimesChunkResult>(spans.size(), [&](std::size_t i) {
    const StopTimesChunkSpan& s = spans[i];
    return parse_stop_times_chunk(columns, bytes.substr(s.start, s.end - s.start), s.first_line, has_booking_rules,
                                  byte_cap, &gate, i);
  });
}

namespace {

// The entries `list` takes without growing.
template <class T>
std::size_t room_held(const std::vector<T>& list) {
  return list.capacity();
}
template <class Set>
  requires requires(const Set& set) { set.max_load(); }
std::size_t room_held(const Set& set) {
  return set.max_load();
}

// Room in `list` for the `adding` entries of the next chunk folded: from the entries per byte so far, those of the
// whole text of `text_bytes`, each step at most four times the entries there are then. The merged trips and
// notices grow so: grown by doubling, the notices were moved whole again at each step, into pages new to the call,
// on the one thread that folds. So does the set of the merged trips by id, which hashed every id again at each step.
template <class List>
void make_room_for_next_chunk(List& list, std::size_t adding, std::uint64_t text_bytes, std::uint64_t bytes_folded) {
  const std::size_t needed = list.size() + adding;
  if (needed <= room_held(list)) return;
  std::size_t room = needed + needed / 2;
  if (bytes_folded > 0 && text_bytes > bytes_folded) {
    const double foretold = static_cast<double>(needed) * static_cast<double>(text_bytes) /
                            static_cast<double>(bytes_folded) * 1.02;
    room = std::max(needed, static_cast<std::size_t>(std::min(foretold, 4.0 * static_cast<double>(needed))));
  }
  list.reserve(room);
}

std::size_t row_array_bytes(const StopTimesChunkResult& r) {
  return r.rows.capacity() * sizeof(StopTimeRow) + r.shape_dists.capacity() * sizeof(float) +
         r.stop_headsigns.ids.capacity() * sizeof(std::uint32_t);
}

// Room for the rows of a text of `text_bytes` whose records take kLeastRecordBytes or more, as every real one does:
// a reservation that takes pages only as the rows are written, of about the text's own size, so that a run under a
// limit of address space is not refused what it would have had before. A text of shorter records runs out of room,
// and the chunks from there on are merged as they would be without it. None when the size is not known or the
// system will not reserve it.
constexpr std::uint64_t kLeastRecordBytes = 16;
std::size_t reserve_row_room(StopTimesChunkResult& merged, std::uint64_t text_bytes) {
  if (text_bytes == 0) return 0;
  const std::uint64_t room = std::min<std::uint64_t>(text_bytes / kLeastRecordBytes + 1,
                                                     std::numeric_limits<std::uint32_t>::max());
  try {
    merged.rows.reserve(static_cast<std::size_t>(room));
  } catch (const std::bad_alloc&) {
    return 0;
  }
  return static_cast<std::size_t>(room);
}

template <class T>
bool reserve_room(RowArray<T>& list, std::size_t room) {
  if (list.capacity() >= room) return true;
  try {
    list.reserve(room);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// Room in `map` for `adding` more entries, when it lacks it, for as many more as `share` times its entries then:
// grown by the share of the text read rather than twofold, each growth moving every entry.
template <class Map>
void make_room_for(Map& map, std::size_t adding, double share) {
  const std::size_t needed = map.size() + adding;
  if (needed <= map.max_load()) return;
  map.reserve(std::max(needed, static_cast<std::size_t>(static_cast<double>(needed) * share * 1.02)));
}

// Places the rows of `chunk`, folded just now, after the merged rows, as the merge would copy them, and folds its
// maps by line and the lines and trips of its rows; the copy of the rows themselves is left in `copy`. False, with
// nothing done, when the merged arrays have no room for them. `share` is how many times the bytes folded the whole
// text is.
bool fold_rows(StopTimesChunkResult& merged, StopTimesChunkResult& chunk, std::size_t room, double share,
               const std::vector<std::uint32_t>& stop_remap, const std::vector<std::uint32_t>& trip_remap,
               ChunkFold::RowCopy& copy) {
  const std::size_t at = merged.rows.size(), count = chunk.rows.size();
  const bool headsigns = !chunk.stop_headsigns.ids.empty();
  const bool distances = !chunk.shape_dists.empty();
  if (at + count > room || (headsigns && !reserve_room(merged.stop_headsigns.ids, room)) ||
      (distances && !reserve_room(merged.shape_dists, room))) {
    return false;
  }
  // Entries left unset here are written by the copy.
  merged.rows.resize(at + count);
  copy.chunk = &chunk;
  copy.stop_remap = stop_remap.data();
  copy.rows = merged.rows.data() + at;
  merged.row_trips.append(chunk.row_trips, trip_remap);
  merged.lines.append(chunk.lines);
  merged.has_shape_dist = merged.has_shape_dist || chunk.has_shape_dist;
  if (headsigns) {
    // Numbered as the merge numbers them: the texts of each chunk in turn.
    StopHeadsigns& own = chunk.stop_headsigns;
    copy.headsign_numbers.assign(own.texts.size(), StopHeadsigns::kNone);
    for (std::size_t k = 1; k < own.texts.size(); ++k) {
      copy.headsign_numbers[k] = merged.stop_headsigns.number(own.texts[k]);
    }
    RowArray<std::uint32_t>& ids = merged.stop_headsigns.ids;
    ids.resize(at, StopHeadsigns::kNone);
    ids.resize(at + std::min(own.ids.size(), count));
    copy.headsign_ids = ids.data() + at;
    own.texts = std::vector<CompactString>(1);
    free_now(own.numbers);
  }
  if (distances) {
    RowArray<float>& to = merged.shape_dists;
    to.resize(at, std::numeric_limits<float>::quiet_NaN());
    to.resize(at + count);
    copy.distances = to.data() + at;
  }
  // Only looked up by line: how the maps grew makes no difference to what they hold.
  make_room_for(merged.flex_rows, chunk.flex_rows.size(), share);
  make_room_for(merged.no_pickup_drop_off, chunk.no_pickup_drop_off.size(), share);
  fold_line_maps(merged, chunk);
  free_now(chunk.flex_rows);
  free_now(chunk.no_pickup_drop_off);
  free_now(chunk.late_departure_cells);
  chunk.row_trips = RowTrips();
  chunk.lines = RowLines();
  return true;
}

// Leaves the ids of the merged trips from `from` on to be entered ahead, and foretells the room once an eighth of
// the text of `text_bytes` is folded.
void leave_trip_ids(ChunkFold::RangesAhead& ahead, const std::vector<TripEntry>& trips, std::size_t from,
                    std::uint64_t text_bytes, std::uint64_t bytes_folded) {
  std::vector<CompactString> ids;
  ids.reserve(trips.size() - from);
  for (std::size_t t = from; t < trips.size(); ++t) ids.push_back(trips[t].trip_id);
  std::lock_guard lock(ahead.mutex);
  ahead.pending.push_back(std::move(ids));
  if (ahead.room == 0 && text_bytes > 0 && bytes_folded >= text_bytes / 8 && bytes_folded > 0) {
    ahead.room = std::max<std::size_t>(1, static_cast<std::size_t>(static_cast<double>(trips.size()) *
                                                                   static_cast<double>(text_bytes) /
                                                                   static_cast<double>(bytes_folded)));
  }
}

}  // namespace

void ChunkFold::RangesAhead::enter_pending() {
  for (;;) {
    std::vector<CompactString> ids;
    std::size_t foretold = 0;
    {
      std::lock_guard lock(mutex);
      if (room == 0 || pending.empty()) return;
      ids = std::move(pending.front());
      pending.pop_front();
      foretold = room;
    }
    if (!ranges && !out_of_room) {
      // Entered ahead only to spare the merge the time: refused the room, the merge builds the map as it would.
      try {
        ranges.emplace().reserve(foretold);
      } catch (const std::bad_alloc&) {
        ranges.reset();
        out_of_room = true;
      }
    }
    const std::size_t first = entered;
    entered += ids.size();
    if (out_of_room) continue;
    for (std::size_t k = 0; k < ids.size(); ++k) {
      if (ids[k].empty()) continue;
      // Grown, it would no longer walk in the order of a map given its room at once.
      if (ranges->size() >= ranges->max_load()) {
        out_of_room = true;
        ranges.reset();
        break;
      }
      ranges->emplace(std::move(ids[k]), TripRange{static_cast<std::uint32_t>(first + k), 0, 0});
    }
  }
}

std::optional<TextMap<TripRange>> ChunkFold::RangesAhead::take(std::size_t trips, std::size_t numbered) {
  enter_pending();
  if (!ranges || entered != numbered) return std::nullopt;
  TextMap<TripRange> given;
  given.reserve(trips);
  if (given.bucket_count() != ranges->bucket_count()) return std::nullopt;
  std::optional<TextMap<TripRange>> out = std::move(ranges);
  ranges.reset();
  return out;
}

void ChunkFold::fold_next(StopTimesChunkResult& chunk, std::string_view file) {
  bytes_folded += chunk.text_bytes;
  if (folded == 0) {
    merged = std::move(chunk);
    leave_trip_ids(ranges_ahead, merged.trips, 0, text_bytes, bytes_folded);
    stop_remaps.emplace_back();
    trip_remaps.emplace_back();
    // The first chunk's trips are the merged state's; its lookup by id, with ids of its own, is let go.
    trip_numbers = decltype(trip_numbers)(merged.trips.size(), TripIdHash{&merged.trips}, TripIdEqual{&merged.trips});
    for (std::uint32_t t = 0; t < merged.trips.size(); ++t) trip_numbers.insert(t);
    free_now(merged.trip_lookup);
    row_room = reserve_row_room(merged, text_bytes);
    rows_folded = 1;
    folded = 1;
    return;
  }
  const auto earlier_of = [&](std::size_t position) -> std::optional<std::uint32_t> {
    const auto found = trip_numbers.find(std::string_view(chunk.trips[position].trip_id));
    if (found == trip_numbers.end()) return std::nullopt;
    return *found;
  };
  const auto before = static_cast<std::uint32_t>(merged.trips.size());
  make_room_for_next_chunk(merged.trips, chunk.trips.size(), text_bytes, bytes_folded);
  make_room_for_next_chunk(merged.findings->list(), chunk.findings->list().size(), text_bytes, bytes_folded);
  std::vector<std::uint32_t> stop_remap;
  trip_remaps.push_back(fold(merged, chunk, earlier_of, file, stop_remap));
  stop_remaps.push_back(std::move(stop_remap));
  // A chunk holds a trip once: its new trips are entered once it is folded.
  make_room_for_next_chunk(trip_numbers, merged.trips.size() - before, text_bytes, bytes_folded);
  for (auto t = before; t < merged.trips.size(); ++t) trip_numbers.insert(t);
  leave_trip_ids(ranges_ahead, merged.trips, before, text_bytes, bytes_folded);
  const double share = std::max(1.0, static_cast<double>(text_bytes) /
                                         static_cast<double>(std::max<std::uint64_t>(bytes_folded, 1)));
  RowCopy copy;
  const bool placed = rows_folded == folded &&
                      fold_rows(merged, chunk, row_room, share, stop_remaps.back(), trip_remaps.back(), copy);
  if (placed) {
    ++rows_folded;
    spent_bytes += row_array_bytes(chunk);
  }
  // Its trips and stops are the merged state's now: only its rows and what they number wait for the merge, and the
  // chunks parsed ahead of the fold would otherwise hold every trip of the file twice. With a copy they go with it.
  RowCopy::Spent spent{.trips = std::move(chunk.trips),
                       .trip_lookup = std::move(chunk.trip_lookup),
                       .stop_intern = std::move(chunk.stop_intern),
                       .stop_indices = std::move(chunk.stop_indices),
                       .stop_first_line = std::move(chunk.stop_first_line)};
  ++folded;
  if (placed) {
    copy.spent = std::move(spent);
    copies.push_back(std::move(copy));
  }
}

void ChunkFold::RowCopy::run() const {
  StopTimesChunkResult& c = *chunk;
  const std::size_t count = c.rows.size();
  ready_pages(rows, count * sizeof(StopTimeRow));
  for (std::size_t k = 0; k < count; ++k) {
    StopTimeRow row = c.rows[k];
    if (row.stop_index != kNoStop) row.stop_index = stop_remap[row.stop_index];
    rows[k] = row;
  }
  if (headsign_ids) {
    const RowArray<std::uint32_t>& own = c.stop_headsigns.ids;
    const std::size_t given = std::min(own.size(), count);
    ready_pages(headsign_ids, given * sizeof(std::uint32_t));
    for (std::size_t k = 0; k < given; ++k) headsign_ids[k] = headsign_numbers[own[k]];
  }
  if (distances) {
    const std::size_t given = std::min(c.shape_dists.size(), count);
    ready_pages(distances, count * sizeof(float));
    std::copy_n(c.shape_dists.data(), given, distances);
    std::fill(distances + given, distances + count, std::numeric_limits<float>::quiet_NaN());
  }
  free_now(c.rows);
  free_now(c.shape_dists);
  free_now(c.stop_headsigns.ids);
}

namespace {

// Most stops are in every chunk: the stops of the chunks from `first` on are looked up among the merged state's side
// by side, and the fold in file order numbers only the others, in the order one fold after another would.
void remap_known_stops(const StopTimesChunkResult& merged, const std::vector<StopTimesChunkResult>& results,
                       std::size_t first, std::vector<std::vector<std::uint32_t>>& stop_remaps) {
  run_on_pool(results.size() - first, [&](std::size_t job) {
    const std::size_t i = first + job;
    const std::vector<CompactString>& stops = results[i].stop_intern;
    std::vector<std::uint32_t>& remap = stop_remaps[i];
    remap.assign(stops.size(), kNoStop);
    for (std::size_t k = 0; k < stops.size(); ++k) {
      if (auto found = merged.stop_indices.find(stops[k]); found != merged.stop_indices.end()) remap[k] = found->second;
    }
  });
}

// Where the merged rows of each chunk go, and which of the rows' side arrays the merged state keeps.
struct RowPlan {
  std::vector<std::size_t> at;      // chunk i's rows start at at[i]; at[n] is the count of all
  bool distances = false;           // some row has a distance: else they are let go with the chunks
  bool headsigns = false;           // a later chunk has headsign numbers: then they are kept for all rows
  std::size_t first_headsigns = 0;  // the first chunk's headsign numbers, which may end before its rows
};

RowPlan plan_rows(StopTimesChunkResult& merged, const std::vector<StopTimesChunkResult>& results) {
  const std::size_t n = results.size();
  RowPlan plan;
  plan.distances = merged.has_shape_dist || std::any_of(results.begin() + 1, results.end(),
                                                        [](const StopTimesChunkResult& r) { return r.has_shape_dist; });
  if (!plan.distances) merged.shape_dists = RowArray<float>();
  merged.has_shape_dist = plan.distances;
  plan.at.assign(n + 1, 0);
  plan.at[1] = merged.rows.size();
  for (std::size_t i = 1; i < n; ++i) {
    plan.at[i + 1] = plan.at[i] + results[i].rows.size();
    merged.lines.append(results[i].lines);
  }
  plan.headsigns = std::any_of(results.begin() + 1, results.end(),
                               [](const StopTimesChunkResult& r) { return !r.stop_headsigns.ids.empty(); });
  plan.first_headsigns = merged.stop_headsigns.ids.size();
  return plan;
}

// Capacity for all rows and their side arrays; the first chunk's rows are the only ones it copies.
void grow_rows(StopTimesChunkResult& merged, const RowPlan& plan) {
  const std::size_t all = plan.at.back();
  grow_unset(merged.rows, all);
  if (plan.distances) grow_unset(merged.shape_dists, all);
  if (plan.headsigns) {
    grow_unset(merged.stop_headsigns.ids, all);
    std::fill(merged.stop_headsigns.ids.begin() + static_cast<std::ptrdiff_t>(plan.first_headsigns),
              merged.stop_headsigns.ids.begin() + static_cast<std::ptrdiff_t>(plan.at[1]), StopHeadsigns::kNone);
  }
}

// Folds the by-line maps of the chunks after the first into the merged state and numbers their headsigns as it
// numbers them, new texts after those of the chunks before; each chunk done is published to `mapped`.
void fold_maps_and_headsigns(StopTimesChunkResult& merged, std::vector<StopTimesChunkResult>& results,
                             std::vector<std::vector<std::uint32_t>>& headsign_remaps, BatchProgress& mapped) {
  // Sized once for every chunk's entries: a feed with a headsign on each row would otherwise grow its map a dozen
  // times over, moving every entry each time.
  std::size_t flex = merged.flex_rows.size(), masks = merged.no_pickup_drop_off.size();
  for (std::size_t i = 1; i < results.size(); ++i) {
    flex += results[i].flex_rows.size();
    masks += results[i].no_pickup_drop_off.size();
  }
  // Left as they are when they have room: the fold ahead gave them room for the whole text.
  if (flex > merged.flex_rows.max_load()) merged.flex_rows.reserve(flex);
  if (masks > merged.no_pickup_drop_off.max_load()) merged.no_pickup_drop_off.reserve(masks);
  for (std::size_t i = 1; i < results.size(); ++i) {
    fold_line_maps(merged, results[i]);
    const std::vector<CompactString>& texts = results[i].stop_headsigns.texts;
    std::vector<std::uint32_t>& numbers = headsign_remaps[i];
    numbers.assign(texts.size(), StopHeadsigns::kNone);
    for (std::size_t k = 1; k < texts.size(); ++k) numbers[k] = merged.stop_headsigns.number(texts[k]);
    mapped.publish(i + 1);
  }
}

// The numbers of a chunk's stops, trips and headsigns in the merged state.
struct ChunkRemaps {
  const std::vector<std::uint32_t>& stops;
  const std::vector<std::uint32_t>& trips;
  const std::vector<std::uint32_t>& headsigns;
};

// Copies the rows of chunk `r`, remapped, to their place `at` among the merged rows, then lets the chunk go; its
// row arrays into `held` when given.
void copy_chunk_rows(StopTimesChunkResult& merged, StopTimesChunkResult& r, std::size_t at, const RowPlan& plan,
                     const ChunkRemaps& remaps, RowTrips& row_trips, StopTimesChunkResult::RowArrays* held) {
  StopTimeRow* rows = merged.rows.data() + at;
  // The merged arrays are fresh: each copy maps its own part of them first.
  ready_pages(rows, r.rows.size() * sizeof(StopTimeRow));
  if (plan.headsigns) ready_pages(merged.stop_headsigns.ids.data() + at, r.rows.size() * sizeof(std::uint32_t));
  if (plan.distances) ready_pages(merged.shape_dists.data() + at, r.rows.size() * sizeof(float));
  for (std::size_t k = 0; k < r.rows.size(); ++k) {
    StopTimeRow row = r.rows[k];
    if (row.stop_index != kNoStop) row.stop_index = remaps.stops[row.stop_index];
    rows[k] = row;
  }
  // The trips of the rows, a few runs, are joined in chunk order once every copy is done.
  row_trips.append(r.row_trips, remaps.trips);
  if (plan.headsigns) {
    const StopHeadsigns& own = r.stop_headsigns;
    std::uint32_t* to = merged.stop_headsigns.ids.data() + at;
    const std::size_t given = std::min(own.ids.size(), r.rows.size());
    for (std::size_t k = 0; k < given; ++k) to[k] = remaps.headsigns[own.ids[k]];
    std::fill(to + given, to + r.rows.size(), StopHeadsigns::kNone);
  }
  if (plan.distances) {
    float* to = merged.shape_dists.data() + at;
    const std::size_t given = std::min(r.shape_dists.size(), r.rows.size());
    std::copy_n(r.shape_dists.data(), given, to);
    std::fill(to + given, to + r.rows.size(), std::numeric_limits<float>::quiet_NaN());
  }
  if (held) {
    held->rows = std::move(r.rows);
    held->shape_dists = std::move(r.shape_dists);
    held->headsign_ids = std::move(r.stop_headsigns.ids);
  }
  r = StopTimesChunkResult();
}

// Up to this many bytes of the chunks' row arrays, the chunks are held until the run lets go of its data rather
// than freed by the copies: a large file's are freed as they are copied, so that its rows are never held twice.
constexpr std::size_t kSpentHeldUpTo = std::size_t{32} << 20;

// The index's map of the trips with an id, each with its index, entered chunk by chunk as the folds add them
// (`trips_after[i]`: the merged trips once chunk i is folded).
void enter_trip_ranges(StopTimesChunkResult& merged, const std::vector<std::size_t>& trips_after, BatchProgress& folded,
                       ChunkFold::RangesAhead& ahead) {
  // The trips folded before the merge are those of trips_after[0], mostly entered ahead already.
  std::optional<TextMap<TripRange>> entered = ahead.take(trips_after.back(), trips_after[0]);
  std::size_t next = entered ? trips_after[0] : 0;
  TextMap<TripRange> ranges = entered ? std::move(*entered) : TextMap<TripRange>();
  if (!entered) ranges.reserve(trips_after.back());
  for (std::size_t i = 0; i < trips_after.size(); ++i) {
    if (i > 0 && !folded.wait_past(i)) return;
    for (; next < trips_after[i]; ++next) {
      const CompactString& id = merged.trips[next].trip_id;
      if (!id.empty()) ranges.emplace(id, TripRange{static_cast<std::uint32_t>(next), 0, 0});
    }
  }
  merged.trip_ranges = std::move(ranges);
}

}  // namespace

StopTimesChunkResult merge_stop_times_chunks(std::vector<StopTimesChunkResult> results, std::string_view file,
                                             bool has_booking_rules, ChunkFold* ahead) {
  if (results.empty()) {
    StopTimesChunkResult empty;
    empty.has_booking_rules = has_booking_rules;
    return empty;
  }
  ChunkFold own;
  ChunkFold& done = ahead ? *ahead : own;
  // Copies the folds placed that the parse did not run.
  for (const ChunkFold::RowCopy& copy : done.copies) copy.run();
  free_now(done.copies);
  if (done.folded == 0) {
    // Nothing was folded ahead: the first chunk's rows stay as they are, with no room made for the rest.
    done.text_bytes = 0;
    done.fold_next(results.front(), file);
  }
  StopTimesChunkResult merged = std::move(done.merged);
  const std::size_t n = results.size();
  if (n == 1) return merged;
  // The chunks before `first` were folded as they were parsed; the others are folded here.
  const std::size_t first = std::min(done.folded, n);
  std::vector<std::vector<std::uint32_t>> stop_remaps = std::move(done.stop_remaps);
  std::vector<std::vector<std::uint32_t>> trip_remaps = std::move(done.trip_remaps);
  stop_remaps.resize(n);
  trip_remaps.resize(n);
  remap_known_stops(merged, results, first, stop_remaps);
  // Where the trips of the chunks left first appear, among the merged state's trips (origin chunk 0, numbered as it
  // numbers them) and theirs (origin 1 + i - first for chunk i).
  free_now(done.trip_numbers);
  std::vector<std::vector<TripOrigin>> origins;
  if (first < n) {
    std::vector<const std::vector<TripEntry>*> chunk_trips(1 + n - first, &merged.trips);
    for (std::size_t i = first; i < n; ++i) chunk_trips[1 + i - first] = &results[i].trips;
    origins = trip_origins(chunk_trips);
  }
  // The merged trips are those of the chunks folded, then each chunk's new ones in turn.
  std::vector<std::size_t> trips_after(n, merged.trips.size());
  for (std::size_t i = first; i < n; ++i) {
    trips_after[i] = trips_after[i - 1];
    for (const TripOrigin& origin : origins[1 + i - first]) trips_after[i] += origin.chunk == 1 + i - first;
  }
  const RowPlan plan = plan_rows(merged, results);
  std::vector<std::vector<std::uint32_t>> headsign_remaps(n);
  // The fold in file order, the fold of the by-line maps and the capacity for all rows and their trips write
  // different parts of the state, so they run side by side; growing the capacity copies only the first chunk's rows.
  // Each chunk's rows go, remapped, after those of the chunks before it, copied as soon as the folds have done with
  // the chunk and the capacity is there; the copies run side by side, and each chunk's state is freed by the job that
  // copied it.
  BatchProgress folded{first}, mapped{1};  // chunks done by each fold; the first is the merged state
  BatchProgress grown;
  // The fold only appends to the merged trips, which the trip maps read as it goes: they never move.
  merged.trips.reserve(trips_after[n - 1]);
  // Those the fold ahead let go count as if the merge had freed them.
  std::size_t spent_bytes = done.spent_bytes;
  for (std::size_t i = 1; i < n; ++i) spent_bytes += row_array_bytes(results[i]);
  if (spent_bytes <= kSpentHeldUpTo) merged.spent.resize(n);
  // The folds, the capacity and the trip map come first among the jobs: a copy waits only for jobs already under way.
  // A job that fails abandons what it would have published, and those waiting for it give up.
  std::vector<std::function<void()>> jobs;
  jobs.reserve(n + 3);
  jobs.emplace_back([&] {
    folded.run_or_abandon([&] {
      for (std::size_t i = first; i < n; ++i) {
        const std::size_t chunk = 1 + i - first;
        const auto earlier_of = [&](std::size_t position) -> std::optional<std::uint32_t> {
          const TripOrigin origin = origins[chunk][position];
          if (origin.chunk == chunk) return std::nullopt;
          return origin.chunk == 0 ? origin.trip : trip_remaps[first - 1 + origin.chunk][origin.trip];
        };
        trip_remaps[i] = fold(merged, results[i], earlier_of, file, stop_remaps[i]);
        folded.publish(i + 1);
      }
    });
  });
  jobs.emplace_back(
      [&] { mapped.run_or_abandon([&] { fold_maps_and_headsigns(merged, results, headsign_remaps, mapped); }); });
  jobs.emplace_back([&] {
    grown.run_or_abandon([&] { grow_rows(merged, plan); });
    grown.publish(1);
  });
  // The trips with an id are entered, each with its index, as the folds add them; the finish only sets the ranges.
  jobs.emplace_back([&] { enter_trip_ranges(merged, trips_after, folded, done.ranges_ahead); });
  std::vector<RowTrips> row_trips(n);
  for (std::size_t i = 1; i < n; ++i) {
    jobs.emplace_back([&, i] {
      if (!grown.wait_past(0) || !folded.wait_past(i) || !mapped.wait_past(i)) return;
      copy_chunk_rows(merged, results[i], plan.at[i], plan, {stop_remaps[i], trip_remaps[i], headsign_remaps[i]},
                      row_trips[i], merged.spent.empty() ? nullptr : &merged.spent[i]);
    });
  }
  run_side_by_side(jobs);
  for (std::size_t i = 1; i < n; ++i) merged.row_trips.append(row_trips[i], {});
  return merged;
}

std::vector<StopTimesChunkResult> parse_stop_times_text(const StopTimesColumns& columns, std::string_view bytes,
                                                        bool has_booking_rules, std::uint64_t byte_cap,
                                                        std::size_t processors) {
  StageTimer timer("K2::st::parse");
  const std::vector<StopTimesChunkSpan> spans = plan_stop_times_chunks(bytes, processors, columns.trip_id);
  return parse_stop_times_chunks(spans, columns, bytes, has_booking_rules, byte_cap);
}

StopTimesChunkResult merge_stop_times_results(std::vector<StopTimesChunkResult> results, std::string_view file,
                                              bool has_booking_rules, ChunkFold* ahead) {
  StageTimer timer("K2::st::merge");
  return merge_stop_times_chunks(std::move(results), file, has_booking_rules, ahead);
}

StopTimesChunkResult parse_stop_times_entry(const StopTimesColumns& columns, std::string_view bytes,
                                            bool has_booking_rules, std::uint64_t byte_cap, std::size_t processors) {
  return merge_stop_times_results(parse_stop_times_text(columns, bytes, has_booking_rules, byte_cap, processors),
                                  columns.file(), has_booking_rules);
}

void add_end_of_file_notices(StopTimesChunkResult& merged, std::string_view file) {
  NoticeSink& findings = *merged.findings;
  k1::add_unescaped_quotes(findings, file, merged.quote_anomalies);
  if (merged.row_count == 0) {
    findings.add({.rule = "ARC_035",
                  .entity_type = EntityType::File,
                  .entity_id = std::string(file),
                  .file = file,
                  .observed = std::string(file),
                  .form = "ARC_035"});
  }
}

StopTimesOutput conclude_stop_times(StopTimesChunkResult merged, const StopTimesColumns& columns) {
  const std::string_view file = columns.file();
  if (merged.unended) return unreadable_file_result<StopTimesOutput>(file, *merged.unended);
  // Without a trip_id column no record is read: its rows are unknown, not absent.
  if (columns.trip_id != kNoColumn) add_end_of_file_notices(merged, file);
  StageTimer timer("K2::st::finish");
  return finish_stop_times(std::move(merged), columns);
}

}  // namespace quellard::k2::stop_times
