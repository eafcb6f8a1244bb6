// transfers.txt: what each row decides alone; references, distances and duplicates are judged later.
#include <optional>
#include <vector>

#include "core/notice_cap.hpp"
#include "core/text.hpp"
#include "k2_file_validation/common/cells.hpp"
#include "k2_file_validation/common/folding_policies.hpp"
#include "k2_file_validation/common/k2_notice.hpp"
#include "k2_file_validation/common/network_checks.hpp"
#include "k2_file_validation/common/row_scope.hpp"
#include "k2_file_validation/validators.hpp"

namespace quellard::k2 {

namespace {

constexpr std::string_view kTypeRange = "0–5";

// In-seat transfers link trips, not stops.
bool is_in_seat(const OptU32& type) { return type == 4u || type == 5u; }

// A row may get two TRF_005 (an unreadable time where the transfer type needs one), and its aggregate counts rows.
// Past the cap the row's second finding goes where its first went: into the same count when that was folded (the
// row, and its pair as an example, are already there), built beside it otherwise, on the same line.
class OncePerRowFolding final : public FoldingPolicy {
 public:
  bool fold(FoldSite& site, const Finding& finding) override {
    if (finding.line && finding.line == last_line_) return first_folded_;
    last_line_ = finding.line;
    first_folded_ = by_example_.fold(site, finding);
    return first_folded_;
  }
  void built(std::vector<Notice>& list, const Finding& finding) override { by_example_.built(list, finding); }

 private:
  common::EntityExampleFolding by_example_;
  std::optional<std::uint64_t> last_line_;
  bool first_folded_ = false;
};

}  // namespace

ValidatedFile<TransferRecord> validate_transfers(const TableRef& table) {
  using namespace common;
  ValidatedFile<TransferRecord> out;
  out.records.reserve(table->rows.size());
  const std::string& file = table->name;
  NoticeSink findings(kK2Findings, out.notices, file);
  // TRF_005 and GGL_001 findings are attributed to no agency. Past the cap one is folded into a built one when its
  // cell is not padded and it adds no example: for TRF_005 a stop pair that is not among the smallest (a row's
  // second finding follows its first), for GGL_001 a transfer type already shown.
  OncePerRowFolding min_time;
  ObservedClassFolding in_seat;
  findings.fold("TRF_005", min_time);
  findings.fold("GGL_001", in_seat);
  // Tens of thousands of rows in a rail feed: each column is found once, not once per cell.
  const TableColumn from_stop(table, "from_stop_id"), to_stop(table, "to_stop_id"),
      transfer_type(table, "transfer_type"), min_transfer_time(table, "min_transfer_time"),
      from_trip(table, "from_trip_id"), to_trip(table, "to_trip_id"), from_route(table, "from_route_id"),
      to_route(table, "to_route_id");

  for (std::size_t i = 0; i < table->rows.size(); ++i) {
    const RowMap row = build_row_map(table, i);
    const std::uint64_t line = table->line_of(i);
    TransferRecord r;
    r.from_stop_id = raw_cell(from_stop, i);
    r.to_stop_id = raw_cell(to_stop, i);
    // A blank cell still names a side of the pair; only an empty one leaves the row without a pair. Made only for
    // a finding.
    OptText pair;
    bool pair_made = false;
    const auto stop_pair = [&]() -> const OptText& {
      if (!pair_made && !r.from_stop_id.empty() && !r.to_stop_id.empty()) pair = r.from_stop_id + "|" + r.to_stop_id;
      pair_made = true;
      return pair;
    };
    const auto at = [&] { return RowScope(findings, EntityType::Row, stop_pair(), row, line); };

    FieldParse<std::uint32_t> type = parse_u32_field(transfer_type, "transfer_type", i);
    if (type.is_error()) {
      add_unreadable(at(), row, "TRF_004", "transfer_type", type, std::string(kTypeRange));
    }
    if (type.has_value() && type.value() > 5) {
      const std::string value = std::to_string(type.value());
      at().add({.rule = "TRF_004", .field = "transfer_type", .observed = value, .expected = std::string(kTypeRange)});
    }
    r.transfer_type = type.get();

    if (!is_in_seat(r.transfer_type)) {
      if (from_stop.get(i) && trim_white_space(r.from_stop_id).empty()) {
        at().add({.rule = "TRF_001", .field = "from_stop_id", .observed = std::string()});
      }
      if (to_stop.get(i) && trim_white_space(r.to_stop_id).empty()) {
        at().add({.rule = "TRF_002", .field = "to_stop_id", .observed = std::string()});
      }
    }

    FieldParse<std::uint32_t> time = parse_u32_field(min_transfer_time, "min_transfer_time", i);
    if (time.is_error()) {
      add_unreadable(at(), row, "TRF_005", "min_transfer_time", time, std::string(">= 0"));
    }
    r.min_transfer_time = time.get();
    if (!r.min_transfer_time && r.transfer_type == 2u) {
      at().add({.rule = "TRF_005.missing", .field = "min_transfer_time", .observed = std::string()});
    }

    if (is_in_seat(r.transfer_type)) {
      const std::string value = std::to_string(*r.transfer_type);
      at().add({.rule = "GGL_001.transfer", .field = "transfer_type", .observed = value});
    }

    r.from_trip_id = raw_if_filled(from_trip, i);
    r.to_trip_id = raw_if_filled(to_trip, i);
    r.from_route_id = raw_if_filled(from_route, i);
    r.to_route_id = raw_if_filled(to_route, i);
    r.row = row;
    r.line = line;
    out.records.push_back(std::move(r));
  }
  return out;
}

}  // namespace quellard::k2
