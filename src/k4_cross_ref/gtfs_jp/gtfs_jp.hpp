#pragma once
// The GTFS-JP family of K4: the run that check_gtfs_jp sets up once it has accepted a feed, the steps it calls
// in its fixed order, and the helpers those steps share. Only the family and its tests use this header.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <boost/unordered/unordered_flat_set.hpp>

#include "core/notice.hpp"
#include "core/config.hpp"
#include "core/file_availability.hpp"
#include "k2_file_validation/feed_tables.hpp"
#include "k3_entity_graph/k3.hpp"
#include "k4_cross_ref/k4_ops.hpp"

namespace quellard::k4::gtfs_jp {

// What every step of one accepted run reads besides the feed: the profile with the words it selects, and where
// the notices go.
struct JpRun {
  const k2::FeedTables& feed;
  const k3::EntityGraph& graph;
  const FileAvailability& availability;
  FamilyNotices& family;
  GtfsJpProfile profile = GtfsJpProfile::Auto;
  std::string_view profile_name;  // "auto", "v3", "v4"
  std::string_view reserved_prefix;
  std::string_view reserved_suffix;
  bool pattern_jp_seen = false;

  bool explicit_profile() const { return profile != GtfsJpProfile::Auto; }
};

// A JpRun for the profile, its words filled in.
JpRun make_jp_run(const k2::FeedTables& feed, const k3::EntityGraph& graph, const FileAvailability& availability,
                  FamilyNotices& family, GtfsJpProfile profile, bool pattern_jp_seen);

// ---- Shared text tests ----

// True for a character of U+3040-U+30FF, U+FF66-U+FF9D or U+4E00-U+9FFF.
bool contains_japanese_text(std::string_view text);
// True for a character of U+3040-U+30FF or U+FF66-U+FF9D (kanji do not count).
bool contains_kana_reading(std::string_view text);
// True for the language "ja-Hrkt" in any ASCII letter case.
bool is_kana_language(std::string_view language);
// True for exactly eight ASCII digits that form a proleptic Gregorian date, any year 0000-9999.
bool is_yyyymmdd_date(std::string_view text);

// ---- Kana readings offered by translations.txt for one (table, field) ----

// Record ids and field values of the ja-Hrkt rows of one table and field, borrowed from the records.
struct KanaTranslationKeys {
  k3::IdSet record_ids;
  k3::IdSet field_values;
};
// The kana readings of (table_name, field_name): exact names, language ja-Hrkt in any ASCII case.
KanaTranslationKeys collect_kana_translation_targets(std::span<const k2::TranslationRecord> translations,
                                                     std::string_view table_name, std::string_view field_name);

// ---- Japanese translation coverage ----

// One covered target: the texts that apply to its kind, unused ones empty.
struct TranslationTarget {
  std::string_view table_name;
  std::string_view field_name;
  std::string_view record_id = {};
  std::string_view sub_id_or_value = {};
  bool is_kana = false;
  friend bool operator==(const TranslationTarget&, const TranslationTarget&) = default;
};
struct TranslationTargetHash {
  std::size_t operator()(const TranslationTarget& t) const noexcept;
};
using TranslationTargetSet = boost::unordered_flat_set<TranslationTarget, TranslationTargetHash>;

// What the ja and ja-Hrkt rows of translations.txt cover; texts borrowed from the records.
struct TranslationTargetIndex {
  TranslationTargetSet feed_level_targets;  // table, field
  TranslationTargetSet record_targets;      // table, field, record_id
  TranslationTargetSet stop_time_targets;   // table, field, record_id, record_sub_id
  TranslationTargetSet value_targets;       // table, field, field_value
};
// The index of the rows whose language is ja or ja-Hrkt (ASCII case ignored).
TranslationTargetIndex build_translation_target_index(std::span<const k2::TranslationRecord> translations);
// Whether a translation in kana (is_kana) or in Japanese covers the value of that record and field.
bool has_japanese_translation(const TranslationTargetIndex& index, std::string_view table_name,
                              std::string_view field_name, std::optional<std::string_view> record_id,
                              std::optional<std::string_view> record_sub_id, std::string_view source_text,
                              bool is_kana);

struct MissingTranslationEntry {
  std::uint64_t count = 0;
  bool missing_kana = false;
  bool missing_ja = false;
  std::map<std::uint64_t, std::string> examples;  // line to example text, the 5 smallest lines
};
// (table_name, field_name, source text) to its uncovered occurrences; texts borrowed from the feed.
using MissingTranslationTally =
    std::map<std::tuple<std::string_view, std::string_view, std::string_view>, MissingTranslationEntry>;

// Tallies a Japanese value that has no kana reading.
void record_missing_kana(MissingTranslationTally& tally, const TranslationTargetIndex& index,
                         std::string_view table_name, std::string_view field_name,
                         std::optional<std::string_view> record_id, std::optional<std::string_view> record_sub_id,
                         std::string_view source_text, std::uint64_t line);
// Tallies a Japanese value that lacks its kana reading, its Japanese translation or both.
void record_missing_translations(const TranslationTargetIndex& index, MissingTranslationTally& tally,
                                 std::string_view table_name, std::string_view field_name,
                                 std::optional<std::string_view> record_id,
                                 std::optional<std::string_view> record_sub_id, std::string_view source_text,
                                 std::uint64_t line);
// Adds one occurrence to its entry; nothing when neither flag is set.
void tally_missing_translation(MissingTranslationTally& tally, std::string_view table_name, std::string_view field_name,
                               std::optional<std::string_view> record_id, std::optional<std::string_view> record_sub_id,
                               std::string_view source_text, std::uint64_t line, bool missing_kana, bool missing_ja);
// The example texts of an entry in ascending line order.
std::vector<std::string> example_texts(std::map<std::uint64_t, std::string> examples);

// ---- Operations of the family ----

// The id column of a GTFS-JP side file, which every row fills and no two rows share.
struct SideFileIdColumn {
  std::string_view rule;
  EntityType entity_type = EntityType::Row;
  std::string_view file;
  std::string_view field;
  std::string_view missing_expected;  // shown as expected of a blank id
  std::string_view missing_form;      // the message form of a blank id
  std::string_view repeated_form;     // the message form of a repeated id
};

// Raises `column.rule` on a row whose trimmed id is blank (form ".missing") or repeats that of an earlier row, whose
// line `first_lines` keeps; returns the trimmed id, empty when blank.
std::string_view check_side_file_id(JpRun& run, const SideFileIdColumn& column, IdMap<std::uint64_t>& first_lines,
                                    std::string_view stored_id, std::uint64_t line);

// Appends the JPN_031 notices: stops without zone_id on routes whose fares are zone-based (explicit profiles).
void check_jp_stop_zones(const k2::FeedTables& feed, const k3::EntityGraph& graph, const FileAvailability& availability,
                         FamilyNotices& family);
// The JPN_022 findings of the records that miss a core field, one per file and field: the first record of each is
// made a finding, the others are counted and their first ids kept, so that a file without the column costs one
// finding, not one per record.
class AffectedRecords {
 public:
  // Notes a record of `file` that misses `field`.
  void add(EntityType entity_type, std::optional<std::string_view> entity_id, std::optional<std::string_view> scope_key,
           std::string_view file, std::uint64_t line, std::string_view field);
  // Raises one summary per file and field into `findings`, in key order.
  void summarize(NoticeSink& findings);

 private:
  struct Group {
    // The first record, which a group of one names.
    EntityType entity_type = EntityType::Feed;
    std::optional<std::string> entity_id;
    std::optional<std::string> scope_key;
    std::uint64_t line = 0;
    std::uint64_t count = 0;
    std::vector<std::string> examples;  // the first five entity ids
  };
  std::map<std::pair<std::string, std::string>, Group> groups_;
};

// ---- The steps, in the order of the family ----

void check_reserved_namespace(JpRun& run);        // JPN_033
void check_stop_name_kana(JpRun& run);            // JPN_001
void check_route_name_kana(JpRun& run);           // JPN_008
void check_trip_headsign_kana(JpRun& run);        // JPN_009
void check_agency_name_kana(JpRun& run);          // JPN_010
void check_office_references(JpRun& run);         // JPN_002
void check_agency_jp_references(JpRun& run);      // JPN_003
void check_translations_present(JpRun& run);      // JPN_004
void check_agency_ids_required(JpRun& run);       // JPN_011
void check_corporate_numbers(JpRun& run);         // JPN_032
void check_v4_core_fields(JpRun& run);            // JPN_022
void check_feed_lang(JpRun& run);                 // JPN_023
void check_agency_lang_and_timezone(JpRun& run);  // JPN_024, JPN_025
void check_fare_currency(JpRun& run);             // JPN_026
void check_bus_route_type(JpRun& run);            // JPN_027
void check_translation_requirements(JpRun& run);  // JPN_028, JPN_029, JPN_030
void check_office_names(JpRun& run);              // JPN_005
void check_fare_coverage(JpRun& run);             // JPN_006
void check_feed_info_present(JpRun& run);         // JPN_007
void check_agency_jp_ids(JpRun& run);             // JPN_012
void check_agency_zip_numbers(JpRun& run);        // JPN_013
void check_office_ids(JpRun& run);                // JPN_014
void check_routes_jp_ids(JpRun& run);             // JPN_015
void check_route_update_dates(JpRun& run);        // JPN_016
void check_pattern_ids(JpRun& run);               // JPN_017
void check_trip_pattern_references(JpRun& run);   // JPN_018
void check_kana_translation_targets(JpRun& run);  // JPN_019
void check_office_contacts(JpRun& run);           // JPN_020
void check_kana_translation_texts(JpRun& run);    // JPN_021

}  // namespace quellard::k4::gtfs_jp
