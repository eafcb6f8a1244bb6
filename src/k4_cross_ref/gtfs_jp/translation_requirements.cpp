// JPN_028, JPN_030 (v3) and JPN_029 (v4): Japanese descriptive texts without the kana reading or the Japanese
// translation their profile asks for, one notice per (table, field, text).
#include <fmt/format.h>
#include "core/entity_place.hpp"

#include "k4_cross_ref/gtfs_jp/gtfs_jp.hpp"

namespace quellard::k4::gtfs_jp {

namespace {

using OptView = std::optional<std::string_view>;

OptView view(const k2::OptString& s) { return s ? OptView(*s) : OptView(); }

// Calls f(trip_id, stop_sequence text, headsign, line) for every stop_times row that has a stop_headsign.
template <class F>
void for_each_stop_headsign(const k2::StopTimesIndex& index, F&& f) {
  // Without this, a feed that has no headsigns would still have every trip range walked.
  if (index.stop_headsigns.empty()) return;
  for (const auto& [trip_id, range] : index.trip_ranges) {
    // The second bound stops a range that runs past the end of the row table.
    for (std::uint32_t i = range.start; i < range.end && i < index.rows.size(); ++i) {
      const k2::StopTimeRow& row = index.rows[i];
      // Headsigns are looked up by the row's position in index.rows, not by its position within
      // the trip.
      const std::string_view headsign = index.stop_headsigns.at(i);
      if (headsign.empty()) continue;
      // The sequence text is a temporary that ends with this call, so f may read or copy it but
      // must not keep a view of it.
      f(std::string_view(trip_id), std::to_string(row.stop_sequence), headsign, index.line(i));
    }
  }
}

// Asks for both the reading and the translation of each listed text. The table and field names
// passed here must match those in translations.txt, as they form the lookup keys and later the
// file name of the notice.
void collect_v3(const k2::FeedTables& feed, const TranslationTargetIndex& index, MissingTranslationTally& tally) {
  auto require = [&](std::string_view table, std::string_view field, OptView record_id, OptView sub_id, OptView value,
                     std::uint64_t line) {
    // Absent and empty values need no translation; this one guard serves all the calls below.
    if (!value || value->empty()) return;
    record_missing_translations(index, tally, table, field, record_id, sub_id, *value, line);
  };
  for (const k2::AgencyRecord& a : feed.agency) {
    // When agency_id is absent there is no record to look up, so only a translation by field value
    // can cover the text.
    require("agency", "agency_url", view(a.agency_id), {}, a.agency_url, a.line);
    require("agency", "agency_fare_url", view(a.agency_id), {}, view(a.agency_fare_url), a.line);
  }
  for (const k2::StopRecord& s : feed.stops) {
    // The text comes trimmed from the raw row, and it is this trimmed form that a translation by
    // value has to equal.
    require("stops", "stop_desc", s.stop_id, {}, get_trimmed_value(s.row, "stop_desc"), s.line);
    require("stops", "stop_url", s.stop_id, {}, get_trimmed_value(s.row, "stop_url"), s.line);
  }
  for (const k2::RouteRecord& r : feed.routes) {
    require("routes", "route_desc", r.route_id, {}, view(r.route_desc), r.line);
    require("routes", "route_url", r.route_id, {}, view(r.route_url), r.line);
  }
  const k2::TripLookup& lookup = feed.trip_lookup;
  for (const k2::TripRecord& t : feed.trips) {
    OptView short_name;
    // Index 0 stands for no short name, and an index past the table is treated the same way.
    if (t.short_name_index != 0 && t.short_name_index < lookup.trip_short_names.size()) {
      short_name = lookup.trip_short_names[t.short_name_index];
    }
    require("trips", "trip_short_name", t.trip_id, {}, short_name, t.line);
    auto desc = lookup.jp_trip_desc_by_trip.find(t.trip_id);
    if (desc != lookup.jp_trip_desc_by_trip.end()) {
      // The description is found by trip_id, so a trip listed twice is counted twice in
      // affected_records.
      require("trips", "jp_trip_desc", t.trip_id, {}, desc->second, t.line);
    }
  }
  for_each_stop_headsign(feed.stop_times, [&](std::string_view trip_id, const std::string& sequence,
                                              std::string_view headsign, std::uint64_t line) {
    require("stop_times", "stop_headsign", trip_id, sequence, headsign, line);
  });
  for (const k2::FeedInfoRecord& f : feed.feed_info) {
    // No ids are passed, because has_japanese_translation matches feed_info by table and field
    // alone.
    require("feed_info", "feed_publisher_name", {}, {}, f.feed_publisher_name, f.line);
    require("feed_info", "feed_publisher_url", {}, {}, f.feed_publisher_url, f.line);
  }
}

// Asks for the kana reading only, and for just two fields.
void collect_v4(const k2::FeedTables& feed, const TranslationTargetIndex& index, MissingTranslationTally& tally) {
  for_each_stop_headsign(feed.stop_times, [&](std::string_view trip_id, const std::string& sequence,
                                              std::string_view headsign, std::uint64_t line) {
    record_missing_kana(tally, index, "stop_times", "stop_headsign", trip_id, sequence, headsign, line);
  });
  for (const k2::AttributionRecord& a : feed.attributions) {
    if (a.organization_name.empty()) continue;
    record_missing_kana(tally, index, "attributions", "organization_name", view(a.attribution_id), {},
                        a.organization_name, a.line);
  }
}

// The form of the message and its remedy is the rule's, the profile's and the variant's.
struct Wording {
  std::string_view expected;
  std::string_view variant;
  // Handed to raise_at as the rule, so each variant has a name of its own here.
  std::string_view form;
};

// The v4 test comes first because that profile has a single wording. The final line needs only one
// test: an entry with neither flag is never tallied, so one that does not lack the reading lacks
// the translation. The references stay valid, as the wordings are static.
const Wording& wording(bool v4, const MissingTranslationEntry& e) {
  static const Wording both{"ja-Hrkt,ja", "aggregate_both", "JPN_028.v3.aggregate_both"};
  static const Wording kana{"ja-Hrkt", "aggregate", "JPN_028.v3.aggregate"};
  static const Wording ja{"ja", "aggregate", "JPN_030.v3.aggregate"};
  static const Wording recommended{"ja-Hrkt", "aggregate", "JPN_029.v4.aggregate"};
  if (v4) return recommended;
  if (e.missing_kana && e.missing_ja) return both;
  return e.missing_kana ? kana : ja;
}

}  // namespace

// Indexes the translations, lets the profile's collector fill the tally, then raises one notice
// per tally entry. The index must be complete before collecting starts, since each text is judged
// against it at once.
void check_translation_requirements(JpRun& run) {
  // A feed without translations gets no notices at all, rather than one for each Japanese text.
  if (!run.explicit_profile() || run.feed.translations.empty()) return;
  // Every explicit profile other than V4 takes the v3 path.
  const bool v4 = run.profile == GtfsJpProfile::V4;
  const TranslationTargetIndex index = build_translation_target_index(run.feed.translations);
  MissingTranslationTally tally;
  if (v4) {
    collect_v4(run.feed, index, tally);
  } else {
    collect_v3(run.feed, index, tally);
  }

  for (auto& [key, entry] : tally) {
    const auto& [table, field, source] = key;
    const Wording& w = wording(v4, entry);
    // Has to be read before the examples are moved out below. It is the smallest line among the
    // affected records, and an entry always has at least one example.
    const std::uint64_t first_line = entry.examples.begin()->first;
    const std::string file = fmt::format("{}.txt", table);
    const std::string count = std::to_string(entry.count);
    // Empties the entry's examples, which is why the loop takes entries by non-const reference.
    // The joined text holds at most five examples, while count covers all the records.
    const std::string examples = fmt::format("{}", fmt::join(example_texts(std::move(entry.examples)), "; "));
    Notice* n = raise_at(run.family.findings, {.type = EntityType::Feed, .file = file, .line = first_line},
                         {.rule = w.form,
                          .field = field,
                          .observed = [&] { return std::string(source); },
                          .expected = [&] { return std::string(w.expected); },
                          .args = {{"table_name", table},
                                   {"source_value", source},
                                   {"affected_records", count},
                                   {"example_record_ids", examples}}});
    if (!n) continue;
    n->set_detail("affected_records", count);
    n->set_detail("example_record_ids", examples);
    n->set_detail("message_variant", std::string(w.variant));
    // Set for v3 only, where the missing languages vary: "ja-Hrkt,ja", "ja-Hrkt" or "ja". Under v4
    // it is the reading each time.
    if (!v4) n->set_detail("missing_languages", std::string(w.expected));
    n->set_detail("source_value", std::string(source));
    n->set_detail("table_name", std::string(table));
  }
}

}  // namespace quellard::k4::gtfs_jp
