// calendar_dates.txt, streamed from the archive: no record per row, an index of the added and removed dates by
// service instead, with the row findings on service_id, date and exception_type.
#include <algorithm>
#include <optional>
#include <variant>

#include <fmt/format.h>

#include "core/entity_place.hpp"
#include "core/notice_cap.hpp"
#include "core/text.hpp"
#include "k2_file_validation/common/folded_findings.hpp"
#include "k2_file_validation/common/k2_notice.hpp"
#include "k2_file_validation/common/plain_records.hpp"
#include "k2_file_validation/common/row_scope.hpp"
#include "k2_file_validation/common/streamed_reader.hpp"
#include "k2_file_validation/common/typed_parsers.hpp"
#include "k2_file_validation/validators.hpp"

namespace quellard::k2 {

namespace {

bool all_digits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::uint32_t digits_value(std::string_view s) {
  std::uint32_t v = 0;
  for (char c : s) v = v * 10 + static_cast<std::uint32_t>(c - '0');
  return v;
}

// The date of a trimmed, non-empty value, or the form of the message that says why it is none.
std::variant<GtfsDate, const char*> parse_exception_date(std::string_view v) {
  if (v.size() != 8) return "CLD_002.format";
  const std::string_view year = v.substr(0, 4), month = v.substr(4, 2), day = v.substr(6, 2);
  if (!all_digits(year)) return "CLD_002.year";
  if (!all_digits(month)) return "CLD_002.month";
  if (!all_digits(day)) return "CLD_002.day";
  GtfsDate d{digits_value(year), digits_value(month), digits_value(day)};
  if (!common::is_valid_day_of_month(d.year, d.month, d.day)) return "CLD_002.unreal";
  return d;
}

// Rows of one service mostly follow each other: its entries in the index are looked up once for the run of them.
struct ServiceRun {
  std::string service;
  std::uint32_t* count = nullptr;
  std::vector<std::uint32_t>* dates[2] = {nullptr, nullptr};  // added, removed
};

// Counts the row of `service` in the index, and its date among the service's added or removed ones.
void index_row(CalendarDatesIndex& index, ServiceRun& run, std::string_view service, std::uint64_t line,
               std::optional<std::uint32_t> exception_type, std::optional<GtfsDate> date) {
  if (!run.count || service != run.service) {
    run.service.assign(service);
    run.dates[0] = run.dates[1] = nullptr;
    if (auto it = index.exception_counts.find(service); it != index.exception_counts.end()) {
      run.count = &it->second;
      ++*run.count;
    } else {
      run.count = &index.exception_counts.emplace(std::string(service), 1u).first->second;
      index.service_first_lines.emplace(std::string(service), line);
    }
  } else {
    ++*run.count;
  }
  if (exception_type != 1u && exception_type != 2u) return;
  // Only the run's own service is ever added to a map while its entry is held, so the entry stays where it is.
  std::vector<std::uint32_t>*& dates = run.dates[*exception_type - 1];
  if (!dates) {
    auto& of_type = *exception_type == 1u ? index.added_dates : index.removed_dates;
    auto it = of_type.find(service);
    if (it == of_type.end()) it = of_type.emplace(std::string(service), std::vector<std::uint32_t>()).first;
    dates = &it->second;
  }
  if (date) dates->push_back(date->number());
}

}  // namespace

CalendarDatesOutput validate_calendar_dates(const k1::ParsedTable& table, std::string_view feed) {
  CalendarDatesOutput out;
  CalendarDatesIndex& index = out.index;
  const std::string& file = table.name;
  const auto& header = table.headers;
  const Position service_pos = find_column(header, "service_id");
  const Position date_pos = find_column(header, "date");
  const Position type_pos = find_column(header, "exception_type");
  NoticeSink findings(common::kK2Findings, out.notices, file);
  k1::fold_field_counts(findings);
  // CLD_003 past the cap is kept as a record of its service and line, all the aggregate reads of it; a later row of
  // a service with a record is counted on it, as it is attributed alike and its line is never among the smallest.
  common::EntityFolding exception_type_folding;
  findings.fold("CLD_003", exception_type_folding);

  auto opened = open_streamed_entry(table, feed);
  if (auto* failure = std::get_if<OpenFailure>(&opened)) {
    add_reopen_failure(findings, *failure);
    return out;
  }

  StreamedFileState state;
  ServiceRun run;
  // `read_characters` raises what only a record the reader took can hold: repaired bytes, a TAB or a line break.
  const auto check_row = [&](std::span<const std::string_view> fields, std::uint64_t line, auto&& read_characters) {
    add_field_count(findings, line, fields.size(), header.size());
    if (k1::row_repeats_header(fields, header)) {
      add_repeated_header(findings, line);
      return;
    }
    read_characters();
    ++index.row_count;
    k1::record_row_whitespace(state.whitespace, line, fields, header);

    const std::string_view service = cell(fields, service_pos);
    const common::RowScope at(findings, EntityType::Service,
                              service.empty() ? std::nullopt : std::optional<std::string_view>(service), line);
    auto exception_type_finding = [&](std::string_view form, auto&& observed) {
      at.add({.rule = form, .field = "exception_type", .observed = observed, .expected = std::string("1 or 2")});
    };
    if (service.empty() && service_pos) {
      at.naming(std::nullopt).add({.rule = "CLD_001", .field = "service_id", .observed = std::string()});
    }

    std::optional<GtfsDate> date;
    const std::string_view date_text = trim_white_space(cell(fields, date_pos));
    if (date_text.empty()) {
      at.add(
          {.rule = "CLD_002.missing", .field = "date", .observed = std::string(), .expected = std::string("YYYYMMDD")});
    } else {
      auto parsed = parse_exception_date(date_text);
      if (auto* form = std::get_if<const char*>(&parsed)) {
        at.add({.rule = *form,
                .field = "date",
                .observed = [&] { return std::string(date_text); },
                .expected = "YYYYMMDD"});
      } else {
        date = std::get<GtfsDate>(parsed);
        if (date->year < 2000 || date->year > 2099) {
          auto observed = [&] { return fmt::format("{}-{:02}-{:02}", date->year, date->month, date->day); };
          at.add({.rule = "CLD_005",
                  .field = "date",
                  .observed = observed,
                  .expected = std::string("2000–2099"),
                  .args = {{"service", service}}});
        }
      }
    }

    std::optional<std::uint32_t> exception_type;
    const std::string_view type_text = trim_white_space(cell(fields, type_pos));
    if (type_text.empty()) {
      if (type_pos) {
        exception_type_finding("CLD_003.missing", std::string());
      }
    } else if ((exception_type = common::read_u32(type_text))) {
      if (*exception_type != 1 && *exception_type != 2) {
        exception_type_finding("CLD_003.range", [&] { return std::to_string(*exception_type); });
      }
    } else {
      exception_type_finding("CLD_003.invalid", [&] { return std::string(type_text); });
    }

    if (!service.empty()) index_row(index, run, service, line, exception_type, date);
  };
  read_entry_rows(*std::get<std::unique_ptr<StreamedEntry>>(opened), header.size(), nullptr, 4, findings, state,
                  check_row, [](std::string_view) {});
  if (auto record = unended_record(state)) {
    findings.budget().withdraw();  // what was found before is thrown away
    return unreadable_file_result<CalendarDatesOutput>(file, *record);
  }

  for (const auto& [service, count] : index.exception_counts) {
    if (count <= 60) continue;
    const std::string shown = std::to_string(count);
    raise_at(findings, {.type = EntityType::Service, .id = service},
             {.rule = "CLD_006",
              .field = "service_id",
              .observed = shown,
              .expected = std::string("≤ 60"),
              .args = {{"count", shown}}});
  }
  for (auto* dates : {&index.added_dates, &index.removed_dates}) {
    for (auto& [service, list] : *dates) std::sort(list.begin(), list.end());
  }

  k1::add_whitespace_summary(findings, file, state.whitespace);
  add_read_end(findings, state);
  k1::add_unescaped_quotes(findings, file, state.quotes);
  return out;
}

}  // namespace quellard::k2
