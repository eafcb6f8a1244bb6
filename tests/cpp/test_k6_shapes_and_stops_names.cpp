// Letter case of names and headsigns (DQ_018, DQ_019) and blank trip headsigns (DQ_020).
#include <gtest/gtest.h>

#include "shapes_and_stops_feed.hpp"
#include "turkish_report.hpp"
#include "notice_count.hpp"

using namespace quellard;
using namespace quellard::shapes_and_stops_testing;
namespace shapes_and_stops = quellard::k6::shapes_and_stops;

namespace {

// One table drives both checks, so each text also states what it must not be. Size is judged by
// letters and not by characters: four capitals (ABCD) are too few but five spread over 'A1 B2 C3
// D4 E5' are enough, while lower case needs three, as in 'ab 1c'. One letter that is neither upper
// nor lower case, such as the 東 after ÇARŞI, makes both answers false.
TEST(LetterCase, Tests) {
  struct Case {
    const char* text;
    bool caps;
    bool lower;
  };
  const Case cases[] = {
      {"ANKARA GAR", true, false},
      {"ABCD", false, false},
      {"A1 B2 C3 D4 E5", true, false},
      {"İSTANBUL", true, false},
      {"ÇARŞI", true, false},
      {"Kadıköy", false, false},
      {"çarşı", false, true},
      {"ab", false, false},
      {"ab 1c", false, true},
      {"ııı", false, true},            // dotless small i
      {"\u00aa\u00bab", false, true},  // the ordinal indicators count as lower case
      {"東京駅", false, false},
      {"ÇARŞI東", false, false},
      {"ÇARŞI \u01c5", false, false},  // a titlecase letter
      {"", false, false},
      {"123 - 45", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shapes_and_stops::is_all_caps(c.text), c.caps) << c.text;
    EXPECT_EQ(shapes_and_stops::is_all_lowercase(c.text), c.lower) << c.text;
  }
}

// Each test builds its own copy, and the expected lists below depend on the order and number of
// the records added here. A new name in one letter case changes the counts of several tests,
// including the 6 and 3 of the deferred run.
ShapesAndStopsFeed named_feed() {
  ShapesAndStopsFeed f;
  f.stop(StopSpec{"S1", 41.0, 29.0, "ANKARA GAR"}).stop(StopSpec{"S2", 41.0, 29.0, "çarşı"});
  // Both names are all capitals. The stop without an id is left out of the findings, while the
  // repeated S1 record is reported a second time.
  f.stop(StopSpec{"", 41.0, 29.0, "BOŞ KİMLİK"}).stop(StopSpec{"S1", 41.0, 29.0, "ANKARA GAR"});
  f.route("R1", "M1");
  // routes.back() is the route just added, so these fields must be set before the next route()
  // call.
  f.feed.routes.back().route_long_name = "METRO HATTI";
  f.feed.routes.back().route_desc = "yeraltı hattı";
  f.route("R2");
  f.feed.routes.back().route_desc = "EKSPRES SEFER";
  f.trip(TripSpec{"T1", "R1", "WD", "", {}, "", "GARAJ YOLU"});
  // Three spaces count as a blank headsign, which makes T2 the one blank trip in the DQ_020 test.
  f.trip(TripSpec{"T2", "R1", "WD", "", {}, "", "   "});
  f.trip(TripSpec{"", "R1", "WD", "", {}, "", "KİMLİKSİZ"});
  f.rows("T1", {{"S1", kAbsent, kNoValue, {}, "GARAJ"}, {"S2", kAbsent, kNoValue, {}, "GARAJ"}});
  f.rows("T2", {{"S1", kAbsent, kNoValue, {}, "GARAJ"}, {"S2", kAbsent, kNoValue, {}, "merkez"}});
  return f;
}

// Findings come table by table: stops, routes, trips, then stop_times. GARAJ fills three rows but
// gives one finding, because a stop headsign is reported once per distinct text; it has no entity
// id and so prints as '-'.
TEST(NameCase, AllCapitals) {
  ShapesAndStopsFeed f = named_feed();
  const auto found = f.run({"DQ_018"});
  std::vector<std::string> what;
  for (const Notice& n : found) what.push_back(n.entity_id.value_or("-") + "/" + *n.field + "/" + *n.observed_value);
  EXPECT_EQ(what, (std::vector<std::string>{"S1/stop_name/ANKARA GAR", "S1/stop_name/ANKARA GAR",
                                            "R1/route_long_name/METRO HATTI", "R2/route_desc/EKSPRES SEFER",
                                            "T1/trip_headsign/GARAJ YOLU", "-/stop_headsign/GARAJ"}));
  ASSERT_NOTICES_UP_TO(found, 5);
  EXPECT_EQ(found[0].message, "'S1' durağının adı tamamen büyük harf: 'ANKARA GAR'.");
  EXPECT_EQ(turkish_remedy(found[0]), "Durak adını düzgün harf kuralıyla yazın (ör. 'Merkez İstasyon').");
  EXPECT_EQ(turkish_remedy(found[2]), "Hat adını düzgün harf kuralıyla yazın.");
  EXPECT_EQ(turkish_remedy(found[3]), "Hat açıklamasını düzgün harf kuralıyla yazın.");
  EXPECT_EQ(turkish_remedy(found[4]), "Yön adını düzgün harf kuralıyla yazın.");
  EXPECT_EQ(turkish_remedy(found[5]), "Yön adını düzgün harf kuralıyla yazın.");
  EXPECT_EQ(found[2].message, "'M1' hattının uzun adı tamamen büyük harf: 'METRO HATTI'.");
  EXPECT_EQ(found[3].message, "'R2' hattının açıklaması tamamen büyük harf: 'EKSPRES SEFER'.");
  EXPECT_EQ(found[4].message, "'T1' seferinin yön adı tamamen büyük harf: 'GARAJ YOLU'.");
  const Notice& row = found[5];
  EXPECT_EQ(row.entity_type, EntityType::Row);
  EXPECT_FALSE(row.scope_key);
  EXPECT_EQ(row.file, "stop_times.txt");
  // Either trip's first GARAJ row is accepted as the place of the single finding.
  EXPECT_TRUE(row.line == 2u || row.line == 4u);
  EXPECT_EQ(row.message, "stop_headsign değeri tamamen büyük harf: 'GARAJ'.");
}

TEST(NameCase, AllLowerCase) {
  ShapesAndStopsFeed f = named_feed();
  const auto found = f.run({"DQ_019"});
  std::vector<std::string> what;
  for (const Notice& n : found) what.push_back(n.entity_id.value_or("-") + "/" + *n.field + "/" + *n.observed_value);
  EXPECT_EQ(what,
            (std::vector<std::string>{"S2/stop_name/çarşı", "R1/route_desc/yeraltı hattı", "-/stop_headsign/merkez"}));
  EXPECT_EQ(turkish_remedy(found[0]), "Durak adını başlık harfiyle yazın (ör. 'Merkez İstasyon').");
  EXPECT_EQ(turkish_remedy(found[1]), "Hat açıklamasını başlık harfiyle yazın.");
  ASSERT_NOTICES_UP_TO(found, 3);
  // The description message names the route by its id although R1 has the short name M1, which the
  // long-name message uses instead.
  EXPECT_EQ(found[1].message, "'R1' hattının açıklaması tamamen küçük harf: 'yeraltı hattı'.");
  EXPECT_EQ(found[2].line, 5u);
}

// Findings are made in stretches side by side: across stretches they keep table order and the task's numbering,
// and past the cap of a file they fall back to one walk that keeps the first ones.
TEST(NameCase, ManyTripsKeepTheirOrderAcrossStretchesAndTheCap) {
  for (const std::size_t trips : {std::size_t{9001}, std::size_t{kNoticeCap + 3}}) {
    SCOPED_TRACE(trips);
    ShapesAndStopsFeed f;
    f.stop(StopSpec{"S1", 41.0, 29.0, "ANKARA GAR"});
    for (std::size_t i = 0; i < trips; ++i) {
      f.trip(TripSpec{"T" + std::to_string(i), "R1", "WD", "", {}, "", i % 7 == 3 ? "Garaj" : "GARAJ YOLU"});
    }
    const auto found = f.run({"DQ_018"});
    // Trips 3, 10, 17 and so on have a mixed-case headsign, which makes (trips + 3) / 7 of them.
    // For 9001 trips that is 1286, leaving 7715 findings; the stop's own finding is added outside
    // the cap.
    const std::size_t expected = std::min<std::size_t>(trips - (trips + 3) / 7, kNoticeCap);
    ASSERT_EQ(found.size(), 1 + expected);
    EXPECT_EQ(found[0].entity_id, "S1");
    std::size_t trip = 0;
    const std::size_t first_number = std::stoul(found[0].id.substr(found[0].id.find('#') + 1));
    // trip walks the table while k walks the findings, stepping over the mixed-case trips: k = 3
    // is T2 and k = 4 is T4. The ids must rise by one from the number read off the first finding.
    for (std::size_t k = 1; k < found.size(); ++k, ++trip) {
      if (trip % 7 == 3) ++trip;
      ASSERT_EQ(found[k].entity_id, "T" + std::to_string(trip)) << k;
      ASSERT_EQ(found[k].id, "k6/DQ_018#" + std::to_string(first_number + k)) << k;
    }
  }
}

// Left for the end of K6, the letter-case lists come out as the task itself would have made them.
TEST(NameCase, LeftForLaterTheSameFindings) {
  ShapesAndStopsFeed f = named_feed();
  setenv("GTFS_QUIET", "1", 0);
  // The other tests go through run(); this one calls the analysis directly, so it prepares the
  // index itself first.
  f.index_feed();
  std::vector<std::vector<Notice>> now = k6::shape_and_stop_analytics(f.feed, f.derived, f.config, f.index, f.shapes,
                                                                      f.rail.rail_shape_ids);
  // Passing this object makes the analysis leave the two letter-case lists empty and note their
  // positions. letter_case_findings then fills those same positions, so the order of the lists
  // does not change.
  shapes_and_stops::LetterCaseLater later;
  std::vector<std::vector<Notice>> left = k6::shape_and_stop_analytics(f.feed, f.derived, f.config, f.index, f.shapes,
                                                                       f.rail.rail_shape_ids, &later);
  ASSERT_EQ(left.size(), now.size());
  EXPECT_TRUE(left.at(later.caps_list).empty());
  EXPECT_TRUE(left.at(later.lowercase_list).empty());
  shapes_and_stops::letter_case_findings(f.feed, later, left);
  auto text = [](const std::vector<std::vector<Notice>>& lists) {
    std::vector<std::string> out;
    for (const auto& list : lists) {
      for (const Notice& n : list) out.push_back(n.rule_id + "|" + n.entity_id.value_or("-") + "|" + n.message);
    }
    return out;
  };
  EXPECT_EQ(text(left), text(now));
  // These are the counts of the two tests above; they keep the comparison from passing on two
  // empty results.
  EXPECT_EQ(now.at(later.caps_list).size(), 6u);
  EXPECT_EQ(now.at(later.lowercase_list).size(), 3u);
}

// T1 and T2 are counted and the trip without an id is not, hence 1/2. A missing headsign counts as
// blank just like one of spaces, and a feed with no blank gives no notice.
TEST(BlankTripHeadsigns, CountedOverTripsWithAnId) {
  ShapesAndStopsFeed f = named_feed();
  const auto found = f.run({"DQ_020"});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].observed_value, "1/2");
  EXPECT_EQ(found[0].message,
            "trips.txt'te önerilen trip_headsign alanı 1/2 satırda boş — yolcu bilgi sistemleri için doldurulması "
            "önerilir.");
  ShapesAndStopsFeed g;
  for (int i = 0; i < 10; ++i) {
    g.trip(TripSpec{
        "T" + std::to_string(i), "R1", "WD", "", {}, "", i < 3 ? std::nullopt : std::optional<std::string>("Merkez")});
  }
  EXPECT_EQ(g.run({"DQ_020"}).at(0).observed_value, "3/10");
  ShapesAndStopsFeed h;
  h.trip(TripSpec{"T1", "R1", "WD", "", {}, "", "Merkez"});
  EXPECT_TRUE(h.run({"DQ_020"}).empty());
}

}  // namespace
