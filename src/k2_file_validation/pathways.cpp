// pathways.txt: each row's id, mode, direction, measures, ends, slope, stairs and sign text; the fields that a
// mode calls for and that rows lack are counted and reported once per field for the feed.
#include <array>

#include "core/entity_place.hpp"
#include "core/json_value.hpp"
#include "core/notice_cap.hpp"
#include "core/text.hpp"
#include "i18n/turkish_values.hpp"
#include "k2_file_validation/common/cells.hpp"
#include "k2_file_validation/common/folded_findings.hpp"
#include "k2_file_validation/common/k2_notice.hpp"
#include "k2_file_validation/common/row_scope.hpp"
#include "k2_file_validation/common/network_checks.hpp"
#include "k2_file_validation/validators.hpp"

namespace quellard::k2 {

namespace {

// The longest sign text, in bytes, that riders are expected to read.
constexpr std::size_t kSignpostMostBytes = 255;

constexpr std::array<std::string_view, 7> kModes = {"1", "2", "3", "4", "5", "6", "7"};
constexpr std::array<std::string_view, 2> kDirections = {"0", "1"};

// Pathways of one mode that lack a field the mode calls for: their number and the first few ids.
struct MissingFieldTally {
  std::uint64_t count = 0;
  std::vector<std::string> examples;

  void add(const std::string& pathway_id) {
    ++count;
    if (examples.size() < 5 && !pathway_id.empty()) examples.push_back(pathway_id);
  }
};

// The cell read, trimmed, as an unsigned number: the row's mode drives the mode rules even when padded.
std::optional<std::uint32_t> trimmed_u32(const RowMap& row, std::string_view column) {
  auto cell = common::get_field_trimmed(row, column);
  return cell ? common::read_u32(*cell) : std::nullopt;
}

bool missing(const RowMap& row, std::string_view column) { return !common::get_field_nonempty(row, column); }

// Whether the row holds `column` with nothing but white space in it.
bool blank_cell(const RowMap& row, std::string_view column) {
  auto cell = common::get_field_trimmed(row, column);
  return cell && cell->empty();
}

// The pathway's id, mode and direction; `label` is its id, none when empty.
void check_identity(const common::RowScope& at, NoticeSink& findings, const OptText& label, std::uint64_t line,
                    const RowMap& row, PathwayRecord& r) {
  using namespace common;
  if (row.contains("pathway_id") && trim_white_space(r.pathway_id).empty()) {
    at.naming(std::nullopt).add({.rule = "PTH_020", .field = "pathway_id", .observed = std::string()});
  }
  r.pathway_mode = check_enum_in_set(row, findings, "PTH_004", "pathway_mode", kModes, label, line);
  r.is_bidirectional = check_enum_in_set(row, findings, "PTH_005", "is_bidirectional", kDirections, label, line);
  if (blank_cell(row, "pathway_mode")) {
    at.add({.rule = "PTH_023", .field = "pathway_mode", .observed = std::string()});
  }
  if (blank_cell(row, "is_bidirectional")) {
    at.add({.rule = "PTH_024", .field = "is_bidirectional", .observed = std::string()});
  }
}

// Its length, traversal time and least width.
void check_measures(const common::RowScope& at, const RowMap& row, PathwayRecord& r) {
  using namespace common;
  FieldParse<double> length = parse_finite_float_field(row, "length");
  if (length.is_error()) {
    add_unreadable(at, row, "PTH_006", "length", length);
  }
  if (length.has_value() && length.value() < 0.0) {
    at.add({.rule = "PTH_006",
            .field = "length",
            .observed = [&] { return json::format_plain(length.value()); },
            .expected = ">= 0"});
  }
  r.length = length.get();

  FieldParse<std::uint32_t> traversal = parse_u32_field(row, "traversal_time");
  if (traversal.is_error()) {
    add_unreadable(at, row, "PTH_007", "traversal_time", traversal);
  }
  if (traversal.has_value() && traversal.value() == 0) {
    at.add({.rule = "PTH_007.zero", .field = "traversal_time", .observed = "0", .expected = "> 0"});
  }
  r.traversal_time = traversal.get();

  FieldParse<double> width = parse_finite_float_field(row, "min_width");
  if (width.is_error()) {
    add_unreadable(at, row, "PTH_010", "min_width", width);
  }
  if (width.has_value() && width.value() <= 0.0) {
    at.add({.rule = "PTH_010",
            .field = "min_width",
            .observed = [&] { return json::format_plain(width.value()); },
            .expected = "> 0"});
  }
  r.min_width = width.get();
}

// The stops at its two ends, and an escalator's one way.
void check_ends(const common::RowScope& at, const RowMap& row, PathwayRecord& r, std::optional<std::uint32_t> mode) {
  r.from_stop_id = common::raw_cell(row, "from_stop_id");
  r.to_stop_id = common::raw_cell(row, "to_stop_id");
  if (blank_cell(row, "from_stop_id")) {
    at.add({.rule = "PTH_021", .field = "from_stop_id", .observed = std::string()});
  }
  if (blank_cell(row, "to_stop_id")) {
    at.add({.rule = "PTH_022", .field = "to_stop_id", .observed = std::string()});
  }
  if (!r.from_stop_id.empty() && r.from_stop_id == r.to_stop_id) {
    at.add({.rule = "PTH_011", .field = "from_stop_id|to_stop_id", .observed = r.from_stop_id});
  }
  if (mode == 7u && trimmed_u32(row, "is_bidirectional") == 1u) {
    at.add({.rule = "PTH_016",
            .field = "pathway_mode|is_bidirectional",
            .observed = "pathway_mode=7, is_bidirectional=1",
            .expected = "is_bidirectional=0"});
  }
}

// Its slope, stairs and sign.
void check_slope_stairs_and_sign(const common::RowScope& at, const RowMap& row, PathwayRecord& r,
                                 std::optional<std::uint32_t> mode) {
  using namespace common;
  FieldParse<double> slope = parse_finite_float_field(row, "max_slope");
  if (slope.is_error()) {
    add_unreadable(at, row, "PTH_017", "max_slope", slope);
  }
  if (slope.has_value() && mode != 1u && mode != 3u) {
    at.add({.rule = "PTH_028",
            .field = "max_slope",
            .observed = [&] { return json::format_plain(slope.value()); },
            .expected = "pathway_mode 1 or 3"});
  }
  r.max_slope = slope.get();

  if (auto stairs = get_field_nonempty(row, "stair_count")) {
    constexpr std::string_view kExpected = i18n::turkish::kNonZeroInteger;
    if (!read_i32(*stairs)) {
      at.add({.rule = "PTH_027.not_number",
              .field = "stair_count",
              .observed = [&] { return trimmed_cell(row, "stair_count"); },
              .expected = kExpected,
              .args = {{"value", *stairs}}});
    }
    // A count spoilt only by its padding is read from its trimmed text.
    const std::optional<std::int32_t> count = read_i32(kept_cell_text("stair_count", *stairs));
    if (count && *count == 0) {
      at.add({.rule = "PTH_027", .field = "stair_count", .observed = "0", .expected = kExpected});
    } else if (count) {
      r.stair_count = count;
    }
  }

  if (auto sign = get_field_trimmed(row, "signposted_as"); sign && sign->size() > kSignpostMostBytes) {
    const std::string n = std::to_string(sign->size());
    const std::string most = std::to_string(kSignpostMostBytes);
    at.add({.rule = "PTH_018",
            .field = "signposted_as",
            .observed = [&] { return i18n::turkish::characters(n); },
            .expected = [&] { return i18n::turkish::at_most_characters(most); },
            .args = {{"length", n}, {"most", most}}});
  }
}

// The pathways that lack a field their mode calls for, per field.
struct MissingFields {
  MissingFieldTally max_slope, stair_count, traversal_time, length;

  void note(const RowMap& row, const PathwayRecord& r, std::optional<std::uint32_t> mode) {
    if (mode == 1u && missing(row, "max_slope")) max_slope.add(r.pathway_id);
    if (mode == 2u && !r.stair_count) stair_count.add(r.pathway_id);
    if ((mode == 3u || mode == 4u || mode == 5u) && missing(row, "traversal_time")) traversal_time.add(r.pathway_id);
    if ((mode == 1u || mode == 6u || mode == 7u) && missing(row, "length")) length.add(r.pathway_id);
  }

  // One finding for the feed per field that some pathway lacks.
  void report(NoticeSink& findings) const {
    report(findings, max_slope, "PTH_009", "max_slope");
    report(findings, stair_count, "PTH_008", "stair_count");
    report(findings, traversal_time, "PTH_029", "traversal_time");
    report(findings, length, "PTH_025", "length");
  }

  static void report(NoticeSink& findings, const MissingFieldTally& tally, std::string_view rule,
                     std::string_view field) {
    if (tally.count == 0) return;
    const std::string n = std::to_string(tally.count);
    Notice* notice = raise_at(findings, {.type = EntityType::Feed}, {.rule = rule, .field = field, .observed = n});
    if (!notice) return;
    notice->set_detail("affected_pathways", n);
    if (!tally.examples.empty()) {
      std::string examples;
      for (const std::string& id : tally.examples) {
        if (!examples.empty()) examples += ", ";
        examples += id;
      }
      notice->set_detail("example_pathways", std::move(examples));
    }
  }
};

}  // namespace

ValidatedFile<PathwayRecord> validate_pathways(const TableRef& table) {
  using namespace common;
  ValidatedFile<PathwayRecord> out;
  out.records.reserve(table->rows.size());
  NoticeSink findings(kK2Findings, out.notices, table->name);
  MissingFields missing_fields;
  // PTH_007 is counted per pathway, attributed by its id and shows no example: past the cap one is kept as a
  // record of its pathway, unless its cell is padded, and those of one pathway are counted on one record. Its
  // holder is a finding of the same remedy (a zero time, the one that names what it expects), which the aggregate
  // of a pathway that a record shows first takes from it.
  findings.fold("PTH_007", std::make_unique<EntityFolding>(true, [](const Finding& f) -> std::size_t {
                  return f.expected.given() ? 1 : 0;
                }));

  for_each_data_row(table, [&](RowMap row, std::uint64_t line) {
    PathwayRecord r;
    r.pathway_id = raw_cell(row, "pathway_id");
    const OptText label = r.pathway_id.empty() ? OptText() : OptText(r.pathway_id);
    const RowScope at(findings, EntityType::Pathway, label, row, line);
    const std::optional<std::uint32_t> mode = trimmed_u32(row, "pathway_mode");
    check_identity(at, findings, label, line, row, r);
    check_measures(at, row, r);
    check_ends(at, row, r, mode);
    check_slope_stairs_and_sign(at, row, r, mode);
    missing_fields.note(row, r, mode);
    r.row = std::move(row);
    r.line = line;
    out.records.push_back(std::move(r));
  });
  missing_fields.report(findings);
  return out;
}

}  // namespace quellard::k2
