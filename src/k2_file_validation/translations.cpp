// translations.txt: what each row decides alone; whether the translated record exists, duplicates and conflicts
// are judged later.
#include <string>
#include <utility>
#include <vector>

#include "core/notice_cap.hpp"
#include "core/text.hpp"
#include "k2_file_validation/common/cells.hpp"
#include "k2_file_validation/common/code_tables.hpp"
#include "k2_file_validation/common/folding_policies.hpp"
#include "k2_file_validation/common/k2_notice.hpp"
#include "k2_file_validation/common/row_scope.hpp"
#include "k2_file_validation/validators.hpp"

namespace quellard::k2 {

namespace {

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The code tables' verdicts on a row's table and field, asked again only when they change, and on its language: the
// rows of one table and field mostly follow each other, and each verdict costs a search.
class CodeVerdicts {
 public:
  void take_field(const std::string& table, const std::string& field) {
    if (field_known_ && table == table_ && field == field_) return;
    table_ = table;
    field_ = field;
    field_known_ = true;
    supported_ = common::is_supported_table_name(table);
    translatable_ = common::is_translatable_field(table, field);
    not_translatable_ = common::translatable_field_kind(table, field) == TranslationKind::NotTranslatable;
  }
  bool supported() const { return supported_; }
  bool translatable() const { return translatable_; }
  bool not_translatable() const { return not_translatable_; }
  // A feed's languages are few, and its rows give each record in every one of them by turns: the first few met are
  // kept.
  bool valid_language(const std::string& language) {
    for (const auto& [known, valid] : languages_) {
      if (known == language) return valid;
    }
    const bool valid = common::is_valid_language_tag(language);
    if (languages_.size() < kMostLanguages) languages_.emplace_back(language, valid);
    return valid;
  }

 private:
  static constexpr std::size_t kMostLanguages = 16;
  std::string table_, field_;
  bool field_known_ = false;
  bool supported_ = false, translatable_ = false, not_translatable_ = false;
  std::vector<std::pair<std::string, bool>> languages_;
};

}  // namespace

ValidatedFile<TranslationRecord> validate_translations(const TableRef& table, GtfsJpProfile profile, bool is_gtfs_jp) {
  using namespace common;
  ValidatedFile<TranslationRecord> out;
  out.records.reserve(table->rows.size());
  const std::string& file = table->name;
  // Many GTFS-JP feeds write the word "none" in record_sub_id; only the strict v4 mode holds it against them.
  const bool strict = profile == GtfsJpProfile::V4 && is_gtfs_jp;
  const bool has_table_name = table->columns.contains("table_name");
  const bool has_field_name = table->columns.contains("field_name");
  const bool has_language = table->columns.contains("language");
  const bool has_translation = table->columns.contains("translation");
  NoticeSink findings(kK2Findings, out.notices, file);
  // TRN_001 is attributed to no agency and shown by its table name: past the cap it is folded into a built finding
  // of the same name, unless the cell is padded.
  ObservedClassFolding unsupported_tables;
  findings.fold("TRN_001", unsupported_tables);

  // Each column is found once, not once per row: a GTFS-JP feed translates every stop and route name.
  const TableColumn table_name(table, "table_name"), field_name(table, "field_name"), language(table, "language"),
      translation(table, "translation"), record_id(table, "record_id"), record_sub_id(table, "record_sub_id"),
      field_value(table, "field_value");
  CodeVerdicts verdicts;
  for (std::size_t i = 0; i < table->rows.size(); ++i) {
    RowMap row = build_row_map(table, i);
    const std::uint64_t line = table->line_of(i);
    TranslationRecord r;
    const RowScope at(findings, EntityType::Row, std::nullopt, row, line);

    r.table_name = trimmed_cell(table_name, i);
    r.field_name = trimmed_cell(field_name, i);
    verdicts.take_field(r.table_name, r.field_name);
    const bool supported = verdicts.supported();
    if (has_table_name && !supported) {
      at.add({.rule = "TRN_001.row", .field = "table_name", .observed = r.table_name});
    }

    if (has_table_name && has_field_name && supported && !verdicts.translatable()) {
      at.add({.rule = "TRN_002", .field = "field_name", .observed = r.field_name});
    }

    r.language = trimmed_cell(language, i);
    if (has_language && !verdicts.valid_language(r.language)) {
      at.add({.rule = "TRN_003", .field = "language", .observed = r.language});
    }

    r.translation = trimmed_cell(translation, i);
    if (has_translation && r.translation.empty()) {
      at.add({.rule = "TRN_008", .field = "translation", .observed = std::string()});
    }

    r.record_id = raw_if_filled(record_id, i);
    r.record_sub_id = raw_if_filled(record_sub_id, i);
    r.field_value = trimmed_if_filled(field_value, i);

    if (supported && r.table_name != "feed_info" && !r.record_id && !r.field_value) {
      at.add({.rule = "TRN_015", .field = "field_value", .observed = std::string()});
    } else if (r.record_id && r.field_value) {
      at.add({.rule = "TRN_009", .field = "record_id|field_value"});
    }

    if (supported && has_field_name && verdicts.not_translatable()) {
      at.add({.rule = "TRN_011", .field = "field_name", .observed = r.field_name});
    }

    if (r.table_name == "stop_times" && r.record_id && !r.record_sub_id) {
      at.naming(r.record_id).add({.rule = "TRN_017", .field = "record_sub_id", .expected = "stop_sequence"});
    } else if (r.table_name == "feed_info" && (r.record_id || r.record_sub_id || r.field_value)) {
      at.add({.rule = "TRN_013", .field = "record_id|record_sub_id|field_value"});
    }

    if (r.record_sub_id && r.table_name != "stop_times" &&
        (strict || !equals_ignoring_ascii_case(trim_white_space(*r.record_sub_id), "none"))) {
      at.naming(r.record_id).add({.rule = "TRN_014", .field = "record_sub_id", .observed = *r.record_sub_id});
    }

    r.row = std::move(row);
    r.line = line;
    out.records.push_back(std::move(r));
  }
  return out;
}

}  // namespace quellard::k2
