// fare_media.txt: each row's media type, and a name for the media riders must recognise.
#include "core/notice_cap.hpp"
#include "k2_file_validation/common/cells.hpp"
#include "k2_file_validation/common/k2_notice.hpp"
#include "k2_file_validation/common/row_scope.hpp"
#include "i18n/turkish_messages.hpp"
#include "k2_file_validation/validators.hpp"

namespace quellard::k2 {

namespace {

// The label of the fare media types whose missing name is reported.
std::optional<std::string_view> named_media_label(std::uint32_t type) {
  if (type == 2) return "fiziksel transit kartı";
  if (type == 4) return "mobil uygulama";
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
    const OptText entity = id_cell ? OptText(r.fare_media_id) : std::nullopt;
    const RowScope at(findings, EntityType::Row, entity, row, line);

    FieldParse<std::uint32_t> type = parse_u32_field(row, "fare_media_type");
    if (type.is_error()) {
      at.add({.rule = "FMD_002",
              .field = "fare_media_type",
              .observed = [&] { return trimmed_cell(row, "fare_media_type"); },
              .expected = kEnumRange,
              .message = [&] { return type.message("FMD_002"); }});
    }
    if (type.has_value() && type.value() > 4) {
      findings.add({.rule = "FMD_002",
                    .entity_type = EntityType::Row,
                    .entity_id = entity,
                    .row = &row,
                    .line = line,
                    .field = "fare_media_type",
                    .observed = [&] { return std::to_string(type.value()); },
                    .expected = kEnumRange,
                    .message = i18n::tr_message("FMD_002", {})});
    } else if (type.is_none() && row.contains("fare_media_type")) {
      at.add({.rule = "FMD_002.missing", .field = "fare_media_type", .expected = kEnumRange});
    }
    r.fare_media_type = type.get();

    r.fare_media_name = trimmed_if_filled(row, "fare_media_name");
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
