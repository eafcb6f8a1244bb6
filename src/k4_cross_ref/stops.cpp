// K4::stops: the station hierarchy, levels, stop_access and pathway-connected platforms of stops.txt.
#include <fmt/format.h>

#include "core/text.hpp"
#include "k4_cross_ref/families.hpp"
#include "i18n/turkish_messages.hpp"

namespace quellard::k4 {

namespace {

// The STP_032 platforms that the aggregation pass attributes alike: with one agency every stop is its own; with
// another number, a stop that no stop time, location group or stop below it ties to an agency is attributed to none.
class AlikeAttributedStops {
 public:
  explicit AlikeAttributedStops(const k2::FeedTables& feed) : feed_(feed) {}

  // The class of the stop, or none when its attribution is not sure to match the others'.
  std::optional<std::string_view> of(std::string_view stop_id) {
    if (feed_.agency.size() == 1) return std::string_view();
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

void check_stops(const k2::FeedTables& feed, const k3::EntityGraph& graph, std::vector<Notice>& notices,
                 std::uint32_t& counter, const IdSet& stops_in_stop_times) {
  constexpr std::string_view kFile = "stops.txt";
  IdSet pathway_stops;
  for (const k2::PathwayRecord& p : feed.pathways) {
    pathway_stops.insert(p.from_stop_id);
    pathway_stops.insert(p.to_stop_id);
  }
  AlikeAttributedStops alike(feed);
  ExampleFolding platforms;
  // Past the cap a platform that no built one can stand for is kept as a record of its stop and line.
  k2::common::RecordFolding platform_records;
  for (const k2::StopRecord& s : feed.stops) {
    if (s.stop_id.empty()) continue;
    const std::string& id = s.stop_id;
    // Each finding asks the cap first, so that its texts are built only when it is listed.
    auto admitted = [&](std::string_view rule, std::string_view field) {
      return k4_admits(notices, rule, kFile, {EntityType::Stop, id, s.line, field});
    };
    auto emit = [&](std::string_view rule, std::string_view field, OptText observed, OptText expected,
                    MessageText message, std::string_view remediation) {
      make_admitted_k4_notice(notices, counter, rule, EntityType::Stop, id, id, kFile, s.line, field,
                              std::move(observed), std::move(expected), std::move(message), remediation);
    };
    const std::string_view parent = s.row.get("parent_station").value_or("");
    const bool parent_blank = trim_white_space(parent).empty();
    const std::optional<std::uint32_t> type = s.location_type;

    // The parent is looked up as written: a padded id is a finding, not a match.
    const k2::StopRecord* parent_stop = nullptr;
    if (!parent.empty()) {
      auto it = graph.stop_ids.find(parent);
      if (it != graph.stop_ids.end()) {
        if (it->second >= feed.stops.size()) throw InvariantError("K4: stop_ids points past stops.txt");
        parent_stop = &feed.stops[it->second];
      }
    }
    if (!parent_blank) {
      if (!parent_stop) {
        if (admitted("STP_009", "parent_station")) {
          emit("STP_009", "parent_station", std::string(parent), std::nullopt,
               i18n::tr_message("STP_009", {{"observed_value", parent}}),
               "Geçerli bir stop_id'yi parent_station olarak kullanın.");
        }
      } else if (parent_stop->location_type != 1u && type != 4u) {
        if (admitted("STP_010", "parent_station")) {
          emit("STP_010", "parent_station",
               parent_stop->location_type ? OptText(std::to_string(*parent_stop->location_type)) : std::nullopt,
               std::string("1"), i18n::tr_message("STP_010", {{"parent", parent}}),
               "parent_station olarak yalnızca location_type=1 olan duraklarla referans verin.");
        }
      }
    }
    if (type) {
      if ((*type == 2 || *type == 3 || *type == 4) && parent_blank) {
        if (admitted("STP_011", "parent_station")) {
          emit("STP_011", "parent_station", std::nullopt, std::string("must be set"),
               i18n::tr_message("STP_011", {{"location_type", std::to_string(*type)}}),
               "Bu durak tipine bir istasyon (location_type=1) parent_station olarak atayın.");
        }
      } else if (*type == 1 && !parent_blank) {
        if (admitted("STP_036", "parent_station")) {
          emit("STP_036", "parent_station", std::string(parent), std::string("must be empty"),
               i18n::tr_message("STP_036", {{"entity_id", id}, {"observed_value", parent}}),
               "İstasyondan parent_station alanını kaldırın; sadece location_type 2/3/4 için parent_station gerekir.");
        }
      }
    }
    if (type && *type != 0 && stops_in_stop_times.contains(id)) {
      if (admitted("STP_012", "location_type")) {
        emit("STP_012", "location_type", std::to_string(*type), std::string("0 or empty"),
             i18n::tr_message("STP_012", {{"entity_id", id}, {"observed_value", std::to_string(*type)}}),
             "stop_times'ta yalnızca location_type=0 (veya boş) olan durakları kullanın.");
      }
    }
    if (type == 4u && parent_stop && parent_stop->location_type && *parent_stop->location_type != 0) {
      if (admitted("STP_021", "parent_station")) {
        emit("STP_021", "parent_station", fmt::format("{} (location_type={})", parent, *parent_stop->location_type),
             std::string("location_type=0"), i18n::tr_message("STP_021", {{"entity_id", id}, {"parent", parent}}),
             "Boarding area'nın parent_station'ını location_type=0 olan bir platform olarak ayarlayın.");
      }
    }
    if (s.level_id && !skips_for_unavailable("K4::stops::level_reference", {"levels.txt"}) &&
        !graph.level_ids.contains(*s.level_id)) {
      if (admitted("STP_015", "level_id")) {
        emit("STP_015", "level_id", *s.level_id, std::nullopt,
             i18n::tr_message("STP_015", {{"entity_id", id}, {"observed_value", *s.level_id}}),
             "Geçerli bir level_id kullanın veya levels.txt'e bu katmanı ekleyin.");
      }
    }
    const std::string_view access = get_trimmed_value(s.row, "stop_access");
    if (!access.empty()) {
      if (access != "0" && access != "1") {
        if (admitted("STP_026", "stop_access")) {
          emit("STP_026", "stop_access", std::string(access), std::string("0 or 1"),
               i18n::tr_message("STP_026", {{"observed_value", access}}), "stop_access için 0 veya 1 kullanın.");
        }
      }
      std::optional<MessageText> message;
      if (type && *type >= 1 && *type <= 4) {
        message = i18n::tr_message("STP_043.location_type", {{"location_type", std::to_string(*type)}});
      } else if (parent.empty()) {
        message = i18n::tr_message("STP_043.no_parent", {});
      }
      if (message) {
        if (admitted("STP_043", "stop_access")) {
          emit("STP_043", "stop_access", std::string(access), std::string("(boş)"), std::move(*message),
               "stop_access alanını yalnız parent_station'ı olan platformlarda (location_type 0/boş) doldurun.");
        }
      }
    }
    if ((!type || *type == 0) && parent.empty() && pathway_stops.contains(id)) {
      auto make = [&](std::vector<Notice>& out, std::uint32_t& number) {
        make_admitted_k4_notice(out, number, "STP_032", EntityType::Stop, id, id, kFile, s.line, "parent_station",
                                std::nullopt, std::nullopt, i18n::tr_message("STP_032.row", {{"entity_id", id}}),
                                "Bu platforma bir istasyon (location_type=1) parent_station olarak atayın.");
      };
      const auto cls = platforms.near_cap() ? alike.of(id) : std::nullopt;
      if (platforms.fold(notices, cls, id, make)) continue;
      if (platform_records.keep(notices, std::nullopt,
                                [&] { return make_k4_record(EntityType::Stop, id, s.line, std::nullopt); })) {
        ++counter;  // the notice it would have been keeps its number
        continue;
      }
      make(notices, counter);
      platforms.built(notices, cls, id);
      platform_records.built(notices);
    }
  }
}

}  // namespace quellard::k4
