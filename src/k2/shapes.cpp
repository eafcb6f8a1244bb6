// shapes.txt, streamed from the archive: one point per data record, shape ids interned, row findings on the id,
// the sequence, the coordinates and the distance.
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "core/notice_cap.hpp"
#include "core/json_value.hpp"
#include "core/text.hpp"
#include "k2/common/k2_notice.hpp"
#include "i18n/turkish_messages.hpp"
#include "k2/common/lazy_text.hpp"
#include "k2/common/streamed_reader.hpp"
#include "k2/common/typed_parsers.hpp"
#include "k2/validators.hpp"
#include "i18n/turkish_messages.hpp"

namespace quellard::k2 {

namespace {

// Streams the file and keeps one compact point per data record, its text id replaced by an index
// into a list of ids. validate_shapes opens the entry and passes each record to check_shape_row,
// which works on one ShapeState for the whole file. Repeated headers and blank records are
// reported and dropped, whereas a row with bad cells still yields a point. Findings about the
// whole file follow after the last record, since they depend on what the stream gathered. NaN
// stands for a coordinate or distance that is missing or unreadable.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Finds repeated (shape, sequence) pairs. Files list each shape's points in increasing order, which needs no
// memory beyond the last sequence per shape; the first sequence that does not increase switches to a set of
// every pair, rebuilt once from the points read so far, so that any order stays linear.
class SequenceTracker {
 public:
  // True when the pair was not seen before. `points` are the points before this one.
  bool insert(std::uint32_t shape, std::uint32_t sequence, const std::vector<ShapePoint>& points) {
    if (!set_mode_) {
      // Shape indexes arrive as they are handed out, so the list grows on demand and new slots
      // start at 0, "none yet".
      if (shape >= last_.size()) last_.resize(static_cast<std::size_t>(shape) + 1, 0);
      std::uint64_t& last = last_[shape];  // sequence + 1, 0 for none yet
      // As the slot holds the sequence plus one, this means strictly greater than the last. After
      // 5 the slot is 6: a 6 passes, another 5 does not. The 64-bit slot keeps 4294967295 + 1 from
      // wrapping to 0.
      if (last == 0 || sequence >= last) {
        last = static_cast<std::uint64_t>(sequence) + 1;
        // The stored point cannot tell this value from a missing sequence, so the shape is noted
        // here. It is noted at most once, as no later 32-bit sequence reaches the slot's
        // 4294967296.
        if (sequence == kNoSequence) top_sequence_shapes_.push_back(shape);
        return true;
      }
      // There is no return here: a sequence that fails to increase may still be new, as the 2 in
      // 1, 3, 2, so the rebuilt set decides.
      switch_to_set(points);
    }
    return seen_.insert(key(shape, sequence)).second;
  }

 private:
  // Shape in the high half, sequence in the low half, so distinct pairs never share a key: shape 2
  // with sequence 5 gives 8589934597. The cast must come before the shift, since shifting a 32-bit
  // value by 32 is undefined.
  static std::uint64_t key(std::uint32_t shape, std::uint32_t sequence) {
    return (static_cast<std::uint64_t>(shape) << 32) | sequence;
  }
  // Runs at most once, as set_mode_ is never cleared. It relies on `points` holding every earlier
  // point with its sequence as read; a point left out would hide a later repeat.
  void switch_to_set(const std::vector<ShapePoint>& points) {
    set_mode_ = true;
    seen_.reserve(points.size() + 1);
    // A stored 4294967295 is a missing sequence unless it was read as one.
    for (const ShapePoint& p : points) {
      if (p.shape_pt_sequence != kNoSequence) seen_.insert(key(p.shape, p.shape_pt_sequence));
    }
    for (std::uint32_t shape : top_sequence_shapes_) seen_.insert(key(shape, kNoSequence));
    last_ = {};
    top_sequence_shapes_ = {};
  }

  bool set_mode_ = false;
  std::vector<std::uint64_t> last_;
  std::vector<std::uint32_t> top_sequence_shapes_;
  boost::unordered_flat_set<std::uint64_t> seen_;
};

// What has to survive from one record to the next. Column positions are looked up once, and an
// unset position means the header lacks that column. The table is held by reference and must
// outlive the state.
struct ShapeState {
  explicit ShapeState(const k1::ParsedTable& t)
      : table(t),
        shape_id(find_column(t.headers, "shape_id")),
        lat(find_column(t.headers, "shape_pt_lat")),
        lon(find_column(t.headers, "shape_pt_lon")),
        sequence(find_column(t.headers, "shape_pt_sequence")),
        distance(find_column(t.headers, "shape_dist_traveled")) {}
  const k1::ParsedTable& table;
  Position shape_id, lat, lon, sequence, distance;
  ShapesResult result;
  std::uint32_t counter = 0;
  NoticeBudget budget;
  FoldingBudget folding;
  TextMap<std::uint32_t> shape_map;
  std::string last_shape;
  std::uint32_t last_index = 0;
  SequenceTracker sequences;
  // Leaves out repeated headers and blank records, so a file with nothing else counts as having no
  // data.
  std::uint64_t data_records = 0;
  // This flag and the next limit their finding to the first occurrence in the file.
  bool problem_character_done = false;
  bool line_break_done = false;
  StreamedFileState frame;
};

std::uint32_t shape_index_of(ShapeState& s, std::string_view id) {
  // Rows of one shape usually follow each other, so comparing with the previous id saves a map
  // lookup. Index 0 doubles as "nothing remembered" and never takes this shortcut.
  if (s.last_index != 0 && id == s.last_shape) return s.last_index;
  std::uint32_t index;
  if (auto it = s.shape_map.find(id); it != s.shape_map.end()) {
    index = it->second;
  } else {
    // The size before the append is the new id's position, so shape_ids[index] gives the id back:
    // with three entries held, the next one gets 3.
    index = static_cast<std::uint32_t>(s.result.shape_ids.size());
    s.result.shape_ids.emplace_back(id);
    s.shape_map.emplace(s.result.shape_ids.back(), index);
  }
  s.last_shape.assign(id);
  s.last_index = index;
  return index;
}

// The texts and bound that differ between the two axes. The limit applies to both signs;
// fill_remediation serves empty and unreadable cells, range_remediation numbers outside the bound.
struct Coordinate {
  std::string_view rule;
  std::string_view field;
  std::string_view expected;
  std::string_view fill_remediation;
  std::string_view range_remediation;
  double limit;
};

constexpr Coordinate kLatitude{"SHP_002", "shape_pt_lat", "[-90, 90]",
                               "shape_pt_lat alanını ondalıklı enlem değeriyle doldurun.",
                               "shape_pt_lat için -90 ile 90 arasında bir değer girin.", 90.0};
constexpr Coordinate kLongitude{"SHP_003", "shape_pt_lon", "[-180, 180]",
                                "shape_pt_lon alanını ondalıklı boylam değeriyle doldurun.",
                                "shape_pt_lon için -180 ile 180 arasında bir değer girin.", 180.0};

// The field count is checked first, so repeated headers and blank records can raise that finding
// too. Both then return before the data count, the character checks and the point.
void check_shape_row(ShapeState& s, std::span<const std::string> fields, std::uint64_t line) {
  const auto& header = s.table.headers;
  const std::string& file = s.table.name;
  auto& notices = s.result.notices;
  add_field_count_notice(notices, s.folding, s.counter, file, line, fields.size(), header.size());
  if (k1::row_repeats_header(fields, header)) {
    if (s.budget.admit("ARC_034", file)) notices.push_back(repeated_header_notice(s.counter, file, line));
    return;
  }
  if (is_blank_record(fields)) {
    if (s.budget.admit("ARC_018", file, LeftOutKey{EntityType::File, file, line, std::nullopt})) {
      notices.push_back(blank_record_notice(s.counter, file, line));
    }
    return;
  }
  ++s.data_records;
  if (!s.problem_character_done) {
    if (auto c = find_problem_character(fields)) {
      notices.push_back(problem_character_notice(s.counter, file, line, *c));
      s.problem_character_done = true;
    }
  }
  if (auto n = first_line_break_notice(s.line_break_done, s.counter, file, line, fields)) {
    notices.push_back(std::move(*n));
  }
  // Only gathered here; validate_shapes turns it into a single summary at the end.
  k1::record_row_whitespace(s.frame.whitespace, line, fields, header);

  ShapePoint p;
  // The point keeps a 32-bit line, so anything larger is held at the maximum instead of wrapping.
  // Notices use the full 64-bit line.
  p.line = static_cast<std::uint32_t>(std::min<std::uint64_t>(line, UINT32_MAX));
  // The id is used as the cell gives it, while the numeric cells below are trimmed first.
  const std::string_view id = cell(fields, s.shape_id);
  std::optional<std::string_view> entity;
  if (!id.empty()) {
    p.shape = shape_index_of(s, id);
    entity = id;
  }
  // `observed` and `message` are texts or functions that build them, called only once the cap lets the finding in.
  auto notice = [&](std::string_view rule, std::optional<std::string_view> entity_id, std::string_view field,
                    auto&& observed, OptText expected, auto&& message, std::string_view remediation) {
    if (!s.budget.admit(rule, file, LeftOutKey{EntityType::Shape, entity_id, line, field})) return;
    notices.push_back(common::make_k2_notice(
        s.counter, rule, EntityType::Shape, entity_id ? OptText(std::string(*entity_id)) : std::nullopt, nullptr,
        file, line, field, std::string(common::built_text(observed)), std::move(expected),
        common::built_text(message), remediation));
  };
  // A missing column is not reported on every row: only an empty cell under an existing header
  // counts. The sequence and the coordinates follow the same rule.
  if (id.empty() && s.shape_id) {
    notice("SHP_001", std::nullopt, "shape_id", std::string(), std::nullopt, i18n::tr_message("SHP_001", {}),
           "shape_id alanını doldurun.");
  }

  constexpr std::string_view kSequenceRemediation = "shape_pt_sequence negatif olmayan bir tam sayı olarak girin.";
  const std::string_view sequence = trim_white_space(cell(fields, s.sequence));
  if (sequence.empty()) {
    if (s.sequence) {
      notice("SHP_004", entity, "shape_pt_sequence", std::string(), std::nullopt,
             i18n::tr_message("SHP_004.missing", {}),
             kSequenceRemediation);
    }
  } else if (auto v = common::read_u32(sequence)) {
    p.shape_pt_sequence = *v;
    // Must run before this point is appended, or a switch to the set would find the point's own
    // pair and call it a repeat. A repeated point is reported and still kept.
    if (!s.sequences.insert(p.shape, *v, s.result.points)) {
      notice("SHP_008", entity, "shape_pt_sequence", [&] { return std::to_string(*v); }, std::nullopt,
             [&] {
               return i18n::tr_message("SHP_008", {{"entity_id", id}, {"observed_value", std::to_string(*v)}});
             },
             "Her shape noktasına benzersiz bir shape_pt_sequence atayın.");
    }
  } else {
    notice("SHP_004", entity, "shape_pt_sequence", [&] { return std::string(sequence); }, std::nullopt,
           [&] { return i18n::tr_message("SHP_004", {{"observed_value", sequence}}); }, kSequenceRemediation);
  }

  auto coordinate = [&](const Coordinate& c, Position pos) {
    const std::string_view text = trim_white_space(cell(fields, pos));
    if (text.empty()) {
      if (pos) {
        notice(c.rule, entity, c.field, std::string(), std::string(c.expected),
               [&] { return i18n::tr_message(std::string(c.rule) + ".missing", {{"field", c.field}}); },
               c.fill_remediation);
      }
      return kNaN;
    }
    const auto v = common::read_finite_decimal(text);
    if (!v) {
      notice(c.rule, entity, c.field, [&] { return std::string(text); }, std::string(c.expected),
             [&] {
               return i18n::tr_message(std::string(c.rule) + ".invalid",
                                       {{"field", c.field}, {"observed_value", text}});
             },
             c.fill_remediation);
      return kNaN;
    }
    // The bounds themselves are valid: latitude 90 passes, 90.5 is reported. The value is returned
    // either way, so readers of the points can meet coordinates out of range.
    if (*v > c.limit || *v < -c.limit) {
      notice(c.rule, entity, c.field, [&] { return json::format_plain(*v); }, std::string(c.expected),
             [&] {
               return i18n::tr_message(c.rule, {{"field", c.field},
                                                {"observed_value", json::format_plain(*v)},
                                                {"expected_value", c.expected}});
             },
             c.range_remediation);
    }
    return *v;
  };
  p.shape_pt_lat = coordinate(kLatitude, s.lat);
  p.shape_pt_lon = coordinate(kLongitude, s.lon);

  constexpr std::string_view kDistanceRemediation =
      "shape_dist_traveled alanını sıfır veya pozitif bir değere ayarlayın.";
  p.shape_dist_traveled = kNaN;
  // An empty cell or absent column leaves NaN without a finding, unlike the coordinates.
  if (const std::string_view text = trim_white_space(cell(fields, s.distance)); !text.empty()) {
    if (const auto v = common::read_finite_decimal(text)) {
      p.shape_dist_traveled = *v;
      // A negative distance is reported but stays in the point; only unreadable text leaves NaN.
      if (*v < 0.0) {
        notice("SHP_021", entity, "shape_dist_traveled", [&] { return json::format_plain(*v); },
               std::string(">= 0"),
               i18n::tr_message("SHP_021", {}), kDistanceRemediation);
      }
    } else {
      notice("SHP_021", entity, "shape_dist_traveled", [&] { return std::string(text); }, std::string(">= 0"),
             [&] { return i18n::tr_message("SHP_021.not_number", {{"observed_value", text}}); },
             kDistanceRemediation);
    }
  }
  s.result.points.push_back(p);
}

}  // namespace

ShapesResult validate_shapes(const k1::ParsedTable& table, std::string_view feed, std::uint64_t* byte_budget) {
  ShapeState s(table);
  const std::string& file = table.name;
  auto& notices = s.result.notices;

  // An entry that cannot be opened again reads as a file without data records.
  auto opened = open_streamed_entry(table, feed);
  if (auto* entry = std::get_if<std::unique_ptr<StreamedEntry>>(&opened)) {
    stream_entry(**entry, byte_budget, 8, s.frame,
                 [&](std::span<const std::string> fields, std::uint64_t line) { check_shape_row(s, fields, line); });
  }
  // Drops everything gathered so far, points and row findings alike, because the result is built
  // from the file name and this record alone.
  if (auto record = unended_record(s.frame)) return unreadable_file_result<ShapesResult>(file, *record);

  if (auto n = read_end_notice(s.counter, s.frame, file)) notices.push_back(std::move(*n));
  if (auto n = make_unescaped_quote_notice(s.frame.quotes, file, s.counter)) notices.push_back(std::move(*n));
  // Reached by a file with just a header, and also when all its records were blank or repeated the
  // header.
  if (s.data_records == 0) {
    Notice n = common::make_k2_notice(s.counter, "ARC_009", EntityType::File, file, nullptr, file, std::nullopt,
                                      std::nullopt, std::nullopt, std::nullopt,
                                      i18n::tr_message("ARC_009.no_data", {{"entity_id", file}}),
                                      "Dosyaya en az bir veri satırı ekleyin (veya gereksizse dosyayı kaldırın).");
    n.severity = Severity::Info;
    notices.push_back(std::move(n));
  }
  if (auto n = whitespace_summary_notice(s.counter, s.frame.whitespace, file)) notices.push_back(std::move(*n));
  // The points were appended without a size known beforehand, so the vector may hold more room
  // than it uses.
  release_spare_room(s.result.points);
  // The move is spelled out because a member of a local is not moved implicitly on return; without
  // it all points would be copied.
  return std::move(s.result);
}

}  // namespace quellard::k2
