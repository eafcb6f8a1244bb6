// JPN_002, JPN_003, JPN_011, JPN_032: office and agency references, missing agency ids, corporate numbers; the
// blank and repeated ids of the side files.
#include <algorithm>

#include <fmt/format.h>
#include "core/entity_place.hpp"

#include "core/text.hpp"
#include "k4_cross_ref/gtfs_jp/gtfs_jp.hpp"
#include "i18n/turkish_values.hpp"

namespace quellard::k4::gtfs_jp {

namespace {

// An absent cell and one holding only white space count alike, so callers can dereference an id
// once this has returned false.
bool blank(const k2::OptString& id) { return !id || trim_white_space(*id).empty(); }

// 13 ASCII digits, optionally "_" and a non-empty branch id of any characters.
bool is_corporate_number_form(std::string_view id) {
  // Only the first underscore splits the id, so a branch id may hold more of them:
  // "1234567890123_a_b" has the body "1234567890123" and passes. Without an underscore, find gives
  // npos and substr takes the whole text as the body.
  const std::size_t underscore = id.find('_');
  const std::string_view body = id.substr(0, underscore);
  if (body.size() != 13 || !std::all_of(body.begin(), body.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  // An underscore must have something after it. "1234567890123_" has its underscore at 13 and a
  // size of 14, so 14 < 14 fails and the id is refused.
  return underscore == std::string_view::npos || underscore + 1 < id.size();
}

}  // namespace

// Reports a blank or repeated id and returns the trimmed id. The result is a view into stored_id,
// so the caller's string must outlive it. An empty result means the row is already reported and
// has no id to test further. The caller keeps one first_lines map per file and passes the rows in
// file order, since the map is what links one call to the next.
std::string_view check_side_file_id(JpRun& run, const SideFileIdColumn& column, IdMap<std::uint64_t>& first_lines,
                                    std::string_view stored_id, std::uint64_t line) {
  const std::string_view id = trim_white_space(stored_id);
  if (id.empty()) {
    raise_at(run.family.findings, {.type = column.entity_type, .file = column.file, .line = line},
             {.rule = column.missing_form,
              .field = column.field,
              .observed = [&] { return std::string(); },
              .expected = column.missing_expected});
    return id;
  }
  auto [first, inserted] = first_lines.try_emplace(id, line);
  if (inserted) return id;
  const std::string first_line = std::to_string(first->second);
  raise_at(run.family.findings, {.type = column.entity_type, .id = id, .file = column.file, .line = line},
           {.rule = column.repeated_form,
            .field = column.field,
            .observed = [&] { return std::string(id); },
            .expected = "unique",
            .args = {{"first_line", first_line}}});
  return id;
}

void check_office_references(JpRun& run) {
  // With no office rows there is nothing to compare with, and without this return each trip and
  // route that names an office would be reported.
  if (run.feed.office_jp.empty()) return;
  k3::IdSet office_ids;
  for (const k2::OfficeJpRecord& office : run.feed.office_jp) {
    if (!office.office_id.empty()) office_ids.insert(office.office_id);
  }
  const auto& jp_office_ids = run.feed.trip_lookup.jp_office_ids;
  for (const k2::TripRecord& trip : run.feed.trips) {
    // A trip holds an index into the shared table of office ids, not the text. Index 0 and an
    // index past the end are skipped, which also keeps the access below in range.
    if (trip.jp_office_index == 0 || trip.jp_office_index >= jp_office_ids.size()) continue;
    const std::string& office = jp_office_ids[trip.jp_office_index];
    if (office.empty() || office_ids.contains(office)) continue;
    raise_at(run.family.findings,
             {.type = EntityType::Trip, .id = trip.trip_id, .file = "trips.txt", .line = trip.line},
             {.rule = "JPN_002", .field = "jp_office_id", .observed = office});
  }
  for (const k2::RouteRecord& route : run.feed.routes) {
    // Routes carry the office id themselves, so no table lookup is needed here. An absent or empty
    // reference is allowed and gives no finding.
    if (!route.jp_office_id || route.jp_office_id->empty() || office_ids.contains(*route.jp_office_id)) continue;
    raise_at(run.family.findings,
             {.type = EntityType::Route, .id = route.route_id, .file = "routes.txt", .line = route.line},
             {.rule = "JPN_002.route", .field = "jp_office_id", .observed = route.jp_office_id});
  }
}

// Works in one direction: an agency_jp.txt row must name an agency of agency.txt, while an agency
// without an agency_jp.txt row is not reported here. Rows with an absent or empty id are passed
// over, as check_agency_jp_ids reports them.
void check_agency_jp_references(JpRun& run) {
  if (run.feed.agency_jp.empty()) return;
  k3::IdSet agency_txt_ids;
  for (const k2::AgencyRecord& agency : run.feed.agency) {
    if (agency.agency_id && !agency.agency_id->empty()) agency_txt_ids.insert(*agency.agency_id);
  }
  for (const k2::AgencyJpRecord& row : run.feed.agency_jp) {
    if (!row.agency_id || row.agency_id->empty() || agency_txt_ids.contains(*row.agency_id)) continue;
    raise_at(run.family.findings,
             {.type = EntityType::Agency, .id = row.agency_id, .file = "agency_jp.txt", .line = row.line},
             {.rule = "JPN_003", .field = "agency_id", .observed = row.agency_id});
  }
}

// Gives at most one finding per file, with the number of blank ids as the observed value, instead
// of one per row. Five agencies of which three have no id give a single JPN_011 with "3".
void check_agency_ids_required(JpRun& run) {
  const auto agencies = std::count_if(run.feed.agency.begin(), run.feed.agency.end(),
                                      [](const k2::AgencyRecord& a) { return blank(a.agency_id); });
  if (agencies > 0) {
    raise_at(run.family.findings, {.type = EntityType::Feed, .file = "agency.txt"},
             {.rule = "JPN_011",
              .field = "agency_id",
              .observed = [&] { return std::to_string(agencies); },
              .expected = i18n::turkish::kFilled});
  }
  const auto routes = std::count_if(run.feed.routes.begin(), run.feed.routes.end(),
                                    [](const k2::RouteRecord& r) { return blank(r.agency_id); });
  if (routes > 0) {
    raise_at(run.family.findings, {.type = EntityType::Feed, .file = "routes.txt"},
             {.rule = "JPN_011.routes",
              .field = "agency_id",
              .observed = [&] { return std::to_string(routes); },
              .expected = i18n::turkish::kFilled});
  }
}

void check_corporate_numbers(JpRun& run) {
  for (const k2::AgencyRecord& agency : run.feed.agency) {
    // Blank ids belong to check_agency_ids_required, so one id is not reported under both rules.
    // The form is tested on the id as stored, where a leading space counts: " 1234567890123" has a
    // body of 14 characters and fails.
    if (blank(agency.agency_id) || is_corporate_number_form(*agency.agency_id)) continue;
    raise_at(run.family.findings,
             {.type = EntityType::Agency, .id = agency.agency_id, .file = "agency.txt", .line = agency.line},
             {.rule = "JPN_032",
              .field = "agency_id",
              .observed = agency.agency_id,
              .expected = "13 ASCII digits, optionally followed by '_' and a non-empty branch id"});
  }
}

}  // namespace quellard::k4::gtfs_jp
