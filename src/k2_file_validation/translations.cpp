// translations.txt: what each row decides alone; whether the translated record exists, duplicates and conflicts
// are judged later.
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

  for_each_data_row(table, [&](RowMap row, std::uint64_t line) {
    TranslationRecord r;
    const RowScope at(findings, EntityType::Row, std::nullopt, row, line);

    r.table_name = trimmed_cell(row, "table_name");
    const bool supported = is_supported_table_name(r.table_name);
    if (has_table_name && !supported) {
      at.add({.rule = "TRN_001.row", .field = "table_name", .observed = r.table_name});
    }

    r.field_name = trimmed_cell(row, "field_name");
    if (has_table_name && has_field_name && supported && !is_translatable_field(r.table_name, r.field_name)) {
      at.add({.rule = "TRN_002", .field = "field_name", .observed = r.field_name});
    }

    r.language = trimmed_cell(row, "language");
    if (has_language && !is_valid_language_tag(r.language)) {
      at.add({.rule = "TRN_003", .field = "language", .observed = r.language});
    }

    r.translation = trimmed_cell(row, "translation");
    if (has_translation && r.translation.empty()) {
      at.add({.rule = "TRN_008", .field = "translation", .observed = std::string()});
    }

    r.record_id = raw_if_filled(row, "record_id");
    r.record_sub_id = raw_if_filled(row, "record_sub_id");
    r.field_value = trimmed_if_filled(row, "field_value");

    if (supported && r.table_name != "feed_info" && !r.record_id && !r.field_value) {
      at.add({.rule = "TRN_015", .field = "field_value", .observed = std::string()});
    } else if (r.record_id && r.field_value) {
      at.add({.rule = "TRN_009", .field = "record_id|field_value"});
    }

    if (supported && has_field_name &&
        translatable_field_kind(r.table_name, r.field_name) == TranslationKind::NotTranslatable) {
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
  });
  return out;
}

}  // namespace quellard::k2
