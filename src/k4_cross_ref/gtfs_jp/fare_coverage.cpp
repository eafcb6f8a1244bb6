// JPN_006: fare_attributes.txt without usable fares, or several fare profiles that fare_rules.txt does not map;
// JPN_007: feed_info.txt without rows.
#include <algorithm>
#include <array>
#include <cmath>
#include <set>

#include "core/entity_place.hpp"
#include "core/text.hpp"
#include "k2_file_validation/common/code_tables.hpp"
#include "k4_cross_ref/gtfs_jp/gtfs_jp.hpp"

namespace quellard::k4::gtfs_jp {

namespace {

using FareProfile = std::array<std::string_view, 5>;

FareProfile fare_profile(const k2::FareAttributeRecord& fare) {
  FareProfile p;
  const std::string_view columns[] = {"price", "currency_type", "payment_method", "transfers", "transfer_duration"};
  for (std::size_t i = 0; i < p.size(); ++i) p[i] = fare.row.get(columns[i]).value_or(std::string_view());
  return p;
}

bool usable_fare_attribute(const k2::FareAttributeRecord& fare) {
  if (trim_white_space(fare.fare_id).empty()) return false;
  if (!fare.price || !std::isfinite(*fare.price) || *fare.price < 0) return false;
  if (!k2::common::currency_minor_units(fare.currency_type)) return false;
  if (!fare.payment_method || *fare.payment_method > 1) return false;
  // No transfers value is fine only when the column says nothing (unlimited), not when it is unreadable.
  if (fare.transfers) return *fare.transfers <= 2;
  return get_trimmed_value(fare.row, "transfers").empty();
}

// The variant the details name and the form of the message, which differs by profile.
struct Variant {
  std::string_view name;
  std::string_view form;
  bool review = false;
};

Variant choose_variant(bool file_present, bool unusable, GtfsJpProfile profile) {
  if (!file_present && profile == GtfsJpProfile::V4) return {"missing_review", "JPN_006.v4.missing_review", true};
  if (!unusable) return {"missing_rules", "JPN_006.missing_rules"};
  switch (profile) {
    case GtfsJpProfile::V3: return {"unusable", "JPN_006.v3.unusable"};
    case GtfsJpProfile::V4: return {"unusable", "JPN_006.v4.unusable"};
    default: return {"unusable", "JPN_006.unusable"};
  }
}

}  // namespace

void check_fare_coverage(JpRun& run) {
  const auto& fares = run.feed.fare_attributes;
  bool unusable = fares.empty();
  if (!unusable) {
    std::set<FareProfile> profiles;
    for (const k2::FareAttributeRecord& fare : fares) profiles.insert(fare_profile(fare));
    // The auto profile does not judge the records, only their number of profiles.
    if (run.explicit_profile() && std::none_of(fares.begin(), fares.end(), usable_fare_attribute)) {
      unusable = true;
    } else if (profiles.size() < 2 || !run.feed.fare_rules.empty()) {
      return;
    }
  }

  const auto* present = run.availability.present_files;
  const bool file_present = !present || present->count("fare_attributes.txt") > 0;
  const Variant v = choose_variant(file_present, unusable, run.profile);
  Notice* n = raise_at(run.family.findings,
                       {.type = EntityType::Feed, .file = unusable ? "fare_attributes.txt" : "fare_rules.txt"},
                       {.rule = v.form, .field = unusable ? "fare_attributes" : "fare_rules"});
  if (!n) return;
  n->set_detail("message_variant", std::string(v.name));
  n->set_detail("review_required", v.review ? "true" : "false");
}

void check_feed_info_present(JpRun& run) {
  if (!run.feed.feed_info.empty()) return;
  raise_at(run.family.findings, {.type = EntityType::Feed, .file = "feed_info.txt"},
           {.rule = "JPN_007", .field = "feed_info"});
}

}  // namespace quellard::k4::gtfs_jp
