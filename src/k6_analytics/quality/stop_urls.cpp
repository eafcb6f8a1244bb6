// STP_034, STP_035: stop URLs that are an agency's or a route's URL, reported once per shared URL.
#include <algorithm>
#include <map>
#include <set>

#include "k6_analytics/k6.hpp"
#include "k6_analytics/quality/route_trip_checks.hpp"
#include "k6_analytics/quality/url_normalize.hpp"
#include "k6_analytics/entity_place.hpp"

namespace quellard::k6::route_trip_checks {

namespace {

// Normalised URL to the positions of the stops (in stops.txt) that use it.
using UrlGroups = std::map<NormalizedUrl, std::vector<std::size_t>>;

// Raises one notice for each URL, placed on the stop with the smallest stop_id in its group. The
// positions are sorted in place, so the caller's groups are changed. Groups come from an ordered
// map, so notices follow the order of the normalised URLs.
void check_shared_stop_urls(const FeedTables& feed, std::string_view rule, UrlGroups& groups, NoticeSink& findings) {
  for (auto& [url, positions] : groups) {
    std::stable_sort(positions.begin(), positions.end(),
                     [&](std::size_t a, std::size_t b) { return feed.stops[a].stop_id < feed.stops[b].stop_id; });
    const k2::StopRecord& rep = feed.stops[positions.front()];
    const std::size_t n = positions.size();
    std::string shown;
    // At most five ids are listed. With seven stops the notice shows five and gives an additional
    // count of 2.
    for (std::size_t i = 0; i < std::min<std::size_t>(n, 5); ++i) {
      if (i > 0) shown += ',';
      shown += feed.stops[positions[i]].stop_id;
    }
    // Only stops with a URL are put in a group, so the optional holds a value here.
    const std::string& stop_url = *rep.stop_url;
    Notice* notice = raise_at(
        findings, at_stop(rep),
        {.rule = rule, .field = "stop_url", .observed = stop_url, .args = {{"stop_count", std::to_string(n)}}});
    if (notice) {
      notice->set_detail("normalized_url", display_normalized_url(url));
      notice->set_detail("stop_count", std::to_string(n));
      notice->set_detail("representative_stop_ids", std::move(shown));
      if (n > 5) notice->set_detail("additional_stop_count", std::to_string(n - 5));
    }
  }
}

}  // namespace

void shared_stop_urls(Context& ctx) {
  std::set<NormalizedUrl> agency_urls;
  for (const k2::AgencyRecord& agency : ctx.feed.agency) {
    if (auto url = normalize_http_url(agency.agency_url)) agency_urls.insert(std::move(*url));
  }
  std::set<NormalizedUrl> route_urls;
  for (const k2::RouteRecord& route : ctx.feed.routes) {
    if (!route.route_url) continue;
    if (auto url = normalize_http_url(*route.route_url)) route_urls.insert(std::move(*url));
  }
  UrlGroups agency_groups, route_groups;
  // Without an agency or route URL nothing can match, so the walk over the stops is saved.
  if (!agency_urls.empty() || !route_urls.empty()) {
    for (std::size_t i = 0; i < ctx.feed.stops.size(); ++i) {
      const k2::StopRecord& stop = ctx.feed.stops[i];
      if (!stop.stop_url || stop.stop_url->empty()) continue;
      std::optional<NormalizedUrl> url = normalize_http_url(*stop.stop_url);
      if (!url) continue;
      // The two tests are independent: a stop whose URL belongs to both an agency and a route
      // joins both groups and counts under both rules.
      if (agency_urls.contains(*url)) agency_groups[*url].push_back(i);
      if (route_urls.contains(*url)) route_groups[*url].push_back(i);
    }
  }
  check_shared_stop_urls(ctx.feed, "STP_034", agency_groups, ctx.findings);
  check_shared_stop_urls(ctx.feed, "STP_035", route_groups, ctx.findings);
}

}  // namespace quellard::k6::route_trip_checks
