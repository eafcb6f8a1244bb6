/*
 * Decides by column name which reader or check a trimmed text must pass, and from that whether the
 * white space around a cell may be dropped. typed_column_accepts runs through name tests in a
 * fixed order: the first match settles the answer, and a column that matches none gets no answer.
 * is_padded_valid_cell trims a cell and asks it, and kept_cell_text picks the trimmed or the
 * stored text by that result. The date and time parsers used here call typed_column_accepts in
 * turn for padded cells; that mutual call ends because the text handed to them is already trimmed.
 */
#include "k2_file_validation/common/typed_columns.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "core/text.hpp"
#include "k2_file_validation/common/code_tables.hpp"
#include "k2_file_validation/common/format_checks.hpp"
#include "k2_file_validation/common/typed_parsers.hpp"

namespace quellard::k2::common {

namespace {

// The match is exact and case-sensitive, so a column name must arrive spelt as in the lists below.
template <std::size_t N>
bool is_one_of(std::string_view s, const std::array<std::string_view, N>& names) {
  return std::find(names.begin(), names.end(), s) != names.end();
}

bool ends_with(std::string_view s, std::string_view suffix) {
  // The size test has to come first: with a shorter `s` the unsigned subtraction would wrap and
  // substr would throw.
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Judges the number and not its spelling: read_u32 takes a leading "+" and leading zeros, so "01"
// and "+1" pass with max 1, while "-1", "1.0" and an empty text fail.
bool u32_at_most(std::string_view t, std::uint32_t max) {
  auto v = read_u32(t);
  return v && *v <= max;
}

// A date column missing from this list gets no answer from typed_column_accepts, and
// kept_cell_text then leaves its padding in place.
constexpr std::array<std::string_view, 6> kDateColumns{
    "date", "start_date", "end_date", "feed_start_date", "feed_end_date", "route_update_date"};
// The role and default-category flags are judged as 0 or 1 by their own findings, so a padded 2 stays a finding.
constexpr std::array<std::string_view, 14> kFlagColumns{"monday",
                                                        "tuesday",
                                                        "wednesday",
                                                        "thursday",
                                                        "friday",
                                                        "saturday",
                                                        "sunday",
                                                        "is_bidirectional",
                                                        "payment_method",
                                                        "is_producer",
                                                        "is_operator",
                                                        "is_authority",
                                                        "is_default_fare_category",
                                                        "exact_times"};
constexpr std::array<std::string_view, 7> kUpToTwoColumns{"wheelchair_boarding", "wheelchair_accessible",
                                                          "bikes_allowed",       "cars_allowed",
                                                          "stop_access",         "transfers",
                                                          "cemv_support"};
constexpr std::array<std::string_view, 2> kUpToThreeColumns{"continuous_pickup", "continuous_drop_off"};
constexpr std::array<std::string_view, 2> kNonNegativeDecimalColumns{"price", "length"};

// Columns outside the table of checked values still have a value type; a padded cell is only harmless when its
// trimmed text is of that type, else an unreadable value would be taken for a padding artefact.
constexpr std::array<std::string_view, 8> kTimeColumns{"start_time",
                                                       "end_time",
                                                       "arrival_time",
                                                       "departure_time",
                                                       "start_pickup_drop_off_window",
                                                       "end_pickup_drop_off_window",
                                                       "prior_notice_last_time",
                                                       "prior_notice_start_time"};
// Only the type is tested for these, not the range: a direction_id of " 7" is accepted as a number
// and trimmed, although no bound on its meaning was applied.
constexpr std::array<std::string_view, 18> kUnsignedColumns{
    "headway_secs",  "direction_id",      "min_transfer_time", "transfer_duration",   "route_sort_order",
    "min_age",       "max_age",           "duration_limit",    "duration_limit_type", "fare_transfer_type",
    "rule_priority", "exception_type",    "pickup_type",       "drop_off_type",       "timepoint",
    "stop_sequence", "shape_pt_sequence", "booking_type"};
// Read with read_i64, so -1 passes, and so does a count too large for 32 bits.
constexpr std::array<std::string_view, 5> kSignedColumns{"transfer_count", "prior_notice_duration_min",
                                                         "prior_notice_duration_max", "prior_notice_last_day",
                                                         "prior_notice_start_day"};
// Slopes, level indexes and fare product amounts are signed: downhill pathways, levels below ground, and
// products that take money off.
constexpr std::array<std::string_view, 7> kDecimalColumns{"shape_dist_traveled",
                                                          "safe_duration_factor",
                                                          "safe_duration_offset",
                                                          "ic_price",
                                                          "max_slope",
                                                          "level_index",
                                                          "amount"};

enum class FormatKind : std::uint8_t { None, Url, Email, Phone, Colour, Language, TimeZone, Currency };

// URLs and e-mails are told by suffix, so a new column ending in "_url" or "_email" is covered at
// once; the other formats need the full column name added here.
FormatKind format_kind(std::string_view column) {
  if (ends_with(column, "_url")) return FormatKind::Url;
  if (ends_with(column, "_email")) return FormatKind::Email;
  if (column == "agency_phone" || column == "attribution_phone" || column == "phone_number" || column == "office_phone")
    return FormatKind::Phone;
  if (column == "route_color" || column == "route_text_color") return FormatKind::Colour;
  if (column == "agency_lang" || column == "feed_lang" || column == "default_lang" || column == "language")
    return FormatKind::Language;
  if (column == "agency_timezone" || column == "stop_timezone") return FormatKind::TimeZone;
  if (column == "currency_type" || column == "currency") return FormatKind::Currency;
  return FormatKind::None;
}

// A padded URL, e-mail, phone, colour, language tag, time zone or currency is harmless only when its trimmed text
// passes that format's own check.
bool passes_format_check(FormatKind kind, std::string_view t) {
  // A kind added to FormatKind without a case here would reach the final `true` and accept any
  // text. None ends there too, but typed_column_accepts filters it out before calling.
  switch (kind) {
    case FormatKind::Url: return is_valid_http_url(t);
    case FormatKind::Email: return is_valid_email(t);
    case FormatKind::Phone: return check_phone_number(t);
    // Exactly six characters, so "#FF0000" with its seven is refused before parse_hex_color sees
    // it.
    case FormatKind::Colour: return t.size() == 6 && parse_hex_color(t).has_value();
    case FormatKind::Language: return is_valid_language_tag(t);
    case FormatKind::TimeZone: return lookup_iana_timezone(t).has_value();
    case FormatKind::Currency: return is_iso4217_currency(t);
    case FormatKind::None: break;
  }
  return true;
}

}  // namespace

// `t` must already be trimmed. With padding left on, the number readers would refuse it, while the
// date and time parsers would trim it themselves and answer true, because has_value also holds for
// a padded result.
std::optional<bool> typed_column_accepts(std::string_view column, std::string_view t) {
  if (column.size() >= 4 && ends_with(column, "_lat")) {
    auto v = read_finite_decimal(t);
    // An unreadable text gives false, not "no answer": `&&` yields a plain bool before it becomes
    // the optional. Both bounds are included, so 90 and -90 pass.
    return v && std::fabs(*v) <= 90.0;
  }
  if (column.size() >= 4 && ends_with(column, "_lon")) {
    auto v = read_finite_decimal(t);
    return v && std::fabs(*v) <= 180.0;
  }
  if (is_one_of(column, kDateColumns)) return parse_gtfs_date_text(column, t).has_value();
  if (is_one_of(column, kFlagColumns)) return u32_at_most(t, 1);
  if (is_one_of(column, kUpToTwoColumns)) return u32_at_most(t, 2);
  if (is_one_of(column, kUpToThreeColumns)) return u32_at_most(t, 3);
  if (column == "location_type" || column == "fare_media_type") return u32_at_most(t, 4);
  if (column == "transfer_type") return u32_at_most(t, 5);
  if (column == "pathway_mode") {
    auto v = read_u32(t);
    return v && *v >= 1 && *v <= 7;
  }
  // Extended route types are no error of the value (they have their own, milder finding).
  if (column == "route_type") {
    auto v = read_u32(t);
    // 0 to 7, 11, 12 and 100 to 1799 pass; 8 to 10, 13 to 99 and anything from 1800 up do not.
    return v && (*v <= 7 || *v == 11 || *v == 12 || (*v >= 100 && *v <= 1799));
  }
  if (column == "traversal_time") {
    auto v = read_u32(t);
    return v && *v >= 1;
  }
  if (column == "stair_count") {
    auto v = read_i32(t);
    // Negative counts pass and only zero is refused, "-0" included, since it reads as 0.
    return v && *v != 0;
  }
  if (is_one_of(column, kNonNegativeDecimalColumns)) {
    auto v = read_finite_decimal(t);
    return v && *v >= 0.0;  // -0 compares equal to 0
  }
  if (column == "min_width") {
    auto v = read_finite_decimal(t);
    // Strict, unlike price and length above: a width of 0 is refused.
    return v && *v > 0.0;
  }
  if (is_one_of(column, kTimeColumns)) return parse_time_text(column, t).has_value();
  if (is_one_of(column, kUnsignedColumns)) return read_u32(t).has_value();
  if (is_one_of(column, kSignedColumns)) return read_i64(t).has_value();
  if (is_one_of(column, kDecimalColumns)) return read_finite_decimal(t).has_value();
  if (FormatKind kind = format_kind(column); kind != FormatKind::None) return passes_format_check(kind, t);
  // Distinct from false, because the callers differ: is_padded_valid_cell takes no answer as false
  // and keeps the stored text, while read_cell in typed_parsers.cpp takes it as true and lets its
  // own reader decide.
  return std::nullopt;
}

bool is_padded_valid_cell(std::string_view column, std::string_view cell) {
  const std::string_view t = trim_white_space(cell);
  // A blank cell trims to nothing and does not count as padded, and equal sizes mean there was no
  // padding. For wheelchair_boarding " 1" gives true, but " 3" gives false, as 3 is above that
  // column's bound of 2.
  return !t.empty() && t.size() != cell.size() && typed_column_accepts(column, t).value_or(false);
}

// The result is a view and owns no text, so the cell's storage must outlive it. " 20240105" under
// start_date is kept as "20240105"; under a column without a value type the space stays.
std::string_view kept_cell_text(std::string_view column, std::string_view cell) {
  return is_padded_valid_cell(column, cell) ? trim_white_space(cell) : cell;
}

}  // namespace quellard::k2::common
