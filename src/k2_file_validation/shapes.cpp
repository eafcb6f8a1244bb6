// shapes.txt, streamed from the archive: one point per data record, shape ids interned, row findings on the id,
// the sequence, the coordinates and the distance.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <optional>
#include <span>

#include <fmt/format.h>

#include "core/byte_scan.hpp"
#include "core/free_now.hpp"
#include "core/notice_cap.hpp"
#include "core/json_value.hpp"
#include "core/stage_timer.hpp"
#include "core/text.hpp"
#include "core/worker_pool.hpp"
#include "k2_file_validation/common/k2_notice.hpp"
#include "k2_file_validation/common/row_scope.hpp"
#include "k2_file_validation/common/plain_records.hpp"
#include "k2_file_validation/common/streamed_reader.hpp"
#include "k2_file_validation/common/typed_parsers.hpp"
#include "k2_file_validation/validators.hpp"

namespace quellard::k2 {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Finds repeated (shape, sequence) pairs. Files list each shape's points in increasing order, which needs no
// memory beyond the last sequence per shape; the first sequence that does not increase switches to a set of
// every pair, rebuilt once from the points read so far, so that any order stays linear.
class SequenceTracker {
 public:
  // True when the pair was not seen before. `points` are the points before this one.
  bool insert(std::uint32_t shape, std::uint32_t sequence, const std::vector<ShapePoint>& points) {
    if (!set_mode_) {
      if (shape >= last_.size()) last_.resize(static_cast<std::size_t>(shape) + 1, 0);
      std::uint64_t& last = last_[shape];  // sequence + 1, 0 for none yet
      if (last == 0 || sequence >= last) {
        last = static_cast<std::uint64_t>(sequence) + 1;
        if (sequence == kNoSequence) top_sequence_shapes_.push_back(shape);
        return true;
      }
      switch_to_set(points);
    }
    return seen_.insert(key(shape, sequence)).second;
  }
  // Takes, as insert would one by one, the pairs of a shape whose sequences rise from `first` to `last` (below
  // kNoSequence) when none can have been seen before; false, nothing taken, for insert to judge them one by one.
  bool insert_rising(std::uint32_t shape, std::uint32_t first, std::uint32_t last) {
    if (set_mode_) return false;
    if (shape >= last_.size()) last_.resize(static_cast<std::size_t>(shape) + 1, 0);
    std::uint64_t& next = last_[shape];  // sequence + 1, 0 for none yet
    if (next != 0 && first < next) return false;
    next = static_cast<std::uint64_t>(last) + 1;
    return true;
  }

 private:
  static std::uint64_t key(std::uint32_t shape, std::uint32_t sequence) {
    return (static_cast<std::uint64_t>(shape) << 32) | sequence;
  }
  void switch_to_set(const std::vector<ShapePoint>& points) {
    set_mode_ = true;
    seen_.reserve(points.size() + 1);
    // A stored 4294967295 is a missing sequence unless it was read as one.
    for (const ShapePoint& p : points) {
      if (p.shape_pt_sequence != kNoSequence) seen_.insert(key(p.shape, p.shape_pt_sequence));
    }
    for (std::uint32_t shape : top_sequence_shapes_) seen_.insert(key(shape, kNoSequence));
    free_now(last_);
    free_now(top_sequence_shapes_);
  }

  bool set_mode_ = false;
  std::vector<std::uint64_t> last_;
  std::vector<std::uint32_t> top_sequence_shapes_;
  boost::unordered_flat_set<std::uint64_t> seen_;
};

struct ShapeState {
  explicit ShapeState(const k1::ParsedTable& t)
      : table(t), shape_id(find_column(t.headers, "shape_id")), lat(find_column(t.headers, "shape_pt_lat")),
        lon(find_column(t.headers, "shape_pt_lon")), sequence(find_column(t.headers, "shape_pt_sequence")),
        distance(find_column(t.headers, "shape_dist_traveled")), findings(common::kK2Findings, result.notices, t.name) {
    k1::fold_field_counts(findings);
  }
  const k1::ParsedTable& table;
  Position shape_id, lat, lon, sequence, distance;
  ShapesResult result;
  NoticeSink findings;
  TextMap<std::uint32_t> shape_map;
  std::string last_shape;
  std::uint32_t last_index = 0;
  SequenceTracker sequences;
  std::uint64_t data_records = 0;
  bool problem_character_done = false;
  bool line_break_done = false;
  StreamedFileState frame;
};

std::uint32_t shape_index_of(ShapeState& s, std::string_view id) {
  if (s.last_index != 0 && id == s.last_shape) return s.last_index;
  std::uint32_t index;
  if (auto it = s.shape_map.find(id); it != s.shape_map.end()) {
    index = it->second;
  } else {
    index = static_cast<std::uint32_t>(s.result.shape_ids.size());
    s.result.shape_ids.emplace_back(id);
    s.shape_map.emplace(s.result.shape_ids.back(), index);
  }
  s.last_shape.assign(id);
  s.last_index = index;
  return index;
}

struct Coordinate {
  std::string_view rule;
  std::string_view field;
  std::string_view expected;
  double limit;
};

constexpr Coordinate kLatitude{"SHP_002", "shape_pt_lat", "[-90, 90]", 90.0};
constexpr Coordinate kLongitude{"SHP_003", "shape_pt_lon", "[-180, 180]", 180.0};

// The entity of a finding on a row of shape `id`, none when blank.
// Takes the point's sequence, with SHP_008 when its shape has it already.
void take_sequence(ShapeState& s, ShapePoint& p, const common::RowScope& at, std::uint32_t sequence) {
  p.shape_pt_sequence = sequence;
  p.sequence_at_top = sequence == kNoSequence;
  if (s.sequences.insert(p.shape, sequence, s.result.points)) return;
  at.add({.rule = "SHP_008", .field = "shape_pt_sequence", .observed = [&] { return std::to_string(sequence); }});
}

void check_shape_row(ShapeState& s, std::span<const std::string> fields, std::uint64_t line) {
  const auto& header = s.table.headers;
  add_field_count(s.findings, line, fields.size(), header.size());
  if (k1::row_repeats_header(fields, header)) {
    add_repeated_header(s.findings, line);
    return;
  }
  if (is_blank_record(fields)) {
    add_blank_record(s.findings, line);
    return;
  }
  ++s.data_records;
  if (!s.problem_character_done) {
    if (auto c = find_problem_character(fields)) {
      add_problem_character(s.findings, line, *c);
      s.problem_character_done = true;
    }
  }
  add_first_line_break(s.findings, s.line_break_done, line, fields);
  k1::record_row_whitespace(s.frame.whitespace, line, fields, header);

  ShapePoint p;
  p.line = static_cast<std::uint32_t>(std::min<std::uint64_t>(line, UINT32_MAX));
  const std::string_view id = cell(fields, s.shape_id);
  std::optional<std::string_view> entity;
  if (!id.empty()) {
    p.shape = shape_index_of(s, id);
    entity = id;
  }
  const common::RowScope at(s.findings, EntityType::Shape, entity, line);
  if (id.empty() && s.shape_id) {
    at.naming(std::nullopt).add({.rule = "SHP_001", .field = "shape_id", .observed = std::string()});
  }

  const std::string_view sequence = trim_white_space(cell(fields, s.sequence));
  if (sequence.empty()) {
    if (s.sequence) {
      at.add({.rule = "SHP_004.missing", .field = "shape_pt_sequence", .observed = std::string()});
    }
  } else if (auto v = common::read_u32(sequence)) {
    take_sequence(s, p, at, *v);
  } else {
    at.add({.rule = "SHP_004", .field = "shape_pt_sequence", .observed = [&] { return std::string(sequence); }});
  }

  auto coordinate = [&](const Coordinate& c, Position pos) {
    const std::string_view text = trim_white_space(cell(fields, pos));
    if (text.empty()) {
      if (pos) {
        at.add({.rule = std::string(c.rule) + ".missing",
                .field = c.field,
                .observed = std::string(),
                .expected = c.expected});
      }
      return kNaN;
    }
    const auto v = common::read_finite_decimal(text);
    if (!v) {
      at.add({.rule = std::string(c.rule) + ".invalid",
              .field = c.field,
              .observed = [&] { return std::string(text); },
              .expected = c.expected});
      return kNaN;
    }
    if (*v > c.limit || *v < -c.limit) {
      at.add({.rule = c.rule,
              .field = c.field,
              .observed = [&] { return json::format_plain(*v); },
              .expected = c.expected});
    }
    return *v;
  };
  p.shape_pt_lat = coordinate(kLatitude, s.lat);
  p.shape_pt_lon = coordinate(kLongitude, s.lon);

  p.shape_dist_traveled = kNaN;
  if (const std::string_view text = trim_white_space(cell(fields, s.distance)); !text.empty()) {
    if (const auto v = common::read_finite_decimal(text)) {
      p.shape_dist_traveled = *v;
      if (*v < 0.0) {
        at.add({.rule = "SHP_021",
                .field = "shape_dist_traveled",
                .observed = [&] { return json::format_plain(*v); },
                .expected = std::string(">= 0")});
      }
    } else {
      at.add({.rule = "SHP_021.not_number",
              .field = "shape_dist_traveled",
              .observed = [&] { return std::string(text); },
              .expected = std::string(">= 0")});
    }
  }
  s.result.points.push_back(p);
}

// A record on one line that no check finds fault with: every field present, no quotation mark but around a whole
// field, no control or problem character, no padding, valid UTF-8, and its shape_id, sequence and coordinates
// (and distance, if any) well formed and in range. Only such records are read off the pool.
struct PlainRow {
  std::uint64_t start = 0;  // of the line, in the text
  std::uint32_t size = 0;   // of the line, with its line end
  std::uint32_t sequence = 0;
  std::uint32_t id_start = 0;  // of the shape_id, from the line's start
  std::uint32_t id_size = 0;
  double lat = 0.0;
  double lon = 0.0;
  double distance = kNaN;
  // The row goes on the one before it in its piece: the next line, of the same shape, its sequence higher and not
  // the absent one's number.
  bool rises = false;
};

bool padded_at_either_end(std::string_view field) {
  if (field.empty()) return false;
  const auto first = static_cast<unsigned char>(field.front());
  const auto last = static_cast<unsigned char>(field.back());
  if (first < 0x80 && last < 0x80) return first == ' ' || last == ' ';
  return has_surrounding_white_space(field);
}

// A plain line whose points need no check of white space either.
bool split_unpadded_line(std::string_view line, std::span<std::string_view> fields) {
  return split_plain_line(line, fields) && std::none_of(fields.begin(), fields.end(), padded_at_either_end);
}

// split_unpadded_line of the common line, printable ASCII without a quotation mark, that starts at `at`, its line
// end cut off, found 16 bytes at a time while they lie in the text; `next` is set past its line end. False, nothing
// decided, for a line that holds any other byte (a CR but the one before its LF among them) or runs past the longest
// plain line: such a line is cut and split the long way.
bool split_ascii_line_at(std::string_view text, std::size_t at, std::span<std::string_view> fields, std::size_t& next) {
  const char* p = text.data();
  const std::size_t n = text.size();
  std::size_t field = 0, start = at, end = n;
  next = n;
  // Takes the break byte at `pos`; false once the line ends there (`done`) or it holds a byte the split leaves.
  bool done = false;
  const auto take = [&](std::size_t pos) {
    const char c = p[pos];
    if (c == ',') {
      if (field + 1 == fields.size()) return false;
      fields[field++] = text.substr(start, pos - start);
      start = pos + 1;
      return true;
    }
    if (c == '\n' || (c == '\r' && pos + 1 < n && p[pos + 1] == '\n')) {
      end = pos;
      next = pos + (c == '\n' ? 1 : 2);
      done = true;
    }
    return false;
  };
  std::size_t i = at;
  for (; i + 16 <= n && !done; i += 16) {
    if (i - at > kMaxPlainLine) return false;
    for (std::uint32_t breaks = byte_scan::plain_text_breaks16(p + i); breaks != 0; breaks &= breaks - 1) {
      if (!take(i + static_cast<std::size_t>(__builtin_ctz(breaks)))) {
        if (!done) return false;
        break;
      }
    }
  }
  for (; i < n && !done; ++i) {
    if (byte_scan::breaks_plain_text(static_cast<unsigned char>(p[i])) && !take(i) && !done) return false;
  }
  if (field + 1 != fields.size()) return false;
  fields[field] = text.substr(start, end - start);
  // Its fields are ASCII: padded only by a space at either end.
  return std::none_of(fields.begin(), fields.end(),
                      [](std::string_view f) { return !f.empty() && (f.front() == ' ' || f.back() == ' '); });
}

// read_finite_decimal, the short numbers of most points read without a call.
std::optional<double> read_plain_decimal(std::string_view text) {
  if (auto v = common::read_short_decimal(text)) return v;
  return common::read_finite_decimal(text);
}

struct PlainColumns {
  std::size_t count;
  std::size_t shape_id, lat, lon, sequence;
  Position distance;
};

// The plain rows among the lines that begin in [begin, end) of `text`; `end` is a line start or the text's end.
std::vector<PlainRow> plain_rows(std::string_view text, std::size_t begin, std::size_t end, const PlainColumns& c) {
  std::vector<PlainRow> rows;
  rows.reserve((end - begin) / 40);
  std::vector<std::string_view> fields(c.count);
  std::size_t at = begin;
  while (at < end) {
    std::size_t next;
    bool split = split_ascii_line_at(text, at, fields, next);
    if (!split) {
      const std::size_t newline = text.find('\n', at);
      next = newline == std::string_view::npos ? text.size() : newline + 1;
      std::string_view line = text.substr(at, (newline == std::string_view::npos ? text.size() : newline) - at);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      split = next - at <= kMaxPlainLine && split_unpadded_line(line, fields);
    }
    const std::size_t start = at;
    at = next;
    if (!split || next - start > kMaxPlainLine) continue;
    PlainRow row;
    const std::string_view id = fields[c.shape_id];
    if (id.empty()) continue;
    const auto sequence = common::read_u32(fields[c.sequence]);
    const auto lat = read_plain_decimal(fields[c.lat]);
    const auto lon = read_plain_decimal(fields[c.lon]);
    if (!sequence || !lat || !lon || *lat > 90.0 || *lat < -90.0 || *lon > 180.0 || *lon < -180.0) continue;
    if (c.distance && !fields[*c.distance].empty()) {
      const auto distance = read_plain_decimal(fields[*c.distance]);
      if (!distance || *distance < 0.0) continue;
      row.distance = *distance;
    }
    row.start = start;
    row.size = static_cast<std::uint32_t>(next - start);
    row.sequence = *sequence;
    row.id_start = static_cast<std::uint32_t>(id.data() - text.data() - start);
    row.id_size = static_cast<std::uint32_t>(id.size());
    row.lat = *lat;
    row.lon = *lon;
    if (!rows.empty()) {
      const PlainRow& before = rows.back();
      row.rises = before.start + before.size == start && before.sequence < row.sequence &&
                  row.sequence != kNoSequence && text.substr(before.start + before.id_start, before.id_size) == id;
    }
    rows.push_back(row);
  }
  return rows;
}

// The point of a plain row, which no check but the repeated sequence can find fault with.
void take_plain_row(ShapeState& s, std::string_view text, const PlainRow& row, std::uint64_t line) {
  ++s.data_records;
  const std::string_view id = text.substr(row.start + row.id_start, row.id_size);
  ShapePoint p;
  p.line = static_cast<std::uint32_t>(std::min<std::uint64_t>(line, UINT32_MAX));
  p.shape = shape_index_of(s, id);
  take_sequence(s, p, common::RowScope(s.findings, EntityType::Shape, id, line), row.sequence);
  p.shape_pt_lat = row.lat;
  p.shape_pt_lon = row.lon;
  p.shape_dist_traveled = row.distance;
  s.result.points.push_back(p);
}

// The points of plain rows that follow each other as one shape's rising points: the shape and its sequences are
// taken once for them all, as take_plain_row would take them one by one; rows that cannot be taken so are.
void take_rising_rows(ShapeState& s, std::string_view text, std::span<const PlainRow> rows, RecordLoop& loop) {
  const PlainRow& first = rows.front();
  const std::string_view id = text.substr(first.start + first.id_start, first.id_size);
  const std::uint32_t shape = shape_index_of(s, id);
  if (rows.size() < 2 || !s.sequences.insert_rising(shape, first.sequence, rows.back().sequence)) {
    for (const PlainRow& row : rows) take_plain_row(s, text, row, loop.take_line());
    return;
  }
  s.data_records += rows.size();
  for (const PlainRow& row : rows) {
    ShapePoint p;
    p.line = static_cast<std::uint32_t>(std::min<std::uint64_t>(loop.take_line(), UINT32_MAX));
    p.shape = shape;
    p.shape_pt_sequence = row.sequence;
    p.shape_pt_lat = row.lat;
    p.shape_pt_lon = row.lon;
    p.shape_dist_traveled = row.distance;
    s.result.points.push_back(p);
  }
}

// The plain rows of the text's pieces, parsed on the pool while the take goes over them in order: a thread that
// needs a piece not yet parsed parses the next one nobody took instead, and waits only once every piece is taken.
class PlainPieces {
 public:
  PlainPieces(std::string_view text, std::vector<std::size_t> bounds, const PlainColumns& columns)
      : text_(text), bounds_(std::move(bounds)), columns_(columns), rows_(bounds_.size() - 1), state_(rows_.size()) {}

  std::size_t size() const { return rows_.size(); }
  // Parses pieces nobody took until none is left.
  void parse_left() {
    while (parse_next()) {
    }
  }
  // Piece k's plain rows once parsed; null when its parse failed, whose error the batch throws.
  const std::vector<PlainRow>* rows(std::size_t k) {
    std::uint8_t now;
    while ((now = state_[k].load(std::memory_order_acquire)) == kWaiting) {
      if (!parse_next()) state_[k].wait(kWaiting, std::memory_order_acquire);
    }
    return now == kParsed ? &rows_[k] : nullptr;
  }

 private:
  static constexpr std::uint8_t kWaiting = 0, kParsed = 1, kFailed = 2;

  bool parse_next() {
    const std::size_t k = next_.fetch_add(1, std::memory_order_relaxed);
    if (k >= rows_.size()) return false;
    std::uint8_t state = kFailed;
    try {
      rows_[k] = plain_rows(text_, bounds_[k], bounds_[k + 1], columns_);
      state = kParsed;
    } catch (...) {
      state_[k].store(state, std::memory_order_release);
      state_[k].notify_all();
      throw;
    }
    state_[k].store(state, std::memory_order_release);
    state_[k].notify_all();
    return true;
  }

  std::string_view text_;
  std::vector<std::size_t> bounds_;
  PlainColumns columns_;
  std::vector<std::vector<PlainRow>> rows_;
  std::vector<std::atomic<std::uint8_t>> state_;
  std::atomic<std::size_t> next_{0};
};

// Files smaller than this are scanned in one piece; larger ones in pieces of at least this size, a few per worker,
// so that a file of a megabyte or two keeps every worker busy too.
constexpr std::size_t kPlainPieceBytes = std::size_t{64} << 10;

// Reads the whole text as the record loop would: the plain rows found in `pieces` are taken as they are, and every
// other record (the header, blank lines, anything a check may speak of, a quoted field across lines) is read by the
// record reader where it begins.
void take_shape_text(ShapeState& s, std::string_view text, PlainPieces* pieces) {
  StageTimer timer("K2::shapes::take");
  const std::size_t count = pieces ? pieces->size() : 0;
  RecordLoop loop(8);
  auto on_record = [&](std::span<const std::string> fields, std::uint64_t line) { check_shape_row(s, fields, line); };
  std::size_t piece = 0, index = 0;
  const std::vector<PlainRow>* rows = nullptr;  // of `piece`, once parsed
  // Piece `piece` parsed; false when a parse failed.
  const auto parsed = [&] {
    if (!rows) rows = pieces->rows(piece);
    return rows != nullptr;
  };
  // No more points than lines: room grown as they come would be copied twice, once to grow and once to shrink.
  if (pieces) s.result.points.reserve(byte_scan::count_line_feeds(text.data(), text.size()).all + 1);
  std::uint64_t at = 0;
  std::optional<CsvStreamReader> reader;
  std::uint64_t reader_start = 0;
  for (;;) {
    if (loop.past_header()) {
      while (piece < count) {
        if (!parsed()) return;
        if (index == rows->size()) {
          ++piece, index = 0;
          rows = nullptr;
        } else if ((*rows)[index].start < at) {
          ++index;
        } else {
          break;
        }
      }
      if (piece < count && (*rows)[index].start == at) {
        std::size_t end = index + 1;
        while (end < rows->size() && (*rows)[end].rises) ++end;
        take_rising_rows(s, text, std::span(*rows).subspan(index, end - index), loop);
        at = (*rows)[end - 1].start + (*rows)[end - 1].size;
        index = end - 1;
        reader.reset();
        continue;
      }
    }
    if (!reader) {
      reader.emplace(text.substr(at), std::nullopt, std::nullopt);
      reader_start = at;
    }
    if (!loop.step(*reader, s.frame, on_record)) break;
    at = reader_start + reader->taken();
  }
  loop.finish(*reader, s.frame);
}

void read_shape_text(ShapeState& s, std::string_view text) {
  if (!(s.shape_id && s.lat && s.lon && s.sequence)) return take_shape_text(s, text, nullptr);
  const PlainColumns columns{s.table.headers.size(), *s.shape_id, *s.lat, *s.lon, *s.sequence, s.distance};
  const std::size_t wanted = std::max<std::size_t>(1,
                                                   std::min(text.size() / kPlainPieceBytes, 4 * pool_worker_count()));
  // Pieces begin at line starts; a line inside a quoted field is found plain, and passed over by the take.
  std::vector<std::size_t> bounds{0};
  for (std::size_t k = 1; k < wanted; ++k) {
    const std::size_t newline = text.find('\n', std::max(bounds.back(), text.size() / wanted * k));
    if (newline == std::string_view::npos) break;
    if (newline + 1 > bounds.back()) bounds.push_back(newline + 1);
  }
  bounds.push_back(text.size());
  PlainPieces pieces(text, std::move(bounds), columns);
  StageTimer timer("K2::shapes::plain");
  // The take beside the parse of the pieces, which the other jobs share out.
  run_on_pool(1 + std::min(pieces.size(), pool_worker_count()), [&](std::size_t k) {
    if (k == 0) {
      take_shape_text(s, text, &pieces);
    } else {
      pieces.parse_left();
    }
  });
}

}  // namespace

ShapesResult validate_shapes(const k1::ParsedTable& table, std::string_view feed, std::uint64_t* byte_budget) {
  ShapeState s(table);
  const std::string& file = table.name;

  // An entry that cannot be opened again reads as a file without data records.
  auto opened = open_streamed_entry(table, feed);
  if (auto* entry = std::get_if<std::unique_ptr<StreamedEntry>>(&opened)) {
    const std::string_view text = streamed_text((*entry)->content.view());
    if (!(*entry)->guarded && (!byte_budget || *byte_budget >= text.size())) {
      read_shape_text(s, text);
      spend_byte_budget(byte_budget, text.size());
    } else {
      stream_entry(**entry, byte_budget, 8, s.frame,
                   [&](std::span<const std::string> fields, std::uint64_t line) { check_shape_row(s, fields, line); });
    }
  }
  if (auto record = unended_record(s.frame)) {
    s.findings.budget().withdraw();  // what was found before is thrown away
    return unreadable_file_result<ShapesResult>(file, *record);
  }

  add_read_end(s.findings, s.frame);
  k1::add_unescaped_quotes(s.findings, file, s.frame.quotes);
  if (s.data_records == 0) {
    // Not raised at a place: the rule keys no column, so the finding has no scope key.
    Notice* n = s.findings.add(
        {.rule = "ARC_009", .entity_type = EntityType::File, .entity_id = file, .form = "ARC_009.no_data"});
    if (n) n->severity = Severity::Info;
  }
  k1::add_whitespace_summary(s.findings, file, s.frame.whitespace);
  release_spare_capacity(s.result.points);
  return std::move(s.result);
}

}  // namespace quellard::k2
