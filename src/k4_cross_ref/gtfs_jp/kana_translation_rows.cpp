// JPN_019: ja-Hrkt rows whose target does not exist; JPN_021: ja-Hrkt rows that are empty, contradict an earlier
// reading of their target, or hold no kana.
#include <algorithm>
#include <tuple>

#include <boost/unordered/unordered_flat_map.hpp>
#include <fmt/format.h>

#include "core/entity_place.hpp"
#include "core/text.hpp"
#include "core/text_hash.hpp"
#include "k2_file_validation/common/code_tables.hpp"
#include "k2_file_validation/common/typed_parsers.hpp"
#include "k4_cross_ref/gtfs_jp/gtfs_jp.hpp"
#include "i18n/turkish_values.hpp"

namespace quellard::k4::gtfs_jp {

namespace {

// The ids of the feed, gathered once per run of the check so that testing a translation row is a
// set lookup and not a scan of the table it names.
struct FeedIds {
  k3::IdSet agency, stops, routes, trips, attributions, pathways, levels;

  explicit FeedIds(const k2::FeedTables& feed) {
    for (const auto& a : feed.agency) {
      if (a.agency_id) agency.insert(*a.agency_id);
    }
    for (const auto& s : feed.stops) stops.insert(s.stop_id);
    for (const auto& r : feed.routes) routes.insert(r.route_id);
    for (const auto& t : feed.trips) trips.insert(t.trip_id);
    for (const auto& a : feed.attributions) {
      if (a.attribution_id && !a.attribution_id->empty()) attributions.insert(*a.attribution_id);
    }
    for (const auto& p : feed.pathways) {
      if (!p.pathway_id.empty()) pathways.insert(p.pathway_id);
    }
    for (const auto& l : feed.levels) {
      if (!l.level_id.empty()) levels.insert(l.level_id);
    }
  }

  // The ids of a table whose records a reading may name; nullptr for the tables that are not checked.
  const k3::IdSet* of_table(std::string_view table) const {
    if (table == "agency") return &agency;
    if (table == "stops") return &stops;
    if (table == "routes") return &routes;
    // A stop_times row is named by its trip id, with the stop_sequence as sub id, so the trip ids
    // serve both tables. The sequence is tested in sub_ok.
    if (table == "trips" || table == "stop_times") return &trips;
    if (table == "levels") return &levels;
    if (table == "pathways") return &pathways;
    if (table == "attributions") return &attributions;
    return nullptr;
  }
};

// A row without a record id passes, as it has no id to look up. A feed_info row must not name a
// record, so any record id there fails. Tables for which of_table gives nullptr pass unchecked.
bool record_ok(const k2::TranslationRecord& t, const FeedIds& ids) {
  if (!t.record_id) return true;
  if (t.table_name == "feed_info") return false;
  const k3::IdSet* set = ids.of_table(t.table_name);
  return !set || set->contains(*t.record_id);
}

// Ignores outer white space and ASCII case, so " None " matches. The sizes are compared first
// because std::equal takes only the start of the second range.
bool equals_none_word(std::string_view text) {
  text = trim_white_space(text);
  constexpr std::string_view kNone = "none";
  return text.size() == kNone.size() && std::equal(text.begin(), text.end(), kNone.begin(), [](char a, char b) {
           return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
         });
}

// Whether the trip has a stop_times row with that stop_sequence.
bool trip_has_sequence(const k2::StopTimesIndex& index, std::string_view trip_id, std::uint32_t sequence) {
  auto range = index.trip_ranges.find(trip_id);
  if (range == index.trip_ranges.end()) return false;
  // The range is cut to the rows that exist, and start to end, so the iterators stay in bounds and
  // in order. With 10 rows, a range of 8 to 15 becomes 8 to 10, and 12 to 15 becomes 10 to 10,
  // which is empty and finds nothing.
  const std::uint32_t end = std::min<std::uint32_t>(range->second.end, static_cast<std::uint32_t>(index.rows.size()));
  const std::uint32_t start = std::min(range->second.start, end);
  auto first = index.rows.begin() + start, last = index.rows.begin() + end;
  // The binary search needs the rows of a trip to be sorted by stop_sequence. It gives the first
  // row that is not smaller, so the match must still be confirmed: looking for 6 among 1, 5 and 9
  // lands on 9 and returns false.
  auto it = std::lower_bound(first, last, sequence,
                             [](const k2::StopTimeRow& row, std::uint32_t s) { return row.stop_sequence < s; });
  return it != last && it->stop_sequence == sequence;
}

// An absent sub id is fine for any table. For stop_times it must be a stop_sequence of the named
// trip; elsewhere only the word "none" is let through, and not under V4.
bool sub_ok(const k2::TranslationRecord& t, const k2::StopTimesIndex& index, GtfsJpProfile profile) {
  if (!t.record_sub_id) return true;
  if (t.table_name == "stop_times") {
    // A sequence has meaning only within a trip, so a sub id without a record id cannot be
    // resolved.
    if (!t.record_id) return false;
    auto sequence = k2::common::read_u32(*t.record_sub_id);
    // The largest 32-bit value is refused before the lookup, even though it parses as a number.
    return sequence && *sequence != 0xFFFFFFFFu && trip_has_sequence(index, *t.record_id, *sequence);
  }
  // Many feeds write "none" for no sub id; v4 is strict about it.
  return profile != GtfsJpProfile::V4 && equals_none_word(*t.record_sub_id);
}

OptText record_id_of(const k2::TranslationRecord& t) { return t.record_id; }

}  // namespace

void check_kana_translation_targets(JpRun& run) {
  const FeedIds ids(run.feed);
  for (const k2::TranslationRecord& t : run.feed.translations) {
    if (!is_kana_language(t.language) || !k2::common::is_supported_table_name(t.table_name)) continue;
    // A target in a file that could not be read may well exist. A stop_times target is a trip and its rows.
    constexpr std::string_view kTargets = "K4::gtfs_jp::kana_translation_targets";
    if (run.family.skips_unreadable_table(kTargets, t.table_name == "stop_times" ? "trips" : t.table_name) ||
        (t.table_name == "stop_times" && run.family.skips_unreadable_table(kTargets, "stop_times"))) {
      continue;
    }
    const bool field_ok = k2::common::is_translatable_field(t.table_name, t.field_name);
    // The field, the record and the sub id are judged together, so a row with several wrong parts
    // still gives one JPN_019.
    if (field_ok && record_ok(t, ids) && sub_ok(t, run.feed.stop_times, run.profile)) continue;
    // Shows the most specific part the row has: the record id, else the field value, else the
    // field name. With a record id present, that id is shown even when the field name is what
    // failed.
    const std::string& observed = t.record_id ? *t.record_id : t.field_value ? *t.field_value : t.field_name;
    raise_at(run.family.findings,
             {.type = EntityType::Translation, .id = record_id_of(t), .file = "translations.txt", .line = t.line},
             {.rule = "JPN_019", .field = "record_id|record_sub_id|field_name", .observed = observed});
  }
}

void check_kana_translation_texts(JpRun& run) {
  // Target parts compared one by one, so that a "|" inside an id cannot make two targets one.
  using Target = std::tuple<std::string_view, std::string_view, std::string_view, std::string_view, std::string_view>;
  // The first reading seen for a target, and its line, against which later rows of that target are
  // compared.
  struct Reading {
    std::string_view translation;
    std::uint64_t line;
  };
  // Only looked up, never walked: the findings follow the rows.
  struct TargetHash {
    std::size_t operator()(const Target& t) const noexcept {
      std::uint64_t h = 0;
      // Each part's hash is the seed of the next, so the order of the parts counts and the same
      // text in another column leads to another hash in general.
      std::apply([&](const auto&... part) { ((h = hash_text(part, h)), ...); }, t);
      return h;
    }
  };
  // Keys and readings are views into the translation rows, so those rows must not change while the
  // map is in use.
  boost::unordered_flat_map<Target, Reading, TargetHash> kana_targets;
  // An absent cell and an empty one give the same key part, so rows that differ only in this share
  // a target.
  auto text = [](const k2::OptString& s) { return s ? std::string_view(*s) : std::string_view(); };

  for (const k2::TranslationRecord& t : run.feed.translations) {
    if (!is_kana_language(t.language)) continue;
    auto notice = [&](std::string_view form, OptText expected, std::initializer_list<MessageArgs::Arg> args = {}) {
      raise_at(run.family.findings,
               {.type = EntityType::Translation, .id = record_id_of(t), .file = "translations.txt", .line = t.line},
               {.rule = form,
                .field = "translation",
                .observed = t.translation,
                .expected = std::move(expected),
                .args = args});
    };
    // Empty readings are left out of the map; otherwise a blank first row would become the reading
    // that later, filled rows contradict.
    if (trim_white_space(t.translation).empty()) {
      notice("JPN_021.empty", std::string(i18n::turkish::kFilledJapaneseKana));
      continue;
    }
    const Target target{t.table_name, t.field_name, text(t.record_id), text(t.record_sub_id), text(t.field_value)};
    auto [first, inserted] = kana_targets.try_emplace(target, Reading{t.translation, t.line});
    if (!inserted && first->second.translation != t.translation) {
      const std::string first_line = std::to_string(first->second.line);
      notice("JPN_021.conflict", std::string(first->second.translation), {{"first_line", first_line}});
    }
    // Runs whether or not there was a conflict, so one row can give both findings.
    if (!contains_kana_reading(t.translation)) notice("JPN_021", std::string("Hiragana/Katakana"));
  }
}

}  // namespace quellard::k4::gtfs_jp
