// levels.txt: each row's id, index and name. Duplicate and unused levels are judged later, on the records.
#include "core/notice_cap.hpp"
#include "core/text.hpp"
#include "i18n/turkish_values.hpp"
#include "k2_file_validation/common/cells.hpp"
#include "k2_file_validation/common/k2_notice.hpp"
#include "k2_file_validation/common/network_checks.hpp"
#include "k2_file_validation/common/row_scope.hpp"
#include "k2_file_validation/validators.hpp"

namespace quellard::k2 {

// The longest level name, in bytes, that a sign or a screen shows whole.
constexpr std::size_t kLevelNameMostBytes = 255;

// Turns each data row into a LevelRecord and reports bad ids, indexes and names on the way. A
// RowScope built from the row's id and line raises the findings, which go through one sink set
// over out.notices. A flawed row is still recorded, so later checks see every level.
ValidatedFile<LevelRecord> validate_levels(const TableRef& table) {
  using namespace common;
  ValidatedFile<LevelRecord> out;
  out.records.reserve(table->rows.size());
  const std::string& file = table->name;
  NoticeSink findings(kK2Findings, out.notices, file);

  for_each_data_row(table, [&](RowMap row, std::uint64_t line) {
    LevelRecord r;
    r.level_id = raw_cell(row, "level_id");
    // An empty id gives no label; an id of spaces does give one, so the blank-id finding below
    // drops it with naming(std::nullopt).
    const OptText label = r.level_id.empty() ? OptText() : OptText(r.level_id);
    const RowScope at(findings, EntityType::Level, label, row, line);

    if (row.contains("level_id") && trim_white_space(r.level_id).empty()) {
      at.naming(std::nullopt).add({.rule = "LVL_008", .field = "level_id", .observed = std::string()});
    }

    // Text that can't be read gives LVL_002 and an empty cell LVL_007; a missing column gives
    // neither.
    FieldParse<double> index = parse_finite_float_field(row, "level_index");
    if (index.is_error()) {
      add_unreadable(at, row, "LVL_002", "level_index", index);
    } else if (index.is_none() && row.contains("level_index")) {
      at.add({.rule = "LVL_007", .field = "level_index", .observed = std::string()});
    }
    r.level_index = index.get();

    r.level_name = trimmed_if_filled(row, "level_name");
    if (!r.level_name) {
      at.add({.rule = "LVL_003", .field = "level_name", .observed = std::string()});
    } else if (r.level_name->size() > kLevelNameMostBytes) {
      // A name of 255 bytes passes; one of 256 is reported with 256 as its length and 255 as the
      // limit.
      const std::string n = std::to_string(r.level_name->size());
      const std::string most = std::to_string(kLevelNameMostBytes);
      at.add({.rule = "LVL_005",
              .field = "level_name",
              .observed = [&] { return i18n::turkish::characters(n); },
              .expected = [&] { return i18n::turkish::at_most_characters(most); },
              .args = {{"level", r.level_id}, {"length", n}, {"most", most}}});
    }

    // The row is moved out last, since the checks above still read its cells.
    r.row = std::move(row);
    r.line = line;
    out.records.push_back(std::move(r));
  });
  return out;
}

}  // namespace quellard::k2
