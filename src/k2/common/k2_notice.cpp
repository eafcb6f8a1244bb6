/*
 * Builds the notices and folded records that the K2 validators report, and decides whether a
 * finding exists only because of white space around a valid cell. make_k2_notice looks up the
 * rule, derives the scope key from the row's key cells, sets the whitespace mark from the message
 * and the quoted value, and passes the caller's counter on to make_notice. make_k2_record derives
 * the same scope key for a finding kept without its texts. The two field checks at the end read
 * one cell and report through RowFindings, which asks the cap before make_k2_notice runs.
 */
#include "k2/common/k2_notice.hpp"

#include "core/text.hpp"
#include "i18n/turkish_messages.hpp"
#include "k2/common/typed_columns.hpp"

namespace quellard::k2::common {

namespace {

// Accepts 0 to 7, 11 and 12; the gap from 8 to 10 and text that read_u32 cannot read are refused.
bool is_route_type(std::string_view t) {
  auto v = read_u32(t);
  return v && (*v <= 7 || *v == 11 || *v == 12);
}

// Whether the trimmed text `t` is a valid value of `column` for the finding `rule_id`; identifiers and free texts
// take any text, except under RTS_004, whose value is always a route type.
bool trimmed_value_is_valid(std::string_view rule_id, std::string_view column, std::string_view t) {
  // A verdict given here is final even when it is false; only a column without one goes on to the
  // RTS_004 test.
  if (auto typed = typed_column_accepts(column, t)) return *typed;
  return rule_id != "RTS_004" || is_route_type(t);
}

// Every message of the typed parsers quotes the stored cell after "alınan:", the time message after a parenthesis
// too, so that phrase is looked for rather than "bekleniyor, alınan:".
bool is_typed_value_complaint(std::string_view message) {
  for (std::string_view phrase : {"alınan:", "sayı olarak okunamıyor", "ondalık sayı olarak okunamıyor", "geçersiz."}) {
    if (message.find(phrase) != std::string_view::npos) return true;
  }
  return false;
}

// A finding that quotes a padded cell of a typed column as stored, around a valid value, is about the stored cell
// alone: records keep the trimmed value, so findings about the value quote that.
bool quotes_padded_valid_cell(const RowMap& row, std::string_view field, std::string_view observed) {
  std::size_t start = 0;
  while (true) {
    const std::size_t bar = field.find('|', start);
    // When no bar is left, npos itself is passed as the length, so substr takes the rest of the
    // field: "a|b" is seen as a, then b.
    const std::string_view column = field.substr(start, bar == std::string_view::npos ? bar : bar - start);
    if (auto cell = row.get(column); cell && *cell == observed && is_padded_valid_cell(column, *cell)) return true;
    if (bar == std::string_view::npos) return false;
    start = bar + 1;
  }
}

// The trimmed key cells joined with "|", or none when a key column is absent or blank.
OptText scope_from_row(std::string_view entity_key, const RowMap& row) {
  std::string key;
  std::size_t start = 0;
  while (true) {
    const std::size_t bar = entity_key.find('|', start);
    const std::string_view column = entity_key.substr(start, bar == std::string_view::npos ? bar : bar - start);
    auto cell = get_field_trimmed(row, column);
    // One absent or blank key cell drops the whole key, so a partial key is never returned and the
    // callers fall back to the entity id.
    if (!cell || cell->empty()) return std::nullopt;
    // start is 0 only for the first column, so the cells " T1 " and "5" give "T1|5".
    if (start != 0) key.push_back('|');
    key.append(*cell);
    if (bar == std::string_view::npos) return key;
    start = bar + 1;
  }
}

}  // namespace

bool is_valid_typed_value(std::string_view rule_id, const RowMap& row, std::string_view field,
                          std::optional<std::string_view> observed_value) {
  if (!observed_value) return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t bar = field.find('|', start);
    const std::string_view column = field.substr(start, bar == std::string_view::npos ? bar : bar - start);
    if (auto cell = row.get(column)) {
      const std::string_view trimmed = trim_white_space(*cell);
      // Trimming only removes characters, so a different size means that the cell is padded. For a
      // stored " 5 " both " 5 " and "5" count as quoting it. A blank or unpadded cell is passed
      // over and the next column is tried.
      if (!trimmed.empty() && trimmed.size() != cell->size() &&
          (*observed_value == *cell || *observed_value == trimmed) &&
          trimmed_value_is_valid(rule_id, column, trimmed)) {
        return true;
      }
    }
    if (bar == std::string_view::npos) return false;
    start = bar + 1;
  }
}

Notice make_k2_notice(std::uint32_t& counter, std::string_view rule_id, EntityType entity_type, OptText entity_id,
                      const RowMap* row, std::string_view file, std::optional<std::uint64_t> line,
                      std::optional<std::string_view> field, OptText observed_value, OptText expected_value,
                      MessageText message, std::string_view remediation) {
  // An unknown rule throws before the counter is touched, so no number is used up.
  const RuleInfo* rule = lookup_rule(rule_id);
  if (!rule) throw InvariantError("K2: bilinmeyen rule_id " + std::string(rule_id));

  OptText scope_key;
  if (rule->entity_key) {
    if (row) scope_key = scope_from_row(*rule->entity_key, *row);
    if (!scope_key) scope_key = entity_id;
  }
  // Worked out before make_notice is called, because the message and the observed value are moved
  // into it. A typed-value complaint may quote the cell or its trimmed text; any other message
  // must quote the padded cell exactly.
  const bool whitespace_derived =
      row && field && observed_value &&
      (is_typed_value_complaint(message.text) ? is_valid_typed_value(rule_id, *row, *field, *observed_value)
                                         : quotes_padded_valid_cell(*row, *field, *observed_value));

  Notice n = make_notice("K2", "k2", counter, rule_id, entity_type, std::move(entity_id), std::move(scope_key),
                         std::string(file), line, field ? OptText(std::string(*field)) : std::nullopt,
                         std::move(observed_value), std::move(expected_value), std::move(message), remediation);
  n.whitespace_derived = whitespace_derived;
  return n;
}

FoldedFinding make_k2_record(std::string_view rule_id, EntityType entity_type, OptText entity_id, const RowMap* row,
                             std::optional<std::uint64_t> line) {
  const RuleInfo* rule = lookup_rule(rule_id);
  if (!rule) throw InvariantError("K2: bilinmeyen rule_id " + std::string(rule_id));
  FoldedFinding f;
  // Follows the same scope steps as make_k2_notice; if the two differed, a kept record and a built
  // notice of one entity would land under different scopes. The id is copied here before it is
  // moved below.
  if (rule->entity_key) {
    if (row) f.scope_key = scope_from_row(*rule->entity_key, *row);
    if (!f.scope_key) f.scope_key = entity_id;
  }
  f.entity_id = std::move(entity_id);
  f.line = line;
  f.entity_type = entity_type;
  return f;
}

std::optional<GtfsDate> check_service_date(const RowMap& row, RowFindings& findings, std::string_view rule_id,
                                           std::string_view column, std::optional<std::uint64_t> line) {
  FieldParse<GtfsDate> date = parse_gtfs_date(row, column);
  if (!date.is_error()) return date.get();
  // The lambdas hold references to the local parse result, which works because add calls them
  // before it returns, or not at all past the cap.
  findings.add(
      rule_id, EntityType::Feed, std::nullopt, &row, line, column,
      [&] { return std::string(get_field_trimmed(row, column).value_or("")); }, std::string("YYYYMMDD"),
      [&] { return date.message(rule_id); }, "Alanı geçerli bir GTFS servis tarihi formatına (YYYYMMDD) ayarlayın.");
  return date.get();
}

std::pair<bool, std::int64_t> parse_int_field_or_notice(const RowMap& row, std::string_view column,
                                                         const OptText& entity_id, std::optional<std::uint64_t> line,
                                                         RowFindings& findings) {
  auto v = get_field_trimmed(row, column);
  if (!v || v->empty()) return {false, 0};
  // The trimmed text is read, so " 42 " gives (true, 42) without a finding. Callers must test the
  // flag, since 0 is also a real value.
  if (auto n = read_i64(*v)) return {true, *n};
  findings.add(
      "BKR_023", EntityType::Row, entity_id, &row, line, column, [&] { return std::string(*v); },
      std::string("tam sayı"),
      [&] { return i18n::tr_message("BKR_023", {{"column", column}, {"value", *v}}); },
      "Bu alanı tam sayı olarak girin.");
  return {false, 0};
}

}  // namespace quellard::k2::common
