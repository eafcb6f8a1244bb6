// frequencies.txt: each row's trip, period, headway and exact_times; then the periods of one trip that overlap.
// Headway limits that depend on the configuration are judged by the analytics on the records.
#include <algorithm>

#include "core/notice_cap.hpp"
#include "core/text.hpp"
#include "i18n/turkish_values.hpp"
#include "k2_file_validation/common/cells.hpp"
#include "k2_file_validation/common/folded_findings.hpp"
#include "k2_file_validation/common/k2_notice.hpp"
#include "k2_file_validation/common/network_checks.hpp"
#include "k2_file_validation/common/row_scope.hpp"
#include "k2_file_validation/validators.hpp"

namespace quellard::k2 {

namespace {

// One period of a trip, from a record whose end is later than its start.
struct Period {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::size_t record = 0;
};

}  // namespace

ValidatedFile<FrequencyRecord> validate_frequencies(const TableRef& table) {
  using namespace common;
  ValidatedFile<FrequencyRecord> out;
  out.records.reserve(table->rows.size());
  const std::string& file = table->name;
  NoticeSink findings(kK2Findings, out.notices, file);
  // FRQ_007 is attributed by the trip and shows trip ids: past the cap one is kept as a record of its trip, unless
  // its cell is padded, and those of one trip are counted on one record.
  EntityFolding exact_times_folding(true);
  findings.fold("FRQ_007", exact_times_folding);

  for_each_data_row(table, [&](RowMap row, std::uint64_t line) {
    FrequencyRecord r;
    r.trip_id = raw_cell(row, "trip_id");
    const OptText entity_id = r.trip_id.empty() ? OptText() : OptText(r.trip_id);
    const RowScope at(findings, EntityType::Trip, entity_id, row, line);
    auto blank_cell = [&](std::string_view column) {
      auto cell = get_field_trimmed(row, column);
      return cell && cell->empty();
    };

    if (blank_cell("trip_id")) {
      at.naming(std::nullopt).add({.rule = "FRQ_001", .field = "trip_id", .observed = std::string()});
    }

    auto read_time = [&](std::string_view rule, std::string_view column) -> std::optional<HmsTime> {
      FieldParse<HmsTime> t = parse_time_field(row, column);
      if (t.is_error()) {
        add_unreadable(at, row, rule, column, t, "HH:MM:SS");
      } else if (t.is_none() && blank_cell(column)) {
        at.add({.rule = FormKey(rule, "missing"), .field = column, .observed = std::string(), .expected = "HH:MM:SS"});
      }
      return t.get();
    };
    r.start_time = read_time("FRQ_002", "start_time");
    r.end_time = read_time("FRQ_003", "end_time");

    FieldParse<std::uint32_t> headway = parse_u32_field(row, "headway_secs");
    if (headway.is_error()) {
      add_unreadable(at, row, "FRQ_004", "headway_secs", headway, "> 0");
    }
    if (headway.is_none() && blank_cell("headway_secs")) {
      at.add({.rule = "FRQ_004.missing",
              .field = "headway_secs",
              .observed = std::string(),
              .expected = std::string("> 0")});
    } else if (headway.has_value() && headway.value() == 0) {
      at.add(
          {.rule = "FRQ_008", .field = "headway_secs", .observed = std::string("0"), .expected = std::string("> 0")});
    } else if (headway.has_value() && headway.value() < 60) {
      const std::string n = std::to_string(headway.value());
      at.add({.rule = "FRQ_009",
              .field = "headway_secs",
              .observed = [&] { return n + "s"; },
              .expected = "≥ 60s",
              .args = {{"headway_s", n}}});
    }
    r.headway_secs = headway.get();

    if (r.start_time && r.end_time) {
      const std::uint64_t start = r.start_time->total_seconds();
      const std::uint64_t end = r.end_time->total_seconds();
      auto end_text = [&] { return trimmed_cell(row, "end_time"); };
      if (end <= start) {
        at.add(
            {.rule = "FRQ_005", .field = "end_time", .observed = end_text, .expected = i18n::turkish::kAfterStartTime});
      } else if (r.headway_secs && *r.headway_secs != 0 && trimmed_cell(row, "exact_times") == "1" &&
                 (end - start) % *r.headway_secs == 0) {
        // With exact times the last departure falls on end_time itself, which the period excludes.
        at.add({.rule = "FRQ_012",
                .field = "end_time",
                .observed = end_text,
                .expected = [&] { return "last departure + 1.." + std::to_string(*r.headway_secs - 1) + " s"; },
                .args = {{"end_time", end_text()}, {"headway_s", std::to_string(*r.headway_secs)}}});
      }
    }

    static constexpr std::string_view kExactTimes[] = {"0", "1"};
    r.exact_times = check_enum_column(at, row,
                                      {.rule = "FRQ_007",
                                       .column = "exact_times",
                                       .allowed = kExactTimes,
                                       .expected = "0 or 1",
                                       .outside_form = "FRQ_007.range"});

    r.row = std::move(row);
    r.line = line;
    out.records.push_back(std::move(r));
  });

  // Trips in order of their first period, so that the notices come out the same on every run.
  TextMap<std::size_t> trip_slot;
  std::vector<std::vector<Period>> periods;
  for (std::size_t i = 0; i < out.records.size(); ++i) {
    const FrequencyRecord& r = out.records[i];
    if (r.trip_id.empty() || !r.start_time || !r.end_time) continue;
    const std::uint64_t start = r.start_time->total_seconds();
    const std::uint64_t end = r.end_time->total_seconds();
    if (end <= start) continue;
    auto [slot, added] = trip_slot.try_emplace(r.trip_id, periods.size());
    if (added) periods.emplace_back();
    periods[slot->second].push_back(Period{start, end, i});
  }
  for (std::vector<Period>& trip : periods) {
    if (trip.size() < 2) continue;
    std::stable_sort(trip.begin(), trip.end(), [](const Period& a, const Period& b) { return a.start < b.start; });
    std::uint64_t running_end = trip.front().end;
    for (std::size_t k = 1; k < trip.size(); ++k) {
      const Period& p = trip[k];
      if (p.start < running_end) {
        const FrequencyRecord& r = out.records[p.record];
        RowScope(findings, EntityType::Trip, r.trip_id, r.row, r.line)
            .add({.rule = "FRQ_011",
                  .field = "start_time",
                  .observed = [&] { return trimmed_cell(r.row, "start_time"); },
                  .expected = i18n::turkish::kNoOverlapWithPrevious,
                  .args = {{"trip", r.trip_id}}});
      }
      running_end = std::max(running_end, p.end);
    }
  }
  return out;
}

}  // namespace quellard::k2
