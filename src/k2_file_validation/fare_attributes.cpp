// fare_attributes.txt: each row's price, currency, payment method and transfer terms; prices whose decimals do not
// fit their currency are counted over the file and reported once.
#include <cmath>
#include <span>

#include "core/json_value.hpp"
#include "core/notice_cap.hpp"
#include "core/text.hpp"
#include "i18n/turkish_values.hpp"
#include "k2_file_validation/common/cells.hpp"
#include "k2_file_validation/common/code_tables.hpp"
#include "k2_file_validation/common/network_checks.hpp"
#include "k2_file_validation/common/k2_notice.hpp"
#include "k2_file_validation/common/row_scope.hpp"
#include "k2_file_validation/common/price_decimals.hpp"
#include "k2_file_validation/validators.hpp"

namespace quellard::k2 {

namespace {

// What every check of one row shares: where its notices go and what they name.
struct RowContext {
  const RowMap& row;
  const common::RowScope& at;
  const std::string& file;
  bool whitespace_flagged;
  WithheldCounts& withheld;

  // A file already reported for padded values does not get a second finding for a value that is fine once
  // trimmed; the count keeps what was held back.
  bool withhold(std::string_view rule, std::string_view column, std::string_view trimmed) {
    if (!whitespace_flagged || !common::is_valid_typed_value(row, column, trimmed)) return false;
    ++withheld[file][std::string(rule)];
    return true;
  }
};

// The column's number when it is one of `allowed` (kept also when it is not); one `rule` notice for a value that
// does not read or is not allowed.
OptU32 check_spec_enum(RowContext& ctx, std::string_view rule, std::string_view column,
                       std::span<const std::string_view> allowed) {
  return common::check_enum_column(ctx.at, ctx.row, {.rule = rule, .column = column, .allowed = allowed},
                                   [&](std::string_view trimmed) { return ctx.withhold(rule, column, trimmed); });
}

void check_price(RowContext& ctx, FareAttributeRecord& r) {
  common::FieldParse<double> price = common::parse_finite_float_field(ctx.row, "price");
  if (price.is_none()) {
    if (ctx.row.contains("price")) {
      ctx.at.add({.rule = "FAR_002.missing",
                  .field = "price",
                  .observed = std::string(),
                  .expected = i18n::turkish::kNumericValue});
    }
    return;
  }
  if (price.is_error()) {
    if (!ctx.withhold("FAR_002", "price", common::get_field_trimmed(ctx.row, "price").value_or(""))) {
      common::add_unreadable(ctx.at, ctx.row, "FAR_002", "price", price);
    }
  }
  if (!price.has_value()) return;
  r.price = price.value();
  if (price.value() < 0.0) {
    ctx.at.add({.rule = "FAR_002.negative",
                .field = "price",
                .observed = [&] { return json::format_plain(price.value()); },
                .expected = ">= 0"});
  }
}

// ic_price's findings name the row, not the fare.
void check_ic_price(const common::RowScope& at, const RowMap& row) {
  auto cell = common::get_field_trimmed(row, "ic_price");
  if (!cell || cell->empty()) return;
  const std::string_view text = *cell;
  auto v = common::read_decimal(text);
  if (!v) {
    at.add({.rule = "GGL_002.not_number",
            .field = "ic_price",
            .observed = text,
            .expected = "-1 or >= 0",
            .args = {{"price", text}}});
    return;
  }
  // -1 marks an unknown price.
  if (*v >= 0.0 || std::fabs(*v + 1.0) < 1e-9) return;
  const std::string shown = json::format_plain(*v);
  at.add({.rule = "GGL_002",
          .field = "ic_price",
          .observed = shown,
          .expected = "-1 or >= 0",
          .args = {{"price", shown}}});
}

}  // namespace

FareAttributesOutput validate_fare_attributes(const TableRef& table, bool whitespace_flagged) {
  using namespace common;
  FareAttributesOutput out;
  ValidatedFile<FareAttributeRecord>& result = out.file;
  result.records.reserve(table->rows.size());
  const std::string& file = table->name;
  NoticeSink findings(kK2Findings, result.notices, file);
  DecimalsMismatch mismatch;

  for_each_data_row(table, [&](RowMap row, std::uint64_t line) {
    FareAttributeRecord r;
    r.fare_id = raw_cell(row, "fare_id");
    const OptText entity = r.fare_id.empty() ? std::nullopt : OptText(r.fare_id);
    const RowScope at(findings, EntityType::Fare, entity, row, line);
    RowContext ctx{row, at, file, whitespace_flagged, out.withheld};

    if (row.contains("fare_id") && trim_white_space(r.fare_id).empty()) {
      at.naming(std::nullopt).add({.rule = "FAR_012", .field = "fare_id", .observed = std::string()});
    }

    r.currency_type = trimmed_cell(row, "currency_type");
    const std::string price_text = trimmed_cell(row, "price");
    mismatch.check(price_text, r.currency_type, line);

    check_price(ctx, r);
    check_ic_price(RowScope(findings, EntityType::Row, entity, row, line), row);

    if (!is_iso4217_currency(r.currency_type)) {
      at.add({.rule = "FAR_003", .field = "currency_type", .observed = r.currency_type, .expected = "ISO 4217"});
    }

    static constexpr std::string_view kPaymentMethods[] = {"0", "1"};
    static constexpr std::string_view kTransfers[] = {"0", "1", "2"};
    r.payment_method = check_spec_enum(ctx, "FAR_004", "payment_method", kPaymentMethods);
    if (auto pm = get_field_trimmed(row, "payment_method"); pm && pm->empty()) {
      at.add({.rule = "FAR_011", .field = "payment_method", .observed = std::string()});
    }
    // A blank transfers column means unlimited transfers.
    r.transfers = check_spec_enum(ctx, "FAR_005", "transfers", kTransfers);

    FieldParse<std::uint32_t> duration = parse_u32_field(row, "transfer_duration");
    if (duration.is_error()) {
      add_unreadable(at, row, "FAR_006", "transfer_duration", duration, ">= 0");
    }
    r.transfer_duration = duration.get();

    r.agency_id = raw_if_filled(row, "agency_id");
    r.row = std::move(row);
    r.line = line;
    result.records.push_back(std::move(r));
  });

  mismatch.report(findings, "FAR_013", "price");
  return out;
}

}  // namespace quellard::k2
