// fare_rules.txt: records only; every judgement of fare rules needs other files and is made later. The rows are
// numbered here, once, for the later stages that read every row.
#include <algorithm>
#include <array>
#include <vector>

#include "core/pages.hpp"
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
// Only a text other than the last one is numbered out of line: one that repeats it, or is absent, costs no call.
[[gnu::noinline]] std::uint32_t number_anew(TextNumbering& numbering, Recent& last, std::string_view text) {
  last = {text, numbering.of(text)};
  return last.number;
}
inline std::uint32_t number(TextNumbering& numbering, Recent& last, std::optional<std::string_view> text) {
  if (!text) return TextNumbering::kAbsent;
  if (last.text && same_text(*last.text, *text)) return last.number;
  return number_anew(numbering, last, *text);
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

// The texts of each part, numbered in the order the part meets them, and those numbers as the file's.
struct PartNumbering {
  TextNumbering fares, routes, zones;
  std::vector<std::uint32_t> fare_of, route_of, zone_of;
};

// The numbers of rows [begin, end) as their part numbers them, as RowNumbering would, the zone columns sharing one
// numbering.
template <class TextsOf>
void number_part(std::size_t begin, std::size_t end, const TextsOf& texts_of, const TableRef& table, FareRulesFile& out,
                 NumberedFareRules& numbers, PartNumbering& own) {
  std::array<Recent, 5> last;
  for (std::size_t i = begin; i < end; ++i) {
    const RowTexts texts = texts_of(i);
    const auto& [fare, route, origin, destination, contains] = texts;
    numbers.rows[i] = {number(own.fares, last[0], fare), number(own.routes, last[1], route),
                       number(own.zones, last[2], origin), number(own.zones, last[3], destination),
                       number(own.zones, last[4], contains)};
    // Views of the table's cells, which the numbers keep.
    out.records[i] = {.fare_id = *fare,
                      .route_id = route,
                      .origin_id = origin,
                      .destination_id = destination,
                      .contains_id = contains,
                      .line = table->line_of(i)};
  }
}

// The records and the rows numbered in file order as RowNumbering numbers them, in parts side by side, each row's
// cells read once: each part numbers the texts it meets in its own order, then the parts' texts are numbered part
// after part, so that every text takes the number its first row gives it in the file, and the rows' numbers are
// changed to those side by side again. Both arrays are left unset and each part makes its own pages ready, so that
// no thread zeroes or faults in tens of megabytes alone.
template <class TextsOf>
void read_rows_side_by_side(const TableRef& table, const TextsOf& texts_of, FareRulesFile& out,
                            NumberedFareRules& numbers) {
  const std::size_t rows = table->rows.size();
  // No more parts than workers: the texts of each part are numbered again on one thread.
  constexpr std::size_t kRowsPerPart = 4096;
  const std::size_t parts = std::clamp<std::size_t>((rows + kRowsPerPart - 1) / kRowsPerPart, 1, pool_worker_count());
  out.records.resize(rows);
  numbers.rows.resize(rows);
  std::vector<PartNumbering> local(parts);
  const auto begin_of = [&](std::size_t part) { return rows * part / parts; };
  run_on_pool(parts, [&](std::size_t part) {
    const std::size_t begin = begin_of(part), end = begin_of(part + 1);
    ready_pages(out.records.data() + begin, (end - begin) * sizeof(FareRuleRecord));
    ready_pages(numbers.rows.data() + begin, (end - begin) * sizeof(NumberedFareRules::Row));
    number_part(begin, end, texts_of, table, out, numbers, local[part]);
  });
  for (PartNumbering& own : local) {
    const auto renumber = [](const TextNumbering& from, TextNumbering& to, std::vector<std::uint32_t>& of) {
      of.resize(from.size());
      for (std::uint32_t k = 0; k < from.size(); ++k) of[k] = to.of(from.name(k));
    };
    renumber(own.fares, numbers.fares, own.fare_of);
    renumber(own.routes, numbers.routes, own.route_of);
    renumber(own.zones, numbers.zones, own.zone_of);
  }
  run_on_pool(parts, [&](std::size_t part) {
    const PartNumbering& own = local[part];
    const auto file_number = [](const std::vector<std::uint32_t>& of, std::uint32_t n) {
      return n == TextNumbering::kAbsent ? n : of[n];
    };
    for (std::size_t i = begin_of(part); i < begin_of(part + 1); ++i) {
      NumberedFareRules::Row& row = numbers.rows[i];
      row.fare = file_number(own.fare_of, row.fare);
      row.route = file_number(own.route_of, row.route);
      row.origin = file_number(own.zone_of, row.origin);
      row.destination = file_number(own.zone_of, row.destination);
      row.contains = file_number(own.zone_of, row.contains);
    }
  });
}

}  // namespace

FareRulesFile validate_fare_rules(const TableRef& table) {
  using namespace common;
  // Hundreds of thousands of rows in a zone-priced feed: each column is found once, not once per row.
  const TableColumn fare_id(table, "fare_id"), route_id(table, "route_id"), origin_id(table, "origin_id"),
      destination_id(table, "destination_id"), contains_id(table, "contains_id");
  const auto texts_of = [&](std::size_t i) -> RowTexts {
    return {fare_id.get(i).value_or(std::string_view()), filled_cell(route_id, i), filled_cell(origin_id, i),
            filled_cell(destination_id, i), filled_cell(contains_id, i)};
  };
  FareRulesFile out;
  auto numbers = std::make_shared<NumberedFareRules>();
  read_rows_side_by_side(table, texts_of, out, *numbers);
  // The numbers view the table's cells, which they keep.
  numbers->table = table;
  out.numbers = std::move(numbers);
  return out;
}

std::shared_ptr<const NumberedFareRules> numbered_fare_rules(const FeedTables& feed) {
  if (feed.fare_rule_numbers && feed.fare_rule_numbers->rows.size() == feed.fare_rules.size()) {
    return feed.fare_rule_numbers;
  }
  RowNumbering numbering(feed.fare_rules.size());
  for (const FareRuleRecord& r : feed.fare_rules) {
    numbering.add({r.fare_id, r.route_id, r.origin_id, r.destination_id, r.contains_id});
  }
  return std::make_shared<const NumberedFareRules>(numbering.take());
}

}  // namespace quellard::k2
