// levels.txt: each row's id, index and name. Duplicate and unused levels are judged later, on the records.
#include "core/notice_cap.hpp"
#include "core/text.hpp"
#include "k2/common/cells.hpp"
#include "k2/common/k2_notice.hpp"
#include "i18n/turkish_messages.hpp"
#include "k2/validators.hpp"

namespace quellard::k2 {

// Gives one record per data row, in table order, whatever findings the row has. All rows share one
// counter and one cap.
ValidatedFile<LevelRecord> validate_levels(const TableRef& table) {
  using namespace common;
  ValidatedFile<LevelRecord> out;
  out.records.reserve(table->rows.size());
  std::uint32_t counter = 0;
  NoticeBudget budget;
  const std::string& file = table->name;
  RowFindings findings{out.notices, counter, budget, file};

  for_each_data_row(table, [&](RowMap row, std::uint64_t line) {
    LevelRecord r;
    r.level_id = raw_cell(row, "level_id");
    // Findings name the level only when its id is not empty. An id made only of spaces would still
    // count as a label, so the blank-id finding below passes no entity.
    const OptText label = r.level_id.empty() ? OptText() : OptText(r.level_id);
    // `observed`, `expected` and `message` are texts or functions that build them, called only once the cap lets
    // the finding in.
    auto notice = [&](std::string_view rule, const OptText& entity, std::string_view field, auto&& observed,
                      auto&& expected, auto&& message, std::string_view remediation) {
      findings.add(rule, EntityType::Level, entity, &row, line, field, observed, expected, message, remediation);
    };

    // The column must be present, so a file without level_id does not get this finding for every
    // row.
    if (row.contains("level_id") && trim_white_space(r.level_id).empty()) {
      notice("LVL_008", std::nullopt, "level_id", std::string(), std::nullopt, i18n::tr_message("LVL_008", {}),
             "Her kata benzersiz bir level_id verin.");
    }

    // Unreadable text gives LVL_002, and a present column without a value gives LVL_007. An absent
    // column gives neither and leaves the index unset.
    FieldParse<double> index = parse_finite_float_field(row, "level_index");
    if (index.is_error()) {
      notice("LVL_002", label, "level_index", [&] { return trimmed_cell(row, "level_index"); }, std::nullopt,
             [&] { return index.message("LVL_002"); },
             "level_index için geçerli bir sayısal değer girin.");
    } else if (index.is_none() && row.contains("level_index")) {
      notice("LVL_007", label, "level_index", std::string(), std::nullopt, i18n::tr_message("LVL_007", {}),
             "level_index alanını sayısal bir değerle doldurun.");
    }
    r.level_index = index.get();

    r.level_name = trimmed_if_filled(row, "level_name");
    if (!r.level_name) {
      // An absent name column is reported the same way as a blank cell.
      notice("LVL_003", label, "level_name", std::string(), std::nullopt, i18n::tr_message("LVL_003", {}),
             "Okunabilir bir level_name ekleyin.");
    } else if (r.level_name->size() > 255) {
      // Built once for both the observed value and the message. A size of 255 passes and 256 is
      // the first to be reported; the long name itself stays in the record.
      const std::string n = std::to_string(r.level_name->size());
      notice("LVL_005", label, "level_name", [&] { return n + " karakter"; }, "≤ 255 karakter",
             [&] {
               return i18n::tr_message("LVL_005", {{"level", r.level_id}, {"length", n}});
             },
             "level_name'i 255 karakterin altına kısaltın.");
    }

    // Moved after the last finding, because each one reads the row.
    r.row = std::move(row);
    r.line = line;
    out.records.push_back(std::move(r));
  });
  return out;
}

}  // namespace quellard::k2
