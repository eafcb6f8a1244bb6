// The task "K6::pathway_analytics": whether a station's platforms can be reached from its entrances, whether one
// of them can be reached step-free, and whether a pathway's length and time give a plausible walking speed.
#include <cmath>
#include <deque>

#include <fmt/format.h>

#include "core/json_value.hpp"
#include "core/text.hpp"
#include "core/notice_cap.hpp"
#include "i18n/turkish_values.hpp"
#include "k2_file_validation/common/folded_findings.hpp"
#include "core/stage_timer.hpp"
#include "k6_analytics/k6.hpp"
#include "k6_analytics/service_ops/service_ops.hpp"
#include "k6_analytics/tasks.hpp"
#include "k6_analytics/entity_place.hpp"

namespace quellard::k6 {

namespace {

// Judges pathways in two separate parts: whether platforms can be reached within each station,
// then how fast each pathway would have to be walked. StationGraph gathers the parent and child
// links of the stops and the step-free pathways, and searches the edges that the derived data
// already holds. build has to run before a station is checked, since without children_of each
// station would be passed over in silence. A station is searched from all its entrances together,
// first over every edge and then over step-free edges only.
constexpr double kMaxStepFreeSlope = 0.08;
constexpr double kMinStepFreeWidth = 0.9;
constexpr double kMaxWalkingSpeed = 3.0;  // m/s

// A missing location_type is read as 0, so a plain stop under a station is judged as a platform.
bool is_platform(const k2::StopRecord& s) { return !s.location_type || *s.location_type == 0 || *s.location_type == 4; }

// Stairs and escalators without slope and width count as step-free: only the measures are judged.
bool is_step_free(const k2::PathwayRecord& p) {
  // The sign only tells up from down, so -0.10 fails just as 0.10 does, while 0.08 itself passes.
  // A missing measure never fails a pathway.
  const bool slope_ok = !p.max_slope || std::fabs(*p.max_slope) <= kMaxStepFreeSlope;
  const bool width_ok = !p.min_width || *p.min_width >= kMinStepFreeWidth;
  return slope_ok && width_ok;
}

// Holds pointers to the feed's stops, so the feed must outlive the graph and its stops must not
// move. step_free holds positions in feed.pathways, the same numbering as pathway_index in the
// edges.
struct StationGraph {
  const k2::FeedTables& feed;
  const k5::DerivedData& derived;
  ViewMap<std::string_view> parent_of{};
  ViewMap<std::vector<const k2::StopRecord*>> children_of{};
  boost::unordered_flat_set<std::size_t> step_free{};

  void build() {
    for (const k2::StopRecord& s : feed.stops) {
      // The cell is trimmed, so a padded parent_station such as " S1 " still joins station S1.
      const std::optional<std::string_view> cell = s.row.get("parent_station");
      const std::string_view parent = cell ? trim_white_space(*cell) : std::string_view();
      if (!parent.empty()) parent_of[s.stop_id] = parent;
    }
    if (!parent_of.empty()) {
      // Needs a second pass because parent_of must be complete: for a repeated stop_id the last
      // parent given applies to all its records.
      for (const k2::StopRecord& s : feed.stops) {
        auto parent = parent_of.find(std::string_view(s.stop_id));
        if (parent != parent_of.end()) children_of[parent->second].push_back(&s);
      }
    }
    for (std::size_t i = 0; i < feed.pathways.size(); ++i) {
      if (is_step_free(feed.pathways[i])) step_free.insert(i);
    }
  }

  bool is_node(std::string_view stop_id) const { return derived.pathway_graph.contains(stop_id); }

  // Breadth-first search from all the entrances at once; the result includes the entrances
  // themselves. A stop is marked when it is queued, not when it is taken out, so it enters the
  // queue once at most and loops in the pathways end.
  ViewSet search(const std::vector<const k2::StopRecord*>& entrances, bool step_free_only) const {
    ViewSet visited;
    std::deque<std::string_view> queue;
    for (const k2::StopRecord* e : entrances) {
      if (visited.insert(e->stop_id).second) queue.push_back(e->stop_id);
    }
    while (!queue.empty()) {
      const std::string_view at = queue.front();
      queue.pop_front();
      auto edges = derived.pathway_graph.find(at);
      // Stops without outgoing edges have no entry; they count as visited but lead nowhere.
      if (edges == derived.pathway_graph.end()) continue;
      for (const k5::PathwayEdge& edge : edges->second) {
        if (step_free_only && !step_free.contains(edge.pathway_index)) continue;
        if (visited.insert(edge.to_stop_id).second) queue.push_back(edge.to_stop_id);
      }
    }
    return visited;
  }

  // A platform counts as reached when it or one of its own children (a boarding area) is.
  bool reached(const ViewSet& set, const k2::StopRecord& platform) const {
    if (set.contains(std::string_view(platform.stop_id))) return true;
    // Looks one level down only: the children of a child are not tried.
    auto children = children_of.find(std::string_view(platform.stop_id));
    if (children == children_of.end()) return false;
    for (const k2::StopRecord* child : children->second) {
      if (set.contains(std::string_view(child->stop_id))) return true;
    }
    return false;
  }
};

// Without an entrance the notice points to stops.txt, where entrances are listed; otherwise it
// points to pathways.txt, whose links fail to lead to the platform.
void report_unreachable(const k2::StopRecord& platform, const k2::StopRecord& station, bool no_entrance,
                        NoticeSink& findings) {
  if (no_entrance) {
    raise_at(findings, {.type = EntityType::Stop, .id = platform.stop_id, .file = "stops.txt"},
             {.rule = "PTH_012.no_entrance", .args = {{"station", station.stop_id}}});
  } else {
    raise_at(findings, {.type = EntityType::Stop, .id = platform.stop_id, .file = "pathways.txt"},
             {.rule = "PTH_012.unreachable", .args = {{"station", station.stop_id}}});
  }
}

void check_station(const StationGraph& g, const k2::StopRecord& station, NoticeSink& findings) {
  if (station.stop_id.empty()) return;
  auto children = g.children_of.find(std::string_view(station.stop_id));
  if (children == g.children_of.end()) return;
  const std::vector<const k2::StopRecord*>& kids = children->second;
  // If no child takes part in the pathway graph, the station is not described by pathways, and
  // calling its platforms unreachable would mean nothing.
  if (std::none_of(kids.begin(), kids.end(), [&](const k2::StopRecord* c) { return g.is_node(c->stop_id); })) return;
  std::vector<const k2::StopRecord*> entrances;
  std::vector<const k2::StopRecord*> platforms;
  for (const k2::StopRecord* c : kids) {
    // Children of other types, such as 3, are neither start nor goal, though the search can still
    // pass through them.
    if (c->location_type == 2u) {
      entrances.push_back(c);
    } else if (is_platform(*c)) {
      platforms.push_back(c);
    }
  }
  if (platforms.empty()) return;
  // With nowhere to start from, only platforms that touch a pathway are reported. The step-free
  // check is left out too, so PTH_013 does not follow.
  if (entrances.empty()) {
    for (const k2::StopRecord* p : platforms) {
      if (g.is_node(p->stop_id)) report_unreachable(*p, station, true, findings);
    }
    return;
  }
  const ViewSet reached = g.search(entrances, false);
  // Here a platform without any pathway is reported as well, because the station has entrances and
  // none leads to it.
  for (const k2::StopRecord* p : platforms) {
    if (!g.reached(reached, *p)) report_unreachable(*p, station, false, findings);
  }
  const ViewSet step_free = g.search(entrances, true);
  // One platform reached step-free is enough. A station with no reachable platform at all gets
  // PTH_013 besides its PTH_012 notices, since the step-free search never gets further than the
  // full one.
  if (std::any_of(platforms.begin(), platforms.end(),
                  [&](const k2::StopRecord* p) { return g.reached(step_free, *p); })) {
    return;
  }
  raise_at(findings, {.type = EntityType::Stop, .id = station.stop_id, .file = "pathways.txt"},
           {.rule = "PTH_013",
            .observed = "max_slope > 8% or min_width < 0.9m",
            .expected = i18n::turkish::kAtLeastOneAccessiblePath});
}

void check_walking_speeds(const k2::FeedTables& feed, NoticeSink& findings) {
  const std::string limit = json::format_plain(kMaxWalkingSpeed);
  for (const k2::PathwayRecord& p : feed.pathways) {
    if (p.pathway_id.empty() || !p.length || !p.traversal_time) continue;
    // Keeps the division below defined; written as a negated comparison, the length test also
    // drops a NaN.
    if (!(*p.length > 0) || *p.traversal_time == 0) continue;
    const double speed = *p.length / static_cast<double>(*p.traversal_time);
    // Exactly 3 m/s passes: 30 m in 10 s raises nothing, while 31 m in 10 s gives 3.10 and is
    // raised.
    if (!(speed > kMaxWalkingSpeed)) continue;
    const auto speed_text = [&] { return fmt::format("{:.2f}", speed); };
    const auto length = [&] { return json::format_plain(*p.length); };
    const auto time = [&] { return std::to_string(*p.traversal_time); };
    raise_at(findings, {.type = EntityType::Pathway, .id = p.pathway_id, .file = "pathways.txt", .line = p.line},
             {.rule = "PTH_015",
              .field = "traversal_time|length",
              .observed = [&] { return speed_text() + " m/s (" + length() + "m / " + time() + "s)"; },
              .expected = [&] { return "≤ " + limit + " m/s"; },
              .args = {{"limit", limit}},
              .lazy_args = {{"length_m", length}, {"traversal_s", time}, {"speed", speed_text}}});
  }
}

}  // namespace

void pathway_analytics_body(const k2::FeedTables& feed, const k5::DerivedData& derived, NoticeSink& findings) {
  if (feed.pathways.empty()) return;
  StationGraph graph{.feed = feed, .derived = derived};
  graph.build();
  // Past the cap a record of the platform: the feed's aggregate reads only its stop id, by which it attributes it
  // and which it may show.
  k2::common::LastBuiltFolding unreachable;
  findings.fold("PTH_012", unreachable);
  for (const k2::StopRecord& s : feed.stops) {
    if (s.location_type == 1u) check_station(graph, s, findings);
  }
  // Ends the folding before the walking speeds, and while its local object still exists.
  findings.unfold("PTH_012");
  check_walking_speeds(feed, findings);
}

NoticeList pathway_analytics(const FeedTables& feed, const DerivedData& derived) {
  StageTimer timer("K6::pathway_analytics");
  NoticeList notices;
  NoticeSink findings(kK6Findings, notices);
  pathway_analytics_body(feed, derived, findings);
  timer.end();
  return notices;
}

}  // namespace quellard::k6
