// Letter case of the texts riders read (DQ_018 all capitals, DQ_019 all lower case) and blank trip headsigns
// (DQ_020).
#include <unicode/uchar.h>

#include <fmt/format.h>

#include "core/text.hpp"
#include "k6_analytics/remaining/remaining.hpp"

namespace quellard::k6::rem {

namespace {

enum class Case { Upper, Lower };

// Counts the letters of `wanted` case; false as soon as a letter of another case, or without case, turns up.
bool is_all_of_case(std::string_view text, Case wanted, std::size_t min_letters) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t c = decode_utf8_lossy(text, pos);
    if (c >= 'A' && c <= 'Z') {
      if (wanted != Case::Upper) return false;
      ++count;
      continue;
    }
    if (c >= 'a' && c <= 'z') {
      if (wanted != Case::Lower) return false;
      ++count;
      continue;
    }
    // The ASCII letters are dealt with above and no other character below U+00AA is alphabetic, so
    // digits, spaces and punctuation skip the ICU lookups.
    if (c < 0xAA) continue;
    const auto u = static_cast<UChar32>(c);
    if (!u_hasBinaryProperty(u, UCHAR_ALPHABETIC)) continue;
    // Letters of scripts without case have neither property, so a single one makes the text fail
    // for both cases.
    if (!u_hasBinaryProperty(u, wanted == Case::Upper ? UCHAR_UPPERCASE : UCHAR_LOWERCASE)) return false;
    ++count;
  }
  // Only letters count towards the minimum: "M4 AVM" has four, one short of the five is_all_caps
  // asks for.
  return count >= min_letters;
}

// Index 0 stands for no headsign, and an index past the table is treated the same way. The view
// points into the feed's table, so it must not outlive the feed.
std::optional<std::string_view> trip_headsign(const FeedTables& feed, const k2::TripRecord& trip) {
  const auto& texts = feed.trip_lookup.trip_headsigns;
  if (trip.headsign_index == 0 || trip.headsign_index >= texts.size()) return std::nullopt;
  return std::string_view(texts[trip.headsign_index]);
}

// The five texts of one letter case, each reported by its own row.
struct CaseTexts {
  std::string_view rule;
  // Brings its own minimum number of letters, so the check itself holds no threshold.
  bool (*test)(std::string_view);
  std::string_view what;          // "büyük" or "küçük"
  bool route_by_short_name;       // DQ_018 names a route by its label, DQ_019 by its id
  std::string_view stop_fix;
  std::string_view route_name_fix;
  std::string_view route_desc_fix;
  // Used for trip headsigns and for stop headsigns alike.
  std::string_view headsign_fix;
};

// How many findings check_name_case will make, each file's at most the cap: a feed that writes every headsign in
// capitals makes one per trip, and a list grown one at a time would hold twice the room in the run's busiest part.
std::size_t count_name_case(const FeedTables& feed, const CaseTexts& c, std::size_t stop_headsigns) {
  // The smaller value never exceeds n, so converting it back to size_t loses nothing.
  auto capped = [](std::size_t n) { return static_cast<std::size_t>(std::min<std::uint64_t>(n, kNoticeCap)); };
  std::size_t stops = 0, routes = 0, trips = 0;
  // Each condition adds 0 or 1 and repeats the one in check_name_case. If the two drift apart,
  // only the reserved room is off, not the findings.
  for (const k2::StopRecord& stop : feed.stops) stops += !stop.stop_id.empty() && stop.stop_name && c.test(*stop.stop_name);
  for (const k2::RouteRecord& route : feed.routes) {
    if (route.route_id.empty()) continue;
    // The long name and the description are counted separately, as one route can give a finding
    // for each.
    routes += route.route_long_name && c.test(*route.route_long_name);
    routes += route.route_desc && c.test(*route.route_desc);
  }
  for (const k2::TripRecord& trip : feed.trips) {
    const std::optional<std::string_view> headsign = trip_headsign(feed, trip);
    trips += !trip.trip_id.empty() && headsign && c.test(*headsign);
  }
  return capped(stops) + capped(routes) + capped(trips) + capped(stop_headsigns);
}

// Reports in a fixed order: stop names, route long names, route descriptions, trip headsigns, stop
// headsigns. The last come in already tested and without repeats, so they are not tested again
// here.
void check_name_case(Task& t, const CaseTexts& c, const std::vector<std::pair<std::uint64_t, std::string>>& headsigns) {
  const FeedTables& feed = t.in.feed;
  // Room is reserved on top of what earlier steps left in the list. Up to 64 findings, the list is
  // left to grow by itself.
  if (const std::size_t found = count_name_case(feed, c, headsigns.size()); found > 64) {
    t.notices.reserve(t.notices.size() + found);
  }
  for (const k2::StopRecord& stop : feed.stops) {
    if (stop.stop_id.empty() || !stop.stop_name || !c.test(*stop.stop_name)) continue;
    t.push(t.make(c.rule, EntityType::Stop, stop.stop_id, stop.stop_id, "stops.txt", stop.line, "stop_name",
                  *stop.stop_name, std::nullopt,
                  fmt::format("'{}' durağının adı tamamen {} harf: '{}'.", stop.stop_id, c.what, *stop.stop_name),
                  c.stop_fix));
  }
  // The pointer to member lets one loop serve both route columns. It runs once per column, so all
  // long names are reported before the first description.
  auto route_texts = [&](k2::OptString k2::RouteRecord::*field, std::string_view name, std::string_view what_field,
                         std::string_view fix) {
    for (const k2::RouteRecord& route : feed.routes) {
      const k2::OptString& value = route.*field;
      if (route.route_id.empty() || !value || !c.test(*value)) continue;
      // Changes only how the message names the route; the entity id and scope key stay the
      // route_id.
      const std::string_view named = c.route_by_short_name ? route_label(route) : std::string_view(route.route_id);
      t.push(t.make(c.rule, EntityType::Route, route.route_id, route.route_id, "routes.txt", route.line,
                    std::string(name), *value, std::nullopt,
                    fmt::format("'{}' hattının {} tamamen {} harf: '{}'.", named, what_field, c.what, *value), fix));
    }
  };
  route_texts(&k2::RouteRecord::route_long_name, "route_long_name", "uzun adı", c.route_name_fix);
  route_texts(&k2::RouteRecord::route_desc, "route_desc", "açıklaması", c.route_desc_fix);
  for (const k2::TripRecord& trip : feed.trips) {
    const std::optional<std::string_view> headsign = trip_headsign(feed, trip);
    if (trip.trip_id.empty() || !headsign || !c.test(*headsign)) continue;
    t.push(t.make(c.rule, EntityType::Trip, trip.trip_id, trip.trip_id, "trips.txt", trip.line, "trip_headsign",
                  std::string(*headsign), std::nullopt,
                  fmt::format("'{}' seferinin yön adı tamamen {} harf: '{}'.", trip.trip_id, c.what, *headsign),
                  c.headsign_fix));
  }
  for (const auto& [line, text] : headsigns) {
    t.push(t.make(c.rule, EntityType::Row, std::nullopt, std::nullopt, "stop_times.txt", line, "stop_headsign", text,
                  std::nullopt, fmt::format("stop_headsign değeri tamamen {} harf: '{}'.", c.what, text),
                  c.headsign_fix));
  }
}

}  // namespace

// At least five letters, so a short abbreviation such as "AVM" is not reported while "MERKEZ" is.
bool is_all_caps(std::string_view text) { return is_all_of_case(text, Case::Upper, 5); }

// Three letters are enough here: "avm" is reported, "ve" is not.
bool is_all_lowercase(std::string_view text) { return is_all_of_case(text, Case::Lower, 3); }

// Walks the rows trip by trip and keeps each offending text once, with the line of the first row
// met. "MERKEZ" on forty rows gives one entry, not forty.
HeadsignCases collect_stop_headsign_cases(const Task& t) {
  const k2::StopTimesIndex& st = t.in.feed.stop_times;
  HeadsignCases out;
  if (st.stop_headsigns.empty()) return out;
  // These hold views of the texts in stop_headsigns, which must stay unchanged during the walk.
  ViewSet caps_seen, lower_seen;
  for (const auto& [trip_id, range] : st.trip_ranges) {
    // The end is exclusive, and the second bound keeps a range that runs past the table from
    // reading beyond it.
    for (std::uint32_t i = range.start; i < range.end && i < st.rows.size(); ++i) {
      // Headsigns are found by the row's line number; a row without an entry has nothing to test.
      auto it = st.stop_headsigns.find(st.rows[i].line);
      if (it == st.stop_headsigns.end()) continue;
      const std::string_view text = it->second;
      // The lookup comes first, so a text already kept is not scanned for its case again.
      if (!caps_seen.contains(text) && is_all_caps(text)) {
        caps_seen.insert(text);
        out.caps.emplace_back(st.rows[i].line, std::string(text));
      }
      if (!lower_seen.contains(text) && is_all_lowercase(text)) {
        lower_seen.insert(text);
        out.lowercase.emplace_back(st.rows[i].line, std::string(text));
      }
    }
  }
  return out;
}

void check_all_caps_names(Task& t, const HeadsignCases& headsigns) {
  // The values are matched to the fields of CaseTexts by position, so a new field needs its value
  // at the same place here and in check_all_lowercase_names.
  static const CaseTexts texts{"DQ_018",
                               is_all_caps,
                               "büyük",
                               true,
                               "Durak adını düzgün harf kuralıyla yazın (ör. 'Merkez İstasyon').",
                               "Hat adını düzgün harf kuralıyla yazın.",
                               "Hat açıklamasını düzgün harf kuralıyla yazın.",
                               "Yön adını düzgün harf kuralıyla yazın."};
  check_name_case(t, texts, headsigns.caps);
}

void check_all_lowercase_names(Task& t, const HeadsignCases& headsigns) {
  static const CaseTexts texts{"DQ_019",
                               is_all_lowercase,
                               "küçük",
                               false,
                               "Durak adını başlık harfiyle yazın (ör. 'Merkez İstasyon').",
                               "Hat adını başlık harfiyle yazın.",
                               "Hat açıklamasını başlık harfiyle yazın.",
                               "Yön adını başlık harfiyle yazın."};
  check_name_case(t, texts, headsigns.lowercase);
}

// Makes one notice for the whole feed rather than one per trip. With 120 trips that have an id and
// 3 of them blank, it reports "3/120".
void check_blank_trip_headsigns(Task& t) {
  const FeedTables& feed = t.in.feed;
  if (feed.trips.empty()) return;
  std::uint64_t total = 0, blank = 0;
  for (const k2::TripRecord& trip : feed.trips) {
    if (trip.trip_id.empty()) continue;
    ++total;
    const std::optional<std::string_view> headsign = trip_headsign(feed, trip);
    // A missing headsign and one of white space only both count as blank.
    if (!headsign || trim_white_space(*headsign).empty()) ++blank;
  }
  if (blank == 0 || total == 0) return;
  t.push(t.make("DQ_020", EntityType::Feed, std::nullopt, std::nullopt, "trips.txt", std::nullopt, "trip_headsign",
                fmt::format("{}/{}", blank, total), std::nullopt,
                fmt::format("trips.txt'te önerilen trip_headsign alanı {}/{} satırda boş — yolcu bilgi sistemleri için "
                            "doldurulması önerilir.",
                            blank, total),
                "trips.txt'teki trip_headsign sütununu doldurun."));
}

}  // namespace quellard::k6::rem
