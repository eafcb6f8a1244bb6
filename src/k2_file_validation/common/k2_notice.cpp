#include "k2_file_validation/common/k2_notice.hpp"

#include "core/text.hpp"
#include "i18n/turkish_values.hpp"
#include "k2_file_validation/common/row_scope.hpp"
#include "k2_file_validation/common/typed_columns.hpp"

namespace quellard::k2::common {

namespace {

// Whether the trimmed text `t` is a valid value of `column`: a typed column's values are its table's (route_type's
// is where RTS_004 judges it), identifiers and free texts take any text.
bool trimmed_value_is_valid(std::string_view column, std::string_view t) {
  return typed_column_accepts(column, t).value_or(true);
}

// The trimmed key cells joined with "|", or none when a key column is absent or blank.
OptText scope_from_row(std::string_view entity_key, const RowMap& row) {
  std::string key;
  std::size_t start = 0;
  while (true) {
    const std::size_t bar = entity_key.find('|', start);
    const std::string_view column = entity_key.substr(start, bar == std::string_view::npos ? bar : bar - start);
    auto cell = get_field_trimmed(row, column);
    if (!cell || cell->empty()) return std::nullopt;
    if (start != 0) key.push_back('|');
    key.append(*cell);
    if (bar == std::string_view::npos) return key;
    start = bar + 1;
  }
}

}  // namespace

bool is_valid_typed_value(const RowMap& row, std::string_view field, std::optional<std::string_view> observed_value) {
  if (!observed_value) return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t bar = field.find('|', start);
    const std::string_view column = field.substr(start, bar == std::string_view::npos ? bar : bar - start);
    if (auto cell = row.get(column)) {
      const std::string_view trimmed = trim_white_space(*cell);
      if (!trimmed.empty() && trimmed.size() != cell->size() &&
          (*observed_value == *cell || *observed_value == trimmed) && trimmed_value_is_valid(column, trimmed)) {
        return true;
      }
    }
    if (bar == std::string_view::npos) return false;
    start = bar + 1;
  }
}

// A finding that quotes a padded cell of a typed column as stored, around a valid value, is about the stored cell
// alone: records keep the trimmed value, so findings about the value quote that.
bool quotes_padded_valid_cell(const RowMap& row, std::string_view field, std::string_view observed) {
  std::size_t start = 0;
  while (true) {
    const std::size_t bar = field.find('|', start);
    const std::string_view column = field.substr(start, bar == std::string_view::npos ? bar : bar - start);
    if (auto cell = row.get(column); cell && *cell == observed && is_padded_valid_cell(column, *cell)) return true;
    if (bar == std::string_view::npos) return false;
    start = bar + 1;
  }
}

OptText RowMap::scope_key(std::string_view key_columns) const { return scope_from_row(key_columns, *this); }

bool RowMap::whitespace_derived(const Notice& built, bool quotes_unreadable_cell) const {
  const std::string_view field = *built.field;
  const std::string_view observed = *built.observed_value;
  return quotes_unreadable_cell ? is_valid_typed_value(*this, field, observed)
                                : quotes_padded_valid_cell(*this, field, observed);
}

std::optional<GtfsDate> check_service_date(const RowMap& row, NoticeSink& findings, std::string_view rule_id,
                                           std::string_view column, std::optional<std::uint64_t> line) {
  FieldParse<GtfsDate> date = parse_gtfs_date(row, column);
  if (!date.is_error()) return date.get();
  const ParseFailure& failure = date.failure();
  RowScope(findings, EntityType::Feed, std::nullopt, row, line)
      .add({.rule = failure.form(rule_id),
            .field = column,
            .observed = [&] { return std::string(get_field_trimmed(row, column).value_or("")); },
            .expected = std::string("YYYYMMDD"),
            .args = {{"column", failure.column}, {"value", failure.cell}}});
  return date.get();
}

std::pair<bool, std::int64_t> parse_int_field_or_notice(const RowMap& row, std::string_view column,
                                                        const OptText& entity_id, std::optional<std::uint64_t> line,
                                                        NoticeSink& findings) {
  auto v = get_field_trimmed(row, column);
  if (!v || v->empty()) return {false, 0};
  if (auto n = read_i64(*v)) return {true, *n};
  const auto id = entity_id ? std::optional<std::string_view>(*entity_id) : std::nullopt;
  RowScope(findings, EntityType::Row, id, row, line)
      .add({.rule = "BKR_023",
            .field = column,
            .observed = [&] { return std::string(*v); },
            .expected = std::string(i18n::turkish::kInteger),
            .args = {{"column", column}, {"value", *v}}});
  return {false, 0};
}

}  // namespace quellard::k2::common
