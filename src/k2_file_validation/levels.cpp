// levels.txt: each row's id, index and name. Duplicate and unused levels are judged later, on the records.
#include "core/notice_cap.hpp"
#include "core/text.hpp"
#include "k2_file_validation/common/cells.hpp"
#include "k2_file_validation/common/k2_notice.hpp"
#include "i18n/turkish_messages.hpp"
#include "k2_file_validation/validators.hpp"

namespace quellard::k2 {

ValidatedFile<LevelRecord> validate_levels(const TableRef& table) {
  using namespace common;
  ValidatedFile<LevelRecord> out;
  out.records.reserve(table->rows.size());
  const std::string& file = table->name;
  NoticeSink findings(kK2Findings, out.notices, file);

  for_each_data_row(table, [&](RowMap row, std::uint64_t line) {
    LevelRecord r;
    r.level_id = raw_cell(row, "level_id");
    const OptText label = r.level_id.empty() ? OptText() : OptText(r.level_id);

    if (row.contains("level_id") && trim_white_space(r.level_id).empty()) {
      findings.add({.rule = "LVL_008",
                    .entity_type = EntityType::Level,
                    .row = &row,
                    .line = line,
                    .field = "level_id",
                    .observed = std::string(),
                    .message = i18n::tr_message("LVL_008", {})});
    }

    FieldParse<double> index = parse_finite_float_field(row, "level_index");
    if (index.is_error()) {
      findings.add({.rule = "LVL_002",
                    .entity_type = EntityType::Level,
                    .entity_id = label,
                    .row = &row,
                    .line = line,
                    .field = "level_index",
                    .observed = [&] { return trimmed_cell(row, "level_index"); },
                    .message = [&] { return index.message("LVL_002"); }});
    } else if (index.is_none() && row.contains("level_index")) {
      findings.add({.rule = "LVL_007",
                    .entity_type = EntityType::Level,
                    .entity_id = label,
                    .row = &row,
                    .line = line,
                    .field = "level_index",
                    .observed = std::string(),
                    .message = i18n::tr_message("LVL_007", {})});
    }
    r.level_index = index.get();

    r.level_name = trimmed_if_filled(row, "level_name");
    if (!r.level_name) {
      findings.add({.rule = "LVL_003",
                    .entity_type = EntityType::Level,
                    .entity_id = label,
                    .row = &row,
                    .line = line,
                    .field = "level_name",
                    .observed = std::string(),
                    .message = i18n::tr_message("LVL_003", {})});
    } else if (r.level_name->size() > 255) {
      const std::string n = std::to_string(r.level_name->size());
      findings.add({.rule = "LVL_005",
                    .entity_type = EntityType::Level,
                    .entity_id = label,
                    .row = &row,
                    .line = line,
                    .field = "level_name",
                    .observed = [&] { return n + " karakter"; },
                    .expected = "≤ 255 karakter",
                    .message =
                        [&] {
                          return i18n::tr_message("LVL_005", {{"level", r.level_id}, {"length", n}});
                        }});
    }

    r.row = std::move(row);
    r.line = line;
    out.records.push_back(std::move(r));
  });
  return out;
}

}  // namespace quellard::k2
