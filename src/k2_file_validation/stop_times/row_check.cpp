// The check of one stop_times.txt record: CSV form, ids, timing fields, flexible-service fields, then the intake
// into the chunk's tables.
#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "core/json_value.hpp"
#include "core/text.hpp"
#include "k2_file_validation/common/k2_notice.hpp"
#include "k2_file_validation/stop_times/stop_times_parts.hpp"
#include "i18n/turkish_values.hpp"

namespace quellard::k2::stop_times {

namespace {

using common::FieldParse;
using common::read_decimal;
using common::read_u32;

// The digit of a one-character `value` no greater than `max`, else none.
[[gnu::always_inline]] inline std::optional<std::uint32_t> small_digit(std::string_view value, std::uint32_t max) {
  if (value.size() != 1) return std::nullopt;
  const auto d = static_cast<unsigned char>(value[0] - '0');
  if (d > max) return std::nullopt;
  return d;
}

using common::kLatestTime;

std::uint32_t stored_seconds(const HmsTime& t) {
  const std::uint64_t s = t.total_seconds();
  return s < kLatestTime ? static_cast<std::uint32_t>(s) : kLatestTime;
}

std::string digits(std::uint64_t v) { return std::to_string(v); }

// A number written in place, for a message argument of a raise that a flood of rows can make.
class NumberText {
 public:
  explicit NumberText(std::uint64_t v)
      : size_(static_cast<std::size_t>(std::to_chars(text_, text_ + 20, v).ptr - text_)) {}
  operator std::string_view() const { return {text_, size_}; }  // NOLINT: the argument as a raise names it

 private:
  char text_[20];
  std::size_t size_;
};

// The usual HH:MM:SS, read where its parts stand into `t`; false for any other form, left to the general reading.
// Its eight bytes are read as one word: every row has two, and byte by byte they cost a good part of the row.
[[gnu::always_inline]] inline bool usual_hms(std::string_view value, HmsTime& t) {
  if (value.size() != 8) return false;
  std::uint64_t word;
  std::memcpy(&word, value.data(), sizeof word);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  // The digits become 0 to 9 and the two colons 0; any other byte comes out above 9.
  const std::uint64_t v = word ^ 0x3030'3A30'303A'3030u;
  constexpr std::uint64_t kHigh = 0x8080'8080'8080'8080u;
  if (((v | (v + 0x7676'7676'7676'7676u)) & kHigh) != 0 || (v & 0x0000'FF00'00FF'0000u) != 0) return false;
  // Each byte ten times itself plus the next, none past 99: the hours, minutes and seconds stand in bytes 0, 3, 6.
  const std::uint64_t pairs = v * 10 + (v >> 8);
  const auto pair = [pairs](int at) { return static_cast<std::uint32_t>(pairs >> (8 * at)) & 0xFFu; };
  const std::uint32_t minutes = pair(3), seconds = pair(6);
  if (minutes > 59 || seconds > 59) return false;
  t = HmsTime{pair(0), minutes, seconds};
  return true;
}

// Up to nine digits, the form of nearly every sequence, read into `v` without an optional (one written in parts and
// read back whole just after stalls the load); false for any other text, left to read_u32.
[[gnu::always_inline]] inline bool short_digits(std::string_view text, std::uint32_t& v) {
  if (text.empty() || text.size() > 9) return false;
  std::uint32_t n = 0;
  for (const char ch : text) {
    const auto d = static_cast<unsigned char>(ch - '0');
    if (d > 9) return false;
    n = n * 10 + d;
  }
  v = n;
  return true;
}

// Whether the texts are equal; ids of 4 to 16 bytes, which most are, are compared in two loads each side (which
// may overlap) rather than by a call.
[[gnu::always_inline]] inline bool same_text(std::string_view a, std::string_view b) {
  const std::size_t n = a.size();
  if (n != b.size()) return false;
  const auto load = [](const char* p, auto word) {
    std::memcpy(&word, p, sizeof(word));
    return word;
  };
  if (n >= 8 && n <= 16) {
    return ((load(a.data(), std::uint64_t{}) ^ load(b.data(), std::uint64_t{})) |
            (load(a.data() + n - 8, std::uint64_t{}) ^ load(b.data() + n - 8, std::uint64_t{}))) == 0;
  }
  if (n >= 4 && n < 8) {
    return ((load(a.data(), std::uint32_t{}) ^ load(b.data(), std::uint32_t{})) |
            (load(a.data() + n - 4, std::uint32_t{}) ^ load(b.data() + n - 4, std::uint32_t{}))) == 0;
  }
  return a == b;
}

OptText text(std::string_view s) { return OptText(std::in_place, s); }

// Byte classes of the control-character scans: 1 a problematic control, 2 tab or line break, 3 the lead byte of a
// character that may lie in the private-use or specials ranges.
constexpr std::array<std::uint8_t, 256> kScanClass = [] {
  std::array<std::uint8_t, 256> c{};
  for (int b = 0x00; b <= 0x08; ++b) c[b] = 1;
  for (int b = 0x0E; b <= 0x1F; ++b) c[b] = 1;
  c[0x7F] = 1;
  c[0x09] = c[0x0A] = c[0x0D] = 2;
  c[0xEE] = c[0xEF] = 3;
  return c;
}();

bool is_problematic_char(char32_t c) {
  return c <= 0x08 || (c >= 0x0E && c <= 0x1F) || c == 0x7F || (c >= 0xE000 && c <= 0xF8FF) ||
         (c >= 0xFFF0 && c <= 0xFFFF);
}

std::string code_point_text(char32_t c) { return fmt::format("U+{:04X}", static_cast<std::uint32_t>(c)); }

// The findings of one record share the file, the line, the chunk's sink and the trip.
class Record {
 public:
  Record(const StopTimesColumns& columns, StopTimesChunkResult& chunk, std::span<const std::string_view> fields,
         std::span<const std::string_view> values, std::uint64_t line)
      : cols(columns), chunk(chunk), fields(fields), values(values), line(line) {}

  std::string_view raw(std::size_t column) const {
    return column < fields.size() ? fields[column] : std::string_view();
  }
  std::string_view value(std::size_t column) const {
    return column < fields.size() ? values[column] : std::string_view();
  }
  // The entry of the record's trip, created when the chunk has none; looked up once a record.
  TripEntry& trip() {
    if (trip_index == kNoSequence) {
      // Records of one trip mostly follow each other: the previous record's trip is tried here, without a call.
      const std::uint32_t cached = chunk.cached_trip;
      trip_index = cached < chunk.trips.size() && same_text(chunk.trips[cached].trip_id, trip_id)
                       ? cached
                       : trip_entry(chunk, trip_id, line).trip_index;
    }
    return chunk.trips[trip_index];
  }

  OptText trip_entity() const { return trip_id.empty() ? OptText() : text(trip_id); }

  // Adds the finding of `form` (the rule code, or code "." form) to the chunk's sink, whose policies fold or hold
  // back the findings of some rules. The observed and expected values are given as themselves or as functions that
  // build them, which only a finding the cap and the policies let in calls; the sink words the message from the form
  // and `args`, views of texts at hand. Null when the cap only counts it or a policy folds it.
  Notice* add(std::string_view form, EntityType type, OptText entity, std::optional<std::string_view> field,
              LazyText observed, LazyText expected, std::initializer_list<MessageArgs::Arg> args = {}) {
    return chunk.findings->add({.rule = form.substr(0, form.find('.')),
                                .entity_type = type,
                                .entity_id = std::move(entity),
                                .file = cols.file(),
                                .line = line,
                                .field = field,
                                .observed = observed,
                                .expected = expected,
                                .form = form,
                                .args = std::span<const MessageArgs::Arg>(args.begin(), args.size())});
  }
  Notice* add_file(std::string_view form, LazyText observed, std::initializer_list<MessageArgs::Arg> args = {}) {
    return add(form, EntityType::File, text(cols.file()), std::nullopt, observed, std::nullopt, args);
  }
  Notice* add_trip(std::string_view form, std::string_view field, LazyText observed, LazyText expected,
                   std::initializer_list<MessageArgs::Arg> args = {}) {
    return add(form, EntityType::Trip, trip_entity(), field, observed, expected, args);
  }

  const StopTimesColumns& cols;
  StopTimesChunkResult& chunk;
  std::span<const std::string_view> fields;
  std::span<const std::string_view> values;  // the fields trimmed
  std::uint64_t line;
  std::string_view trip_id;
  std::uint32_t trip_index = kNoSequence;
};

// ARC_012, ARC_034 and ARC_018; false when the record is dropped.
bool check_csv_form(Record& r) {
  const std::string_view file = r.cols.file();
  const auto& header = r.cols.table->headers;
  if (r.fields.size() != r.cols.column_count) {
    k1::add_field_count(*r.chunk.findings, file, r.line, r.fields.size(), r.cols.column_count);
  }
  if (!r.fields.empty() && r.fields.size() == header.size()) {
    bool repeats = true;
    for (std::size_t i = 0; i < header.size() && repeats; ++i) {
      repeats = r.values[i] == trim_white_space(header[i]);
    }
    if (repeats) {
      r.add_file("ARC_034", std::nullopt, {{"row_line", NumberText(r.line)}});
      r.chunk.dropped_lines.push_back(r.line);
      return false;
    }
  }
  bool blank = true;
  for (std::size_t i = 0; i < r.fields.size() && blank; ++i) blank = r.values[i].empty();
  if (blank) {
    r.add_file("ARC_018", std::nullopt, {{"row_line", NumberText(r.line)}});
    r.chunk.dropped_lines.push_back(r.line);
    return false;
  }
  return true;
}

// ARC_021 and ARC_030, each once per chunk; the fold keeps the first chunk's (fold_character_findings). Kept out of
// line, as few rows need it: inlined into the row's check, it pushed the numbering of the row's stop out instead.
[[gnu::noinline]] void check_characters(Record& r) {
  StopTimesChunkResult& chunk = r.chunk;
  if (chunk.control_char_reported && chunk.tab_newline_reported) return;
  std::optional<char32_t> control;
  std::optional<unsigned char> breaker;
  const bool want_control = !chunk.control_char_reported;
  const bool want_breaker = !chunk.tab_newline_reported;
  for (std::string_view f : r.fields) {
    // Nearly every field is plain text: one branch-free pass tells, before the scan that finds the character.
    std::uint8_t any = 0;
    for (char ch : f) any |= kScanClass[static_cast<unsigned char>(ch)];
    if (any == 0) continue;
    for (std::size_t i = 0; i < f.size(); ++i) {
      const unsigned char b = static_cast<unsigned char>(f[i]);
      switch (kScanClass[b]) {
        case 0: continue;
        case 1:
          if (want_control && !control) control = b;
          break;
        case 2:
          if (want_breaker && !breaker) breaker = b;
          break;
        default: {
          if (!want_control || control) break;
          std::size_t pos = i;
          const char32_t c = decode_utf8_lossy(f, pos);
          if (is_problematic_char(c)) control = c;
          i = pos - 1;
          break;
        }
      }
      if ((!want_control || control) && (!want_breaker || breaker)) break;
    }
    if ((!want_control || control) && (!want_breaker || breaker)) break;
  }
  if (control) {
    chunk.control_char_reported = true;
    r.add_file("ARC_021", code_point_text(*control));
  }
  if (breaker) {
    chunk.tab_newline_reported = true;
    r.add_file(*breaker == 0x09 ? "ARC_030.tab" : (*breaker == 0x0A ? "ARC_030.lf" : "ARC_030.cr"),
               code_point_text(*breaker));
  }
}

}  // namespace

void fold_character_findings(StopTimesChunkResult& earlier, StopTimesChunkResult& later) {
  if (earlier.control_char_reported || earlier.tab_newline_reported) {
    later.findings->drop_if([&](const Notice& n) {
      return (earlier.control_char_reported && n.rule_id == "ARC_021") ||
             (earlier.tab_newline_reported && n.rule_id == "ARC_030");
    });
  }
  earlier.control_char_reported = earlier.control_char_reported || later.control_char_reported;
  earlier.tab_newline_reported = earlier.tab_newline_reported || later.tab_newline_reported;
}

namespace {

// The padded values of the record, for DQ_016; out of line as check_characters is.
[[gnu::noinline]] void note_whitespace(Record& r) {
  k1::WhitespaceTracker& ws = r.chunk.whitespace;
  const auto& header = r.cols.table->headers;
  const std::size_t n = std::min(r.fields.size(), header.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (r.values[i].size() == r.fields[i].size()) continue;
    if (ws.rows == 0 || ws.last_row != r.line) {
      ++ws.rows;
      ws.last_row = r.line;
      if (!ws.first_row) ws.first_row = r.line;
    }
    const std::string_view column = header[i];
    ws.columns.emplace(column);
    ws.samples.try_emplace(std::string(column), r.fields[i]);
  }
}

// The stop_sequence, or kNoSequence; follows the trip's order.
std::uint32_t check_stop_sequence(Record& r, std::string_view stop_id, std::uint32_t stop) {
  const std::string_view value = r.value(r.cols.stop_sequence);
  if (value.empty()) {
    if (r.cols.stop_sequence != kNoColumn) {
      r.add_trip("STM_005.empty", "stop_sequence", text(""), std::nullopt);
    }
    return kNoSequence;
  }
  std::uint32_t seq;
  if (!short_digits(value, seq)) {
    const auto parsed = read_u32(value);
    if (!parsed) {
      r.add_trip(
          "STM_005", "stop_sequence", [&] { return text(value); }, std::nullopt);
      return kNoSequence;
    }
    seq = *parsed;
  }
  TripEntry& trip = r.trip();
  if (!trip.has_sequence) {
    trip.has_sequence = true;
    trip.first_stop_sequence = seq;
    trip.first_stop = stop;
    trip.first_sequence_line = r.line;
    trip.first_sequence_slot = r.chunk.findings->list().size();
  }
  if (trip.order_reported) return seq;
  if (trip.last_stop_sequence == kNoSequence || trip.last_stop_sequence < seq) {
    trip.last_stop_sequence = seq;
    trip.last_stop = stop;
    return seq;
  }
  // Past the cap it is kept as a record of its trip: the feed's aggregate reads only that.
  ++r.chunk.order_findings;
  raise_order_finding(*r.chunk.findings, r.cols.file(), r.trip_id, seq, stop_id, trip.last_stop_sequence,
                      interned_stop_id(r.chunk.stop_intern, trip.last_stop), r.line);
  r.chunk.unsorted_seq.push_back(UnsortedSeq{CompactString(r.trip_id), trip.last_stop_sequence, seq, r.line});
  trip.order_reported = true;
  trip.reported_line = r.line;
  return seq;
}

// A time cell in any but the usual form as stored seconds, with STM_003 or STM_004 for text that is not a time.
std::uint32_t check_other_time(Record& r, std::string_view value, std::string_view field, std::string_view rule) {
  auto parsed = parse_stop_time_hms(value, field);
  if (parsed.is_none()) return common::kTimeAbsent;
  if (parsed.has_value()) return stored_seconds(parsed.value());
  const common::ParseFailure& failure = parsed.failure();
  r.add_trip(failure.form(rule), field, [&] { return text(value); }, text("HH:MM:SS"),
             {{"column", failure.column}, {"value", failure.cell}});
  return common::kTimeUnparsable;
}

// A time column as stored seconds, with STM_003 or STM_004 for text that is not a time.
[[gnu::always_inline]] inline std::uint32_t check_time(Record& r, std::size_t column, std::string_view field,
                                                       std::string_view rule) {
  const std::string_view value = r.value(column);
  // Two-digit hours stay far below kLatestTime.
  if (HmsTime t; usual_hms(value, t)) return static_cast<std::uint32_t>(t.total_seconds());
  return check_other_time(r, value, field, rule);
}

// One optional 0-3 field; the sink holds back the findings of the continuous ones for their summary.
OptU32 check_boarding_enum(Record& r, std::string_view rule, std::size_t column, std::string_view field) {
  const std::string_view value = r.value(column);
  if (value.empty()) return std::nullopt;
  const auto parsed = read_u32(value);
  if (parsed && *parsed <= 3) return parsed;
  if (!parsed) {
    r.add_trip(
        common::FormKey(rule, "not_number"), field, [&] { return text(value); }, text("0-3"));
    return std::nullopt;
  }
  r.add_trip(
      rule, field, [&] { return digits(*parsed); }, text("0-3"));
  return parsed;
}

// Most values are one digit from 0 to 3, which make no finding. The value is set in place: a copy of the optional
// read back whole just after its parts were written stalls the load.
[[gnu::always_inline]] inline void boarding_enum(OptU32& out, Record& r, std::string_view rule, std::size_t column,
                                                 std::string_view field) {
  const std::string_view value = r.value(column);
  if (value.empty()) return;
  if (const auto digit = small_digit(value, 3)) {
    out.emplace(*digit);
    return;
  }
  out = check_boarding_enum(r, rule, column, field);
}

bool is_continuous(const OptU32& v) { return v && (*v == 0 || *v == 2 || *v == 3); }

// A timepoint of more than one character, with STM_022 for a bad value.
OptU32 check_longer_timepoint(Record& r, std::string_view value) {
  const auto parsed = read_u32(value);
  // Past the cap a finding is kept as a record of its trip, those of one trip counted on one record.
  if (!parsed) {
    r.add_trip(
        "STM_022.not_number", "timepoint", [&] { return text(value); }, [] { return text("0 or 1"); });
    return std::nullopt;
  }
  if (*parsed >= 2) {
    r.add_trip(
        "STM_022.range", "timepoint", [&] { return digits(*parsed); }, [] { return text("0 or 1"); });
  }
  return parsed;
}

// The timepoint, set in place as boarding_enum sets its value; counts empty values under a timepoint column.
[[gnu::always_inline]] inline void check_timepoint(OptU32& out, Record& r) {
  if (r.cols.timepoint == kNoColumn) return;
  const std::string_view value = r.value(r.cols.timepoint);
  if (value.empty()) {
    ++r.chunk.empty_timepoint_rows;
    return;
  }
  if (const auto digit = small_digit(value, 1)) {
    out.emplace(*digit);
    return;
  }
  out = check_longer_timepoint(r, value);
}

// STM_047 on exact timepoints, STM_034 elsewhere.
void check_time_pairing(Record& r, const OptU32& timepoint) {
  const bool arrival = !r.value(r.cols.arrival_time).empty();
  const bool departure = !r.value(r.cols.departure_time).empty();
  if (timepoint == 1u) {
    if (arrival && departure) return;
    std::string_view field, variant;
    if (!arrival && !departure) {
      field = "arrival_time|departure_time";
      variant = "missing_both";
    } else if (!arrival) {
      field = "arrival_time";
      variant = "missing_arrival";
    } else {
      field = "departure_time";
      variant = "missing_departure";
    }
    // Past the cap a finding is kept as a record of its trip on a built one of its field: the trip's aggregate
    // joins its findings' fields and words its own texts. Those of one trip and field are counted on one record.
    Notice* n = r.add_trip(
        common::FormKey("STM_047", variant), field, [] { return text(""); },
        [] { return text(i18n::turkish::kFilled); });
    if (n) n->set_detail("message_variant", std::string(variant));
    return;
  }
  if (departure && !arrival) {
    r.add_trip("STM_034.missing_arrival", "arrival_time", std::nullopt, text(i18n::turkish::kFilled));
  } else if (arrival && !departure) {
    r.add_trip("STM_034.missing_departure", "departure_time", std::nullopt, text(i18n::turkish::kFilled));
  }
}

float check_distance(Record& r) {
  const std::string_view value = r.value(r.cols.shape_dist_traveled);
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  if (value.empty()) return kNaN;
  const auto parsed = read_decimal(value);
  if (!parsed) {
    r.add_trip(
        "STM_030.not_number", "shape_dist_traveled", [&] { return text(value); }, text(">= 0"));
    return kNaN;
  }
  if (*parsed < 0) {
    r.add_trip("STM_030", "shape_dist_traveled", json::format_plain(*parsed), text(">= 0"));
  }
  if (std::isnan(*parsed)) return kNaN;
  // Beyond the float range the conversion is not defined; such a distance is as far as a float goes.
  constexpr double kMax = std::numeric_limits<float>::max();
  if (*parsed > kMax) return std::numeric_limits<float>::infinity();
  if (*parsed < -kMax) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(*parsed);
}

// What the timing checks hand to the flexible-service checks and to the intake.
struct Boarding {
  OptU32 pickup_type;
  OptU32 drop_off_type;
  OptU32 continuous_pickup;
  OptU32 continuous_drop_off;
  bool arrival_is_time = false;
  bool departure_is_time = false;
};

constexpr std::string_view kForbiddenHeadsignChars = "!$%*=\\_";
constexpr std::array<bool, 256> kForbiddenHeadsignByte = [] {
  std::array<bool, 256> forbidden{};
  for (const char c : kForbiddenHeadsignChars) forbidden[static_cast<unsigned char>(c)] = true;
  return forbidden;
}();

// The trimmed stop_headsign, with STM_042 for its first forbidden character.
std::string_view check_headsign(Record& r) {
  const std::string_view headsign = r.value(r.cols.stop_headsign);
  if (headsign.empty()) return headsign;
  // All seven are ASCII, so a byte scan finds the first of them as a scan of characters would; a table, since
  // find_first_of would search the seven once per byte.
  const auto at = std::find_if(headsign.begin(), headsign.end(),
                               [](char b) { return kForbiddenHeadsignByte[static_cast<unsigned char>(b)]; });
  if (at != headsign.end()) {
    const char c = *at;
    r.add_trip("STM_042", "stop_headsign", i18n::turkish::contains_character(c), std::nullopt,
               {{"headsign", headsign}, {"character", std::string_view(&c, 1)}});
  }
  return headsign;
}

void check_booking_hint(Record& r) {
  if (!r.chunk.has_booking_rules) return;
  const bool pickup = r.value(r.cols.pickup_type) == "2" && r.raw(r.cols.pickup_booking_rule_id).empty();
  const bool drop_off = r.value(r.cols.drop_off_type) == "2" && r.raw(r.cols.drop_off_booking_rule_id).empty();
  if (!pickup && !drop_off) return;
  const std::string_view field = pickup ? "pickup_booking_rule_id" : "drop_off_booking_rule_id";
  const std::string_view which = pickup ? "pickup_type=2" : "drop_off_type=2";
  r.add_trip("STM_059", field, std::nullopt, std::nullopt, {{"boarding", which}});
}

std::optional<HmsTime> parse_flex_window(Record& r, std::string_view window, std::string_view column) {
  auto parsed = parse_stop_time_hms(window, column);
  if (parsed.has_value()) return parsed.value();
  if (parsed.is_error()) {
    const common::ParseFailure& failure = parsed.failure();
    r.add_trip(failure.form("STM_058"), column, [&] { return text(window); }, text("HH:MM:SS"),
               {{"column", failure.column}, {"value", failure.cell}});
  }
  return std::nullopt;
}

std::optional<CompactString> identifier(std::string_view raw) {
  return raw.empty() ? std::nullopt : std::optional<CompactString>(std::in_place, raw);
}

// The flexible-service checks; the record of the fields when the row carries any.
std::unique_ptr<StopTimeFlex> check_flex_fields(Record& r, const Boarding& b) {
  const StopTimesColumns& c = r.cols;
  const std::string_view start = r.value(c.start_pickup_drop_off_window);
  const std::string_view end = r.value(c.end_pickup_drop_off_window);
  const std::string_view location_id = r.raw(c.location_id);
  const std::string_view location_group_id = r.raw(c.location_group_id);
  const std::string_view pickup_rule = r.raw(c.pickup_booking_rule_id);
  const std::string_view drop_off_rule = r.raw(c.drop_off_booking_rule_id);
  const bool window = !start.empty() || !end.empty();
  const bool location = !location_id.empty() || !location_group_id.empty();

  const auto start_time = parse_flex_window(r, start, "start_pickup_drop_off_window");
  const auto end_time = parse_flex_window(r, end, "end_pickup_drop_off_window");

  if (window && (b.arrival_is_time || b.departure_is_time)) {
    r.add_trip("STM_037", "arrival_time", text(b.arrival_is_time ? r.value(c.arrival_time) : std::string_view()),
               text(i18n::turkish::kEmpty));
  }
  if (window) {
    constexpr std::string_view kImplicit = i18n::turkish::kEmptyImplicitZero;
    if (c.pickup_type != kNoColumn) {
      const bool empty = r.value(c.pickup_type).empty();
      const OptU32 v = empty ? OptU32(0) : b.pickup_type;
      if (v && (*v == 0 || *v == 3)) {
        r.add_trip(empty ? "STM_051.implicit" : "STM_051", "pickup_type", empty ? text(kImplicit) : digits(*v),
                   text("1 or 2"), {{"trip", r.trip_id}, {"pickup_type", NumberText(*v)}});
      }
    }
    if (c.drop_off_type != kNoColumn) {
      const bool empty = r.value(c.drop_off_type).empty();
      const OptU32 v = empty ? OptU32(0) : b.drop_off_type;
      if (v == 0u) {
        r.add_trip(empty ? "STM_052.implicit" : "STM_052", "drop_off_type", empty ? text(kImplicit) : text("0"),
                   text("1 or 2"));
      }
    }
    if (is_continuous(b.continuous_pickup)) {
      r.add_trip("STM_054", "continuous_pickup", digits(*b.continuous_pickup), text("1 or empty"));
    }
    if (is_continuous(b.continuous_drop_off)) {
      r.add_trip("STM_055", "continuous_drop_off", digits(*b.continuous_drop_off), text("1 or empty"));
    }
  }
  if (start_time && end_time && start_time->total_seconds() >= end_time->total_seconds()) {
    r.add_trip("STM_038", "start_pickup_drop_off_window", fmt::format("{} >= {}", start, end), std::nullopt);
  }
  if (location && (start.empty() || end.empty())) {
    const std::string_view field = start.empty() ? "start_pickup_drop_off_window" : "end_pickup_drop_off_window";
    r.add_trip("STM_039", field, std::nullopt, text("HH:MM:SS"));
  }
  if (window && pickup_rule.empty() && drop_off_rule.empty()) {
    r.add_trip("STM_040", "pickup_booking_rule_id", std::nullopt, std::nullopt);
  }
  if (location && !r.raw(c.stop_id).empty()) {
    r.add_trip("STM_041", "stop_id|location_id|location_group_id",
               text(location_id.empty() ? location_group_id : location_id), text(i18n::turkish::kEmpty));
  }
  if (!start_time && !end_time && !location && pickup_rule.empty() && drop_off_rule.empty()) return nullptr;
  auto flex = std::make_unique<StopTimeFlex>();
  flex->start_pickup_drop_off_window = start_time;
  flex->end_pickup_drop_off_window = end_time;
  flex->pickup_type = b.pickup_type;
  flex->drop_off_type = b.drop_off_type;
  flex->location_id = identifier(location_id);
  flex->location_group_id = identifier(location_group_id);
  flex->pickup_booking_rule_id = identifier(pickup_rule);
  flex->drop_off_booking_rule_id = identifier(drop_off_rule);
  return flex;
}

// The number of the stop, numbered when new. The trips of a pattern name its stops in one order, so the stop that
// followed the previous record's stop last time is compared before the id is hashed.
std::uint32_t intern_stop(StopTimesChunkResult& chunk, std::string_view stop_id) {
  const std::uint32_t previous = chunk.previous_stop;
  if (previous < chunk.next_stop.size()) {
    const std::uint32_t guess = chunk.next_stop[previous];
    if (guess < chunk.stop_intern.size() && same_text(chunk.stop_intern[guess], stop_id)) {
      chunk.previous_stop = guess;
      return guess;
    }
  }
  std::uint32_t index;
  if (auto it = chunk.stop_indices.find(stop_id); it != chunk.stop_indices.end()) {
    index = it->second;
  } else {
    index = static_cast<std::uint32_t>(chunk.stop_intern.size());
    chunk.stop_intern.emplace_back(stop_id);
    chunk.stop_first_line.push_back(0);
    chunk.stop_indices.emplace(CompactString(stop_id), index);
  }
  if (chunk.next_stop.size() <= index) chunk.next_stop.resize(chunk.stop_intern.size(), kNoStop);
  if (previous < chunk.next_stop.size()) chunk.next_stop[previous] = index;
  chunk.previous_stop = index;
  return index;
}

}  // namespace

TripEntry& trip_entry(StopTimesChunkResult& chunk, std::string_view trip_id, std::uint64_t line) {
  // Records of one trip mostly follow each other, so the previous record's trip is tried first.
  if (chunk.cached_trip < chunk.trips.size() && same_text(chunk.trips[chunk.cached_trip].trip_id, trip_id)) {
    return chunk.trips[chunk.cached_trip];
  }
  auto it = chunk.trip_lookup.find(trip_id);
  std::uint32_t index;
  if (it != chunk.trip_lookup.end()) {
    index = it->second;
  } else {
    index = static_cast<std::uint32_t>(chunk.trips.size());
    TripEntry entry;
    entry.trip_id = CompactString(trip_id);
    entry.trip_index = index;
    entry.first_line = line;
    chunk.trips.push_back(std::move(entry));
    chunk.trip_lookup.emplace(CompactString(trip_id), index);
  }
  chunk.cached_trip = index;
  return chunk.trips[index];
}

bool TripRecordFolding::fold(FoldSite& site, const Finding& finding) {
  if (shared_ && shared_->shared_cap_reached(finding.rule, finding.file.value_or(std::string_view()))) {
    folding_.close();
  }
  const std::string_view trip = finding.entity_id.view();
  std::optional<std::string_view> cls;
  kind_ = 0;
  if (class_ == Class::Trip) cls = trip;
  if (class_ == Class::FieldOfTrip) {
    const std::string_view field = finding.field.value_or(std::string_view());
    kind_ = field == "arrival_time" ? 1 : field == "departure_time" ? 2 : 0;
    offered_.assign(field).append(1, '\n').append(trip);
    cls = offered_;
    std::vector<Notice>& list = site.list();
    if (!folding_.past_cap() && run_at_ < list.size() && offered_ == run_) {
      ++list[run_at_].folded;
      return true;
    }
  }
  return folding_.keep(
      site.list(), cls, [&] { return site.record(); }, kind_);
}

StopTimesChunkResult::StopTimesChunkResult() {
  using Class = TripRecordFolding::Class;
  // A chunk's lines rise, so its first findings of a form are the only ones of them the aggregate could show: the rest
  // are counted on them, in every chunk, so that chunks read side by side hold no more than one read of the file.
  findings->fold("ARC_012", std::make_unique<FormFolding>(kAggregateExamples));
  findings->fold("STM_018", *continuous_pickup_notices);
  findings->fold("STM_019", *continuous_drop_off_notices);
  findings->fold("STM_022", std::make_unique<TripRecordFolding>(Class::Trip, &findings->budget()));
  findings->fold("STM_036", std::make_unique<TripRecordFolding>(Class::None, &findings->budget()));
  findings->fold("STM_047", std::make_unique<TripRecordFolding>(Class::FieldOfTrip, nullptr));
}

Notice* raise_order_finding(NoticeSink& findings, std::string_view file, std::string_view trip_id,
                            std::uint32_t stop_sequence, std::string_view stop_id, std::uint32_t previous_sequence,
                            std::string_view previous_stop_id, std::uint64_t line) {
  const NumberText sequence(stop_sequence), previous(previous_sequence);
  const MessageArgs::Arg args[] = {
      {"stop", stop_id}, {"sequence", sequence}, {"previous_stop", previous_stop_id}, {"previous_sequence", previous}};
  Notice* n = findings.add(
      {.rule = "STM_036",
       .entity_type = EntityType::Trip,
       .entity_id = trip_id.empty() ? OptText() : text(trip_id),
       .file = file,
       .line = line,
       .field = "stop_sequence",
       .observed = [&] { return fmt::format("{} @ '{}'", stop_sequence, stop_id); },
       .expected = [&] { return fmt::format("> {} @ '{}'", previous_sequence, previous_stop_id); },
       .form = stop_sequence == previous_sequence ? "STM_036.same_sequence" : "STM_036.out_of_order",
       .args = args});
  if (!n) return nullptr;
  n->set_detail("curr_stop", std::string(stop_id));
  n->set_detail("prev_stop", std::string(previous_stop_id));
  n->set_detail("curr_seq", digits(stop_sequence));
  n->set_detail("prev_seq", digits(previous_sequence));
  return n;
}

common::FieldParse<HmsTime> parse_stop_time_hms(std::string_view value, std::string_view field) {
  using Parse = FieldParse<HmsTime>;
  if (value.empty()) return Parse::none();
  if (HmsTime t; usual_hms(value, t)) return Parse::of(t);
  auto is_digit = [](char ch) { return ch >= '0' && ch <= '9'; };
  const auto two = [&](std::size_t at) {
    return static_cast<std::uint32_t>((value[at] - '0') * 10 + (value[at + 1] - '0'));
  };
  const std::size_t c1 = value.find(':');
  const std::size_t c2 = c1 == std::string_view::npos ? c1 : value.find(':', c1 + 1);
  const bool three_parts = c2 != std::string_view::npos && value.find(':', c2 + 1) == std::string_view::npos;
  bool form = three_parts && c1 > 0 && c2 - c1 == 3 && value.size() - c2 == 3;
  for (std::size_t i = 0; form && i < value.size(); ++i) form = i == c1 || i == c2 || is_digit(value[i]);
  if (!form) {
    return Parse::failure({field, "time_digits", value});
  }
  std::uint64_t hours = 0;
  for (std::size_t i = 0; i < c1; ++i) {
    hours = hours * 10 + static_cast<std::uint64_t>(value[i] - '0');
    if (hours > std::numeric_limits<std::uint32_t>::max()) {
      return Parse::failure({field, "time_format", value});
    }
  }
  const std::uint32_t minutes = two(c1 + 1);
  const std::uint32_t seconds = two(c2 + 1);
  if (minutes > 59 || seconds > 59) {
    return Parse::failure({field, "minutes_seconds", value});
  }
  return Parse::of(HmsTime{static_cast<std::uint32_t>(hours), minutes, seconds});
}

void check_stop_time_row(const StopTimesColumns& columns, StopTimesChunkResult& chunk,
                         std::span<const std::string_view> fields, std::uint64_t line, bool plain_characters,
                         bool maybe_padded) {
  // Most records have no padded field: their fields are their values, and nothing is copied.
  bool padded = false;
  if (maybe_padded) {
    for (std::string_view f : fields) padded = padded || has_surrounding_white_space(f);
  }
  if (padded) {
    chunk.trimmed.resize(fields.size());
    for (std::size_t i = 0; i < fields.size(); ++i) chunk.trimmed[i] = trim_white_space(fields[i]);
  }

  Record r(columns, chunk, fields, padded ? std::span<const std::string_view>(chunk.trimmed) : fields, line);
  if (!check_csv_form(r)) return;
  if (!plain_characters) check_characters(r);
  if (padded) note_whitespace(r);

  const StopTimesColumns& c = columns;
  r.trip_id = r.raw(c.trip_id);
  if (r.trip_id.empty() && c.trip_id != kNoColumn) {
    r.add("STM_046", EntityType::Trip, std::nullopt, "trip_id", text(""), std::nullopt);
  }
  const std::string_view stop_id = r.raw(c.stop_id);
  StopTimeRow row;
  // Numbered first: the trip's order state names its stops by number.
  if (!stop_id.empty()) row.stop_index = intern_stop(chunk, stop_id);
  row.stop_sequence = check_stop_sequence(r, stop_id, row.stop_index);

  if (stop_id.empty() && r.raw(c.location_id).empty() && r.raw(c.location_group_id).empty() && c.stop_id != kNoColumn) {
    r.add("STM_006", EntityType::Stop, r.trip_entity(), "stop_id", text(""), std::nullopt);
  }

  row.arrival_time = check_time(r, c.arrival_time, "arrival_time", "STM_003");
  row.departure_time = check_time(r, c.departure_time, "departure_time", "STM_004");
  Boarding b;
  b.arrival_is_time = row.arrival_time < common::kTimeUnparsable;
  b.departure_is_time = row.departure_time < common::kTimeUnparsable;
  boarding_enum(b.pickup_type, r, "STM_009", c.pickup_type, "pickup_type");
  boarding_enum(b.drop_off_type, r, "STM_010", c.drop_off_type, "drop_off_type");
  boarding_enum(b.continuous_pickup, r, "STM_018", c.continuous_pickup, "continuous_pickup");
  boarding_enum(b.continuous_drop_off, r, "STM_019", c.continuous_drop_off, "continuous_drop_off");
  OptU32 timepoint;
  check_timepoint(timepoint, r);
  // Both times, or neither off an exact timepoint, make no finding.
  if (const bool arrival = !r.value(c.arrival_time).empty(), departure = !r.value(c.departure_time).empty();
      !(arrival && departure) && (arrival || departure || timepoint == 1u)) {
    check_time_pairing(r, timepoint);
  }
  const float distance = check_distance(r);

  const std::string_view headsign = check_headsign(r);
  check_booking_hint(r);
  std::unique_ptr<StopTimeFlex> flex = c.has_flex_columns ? check_flex_fields(r, b) : nullptr;

  ++chunk.row_count;
  if (r.trip_id.empty()) return;
  TripEntry& trip = r.trip();
  if (row.stop_index != kNoStop && chunk.stop_first_line[row.stop_index] == 0) {
    chunk.stop_first_line[row.stop_index] = line;
  }
  if (is_continuous(b.continuous_pickup) || is_continuous(b.continuous_drop_off)) trip.has_continuous = true;
  chunk.row_trips.push_back(trip.trip_index);
  const auto key = static_cast<std::uint32_t>(line);
  if (!headsign.empty()) chunk.stop_headsigns.set(chunk.rows.size(), chunk.stop_headsigns.number(headsign));
  const std::uint8_t mask = static_cast<std::uint8_t>((b.pickup_type == 1u ? 1 : 0) | (b.drop_off_type == 1u ? 2 : 0));
  if (mask != 0) chunk.no_pickup_drop_off.insert_or_assign(key, mask);
  if (flex) chunk.flex_rows.insert_or_assign(key, std::move(flex));
  if (row.departure_time == kLatestTime)
    chunk.late_departure_cells.insert_or_assign(key, CompactString(r.raw(c.departure_time)));
  chunk.rows.push_back(row);
  chunk.lines.push_back(key);
  if (c.shape_dist_traveled != kNoColumn) {
    chunk.shape_dists.push_back(distance);
    chunk.has_shape_dist = chunk.has_shape_dist || !std::isnan(distance);
  }
}

}  // namespace quellard::k2::stop_times
