// transfers.txt: what each row decides alone; references, distances and duplicates are judged later.
#include "core/notice_cap.hpp"
#include "core/text.hpp"
#include "k2/common/cells.hpp"
#include "k2/common/k2_notice.hpp"
#include "k2/validators.hpp"

namespace quellard::k2 {

namespace {

// Turns each row handed over by for_each_data_row into one TransferRecord, faulty or not, and
// collects notices beside the records. The transfer type is read first, because it decides whether
// the stop ids are required, whether a minimum time must be present and whether the in-seat notice
// applies. Every notice passes through one lambda, which shares a budget and a counter across the
// whole table. The row is moved into its record last, since the notices and cell reads before that
// still use it.
constexpr std::string_view kTypeRange = "0–5";
constexpr std::string_view kTypeRemediation = "transfer_type'ı geçerli bir GTFS enum değerine ayarlayın (0–5).";

// In-seat transfers link trips, not stops.
bool is_in_seat(const OptU32& type) { return type == 4u || type == 5u; }

}  // namespace

ValidatedFile<TransferRecord> validate_transfers(const TableRef& table) {
  using namespace common;
  ValidatedFile<TransferRecord> out;
  out.records.reserve(table->rows.size());
  std::uint32_t counter = 0;
  NoticeBudget budget;
  const std::string& file = table->name;

  for_each_data_row(table, [&](RowMap row, std::uint64_t line) {
    TransferRecord r;
    r.from_stop_id = raw_cell(row, "from_stop_id");
    r.to_stop_id = raw_cell(row, "to_stop_id");
    // A blank cell still names a side of the pair; only an empty one leaves the row without a pair.
    const OptText stop_pair =
        !r.from_stop_id.empty() && !r.to_stop_id.empty() ? OptText(r.from_stop_id + "|" + r.to_stop_id) : std::nullopt;
    auto notice = [&](std::string_view rule, std::string_view field, OptText observed, OptText expected,
                      std::string message, std::string_view remediation) {
      // The budget is asked before the notice is built, so a refused one neither reaches
      // make_k2_notice nor touches the counter.
      if (!budget.admit(rule, file)) return;
      out.notices.push_back(make_k2_notice(counter, rule, EntityType::Row, stop_pair, &row, file, line, field,
                                           std::move(observed), std::move(expected), std::move(message),
                                           remediation));
    };

    FieldParse<std::uint32_t> type = parse_u32_field(row, "transfer_type");
    if (type.is_error()) {
      notice("TRF_004", "transfer_type", trimmed_cell(row, "transfer_type"), std::string(kTypeRange),
             type.take_message(), kTypeRemediation);
    }
    // A number can read well and still be out of range: "6" gets TRF_004 here, not through the
    // parse error above. The stored type is not clamped afterwards.
    if (type.has_value() && type.value() > 5) {
      const std::string value = std::to_string(type.value());
      notice("TRF_004", "transfer_type", value, std::string(kTypeRange), "transfer_type '" + value + "' geçersiz.",
             kTypeRemediation);
    }
    r.transfer_type = type.get();

    // An absent type is not in-seat, so such a row still needs both stops. A missing column raises
    // nothing per row, while a cell of blanks counts as missing even though it still appears in
    // the notice's stop pair.
    if (!is_in_seat(r.transfer_type)) {
      if (row.contains("from_stop_id") && trim_white_space(r.from_stop_id).empty()) {
        notice("TRF_001", "from_stop_id", std::string(), std::nullopt, "from_stop_id zorunludur.",
               "Aktarma kaydına from_stop_id ekleyin.");
      }
      if (row.contains("to_stop_id") && trim_white_space(r.to_stop_id).empty()) {
        notice("TRF_002", "to_stop_id", std::string(), std::nullopt, "to_stop_id zorunludur.",
               "Aktarma kaydına to_stop_id ekleyin.");
      }
    }

    FieldParse<std::uint32_t> min_time = parse_u32_field(row, "min_transfer_time");
    if (min_time.is_error()) {
      notice("TRF_005", "min_transfer_time", trimmed_cell(row, "min_transfer_time"), std::string(">= 0"),
             min_time.take_message(), "min_transfer_time için sıfır veya pozitif bir tamsayı girin.");
    }
    r.min_transfer_time = min_time.get();
    // This tests presence, not value: with type 2, a time of 0 passes and an absent one is
    // reported.
    if (!r.min_transfer_time && r.transfer_type == 2u) {
      notice("TRF_005", "min_transfer_time", std::string(), std::nullopt,
             "transfer_type=2 için min_transfer_time zorunludur.", "min_transfer_time alanını doldurun.");
    }

    // Types 4 and 5 pass the range check and get only this compatibility notice. is_in_seat is
    // true only when a type is present, so the dereference below has a value.
    if (is_in_seat(r.transfer_type)) {
      const std::string value = std::to_string(*r.transfer_type);
      notice("GGL_001", "transfer_type", value, std::nullopt,
             "transfer_type=" + value + " (in-seat aktarma) Google Transit tarafından yoksayılıyor.",
             "Google Transit uyumluluğu gerekiyorsa transfer_type değerini 0–3 arasında seçin.");
    }

    r.from_trip_id = raw_if_filled(row, "from_trip_id");
    r.to_trip_id = raw_if_filled(row, "to_trip_id");
    r.from_route_id = raw_if_filled(row, "from_route_id");
    r.to_route_id = raw_if_filled(row, "to_route_id");
    r.row = std::move(row);
    r.line = line;
    out.records.push_back(std::move(r));
  });
  return out;
}

}  // namespace quellard::k2
