// trips.txt, streamed from the archive: row checks, the trip records with their interned texts, and the
// file-level findings on bikes_allowed and on an empty file.
#include <algorithm>
#include <cmath>
#include <optional>

#include <fmt/format.h>

#include "core/entity_place.hpp"
#include "core/notice_cap.hpp"
#include "core/text.hpp"
#include "i18n/turkish_values.hpp"
#include "k2_file_validation/common/folded_findings.hpp"
#include "k2_file_validation/common/k2_notice.hpp"
#include "k2_file_validation/common/row_scope.hpp"
#include "k2_file_validation/common/plain_records.hpp"
#include "k2_file_validation/common/streamed_reader.hpp"
#include "k2_file_validation/common/typed_parsers.hpp"
#include "k2_file_validation/validators.hpp"

namespace quellard::k2 {

namespace {

// Only looked up: the faster hash.
using InternMap = boost::unordered_flat_map<CompactString, std::uint32_t, TextHasher, common::TextEqual>;

struct TripColumns {
  Position trip_id, route_id, service_id, shape_id, trip_headsign, trip_short_name, direction_id, block_id,
      wheelchair_accessible, bikes_allowed, cars_allowed, safe_duration_factor, safe_duration_offset, jp_office_id,
      jp_pattern_id, jp_trip_desc;
};

TripColumns find_trip_columns(const ColumnNames& h) {
  static constexpr std::string_view kNames[] = {"trip_id",
                                                "route_id",
                                                "service_id",
                                                "shape_id",
                                                "trip_headsign",
                                                "trip_short_name",
                                                "direction_id",
                                                "block_id",
                                                "wheelchair_accessible",
                                                "bikes_allowed",
                                                "cars_allowed",
                                                "safe_duration_factor",
                                                "safe_duration_offset",
                                                "jp_office_id",
                                                "jp_pattern_id",
                                                "jp_trip_desc"};
  const std::vector<Position> at = find_columns(h, kNames);
  return {at[0], at[1], at[2],  at[3],  at[4],  at[5],  at[6],  at[7],
          at[8], at[9], at[10], at[11], at[12], at[13], at[14], at[15]};
}

// Records without a readable bikes_allowed, for TRP_021.
struct BikesAllowedTally {
  std::uint64_t missing = 0;
  std::uint64_t specified = 0;  // 64-bit like every row count
  std::optional<std::uint64_t> first_missing_line;
  std::vector<CompactString> examples;
};

struct TripRowContext {
  // A TRP_005 finding past the cap is kept as a record: the aggregate reads only its trip id and line. Those of
  // one trip id are attributed alike and show one example, so they are counted on one record.
  explicit TripRowContext(const k1::ParsedTable& t) : table(t), findings(common::kK2Findings, notices, t.name) {
    findings.fold("TRP_005", direction_folding);
    k1::fold_field_counts(findings);
  }
  const k1::ParsedTable& table;
  std::vector<Notice> notices;
  NoticeSink findings;
  common::EntityFolding direction_folding;  // TRP_005 past the cap
  k1::WhitespaceTracker whitespace;
  TripColumns columns;
  TripLookup lookup;
  InternMap route_map, service_map, shape_map, headsign_map, short_name_map, block_map, office_map, pattern_map;
  BikesAllowedTally bikes;
  std::vector<TripRecord> trips;
};

// The index of `text` in `table`, added when new; 0 for the empty text.
std::uint32_t intern_value(std::string_view text, std::vector<CompactString>& table, InternMap& map) {
  if (text.empty()) return 0;
  if (auto it = map.find(text); it != map.end()) return it->second;
  const auto index = static_cast<std::uint32_t>(table.size());
  table.emplace_back(text);
  map.emplace(table.back(), index);
  return index;
}

// The raw cell interned when its trimmed text is not blank; 0 otherwise.
std::uint32_t intern_raw_if_filled(std::string_view raw, std::vector<CompactString>& table, InternMap& map) {
  return trim_white_space(raw).empty() ? 0 : intern_value(raw, table, map);
}

std::size_t scalar_count(std::string_view text) {
  std::size_t n = 0;
  for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// One coded column read as an unsigned number: the value (also when above `limit`), absent when blank or
// unreadable. An unreadable value gets the message form `unreadable_form`, a value of `limit` or more the form
// `range_form`, each with the value as observed.
struct CodedField {
  std::string_view field;
  std::string_view expected;
  std::string_view unreadable_form;
  std::string_view range_form;
  std::uint32_t limit;
};

constexpr CodedField kDirection{"direction_id", "0 or 1", "TRP_005.not_number", "TRP_005.range", 2};
constexpr CodedField kWheelchair{"wheelchair_accessible", "0, 1 or 2", "TRP_006.not_number", "TRP_006", 3};
constexpr CodedField kBikes{"bikes_allowed", "0, 1 or 2", "TRP_007.not_number", "TRP_007", 3};
constexpr CodedField kCars{"cars_allowed", "0, 1 or 2", "TRP_032.not_number", "TRP_032", 3};

// `at` names the trip when it has an id.
OptU32 check_coded(const common::RowScope& at, const CodedField& f, std::string_view trimmed) {
  if (trimmed.empty()) return std::nullopt;
  const auto value = common::read_u32(trimmed);
  if (value && *value < f.limit) return value;
  // The cell as it is when it does not read, else its value.
  at.add({.rule = value ? f.range_form : f.unreadable_form,
          .field = f.field,
          .observed = [&] { return value ? std::to_string(*value) : std::string(trimmed); },
          .expected = std::string(f.expected)});
  return value;
}

// TRP_034 for a non-blank value that is no finite number. Nothing later reads the value: the record keeps none.
// `at` names the trip as written, blank or not.
void check_safe_duration(const common::RowScope& at, std::string_view trimmed, std::string_view field_name) {
  if (trimmed.empty() || common::read_finite_decimal(trimmed)) return;
  at.add({.rule = "TRP_034",
          .field = field_name,
          .observed = [&] { return std::string(trimmed); },
          .expected = std::string(i18n::turkish::kDecimalNumber)});
}

// `read_characters` raises what only a record the reader took can hold: repaired bytes, a TAB or a line break.
template <class ReadCharacters>
void check_trip_row(TripRowContext& ctx, std::span<const std::string_view> fields, std::uint64_t line,
                    ReadCharacters&& read_characters) {
  const auto& header = ctx.table.headers;
  const TripColumns& c = ctx.columns;
  add_field_count(ctx.findings, line, fields.size(), header.size());
  if (k1::row_repeats_header(fields, header)) {
    add_repeated_header(ctx.findings, line);
    return;
  }
  read_characters();
  k1::record_row_whitespace(ctx.whitespace, line, fields, header);

  TripRecord r;
  r.line = line;
  r.trip_id = cell(fields, c.trip_id);
  // The row's own findings name no trip; the trip's name it when it has an id.
  const common::RowScope row_at(ctx.findings, EntityType::Trip, std::nullopt, line);
  const common::RowScope at = row_at.naming(r.trip_id.empty() ? std::nullopt
                                                              : std::optional<std::string_view>(r.trip_id));
  if (r.trip_id.empty() && c.trip_id) {
    row_at.add({.rule = "TRP_001.empty", .field = "trip_id", .observed = std::string()});
  }

  r.route_index = intern_value(cell(fields, c.route_id), ctx.lookup.route_ids, ctx.route_map);
  r.service_index = intern_value(cell(fields, c.service_id), ctx.lookup.service_ids, ctx.service_map);
  if (r.route_index == 0 && c.route_id) {
    row_at.add({.rule = "TRP_031", .field = "route_id", .observed = std::string()});
  }
  if (r.service_index == 0 && c.service_id) {
    row_at.add({.rule = "TRP_035",
                .field = "service_id",
                .observed = std::string(),
                .expected = i18n::turkish::kFilledInParentheses});
  }

  r.shape_index = intern_raw_if_filled(cell(fields, c.shape_id), ctx.lookup.shape_ids, ctx.shape_map);

  const std::string_view headsign = trim_white_space(cell(fields, c.trip_headsign));
  const std::string_view short_name = trim_white_space(cell(fields, c.trip_short_name));
  if (const std::size_t chars = scalar_count(short_name); chars > 20) {
    at.add({.rule = "TRP_014",
            .field = "trip_short_name",
            .observed = [&] { return std::to_string(chars); },
            .expected = "≤20"});
  }
  r.headsign_index = intern_value(headsign, ctx.lookup.trip_headsigns, ctx.headsign_map);
  r.short_name_index = intern_value(short_name, ctx.lookup.trip_short_names, ctx.short_name_map);

  r.block_index = intern_raw_if_filled(cell(fields, c.block_id), ctx.lookup.block_ids, ctx.block_map);
  r.jp_office_index = intern_raw_if_filled(cell(fields, c.jp_office_id), ctx.lookup.jp_office_ids, ctx.office_map);
  r.jp_pattern_index = intern_raw_if_filled(cell(fields, c.jp_pattern_id), ctx.lookup.jp_pattern_ids, ctx.pattern_map);

  if (const std::string_view desc = cell(fields, c.jp_trip_desc); !desc.empty()) {
    ctx.lookup.jp_trip_desc_by_trip.insert_or_assign(r.trip_id, CompactString(desc));
  }

  r.direction_id = check_coded(at, kDirection, trim_white_space(cell(fields, c.direction_id)));
  r.wheelchair_accessible = check_coded(at, kWheelchair, trim_white_space(cell(fields, c.wheelchair_accessible)));

  const std::string_view bikes = trim_white_space(cell(fields, c.bikes_allowed));
  if (bikes.empty()) {
    BikesAllowedTally& t = ctx.bikes;
    ++t.missing;
    if (!t.first_missing_line) t.first_missing_line = line;
    if (t.examples.size() < 5 && !r.trip_id.empty()) t.examples.push_back(r.trip_id);
  } else {
    r.bikes_allowed = check_coded(at, kBikes, bikes);
    if (r.bikes_allowed) ++ctx.bikes.specified;
  }
  r.cars_allowed = check_coded(at, kCars, trim_white_space(cell(fields, c.cars_allowed)));

  const common::RowScope trip_as_written = row_at.naming(std::string_view(r.trip_id));
  check_safe_duration(trip_as_written, trim_white_space(cell(fields, c.safe_duration_factor)), "safe_duration_factor");
  check_safe_duration(trip_as_written, trim_white_space(cell(fields, c.safe_duration_offset)), "safe_duration_offset");
  ctx.trips.push_back(std::move(r));
}

void add_bikes_allowed_summary(TripRowContext& ctx) {
  const BikesAllowedTally& t = ctx.bikes;
  if (t.missing == 0) return;
  const std::uint64_t total = t.missing + t.specified;
  std::string observed = fmt::format("{}/{}", t.missing, total);
  const std::string missing = std::to_string(t.missing);
  if (t.specified == 0) {
    raise_at(ctx.findings, {.type = EntityType::Trip},
             {.rule = "TRP_021.none",
              .field = "bikes_allowed",
              .observed = std::move(observed),
              .expected = std::string("0"),
              .args = {{"trips", missing}}});
    return;
  }
  // nearbyint rounds halves to even in the default rounding mode.
  const double percent = std::nearbyint(static_cast<double>(t.missing) / static_cast<double>(total) * 100.0);
  std::string examples;
  if (!t.examples.empty()) {
    examples = fmt::format("{}", fmt::join(t.examples, ", "));
    if (t.missing > t.examples.size()) examples += ", …";
  }
  const std::string trips = std::to_string(total);
  const std::string shown_percent = fmt::format("{:.0f}", percent);
  raise_at(ctx.findings, {.type = EntityType::Trip, .line = t.first_missing_line},
           {.rule = examples.empty() ? "TRP_021" : "TRP_021.examples",
            .field = "bikes_allowed",
            .observed = std::move(observed),
            .expected = std::string("0"),
            .args = {{"trips", trips}, {"missing", missing}, {"percent", shown_percent}, {"examples", examples}}});
}

}  // namespace

TripsResult validate_trips(const k1::ParsedTable& table, std::string_view feed, std::uint64_t* byte_budget) {
  TripRowContext ctx(table);
  ctx.columns = find_trip_columns(table.headers);
  ctx.lookup.has_trip_headsign = ctx.columns.trip_headsign.has_value();
  ctx.lookup.has_trip_short_name = ctx.columns.trip_short_name.has_value();
  ctx.lookup.has_jp_trip_desc = ctx.columns.jp_trip_desc.has_value();

  StreamedFileState state;
  auto opened = open_streamed_entry(table, feed);
  if (auto* failure = std::get_if<OpenFailure>(&opened)) {
    add_reopen_failure(ctx.findings, *failure);
  } else {
    read_entry_rows(
        *std::get<std::unique_ptr<StreamedEntry>>(opened), table.headers.size(), byte_budget, 16, ctx.findings, state,
        [&](std::span<const std::string_view> fields, std::uint64_t line, auto&& read_characters) {
          check_trip_row(ctx, fields, line, read_characters);
        },
        // Sized once: grown a record at a time, the list was held twice over while it moved, beside stop_times.txt's
        // parse, and then copied again to shed its spare half.
        [&](std::string_view text) { ctx.trips.reserve(lines_with_content(text)); });
  }
  if (auto record = unended_record(state)) {
    ctx.findings.budget().withdraw();  // what was found before is thrown away
    return unreadable_file_result<TripsResult>(table.name, *record);
  }

  k1::add_whitespace_summary(ctx.findings, table.name, ctx.whitespace);
  add_bikes_allowed_summary(ctx);
  add_read_end(ctx.findings, state);
  k1::add_unescaped_quotes(ctx.findings, table.name, state.quotes);
  if (ctx.trips.empty()) {
    // Not raised at a place: the rule keys no column, so the finding has no scope key.
    ctx.findings.add({.rule = "ARC_035",
                      .entity_type = EntityType::File,
                      .entity_id = table.name,
                      .observed = table.name,
                      .form = "ARC_035"});
  }
  release_spare_capacity(ctx.trips);
  return TripsResult{std::move(ctx.trips), std::move(ctx.lookup), std::move(ctx.notices)};
}

}  // namespace quellard::k2
