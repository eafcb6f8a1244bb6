#pragma once
// Typed feeds built by hand, as K2 would leave them, and the interning of their texts that every such builder shares.
#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "k2_file_validation/common/row_map.hpp"
#include "k2_file_validation/feed_tables.hpp"
#include "k5_derived/k5.hpp"

namespace quellard::testing {

// The index of `text` in a lookup table whose entry 0 stands for "none", adding it when new; an empty text is 0.
inline std::uint32_t intern(std::vector<k2::CompactString>& table, const std::string& text) {
  if (text.empty()) return 0;
  for (std::size_t i = 1; i < table.size(); ++i) {
    if (table[i] == text) return static_cast<std::uint32_t>(i);
  }
  table.push_back(text);
  return static_cast<std::uint32_t>(table.size() - 1);
}

// A copy of `text` kept for the whole test program: a record whose texts are views (fare_rules.txt's) views it.
inline std::string_view kept_text(std::string_view text) {
  static std::deque<std::string> texts;
  return texts.emplace_back(text);
}
inline std::string_view kept_text(const std::string& text) { return kept_text(std::string_view(text)); }
inline std::string_view kept_text(const char* text) { return kept_text(std::string_view(text)); }
inline std::optional<std::string_view> kept_text(const std::optional<std::string>& text) {
  return text ? std::optional<std::string_view>(kept_text(*text)) : std::nullopt;
}

// The index of `stop` among the stop ids of stop_times.txt, adding it to every set of them as K2 does.
inline std::uint32_t stop_time_stop(k2::StopTimesIndex& st, const std::string& stop) {
  auto [it, added] = st.stop_indices.try_emplace(stop, static_cast<std::uint32_t>(st.stop_intern.size()));
  if (added) {
    st.stop_intern.push_back(stop);
    st.stop_id_set.insert(stop);
  }
  return it->second;
}

// The date of a yyyymmdd number.
inline k2::GtfsDate gtfs_date(std::uint32_t yyyymmdd) {
  return {yyyymmdd / 10000, yyyymmdd / 100 % 100, yyyymmdd % 100};
}

// Cells of a record's row by column name: what K2 keeps of a row only there (parent_station, zone_id, ...).
using Cells = std::vector<std::pair<std::string, std::string>>;

// The agency.txt fields a test sets.
struct AgencyFields {
  std::optional<std::string> id = {};
  std::string name = {};
  std::string url = {};
  std::string timezone = {};
  std::optional<std::string> lang = {};
  std::optional<std::string> phone = {};
  std::optional<std::uint32_t> cemv = {};
};

// An agency.txt record.
inline k2::AgencyRecord agency_record(AgencyFields f, std::uint64_t line = 0) {
  k2::AgencyRecord a;
  a.agency_id = std::move(f.id);
  a.agency_name = std::move(f.name);
  a.agency_url = std::move(f.url);
  a.agency_timezone = std::move(f.timezone);
  a.agency_lang = std::move(f.lang);
  a.agency_phone = std::move(f.phone);
  a.cemv_support = f.cemv;
  a.line = line;
  return a;
}

// An agency.txt record appended to `feed`.
inline k2::AgencyRecord& add_agency(k2::FeedTables& feed, AgencyFields f, std::uint64_t line = 0) {
  feed.agency.push_back(agency_record(std::move(f), line));
  return feed.agency.back();
}

// The stops.txt fields a test sets; the record's row holds stop_id and `cells`.
struct StopFields {
  std::optional<double> lat = {};
  std::optional<double> lon = {};
  std::optional<std::string> name = {};
  std::optional<std::string> code = {};
  std::optional<std::string> level = {};
  std::optional<std::string> url = {};
  std::optional<std::uint32_t> location_type = {};
  std::optional<std::uint32_t> wheelchair = {};
  std::optional<std::uint32_t> access = {};
  Cells cells = {};
};

// A stops.txt record.
inline k2::StopRecord stop_record(std::string id, StopFields f, std::uint64_t line = 0) {
  k2::StopRecord s;
  s.stop_lat = f.lat;
  s.stop_lon = f.lon;
  s.stop_name = std::move(f.name);
  s.stop_code = std::move(f.code);
  s.level_id = std::move(f.level);
  s.location_type = f.location_type;
  s.wheelchair_boarding = f.wheelchair;
  s.stop_access = f.access;
  s.stop_url = std::move(f.url);
  std::vector<std::string> header{"stop_id"};
  std::vector<std::string> row{id};
  for (auto& [column, cell] : f.cells) {
    header.push_back(std::move(column));
    row.push_back(std::move(cell));
  }
  s.row = k2::common::build_row_map(header, row);
  s.stop_id = std::move(id);
  s.line = line;
  return s;
}

// A stops.txt record appended to `feed`.
inline k2::StopRecord& add_stop(k2::FeedTables& feed, std::string id, StopFields f = {}, std::uint64_t line = 0) {
  feed.stops.push_back(stop_record(std::move(id), std::move(f), line));
  return feed.stops.back();
}

// The calendar.txt fields a test sets; dates as yyyymmdd numbers.
struct CalendarFields {
  std::array<std::optional<std::uint32_t>, 7> days = {};  // monday .. sunday
  std::optional<std::uint32_t> start = {};
  std::optional<std::uint32_t> end = {};
};

// A calendar.txt record.
inline k2::CalendarRecord calendar_record(std::string service, const CalendarFields& f, std::uint64_t line = 0) {
  k2::CalendarRecord c;
  c.service_id = std::move(service);
  c.days = f.days;
  if (f.start) c.start_date = gtfs_date(*f.start);
  if (f.end) c.end_date = gtfs_date(*f.end);
  c.line = line;
  return c;
}

// A calendar.txt record appended to `feed`.
inline k2::CalendarRecord& add_calendar(k2::FeedTables& feed, std::string service, const CalendarFields& f = {},
                                        std::uint64_t line = 0) {
  feed.calendar.push_back(calendar_record(std::move(service), f, line));
  return feed.calendar.back();
}

// A calendar_dates.txt row of `service` folded into the feed's index as K2 folds one: counted, its first line
// kept, and its date added or removed by exception type 1 or 2 (the lists sorted, as K2 leaves them).
inline void add_calendar_date(k2::FeedTables& feed, const std::string& service, std::uint32_t date,
                              std::uint32_t exception_type = 1, std::uint64_t line = 0) {
  k2::CalendarDatesIndex& index = feed.calendar_dates;
  ++index.row_count;
  if (++index.exception_counts[service] == 1) index.service_first_lines.emplace(service, line);
  if (exception_type != 1 && exception_type != 2) return;
  std::vector<std::uint32_t>& dates = (exception_type == 1 ? index.added_dates : index.removed_dates)[service];
  dates.insert(std::upper_bound(dates.begin(), dates.end(), date), date);
}

// The routes.txt fields a test sets.
struct RouteFields {
  std::optional<std::string> short_name = {};
  std::optional<std::string> long_name = {};
  std::optional<std::uint32_t> type = {};
  std::optional<std::string> agency_id = {};
  std::optional<std::string> url = {};
  std::optional<std::string> desc = {};
  std::optional<std::string> network = {};
  std::optional<std::string> jp_office = {};
  std::optional<std::uint32_t> cemv = {};
};

// A routes.txt record.
inline k2::RouteRecord route_record(std::string id, RouteFields f, std::uint64_t line = 0) {
  k2::RouteRecord r;
  r.route_id = std::move(id);
  r.route_short_name = std::move(f.short_name);
  r.route_long_name = std::move(f.long_name);
  r.route_type = f.type;
  r.agency_id = std::move(f.agency_id);
  r.route_url = std::move(f.url);
  r.route_desc = std::move(f.desc);
  r.network_id = std::move(f.network);
  r.jp_office_id = std::move(f.jp_office);
  r.cemv_support = f.cemv;
  r.line = line;
  return r;
}

// A routes.txt record appended to `feed`.
inline k2::RouteRecord& add_route(k2::FeedTables& feed, std::string id, RouteFields f, std::uint64_t line = 0) {
  feed.routes.push_back(route_record(std::move(id), std::move(f), line));
  return feed.routes.back();
}

// The trips.txt fields a test sets; an empty text names none.
struct TripFields {
  std::string route = {};
  std::string service = {};
  std::string shape = {};
  std::string headsign = {};
  std::string short_name = {};
  std::string block = {};
  std::optional<std::uint32_t> direction = {};
  std::optional<std::uint32_t> wheelchair = {};
  std::optional<std::uint32_t> bikes = {};
};

// A trips.txt record appended to `feed`, its texts interned into the feed's trip lookup.
inline k2::TripRecord& add_trip(k2::FeedTables& feed, std::string id, const TripFields& f, std::uint64_t line = 0) {
  k2::TripLookup& l = feed.trip_lookup;
  k2::TripRecord t;
  t.trip_id = std::move(id);
  t.line = line;
  t.route_index = intern(l.route_ids, f.route);
  t.service_index = intern(l.service_ids, f.service);
  t.shape_index = intern(l.shape_ids, f.shape);
  t.headsign_index = intern(l.trip_headsigns, f.headsign);
  t.short_name_index = intern(l.trip_short_names, f.short_name);
  t.block_index = intern(l.block_ids, f.block);
  t.direction_id = f.direction;
  t.wheelchair_accessible = f.wheelchair;
  t.bikes_allowed = f.bikes;
  feed.trips.push_back(std::move(t));
  return feed.trips.back();
}

// The shapes.txt fields a test sets; the defaults are those of a record K2 leaves unset.
struct ShapePointFields {
  double lat = 0.0;
  double lon = 0.0;
  std::uint32_t sequence = k2::kNoSequence;
  double dist = 0.0;
};

// A shapes.txt point of `shape` appended to `feed`.
inline void add_shape_point(k2::FeedTables& feed, const std::string& shape, const ShapePointFields& f,
                            std::uint32_t line = 0) {
  k2::ShapePoint p;
  p.shape = intern(feed.shape_ids, shape);
  p.shape_pt_lat = f.lat;
  p.shape_pt_lon = f.lon;
  p.shape_pt_sequence = f.sequence;
  p.shape_dist_traveled = f.dist;
  p.line = line;
  feed.shapes.push_back(p);
}

struct TypedFeed {
  k2::FeedTables feed;
  k5::CalendarBitmap calendar;

  TypedFeed& agency(std::optional<std::string> id) {
    add_agency(feed, {.id = std::move(id)});
    return *this;
  }
  TypedFeed& route(std::string id, std::optional<std::string> short_name = std::nullopt,
                   std::optional<std::string> long_name = std::nullopt) {
    add_route(feed, std::move(id), {.short_name = std::move(short_name), .long_name = std::move(long_name)});
    return *this;
  }
  // A trip; an empty route, service or shape names none (index 0).
  TypedFeed& trip(std::string id, const std::string& route = "", const std::string& service = "",
                  const std::string& shape = "") {
    add_trip(feed, std::move(id), {.route = route, .service = service, .shape = shape});
    return *this;
  }
  // A stop_times row of `trip` at `stop`, as far as the id sets go.
  TypedFeed& stop_time(const std::string& trip, const std::string& stop = "S") {
    feed.stop_times.trip_ranges.try_emplace(trip);
    feed.stop_times.stop_id_set.insert(stop);
    return *this;
  }
  TypedFeed& stop(std::string id, std::optional<std::string> zone = std::nullopt) {
    add_stop(feed, std::move(id), {.cells = zone ? Cells{{"zone_id", *zone}} : Cells{}});
    return *this;
  }
  TypedFeed& calendar_row(std::string service) {
    add_calendar(feed, std::move(service));
    return *this;
  }
  // A calendar_dates row of `service` (an added date unless told otherwise).
  TypedFeed& calendar_date(const std::string& service, std::uint32_t date = 20260101, std::uint32_t type = 1) {
    add_calendar_date(feed, service, date, type);
    return *this;
  }
  // The dates on which the service runs in the service calendar (an empty list keeps an empty entry).
  TypedFeed& runs(const std::string& service, std::initializer_list<std::uint32_t> dates) {
    auto& set = calendar[service];
    for (std::uint32_t d : dates) set.insert(d);
    return *this;
  }
  TypedFeed& fare_attribute(std::string id) {
    k2::FareAttributeRecord f;
    f.fare_id = std::move(id);
    feed.fare_attributes.push_back(f);
    return *this;
  }
  TypedFeed& fare_rule(std::string id) {
    k2::FareRuleRecord f;
    f.fare_id = kept_text(id);
    feed.fare_rules.push_back(f);
    return *this;
  }
  TypedFeed& shape_point(const std::string& shape) {
    add_shape_point(feed, shape, {});
    return *this;
  }
};

}  // namespace quellard::testing
