// The stop geography task: proximity of stops and the plausibility of their coordinates.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include <fmt/format.h>

#include "core/text.hpp"
#include "k6_analytics/geometry.hpp"
#include "k6_analytics/tasks.hpp"
#include "k6_geo_feed.hpp"

using namespace quellard;
using namespace quellard::testing::geo;

namespace {

// Feeds built in memory go through k6::geo_stops with empty derived data, and the notices that
// come back are compared with hand-written lists or with a slower second computation. Two helpers
// turn notices into short strings, so one comparison checks rule, stop, value and order together.
// The proximity tests keep just the STP rules, since stops on whole degrees raise GEO notices as
// well. The other tests cover the distance from the feed's median, the extent of the whole feed
// and the checks on single stops; the last one fixes the order in which the rules report.
std::vector<Notice> geo(const GeoFeed& f, const ValidationConfig& config = {}) {
  const k5::DerivedData derived;
  return k6::geo_stops(f.feed, derived, config);
}

// A missing entity or value prints as a dash, so an empty id stays distinct from no id at all: it
// leaves two spaces in a row, as the "empty id" case expects.
std::vector<std::string> summary(const std::vector<Notice>& notices) {
  std::vector<std::string> out;
  for (const Notice& n : notices)
    out.push_back(n.rule_id + " " + n.entity_id.value_or("-") + " " + n.observed_value.value_or("-"));
  return out;
}

// The notices stay in the order geo_stops returned them, so the expected lists fix the order of
// the pairs too.
std::vector<std::string> proximity(const GeoFeed& f, const ValidationConfig& config = {}) {
  std::vector<Notice> pairs;
  for (const Notice& n : geo(f, config)) {
    if (n.rule_id == "STP_016" || n.rule_id == "STP_017") pairs.push_back(n);
  }
  return summary(pairs);
}

// A finding belongs to one stop of the pair: the one at the lower latitude or, at equal latitudes,
// the earlier row. The "3.2 m" case adds B first and still expects the finding on A, with B named
// in the observed value.
TEST(K6GeoStops, Proximity) {
  using Raw = std::vector<std::pair<std::string, std::string>>;
  // One metre as degrees of latitude. Offsets run along a meridian because a degree of longitude
  // shrinks towards the poles and would need a cosine.
  const double metre = 0.001 / kKmPerMeridianDegree;
  struct Case {
    std::string name;
    std::function<void(GeoFeed&)> build;
    std::vector<std::string> expected;
  };
  // The 5 m limit is approached from both sides: 3.2 m is reported, 5.001 m is not. The location
  // type decides whether two stops at one place count: two of type 1 do, types 1 and 0 together do
  // not, nor do two of type 2. In "one stop" B has no latitude, so A has no partner.
  const std::vector<Case> cases = {
      {"identical",
       [](GeoFeed& f) { f.stop("A", 41.0123, 28.9784).stop("B", 41.0123, 28.9784); },
       {"STP_016 A (41.0123, 28.9784) == 'B'"}},
      {"whole degrees",
       [](GeoFeed& f) { f.stop("A", 41.0, 29.0).stop("B", 41.0, 29.0); },
       {"STP_016 A (41, 29) == 'B'"}},
      {"3.2 m",
       [&](GeoFeed& f) { f.stop("B", 41 + 3.2 * metre, 29.0).stop("A", 41.0, 29.0); },
       {"STP_017 A 3.2m → 'B'"}},
      {"5 m", [&](GeoFeed& f) { f.stop("A", 41.0, 29.0).stop("B", 41 + 5.001 * metre, 29.0); }, {}},
      {"one stop", [](GeoFeed& f) { f.stop("A", 41.0, 29.0).stop("B", std::nullopt, 29.0); }, {}},
      {"station and platform", [](GeoFeed& f) { f.stop("ST", 41.0, 29.0, {}, 1u).stop("P", 41.0, 29.0, {}, 0u); }, {}},
      {"two stations",
       [](GeoFeed& f) { f.stop("S1", 41.0, 29.0, {}, 1u).stop("S2", 41.0, 29.0, {}, 1u); },
       {"STP_016 S1 (41, 29) == 'S2'"}},
      {"entrances", [](GeoFeed& f) { f.stop("E1", 41.0, 29.0, {}, 2u).stop("E2", 41.0, 29.0, {}, 2u); }, {}},
      {"parent of the other",
       [](GeoFeed& f) {
         // Here the first stop of the pair names the second as its parent, and the link alone
         // keeps the identical coordinates from being reported.
         f.stop("P", 41.0, 29.0, {}, {}, Raw{{"parent_station", "ST"}}).stop("ST", 41.0, 29.0);
       },
       {}},
      {"shared parent after trimming",
       [](GeoFeed& f) {
         // The parents differ as text and match once the spaces are cut; compared untrimmed, the
         // two stops would be reported as STP_016.
         f.stop("P1", 41.0, 29.0, {}, {}, Raw{{"parent_station", " ST"}})
             .stop("P2", 41.0, 29.0, {}, {}, Raw{{"parent_station", "ST "}});
       },
       {}},
      {"raw coordinates",
       [](GeoFeed& f) {
         // B has no parsed coordinates, just the raw fields, one of them padded. Proximity still
         // reads them as 41 and 29 and pairs B with A.
         f.stop("A", 41.0, 29.0)
             .stop("B", std::nullopt, std::nullopt, {}, {}, Raw{{"stop_lat", " 41.0 "}, {"stop_lon", "29"}});
       },
       {"STP_016 A (41, 29) == 'B'"}},
      {"null island first", [&](GeoFeed& f) { f.stop("N", 0.05, 0.05).stop("M", 0.05 + 2 * metre, 0.05); }, {}},
      {"null island second",
       [&](GeoFeed& f) { f.stop("N", -0.1000005 + 2 * metre, 0.05).stop("O", -0.1000005, 0.05); },
       {"STP_017 O 2.0m → 'N'"}},
      // De-duplication keeps one finding of a rule per stop, so only that one is built.
      {"three at one place",
       [](GeoFeed& f) { f.stop("A", 41.0, 29.0).stop("B", 41.0, 29.0).stop("C", 41.0, 29.0); },
       {"STP_016 A (41, 29) == 'B'", "STP_016 B (41, 29) == 'C'"}},
      // Of one id on two rows, the row with the lower line keeps the finding.
      {"one id on two rows",
       [](GeoFeed& f) {
         f.stop("A", 41.00001, 29.0).stop("C", 41.00001, 29.0).stop("A", 41.0, 29.0).stop("B", 41.0, 29.0);
       },
       {"STP_017 A 1.1m → 'A'", "STP_017 B 1.1m → 'A'", "STP_016 A (41.00001, 29) == 'C'"}},
      {"empty id", [](GeoFeed& f) { f.stop("", 41.0, 29.0).stop("B", 41.0, 29.0); }, {"STP_016  (41, 29) == 'B'"}},
  };
  for (const Case& c : cases) {
    // A new feed for each case restarts the line numbers and keeps stops of one case from pairing
    // with those of another.
    GeoFeed f;
    c.build(f);
    EXPECT_EQ(proximity(f), c.expected) << c.name;
  }
}

TEST(K6GeoStops, ProximityTexts) {
  GeoFeed f;
  const double metre = 0.001 / kKmPerMeridianDegree;
  // A lies at B's place and 3.2 m from C, so it carries a finding of each rule. Only A has a name;
  // the messages print the id where the name is missing.
  f.stop("A", 41.0123, 28.9784, "Merkez").stop("B", 41.0123, 28.9784).stop("C", 41.0123 + 3.2 * metre, 28.9784);
  const auto notices = geo(f);
  const Notice same = of_rule(notices, "STP_016").at(0);
  EXPECT_EQ(same.message, "'Merkez' (kod: 'A') ve 'B' (kod: 'B') tam olarak aynı koordinatta (41.01230, 28.97840).");
  EXPECT_EQ(same.field, "stop_lat|stop_lon");
  EXPECT_EQ(same.line, 2u);
  const Notice close = of_rule(notices, "STP_017").at(0);
  EXPECT_EQ(close.expected_value, "> 5m");
  EXPECT_EQ(close.message, "'Merkez' (kod: 'A') ile 'C' (kod: 'C') arası 3.2m — eşik 5m.");
}

// The plain sweep: every stop against the later stops within the latitude window; of each rule the first finding
// of each stop, as de-duplication keeps them (the ids are distinct).
std::vector<std::string> reference_sweep(const GeoFeed& f, double limit_m) {
  // The pointer refers into f.feed.stops, so the entries hold only while that list is neither
  // changed nor destroyed.
  struct Entry {
    double lat, lon;
    const k2::StopRecord* stop;
  };
  std::vector<Entry> entries;
  // Both coordinates are dereferenced unchecked: this sweep takes only feeds in which each stop
  // has parsed coordinates.
  for (const k2::StopRecord& s : f.feed.stops) entries.push_back({*s.stop_lat, *s.stop_lon, &s});
  // The sort must be stable. At equal latitudes the feed order decides which stop of a pair gets
  // the finding, and the comparison with geo_stops is exact.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.lat < b.lat; });
  std::vector<std::string> out;
  std::set<std::string> kept;
  // The insert succeeds once for a rule and stop, so the first partner met in latitude order is
  // the one that stays in the text.
  auto add = [&](std::string rule, const std::string& id, std::string text) {
    if (kept.insert(rule + " " + id).second) out.push_back(std::move(text));
  };
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& a = entries[i];
    // Only the lower stop of a pair is tested. The "null island second" case relies on this: O at
    // -0.1000005 is outside, N two metres north of it is inside, and the pair is still reported.
    if (std::fabs(a.lat) < 0.1 && std::fabs(a.lon) < 0.1) continue;
    for (std::size_t j = i + 1; j < entries.size(); ++j) {
      const Entry& b = entries[j];
      // Ascending latitudes allow the break: later stops are farther still. Dividing by 111 km, a
      // little less than a real degree of latitude, makes the window slightly wider than the
      // limit. For 5 m it is 0.000045 degrees, or about 5.009 m, so no pair below the limit is cut
      // off.
      if (b.lat - a.lat > limit_m / 1000.0 / 111.0) break;
      // Longitude has no window of its own, so neighbours across the date line or around a pole
      // reach the distance check like the others.
      const double d = k6::haversine_km(a.lat, a.lon, b.lat, b.lon);
      // Exactly zero separates "same place" from "too close"; the smallest non-zero distance
      // already falls under STP_017.
      if (d == 0.0) {
        add("STP_016", a.stop->stop_id, "STP_016 " + a.stop->stop_id);
      } else if (d < limit_m / 1000.0) {
        add("STP_017", a.stop->stop_id,
            fmt::format("STP_017 {} {:.1f}m → '{}'", a.stop->stop_id, d * 1000.0, b.stop->stop_id));
      }
    }
  }
  return out;
}

// The ids S0 to S1199 are distinct, as the sweep's rule of one finding per stop requires.
TEST(K6GeoStops, ProximityAgreesWithTheSweep) {
  // Rows of stops on shared parallels, duplicates, the date line, a pole and longitudes beyond 180.
  std::mt19937_64 rng(7);
  // Up to 0.00005 degrees is about 5.6 m of latitude either way. Two stops of one anchor can thus
  // be some 11 m apart along the meridian, and pairs fall on both sides of the 1 m and 5 m limits.
  std::uniform_real_distribution<double> jitter(-0.00005, 0.00005);
  // The range is the index range of the ten anchors below and has to change with that list.
  std::uniform_int_distribution<int> pick(0, 9);
  GeoFeed f;
  // The first anchor appears twice and so draws about twice as many stops. The pole anchors lie
  // 1.1 m from the pole on opposite sides, 2.2 m apart although their longitudes differ by 180
  // degrees. Longitudes 190 and -170 are one meridian.
  const std::vector<std::pair<double, double>> anchors = {{41.0, 29.0},       {41.0, 29.001},    {-33.9, 151.2},
                                                          {0.2, 179.99995},   {0.2, -179.99995}, {89.99999, 10.0},
                                                          {89.99999, -170.0}, {50.0, 190.0},     {50.0, -170.0},
                                                          {41.0, 29.0}};
  for (int i = 0; i < 1200; ++i) {
    const auto [lat, lon] = anchors[pick(rng)];
    // Each third stop keeps the anchor's exact latitude and each seventh its exact longitude. Each
    // 21st keeps both, which gives exact duplicates where an anchor is drawn again.
    const bool same_parallel = i % 3 == 0;
    f.stop(fmt::format("S{}", i), same_parallel ? lat : lat + jitter(rng), i % 7 == 0 ? lon : lon + jitter(rng));
  }
  for (double limit : {1.0, 5.0, 20.0}) {
    ValidationConfig c;
    c.stop_too_close_m = limit;
    std::vector<std::string> fast;
    for (const Notice& n : geo(f, c)) {
      // STP_016 is compared by stop alone, as in the sweep, while STP_017 also compares the
      // printed distance and the partner.
      if (n.rule_id == "STP_016") fast.push_back("STP_016 " + *n.entity_id);
      if (n.rule_id == "STP_017") fast.push_back("STP_017 " + *n.entity_id + " " + *n.observed_value);
    }
    const std::vector<std::string> expected = reference_sweep(f, limit);
    // Guards against a match of two nearly empty lists, which would prove nothing.
    EXPECT_GT(expected.size(), 100u);
    EXPECT_EQ(fast, expected) << limit;
  }
}

TEST(K6GeoStops, FarFromTheMedian) {
  GeoFeed f;
  f.stop("A", 41.0, 29.0).stop("B", 41.01, 29.01).stop("C", 41.02, 29.02).stop("FAR", 48.0, 29.0, "Uzak");
  // Both stops at latitude 60 are some 2100 km off, yet neither is reported: one has no id, the
  // other only raw coordinates. They still shift the median.
  f.stop("", 60.0, 29.0).stop("RAW", std::nullopt, std::nullopt, {}, {}, {{"stop_lat", "60"}, {"stop_lon", "29"}});
  // Far from the median as well, but inside Null Island, so GEO_002 leaves it out.
  f.stop("NULL", 0.0, 0.05);
  const auto found = of_rule(geo(f), "GEO_002");
  // An assertion that ends the test, because found[0] is read next.
  ASSERT_EQ(found.size(), 1u);
  const Notice& n = found[0];
  EXPECT_EQ(n.entity_id, "FAR");
  // Seven coordinates, raw and Null Island ones included: the medians are the fourth latitude and longitude.
  const double d = k6::haversine_km(48.0, 29.0, 41.02, 29.0);
  // FAR lies 6.98 degrees north of the median, about 776 km. The texts give whole kilometres, the
  // details one decimal.
  EXPECT_EQ(n.observed_value, fmt::format("(48.00000,29.00000) — median'dan {:.0f}km", d));
  EXPECT_EQ(n.expected_value, "≤ 200km (feed medianından)");
  EXPECT_EQ(n.message, fmt::format("'Uzak' durağı (kod: 'FAR') feed medianından {:.0f}km uzakta (eşik 200km) — "
                                   "koordinat hatası olabilir.",
                                   d));
  EXPECT_EQ(detail(n, "dist_km"), fmt::format("{:.1f}", d));
  EXPECT_EQ(detail(n, "med_lat"), "41.020000");
  EXPECT_EQ(detail(n, "med_lon"), "29.000000");

  // Two stops only: no median check.
  GeoFeed two;
  // The stops are 19 degrees apart, far beyond 200 km, so only their number can explain the
  // missing finding.
  two.stop("A", 41.0, 29.0).stop("B", 60.0, 29.0);
  EXPECT_TRUE(of_rule(geo(two), "GEO_002").empty());
}

TEST(K6GeoStops, FarFromTheMedianWithAHundredStops) {
  // A cluster within 10 km and one stop 300 km away. Below 100 stops the limit is 200 km; from 100 on it is three
  // times the 99th percentile of the distances, here the far stop's own, so it passes.
  for (int cluster : {98, 99}) {
    // With FAR added the feeds have 99 and 100 stops, one on each side of the switch. In the
    // second the median is about 5 km north of the base and FAR about 295 km from it, so the limit
    // becomes roughly 885 km.
    GeoFeed f;
    for (int i = 0; i < cluster; ++i) f.stop(fmt::format("S{:02}", i), north(i * 0.1), kBaseLon);
    f.stop("FAR", north(300), kBaseLon);
    const auto found = of_rule(geo(f), "GEO_002");
    if (cluster == 98) {
      ASSERT_EQ(found.size(), 1u);
      EXPECT_EQ(found[0].expected_value, "≤ 200km (feed medianından)");
    } else {
      EXPECT_TRUE(found.empty());
    }
  }
}

// GEO_014 marks a feed that is too wide and GEO_018 one that is too small. The second needs at
// least three stops: two at one place give nothing, three do.
TEST(K6GeoStops, Extent) {
  struct Case {
    std::vector<std::pair<double, double>> coords;
    std::vector<std::string> expected;
  };
  // Slightly over 500 km, and far enough from a rounding edge to print as 501.
  const double far = 501.2 / kKmPerMeridianDegree;
  const std::vector<Case> cases = {
      {{{41.0, 29.0}, {41.0 + far, 29.0}}, {"GEO_014"}},
      {{{41.0, 29.0}, {41.0 + 499.0 / kKmPerMeridianDegree, 29.0}}, {}},
      {{{41.0, 29.0}, {41.0, 29.0}, {41.0, 29.0}}, {"GEO_018"}},
      {{{41.0, 29.0}, {41.0, 29.0}}, {}},
      {{{41.0, 29.0}, {41.0, 29.0}, {41.0 + 0.21 / kKmPerMeridianDegree, 29.0}}, {}},
  };
  for (const Case& c : cases) {
    GeoFeed f;
    int i = 0;
    for (const auto& [lat, lon] : c.coords) f.stop(fmt::format("S{}", i++), lat, lon);
    std::vector<std::string> found;
    for (const Notice& n : geo(f)) {
      // Stops at one place or on whole degrees raise other notices too, which are left out here.
      if (n.rule_id == "GEO_014" || n.rule_id == "GEO_018") found.push_back(n.rule_id);
    }
    EXPECT_EQ(found, c.expected) << c.coords.size();
  }
  GeoFeed wide;
  wide.stop("A", 41.0, 29.0).stop("B", 41.0 + far, 29.0);
  const Notice n = of_rule(geo(wide), "GEO_014").at(0);
  EXPECT_EQ(n.observed_value, "501 km");
  EXPECT_EQ(n.message, fmt::format("Feed coğrafi kapsamı geniş: 501km köşegen (bbox: 41.000,29.000 → {:.3f},29.000).",
                                   41.0 + far));
  EXPECT_EQ(n.entity_type, EntityType::Feed);

  GeoFeed tiny;
  // The widest gap is 150.7 m. The observed value rounds it to 151m while the message shows 150m,
  // so the two texts cannot share one format.
  tiny.stop("A", 41.0, 29.0).stop("B", 41.0 + 0.1507 / kKmPerMeridianDegree, 29.0).stop("C", 41.0, 29.0);
  const Notice t = of_rule(geo(tiny), "GEO_018").at(0);
  EXPECT_EQ(t.observed_value, "151m");
  EXPECT_EQ(t.expected_value, "≥200m");
  EXPECT_EQ(t.file, "");
  EXPECT_EQ(t.message, "Feed'deki tüm 3 durak 150m'lik bir alan içinde — test/yer tutucu veri olabilir.");
}

TEST(K6GeoStops, PerStopPlausibility) {
  struct Case {
    std::string name;
    std::optional<double> lat, lon;
    std::string feed_lang;
    std::vector<std::string> expected;
  };
  // The Japan box includes its corner, and the check needs a lower-case "ja": "JA" leaves a point
  // far outside unreported. The bounds at 0.1 and 89 degrees are exclusive. 41.0000000001 still
  // counts as whole, 41.00001 does not. At 0, 0 no GEO_019 is expected although both numbers are
  // whole. The latitude alone is enough for GEO_022.
  const std::vector<Case> cases = {
      {"Japan corner", 20.25, 122.56, "ja", {}},
      {"north of Japan", 45.3300001, 130.0, "ja-JP", {"GEO_015 45.330000,130.000000"}},
      {"upper case lang", 10.5, 100.5, "JA", {}},
      {"no lang", 10.5, 100.5, "", {}},
      {"Null Island in Japan", 0.0, 0.0, "ja", {"GEO_015 0.000000,0.000000", "GEO_016 0.000000,0.000000"}},
      {"Null Island", 0.05, -0.09, "", {"GEO_016 0.050000,-0.090000"}},
      {"edge of Null Island", 0.1, 0.0, "", {}},
      {"pole", 89.5, 10.5, "", {"GEO_022 89.500000"}},
      {"pole without longitude", -89.5, std::nullopt, "", {"GEO_022 -89.500000"}},
      {"89 exactly", -89.0, 10.5, "", {}},
      {"beyond the pole", 95.0, 10.5, "", {"GEO_022 95.000000"}},
      {"whole degrees", 41.0, 29.0, "", {"GEO_019 41,29"}},
      {"nearly whole", 41.0000000001, 29.0, "", {"GEO_019 41,29"}},
      {"not whole", 41.00001, 29.0, "", {}},
  };
  for (const Case& c : cases) {
    GeoFeed f;
    // With a single stop there is no pair, median or small-extent finding, so the notices can be
    // compared unfiltered.
    f.stop("S", c.lat, c.lon, "Durak");
    // An empty language means no feed_info row at all, not a row with an empty field.
    if (!c.feed_lang.empty()) {
      k2::FeedInfoRecord info;
      info.feed_lang = c.feed_lang;
      f.feed.feed_info.push_back(info);
    }
    std::vector<std::string> found;
    for (const Notice& n : geo(f)) found.push_back(n.rule_id + " " + *n.observed_value);
    EXPECT_EQ(found, c.expected) << c.name;
  }
  // Stops without an id or with raw coordinates only get none of these.
  GeoFeed f;
  // STP notices are let through below because proximity does read raw coordinates and empty ids.
  f.stop("", 0.0, 0.0).stop("RAW", std::nullopt, std::nullopt, {}, {}, {{"stop_lat", "0"}, {"stop_lon", "0"}});
  for (const Notice& n : geo(f)) EXPECT_TRUE(n.rule_id.starts_with("STP")) << n.rule_id;
}

TEST(K6GeoStops, PerStopTextsAndTaskOrder) {
  GeoFeed f;
  k2::FeedInfoRecord info;
  info.feed_lang = "ja";
  f.feed.feed_info.push_back(info);
  // With W2 the median is W's place, 41 and 29. J and P are far from it; N is too, but lies in
  // Null Island. J is the one stop inside Japan, so the other four get GEO_015.
  f.stop("J", 35.5, 139.5).stop("W", 41.0, 29.0, "Tam").stop("N", 0.0, 0.0, "Sıfır").stop("P", 89.5, 20.5);
  f.stop("W2", 41.0, 29.0);
  const auto notices = geo(f);
  std::vector<std::string> order;
  for (const Notice& n : notices) order.push_back(n.rule_id + " " + n.entity_id.value_or("-"));
  // Notices come rule by rule, and in feed order within a rule. GEO_019 stands last, after
  // GEO_022, and GEO_014 concerns the whole feed and has no entity.
  EXPECT_EQ(order,
            (std::vector<std::string>{"STP_016 W", "GEO_002 J", "GEO_002 P", "GEO_014 -", "GEO_015 W", "GEO_015 N",
                                      "GEO_015 P", "GEO_015 W2", "GEO_016 N", "GEO_022 P", "GEO_019 W", "GEO_019 W2"}));
  const Notice whole = of_rule(notices, "GEO_019").at(0);
  EXPECT_EQ(whole.message, "'Tam' durağının koordinatları (41,29) tam sayı — düşük hassasiyetli veya yer tutucu veri.");
  const Notice null = of_rule(notices, "GEO_016").at(0);
  EXPECT_EQ(null.message,
            "'Sıfır' durağının koordinatları (0.000000,0.000000) Null Island yakınında — olası "
            "koordinat hatası.");
  const Notice pole = of_rule(notices, "GEO_022").at(0);
  EXPECT_EQ(pole.field, "stop_lat");
  EXPECT_EQ(pole.message, "'P' durağının enlemi (89.500000) kutba aşırı yakın — olası koordinat hatası.");
  const Notice japan = of_rule(notices, "GEO_015").at(0);
  EXPECT_EQ(japan.message,
            "'Tam' durağının koordinatları (41.000000,29.000000) Japonya sınırları dışında (lat: "
            "20.25–45.33, lon: 122.56–153.59).");
}

}  // namespace
