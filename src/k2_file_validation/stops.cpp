// stops.txt: each row's id, code, type, name, description, coordinates, time zone, accessibility, platform code,
// spoken name and URL; missing codes and zones are held back and reported per stop or once for the feed.
#include <array>
#include <cmath>

#include "core/entity_place.hpp"
#include "core/json_value.hpp"
#include "core/notice_cap.hpp"
#include "core/text.hpp"
#include "k2_file_validation/common/cells.hpp"
#include "k2_file_validation/common/code_tables.hpp"
#include "k2_file_validation/common/format_checks.hpp"
#include "k2_file_validation/common/folded_findings.hpp"
#include "k2_file_validation/common/k2_notice.hpp"
#include "k2_file_validation/common/network_checks.hpp"
#include "k2_file_validation/common/row_scope.hpp"
#include "k2_file_validation/common/text_case.hpp"
#include "k2_file_validation/common/typed_columns.hpp"
#include "k2_file_validation/validators.hpp"

namespace quellard::k2 {

namespace {

// The most characters a stop's name and its code may have.
constexpr std::size_t kStopNameMostCharacters = 100;
constexpr std::size_t kStopCodeMostCharacters = 50;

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

// A coordinate or URL finding past the cap is kept as a record of its stop when the cell is not padded: the
// aggregate reads only its stop id, by which it attributes it and which it may show. Those of one stop id are
// counted on one record. A padded cell's finding is built only to stand first among the records of its whitespace
// flags: whether padding alone made it is known from its cell (a padded valid value) without its texts, so a flood
// of padded cells formats nothing.
class StopRecordFolding final : public FoldingPolicy {
 public:
  bool fold(FoldSite& site, const Finding& finding) override {
    std::vector<Notice>& list = site.list();
    const std::string_view cell = finding.row->cell(*finding.field).value_or(std::string_view());
    holder_ = nullptr;
    if (trim_white_space(cell).size() == cell.size()) {
      return folding_.keep(list, finding.entity_id.view(), [&] { return site.record(); });
    }
    derived_ = common::is_padded_valid_cell(*finding.field, cell);
    holder_ = &padded_holders_[derived_ ? 1 : 0];
    if (*holder_ == kNone) return false;
    site.keep_on(list[*holder_], derived_, false);
    return true;
  }
  void built(std::vector<Notice>& list, const Finding&) override {
    if (holder_) {
      const Notice& n = list.back();
      if (n.whitespace_derived != derived_ || n.whitespace_candidate) {
        throw InvariantError("a padded cell's finding has other whitespace flags than its record would");
      }
      *holder_ = list.size() - 1;
    }
    folding_.built(list);
  }

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  common::RecordFolding folding_;
  std::size_t padded_holders_[2] = {kNone, kNone};  // by whether padding alone made the finding
  std::size_t* holder_ = nullptr;                   // of the padded finding just offered
  bool derived_ = false;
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

common::FieldParse<double> parse_finite_float_field(const common::TableColumn& column, std::string_view name,
                                                    std::size_t row) {
  const auto cell = common::filled_cell(column, row);
  if (!cell) return common::FieldParse<double>::none();
  return common::parse_finite_float_text(name, *cell);
}

struct StopsState {
  explicit StopsState(const TableRef& table) : columns(table), findings(common::kK2Findings, out.notices, table->name) {
    findings.fold("STP_022", stop_codes_missing);
    findings.fold("STP_033", zone_ids_missing);
    findings.fold("STP_004", invalid_latitudes);
    findings.fold("STP_005", invalid_longitudes);
    findings.fold("STP_042", invalid_stop_urls);
  }
  StopsColumns columns;
  ValidatedFile<StopRecord> out;
  NoticeSink findings;
  TextMap<std::string> seen_stop_codes;
  bool any_stop_code = false;
  // Held back until the count of each decides between them and one feed-level finding.
  HeldFindings stop_codes_missing{kMostKeptPerStop};
  HeldFindings zone_ids_missing{kMostKeptPerStop};
  StopRecordFolding invalid_latitudes;
  StopRecordFolding invalid_longitudes;
  StopRecordFolding invalid_stop_urls;
};

// A held-back finding counts for one stop.
void held_for_stop(Notice* held, const common::RowScope& at) {
  if (!held) return;
  held->set_detail("affected_stops", "1");
  held->set_detail("example_stops", std::string(at.entity_id().value_or(std::string_view())));
}

// The stop's position: a coordinate that is no number, out of range or missing where the stop needs one.
void check_stop_position(StopsState& state, const common::RowScope& at, const common::RowMap& row, std::size_t index,
                         StopRecord& r, bool relaxed) {
  using namespace common;
  const StopsColumns& c = state.columns;
  FieldParse<double> lat = parse_finite_float_field(c.stop_lat, "stop_lat", index);
  if (lat.is_error()) {
    add_unreadable(at, row, "STP_004", "stop_lat", lat, "[-90, 90]");
  } else if (lat.has_value() && std::abs(lat.value()) > 90.0) {
    const std::string shown = json::format_plain(lat.value());
    at.add({.rule = "STP_003.lat", .field = "stop_lat", .observed = shown, .expected = std::string("[-90, 90]")});
  } else if (!lat.has_value() && !relaxed) {
    at.add({.rule = "STP_006", .field = "stop_lat", .observed = std::string(), .expected = std::string("[-90, 90]")});
  }
  r.stop_lat = lat.get();

  FieldParse<double> lon = parse_finite_float_field(c.stop_lon, "stop_lon", index);
  if (lon.is_error()) {
    add_unreadable(at, row, "STP_005", "stop_lon", lon, "[-180, 180]");
  } else if (lon.has_value() && std::abs(lon.value()) > 180.0) {
    const std::string shown = json::format_plain(lon.value());
    at.add({.rule = "STP_005.range", .field = "stop_lon", .observed = shown, .expected = "[-180, 180]"});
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
    const ParseFailure& failure = code.failure();
    at.add({.rule = failure.form(rule),
            .field = name,
            .observed = [&] { return trimmed_cell(row, name); },
            .expected = expected,
            .args = {{"column", failure.column}, {"value", failure.cell}}});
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
    if (const std::size_t length = code_point_count(*r.stop_code); length > kStopCodeMostCharacters) {
      at.add({.rule = "STP_028",
              .field = "stop_code",
              .observed = std::to_string(length),
              .expected = "≤" + std::to_string(kStopCodeMostCharacters),
              .args = {{"most", std::to_string(kStopCodeMostCharacters)}}});
    }
  }

  r.location_type = read_stop_enum(at, row, c.location_type, "location_type", index, "STP_008", 4, "0-4");
  // Entrances, generic nodes and boarding areas (and out-of-range types) need no name or position of their own.
  const bool relaxed = r.location_type && *r.location_type >= 3;
  const bool code_bearing = !r.location_type || *r.location_type <= 1;
  const bool zone_bearing = !r.location_type || *r.location_type == 0;

  if (code_bearing && !r.stop_code) {
    held_for_stop(at.add({.rule = "STP_022", .field = "stop_code", .observed = std::string()}), at);
  }

  r.stop_name = trimmed_if_filled(c.stop_name, index);
  if (!r.stop_name && !relaxed) {
    at.add({.rule = "STP_003.name", .field = "stop_name", .observed = std::string()});
  } else if (r.stop_name && code_point_count(*r.stop_name) > kStopNameMostCharacters) {
    at.add({.rule = "STP_019",
            .field = "stop_name",
            .observed = std::to_string(code_point_count(*r.stop_name)),
            .expected = "≤" + std::to_string(kStopNameMostCharacters),
            .args = {{"most", std::to_string(kStopNameMostCharacters)}}});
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
    held_for_stop(at.add({.rule = "STP_033", .field = "zone_id"}), at);
  }

  r.stop_url = trimmed_if_filled(c.stop_url, index);
  if (r.stop_url && !is_valid_http_url(*r.stop_url)) {
    at.add({.rule = "STP_042.row", .field = "stop_url", .observed = [&] { return *r.stop_url; }});
  }

  r.row = std::move(row);
  r.line = line;
  state.out.records.push_back(std::move(r));
}

// The held-back findings of one rule as they stand, or one feed-level finding in `form` (the rule's code, or code "."
// form) counting them with five examples.
void finish_held(HeldFindings& held, bool keep_per_stop, std::string_view form, std::string_view field,
                 NoticeSink& findings) {
  findings.unfold(form.substr(0, form.find('.')));
  if (keep_per_stop) {
    if (held.held().size() != held.count()) throw InvariantError("held-back stop notices past their bound");
    return held.place(findings.list());
  }
  const std::string count = std::to_string(held.count());
  std::string examples;
  std::size_t shown = 0;
  for (const Notice& n : held.held()) {
    if (shown == 5) break;
    if (!n.entity_id) continue;
    if (shown++ > 0) examples += ", ";
    examples += *n.entity_id;
  }
  Notice* n = raise_at(findings, {.type = EntityType::Feed}, {.rule = form, .field = field, .observed = count});
  if (!n) return;
  n->set_detail("affected_stops", count);
  if (shown > 0) n->set_detail("example_stops", examples);
}

void finish_stops_findings(StopsState& state) {
  NoticeSink& findings = state.findings;
  const std::size_t n = state.stop_codes_missing.count();
  const bool any_stop_code = state.any_stop_code;
  finish_held(state.stop_codes_missing, n < 2 || (n < 51 && any_stop_code),
              any_stop_code ? "STP_022.partial" : "STP_022.none", "stop_code", findings);
  finish_held(state.zone_ids_missing, state.zone_ids_missing.count() <= 50, "STP_033.feed", "zone_id", findings);

  if (state.out.records.empty()) raise_at(findings, {.type = EntityType::Stop}, {.rule = "STP_018"});
  // Grown a record at a time, a flood's records could hold twice their room to the end of the aggregation pass.
  for (Notice& notice : findings.list()) {
    if (notice.folded_findings) release_spare_capacity(*notice.folded_findings);
  }
}

}  // namespace

ValidatedFile<StopRecord> validate_stops(const TableRef& table) {
  StopsState state(table);
  state.out.records.reserve(table->rows.size());
  for (std::size_t i = 0; i < table->rows.size(); ++i) check_stop_row(table, i, state);
  finish_stops_findings(state);
  return std::move(state.out);
}

}  // namespace quellard::k2
