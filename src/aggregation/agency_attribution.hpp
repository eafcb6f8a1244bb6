#pragma once
// Attribution of findings to the agencies of agency.txt: through routes, trips, fares, stops, shapes and services,
// with a lookup that falls back to the trimmed form of a padded id.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

#include "core/notice.hpp"
#include "core/text.hpp"
#include "k2_file_validation/feed_tables.hpp"

namespace quellard::aggregation {

// Fills an empty cell with what `build` returns; a cell found filled after the build means the builder reached
// its own cell, which is a broken invariant.
template <class T, class F>
T& get_or_init(std::optional<T>& cell, F&& build) {
  if (!cell) {
    T value = build();
    if (cell) throw InvariantError("reentrant init");
    cell.emplace(std::move(value));
  }
  return *cell;
}

enum class LookupStatus : std::uint8_t { Exact, Trimmed, Missing, Ambiguous };

template <class V>
struct LookupResult {
  LookupStatus status = LookupStatus::Missing;
  const V* value = nullptr;  // set for Exact and Trimmed
  bool trimmed() const { return status == LookupStatus::Trimmed; }
};

// Ids borrowed from the feed: looked up exactly, and on a miss by their trimmed form in a re-index built on the
// first miss. Two ids that trim to one text make that text ambiguous, whatever their values.
template <class V>
class TolerantIdMap {
 public:
  // Enters the id unless it is already there (the first entry wins); false when it was.
  bool insert(std::string_view id, V value) {
    if (trimmed_) throw InvariantError("id map changed after its trimmed re-index was built");
    const bool inserted = exact_.try_emplace(id, std::move(value)).second;
    // Told while the id is in the cache: read again for the re-index, the ids of a large map were mostly misses.
    if (inserted && !padded_ && has_surrounding_white_space(id)) padded_ = true;
    return inserted;
  }

  // The value of the id exactly as written, or nullptr.
  const V* find_exact(std::string_view id) const {
    auto it = exact_.find(id);
    return it == exact_.end() ? nullptr : &it->second;
  }

  // The exact entry, else the unique entry of the trimmed form, else Missing or Ambiguous. The empty id stands
  // for a reference that leads nowhere and is always Missing.
  LookupResult<V> lookup(std::string_view id) {
    if (id.empty()) return {};
    if (const V* v = find_exact(id)) return {LookupStatus::Exact, v};
    const auto& trimmed = get_or_init(trimmed_, [&] { return build_trimmed(); });
    if (trimmed.empty() && !exact_.empty()) {
      // No id is padded: each trims to itself.
      const V* v = find_exact(trim_white_space(id));
      return v ? LookupResult<V>{LookupStatus::Trimmed, v} : LookupResult<V>{};
    }
    auto it = trimmed.find(trim_white_space(id));
    if (it == trimmed.end()) return {};
    if (!it->second) return {LookupStatus::Ambiguous, nullptr};
    return {LookupStatus::Trimmed, &*it->second};
  }

  // Builds the trimmed re-index now rather than on the first miss; the map takes no more ids after it.
  void build_trimmed_index() {
    get_or_init(trimmed_, [&] { return build_trimmed(); });
  }

  void reserve(std::size_t n) { exact_.reserve(n); }
  std::size_t size() const { return exact_.size(); }
  bool trimmed_index_built() const { return trimmed_.has_value(); }

 private:
  using Exact = boost::unordered_flat_map<std::string_view, V>;
  // Trimmed id to the value; none when two ids trim alike. Empty when no id is padded.
  using Trimmed = boost::unordered_flat_map<std::string_view, std::optional<V>>;

  Trimmed build_trimmed() const {
    Trimmed t;
    if (!padded_) return t;
    t.reserve(exact_.size());
    for (const auto& [id, value] : exact_) {
      auto [it, inserted] = t.try_emplace(trim_white_space(id), value);
      if (!inserted) it->second.reset();
    }
    return t;
  }

  Exact exact_;
  bool padded_ = false;  // some id has white space around it
  std::optional<Trimmed> trimmed_;
};

// What a route or fare row leads to: an agency (trimmed when its agency_id matched only once trimmed) or the
// reason there is none.
struct AgencyRef {
  std::optional<std::uint32_t> agency;
  bool trimmed = false;
  UnattributedReason reason = UnattributedReason::UnknownAgency;  // when there is no agency
};

// One id of an attribution index: one agency, a set (position in `sets`) or no agency.
struct IndexEntry {
  enum class Kind : std::uint8_t { OneAgency, ManyAgencies, NoAgency };
  Kind kind = Kind::NoAgency;
  std::uint32_t value = 0;
};

// The stops, shapes or services of the feed with the agencies whose trips reach them.
struct AttributionIndex {
  // Agency sets of two or more, each ascending; the list sorted lexicographically, without repeats.
  std::vector<std::vector<std::uint32_t>> sets;
  // Only the known ids of the kind; never the empty id.
  TolerantIdMap<IndexEntry> entries;
};

// The state of one attribution pass over one typed feed; the lazily built parts are filled on first need.
struct AgencyAttributionContext {
  std::vector<std::string> agency_id_list;  // per agency row, "" for a row without agency_id
  const k2::FeedTables* feed = nullptr;
  TolerantIdMap<std::uint32_t> agency_index;  // first row of an id wins
  TolerantIdMap<AgencyRef> route_outcomes;
  TolerantIdMap<AgencyRef> fare_outcomes;
  // trip_id to the trip's route_id, as its number among the trips' route ids: a number a trip rather than a view.
  std::optional<TolerantIdMap<std::uint32_t>> trip_routes;
  // The rows of each trips.txt record when a stage has joined them already; else they are found by trip_id.
  std::optional<k2::RecordRuns> record_runs;
  std::optional<AttributionIndex> stop_attribution_index;
  std::optional<AttributionIndex> shape_attribution_index;
  std::optional<AttributionIndex> service_attribution_index;
};

// A context over the typed feed with its agency, route and fare maps; the trip map and indexes not yet built.
AgencyAttributionContext build_agency_context(const k2::FeedTables& feed);

// The outcome of one notice: by its rule's key column and scope key, else by its entity type and entity id.
AttributionOutcome attribute_notice(AgencyAttributionContext& context, const Notice& notice);

// The outcome of a finding of `host`'s rule kept past the cap as a record, as attribute_notice would give it built.
AttributionOutcome attribute_folded(AgencyAttributionContext& context, const Notice& host, const FoldedFinding& f);

// The outcome of one key column and id; `entity_type` only tells a feed-level finding from one missing its key.
AttributionOutcome attribute_by_key(AgencyAttributionContext& context, EntityType entity_type,
                                    std::string_view key_column, std::optional<std::string_view> id);

// The outcome of a route id.
AttributionOutcome attribute_route(AgencyAttributionContext& context, std::string_view route_id);

// The tolerant lookup of a route or fare id.
LookupResult<AgencyRef> lookup_attribution_id(TolerantIdMap<AgencyRef>& map, std::string_view id);

// The index of `kind` from the feed; called through attribution_index_get_or_init.
AttributionIndex build_attribution_index(AgencyAttributionContext& context, AttributionIndexKind kind);

// The context's index of `kind`, built on the first call.
AttributionIndex& attribution_index_get_or_init(AgencyAttributionContext& context, AttributionIndexKind kind);

// The context's trip map, built on the first call.
TolerantIdMap<std::uint32_t>& trip_routes_get_or_init(AgencyAttributionContext& context);

// Builds the context's trip map and indexes with their trimmed re-indexes now, the parts that walk every trip and
// stop time row, so that they can be built beside other work instead of when the first finding needs them.
void build_row_walking_parts(AgencyAttributionContext& context);

// Whether every part the context builds on first need is built: attributing then only reads the context, and may
// go on on several threads at once.
bool attribution_reads_only(const AgencyAttributionContext& context);

// Whether attributing the notice (or a finding it keeps past the cap) may read those parts.
bool attributed_through_rows(const Notice& notice);

}  // namespace quellard::aggregation
