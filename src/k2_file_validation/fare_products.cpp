// fare_products.txt: each row's amount and currency; amounts whose decimals do not fit their currency are counted
// over the file and reported once.
#include "core/notice_cap.hpp"
#include "i18n/turkish_values.hpp"
#include "k2_file_validation/common/cells.hpp"
#include "k2_file_validation/common/code_tables.hpp"
#include "k2_file_validation/common/k2_notice.hpp"
#include "k2_file_validation/common/network_checks.hpp"
#include "k2_file_validation/common/row_scope.hpp"
#include "k2_file_validation/common/price_decimals.hpp"
#include "k2_file_validation/common/typed_parsers.hpp"
#include "k2_file_validation/validators.hpp"

namespace quellard::k2 {

// Each row yields one record whatever its notices say. Findings about a single row are added as it
// is read, while the decimals check gathers over the rows and speaks after the loop.
ValidatedFile<FareProductRecord> validate_fare_products(const TableRef& table) {
  using namespace common;
  ValidatedFile<FareProductRecord> out;
  out.records.reserve(table->rows.size());
  const std::string& file = table->name;
  NoticeSink findings(kK2Findings, out.notices, file);
  // Shared by the rows: declared inside the callback it would start afresh at each one and the
  // count over the file would be lost.
  DecimalsMismatch mismatch;

  for_each_data_row(table, [&](RowMap row, std::uint64_t line) {
    FareProductRecord r;
    const std::optional<std::string_view> id_cell = row.get("fare_product_id");
    r.fare_product_id = std::string(id_cell.value_or(""));
    const OptText entity = id_cell ? OptText(r.fare_product_id) : std::nullopt;
    const RowScope at(findings, EntityType::Row, entity, row, line);

    const std::string amount_text = trimmed_cell(row, "amount");
    r.currency = trimmed_cell(row, "currency");
    // The check takes the amount as written, since a double holds 10.50 and 10.5 as the same
    // number and could not tell their decimals apart.
    mismatch.check(amount_text, r.currency, line);

    FieldParse<double> amount = parse_finite_float_field(row, "amount");
    // Text that does not parse gets FPD_002, a blank cell under an existing column gets
    // FPD_002.missing, and a table with no amount column gets neither.
    if (amount.is_error()) {
      add_unreadable(at, row, "FPD_002", "amount", amount);
    } else if (amount.is_none() && row.contains("amount")) {
      at.add({.rule = "FPD_002.missing", .field = "amount", .expected = i18n::turkish::kNumericValue});
    }
    r.amount = amount.get();

    if (!is_iso4217_currency(r.currency)) {
      at.add({.rule = "FPD_003", .field = "currency", .observed = r.currency, .expected = "ISO 4217"});
    }

    r.fare_product_name = trimmed_if_filled(row, "fare_product_name");
    r.rider_category_id = raw_if_filled(row, "rider_category_id");
    r.fare_media_id = raw_if_filled(row, "fare_media_id");
    r.row = std::move(row);
    r.line = line;
    out.records.push_back(std::move(r));
  });

  // Has to follow the loop, once the last row is counted, and come before the return, as findings
  // writes into out.notices.
  mismatch.report(findings, "FPD_007", "amount");
  return out;
}

}  // namespace quellard::k2
