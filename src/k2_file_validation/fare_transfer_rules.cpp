// fare_transfer_rules.txt: what each row decides alone: the transfer type, the duration limit and its type, the
// transfer count and how they tie together. The leg groups and the product are looked up later.
#include "core/notice_cap.hpp"
#include "i18n/turkish_values.hpp"
#include "k2_file_validation/common/cells.hpp"
#include "k2_file_validation/common/k2_notice.hpp"
#include "k2_file_validation/common/network_checks.hpp"
#include "k2_file_validation/common/row_scope.hpp"
#include "k2_file_validation/validators.hpp"

namespace quellard::k2 {

// Each field is parsed, judged alone and stored; the checks that tie two fields together then read
// the stored values, so they must stay below the fields they compare. A row yields its record
// however many notices it gets.
ValidatedFile<FareTransferRuleRecord> validate_fare_transfer_rules(const TableRef& table) {
  using namespace common;
  ValidatedFile<FareTransferRuleRecord> out;
  out.records.reserve(table->rows.size());
  const std::string& file = table->name;
  NoticeSink findings(kK2Findings, out.notices, file);

  for_each_data_row(table, [&](RowMap row, std::uint64_t line) {
    FareTransferRuleRecord r;
    r.from_leg_group_id = raw_if_filled(row, "from_leg_group_id");
    // The from group names the notices of the row, so it is read before the scope is made; a blank
    // one leaves them unnamed.
    const RowScope at(findings, EntityType::Row, r.from_leg_group_id, row, line);

    FieldParse<std::uint32_t> type = parse_u32_field(row, "fare_transfer_type");
    if (type.is_error()) {
      add_unreadable(at, row, "FTR_001", "fare_transfer_type", type, "0–2");
    }
    if (type.is_none()) {
      if (row.contains("fare_transfer_type")) {
        at.add({.rule = "FTR_001.missing", .field = "fare_transfer_type", .expected = "0–2"});
      }
    } else if (type.has_value() && type.value() > 2) {
      // A number such as 3 parses and so reaches this range test, not the unreadable branch above.
      // The value is unsigned, so only the upper end needs testing. It is reported and still
      // stored below.
      at.add({.rule = "FTR_001",
              .field = "fare_transfer_type",
              .observed = [&] { return std::to_string(type.value()); },
              .expected = "0–2"});
    }
    r.fare_transfer_type = type.get();

    FieldParse<std::uint32_t> limit_type = parse_u32_field(row, "duration_limit_type");
    if (limit_type.is_error()) {
      add_unreadable(at, row, "FTR_005", "duration_limit_type", limit_type, "0–3");
    }
    if (limit_type.has_value() && limit_type.value() > 3) {
      at.add({.rule = "FTR_005",
              .field = "duration_limit_type",
              .observed = [&] { return std::to_string(limit_type.value()); },
              .expected = "0–3"});
    }
    r.duration_limit_type = limit_type.get();

    FieldParse<std::uint32_t> limit = parse_u32_field(row, "duration_limit");
    if (limit.is_error()) {
      add_unreadable(at, row, "FTR_006", "duration_limit", limit, "> 0");
    }
    // A limit of 0 is reported but still stored, and a stored 0 counts as given: with a limit type
    // beside it, FTR_007 stays silent.
    if (limit.has_value() && limit.value() == 0) {
      at.add({.rule = "FTR_006", .field = "duration_limit", .observed = "0", .expected = "> 0"});
    }
    r.duration_limit = limit.get();
    // One half of a pair with FTR_011 below: limit type 1 without a limit is caught here, a limit
    // of 3600 without a type is caught there.
    if (r.duration_limit_type && !r.duration_limit) {
      at.add({.rule = "FTR_007", .field = "duration_limit", .expected = i18n::turkish::kFilled});
    }

    // Given means written, valid or not: the leg-group rules ask whether a count was stated at all.
    const std::optional<std::string> count_text = trimmed_if_filled(row, "transfer_count");
    if (count_text) {
      auto count = read_i32(*count_text);
      if (!count) {
        at.add({.rule = "FTR_008.not_number",
                .field = "transfer_count",
                .observed = *count_text,
                .expected = "-1 or > 0"});
      } else if (*count == 0 || *count < -1) {
        at.add({.rule = "FTR_008",
                .field = "transfer_count",
                .observed = [&] { return std::to_string(*count); },
                .expected = "-1 or > 0"});
      } else {
        // Only -1 or a positive count reaches the record; for 0, -2 or text that is not a number,
        // transfer_count is not assigned.
        r.transfer_count = *count;
      }
    }

    r.to_leg_group_id = raw_if_filled(row, "to_leg_group_id");
    // Ids are compared as written, and both must be filled. A to A needs a count, A to B must have
    // none. The test is on count_text, not the parsed count, so A to B with "x" gets FTR_010 as
    // well as FTR_008.not_number.
    if (r.from_leg_group_id && r.to_leg_group_id) {
      if (*r.from_leg_group_id == *r.to_leg_group_id && !count_text) {
        at.add({.rule = "FTR_009", .field = "transfer_count", .expected = i18n::turkish::kFilled});
      } else if (*r.from_leg_group_id != *r.to_leg_group_id && count_text) {
        at.add(
            {.rule = "FTR_010", .field = "transfer_count", .observed = *count_text, .expected = i18n::turkish::kEmpty});
      }
    }

    if (r.duration_limit && !r.duration_limit_type) {
      at.add({.rule = "FTR_011", .field = "duration_limit_type", .expected = i18n::turkish::kFilled});
    }

    r.fare_product_id = raw_if_filled(row, "fare_product_id");
    r.row = std::move(row);
    r.line = line;
    out.records.push_back(std::move(r));
  });
  return out;
}

}  // namespace quellard::k2
