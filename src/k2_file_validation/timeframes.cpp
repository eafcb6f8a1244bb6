// timeframes.txt: each window's group and times, then the windows of one group and service that overlap.
// Whether the service exists is judged later.
#include <algorithm>
#include <map>
#include <utility>

#include "core/entity_place.hpp"
#include "core/notice_cap.hpp"
#include "core/text.hpp"
#include "k2_file_validation/common/cells.hpp"
#include "k2_file_validation/common/k2_notice.hpp"
#include "k2_file_validation/common/network_checks.hpp"
#include "k2_file_validation/common/row_scope.hpp"
#include "k2_file_validation/validators.hpp"
#include "i18n/turkish_values.hpp"

namespace quellard::k2 {

namespace {

// A time after 24:00:00, the end of the service day that a timeframe may reach.
bool after_day_end(const HmsTime& t) { return t.hours > 24 || (t.hours == 24 && (t.minutes != 0 || t.seconds != 0)); }

// A row's times reduced to seconds, so windows can be sorted and compared as plain integers; the
// line number travels along because sorting loses the row's position.
struct Window {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::uint64_t line = 0;
};

}  // namespace

// Works in two passes: each row is checked alone and stored as a record, then the stored records
// are grouped and compared with each other. The second pass needs the first complete, since
// windows of one group may stand anywhere in the table.
ValidatedFile<TimeframeRecord> validate_timeframes(const TableRef& table) {
  using namespace common;
  ValidatedFile<TimeframeRecord> out;
  out.records.reserve(table->rows.size());
  const std::string& file = table->name;
  // The sink is built on the returned object's own notice list, so findings of both passes go out
  // with the records.
  NoticeSink findings(kK2Findings, out.notices, file);

  for_each_data_row(table, [&](RowMap row, std::uint64_t line) {
    TimeframeRecord r;
    r.timeframe_group_id = raw_cell(row, "timeframe_group_id");
    r.service_id = raw_cell(row, "service_id");
    // Only an empty id leaves the row's findings without an entity; a cell of spaces still counts
    // as an id here, which is why the blank check below removes the name itself.
    const OptText group = r.timeframe_group_id.empty() ? std::nullopt : OptText(r.timeframe_group_id);
    const RowScope at(findings, EntityType::Row, group, row, line);

    if (row.contains("timeframe_group_id") && trim_white_space(r.timeframe_group_id).empty()) {
      at.naming(std::nullopt)
          .add({.rule = "TFR_001", .field = "timeframe_group_id", .expected = std::string(i18n::turkish::kFilled)});
    }

    auto read_time = [&](std::string_view column) {
      FieldParse<HmsTime> t = parse_time_field(row, column);
      if (t.is_error()) {
        add_unreadable(at, row, "TFR_003", column, t, "HH:MM:SS");
      }
      return t.get();
    };
    r.start_time = read_time("start_time");
    r.end_time = read_time("end_time");

    // Blankness is judged on the cells, so an unreadable time still counts as given.
    const bool start_blank = trimmed_cell(row, "start_time").empty();
    const bool end_blank = trimmed_cell(row, "end_time").empty();
    // Exactly one blank time is a finding, placed on the blank column and naming the filled one;
    // two blank times raise nothing here.
    if (start_blank != end_blank) {
      const std::string_view filled = start_blank ? "end_time" : "start_time";
      const std::string_view blank = start_blank ? "start_time" : "end_time";
      at.add({.rule = "TFR_007",
              .field = blank,
              .observed = std::string(),
              .expected = i18n::turkish::kFilled,
              .args = {{"filled", filled}}});
    }

    // 24:00:00 itself passes and 24:00:01 is reported. The finding shows the cell's text rather
    // than the parsed time.
    auto check_day_end = [&](std::string_view column, const std::optional<HmsTime>& time) {
      if (!time || !after_day_end(*time)) return;
      at.add({.rule = "TFR_006",
              .field = column,
              .observed = [&] { return trimmed_cell(row, column); },
              .expected = "<= 24:00:00"});
    };
    check_day_end("start_time", r.start_time);
    check_day_end("end_time", r.end_time);

    // Equal times are reported too, and so is a window meant to run past midnight: 22:00:00 to
    // 02:00:00 compares 7200 with 79200.
    if (r.start_time && r.end_time && r.end_time->total_seconds() <= r.start_time->total_seconds()) {
      at.add({.rule = "TFR_004",
              .field = "end_time",
              .observed = [&] { return trimmed_cell(row, "end_time"); },
              .expected = "> start_time"});
    }

    // Moved only now, because the checks above still read cells from the row.
    r.row = std::move(row);
    r.line = line;
    out.records.push_back(std::move(r));
  });

  // Groups compare their ids as tuples of the stored texts, never joined into one key.
  std::map<std::pair<std::string_view, std::string_view>, std::vector<Window>> groups;
  // The map's keys are views into the records' strings, so the records must not be added to, moved
  // or changed while the groups are in use.
  for (const TimeframeRecord& r : out.records) {
    if (!r.start_time || !r.end_time) continue;
    groups[{r.timeframe_group_id, r.service_id}].push_back(
        Window{r.start_time->total_seconds(), r.end_time->total_seconds(), r.line});
  }
  for (auto& [key, windows] : groups) {
    if (windows.size() < 2) continue;
    // With starts in ascending order, comparing the later start with the earlier end is enough to
    // decide whether two neighbours overlap. Equal starts keep the order of their records.
    std::stable_sort(windows.begin(), windows.end(),
                     [](const Window& a, const Window& b) { return a.start < b.start; });
    for (std::size_t i = 1; i < windows.size(); ++i) {
      const Window& earlier = windows[i - 1];
      const Window& later = windows[i];
      // Windows that only touch do not overlap: one ending at 36000 and the next starting at 36000
      // pass.
      if (later.start >= earlier.end) continue;
      const std::string first_start = std::to_string(earlier.start), first_end = std::to_string(earlier.end),
                        second_start = std::to_string(later.start);
      // Reported on the line of the window that sorts later, with both lines in the observed text,
      // such as "7 / 3"; the times passed as arguments are seconds, not clock texts.
      raise_at(findings, {.type = EntityType::Row, .id = key.first, .line = later.line},
               {.rule = "TFR_005",
                .field = "start_time",
                .observed = [&] { return std::to_string(later.line) + " / " + std::to_string(earlier.line); },
                .args = {{"service", key.second},
                         {"first_start", first_start},
                         {"first_end", first_end},
                         {"second_start", second_start}}});
    }
  }
  return out;
}

}  // namespace quellard::k2
