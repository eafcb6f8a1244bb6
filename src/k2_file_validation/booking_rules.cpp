// booking_rules.txt: each rule's key, its booking type and the prior-notice columns that type requires or forbids,
// the pairing of the notice days and times, and the contact fields. Services and stop_times references are
// judged later.
#include <array>

#include "core/notice_cap.hpp"
#include "core/text.hpp"
#include "i18n/turkish_values.hpp"
#include "k2_file_validation/common/cells.hpp"
#include "k2_file_validation/common/format_checks.hpp"
#include "k2_file_validation/common/k2_notice.hpp"
#include "k2_file_validation/common/row_scope.hpp"
#include "k2_file_validation/validators.hpp"

namespace quellard::k2 {

namespace {

// The prior-notice columns whose filling the booking type governs.
enum Column : std::size_t { DurationMin, DurationMax, LastDay, LastTime, StartDay, StartTime, ServiceId, kColumns };
// The names follow the order of Column, which indexes both this array and the `filled` flags. A
// new enumerator needs its name at the same position: a shifted entry would make findings read and
// name the wrong column, and a missing one at the end would compile as an empty name.
constexpr std::array<std::string_view, kColumns> kColumnNames{"prior_notice_duration_min", "prior_notice_duration_max",
                                                              "prior_notice_last_day",     "prior_notice_last_time",
                                                              "prior_notice_start_day",    "prior_notice_start_time",
                                                              "prior_notice_service_id"};

// 0, 1 or 2 from the trimmed cell; anything else is no booking type.
std::optional<std::uint8_t> read_booking_type(std::string_view trimmed) {
  auto v = common::read_u32(trimmed);
  // The range is checked before narrowing to eight bits; without that, 258 would wrap to 2 and
  // pass as a valid booking type.
  if (!v || *v > 2) return std::nullopt;
  return static_cast<std::uint8_t>(*v);
}

// What the booking type requires of the prior-notice columns, and what it forbids.
void check_booking_type_columns(const common::RowScope& at, const common::RowMap& row, std::uint8_t type,
                                const std::string& type_text, const std::array<bool, kColumns>& filled) {
  using common::trimmed_cell;
  const std::string type_number = std::to_string(type);
  // Gives back a callable instead of text, so the cell is read only if the finding asks for its
  // observed value.
  auto trimmed = [&](Column c) { return [&row, c] { return trimmed_cell(row, kColumnNames[c]); }; };
  // However many of these six columns are filled, type 0 gets one BKR_004, placed on the minimum
  // duration. The service id is left to BKR_014. More specific rules still apply: a filled last
  // day with type 0 raises both BKR_004 and BKR_001.
  if (type == 0 && (filled[DurationMin] || filled[DurationMax] || filled[LastDay] || filled[LastTime] ||
                    filled[StartDay] || filled[StartTime])) {
    at.add({.rule = "BKR_004",
            .field = kColumnNames[DurationMin],
            .observed = type_text,
            .expected = i18n::turkish::kEmpty});
  }
  if (type == 2 && filled[DurationMax]) {
    at.add({.rule = "BKR_005",
            .field = kColumnNames[DurationMax],
            .observed = trimmed(DurationMax),
            .expected = i18n::turkish::kEmpty});
  }
  if (type == 2 && filled[DurationMin]) {
    at.add({.rule = "BKR_012",
            .field = kColumnNames[DurationMin],
            .observed = trimmed(DurationMin),
            .expected = i18n::turkish::kEmpty});
  }
  if (type != 2 && filled[ServiceId]) {
    at.add({.rule = "BKR_014",
            .field = kColumnNames[ServiceId],
            .observed = type_text,
            .expected = "2",
            .args = {{"booking_type", type_number}}});
  }
  // Filled means the cell has text, not that it reads as a number. For type 1, "abc" therefore
  // escapes BKR_007 and is reported as BKR_006.not_number by check_prior_notice_pairs.
  if (type == 1 && !filled[DurationMin]) {
    at.add({.rule = "BKR_007", .field = kColumnNames[DurationMin], .expected = "integer > 0"});
  }
  if (type != 2 && filled[LastDay]) {
    at.add({.rule = "BKR_001",
            .field = kColumnNames[LastDay],
            .observed = type_text,
            .expected = "2",
            .args = {{"booking_type", type_number}}});
  }
  // Type 0 forbids a start day outright, type 1 only beside a filled maximum duration, and type 2
  // allows it. The form of the rule tells the first two cases apart.
  if (filled[StartDay] && (type == 0 || (type == 1 && filled[DurationMax]))) {
    at.add({.rule = type == 0 ? "BKR_001.start_day" : "BKR_001.start_day_max",
            .field = kColumnNames[StartDay],
            .observed = type_text,
            .expected = i18n::turkish::kEmpty});
  }
  if (type == 2 && !filled[LastDay]) {
    at.add({.rule = "BKR_008", .field = kColumnNames[LastDay], .expected = "integer ≥ 0"});
  }
  if (type == 2 && !filled[LastTime]) {
    at.add({.rule = "BKR_009", .field = kColumnNames[LastTime], .expected = "HH:MM:SS"});
  }
}

// The prior-notice columns that come in pairs, and the minimum duration and day order.
void check_prior_notice_pairs(const common::RowScope& at, const common::RowMap& row, const BookingRuleRecord& r,
                              const std::array<bool, kColumns>& filled) {
  using common::trimmed_cell;
  auto trimmed = [&](Column c) { return [&row, c] { return trimmed_cell(row, kColumnNames[c]); }; };
  // Text without a parsed value means the cell is not an integer. The branch below may dereference
  // because this one has taken the empty case; there 0 and negatives are reported and 1 passes.
  if (filled[DurationMin] && !r.prior_notice_duration_min) {
    at.add({.rule = "BKR_006.not_number",
            .field = kColumnNames[DurationMin],
            .observed = trimmed(DurationMin),
            .expected = "integer > 0"});
  } else if (filled[DurationMin] && *r.prior_notice_duration_min <= 0) {
    at.add({.rule = "BKR_006",
            .field = kColumnNames[DurationMin],
            .observed = [&] { return std::to_string(*r.prior_notice_duration_min); },
            .expected = "> 0"});
  }
  if (r.booking_type == 1 && filled[StartDay] && filled[DurationMax]) {
    at.add({.rule = "BKR_024",
            .field = kColumnNames[StartDay],
            .observed = trimmed(StartDay),
            .expected = i18n::turkish::kEmpty});
  }
  // The start columns are checked in both directions, here and at BKR_010. The last columns are
  // not: a time without a day is BKR_013, but a day without a time is reported only for type 2, as
  // BKR_009. None of these pair checks needs a valid booking type.
  if (filled[StartTime] && !filled[StartDay]) {
    at.add({.rule = "BKR_003", .field = kColumnNames[StartTime], .observed = trimmed(StartTime)});
  }
  if (filled[LastTime] && !filled[LastDay]) {
    at.add({.rule = "BKR_013", .field = kColumnNames[LastTime], .observed = trimmed(LastTime)});
  }
  if (filled[StartDay] && !filled[StartTime]) {
    at.add({.rule = "BKR_010", .field = kColumnNames[StartTime], .expected = "HH:MM:SS"});
  }
  // Both days count backwards from the trip, so the start must not be the smaller number. A last
  // day of 3 with a start day of 2 is reported; equal days pass, and the check is skipped unless
  // both were read.
  if (r.prior_notice_last_day && r.prior_notice_start_day && *r.prior_notice_last_day > *r.prior_notice_start_day) {
    const std::string last = std::to_string(*r.prior_notice_last_day);
    const std::string start = std::to_string(*r.prior_notice_start_day);
    at.add({.rule = "BKR_011",
            .field = kColumnNames[LastDay],
            .observed = [&] { return "last_day=" + last + ", start_day=" + start; },
            .args = {{"last_day", last}, {"start_day", start}}});
  }
}

}  // namespace

// Builds one record per data row, even for a repeated id or an invalid type. The filled flags and
// the parsed integers must be ready before the two check functions run, as these compare one with
// the other. The set of seen ids spans the whole table, so the first row with an id passes and
// each later one gets BKR_019.
ValidatedFile<BookingRuleRecord> validate_booking_rules(const TableRef& table) {
  using namespace common;
  ValidatedFile<BookingRuleRecord> out;
  out.records.reserve(table->rows.size());
  const std::string& file = table->name;
  NoticeSink findings(kK2Findings, out.notices, file);
  TextSet seen_ids;

  for_each_data_row(table, [&](RowMap row, std::uint64_t line) {
    BookingRuleRecord r;
    r.booking_rule_id = raw_cell(row, "booking_rule_id");
    // Most findings name the rule only when it has an id; the syntax, URL and phone findings name it as it is.
    const RowScope at(findings, EntityType::Row,
                      r.booking_rule_id.empty() ? std::nullopt : std::optional<std::string_view>(r.booking_rule_id),
                      row, line);
    const OptText record_id = r.booking_rule_id;

    // A blank id is still an id: only an empty cell is a missing one. Ids are compared trimmed: " BR1" repeats BR1.
    if (!r.booking_rule_id.empty()) {
      const std::string_view trimmed = trim_white_space(r.booking_rule_id);
      // An id of blanks would trim to nothing, so it is compared as written: " " and "  " stay two
      // different ids instead of both becoming the empty one.
      if (!seen_ids.insert(std::string(trimmed.empty() ? std::string_view(r.booking_rule_id) : trimmed)).second) {
        at.add({.rule = "BKR_019",
                .field = "booking_rule_id",
                .observed = r.booking_rule_id,
                .args = {{"id", r.booking_rule_id}}});
      }
    } else if (row.contains("booking_rule_id")) {
      at.add({.rule = "BKR_019.missing", .field = "booking_rule_id", .observed = std::string()});
    }

    const std::string type_text = trimmed_cell(row, "booking_type");
    r.booking_type = read_booking_type(type_text);
    // A table without the column raises nothing here, a blank cell gets the missing form, and text
    // such as "3" is quoted in BKR_016.
    if (!r.booking_type && row.contains("booking_type")) {
      if (type_text.empty()) {
        at.add({.rule = "BKR_016.missing", .field = "booking_type", .observed = std::string(), .expected = "0-2"});
      } else {
        at.add({.rule = "BKR_016",
                .field = "booking_type",
                .observed = type_text,
                .expected = "0-2",
                .args = {{"value", type_text}}});
      }
    }

    std::array<bool, kColumns> filled{};
    // Records whether each column has text after trimming, before anything is parsed, so later
    // checks can tell an unreadable value from an absent one.
    for (std::size_t c = 0; c < kColumns; ++c) filled[c] = !trimmed_cell(row, kColumnNames[c]).empty();

    for (std::string_view column : {kColumnNames[StartTime], kColumnNames[LastTime]}) {
      // The parse only judges the syntax; its result is not stored.
      FieldParse<HmsTime> t = parse_time_field(row, column);
      if (!t.is_error()) continue;
      // The finding quotes the parser's message, not the cell, so the padding mark comes from the parse itself.
      const std::string cell = trimmed_cell(row, column);
      Notice* n = at.add({.rule = "BKR_025",
                          .field = column,
                          .observed = [&] { return t.message(); },
                          .expected = "HH:MM:SS",
                          .args = {{"column", column}, {"value", cell}}});
      if (n) n->whitespace_derived = t.is_padded();
    }

    auto read_int = [&](Column c) -> std::optional<std::int64_t> {
      // The parser gets the findings sink and the id as it stands, even when empty. A failed read
      // leaves the record's field unset, while the filled flag stays true.
      auto [ok, v] = parse_int_field_or_notice(row, kColumnNames[c], record_id, line, findings);
      return ok ? std::optional<std::int64_t>(v) : std::nullopt;
    };
    r.prior_notice_duration_min = read_int(DurationMin);
    r.prior_notice_duration_max = read_int(DurationMax);
    r.prior_notice_last_day = read_int(LastDay);
    r.prior_notice_start_day = read_int(StartDay);

    // Without a valid type there is nothing to require or forbid, so a row with type "5" gets
    // BKR_016 and only the pair checks below.
    if (r.booking_type) check_booking_type_columns(at, row, *r.booking_type, type_text, filled);
    check_prior_notice_pairs(at, row, r, filled);

    auto check_url = [&](std::string_view column, std::string_view rule) {
      const std::string url = trimmed_cell(row, column);
      // The contact fields are optional: an absent or blank one ends here without a finding.
      if (url.empty() || is_valid_http_url(url)) return;
      at.naming(record_id).add({.rule = rule, .field = column, .observed = url});
    };
    check_url("booking_url", "BKR_020");
    check_url("info_url", "BKR_021");

    if (const std::string phone = trimmed_cell(row, "phone_number"); !phone.empty() && !check_phone_number(phone)) {
      at.naming(record_id).add(
          {.rule = "BKR_022", .field = "phone_number", .observed = phone, .args = {{"phone", phone}}});
    }

    // The times are kept as trimmed text even when BKR_025 was raised for them, so a reader of the
    // record can't assume that they parse.
    r.prior_notice_last_time = trimmed_if_filled(row, kColumnNames[LastTime]);
    r.prior_notice_start_time = trimmed_if_filled(row, kColumnNames[StartTime]);
    r.prior_notice_service_id = trimmed_if_filled(row, kColumnNames[ServiceId]);
    // The moves come last: the checks read cells from the row, and the row scope was given a view
    // of the id held in the record.
    r.row = std::move(row);
    r.line = line;
    out.records.push_back(std::move(r));
  });
  return out;
}

}  // namespace quellard::k2
