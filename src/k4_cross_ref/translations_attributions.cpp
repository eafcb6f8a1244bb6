// K4::translations and K4::attributions: the records translations name, translations in the feed's own language,
// repeated and conflicting translations; the agencies, routes and trips attributions name.
#include <algorithm>
#include <array>
#include <functional>
#include <optional>

#include <boost/unordered/unordered_flat_set.hpp>
#include <fmt/format.h>

#include "core/entity_place.hpp"
#include "k2_file_validation/common/typed_parsers.hpp"
#include "k4_cross_ref/families.hpp"

namespace quellard::k4 {

namespace {

// The six parts that make two translation rows the same translation, compared part by part.
using TranslationKey = std::array<std::string_view, 6>;

std::string_view view_or_empty(const std::optional<std::string>& s) { return s ? std::string_view(*s) : ""; }

// The key of a row that has one: its table, field and language, and a record id, or a field value, or the table
// feed_info.
std::optional<TranslationKey> translation_key(const k2::TranslationRecord& t) {
  if (t.table_name.empty() || t.field_name.empty() || t.language.empty()) return std::nullopt;
  std::string_view record_part;
  if (t.record_id) {
    record_part = *t.record_id;
  } else if (t.table_name != "feed_info" && !t.field_value) {
    return std::nullopt;
  }
  return TranslationKey{t.table_name,
                        t.field_name,
                        t.language,
                        record_part,
                        view_or_empty(t.record_sub_id),
                        view_or_empty(t.field_value)};
}

std::size_t hash_key(const TranslationKey& key) {
  std::size_t seed = 0;
  for (std::string_view part : key) seed = (seed ^ std::hash<std::string_view>{}(part)) * 1099511628211ull;
  return seed;
}

// The rows that have a key, by row number: the set holds the number of the first row of each key, hashed once, and
// compares keys through the rows, so that it stays a few bytes a row.
class FirstTranslations {
 public:
  explicit FirstTranslations(const std::vector<k2::TranslationRecord>& rows)
      : rows_(rows), hashes_(rows.size()), first_(0, Hash{this}, Same{this}) {
    first_.reserve(rows.size());
  }
  FirstTranslations(const FirstTranslations&) = delete;  // the set's hash and equality point at it
  FirstTranslations& operator=(const FirstTranslations&) = delete;
  // The first row of the key of row `row`, which becomes it when none came before.
  std::uint32_t first_of(std::uint32_t row, const TranslationKey& key) {
    hashes_[row] = hash_key(key);
    key_ = &key;
    key_row_ = row;
    return *first_.insert(row).first;
  }

 private:
  struct Hash {
    const FirstTranslations* set;
    std::size_t operator()(std::uint32_t row) const { return set->hashes_[row]; }
  };
  struct Same {
    const FirstTranslations* set;
    bool operator()(std::uint32_t a, std::uint32_t b) const { return set->key_of(a) == set->key_of(b); }
  };
  // A kept row's key, made again from the row; the row being added's key as given.
  TranslationKey key_of(std::uint32_t row) const { return row == key_row_ ? *key_ : *translation_key(rows_[row]); }

  const std::vector<k2::TranslationRecord>& rows_;
  std::vector<std::size_t> hashes_;
  boost::unordered_flat_set<std::uint32_t, Hash, Same> first_;
  const TranslationKey* key_ = nullptr;
  std::uint32_t key_row_ = UINT32_MAX;
};

// Whether the stop_times rows of the trip have this stop_sequence; none for a trip that stop_times lacks.
std::optional<bool> is_stop_sequence_of_trip(const k2::StopTimesIndex& st, std::string_view trip_id,
                                             std::string_view sub_id) {
  auto range = st.trip_ranges.find(trip_id);
  if (range == st.trip_ranges.end()) return std::nullopt;
  const std::optional<std::uint32_t> sequence = k2::common::read_u32(sub_id);
  if (!sequence || *sequence == k2::kNoSequence) return false;
  const auto first = st.rows.begin() + range->second.start;
  const auto last = st.rows.begin() + range->second.end;
  auto it = std::lower_bound(first, last, *sequence,
                             [](const k2::StopTimeRow& row, std::uint32_t s) { return row.stop_sequence < s; });
  return it != last && it->stop_sequence == *sequence;
}

}  // namespace

void check_translations(const k2::FeedTables& feed, const k3::EntityGraph& graph, FamilyNotices& family) {
  constexpr std::string_view kFile = "translations.txt";
  const std::string feed_lang = feed.feed_info.empty() ? std::string() : feed.feed_info.front().feed_lang;
  const OptionalIdSets optional_ids = build_optional_id_sets(feed);
  FirstTranslations first_translation(feed.translations);
  // Whether the records of a table are unknown, asked once per table: the answer, and the skip it records, are the
  // same for each of its rows.
  std::vector<std::pair<std::string_view, bool>> unreadable_tables;
  const auto skips_table = [&](std::string_view table) {
    for (const auto& [name, skips] : unreadable_tables) {
      if (name == table) return skips;
    }
    const bool skips = family.skips_unreadable_table("K4::translations::record_reference", table);
    unreadable_tables.emplace_back(table, skips);
    return skips;
  };
  // One row in the feed language is a finding of its row; two or more make one finding for the feed that counts them.
  const k2::TranslationRecord* same_language = nullptr;
  std::uint64_t same_language_rows = 0;

  for (std::uint32_t row = 0; row < feed.translations.size(); ++row) {
    const k2::TranslationRecord& t = feed.translations[row];
    if (t.table_name == "stop_times" && t.record_id && t.record_sub_id) {
      if (is_stop_sequence_of_trip(feed.stop_times, *t.record_id, *t.record_sub_id) == false) {
        add_at(family.findings, {.type = EntityType::Translation, .id = t.record_id, .file = kFile, .line = t.line},
               {.rule = "TRN_010", .field = "record_sub_id", .observed = t.record_sub_id, .expected = "stop_sequence"});
      }
    }
    if (t.record_id && !skips_table(t.table_name) &&
        record_exists_in_table(graph, optional_ids, t.table_name, *t.record_id) == RecordPresence::Missing) {
      // Added with no scope key, unlike a finding raised at a place.
      const MessageArgs::Arg args[] = {{"table", t.table_name}};
      family.findings.add({.rule = "TRN_004",
                           .entity_type = EntityType::Translation,
                           .entity_id = copy_text(t.record_id),
                           .file = kFile,
                           .line = t.line,
                           .field = "record_id",
                           .observed = t.record_id,
                           .form = "TRN_004",
                           .args = args});
    }
    if (!feed_lang.empty() && t.language == feed_lang && ++same_language_rows == 1) same_language = &t;
    const std::optional<TranslationKey> key = translation_key(t);
    if (!key) continue;
    const std::uint32_t first = first_translation.first_of(row, *key);
    if (first == row) continue;
    const bool same = feed.translations[first].translation == t.translation;
    raise_at(family.findings, {.type = EntityType::Translation, .file = kFile, .line = t.line},
             {.rule = same ? "TRN_005" : "TRN_006",
              .field = "table_name|field_name|language|record_id|record_sub_id|field_value",
              .observed = [&] { return fmt::format("{}/{}/{}", t.table_name, t.field_name, t.language); },
              .args = {{"table", t.table_name},
                       {"field_name", t.field_name},
                       {"language", t.language},
                       {"translation", t.translation}}});
  }

  if (same_language_rows == 1) {
    const k2::TranslationRecord& t = *same_language;
    raise_at(family.findings, {.type = EntityType::Translation, .id = t.record_id, .file = kFile, .line = t.line},
             {.rule = "TRN_007",
              .field = "language",
              .observed = t.language,
              .expected = [&] { return "≠ " + feed_lang; },
              .args = {{"feed_lang", feed_lang}}});
  } else if (same_language_rows >= 2) {
    raise_at(family.findings, {.type = EntityType::Feed, .file = kFile},
             {.rule = "TRN_007.feed",
              .field = "language",
              .observed = [&] { return std::to_string(same_language_rows); },
              .expected = [&] { return "≠ " + feed_lang; },
              .args = {{"feed_lang", feed_lang}}});
  }
}

void check_attributions(const k2::FeedTables& feed, const k3::EntityGraph& graph, FamilyNotices& family) {
  constexpr std::string_view kFile = "attributions.txt";
  std::uint64_t multi_reference_count = 0;
  std::uint64_t first_multi_reference_line = 0;
  for (const k2::AttributionRecord& a : feed.attributions) {
    // The rule's message names the id.
    auto emit = [&](std::string_view rule, std::string_view field, const std::string& id) {
      raise_at(family.findings,
               {.type = EntityType::Attribution, .id = a.attribution_id, .file = kFile, .line = a.line},
               {.rule = rule, .field = field, .observed = id});
    };
    if (a.agency_id && !family.skips_for_unavailable("K4::attributions::agency_reference", {"agency.txt:agency_id"}) &&
        !graph.agency_ids.contains(*a.agency_id)) {
      emit("ATR_010", "agency_id", *a.agency_id);
    }
    if (a.route_id && !family.skips_for_unavailable("K4::attributions::route_reference", {"routes.txt:route_id"}) &&
        !graph.route_ids.contains(*a.route_id)) {
      emit("ATR_011", "route_id", *a.route_id);
    }
    if (a.trip_id && !family.skips_for_unavailable("K4::attributions::trip_reference", {"trips.txt:trip_id"}) &&
        !graph.trip_ids.contains(*a.trip_id)) {
      emit("ATR_012", "trip_id", *a.trip_id);
    }
    const int references = int(a.agency_id.has_value()) + int(a.route_id.has_value()) + int(a.trip_id.has_value());
    if (references >= 2 && multi_reference_count++ == 0) first_multi_reference_line = a.line;
  }
  if (multi_reference_count != 0) {
    raise_at(family.findings, {.type = EntityType::File, .file = kFile, .line = first_multi_reference_line},
             {.rule = "ATR_009",
              .field = "agency_id|route_id|trip_id",
              .observed = [&] { return fmt::format("{} rows", multi_reference_count); },
              .expected = "at most one may be set (agency_id/route_id/trip_id)",
              .args = {{"rows", std::to_string(multi_reference_count)},
                       {"first_line", std::to_string(first_multi_reference_line)}}});
  }
}

}  // namespace quellard::k4
