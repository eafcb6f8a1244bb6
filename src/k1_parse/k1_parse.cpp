// K1: opens the feed archive under its limits, classifies every entry and raises the archive-level findings.
#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "core/entity_place.hpp"
#include "core/stage_timer.hpp"
#include "core/worker_pool.hpp"
#include "k1_parse/archive_layout.hpp"
#include "k1_parse/csv_findings.hpp"
#include "k1_parse/decompression_guard.hpp"
#include "k1_parse/geojson_reader.hpp"
#include "k1_parse/k1.hpp"
#include "k1_parse/k1_state.hpp"
#include "k1_parse/known_files.hpp"
#include "k1_parse/streamed_text.hpp"
#include "k1_parse/zip_checks.hpp"
#include "k1_parse/zip_reader.hpp"

namespace quellard::k1 {

namespace {

constexpr std::uint64_t kMaxEntries = 100000;
constexpr std::uint64_t kMaxNameBytes = 16777216;

// The findings of the archive name one text as both entity id and file. `form` is the rule or "RULE.form".
void add_archive_finding(K1State& state, std::string_view form, EntityType type, const OptText& entity_id,
                         OptText observed) {
  state.findings.add({.rule = form.substr(0, form.find('.')),
                      .entity_type = type,
                      .entity_id = entity_id,
                      .file = entity_id ? std::optional<std::string_view>(*entity_id) : std::nullopt,
                      .observed = std::move(observed),
                      .form = form});
}

void add_unavailable(K1State& state, std::string_view name) {
  auto& list = state.out.partial.unavailable_files;
  if (std::find(list.begin(), list.end(), name) == list.end()) list.emplace_back(name);
}

FatalError limit_error(std::string_view variant, std::uint64_t limit) {
  return fatal_with_limit(with_variant_param(FatalError{{}, {}, FatalCode::ResourceLimit}, variant), "limit", limit);
}

std::string octal(std::uint32_t v) {
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + (v & 7)));
    v >>= 3;
  } while (v != 0);
  return digits;
}

bool has_separator(std::string_view name) { return name.find_first_of("/\\") != std::string_view::npos; }

// Whether a file in a subfolder still looks like a feed file under another extension ("old/Stops.CSV").
bool looks_like_known_file(std::string_view rel) {
  std::string base(rel.substr(rel.find_last_of("/\\") + 1));
  for (char& c : base) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  const std::size_t dot = base.rfind('.');
  if (dot == std::string::npos) return false;
  return is_known_gtfs_file(base.substr(0, dot) + ".txt");
}

// calendar.txt (or calendar_dates.txt) under the root holds bytes, as far as its directory record says.
bool calendar_file_has_data(const ZipArchive& archive, const std::vector<std::string>& normalised,
                            const std::string& wanted) {
  if (std::find(normalised.begin(), normalised.end(), wanted) == normalised.end()) return false;
  const auto index = archive.find(wanted);
  if (!index || std::holds_alternative<std::string>(archive.open_entry(*index))) return false;
  return archive.entry(*index).uncompressed_size != 0;
}

void read_locations_geojson(ZipEntryReader& entry, const std::string& rel, K1State& state) {
  const GuardLimits limits{kGeojsonEntryCap, kArchiveTotalCap, kRatioFloor, kMaxRatio};
  DecompressionGuard guard(entry, state.archive_total, limits, entry.info().compressed_size);
  ByteBuffer buffer(
      std::max<std::uint64_t>(1, std::min<std::uint64_t>(entry.info().uncompressed_size, kGeojsonEntryCap)));
  if (auto err = read_entry_to_end_guarded(guard, buffer)) {
    add_archive_finding(state, "LOC_012.unreadable", EntityType::File, rel, *err);
    add_unavailable(state, rel);
    return;
  }
  state.out.geojson_ok = parse_locations_geojson(buffer.view(), rel, state.findings, state.out.geojson_location_ids,
                                                 state.out.geojson_polygons);
  if (!state.out.geojson_ok) add_unavailable(state, rel);
}

// The relative name of entry `raw` as the entry scan works it out; none for an entry the scan skips.
std::optional<std::string> relative_name(const std::string& raw, const std::string& normalised_raw,
                                         const std::optional<std::string>& root_prefix) {
  const bool under_prefix = root_prefix && normalised_raw.starts_with(*root_prefix);
  std::string rel = under_prefix ? normalised_raw.substr(root_prefix->size()) : raw;
  if (rel.empty() || is_macos_metadata(normalised_raw) || is_macos_metadata(normalise_entry_name(rel))) {
    return std::nullopt;
  }
  return rel;
}

// Inflates, side by side on the pool, the copy of each streamed file that the scan reads (the last of its name).
// stop_times.txt starts inflating in pieces instead,
// which its reader in K2 parses as they come. `beside` runs on the pool with them, once that stream has started.
void inflate_streamed_files(const std::vector<std::string>& normalised, const std::optional<std::string>& root_prefix,
                            K1State& state, const std::function<void()>& beside) {
  const ZipArchive& archive = state.archive;
  std::map<std::string, std::size_t> last;
  for (std::size_t i = 0; i < archive.size(); ++i) {
    auto rel = relative_name(archive.entry(i).name, normalised[i], root_prefix);
    if (rel && is_streamed_file(*rel)) last.insert_or_assign(*rel, i);
  }
  std::vector<ZipEntryReader> readers;
  std::vector<std::size_t> indices;
  for (const auto& [name, index] : last) {
    auto opened = archive.open_entry(index);
    if (auto* reader = std::get_if<ZipEntryReader>(&opened)) {
      if (name == "stop_times.txt") {
        // On a thread of its own the entry inflates beside the other files; a tiny one costs less on the caller.
        constexpr std::uint64_t kThreadFrom = 256 << 10;
        state.stop_times_stream = std::make_shared<StreamedText>(
            reader->info(), reader->stored_data(), piece_bytes_from_environment(),
            pool_worker_count() > 1 && reader->info().uncompressed_size >= kThreadFrom);
        state.stop_times_index = index;
        continue;
      }
      readers.push_back(std::move(*reader));
      indices.push_back(index);
    }
  }
  std::vector<WholeEntry> inflated(readers.size());
  run_on_pool(readers.size() + 1, [&](std::size_t k) {
    if (k == 0) beside();
    else inflated[k - 1] = inflate_whole_entry(readers[k - 1], GuardLimits{});
  });
  for (std::size_t k = 0; k < indices.size(); ++k) state.inflated.emplace(indices[k], std::move(inflated[k]));
}

// The feed files at the root (.txt entries and locations.geojson, without a folder) that the scan passes over: of a
// name stored twice, every copy but the last, so that K1 classifies the one copy that every later stage reads.
std::vector<bool> earlier_copies(const std::vector<std::string>& normalised,
                                 const std::optional<std::string>& root_prefix, const ZipArchive& archive) {
  std::vector<bool> earlier(archive.size(), false);
  std::map<std::string, std::size_t> last;
  for (std::size_t i = 0; i < archive.size(); ++i) {
    auto rel = relative_name(archive.entry(i).name, normalised[i], root_prefix);
    if (!rel || !(rel->ends_with(".txt") || *rel == "locations.geojson") || has_separator(*rel)) continue;
    auto [it, inserted] = last.try_emplace(*rel, i);
    if (!inserted) earlier[std::exchange(it->second, i)] = true;
  }
  return earlier;
}

// The root-level .txt entries of no known file, in archive order: the scan reads each one whole for its checks
// only, so they can be read ahead side by side.
std::vector<std::size_t> unknown_entries(const std::vector<std::string>& normalised,
                                         const std::optional<std::string>& root_prefix, const ZipArchive& archive,
                                         const std::vector<bool>& earlier) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < archive.size(); ++i) {
    auto rel = relative_name(archive.entry(i).name, normalised[i], root_prefix);
    if (earlier[i] || !rel || !rel->ends_with(".txt") || has_separator(*rel) || is_known_gtfs_file(*rel)) continue;
    out.push_back(i);
  }
  return out;
}

// The root-level entries of known files that are not streamed, in archive order: the scan reads each one whole on
// its own, so they can be read ahead side by side.
std::vector<KnownEntry> known_entries(const std::vector<std::string>& normalised,
                                      const std::optional<std::string>& root_prefix, const ZipArchive& archive,
                                      const std::vector<bool>& earlier) {
  std::vector<KnownEntry> out;
  for (std::size_t i = 0; i < archive.size(); ++i) {
    auto rel = relative_name(archive.entry(i).name, normalised[i], root_prefix);
    if (earlier[i] || !rel || !rel->ends_with(".txt") || has_separator(*rel) || !is_known_gtfs_file(*rel)) continue;
    if (!is_streamed_file(*rel)) out.push_back({i, *rel, archive.entry(i).name});
  }
  return out;
}

// Classifies entry `index` and hands feed files to their readers; a fatal error ends K1.
std::optional<FatalError> scan_entry(std::size_t index, const std::string& normalised_raw,
                                     const std::optional<std::string>& root_prefix, K1State& state) {
  auto opened = state.archive.open_entry(index);
  if (auto* err = std::get_if<std::string>(&opened)) {
    FatalError e{{}, {}, FatalCode::ZipUnreadable};
    return with_detail_param(fatal_with_limit(with_variant_param(std::move(e), "entry_index"), "index", index), *err);
  }
  ZipEntryReader& entry = std::get<ZipEntryReader>(opened);
  const std::string& raw = entry.info().name;
  const auto relative = relative_name(raw, normalised_raw, root_prefix);
  if (!relative) return std::nullopt;
  const std::string& rel = *relative;
  const auto subfolder_notice = [&](const std::string& name) {
    add_archive_finding(state, "ARC_024", EntityType::File, name, name);
  };
  const bool is_txt = rel.ends_with(".txt");
  if (rel != raw && is_txt) subfolder_notice(raw);
  if (is_txt) {
    if (const auto mode = entry.info().unix_mode(); mode && (*mode & 0400) == 0) {
      add_archive_finding(state, "ARC_027", EntityType::File, rel, octal(*mode));
    }
  }
  if (rel.ends_with(".zip")) {
    add_archive_finding(state, "ARC_023", EntityType::File, rel, rel);
    return std::nullopt;
  }
  if (rel == "locations.geojson") {
    state.out.present_files.insert(rel);
    read_locations_geojson(entry, rel, state);
    return std::nullopt;
  }
  if (is_txt) {
    if (has_separator(rel)) {
      subfolder_notice(rel);
      return std::nullopt;
    }
    return read_feed_file(entry, index, rel, raw, state);
  }
  if (!has_separator(rel) || looks_like_known_file(rel)) {
    add_archive_finding(state, "ARC_007", EntityType::File, rel, rel);
  }
  return std::nullopt;
}

// The findings that need the whole archive, in their fixed order.
void raise_after_scan(K1State& state, std::uint64_t descriptor_mismatches) {
  const std::set<std::string>& present = state.out.present_files;
  for (std::string_view file : required_files_missing_from(present, state.out.geojson_ok)) {
    add_unavailable(state, file);
    const std::string name(file);
    add_archive_finding(state, "ARC_004", EntityType::Feed, name, name);
  }
  for (std::string_view file : required_files_found_in(state.empty_files, state.out.geojson_ok)) {
    const std::string name(file);
    add_archive_finding(state, "ARC_035", EntityType::File, name, name);
  }
  if (descriptor_mismatches > 0) {
    const std::string count = std::to_string(descriptor_mismatches);
    raise_at(state.findings, {.type = EntityType::Feed}, {.rule = "ARC_036", .observed = count});
  }
  if (!present.contains("calendar.txt") && !present.contains("calendar_dates.txt")) {
    raise_at(state.findings, {.type = EntityType::Feed}, {.rule = "ARC_008"});
  }
  if (present.contains("translations.txt") && !present.contains("feed_info.txt")) {
    add_archive_finding(state, "ARC_031", EntityType::Feed, std::nullopt, std::nullopt);
  }
}

}  // namespace

namespace {

// k1_parse, with `stop_times` set to stop_times.txt's stream as soon as it starts.
std::variant<K1Output, FatalError> parse_archive(std::string_view feed, std::uint32_t max_file_rows,
                                                 std::shared_ptr<StreamedText>& stop_times) {
  auto opened = ZipArchive::open(feed);
  if (auto* err = std::get_if<std::string>(&opened)) return diagnose_unreadable_archive(feed, *err);
  const ZipArchive& archive = std::get<ZipArchive>(opened);
  if (archive.size() > kMaxEntries) {
    return limit_error("zip_entries", kMaxEntries);
  }
  // Entries that share bytes would be read once per record: a few kilobytes could stand for any amount of data.
  if (auto overlap = archive.overlapping_entries()) return unreadable_archive(*overlap);

  std::vector<std::string> normalised;
  normalised.reserve(archive.size());
  std::uint64_t name_bytes = 0;
  for (const ZipEntryInfo& info : archive.entries()) {
    name_bytes = saturating_add(name_bytes, info.name.size());
    if (name_bytes > kMaxNameBytes) {
      return limit_error("zip_metadata", kMaxNameBytes);
    }
    normalised.push_back(normalise_entry_name(info.name));
  }

  K1State state(archive, max_file_rows);
  RootLayout layout = find_root_prefix(normalised);
  if (layout.structural_error) state.out.partial.root_structural_errors.push_back(std::move(*layout.structural_error));
  const std::string root = layout.root_prefix.value_or("");
  state.calendar_has_data = calendar_file_has_data(archive, normalised, root + "calendar.txt");
  state.calendar_dates_has_data = calendar_file_has_data(archive, normalised, root + "calendar_dates.txt");
  const std::uint64_t descriptor_mismatches = count_descriptor_mismatches(archive, feed);
  const std::vector<bool> earlier = earlier_copies(normalised, layout.root_prefix, archive);
  const std::vector<KnownEntry> known = known_entries(normalised, layout.root_prefix, archive, earlier);
  {
    // The four large files inflate here, side by side; their K1::decompress lines then measure only the scan.
    StageTimer timer("K1::inflate::streamed");
    // Once stop_times.txt's stream has started, memory running out ends the run with the stream's damage.
    try {
      inflate_streamed_files(normalised, layout.root_prefix, state, [&] {
        // Beside them, and beside stop_times.txt inflating, the other known files are read and checked.
        StageTimer ahead("K1::inflate::known");
        read_known_files_ahead(known, state);
      });
    } catch (const std::bad_alloc&) {
      stop_times = state.stop_times_stream;
      throw;
    }
  }
  stop_times = state.stop_times_stream;

  // Unknown files are read ahead a batch at a time, so that only a batch of their results is held at once.
  constexpr std::size_t kUnknownBatch = 64;
  const std::vector<std::size_t> unknown = unknown_entries(normalised, layout.root_prefix, archive, earlier);
  std::size_t next_unknown = 0;
  for (std::size_t i = 0; i < archive.size(); ++i) {
    if (earlier[i]) continue;
    if (next_unknown < unknown.size() && unknown[next_unknown] == i) {
      if (!state.unknown_scans.contains(i)) {
        StageTimer timer("K1::inflate::unknown");
        const std::size_t n = std::min(kUnknownBatch, unknown.size() - next_unknown);
        scan_unknown_entries(std::span(unknown).subspan(next_unknown, n), state);
      }
      ++next_unknown;
    }
    if (auto fatal = scan_entry(i, normalised[i], layout.root_prefix, state)) {
      // A failure of stop_times.txt's read, which comes before this entry, is the one the run ends with.
      if (state.stop_times_stream && i > state.stop_times_index) {
        if (auto earlier = state.stop_times_stream->fatal()) return std::move(*earlier);
      }
      return std::move(*fatal);
    }
  }
  raise_after_scan(state, descriptor_mismatches);
  return std::move(state.out);
}

}  // namespace

std::variant<K1Output, FatalError> k1_parse_unsettled(std::string_view feed, std::uint32_t max_file_rows) {
  std::shared_ptr<StreamedText> stop_times;
  try {
    return parse_archive(feed, max_file_rows, stop_times);
  } catch (const std::bad_alloc&) {
    // As in K2: a damaged stop_times.txt is what the run ends with, not the memory its pieces may have taken.
    if (stop_times) {
      if (auto fatal = stop_times->fatal()) return std::move(*fatal);
    }
    throw;
  }
}

std::variant<K1Output, FatalError> k1_parse(std::string_view feed, std::uint32_t max_file_rows) {
  auto result = k1_parse_unsettled(feed, max_file_rows);
  auto* out = std::get_if<K1Output>(&result);
  if (out == nullptr || !out->pending_line_ends) return result;
  StreamedText& stream = *out->pending_line_ends->stream;
  // A read of stop_times.txt that is over once the start of its text is out is judged in K1.
  if (stream.head().ended) {
    if (auto fatal = stream.fatal(true)) return std::move(*fatal);
  }
  settle_k1_findings(*out);
  return result;
}

}  // namespace quellard::k1
