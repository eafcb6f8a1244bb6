// calendar_dates.txt, streamed from the archive: no record per row, an index of the added and removed dates by
// service instead, with the row findings on service_id, date and exception_type.
#include <algorithm>
#include <optional>
#include <variant>

#include <fmt/format.h>

#include "core/notice_cap.hpp"
#include "core/text.hpp"
#include "k2/common/folded_findings.hpp"
#include "i18n/turkish_messages.hpp"
#include "k2/common/k2_notice.hpp"
#include "k2/common/streamed_reader.hpp"
#include "k2/common/typed_parsers.hpp"
#include "k2/validators.hpp"

namespace quellard::k2 {

namespace {

// True for an empty view as well; the callers pass slices of two or four bytes.
bool all_digits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Needs digits only and does not check for overflow, which four digits cannot reach: "2024" goes
// 2, 20, 202, 2024.
std::uint32_t digits_value(std::string_view s) {
  std::uint32_t v = 0;
  for (char c : s) v = v * 10 + static_cast<std::uint32_t>(c - '0');
  return v;
}

// The date of a trimmed, non-empty value, or the form of the message that says why it is none.
std::variant<GtfsDate, const char*> parse_exception_date(std::string_view v) {
  // Must come first: substr throws when its start lies past the end, and the slices below rely on
  // eight bytes.
  if (v.size() != 8) return "CLD_002.format";
  const std::string_view year = v.substr(0, 4), month = v.substr(4, 2), day = v.substr(6, 2);
  // The first bad part decides the message. "2024-1-5" has eight bytes and a good year, but its
  // month slice is "-1", so it gives the month form.
  if (!all_digits(year)) return "CLD_002.year";
  if (!all_digits(month)) return "CLD_002.month";
  if (!all_digits(day)) return "CLD_002.day";
  GtfsDate d{digits_value(year), digits_value(month), digits_value(day)};
  // Digits alone do not make a date: 20230230 passes the tests above and is left for this one to
  // judge.
  if (!common::is_valid_day_of_month(d.year, d.month, d.day)) return "CLD_002.unreal";
  return d;
}

constexpr std::string_view kDateRemediation = "YYYYMMDD formatında tarihi girin.";
constexpr std::string_view kTypeRemediation =
    "exception_type değerini 1 (hizmet eklendi) veya 2 (hizmet kaldırıldı) olarak ayarlayın.";

}  // namespace

// Streams the entry through on_record, which reports on each row and fills the index as it goes.
// What depends on the whole file follows the stream: the count per service, the sorting of the
// date lists and the closing notices.
CalendarDatesOutput validate_calendar_dates(const k1::ParsedTable& table, std::string_view feed) {
  CalendarDatesOutput out;
  CalendarDatesIndex& index = out.index;
  const std::string& file = table.name;
  const auto& header = table.headers;
  // Found once, since records arrive as bare fields. The service and type positions also serve as
  // conditions below, so that a missing column is not reported as an empty cell on every row.
  const Position service_pos = find_column(header, "service_id");
  const Position date_pos = find_column(header, "date");
  const Position type_pos = find_column(header, "exception_type");
  std::uint32_t counter = 0;
  NoticeBudget budget;
  FoldingBudget folding;
  common::RecordFolding cld_003;

  auto opened = open_streamed_entry(table, feed);
  if (auto* failure = std::get_if<OpenFailure>(&opened)) {
    out.notices.push_back(reopen_failure_notice(counter, file, *failure));
    return out;
  }

  StreamedFileState state;
  bool line_break_done = false;
  auto on_record = [&](std::span<const std::string> fields, std::uint64_t line) {
    add_field_count_notice(out.notices, folding, counter, file, line, fields.size(), header.size());
    // A repeated header returns here, before it can enter row_count, the whitespace tally or the
    // index, even when the budget refuses its notice.
    if (k1::row_repeats_header(fields, header)) {
      if (budget.admit("ARC_034", file)) out.notices.push_back(repeated_header_notice(counter, file, line));
      return;
    }
    if (auto n = repaired_text_notice(counter, state, file, line)) out.notices.push_back(std::move(*n));
    if (auto n = first_line_break_notice(line_break_done, counter, file, line, fields)) {
      out.notices.push_back(std::move(*n));
    }
    // Counts rows with an empty service or a bad date too, so it can exceed the sum of
    // exception_counts.
    ++index.row_count;
    k1::record_row_whitespace(state.whitespace, line, fields, header);

    // Only a view: whatever has to outlive this call, such as a map key, makes its own string from
    // it.
    const std::string_view service = cell(fields, service_pos);
    auto entity = [&] { return service.empty() ? OptText() : OptText(std::string(service)); };
    // The cap is asked before any text of the finding is built; `observed` and `message` build them.
    auto notice = [&](std::string_view rule, std::string_view field, auto observed, std::string_view expected,
                      auto message, std::string_view remediation) {
      const std::optional<std::string_view> entity_view = service.empty() ? std::nullopt
                                                                          : std::optional<std::string_view>(service);
      if (!budget.admit(rule, file, LeftOutKey{EntityType::Service, entity_view, line, field})) return;
      out.notices.push_back(common::make_k2_notice(counter, rule, EntityType::Service, entity(), nullptr, file, line,
                                                   field, observed(), std::string(expected), message(), remediation));
    };
    // CLD_003 past the cap is kept as a record of its service and line, all the aggregate reads of it; a later
    // row of a service with a record is counted on it, as it is attributed alike and its line is never among
    // the smallest.
    auto exception_type_notice = [&](auto observed, auto message, std::string_view remediation) {
      // Below the cap keep returns false and the notice is built. Past it, a service's first
      // finding stores a record and its later ones only raise that record's count. Rows with an
      // empty service share one class.
      if (cld_003.keep(out.notices, service, [&] {
            return common::make_k2_record("CLD_003", EntityType::Service, entity(), nullptr, line);
          })) {
        ++counter;  // the notice it would have been keeps its number
        return;
      }
      // The budget may refuse the notice. The list size tells, and built must run only after a
      // push, because it takes the last element as the CLD_003 notice that later records hang on.
      const std::size_t before = out.notices.size();
      notice("CLD_003", "exception_type", observed, "1 or 2", message, remediation);
      if (out.notices.size() != before) cld_003.built(out.notices);
    };
    // The row goes on after this finding, so its date and type are still checked; only the
    // indexing is skipped.
    if (service.empty() && service_pos &&
        budget.admit("CLD_001", file, LeftOutKey{EntityType::Service, std::nullopt, line, "service_id"})) {
      out.notices.push_back(common::make_k2_notice(counter, "CLD_001", EntityType::Service, std::nullopt, nullptr, file,
                                                   line, "service_id", std::string(), std::nullopt,
                                                   i18n::tr_message("CLD_001", {}), "service_id alanını doldurun."));
    }

    std::optional<GtfsDate> date;
    const std::string_view date_text = trim_white_space(cell(fields, date_pos));
    if (date_text.empty()) {
      notice(
          "CLD_002", "date", [] { return std::string(); }, "YYYYMMDD",
          [] { return i18n::tr_message("CLD_002.missing", {}); }, kDateRemediation);
    } else {
      auto parsed = parse_exception_date(date_text);
      if (auto* form = std::get_if<const char*>(&parsed)) {
        notice(
            "CLD_002", "date", [&] { return std::string(date_text); }, "YYYYMMDD",
            [&] {
              return i18n::tr_message(*form, {{"observed_value", date_text}});
            },
            kDateRemediation);
      } else {
        // Set before the range check, so a date outside the range is reported and still indexed:
        // 19991231 gives CLD_005 and enters its service's list.
        date = std::get<GtfsDate>(parsed);
        if (date->year < 2000 || date->year > 2099) {
          notice(
              "CLD_005", "date", [&] { return fmt::format("{}-{:02}-{:02}", date->year, date->month, date->day); },
              "2000–2099",
              [&] {
                return i18n::tr_message(
                    "CLD_005", {{"service", service},
                                {"observed_value", fmt::format("{}-{:02}-{:02}", date->year, date->month, date->day)}});
              },
              "GTFS tarihleri 2000–2099 yılları arasında olmalıdır.");
        }
      }
    }

    std::optional<std::uint32_t> exception_type;
    const std::string_view type_text = trim_white_space(cell(fields, type_pos));
    if (type_text.empty()) {
      if (type_pos) {
        exception_type_notice([] { return std::string(); }, [] { return i18n::tr_message("CLD_003.missing", {}); },
                              "exception_type değerini 1 (eklendi) veya 2 (kaldırıldı) olarak ayarlayın.");
      }
    } else if ((exception_type = common::read_u32(type_text))) {
      // An out-of-range number stays in exception_type. A 3 is reported here, then matches neither
      // list below, yet its row still counts for the service.
      if (*exception_type != 1 && *exception_type != 2) {
        exception_type_notice([&] { return std::to_string(*exception_type); },
                              [] { return i18n::tr_message("CLD_003.range", {}); }, kTypeRemediation);
      }
    } else {
      // read_u32 gave no value, so exception_type is empty and the row goes into neither date
      // list.
      exception_type_notice([&] { return std::string(type_text); },
                            [&] {
                              return i18n::tr_message("CLD_003.invalid", {{"observed_value", type_text}});
                            },
                            kTypeRemediation);
    }

    if (service.empty()) return;
    // Counts every row of the service, whatever its date and type. The first line is stored only
    // with a new key, so both maps hold the same services.
    if (auto it = index.exception_counts.find(service); it != index.exception_counts.end()) {
      ++it->second;
    } else {
      index.exception_counts.emplace(std::string(service), 1u);
      index.service_first_lines.emplace(std::string(service), line);
    }
    if (exception_type == 1u || exception_type == 2u) {
      auto& dates = *exception_type == 1u ? index.added_dates : index.removed_dates;
      auto it = dates.find(service);
      // The entry is made even when the row has no usable date, so a service can be present with
      // an empty list.
      if (it == dates.end()) it = dates.emplace(std::string(service), std::vector<std::uint32_t>()).first;
      if (date) it->second.push_back(date->number());
    }
  };
  // The open failure has already returned above, so the entry is there. The lambda fills out and
  // index during this call, and nothing after it may assume complete data until the next check has
  // passed.
  stream_entry(*std::get<std::unique_ptr<StreamedEntry>>(opened), nullptr, 4, state, on_record);
  // Returns a fresh result built from the file name and the record, so the index and notices
  // gathered so far are dropped.
  if (auto record = unended_record(state)) return unreadable_file_result<CalendarDatesOutput>(file, *record);

  // Runs after the stream because only then are the counts final. A service with 60 rows passes
  // and one with 61 is reported; the count is tested first, so the budget is asked only about real
  // findings.
  for (const auto& [service, count] : index.exception_counts) {
    if (count <= 60 ||
        !budget.admit("CLD_006", file, LeftOutKey{EntityType::Service, service, std::nullopt, "service_id"})) {
      continue;
    }
    out.notices.push_back(
        common::make_k2_notice(counter, "CLD_006", EntityType::Service, service, nullptr, file, std::nullopt,
                               "service_id", std::to_string(count), std::string("≤ 60"),
                               i18n::tr_message("CLD_006", {{"entity_id", service}, {"count", std::to_string(count)}}),
                               "Çok sayıda istisna yerine calendar.txt'te normal servis periyodu tanımlayın."));
  }
  // Dates were appended in file order. Sorting goes through pointers to change the index itself,
  // and a date listed twice stays twice, now side by side.
  for (auto* dates : {&index.added_dates, &index.removed_dates}) {
    for (auto& [service, list] : *dates) std::sort(list.begin(), list.end());
  }

  // These three read what state gathered over all records, so they can only come after the stream.
  if (auto n = whitespace_summary_notice(counter, state.whitespace, file)) out.notices.push_back(std::move(*n));
  if (auto n = read_end_notice(counter, state, file)) out.notices.push_back(std::move(*n));
  if (auto n = make_unescaped_quote_notice(state.quotes, file, counter)) out.notices.push_back(std::move(*n));
  return out;
}

}  // namespace quellard::k2
