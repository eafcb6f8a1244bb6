// JPN_001, JPN_008, JPN_009, JPN_010: Japanese names without a kana reading; JPN_004: no translation rows.
#include <fmt/format.h>

#include "core/entity_place.hpp"
#include "core/text.hpp"
#include "k2_file_validation/common/typed_parsers.hpp"
#include "k4_cross_ref/gtfs_jp/gtfs_jp.hpp"

namespace quellard::k4::gtfs_jp {

namespace {

// Walks the text by code points, not bytes, and stops at the first one that passes the test. Empty
// text gives false.
template <class Test>
bool any_char(std::string_view text, Test test) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    // The decoder moves pos forward itself. The loop has no other step, so it relies on every call
    // consuming at least one byte.
    if (test(decode_utf8_lossy(text, pos))) return true;
  }
  return false;
}

// The first range spans the Unicode hiragana and katakana blocks, the second the half-width
// katakana letters. The long vowel mark U+30FC lies in the first range and so counts as kana.
bool is_kana_char(char32_t c) { return (c >= 0x3040 && c <= 0x30FF) || (c >= 0xFF66 && c <= 0xFF9D); }

// A translation row can name its target by record id or by the original text, and either is
// enough. A row keyed by text covers each record with that same name, so one reading can serve
// several stops.
bool covered(const KanaTranslationKeys& keys, std::string_view record_id, std::string_view name) {
  return keys.record_ids.contains(record_id) || keys.field_values.contains(name);
}

// Stops and stations need a reading; entrances, nodes, boarding areas and unreadable types do not.
bool needs_reading(const k2::StopRecord& stop) {
  auto cell = stop.row.get("location_type");
  // A missing cell and an empty one both mean the default location type, a plain stop, so a
  // reading is needed.
  if (!cell) return true;
  std::string_view value = trim_white_space(*cell);
  if (value.empty()) return true;
  auto type = k2::common::read_u32(value);
  // A value that does not parse leaves type empty and gives false. "0" and "1" give true, "2"
  // gives false.
  return type && *type <= 1;
}

}  // namespace

// Adds the main block of CJK ideographs to the kana ranges, so a name in kanji alone is Japanese
// here although contains_kana_reading refuses it. A name in Latin letters only is not, and the
// name checks then ask for no reading.
bool contains_japanese_text(std::string_view text) {
  return any_char(text, [](char32_t c) { return is_kana_char(c) || (c >= 0x4E00 && c <= 0x9FFF); });
}

// One kana character is enough: a text that mixes kanji and kana passes.
bool contains_kana_reading(std::string_view text) { return any_char(text, is_kana_char); }

// Compares without regard to ASCII case, so "JA-HRKT" matches. "ja" fails on its size, and
// "ja-Hira" has the right size but fails at its fifth character. The size test comes first because
// the loop indexes both texts by the same i.
bool is_kana_language(std::string_view language) {
  constexpr std::string_view kTag = "ja-Hrkt";
  if (language.size() != kTag.size()) return false;
  for (std::size_t i = 0; i < kTag.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(language[i]) != lower(kTag[i])) return false;
  }
  return true;
}

// Gathers what the ja-Hrkt rows of one table and field point at. A row with both a record id and a
// field value enters both sets. The reading itself is not looked at, so a row with an empty
// translation still counts as a target here; check_kana_translation_texts judges the text.
KanaTranslationKeys collect_kana_translation_targets(std::span<const k2::TranslationRecord> translations,
                                                     std::string_view table_name, std::string_view field_name) {
  KanaTranslationKeys keys;
  for (const k2::TranslationRecord& t : translations) {
    if (t.table_name != table_name || t.field_name != field_name || !is_kana_language(t.language)) continue;
    if (t.record_id) keys.record_ids.insert(*t.record_id);
    if (t.field_value) keys.field_values.insert(*t.field_value);
  }
  return keys;
}

// The form of a kana finding whose wording names how the selected profile weighs the reading.
std::string profile_form(std::string_view rule, const JpRun& run) {
  // Joins rule and profile with a dot, so each profile name needs its own wording for JPN_008,
  // JPN_009 and JPN_010. A profile called "x" would give "JPN_008.x".
  return std::string(rule) + "." + std::string(run.profile_name);
}

void check_stop_name_kana(JpRun& run) {
  // The keys are gathered once before the loop, so each stop costs two set lookups at most and not
  // a walk over the translations.
  const KanaTranslationKeys keys = collect_kana_translation_targets(run.feed.translations, "stops", "stop_name");
  for (const k2::StopRecord& stop : run.feed.stops) {
    if (!needs_reading(stop) || !stop.stop_name || !contains_japanese_text(*stop.stop_name)) continue;
    if (covered(keys, stop.stop_id, *stop.stop_name)) continue;
    raise_at(run.family.findings,
             {.type = EntityType::Stop, .id = stop.stop_id, .file = "stops.txt", .line = stop.line},
             {.rule = "JPN_001",
              .field = "stop_name",
              .expected = "ja-Hrkt",
              .args = {{"stop", stop.stop_id}, {"name", *stop.stop_name}}});
  }
}

void check_route_name_kana(JpRun& run) {
  const auto& translations = run.feed.translations;
  const KanaTranslationKeys long_keys = collect_kana_translation_targets(translations, "routes", "route_long_name");
  const KanaTranslationKeys short_keys = collect_kana_translation_targets(translations, "routes", "route_short_name");
  const std::string form = profile_form("JPN_008", run);
  for (const k2::RouteRecord& route : run.feed.routes) {
    // Pointers to the optionals let both names go through the same loop without copying them. They
    // point into the current route and live only for this pass.
    const std::pair<std::string_view, const k2::OptString*> names[] = {{"route_long_name", &route.route_long_name},
                                                                       {"route_short_name", &route.route_short_name}};
    for (const auto& [field, name] : names) {
      if (!*name || !contains_japanese_text(**name)) continue;
      // Long and short names have separate keys, since a reading of one does not cover the other.
      // A route with two Japanese names and no readings gives two findings.
      const KanaTranslationKeys& keys = field == "route_long_name" ? long_keys : short_keys;
      if (covered(keys, route.route_id, **name)) continue;
      raise_at(
          run.family.findings,
          {.type = EntityType::Route, .id = route.route_id, .file = "routes.txt", .line = route.line},
          {.rule = form, .field = field, .expected = "ja-Hrkt", .args = {{"route", route.route_id}, {"name", **name}}});
    }
  }
}

void check_trip_headsign_kana(JpRun& run) {
  const KanaTranslationKeys keys = collect_kana_translation_targets(run.feed.translations, "trips", "trip_headsign");
  const auto& headsigns = run.feed.trip_lookup.trip_headsigns;
  const std::string form = profile_form("JPN_009", run);
  for (const k2::TripRecord& trip : run.feed.trips) {
    // Index 0, and any index past the table, is a trip without headsign.
    if (trip.headsign_index == 0 || trip.headsign_index >= headsigns.size()) continue;
    const std::string& headsign = headsigns[trip.headsign_index];
    // Trips that share a headsign are each tested and reported under their own trip id, while one
    // row keyed by the headsign text covers them all.
    if (!contains_japanese_text(headsign) || covered(keys, trip.trip_id, headsign)) continue;
    raise_at(run.family.findings,
             {.type = EntityType::Trip, .id = trip.trip_id, .file = "trips.txt", .line = trip.line},
             {.rule = form,
              .field = "trip_headsign",
              .expected = "ja-Hrkt",
              .args = {{"trip", trip.trip_id}, {"name", headsign}}});
  }
}

void check_agency_name_kana(JpRun& run) {
  const KanaTranslationKeys keys = collect_kana_translation_targets(run.feed.translations, "agency", "agency_name");
  const std::string form = profile_form("JPN_010", run);
  for (const k2::AgencyRecord& agency : run.feed.agency) {
    if (!contains_japanese_text(agency.agency_name)) continue;
    // An agency may have no id. It can then be covered only through its name, which is why the two
    // key sets are tested apart here instead of through covered().
    const bool has_id = agency.agency_id && !agency.agency_id->empty();
    if (has_id && keys.record_ids.contains(*agency.agency_id)) continue;
    if (keys.field_values.contains(agency.agency_name)) continue;
    // The finding needs something to identify the agency by, so the name stands in when there is
    // no id.
    const std::string& key = has_id ? *agency.agency_id : agency.agency_name;
    raise_at(run.family.findings, {.type = EntityType::Agency, .id = key, .file = "agency.txt", .line = agency.line},
             {.rule = form, .field = "agency_name", .expected = "ja-Hrkt", .args = {{"name", agency.agency_name}}});
  }
}

void check_translations_present(JpRun& run) {
  // One row of any language or table is enough to satisfy this check; whether readings exist is
  // left to the name checks.
  if (!run.feed.translations.empty()) return;
  raise_at(run.family.findings, {.type = EntityType::Feed, .file = "translations.txt"},
           {.rule = "JPN_004", .field = "translations"});
}

}  // namespace quellard::k4::gtfs_jp
