// fare_rules.txt: records only; every judgement of fare rules needs other files and is made later. The rows are
// numbered here, once, for the later stages that read every row.
#include <algorithm>
#include <array>
#include <vector>

#include "core/worker_pool.hpp"
#include "k2_file_validation/common/cells.hpp"
#include "k2_file_validation/validators.hpp"

namespace quellard::k2 {

namespace {

using common::TextNumbering;

// A row's fare_id and its four selectors, a blank selector absent.
using RowTexts = std::array<std::optional<std::string_view>, 5>;

// Rows come grouped by route and origin: a column repeating its last text is numbered without hashing.
struct Recent {
  std::optional<std::string_view> text;
  std::uint32_t number = TextNumbering::kAbsent;
};
std::uint32_t number(TextNumbering& numbering, Recent& last, std::optional<std::string_view> text) {
  if (!text) return TextNumbering::kAbsent;
  if (!last.text || *last.text != *text) last = {text, numbering.of(*text)};
  return last.number;
}

// Numbers rows in file order.
class RowNumbering {
 public:
  explicit RowNumbering(std::size_t rows) { out_.rows.reserve(rows); }
  void add(const RowTexts& texts) {
    const auto& [fare, route, origin, destination, contains] = texts;
    out_.rows.push_back({number(out_.fares, recent_[0], fare), number(out_.routes, recent_[1], route),
                         number(out_.zones, recent_[2], origin), number(out_.zones, recent_[3], destination),
                         number(out_.zones, recent_[4], contains)});
  }
  NumberedFareRules take() { return std::move(out_); }

 private:
  NumberedFareRules out_;
  std::array<Recent, 5> recent_;
};

// The rows numbered in file order as RowNumbering numbers them, each numbering (the fares, the routes, and the
// three zone columns, which share one) on a worker of its own; `columns` are fare_id and the four selectors.
void number_rows_side_by_side(std::size_t rows, const std::array<const common::TableColumn*, 5>& columns,
                              NumberedFareRules& out) {
  out.rows.resize(rows);
  std::vector<std::uint32_t> fares(rows), routes(rows);
  const auto cell = [&](std::size_t column, std::size_t i) { return common::filled_cell(*columns[column], i); };
  run_on_pool(3, [&](std::size_t numbering) {
    std::array<Recent, 3> last;
    if (numbering == 0) {
      for (std::size_t i = 0; i < rows; ++i) {
        fares[i] = number(out.fares, last[0], columns[0]->get(i).value_or(std::string_view()));
      }
    } else if (numbering == 1) {
      for (std::size_t i = 0; i < rows; ++i) routes[i] = number(out.routes, last[0], cell(1, i));
    } else {
      for (std::size_t i = 0; i < rows; ++i) {
        NumberedFareRules::Row& row = out.rows[i];
        row.origin = number(out.zones, last[0], cell(2, i));
        row.destination = number(out.zones, last[1], cell(3, i));
        row.contains = number(out.zones, last[2], cell(4, i));
      }
    }
  });
  for (std::size_t i = 0; i < rows; ++i) {
    out.rows[i].fare = fares[i];
    out.rows[i].route = routes[i];
  }
}

// Room for `rows` records, its pages faulted in by the workers side by side before the records are made on one
// thread: a zone-priced feed's records take tens of megabytes of fresh pages, which the system would otherwise zero
// one fault at a time on that thread.
void reserve_faulted(std::vector<FareRuleRecord>& records, std::size_t rows) {
  records.reserve(rows);
  constexpr std::size_t kPage = 4096;
  constexpr std::size_t kPagesPerPart = 1024;
  // The bytes of the reserved capacity, not yet any record's: a write there only makes the page resident.
  auto* bytes = reinterpret_cast<volatile char*>(records.data());
  const std::size_t pages = rows * sizeof(FareRuleRecord) / kPage;
  if (pages < kPagesPerPart) return;
  run_on_pool((pages + kPagesPerPart - 1) / kPagesPerPart, [&](std::size_t part) {
    for (std::size_t page = part * kPagesPerPart; page < std::min(pages, (part + 1) * kPagesPerPart); ++page) {
      bytes[page * kPage] = 0;
    }
  });
}

}  // namespace

FareRulesFile validate_fare_rules(const TableRef& table) {
  using namespace common;
  // Hundreds of thousands of rows in a zone-priced feed: each column is found once, not once per row.
  const TableColumn fare_id(table, "fare_id"), route_id(table, "route_id"), origin_id(table, "origin_id"),
      destination_id(table, "destination_id"), contains_id(table, "contains_id");
  auto texts_of = [&](std::size_t i) -> RowTexts {
    return {fare_id.get(i).value_or(std::string_view()), filled_cell(route_id, i), filled_cell(origin_id, i),
            filled_cell(destination_id, i), filled_cell(contains_id, i)};
  };
  const std::size_t rows = table->rows.size();
  FareRulesFile out;
  auto numbers = std::make_shared<NumberedFareRules>();
  // The numbering runs in file order beside the records, which are built in parts, each into its own places, once
  // they are made: making a few hundred thousand of them on one thread takes as long as the numbering.
  constexpr std::size_t kRowsPerPart = 16384;
  const std::size_t parts = std::clamp<std::size_t>(rows / kRowsPerPart, 1, pool_worker_count());
  auto copy = [](const std::optional<std::string_view>& text) {
    return text ? OptString(std::string(*text)) : std::nullopt;
  };
  run_on_pool(2, [&](std::size_t job) {
    if (job == 0) {
      // The numbers view the table's cells, which they keep.
      number_rows_side_by_side(rows, {&fare_id, &route_id, &origin_id, &destination_id, &contains_id}, *numbers);
      return;
    }
    reserve_faulted(out.records, rows);
    out.records.resize(rows);
    run_on_pool(parts, [&](std::size_t part) {
      for (std::size_t i = rows * part / parts; i < rows * (part + 1) / parts; ++i) {
        const RowTexts texts = texts_of(i);
        out.records[i] = {.fare_id = std::string(*texts[0]),
                          .route_id = copy(texts[1]),
                          .origin_id = copy(texts[2]),
                          .destination_id = copy(texts[3]),
                          .contains_id = copy(texts[4]),
                          .line = table->line_of(i)};
      }
    });
  });
  numbers->table = table;
  out.numbers = std::move(numbers);
  return out;
}

std::shared_ptr<const NumberedFareRules> numbered_fare_rules(const FeedTables& feed) {
  if (feed.fare_rule_numbers && feed.fare_rule_numbers->rows.size() == feed.fare_rules.size()) {
    return feed.fare_rule_numbers;
  }
  auto text = [](const OptString& s) { return s ? std::optional<std::string_view>(*s) : std::nullopt; };
  RowNumbering numbering(feed.fare_rules.size());
  for (const FareRuleRecord& r : feed.fare_rules) {
    numbering.add({std::string_view(r.fare_id), text(r.route_id), text(r.origin_id), text(r.destination_id),
                   text(r.contains_id)});
  }
  return std::make_shared<const NumberedFareRules>(numbering.take());
}

}  // namespace quellard::k2
