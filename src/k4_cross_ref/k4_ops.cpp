/*
 * Turns the findings of check families run side by side into one capped, consecutively numbered
 * list, and answers the id, station and trip lookups that cross-file checks share. Folding works
 * while a family raises findings: `fold` sets the class and example of a finding, and `built`
 * reads both if that finding becomes a notice. The join comes after the families are done, since
 * it moves their notices out and rewrites the numbers in their ids. The lookups return views and
 * spans into the tables or arguments they are given, which must outlive the results.
 */
#include "k4_cross_ref/k4_ops.hpp"

#include <algorithm>
#include <charconv>

#include "core/free_now.hpp"
#include "core/notice_cap.hpp"
#include "core/text.hpp"

namespace quellard::k4 {

namespace {

// The NUL between the parts keeps pairs apart that would otherwise run together, such as "AB" with
// "C" and "A" with "BC". Assigning into the caller's string lets one buffer serve many calls.
void cap_key(std::string& key, std::string_view rule_id, std::string_view file) {
  key.assign(rule_id);
  key.push_back('\0');
  key.append(file);
}

// The number after the last '#' of a notice id, or none.
std::optional<std::uint32_t> id_number(const std::string& id) {
  // The digits must reach the end of the id: "k4/X#12" gives 12, while "k4/X#", "k4/X#12a" and a
  // number too large for 32 bits give none.
  const std::size_t hash = id.rfind('#');
  if (hash == std::string::npos) return std::nullopt;
  std::uint32_t number = 0;
  auto [end, ec] = std::from_chars(id.data() + hash + 1, id.data() + id.size(), number);
  if (ec != std::errc() || end != id.data() + id.size()) return std::nullopt;
  return number;
}

// Needs an id with a '#': without one, `rfind` gives npos, adding 1 wraps to 0 and the whole id is
// lost. The join calls it after `id_number` has found a number.
void set_id_number(std::string& id, std::uint32_t number) {
  // A 32-bit number has at most 10 digits, so the conversion cannot run out of room.
  char buf[16];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, number);
  (void)ec;
  id.resize(id.rfind('#') + 1);
  id.append(buf, end);
}

}  // namespace

void FamilyNotices::record_skipped_check(std::string_view check) {
  if (std::find(skipped.begin(), skipped.end(), check) == skipped.end()) skipped.emplace_back(check);
}

bool FamilyNotices::skips_for_unavailable(std::string_view check, std::span<const std::string_view> files) {
  // Without availability data nothing is skipped. Otherwise one blocked file in the list is
  // enough.
  if (!availability || std::none_of(files.begin(), files.end(), [&](std::string_view f) {
        return read_block(*availability, f) != ReadBlock::None;
      })) {
    return false;
  }
  note_skip_cause(*availability, files);
  record_skipped_check(check);
  return true;
}

bool FamilyNotices::skips_unreadable_table(std::string_view check, std::string_view table) {
  if (table == "calendar" || table == "calendar_dates") {
    return skips_for_unavailable(check, {"calendar.txt", "calendar_dates.txt"});
  }
  // A named string, so that the view passed on stays valid for the whole call.
  std::string file(table);
  file += ".txt";
  return skips_for_unavailable(check, {std::string_view(file)});
}

bool ExampleFolding::fold_into_class(FoldSite& site, bool new_example) {
  // Nothing folds into a class until `kNoticeCap` notices have been built, nor when `fold` found
  // no class for the finding.
  if (built_ < kNoticeCap || !class_) return false;
  auto it = classes_.find(*class_);
  if (it == classes_.end() || it->second.empty()) return false;
  std::vector<Notice>& list = site.list();
  std::vector<Recent>& recent = it->second;
  if (!new_example) {
    ++list[recent.back().at].folded;
    return true;
  }
  // Tries the oldest first. `smallest_` already takes in the new example, so a notice whose
  // example was just pushed out can give up its place here.
  for (Recent& r : recent) {
    if (is_example(r.example)) continue;
    Notice& old = list[r.at];
    Notice made = site.build_in_place();
    // The new notice keeps the id and position of the one it replaces, so numbering is
    // undisturbed. The replaced finding becomes one more folded one: a count of 3 becomes 4.
    made.id = std::move(old.id);
    made.folded = old.folded + 1;
    made.folded_findings = std::move(old.folded_findings);
    old = std::move(made);
    r.example = example_;
    return true;
  }
  return false;
}

// True means the finding has been absorbed and needs no notice of its own. The example is noted
// before the class is tried, because `fold_into_class` compares against the updated `smallest_`;
// it is noted below the cap too, so early findings count among the smallest.
bool ExampleFolding::fold(FoldSite& site, const Finding& finding) {
  class_.reset();
  // If the cap were 100, this would turn true with 93 built, so the 94th finding has its class
  // when `built` starts to remember notices at 94.
  if (near_cap()) {
    if (auto cls = class_of_(finding)) class_.emplace(*cls);
  }
  example_ = example_of_(finding);
  const bool new_example = k2::common::note_example(smallest_, example_);
  if (fold_into_class(site, new_example)) return true;
  if (records_ == Records::None) return false;
  const std::optional<std::string_view> by = records_ == Records::ByExample ? std::optional<std::string_view>(example_)
                                                                            : std::nullopt;
  return records_kept_.keep(site.list(), by, [&] {
    FoldedFinding kept = site.record();
    if (records_ == Records::ByExample) kept.example = example_;
    return kept;
  });
}

void ExampleFolding::built(std::vector<Notice>& list, const Finding&) {
  if (records_ != Records::None) records_kept_.built(list);
  // The increment stands first in the condition so that it runs for every built notice, with or
  // without a class.
  if (++built_ < kNoticeCap - kRecent || !class_) return;
  const Notice& n = list.back();
  // Notices marked for white space are not remembered, so later findings of the class are not
  // folded into them.
  if (n.whitespace_derived || n.whitespace_candidate) return;
  std::vector<Recent>& recent = classes_[*class_];
  // Stores a position, not a pointer, because the list may move its storage as it grows.
  recent.push_back({list.size() - 1, example_});
  if (recent.size() > kRecent) recent.erase(recent.begin());
}

std::vector<Notice> join_family_notices(std::vector<FamilyNotices>& families) {
  std::size_t total = 0;
  for (const FamilyNotices& f : families) total += f.notices.size();
  std::vector<Notice> out;
  out.reserve(total);
  boost::unordered_flat_map<std::string, std::uint64_t> kept_by_key;
  std::string key;
  std::uint32_t offset = 0;
  std::vector<std::uint32_t> dropped;  // numbers the family gave to findings the cap leaves out here
  for (FamilyNotices& f : families) {
    // What the family's own cap left out goes to the run now, as the list it belongs to does.
    { const NoticeBudget spent(std::move(f.findings.budget())); }
    dropped.clear();
    // Marks where this family's notices begin in `out`, so that renumbering leaves earlier
    // families alone.
    const std::size_t first = out.size();
    // The findings of rules the aggregation pass collapses are all built; the rest passed the family's cap.
    std::string last_rule;
    bool aggregated = false;
    for (Notice& n : f.notices) {
      // Asks about aggregation once per run of equal rule ids instead of once per notice.
      if (n.rule_id != last_rule) {
        last_rule = n.rule_id;
        aggregated = is_aggregated_rule(n.rule_id);
      }
      if (!aggregated) {
        cap_key(key, n.rule_id, n.file ? std::string_view(*n.file) : std::string_view());
        std::uint64_t& kept = kept_by_key[key];
        if (kept >= kNoticeCap) {
          // True just for the first notice past the cap, so the cut is recorded once per rule and
          // file. With a cap of 100, families bringing 60 and 70 keep 60 and 40, and 30 are left
          // out one by one below.
          if (kept++ == kNoticeCap) {
            record_group_cut(n.rule_id, n.file ? std::string_view(*n.file) : std::string_view(), kNoticeCap);
          }
          record_left_out(key_parts_of(n));
          if (auto number = id_number(n.id)) dropped.push_back(*number);
          continue;
        }
        ++kept;
      }
      out.push_back(std::move(n));
    }
    // A finding left out takes no number, so the later ones of its family move down by one each.
    if (offset != 0 || !dropped.empty()) {
      // `lower_bound` below needs the numbers in order.
      std::sort(dropped.begin(), dropped.end());
      for (std::size_t i = first; i < out.size(); ++i) {
        auto number = id_number(out[i].id);
        if (!number) continue;
        // Counts the dropped numbers smaller than this one. With an offset of 10 and 2 and 5
        // dropped, number 7 becomes 10 + 7 - 2 = 15.
        const auto before = std::lower_bound(dropped.begin(), dropped.end(), *number) - dropped.begin();
        set_id_number(out[i].id, offset + *number - static_cast<std::uint32_t>(before));
      }
    }
    // Moves on by the sink's count, not by the length of the notice list, less the numbers dropped
    // here: 12 with 2 dropped adds 10.
    offset += f.findings.count() - static_cast<std::uint32_t>(dropped.size());
    free_now(f.notices);
  }
  return out;
}

std::string_view get_trimmed_value(const k2::common::RowMap& row, std::string_view column) {
  auto cell = row.get(column);
  return cell ? trim_white_space(*cell) : std::string_view();
}

std::optional<std::string_view> resolve_id_alias(std::string_view id, const IdMap<std::string_view>& parents,
                                                 const IdMap<std::optional<std::uint32_t>>& location_types) {
  auto parent = parents.find(id);
  if (parent != parents.end()) {
    std::string_view current = id;
    // The step limit ends the walk when parents form a loop. The last stop reached is returned
    // without a look at its location_type; that test is for ids with no parent.
    for (int step = 0; step < 8 && parent != parents.end(); ++step) {
      current = parent->second;
      parent = parents.find(current);
    }
    return current;
  }
  auto type = location_types.find(id);
  if (type != location_types.end() && type->second == 1u) return id;
  return std::nullopt;
}

OptionalIdSets build_optional_id_sets(const k2::FeedTables& feed) {
  OptionalIdSets sets;
  auto fill = [&](std::string_view table, const auto& records, auto id_of) {
    // Creates the entry before any record is read, so a table without records answers Missing and
    // not NotCheckable.
    IdSet& set = sets[std::string(table)];
    for (const auto& r : records) {
      // The lambdas take the record by reference, so the view points into the feed; taking it by
      // value would leave the view dangling.
      std::optional<std::string_view> id = id_of(r);
      if (id && !id->empty()) set.insert(*id);
    }
  };
  using V = std::optional<std::string_view>;
  fill("attributions", feed.attributions,
       [](const k2::AttributionRecord& r) { return r.attribution_id ? V(*r.attribution_id) : V(); });
  fill("location_groups", feed.location_groups,
       [](const k2::LocationGroupRecord& r) { return V(r.location_group_id); });
  fill("booking_rules", feed.booking_rules, [](const k2::BookingRuleRecord& r) { return V(r.booking_rule_id); });
  fill("areas", feed.areas, [](const k2::AreaRecord& r) { return V(r.area_id); });
  fill("networks", feed.networks, [](const k2::NetworkRecord& r) { return V(r.network_id); });
  fill("fare_media", feed.fare_media, [](const k2::FareMediaRecord& r) { return V(r.fare_media_id); });
  fill("rider_categories", feed.rider_categories,
       [](const k2::RiderCategoryRecord& r) { return V(r.rider_category_id); });
  return sets;
}

namespace {

// Tries the graph's own id sets first, then the optional ones; a table in neither is NotCheckable.
RecordPresence record_as_written(const k3::EntityGraph& graph, const OptionalIdSets& optional_id_sets,
                                 std::string_view table, std::string_view record_id) {
  auto answer = [](bool found) { return found ? RecordPresence::Found : RecordPresence::Missing; };
  if (table == "agency") return answer(graph.agency_ids.contains(record_id));
  if (table == "stops") return answer(graph.stop_ids.contains(record_id));
  if (table == "routes") return answer(graph.route_ids.contains(record_id));
  if (table == "trips") return answer(graph.trip_ids.contains(record_id));
  // Both tables define services in one set, so an id from either file is found under both names.
  if (table == "calendar" || table == "calendar_dates") return answer(graph.service_ids.contains(record_id));
  if (table == "pathways") return answer(graph.pathway_ids.contains(record_id));
  if (table == "levels") return answer(graph.level_ids.contains(record_id));
  if (table == "fare_attributes") return answer(graph.fare_ids.contains(record_id));
  auto set = optional_id_sets.find(table);
  if (set == optional_id_sets.end()) return RecordPresence::NotCheckable;
  return answer(set->second.contains(record_id));
}

}  // namespace

RecordPresence record_exists_in_table(const k3::EntityGraph& graph, const OptionalIdSets& optional_id_sets,
                                      std::string_view table, std::string_view record_id) {
  const RecordPresence as_written = record_as_written(graph, optional_id_sets, table, record_id);
  const std::string_view trimmed = trim_white_space(record_id);
  // The second lookup is for a missing id that trimming changes and does not empty: " S1 " is
  // tried again as "S1", while a blank id stays Missing.
  if (as_written != RecordPresence::Missing || trimmed.size() == record_id.size() || trimmed.empty()) {
    return as_written;
  }
  return record_as_written(graph, optional_id_sets, table, trimmed);
}

std::span<const k2::StopTimeRow> trip_rows(const k2::StopTimesIndex& st, std::string_view trip_id) {
  auto it = st.trip_ranges.find(trip_id);
  // A range that does not fit the rows gives an empty span, since `subspan` must not reach past
  // the end. Start 40 and end 45 give 5 rows.
  if (it == st.trip_ranges.end() || it->second.end > st.rows.size() || it->second.start > it->second.end) return {};
  return std::span<const k2::StopTimeRow>(st.rows).subspan(it->second.start, it->second.end - it->second.start);
}

bool trip_serves_stop(std::span<const k2::StopTimeRow> rows, std::uint32_t stop_index) {
  // Without this test, a stop that was not found would match rows that carry `kNoStop` themselves.
  return stop_index != k2::kNoStop &&
         std::any_of(rows.begin(), rows.end(), [&](const k2::StopTimeRow& r) { return r.stop_index == stop_index; });
}

}  // namespace quellard::k4
