// fare_transfer_rules.txt: what each row decides alone: the transfer type, the duration limit and its type, the
// transfer count and how they tie together. The leg groups and the product are looked up later.
#include "core/notice_cap.hpp"
#include "k2/common/cells.hpp"
#include "k2/common/k2_notice.hpp"
#include "i18n/turkish_messages.hpp"
#include "k2/validators.hpp"

namespace quellard::k2 {

// Turns each data row into one record, in table order, and adds findings along the way. A finding
// never drops its row: the record is appended even when several fields are bad, so later checks
// see every row that was visited.
ValidatedFile<FareTransferRuleRecord> validate_fare_transfer_rules(const TableRef& table) {
  using namespace common;
  ValidatedFile<FareTransferRuleRecord> out;
  out.records.reserve(table->rows.size());
  std::uint32_t counter = 0;
  NoticeBudget budget;
  const std::string& file = table->name;
  // Holds references to the notice list, the counter and the budget, so all rows share one
  // numbering and one cap.
  RowFindings findings{out.notices, counter, budget, file};

  for_each_data_row(table, [&](RowMap row, std::uint64_t line) {
    FareTransferRuleRecord r;
    // Set before the first notice call, because the lambda below reads it from the record as the
    // entity id of each finding.
    r.from_leg_group_id = raw_if_filled(row, "from_leg_group_id");
    // `observed` and `message` are texts or functions that build them, called only once the cap lets the finding
    // in.
    auto notice = [&](std::string_view rule, std::string_view field, auto&& observed, std::string_view expected,
                      auto&& message, std::string_view remediation) {
      findings.add(rule, EntityType::Row, r.from_leg_group_id, &row, line, field, observed, expected, message,
                   remediation);
    };

    FieldParse<std::uint32_t> type = parse_u32_field(row, "fare_transfer_type");
    if (type.is_error()) {
      notice("FTR_001", "fare_transfer_type", [&] { return trimmed_cell(row, "fare_transfer_type"); }, "0–2",
             [&] { return type.message("FTR_001"); },
             "Geçerli bir fare_transfer_type değeri girin.");
    }
    if (type.is_none()) {
      // A row without this column is left alone here; only a column that is there but gives no
      // value is reported as missing.
      if (row.contains("fare_transfer_type")) {
        notice("FTR_001", "fare_transfer_type", std::nullopt, "0–2", i18n::tr_message("FTR_001.missing", {}),
               "0, 1 veya 2 kullanın.");
      }
    } else if (type.has_value() && type.value() > 2) {
      notice("FTR_001", "fare_transfer_type", [&] { return std::to_string(type.value()); }, "0–2",
             i18n::tr_message("FTR_001", {}), "0, 1 veya 2 kullanın.");
    }
    // An out-of-range number is reported but still stored: 3 gives FTR_001 and a record holding 3,
    // so readers of the record must not assume 0 to 2.
    r.fare_transfer_type = type.get();

    FieldParse<std::uint32_t> limit_type = parse_u32_field(row, "duration_limit_type");
    if (limit_type.is_error()) {
      notice("FTR_005", "duration_limit_type", [&] { return trimmed_cell(row, "duration_limit_type"); }, "0–3",
             [&] { return limit_type.message("FTR_005"); }, "Geçerli bir duration_limit_type değeri girin.");
    }
    if (limit_type.has_value() && limit_type.value() > 3) {
      notice("FTR_005", "duration_limit_type", [&] { return std::to_string(limit_type.value()); }, "0–3",
             i18n::tr_message("FTR_005", {}), "0, 1, 2 veya 3 kullanın.");
    }
    r.duration_limit_type = limit_type.get();

    FieldParse<std::uint32_t> limit = parse_u32_field(row, "duration_limit");
    if (limit.is_error()) {
      notice("FTR_006", "duration_limit", [&] { return trimmed_cell(row, "duration_limit"); }, "> 0",
             [&] { return limit.message("FTR_006"); },
             "duration_limit için pozitif bir saniye değeri girin.");
    }
    if (limit.has_value() && limit.value() == 0) {
      notice("FTR_006", "duration_limit", "0", "> 0", i18n::tr_message("FTR_006", {}),
             "duration_limit alanını pozitif bir saniye değerine ayarlayın.");
    }
    r.duration_limit = limit.get();
    // Tests whether the fields hold a value, not what it is. A type of 0 still calls for a limit,
    // and a limit of 0 counts as given, so it gets FTR_006 but not FTR_007.
    if (r.duration_limit_type && !r.duration_limit) {
      notice("FTR_007", "duration_limit", std::nullopt, "dolu",
             i18n::tr_message("FTR_007", {}),
             "duration_limit alanını doldurun ya da duration_limit_type'ı kaldırın.");
    }

    // Given means written, valid or not: the leg-group rules ask whether a count was stated at all.
    const std::optional<std::string> count_text = trimmed_if_filled(row, "transfer_count");
    if (count_text) {
      auto count = read_i32(*count_text);
      if (!count) {
        // The record's count stays empty for text that is no number, while count_text stays set
        // for the leg-group rules below.
        notice("FTR_008", "transfer_count", *count_text, "-1 or > 0", i18n::tr_message("FTR_008.not_number", {}),
               "-1 (sınırsız) veya pozitif bir tam sayı girin.");
      } else if (*count == 0 || *count < -1) {
        // -1 and positive numbers pass; 0 and -2 are reported and not stored.
        notice("FTR_008", "transfer_count", [&] { return std::to_string(*count); }, "-1 or > 0",
               i18n::tr_message("FTR_008", {}),
               "-1 (sınırsız) veya 1 gibi pozitif bir değer girin.");
      } else {
        r.transfer_count = *count;
      }
    }

    r.to_leg_group_id = raw_if_filled(row, "to_leg_group_id");
    // The group rules need both ends. With only one group given, neither FTR_009 nor FTR_010 can
    // arise.
    if (r.from_leg_group_id && r.to_leg_group_id) {
      // Looks at the written text, not the stored count: equal groups with a count of 0 get
      // FTR_008 alone, not a second finding that the count is missing.
      if (*r.from_leg_group_id == *r.to_leg_group_id && !count_text) {
        notice("FTR_009", "transfer_count", std::nullopt, "dolu",
               i18n::tr_message("FTR_009", {}),
               "transfer_count girin (-1 = sınırsız veya pozitif bir değer).");
      } else if (*r.from_leg_group_id != *r.to_leg_group_id && count_text) {
        // Any written count is reported between different groups, so an unreadable one gets both
        // FTR_008 and FTR_010.
        notice("FTR_010", "transfer_count", *count_text, "(boş)",
               i18n::tr_message("FTR_010", {}),
               "transfer_count alanını kaldırın ya da leg gruplarını eşitleyin.");
      }
    }

    // The reverse of FTR_007. The two cannot both arise for one row, as each needs the field that
    // the other lacks.
    if (r.duration_limit && !r.duration_limit_type) {
      notice("FTR_011", "duration_limit_type", std::nullopt, "dolu",
             i18n::tr_message("FTR_011", {}),
             "duration_limit_type alanını (0–3) doldurun ya da duration_limit'i kaldırın.");
    }

    r.fare_product_id = raw_if_filled(row, "fare_product_id");
    // Moved only after the last check, because the findings and the cell reads above all use the
    // row.
    r.row = std::move(row);
    r.line = line;
    out.records.push_back(std::move(r));
  });
  return out;
}

}  // namespace quellard::k2
