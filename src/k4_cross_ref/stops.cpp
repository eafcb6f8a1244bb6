// K4::stops: the station hierarchy, levels, stop_access and pathway-connected platforms of stops.txt.
#include <fmt/format.h>

#include "core/entity_place.hpp"
#include "core/text.hpp"
#include "i18n/turkish_values.hpp"
#include "k4_cross_ref/families.hpp"

namespace quellard::k4 {

namespace {

// The STP_032 platforms that the aggregation pass attributes alike: with one agency every stop is its own; with
// another number, a stop that no stop time, location group or stop below it ties to an agency is attributed to none.
class AlikeAttributedStops {
 public:
  // Keeps a reference only, so the feed must outlive this object.
  explicit AlikeAttributedStops(const k2::FeedTables& feed) : feed_(feed) {}

  // The class of the stop, or none when its attribution is not sure to match the others'.
  std::optional<std::string_view> of(std::string_view stop_id) {
    // The empty view is the one shared class, not a missing answer; nullopt is what says the stop
    // cannot stand with the others.
    if (feed_.agency.size() == 1) return std::string_view();
    // Gathered at the first question and kept, so a feed with one agency, or one that never asks,
    // does not pay for the walk.
    if (!tied_) tied_ = tied_stops();
    if (tied_->contains(stop_id)) return std::nullopt;
    return std::string_view();
  }

 private:
  IdSet tied_stops() const {
    IdSet tied;
    for (const k2::CompactString& id : feed_.stop_times.stop_intern) tied.insert(id);
    for (const k2::LocationGroupStopRecord& member : feed_.location_group_stops) tied.insert(member.stop_id);
    for (const k2::StopRecord& s : feed_.stops) {
      if (auto parent = s.row.get("parent_station")) tied.insert(*parent);
    }
    return tied;
  }

  const k2::FeedTables& feed_;
  std::optional<IdSet> tied_;
};

}  // namespace

// Judges each stop in file order against its parent, its level and its own fields. The checks are
// mostly independent, so one stop can raise several findings.
void check_stops(const k2::FeedTables& feed, const k3::EntityGraph& graph, FamilyNotices& family,
                 const BorrowedIds& stops_in_stop_times) {
  constexpr std::string_view kFile = "stops.txt";
  IdSet pathway_stops;
  for (const k2::PathwayRecord& p : feed.pathways) {
    // Both ends go in, so the direction of a pathway does not matter.
    pathway_stops.insert(p.from_stop_id);
    pathway_stops.insert(p.to_stop_id);
  }
  // `platforms` calls back into `alike` through a reference, so both must live until the unfold at
  // the end.
  AlikeAttributedStops alike(feed);
  // Past the cap a platform that no built one can stand for is kept as a record of its stop and line.
  ExampleFolding platforms([&](const Finding& f) { return alike.of(f.entity_id.view()); },
                           [](const Finding& f) { return std::string(f.entity_id.view()); },
                           ExampleFolding::Records::OnLastBuilt);
  family.findings.fold("STP_032", platforms);
  for (const k2::StopRecord& s : feed.stops) {
    if (s.stop_id.empty()) continue;
    const std::string& id = s.stop_id;
    const EntityPlace at{.type = EntityType::Stop, .id = id, .file = kFile, .line = s.line};
    const std::string_view parent = s.row.get("parent_station").value_or("");
    // Differs from parent.empty() for a field of spaces only: " " is blank, so a type 2 stop gets
    // STP_011 and not STP_009, yet it is not empty for the stop_access and pathway checks below.
    const bool parent_blank = trim_white_space(parent).empty();
    const std::optional<std::uint32_t> type = s.location_type;

    // The parent is looked up as written: a padded id is a finding, not a match.
    const k2::StopRecord* parent_stop = nullptr;
    if (!parent.empty()) {
      auto it = graph.stop_ids.find(parent);
      if (it != graph.stop_ids.end()) {
        // Checked before indexing, since a position beyond the table would read outside the
        // vector.
        if (it->second >= feed.stops.size()) throw InvariantError("K4: stop_ids points past stops.txt");
        parent_stop = &feed.stops[it->second];
      }
    }
    if (!parent_blank) {
      if (!parent_stop) {
        // A parent without a location_type also differs from 1, and is then reported with no
        // observed value. Type 4 stops are exempt because their parent must be a platform, which
        // STP_021 judges.
        raise_at(family.findings, at, {.rule = "STP_009", .field = "parent_station", .observed = parent});
      } else if (parent_stop->location_type != 1u && type != 4u) {
        raise_at(family.findings, at,
                 {.rule = "STP_010",
                  .field = "parent_station",
                  .observed =
                      [&] {
                        return parent_stop->location_type ? OptText(std::to_string(*parent_stop->location_type))
                                                          : std::nullopt;
                      },
                  .expected = "1",
                  .args = {{"parent", parent}}});
      }
    }
    if (type) {
      // The two rules mirror each other: types 2, 3 and 4 need a parent, type 1 must not have one.
      if ((*type == 2 || *type == 3 || *type == 4) && parent_blank) {
        raise_at(family.findings, at,
                 {.rule = "STP_011",
                  .field = "parent_station",
                  .expected = "must be set",
                  .args = {{"location_type", std::to_string(*type)}}});
      } else if (*type == 1 && !parent_blank) {
        raise_at(family.findings, at,
                 {.rule = "STP_036", .field = "parent_station", .observed = parent, .expected = "must be empty"});
      }
    }
    // An absent type counts as 0 here, so only an explicit other value is reported.
    if (type && *type != 0 && stops_in_stop_times.contains(id)) {
      raise_at(family.findings, at,
               {.rule = "STP_012",
                .field = "location_type",
                .observed = [&] { return std::to_string(*type); },
                .expected = "0 or empty"});
    }
    // A parent with no location_type passes as a platform. A type 4 stop under station S1 is
    // reported as "S1 (location_type=1)".
    if (type == 4u && parent_stop && parent_stop->location_type && *parent_stop->location_type != 0) {
      raise_at(family.findings, at,
               {.rule = "STP_021",
                .field = "parent_station",
                .observed = [&] { return fmt::format("{} (location_type={})", parent, *parent_stop->location_type); },
                .expected = "location_type=0",
                .args = {{"parent", parent}}});
    }
    // The availability question is asked only for stops that give a level, and a yes skips just
    // this check for the stop.
    if (s.level_id && !family.skips_for_unavailable("K4::stops::level_reference", {"levels.txt:level_id"}) &&
        !graph.level_ids.contains(*s.level_id)) {
      raise_at(family.findings, at, {.rule = "STP_015", .field = "level_id", .observed = *s.level_id});
    }
    const std::string_view access = get_trimmed_value(s.row, "stop_access");
    if (!access.empty()) {
      // The value is already trimmed, so " 1 " passes. A bad value does not end the checks: "5" on
      // a type 2 stop raises both STP_026 and STP_043.location_type.
      if (access != "0" && access != "1") {
        raise_at(family.findings, at,
                 {.rule = "STP_026", .field = "stop_access", .observed = access, .expected = "0 or 1"});
      }
      // The type is tested first, so a typed stop that also lacks a parent gets one STP_043
      // finding, not two.
      if (type && *type >= 1 && *type <= 4) {
        raise_at(family.findings, at,
                 {.rule = "STP_043.location_type",
                  .field = "stop_access",
                  .observed = access,
                  .expected = i18n::turkish::kEmpty,
                  .args = {{"location_type", std::to_string(*type)}}});
      } else if (parent.empty()) {
        raise_at(family.findings, at,
                 {.rule = "STP_043.no_parent",
                  .field = "stop_access",
                  .observed = access,
                  .expected = i18n::turkish::kEmpty});
      }
    }
    // Only a platform, typed 0 or untyped, can raise this.
    if ((!type || *type == 0) && parent.empty() && pathway_stops.contains(id)) {
      raise_at(family.findings, at, {.rule = "STP_032.row", .field = "parent_station"});
    }
  }
  // Ends the folding begun above while `platforms` and `alike` still exist.
  family.findings.unfold("STP_032");
}

}  // namespace quellard::k4
