#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "k1_parse/csv_findings.hpp"
#include "k1_parse/geojson_reader.hpp"
#include "turkish_report.hpp"
#include "notice_count.hpp"

using namespace quellard;
using namespace quellard::k1;

namespace {

struct Read {
  bool ok = false;
  std::vector<Notice> notices;
  std::set<std::string> ids;
  std::map<std::string, GeojsonZone> polygons;
};

Read read(std::string_view text) {
  Read r;
  NoticeSink findings(kK1Findings, r.notices);
  r.ok = parse_locations_geojson(text, "locations.geojson", findings, r.ids, r.polygons);
  EXPECT_EQ(findings.count(), r.notices.size());
  return r;
}

// "RULE@line" for each notice, in order.
std::vector<std::string> codes(const Read& r) {
  std::vector<std::string> out;
  for (const Notice& n : r.notices) out.push_back(n.rule_id + (n.line ? "@" + std::to_string(*n.line) : ""));
  return out;
}

const std::string kSquare = R"({"type":"Polygon","coordinates":[[[0,0],[0.01,0],[0.01,0.01],[0,0.01],[0,0]]]})";

std::string feature(const std::string& id_json, const std::string& geometry = kSquare) {
  return R"({"type":"Feature","properties":{},)" + (id_json.empty() ? "" : R"("id":)" + id_json + ",") +
         R"("geometry":)" + geometry + "}";
}

std::string collection(const std::vector<std::string>& features) {
  std::string out = R"({"type":"FeatureCollection","features":[)";
  for (std::size_t i = 0; i < features.size(); ++i) out += (i ? "," : "") + features[i];
  return out + "]}";
}

}  // namespace

TEST(GeojsonReader, RejectedDocumentsGiveOneFindingAndNoZone) {
  struct Case {
    const char* text;
    const char* rule;
    std::optional<std::string> field;
    std::optional<std::string> observed;
    std::string message;
  };
  const Case cases[] = {
      {"{\"type\":\"FeatureCollection\",\"features\":[\"\xC3\x28\"]}",
       "ARC_002",
       {},
       {},
       "'locations.geojson' UTF-8 kodlamasıyla okunamıyor."},
      {"\xEF\xBB\xBF{\"type\":\"FeatureCollection\",\"features\":[]}",
       "LOC_012",
       {},
       "expected value at line 1 column 1",
       "'locations.geojson' geçerli bir GeoJSON belgesi değil: expected value at line 1 column 1"},
      {"",
       "LOC_012",
       {},
       "EOF while parsing a value at line 1 column 0",
       "'locations.geojson' geçerli bir GeoJSON belgesi değil: EOF while parsing a value at line 1 column 0"},
      {"[]", "LOC_012", "type", {}, "'locations.geojson' kök tipi 'FeatureCollection' olmalıdır; bulundu: 'yok'."},
      {R"({"type":5,"features":[]})",
       "LOC_012",
       "type",
       {},
       "'locations.geojson' kök tipi 'FeatureCollection' olmalıdır; bulundu: 'yok'."},
      {R"({"type":"featurecollection","features":[]})", "LOC_012", "type", "featurecollection",
       "'locations.geojson' kök tipi 'FeatureCollection' olmalıdır; bulundu: 'featurecollection'."},
      {R"({"type":"FeatureCollection","features":{}})",
       "LOC_012",
       "features",
       {},
       "'locations.geojson' için 'features' dizisi eksik veya geçersiz."},
      {R"({"type":"FeatureCollection"})",
       "LOC_012",
       "features",
       {},
       "'locations.geojson' için 'features' dizisi eksik veya geçersiz."},
      {R"({"type":"FeatureCollection","features":[]})",
       "LOC_005",
       "features",
       {},
       "'locations.geojson' FeatureCollection'ı boş — hiç feature yok."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Read r = read(c.text);
    EXPECT_FALSE(r.ok);
    ASSERT_EQ(r.notices.size(), 1u);
    const Notice& n = r.notices[0];
    EXPECT_EQ(n.rule_id, c.rule);
    EXPECT_EQ(n.field, c.field);
    EXPECT_EQ(n.observed_value, c.observed);
    EXPECT_EQ(n.message, c.message);
    EXPECT_EQ(n.entity_type, EntityType::File);
    EXPECT_EQ(n.entity_id, "locations.geojson");
    EXPECT_EQ(n.file, "locations.geojson");
    EXPECT_FALSE(n.line);
    EXPECT_TRUE(r.ids.empty());
  }
}

TEST(GeojsonReader, FeatureFindingsAtTheirPositions) {
  const Read r = read(collection({
      "5",                                                                                                 // 1
      R"({"type":"Feature","properties":null,"id":"z","geometry":{"type":"Point","coordinates":[0,0]}})",  // 2
      R"({"type":"Feature","properties":{},"geometry":)" + kSquare + "}",                                  // 3
      R"({"type":"Feature","type":"X","properties":{},"id":null,"geometry":)" + kSquare + "}",             // 4
      R"({"properties":{},"id":"g","geometry":{"coordinates":[]}})",                                       // 5
      R"({"type":"Feature","properties":{},"id":"c","geometry":{"type":"Polygon","coordinates":{}}})",     // 6
      R"({"type":"Feature","properties":{},"id":"d","geometry":"Polygon"})",                               // 7
      R"({"type":"Feature","properties":{},"id":"e","geometry":{"type":"MultiPolygon"}})",                 // 8
  }));
  EXPECT_EQ(codes(r), (std::vector<std::string>{"LOC_008@1", "LOC_009@1", "LOC_003@1", "LOC_002@1", "LOC_009@2",
                                                "LOC_001@2", "LOC_003@3", "LOC_008@4", "LOC_008@5", "LOC_001@5",
                                                "LOC_010@6", "LOC_001@7", "LOC_010@8"}));
  EXPECT_TRUE(r.ok);  // feature 3 has a ring though no id
  EXPECT_EQ(r.ids, (std::set<std::string>{"c", "d", "e", "g", "null", "z"}));
  ASSERT_EQ(r.polygons.size(), 1u);
  EXPECT_EQ(r.polygons.begin()->first, "null");

  const Notice& type = r.notices[0];
  EXPECT_EQ(type.message, "'locations.geojson' özellik 1 için 'type' eksik veya \"Feature\" değil.");
  EXPECT_EQ(turkish_remedy(type), "Her feature nesnesine \"type\": \"Feature\" ekleyin.");
  EXPECT_EQ(type.field, "type");
  EXPECT_FALSE(type.observed_value);
  ASSERT_NOTICES_UP_TO(r.notices, 11);
  EXPECT_EQ(r.notices[7].observed_value, "X");  // the later of two type members counts
  EXPECT_EQ(r.notices[3].message,
            "'locations.geojson' özellik 1 için geometry null veya eksik — GTFS Flex gerektiriyor.");
  EXPECT_EQ(r.notices[2].message,
            "'locations.geojson' özellik 1 için 'id' property eksik — stop_times çapraz referansı için zorunlu.");
  const Notice& point = r.notices[5];
  EXPECT_EQ(point.field, "geometry.type");
  EXPECT_EQ(point.observed_value, "Point");
  EXPECT_EQ(point.message,
            "'locations.geojson' özellik 2 geçersiz geometri tipi: 'Point'. GTFS Flex yalnızca Polygon ve MultiPolygon "
            "destekler.");
  EXPECT_EQ(r.notices[9].message, "'locations.geojson' özellik 5 için geometri tipi eksik.");
  EXPECT_FALSE(r.notices[9].observed_value);
  EXPECT_EQ(r.notices[10].message, "'locations.geojson' özellik 6 için geometry 'coordinates' eksik veya dizi değil.");
  EXPECT_EQ(r.notices[10].field, "coordinates");
}

TEST(GeojsonReader, RepeatedIdsComparedAsJson) {
  const Read r = read(
      collection({feature(R"("a")"), feature("7"), feature(R"("a")"), feature(R"("a")"), feature(R"("7")"),
                  feature(R"({"b":1,"a":[true,1.5]})"), feature(R"({"a":[true,1.5],"b":1})")}));
  EXPECT_EQ(codes(r), (std::vector<std::string>{"LOC_007@3", "LOC_007@4", "LOC_007@7"}));
  ASSERT_NOTICES_UP_TO(r.notices, 3);
  EXPECT_EQ(r.notices[0].message,
            "'locations.geojson' özellik 1 ve 3 aynı 'id' değerine sahip (\"a\") — GTFS Flex referansı belirsizleşir.");
  EXPECT_EQ(r.notices[0].observed_value, "\"a\"");
  EXPECT_EQ(r.notices[0].field, "id");
  EXPECT_NE(r.notices[1].message.find("özellik 1 ve 4"), std::string::npos);
  EXPECT_EQ(r.notices[2].observed_value, R"({"a":[true,1.5],"b":1})");
  // 7 and "7" are not duplicates, yet share the id text 7 and so one zone.
  EXPECT_EQ(r.ids, (std::set<std::string>{"7", "a", R"({"a":[true,1.5],"b":1})"}));
  EXPECT_EQ(r.polygons.size(), 3u);
}

TEST(GeojsonReader, LastZoneOfAnIdWinsAndEmptyGeometriesKeepTheFileUnusable) {
  const std::string far = R"({"type":"MultiPolygon","coordinates":[5,[[[10,10],[10.01,10],[10,10.01],[10,10]]]]})";
  const Read r = read(collection({feature(R"("a")"), feature(R"("a")", far)}));
  EXPECT_TRUE(r.ok);
  const GeojsonZone& zone = r.polygons.at("a");
  ASSERT_EQ(zone.outer_rings.size(), 1u);
  EXPECT_EQ(zone.outer_rings[0].size(), 4u);
  EXPECT_EQ(zone.bbox_min, (GeoPoint{10, 10}));
  EXPECT_EQ(zone.bbox_max, (GeoPoint{10.01, 10.01}));

  const Read empty = read(collection({feature(R"("m")", R"({"type":"MultiPolygon","coordinates":[]})"),
                                      feature(R"("p")", R"({"type":"Polygon","coordinates":[[[0,0]],7]})")}));
  EXPECT_FALSE(empty.ok);
  EXPECT_TRUE(empty.notices.empty());
  EXPECT_EQ(empty.ids, (std::set<std::string>{"m", "p"}));
  EXPECT_TRUE(empty.polygons.empty());
}

TEST(GeojsonReader, PolygonFindingsComeAfterTheFeatureFindings) {
  const std::string bowtie = R"({"type":"Polygon","coordinates":[[[0,0],[1,1],[1,0],[0,1],[0,0]]]})";
  const Read r = read(collection({R"({"id":"b","geometry":)" + bowtie + "}"}));
  EXPECT_EQ(codes(r), (std::vector<std::string>{"LOC_008@1", "LOC_009@1", "LOC_011@1"}));
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.polygons.count("b"), 1u);
}
