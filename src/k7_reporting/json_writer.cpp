/*
 * Turns a validation result into JSON text, either as one string or as a list of pieces that give
 * the same text when joined in order. A report is written as a head, the notice list in slices,
 * and a tail of segments; the piecewise form runs these side by side on the worker pool, one
 * string per task. Brackets and commas are therefore often split between neighbouring writers,
 * each relying on the ones before and after it. Most writers append to a std::string, while
 * notices go through a raw buffer whose size is worked out first. A fatal result takes a short
 * path of its own.
 */
#include "k7_reporting/json_writer.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <type_traits>
#include <iterator>
#include <string_view>
#include <utility>

#include "core/json_text.hpp"
#include "core/text.hpp"
#include "core/worker_pool.hpp"

namespace quellard {

namespace {

// Appends a literal without a strlen at run time.
template <std::size_t N>
inline void raw(std::string& out, const char (&s)[N]) {
  // N counts the literal's terminating zero, which must not reach the output.
  out.append(s, N - 1);
}

// Appends `key` (a literal: the member's name with its quotes and colon, and what comes before it) and the value
// as its type is written.
template <std::size_t N, class V>
void write_member(std::string& out, const char (&key)[N], const V& value) {
  // The key goes out unescaped, so it must already be valid JSON, including any brace, comma or
  // closing quote that belongs before it.
  raw(out, key);
  // bool is tested before the integral types because std::is_integral_v holds for it too; in the
  // other order it would be written as 1 or 0.
  if constexpr (std::is_same_v<V, bool>) {
    write_json_bool(out, value);
  } else if constexpr (std::is_floating_point_v<V>) {
    write_json_f64(out, value);
  } else if constexpr (std::is_integral_v<V>) {
    // The value is converted to an unsigned 64-bit number here, so a negative integer would come
    // out as a huge positive one.
    write_json_u64(out, value);
  } else if constexpr (std::is_same_v<V, std::optional<std::uint32_t>>) {
    write_json_opt_u32(out, value);
  } else if constexpr (std::is_same_v<V, std::optional<std::string>>) {
    write_json_opt_string(out, value);
  } else if constexpr (std::is_same_v<V, std::vector<std::string>> ||
                       std::is_same_v<V, std::span<const std::string_view>>) {
    write_json_string_list(out, value);
  } else {
    write_json_string(out, value);
  }
}

// A text that may carry feed bytes (a cell, an id, a name), cut to the report's bound wherever the report holds it.
void write_feed_text(std::string& out, std::string_view text) {
  // The bounded view may point into `scratch`, so `scratch` has to live until the string is
  // written.
  std::string scratch;
  write_json_string(out, bounded_notice_text(text, scratch));
}

// Writes `,"key":"text"` for a summary text that is present and not blank.
void write_summary_member(std::string& out, bool& first, std::string_view key, const std::optional<std::string>& v) {
  // `first` belongs to the caller and is carried from member to member. It changes only when
  // something is written, so a skipped member leaves no stray comma behind.
  if (!v) return;
  std::string_view text = trim_white_space(*v);
  if (text.empty()) return;
  if (!first) out += ',';
  first = false;
  out += '"';
  out.append(key);
  raw(out, "\":");
  write_feed_text(out, text);
}

// Writes a list as a JSON array, with `write_one` appending one element and the commas added here;
// an empty list gives "[]".
template <class L, class F>
void write_list(std::string& out, const L& list, F&& write_one) {
  out += '[';
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) out += ',';
    write_one(list[i]);
  }
  out += ']';
}

// `cut`, a key cut to the report's bound, told apart from the keys before it that cut alike by its number among
// them, within the bound: "… (N bytes)" reads "… (N bytes, #2)" for the second.
std::string numbered_cut_key(std::string_view cut, std::size_t number) {
  // `cut` must contain this mark. The last occurrence is taken, since the key's own text may hold
  // the same characters further forward.
  constexpr std::string_view kMark = "\xE2\x80\xA6 (";  // "… ("
  const std::string tag = ", #" + std::to_string(number) + ")";
  const std::size_t mark = cut.rfind(kMark);
  // The tag takes the place of the closing parenthesis, so the text grows by one byte less than
  // the tag, and that many bytes are given up before the mark. For number 2 the tag ", #2)" has 5
  // bytes, so 4 are dropped and the length stays the same. The loop below then backs up over UTF-8
  // continuation bytes, so that no character is split.
  std::size_t keep = mark > tag.size() ? mark - (tag.size() - 1) : 0;
  while (keep > 0 && (static_cast<unsigned char>(cut[keep]) & 0xC0) == 0x80) --keep;
  std::string numbered(cut.substr(0, keep));
  // Takes the mark and the byte count without the final ")", which the tag supplies: "… (9000
  // bytes" followed by ", #2)".
  numbered.append(cut.substr(mark, cut.size() - 1 - mark)).append(tag);
  return numbered;
}

// An ordered map keyed by text; std::string's order is already unsigned byte order. A key can be a feed id: keys
// that differ only past the report's bound are numbered, so that no two members share a name.
template <class V, class F>
void write_text_keyed_map(std::string& out, const std::map<std::string, V>& map, F&& write_value) {
  // `write_value` appends only the value; the braces, commas, keys and colons are written here. An
  // empty map gives "{}".
  out += '{';
  bool first = true;
  std::map<std::string, std::size_t, std::less<>> cut_alike;
  std::string scratch;
  for (const auto& [k, v] : map) {
    if (!first) out += ',';
    first = false;
    // Keys within the bound are written as they are and never counted, so the common case builds
    // no extra strings.
    if (k.size() <= kNoticeTextLimit) {
      write_json_string(out, k);
    } else {
      const std::string_view cut = bounded_notice_text(k, scratch);
      // Counts the keys seen so far with this same cut text. The first keeps the plain cut form
      // and the second gets "#2", so a key's name depends on the keys before it and the map has to
      // be walked from its start.
      const std::size_t number = ++cut_alike[std::string(cut)];
      write_json_string(out, number == 1 ? std::string(cut) : numbered_cut_key(cut, number));
    }
    out += ':';
    write_value(v);
  }
  out += '}';
}

// A pair becomes a two-element array in the order first, second; a number that is not finite
// becomes null in its place.
void write_float_pair(std::string& out, const std::pair<double, double>& p) {
  out += '[';
  write_json_f64(out, p.first);
  out += ',';
  write_json_f64(out, p.second);
  out += ']';
}

// Room made beforehand for a whole notice, at least notice_bound of it: its pieces are written without a check of
// capacity each, which took a good part of the writing of a long list.
struct Room {
  // The next byte to write. Each method writes here and moves it on without a check, so the buffer
  // must already hold notice_bound bytes for the notice being written.
  char* p;
  template <std::size_t N>
  void raw(const char (&s)[N]) {
    std::memcpy(p, s, N - 1);
    p += N - 1;
  }
  void text(std::string_view s) {
    if (s.empty()) return;  // its data may be no pointer at all
    std::memcpy(p, s.data(), s.size());
    p += s.size();
  }
  // The callee returns the position just past what it wrote, which becomes the next write
  // position.
  void string(std::string_view s) { p = write_json_string_at(p, s); }
  void feed_text(std::string_view s) {
    std::string scratch;
    string(bounded_notice_text(s, scratch));
  }
  void opt_feed_text(std::optional<std::string_view> s) {
    if (s) feed_text(*s);
    else raw("null");
  }
  // The largest 64-bit value, 18446744073709551615, has 20 digits, so a limit of 20 bytes lets the
  // conversion succeed for any `v`.
  void u64(std::uint64_t v) { p = std::to_chars(p, p + 20, v).ptr; }
};

// The most bytes a notice takes as write_notice writes it, with its details already written as `details_size` bytes.
std::size_t notice_bound(const Notice& n, std::size_t details_size) {
  // Besides the names this covers at most eight "null" texts (32 bytes) and two numbers of up to
  // 20 digits each, which together stay well below 512.
  constexpr std::size_t kNamesNumbersAndNulls = 512;  // the members' names take some 220 bytes
  auto feed = [](std::optional<std::string_view> s) {
    // Feed texts are cut before they are written, so the bound takes no more than the limit. An
    // absent one adds nothing here, its "null" being covered by the constant.
    return s ? json_string_bound(std::min(s->size(), kNoticeTextLimit)) : 0;
  };
  // Has to be kept in step with write_notice: a member added there but not counted here could make
  // Room write past the end of its buffer. Id, rule id, title, remediation and blocks are written
  // uncut and so count with their full length.
  std::size_t bound = kNamesNumbersAndNulls + details_size + severity_name(n.severity).size() +
                      rule_class_name(n.rule_class).size() + entity_type_name(n.entity_type).size() +
                      json_string_bound(n.id.size()) + json_string_bound(n.rule_id.size()) + feed(n.entity_id) +
                      feed(n.scope_key) + feed(n.file) + feed(n.field) + feed(n.observed_value) +
                      feed(n.expected_value) + json_string_bound(n.title.size()) + feed(n.message) +
                      json_string_bound(n.remediation.size());
  if (n.service_id) bound += feed(*n.service_id);
  // The extra byte is for the comma between blocks.
  for (std::string_view block : n.blocks) bound += json_string_bound(block.size()) + 1;
  return bound;
}

// A notice's details, written apart to be measured before the notice is.
void write_notice_details(std::string& out, const Notice& n) {
  // Writes nothing when the notice has no details; write_notice then puts null and does not use
  // this text.
  if (n.details) write_text_keyed_map(out, *n.details, [&](const std::string& v) { write_feed_text(out, v); });
}

// Writes one notice as an object into room already made for it. `details` must be the text
// write_notice_details gave for the same notice, since notice_bound was computed from its size.
void write_notice(Room& out, const Notice& n, std::string_view details) {
  out.raw("{\"id\":");
  out.string(n.id);
  out.raw(",\"rule_id\":");
  out.string(n.rule_id);
  out.raw(",\"severity\":\"");
  // The enum names are copied without escaping, with their quotes coming from the literals around
  // them, so they must hold no character that JSON escapes.
  out.text(severity_name(n.severity));
  out.raw("\",\"rule_class\":\"");
  out.text(rule_class_name(n.rule_class));
  out.raw("\",\"entity_type\":\"");
  out.text(entity_type_name(n.entity_type));
  out.raw("\",\"entity_id\":");
  out.opt_feed_text(n.entity_id);
  out.raw(",\"scope_key\":");
  out.opt_feed_text(n.scope_key);
  out.raw(",\"file\":");
  out.opt_feed_text(n.file);  // an archive entry's name can be 64 KiB long
  out.raw(",\"line\":");
  if (n.line) out.u64(*n.line);
  else out.raw("null");
  out.raw(",\"field\":");
  out.opt_feed_text(n.field);
  out.raw(",\"observed_value\":");
  out.opt_feed_text(n.observed_value);
  out.raw(",\"expected_value\":");
  out.opt_feed_text(n.expected_value);
  out.raw(",\"details\":");
  // Whether details exist decides, not whether the text is empty: a present but empty map is
  // written as "{}", an absent one as null.
  if (n.details) out.text(details);
  else out.raw("null");
  out.raw(",\"title\":");
  out.string(n.title);
  out.raw(",\"message\":");
  out.feed_text(n.message);
  out.raw(",\"remediation\":");
  out.string(n.remediation);
  out.raw(",\"blocks\":[");
  for (std::size_t i = 0; i < n.blocks.size(); ++i) {
    if (i) out.raw(",");
    out.string(n.blocks[i]);
  }
  out.raw("],\"base_effort\":");
  out.u64(n.base_effort);
  // Unlike the other optional members, which are written as null, this one is left out altogether
  // when absent.
  if (n.service_id) {
    out.raw(",\"service_id\":");
    out.feed_text(*n.service_id);
  }
  out.raw("}");
}

// Writes what was left undone in a partial run. The skipped checks appear only when there are
// some, while the other lists are written even when empty.
void write_partial(std::string& out, const PartialInfo& p) {
  write_member(out, "{\"root_structural_errors\":", p.root_structural_errors);
  write_member(out, ",\"unavailable_files\":", p.unavailable_files);
  write_member(out, ",\"skipped_stages\":", p.skipped_stages);
  if (!p.skipped_checks.empty()) {
    write_member(out, ",\"skipped_checks\":", p.skipped_checks);
  }
  out += '}';
}

// Writes one report entry. The report id's opening quote is in one literal and its closing quote
// at the start of the next member's key.
void write_report_item(std::string& out, const ReportItem& item) {
  write_member(out, "{\"notice_id\":", item.notice_id);
  raw(out, ",\"report_id\":\"");
  out += report_id_name(item.report_id);
  write_member(out, "\",\"display_label\":", item.display_label);
  write_member(out, ",\"is_primary\":", item.is_primary);
  out += '}';
}

// Used for the reports written whole; for r2, r3 and r8 the same {"items":[...]} shape is put
// together from separate segments.
void write_report_items(std::string& out, const std::vector<ReportItem>& items) {
  raw(out, "{\"items\":");
  write_list(out, items, [&](const ReportItem& item) { write_report_item(out, item); });
  out += '}';
}

// Writes one entry of r9. Its labels come from a fixed table of names and need no escaping.
void write_priority_item(std::string& out, const PriorityItem& item) {
  write_member(out, "{\"rule_id\":", item.rule_id);
  raw(out, ",\"labels\":");
  write_list(out, item.labels, [&](PriorityLabel label) {
    out += '"';
    out += priority_label_name(label);
    out += '"';
  });
  write_member(out, ",\"priority_score\":", item.priority_score);
  write_member(out, ",\"score_delta\":", item.score_delta);
  write_member(out, ",\"pub_score_delta\":", item.pub_score_delta);
  write_member(out, ",\"affected_instance_count\":", item.affected_instance_count);
  write_member(out, ",\"realized_dependent_count\":", item.realized_dependent_count);
  write_member(out, ",\"base_effort\":", item.base_effort);
  write_member(out, ",\"fix_effort\":", item.fix_effort);
  write_member(out, ",\"notice_ids\":", item.notice_ids);
  out += '}';
}

// The reports in four parts around the items of r2, r3 and r8, the lists of them as long as the notice list,
// which are written in slices that may be written apart.
void write_reports_before_r2_items(std::string& out, const ReportSections& r) {
  // Ends inside the open items array of r2, so item ranges, or nothing at all, must follow before
  // the next part closes it.
  write_member(out, "{\"r1\":{\"publishable\":", r.r1.publishable);
  write_member(out, ",\"coverage_complete\":", r.r1.coverage_complete);
  write_member(out, ",\"blocker_notice_ids\":", r.r1.blocker_notice_ids);
  raw(out, "},\"r2\":{\"items\":[");
}

// Items [from, to) of a list whose brackets are written apart.
void write_item_range(std::string& out, const std::vector<ReportItem>& items, std::size_t from, std::size_t to) {
  // `to` may lie past the end, as it does for a last slice that is not full; the second condition
  // stops there.
  for (std::size_t i = from; i < to && i < items.size(); ++i) {
    // The comma depends on the position in the whole list, not in the range: a slice starting at
    // item 1024 begins with a comma, which joins it to the slice before.
    if (i) out += ',';
    write_report_item(out, items[i]);
  }
}

// Closes the array and object of r2 and leaves the array of r3 open for its items.
void write_reports_between_r2_and_r3_items(std::string& out) { raw(out, "]},\"r3\":{\"items\":["); }

// Closes r3, writes r4, r5 and r7 whole, and leaves the items array of r8 open.
void write_reports_between_r3_and_r8_items(std::string& out, const ReportSections& r) {
  raw(out, "]},\"r4\":");
  write_report_items(out, r.r4);
  write_member(out, ",\"r5\":{\"score\":", r.r5.score);
  write_member(out, ",\"pub_score\":", r.r5.pub_score);
  write_member(out, ",\"spec_score\":", r.r5.spec_score);
  write_member(out, ",\"interop_score\":", r.r5.interop_score);
  write_member(out, ",\"quality_score\":", r.r5.quality_score);
  write_member(out, ",\"analytics_score\":", r.r5.analytics_score);
  raw(out, "},\"r7\":");
  write_report_items(out, r.r7);
  raw(out, ",\"r8\":{\"items\":[");
}

// Closes r8 and writes r9. The last two braces end r9 and the object that holds all the reports.
void write_reports_after_r8_items(std::string& out, const ReportSections& r) {
  raw(out, "]},\"r9\":{\"items\":");
  write_list(out, r.r9, [&](const PriorityItem& item) { write_priority_item(out, item); });
  raw(out, "}}");
}

// Writes the feed's counts, dates and scores as one flat object, apart from the per-file
// statistics, which form an array of small objects.
void write_metrics(std::string& out, const ReportMetrics& m) {
  write_member(out, "{\"stop_count\":", m.stop_count);
  write_member(out, ",\"route_count\":", m.route_count);
  write_member(out, ",\"trip_count\":", m.trip_count);
  write_member(out, ",\"shape_count\":", m.shape_count);
  write_member(out, ",\"active_service_days\":", m.active_service_days);
  write_member(out, ",\"avg_daily_trips\":", m.avg_daily_trips);
  write_member(out, ",\"feed_start_date\":", m.feed_start_date);
  write_member(out, ",\"feed_end_date\":", m.feed_end_date);
  write_member(out, ",\"service_start_date\":", m.service_start_date);
  write_member(out, ",\"service_end_date\":", m.service_end_date);
  write_member(out, ",\"spec_notice_count\":", m.spec_notice_count);
  write_member(out, ",\"interop_notice_count\":", m.interop_notice_count);
  write_member(out, ",\"quality_notice_count\":", m.quality_notice_count);
  write_member(out, ",\"analytics_notice_count\":", m.analytics_notice_count);
  write_member(out, ",\"overall_score\":", m.overall_score);
  write_member(out, ",\"coverage_complete\":", m.coverage_complete);
  raw(out, ",\"file_stats\":");
  write_list(out, m.file_stats, [&](const FileStat& f) {
    write_member(out, "{\"name\":", f.name);
    write_member(out, ",\"rows\":", f.rows);
    write_member(out, ",\"bytes\":", f.bytes);
    out += '}';
  });
  write_member(out, ",\"is_gtfs_jp\":", m.is_gtfs_jp);
  write_member(out, ",\"gtfs_jp_profile\":", m.gtfs_jp_profile);
  out += '}';
}

// How one member of the name index writes its value.
using NameIndexValue = void (*)(std::string& out, const NameIndex& x);

// The map is a template argument, so that each map has a plain function of its own that fits the
// NameIndexValue pointer in the table below.
template <std::map<std::string, std::string> NameIndex::*member>
void string_map(std::string& out, const NameIndex& x) {
  write_string_map_json(x.*member, out);
}

// The same scheme for maps from an id to a list of texts; keys and list elements are both cut to
// the report's bound.
template <std::map<std::string, std::vector<std::string>> NameIndex::*member>
void text_lists(std::string& out, const NameIndex& x) {
  write_text_keyed_map(out, x.*member, [&](const std::vector<std::string>& list) {
    write_list(out, list, [&](const std::string& s) { write_feed_text(out, s); });
  });
}

// Each shape maps to a list of two-element arrays, the pair's texts in order, so one shape can
// carry several pairs.
void route_direction_pairs(std::string& out, const NameIndex& x) {
  write_text_keyed_map(out, x.shape_routes, [&](const std::vector<std::pair<std::string, std::string>>& pairs) {
    write_list(out, pairs, [&](const std::pair<std::string, std::string>& p) {
      out += '[';
      write_feed_text(out, p.first);
      out += ',';
      write_feed_text(out, p.second);
      out += ']';
    });
  });
}

// The name index's members in the order they are written, each under its key.
constexpr std::pair<std::string_view, NameIndexValue> kNameIndexValues[] = {
    {"stops", string_map<&NameIndex::stops>},
    {"routes", string_map<&NameIndex::routes>},
    {"trips", string_map<&NameIndex::trips>},
    {"trip_routes", string_map<&NameIndex::trip_routes>},
    {"trip_directions", string_map<&NameIndex::trip_directions>},
    {"stop_coords",
     [](std::string& out, const NameIndex& x) {
       write_text_keyed_map(out, x.stop_coords, [&](const std::pair<double, double>& p) { write_float_pair(out, p); });
     }},
    {"trip_first_dep", string_map<&NameIndex::trip_first_dep>},
    {"shape_routes", route_direction_pairs},
    {"shape_coords",
     [](std::string& out, const NameIndex& x) {
       write_text_keyed_map(out, x.shape_coords, [&](const std::vector<std::pair<double, double>>& points) {
         write_list(out, points, [&](const std::pair<double, double>& p) { write_float_pair(out, p); });
       });
     }},
    {"trip_shapes", string_map<&NameIndex::trip_shapes>},
    {"trip_stops", text_lists<&NameIndex::trip_stops>},
    {"shape_trips", string_map<&NameIndex::shape_trips>},
    {"route_shapes", text_lists<&NameIndex::route_shapes>},
    {"map_data_deferred", [](std::string& out, const NameIndex& x) { write_json_bool(out, x.map_data_deferred); }},
};

// The name index's members, one at a time so that a large index is written in pieces: member k with what comes
// before it ("{" or ","), and the closing brace after the last.
constexpr std::size_t kNameIndexMembers = std::size(kNameIndexValues);

// The text is valid JSON only when the members are joined in table order, since the opening brace
// comes with member 0 and the closing one with the last. A new table entry takes part without a
// change here.
void write_name_index_member(std::string& out, const NameIndex& x, std::size_t k) {
  const auto& [key, write_value] = kNameIndexValues[k];
  out += k == 0 ? '{' : ',';
  out += '"';
  out += key;
  raw(out, "\":");
  write_value(out, x);
  if (k + 1 == kNameIndexMembers) out += '}';
}

// trip_stops, as long as stop_times.txt has rows, is also written in slices of its trips, where no trip id is cut
// to the report's bound (a cut key is numbered among all the keys before it).
constexpr std::size_t kTripStopsMember = 10;
// Stops the build if the table is reordered without the index above being changed; the tail would
// otherwise write the slices in another member's place.
static_assert(kNameIndexValues[kTripStopsMember].first == "trip_stops");
using TripStopsEntry = std::map<std::string, std::vector<std::string>>::const_iterator;

// Finds where the slices of trip_stops begin and end; n iterators mark n - 1 slices. With 1300
// trips they stand at entries 0, 512 and 1024 and at the end, giving three slices. An empty map,
// or one with a key past the bound, gives just begin and end, which is one slice. The iterators
// hold only while the map is left unchanged.
std::vector<TripStopsEntry> trip_stops_slice_bounds(const NameIndex& x) {
  constexpr std::size_t kTripsPerSlice = 512;
  const auto& map = x.trip_stops;
  const bool cut = std::any_of(map.begin(), map.end(), [](const auto& e) { return e.first.size() > kNoticeTextLimit; });
  std::vector<TripStopsEntry> bounds{map.begin()};
  std::size_t count = 0;
  for (auto it = map.begin(); it != map.end() && !cut; ++it) {
    // The count is a multiple of the slice size at the first entry too, but that bound is already
    // in the list; adding it again would make an empty slice.
    if (count++ % kTripsPerSlice == 0 && it != map.begin()) bounds.push_back(it);
  }
  bounds.push_back(map.end());
  return bounds;
}

// Slice `s` of trip_stops, its entries from bounds[s] up to bounds[s + 1]; the first slice opens the member, the
// last closes it.
void write_trip_stops_slice(std::string& out, const NameIndex& x, const std::vector<TripStopsEntry>& bounds,
                            std::size_t s) {
  // Two bounds mean the map is not split, so the general member writer does the work, including
  // the numbering of cut keys.
  if (bounds.size() == 2) return write_name_index_member(out, x, kTripStopsMember);
  // The leading comma is fixed here because trip_stops is not the first member of the index.
  if (s == 0) raw(out, ",\"trip_stops\":{");
  for (auto it = bounds[s]; it != bounds[s + 1]; ++it) {
    // Compared with the start of the map, not of the slice, so that each later slice opens with
    // the comma that joins it to the one before.
    if (it != x.trip_stops.begin()) out += ',';
    // The key needs no cutting: the map is split only when no key is longer than the bound.
    write_json_string(out, it->first);
    out += ':';
    write_list(out, it->second, [&](const std::string& stop) { write_feed_text(out, stop); });
  }
  // Slice s ends at bounds[s + 1], so the last one has s + 2 equal to the number of bounds: with
  // four bounds that is slice 2.
  if (s + 2 == bounds.size()) out += '}';
}

// Writes the agencies and feed info. Both are left out when there are none, and blank texts inside
// them are dropped member by member.
void write_feed_summary(std::string& out, const FeedSummary& s) {
  write_member(out, "{\"agency_count\":", s.agency_count);
  if (!s.agencies.empty()) {
    raw(out, ",\"agencies\":");
    write_list(out, s.agencies, [&](const AgencySummary& a) {
      out += '{';
      bool first = true;
      write_summary_member(out, first, "agency_id", a.agency_id);
      // The agency name is written even when blank, so it handles its own comma: one is needed
      // only if the id was written. The members after it then always find `first` false.
      if (!first) out += ',';
      first = false;
      raw(out, "\"agency_name\":");
      write_feed_text(out, trim_white_space(a.agency_name));
      write_summary_member(out, first, "agency_url", a.agency_url);
      write_summary_member(out, first, "agency_timezone", a.agency_timezone);
      write_summary_member(out, first, "agency_lang", a.agency_lang);
      write_summary_member(out, first, "agency_phone", a.agency_phone);
      write_summary_member(out, first, "agency_email", a.agency_email);
      write_summary_member(out, first, "agency_fare_url", a.agency_fare_url);
      out += '}';
    });
  }
  // A feed info whose texts are all blank still appears, as an empty object.
  if (s.feed_info) {
    const FeedInfoSummary& f = *s.feed_info;
    raw(out, ",\"feed_info\":{");
    bool first = true;
    write_summary_member(out, first, "feed_publisher_name", f.feed_publisher_name);
    write_summary_member(out, first, "feed_publisher_url", f.feed_publisher_url);
    write_summary_member(out, first, "feed_lang", f.feed_lang);
    write_summary_member(out, first, "feed_version", f.feed_version);
    write_summary_member(out, first, "feed_contact_email", f.feed_contact_email);
    write_summary_member(out, first, "feed_contact_url", f.feed_contact_url);
    out += '}';
  }
  out += '}';
}

// Indexed by the numeric value of PriorityLabel, so the order here must follow the order of the
// enum.
constexpr std::array<std::string_view, 10> kPriorityLabelNames{"blocker", "interop",    "propagation", "quick-win",
                                                               "quality", "widespread", "analytics",   "hard",
                                                               "single",  "high-impact"};

// Indexed by the numeric value of UnattributedReason and by the payload of unattributed outcomes,
// so the order must match both.
constexpr std::array<std::string_view, 13> kUnattributedReasonNames{
    "MissingScopeKey",    "FeedLevelSummary",  "UnknownAgency",    "UnknownRoute", "UnknownTrip",
    "RouteWithoutAgency", "UnknownFare",       "UnknownStop",      "UnknownShape", "UnknownService",
    "UnusedEntity",       "FareWithoutAgency", "AmbiguousPaddedId"};

// A rule's tally regrouped for writing: findings per agency set and the counts outside attribution.
struct RuleAgencyStats {
  // `affected` counts all findings of the set; `trim_fallback` is the part of them whose
  // single-agency outcome carried a nonzero payload.
  struct SetCounts {
    std::uint64_t affected = 0;
    std::uint64_t trim_fallback = 0;
  };
  // Agency-index lists compare element by element, a prefix first.
  std::map<std::vector<std::uint32_t>, SetCounts> agency_sets;
  // Keyed by reason name, so the reasons are written in the order of their names. The views point
  // into the constant table above and stay valid.
  std::map<std::string_view, std::uint64_t> unattributed;
  std::uint64_t unsupported = 0;
  std::uint64_t not_applicable = 0;
};

// Sums the counts of a rule's outcomes by what they resolve to. The meaning of an outcome's value
// and payload depends on its tag, so the two must be read only inside the matching case.
RuleAgencyStats derive_rule_stats(const RuleAttributionTally& tally, const AgencyBreakdown& breakdown) {
  using Tag = AttributionOutcome::Tag;
  RuleAgencyStats stats;
  for (const auto& [outcome, count] : tally.outcome_counts) {
    switch (outcome.tag) {
      case Tag::AgencyById:
      case Tag::SingleAgency: {
        // Both tags name one agency by its index and share a one-element key. Five findings by id
        // for agency 2 and three single-agency ones with a nonzero payload give the set {2} with 8
        // affected and 3 fallbacks.
        auto& c = stats.agency_sets[{outcome.value}];
        c.affected += count;
        if (outcome.payload) c.trim_fallback += count;
        break;
      }
      case Tag::AgencySet: {
        // For a set, the payload holds the kind of index and the value the index itself; together
        // they are the key into the breakdown's table.
        auto key = std::make_pair(static_cast<AttributionIndexKind>(outcome.payload), outcome.value);
        auto it = breakdown.agency_set_table.find(key);
        std::vector<std::uint32_t> set;
        // A set that the table does not hold is counted under the empty list, so its findings
        // still appear in the output.
        if (it != breakdown.agency_set_table.end()) set = it->second;
        stats.agency_sets[std::move(set)].affected += count;
        break;
      }
      case Tag::Unattributed:
        // The payload is checked before it is used as an index; one past the table adds to no
        // reason.
        if (outcome.payload < kUnattributedReasonNames.size()) {
          stats.unattributed[kUnattributedReasonNames[outcome.payload]] += count;
        }
        break;
      case Tag::Unsupported: stats.unsupported += count; break;
      case Tag::NotApplicable: stats.not_applicable += count; break;
    }
  }
  return stats;
}

}  // namespace

// The text is written in full; cutting to the report's bound is done only by write_feed_text and
// the writers built on it.
void write_json_opt_string(std::string& out, const std::optional<std::string>& s) {
  if (s) write_json_string(out, *s);
  else raw(out, "null");
}

void write_json_u64(std::string& out, std::uint64_t v) {
  // A 64-bit value has at most 20 digits, so the conversion cannot run out of room and its error
  // code can be ignored.
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  (void)ec;
  out.append(buf, end);
}

void write_json_opt_u32(std::string& out, std::optional<std::uint32_t> v) {
  if (v) write_json_u64(out, *v);
  else raw(out, "null");
}

// Writes a number with the fewest digits that read back as the same double. Decimal exponents from
// -5 to 15 are laid out in full, with at least one digit after the point, and others in exponent
// form: 100 gives "100.0", 0.00012 gives "0.00012" and 1e16 gives "1e+16".
void write_json_f64(std::string& out, double v) {
  // JSON has no form for infinity or NaN, so null stands in for them.
  if (!std::isfinite(v)) {
    raw(out, "null");
    return;
  }
  // Shortest round-trip digits come from to_chars; only the layout is ours.
  char sci[40];
  // The scientific form has a fixed shape that is easy to take apart: 1234.5 comes as
  // "1.2345e+03", from which the digits "12345" and the exponent 3 are read.
  auto res = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific);
  const char* p = sci;
  const char* end = res.ptr;
  char buf[48];
  char* o = buf;
  if (*p == '-') {
    *o++ = '-';
    ++p;
  }
  char digits[24];
  int nd = 0;
  for (; p < end && *p != 'e'; ++p) {
    // The point is dropped, so `digits` holds only the significant digits, at most 17 for a
    // double; the point is put back further down according to the exponent.
    if (*p != '.') digits[nd++] = *p;
  }
  ++p;  // 'e'
  bool exp_negative = *p == '-';
  ++p;  // the exponent's sign is always written
  int e = 0;
  // to_chars pads the exponent to two digits; reading it as a number removes the zero, so that
  // "e-07" is later written as "e-7".
  for (; p < end; ++p) e = e * 10 + (*p - '0');
  if (exp_negative) e = -e;

  if (e >= 0 && e <= 15) {
    // No more digits than places before the point: the value is whole. 100 has the one digit "1"
    // and exponent 2, so two zeros and then ".0" are added.
    if (nd <= e + 1) {
      for (int k = 0; k < nd; ++k) *o++ = digits[k];
      for (int k = nd; k < e + 1; ++k) *o++ = '0';
      *o++ = '.';
      *o++ = '0';
    } else {
      // The point falls inside the digits, after e + 1 of them: "12345" with exponent 3 gives
      // "1234.5".
      for (int k = 0; k < e + 1; ++k) *o++ = digits[k];
      *o++ = '.';
      for (int k = e + 1; k < nd; ++k) *o++ = digits[k];
    }
  } else if (e < 0 && e >= -5) {
    *o++ = '0';
    *o++ = '.';
    // An exponent of -4 puts three zeros after the point before the first digit: "12" becomes
    // "0.00012".
    for (int k = 0; k < -e - 1; ++k) *o++ = '0';
    for (int k = 0; k < nd; ++k) *o++ = digits[k];
  } else {
    *o++ = digits[0];
    // A single digit gets no point in this form, so 1e-6 is written as "1e-6", not "1.0e-6".
    if (nd > 1) {
      *o++ = '.';
      for (int k = 1; k < nd; ++k) *o++ = digits[k];
    }
    *o++ = 'e';
    *o++ = e < 0 ? '-' : '+';
    o = std::to_chars(o, buf + sizeof buf, e < 0 ? -e : e).ptr;
  }
  out.append(buf, static_cast<std::size_t>(o - buf));
}

void write_json_bool(std::string& out, bool v) {
  if (v) raw(out, "true");
  else raw(out, "false");
}

// The elements are escaped but not cut to the report's bound, unlike those of the name index
// lists.
void write_json_string_list(std::string& out, const std::vector<std::string>& list) {
  write_list(out, list, [&](const std::string& s) { write_json_string(out, s); });
}

void write_json_string_list(std::string& out, std::span<const std::string_view> list) {
  write_list(out, list, [&](std::string_view s) { write_json_string(out, s); });
}

// Cuts both keys and values to the report's bound and numbers keys that cut alike. The map comes
// first and the output second, the reverse of the other map writers here.
void write_string_map_json(const std::map<std::string, std::string>& map, std::string& out) {
  write_text_keyed_map(out, map, [&](const std::string& v) { write_feed_text(out, v); });
}

// A value outside the table makes `at` throw std::out_of_range instead of reading past its end.
std::string_view priority_label_name(PriorityLabel label) {
  return kPriorityLabelNames.at(static_cast<std::size_t>(label));
}

void write_unattributed_reason(std::string& out, UnattributedReason reason) {
  out += kUnattributedReasonNames.at(static_cast<std::size_t>(reason));
}

// Writes the agencies first and then each rule's tally. The agency lists are parallel, matched by
// position, and agency_id_list sets how many entries there are; where another list is shorter, an
// empty name, a zero count or an empty array is written.
void write_agency_breakdown_json(const AgencyBreakdown& b, std::string& out) {
  write_member(out, "{\"complete\":", b.complete);
  raw(out, ",\"agencies\":[");
  for (std::size_t i = 0; i < b.agency_id_list.size(); ++i) {
    if (i) out += ',';
    raw(out, "{\"agency_id\":");
    write_feed_text(out, b.agency_id_list[i]);
    raw(out, ",\"agency_name\":");
    write_feed_text(out, i < b.agency_name_list.size() ? std::string_view(b.agency_name_list[i]) : "");
    write_member(out, ",\"trip_count\":", i < b.trip_count_list.size() ? b.trip_count_list[i] : 0);
    raw(out, ",\"notice_indices\":[");
    if (i < b.notice_index_lists.size()) {
      const auto& indices = b.notice_index_lists[i];
      for (std::size_t k = 0; k < indices.size(); ++k) {
        if (k) out += ',';
        write_json_u64(out, indices[k]);
      }
    }
    raw(out, "]}");
  }
  raw(out, "],\"rules\":{");
  bool first_rule = true;
  for (const auto& [code, tally] : b.rules) {
    if (!first_rule) out += ',';
    first_rule = false;
    // The tally is regrouped for each rule as it is written, because its outcomes refer to
    // agencies by index and to sets through the breakdown's table.
    RuleAgencyStats stats = derive_rule_stats(tally, b);
    write_json_string(out, code);
    write_member(out, ":{\"finding_count\":", tally.finding_count);
    write_member(out, ",\"affected_entity_count\":", tally.affected_entity_count);
    write_member(out, ",\"displayed_sample_count\":", tally.displayed_sample_count);
    raw(out, ",\"agency_sets\":[");
    bool first_set = true;
    for (const auto& [set, counts] : stats.agency_sets) {
      if (!first_set) out += ',';
      first_set = false;
      raw(out, "{\"agency_ids\":[");
      for (std::size_t k = 0; k < set.size(); ++k) {
        if (k) out += ',';
        // Turns an agency index into its id; an index past the list gives an empty text, so the
        // array keeps its length.
        write_feed_text(out, set[k] < b.agency_id_list.size() ? std::string_view(b.agency_id_list[set[k]]) : "");
      }
      write_member(out, "],\"affected_entity_count\":", counts.affected);
      write_member(out, ",\"trim_fallback_count\":", counts.trim_fallback);
      out += '}';
    }
    raw(out, "],\"unattributed\":{");
    bool first_reason = true;
    for (const auto& [name, count] : stats.unattributed) {
      if (!first_reason) out += ',';
      first_reason = false;
      out += '"';
      out += name;
      write_member(out, "\":", count);
    }
    write_member(out, "},\"unsupported\":", stats.unsupported);
    write_member(out, ",\"not_applicable\":", stats.not_applicable);
    out += '}';
  }
  raw(out, "}}");
}

namespace {

// The report's members before the notice list, up to its key.
void write_report_head(const ValidationReport& report, std::string& out) {
  // Ends right after the "notices" key, so the notice slices must follow directly. The partial
  // section depends on its own presence, not on the status.
  raw(out, "{\"validation_status\":");
  if (report.validation_status == ValidationStatus::Partial) raw(out, "\"PARTIAL\"");
  else raw(out, "\"COMPLETE\"");
  if (report.partial) {
    raw(out, ",\"partial\":");
    write_partial(out, *report.partial);
  }
  raw(out, ",\"notices\":");
}

constexpr std::size_t kItemsPerSlice = 1024;

// The report's members after the notice list, and its closing brace, handed to `emit` in order as segments, each a
// callable that appends its text: joined, they are the tail. The item lists of r2, r3 and r8 come in slices, the
// name index member by member and trip_stops in slices of its trips, so that a large report is written in pieces.
template <class Emit>
void for_each_tail_segment(const ValidationReport& report, const std::vector<TripStopsEntry>& trip_stops_bounds,
                           Emit&& emit) {
  // The segments hold references to the report and to the slice bounds, so both must outlive them
  // when a caller stores them to run later. None of them reads the notice list, which lets the
  // notices be changed while the tail is written.
  const ReportSections& r = report.reports;
  const auto items = [&](const std::vector<ReportItem>& list) {
    // A list of 2500 items gives slices starting at 0, 1024 and 2048. An empty list emits nothing,
    // and the segments around it then join to "[]".
    for (std::size_t from = 0; from < list.size(); from += kItemsPerSlice) {
      emit([&list, from](std::string& out) { write_item_range(out, list, from, from + kItemsPerSlice); });
    }
  };
  emit([&r](std::string& out) {
    raw(out, ",\"reports\":");
    write_reports_before_r2_items(out, r);
  });
  items(r.r2);
  emit([](std::string& out) { write_reports_between_r2_and_r3_items(out); });
  items(r.r3);
  emit([&r](std::string& out) { write_reports_between_r3_and_r8_items(out, r); });
  items(r.r8);
  emit([&report](std::string& out) {
    write_reports_after_r8_items(out, report.reports);
    raw(out, ",\"metrics\":");
    write_metrics(out, report.metrics);
    raw(out, ",\"name_index\":");
  });
  const NameIndex& x = report.name_index;
  // The trip_stops slices take the place of member 10, between its neighbours, so the joined text
  // keeps the table's order.
  for (std::size_t k = 0; k < kNameIndexMembers; ++k) {
    if (k != kTripStopsMember) {
      emit([&x, k](std::string& out) { write_name_index_member(out, x, k); });
      continue;
    }
    for (std::size_t s = 0; s + 1 < trip_stops_bounds.size(); ++s) {
      emit([&x, &trip_stops_bounds, s](std::string& out) { write_trip_stops_slice(out, x, trip_stops_bounds, s); });
    }
  }
  // The closing brace ends the report object. This must stay the last segment, since write_pieces
  // adds the brace of the outer object to the last piece.
  emit([&report](std::string& out) {
    raw(out, ",\"capped_totals\":");
    write_text_keyed_map(out, report.capped_totals, [&](std::uint64_t v) { write_json_u64(out, v); });
    raw(out, ",\"agency_breakdown\":");
    write_agency_breakdown_json(report.agency_breakdown, out);
    raw(out, ",\"feed_summary\":");
    write_feed_summary(out, report.feed_summary);
    out += '}';
  });
}

// Written whole, trip_stops is one slice: its bounds need no walk of the map.
void write_report_tail(const ValidationReport& report, std::string& out) {
  const auto& trip_stops = report.name_index.trip_stops;
  const std::vector<TripStopsEntry> whole{trip_stops.begin(), trip_stops.end()};
  // Each segment runs as soon as it is handed over, so the local bounds live long enough.
  for_each_tail_segment(report, whole, [&](auto&& segment) { segment(out); });
}

constexpr std::size_t kNoticesPerSlice = 256;

std::size_t notice_slice_count(const std::vector<Notice>& notices) {
  // Rounds up: 257 notices make two slices. There is at least one even for an empty list, as the
  // brackets are written by the slices.
  return std::max<std::size_t>(1, (notices.size() + kNoticesPerSlice - 1) / kNoticesPerSlice);
}

// Slice k of the notice list; joined in order, the slices are one JSON array.
void write_notice_slice(const std::vector<Notice>& notices, std::size_t k, std::size_t slices, std::string& text) {
  // With no notices both ends are 0, and the single slice writes just "[]".
  const std::size_t from = k * kNoticesPerSlice, to = std::min(notices.size(), from + kNoticesPerSlice);
  // A notice object takes some hundreds of bytes.
  text.reserve(2 + (to - from) * 640);
  if (k == 0) text += '[';
  std::string details;
  std::string room;  // for one notice at a time, grown to the largest
  for (std::size_t i = from; i < to; ++i) {
    // The position in the whole list decides, so every slice after the first begins with a comma.
    if (i) text += ',';
    details.clear();
    write_notice_details(details, notices[i]);
    // The buffer only grows and is reused from notice to notice. The details are written first
    // because their size, with escapes, goes into the bound.
    if (const std::size_t bound = notice_bound(notices[i], details.size()); room.size() < bound) room.resize(bound);
    Room at{room.data()};
    write_notice(at, notices[i], details);
    // Only the bytes really written are copied; the rest of the room is slack from the worst-case
    // bound.
    text.append(room.data(), static_cast<std::size_t>(at.p - room.data()));
  }
  if (k + 1 == slices) text += ']';
}

// The notice list as consecutive slices written side by side on the pool.
std::vector<std::string> write_notice_slices(const std::vector<Notice>& notices) {
  const std::size_t slices = notice_slice_count(notices);
  std::vector<std::string> out(slices);
  // Each task writes only its own string, so no lock is needed; the strings are returned in list
  // order whatever order the tasks finish in.
  run_on_pool(slices, [&](std::size_t k) { write_notice_slice(notices, k, slices, out[k]); });
  return out;
}

}  // namespace

// Appends the bare report object, without the "Ok" wrapper that the result writers put around it.
void write_report_json(const ValidationReport& report, std::string& out) {
  write_report_head(report, out);
  for (const std::string& slice : write_notice_slices(report.notices)) out += slice;
  write_report_tail(report, out);
}

namespace {

// Builds the pieces for both public overloads. `notices`, when given, must be the report's own
// list in a form that can be changed. For each slice `prepare` runs before the writing and
// `written` after it, on pool threads and beside other slices, so a callback must keep to its own
// span and bear concurrent calls.
std::vector<std::string> write_pieces(const std::variant<ValidationReport, FatalError>& result,
                                      std::vector<Notice>* notices,
                                      const std::function<void(std::span<Notice>)>* prepare,
                                      const std::function<void(std::span<Notice>)>* written) {
  const auto* report = std::get_if<ValidationReport>(&result);
  // A fatal result is a single piece, and neither callback is called.
  if (!report) return {write_result_json(result)};
  // The head is written beside the notice slices and the tail's segments.
  const std::size_t slices = notice_slice_count(report->notices);
  const std::vector<TripStopsEntry> trip_stops_bounds = trip_stops_slice_bounds(report->name_index);
  std::vector<std::function<void(std::string&)>> tail;
  // The stored segments refer to the bounds above, which must stay in place until the pool has
  // finished.
  for_each_tail_segment(*report, trip_stops_bounds, [&](auto&& segment) { tail.emplace_back(segment); });
  std::vector<std::string> pieces(1 + slices + tail.size());
  // The last piece, with the agency breakdown's lists of notices, takes the longest of all: it is claimed first, not
  // once the others are done.
  run_on_pool(pieces.size(), [&](std::size_t j) {
    // Task 0 takes the last piece and each other task the piece one before its own number: with 10
    // pieces, tasks 0, 1, 2 and 9 take pieces 9, 0, 1 and 8. Each piece is written exactly once.
    const std::size_t k = j == 0 ? pieces.size() - 1 : j - 1;
    if (k == 0) {
      pieces[0] = "{\"Ok\":";
      write_report_head(*report, pieces[0]);
    } else if (k <= slices) {
      // Piece 0 is the head, so notice slice k - 1 goes into piece k. The callbacks' span must
      // cover the same notices as write_notice_slice does; for an empty list it is empty.
      const std::size_t from = (k - 1) * kNoticesPerSlice;
      const auto slice = [&] {
        return std::span<Notice>(*notices).subspan(from, std::min(kNoticesPerSlice, notices->size() - from));
      };
      if (prepare) (*prepare)(slice());
      write_notice_slice(report->notices, k - 1, slices, pieces[k]);
      if (written) (*written)(slice());
    } else {
      // The tail's segments follow the head and the slices, so piece slices + 1 holds segment 0.
      tail[k - slices - 1](pieces[k]);
    }
  });
  // Closes the object opened in the first piece. It is done after the pool run, when no task is
  // still appending to the last piece.
  pieces.back() += '}';
  return pieces;
}

}  // namespace

std::vector<std::string> write_result_json_pieces(const std::variant<ValidationReport, FatalError>& result) {
  return write_pieces(result, nullptr, nullptr, nullptr);
}

std::vector<std::string> write_result_json_pieces(std::variant<ValidationReport, FatalError>& result,
                                                  const std::function<void(std::span<Notice>)>& prepare,
                                                  const std::function<void(std::span<Notice>)>& written) {
  auto* report = std::get_if<ValidationReport>(&result);
  // An empty std::function is passed on as a null pointer, so that it is not called; calling it
  // would throw std::bad_function_call.
  return write_pieces(result, report ? &report->notices : nullptr, prepare && report ? &prepare : nullptr,
                      written && report ? &written : nullptr);
}

// Gives the result as one string, equal to the joined pieces, for callers that need no pieces; the
// notice slices still run on the pool.
std::string write_result_json(const std::variant<ValidationReport, FatalError>& result) {
  std::string out;
  if (const auto* report = std::get_if<ValidationReport>(&result)) {
    // One reservation up front: a notice object takes some hundreds of bytes.
    out.reserve(4096 + report->notices.size() * 640);
    raw(out, "{\"Ok\":");
    write_report_json(*report, out);
    out += '}';
    return out;
  }
  out.reserve(128);
  const auto& fatal = std::get<FatalError>(result);
  raw(out, "{\"Fatal\":{\"code\":\"");
  out += fatal_code_name(fatal.code);
  write_member(out, "\",\"message\":", fatal.message);
  // The parameters are left out when there are none, so a plain error has only a code and a
  // message.
  if (!fatal.params.empty()) {
    raw(out, ",\"params\":");
    write_string_map_json(fatal.params, out);
  }
  raw(out, "}}");
  return out;
}

}  // namespace quellard
