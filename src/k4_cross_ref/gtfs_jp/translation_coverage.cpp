// Which Japanese values translations.txt covers with a kana reading or a Japanese translation, and the tally of
// the values it leaves uncovered.
#include <boost/container_hash/hash.hpp>
#include <fmt/format.h>

#include "k4_cross_ref/gtfs_jp/gtfs_jp.hpp"

namespace quellard::k4::gtfs_jp {

namespace {

// Accepts "ja" in either case and nothing longer, so a tag with a region or script part is not
// plain Japanese here.
bool is_plain_ja_language(std::string_view language) {
  return language.size() == 2 && (language[0] == 'j' || language[0] == 'J') &&
         (language[1] == 'a' || language[1] == 'A');
}

}  // namespace

// Hashes the four texts in a fixed order and then the kana flag, so targets that differ only in
// language kind usually land apart. A field added to the equality of the type may be left out
// here, but a field ignored by equality must not be hashed.
std::size_t TranslationTargetHash::operator()(const TranslationTarget& t) const noexcept {
  std::size_t seed = 0;
  for (std::string_view part : {t.table_name, t.field_name, t.record_id, t.sub_id_or_value}) {
    boost::hash_combine(seed, std::hash<std::string_view>{}(part));
  }
  boost::hash_combine(seed, t.is_kana);
  return seed;
}

// Turns each kana or plain Japanese row into keys for up to four sets, from the widest (table and
// field) to the narrowest (record and sub-record). Parts that a set does not use stay at their
// defaults, and lookups must leave the same parts unset or they will never match.
TranslationTargetIndex build_translation_target_index(std::span<const k2::TranslationRecord> translations) {
  TranslationTargetIndex index;
  for (const k2::TranslationRecord& t : translations) {
    const bool kana = is_kana_language(t.language);
    if (!kana && !is_plain_ja_language(t.language)) continue;
    // Added for every table, although has_japanese_translation reads this set only for feed_info.
    index.feed_level_targets.insert({.table_name = t.table_name, .field_name = t.field_name, .is_kana = kana});
    if (t.record_id && !t.record_id->empty()) {
      index.record_targets.insert(
          {.table_name = t.table_name, .field_name = t.field_name, .record_id = *t.record_id, .is_kana = kana});
      // A sub-id counts only together with a record_id, and such a row enters the record set as
      // well.
      if (t.record_sub_id && !t.record_sub_id->empty()) {
        index.stop_time_targets.insert({.table_name = t.table_name,
                                        .field_name = t.field_name,
                                        .record_id = *t.record_id,
                                        .sub_id_or_value = *t.record_sub_id,
                                        .is_kana = kana});
      }
    }
    // Independent of the record branch: a row with both record_id and field_value enters both
    // kinds of set.
    if (t.field_value && !t.field_value->empty()) {
      index.value_targets.insert(
          {.table_name = t.table_name, .field_name = t.field_name, .sub_id_or_value = *t.field_value, .is_kana = kana});
    }
  }
  return index;
}

// Tries the one specific lookup that suits the table, then falls back on the source text. The
// is_kana argument is part of the key, so a kana reading never satisfies a request for a Japanese
// translation, nor the reverse.
bool has_japanese_translation(const TranslationTargetIndex& index, std::string_view table_name,
                              std::string_view field_name, std::optional<std::string_view> record_id,
                              std::optional<std::string_view> record_sub_id, std::string_view source_text,
                              bool is_kana) {
  if (table_name == "feed_info") {
    if (index.feed_level_targets.contains({.table_name = table_name, .field_name = field_name, .is_kana = is_kana}))
      return true;
  } else if (record_id && table_name == "stop_times") {
    // For stop_times the trip alone is not enough: a row for trip T without a sequence does not
    // cover T's stop 3. The sequence is compared as text, so "3" and "03" differ.
    if (record_sub_id && index.stop_time_targets.contains({.table_name = table_name,
                                                           .field_name = field_name,
                                                           .record_id = *record_id,
                                                           .sub_id_or_value = *record_sub_id,
                                                           .is_kana = is_kana})) {
      return true;
    }
  } else if (record_id) {
    if (index.record_targets.contains(
            {.table_name = table_name, .field_name = field_name, .record_id = *record_id, .is_kana = is_kana}))
      return true;
  }
  // Reached by every table when the specific lookup fails or lacks an id. One value row thus
  // covers all records with exactly that text in the field.
  return index.value_targets.contains(
      {.table_name = table_name, .field_name = field_name, .sub_id_or_value = source_text, .is_kana = is_kana});
}

// The variant for profiles that ask for the kana reading alone: missing_ja is passed as false, so
// entries made only through here never report a missing translation.
void record_missing_kana(MissingTranslationTally& tally, const TranslationTargetIndex& index,
                         std::string_view table_name, std::string_view field_name,
                         std::optional<std::string_view> record_id, std::optional<std::string_view> record_sub_id,
                         std::string_view source_text, std::uint64_t line) {
  if (!contains_japanese_text(source_text)) return;
  if (has_japanese_translation(index, table_name, field_name, record_id, record_sub_id, source_text, true)) return;
  tally_missing_translation(tally, table_name, field_name, record_id, record_sub_id, source_text, line, true, false);
}

// Looks up both kinds separately, so a text that has its kana reading but no translation is
// tallied for the translation only.
void record_missing_translations(const TranslationTargetIndex& index, MissingTranslationTally& tally,
                                 std::string_view table_name, std::string_view field_name,
                                 std::optional<std::string_view> record_id,
                                 std::optional<std::string_view> record_sub_id, std::string_view source_text,
                                 std::uint64_t line) {
  if (!contains_japanese_text(source_text)) return;
  const bool kana = has_japanese_translation(index, table_name, field_name, record_id, record_sub_id, source_text,
                                             true);
  const bool ja = has_japanese_translation(index, table_name, field_name, record_id, record_sub_id, source_text, false);
  tally_missing_translation(tally, table_name, field_name, record_id, record_sub_id, source_text, line, !kana, !ja);
}

void tally_missing_translation(MissingTranslationTally& tally, std::string_view table_name, std::string_view field_name,
                               std::optional<std::string_view> record_id, std::optional<std::string_view> record_sub_id,
                               std::string_view source_text, std::uint64_t line, bool missing_kana, bool missing_ja) {
  // Returning before the map is touched matters: every entry then has at least one flag set and
  // one example, which check_translation_requirements relies on.
  if (!missing_kana && !missing_ja) return;
  // Records with the same table, field and text share one entry, created with its first use.
  MissingTranslationEntry& entry = tally[{table_name, field_name, source_text}];
  ++entry.count;
  // The flags add up over the records. If one record lacks only the reading and another only the
  // translation, the entry ends up lacking both.
  entry.missing_kana = entry.missing_kana || missing_kana;
  entry.missing_ja = entry.missing_ja || missing_ja;
  // Only the five smallest lines are kept; a later one is not even formatted.
  if (entry.examples.size() >= 5 && line >= entry.examples.rbegin()->first) return;
  std::string text;
  if (record_id && record_sub_id) {
    text = fmt::format("trip_id={},stop_sequence={} (line={})", *record_id, *record_sub_id, line);
  } else if (record_id) {
    text = fmt::format("record_id={} (line={})", *record_id, line);
  } else {
    text = fmt::format("line={}", line);
  }
  // The line is the key, so a second record on the same line replaces the example while count
  // still grows.
  entry.examples[line] = std::move(text);
  if (entry.examples.size() > 5) entry.examples.erase(std::prev(entry.examples.end()));
}

// Takes the map by value so that the texts can be moved out of it. A caller that is done with its
// map should move it in; the result is in line order.
std::vector<std::string> example_texts(std::map<std::uint64_t, std::string> examples) {
  std::vector<std::string> texts;
  texts.reserve(examples.size());
  for (auto& [line, text] : examples) texts.push_back(std::move(text));
  return texts;
}

}  // namespace quellard::k4::gtfs_jp
