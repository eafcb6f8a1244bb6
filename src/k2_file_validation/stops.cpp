// stops.txt: each row's id, code, type, name, description, coordinates, time zone, accessibility, platform code,
// spoken name and URL; missing codes and zones are held back and reported per stop or once for the feed.
#include <array>
#include <cmath>

#include "core/notice_cap.hpp"
#include "core/json_value.hpp"
#include "core/text.hpp"
#include "k2_file_validation/common/cells.hpp"
#include "k2_file_validation/common/code_tables.hpp"
#include "k2_file_validation/common/format_checks.hpp"
#include "k2_file_validation/common/folded_findings.hpp"
#include "k2_file_validation/common/k2_notice.hpp"
#include "k2_file_validation/common/row_scope.hpp"
#include "k2_file_validation/common/text_case.hpp"
#include "k2_file_validation/validators.hpp"
#include "i18n/turkish_messages.hpp"

namespace quellard::k2 {

namespace {

constexpr std::array<std::string_view, 12> kRedundantPlatformWords = {
    "voie", "quai", "spor", "track", "gleis", "peron", "anden", "perron", "andén", "binario", "platform", "plataforma"};

// Whether a word of the lower-cased platform code only restates that it is a platform.
bool has_redundant_platform_word(std::string_view platform_code) {
  const std::string lower = common::lower_case_full(platform_code);
  std::size_t pos = 0;
  std::size_t word_start = 0;
  auto is_redundant = [&](std::size_t end) {
    if (end == word_start) return false;
    const std::string_view word(lower.data() + word_start, end - word_start);
    for (std::string_view w : kRedundantPlatformWords)
      if (w == word) return true;
    return false;
  };
  while (pos < lower.size()) {
    const std::size_t at = pos;
    if (!common::is_alphanumeric(decode_utf8_lossy(lower, pos))) {
      if (is_redundant(at)) return true;
      word_start = pos;
    }
  }
  return is_redundant(lower.size());
}

// Past this many held-back notices of a kind only the feed-level one can be reported, so the rest are counted.
constexpr std::size_t kMostKeptPerStop = 50;

// The held-back notices of one kind: built while they may still stand per stop, then only counted.
struct PendingFindings {
  std::vector<Notice> built;
  std::size_t count = 0;
};

// The columns a row reads, found once for the file.
struct StopsColumns {
  explicit StopsColumns(const TableRef& t)
      : stop_id(t, "stop_id"), stop_code(t, "stop_code"), stop_name(t, "stop_name"), stop_desc(t, "stop_desc"),
        stop_lat(t, "stop_lat"), stop_lon(t, "stop_lon"), location_type(t, "location_type"),
        stop_timezone(t, "stop_timezone"), wheelchair_boarding(t, "wheelchair_boarding"), stop_access(t, "stop_access"),
        level_id(t, "level_id"), tts_stop_name(t, "tts_stop_name"), platform_code(t, "platform_code"),
        zone_id(t, "zone_id"), stop_url(t, "stop_url") {}
  common::TableColumn stop_id, stop_code, stop_name, stop_desc, stop_lat, stop_lon, location_type, stop_timezone,
      wheelchair_boarding, stop_access, level_id, tts_stop_name, platform_code, zone_id, stop_url;
};

// The trimmed cell when it is not empty; none otherwise.
std::optional<std::string> trimmed_if_filled(const common::TableColumn& column, std::size_t row) {
  const auto cell = column.get(row);
  if (!cell) return std::nullopt;
  const std::string_view trimmed = trim_white_space(*cell);
  return trimmed.empty() ? std::nullopt : std::optional<std::string>(trimmed);
}

common::FieldParse<double> parse_finite_float_field(const common::TableColumn& column, std::string_view name,
                                                    std::size_t row) {
  const auto cell = common::filled_cell(column, row);
  if (!cell) return common::FieldParse<double>::none();
  return common::parse_finite_float_text(name, *cell);
}

struct StopsState {
  explicit StopsState(const TableRef& table)
      : columns(table), findings(common::kK2Findings, out.notices, table->name) {}
  StopsColumns columns;
  ValidatedFile<StopRecord> out;
  NoticeSink findings;
  TextMap<std::string> seen_stop_codes;
  bool any_stop_code = false;
  PendingFindings pending_stop_codes;
  PendingFindings pending_zone_ids;
  common::RecordFolding invalid_latitudes;
  common::RecordFolding invalid_longitudes;
  common::RecordFolding invalid_stop_urls;
};

// A coordinate or URL finding past the cap is kept as a record of its stop when the cell is not padded: the
// aggregate reads only its stop id, by which it attributes it and which it may show. Those of one stop id are
// counted on one record. `derived` tells, without the texts, whether a padded cell alone made the finding: the
// sink would read it off the message and observed value it builds.
void fold_or_add(StopsState& state, const common::RowScope& at, common::RecordFolding& folding, std::string_view cell,
                 const common::RowFinding& raised, bool derived) {
  NoticeSink& findings = state.findings;
  const Finding finding = at.finding(raised);
  const std::string_view stop_id = at.entity_id().value_or(std::string_view());
  if (folding.keep_or_fold_padded(
          state.out.notices, stop_id, cell, [&] { return findings.record(finding); },
          [&] { return findings.add(finding); }, derived, false, [&] { return findings.admit(finding); })) {
    findings.take_number();
  }
}

// A held-back notice counts for one stop; the feed-level decision may replace it.
void hold(StopsState& state, PendingFindings& into, const common::RowScope& at, const common::RowFinding& raised) {
  if (++into.count > kMostKeptPerStop) {
    state.findings.take_number();
    return;
  }
  Notice n = state.findings.make(at.finding(raised));
  n.set_detail("affected_stops", "1");
  n.set_detail("example_stops", std::string(at.entity_id().value_or(std::string_view())));
  into.built.push_back(std::move(n));
}

// The stop's position: a coordinate that is no number, out of range or missing where the stop needs one.
void check_stop_position(StopsState& state, const common::RowScope& at, const common::RowMap& row, std::size_t index,
                         StopRecord& r, bool relaxed) {
  using namespace common;
  const StopsColumns& c = state.columns;
  FieldParse<double> lat = parse_finite_float_field(c.stop_lat, "stop_lat", index);
  if (lat.is_error()) {
    fold_or_add(state, at, state.invalid_latitudes, c.stop_lat.get(index).value_or(std::string_view()),
                {.rule = "STP_004",
                 .field = "stop_lat",
                 .observed = [&] { return trimmed_cell(row, "stop_lat"); },
                 .expected = "[-90, 90]",
                 .message = [&] { return lat.message("STP_004"); }},
                is_valid_typed_value(row, "stop_lat", get_field_trimmed(row, "stop_lat")));
  } else if (lat.has_value() && std::abs(lat.value()) > 90.0) {
    const std::string shown = json::format_plain(lat.value());
    at.add({.rule = "STP_003.lat", .field = "stop_lat", .observed = shown, .expected = std::string("[-90, 90]")});
  } else if (!lat.has_value() && !relaxed) {
    at.add({.rule = "STP_006", .field = "stop_lat", .observed = std::string(), .expected = std::string("[-90, 90]")});
  }
  r.stop_lat = lat.get();

  FieldParse<double> lon = parse_finite_float_field(c.stop_lon, "stop_lon", index);
  const std::string_view lon_cell = c.stop_lon.get(index).value_or(std::string_view());
  if (lon.is_error()) {
    fold_or_add(state, at, state.invalid_longitudes, lon_cell,
                {.rule = "STP_005",
                 .field = "stop_lon",
                 .observed = [&] { return trimmed_cell(row, "stop_lon"); },
                 .expected = "[-180, 180]",
                 .message = [&] { return lon.message("STP_005"); }},
                is_valid_typed_value(row, "stop_lon", get_field_trimmed(row, "stop_lon")));
  } else if (lon.has_value() && std::abs(lon.value()) > 180.0) {
    const std::string shown = json::format_plain(lon.value());
    fold_or_add(state, at, state.invalid_longitudes, lon_cell,
                {.rule = "STP_005.range", .field = "stop_lon", .observed = shown, .expected = "[-180, 180]"},
                quotes_padded_valid_cell(row, "stop_lon", shown));
  } else if (!lon.has_value() && !relaxed) {
    at.add({.rule = "STP_007", .field = "stop_lon", .observed = std::string(), .expected = std::string("[-180, 180]")});
  }
  r.stop_lon = lon.get();
}

// A code of 0 to `most` in `column`, or a finding of `rule`: the cell as no number, or the number out of range.
std::optional<std::uint32_t> read_stop_enum(const common::RowScope& at, const common::RowMap& row,
                                            const common::TableColumn& column, std::string_view name, std::size_t index,
                                            std::string_view rule, std::uint32_t most, std::string_view expected) {
  using namespace common;
  FieldParse<std::uint32_t> code = parse_u32_field(column, name, index);
  if (code.is_error()) {
    at.add({.rule = rule,
            .field = name,
            .observed = [&] { return trimmed_cell(row, name); },
            .expected = expected,
            .message = [&] { return code.message(rule); }});
  } else if (code.has_value() && code.value() > most) {
    at.add({.rule = rule, .field = name, .observed = std::to_string(code.value()), .expected = expected});
  }
  return code.get();
}

void check_stop_row(const TableRef& table, std::size_t index, StopsState& state) {
  using namespace common;
  RowMap row = build_row_map(table, index);
  const std::uint64_t line = table->line_of(index);
  const StopsColumns& c = state.columns;
  StopRecord r;

  r.stop_id = raw_cell(c.stop_id, index);
  const RowScope at(state.findings, EntityType::Stop,
                    r.stop_id.empty() ? std::nullopt : std::optional<std::string_view>(r.stop_id), row, line);

  if (c.stop_id.get(index) && trim_white_space(r.stop_id).empty()) {
    at.naming(std::nullopt).add({.rule = "STP_002", .field = "stop_id", .observed = std::string()});
  }

  r.stop_code = trimmed_if_filled(c.stop_code, index);
  if (r.stop_code) {
    state.any_stop_code = true;
    auto [first, inserted] = state.seen_stop_codes.try_emplace(*r.stop_code, r.stop_id);
    if (!inserted) {
      at.add({.rule = "STP_039",
              .field = "stop_code",
              .observed = *r.stop_code,
              .expected = std::string("unique within the feed"),
              .args = {{"first_stop", first->second}}});
    }
    if (const std::size_t length = code_point_count(*r.stop_code); length > 50) {
      at.add({.rule = "STP_028",
              .field = "stop_code",
              .observed = std::to_string(length),
              .expected = std::string("≤50")});
    }
  }

  r.location_type = read_stop_enum(at, row, c.location_type, "location_type", index, "STP_008", 4, "0-4");
  // Entrances, generic nodes and boarding areas (and out-of-range types) need no name or position of their own.
  const bool relaxed = r.location_type && *r.location_type >= 3;
  const bool code_bearing = !r.location_type || *r.location_type <= 1;
  const bool zone_bearing = !r.location_type || *r.location_type == 0;

  if (code_bearing && !r.stop_code) {
    hold(state, state.pending_stop_codes, at, {.rule = "STP_022", .field = "stop_code", .observed = std::string()});
  }

  r.stop_name = trimmed_if_filled(c.stop_name, index);
  if (!r.stop_name && !relaxed) {
    at.add({.rule = "STP_003.name", .field = "stop_name", .observed = std::string()});
  } else if (r.stop_name && code_point_count(*r.stop_name) > 100) {
    at.add({.rule = "STP_019",
            .field = "stop_name",
            .observed = std::to_string(code_point_count(*r.stop_name)),
            .expected = std::string("≤100")});
  }

  if (auto desc = trimmed_if_filled(c.stop_desc, index);
      desc && r.stop_name && equal_lower_case_by_character(*desc, *r.stop_name)) {
    at.add({.rule = "STP_031", .field = "stop_desc", .observed = *desc, .args = {{"stop_name", *r.stop_name}}});
  }

  check_stop_position(state, at, row, index, r, relaxed);

  r.stop_timezone = trimmed_if_filled(c.stop_timezone, index);
  if (r.stop_timezone && !lookup_iana_timezone(*r.stop_timezone)) {
    at.add({.rule = "STP_014", .field = "stop_timezone", .observed = *r.stop_timezone});
  }

  r.wheelchair_boarding = read_stop_enum(at, row, c.wheelchair_boarding, "wheelchair_boarding", index, "STP_013", 2,
                                         "0, 1 or 2");
  r.stop_access = read_stop_enum(at, row, c.stop_access, "stop_access", index, "STP_024", 2, "0–2");

  r.level_id = raw_if_filled(c.level_id, index);
  r.tts_stop_name = trimmed_if_filled(c.tts_stop_name, index);

  if (auto platform = trimmed_if_filled(c.platform_code, index); platform && has_redundant_platform_word(*platform)) {
    at.add({.rule = "STP_044", .field = "platform_code", .observed = *platform});
  }

  if (r.tts_stop_name && r.tts_stop_name->find_first_of("<>") != std::string::npos) {
    at.add({.rule = "STP_023", .field = "tts_stop_name", .observed = *r.tts_stop_name});
  }

  if (zone_bearing && !filled_cell(c.zone_id, index)) {
    hold(state, state.pending_zone_ids, at, {.rule = "STP_033", .field = "zone_id"});
  }

  r.stop_url = trimmed_if_filled(c.stop_url, index);
  if (r.stop_url && !is_valid_http_url(*r.stop_url)) {
    fold_or_add(state, at, state.invalid_stop_urls, c.stop_url.get(index).value_or(std::string_view()),
                {.rule = "STP_042.row", .field = "stop_url", .observed = [&] { return *r.stop_url; }},
                quotes_padded_valid_cell(row, "stop_url", *r.stop_url));
  }

  r.row = std::move(row);
  r.line = line;
  state.out.records.push_back(std::move(r));
}

// The held-back notices of one kind as they stand, or one feed-level notice counting them with five examples.
void finish_pending(PendingFindings& pending, bool keep_per_stop, std::string_view rule, std::string_view field,
                    MessageText message, NoticeSink& findings) {
  if (keep_per_stop) {
    if (pending.built.size() != pending.count) throw InvariantError("held-back stop notices past their bound");
    for (Notice& n : pending.built) findings.list().push_back(std::move(n));
    return;
  }
  const std::string count = std::to_string(pending.count);
  std::string examples;
  std::size_t shown = 0;
  for (const Notice& n : pending.built) {
    if (shown == 5) break;
    if (!n.entity_id) continue;
    if (shown++ > 0) examples += ", ";
    examples += *n.entity_id;
  }
  Notice* n = findings.add({.rule = rule,
                            .entity_type = EntityType::Feed,
                            .field = field,
                            .observed = count,
                            .message = std::move(message)});
  if (!n) return;
  n->set_detail("affected_stops", count);
  if (shown > 0) n->set_detail("example_stops", examples);
}

void finish_stops_findings(PendingFindings& pending_stop_code_notices, PendingFindings& pending_zone_id_notices,
                           bool any_stop_code, std::size_t record_count, NoticeSink& findings) {
  const std::size_t n = pending_stop_code_notices.count;
  const std::string codes = std::to_string(n);
  finish_pending(pending_stop_code_notices, n < 2 || (n < 51 && any_stop_code), "STP_022", "stop_code",
                 i18n::tr_message(any_stop_code ? "STP_022.partial" : "STP_022.none", {{"observed_value", codes}}),
                 findings);

  const std::size_t m = pending_zone_id_notices.count;
  finish_pending(pending_zone_id_notices, m <= 50, "STP_033", "zone_id",
                 i18n::tr_message("STP_033.feed", {{"observed_value", std::to_string(m)}}), findings);

  if (record_count == 0) {
    findings.add({.rule = "STP_018", .entity_type = EntityType::Stop, .message = i18n::tr_message("STP_018", {})});
  }
}

}  // namespace

ValidatedFile<StopRecord> validate_stops(const TableRef& table) {
  StopsState state(table);
  state.out.records.reserve(table->rows.size());
  for (std::size_t i = 0; i < table->rows.size(); ++i) check_stop_row(table, i, state);
  finish_stops_findings(state.pending_stop_codes, state.pending_zone_ids, state.any_stop_code, state.out.records.size(),
                        state.findings);
  return std::move(state.out);
}

}  // namespace quellard::k2
