// fare_rules.txt: records only; every judgement of fare rules needs other files and is made later. The rows are
// numbered here, once, for the later stages that read every row.
#include <algorithm>

#include "core/worker_pool.hpp"
#include "k2_file_validation/common/cells.hpp"
#include "k2_file_validation/validators.hpp"

namespace quellard::k2 {

namespace {

using common::TextNumbering;

// A row's fare_id and its four selectors, a blank selector absent.
using RowTexts = std::array<std::optional<std::string_view>, 5>;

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
  // Rows come grouped by route and origin: a column repeating its last text is numbered without hashing.
  struct Recent {
    std::optional<std::string_view> text;
    std::uint32_t number = TextNumbering::kAbsent;
  };
  static std::uint32_t number(TextNumbering& numbering, Recent& last, std::optional<std::string_view> text) {
    if (!text) return TextNumbering::kAbsent;
    if (!last.text || *last.text != *text) last = {text, numbering.of(*text)};
    return last.number;
  }

  NumberedFareRules out_;
  std::array<Recent, 5> recent_;
};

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
      RowNumbering numbering(rows);
      for (std::size_t i = 0; i < rows; ++i) numbering.add(texts_of(i));
      *numbers = numbering.take();
      return;
    }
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
