// How completely trips and physical stops state wheelchair accessibility.
#include "k6_analytics/k6.hpp"
#include "k6_analytics/service_ops/service_ops.hpp"
#include "i18n/turkish_messages.hpp"

namespace quellard::k6 {

namespace {

struct Coverage {
  std::uint64_t total = 0;
  std::uint64_t missing = 0;
  std::string percent() const {
    return whole_percent(static_cast<double>(missing) / static_cast<double>(total) * 100.0);
  }
};

bool lacks(const std::optional<std::uint32_t>& value) { return !value || *value == 0; }

Coverage trip_coverage(const k2::FeedTables& feed) {
  Coverage c;
  for (const k2::TripRecord& t : feed.trips) {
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
    if (s.stop_id.empty() || (s.location_type && *s.location_type != 0)) continue;
    ++c.total;
    if (lacks(s.wheelchair_boarding)) ++c.missing;
  }
  return c;
}

}  // namespace

void check_trip_wheelchair_coverage(const k2::FeedTables& feed, NoticeSink& findings) {
  const Coverage c = trip_coverage(feed);
  if (c.total == 0 || c.missing == 0) return;
  const std::string total = std::to_string(c.total);
  if (c.missing == c.total) {
    findings.add({.rule = "TRP_029",
                  .file = "trips.txt",
                  .field = "wheelchair_accessible",
                  .observed = total,
                  .expected = "1 or 2",
                  .message = i18n::tr_message("TRP_029", {{"trips", total}})});
    return;
  }
  const std::string missing = std::to_string(c.missing);
  findings.add(
      {.rule = "TRP_028",
       .file = "trips.txt",
       .field = "wheelchair_accessible",
       .observed = missing + "/" + total,
       .expected = "0",
       .message = i18n::tr_message("TRP_028", {{"trips", total}, {"missing", missing}, {"percent", c.percent()}})});
}

void check_stop_wheelchair_coverage(const k2::FeedTables& feed, NoticeSink& findings) {
  const Coverage c = stop_coverage(feed);
  if (c.total == 0 || c.missing == 0) return;
  const std::string total = std::to_string(c.total);
  if (c.missing == c.total) {
    findings.add({.rule = "STP_038",
                  .file = "stops.txt",
                  .field = "wheelchair_boarding",
                  .observed = total,
                  .expected = "1 or 2",
                  .message = i18n::tr_message("STP_038", {{"stops", total}})});
    return;
  }
  const std::string missing = std::to_string(c.missing);
  findings.add(
      {.rule = "STP_037",
       .file = "stops.txt",
       .field = "wheelchair_boarding",
       .observed = missing + "/" + total,
       .expected = "0",
       .message = i18n::tr_message("STP_037", {{"stops", total}, {"missing", missing}, {"percent", c.percent()}})});
}

void check_trip_wheelchair_share(const k2::FeedTables& feed, NoticeSink& findings) {
  const Coverage c = trip_coverage(feed);
  if (c.total == 0 || c.missing >= c.total) return;
  if (!(static_cast<double>(c.missing) / static_cast<double>(c.total) > 0.8)) return;
  const std::string percent = c.percent();
  findings.add({.rule = "TRP_025",
                .file = "trips.txt",
                .field = "wheelchair_accessible",
                .observed = percent + "%",
                .expected = "≤ 80%",
                .message = i18n::tr_message("TRP_025", {{"percent", percent}})});
}

}  // namespace quellard::k6
