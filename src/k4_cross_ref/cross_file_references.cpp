// Cross-file checks: translations whose value or record their target lacks, attributions that name nothing, and
// feed_info translations without feed_info.txt.
#include <algorithm>
#include <utility>

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/entity_place.hpp"
#include "core/text.hpp"
#include "k4_cross_ref/cross_file.hpp"

namespace quellard::k4 {

namespace {

using ValueSet = boost::unordered_flat_set<std::string_view>;
using TableField = std::pair<std::string_view, std::string_view>;

// Multiplying the first hash before the xor makes the order of the pair count; a plain xor would
// give (a, b) and (b, a) the same hash and turn any pair of equal texts into 0.
struct TableFieldHash {
  std::size_t operator()(const TableField& k) const noexcept {
    return (std::hash<std::string_view>{}(k.first) * 1099511628211ull) ^ std::hash<std::string_view>{}(k.second);
  }
};

// The cells of the column over a table whose records keep their row; none when the table is empty or its header
// (read from the first row) lacks the column.
template <class Records>
std::optional<ValueSet> row_values(const Records& records, std::string_view field) {
  // No set and an empty set differ for the caller: without a set the translation is not judged,
  // while an empty set leaves every value unmatched.
  if (records.empty() || records.front().row.empty() || !records.front().row.contains(field)) return std::nullopt;
  ValueSet values;
  for (const auto& r : records) {
    if (auto cell = r.row.get(field)) values.insert(*cell);
  }
  return values;
}

// The member pointer picks which index of a trip to follow, so headsigns and short names share
// this code. Slot 0 of texts stands for no value, so a size of 2 or more means a real text was
// read and proves the column even when has_column is false.
std::optional<ValueSet> interned_values(const k2::FeedTables& feed, bool has_column,
                                        const std::vector<k2::CompactString>& texts,
                                        std::uint32_t k2::TripRecord::*index) {
  if (!(has_column || texts.size() >= 2) || feed.trips.empty()) return std::nullopt;
  ValueSet values;
  for (const k2::TripRecord& t : feed.trips) {
    const std::uint32_t i = t.*index;
    // Enters the texts that some trip points to, not the whole table, and passes over an index
    // beyond its end.
    if (i != 0 && i < texts.size()) values.insert(texts[i]);
  }
  return values;
}

// The values that a translation by field_value may match, or none when that target is not examined.
std::optional<ValueSet> resolve_target_values(const k2::FeedTables& feed, std::string_view table,
                                              std::string_view field) {
  if (table == "stops") return row_values(feed.stops, field);
  if (table == "agency") return row_values(feed.agency, field);
  if (table == "routes") return row_values(feed.routes, field);
  if (table == "levels") return row_values(feed.levels, field);
  if (table == "pathways") return row_values(feed.pathways, field);
  if (table == "calendar") return row_values(feed.calendar, field);
  if (table == "feed_info") return row_values(feed.feed_info, field);
  if (table == "fare_attributes") return row_values(feed.fare_attributes, field);
  const k2::TripLookup& lookup = feed.trip_lookup;
  // Trips keep no row to look columns up in, so just the three fields handled here can be
  // resolved; a translation of another trips field is not judged.
  if (table == "trips") {
    if (field == "trip_headsign") {
      return interned_values(feed, lookup.has_trip_headsign, lookup.trip_headsigns, &k2::TripRecord::headsign_index);
    }
    if (field == "trip_short_name") {
      return interned_values(feed, lookup.has_trip_short_name, lookup.trip_short_names,
                             &k2::TripRecord::short_name_index);
    }
    if (field == "jp_trip_desc") {
      // The column counts as present when the header flag says so or when at least one description
      // was stored.
      if (!(lookup.has_jp_trip_desc || !lookup.jp_trip_desc_by_trip.empty()) || feed.trips.empty()) {
        return std::nullopt;
      }
      ValueSet values;
      // Walks the trips rather than the map, so a description counts only when its trip is in the
      // table.
      for (const k2::TripRecord& t : feed.trips) {
        auto desc = lookup.jp_trip_desc_by_trip.find(std::string_view(t.trip_id));
        if (desc != lookup.jp_trip_desc_by_trip.end()) values.insert(desc->second);
      }
      return values;
    }
    return std::nullopt;
  }
  if (table == "stop_times" && field == "stop_headsign") {
    const k2::StopTimesIndex& st = feed.stop_times;
    // A column with at least one row still gives a set even when no headsign was filled in. That
    // set is empty, so translations of stop_headsign are then reported as unmatched.
    if (st.stop_headsigns.empty() && (!st.has_headsign_column || st.row_count == 0)) return std::nullopt;
    ValueSet values;
    // Every text numbered is some row's.
    for (std::size_t k = 1; k < st.stop_headsigns.texts.size(); ++k) values.insert(st.stop_headsigns.texts[k]);
    return values;
  }
  return std::nullopt;
}

// Gathers the broken references in an ordered set, so a record translated into several languages
// appears once and the text does not depend on row order. They share a single feed-level finding,
// for example "routes:R9, stops:X1".
void check_translation_records(CrossFileContext& c) {
  const OptionalIdSets optional_id_sets = build_optional_id_sets(c.feed);
  std::set<std::string> bad_refs;
  for (const k2::TranslationRecord& t : c.feed.translations) {
    // Rows without a record_id select their target by value and are judged in
    // check_unmatched_translation_values.
    if (!t.record_id || t.record_id->empty()) continue;
    if (c.family.skips_unreadable_table("K4::xfl::translation_records", t.table_name)) continue;
    // Only a definite Missing counts; a lookup with any other outcome leaves the row alone.
    if (record_exists_in_table(c.graph, optional_id_sets, t.table_name, *t.record_id) == RecordPresence::Missing) {
      bad_refs.insert(fmt::format("{}:{}", t.table_name, *t.record_id));
    }
  }
  if (bad_refs.empty()) return;
  std::string joined = fmt::format("{}", fmt::join(bad_refs, ", "));
  raise_at(c.family.findings, {.type = EntityType::Feed, .file = "translations.txt"},
           {.rule = "XFL_014", .field = "record_id", .observed = joined});
}

// A padded reference is judged trimmed: its padding is reported on its own.
bool names_known_id(const k3::IdPositions& ids, std::string_view id) {
  // The exact id is tried first and the trimmed one only if trimming changed something. With "A1"
  // known, " A1 " fails at first, shrinks from 4 characters to 2 and is then found. An id of white
  // space alone trims to nothing and stays unknown.
  if (ids.contains(id)) return true;
  const std::string_view trimmed = trim_white_space(id);
  return trimmed.size() != id.size() && !trimmed.empty() && ids.contains(trimmed);
}

void check_attribution_records(CrossFileContext& c) {
  std::set<std::string> bad_refs;
  for (const k2::AttributionRecord& a : c.feed.attributions) {
    constexpr std::string_view kCheck = "K4::xfl::attribution_records";
    // Availability is asked per column and only for a reference that is present, so an unreadable
    // agency.txt does not stop the route and trip references from being judged. One attribution
    // can add up to three entries.
    if (a.agency_id && !c.family.skips_for_unavailable(kCheck, {"agency.txt:agency_id"}) &&
        !names_known_id(c.graph.agency_ids, *a.agency_id)) {
      // The column prefix keeps equal ids from different columns apart: "X" unknown both as agency
      // and as route gives "agency_id:X, route_id:X".
      bad_refs.insert("agency_id:" + *a.agency_id);
    }
    if (a.route_id && !c.family.skips_for_unavailable(kCheck, {"routes.txt:route_id"}) &&
        !names_known_id(c.graph.route_ids, *a.route_id)) {
      bad_refs.insert("route_id:" + *a.route_id);
    }
    if (a.trip_id && !c.family.skips_for_unavailable(kCheck, {"trips.txt:trip_id"}) &&
        !names_known_id(c.graph.trip_ids, *a.trip_id)) {
      bad_refs.insert("trip_id:" + *a.trip_id);
    }
  }
  if (bad_refs.empty()) return;
  std::string joined = fmt::format("{}", fmt::join(bad_refs, ", "));
  raise_at(c.family.findings, {.type = EntityType::Feed, .file = "attributions.txt"},
           {.rule = "XFL_015", .observed = joined});
}

void check_feed_info_translation(CrossFileContext& c) {
  const auto& translations = c.feed.translations;
  const bool translated = std::any_of(translations.begin(), translations.end(),
                                      [](const k2::TranslationRecord& t) { return t.table_name == "feed_info"; });
  // An unreadable feed_info.txt also leaves no records, so the availability question that follows
  // must come before the raise. It is asked only once a translation targets feed_info and no
  // record is there.
  if (!translated || !c.feed.feed_info.empty()) return;
  if (c.family.skips_for_unavailable("K4::xfl::feed_info_translation", {"feed_info.txt"})) return;
  raise_at(c.family.findings, {.type = EntityType::Feed, .file = "translations.txt"},
           {.rule = "XFL_016", .field = "table_name", .observed = "feed_info"});
}

}  // namespace

// Collects the values of each (table, field) target once, on the first translation that needs
// them, then tests the later ones against that set. The map's keys are views into the translation
// records, which stay in place during the loop.
void check_unmatched_translation_values(CrossFileContext& c) {
  boost::unordered_flat_map<TableField, std::optional<ValueSet>, TableFieldHash> target_values;
  std::vector<std::string> unmatched;
  for (const k2::TranslationRecord& t : c.feed.translations) {
    if (!t.field_value || t.field_value->empty()) continue;
    // A record_id takes precedence: such a row is checked as a record reference, not by its value.
    if (t.record_id && !t.record_id->empty()) continue;
    if (t.field_name.empty()) continue;
    const TableField key{t.table_name, t.field_name};
    auto it = target_values.find(key);
    // A target that cannot be examined is stored too, as an empty optional, so it is resolved only
    // once.
    if (it == target_values.end()) {
      it = target_values.emplace(key, resolve_target_values(c.feed, t.table_name, t.field_name)).first;
    }
    if (!it->second) continue;
    if (it->second->contains(std::string_view(*t.field_value))) continue;
    unmatched.push_back(fmt::format("{}.{}={}", t.table_name, t.field_name, *t.field_value));
  }
  if (unmatched.empty()) return;
  // Sorting has to come first because unique drops only adjacent duplicates. A value translated
  // into two languages yields two equal texts and is counted once; the order also keeps the
  // examples stable.
  std::sort(unmatched.begin(), unmatched.end());
  unmatched.erase(std::unique(unmatched.begin(), unmatched.end()), unmatched.end());
  const std::string n = std::to_string(unmatched.size());
  // Quotes the first five of the sorted texts, or fewer when there are not that many. Seven
  // distinct texts give n = "7" and five examples.
  const std::string examples = fmt::format(
      "{}", fmt::join(unmatched.begin(), unmatched.begin() + std::min<std::size_t>(5, unmatched.size()), ", "));
  Notice* notice = raise_at(
      c.family.findings, {.type = EntityType::Feed, .file = "translations.txt"},
      {.rule = "TRN_016", .field = "field_value", .observed = n, .args = {{"examples", examples}}});
  // Without a notice there is nothing to attach the details to.
  if (!notice) return;
  notice->set_detail("examples", examples);
  notice->set_detail("unmatched_values", n);
}

// The order of the calls fixes the order of the findings: XFL_014, XFL_015, XFL_016.
void check_translation_and_attribution_refs(CrossFileContext& c) {
  check_translation_records(c);
  check_attribution_records(c);
  check_feed_info_translation(c);
}

}  // namespace quellard::k4
