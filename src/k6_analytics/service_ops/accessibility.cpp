// How completely trips and physical stops state wheelchair accessibility.
#include "core/entity_place.hpp"
#include "k6_analytics/k6.hpp"
#include "k6_analytics/service_ops/service_ops.hpp"

namespace quellard::k6 {

namespace {

// Counts over one kind of record, where `missing` is a part of `total`.
struct Coverage {
  std::uint64_t total = 0;
  std::uint64_t missing = 0;
  // Needs a total above 0, as 0 / 0 would give NaN; the checks below return before calling it on
  // an empty count.
  std::string percent() const {
    return whole_percent(static_cast<double>(missing) / static_cast<double>(total) * 100.0);
  }
};

// An absent value and an explicit 0 both count as saying nothing; any other number counts as
// stated, even one outside 1 and 2.
bool lacks(const std::optional<std::uint32_t>& value) { return !value || *value == 0; }

Coverage trip_coverage(const k2::FeedTables& feed) {
  Coverage c;
  for (const k2::TripRecord& t : feed.trips) {
    // Rows without an id stay out of both counts, so they do not shift the share.
    if (t.trip_id.empty()) continue;
    ++c.total;
    if (lacks(t.wheelchair_accessible)) ++c.missing;
  }
  return c;
}

// A physical stop's own value counts; its station's does not pass down.
Coverage stop_coverage(const k2::FeedTables& feed) {
  Coverage c;
  for (const k2::StopRecord& s : feed.stops) {
    // An absent location_type is treated like 0; records with any other type are left out of both
    // counts.
    if (s.stop_id.empty() || (s.location_type && *s.location_type != 0)) continue;
    ++c.total;
    if (lacks(s.wheelchair_boarding)) ++c.missing;
  }
  return c;
}

}  // namespace

// Raises at most one finding for the whole file: TRP_029 when no counted trip states a value,
// TRP_028 when only some lack it. With 4 of 10 trips missing, TRP_028 reports "4/10".
void check_trip_wheelchair_coverage(const k2::FeedTables& feed, NoticeSink& findings) {
  const Coverage c = trip_coverage(feed);
  if (c.total == 0 || c.missing == 0) return;
  const std::string total = std::to_string(c.total);
  if (c.missing == c.total) {
    raise_at(findings, {.file = "trips.txt"},
             {.rule = "TRP_029",
              .field = "wheelchair_accessible",
              .observed = total,
              .expected = "1 or 2",
              .args = {{"trips", total}}});
    return;
  }
  const std::string missing = std::to_string(c.missing);
  raise_at(findings, {.file = "trips.txt"},
           {.rule = "TRP_028",
            .field = "wheelchair_accessible",
            .observed = missing + "/" + total,
            .expected = "0",
            .args = {{"trips", total}, {"missing", missing}, {"percent", c.percent()}}});
}

// Splits the cases as the trip check does, over physical stops: 50 of 50 missing gives STP_038
// with "50" observed, 5 of 50 gives STP_037 with "5/50".
void check_stop_wheelchair_coverage(const k2::FeedTables& feed, NoticeSink& findings) {
  const Coverage c = stop_coverage(feed);
  if (c.total == 0 || c.missing == 0) return;
  const std::string total = std::to_string(c.total);
  if (c.missing == c.total) {
    raise_at(findings, {.file = "stops.txt"},
             {.rule = "STP_038",
              .field = "wheelchair_boarding",
              .observed = total,
              .expected = "1 or 2",
              .args = {{"stops", total}}});
    return;
  }
  const std::string missing = std::to_string(c.missing);
  raise_at(findings, {.file = "stops.txt"},
           {.rule = "STP_037",
            .field = "wheelchair_boarding",
            .observed = missing + "/" + total,
            .expected = "0",
            .args = {{"stops", total}, {"missing", missing}, {"percent", c.percent()}}});
}

// Counts the trips anew and can raise TRP_025 beside TRP_028 for the same feed, since the two are
// separate checks.
void check_trip_wheelchair_share(const k2::FeedTables& feed, NoticeSink& findings) {
  const Coverage c = trip_coverage(feed);
  // A feed where every trip lacks the value stops here, so TRP_025 never joins TRP_029.
  if (c.total == 0 || c.missing >= c.total) return;
  // The limit itself passes: 8 of 10 missing raises nothing, 9 of 10 does.
  if (!(static_cast<double>(c.missing) / static_cast<double>(c.total) > 0.8)) return;
  const std::string percent = c.percent();
  raise_at(findings, {.file = "trips.txt"},
           {.rule = "TRP_025",
            .field = "wheelchair_accessible",
            .observed = percent + "%",
            .expected = "≤ 80%",
            .args = {{"percent", percent}}});
}

}  // namespace quellard::k6
