#include "k1_parse/geojson_reader.hpp"

#include <optional>
#include <utility>
#include <variant>

#include <boost/unordered/unordered_flat_map.hpp>
#include <fmt/format.h>

#include "core/json_value.hpp"
#include "core/text.hpp"
#include "k1_parse/csv_findings.hpp"
#include "k1_parse/polygon_checks.hpp"

namespace quellard::k1 {

namespace {

// The findings of the file, on the file as a whole or on the feature at a position (as their line).
class Findings {
 public:
  Findings(std::string_view file, NoticeSink& sink) : file_(file), sink_(sink) {}

  // The finding, for details to be added; null when the cap only counts it.
  Notice* add(const FileFinding& finding) { return add_file_finding(sink_, file_, finding); }

  // A finding on the feature at `position`, whose message names it by that number.
  void feature(std::string_view form, std::uint64_t position, std::string_view field, LazyText observed = {}) {
    const std::string number = std::to_string(position);
    add({.form = form, .line = position, .field = field, .observed = observed, .args = {{"feature", number}}});
  }

  std::string_view file() const { return file_; }
  NoticeSink& sink() { return sink_; }

 private:
  std::string_view file_;
  NoticeSink& sink_;
};

// A string member's text, or none when the member is missing or not a string.
std::optional<std::string_view> string_member(const json::Value& object, std::string_view name) {
  const json::Value* v = object.find(name);
  if (!v || !v->is_string()) return std::nullopt;
  return std::string_view(v->as_string());
}

// The id text that K4 looks location_id values up by: a string as it stands, anything else as compact JSON.
std::string id_text(const json::Value& id) { return id.is_string() ? id.as_string() : json::to_compact(id); }

// The document's root, or none after the finding that rejects the file.
std::optional<json::Document> read_document(std::string_view bytes, Findings& out) {
  if (!is_valid_utf8(bytes)) {
    out.add({.form = "ARC_002"});
    return std::nullopt;
  }
  auto parsed = json::parse(bytes);
  if (auto* error = std::get_if<std::string>(&parsed)) {
    out.add({.form = "LOC_012", .observed = std::move(*error)});
    return std::nullopt;
  }
  return std::move(std::get<json::Document>(parsed));
}

// The features array, or none after the finding that rejects the file.
const json::Array* features_of(const json::Value& root, Findings& out) {
  const auto type = string_member(root, "type");
  // The catalogues word these forms on their own; their plain LOC_012 text quotes the reader's error.
  if (type != "FeatureCollection") {
    Notice* n = out.add({.form = type ? "LOC_012.root_type" : "LOC_012.root_type_missing",
                         .field = "type",
                         .observed = type ? OptText(std::in_place, *type) : std::nullopt});
    if (n) n->set_detail("message_variant", type ? "root_type" : "root_type_missing");
    return nullptr;
  }
  const json::Value* features = root.find("features");
  if (!features || !features->is_array()) {
    Notice* n = out.add({.form = "LOC_012.features_missing", .field = "features"});
    if (n) n->set_detail("message_variant", "features_missing");
    return nullptr;
  }
  if (features->items().empty()) {
    out.add({.form = "LOC_005", .field = "features"});
    return nullptr;
  }
  return &features->items();
}

// Collects the id texts and reports repeated ids; the id 7 and the id "7" differ here though both read as 7.
void collect_ids(const json::Array& features, Findings& out, std::set<std::string>& location_ids) {
  boost::unordered_flat_map<std::string, std::uint64_t> first_position;
  for (std::size_t i = 0; i < features.size(); ++i) {
    const json::Value* id = features[i].find("id");
    if (!id) continue;
    const std::uint64_t position = i + 1;
    location_ids.insert(id_text(*id));
    std::string compact = json::to_compact(*id);
    const auto [it, inserted] = first_position.try_emplace(compact, position);
    if (inserted) continue;
    out.add({.form = "LOC_007",
             .line = position,
             .field = "id",
             .observed = std::move(compact),
             .args = {{"first_feature", std::to_string(it->second)}, {"feature", std::to_string(position)}}});
  }
}

// Checks one geometry, extending `zone` with the outer ring of each polygon.
void check_geometry(const json::Value& geometry, std::uint64_t position, Findings& out, GeojsonZone& zone) {
  const std::string_view file = out.file();
  const auto type = string_member(geometry, "type");
  if (!type) {
    out.feature("LOC_001.missing", position, "geometry.type");
    return;
  }
  if (*type != "Polygon" && *type != "MultiPolygon") {
    out.feature("LOC_001", position, "geometry.type", *type);
    return;
  }
  const json::Value* coordinates = geometry.find("coordinates");
  if (!coordinates || !coordinates->is_array()) {
    out.feature("LOC_010", position, "coordinates");
    return;
  }
  if (*type == "Polygon") {
    check_polygon_rings(out.sink(), file, position, coordinates->items(), zone);
    return;
  }
  for (const json::Value& polygon : coordinates->items()) {
    if (polygon.is_array()) check_polygon_rings(out.sink(), file, position, polygon.items(), zone);
  }
}

}  // namespace

bool parse_locations_geojson(std::string_view bytes, std::string_view file, NoticeSink& findings,
                             std::set<std::string>& location_ids, std::map<std::string, GeojsonZone>& polygons) {
  Findings out(file, findings);
  const std::optional<json::Document> document = read_document(bytes, out);
  if (!document) return false;
  const json::Array* features = features_of(document->root, out);
  if (!features) return false;

  collect_ids(*features, out, location_ids);

  bool ok = false;
  for (std::size_t i = 0; i < features->size(); ++i) {
    // An element that is not an object has no members: find() gives nothing.
    const json::Value& feature = (*features)[i];
    const std::uint64_t position = i + 1;
    if (string_member(feature, "type") != "Feature") {
      const auto type = string_member(feature, "type");
      out.feature("LOC_008", position, "type", type ? OptText(std::in_place, *type) : std::nullopt);
    }
    const json::Value* properties = feature.find("properties");
    if (!properties || !properties->is_object()) {
      out.feature("LOC_009", position, "properties");
    }
    const json::Value* id = feature.find("id");
    if (!id) {
      out.feature("LOC_003", position, "id");
    }
    const json::Value* geometry = feature.find("geometry");
    if (!geometry || geometry->is_null()) {
      out.feature("LOC_002", position, "geometry");
      continue;
    }
    GeojsonZone zone;
    check_geometry(*geometry, position, out, zone);
    if (zone.outer_rings.empty()) continue;
    ok = true;
    if (id) polygons.insert_or_assign(id_text(*id), std::move(zone));
  }
  return ok;
}

}  // namespace quellard::k1
