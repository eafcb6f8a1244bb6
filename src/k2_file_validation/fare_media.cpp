// fare_media.txt: each row's media type, and a name for the media riders must recognise.
#include "core/notice_cap.hpp"
#include "i18n/turkish_values.hpp"
#include "k2_file_validation/common/cells.hpp"
#include "k2_file_validation/common/k2_notice.hpp"
#include "k2_file_validation/common/network_checks.hpp"
#include "k2_file_validation/common/row_scope.hpp"
#include "k2_file_validation/validators.hpp"

namespace quellard::k2 {

namespace {

// The label of the fare media types whose missing name is reported.
std::optional<std::string_view> named_media_label(std::uint32_t type) {
  // Types 2 and 4 alone have a label; 0, 1, 3 and a number outside the range give none, and so no
  // FMD_003.
  if (type == 2) return i18n::turkish::kPhysicalTransitCard;
  if (type == 4) return i18n::turkish::kMobileApp;
  return std::nullopt;
}

}  // namespace

ValidatedFile<FareMediaRecord> validate_fare_media(const TableRef& table) {
  using namespace common;
  ValidatedFile<FareMediaRecord> out;
  out.records.reserve(table->rows.size());
  const std::string& file = table->name;
  NoticeSink findings(kK2Findings, out.notices, file);
  static constexpr std::string_view kEnumRange = "0–4";

  for_each_data_row(table, [&](RowMap row, std::uint64_t line) {
    FareMediaRecord r;
    const std::optional<std::string_view> id_cell = row.get("fare_media_id");
    r.fare_media_id = std::string(id_cell.value_or(""));
    // Only an id that row.get does not find leaves the notices unnamed; an id found but empty
    // still names them, with an empty text.
    const OptText entity = id_cell ? OptText(r.fare_media_id) : std::nullopt;
    const RowScope at(findings, EntityType::Row, entity, row, line);

    static constexpr std::string_view kTypes[] = {"0", "1", "2", "3", "4"};
    r.fare_media_type = check_enum_column(
        at, row, {.rule = "FMD_002", .column = "fare_media_type", .allowed = kTypes, .expected = kEnumRange});
    // A blank type under a column the table has is reported here; without the column, no row gets
    // this notice.
    if (!get_field_nonempty(row, "fare_media_type") && row.contains("fare_media_type")) {
      at.add({.rule = "FMD_002.missing", .field = "fare_media_type", .expected = kEnumRange});
    }

    r.fare_media_name = trimmed_if_filled(row, "fare_media_name");
    // Type 2 with a blank name gives FMD_003 carrying "2" and its label, while type 0 with a blank
    // name passes. Without a type there is nothing to judge, so the type has to be stored before
    // this test.
    if (!r.fare_media_name && r.fare_media_type) {
      if (auto label = named_media_label(*r.fare_media_type)) {
        at.add({.rule = "FMD_003",
                .field = "fare_media_name",
                .args = {{"type", std::to_string(*r.fare_media_type)}, {"type_name", *label}}});
      }
    }

    r.row = std::move(row);
    r.line = line;
    out.records.push_back(std::move(r));
  });
  return out;
}

}  // namespace quellard::k2
