/*
 * Condenses a file's misfitting prices into one finding that quotes the first of them and gives
 * the total. Call check for each price and report once after the last row: report does not reset
 * the count, so a second call would raise the finding again.
 */
#include "k2_file_validation/common/price_decimals.hpp"

#include "core/entity_place.hpp"
#include "k2_file_validation/common/code_tables.hpp"

namespace quellard::k2::common {

void DecimalsMismatch::check(const std::string& price, const std::string& currency, std::uint64_t line) {
  // The count rises only on a mismatch. The first one sees 0 and goes on to be stored; later ones
  // return here, already counted.
  if (price_decimals_match_currency(price, currency) || count_++ > 0) return;
  line_ = line;
  currency_ = currency;
  price_ = price;
}

void DecimalsMismatch::report(NoticeSink& findings, std::string_view rule, std::string_view field) const {
  if (count_ == 0) return;
  const std::string count = std::to_string(count_);
  const std::string units = std::to_string(currency_minor_units(currency_).value_or(0));
  const std::string line = std::to_string(line_);
  raise_at(
      findings, {.type = EntityType::File, .line = line_},
      {.rule = rule,
       .field = field,
       .observed = count + " rows",
       .expected = units + " decimal places",
       .args = {{"rows", count}, {"first_line", line}, {"currency", currency_}, {field, price_}, {"decimals", units}}});
}

}  // namespace quellard::k2::common
