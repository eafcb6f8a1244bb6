// K4::fares_v2 over a hand-built feed: the ids the fares v2 files name and one default rider category per product.
#include <gtest/gtest.h>

#include "k4_testing.hpp"
#include "notice_count.hpp"

namespace {

using namespace quellard;
using namespace k4_testing;
using k2_testing::briefs;
using quellard::testing::add_calendar_date;
using Strings = std::vector<std::string>;

// Selects the family's notices by id. Their order in a result is the order of emission, so FLG_008
// can precede FLG_001 and TFR_002 comes last.
const std::initializer_list<std::string> kFaresV2Rules{"FPD_004", "FPD_005", "RCT_006", "FLG_008", "FLG_001",
                                                       "FLG_002", "FLG_003", "FLG_004", "FLG_005", "FLG_006",
                                                       "FTR_002", "FTR_003", "FTR_004", "SAR_001", "SAR_002",
                                                       "XFL_022", "XFL_023", "TFR_002"};

// Several rows may share a product id, each with a different category, and together they form the
// product's set of eligible categories. A row without a category opens the product to all the
// defined ones.
k2::FareProductRecord product(std::string id, std::uint64_t line, std::optional<std::string> category = std::nullopt,
                              std::optional<std::string> media = std::nullopt) {
  k2::FareProductRecord p;
  p.fare_product_id = std::move(id);
  p.line = line;
  p.rider_category_id = std::move(category);
  p.fare_media_id = std::move(media);
  return p;
}

k2::RiderCategoryRecord category(std::string id, std::optional<std::uint32_t> is_default = std::nullopt) {
  k2::RiderCategoryRecord c;
  c.rider_category_id = std::move(id);
  c.is_default_fare_category = is_default;
  return c;
}

// Text is quoted so that an empty value ('') can be told from a missing one (-), a difference the
// expected lists rely on.
std::string describe(const Notice& n) {
  // The parameter is an optional view, so an optional string converts to it without a copy. The
  // result is a new string and does not depend on the view.
  auto opt = [](std::optional<std::string_view> v) { return v ? "'" + std::string(*v) + "'" : std::string("-"); };
  return n.rule_id + " " + opt(n.entity_id) + " " + n.field.value_or("-") + "=" + opt(n.observed_value) +
         " line=" + (n.line ? std::to_string(*n.line) : "-");
}

Strings findings(const k2::FeedTables& feed) {
  Strings out;
  for (const Notice& n : of_rules(run_k4(feed).k4.notices, kFaresV2Rules)) out.push_back(describe(n));
  return out;
}

TEST(K4FaresV2, FareProductReferences) {
  k2::FeedTables feed;
  // References to media and categories are matched after trimming: " M1" and " A " resolve and
  // give no finding. The row with an empty product id is still checked, and its finding carries ''
  // as entity. A is the sole category, so no product can have two eligible ones and RCT_006 stays
  // out of the list.
  feed.fare_products = {product("P1", 2, std::nullopt, "M9"), product("P2", 3, "X", " M1"),
                        product("", 4, std::nullopt, "M9"), product("P3", 5, " A ")};
  feed.rider_categories = {category("A")};
  k2::FareMediaRecord m;
  m.fare_media_id = "M1";
  feed.fare_media = {m};
  EXPECT_EQ(findings(feed),
            (Strings{"FPD_004 'P1' fare_media_id='M9' line=2", "FPD_005 'P2' rider_category_id='X' line=3",
                     "FPD_004 '' fare_media_id='M9' line=4"}));
  const auto fpd = of_rules(run_k4(feed).k4.notices, {"FPD_004"});
  ASSERT_NOTICES_UP_TO(fpd, 2);
  EXPECT_EQ(fpd[0].scope_key, "P1");
  EXPECT_EQ(fpd[0].entity_type, EntityType::Row);
  EXPECT_EQ(fpd[0].message, "'M9' odeme araci fare_media.txt te tanimli degil.");
  EXPECT_EQ(fpd[1].scope_key, "");
}

TEST(K4FaresV2, DefaultRiderCategories) {
  struct Case {
    std::string name;
    std::vector<k2::RiderCategoryRecord> categories;
    std::vector<k2::FareProductRecord> products;
    Strings expected;  // rule, observed value, line and message of each RCT_006
  };
  // For each product the defined eligible categories are collected and the defaults among them
  // counted. Two or more categories without a default are a finding, as are two defaults. P1 in
  // the mixed case has A (default) and B, so it passes; P2 has none and P3 has two. Undefined
  // categories such as X do not count as eligible, and a single eligible one needs no default.
  const std::vector<Case> cases{
      {"one product, two categories, no default",
       {category("A"), category("B")},
       {product("P1", 2)},
       {"0 line=2 'P1' ucret urununde 2 uygun yolcu kategorisi var ancak hicbiri varsayilan degil; tam olarak 1 "
        "olmali."}},
      {"one product, one eligible category", {category("A"), category("B")}, {product("P1", 2, "A")}, {}},
      {"only undefined categories", {category("A"), category("B")}, {product("P1", 2, "X"), product("P1", 3, "Y")}, {}},
      {"mixed defaults",
       {category("A", 1u), category("B"), category("C"), category("D", 1u)},
       {product("P1", 2, "A"), product("P1", 3, "B"), product("P2", 4, "B"), product("P2", 5, "C"),
        product("P3", 6, "A"), product("P3", 7, "D")},
       {"0 line=4 'P2' ucret urununde 2 uygun yolcu kategorisi var ancak hicbiri varsayilan degil; tam olarak 1 "
        "olmali.",
        "2 line=6 'P3' ucret urunu 2 varsayilan yolcu kategorisine bagli; en fazla 1 olmali."}},
      {"a default with an empty id still counts as a default",
       {category("A"), category("B"), category("", 1u)},
       {product("P2", 2), product("P1", 3), product("P1", 5)},
       {"0 line=3 'P1' ucret urununde 2 uygun yolcu kategorisi var ancak hicbiri varsayilan degil; tam olarak 1 "
        "olmali.",
        "0 line=2 'P2' ucret urununde 2 uygun yolcu kategorisi var ancak hicbiri varsayilan degil; tam olarak 1 "
        "olmali."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    k2::FeedTables feed;
    feed.rider_categories = c.categories;
    feed.fare_products = c.products;
    Strings got;
    for (const Notice& n : of_rules(run_k4(feed).k4.notices, {"RCT_006"})) {
      EXPECT_EQ(n.entity_type, EntityType::Row);
      EXPECT_EQ(n.expected_value, "1");
      EXPECT_EQ(n.entity_id, n.scope_key);
      EXPECT_EQ(n.file, "fare_products.txt");
      got.push_back(n.observed_value.value() + " line=" + std::to_string(n.line.value()) + " " + n.message);
    }
    EXPECT_EQ(got, c.expected);
  }
}

TEST(K4FaresV2, NoDefaultInTheWholeFeed) {
  k2::FeedTables feed;
  // No category is a default and two products are affected, so one notice for the feed replaces
  // one per product. Categories and products are entered in reverse to show that both lists in the
  // notice are sorted.
  feed.rider_categories = {category("B"), category("A")};
  feed.fare_products = {product("P2", 2), product("P1", 3)};
  auto found = of_rules(run_k4(feed).k4.notices, {"RCT_006"});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].entity_type, EntityType::Feed);
  EXPECT_EQ(found[0].file, "rider_categories.txt");
  EXPECT_EQ(found[0].field, "is_default_fare_category");
  EXPECT_EQ(found[0].observed_value, "2");
  EXPECT_EQ(found[0].line, std::nullopt);
  EXPECT_EQ(found[0].message,
            "Feed'de hicbir rider_category varsayilan degil: 2 ucret urununun her birinde tam olarak 1 varsayilan "
            "kategori olmali. Su kategorilerden BIRINI is_default_fare_category=1 yapmak bulgularin tamamini "
            "kapatir: A, B.");
  // Comparing the whole map also rules out additional keys.
  EXPECT_EQ(*found[0].details,
            (Details{{"affected_products", "2"}, {"example_products", "P1, P2"}, {"resolving_categories", "A, B"}}));

  // Products whose eligible sets share nothing: no single category resolves them.
  feed.rider_categories = {category("A"), category("B"), category("C"), category("D")};
  // P1 accepts A or B and P2 accepts C or D. The intersection is empty, so the message changes and
  // the key is left out altogether rather than set to an empty list.
  feed.fare_products = {product("P1", 2, "A"), product("P1", 3, "B"), product("P2", 4, "C"), product("P2", 5, "D")};
  found = of_rules(run_k4(feed).k4.notices, {"RCT_006"});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].message,
            "Feed'de hicbir rider_category varsayilan degil: 2 ucret urununun her birinde tam olarak 1 varsayilan "
            "kategori olmali. Tek bir kategoriyi varsayilan yapmak yetmez; urunlerin uygunluk kumeleri ortusmuyor.");
  EXPECT_FALSE(found[0].details->contains("resolving_categories"));

  // Seven products: the first five in byte order.
  feed.rider_categories = {category("A"), category("B")};
  feed.fare_products.clear();
  // The ids are P3, P6, P9 up to P21. Byte order compares '1' and '2' before '3', which puts P12
  // first and P3 fifth, so P6 and P9 drop out of the examples while the count stays 7.
  for (int i = 1; i <= 7; ++i) feed.fare_products.push_back(product("P" + std::to_string(i * 3), i + 1));
  found = of_rules(run_k4(feed).k4.notices, {"RCT_006"});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].details->at("example_products"), "P12, P15, P18, P21, P3");
  EXPECT_EQ(found[0].details->at("affected_products"), "7");
}

TEST(K4FaresV2, ReferencesOfTheOtherFiles) {
  k2::FeedTables feed;
  feed.stops = {stop("S1", 2)};
  k2::AreaRecord area;
  area.area_id = "A1";
  feed.areas = {area};
  // The network N1 is known through this route alone, and that is enough for a leg rule to refer
  // to it.
  quellard::testing::add_route(feed, "R1", {.network = "N1"});
  // CD is defined by a calendar date and has no weekly calendar, so a timeframe may use a service
  // known from dates only.
  add_calendar_date(feed, "CD", 20260101);
  k2::TimeframeRecord tf;
  tf.timeframe_group_id = "TF1";
  tf.service_id = "CD";
  tf.line = 2;
  k2::TimeframeRecord tf_bad = tf;
  tf_bad.service_id = "WK";
  tf_bad.line = 3;
  k2::TimeframeRecord tf_empty = tf;
  tf_empty.service_id = "";
  tf_empty.line = 4;
  feed.timeframes = {tf, tf_bad, tf_empty};
  feed.fare_products = {product("P1", 2)};

  auto leg = [](std::uint64_t line, std::string product_id, std::optional<std::string> group) {
    k2::FareLegRuleRecord r;
    r.line = line;
    r.fare_product_id = std::move(product_id);
    r.leg_group_id = std::move(group);
    return r;
  };
  // Five unknown references in one row give five separate findings, FLG_002 to FLG_006, while the
  // product P1 is valid.
  k2::FareLegRuleRecord all_bad = leg(4, "P1", "L3");
  all_bad.network_id = "N9";
  all_bad.from_area_id = "A9";
  all_bad.to_area_id = "A8";
  all_bad.from_timeframe_group_id = "TF9";
  all_bad.to_timeframe_group_id = "TF8";
  k2::FareLegRuleRecord all_good = leg(5, "P1", "L4");
  all_good.network_id = "N1";
  all_good.from_area_id = "A1";
  all_good.from_timeframe_group_id = "TF1";
  feed.fare_leg_rules = {leg(2, "", "L1"), leg(3, "  ", std::nullopt), all_bad, all_good, leg(6, " P1", "L1")};

  k2::FareTransferRuleRecord transfer;
  transfer.line = 2;
  transfer.from_leg_group_id = "L1";
  transfer.to_leg_group_id = "G9";
  transfer.fare_product_id = "P9";
  // A missing from_leg_group_id is not an unknown one, so there is no FTR_002. The FTR_004 of this
  // row has no entity, whereas the row above is identified by its L1.
  k2::FareTransferRuleRecord no_from = transfer;
  no_from.line = 3;
  no_from.from_leg_group_id.reset();
  no_from.to_leg_group_id = "L1";
  feed.fare_transfer_rules = {transfer, no_from};

  // The first row pairs an empty area with an unknown stop, the second an unknown area with a
  // known stop. Each row gives a single finding, because the empty area is not looked up. The
  // location group rows below repeat the pattern.
  k2::StopAreaRecord sa;
  sa.area_id = "";
  sa.stop_id = "S9";
  sa.line = 2;
  k2::StopAreaRecord sa2 = sa;
  sa2.area_id = "A9";
  sa2.stop_id = "S1";
  sa2.line = 3;
  feed.stop_areas = {sa, sa2};
  k2::LocationGroupStopRecord lgs;
  lgs.location_group_id = "";
  lgs.stop_id = "S8";
  lgs.line = 2;
  k2::LocationGroupStopRecord lgs2 = lgs;
  lgs2.location_group_id = "G1";
  lgs2.stop_id = "S1";
  lgs2.line = 3;
  feed.location_group_stops = {lgs, lgs2};

  // Within the leg rules all findings of a row come together, in row order. Transfers, stop areas,
  // location group stops and timeframes follow in that sequence.
  EXPECT_EQ(findings(feed),
            (Strings{"FLG_008 'L1' fare_product_id='' line=2", "FLG_008 - fare_product_id='' line=3",
                     "FLG_001 - fare_product_id='  ' line=3", "FLG_002 'L3' network_id='N9' line=4",
                     "FLG_003 'L3' from_area_id='A9' line=4", "FLG_004 'L3' to_area_id='A8' line=4",
                     "FLG_005 'L3' from_timeframe_group_id='TF9' line=4",
                     "FLG_006 'L3' to_timeframe_group_id='TF8' line=4", "FLG_001 'L1' fare_product_id=' P1' line=6",
                     "FTR_003 'G9' to_leg_group_id='G9' line=2", "FTR_004 'L1' fare_product_id='P9' line=2",
                     "FTR_004 - fare_product_id='P9' line=3", "SAR_002 'S9' stop_id='S9' line=2",
                     "SAR_001 'A9' area_id='A9' line=3", "XFL_023 'S8' stop_id='S8' line=2",
                     "XFL_022 'G1' location_group_id='G1' line=3", "TFR_002 'TF1' service_id='WK' line=3"}));
  const auto flg = of_rules(run_k4(feed).k4.notices, {"FLG_001", "FLG_008", "TFR_002"});
  ASSERT_NOTICES_UP_TO(flg, 3);
  EXPECT_EQ(flg[0].message, "fare_product_id zorunludur.");
  EXPECT_TRUE(flg[2].whitespace_candidate);
  EXPECT_EQ(flg[2].message, "'  ' ucret urunu fare_products.txt te tanimli degil.");
  EXPECT_EQ(flg.back().message, "'WK' servis takvimi tanimli degil.");
}

TEST(K4FaresV2, SkippedOnlyWhenAllThreeFilesAreUnavailable) {
  k2::FeedTables feed;
  feed.fare_products = {product("P1", 2, "C9", "M9")};
  const std::vector<std::string> three{"fare_products.txt", "fare_media.txt", "fare_leg_rules.txt"};
  // The second argument names files to treat as not read. The product row is still in the table
  // with two unknown references, so the silence comes from the skip and not from missing data.
  auto r = run_k4(feed, three);
  EXPECT_TRUE(of_rules(r.k4.notices, {"FPD_004", "FPD_005"}).empty());
  EXPECT_NE(std::find(r.k4.skipped_checks.begin(), r.k4.skipped_checks.end(), "K4::fares_v2"),
            r.k4.skipped_checks.end());
  // The family runs; only the media, in a file that was not read, go unchecked.
  r = run_k4(feed, {"fare_media.txt", "fare_leg_rules.txt"});
  EXPECT_EQ(briefs(of_rules(r.k4.notices, {"FPD_004", "FPD_005"})),
            (Strings{"FPD_005 field=rider_category_id observed=C9 expected=- line=2"}));
  // The exact comparison shows that the unread media file adds one entry for its own reference
  // check, and that the unread leg rules add none.
  EXPECT_EQ(r.k4.skipped_checks, (Strings{"K4::fares_v2::fare_media_reference"}));
}

}  // namespace
