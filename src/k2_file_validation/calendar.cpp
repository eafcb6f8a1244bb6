// calendar.txt: the weekly pattern, the start and end dates and their order, row by row.
#include <array>

#include "core/notice_cap.hpp"
#include "core/text.hpp"
#include "k2_file_validation/common/cells.hpp"
#include "k2_file_validation/common/k2_notice.hpp"
#include "k2_file_validation/common/network_checks.hpp"
#include "k2_file_validation/common/row_scope.hpp"
#include "k2_file_validation/validators.hpp"

namespace quellard::k2 {

namespace {

// Turns each calendar.txt row into one CalendarRecord, faulty or not, and adds findings to a sink
// shared by the whole table. The service id is read first, because it names the service in the
// findings that follow. The seven day cells are then read in this array's order, which also fixes
// their slots in the record. The dates come after that, and their order is compared only once both
// are known.
constexpr std::array<std::string_view, 7> kDays = {"monday", "tuesday",  "wednesday", "thursday",
                                                   "friday", "saturday", "sunday"};

}  // namespace

ValidatedFile<CalendarRecord> validate_calendar(const TableRef& table) {
  using namespace common;
  ValidatedFile<CalendarRecord> out;
  out.records.reserve(table->rows.size());
  const std::string& file = table->name;
  NoticeSink findings(kK2Findings, out.notices, file);

  for_each_data_row(table, [&](RowMap row, std::uint64_t line) {
    CalendarRecord r;
    r.service_id = raw_cell(row, "service_id");
    // A cell of blanks still names the service in later notices; only an empty cell names none.
    OptText entity_id = row.contains("service_id") && !r.service_id.empty() ? OptText(r.service_id) : std::nullopt;
    const RowScope at(findings, EntityType::Service, entity_id, row, line);

    // A cell of blanks is reported as missing without naming a service, although the row's other
    // findings still carry the blanks as its name.
    if (auto id = get_field_trimmed(row, "service_id"); id && id->empty()) {
      at.naming(std::nullopt).add({.rule = "CAL_022", .field = "service_id", .observed = std::string()});
    }

    // Two flags keep a row without readable days apart from one whose days are all off. Seven
    // zeros raise CAL_006; seven blank cells don't.
    bool any_day_value = false;
    bool any_day_active = false;
    for (std::size_t d = 0; d < kDays.size(); ++d) {
      std::string_view day = kDays[d];
      auto trimmed = get_field_trimmed(row, day);
      if (!trimmed || trimmed->empty()) continue;
      std::optional<std::uint32_t> value = read_u32(*trimmed);
      // The quick read gives no reason for failing, so the stored cell is parsed again to obtain
      // one. The day then stays unset and doesn't count as a value.
      if (!value) {
        // Worded as the stored cell reads.
        const ParseFailure failure = parse_u32_text(day, *row.get(day)).failure();
        at.add({.rule = failure.form("CAL_002"),
                .field = day,
                .observed = [&] { return std::string(*trimmed); },
                .expected = std::string("0 or 1"),
                .args = {{"column", failure.column}, {"value", failure.cell}}});
        continue;
      }
      if (*value > 1) {
        at.add({.rule = "CAL_002",
                .field = day,
                .observed = [&] { return std::to_string(*value); },
                .expected = std::string("0 or 1"),
                .args = {{"day", day}}});
      }
      // A value above 1 is reported but still stored and counted as a value, though not as active:
      // six zeros and a 2 raise both CAL_002 and CAL_006.
      r.days[d] = value;
      any_day_value = true;
      any_day_active = any_day_active || *value == 1;
    }
    if (any_day_value && !any_day_active) {
      at.add({.rule = "CAL_006",
              .field = "monday|tuesday|wednesday|thursday|friday|saturday|sunday",
              .args = {{"service", r.service_id}}});
    }

    auto check_date = [&](std::string_view rule, std::string_view column) {
      FieldParse<GtfsDate> date = parse_gtfs_date(row, column);
      if (date.is_error()) {
        add_unreadable(at, row, rule, column, date, "YYYYMMDD");
        return date.get();
      }
      // Reached only when the parse reported no error. It tells a blank cell, which is a finding,
      // from an absent column, which is none here.
      if (auto trimmed = get_field_trimmed(row, column); trimmed && trimmed->empty()) {
        at.add({.rule = FormKey(rule, "missing"), .field = column, .observed = std::string()});
      }
      return date.get();
    };
    r.start_date = check_date("CAL_003", "start_date");
    r.end_date = check_date("CAL_004", "end_date");

    // Equal dates pass, so a service may run for a single day.
    if (r.start_date && r.end_date && r.end_date->number() < r.start_date->number()) {
      const std::string start = std::to_string(r.start_date->number());
      const std::string end = std::to_string(r.end_date->number());
      at.add({.rule = "CAL_005",
              .field = "end_date",
              .observed = end,
              .expected = ">= " + start,
              .args = {{"end", end}, {"start", start}}});
    }

    r.row = std::move(row);
    r.line = line;
    out.records.push_back(std::move(r));
  });
  return out;
}

}  // namespace quellard::k2
