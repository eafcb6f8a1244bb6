#include "k1_parse/table_checks.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "core/text.hpp"
#include "core/stage_timer.hpp"
#include "k1_parse/csv_findings.hpp"
#include "i18n/turkish_messages.hpp"
#include "k1_parse/csv_tokenizer.hpp"
#include "k1_parse/known_files.hpp"
#include "k1_parse/text_checks.hpp"

namespace quellard::k1 {

namespace {

// The findings of one file: entity File, the file name as entity id and file.
struct FileFindings {
  std::string_view name;
  K1State& state;

  // False when the cap of the rule and file left the finding out.
  bool add(std::string_view rule, std::optional<std::uint64_t> line, std::optional<std::string_view> field,
           OptText observed, MessageText message, std::string_view remediation) {
    return state.findings.add({.rule = rule,
                               .entity_type = EntityType::File,
                               .entity_id = std::string(name),
                               .file = name,
                               .line = line,
                               .field = field,
                               .observed = std::move(observed),
                               .message = std::move(message),
                               .remediation = remediation}) != nullptr;
  }
};

void check_header(FileFindings& f, const CsvRow& header, const std::vector<std::string>& names) {
  const std::string_view name = f.name;
  for (const std::string& cell : header) {
    if (!has_surrounding_white_space(cell)) continue;
    f.add("ARC_014", 1, cell, quoted_literal(cell),
          i18n::tr_message("ARC_014", {{"entity_id", name}, {"column", cell}}),
          "CSV başlıklarındaki baştaki/sondaki boşlukları kaldırın.");
  }
  if (std::find(names.begin(), names.end(), "") != names.end()) {
    f.add("ARC_019", 1, std::nullopt, "(boş)", i18n::tr_message("ARC_019", {{"entity_id", name}}),
          "Tüm sütun adlarının dolu olduğundan emin olun.");
  }
  std::set<std::string_view> seen;
  for (const std::string& column : names) {
    if (seen.insert(column).second) continue;
    f.add("ARC_015", 1, column, column, i18n::tr_message("ARC_015", {{"entity_id", name}, {"field", column}}),
          "Tekrar eden sütunu kaldırın.");
  }
  const auto known = known_columns_for_file(name);
  if (!known.empty()) {
    for (const std::string& column : names) {
      if (is_listed(column, known) || column.starts_with("jp_")) continue;
      f.add("ARC_017", 1, column, column, i18n::tr_message("ARC_017", {{"entity_id", name}, {"field", column}}),
            "GTFS standardı dışındaki sütunları kaldırın.");
    }
  }
  std::vector<std::string_view> required(required_columns_for_file(name).begin(),
                                         required_columns_for_file(name).end());
  if (name == "stop_times.txt" && !has_flex_location_column(names)) required.push_back("stop_id");
  for (std::string_view column : required) {
    if (std::find(names.begin(), names.end(), column) != names.end()) continue;
    f.add("ARC_025", 1, column, std::string(), i18n::tr_message("ARC_025", {{"entity_id", name}, {"field", column}}),
          "Zorunlu sütunu başlığa ekleyin.");
  }
}

bool all_blank(std::span<const std::string_view> cells) {
  return std::all_of(cells.begin(), cells.end(), [](std::string_view c) { return trim_white_space(c).empty(); });
}

// Remembers a file without data rows, or reports it; the calendar pair covers for each other.
void apply_empty_file_rule(FileFindings& f, bool required, std::string_view form) {
  K1State& state = f.state;
  if ((f.name == "calendar.txt" && state.calendar_dates_has_data) ||
      (f.name == "calendar_dates.txt" && state.calendar_has_data)) {
    return;
  }
  state.empty_files.emplace(f.name);
  if (required) return;  // the missing data of a required file is reported once the scan is over
  f.add("ARC_009", std::nullopt, std::nullopt, std::nullopt, i18n::tr_message(form, {{"entity_id", f.name}}),
        "Dosyaya en az bir veri satırı ekleyin (veya gereksizse dosyayı kaldırın).");
}

}  // namespace

void check_feed_table(std::string_view name, std::string_view entry_name, std::string_view text,
                      const std::optional<StreamedStart>& start, bool required, std::uint64_t size,
                      std::shared_ptr<ByteBuffer> content, K1State& state) {
  StageTimer timer(fmt::format("K1::tokenize::{}", name));
  FileFindings f{name, state};
  const bool streamed = start.has_value();
  // A streamed file's header is tokenized whole and alone: its rows are the complete read's to judge.
  auto tokenized = !streamed           ? tokenize_csv(text)
                   : start->header_end ? tokenize_csv(text.substr(0, *start->header_end), 0)
                                       : std::variant<TokenizedCsv, std::string>(std::string(kHeaderTooLongError));
  if (auto* error = std::get_if<std::string>(&tokenized)) {
    add_unclosed_quote(state.findings, name, *error);
    add_unavailable_file(state.out.partial, std::string(name));
    return;
  }
  TokenizedCsv& csv = std::get<TokenizedCsv>(tokenized);
  CsvRecords& records = csv.rows;
  if (records.empty()) {
    apply_empty_file_rule(f, required, "ARC_009");
    return;
  }
  const CsvRow header = take_header(records);
  std::vector<std::string> names = header_names(header);
  check_header(f, header, names);

  std::vector<CsvRow> kept;
  kept.reserve(records.size());
  // Lines of the kept rows, needed only once a record has been dropped: K2 reports by the file's lines.
  std::vector<std::uint64_t> kept_lines;
  bool dropped = false;
  const auto drop = [&] {
    if (!dropped) {
      dropped = true;
      for (std::uint64_t k = 0; k < kept.size(); ++k) kept_lines.push_back(k + 2);
    }
  };
  WhitespaceTracker whitespace;
  MarkupTracker markup;
  // A text without '&' and '<' has no markup in any cell: unescaping quotes or repairing bytes brings in neither.
  const bool markup_possible = text.find('&') != std::string_view::npos || text.find('<') != std::string_view::npos;
  // A check the whole text rules out starts as done.
  const CellBytesPossible possible = scan_cell_bytes(text);
  bool problem_char_seen = !possible.problem_char, line_break_seen = !possible.tab_or_line_break;
  std::vector<std::string_view> cells;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const std::uint64_t line = i + 2;
    record_views(records[i], cells);
    if (auto hint = field_count_hint(name, line, cells.size(), names.size())) {
      std::string group(name);
      group.push_back('\0');
      group += hint->fewer ? "fewer" : "more";
      state.folding.add(state.out.notices, group, [&] {
        Notice n = state.findings.make({.rule = "ARC_012",
                                        .entity_type = EntityType::File,
                                        .entity_id = std::string(name),
                                        .file = name,
                                        .line = line,
                                        .observed = std::move(hint->observed_value),
                                        .message = std::move(hint->message),
                                        .remediation = hint->remediation});
        // Trailing optional fields may be left out; only extra fields break the row.
        if (hint->fewer) n.severity = Severity::Info;
        return n;
      });
    }
    if (all_blank(cells)) {
      f.add("ARC_018", line, std::nullopt, std::nullopt,
            i18n::tr_message("ARC_018", {{"entity_id", name}, {"row_line", std::to_string(line)}}),
            "Boş satırları kaldırın.");
      drop();
      continue;
    }
    if (row_repeats_header(cells, names)) {
      f.add("ARC_034", line, std::nullopt, std::nullopt,
            i18n::tr_message("ARC_034", {{"entity_id", name}, {"row_line", std::to_string(line)}}),
            "Dosyanın ortasındaki tekrar eden başlık satırını kaldırın; genellikle iki dosyanın uç uca "
            "eklenmesinden doğar.");
      drop();
      continue;
    }
    if (!problem_char_seen) {
      if (auto c = find_problem_char(cells)) {
        problem_char_seen = true;
        f.add("ARC_021", line, std::nullopt, code_point_label(*c), problem_char_message(name, *c),
              "Alan değerlerindeki kontrol/yazdırılamaz karakterleri kaldırın; geçerli Unicode harfler (ü, ö, 漢字 "
              "vb.) sorun değildir.");
      }
    }
    if (!line_break_seen) {
      if (auto b = find_tab_or_line_break(cells)) {
        line_break_seen = true;
        f.add("ARC_030", line, std::nullopt, code_point_label(static_cast<unsigned char>(*b)),
              tab_or_line_break_message(name, *b),
              "Alan değerlerindeki sekme ve satır sonu karakterlerini kaldırın; çok satırlı metni tek satıra "
              "indirin.");
      }
    }
    record_row_whitespace(whitespace, line, std::span<const std::string_view>(cells), names);
    if (markup_possible) detect_html_markup(markup, line, cells, names);
    kept.emplace_back(cells.begin(), cells.end());
    if (dropped) kept_lines.push_back(line);
  }

  add_whitespace_summary(state.findings, name, whitespace);
  if (auto texts = markup_summary_texts(markup, name)) {
    f.add("ARC_032", markup.first_row, texts->columns, std::move(texts->observed_value), std::move(texts->message),
          "HTML etiketlerini ve karakter kaçışlarını alan değerlerinden kaldırın; GTFS alanları düz metin taşır ve "
          "tüketiciler bu işaretleri olduğu gibi gösterir.");
  }
  // A streamed file's stray quotes are counted by its complete read in K2; the prefix would cut the count short.
  if (!streamed) {
    add_unescaped_quotes(state.findings, name, csv.anomalies);
  }

  if (streamed) {
    // Only the start of the file is at hand; its rows are read again by K2.
    if (name == "calendar_dates.txt" && count_nonblank_lines(text) <= 1) {
      apply_empty_file_rule(f, required, "ARC_009.no_data");
    }
  } else {
    if (kept.size() > state.max_file_rows) {
      f.add("ARC_022", std::nullopt, std::nullopt, std::to_string(kept.size()),
            i18n::tr_message("ARC_022.at_least", {{"entity_id", name},
                                                  {"rows", std::to_string(kept.size())},
                                                  {"limit", std::to_string(state.max_file_rows)}}),
            "Dosyayı küçük parçalara bölün veya gereksiz satırları kaldırın.");
    }
    if (kept.empty()) apply_empty_file_rule(f, required, "ARC_009.no_data");
  }

  ParsedTable table;
  table.name = std::string(name);
  table.headers = std::move(names);
  table.rows = std::move(kept);
  table.row_lines = std::move(kept_lines);
  if (entry_name != name) table.entry_name = std::string(entry_name);
  table.byte_size = streamed ? size : text.size();
  table.content = std::move(content);
  if (streamed) table.stream = start->stream;
  state.out.tables.insert_or_assign(table.name, std::move(table));
}

}  // namespace quellard::k1
