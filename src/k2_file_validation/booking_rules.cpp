// booking_rules.txt: each rule's key, its booking type and the prior-notice columns that type requires or forbids,
// the pairing of the notice days and times, and the contact fields. Services and stop_times references are
// judged later.
#include <array>

#include "core/notice_cap.hpp"
#include "core/text.hpp"
#include "k2_file_validation/common/cells.hpp"
#include "k2_file_validation/common/format_checks.hpp"
#include "k2_file_validation/common/k2_notice.hpp"
#include "k2_file_validation/validators.hpp"
#include "i18n/turkish_messages.hpp"

namespace quellard::k2 {

namespace {

// The prior-notice columns whose filling the booking type governs.
enum Column : std::size_t { DurationMin, DurationMax, LastDay, LastTime, StartDay, StartTime, ServiceId, kColumns };
constexpr std::array<std::string_view, kColumns> kColumnNames{"prior_notice_duration_min", "prior_notice_duration_max",
                                                              "prior_notice_last_day",     "prior_notice_last_time",
                                                              "prior_notice_start_day",    "prior_notice_start_time",
                                                              "prior_notice_service_id"};

// 0, 1 or 2 from the trimmed cell; anything else is no booking type.
std::optional<std::uint8_t> read_booking_type(std::string_view trimmed) {
  auto v = common::read_u32(trimmed);
  if (!v || *v > 2) return std::nullopt;
  return static_cast<std::uint8_t>(*v);
}

}  // namespace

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
    const OptText row_id = r.booking_rule_id.empty() ? std::nullopt : OptText(r.booking_rule_id);
    const OptText record_id = r.booking_rule_id;

    // A blank id is still an id: only an empty cell is a missing one. Ids are compared trimmed: " BR1" repeats BR1.
    if (!r.booking_rule_id.empty()) {
      const std::string_view trimmed = trim_white_space(r.booking_rule_id);
      if (!seen_ids.insert(std::string(trimmed.empty() ? std::string_view(r.booking_rule_id) : trimmed)).second) {
        findings.add({.rule = "BKR_019",
                      .entity_type = EntityType::Row,
                      .entity_id = row_id,
                      .row = &row,
                      .line = line,
                      .field = "booking_rule_id",
                      .observed = r.booking_rule_id,
                      .message = [&] {
                        return i18n::tr_message("BKR_019", {{"id", r.booking_rule_id}});
                      }});
      }
    } else if (row.contains("booking_rule_id")) {
      findings.add({.rule = "BKR_019",
                    .entity_type = EntityType::Row,
                    .row = &row,
                    .line = line,
                    .field = "booking_rule_id",
                    .observed = std::string(),
                    .message = i18n::tr_message("BKR_019.missing", {})});
    }

    const std::string type_text = trimmed_cell(row, "booking_type");
    r.booking_type = read_booking_type(type_text);
    if (!r.booking_type && row.contains("booking_type")) {
      constexpr std::string_view kRemediation =
          "booking_type alanını 0 (anlık), 1 (aynı gün) veya 2 (önceki gün) yapın.";
      if (type_text.empty()) {
        findings.add({.rule = "BKR_016",
                      .entity_type = EntityType::Row,
                      .entity_id = row_id,
                      .row = &row,
                      .line = line,
                      .field = "booking_type",
                      .observed = std::string(),
                      .expected = "0-2",
                      .message = i18n::tr_message("BKR_016.missing", {}),
                      .remediation = kRemediation});
      } else {
        findings.add({.rule = "BKR_016",
                      .entity_type = EntityType::Row,
                      .entity_id = row_id,
                      .row = &row,
                      .line = line,
                      .field = "booking_type",
                      .observed = type_text,
                      .expected = "0-2",
                      .message =
                          [&] {
                            return i18n::tr_message("BKR_016", {{"value", type_text}});
                          },
                      .remediation = kRemediation});
      }
    }

    std::array<bool, kColumns> filled{};
    for (std::size_t c = 0; c < kColumns; ++c) filled[c] = !trimmed_cell(row, kColumnNames[c]).empty();

    for (std::string_view column : {kColumnNames[StartTime], kColumnNames[LastTime]}) {
      FieldParse<HmsTime> t = parse_time_field(row, column);
      if (!t.is_error()) continue;
      // The finding quotes the parser's message, not the cell, so the padding mark comes from the parse itself.
      Notice* n = findings.add(
          {.rule = "BKR_025",
           .entity_type = EntityType::Row,
           .entity_id = row_id,
           .row = &row,
           .line = line,
           .field = column,
           .observed = [&] { return t.message(); },
           .expected = "HH:MM:SS",
           .message =
               [&] {
                 return i18n::tr_message("BKR_025", {{"column", column}, {"value", trimmed_cell(row, column)}});
               }});
      if (n) n->whitespace_derived = t.is_padded();
    }

    auto read_int = [&](Column c) -> std::optional<std::int64_t> {
      auto [ok, v] = parse_int_field_or_notice(row, kColumnNames[c], record_id, line, findings);
      return ok ? std::optional<std::int64_t>(v) : std::nullopt;
    };
    r.prior_notice_duration_min = read_int(DurationMin);
    r.prior_notice_duration_max = read_int(DurationMax);
    r.prior_notice_last_day = read_int(LastDay);
    r.prior_notice_start_day = read_int(StartDay);

    if (r.booking_type) {
      const std::uint8_t type = *r.booking_type;
      const std::string type_number = std::to_string(type);
      auto trimmed = [&](Column c) { return [&row, c] { return trimmed_cell(row, kColumnNames[c]); }; };
      if (type == 0 && (filled[DurationMin] || filled[DurationMax] || filled[LastDay] || filled[LastTime] ||
                        filled[StartDay] || filled[StartTime])) {
        findings.add({.rule = "BKR_004",
                      .entity_type = EntityType::Row,
                      .entity_id = row_id,
                      .row = &row,
                      .line = line,
                      .field = kColumnNames[DurationMin],
                      .observed = type_text,
                      .expected = "(boş)",
                      .message = i18n::tr_message("BKR_004", {})});
      }
      if (type == 2 && filled[DurationMax]) {
        findings.add({.rule = "BKR_005",
                      .entity_type = EntityType::Row,
                      .entity_id = row_id,
                      .row = &row,
                      .line = line,
                      .field = kColumnNames[DurationMax],
                      .observed = trimmed(DurationMax),
                      .expected = "(boş)",
                      .message = i18n::tr_message("BKR_005", {})});
      }
      if (type == 2 && filled[DurationMin]) {
        findings.add({.rule = "BKR_012",
                      .entity_type = EntityType::Row,
                      .entity_id = row_id,
                      .row = &row,
                      .line = line,
                      .field = kColumnNames[DurationMin],
                      .observed = trimmed(DurationMin),
                      .expected = "(boş)",
                      .message = i18n::tr_message("BKR_012", {})});
      }
      if (type != 2 && filled[ServiceId]) {
        findings.add({.rule = "BKR_014",
                      .entity_type = EntityType::Row,
                      .entity_id = row_id,
                      .row = &row,
                      .line = line,
                      .field = kColumnNames[ServiceId],
                      .observed = type_text,
                      .expected = "2",
                      .message = [&] {
                        return i18n::tr_message("BKR_014", {{"booking_type", type_number}});
                      }});
      }
      if (type == 1 && !filled[DurationMin]) {
        findings.add({.rule = "BKR_007",
                      .entity_type = EntityType::Row,
                      .entity_id = row_id,
                      .row = &row,
                      .line = line,
                      .field = kColumnNames[DurationMin],
                      .expected = "integer > 0",
                      .message = i18n::tr_message("BKR_007", {})});
      }
      if (type != 2 && filled[LastDay]) {
        findings.add(
            {.rule = "BKR_001",
             .entity_type = EntityType::Row,
             .entity_id = row_id,
             .row = &row,
             .line = line,
             .field = kColumnNames[LastDay],
             .observed = type_text,
             .expected = "2",
             .message =
                 [&] {
                   return i18n::tr_message("BKR_001", {{"booking_type", type_number}});
                 },
             .remediation =
                 "prior_notice_last_day alanını yalnızca booking_type=2 ile kullanın ya da booking_type değerini "
                 "düzeltin."});
      }
      if (filled[StartDay] && (type == 0 || (type == 1 && filled[DurationMax]))) {
        findings.add(
            {.rule = "BKR_001",
             .entity_type = EntityType::Row,
             .entity_id = row_id,
             .row = &row,
             .line = line,
             .field = kColumnNames[StartDay],
             .observed = type_text,
             .expected = "(boş)",
             .message = [&] { return i18n::tr_message(type == 0 ? "BKR_001.start_day" : "BKR_001.start_day_max", {}); },
             .remediation =
                 "prior_notice_start_day alanını kaldırın ya da booking_type / prior_notice_duration_max değerlerini "
                 "düzeltin."});
      }
      if (type == 2 && !filled[LastDay]) {
        findings.add({.rule = "BKR_008",
                      .entity_type = EntityType::Row,
                      .entity_id = row_id,
                      .row = &row,
                      .line = line,
                      .field = kColumnNames[LastDay],
                      .expected = "integer ≥ 0",
                      .message = i18n::tr_message("BKR_008", {})});
      }
      if (type == 2 && !filled[LastTime]) {
        findings.add({.rule = "BKR_009",
                      .entity_type = EntityType::Row,
                      .entity_id = row_id,
                      .row = &row,
                      .line = line,
                      .field = kColumnNames[LastTime],
                      .expected = "HH:MM:SS",
                      .message = i18n::tr_message("BKR_009", {})});
      }
    }

    if (filled[DurationMin]) {
      if (!r.prior_notice_duration_min) {
        findings.add({.rule = "BKR_006",
                      .entity_type = EntityType::Row,
                      .entity_id = row_id,
                      .row = &row,
                      .line = line,
                      .field = kColumnNames[DurationMin],
                      .observed = [&] { return trimmed_cell(row, kColumnNames[DurationMin]); },
                      .expected = "integer > 0",
                      .message = i18n::tr_message("BKR_006.not_number", {})});
      } else if (*r.prior_notice_duration_min <= 0) {
        findings.add({.rule = "BKR_006",
                      .entity_type = EntityType::Row,
                      .entity_id = row_id,
                      .row = &row,
                      .line = line,
                      .field = kColumnNames[DurationMin],
                      .observed = [&] { return std::to_string(*r.prior_notice_duration_min); },
                      .expected = "> 0",
                      .message = i18n::tr_message("BKR_006", {})});
      }
    }

    if (r.booking_type == 1 && filled[StartDay] && filled[DurationMax]) {
      findings.add({.rule = "BKR_024",
                    .entity_type = EntityType::Row,
                    .entity_id = row_id,
                    .row = &row,
                    .line = line,
                    .field = kColumnNames[StartDay],
                    .observed = [&] { return trimmed_cell(row, kColumnNames[StartDay]); },
                    .expected = "(boş)",
                    .message = i18n::tr_message("BKR_024", {})});
    }

    if (filled[StartTime] && !filled[StartDay]) {
      findings.add({.rule = "BKR_003",
                    .entity_type = EntityType::Row,
                    .entity_id = row_id,
                    .row = &row,
                    .line = line,
                    .field = kColumnNames[StartTime],
                    .observed = [&] { return trimmed_cell(row, kColumnNames[StartTime]); },
                    .message = i18n::tr_message("BKR_003", {})});
    }
    if (filled[LastTime] && !filled[LastDay]) {
      findings.add({.rule = "BKR_013",
                    .entity_type = EntityType::Row,
                    .entity_id = row_id,
                    .row = &row,
                    .line = line,
                    .field = kColumnNames[LastTime],
                    .observed = [&] { return trimmed_cell(row, kColumnNames[LastTime]); },
                    .message = i18n::tr_message("BKR_013", {})});
    }
    if (filled[StartDay] && !filled[StartTime]) {
      findings.add({.rule = "BKR_010",
                    .entity_type = EntityType::Row,
                    .entity_id = row_id,
                    .row = &row,
                    .line = line,
                    .field = kColumnNames[StartTime],
                    .expected = "HH:MM:SS",
                    .message = i18n::tr_message("BKR_010", {})});
    }
    if (r.prior_notice_last_day && r.prior_notice_start_day && *r.prior_notice_last_day > *r.prior_notice_start_day) {
      const std::string last = std::to_string(*r.prior_notice_last_day);
      const std::string start = std::to_string(*r.prior_notice_start_day);
      findings.add(
          {.rule = "BKR_011",
           .entity_type = EntityType::Row,
           .entity_id = row_id,
           .row = &row,
           .line = line,
           .field = kColumnNames[LastDay],
           .observed = [&] { return "last_day=" + last + ", start_day=" + start; },
           .message =
               [&] {
                 return i18n::tr_message("BKR_011", {{"last_day", last}, {"start_day", start}});
               },
           .remediation = "prior_notice_start_day değerini prior_notice_last_day değerinden büyük ya da eşit yapın."});
    }

    auto check_url = [&](std::string_view column, std::string_view rule, std::string_view remediation) {
      const std::string url = trimmed_cell(row, column);
      if (url.empty() || is_valid_http_url(url)) return;
      findings.add({.rule = rule,
                    .entity_type = EntityType::Row,
                    .entity_id = record_id,
                    .row = &row,
                    .line = line,
                    .field = column,
                    .observed = url,
                    .message = [&] { return i18n::tr_message(rule, {}); },
                    .remediation = remediation});
    };
    check_url("booking_url", "BKR_020", "booking_url için geçerli bir http/https URL'si kullanın.");
    check_url("info_url", "BKR_021", "info_url için geçerli bir http/https URL'si kullanın.");

    if (const std::string phone = trimmed_cell(row, "phone_number"); !phone.empty() && !check_phone_number(phone)) {
      findings.add({.rule = "BKR_022",
                    .entity_type = EntityType::Row,
                    .entity_id = record_id,
                    .row = &row,
                    .line = line,
                    .field = "phone_number",
                    .observed = phone,
                    .message = [&] {
                      return i18n::tr_message("BKR_022", {{"phone", phone}});
                    }});
    }

    r.prior_notice_last_time = trimmed_if_filled(row, kColumnNames[LastTime]);
    r.prior_notice_start_time = trimmed_if_filled(row, kColumnNames[StartTime]);
    r.prior_notice_service_id = trimmed_if_filled(row, kColumnNames[ServiceId]);
    r.row = std::move(row);
    r.line = line;
    out.records.push_back(std::move(r));
  });
  return out;
}

}  // namespace quellard::k2
